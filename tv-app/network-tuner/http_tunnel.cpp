#include "tv-app/network-tuner/http_tunnel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <upnp/upnp.h>
#include <upnp/upnpconfig.h>

namespace {

constexpr size_t kPiece = 2048;
constexpr int64_t kWindowUs = 50000;

enum class Body { kLength, kChunked, kUntilClose };

struct Transfer {
  int fd = -1;
  std::atomic<bool> cancel{false};
  std::string pending;  // received, not yet consumed
  std::string contentType;
  Body body = Body::kUntilClose;
  int64_t remaining = 0;        // kLength: body bytes still to deliver; kChunked: of the chunk
  bool chunkedDone = false;
  bool afterChunk = false;      // kChunked: the CRLF after a chunk's data is still due
  bool closed = false;          // the peer closed
  int64_t windowStart = 0;      // monotonic microseconds
  int64_t windowCount = 0;
};

int64_t monotonic_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// "http://host[:port][/path]": the host and port text and the path ("/" when none).
bool split_url(const char* url, std::string& hostPort, std::string& path) {
  const char* p = strstr(url, "://");
  if (!p || size_t(p - url) != 4 || strncasecmp(url, "http", 4) != 0) return false;
  p += 3;
  const char* slash = strchr(p, '/');
  hostPort = slash ? std::string(p, slash) : std::string(p);
  path = slash ? slash : "/";
  if (hostPort.empty() || hostPort[0] == ':') return false;
  return true;
}

std::string user_agent() {
  utsname u{};
  uname(&u);
  return std::string(u.sysname) + "/" + u.release + ", UPnP/1.0, Portable SDK for UPnP devices/" +
         UPNP_VERSION_STRING;
}

std::string http_date() {
  char text[64];
  const time_t now = time(nullptr);
  tm g{};
  gmtime_r(&now, &g);
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &g);
  return text;
}

int wait_for(int fd, short events, int timeoutSeconds) {
  pollfd p{fd, events, 0};
  const int ms = timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000;
  for (;;) {
    const int rc = poll(&p, 1, ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

// One socket read of at most n bytes into pending: bytes read, 0 at the peer's close, -1 on
// an error, -2 when the time ran out.
ssize_t receive(Transfer& t, size_t n, int timeout) {
  const int ready = wait_for(t.fd, POLLIN, timeout);
  if (ready == 0) return -2;
  if (ready < 0) return -1;
  char piece[kPiece];
  const ssize_t got = recv(t.fd, piece, n < kPiece ? n : kPiece, 0);
  if (got > 0) t.pending.append(piece, size_t(got));
  if (got == 0) t.closed = true;
  return got;
}

int connect_to(Transfer& t, uint32_t address, uint16_t port, int timeout) {
  t.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (t.fd < 0) return UPNP_E_SOCKET_ERROR;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  const int flags = fcntl(t.fd, F_GETFL);
  fcntl(t.fd, F_SETFL, flags | O_NONBLOCK);
  int rc = connect(t.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc < 0 && errno == EINPROGRESS) {
    if (wait_for(t.fd, POLLOUT, timeout) > 0) {
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(t.fd, SOL_SOCKET, SO_ERROR, &error, &len);
      rc = error ? -1 : 0;
    }
  }
  fcntl(t.fd, F_SETFL, flags);
  return rc == 0 ? 0 : UPNP_E_SOCKET_CONNECT;
}

bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// The value of a header in the block (names compared without case), or null.
bool header(const std::string& headers, const char* name, std::string& value) {
  const size_t n = strlen(name);
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    if (end - at > n && headers[at + n] == ':' && strncasecmp(headers.c_str() + at, name, n) == 0) {
      size_t v = at + n + 1;
      while (v < end && (headers[v] == ' ' || headers[v] == '\t')) ++v;
      size_t e = end;
      while (e > v && (headers[e - 1] == ' ' || headers[e - 1] == '\t')) --e;
      value = headers.substr(v, e - v);
      return true;
    }
    at = end + 2;
  }
  return false;
}

// Reads the status line and headers: the status, or -113.
int read_head(Transfer& t, int timeout, int& status, int& contentLength) {
  size_t end;
  while ((end = t.pending.find("\r\n\r\n")) == std::string::npos) {
    if (t.pending.size() > 65536) return UPNP_E_BAD_RESPONSE;
    if (receive(t, kPiece, timeout) <= 0) return UPNP_E_BAD_RESPONSE;
  }
  const std::string head = t.pending.substr(0, end + 2);
  t.pending.erase(0, end + 4);
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  int major = 0, minor = 0, code = 0;
  if (sscanf(line.c_str(), "HTTP/%d.%d %d", &major, &minor, &code) != 3 || code < 100 || code > 999)
    return UPNP_E_BAD_RESPONSE;
  status = code;
  const std::string headers = head.substr(lineEnd + 2);
  std::string value;
  if (header(headers, "Content-Type", value)) t.contentType = value;
  if (header(headers, "Transfer-Encoding", value) && strcasecmp(value.c_str(), "chunked") == 0) {
    t.body = Body::kChunked;
    contentLength = UPNP_USING_CHUNKED;
  } else if (header(headers, "Content-Length", value)) {
    char* stop = nullptr;
    const long long n = strtoll(value.c_str(), &stop, 10);
    if (stop == value.c_str() || n < 0) return UPNP_E_BAD_RESPONSE;
    t.body = Body::kLength;
    t.remaining = n;
    contentLength = n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n);
  } else {
    t.body = Body::kUntilClose;
    contentLength = UPNP_UNTIL_CLOSE;
  }
  return 0;
}

// The throttle before a socket read: a new window after 50 ms; past the budget, waits in 1 ms
// sleeps (testing for cancellation) until the window has run out. false when cancelled.
bool throttle(Transfer& t, int bitsPerSecond) {
  if (bitsPerSecond <= 0) return true;
  const int64_t budget = bitsPerSecond / 160;
  int64_t now = monotonic_us();
  if (now - t.windowStart > kWindowUs) {
    t.windowStart = now;
    t.windowCount = 0;
  }
  if (t.windowCount > budget) {
    while ((now = monotonic_us()) - t.windowStart <= kWindowUs) {
      if (t.cancel) return false;
      const timespec ms{0, 1000000};
      nanosleep(&ms, nullptr);
    }
    t.windowStart = now;
    t.windowCount = 0;
  }
  return true;
}

// One socket read under the throttle and the cancellation test: > 0 bytes, 0 at the close, or
// a negative library code.
int pull(Transfer& t, size_t want, int timeout, int bitsPerSecond) {
  if (t.cancel || !throttle(t, bitsPerSecond)) return UPNP_E_CANCELED;
  if (t.cancel) return UPNP_E_CANCELED;
  const size_t before = t.pending.size();
  const ssize_t got = receive(t, want, timeout);
  if (got == -2) return UPNP_E_TIMEDOUT;
  if (got < 0) return UPNP_E_SOCKET_READ;
  t.windowCount += int64_t(t.pending.size() - before);
  return int(got);
}

// Moves up to n pending bytes into the buffer.
size_t deliver(Transfer& t, char* out, size_t n) {
  const size_t k = n < t.pending.size() ? n : t.pending.size();
  memcpy(out, t.pending.data(), k);
  t.pending.erase(0, k);
  return k;
}

int read_body(Transfer& t, char* buffer, size_t& size, int timeout, int bitsPerSecond) {
  const size_t want = size;
  size_t done = 0;
  while (done < want) {
    if (t.body == Body::kLength) {
      if (t.remaining == 0) break;
      if (t.pending.empty()) {
        const size_t ask = size_t(t.remaining) < kPiece ? size_t(t.remaining) : kPiece;
        const int rc = pull(t, ask, timeout, bitsPerSecond);
        if (rc < 0) return rc;
        if (rc == 0) return UPNP_E_BAD_HTTPMSG;  // closed before the announced length
        continue;
      }
      size_t n = want - done;
      if (int64_t(n) > t.remaining) n = size_t(t.remaining);
      const size_t k = deliver(t, buffer + done, n);
      done += k;
      t.remaining -= int64_t(k);
    } else if (t.body == Body::kUntilClose) {
      if (t.pending.empty()) {
        if (t.closed) break;
        const int rc = pull(t, kPiece, timeout, bitsPerSecond);
        if (rc < 0) return rc;
        continue;
      }
      done += deliver(t, buffer + done, want - done);
    } else {
      if (t.chunkedDone) break;
      if (t.remaining == 0) {
        // A whole line: the CRLF after a chunk's data, or a chunk-size line.
        size_t eol;
        while ((eol = t.pending.find("\r\n")) == std::string::npos) {
          const int rc = pull(t, kPiece, timeout, bitsPerSecond);
          if (rc < 0) return rc;
          if (rc == 0) return UPNP_E_BAD_HTTPMSG;
        }
        if (t.afterChunk) {
          if (eol != 0) return UPNP_E_BAD_HTTPMSG;
          t.pending.erase(0, 2);
          t.afterChunk = false;
          continue;
        }
        const std::string line = t.pending.substr(0, eol);
        char* stop = nullptr;
        const long long n = strtoll(line.c_str(), &stop, 16);
        if (stop == line.c_str() || n < 0) return UPNP_E_BAD_HTTPMSG;
        t.pending.erase(0, eol + 2);
        if (n == 0) {
          t.chunkedDone = true;
          break;
        }
        t.remaining = n;
        continue;
      }
      if (t.pending.empty()) {
        const int rc = pull(t, kPiece, timeout, bitsPerSecond);
        if (rc < 0) return rc;
        if (rc == 0) return UPNP_E_BAD_HTTPMSG;
        continue;
      }
      size_t n = want - done;
      if (int64_t(n) > t.remaining) n = size_t(t.remaining);
      const size_t k = deliver(t, buffer + done, n);
      done += k;
      t.remaining -= int64_t(k);
      if (t.remaining == 0) t.afterChunk = true;
    }
  }
  if (t.cancel) return UPNP_E_CANCELED;
  size = done;
  return 0;
}

}  // namespace

int http_OpenHttpGetProxyTunnel(const char* url, const char* proxy, void** handle,
                                char** contentType, int* contentLength, int* httpStatus,
                                int timeout, uint32_t ipv4Address, uint16_t port) {
  if (!url || !handle) return UPNP_E_INVALID_PARAM;
  *handle = nullptr;
  if (contentType) *contentType = nullptr;
  if (contentLength) *contentLength = 0;
  if (httpStatus) *httpStatus = 0;
  std::string hostPort, path;
  if (!split_url(url, hostPort, path)) return UPNP_E_INVALID_URL;
  std::string proxyHost, proxyPath;
  if (proxy && *proxy && !split_url(proxy, proxyHost, proxyPath)) return UPNP_E_INVALID_URL;
  const std::string target = proxy && *proxy ? std::string(url) : path;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHOST: " + hostPort +
                              "\r\nDATE: " + http_date() +
                              "\r\nCONNECTION: close\r\nUSER-AGENT: " + user_agent() +
                              "\r\nCONTENT-LENGTH: 0\r\nAccept-Ranges: bytes\r\n\r\n";
  auto* t = new Transfer;
  if (int rc = connect_to(*t, ipv4Address, port, timeout)) {
    if (t->fd < 0) {
      delete t;
      return rc;
    }
    *handle = t;  // as the library does: the caller closes it
    return rc;
  }
  *handle = t;
  if (!send_all(t->fd, request)) return UPNP_E_SOCKET_WRITE;
  int status = 0, length = 0;
  if (int rc = read_head(*t, timeout, status, length)) return rc;
  if (httpStatus) *httpStatus = status;
  if (contentLength) *contentLength = length;
  if (contentType && !t->contentType.empty()) *contentType = t->contentType.data();
  return 0;
}

int http_OpenHttpGetTunnel(const char* url, void** handle, char** contentType,
                           int* contentLength, int* httpStatus, int timeout,
                           uint32_t ipv4Address, uint16_t port) {
  return http_OpenHttpGetProxyTunnel(url, nullptr, handle, contentType, contentLength,
                                     httpStatus, timeout, ipv4Address, port);
}

int UpnpOpenHttpGetTunnel(const char* url, void** handle, char** contentType, int* contentLength,
                          int* httpStatus, int timeout, uint32_t ipv4Address, uint16_t port) {
  return http_OpenHttpGetTunnel(url, handle, contentType, contentLength, httpStatus, timeout,
                                ipv4Address, port);
}

int http_ReadHttpGetTunnel(void* handle, char* buffer, size_t* size, int timeout,
                           int bitsPerSecond) {
  if (!handle || !buffer || !size) return UPNP_E_INVALID_PARAM;
  auto* t = static_cast<Transfer*>(handle);
  if (t->fd < 0) return UPNP_E_INVALID_PARAM;
  size_t n = *size;
  const int rc = read_body(*t, buffer, n, timeout, bitsPerSecond);
  *size = rc == 0 ? n : 0;
  return rc;
}

int UpnpReadHttpGetTunnel(void* handle, char* buffer, size_t* size, int timeout,
                          int bitsPerSecond) {
  return http_ReadHttpGetTunnel(handle, buffer, size, timeout, bitsPerSecond);
}

int UpnpCancelHttpGetTunnel(void* handle) {
  if (!handle) return UPNP_E_INVALID_PARAM;
  static_cast<Transfer*>(handle)->cancel = true;
  return 0;
}

int UpnpCloseHttpGetTunnel(void* handle) {
  if (!handle) return UPNP_E_INVALID_PARAM;
  auto* t = static_cast<Transfer*>(handle);
  if (t->fd >= 0) close(t->fd);
  delete t;
  return 0;
}
