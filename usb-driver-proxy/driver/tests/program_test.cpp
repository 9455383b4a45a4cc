// The UsbOstraDriver program started as the launcher starts it: its socket appears in
// $QUARN_HOME/run, a second copy gives way, and the terminate notification ends it cleanly
// even with a client still connected.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "platform/foundation/paths.h"
#include "platform/ipc/connection.h"
#include "tools/testing/testing.h"
#include "usb-driver-proxy/driver/tests/driver_test_util.h"

extern char** environ;

using namespace usb_driver;
using namespace usb_driver::test;

namespace {

class Program {
 public:
  explicit Program(const std::vector<std::string>& extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      bool replaced = false;
      for (const std::string& x : extra_env)
        replaced |= s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = quarn::testing::bin_dir() + "/UsbOstraDriver";
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Exit status within the time limit; -1 when killed by a signal, -2 when it did not end.
  int wait(std::chrono::seconds limit = std::chrono::seconds(10)) {
    pid_t pid = pid_;
    auto done = std::async(std::launch::async, [pid] {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid) return -3;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    });
    if (done.wait_for(limit) != std::future_status::ready) {
      kill(pid_, SIGKILL);
      done.wait();
      pid_ = -1;
      return -2;
    }
    pid_ = -1;
    return done.get();
  }

 private:
  pid_t pid_ = -1;
};

TEST(UsbOstraDriverProgram, ServesInItsHomeAndStopsOnItsTerminateNotification) {
  const std::string home = quarn::testing::home();
  const std::string run = quarn::paths::runtime_dir();
  ASSERT_EQ(run, home + "/run");
  const std::string map = write_broadcast(home, nullptr);
  const std::vector<std::string> env = {"QUARN_HOME=" + home, "QUARN_TUNER_MAP=" + map,
                                        "QUARN_TUNER_FAST=1", "QUARN_TUNER_LOCK_DELAY_MS=0"};

  NotificationWatcher watch(run, {kDeviceConnectedNotification});
  Program proxy(env);
  ASSERT_TRUE(proxy.started());
  ASSERT_EQ(watch.wait_for(1).size(), 1u) << "the simulated tuner is announced once launched";

  const std::string socket = DriverSocketPath();
  EXPECT_EQ(socket, run + "/usbdriver_if_proxy_private_socket_" + std::to_string(geteuid()));
  struct stat st {};
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Link link;
  ASSERT_TRUE(link.open(socket, kStreamControl));
  quarn::ipc::Status status;
  auto service = quarn::ipc::Connection::connect(kServiceName, &status);
  ASSERT_TRUE(service) << quarn::ipc::status_name(status);
  quarn::Array out;
  ASSERT_EQ(service->call(method::kGetCountOfTuner, {}, &out), quarn::ipc::Status::Ok);
  EXPECT_EQ(out, quarn::Array{quarn::Value(1)});

  // A second copy finds the name taken and ends at once; the first goes on serving.
  Program second(env);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(link.call_bytes(0xFFFFFFFF, nullptr, 0).result, 0xFFFFFFFFu);

  // The terminate notification ends the program although our link is still open.
  ASSERT_GE(watch.center().post(kTerminateNotification), 1);
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_TRUE(link.closed_by_peer());
}

}  // namespace
