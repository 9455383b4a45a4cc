#include "platform/media-server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quarn::media_server {

namespace {

// A client that takes no data for this long is gone.
constexpr int kSendTimeoutMs = 5000;

bool send_all(int fd, const char* data, size_t n) { return RequestIntake::SendAll(fd, data, n); }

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
  const int fd = ListenTcp4(address, port, error);
  if (fd < 0) return false;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  max_connections_ = max_connections > 0 ? max_connections : 1;
  prefixes_ = std::move(prefixes);
  source_ = std::move(source);
  stopping_ = false;
  // GET and HEAD only: no request carries a body.
  IntakeLimits limits;
  if (!intake_.Start(fd, limits, [this](IntakeRequest r) { admit(std::move(r)); }, error)) {
    ::close(fd);
    return false;
  }
  running_ = true;
  return true;
}

void HttpFileServer::Stop() {
  if (!running_) return;
  stopping_ = true;
  intake_.Stop();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
  running_ = false;
}

void HttpFileServer::admit(IntakeRequest request) {
  // A slot is taken only by a complete request: peers that are slow to send theirs wait in
  // the intake, which holds no slot.
  if (active_.load() >= max_connections_) {
    answer(request.fd, 503, "Service Unavailable", "", "", false);
    ::close(request.fd);
    return;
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
  w.thread = std::thread(&HttpFileServer::serve, this, std::move(request), w.done.get());
  workers_.push_back(std::move(w));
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
  if (response.content_length >= 0) {
    h += "Content-Length: " + std::to_string(response.content_length) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, h.data(), h.size()) || head_only) return;
    uint64_t left = static_cast<uint64_t>(response.content_length);
    std::string piece;
    int r = 1;
    while (!stopping_ && r > 0 && left > 0) {
      piece.clear();
      r = response.body->Read(&piece);
      if (piece.empty()) continue;
      const size_t n = piece.size() < left ? piece.size() : static_cast<size_t>(left);
      if (!send_all(fd, piece.data(), n)) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          std::fprintf(stderr, "media server: %s ends: its client read nothing for %d s\n", path.c_str(),
                       kSendTimeoutMs / 1000);
        return;
      }
      left -= n;
    }
    if (left > 0 && !stopping_)
      std::fprintf(stderr, "media server: %s ends %llu bytes short of its length\n", path.c_str(),
                   static_cast<unsigned long long>(left));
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
    // A client that left ends the stream (the body's destruction closes the content); one that
    // read nothing for the send timeout too, which is said, as its client sees a lost stream.
    if (!send_all(fd, size, std::strlen(size)) || !send_all(fd, piece.data(), piece.size())) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        std::fprintf(stderr, "media server: %s ends: its client read nothing for %d s\n", path.c_str(),
                     kSendTimeoutMs / 1000);
      return;
    }
  }
  if (r == 0) send_all(fd, "0\r\n\r\n", 5);
}

void HttpFileServer::serve(IntakeRequest request, std::atomic<bool>* done) {
  const int fd = request.fd;
  timeval tv{kSendTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string& method = request.method;
  const bool head_only = method == "HEAD";
  std::string path, body, type;
  if (method != "GET" && method != "HEAD") {
    answer(fd, 405, "Method Not Allowed", "", "", false);
  } else if (stream_source_ && PlainPath(request.target, stream_prefixes_, &path)) {
    stream(fd, request.head, path, head_only);
  } else if (!PlainPath(request.target, prefixes_, &path)) {
    answer(fd, 404, "Not Found", "", "", head_only);
  } else if (int status = 404; !source_(path, &body, &type, &status)) {
    answer(fd, status,
           status == 404 ? "Not Found" : status == 501 ? "Not Implemented" : "Internal Server Error",
           "", "", head_only);
  } else {
    answer(fd, 200, "OK", type, body, head_only);
  }
  // The slot is free once the answer is written: a client that has read to the end of its
  // answer (the connection's close) and asks again at once must not find it taken.
  --active_;
  ::close(fd);
  *done = true;
}

}  // namespace quarn::media_server
