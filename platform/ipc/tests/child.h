// Forked helper processes for the inter-process tests. The child runs a function and exits
// with its result; a pipe lets it say when it is ready and send a few bytes back.
#pragma once

#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace quarn::ipc::test {

class Child {
 public:
  // fn gets the write end of the report pipe and returns the exit status.
  explicit Child(std::function<int(int report_fd)> fn) {
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(p[0]);
      _exit(fn(p[1]));
    }
    close(p[1]);
    read_fd_ = p[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (read_fd_ >= 0) close(read_fd_);
  }
  pid_t pid() const { return pid_; }
  // Reads one report line written by the child with report(); "" on end of file.
  std::string read_line() {
    std::string s;
    char c;
    while (::read(read_fd_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  // Exit status, or -1 when killed by a signal.
  int wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -2;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill_now() { kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  bool reaped_ = false;
};

inline void report(int fd, const std::string& line) {
  std::string s = line + "\n";
  if (::write(fd, s.data(), s.size()) < 0) _exit(99);
}

// Gives the calling (child) process the identity of the user "nobody" for credential checks
// (real and effective uid 65534) while it keeps root's file-system uid, so that it can still
// reach our 0700 runtime directory: only the peer check can then refuse it.
inline bool become_other_user() {
  if (setresuid(65534, 65534, 0) != 0) return false;
  setfsuid(0);
  return geteuid() == 65534;
}

}  // namespace quarn::ipc::test
