// quarn-helper as a process with the real programs (UsbOstraDriver on the simulated tuner,
// quarn-server "-p 0" and "-p 1", the media server quarn-dms "-p 2"), each test in a private network namespace of its own so
// that parallel runs never meet. The test re-executes itself under `unshare -rn` (a user and
// network namespace, no root needed), or `unshare -n` when it runs as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/launcher/app_delegate.h"
#include "platform/foundation/paths.h"
#include "platform/process/supervisor.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"

extern char** environ;

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_LAUNCHER_NETNS";

std::string cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  for (char& c : t)
    if (c == '\0') c = ' ';
  return t;
}

// Neither running nor a zombie still waiting to be collected.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_s, comm, state;
  stat >> pid_s >> comm >> state;
  return state == "Z" || state == "X";
}

struct Set {
  pid_t driver = 0, server0 = 0, server1 = 0, dms = 0;
  bool complete() const { return driver && server0 && server1 && dms; }
  std::set<pid_t> pids() const { return {driver, server0, server1, dms}; }
};

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(kInside)) return;
    // The media server's UPnP side needs the namespace's loopback up.
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
    home_ = quarn::testing::home();
    std::string broadcast = home_ + "/broadcast";
    ASSERT_TRUE(quarn::testing::use_test_broadcast(broadcast));
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    setenv("QUARN_LIBEXEC_DIR", bin_dir().c_str(), 1);
    // The tuner servers the launcher starts run on a shared test clock kClockRate times as
    // fast, so that their start-up's pause after the clock adjustment and the first start's
    // scans (their waits for the tables, the simulated tuner in fast mode) take a fraction of
    // their time. The launcher's own watch and polls stay on the host clock, which the restart
    // bound below measures.
    quarn::testing::use_test_clock(kClockRate);
    runtime_ = quarn::paths::runtime_dir();
    sup_ = std::make_unique<quarn::process::Supervisor>(bin_dir(), runtime_);
    for (const auto& p : launcher::managed_processes()) sup_->add_application(p.bundle_id, p.program);
  }
  void TearDown() override {
    if (!sup_) return;
    for (pid_t h : helpers_) ::kill(h, SIGKILL);
    for (const char* id : {launcher::kDmsId, launcher::kServerId, launcher::kDriverId})
      sup_->force_terminate(id);
    wait_for([&] { return running_count() == 0; });
    for (pid_t h : helpers_) ::waitpid(h, nullptr, 0);
    unsetenv("QUARN_TEST_CLOCK");
  }
  static constexpr int kClockRate = 10;

  pid_t start_helper() {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string log = home_ + "/helper.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string exe = bin_dir() + "/quarn-helper";
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    helpers_.push_back(pid);
    return pid;
  }
  // The exit status of a helper that ended within the time, else -1.
  int wait_exit(pid_t pid, int seconds) {
    int status = -1;
    bool ended = wait_for([&] {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) != pid) return false;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }, seconds);
    if (ended) std::erase(helpers_, pid);
    return ended ? status : -1;
  }
  size_t running_count() const {
    return sup_->count(launcher::kServerId) + sup_->count(launcher::kDriverId) +
           sup_->count(launcher::kDmsId);
  }
  Set snapshot() const {
    Set s;
    auto drivers = sup_->running(launcher::kDriverId);
    auto servers = sup_->running(launcher::kServerId);
    auto dms = sup_->running(launcher::kDmsId);
    if (drivers.size() != 1 || servers.size() != 2 || dms.size() != 1) return s;
    s.driver = drivers[0];
    s.dms = dms[0];
    for (pid_t p : servers) {
      std::string c = cmdline(p);
      if (c.find("-p 0") != std::string::npos) s.server0 = p;
      if (c.find("-p 1") != std::string::npos) s.server1 = p;
    }
    return s;
  }
  Set wait_complete(const std::set<pid_t>& not_these = {}, int seconds = 20) {
    Set s;
    wait_for([&] {
      s = snapshot();
      if (!s.complete()) return false;
      for (pid_t p : s.pids())
        if (not_these.count(p)) return false;
      return true;
    }, seconds);
    return s;
  }
  std::string log() const { return quarn::testing::read_text(home_ + "/helper.log"); }
  std::vector<std::string> prefixed_entries() const {
    std::vector<std::string> out;
    std::string cmd = "ls -A '" + runtime_ + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
      std::string n(line);
      n.pop_back();
      for (const std::string& pre : launcher::temporary_file_prefixes())
        if (n.rfind(pre, 0) == 0) out.push_back(n);
    }
    if (p) pclose(p);
    return out;
  }

  std::string home_, runtime_;
  std::unique_ptr<quarn::process::Supervisor> sup_;
  std::vector<pid_t> helpers_;
};

TEST_F(LauncherProcessTest, StartsInOrderAndRestartsAllAfterAKill) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start_helper();
  Set set = wait_complete();
  ASSERT_TRUE(set.complete()) << log();
  std::string text = log();
  size_t a = text.find("startDaemonProcess tavrel.UsbOstraDriver UsbOstraDriver");
  size_t b = text.find("startDaemonProcess tavrel.Quarn-Server Quarn Server1");
  size_t c = text.find("startDaemonProcess tavrel.Quarn-Server Quarn Server2");
  size_t d = text.find("startDaemonProcess tavrel.Quarn-DMS Quarn DMS");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  ASSERT_NE(d, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  // The media server gets its one argument.
  EXPECT_NE(cmdline(set.dms).find("quarn-dms -p 2"), std::string::npos) << cmdline(set.dms);

  std::ofstream(runtime_ + "/foreign_file") << "keep";
  std::ofstream(runtime_ + "/cdsi_event_notify_stale") << "stale";
  for (int victim = 0; victim < 4; ++victim) {
    Set old = snapshot();
    ASSERT_TRUE(old.complete());
    pid_t target = victim == 0   ? old.driver
                   : victim == 1 ? old.server0
                   : victim == 2 ? old.server1
                                 : old.dms;
    // The media server's own event socket, which a kill -9 leaves behind.
    const std::string dms_socket = runtime_ + "/cdsi_event_notify_" + std::to_string(old.dms);
    ASSERT_TRUE(wait_for([&] { return exists(dms_socket); })) << "victim " << victim << "\n" << log();
    const size_t log_before = log().size();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(target, SIGKILL), 0);
    Set fresh = wait_complete(old.pids());
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(fresh.complete()) << "victim " << victim << "\n" << log();
    // One restart brought the set back: a start that did not show within its polls would
    // have stopped the sequence and the next pass would have stopped and started all again.
    const std::string restart = log().substr(log_before);
    EXPECT_EQ(occurrences(restart, "terminateAllDaemonProcesses"), 1u) << "victim " << victim << "\n" << restart;
    EXPECT_EQ(occurrences(restart, "startAllDaemonProcesses"), 1u) << "victim " << victim << "\n" << restart;
    // The longest one restart may take by its specified waits: up to one watch interval
    // (1 s) before the pass that sees the loss; for each of the three identifiers up to ten
    // 0.1 s polls after its terminate notification and ten more after the kill (6 s); up to
    // ten polls for each of the four starts (4 s). A process that does not end on its
    // notification waits its ten polls out: a tuner server that is tuning when its driver
    // proxy dies goes on polling the lock (up to 10 s) before it ends, so it ends only on the
    // kill. That is the driver proxy's case here, killed while the first start's channel
    // scan runs; on two loaded processors it took 5.5 to 6.3 s, the other victims under 1.4 s.
    EXPECT_LT(took, 11.0 + 1.0) << "victim " << victim << "\n" << restart;  // 1 s for the checks
    std::printf("victim %d: all restarted after %.2f s\n", victim, took);
    if (victim == 3) EXPECT_FALSE(exists(dms_socket)) << "left by the killed media server";
  }
  EXPECT_TRUE(std::ifstream(runtime_ + "/foreign_file").good());
  EXPECT_FALSE(std::ifstream(runtime_ + "/cdsi_event_notify_stale").good());
  EXPECT_EQ(log().find("is not installed"), std::string::npos);
}

TEST_F(LauncherProcessTest, SigtermLeavesNothingOfTheRun) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  pid_t helper = start_helper();
  Set set = wait_complete();
  ASSERT_TRUE(set.complete()) << log();
  std::set<std::string> segments;
  for (int i = 0; i < 5; ++i) {
    for (pid_t p : set.pids())
      for (const std::string& s : quarn::process::mapped_segments(p)) segments.insert(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_FALSE(prefixed_entries().empty());  // the proxies' sockets are there while they run
  ASSERT_EQ(::kill(helper, SIGTERM), 0);
  EXPECT_EQ(wait_exit(helper, 30), 0) << log();
  EXPECT_EQ(running_count(), 0u);
  // A child that ended just as the launcher exited may be left for init to collect.
  for (pid_t p : set.pids()) EXPECT_TRUE(wait_for([&] { return gone(p); }, 3)) << p;
  EXPECT_EQ(prefixed_entries(), std::vector<std::string>{});
  for (const std::string& s : segments) {
    struct stat st {};
    EXPECT_NE(::stat(("/dev/shm" + s).c_str(), &st), 0) << s;
  }
}

TEST_F(LauncherProcessTest, ASecondLauncherAdoptsTheSetAfterASigkill) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  pid_t first = start_helper();
  Set set = wait_complete();
  ASSERT_TRUE(set.complete()) << log();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(wait_exit(first, 10), 128 + SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(snapshot().pids(), set.pids());  // the processes run on
  pid_t second = start_helper();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two passes of its watch
  EXPECT_EQ(snapshot().pids(), set.pids()) << log();
  ASSERT_EQ(::kill(second, SIGTERM), 0);
  EXPECT_EQ(wait_exit(second, 30), 0) << log();
  EXPECT_EQ(running_count(), 0u);
}

// Started on its own on a blank home, the launcher scans the channels of each wave once
// through the media server, collects each wave's guide, marks the home and logs the
// description and a live URL; a later start keeps the lists and scans and collects nothing.
TEST_F(LauncherProcessTest, TheFirstStartOfABlankHomeScansEachWaveOnce) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  const std::string marker = home_ + "/first-start.done";
  pid_t first = start_helper();
  ASSERT_TRUE(wait_for([&] { return log().find("a live channel: http://") != std::string::npos; }, 150))
      << log();
  EXPECT_TRUE(exists(marker));
  for (const char* wave : {"tb", "bs", "cs"}) {
    EXPECT_NE(log().find(std::string("first start: scanning the ") + wave + " channels"), std::string::npos)
        << log();
    EXPECT_NE(log().find(std::string("first start: collecting the ") + wave + " guide"), std::string::npos) << log();
  }
  EXPECT_EQ(log().find("guide collection did not start"), std::string::npos) << log();
  EXPECT_NE(log().find("device description: http://127.0.0.1:"), std::string::npos) << log();
  EXPECT_NE(log().find("a live channel: http://127.0.0.1:50125/live.TB."), std::string::npos) << log();
  ASSERT_EQ(::kill(first, SIGTERM), 0);
  EXPECT_EQ(wait_exit(first, 30), 0) << log();

  const size_t before = log().size();
  pid_t second = start_helper();
  ASSERT_TRUE(wait_for([&] { return log().find("a live channel: http://", before) != std::string::npos; }, 90))
      << log();
  EXPECT_EQ(log().find("first start: scanning", before), std::string::npos) << log().substr(before);
  EXPECT_EQ(log().find("first start: collecting", before), std::string::npos) << log().substr(before);
  ASSERT_EQ(::kill(second, SIGTERM), 0);
  EXPECT_EQ(wait_exit(second, 30), 0) << log();
}

TEST_F(LauncherProcessTest, TheRunScriptGoesThroughTheLauncherAndStopsOnSigint) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  std::string script = quarn::testing::source_dir() + "/scripts/run.d/main";
  std::string build = quarn::testing::build_dir();
  std::string out = home_ + "/run.out";
  pid_t pid = -1;
  {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // The script's Ctrl-C is the test's SIGINT: a shell that finds SIGINT ignored at its start
    // (a test program run as a background job of a script inherits that) cannot trap it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &interrupt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::string bash = "/bin/bash";
    char* argv[] = {bash.data(), script.data(), build.data(), nullptr};
    const int spawned = posix_spawn(&pid, bash.c_str(), &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_EQ(spawned, 0);
  }
  helpers_.push_back(pid);
  Set set = wait_complete({}, 60);
  ASSERT_TRUE(set.complete()) << quarn::testing::read_text(out);
  // The programs are the launcher's children, not the script's.
  pid_t helper = 0;
  std::ifstream stat("/proc/" + std::to_string(set.driver) + "/stat");
  std::string pid_s, comm, state;
  stat >> pid_s >> comm >> state >> helper;
  EXPECT_NE(cmdline(helper).find("quarn-helper"), std::string::npos);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  EXPECT_EQ(wait_exit(pid, 40), 0) << quarn::testing::read_text(out);
  EXPECT_EQ(running_count(), 0u);
  EXPECT_TRUE(wait_for([&] { return gone(helper); }, 3));
  EXPECT_NE(quarn::testing::read_text(out).find("Stopped."), std::string::npos);
}

}  // namespace
