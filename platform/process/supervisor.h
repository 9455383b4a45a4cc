// Workspace launching and running-application queries for the suite's background programs:
// programs of the install's libexec directory started with their arguments, applications
// found by bundle identifier, terminate requests as distributed notifications, force
// termination as SIGKILL.
//
// A running application of a bundle identifier is a process that
//   - runs one of the programs registered for that identifier (the same file: device and
//     inode of /proc/<pid>/exe, so renamed or same-named programs elsewhere never count),
//   - belongs to our user (real uid), and
//   - uses our runtime directory (read from its initial environment's QUARN_HOME),
// whoever started it. Two runs with different QUARN_HOME never see each other's processes.
// A process this supervisor launched also counts while it is ending, until reap() collects it:
// once its main thread has left, /proc no longer shows its program, but its other threads can
// still hold its files and locks (a name registration), so a successor started then would
// find them taken.
//
// Not thread-safe: one thread (the launcher's watch) uses a Supervisor.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarn::process {

class Supervisor {
 public:
  // libexec_dir "" = install::libexec_dir(); runtime_dir "" = paths::runtime_dir().
  explicit Supervisor(std::string libexec_dir = "", std::string runtime_dir = "");
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  const std::string& libexec_dir() const { return libexec_dir_; }
  const std::string& runtime_dir() const { return runtime_dir_; }

  // Names a libexec program as running the application bundle_id.
  void add_application(const std::string& bundle_id, const std::string& program);
  // <libexec>/<program> when it is an executable regular file, else "".
  std::string program_path(const std::string& program) const;

  // Starts <libexec>/<program> with the arguments (each one argv entry) and this process's
  // environment, in a session of its own so that signals meant for the launcher's terminal
  // do not reach it. The pid, or -1 with *error.
  pid_t launch(const std::string& program, const std::vector<std::string>& args,
               std::string* error = nullptr);

  // The running applications of bundle_id (see the header comment), by pid.
  std::vector<pid_t> running(const std::string& bundle_id) const;
  // The running applications of every registered bundle identifier, by pid, from one walk of
  // /proc (a watch that checks several identifiers a pass walks it once, not once each); an
  // identifier with none running has an empty list.
  std::map<std::string, std::vector<pid_t>> running_all() const;
  size_t count(const std::string& bundle_id) const { return running(bundle_id).size(); }

  // Posts the distributed notification (no object, no user information) in our runtime
  // directory. The number of observers reached, -1 when it could not be sent.
  int post_terminate(const std::string& notification);
  // SIGKILL to every running application of bundle_id; never to a program that took the pid
  // of one that ended meanwhile.
  void force_terminate(const std::string& bundle_id);
  // Collects every child that ended; the pids collected.
  std::vector<pid_t> reap();
  // Whether pid is a child this supervisor launched and reap() has not collected yet.
  bool is_child(pid_t pid) const { return children_.count(pid) != 0; }

 private:
  // The device and inode of each libexec program of bundle_id.
  std::vector<std::pair<dev_t, ino_t>> program_files(const std::string& bundle_id) const;
  // Whether pid runs one of the files, as our user, with our runtime directory.
  bool runs_one_of(pid_t pid, const std::vector<std::pair<dev_t, ino_t>>& files) const;
  // Each pid of /proc that runs one of the files of an entry of `files` (by bundle id) as our
  // user with our runtime directory, and each child of ours not yet collected that was
  // launched as one of the entry's programs, under that entry's id.
  std::map<std::string, std::vector<pid_t>> walk(
      const std::map<std::string, std::vector<std::pair<dev_t, ino_t>>>& files) const;

  std::string libexec_dir_;
  std::string runtime_dir_;
  std::map<std::string, std::set<std::string>> programs_;  // bundle id -> program names
  std::map<pid_t, std::string> children_;  // launched and not yet collected -> program name
};

// Up to `polls` more looks after the first, `sleep` between them: true as soon as condition
// holds (also on the last look), false otherwise. on_poll gets the poll's number from 1.
bool wait_for(const std::function<bool()>& condition, int polls,
              const std::function<void()>& sleep, const std::function<void(int)>& on_poll = {});

// The POSIX shared-memory segments (names below /dev/shm, with a leading '/') that the
// process has mapped and that still exist under that name.
std::vector<std::string> mapped_segments(pid_t pid);

// The runtime directory a process uses, from its initial environment; "" when unreadable.
std::string runtime_dir_of(pid_t pid);

}  // namespace quarn::process
