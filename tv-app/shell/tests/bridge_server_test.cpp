// The HTML views' web-socket server as pages and other local clients meet it: the opening
// handshake and its refusals, replies to the asking page only and pushes to every page, the
// bounded send queue of a page that stops reading, control frames and refused frames.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/websocket/frame.h"
#include "tools/testing/testing.h"
#include "tools/testing/ws_client.h"
#include "tv-app/shell/web_socket_server_controller.h"

namespace {

using mirsk::WebSocketServerController;
using quarn::testing::WsClient;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A server whose handler answers "re:" + the request, except "quiet" (no reply).
struct Bridge {
  WebSocketServerController server{0, kToken, [](const std::string& bytes) -> std::optional<std::string> {
                                     if (bytes == "quiet") return std::nullopt;
                                     return "re:" + bytes;
                                   }};
  std::string target() const { return std::string("/?port=") + std::to_string(server.port()) + "&token=" + kToken; }
  // A page whose handshake was accepted and is in the list.
  bool open(WsClient& page) {
    const size_t before = server.connectedCount();
    if (!page.connect(server.port()) || page.handshake(target()) != 101) return false;
    return quarn::testing::wait_for([&] { return server.connectedCount() == before + 1; }, 5);
  }
};

TEST(BridgeServerTest, TokenFileIsPrivateAndAcceptKeyFollowsTheRfc) {
  // The sample handshake of RFC 6455 section 1.3.
  EXPECT_EQ(quarn::ws::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  auto launch = WebSocketServerController::initWithPort(0);
  ASSERT_TRUE(launch->hasServer());
  const std::string path = quarn::paths::join(quarn::paths::runtime_dir(), mirsk::kBridgeTokenFile);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = quarn::testing::read_text(path);
  EXPECT_EQ(token, launch->token());
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Another launch has another token.
  EXPECT_NE(mirsk::makeBridgeToken(), token);

  WsClient page;
  ASSERT_TRUE(page.connect(launch->port()));
  ASSERT_EQ(page.handshake("/?token=" + token), 101) << page.answerHead();
  EXPECT_EQ(page.answerHeader("Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(page.answerHeader("Upgrade"), "websocket");
}

TEST(BridgeServerTest, HandshakeChecks) {
  Bridge b;
  ASSERT_TRUE(b.server.hasServer());
  const std::string port = std::to_string(b.server.port());
  const std::string good = b.target();
  struct Case {
    const char* what;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"no origin", good, {}, 101},
      {"origin null", good, {{"Origin", "null"}}, 101},
      {"host localhost", good, {{"Host", "localhost:" + port}}, 101},
      {"web origin", good, {{"Origin", "http://example.com"}}, 403},
      {"https origin", good, {{"Origin", "https://127.0.0.1:" + port}}, 403},
      {"file origin", good, {{"Origin", "file://"}}, 403},
      {"no token", "/?port=" + port, {}, 403},
      {"wrong token", "/?token=0123456789abcdef0123456789abcdee", {}, 403},
      {"token prefix", "/?token=0123456789abcdef", {}, 403},
      {"other path", std::string("/x?token=") + kToken, {}, 403},
      {"rebound host", good, {{"Host", "example.com:" + port}}, 403},
      {"host without port", good, {{"Host", "127.0.0.1"}}, 403},
      {"host other port", good, {{"Host", "127.0.0.1:1"}}, 403},
      {"not an upgrade", good, {{"Upgrade", ""}}, 400},
      {"old version", good, {{"Sec-WebSocket-Version", "8"}}, 400},
  };
  for (const Case& c : cases) {
    WsClient page;
    ASSERT_TRUE(page.connect(b.server.port())) << c.what;
    EXPECT_EQ(page.handshake(c.target, c.headers), c.status) << c.what << "\n" << page.answerHead();
    if (c.status != 101) {
      EXPECT_TRUE(page.closedByServer()) << c.what;
      EXPECT_TRUE(page.answerHeader("Sec-WebSocket-Accept").empty()) << c.what;
    }
  }
  // Only the accepted ones were ever listed, and they went with their clients.
  EXPECT_TRUE(quarn::testing::wait_for([&] { return b.server.connectedCount() == 0; }, 5));
}

TEST(BridgeServerTest, RepliesGoToTheAskerPushesToEveryConnectedPage) {
  Bridge b;
  EXPECT_FALSE(b.server.writeWebSocketFrame("nobody"));  // no page: nothing sent
  WsClient one, two;
  ASSERT_TRUE(b.open(one));
  ASSERT_TRUE(b.open(two));
  ASSERT_TRUE(one.sendText("hello"));
  EXPECT_EQ(one.readText(), "re:hello");
  EXPECT_FALSE(two.readFrame(200));  // the other page hears nothing of it

  // A request without a reply leaves the page open; its next request is answered.
  ASSERT_TRUE(two.sendText("quiet"));
  ASSERT_TRUE(two.sendText("again"));
  EXPECT_EQ(two.readText(), "re:again");

  EXPECT_TRUE(b.server.writeWebSocketFrame("push 1"));
  EXPECT_EQ(one.readText(), "push 1");
  EXPECT_EQ(two.readText(), "push 1");
  // A page that connects later gets no earlier push, only the next.
  WsClient late;
  ASSERT_TRUE(b.open(late));
  EXPECT_TRUE(b.server.writeWebSocketFrame("push 2"));
  EXPECT_EQ(late.readText(), "push 2");
  EXPECT_EQ(one.readText(), "push 2");
  EXPECT_EQ(two.readText(), "push 2");

  // A page that goes leaves the list; pushes go on to the others.
  late.disconnect();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return b.server.connectedCount() == 2; }, 5));
  EXPECT_TRUE(b.server.writeWebSocketFrame("push 3"));
  EXPECT_EQ(two.readText(), "push 3");
}

TEST(BridgeServerTest, SilentPageOverTheBoundIsClosedOthersKeepReceiving) {
  Bridge b;
  WsClient silent, reader;
  ASSERT_TRUE(silent.connect(b.server.port()));
  silent.shrinkReceiveBuffer();
  ASSERT_EQ(silent.handshake(b.target()), 101);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return b.server.connectedCount() == 1; }, 5));
  ASSERT_TRUE(b.open(reader));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return b.server.connectedCount() == 2; }, 5));

  // 64 KiB pushes: past the socket buffers, the silent page's queue reaches 4 MiB within a
  // few hundred frames while the reader takes every one in order.
  const std::string body(64 * 1024 - 16, 'x');
  std::atomic<int> received{0};
  std::atomic<bool> inOrder{true};
  constexpr int kPushes = 600;
  std::thread readerThread([&] {
    for (int i = 0; i < kPushes; ++i) {
      auto text = reader.readText(10000);
      if (!text) break;
      if (text->substr(0, text->find(' ')) != std::to_string(i)) inOrder = false;
      ++received;
    }
  });
  int dropped_at = -1;
  for (int i = 0; i < kPushes; ++i) {
    // Keep the reader within 16 frames (1 MiB, a quarter of the bound), as a page that reads
    // would be: on a loaded machine a fixed pause let the reader fall 4 MiB behind and be
    // closed too.
    quarn::testing::wait_for([&] { return received.load() >= i - 16; }, 10);
    b.server.writeWebSocketFrame(std::to_string(i) + " " + body);
    if (dropped_at < 0 && b.server.connectedCount() == 1) dropped_at = i;
  }
  readerThread.join();
  EXPECT_TRUE(quarn::testing::wait_for([&] { return b.server.connectedCount() == 1; }, 5));
  EXPECT_GE(dropped_at, 0);
  EXPECT_LT(dropped_at, 300);
  EXPECT_EQ(received.load(), kPushes);
  EXPECT_TRUE(inOrder.load());
  EXPECT_TRUE(silent.closedByServer());
}

TEST(BridgeServerTest, PingPongCloseAndRefusedFramesCloseOnlyThatPage) {
  Bridge b;
  WsClient other;
  ASSERT_TRUE(b.open(other));

  WsClient page;
  ASSERT_TRUE(b.open(page));
  ASSERT_TRUE(page.sendFrame(0x89, "are you there"));
  auto pong = page.readFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_EQ(pong->payload, "are you there");
  // A close is answered with a close of the same code, then the server ends the connection.
  ASSERT_TRUE(page.sendFrame(0x88, std::string("\x03\xe8", 2)));
  auto close = page.readFrame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 0x8);
  EXPECT_EQ(close->close_code(), 1000);
  page.disconnect();
  ASSERT_TRUE(quarn::testing::wait_for([&] { return b.server.connectedCount() == 1; }, 5));

  struct Case {
    const char* what;
    uint8_t first;
    std::string payload;
    bool masked;
    uint16_t code;
  };
  const Case cases[] = {
      {"70,000-byte text", 0x81, std::string(70000, 'a'), true, 1009},
      {"65,536-byte text", 0x81, std::string(65536, 'a'), true, 1009},
      {"binary", 0x82, "bytes", true, 1003},
      {"first fragment", 0x01, "part", true, 1003},
      {"continuation", 0x80, "part", true, 1003},
      {"not UTF-8", 0x81, "\xc3\x28", true, 1007},
      {"surrogate", 0x81, "\xed\xa0\x80", true, 1007},
      {"unmasked", 0x81, "{}", false, 1002},
      {"reserved bit", 0xC1, "{}", true, 1002},
      {"long ping", 0x89, std::string(126, 'p'), true, 1002},
  };
  for (const Case& c : cases) {
    {
      WsClient bad;
      ASSERT_TRUE(b.open(bad)) << c.what;
      ASSERT_TRUE(bad.sendFrame(c.first, c.payload, c.masked)) << c.what;
      auto f = bad.readFrame();
      ASSERT_TRUE(f) << c.what;
      EXPECT_EQ(f->opcode, 0x8) << c.what;
      EXPECT_EQ(f->close_code(), c.code) << c.what;
      EXPECT_TRUE(bad.closedByServer()) << c.what;
    }
    ASSERT_TRUE(quarn::testing::wait_for([&] { return b.server.connectedCount() == 1; }, 5)) << c.what;
  }
  // The largest text a page may send is taken whole.
  WsClient big;
  ASSERT_TRUE(b.open(big));
  ASSERT_TRUE(big.sendText(std::string(65535 - 3, 'z')));
  auto answer = big.readText();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 65535u);
  // The first page was never disturbed.
  ASSERT_TRUE(other.sendText("still here"));
  EXPECT_EQ(other.readText(), "re:still here");
}

TEST(BridgeServerTest, APortInUseLeavesTheControllerWithoutAServer) {
  Bridge b;
  WebSocketServerController second(b.server.port(), kToken);
  EXPECT_FALSE(second.hasServer());
  EXPECT_EQ(second.port(), 0);
  EXPECT_FALSE(second.writeWebSocketFrame("dropped"));
}

}  // namespace
