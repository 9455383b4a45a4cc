// The HTTP client against a scripted server on loopback: the request it sends, the replies it
// accepts or refuses, bodies of known length and chunked, the timers and the stop, and the
// URLs it fetches from.
#include "disc-writer/app/download/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/testing/http_server.h"
#include "tools/testing/scripted_http_server.h"

namespace tavrel::http {
namespace {

using quarn::testing::ScriptedHttpServer;
using Script = std::vector<ScriptedHttpServer::Piece>;

// The events of one transfer, gathered on the client's I/O thread.
struct Transfer {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> events;
  std::vector<uint64_t> pieces;
  std::string data;
  uint32_t status = 0;

  RequestParam param(const std::string& url) {
    RequestParam p;
    p.url = url;
    p.transferMode = 2;
    p.callback = [this](const uint8_t* bytes, uint64_t length, int32_t event, uint32_t code) {
      std::lock_guard lock(mutex);
      events.push_back(event);
      if (event == CLIENT_EVENT_RECEIVING) {
        pieces.push_back(length);
        data.append(reinterpret_cast<const char*>(bytes), length);
      }
      if (event == CLIENT_EVENT_INVALID_STATUS_CODE) status = code;
      changed.notify_all();
      return true;
    };
    return p;
  }
  // Waits (network time, at most 10 s) for a terminal event; the events so far.
  std::vector<int32_t> wait_end() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [this] {
      for (int32_t e : events)
        if (e != CLIENT_EVENT_RECEIVE_START && e != CLIENT_EVENT_RECEIVING) return true;
      return false;
    });
    return events;
  }
  // The events without the deliveries.
  std::vector<int32_t> states() {
    std::vector<int32_t> out;
    for (int32_t e : wait_end())
      if (e != CLIENT_EVENT_RECEIVING) out.push_back(e);
    return out;
  }
};

const std::string kOk5 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";

TEST(HttpClientUrl, ParsingAndTheHomeNetworkRule) {
  struct Case {
    std::string url;
    bool accepted;
    std::string host, port, path;
  };
  const std::vector<Case> cases = {
      {"http://192.168.0.10:8080/content/1.ts", true, "192.168.0.10", "8080", "/content/1.ts"},
      {"http://10.0.0.1/rec.1", true, "10.0.0.1", "80", "/rec.1"},
      {"http://172.31.255.1:80/a", true, "172.31.255.1", "80", "/a"},
      {"http://127.0.0.1:5000/a", true, "127.0.0.1", "5000", "/a"},
      {"http://8.8.8.8/a", false, "", "", ""},
      {"http://172.32.0.1/a", false, "", "", ""},
      {"http://999.0.0.1:80/a", false, "", "", ""},
      {"http://999.0.0.1/a", false, "", "", ""},  // no valid address: not a home-network host
      {"http://media.local/a", false, "", "", ""},
      {"HTTP://10.0.0.1/a", false, "", "", ""},
      {"http://10.0.0.1", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string host, port, path;
    ASSERT_EQ(detail::ParseRequestUrl(c.url, host, port, path), c.accepted);
    if (!c.accepted) {
      Transfer t;
      Client client(t.param(c.url));
      EXPECT_EQ(client.StartReceive(), kStartUrlRefused);
      continue;
    }
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
  }
  Transfer t;
  RequestParam p = t.param("http://127.0.0.1/a");
  p.transferMode = 0;
  EXPECT_EQ(Client(p).StartReceive(), kStartInvalidRequest);
  p = t.param("");
  EXPECT_EQ(Client(p).StartReceive(), kStartInvalidRequest);
}

TEST(HttpClientRequest, LinesAsSent) {
  Transfer t;
  RequestParam p = t.param("http://192.168.0.10:8080/content/1.ts");
  EXPECT_EQ(detail::BuildRequest(p, "192.168.0.10", "/content/1.ts"),
            "GET /content/1.ts HTTP/1.1\r\nHost: 192.168.0.10\r\nAccept: */*\r\n"
            "transferMode.dlna.org: Streaming\r\nConnection: Keep-alive\r\n\r\n");
  p.hasRange = true;
  p.timeSeek = 1;
  p.rangeStart = 1500;
  EXPECT_NE(detail::BuildRequest(p, "h", "/p").find("\r\nTimeSeekRange.dlna.org: npt=1.5-\r\n"), std::string::npos);
  p.timeSeek = 0;
  p.rangeEnd = 99;
  p.transferMode = 1;
  p.headOnly = true;
  const std::string head = detail::BuildRequest(p, "h", "/p");
  EXPECT_EQ(head.rfind("HEAD /p HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(head.find("\r\nRange: bytes=1500-99\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\ntransferMode.dlna.org: Background\r\n"), std::string::npos);
}

TEST(HttpClientReplies, Table) {
  struct Case {
    const char* name;
    Script script;
    std::vector<int32_t> states;
    std::string data;
    uint32_t status = 0;
    uint64_t time_seek = 0;
  };
  const int32_t S = CLIENT_EVENT_RECEIVE_START, C = CLIENT_EVENT_RECEIVE_COMPLETE;
  const std::vector<Case> cases = {
      {"interim 100", {{"HTTP/1.1 100 Continue\r\n\r\n"}, {kOk5, 50}}, {S, C}, "hello"},
      {"interim and reply coalesced", {{"HTTP/1.1 100 Continue\r\nX: y\r\n\r\n" + kOk5}}, {S, C}, "hello"},
      {"404", {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}, {CLIENT_EVENT_INVALID_STATUS_CODE}, "", 404},
      {"302", {{"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n"}}, {CLIENT_EVENT_INVALID_STATUS_CODE}, "", 302},
      {"no length", {{"HTTP/1.1 200 OK\r\n\r\nabc"}}, {CLIENT_EVENT_INVALID_REPLY_HEADER}, ""},
      {"length 0", {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, {CLIENT_EVENT_INVALID_REPLY_HEADER}, ""},
      {"bad length", {{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"}}, {CLIENT_EVENT_INVALID_REPLY_HEADER}, ""},
      {"garbage status", {{"HTTQ/1.1 200 OK\r\n\r\n"}}, {CLIENT_EVENT_INVALID_REPLY_HEADER}, ""},
      {"two lengths, first wins",
       {{"HTTP/1.1 200 OK\r\ncontent-length: 3\r\nContent-Length: 10\r\n\r\nabc"}},
       {S, C},
       "abc"},
      {"body in pieces", {{"HTTP/1.1 206 Partial\r\nContent-Length: 6\r\n\r\nab"}, {"cd", 50}, {"ef", 50}}, {S, C}, "abcdef"},
      {"time seek end below start",
       {{"HTTP/1.1 200 OK\r\nTimeSeekRange.dlna.org: npt=10-5/100\r\nContent-Length: 1\r\n\r\nx"}},
       {S, C},
       "x",
       0,
       5000},
      {"time seek",
       {{"HTTP/1.1 200 OK\r\nTimeSeekRange.dlna.org: npt=10-20/100\r\nContent-Length: 1\r\n\r\nx"}},
       {S, C},
       "x",
       0,
       10000},
      {"chunked split",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}, {"5\r\nhel", 30}, {"lo\r\n3\r", 30}, {"\nabc\r\n0\r\n\r\n", 30}},
       {S, C},
       "helloabc"},
      {"chunked coalesced",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n"}},
       {S, C},
       "abcd"},
      // A body of known length that ends early: what came is delivered, then the failure.
      {"short body", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}, {"abc", 30}},
       {S, CLIENT_EVENT_REPLY_BODY_FAILED}, "0123456789abc"},
      {"chunked body cut", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe"}},
       {S, CLIENT_EVENT_REPLY_BODY_FAILED}, ""},
      {"long chunk-size line",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}, {"00000000000000000005\r\nhello", 30}},
       {S, CLIENT_EVENT_INVALID_DATA}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server(c.script);
    Transfer t;
    const auto started = std::chrono::steady_clock::now();
    Client client(t.param(server.url("/rec.1")));
    ASSERT_EQ(client.StartReceive(), kStartOk);
    EXPECT_EQ(t.states(), c.states);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    client.StopReceive();
    std::lock_guard lock(t.mutex);
    EXPECT_EQ(t.data, c.data);
    EXPECT_EQ(t.status, c.status);
    EXPECT_EQ(client.returnedTimeSeekValue(), c.time_seek);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /rec.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u);
  }
}

TEST(HttpClientReplies, HeadGivesTheHeaderOnly) {
  ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"}}, false);
  Transfer t;
  RequestParam p = t.param(server.url("/rec.1"));
  p.headOnly = true;
  Client client(p);
  ASSERT_EQ(client.StartReceive(), kStartOk);
  EXPECT_EQ(t.states(), std::vector<int32_t>{CLIENT_EVENT_HEADER_ONLY});
  EXPECT_EQ(client.StartReceive(), kStartAlreadyStarted);
}

TEST(HttpClientBody, LargeBodyInMebibytePieces) {
  const std::string body(2 * detail::kPieceSize + 17, 'z');
  ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"}, {body}},
                            false);
  Transfer t;
  Client client(t.param(server.url("/rec.1")));
  ASSERT_EQ(client.StartReceive(), kStartOk);
  EXPECT_EQ(t.states(), (std::vector<int32_t>{CLIENT_EVENT_RECEIVE_START, CLIENT_EVENT_RECEIVE_COMPLETE}));
  std::lock_guard lock(t.mutex);
  EXPECT_EQ(t.pieces, (std::vector<uint64_t>{detail::kPieceSize, detail::kPieceSize, 17}));
  EXPECT_EQ(t.data, body);
}

TEST(HttpClientTimers, StepAndFirstDataTimeouts) {
  {
    // Connected, but no reply ever comes.
    ScriptedHttpServer server({}, false);
    Transfer t;
    Client client(t.param(server.url("/rec.1")), std::chrono::milliseconds(200));
    ASSERT_EQ(client.StartReceive(), kStartOk);
    EXPECT_EQ(t.states(), std::vector<int32_t>{CLIENT_EVENT_TIMEOUT});
  }
  {
    // The header, then nothing before the first-data wait ends.
    ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}}, false);
    Transfer t;
    RequestParam p = t.param(server.url("/rec.1"));
    p.firstDataTimeout = 1;
    Client client(p, std::chrono::milliseconds(5000));
    ASSERT_EQ(client.StartReceive(), kStartOk);
    EXPECT_EQ(t.states(), (std::vector<int32_t>{CLIENT_EVENT_RECEIVE_START, CLIENT_EVENT_FIRST_DATA_TIMEOUT}));
  }
}

TEST(HttpClientStop, StopDuringTheBodyRaisesNothing) {
  ScriptedHttpServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + std::string(1500000, 'a')}}, false);
  Transfer t;
  Client client(t.param(server.url("/rec.1")));
  ASSERT_EQ(client.StartReceive(), kStartOk);
  {
    std::unique_lock lock(t.mutex);
    ASSERT_TRUE(t.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !t.pieces.empty(); }));
  }
  client.StopReceive();
  std::lock_guard lock(t.mutex);
  EXPECT_EQ(t.events, (std::vector<int32_t>{CLIENT_EVENT_RECEIVE_START, CLIENT_EVENT_RECEIVING}));
}

TEST(HttpClientStop, ConnectionRefused) {
  Transfer t;
  Client client(t.param("http://127.0.0.1:" + std::to_string(quarn::testing::free_loopback_port()) + "/rec.1"));
  ASSERT_EQ(client.StartReceive(), kStartOk);
  EXPECT_EQ(t.states(), std::vector<int32_t>{CLIENT_EVENT_CONNECT_FAILED});
}

}  // namespace
}  // namespace tavrel::http
