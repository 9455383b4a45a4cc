// The bounded front of the media server's two TCP ports: one thread accepts connections and
// reads each request head (and a body announced by Content-Length) without blocking, under
// limits that no peer can stretch: the whole request must arrive within a fixed time from the
// connection (not per read), the head has a cap on its size and on its line count, a body has
// a cap on its size and chunked request bodies are refused, and at most max_pending
// connections wait for their request at once (a new one closes the longest-waiting one when
// full). Only a complete request leaves the intake: it is handed, with its socket, to the
// owner's callback, so a slow or idle peer never holds what the owner serves with.
//
// Start and Stop come from one thread; Stop joins the intake's thread. The callback runs on
// that thread and must hand long work to another.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace quarn::media_server {

struct IntakeLimits {
  int total_ms = 10000;       // from accept to the end of the request
  size_t head_bytes = 16384;  // the head with its closing empty line
  int head_lines = 100;       // lines of the head, the request line included
  size_t body_bytes = 0;      // 0: no request may carry a body
  int max_pending = 64;
};

struct IntakeRequest {
  int fd = -1;  // the connection, blocking again; the callback owns it
  sockaddr_storage peer{};
  sockaddr_storage local{};  // the address the peer connected to (before any redirection)
  std::string head;  // up to and including the empty line
  std::string body;
  std::string method, target;
};

class RequestIntake {
 public:
  using Handler = std::function<void(IntakeRequest request)>;

  RequestIntake() = default;
  ~RequestIntake() { Stop(); }
  RequestIntake(const RequestIntake&) = delete;
  RequestIntake& operator=(const RequestIntake&) = delete;

  // Takes the listening socket (already bound and listening) and starts the thread.
  bool Start(int listen_fd, const IntakeLimits& limits, Handler handler, std::string* error);
  void Stop();

  // Writes a whole short answer with no body beyond the text.
  static void Answer(int fd, int code, const char* reason, const std::string& extra_headers = "",
                     const std::string& body = "");
  static bool SendAll(int fd, const char* data, size_t n);

 private:
  void loop();

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  IntakeLimits limits_;
  Handler handler_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// Binds and listens on an IPv4 address and port (0 picks one): the socket, or -1 with the
// reason.
int ListenTcp4(const std::string& address, uint16_t port, std::string* error);

}  // namespace quarn::media_server
