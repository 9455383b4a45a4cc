#include "platform/media-server/request_intake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter_ipv4.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

namespace quarn::media_server {

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  int fd = -1;
  sockaddr_storage peer{};
  Clock::time_point deadline;
  std::string data;
  size_t head_end = 0;        // 0 while the head is not complete
  size_t content_length = 0;  // of the body that follows the head
};

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The verdict on a complete head: 0 to go on (with the body length), else the status to
// answer with.
int check_head(const std::string& head, const IntakeLimits& limits, size_t* content_length) {
  *content_length = 0;
  size_t at = head.find("\r\n");
  bool length_seen = false;
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t next = head.find("\r\n", at + 2);
    if (next == std::string::npos || next == at + 2) break;
    const std::string line = head.substr(at + 2, next - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      if (name == "transfer-encoding" && lower(value) != "identity") return 411;
      if (name == "content-length") {
        if (value.empty() || value.size() > 12 || length_seen) return 400;
        for (char c : value)
          if (c < '0' || c > '9') return 400;
        length_seen = true;
        *content_length = std::stoull(value);
      }
    }
    at = next;
  }
  if (*content_length > limits.body_bytes) return 413;
  return 0;
}

const char* reason_of(int code) {
  switch (code) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

}  // namespace

int ListenTcp4(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + address;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 64) != 0) {
    if (error) *error = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool RequestIntake::SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void RequestIntake::Answer(int fd, int code, const char* reason, const std::string& extra_headers,
                           const std::string& body) {
  std::string h = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra_headers;
  if (extra_headers.find("Content-Type:") == std::string::npos) h += "Content-Type: text/plain\r\n";
  h += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (SendAll(fd, h.data(), h.size())) SendAll(fd, body.data(), body.size());
}

bool RequestIntake::Start(int listen_fd, const IntakeLimits& limits, Handler handler,
                          std::string* error) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    if (error) *error = std::string("intake: ") + std::strerror(errno);
    return false;
  }
  listen_fd_ = listen_fd;
  limits_ = limits;
  handler_ = std::move(handler);
  stopping_ = false;
  set_blocking(listen_fd_, false);
  thread_ = std::thread(&RequestIntake::loop, this);
  return true;
}

void RequestIntake::Stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
}

void RequestIntake::loop() {
  std::deque<Pending> pending;  // oldest first
  std::vector<pollfd> fds;
  auto refuse = [](Pending& p, int code) {
    RequestIntake::Answer(p.fd, code, reason_of(code));
    ::close(p.fd);
    p.fd = -1;
  };
  while (!stopping_) {
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    const auto now = Clock::now();
    int timeout = -1;
    for (const Pending& p : pending) {
      fds.push_back({p.fd, POLLIN, 0});
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count();
      const int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    // Reading the waiting connections first: what is complete leaves before new ones come.
    for (size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        ::close(p.fd);
        p.fd = -1;
        continue;
      }
      p.data.append(buf, static_cast<size_t>(n));
      if (p.head_end == 0) {
        const size_t end = p.data.find("\r\n\r\n");
        const size_t head_size = end == std::string::npos ? p.data.size() : end + 4;
        size_t lines = 0;
        for (size_t k = 0; k + 1 < head_size; ++k)
          if (p.data[k] == '\r' && p.data[k + 1] == '\n') ++lines;
        if (head_size > limits_.head_bytes || lines > size_t(limits_.head_lines) + 1) {
          refuse(p, 431);
          continue;
        }
        if (end == std::string::npos) continue;
        p.head_end = end + 4;
        const int verdict = check_head(p.data.substr(0, p.head_end), limits_, &p.content_length);
        if (verdict != 0) {
          refuse(p, verdict);
          continue;
        }
      }
      if (p.data.size() > p.head_end + p.content_length) {
        refuse(p, 400);  // more than the request: no pipelining here
        continue;
      }
      if (p.data.size() < p.head_end + p.content_length) continue;
      IntakeRequest r;
      r.fd = p.fd;
      r.peer = p.peer;
      socklen_t len = sizeof r.local;
      ::getsockname(p.fd, reinterpret_cast<sockaddr*>(&r.local), &len);
      // A connection the host redirected here (a loopback port sent on to the listening
      // address, as the tuner's end of a remote-viewing tunnel reaches it) is known by the
      // address its peer connected to: the peer's own socket names that one.
      sockaddr_in original{};
      len = sizeof original;
      if (r.local.ss_family == AF_INET &&
          ::getsockopt(p.fd, SOL_IP, SO_ORIGINAL_DST, &original, &len) == 0 &&
          original.sin_family == AF_INET)
        std::memcpy(&r.local, &original, sizeof original);
      r.head = p.data.substr(0, p.head_end);
      r.body = p.data.substr(p.head_end);
      const size_t eol = r.head.find("\r\n");
      const std::string line = r.head.substr(0, eol);
      const size_t s1 = line.find(' ');
      const size_t s2 = s1 == std::string::npos ? std::string::npos : line.find(' ', s1 + 1);
      if (s2 == std::string::npos) {
        refuse(p, 400);
        continue;
      }
      r.method = line.substr(0, s1);
      r.target = line.substr(s1 + 1, s2 - s1 - 1);
      p.fd = -1;
      set_blocking(r.fd, true);
      handler_(std::move(r));
    }
    const auto later = Clock::now();
    for (Pending& p : pending)
      if (p.fd >= 0 && later >= p.deadline) refuse(p, 408);
    std::erase_if(pending, [](const Pending& p) { return p.fd < 0; });
    if (fds[1].revents & POLLIN) {
      for (;;) {
        Pending p;
        socklen_t len = sizeof p.peer;
        p.fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&p.peer), &len,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (p.fd < 0) break;
        if (static_cast<int>(pending.size()) >= limits_.max_pending) {
          ::close(pending.front().fd);  // the longest-waiting one gives way
          pending.pop_front();
        }
        p.deadline = Clock::now() + std::chrono::milliseconds(limits_.total_ms);
        pending.push_back(std::move(p));
      }
    }
  }
  for (Pending& p : pending) ::close(p.fd);
}

}  // namespace quarn::media_server
