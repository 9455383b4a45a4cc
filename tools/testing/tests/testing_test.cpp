// The test library's temporary folders: each process removes those it made, and only those.
// Each case runs in a forked child, whose list of folders starts empty: the removals it
// checks never touch the homes of this process.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"

namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Runs body in a forked child that then exits normally (std::exit, so exit handlers run);
// the child's exit status, which body sets to the number of its first failed check (0: all
// held), and in `made` what the child wrote to its pipe.
int in_child(const std::function<int(int out)>& body, std::string* made = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    const int rc = body(fds[1]);
    close(fds[1]);
    std::exit(rc);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (made) *made = text;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void say(int out, const std::string& text) { (void)!write(out, text.data(), text.size()); }

// A static object made before main that writes into a folder when destroyed, as a program's
// own defaults domain saves its pending changes into its home: the child that sets `path`
// ends with it writing there, after its exit handlers.
struct WritesWhenDestroyed {
  std::string path;
  ~WritesWhenDestroyed() {
    if (path.empty()) return;
    mkdir(path.c_str(), 0700);
    mkdir((path + "/late").c_str(), 0700);
  }
} late_writer;

bool empty_dir(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_empty(path, ec) && !ec;
}

TEST(TempDirs, RemovedTogetherAndOnlyTheirOwn) {
  const int rc = in_child([](int) {
    const std::string a = quarn::testing::make_temp_dir("tt");
    const std::string b = quarn::testing::make_temp_dir("tt");
    if (a == b || !exists(a) || !exists(b)) return 1;
    quarn::testing::remove_tree(a);
    // A folder of the same name made again by someone else is not the list's to remove.
    if (mkdir(a.c_str(), 0700) != 0) return 2;
    quarn::testing::remove_temp_dirs();
    const bool kept_other = exists(a);
    quarn::testing::remove_tree(a);
    if (exists(b)) return 3;
    return kept_other ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
}

TEST(TempDirs, AChildRemovesItsOwnAtExitAndLeavesItsParents) {
  std::string made;
  const int rc = in_child([](int out) {
    const std::string parent = quarn::testing::make_temp_dir("tt");
    // The grandchild inherits this list; its exit must not remove `parent`.
    std::string grandchild;
    if (in_child([](int o) { say(o, quarn::testing::make_temp_dir("tt")); return 0; }, &grandchild) != 0) return 1;
    if (grandchild.empty() || exists(grandchild)) return 2;
    if (!exists(parent)) return 3;
    say(out, parent);
    return 0;  // the exit removes `parent`
  }, &made);
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(made.empty());
  EXPECT_FALSE(exists(made));
}

TEST(TempDirs, KeptWhenAskedFor) {
  std::string made;
  const int rc = in_child([](int out) {
    setenv("QUARN_KEEP_HOME", "1", 1);
    say(out, quarn::testing::make_temp_dir("tt"));
    return 0;
  }, &made);
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(exists(made));
  quarn::testing::remove_tree(made);
}

// keep_temp_dirs (a failed test's call) keeps the process's folders past its exit, made before
// the call or after it; a child of that process that exits still removes its own.
TEST(TempDirs, KeptAfterKeepTempDirsAndNotInAChild) {
  std::string made;
  const int rc = in_child([](int out) {
    const std::string before = quarn::testing::make_temp_dir("tt");
    quarn::testing::keep_temp_dirs();
    std::string child;
    if (in_child([](int o) { say(o, quarn::testing::make_temp_dir("tt")); return 0; }, &child) != 0) return 1;
    if (child.empty() || exists(child)) return 2;
    say(out, before + "\n" + quarn::testing::make_temp_dir("tt"));
    return 0;
  }, &made);
  EXPECT_EQ(rc, 0);
  const size_t cut = made.find('\n');
  ASSERT_NE(cut, std::string::npos) << made;
  for (const std::string& path : {made.substr(0, cut), made.substr(cut + 1)}) {
    EXPECT_TRUE(exists(path)) << path;
    quarn::testing::remove_tree(path);
  }
}

TEST(TempDirs, GoAfterTheStaticObjectsThatWriteIntoThem) {
  std::string made;
  const int rc = in_child([](int out) {
    late_writer.path = quarn::testing::make_temp_dir("tt");
    say(out, late_writer.path);
    return 0;
  }, &made);
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(made.empty());
  EXPECT_FALSE(exists(made));
  quarn::testing::remove_tree(made);
}

TEST(TempDirs, AHolderRemovesItsFolderWhenItGoesUnlessKept) {
  std::string removed, kept;
  {
    quarn::testing::TempDir dir("tt");
    removed = dir.path();
    EXPECT_TRUE(exists(removed));
  }
  EXPECT_FALSE(exists(removed));
  setenv("QUARN_KEEP_HOME", "1", 1);
  {
    quarn::testing::TempDir dir("tt");
    kept = dir.path();
  }
  unsetenv("QUARN_KEEP_HOME");
  EXPECT_TRUE(exists(kept));
  quarn::testing::remove_tree(kept);
}

// A death test's child (the program run again, ending with _exit) makes no home of its own,
// which nothing would remove: it works in its parent's test home.
TEST(TempDirs, ADeathTestChildLeavesNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this body again up to the statement, in the same home: the folder is made
  // there once.
  const std::string top = quarn::testing::home() + "/tmp";
  mkdir(top.c_str(), 0700);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", top.c_str(), 1);
  EXPECT_EXIT(
      {
        if (std::getenv("QUARN_HOME")) std::_Exit(std::string(std::getenv("QUARN_HOME")).empty() ? 2 : 3);
        std::_Exit(1);
      },
      testing::ExitedWithCode(3), "");
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_TRUE(empty_dir(top));
}

}  // namespace

// The broadcast day begins at 05:00 Japan time (20:00 UTC the day before).
TEST(QuarnTesting, SecondsIntoTheBroadcastDay) {
  const int64_t day_start = 1797796800;  // 2026-12-21 05:00 Japan time
  EXPECT_EQ(quarn::testing::seconds_into_broadcast_day(day_start), 0);
  EXPECT_EQ(quarn::testing::seconds_into_broadcast_day(day_start - 60), 86400 - 60);
  EXPECT_EQ(quarn::testing::seconds_into_broadcast_day(day_start + 7200), 7200);
}

// A recorded pid is signalled only while it is a process of the home named: not one of
// another home, and not once it has ended (its pid may be anyone's by then).
TEST(QuarnTesting, SignalProcessOfHomeReachesOnlyThatHomesProcess) {
  const std::string home = quarn::testing::home();
  ASSERT_FALSE(home.empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("QUARN_HOME", (home + "/other").c_str(), 1);
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until the exec is done the child still has the test's environment.
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    return quarn::testing::read_text("/proc/" + std::to_string(child) + "/cmdline").rfind("sleep", 0) == 0;
  }, 20));
  EXPECT_FALSE(quarn::testing::signal_process_of_home(child, home, SIGTERM));
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "signalled though of another home";
  EXPECT_TRUE(quarn::testing::signal_process_of_home(child, home + "/other/", SIGTERM));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(quarn::testing::signal_process_of_home(child, home + "/other", SIGTERM));
}

// A program's output file holds none of an earlier run's lines once spawn_program returns, so
// a wait for a line of the new run cannot find the old one; the program's own output follows.
TEST(QuarnTesting, SpawnedProgramsOutputStartsEmpty) {
  const std::string out = quarn::testing::home() + "/spawned.log";
  for (int run = 0; run < 20; ++run) {
    std::ofstream(out) << "ready from the run before\n";
    const pid_t pid = quarn::testing::spawn_program("/bin/echo", "ready", out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(quarn::testing::read_text(out).find("before"), std::string::npos) << "run " << run;
    EXPECT_EQ(quarn::testing::wait_program(pid, 20), 0);
    EXPECT_EQ(quarn::testing::read_text(out), "ready\n");
  }
}
