#include "platform/process/supervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"

extern char** environ;

namespace quarn::process {

namespace {

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The real uid of a process, or -1.
long uid_of(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
  return -1;
}

bool is_pid(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

}  // namespace

Supervisor::Supervisor(std::string libexec_dir, std::string runtime_dir)
    : libexec_dir_(libexec_dir.empty() ? install::libexec_dir() : std::move(libexec_dir)),
      runtime_dir_(canonical(runtime_dir.empty() ? paths::runtime_dir() : runtime_dir)) {}

void Supervisor::add_application(const std::string& bundle_id, const std::string& program) {
  programs_[bundle_id].insert(program);
}

std::string Supervisor::program_path(const std::string& program) const {
  if (program.empty() || program.find('/') != std::string::npos) return "";
  std::string path = paths::join(libexec_dir_, program);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
    return "";
  return path;
}

pid_t Supervisor::launch(const std::string& program, const std::vector<std::string>& args,
                         std::string* error) {
  std::string path = program_path(program);
  if (path.empty()) {
    if (error) *error = program + ": not found in " + libexec_dir_;
    return -1;
  }
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own; the signal mask and dispositions the launcher set are not passed on.
  sigset_t none, all_signals;
  sigemptyset(&none);
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all_signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  // Only the standard descriptors go to the program. Without this it would inherit every
  // descriptor the launcher left without close-on-exec (libcurl's connections among them): a
  // launched program then keeps the launcher's stream connections open after the launcher
  // ends, and their servers go on serving a client that is gone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = path + ": " + std::strerror(rc);
    return -1;
  }
  children_[pid] = program;
  return pid;
}

std::string runtime_dir_of(pid_t pid) {
  std::string env = read_file("/proc/" + std::to_string(pid) + "/environ");
  if (env.empty()) return "";
  std::string home;
  size_t pos = 0;
  while (pos < env.size()) {
    size_t end = env.find('\0', pos);
    if (end == std::string::npos) end = env.size();
    if (env.compare(pos, 11, "QUARN_HOME=") == 0) home = env.substr(pos + 11, end - pos - 11);
    pos = end + 1;
  }
  long uid = uid_of(pid);
  std::string dir = !home.empty() ? paths::join(home, "run")
                                  : "/var/tmp/quarn-" + std::to_string(uid < 0 ? 0 : uid);
  return canonical(dir);
}

std::vector<std::pair<dev_t, ino_t>> Supervisor::program_files(const std::string& bundle_id) const {
  std::vector<std::pair<dev_t, ino_t>> files;
  auto it = programs_.find(bundle_id);
  if (it == programs_.end()) return files;
  for (const std::string& program : it->second) {
    struct stat st {};
    if (::stat(paths::join(libexec_dir_, program).c_str(), &st) == 0)
      files.emplace_back(st.st_dev, st.st_ino);
  }
  return files;
}

namespace {

// Whether st is one of the files.
bool is_one_of(const struct stat& st, const std::vector<std::pair<dev_t, ino_t>>& files) {
  for (auto& f : files)
    if (f.first == st.st_dev && f.second == st.st_ino) return true;
  return false;
}

}  // namespace

bool Supervisor::runs_one_of(pid_t pid, const std::vector<std::pair<dev_t, ino_t>>& files) const {
  struct stat st {};
  // A zombie or a process of another user has no readable exe link.
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) != 0) return false;
  return is_one_of(st, files) && uid_of(pid) == static_cast<long>(::geteuid()) &&
         runtime_dir_of(pid) == runtime_dir_;
}

std::map<std::string, std::vector<pid_t>> Supervisor::walk(
    const std::map<std::string, std::vector<std::pair<dev_t, ino_t>>>& files) const {
  std::map<std::string, std::vector<pid_t>> out;
  for (auto& [id, f] : files) out[id];
  bool any = false;
  for (auto& [id, f] : files) any = any || !f.empty();
  if (!any) return out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* ent = ::readdir(d)) {
    if (!is_pid(ent->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(ent->d_name, nullptr, 10));
    // A child of ours counts by the program it was launched as until it is collected, whatever
    // /proc shows of it: while it ends, its exe link and then its environment stop being
    // readable (one read after the other could see the first and miss the second, and so miss
    // a child that was still ending), and a zombie or a child whose main thread has left while
    // its other threads end has neither.
    const auto child = children_.find(pid);
    if (child != children_.end()) {
      for (auto& [id, f] : files) {
        const auto programs = programs_.find(id);
        if (programs != programs_.end() && programs->second.count(child->second))
          out[id].push_back(pid);
      }
      continue;
    }
    struct stat st {};
    // A zombie or a process of another user has no readable exe link.
    if (::stat(("/proc/" + std::string(ent->d_name) + "/exe").c_str(), &st) != 0) continue;
    // The owner and environment are read only for a process that runs one of the programs.
    bool checked = false, ours = false;
    for (auto& [id, f] : files) {
      if (!is_one_of(st, f)) continue;
      if (!checked) {
        ours = uid_of(pid) == static_cast<long>(::geteuid()) && runtime_dir_of(pid) == runtime_dir_;
        checked = true;
      }
      if (ours) out[id].push_back(pid);
    }
  }
  ::closedir(d);
  return out;
}

std::vector<pid_t> Supervisor::running(const std::string& bundle_id) const {
  auto found = walk({{bundle_id, program_files(bundle_id)}});
  return std::move(found[bundle_id]);
}

std::map<std::string, std::vector<pid_t>> Supervisor::running_all() const {
  std::map<std::string, std::vector<std::pair<dev_t, ino_t>>> files;
  for (auto& [id, programs] : programs_) files[id] = program_files(id);
  return walk(files);
}

int Supervisor::post_terminate(const std::string& notification) {
  RunLoop loop;
  ipc::DistributedNotificationCenter center(loop, runtime_dir_);
  return center.post(notification);
}

void Supervisor::force_terminate(const std::string& bundle_id) {
  const auto files = program_files(bundle_id);
  for (pid_t pid : running(bundle_id)) {
    // The processes found need not be our children: one may end, be collected by another
    // parent and leave its pid to another program before the signal. A pidfd names the process
    // itself; the check made again after it is opened is of that process or, when the pid was
    // taken meanwhile, fails (or passes for one that has ended, whose pidfd takes no signal).
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // ended already
    // A child not yet collected keeps its pid; one that is ending shows no program any more.
    if (is_child(pid) || runs_one_of(pid, files)) (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close(fd);
  }
}

std::vector<pid_t> Supervisor::reap() {
  std::vector<pid_t> out;
  // Each child of ours by its pid first: one that somebody else collected (ECHILD) is
  // forgotten too, so that its pid, free for another process, never counts.
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    const pid_t got = ::waitpid(it->first, &status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR)) {
      ++it;
      continue;
    }
    if (got == it->first) out.push_back(got);
    it = children_.erase(it);
  }
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    // A child of ours that ended after its own turn above: its pid is free now.
    children_.erase(pid);
    out.push_back(pid);
  }
  return out;
}

bool wait_for(const std::function<bool()>& condition, int polls,
              const std::function<void()>& sleep, const std::function<void(int)>& on_poll) {
  if (condition()) return true;
  for (int i = 1; i <= polls; ++i) {
    if (on_poll) on_poll(i);
    sleep();
    if (condition()) return true;
  }
  return false;
}

std::vector<std::string> mapped_segments(pid_t pid) {
  std::set<std::string> names;
  std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
  std::string line;
  const std::string shm = "/dev/shm/";
  while (std::getline(maps, line)) {
    size_t at = line.find(shm);
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + shm.size());
    // An unlinked segment reads "name (deleted)": nothing is left to remove.
    if (name.empty() || name.find('/') != std::string::npos || name.find(' ') != std::string::npos)
      continue;
    names.insert("/" + name);
  }
  return {names.begin(), names.end()};
}

}  // namespace quarn::process
