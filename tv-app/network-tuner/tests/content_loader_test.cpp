// The content loader against a loopback HTTP server: duplicate requests, the whole-wave guide
// URL, the per-stream split through the tunnel, reloads, refused answers (an error status, a
// body over the buffer) and a term while a transfer runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tv-app/network-tuner/content_loader.h"
#include "tv-app/network-tuner/guide/epg_store.h"

namespace {

using quarn::testing::wait_for;

// One canned reply. The test tables and ok() fill it by position, so the order of the members
// matters, and trickle may be left out because it defaults to false. serve() adds the blank line
// after head itself.
struct Answer {
  std::string head;  // status line and headers, without the blank line
  std::string body;
  bool trickle = false;  // send the body 100 bytes at a time, slowly
};

// Answers each connection by the request's path; records the paths asked for.
class HttpServer {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back for
  // base(). The thread starts last, because serve() uses fd_ and everything it touches must be set
  // up first.
  explicit HttpServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: stop_ ends a trickled body, the shutdown wakes a blocked accept, and the
  // join waits for serve() to leave. The descriptor is closed only after that, so its number
  // cannot be reused while the thread still holds it.
  ~HttpServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since serve() appends from its own thread while a test
  // polls.
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> g(lock_);
    return paths_;
  }

 private:
  // Serves one connection at a time. The path is recorded before the answer goes out, so a test
  // that sees it knows that the request arrived, not that the transfer ended.
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // The request may arrive in several pieces, so reading goes on until the blank line. A peer
      // that closes early leaves a partial request, which is still answered.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      const size_t sp = req.find(' ');
      // Takes the text between the first two spaces. For "GET /epg/bs HTTP/1.1" they stand at 3
      // and 11, so 11 - 3 - 1 = 7 characters give "/epg/bs". A request without a space gives an
      // empty path.
      const std::string path = sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      {
        std::lock_guard<std::mutex> g(lock_);
        paths_.push_back(path);
      }
      auto it = answers_.find(path);
      // A path that is not in the table gets a 404 but has already been recorded, so unexpected
      // requests show up in paths().
      const Answer a = it != answers_.end() ? it->second : Answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", ""};
      const std::string head = a.head + "\r\n\r\n";
      // MSG_NOSIGNAL turns a client that hung up into an error return. Without it SIGPIPE would
      // end the whole test process, for example when a transfer is cancelled.
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      for (size_t at = 0; at < a.body.size() && !stop_;) {
        const size_t n = a.trickle ? 100 : a.body.size() - at;
        if (send(c, a.body.data() + at, n, MSG_NOSIGNAL) < 0) break;
        at += n;
        if (a.trickle) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // For an answer without a Content-Length this close is what marks the end of the body.
      close(c);
    }
  }

  std::map<std::string, Answer> answers_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> paths_;
};

Answer ok(const std::string& body) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()), body};
}

// A guide stream with one transport stream and one service and no events.
std::string guide(uint16_t ts, uint16_t sid) {
  // Numbers are written high byte first: 0x4010 becomes 0x40, 0x10. The transport stream id goes
  // into both of the first two records and the service id into the second. The length does not
  // depend on the ids: 16 + 17 + 4 + 22 = 59 bytes.
  std::string b;
  auto u16 = [&](uint16_t v) { b += char(v >> 8), b += char(v & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); };
  u32(0xAAAAAAAA), u16(1), u16(ts), u32(1), u32(0);
  u32(0xBBBBBBBB), u16(0), u16(ts), u16(sid), u16(0), u32(1), b += char(0);
  u32(0xCCCCCCCC);
  b += std::string(22, '\0');
  return b;
}

// The ids are used as text, both in the fields and at the end of the addresses, so "0x4010" leads
// to /epg/bs/0x4010 and "0x400" to /logo/0x400. The server tables must spell them the same way.
BzVideoBroadcast channel(const std::string& base, const char* ts, const char* sid) {
  BzVideoBroadcast c;
  c.bz_transportStreamID = ts;
  c.bz_serviceID = sid;
  c.bz_epg = base + "/epg/bs/" + ts;
  c.upnp_icon = base + "/logo/" + sid;
  return c;
}

// Collects the loader's callbacks. record() is static so that it fits a plain function pointer,
// and gets its object back through self. The lock lets a test poll size() while events are being
// added.
struct Events {
  std::mutex lock;
  std::vector<_ContentLoaderEventArg> seen;
  static void record(void* self, _ContentLoaderEventArg arg) {
    auto* e = static_cast<Events*>(self);
    std::lock_guard<std::mutex> g(e->lock);
    e->seen.push_back(arg);
  }
  size_t size() {
    std::lock_guard<std::mutex> g(lock);
    return seen.size();
  }
};

// The service itself is not looked at, only whether the lookup succeeds. A successful lookup is
// paired with a release for the same wave; a failed one returns without it.
bool service_stored(uint8_t wave, uint16_t sid) {
  NtEpgService* s = nullptr;
  if (NtEpg_DRTPF_Model_EPG_GetEpgService(wave, sid, &s) != 0) return false;
  NtEpg_DRTPF_Model_EPG_ReleaseEpgService(wave);
  return true;
}

// init is not called here, so the first requests are still waiting when their repeats arrive.
TEST(ContentLoader, AnIdenticalRequestIsQueuedOnce) {
  ContentLoader loader;
  EXPECT_EQ(loader.downloadThumbnail(7), 0u);
  EXPECT_EQ(loader.downloadThumbnail(7), ContentLoader::kFailed);
  EXPECT_EQ(loader.downloadLogo(7), 0u);  // another type, the same key
  EXPECT_EQ(loader.downloadEpg(ContentLoader::kBs, 0x4010), 0u);
  // The single-argument form packs the wave into the upper 16 bits and the stream into the lower
  // ones. This is the same key as the two-argument call above, so it counts as a duplicate.
  EXPECT_EQ(loader.downloadEpg(ContentLoader::kBs << 16 | 0x4010), ContentLoader::kFailed);
}

TEST(ContentLoader, TheWholeWaveGuideOnTheHomeNetwork) {
  HttpServer server({{"/epg/bs", ok(guide(0x4010, 0x400))}});
  DmsCacheManager cache;
  cache.updateChannelList({channel(server.base(), "0x4010", "0x400"), channel(server.base(), "0x4011", "0x401")},
                          "1", kCdsBs);
  ContentLoader loader;
  Events events;
  ASSERT_EQ(loader.init(&cache, &Events::record, &events, nullptr, false, 0), 0);
  ContentLoader::RequestId whole{ContentLoader::kEpg, ContentLoader::kBs << 16};
  std::string url;
  // For a whole wave the expected code is kFailed although url is filled in. The address is that
  // of a channel's guide without its last part: /epg/bs/0x4010 becomes /epg/bs.
  EXPECT_EQ(loader.getUrl(whole, url), ContentLoader::kFailed);
  EXPECT_EQ(url, server.base() + "/epg/bs");
  // Stream 0 stands for the whole wave, so the key in the cache is kBs << 16 with an empty lower
  // half.
  EXPECT_EQ(loader.downloadEpg(ContentLoader::kBs, 0), 0u);
  ASSERT_TRUE(wait_for([&] { return events.size() == 1; }, 10));
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/epg/bs"});
  EXPECT_EQ(events.seen[0].broadcastType, 2);
  EXPECT_EQ(events.seen[0].transportStreamId, 0);
  uint32_t size = 0;
  // A null buffer asks for the size alone.
  EXPECT_EQ(cache.getEpg(ContentLoader::kBs << 16, nullptr, size), 0u);
  EXPECT_EQ(size, guide(0x4010, 0x400).size());
  EXPECT_TRUE(service_stored(2, 0x400));

  // A reload loads the cached stream again; one of a key not cached loads nothing and is still
  // announced.
  EXPECT_EQ(loader.reloadEpg(ContentLoader::kBs << 16), 0u);
  EXPECT_EQ(loader.reloadEpg(ContentLoader::kCs << 16 | 0x6000), 0u);
  // One event from the download and two from the reloads. The third belongs to the second reload,
  // so requests are expected to be handled in the order they were made.
  ASSERT_TRUE(wait_for([&] { return events.size() == 3; }, 10));
  EXPECT_EQ(events.seen[2].broadcastType, 3);
  EXPECT_EQ(events.seen[2].transportStreamId, 0x6000);
  // Still the single path of the download: reloads work from the cache and send no request.
  EXPECT_EQ(server.paths().size(), 1u);
  // events is declared after loader and so is destroyed before it. The loader has to be stopped
  // here, while the callback's target still exists.
  loader.term();
}

// Bound through the tunnel from the start, or switched to it later with the setter (as the
// provider does when it refreshes the guides): the same transfers.
TEST(ContentLoader, ThroughTheTunnelTheGuideIsFetchedPerStream) {
  for (const bool fromInit : {true, false}) {
    SCOPED_TRACE(fromInit ? "tunnel from init" : "tunnel set later");
    HttpServer server({{"/epg/bs/0x4010", ok(guide(0x4010, 0x400))}, {"/epg/bs/0x4011", ok(guide(0x4011, 0x410))}});
    DmsCacheManager cache;
    // The items name the tuner's own address; the transfers go to the tunnel's local port.
    const std::string tuner = "http://192.0.2.9:55000";
    // Three channels on two streams: the shared 0x4010 must lead to one transfer, not two.
    cache.updateChannelList({channel(tuner, "0x4010", "0x400"), channel(tuner, "0x4010", "0x401"),
                             channel(tuner, "0x4011", "0x410")},
                            "1", kCdsBs);
    ContentLoader loader;
    Events events;
    ASSERT_EQ(loader.init(&cache, &Events::record, &events, nullptr, fromInit, server.port()), 0);
    EXPECT_EQ(loader.isViaTunnel(), fromInit);
    if (!fromInit) loader.setIsViaTunnel(true);
    EXPECT_TRUE(loader.isViaTunnel());
    // The whole-wave call is expected to return kFailed even though it is split into two
    // transfers, which the events and paths below confirm. The code alone does not tell that
    // nothing was queued.
    EXPECT_EQ(loader.downloadEpg(ContentLoader::kBs, 0), ContentLoader::kFailed);
    // A wave outside the known ones is refused with its own code and adds no transfer, as the
    // exact list of paths shows.
    EXPECT_EQ(loader.downloadEpg(ContentLoader::BroadcastType(7), 0), ContentLoader::kBadArgument);
    ASSERT_TRUE(wait_for([&] { return events.size() == 2; }, 10));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/epg/bs/0x4010", "/epg/bs/0x4011"}));
    EXPECT_EQ(events.seen[1].transportStreamId, 0x4011);
    EXPECT_TRUE(service_stored(2, 0x410));
    loader.term();
  }
}

TEST(ContentLoader, OnlyAWholeOkAnswerIsStored) {
  const std::string png = "\x89PNG\r\n\x1a\n-logo-";
  // Ten bytes more than the loader's buffer holds. One answer announces this length in its header;
  // the other gives no length, so the excess can only be noticed while reading.
  std::string big(ContentLoader::kBufferSize + 10, 'b');
  HttpServer server({
      {"/logo/0x400", ok(png)},
      {"/logo/0x401", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9", "not found"}},
      {"/logo/0x402", ok(big)},
      {"/logo/0x403", {"HTTP/1.1 200 OK", big}},  // until the close, no length
      {"/logo/0x404", {"HTTP/1.1 200 OK\r\nContent-Length: 0", ""}},
  });
  DmsCacheManager cache;
  std::vector<BzVideoBroadcast> list;
  for (const char* sid : {"0x400", "0x401", "0x402", "0x403", "0x404"})
    list.push_back(channel(server.base(), "0x4010", sid));
  cache.updateChannelList(list, "1", kCdsBs);
  ContentLoader loader;
  ASSERT_EQ(loader.init(&cache, nullptr, nullptr, nullptr, false, 0), 0);
  for (uint16_t sid = 0x400; sid <= 0x404; ++sid) loader.downloadLogo(ContentLoader::kBs, sid);
  // Five recorded paths mean that each logo was asked for, also after a refused one. One bad
  // answer does not stop the queue.
  ASSERT_TRUE(wait_for([&] { return server.paths().size() == 5; }, 60));
  // The last request is answered; the term ends anything still running.
  loader.term();
  uint8_t out[64];
  // size carries the room in out on the way in and the stored length on the way back, so it is set
  // again before each call.
  uint32_t size = sizeof out;
  EXPECT_EQ(cache.getLogo(ContentLoader::kBs << 16 | 0x400, out, size), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), png);
  for (uint16_t sid = 0x401; sid <= 0x404; ++sid) {
    size = sizeof out;
    EXPECT_EQ(cache.getLogo(ContentLoader::kBs << 16 | sid, out, size), DmsCacheManager::kNotCached)
        << std::hex << sid;
  }
}

TEST(ContentLoader, TermCancelsARunningTransfer) {
  // 3,000,000 bytes in pieces of 100 are 30,000 pieces, and a pause of 20 ms after each makes at
  // least 600 s. The transfer cannot finish by itself within the test.
  HttpServer server({{"/epg/bs/0x4010", {"HTTP/1.1 200 OK\r\nContent-Length: 3000000",
                                         std::string(3000000, 'x'), true}}});
  DmsCacheManager cache;
  cache.updateChannelList({channel(server.base(), "0x4010", "0x400")}, "1", kCdsBs);
  ContentLoader loader;
  Events events;
  ASSERT_EQ(loader.init(&cache, &Events::record, &events, nullptr, false, 0), 0);
  loader.downloadEpg(ContentLoader::kBs, 0x4010);
  ASSERT_TRUE(wait_for([&] { return server.paths().size() == 1; }, 10));
  // The path is recorded before the answer is sent, so this pause lets some pieces of the body
  // through and term() meets a read in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  loader.term();
  // The trickle would take a minute; the cancel ends the read at its next piece.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // A cancelled transfer is not announced, and the part already received does not reach the cache.
  EXPECT_EQ(events.size(), 0u);
  uint32_t size = 0;
  EXPECT_EQ(cache.getEpg(ContentLoader::kBs << 16 | 0x4010, nullptr, size), DmsCacheManager::kNotCached);
}

TEST(ContentLoader, ASecondLoaderKeepsTheStoreWhenTheFirstGoes) {
  DmsCacheManager cache;
  // Held by pointer so that it can be destroyed while the second loader is running; both exist at
  // the same time before that.
  auto first = std::make_unique<ContentLoader>();
  ContentLoader second;
  const std::string bytes = guide(0x7fe0, 0x500);
  // The guide is put into the cache directly under wave 1, stream 0, so the reload needs no
  // server.
  cache.updateEpg(1u << 16, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
  Events events;
  ASSERT_EQ(second.init(&cache, &Events::record, &events, nullptr, false, 0), 0);
  first.reset();
  second.reloadEpg(1u << 16);
  ASSERT_TRUE(wait_for([&] { return events.size() == 1; }, 10));
  // The service can only be found if the guide store outlived the first loader's destructor.
  EXPECT_TRUE(service_stored(1, 0x500));
  second.term();
}

}  // namespace
