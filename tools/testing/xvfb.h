// An X server of the test's own, for tests of what quarn-tv does on a display and of OpenGL
// drawing (Mesa llvmpipe through GLX). DISPLAY is set while it runs.
//
// The display number is named, and the server takes its lock: a server started with
// -displayfd takes no lock file whatever its number and, left to pick one, only checks its
// sockets, and the abstract socket is per network namespace, so servers of tests in namespaces
// of their own all took :0, rebinding one another's /tmp/.X11-unix/X0 (and sharing the keymap
// files named by the number); one of them then never answered a client's connection, which
// waited for ever. /tmp/.X<n>-lock is shared by every namespace: a server that finds its
// number taken exits, and the next number is tried. The server is ready once the lock names it
// and it answers a connection's set-up.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tools/testing/testing.h"

namespace quarn::testing {

class Xvfb {
 public:
  Xvfb() {
    // Numbers from 200 on, spread by the process id so that tests starting together seldom
    // try the same one first (xvfb-run -a starts at 99, a desktop at 0).
    const int first = 200 + static_cast<int>(getpid() % 400);
    for (int i = 0; i < 100 && display_.empty(); ++i) start(first + i);
  }
  ~Xvfb() {
    unsetenv("DISPLAY");
    // A server stuck in the kernel under load must not hold the test for ever: SIGKILL after
    // 10 s.
    if (pid_ > 0) stop_program(pid_, 10);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  // Kills the server (the display's clients lose it as when a desktop session ends) and waits
  // for its end; DISPLAY stays as it was.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // A killed server leaves its lock and socket behind: they go with it, so that the number
    // is free again and nothing of the test stays in /tmp.
    const std::string number = display_.empty() ? std::string() : display_.substr(1);
    if (!number.empty() && lock_holder(std::atoi(number.c_str())) == pid_) {
      ::unlink(("/tmp/.X" + number + "-lock").c_str());
      ::unlink(("/tmp/.X11-unix/X" + number).c_str());
    }
    pid_ = -1;
  }

 private:
  // Xvfb on :number; display_ set once it answers, else the server is gone again.
  void start(int number) {
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::string display = ":" + std::to_string(number);
      // -noreset: the server would reset when its last client leaves (the readiness check's
      // connection the first time), and a client that connects during the reset is refused.
      execlp("Xvfb", "Xvfb", display.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // A server that could not take the number exits at once; a loaded machine's start takes
    // seconds.
    const time_t deadline = time(nullptr) + 60;
    while (time(nullptr) < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return;
      // Only once the lock names this server: until a server that lost the number to another
      // one exits, the other one's socket answers on the number.
      if (lock_holder(number) == pid && answers(number)) {
        pid_ = pid;
        display_ = ":" + std::to_string(number);
        setenv("DISPLAY", display_.c_str(), 1);
        return;
      }
      usleep(50 * 1000);
    }
    stop_program(pid, 10);
  }

  // The process id in /tmp/.X<number>-lock (the server that holds the number), else -1.
  static pid_t lock_holder(int number) {
    const std::string text = read_text("/tmp/.X" + std::to_string(number) + "-lock");
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && pid > 0 ? static_cast<pid_t>(pid) : -1;
  }

  // Whether the server on :number, in this network namespace, accepts a connection and
  // answers its set-up (a little-endian request for protocol 11.0 without authorisation).
  static bool answers(int number) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    // The abstract name (a leading NUL), which a client of this namespace tries first.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    bool ok = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
      const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      pollfd p{fd, POLLIN, 0};
      unsigned char reply = 0;
      ok = write(fd, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup) && poll(&p, 1, 5000) == 1 &&
           read(fd, &reply, 1) == 1 && reply == 1;
    }
    close(fd);
    return ok;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quarn::testing
