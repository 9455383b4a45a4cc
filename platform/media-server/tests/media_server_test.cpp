// DIDL-Lite escaping, and the HTTP server: which request targets reach the file source, and
// what a client gets back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/media-server/didl.h"
#include "platform/media-server/http_server.h"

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
  o.resources = {{"http://h:1/live.BS.1.4010.0101.qdtk?a=1&b=2", "http-get:*:video/x:<>", "", ""}};
  std::string x = DidlLite({o});
  EXPECT_NE(x.find("id=\"11_0101&quot;&gt;&lt;x\""), std::string::npos) << x;
  EXPECT_NE(x.find("<dc:title>&lt;/dc:title&gt;&lt;evil/&gt;</dc:title>"), std::string::npos);
  EXPECT_NE(x.find("<upnp:channelName>A&amp;B</upnp:channelName>"), std::string::npos);
  EXPECT_NE(x.find(">http://h:1/live.BS.1.4010.0101.qdtk?a=1&amp;b=2</res>"), std::string::npos);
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

std::string request(uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return "";
  }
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
  EXPECT_EQ(request(server.port(), "GET /epg/bs HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(request(server.port(), "POST /epg/tb HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
  EXPECT_EQ(request(server.port(), "GET /epg/../tb HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(request(server.port(), "nonsense\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(asked.load(), 3);  // the refused targets never reach the source
  server.Stop();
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
  EXPECT_EQ(request(server.port(), "GET /live.busy HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 503", 0), 0u);
  EXPECT_EQ(request(server.port(), "GET /live.none HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);

  // A client that leaves ends an endless stream: its body goes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(server.port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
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
