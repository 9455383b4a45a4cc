// The supervisor against copies of a stand-in program in a libexec directory of the test's
// own: launching with arguments, counting by program file, user and runtime directory,
// terminate notifications, SIGKILL and reaping.
#include "platform/process/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/paths.h"
#include "tools/testing/testing.h"

extern char** environ;

namespace {

using quarn::process::Supervisor;
using quarn::testing::wait_for;

constexpr const char* kServerId = "tavrel.Quarn-Server";

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = quarn::testing::home();
    libexec_ = home_ + "/libexec";
    ::mkdir(libexec_.c_str(), 0700);
    // Copies, so each program is a file of its own, as the installed programs are.
    for (const char* name : {"quarn-server", "UsbOstraDriver"}) {
      std::string cmd = "cp " + quarn::testing::bin_dir() + "/process_test_child " + libexec_ +
                        "/" + name;
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    sup_ = std::make_unique<Supervisor>(libexec_, quarn::paths::runtime_dir());
    sup_->add_application(kServerId, "quarn-server");
    sup_->add_application("tavrel.UsbOstraDriver", "UsbOstraDriver");
  }
  void TearDown() override {
    for (pid_t p : spawned_) ::kill(p, SIGKILL);
    for (const char* id : {kServerId, "tavrel.UsbOstraDriver"}) sup_->force_terminate(id);
    // Every child is killed by now: collect them all, so none is left to the next test.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }
  // Starts a program ourselves (not through the supervisor), with QUARN_HOME set to home.
  pid_t spawn(const std::string& exe, const std::string& home, std::vector<std::string> args = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("QUARN_HOME=", 0) != 0) envs.push_back(*e);
    envs.push_back("QUARN_HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    spawned_.push_back(pid);
    return pid;
  }
  bool ready(pid_t pid, const std::string& home = "") {
    std::string h = home.empty() ? home_ : home;
    return wait_for([&] { return ::access((h + "/ready-" + std::to_string(pid)).c_str(), F_OK) == 0; });
  }

  std::string home_, libexec_;
  std::unique_ptr<Supervisor> sup_;
  std::vector<pid_t> spawned_;
};

TEST_F(SupervisorTest, LaunchPassesEachArgumentWhole) {
  EXPECT_EQ(sup_->launch("quarn-tv", {}), -1);      // not installed
  EXPECT_EQ(sup_->launch("../bin/sh", {}), -1);     // names inside libexec only
  pid_t pid = sup_->launch("quarn-server", {"-p 0"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ready(pid));
  EXPECT_EQ(quarn::testing::read_text(home_ + "/args-" + std::to_string(pid)), "-p 0\n");
  EXPECT_EQ(sup_->count(kServerId), 1u);
  EXPECT_EQ(sup_->count("tavrel.UsbOstraDriver"), 0u);
  EXPECT_EQ(sup_->count("tavrel.Unknown"), 0u);
  // Its own session: a signal to the launcher's process group does not reach it.
  EXPECT_EQ(::getsid(pid), pid);
}

// A launched program keeps none of the launcher's connections: once the launcher closes its
// end (a stream it read, without close-on-exec, as libcurl's are), the server's end sees the
// client gone, with the program still running.
TEST_F(SupervisorTest, ALaunchedProgramInheritsNoConnectionOfTheLauncher) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  pid_t pid = sup_->launch("quarn-server", {});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ready(pid));
  ::close(pair[0]);
  char byte = 0;
  EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 0) << "the launched program holds the connection";
  ::close(pair[1]);
  EXPECT_EQ(::kill(pid, 0), 0);
}

TEST_F(SupervisorTest, RuntimeDirectoriesSideBySideCountApart) {
  std::string other = quarn::testing::make_temp_dir("quarn-other");
  ::mkdir((other + "/run").c_str(), 0700);
  pid_t mine = sup_->launch("quarn-server", {"-p 0"});
  pid_t theirs = spawn(libexec_ + "/quarn-server", other, {"-p 0"});
  ASSERT_TRUE(ready(mine));
  ASSERT_TRUE(ready(theirs, other));
  // The same program under another file (a same-named process elsewhere) never counts.
  pid_t lookalike = spawn(quarn::testing::bin_dir() + "/process_test_child", home_);
  ASSERT_TRUE(ready(lookalike));
  EXPECT_EQ(sup_->running(kServerId), std::vector<pid_t>{mine});
  Supervisor beside(libexec_, other + "/run");
  beside.add_application(kServerId, "quarn-server");
  EXPECT_EQ(beside.running(kServerId), std::vector<pid_t>{theirs});
  // The one walk for every identifier applies the same checks to each of them.
  pid_t driver = sup_->launch("UsbOstraDriver", {});
  ASSERT_TRUE(ready(driver));
  using Found = std::map<std::string, std::vector<pid_t>>;
  EXPECT_EQ(sup_->running_all(), (Found{{kServerId, {mine}}, {"tavrel.UsbOstraDriver", {driver}}}));
  EXPECT_EQ(beside.running_all(), (Found{{kServerId, {theirs}}}));
  ::kill(theirs, SIGKILL);
  quarn::testing::remove_tree(other);
}

TEST_F(SupervisorTest, AProcessTheSupervisorDidNotStartCounts) {
  sup_->launch("quarn-server", {"-p 0"});
  sup_->launch("quarn-server", {"-p 1"});
  pid_t third = spawn(libexec_ + "/quarn-server", home_);
  ASSERT_TRUE(ready(third));
  EXPECT_TRUE(wait_for([&] { return sup_->count(kServerId) == 3; }));
}

TEST_F(SupervisorTest, TerminateNotificationThenForce) {
  pid_t polite = sup_->launch("quarn-server", {"--terminate", "t.a"});
  pid_t stubborn = sup_->launch("UsbOstraDriver", {"--terminate", "t.b", "--ignore"});
  ASSERT_TRUE(ready(polite));
  ASSERT_TRUE(ready(stubborn));
  std::vector<pid_t> reaped;
  auto reap = [&] {
    for (pid_t p : sup_->reap()) reaped.push_back(p);
  };
  EXPECT_EQ(sup_->post_terminate("t.a"), 1);
  EXPECT_TRUE(wait_for([&] { reap(); return sup_->count(kServerId) == 0; }));
  EXPECT_EQ(sup_->post_terminate("t.b"), 1);
  ::usleep(200000);
  EXPECT_EQ(sup_->count("tavrel.UsbOstraDriver"), 1u);
  sup_->force_terminate("tavrel.UsbOstraDriver");
  EXPECT_TRUE(wait_for([&] {
    reap();
    return sup_->count("tavrel.UsbOstraDriver") == 0 &&
           std::count(reaped.begin(), reaped.end(), polite) == 1 &&
           std::count(reaped.begin(), reaped.end(), stubborn) == 1;
  }));
}

TEST_F(SupervisorTest, AChildCountsUntilCollectedWhileItsThreadsEnd) {
  pid_t pid = sup_->launch("quarn-server", {"--terminate", "t.c", "--linger"});
  ASSERT_TRUE(ready(pid));
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  EXPECT_EQ(sup_->post_terminate("t.c"), 1);
  // The main thread has left: /proc shows no program for the process any more.
  struct stat st {};
  ASSERT_TRUE(wait_for([&] { return ::stat(exe.c_str(), &st) != 0; }));
  // Its other thread still runs and holds the process's files: it is still running.
  EXPECT_TRUE(sup_->reap().empty());
  EXPECT_EQ(sup_->count(kServerId), 1u);
  EXPECT_EQ(sup_->running_all().at(kServerId), std::vector<pid_t>{pid});
  EXPECT_EQ(sup_->count("tavrel.UsbOstraDriver"), 0u);
  // A process the supervisor did not start is seen only by its program, as before.
  Supervisor other(libexec_, quarn::paths::runtime_dir());
  other.add_application(kServerId, "quarn-server");
  EXPECT_EQ(other.count(kServerId), 0u);
  std::ofstream(home_ + "/release-" + std::to_string(pid));
  std::vector<pid_t> reaped;
  EXPECT_TRUE(wait_for([&] {
    for (pid_t p : sup_->reap()) reaped.push_back(p);
    return sup_->count(kServerId) == 0;
  }));
  EXPECT_EQ(reaped, std::vector<pid_t>{pid});
}

TEST_F(SupervisorTest, AnEndingChildIsStillKilled) {
  pid_t pid = sup_->launch("quarn-server", {"--terminate", "t.d", "--linger"});
  ASSERT_TRUE(ready(pid));
  EXPECT_EQ(sup_->post_terminate("t.d"), 1);
  struct stat st {};
  ASSERT_TRUE(wait_for([&] { return ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) != 0; }));
  sup_->force_terminate(kServerId);
  // Killed: its other thread does not wait for the release, and the process is collected.
  std::vector<pid_t> reaped;
  EXPECT_TRUE(wait_for([&] {
    for (pid_t p : sup_->reap()) reaped.push_back(p);
    return reaped == std::vector<pid_t>{pid};
  }));
  EXPECT_EQ(sup_->count(kServerId), 0u);
  std::ofstream(home_ + "/release-" + std::to_string(pid));  // ends it should the kill have missed
}

TEST_F(SupervisorTest, MappedSegmentsAreListedByName) {
  std::string name = "/quarn-test-seg-" + std::to_string(::getpid());
  pid_t pid = sup_->launch("quarn-server", {"--shm", name});
  ASSERT_TRUE(ready(pid));
  EXPECT_EQ(quarn::process::mapped_segments(pid), std::vector<std::string>{name});
  ::shm_unlink(name.c_str());
  EXPECT_TRUE(quarn::process::mapped_segments(pid).empty());  // "(deleted)" is gone already
}

TEST(SupervisorWait, TheTenthPollStillCounts) {
  for (int first_seen : {0, 1, 10, 11}) {
    int looks = 0, sleeps = 0;
    std::vector<int> polls;
    bool ok = quarn::process::wait_for([&] { return looks++ == first_seen; }, 10,
                                       [&] { ++sleeps; }, [&](int n) { polls.push_back(n); });
    EXPECT_EQ(ok, first_seen <= 10) << first_seen;
    EXPECT_EQ(sleeps, std::min(first_seen, 10)) << first_seen;
    if (!polls.empty()) {
      EXPECT_EQ(polls.front(), 1);
    }
  }
}

}  // namespace
