#include "platform/media-server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace quarn::media_server {

namespace {

constexpr size_t kMaxRequestHead = 8192;
constexpr int kReceiveTimeoutMs = 5000;

bool send_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void answer(int fd, int code, const char* reason, const std::string& type,
            const std::string& body, bool head) {
  std::string h = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
  h += "Content-Type: " + (type.empty() ? std::string("text/plain") : type) + "\r\n";
  h += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  h += "Connection: close\r\n\r\n";
  if (send_all(fd, h.data(), h.size()) && !head) send_all(fd, body.data(), body.size());
}

}  // namespace

bool HttpFileServer::PlainPath(const std::string& target,
                               const std::vector<std::string>& prefixes, std::string* path) {
  if (target.empty() || target[0] != '/') return false;
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#' || c == '\\') return false;
  // No dot segments and no empty segments: the name must be the one the directory published.
  size_t start = 1;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    std::string seg = target.substr(start, end - start);
    if (seg == "." || seg == "..") return false;
    if (seg.empty() && end != target.size()) return false;
    start = end + 1;
  }
  for (const std::string& p : prefixes)
    if (target.compare(0, p.size(), p) == 0 && target.size() > p.size()) {
      *path = target;
      return true;
    }
  return false;
}

bool HttpFileServer::Start(const std::string& address, uint16_t port, int max_connections,
                           std::vector<std::string> prefixes, Source source, std::string* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    if (error) *error = "not an IPv4 address: " + address;
    return false;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    if (error) *error = std::string("HTTP server: ") + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t len = sizeof sa;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  max_connections_ = max_connections > 0 ? max_connections : 1;
  prefixes_ = std::move(prefixes);
  source_ = std::move(source);
  stopping_ = false;
  accept_thread_ = std::thread(&HttpFileServer::accept_loop, this);
  return true;
}

void HttpFileServer::Stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  accept_thread_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
}

void HttpFileServer::accept_loop() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) break;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (active_.load() >= max_connections_) {
      answer(fd, 503, "Service Unavailable", "", "", false);
      ::close(fd);
      continue;
    }
    ++active_;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    Worker w;
    w.done = std::make_unique<std::atomic<bool>>(false);
    w.thread = std::thread(&HttpFileServer::serve, this, fd, w.done.get());
    workers_.push_back(std::move(w));
  }
}

void HttpFileServer::stream(int fd, const std::string& head, const std::string& path,
                            bool head_only) {
  StreamRequest request;
  request.path = path;
  request.head = head_only;
  size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const size_t next = head.find("\r\n", at + 2);
    if (next == std::string::npos || next == at + 2) break;
    const std::string line = head.substr(at + 2, next - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon), value = line.substr(colon + 1);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      request.headers.push_back({name, value});
    }
    at = next;
  }
  StreamResponse response;
  if (!stream_source_(request, &response)) {
    answer(fd, 404, "Not Found", "", "", head_only);
    return;
  }
  std::string h = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  h += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) h += name + ": " + value + "\r\n";
  if (!response.body) {
    h += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(fd, h.data(), h.size());
    return;
  }
  h += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  if (!send_all(fd, h.data(), h.size()) || head_only) return;
  std::string piece;
  int r = 1;
  while (!stopping_ && r > 0) {
    piece.clear();
    r = response.body->Read(&piece);
    if (piece.empty()) continue;
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    piece += "\r\n";
    // A client that left ends the stream (the body's destruction closes the content).
    if (!send_all(fd, size, std::strlen(size)) || !send_all(fd, piece.data(), piece.size())) return;
  }
  if (r == 0) send_all(fd, "0\r\n\r\n", 5);
}

void HttpFileServer::serve(int fd, std::atomic<bool>* done) {
  timeval tv{kReceiveTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  size_t eol = head.find("\r\n");
  std::string line = eol == std::string::npos ? "" : head.substr(0, eol);
  size_t s1 = line.find(' ');
  size_t s2 = s1 == std::string::npos ? std::string::npos : line.find(' ', s1 + 1);
  if (s2 == std::string::npos) {
    answer(fd, 400, "Bad Request", "", "", false);
  } else {
    std::string method = line.substr(0, s1);
    std::string target = line.substr(s1 + 1, s2 - s1 - 1);
    std::string path, body, type;
    if (method != "GET" && method != "HEAD") {
      answer(fd, 405, "Method Not Allowed", "", "", false);
    } else if (stream_source_ && PlainPath(target, stream_prefixes_, &path)) {
      stream(fd, head, path, method == "HEAD");
    } else if (!PlainPath(target, prefixes_, &path)) {
      answer(fd, 404, "Not Found", "", "", method == "HEAD");
    } else if (!source_(path, &body, &type)) {
      answer(fd, 404, "Not Found", "", "", method == "HEAD");
    } else {
      answer(fd, 200, "OK", type, body, method == "HEAD");
    }
  }
  ::close(fd);
  --active_;
  *done = true;
}

}  // namespace quarn::media_server
