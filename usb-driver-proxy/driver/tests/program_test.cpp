// The UsbOstraDriver program started as the launcher starts it, on a broadcast made by tsgen:
// its socket appears in $QUARN_HOME/run, a tuner server's stream comes through its segment,
// a second copy gives way, and the terminate notification ends it cleanly even with a client
// still connected.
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
#include "platform/framing/shared_memory.h"
#include "usb-driver-proxy/driver/tests/driver_test_util.h"

extern char** environ;

using namespace usb_driver;
using namespace usb_driver::test;

namespace {

// A built program of bin_dir() run with extra environment variables.
class Program {
 public:
  Program(const std::string& name, std::vector<std::string> args,
          const std::vector<std::string>& extra_env) {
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
    std::string path = quarn::testing::bin_dir() + "/" + name;
    std::vector<char*> argv{path.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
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
  const std::string bcast = home + "/broadcast";
  Program tsgen("tsgen",
                {"--preset", "default", "--seconds", "1", "--no-media", "--packet-size", "192",
                 "--out", bcast},
                {});
  ASSERT_EQ(tsgen.wait(std::chrono::seconds(60)), 0);
  const std::vector<std::string> env = {"QUARN_HOME=" + home,
                                        "QUARN_TUNER_MAP=" + bcast + "/channels.json",
                                        "QUARN_TUNER_FAST=1", "QUARN_TUNER_LOCK_DELAY_MS=0"};

  // A socket file left by an earlier run is replaced.
  const std::string socket = DriverSocketPath();
  EXPECT_EQ(socket, run + "/usbdriver_if_proxy_private_socket_" + std::to_string(geteuid()));
  quarn::tuner_test::write_file(socket, {1, 2, 3});

  NotificationWatcher watch(run, {kDeviceConnectedNotification});
  Program proxy("UsbOstraDriver", {}, env);
  ASSERT_TRUE(proxy.started());
  ASSERT_EQ(watch.wait_for(1).size(), 1u) << "the simulated tuner is announced once launched";

  struct stat st {};
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  quarn::ipc::Status status;
  auto service = quarn::ipc::Connection::connect(kServiceName, &status);
  ASSERT_TRUE(service) << quarn::ipc::status_name(status);
  auto call = [&](const char* m, const quarn::Array& args) {
    quarn::Array out;
    EXPECT_EQ(service->call(m, args, &out), quarn::ipc::Status::Ok) << m;
    return out.empty() ? int64_t{-999} : out[0].to_integer();
  };
  EXPECT_EQ(call(method::kGetCountOfTuner, {}), 1);

  // Physical channel 27 with the tuner server's 1/7 MHz offset, the first service.
  const std::vector<uint8_t> ts = quarn::testing::read_bytes(bcast + "/terrestrial-ch27.ts");
  ASSERT_FALSE(ts.empty());
  ASSERT_EQ(call(method::kSelectChannel, {0, 1, 0, quarn::Value(uint64_t{557142857}), 32737, 1024}), 0);
  ASSERT_EQ(call(method::kSetSys2ThroughSettings, {0, 1}), 0);
  Link link;
  ASSERT_TRUE(link.open(socket, kStreamControl));
  Link::Reply start = link.call(kStartSys2, StartSys2Request{0, 1}, true);
  ASSERT_EQ(start.result, 0u);
  SharedMemoryClient seg;
  ASSERT_EQ(seg.InitializeSharedMemory(reinterpret_cast<const char*>(start.data.data()), start.fd), 0);
  std::vector<uint8_t> got;
  for (int i = 0; got.size() < ts.size() && i < 1000; ++i) {
    Link::Reply r = link.call(kReadSys2, ReadRequest{0, 0, 1024 * 192, 1, {}});
    ASSERT_EQ(r.result, 0u);
    uint64_t count = 0;
    std::memcpy(&count, r.data.data(), sizeof(count));
    const auto* base = static_cast<const uint8_t*>(seg.address());
    got.insert(got.end(), base, base + count);
  }
  ASSERT_GE(got.size(), ts.size());
  EXPECT_TRUE(std::equal(ts.begin(), ts.end(), got.begin())) << "the stream is the file, byte for byte";

  // A second copy finds the name taken and ends at once; the first goes on serving.
  Program second("UsbOstraDriver", {}, env);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(link.call_bytes(0xFFFFFFFF, nullptr, 0).result, 0xFFFFFFFFu);

  // The terminate notification ends the program although our link is still open.
  ASSERT_GE(watch.center().post(kTerminateNotification), 1);
  EXPECT_EQ(proxy.wait(), 0);
  EXPECT_TRUE(link.closed_by_peer());
}

}  // namespace
