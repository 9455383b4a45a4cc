// A loopback HTTP server for tests: python3's http.server serving a folder on 127.0.0.1 at a
// free port, stopped when the object goes. It answers 404 with an HTML body for a missing
// file and redirects a folder named without its final "/" (301) to its listing.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace quarn::testing {

// A TCP port on 127.0.0.1 that nothing listens on just now.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

inline bool loopback_port_answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The listening socket is bound and listening in the test before the interpreter starts, and
// the interpreter serves that same socket (descriptor 3): no other process can take the port
// between choosing it and serving it, and a request sent before the interpreter is ready
// waits in the backlog instead of being refused or reaching somebody else's listener.
class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(const std::string& folder) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int ready[2] = {-1, -1};
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
      if (listener >= 0) ::close(listener);
      return;
    }
    port_ = ntohs(a.sin_port);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      // Descriptors 3 and 4 for the interpreter: the listener, and the pipe's end it closes
      // once it serves. Moved above 10 first so that each dup2 is a real copy, which clears
      // close-on-exec on 3 and 4 and on them only.
      const int moved_listener = ::fcntl(listener, F_DUPFD_CLOEXEC, 10);
      const int moved_ready = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
      ::dup2(moved_listener, 3);
      ::dup2(moved_ready, 4);
      // The system's interpreter when there is one: a version manager's shim on PATH adds a
      // start of its own.
      const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
      ::execlp(python, "python3", "-c", kServe, folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(listener);
    ::close(ready[1]);
    // Up to 30 s: the interpreter's start takes seconds on a loaded machine. The pipe reads
    // end-of-file when the interpreter serves, or when it could not start.
    pollfd p{ready[0], POLLIN, 0};
    ::poll(&p, 1, 30000);
    ::close(ready[0]);
  }
  ~LoopbackHttpServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool running() const { return pid_ > 0 && loopback_port_answers(port_); }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // python3's http.server (404 with an HTML body for a missing file, 301 for a folder named
  // without its final "/"), on the listener it was given, one thread a request.
  static constexpr const char* kServe = R"(
import functools, http.server, os, socket, sys
listener = socket.socket(fileno=3)
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(listener.getsockname(), handler, bind_and_activate=False)
server.socket.close()
server.socket = listener
server.server_name, server.server_port = listener.getsockname()[:2]
os.close(4)
server.serve_forever()
)";
  int port_ = -1;
  pid_t pid_ = -1;
};

}  // namespace quarn::testing
