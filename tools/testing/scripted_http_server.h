// A scripted HTTP server for tests, on 127.0.0.1 at a free port: each connection's request is
// read through its empty line and kept, then the script's pieces are sent in turn (a pause
// before a piece, to make it a read of its own), and the connection is closed or held open
// until the server goes. Serves connections one after another on one thread.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::testing {

class ScriptedHttpServer {
 public:
  struct Piece {
    std::string bytes;
    int pause_ms = 0;
  };

  explicit ScriptedHttpServer(std::vector<Piece> script, bool close_after = true)
      : script_(std::move(script)), close_after_(close_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttpServer() {
    if (thread_.joinable()) {
      const char c = 0;
      (void)!::write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The requests read so far.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for the descriptor to be readable: false when the server is stopping or the wait
  // ends (timeout_ms, -1 for none).
  bool wait_readable(int fd, int timeout_ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(p, 2, timeout_ms) <= 0) return false;
    return !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
  }
  bool stopping() {
    pollfd p{stop_[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void serve() {
    while (wait_readable(listener_, -1)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && wait_readable(fd, -1)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      for (const Piece& piece : script_) {
        if (piece.pause_ms > 0) {
          pollfd p{stop_[0], POLLIN, 0};
          if (::poll(&p, 1, piece.pause_ms) > 0) break;
        }
        if (::send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) break;
      }
      if (!close_after_) {
        // Held open until the peer closes or the server goes.
        while (wait_readable(fd, -1) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      }
      ::close(fd);
      if (stopping()) break;
    }
  }

  std::vector<Piece> script_;
  bool close_after_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Waits (at most 10 s) until the server has read that many requests.
inline bool wait_for_requests(ScriptedHttpServer& server, size_t count) {
  for (int i = 0; i < 1000; ++i) {
    if (server.requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quarn::testing
