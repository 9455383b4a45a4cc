// quarn-tv as a process, offscreen: beside the driver proxy and quarn-server "-p 0" it links
// to the server, writes the helper's autostart entry and starts the helper it finds in
// QUARN_LIBEXEC_DIR, quits by itself once the server has stopped (after the self-closing
// alert) and runs its quit sequence on SIGTERM; paired with the local tuner and with no server
// it quits after the minute of retries and the alert; a peer under the server's name sees its
// one registerClient: come from quarn-tv's process; a stream of self-closing alerts (another
// program's start-move notices) ends at the first one's time with the quit, and SIGTERM ends
// quarn-tv while they show. quarn-tv runs on a fast test clock
// (QUARN_TEST_CLOCK), so its minute and its ten seconds pass in a fraction of that.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "tools/testing/testing.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/tests/fake_server.h"

namespace {

using Clock = std::chrono::steady_clock;

class TvProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A libexec directory whose helper only notes that it was started.
    libexec_ = home_ + "/libexec";
    mkdir(libexec_.c_str(), 0700);
    std::ofstream(libexec_ + "/quarn-helper")
        << "#!/bin/sh\necho $$ >> \"$QUARN_HOME/helper-started\"\nexec sleep 60\n";
    chmod((libexec_ + "/quarn-helper").c_str(), 0700);
    setenv("QUARN_LIBEXEC_DIR", libexec_.c_str(), 1);
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      if (pid > 0) quarn::testing::stop_program(pid, 10);
    }
    // The fake helper noted its pid (a session of its own, not our child): one that has ended
    // may have left its pid to another program by now, which must not get the signal.
    std::ifstream marker(home_ + "/helper-started");
    for (pid_t pid; marker >> pid;) quarn::testing::signal_process_of_home(pid, home_, SIGTERM);
    unsetenv("QUARN_TEST_CLOCK");
    unsetenv("QUARN_LIBEXEC_DIR");
  }

  pid_t start(const std::string& program, const char* arg = nullptr) {
    const pid_t pid = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/" + program, arg,
                                                    home_ + "/" + program + ".log");
    started_.push_back(pid);
    return pid;
  }
  // quarn-tv on a clock `rate` times faster than real time.
  pid_t start_tv(int rate) {
    quarn::testing::use_test_clock(rate);
    const pid_t pid = start("quarn-tv");
    unsetenv("QUARN_TEST_CLOCK");
    return pid;
  }
  void start_server() {
    ASSERT_TRUE(quarn::testing::use_test_broadcast(home_ + "/broadcast"));
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    driver_ = start("UsbOstraDriver");
    server_ = start("quarn-server", "-p 0");
    ASSERT_TRUE(quarn::testing::wait_for([] {
      return !quarn::ipc::endpoint_path(mirsk::kQuarnServerName).empty() &&
             access(quarn::ipc::endpoint_path(mirsk::kQuarnServerName).c_str(), F_OK) == 0;
    }));
  }
  // Seconds until pid ends (its wait status in *status), or -1 after `limit` seconds.
  double seconds_until_exit(pid_t pid, int limit, int* status) {
    const auto begin = Clock::now();
    const bool ended = quarn::testing::wait_for([&] { return waitpid(pid, status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    for (pid_t& p : started_) {
      if (p == pid) p = -1;
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
  }
  std::string log_text() { return quarn::testing::read_text(home_ + "/quarn-tv.log"); }
  // How many self-closing alerts quarn-tv has shown so far.
  int alerts_shown() {
    const std::string log = log_text();
    int n = 0;
    for (size_t at = log.find("self-closing alert: shown"); at != std::string::npos;
         at = log.find("self-closing alert: shown", at + 1))
      ++n;
    return n;
  }
  // quarn-tv on the fast clock, linked to a peer under the server's name, with its launch run.
  pid_t start_launched_tv(mirsk::testing::FakeServer& server, int rate) {
    const pid_t tv = start_tv(rate);
    EXPECT_TRUE(quarn::testing::wait_for([&] { return server.registers.load() >= 1; }, 20)) << log_text();
    EXPECT_TRUE(quarn::testing::wait_for([&] { return log_text().find("setup wizard: shown") != std::string::npos; }, 20))
        << log_text();
    return tv;
  }

  std::string home_;
  std::string libexec_;
  std::vector<pid_t> started_;
  pid_t driver_ = -1;
  pid_t server_ = -1;
};

TEST_F(TvProcessTest, LinksStartsTheHelperAndQuitsOnceTheServerStops) {
  start_server();
  const pid_t tv = start_tv(10);
  // Launch has run to the end: the setup wizard is shown.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return log_text().find("setup wizard: shown") != std::string::npos; }, 20))
      << log_text();
  EXPECT_TRUE(quarn::testing::wait_for([&] { return access((home_ + "/helper-started").c_str(), F_OK) == 0; }, 10));
  const std::string entry = quarn::testing::read_text(home_ + "/autostart/quarn-helper.desktop");
  EXPECT_NE(entry.find("Exec=\"" + libexec_ + "/quarn-helper\""), std::string::npos) << entry;
  int status = 0;
  EXPECT_EQ(waitpid(tv, &status, WNOHANG), 0);  // still running beside the server

  quarn::testing::stop_program(server_, 20);
  for (pid_t& p : started_) {
    if (p == server_) p = -1;
  }
  // The link's death, the self-closing alert of 10 s (1 s on the fast clock), the quit.
  const double took = seconds_until_exit(tv, 20, &status);
  ASSERT_GE(took, 0) << "quarn-tv did not quit after the server stopped";
  // 10 to 30 s of its clock after the server stopped, and the web engine's own shutdown at
  // the end (about a second of real time on a loaded machine, not on the fast clock).
  EXPECT_GE(took, 0.8);
  EXPECT_LE(took, 4.5);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A tuner server that is killed (its program where the product finds it, so that quarn-tv
// sees it gone) is a lost link: the link-loss alert, then the quit.
TEST_F(TvProcessTest, AKilledServerIsALostLinkWithItsAlert) {
  ASSERT_EQ(symlink((quarn::testing::bin_dir() + "/quarn-server").c_str(), (libexec_ + "/quarn-server").c_str()), 0);
  start_server();
  const pid_t tv = start_tv(10);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return log_text().find("setup wizard: shown") != std::string::npos; }, 20))
      << log_text();
  ASSERT_EQ(kill(server_, SIGKILL), 0);
  int status = 0;
  waitpid(server_, &status, 0);
  for (pid_t& p : started_) {
    if (p == server_) p = -1;
  }
  ASSERT_GE(seconds_until_exit(tv, 20, &status), 0) << "quarn-tv did not quit after the server was killed\n"
                                                     << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("the link is lost: ERR_DEVICE_DISCONNECTED (ERR_DEVICE_DISCONNECTED_INFO)"), std::string::npos)
      << log;
  EXPECT_GE(alerts_shown(), 1) << log;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(TvProcessTest, SigtermRunsTheQuitSequence) {
  start_server();
  {
    quarn::UserDefaults d("tavrel.Kelvane");
    d.set("EasySettingIsDone", quarn::Value(true));
    ASSERT_TRUE(d.synchronize());
  }
  const pid_t tv = start_tv(10);
  // The connection window has started the connection session.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return log_text().find("connection window: state 1") != std::string::npos; }, 20))
      << log_text();
  kill(tv, SIGTERM);
  int status = 0;
  ASSERT_GE(seconds_until_exit(tv, 5, &status), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The connection made the receiver model, whose receiver came from the receiver factory with
  // the network-tuner transport as its tuner module; the quit sequence ended it.
  const std::string log = quarn::testing::read_text(home_ + "/quarn-tv.log");
  EXPECT_NE(log.find(" created through ClientMainControl; set 243 answered 0"), std::string::npos) << log;
  EXPECT_NE(log.find("receiver init answers 0x00000000"), std::string::npos) << log;
  EXPECT_NE(log.find("receiver term answers 0x00000000"), std::string::npos) << log;
}

TEST_F(TvProcessTest, PairedWithTheLocalTunerAndNoServerItQuitsAfterTheMinuteAndTheAlert) {
  {
    quarn::UserDefaults d("tavrel.Kelvane");
    d.set("UDKeyForPairedInLocalTuner", quarn::Value(true));
    ASSERT_TRUE(d.synchronize());
  }
  // 60 s of retries and 10 s of alert: 0.7 s at a hundred times real time. The upper bound
  // leaves room for the process's start on a loaded machine and is still far below the 70 s
  // that waits on the host's clock would take.
  const pid_t tv = start_tv(100);
  int status = 0;
  const double took = seconds_until_exit(tv, 20, &status);
  ASSERT_GE(took, 0);
  EXPECT_GE(took, 0.6);
  EXPECT_LE(took, 10.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // It quit before playing: the wizard never opened.
  EXPECT_EQ(log_text().find("setup wizard: shown"), std::string::npos);
}

// The registration seen by the server's side: a peer under the server's name (the real
// server's log lines are dropped while no host sets up its writer) gets exactly one
// registerClient:, from quarn-tv's own process, and quarn-tv stays linked.
TEST_F(TvProcessTest, RegistersOnceWithTheServerFromItsOwnProcess) {
  mirsk::testing::FakeServer server(mirsk::kQuarnServerName);
  const pid_t tv = start_tv(10);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return server.registers.load() >= 1; }, 20))
      << quarn::testing::read_text(home_ + "/quarn-tv.log");
  ASSERT_TRUE(quarn::testing::wait_for([&] { return log_text().find("setup wizard: shown") != std::string::npos; }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.registers.load(), 1);
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    ASSERT_EQ(server.register_pids.size(), 1u);
    EXPECT_EQ(server.register_pids[0], tv);
  }
  int status = 0;
  EXPECT_EQ(waitpid(tv, &status, WNOHANG), 0) << status << quarn::testing::read_text(home_ + "/quarn-tv.log");  // still running, linked
  kill(tv, SIGTERM);
  ASSERT_GE(seconds_until_exit(tv, 5, &status), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Another program's start-move notice, posted every 100 ms until stopped: each one reaches
// quarn-tv as its own self-closing alert followed by the quit, as repeated link-loss or caution
// reactions do.
class StartMoveNotices {
 public:
  StartMoveNotices() : poster_([this] {
      quarn::RunLoop loop;
      quarn::ipc::DistributedNotificationCenter centre(loop);
      while (!stop_.load()) {
        centre.post("tavrel.Tolva.startMoveNotification");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }) {}
  ~StartMoveNotices() {
    stop_ = true;
    poster_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread poster_;
};

// The alerts of a stream of such reactions open one above the other: the first one's 10 s
// (1 s on the fast clock) still end them all, and quarn-tv quits while the notices go on.
TEST_F(TvProcessTest, AStreamOfSelfClosingAlertsEndsAtTheFirstOnesTimeAndTheApplicationQuits) {
  mirsk::testing::FakeServer server(mirsk::kQuarnServerName);
  const pid_t tv = start_launched_tv(server, 10);
  StartMoveNotices notices;
  int status = 0;
  const double took = seconds_until_exit(tv, 20, &status);
  ASSERT_GE(took, 0) << "quarn-tv stayed in its alerts" << log_text();
  EXPECT_GE(alerts_shown(), 2) << log_text();  // they did open above one another
  EXPECT_GE(took, 0.8);
  EXPECT_LE(took, 6.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// SIGTERM while the alerts are on screen (their 10 s on the host's clock) ends quarn-tv at once,
// although more of them keep coming: none opens once the application is quitting.
TEST_F(TvProcessTest, SigtermEndsTheApplicationWhileItsSelfClosingAlertsShow) {
  mirsk::testing::FakeServer server(mirsk::kQuarnServerName);
  const pid_t tv = start_launched_tv(server, 1);
  StartMoveNotices notices;
  // Several alerts have opened, one above the other.
  ASSERT_TRUE(quarn::testing::wait_for([&] { return alerts_shown() >= 3; }, 20)) << log_text();
  int status = 0;
  ASSERT_EQ(waitpid(tv, &status, WNOHANG), 0) << "quarn-tv ended before its alerts' time" << log_text();
  kill(tv, SIGTERM);
  ASSERT_GE(seconds_until_exit(tv, 6, &status), 0) << "quarn-tv ignored SIGTERM in its alerts" << log_text();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// DaemonAccess in this process against the real server: one registration, the state and
// the serial number of the simulated tuner.
TEST_F(TvProcessTest, DaemonAccessAgainstTheRealServer) {
  start_server();
  mirsk::DaemonAccess::Options o;
  int lost = 0;
  o.on_link_lost = [&] { ++lost; };
  mirsk::DaemonAccess daemon(o);
  ASSERT_TRUE(daemon.startDaemon());
  EXPECT_TRUE(daemon.startDaemon());
  EXPECT_TRUE(quarn::testing::wait_for([&] { return daemon.getTunerConnectionState() == 0; }, 20));
  EXPECT_EQ(daemon.serialNumber(), "QRNSIM0001");
  EXPECT_TRUE(daemon.isStarted());
  daemon.endDaemon();
  mirsk::testing::pump_for(100);
  EXPECT_EQ(lost, 0);
}

}  // namespace
