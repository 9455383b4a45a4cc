// DIDL-Lite escaping, and the HTTP server: which request targets reach the file source, and
// what a client gets back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/media-server/didl.h"
#include "platform/media-server/http_server.h"
#include "platform/media-server/request_intake.h"
#include "platform/media-server/upnp_gate.h"

namespace {

using quarn::media_server::DidlLite;
using quarn::media_server::DidlObject;
using quarn::media_server::HttpFileServer;
using quarn::media_server::XmlEscape;

TEST(Didl, EveryTextIsEscaped) {
  EXPECT_EQ(XmlEscape("a<b>&\"c'\x01\t"), "a&lt;b&gt;&amp;&quot;c&apos;\t");
  DidlObject o;
  o.id = "11_0101\"><x";
  o.parent_id = "11";
  o.title = "</dc:title><evil/>";
  o.upnp_class = "object.item.videoItem.videoBroadcast";
  o.properties = {{"upnp:channelName", "A&B"}};
  o.resources = {{"http://h:1/live.BS.1.4010.0101.bz1?a=1&b=2", "http-get:*:video/x:<>", "", ""}};
  std::string x = DidlLite({o});
  EXPECT_NE(x.find("id=\"11_0101&quot;&gt;&lt;x\""), std::string::npos) << x;
  EXPECT_NE(x.find("<dc:title>&lt;/dc:title&gt;&lt;evil/&gt;</dc:title>"), std::string::npos);
  EXPECT_NE(x.find("<upnp:channelName>A&amp;B</upnp:channelName>"), std::string::npos);
  EXPECT_NE(x.find(">http://h:1/live.BS.1.4010.0101.bz1?a=1&amp;b=2</res>"), std::string::npos);
  EXPECT_EQ(x.find("<evil/>"), std::string::npos);
}

TEST(HttpPaths, OnlyPlainNamesBelowThePrefixes) {
  const std::vector<std::string> prefixes{"/epg/", "/logo/", "/thumbnail/"};
  struct {
    const char* target;
    bool served;
  } cases[] = {
      {"/epg/bs/0x4010", true},     {"/logo/tb/0x0400", true},  {"/thumbnail/0x00000003", true},
      {"/epg/", false},             {"/epg", false},            {"/movie/tb", false},
      {"/epg/../etc/passwd", false}, {"/epg/./bs", false},      {"/epg/%2e%2e/x", false},
      {"/epg//bs", false},          {"/epg/bs?x=1", false},     {"/epg/bs\\..", false},
      {"epg/bs", false},            {"/logo/tb/\x7f", false},   {"", false},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(HttpFileServer::PlainPath(c.target, prefixes, &path), c.served) << c.target;
    if (c.served) EXPECT_EQ(path, c.target);
  }
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string request(uint16_t port, const std::string& text) {
  const int fd = connect_to(port);
  if (fd < 0) return "";
  (void)!::send(fd, text.data(), text.size(), 0);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(HttpServer, AnswersGetAndHeadAndRefusesTheRest) {
  HttpFileServer server;
  std::atomic<int> asked{0};
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, 2, {"/epg/"},
                           [&](const std::string& path, std::string* body, std::string* type, int*) {
                             ++asked;
                             if (path != "/epg/tb") return false;
                             *body = "EPGDATA";
                             *type = "application/octet-stream";
                             return true;
                           },
                           &error))
      << error;
  std::string r = request(server.port(), "GET /epg/tb HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_EQ(r.substr(r.size() - 7), "EPGDATA");
  r = request(server.port(), "HEAD /epg/tb HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(r.find("EPGDATA"), std::string::npos);
  r = request(server.port(), "GET /epg/bs HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 404", 0), 0u) << r;
  r = request(server.port(), "POST /epg/tb HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 405", 0), 0u) << r;
  r = request(server.port(), "GET /epg/../tb HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 404", 0), 0u) << r;
  r = request(server.port(), "nonsense\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << r;
  EXPECT_EQ(asked.load(), 3);  // the refused targets never reach the source
  server.Stop();
}

// Pins the calling thread, and every thread started while it lives, to one processor; a busy
// thread beside them makes any of them lose the processor at any point, as on a loaded machine.
struct OneProcessor {
  cpu_set_t before;
  bool pinned = false;
  OneProcessor() {
    if (::sched_getaffinity(0, sizeof before, &before) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &before)) {
        CPU_SET(c, &one);
        break;
      }
    pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;  // threads started later inherit it
  }
  ~OneProcessor() {
    if (pinned) ::sched_setaffinity(0, sizeof before, &before);
  }
};

class BusyThread {
 public:
  BusyThread()
      : thread_([this] {
          while (spin_.load(std::memory_order_relaxed)) {
          }
        }) {}
  ~BusyThread() {
    spin_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> spin_{true};
  std::thread thread_;
};

// A client that has read its whole answer finds that answer's slot free: a quick series of
// requests, each after the end of the one before, is never refused, even with one slot.
// Every thread runs on one processor beside a busy thread, so that a worker may lose the
// processor at any point, right after it ends its connection too, as on a loaded machine.
TEST(HttpServer, AQuickSeriesOfRequestsIsNeverRefused) {
  OneProcessor one_processor;
  ASSERT_TRUE(one_processor.pinned);
  HttpFileServer server;
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, 1, {"/epg/"},
                           [](const std::string&, std::string* body, std::string* type, int*) {
                             *body = "E";
                             *type = "text/plain";
                             return true;
                           },
                           &error))
      << error;
  std::map<std::string, int> answers;  // by status line
  {
    BusyThread busy;
    for (int i = 0; i < 500; ++i) {
      const std::string r = request(server.port(), "GET /epg/tb HTTP/1.1\r\n\r\n");
      ++answers[r.substr(0, r.find("\r\n"))];
    }
  }
  server.Stop();
  std::string seen;
  for (const auto& [line, n] : answers) seen += "\"" + line + "\" x " + std::to_string(n) + "\n";
  EXPECT_EQ(answers["HTTP/1.1 200 OK"], 500) << seen;
}

// A loopback listener on a free port for the tests that stand in for libupnp or a control
// point: its descriptor (below 0 on failure, with *error) and its port.
int listen_loopback(uint16_t* port, std::string* error) {
  const int fd = quarn::media_server::ListenTcp4("127.0.0.1", 0, error);
  if (fd < 0) return fd;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

// Reads a request's head from c, up to its blank line; false when the connection ended first.
bool read_head(int c) {
  std::string head;
  char buf[1024];
  for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
    head.append(buf, static_cast<size_t>(n));
  return head.find("\r\n\r\n") != std::string::npos;
}

// The UPnP gate's places work the same way: a control point that has read its whole answer
// and asks again at once is never refused, even with one place. A listener of the test stands
// for libupnp's: the gate takes its descriptor over, and the test answers what the gate relays
// on that same descriptor.
TEST(UpnpGate, AQuickSeriesOfRequestsIsNeverRefused) {
  OneProcessor one_processor;
  ASSERT_TRUE(one_processor.pinned);
  std::string error;
  uint16_t port = 0;
  const int upnp = listen_loopback(&port, &error);
  ASSERT_GE(upnp, 0) << error;
  quarn::media_server::GateLimits limits;
  limits.max_relays = 1;
  quarn::media_server::UpnpGate gate;
  ASSERT_TRUE(gate.Start("127.0.0.1", port, 0, limits, &error)) << error;
  std::atomic<bool> stop{false};
  std::thread device([&] {  // libupnp's part: one answer to each complete request
    while (!stop) {
      pollfd p{upnp, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(upnp, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (read_head(c)) {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nD";
        (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  });
  std::map<std::string, int> answers;  // by status line
  {
    BusyThread busy;
    for (int i = 0; i < 500; ++i) {
      const std::string r = request(port, "GET /description.xml HTTP/1.1\r\nHost: x\r\n\r\n");
      ++answers[r.substr(0, r.find("\r\n"))];
    }
  }
  gate.Stop();
  stop = true;
  device.join();
  ::close(upnp);
  std::string seen;
  for (const auto& [line, n] : answers) seen += "\"" + line + "\" x " + std::to_string(n) + "\n";
  EXPECT_EQ(answers["HTTP/1.1 200 OK"], 500) << seen;
}

// The initial event of a subscription goes to the control point only once the answer to its
// SUBSCRIBE, which the gate relays, has reached it: a control point that gets the event first
// (GUPnP) drops it and then takes the next event for a gap. The test's listener stands for
// libupnp's as above and does what libupnp does: it answers, then waits for the gate before it
// accepts the subscription and connects to the control point's callback with the initial event.
// The control point checks on that connection that its answer is already there to read. Every
// thread runs on one processor beside a busy thread, so the relay may lag as on a loaded machine.
TEST(UpnpGate, TheInitialEventComesAfterTheSubscriptionsAnswer) {
  OneProcessor one_processor;
  ASSERT_TRUE(one_processor.pinned);
  std::string error;
  uint16_t port = 0, callback_port = 0;
  const int upnp = listen_loopback(&port, &error);
  ASSERT_GE(upnp, 0) << error;
  const int callback = listen_loopback(&callback_port, &error);
  ASSERT_GE(callback, 0) << error;
  quarn::media_server::GateLimits limits;
  limits.subscriptions_per_peer = 1000;
  quarn::media_server::UpnpGate gate;
  ASSERT_TRUE(gate.Start("127.0.0.1", port, 0, limits, &error)) << error;
  constexpr int kSubscriptions = 100;
  std::atomic<bool> stop{false};
  std::atomic<int> awaited{0};
  std::thread device([&] {
    for (int i = 0; !stop;) {
      pollfd p{upnp, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(upnp, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (!read_head(c)) {  // the gate's wake-up at its start
        ::close(c);
        continue;
      }
      const std::string sid = "uuid:sub-" + std::to_string(i++);
      const std::string answer = "HTTP/1.1 200 OK\r\nSID: " + sid +
                                 "\r\nTIMEOUT: Second-300\r\nContent-Length: 0\r\n\r\n";
      (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      if (gate.AwaitSubscribeAnswer(sid, std::chrono::seconds(5))) ++awaited;
      const int n = connect_to(callback_port);  // the initial event's connection
      ::close(c);
      if (n >= 0) ::close(n);
    }
  });
  int answered_first = 0;
  {
    BusyThread busy;
    for (int i = 0; i < kSubscriptions; ++i) {
      const int fd = connect_to(port);
      ASSERT_GE(fd, 0);
      const std::string subscribe = "SUBSCRIBE /cds/event HTTP/1.1\r\nHost: x\r\nCallback: <http://127.0.0.1:" +
                                    std::to_string(callback_port) + "/>\r\nNT: upnp:event\r\n\r\n";
      (void)!::send(fd, subscribe.data(), subscribe.size(), MSG_NOSIGNAL);
      pollfd p{callback, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 10000), 1);
      const int event = ::accept4(callback, nullptr, nullptr, SOCK_CLOEXEC);
      pollfd answer{fd, POLLIN, 0};
      if (::poll(&answer, 1, 0) == 1) ++answered_first;
      std::string r;
      char buf[1024];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) r.append(buf, static_cast<size_t>(n));
      EXPECT_NE(r.find("SID: uuid:sub-" + std::to_string(i) + "\r\n"), std::string::npos) << r;
      if (event >= 0) ::close(event);
      ::close(fd);
    }
  }
  gate.Stop();
  stop = true;
  device.join();
  ::close(upnp);
  ::close(callback);
  EXPECT_EQ(awaited.load(), kSubscriptions);
  EXPECT_EQ(answered_first, kSubscriptions);
}

// A stream of `pieces` pieces of 1,000 bytes; counts its ends.
std::atomic<int> g_bodies_ended{0};
class CountingBody : public quarn::media_server::StreamBody {
 public:
  explicit CountingBody(int pieces) : left_(pieces) {}
  ~CountingBody() override { ++g_bodies_ended; }
  int Read(std::string* out) override {
    if (left_ == 0) return 0;
    if (left_ > 0) --left_;  // below 0: for ever
    out->append(1000, 'x');
    return 1;
  }

 private:
  int left_;
};

TEST(HttpServer, StreamsAChunkedBodyAndEndsItWhenTheClientLeaves) {
  using quarn::media_server::StreamRequest;
  using quarn::media_server::StreamResponse;
  HttpFileServer server;
  std::string seen_range;
  server.SetStreamSource({"/live."}, [&](const StreamRequest& rq, StreamResponse* rs) {
    if (rq.path == "/live.none") return false;
    if (rq.path == "/live.busy") {
      rs->status = 503;
      rs->reason = "Service Unavailable";
      return true;
    }
    seen_range = rq.header("timeseekrange.dlna.org");
    rs->content_type = "video/mpeg";
    rs->headers.push_back({"transferMode.dlna.org", "Streaming"});
    rs->body = std::make_unique<CountingBody>(rq.path == "/live.forever" ? -1 : 3);
    return true;
  });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, 2, {"/epg/"},
                           [](const std::string&, std::string*, std::string*, int*) { return false; },
                           &error))
      << error;
  g_bodies_ended = 0;
  std::string r = request(server.port(),
                          "GET /live.a HTTP/1.1\r\nTimeSeekRange.DLNA.ORG:  npt=10-\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.substr(0, 200);
  EXPECT_NE(r.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(r.find("transferMode.dlna.org: Streaming\r\n"), std::string::npos);
  EXPECT_EQ(seen_range, "npt=10-") << "header names in lower case, the value trimmed";
  const std::string chunk = "3e8\r\n" + std::string(1000, 'x') + "\r\n";
  const size_t body = r.find("\r\n\r\n") + 4;
  EXPECT_EQ(r.substr(body), chunk + chunk + chunk + "0\r\n\r\n");
  EXPECT_EQ(g_bodies_ended.load(), 1);
  r = request(server.port(), "GET /live.busy HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 503", 0), 0u) << r;
  r = request(server.port(), "GET /live.none HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 404", 0), 0u) << r;

  // A client that leaves ends an endless stream: its body goes.
  const int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  const std::string get = "GET /live.forever HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, get.data(), get.size(), 0), ssize_t(get.size()));
  char buf[4096];
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
  for (int i = 0; i < 500 && g_bodies_ended.load() < 2; i++) ::usleep(10000);
  EXPECT_EQ(g_bodies_ended.load(), 2);
  server.Stop();
}

}  // namespace

namespace {

using quarn::media_server::IntakeLimits;
using quarn::media_server::IntakeRequest;
using quarn::media_server::RequestIntake;

std::string first_line(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; out.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out.substr(0, out.find("\r\n"));
}
uint16_t port_of(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

TEST(RequestIntake, OnlyWholeRequestsWithinTheLimitsGetThrough) {
  IntakeLimits limits;
  limits.total_ms = 600;
  limits.head_lines = 10;
  limits.body_bytes = 100;
  std::string error;
  const int listener = quarn::media_server::ListenTcp4("127.0.0.1", 0, &error);
  ASSERT_GE(listener, 0) << error;
  const uint16_t port = port_of(listener);
  std::atomic<int> handed{0};
  std::string last_body;
  RequestIntake intake;
  ASSERT_TRUE(intake.Start(listener, limits, [&](IntakeRequest r) {
    last_body = r.body;
    ++handed;
    RequestIntake::Answer(r.fd, 200, "OK");
    ::close(r.fd);
  }, &error)) << error;
  struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200 OK"},
      {"GET /a HTTP/1.1\r\n" + std::string(20, 'x') + ":\r\n" + [] {
         std::string h;
         for (int i = 0; i < 20; ++i) h += "X-A: b\r\n";
         return h;
       }() + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /a HTTP/1.1\r\n" + std::string(20000, 'x'), "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST /a HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 Length Required"},
      {"POST /a HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"nonsense\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    (void)!::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(first_line(fd), c.answer) << c.request.substr(0, 60);
    ::close(fd);
  }
  EXPECT_EQ(handed.load(), 1);
  EXPECT_EQ(last_body, "abc");

  // A peer that sends a byte now and then is cut off when the whole time is up, not per read.
  const int slow = connect_to(port);
  const auto start = std::chrono::steady_clock::now();
  std::string answer;
  for (const char c : std::string("GET /a HTTP/1.1\r\nHost: x\r\n")) {
    if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{slow, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) break;
  }
  answer = first_line(slow);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer, "HTTP/1.1 408 Request Timeout");
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  ::close(slow);
  intake.Stop();
}

TEST(HttpServer, IdleConnectionsHoldNoSlot) {
  HttpFileServer server;
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, 1, {"/epg/"},
                           [](const std::string&, std::string* body, std::string* type, int*) {
                             *body = "E";
                             *type = "text/plain";
                             return true;
                           },
                           &error))
      << error;
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(connect_to(server.port()));
    (void)!::send(idle.back(), "G", 1, MSG_NOSIGNAL);
  }
  EXPECT_EQ(request(server.port(), "GET /epg/tb HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
  for (int fd : idle) ::close(fd);
  server.Stop();
}

}  // namespace
