// DaemonAccess against the real tuner server 0 (quarn-server "-p 0" beside the driver proxy),
// whose process the test stops and kills: a stopped server makes a call time out within its
// bound and the link stays (the next call, the server going again, links anew and is
// answered); a server continued within the bound answers the call in flight; a killed server
// is a lost link, with one reaction. The server is found running as the product finds it (its
// program in the libexec directory).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/ipc/ipc.h"
#include "tools/testing/testing.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/tests/fake_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using mirsk::testing::pump_for;
using mirsk::testing::pump_until;

class ServerLifetimes : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    // The server's program is where the product looks for it.
    setenv("QUARN_LIBEXEC_DIR", quarn::testing::bin_dir().c_str(), 1);
    ASSERT_TRUE(quarn::testing::use_test_broadcast(home_ + "/broadcast"));
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    const std::string bin = quarn::testing::bin_dir();
    driver_ = quarn::testing::spawn_program(bin + "/UsbOstraDriver", nullptr, home_ + "/driver.log");
    server_ = quarn::testing::spawn_program(bin + "/quarn-server", "-p 0", home_ + "/server.log");
    ASSERT_TRUE(quarn::testing::wait_for([] {
      const std::string path = quarn::ipc::endpoint_path(mirsk::kQuarnServerName);
      return !path.empty() && access(path.c_str(), F_OK) == 0;
    }));
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGCONT);
      quarn::testing::stop_program(server_, 20);
    }
    if (driver_ > 0) quarn::testing::stop_program(driver_, 20);
    unsetenv("QUARN_LIBEXEC_DIR");
  }
  std::unique_ptr<mirsk::DaemonAccess> link(std::chrono::milliseconds bound) {
    mirsk::DaemonAccess::Options o;
    o.call_timeout = bound;
    o.on_link_lost = [this] { ++reactions_; };
    auto access = std::make_unique<mirsk::DaemonAccess>(o);
    EXPECT_TRUE(access->startDaemon());
    // The serial number is the tuner's: it is known once the server has the tuner.
    EXPECT_TRUE(quarn::testing::wait_for([&] { return access->getTunerConnectionState() == 0; }, 20));
    EXPECT_EQ(access->serialNumber(), "QRNSIM0001");
    return access;
  }
  static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

  std::string home_;
  pid_t driver_ = -1, server_ = -1;
  std::atomic<int> reactions_{0};
};

TEST_F(ServerLifetimes, AStoppedServerTimesOutACallAndTheLinkStays) {
  auto access = link(std::chrono::milliseconds(1500));
  EXPECT_TRUE(access->isDaemonExist());
  ASSERT_EQ(kill(server_, SIGSTOP), 0);
  const auto t = Clock::now();
  EXPECT_EQ(access->serialNumber(), std::nullopt);  // the call's fallback, within its bound
  const double took = since(t);
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 6.0);
  EXPECT_TRUE(access->isStarted());
  ASSERT_EQ(kill(server_, SIGCONT), 0);
  // The next call links again and is answered.
  EXPECT_TRUE(pump_until([&] { return access->serialNumber() == std::optional<std::string>("QRNSIM0001"); }, 10000));
  EXPECT_TRUE(access->isStarted());
  pump_for(300);
  EXPECT_EQ(reactions_.load(), 0);
}

TEST_F(ServerLifetimes, AServerContinuedWithinTheBoundAnswersTheCallInFlight) {
  auto access = link(std::chrono::milliseconds(5000));
  ASSERT_EQ(kill(server_, SIGSTOP), 0);
  auto answer = std::async(std::launch::async, [&] { return access->serialNumber(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(kill(server_, SIGCONT), 0);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "QRNSIM0001");
  EXPECT_TRUE(access->isStarted());
  pump_for(300);
  EXPECT_EQ(reactions_.load(), 0);
}

TEST_F(ServerLifetimes, AKilledServerIsALostLink) {
  auto access = link(std::chrono::milliseconds(1500));
  ASSERT_EQ(kill(server_, SIGKILL), 0);
  int status = 0;
  waitpid(server_, &status, 0);
  server_ = -1;
  EXPECT_TRUE(pump_until([&] { return reactions_.load() > 0; }, 10000));
  EXPECT_FALSE(access->isStarted());
  EXPECT_FALSE(access->isDaemonExist());
  EXPECT_EQ(access->getTunerConnectionState(), 2);
  pump_for(300);
  EXPECT_EQ(reactions_.load(), 1);
}

}  // namespace
