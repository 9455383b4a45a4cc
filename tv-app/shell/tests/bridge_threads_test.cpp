// The bridge's web-socket server controller under concurrent use: pushes from many threads
// while pages come and go and ask, and the controller's destruction while pages still send.
// Built with only the controller and the server, so the ThreadSanitizer build runs it.
#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tools/testing/ws_client.h"
#include "tv-app/shell/web_socket_server_controller.h"

namespace {

using mirsk::WebSocketServerController;
using quarn::testing::WsClient;

constexpr const char* kToken = "00112233445566778899aabbccddeeff";

std::unique_ptr<WebSocketServerController> makeServer() {
  return std::make_unique<WebSocketServerController>(
      0, kToken, [](const std::string& bytes) -> std::optional<std::string> { return "re:" + bytes; });
}

std::string target(const WebSocketServerController& server) {
  return "/?port=" + std::to_string(server.port()) + "&token=" + kToken;
}

TEST(BridgeThreadsTest, PushesFromManyThreadsReachASteadyPageInOrderWhileOtherPagesComeAndGo) {
  auto server = makeServer();
  ASSERT_TRUE(server->hasServer());
  WsClient steady;
  ASSERT_TRUE(steady.connect(server->port()));
  ASSERT_EQ(steady.handshake(target(*server)), 101);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return server->connectedCount() == 1; }, 5));

  constexpr int kPushers = 4;
  constexpr int kPushes = 150;
  constexpr int kChurners = 3;
  constexpr int kVisits = 15;

  // The steady page reads everything; per pusher, the pushes must come in the order sent.
  std::map<int, int> lastSeen;
  std::atomic<int> pushesSeen{0};
  std::atomic<bool> readerDone{false};
  bool inOrder = true;
  std::thread reader([&] {
    while (pushesSeen < kPushers * kPushes) {
      const auto text = steady.readText(10000);
      if (!text) break;
      int pusher = -1, n = -1;
      if (std::sscanf(text->c_str(), "push %d %d", &pusher, &n) != 2) continue;
      auto it = lastSeen.find(pusher);
      if (it != lastSeen.end() && n != it->second + 1) inOrder = false;
      if (it == lastSeen.end() && n != 0) inOrder = false;
      lastSeen[pusher] = n;
      ++pushesSeen;
    }
    readerDone = true;
  });

  std::atomic<int> wrongReplies{0};
  std::atomic<int> visits{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kChurners; ++c) {
    threads.emplace_back([&, c] {
      for (int v = 0; v < kVisits; ++v) {
        WsClient page;
        if (!page.connect(server->port()) || page.handshake(target(*server)) != 101) {
          ++wrongReplies;
          continue;
        }
        const std::string ask = "ask " + std::to_string(c) + " " + std::to_string(v);
        page.sendText(ask);
        // Pushes may come first; the reply must be this page's own.
        for (;;) {
          const auto text = page.readText(10000);
          if (!text) {
            ++wrongReplies;
            break;
          }
          if (text->rfind("push ", 0) == 0) continue;
          if (*text != "re:" + ask) ++wrongReplies;
          break;
        }
        ++visits;
        // Every other page leaves without a close frame.
        if (v % 2 == 0) page.sendFrame(0x88, std::string("\x03\xe8", 2));
      }
    });
  }
  // Paced, as pushes come from events: a burst of hundreds at once would rightly go over the
  // steady page's bound. The pace is the steady page's own, so that a slow or loaded machine
  // (whose server thread may not run for a while) never holds more than a window unsent.
  constexpr int kWindow = 64;
  std::atomic<int> pushed{0};
  for (int p = 0; p < kPushers; ++p) {
    threads.emplace_back([&, p] {
      for (int n = 0; n < kPushes; ++n) {
        while (pushed.load() - pushesSeen.load() >= kWindow && !readerDone)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++pushed;
        server->writeWebSocketFrame("push " + std::to_string(p) + " " + std::to_string(n));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  for (auto& t : threads) t.join();
  reader.join();

  EXPECT_EQ(pushesSeen.load(), kPushers * kPushes);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(wrongReplies.load(), 0);
  EXPECT_EQ(visits.load(), kChurners * kVisits);
  // The pages that left are out of the list; only the steady one stays.
  EXPECT_TRUE(quarn::testing::wait_for([&] { return server->connectedCount() == 1; }, 5))
      << server->connectedCount();
}

TEST(BridgeThreadsTest, DestroyingTheControllerWhilePagesSendAndPushesRunEndsEveryPage) {
  auto server = makeServer();
  ASSERT_TRUE(server->hasServer());
  constexpr int kPages = 4;
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<WsClient>());
    ASSERT_TRUE(pages.back()->connect(server->port()));
    ASSERT_EQ(pages.back()->handshake(target(*server)), 101);
  }
  ASSERT_TRUE(quarn::testing::wait_for([&] { return server->connectedCount() == size_t(kPages); }, 5));

  // Each page sends requests without pause and drains what comes back until the server ends
  // it; a pusher pushes until just before the controller goes.
  std::atomic<bool> stopPushing{false};
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  for (auto& page : pages) {
    threads.emplace_back([&, p = page.get()] {
      for (int n = 0;; ++n) {
        if (!p->sendText("ask " + std::to_string(n))) break;
        const auto frame = p->readFrame(5000);
        if (!frame || frame->opcode == 0x8) break;
      }
      ++ended;
    });
  }
  std::thread pusher([&] {
    while (!stopPushing) server->writeWebSocketFrame("push");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stopPushing = true;
  pusher.join();
  server.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(ended.load(), kPages);
}

// A page that sends faster than its requests are answered (its receive queue past 256 waiting
// requests) is closed; a page that waits for its answers goes on being answered.
TEST(BridgeThreadsTest, APageFloodingTheReceiveQueueIsClosedAndTheOthersGoOn) {
  std::atomic<bool> slow{true};
  WebSocketServerController server(0, kToken, [&](const std::string& bytes) -> std::optional<std::string> {
    if (slow.load() && bytes == "flood") std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return "re:" + bytes;
  });
  ASSERT_TRUE(server.hasServer());
  WsClient flood, polite;
  ASSERT_TRUE(flood.connect(server.port()));
  ASSERT_EQ(flood.handshake(target(server)), 101);
  ASSERT_TRUE(polite.connect(server.port()));
  ASSERT_EQ(polite.handshake(target(server)), 101);
  for (int i = 0; i < 2000; ++i)
    if (!flood.sendText("flood")) break;
  // The flooding page gets a close frame (1008) among its answers.
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    const auto frame = flood.readFrame(10000);
    if (!frame) break;
    closed = frame->opcode == 0x8 && frame->close_code() == 1008;
  }
  EXPECT_TRUE(closed);
  slow = false;
  polite.sendText("hello");
  EXPECT_EQ(polite.readText(10000).value_or(""), "re:hello");
}

// A random source that keeps failing leaves no token, and without a token no server starts
// (an empty token would let any local process in).
TEST(BridgeThreadsTest, NoTokenNoServer) {
  int calls = 0;
  const std::string token = mirsk::makeBridgeToken([&](void*, size_t) -> ssize_t {
    ++calls;
    errno = ENOSYS;
    return -1;
  });
  EXPECT_EQ(token, "");
  EXPECT_GT(calls, 1);
  WebSocketServerController server(0, token);
  EXPECT_FALSE(server.hasServer());
  EXPECT_EQ(server.port(), 0);
  // Interrupted reads are tried again until the bits are there.
  int interrupted = 0;
  const std::string later = mirsk::makeBridgeToken([&](void* b, size_t n) -> ssize_t {
    if (interrupted++ < 3) {
      errno = EINTR;
      return -1;
    }
    std::memset(b, 0xab, n);
    return static_cast<ssize_t>(n);
  });
  EXPECT_EQ(later, "abababababababababababababababab");
}

}  // namespace
