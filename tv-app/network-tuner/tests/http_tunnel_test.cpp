// The tunnel HTTP transfers held to libupnp's own UpnpOpenHttpGet and UpnpReadHttpGet on the
// same loopback server script: the codes of a bad URL, a refused connection, a bad status
// line, an early close and a cancel; the status, length, type and body of whole answers; the
// request sent; and the throttle's rate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <upnp/upnp.h>

#include "tv-app/network-tuner/http_tunnel.h"

namespace {

// A loopback server that answers one connection with a script: the head, then the body in
// pieces with a pause between them; it records the request.
class Server {
 public:
  Server(std::string head, std::string body, size_t piece = 0, int pauseMs = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 2);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([=, this] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      request_ = req;
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      const size_t step = piece ? piece : body.size();
      for (size_t at = 0; at < body.size() && !stop_; at += step) {
        if (send(c, body.data() + at, std::min(step, body.size() - at), MSG_NOSIGNAL) < 0) break;
        if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
      shutdown(c, SHUT_WR);
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    });
  }
  ~Server() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string url(const char* path = "/epg/bs") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string request() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string request_;
};

struct Outcome {
  int open = 0, status = 0, length = 0, read = 0;
  std::string type, body;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Outcome& r) {
  return o << "{open " << r.open << ", status " << r.status << ", length " << r.length
           << ", read " << r.read << ", type " << r.type << ", body " << r.body.size() << "}";
}

// One transfer: the library's (tunnel false, to the server's URL) or ours (to a URL naming
// another host, connected to the server).
Outcome transfer(bool tunnel, const std::string& head, const std::string& body,
                 size_t readSize = 1 << 20) {
  Server server(head, body);
  Outcome r;
  void* h = nullptr;
  char* type = nullptr;
  r.open = tunnel ? UpnpOpenHttpGetTunnel("http://tuner.invalid:55000/epg/bs", &h, &type, &r.length,
                                          &r.status, 5, 0x7F000001, server.port())
                  : UpnpOpenHttpGet(server.url().c_str(), &h, &type, &r.length, &r.status, 5);
  if (type) r.type = type;
  if (r.open == 0) {
    std::vector<char> buf(readSize);
    for (;;) {
      size_t n = buf.size();
      r.read = tunnel ? UpnpReadHttpGetTunnel(h, buf.data(), &n, 5, 0)
                      : UpnpReadHttpGet(h, buf.data(), &n, 5);
      if (r.read != 0 || n == 0) break;
      r.body.append(buf.data(), n);
    }
  }
  if (h) tunnel ? UpnpCloseHttpGetTunnel(h) : UpnpCloseHttpGet(h);
  return r;
}

TEST(HttpTunnel, AnswersAsTheLibraryDoes) {
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  struct Case {
    const char* what;
    std::string head, body;
  } const cases[] = {
      {"whole answer with a length and a type",
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n", big},
      {"an error page", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", "not found"},
      {"until the close", "HTTP/1.1 200 OK\r\n\r\n", big},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n"},
      {"a bad status line", "XYZ\r\n\r\n", ""},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Len", ""},
      {"nothing at all", "", ""},
      {"the body ends early", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome library = transfer(false, c.head, c.body);
    const Outcome ours = transfer(true, c.head, c.body);
    EXPECT_EQ(ours, library);
  }
  // Reads smaller than the body come in the same pieces.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  EXPECT_EQ(transfer(true, head, big, 3000), transfer(false, head, big, 3000));
}

TEST(HttpTunnel, ArgumentAndConnectionCodesAreTheLibrarys) {
  void* h = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  // A port nobody listens on.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  const uint16_t closed = ntohs(a.sin_port);
  close(s);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/";
  struct Case {
    const char* what;
    const char* url;
    bool handle;
  } const cases[] = {
      {"no URL", nullptr, true},     {"no handle", "http://h/", false},
      {"not http", "nothttp", true}, {"no host", "http://", true},
      {"refused", refused.c_str(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* hl = nullptr;
    void* ho = nullptr;
    const int library = UpnpOpenHttpGet(c.url, c.handle ? &hl : nullptr, &type, &length, &status, 2);
    const int ours = UpnpOpenHttpGetTunnel(c.url, c.handle ? &ho : nullptr, &type, &length, &status,
                                           2, 0x7F000001, closed);
    EXPECT_EQ(ours, library);
    EXPECT_NE(ours, 0);
    if (hl) UpnpCloseHttpGet(hl);
    if (ho) UpnpCloseHttpGetTunnel(ho);
  }
  size_t n = 0;
  char b[1];
  EXPECT_EQ(UpnpReadHttpGetTunnel(nullptr, b, &n, 1, 0), UpnpReadHttpGet(nullptr, b, &n, 1));
  EXPECT_EQ(UpnpCloseHttpGetTunnel(nullptr), UpnpCloseHttpGet(nullptr));
  EXPECT_EQ(UpnpCancelHttpGetTunnel(nullptr), UpnpCancelHttpGet(nullptr));
  (void)h;
}

// A read that a cancel from another thread ends, on a server that trickles a long body.
int cancelled_read(bool tunnel) {
  Server server("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n", std::string(200000, 'z'),
                100, 5);
  void* h = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  const int open = tunnel ? UpnpOpenHttpGetTunnel(server.url().c_str(), &h, &type, &length, &status,
                                                  5, 0x7F000001, server.port())
                          : UpnpOpenHttpGet(server.url().c_str(), &h, &type, &length, &status, 5);
  EXPECT_EQ(open, 0);
  if (open) return open;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tunnel ? UpnpCancelHttpGetTunnel(h) : UpnpCancelHttpGet(h);
  });
  std::vector<char> buf(10000000);
  size_t n = buf.size();
  const int rc = tunnel ? UpnpReadHttpGetTunnel(h, buf.data(), &n, 5, 0)
                        : UpnpReadHttpGet(h, buf.data(), &n, 5);
  canceller.join();
  tunnel ? UpnpCloseHttpGetTunnel(h) : UpnpCloseHttpGet(h);
  return rc;
}

TEST(HttpTunnel, ACancelEndsTheReadWithTheLibrarysCode) {
  const int library = cancelled_read(false);
  EXPECT_EQ(library, UPNP_E_CANCELED);
  EXPECT_EQ(cancelled_read(true), library);
}

TEST(HttpTunnel, TheRequestNamesTheUrlWhileTheConnectionGoesToTheTunnel) {
  Server library("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "");
  Server ours("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "");
  void* h = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  ASSERT_EQ(UpnpOpenHttpGet(library.url("/epg/bs/0x4010?x=1").c_str(), &h, &type, &length, &status, 5), 0);
  UpnpCloseHttpGet(h);
  ASSERT_EQ(UpnpOpenHttpGetTunnel("http://192.0.2.7:55000/epg/bs/0x4010?x=1", &h, &type, &length,
                                  &status, 5, 0x7F000001, ours.port()),
            0);
  UpnpCloseHttpGetTunnel(h);
  const std::string a = library.request(), b = ours.request();
  // The same lines, header names and values; the host is the URL's (the library's own Host
  // value is not reliable text, so only its name is compared), the date may tick.
  auto lines = [](const std::string& r) {
    std::vector<std::string> out;
    for (size_t at = 0; at < r.size();) {
      const size_t end = r.find("\r\n", at);
      out.push_back(r.substr(at, end - at));
      at = end + 2;
    }
    return out;
  };
  const auto la = lines(a), lb = lines(b);
  ASSERT_EQ(la.size(), lb.size()) << a << b;
  EXPECT_EQ(lb[0], "GET /epg/bs/0x4010?x=1 HTTP/1.1");
  for (size_t i = 0; i < la.size(); ++i) {
    const std::string name = la[i].substr(0, la[i].find(':'));
    EXPECT_EQ(lb[i].substr(0, lb[i].find(':')), name);
    if (name == "HOST") {
      EXPECT_EQ(lb[i], "HOST: 192.0.2.7:55000");
    } else if (name != "DATE") {
      EXPECT_EQ(lb[i], la[i]);
    }
  }
}

TEST(HttpTunnel, TheThrottleHoldsTheRate) {
  // 8 Mbit/s is 1,000,000 bytes a second: 2,000,000 bytes take about 2 s.
  const size_t total = 2000000;
  Server server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n",
                std::string(total, 'q'));
  void* h = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  ASSERT_EQ(UpnpOpenHttpGetTunnel(server.url().c_str(), &h, &type, &length, &status, 5, 0x7F000001,
                                  server.port()),
            0);
  std::vector<char> buf(total);
  size_t n = total;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(UpnpReadHttpGetTunnel(h, buf.data(), &n, 10, 8000000), 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  UpnpCloseHttpGetTunnel(h);
  EXPECT_EQ(n, total);
  // Never faster than the rate; a loaded machine only makes the read slower, so the upper bound
  // only catches a throttle that holds back several times too long.
  EXPECT_GT(seconds, 1.8);
  EXPECT_LT(seconds, 8.0);
}

}  // namespace
