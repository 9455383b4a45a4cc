// Test support shared by every test executable.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quarn::testing {

// Creates a fresh directory below $TMPDIR (or /tmp) and returns its path; aborts the test
// process when that fails, since no test can run without somewhere to write. The process
// that made it removes it when it exits normally (a fixture that makes one per test removes
// its own in TearDown, so a long program does not pile them up); QUARN_KEEP_HOME=1 keeps them.
std::string make_temp_dir(const char* prefix = "quarn-test");

// Removes a directory tree; missing paths are ignored.
void remove_tree(const std::string& path);

// A folder of make_temp_dir's for one scope, removed when the holder goes (QUARN_KEEP_HOME=1
// keeps it; the exit names it). A fixture declares it before the members that write into it,
// so that they are gone, their last writes made, before the folder goes.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "quarn-test") : path_(make_temp_dir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes every directory make_temp_dir made in this process and not yet removed (what runs
// at normal exit; a forked child that exits leaves its parent's folders alone).
void remove_temp_dirs();

// Keeps every directory make_temp_dir made in this process (the tests' homes among them) past
// its exit, as QUARN_KEEP_HOME=1 does, and names them on standard error at the exit: for a
// test that failed in a way only its files (logs, grabs) can tell.
void keep_temp_dirs();

// Whether QUARN_KEEP_HOME=1 asks that the tests' folders be kept for a look after the run.
bool keep_home_asked();

// The QUARN_HOME of the running test (the test main gives each test a fresh one, and suite
// set-ups one of their own before the first test).
std::string home();

// Directory of the running test executable (where the built programs sit beside it).
std::string bin_dir();

// The build tree's top: bin_dir()'s parent, where lib/ (the libraries) and share/ (the resources
// the build makes) sit beside bin/.
std::string build_dir();

// The source tree's top (scripts, the tests' helper scripts and data). Compiled into one small
// object of its own (source_dir.cpp), so that a build in another folder recompiles only that.
std::string source_dir();

// Puts an idle quarn-helper (a script that only exits) in HOME/libexec and points
// QUARN_LIBEXEC_DIR there, so a quarn-tv started next finds a launcher and starts none of its own.
bool use_idle_helper(const std::string& home);

// Polls the condition every 10 ms until it holds (true) or the seconds have passed (false).
// For conditions another process makes true, where nothing can be waited on directly.
bool wait_for(const std::function<bool()>& condition, int seconds = 20);

// A whole file's bytes, or nothing when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);

// Standard output of a shell command ("" when it could not be run).
std::string command_output(const std::string& command, int* exit_status = nullptr);

// Fixtures made by outside tools (ffmpeg, ...) are kept beside the test programs, in
// bin_dir()/<folder>, named by a hash of what made them, so the test processes of one build
// share them. fixture_path gives the name for that key; make_fixture runs the command with
// "@OUT@" replaced by a temporary name and renames the result into place whole, so processes
// side by side never read a partial file (an existing file is kept). A failed command is said
// on standard error and run once more; false when it failed twice.
std::string fixture_path(const std::string& folder, const std::string& key, const char* ext);
// The same for a fixture that outside tools alone make from the key (a command line of ffmpeg,
// x264, ... that names no file of the build): kept in the folder QUARN_FIXTURE_CACHE names when
// it is set (an absolute path), which the scripts point at a cache of this machine shared by
// every build and clone and named by the tools' versions; else beside the test programs.
std::string tool_fixture_path(const std::string& folder, const std::string& key, const char* ext);
bool make_fixture(const std::string& path, const std::string& command_with_out);

// Makes the default test broadcast (two seconds, no media) in dir with the build's tsgen and
// points the simulated tuner of the processes started afterwards at it, in fast mode; false
// when tsgen failed. A non-zero utc dates its guide and clock at that UTC second instead of now.
bool use_test_broadcast(const std::string& dir, int64_t utc = 0);

// Starts a built program with at most one argument (null: none), standard input from
// /dev/null and its output into `out` (empty: thrown away); the child's pid, or -1.
pid_t spawn_program(const std::string& exe, const char* arg = nullptr, const std::string& out = "");
// Waits up to `seconds` for the child to end; its wait status, or -1 after killing it with
// SIGKILL when it did not end in time.
int wait_program(pid_t pid, int seconds = 20);
// Sends SIGTERM and waits as wait_program does.
int stop_program(pid_t pid, int seconds = 20);
// Sends sig to a process that is not this test's own unreaped child (a pid read from a file or
// found in /proc) only while it is a process of this home: its initial environment holds
// QUARN_HOME=home. Through a pidfd, so that a program that took the pid after the process
// ended is never signalled. True when the signal was sent.
bool signal_process_of_home(pid_t pid, const std::string& home, int sig);
// The processes of this home (as signal_process_of_home tells them) that run the build's
// program (bin_dir()/program).
std::vector<pid_t> processes_of_home(const std::string& program, const std::string& home);
// Stops the set that the run script (scripts/run.d/main, this test's child `run`) started in
// home: SIGTERM to the script's quarn-helper of this build, which stops the set in order, after
// which the script ends by itself; waits for the script as wait_program does. The script's own
// stop on SIGTERM also signals its first-start job by the pid it noted, which is anyone's once
// that job has ended: the script is signalled itself only when no helper of the home runs.
int stop_run_script(pid_t run, const std::string& home, int seconds = 30);

// The programs this process starts from now on run on a shared test clock (QUARN_TEST_CLOCK,
// "<now>,<rate>"): their runtime clock starts at the host's time now and runs rate times as
// fast. unsetenv("QUARN_TEST_CLOCK") ends it for the programs started after.
void use_test_clock(int rate);

// ISO 8601 text ("2026-12-16T21:30:00") of a count of seconds read as UTC. The tuner server
// counts Japan time as its seconds, and rec-client reads its times in that form.
std::string clock_text(int64_t seconds);

// Seconds since the start of the broadcast day that holds the UTC time `utc` (now when 0):
// the guide's day begins at 05:00 Japan time, so checks of "today's" programmes depend on it.
int64_t seconds_into_broadcast_day(int64_t utc = 0);

// Descriptors this process has open now.
int open_descriptor_count();

// Runs the process out of descriptors while it lives: lowers the soft descriptor limit to
// what is open now plus spare and fills those, then gives all back when destroyed.
class DescriptorExhaustion {
 public:
  explicit DescriptorExhaustion(int spare = 0);
  ~DescriptorExhaustion();
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

 private:
  std::vector<int> held_;
  uint64_t old_soft_ = 0;
};

}  // namespace quarn::testing
