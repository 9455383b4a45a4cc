#include "tools/testing/testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <string>
#include <system_error>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace quarn::testing {

namespace {

// The folders make_temp_dir made and nobody removed yet, with the process that made them.
// Never destroyed: the exit handler may run after static destructors.
struct TempDirs {
  std::mutex mutex;
  pid_t owner = 0;
  std::vector<std::string> paths;
  bool keep = false;  // keep_temp_dirs() was called
};

TempDirs& temp_dirs() {
  static TempDirs* dirs = new TempDirs;
  return *dirs;
}

// Removes the folders at exit after every other static object of the program is gone: made
// before them, it is destroyed after them, and after the functions given to atexit. Objects
// that write when destroyed (a program's own defaults domain saves its pending changes into
// the home it was made in) would otherwise make a removed home again.
struct RemoveAtExit {
  RemoveAtExit() = default;
  RemoveAtExit(const RemoveAtExit&) = delete;
  RemoveAtExit& operator=(const RemoveAtExit&) = delete;
  ~RemoveAtExit() { remove_temp_dirs(); }
};
__attribute__((init_priority(101))) RemoveAtExit remove_at_exit;

}  // namespace

std::string make_temp_dir(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  TempDirs& dirs = temp_dirs();
  std::lock_guard<std::mutex> lock(dirs.mutex);
  // A forked child's first folder starts its own list: its parent's are not its to remove.
  if (dirs.owner != getpid()) {
    dirs.owner = getpid();
    dirs.paths.clear();
    dirs.keep = false;
  }
  dirs.paths.push_back(templ);
  return templ;
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  TempDirs& dirs = temp_dirs();
  std::lock_guard<std::mutex> lock(dirs.mutex);
  if (dirs.owner == getpid()) std::erase(dirs.paths, path);
}

namespace {

bool keeping(const TempDirs& dirs) {
  return keep_home_asked() || (dirs.keep && dirs.owner == getpid());
}

}  // namespace

bool keep_home_asked() {
  const char* keep = std::getenv("QUARN_KEEP_HOME");
  return keep && *keep == '1';
}

TempDir::~TempDir() {
  bool keep = false;
  {
    TempDirs& dirs = temp_dirs();
    std::lock_guard<std::mutex> lock(dirs.mutex);
    keep = keeping(dirs);
  }
  if (!keep) remove_tree(path_);
}

void keep_temp_dirs() {
  TempDirs& dirs = temp_dirs();
  std::lock_guard<std::mutex> lock(dirs.mutex);
  // A forked child's folders are its own (as make_temp_dir reckons them): the mark is for the
  // process that made them.
  if (dirs.owner != getpid()) {
    dirs.owner = getpid();
    dirs.paths.clear();
  }
  dirs.keep = true;
}

void remove_temp_dirs() {
  std::vector<std::string> paths;
  bool keep = false;
  {
    TempDirs& dirs = temp_dirs();
    std::lock_guard<std::mutex> lock(dirs.mutex);
    if (dirs.owner != getpid()) return;
    paths.swap(dirs.paths);
    keep = keeping(dirs);
  }
  for (const std::string& path : paths) {
    if (keep) {
      std::fprintf(stderr, "temporary folder kept at %s\n", path.c_str());
      continue;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

std::string home() {
  const char* h = std::getenv("QUARN_HOME");
  return h ? h : "";
}

std::string bin_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

std::string build_dir() { return bin_dir() + "/.."; }

bool use_idle_helper(const std::string& home) {
  const std::string libexec = home + "/libexec";
  if (std::system(("mkdir -p '" + libexec + "' && printf '#!/bin/sh\\nexit 0\\n' > '" + libexec +
                   "/quarn-helper' && chmod 700 '" + libexec + "/quarn-helper'").c_str()) != 0)
    return false;
  setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
  return true;
}

bool wait_for(const std::function<bool()>& condition, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

// Reads in blocks to the end (a file's size is only a hint: /proc files report 0, and a file
// another process writes may grow while it is read); byte by byte is slow for the
// fixtures of tens of megabytes some tests read, above all under a sanitizer.
template <typename Out>
Out read_whole(const std::string& path) {
  Out out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  size_t block = ec || size == 0 ? size_t(65536) : size_t(size) + 1;
  for (;;) {
    const size_t at = out.size();
    out.resize(at + block);
    in.read(reinterpret_cast<char*>(out.data() + at), static_cast<std::streamsize>(block));
    out.resize(at + static_cast<size_t>(in.gcount()));
    if (!in) break;
    block = 65536;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> read_bytes(const std::string& path) { return read_whole<std::vector<uint8_t>>(path); }

std::string read_text(const std::string& path) { return read_whole<std::string>(path); }

bool use_test_broadcast(const std::string& dir, int64_t utc) {
  const std::string at = utc != 0 ? " --time @" + std::to_string(static_cast<long long>(utc)) : "";
  const std::string gen = bin_dir() + "/tsgen --preset default --seconds 2 --no-media" + at + " --out '" + dir +
                          "' > /dev/null 2>&1";
  if (std::system(gen.c_str()) != 0) return false;
  setenv("QUARN_TUNER_MAP", (dir + "/channels.json").c_str(), 1);
  setenv("QUARN_TUNER_FAST", "1", 1);
  return true;
}

pid_t spawn_program(const std::string& exe, const char* arg, const std::string& out) {
  // The output file is emptied before the fork, not in the child: a caller that reads it at
  // once (a wait for a line) must not find the lines of an earlier run of the program there.
  const int fd = out.empty() ? -1 : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid != 0) {
    if (fd >= 0) ::close(fd);
    return pid;
  }
  const int null = ::open("/dev/null", O_RDWR);
  const int to = out.empty() ? null : fd;
  if (null < 0 || to < 0) _exit(126);
  dup2(null, STDIN_FILENO);
  dup2(to, STDOUT_FILENO);
  dup2(to, STDERR_FILENO);
  execl(exe.c_str(), exe.c_str(), arg, static_cast<char*>(nullptr));
  _exit(127);
}

int wait_program(pid_t pid, int seconds) {
  int status = 0;
  if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return status;
}

int stop_program(pid_t pid, int seconds) {
  kill(pid, SIGTERM);
  return wait_program(pid, seconds);
}

bool signal_process_of_home(pid_t pid, const std::string& home, int sig) {
  if (pid <= 0) return false;
  // The pidfd names the process that has the pid now; the environment read after it is that
  // process's, or that of one that took the pid after it ended, whose home is not this one.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  auto same_folder = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::path(path) : p;
  };
  const std::filesystem::path want = same_folder(home);
  const std::string env = read_text("/proc/" + std::to_string(pid) + "/environ");
  static const std::string kName = "QUARN_HOME=";
  bool ours = false;
  for (size_t at = 0; at < env.size() && !ours;) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (env.compare(at, kName.size(), kName) == 0) {
      const std::string value = env.substr(at + kName.size(), end - at - kName.size());
      ours = !value.empty() && same_folder(value) == want;
    }
    at = end + 1;
  }
  const bool sent = ours && syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
  close(fd);
  return sent;
}

std::vector<pid_t> processes_of_home(const std::string& program, const std::string& home) {
  std::vector<pid_t> found;
  std::error_code ec;
  const auto exe = std::filesystem::canonical(bin_dir() + "/" + program, ec);
  if (ec) return found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const auto runs = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || runs != exe) continue;
    // Signal 0 only asks whether it is a process of this home.
    if (signal_process_of_home(static_cast<pid_t>(pid), home, 0)) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return found;
}

int stop_run_script(pid_t run, const std::string& home, int seconds) {
  if (run <= 0) return -1;
  std::error_code ec;
  const auto helper = std::filesystem::canonical(bin_dir() + "/quarn-helper", ec);
  bool signalled = false;
  if (!ec) {
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::error_code exe_ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::string(e->d_name) + "/exe", exe_ec);
        if (exe_ec || exe != helper) continue;
        signalled = signal_process_of_home(static_cast<pid_t>(pid), home, SIGTERM) || signalled;
      }
      closedir(d);
    }
  }
  if (!signalled) kill(run, SIGTERM);  // our own child, not reaped yet
  return wait_program(run, seconds);
}

int open_descriptor_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
    --n;  // the directory's own descriptor
  }
  return n;
}

DescriptorExhaustion::DescriptorExhaustion(int spare) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  old_soft_ = rl.rlim_cur;
  // Descriptors are handed out lowest first: a limit just above the highest open one makes
  // the next few opens the last.
  int highest = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') highest = std::max(highest, atoi(e->d_name));
    closedir(d);
  }
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  held_.push_back(null_fd);
  highest = std::max(highest, null_fd);
  rl.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
  setrlimit(RLIMIT_NOFILE, &rl);
  for (;;) {
    const int fd = fcntl(null_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) break;
    held_.push_back(fd);
  }
}

DescriptorExhaustion::~DescriptorExhaustion() {
  for (int fd : held_) close(fd);
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = static_cast<rlim_t>(old_soft_);
  setrlimit(RLIMIT_NOFILE, &rl);
}

std::string command_output(const std::string& command, int* exit_status) {
  std::string out;
  if (exit_status) *exit_status = -1;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (exit_status && status != -1 && WIFEXITED(status)) *exit_status = WEXITSTATUS(status);
  return out;
}

namespace {

std::string fixture_in(const std::string& root, const std::string& folder, const std::string& key, const char* ext) {
  const std::string dir = root + "/" + folder;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  char name[64];
  std::snprintf(name, sizeof name, "%016zx%s", std::hash<std::string>{}(key), ext);
  return dir + "/" + name;
}

}  // namespace

std::string fixture_path(const std::string& folder, const std::string& key, const char* ext) {
  return fixture_in(bin_dir(), folder, key, ext);
}

std::string tool_fixture_path(const std::string& folder, const std::string& key, const char* ext) {
  const char* shared = std::getenv("QUARN_FIXTURE_CACHE");
  return fixture_in(shared != nullptr && shared[0] == '/' ? std::string(shared) : bin_dir(), folder, key, ext);
}

bool make_fixture(const std::string& path, const std::string& command_with_out) {
  if (access(path.c_str(), R_OK) == 0) return true;
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  std::string cmd = command_with_out;
  const size_t at = cmd.find("@OUT@");
  if (at == std::string::npos) return false;
  cmd.replace(at, 5, tmp);
  // A second try: on a loaded host the tool has been seen to fail once with nothing on its
  // error output (a fork or the tool itself refused for want of memory), and pass when run
  // again. What failed is said, so that a failure that stays is found.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const int status = std::system(cmd.c_str());
    if (status == 0) return std::rename(tmp.c_str(), path.c_str()) == 0;
    std::remove(tmp.c_str());
    fprintf(stderr, "fixture command failed (attempt %d, %s %d): %s\n", attempt,
            status == -1 ? "errno" : WIFSIGNALED(status) ? "signal" : "exit",
            status == -1 ? errno : WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
            cmd.c_str());
    if (access(path.c_str(), R_OK) == 0) return true;  // another process made it meanwhile
  }
  return false;
}

void use_test_clock(int rate) {
  const std::string clock = std::to_string(static_cast<long long>(std::time(nullptr))) + "," + std::to_string(rate);
  setenv("QUARN_TEST_CLOCK", clock.c_str(), 1);
}

std::string clock_text(int64_t seconds) {
    const time_t t = time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

int64_t seconds_into_broadcast_day(int64_t utc) {
  if (utc == 0) utc = static_cast<int64_t>(std::time(nullptr));
  constexpr int64_t kDay = 86400, kJapan = 9 * 3600, kFirstHour = 5 * 3600;
  return ((utc + kJapan - kFirstHour) % kDay + kDay) % kDay;
}

}  // namespace quarn::testing
