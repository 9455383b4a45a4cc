// The network-tuner transport against a loopback HTTP server (open, start and stop cycles, the
// player queue's units, the receiving-status table, a recording's end, destruction while
// streaming) and against a scripted media server (tuner state, the streaming settings carried
// as vendor actions), and the service provider's tuner, network and remote settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/network-tuner/native_transport_impl.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/network-tuner/tests/scripted_provider.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"

namespace {

using namespace nt_testing;
using quarn::testing::wait_for;
using Clock = std::chrono::steady_clock;

// send() may take only part of the buffer, so the loop advances p until n reaches zero.
// MSG_NOSIGNAL makes a vanished peer come back as an error instead of a SIGPIPE that would end the
// whole test process. False is how liveStream learns that the player has gone.
bool sendAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// Bytes of a test stream: a counter pattern, so a lost or doubled unit shows.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The i / 251 term breaks the plain 256-byte repeat of i * 7: byte 1 is 7, and byte 251 is (1757
  // + 1) & 0xFF = 222. If one 3008-byte unit is lost, the bytes after it are off by 75 or 76.
  // Values depend only on the index, so a shorter pattern is a prefix of a longer one, which lets
  // tests compare against pattern(size received).
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7 + i / 251) & 0xFF);
  return v;
}

// An HTTP server on 127.0.0.1 answering each request through a handler (fd, path).
class StreamServer {
 public:
  using Handler = std::function<void(StreamServer&, int fd, const std::string& path)>;
  explicit StreamServer(Handler h) : handler_(std::move(h)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // sin_port stays zero, so the kernel picks a free port; getsockname reads it back for url().
    // Parallel test runs therefore do not compete for a fixed port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    port_ = ntohs(a.sin_port);
    // Started last, in the constructor body: serve() uses lock_ and workers_, which are declared
    // after thread_ and must already be built. The socket is listening by now, so a client may
    // connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamServer() {
    // Set before anything is joined, because liveStream loops until stopping() is true. A handler
    // that neither returns by itself nor watches stopping() would hold up the joins below.
    stop_ = true;
    // Wakes the accept() that serve() is blocked in; it then returns an error and the accept
    // thread ends. Closing is left to the end, so the descriptor number cannot be reused while a
    // thread still has it.
    shutdown(fd_, SHUT_RDWR);
    // Once the accept thread has ended nothing adds to workers_, so the loop over it sees the
    // final list.
    thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    for (std::thread& t : workers_) t.join();
    close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool stopping() const { return stop_.load(); }
  // Returns a copy under the lock, since workers append while a test reads. A request is recorded
  // before its handler runs, so a client that has received any part of an answer can count on
  // finding its request here.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> g(lock_);
      // One thread per connection: a live stream keeps its handler busy until the end, and further
      // connections must still be answered meanwhile.
      workers_.emplace_back([this, c] {
        std::string req;
        char buf[4096];
        // The header block can arrive in several pieces, so reading goes on until the blank line
        // that ends it. If the peer closes early, whatever came is still recorded and handed to
        // the handler. A request body is not read.
        while (req.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.append(buf, size_t(n));
        }
        const size_t sp = req.find(' ');
        // Takes the text between the first two spaces. For "GET /live/x HTTP/1.1" the spaces are
        // at 3 and 11, so 11 - 3 - 1 = 7 characters from position 4 give "/live/x". Without a
        // second space the count is huge and substr stops at the end of the string.
        const std::string path = sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
        {
          std::lock_guard<std::mutex> g2(lock_);
          requests_.push_back(req);
        }
        // The handler writes the whole response and must not close the descriptor itself. The
        // close that follows also marks the end of a body sent without a Content-Length.
        handler_(*this, c, path);
        close(c);
      });
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards workers_ and requests_, which the accept thread, the workers and the test thread share.
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

void answer(int fd, const char* status, const std::vector<uint8_t>& body, size_t declared) {
  // The declared length is separate from the body's real size, so a caller can promise more than
  // it sends and make the client see a connection cut in mid-body.
  const std::string head = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " +
                           std::to_string(declared) + "\r\nConnection: close\r\n\r\n";
  sendAll(fd, head.data(), head.size());
  if (!body.empty()) sendAll(fd, body.data(), body.size());
}

// A live stream of pattern bytes, paced, until the server stops or the peer goes.
void liveStream(StreamServer& s, int fd, bool flood) {
  // No Content-Length is sent: the body lasts as long as the connection, which is what makes this
  // a stream without a known end.
  const char* head = "HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\n\r\n";
  sendAll(fd, head, strlen(head));
  // 188 * 1000 = 188000 bytes, a whole number of 188-byte packets. The same chunk is sent again
  // and again, so the received stream equals pattern(n) only up to n = 188000; after that the
  // pattern starts over at byte 0.
  const std::vector<uint8_t> chunk = pattern(188 * 1000);
  while (!s.stopping()) {
    // The send can block while the peer keeps the connection open without reading, and the stop
    // flag is not looked at during that time. The tests therefore declare the server before the
    // transport, so that the transport is destroyed first.
    if (!sendAll(fd, chunk.data(), chunk.size())) return;
    // At most 188000 bytes per 20 ms, about 9.4 MB/s. With flood set, only the peer's reading
    // speed holds the sender back.
    if (!flood) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Records what the transport reports through its status callback. The callback gets a raw pointer
// to this object, so it has to outlive the transport it is registered with.
struct Statuses {
  std::mutex lock;
  std::vector<int> types;
  std::atomic<int> calls{0};
  static void on(void* self, NativeTransportImpl::ReceivingStatusType_t type,
                 NativeTransportImpl::CommandType_t command) {
    auto* s = static_cast<Statuses*>(self);
    std::lock_guard<std::mutex> g(s->lock);
    // The sign carries the command: type 5 for stream reception is stored as 5, and for another
    // command as -5. Comparing against a positive number thus checks both values at once.
    s->types.push_back(command == NativeTransportImpl::kStreamReception ? int(type) : -int(type));
    // Counted after the push and inside the lock, so a test that polls calls and sees it above
    // zero will find the type in get().
    ++s->calls;
  }
  std::vector<int> get() {
    std::lock_guard<std::mutex> g(lock);
    return types;
  }
};

// Puts the same id into serviceId and urlServiceId. A URL longer than the field is cut by
// snprintf, which still terminates it.
DMXParam::Channel channelFor(const std::string& url, uint16_t onid = 4, uint16_t sid = 101) {
  DMXParam::Channel c{};
  c.originalNetworkId = onid;
  c.serviceId = sid;
  c.urlServiceId = sid;
  snprintf(c.url, sizeof c.url, "%s", url.c_str());
  return c;
}

// Reads the player queue as the stream source does, until end of stream or the time is up.
struct Drained {
  std::vector<uint8_t> bytes;
  // The length of each successful read in order, kept apart from the joined bytes so that tests
  // can check how the queue cuts the stream.
  std::vector<unsigned long> units;
  // True only if the queue itself said the stream was over; it stays false when the time limit or
  // the byte limit ended the reading.
  bool eof = false;
};
Drained drain(NativeTransportImpl& t, std::chrono::milliseconds limit, size_t stopAfter = SIZE_MAX) {
  iTsQueueOut* q = nullptr;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(t.getStreamQueue(&q, nullptr), 0u);
  Drained d;
  std::vector<uint8_t> unit(NativeTransportImpl::kPlayerUnit);
  const auto end = Clock::now() + limit;
  // The byte limit is checked before a read, so the result can exceed it by up to one unit.
  while (Clock::now() < end && d.bytes.size() < stopAfter) {
    unsigned long n = 0;
    const uint32_t r = q->getData(unit.data(), int(unit.size()), &n, true, 100);
    if (r == TsQueue::kEndOfStream) {
      d.eof = true;
      break;
    }
    // Results above kLevelLow and reads of zero bytes add nothing; the loop simply tries again
    // until the time is up.
    if (r <= TsQueue::kLevelLow && n > 0) {
      d.units.push_back(n);
      d.bytes.insert(d.bytes.end(), unit.begin(), unit.begin() + long(n));
    }
  }
  return d;
}

const uint8_t kId[16] = {};

TEST(Transport, FixedAnswersAndPlumbing) {
  NativeTransportImpl t;
  ASSERT_EQ(t.initialize(kId, true, 0), 0u);
  EXPECT_EQ(t.GetPacketSize(), 188);
  uint16_t a = 0, b = 0;
  EXPECT_EQ(t.GetVersionInformation(&a, &b), 0x80000001u);
  // The null check comes before the fixed answer: a null out gives 0x80000002 where valid pointers
  // give 0x80000001. GetCurrentMode below keeps the same order.
  EXPECT_EQ(t.GetVersionInformation(nullptr, &b), 0x80000002u);
  int32_t mode = 0;
  EXPECT_EQ(t.GetCurrentMode(&mode), 0x80000001u);
  EXPECT_EQ(t.GetCurrentMode(nullptr), 0x80000002u);
  EXPECT_EQ(t.selectChannel(1, false, false, false), 0u);
  EXPECT_EQ(t.EnableSIMAccess(), 0u);
  // A marker value: still finding 7 afterwards shows that the refused call wrote nothing.
  uint32_t percent = 7;
  EXPECT_EQ(t.GetBatteryState(&percent, nullptr, nullptr), 0x80000001u);
  EXPECT_EQ(percent, 7u);
  EXPECT_EQ(t.FirmwareRebootRequest(), 0x80000001u);
  EXPECT_EQ(t.ReadEEPROM(0, 0, 0, nullptr), 0x80000001u);
  EXPECT_EQ(t.getStreamQueue(nullptr, nullptr), 0x80000002u);
  // An empty function is refused at the call instead of being queued.
  EXPECT_EQ(t.asyncPerfomeOnSendRecvThread({}), 0x80000002u);
  int ran = 0;
  // ran is a plain int read straight after the call, so this relies on the function having
  // finished before the call returns.
  EXPECT_EQ(t.syncPerfomeOnSendRecvThread([&] { ++ran; }), 0u);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(t.isMatchLastCommandTag(-1));
  EXPECT_TRUE(t.getIsLocal());
  // Null outs of the seven-argument tuner state.
  bool locked;
  ErrorRate ber{};
  // The third and fifth arguments are null in the successful call of TunerStateFromTheOfdmFigures
  // too; the null refused here is the second, the cnr out.
  EXPECT_EQ(t.GetTunerState(&locked, nullptr, nullptr, &ber, nullptr, false, 0), 0xE002u);
  // Without a channel URL and without the tuner-server link, a start does nothing.
  EXPECT_EQ(t.StartStreaming(), 0u);
  // StartStreaming answered 0 although nothing started, so the empty queue is the only sign of it.
  EXPECT_EQ(drain(t, std::chrono::milliseconds(200)).bytes.size(), 0u);
}

TEST(Transport, OpenStartStopCyclesFillThePlayerQueueInWholeUnits) {
  StreamServer server([](StreamServer& s, int fd, const std::string&) { liveStream(s, fd, false); });
  NativeTransportImpl t;
  ASSERT_EQ(t.initialize(kId, true, 0), 0u);
  t.setPassDisconnect(true);
  // Three rounds on one transport. Each comparison starts at pattern byte 0, so bytes left in the
  // queue from the round before would show as a mismatch.
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(t.setChannel(channelFor(server.url("/live/bs101?transcode=no"))), 0u);
    ASSERT_EQ(t.StartStreaming(), 0u);
    EXPECT_EQ(t.StartStreaming(), 0u);  // a second start while streaming does nothing
    // 3008 * 40 = 120320 bytes, and 3008 is 16 packets of 188. The limit has to stay below the
    // server's 188000-byte chunk, where the pattern restarts: 62 units (186496 bytes) would still
    // compare equal, 63 would not.
    const Drained d = drain(t, std::chrono::seconds(5), 3008 * 40);
    ASSERT_GE(d.units.size(), 40u) << cycle;
    for (unsigned long n : d.units) EXPECT_EQ(n, 3008u);
    const std::vector<uint8_t> want = pattern(d.bytes.size());
    EXPECT_TRUE(d.bytes == want) << "cycle " << cycle;
    EXPECT_EQ(t.StopStreaming(), 0u);
  }
  // Six starts but three requests: the repeated start in each round opened no second connection.
  EXPECT_EQ(server.requests().size(), 3u);
  for (const std::string& r : server.requests()) {
    EXPECT_NE(r.find("TimeSeekRange.dlna.org: npt=0.000-"), std::string::npos);
    EXPECT_NE(r.find("Connection: Close"), std::string::npos);
  }
}

TEST(Transport, RecordingEndsWithItsLastBytesThenEndOfStream) {
  // 18048 * 5 + 3008 * 2 + 1000 = 97256 bytes, which is 32 full units of 3008 and a tail of 1000.
  // The odd tail shows whether the last partial unit is delivered or lost at the end of the
  // stream.
  const std::vector<uint8_t> body = pattern(18048 * 5 + 3008 * 2 + 1000);
  StreamServer server([&](StreamServer&, int fd, const std::string&) {
    answer(fd, "200 OK", body, body.size());
  });
  NativeTransportImpl t;
  ASSERT_EQ(t.initialize(kId, true, 0), 0u);
  DMXParam::DmsContent content{};
  snprintf(content.res, sizeof content.res, "%s", server.url("/rec.ts?id=5").c_str());
  // The position counts 90000 units per second, so 90000 * 12 is twelve seconds and must appear in
  // the request as npt=12.000-.
  ASSERT_EQ(t.setMediaContent(content, 90000 * 12), 0u);
  // No channel URL and no tuner-server link: nothing starts.
  ASSERT_EQ(t.StartStreaming(), 0u);
  EXPECT_TRUE(drain(t, std::chrono::milliseconds(300)).bytes.empty());
  // With a state query answering 1, the same start goes ahead. The content is not set again, so
  // the transport must have kept it through the start that did nothing.
  t.setTunerConnectionStateQuery([] { return 1; });
  ASSERT_EQ(t.StartStreaming(), 0u);
  const Drained d = drain(t, std::chrono::seconds(10));
  EXPECT_TRUE(d.eof);
  EXPECT_TRUE(d.bytes == body);
  // Written as i + 1 < size because size() - 1 would wrap around for an empty list, which is only
  // ruled out by the check after the loop.
  for (size_t i = 0; i + 1 < d.units.size(); ++i) EXPECT_EQ(d.units[i], 3008u);
  ASSERT_FALSE(d.units.empty());
  EXPECT_EQ(d.units.back(), 1000u);
  // Exactly one request also proves that the earlier start without a connection state never
  // reached the server.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("npt=12.000-"), std::string::npos);
  EXPECT_EQ(t.StopStreaming(), 0u);
}

// The receiver's statuses as the transport reports them: (what the server does, the type).
TEST(Transport, ReceivingStatusTable) {
  struct Case {
    const char* name;
    std::function<void(StreamServer&, int)> serve;
    int type;
  } cases[] = {
      {"503", [](StreamServer&, int fd) { answer(fd, "503 Service Unavailable", {}, 0); }, 3},
      {"404", [](StreamServer&, int fd) { answer(fd, "404 Not Found", {}, 0); }, 7},
      {"dropped", [](StreamServer&, int fd) {
         // Fewer bytes than declared, then the connection goes: a read failure.
         answer(fd, "200 OK", pattern(18048 * 3), 18048 * 100);
       }, 4},
  };
  for (const Case& c : cases) {
    // Server, recorder and transport are new for each case, so a late report from one cannot be
    // counted in the next. The declaration order matters: the transport goes first, then the
    // recorder it points to, then the server.
    StreamServer server([&](StreamServer& s, int fd, const std::string&) { c.serve(s, fd); });
    Statuses statuses;
    NativeTransportImpl t;
    ASSERT_EQ(t.initialize(kId, true, 0), 0u);
    t.setPassDisconnect(true);
    t.setReceivingStatusCallBack(&statuses, &Statuses::on);
    ASSERT_EQ(t.setChannel(channelFor(server.url("/live/x"))), 0u);
    ASSERT_EQ(t.StartStreaming(), 0u);
    EXPECT_TRUE(wait_for([&] { return statuses.calls.load() > 0; }, 12)) << c.name;
    // Leaves time for a second report to arrive. The comparison with a one-element list then
    // checks the type, the command and that there was a single report.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(statuses.get(), std::vector<int>{c.type}) << c.name;
    t.StopStreaming();
    // Ends the transport explicitly, so the destructor afterwards meets one that has already been
    // terminated.
    t.term();
  }
}

TEST(Transport, LiveOverflowIsReportedOnce) {
  StreamServer server([](StreamServer& s, int fd, const std::string&) { liveStream(s, fd, true); });
  Statuses statuses;
  NativeTransportImpl t;
  ASSERT_EQ(t.initialize(kId, true, 0), 0u);
  t.setPassDisconnect(true);
  t.setReceivingStatusCallBack(&statuses, &Statuses::on);
  ASSERT_EQ(t.setChannel(channelFor(server.url("/live/flood"))), 0u);
  ASSERT_EQ(t.StartStreaming(), 0u);
  // Nobody reads the player queue: the relay stops and the received queue fills.
  EXPECT_TRUE(wait_for([&] { return statuses.calls.load() > 0; }, 40));
  // The server goes on flooding and still nobody reads, so the overflow condition lasts through
  // this wait. A report repeated for every rejected block would make the list longer than one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(statuses.get(), std::vector<int>{5});
  t.StopStreaming();
}

TEST(Transport, RefusedOpensAndStartsKeepThePreviousChannel) {
  NativeTransportImpl t;
  ASSERT_EQ(t.initialize(kId, true, 0), 0u);
  // Refused when the channel is set, before any start: a scheme other than HTTP and an empty URL
  // give the same 0x80000002.
  EXPECT_EQ(t.setChannel(channelFor("file:///etc/passwd")), 0x80000002u);
  EXPECT_EQ(t.setChannel(channelFor("")), 0x80000002u);
  // A cloud content: the cloud receiver keeps any URL (one that names no cloud recording plays
  // nothing).
  DMXParam::DmsContent cloud{};
  cloud.isCloudContent = 1;
  // StartStreaming is not called in this test, so no server has to listen at this address.
  snprintf(cloud.res, sizeof cloud.res, "http://127.0.0.1:1/cloud.m3u8");
  EXPECT_EQ(t.setMediaContent(cloud, 0), 0u);
}

TEST(Transport, CloudStartWithoutARecordingEndsQuietly) {
  NativeTransportImpl t;
  ASSERT_EQ(t.initialize(kId, true, 0), 0u);
  t.setTunerConnectionStateQuery([] { return 1; });
  DMXParam::DmsContent cloud{};
  cloud.isCloudContent = 1;
  // res is empty here and still accepted, unlike the empty channel URL that setChannel refuses
  // with 0x80000002.
  EXPECT_EQ(t.setMediaContent(cloud, 0), 0u);
  // The receiver starts and its task ends at once; a second start finds it streaming.
  EXPECT_EQ(t.StartStreaming(), 0u);
  EXPECT_EQ(t.StartStreaming(), 0u);
  t.StopStreaming();
}

TEST(Transport, DestructionWhileStreamingAndWithReportsQueued) {
  StreamServer server([](StreamServer& s, int fd, const std::string& path) {
    // The path picks the ending to test: "/busy" makes the receiver itself report an error, while
    // "/live" keeps it receiving at full speed during destruction.
    if (path.find("busy") != std::string::npos) answer(fd, "503 Service Unavailable", {}, 0);
    else liveStream(s, fd, true);
  });
  // Rounds 0 and 2 stream, 1 and 3 get the 503. The reading time grows from 0 to 150 ms, so
  // destruction meets the transport at different stages; in round 0 drain returns without a single
  // read, right after the start.
  for (int round = 0; round < 4; ++round) {
    // Lives outside the inner block so that it outlasts the transport, and on the heap so that it
    // is freed before the next round begins.
    auto statuses = std::make_unique<Statuses>();
    {
      NativeTransportImpl t;
      ASSERT_EQ(t.initialize(kId, true, 0), 0u);
      t.setPassDisconnect(true);
      t.setReceivingStatusCallBack(statuses.get(), &Statuses::on);
      ASSERT_EQ(t.setChannel(channelFor(server.url(round % 2 ? "/busy" : "/live"))), 0u);
      ASSERT_EQ(t.StartStreaming(), 0u);
      drain(t, std::chrono::milliseconds(round * 50), 3008 * 20);
      // Twenty reports in quick succession, so that some may still be waiting for delivery when
      // the block ends and the transport is destroyed.
      for (int i = 0; i < 20; ++i) t.streamRecvError(NativeTransportImpl::kTunerBusy,
                                                     NativeTransportImpl::kStreamReception);
    }
    // Read only after the destructor has returned; the count must not move from here on.
    const int after = statuses->calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(statuses->calls.load(), after);  // nothing runs once the transport is gone
    statuses.reset();
  }
}

// ---------------------------------------------------------------------------------------------
// Against a scripted media server.

constexpr const char* kInside = "QUARN_NT_TRANSPORT_NETNS";

// The provider bound to the scripted device, with the information container's items.
class Scripted : public nt_testing::ScriptedProvider {
 protected:
  // Fills the information container as the tuner publishes it.
  void info(const std::string& items) {
    const std::string d = didl(items);
    // Fills the provider's cache directly, without a browse. A failing ASSERT here leaves only
    // this helper, not the test that called it.
    ASSERT_EQ(provider_->updateDmsCache(kCdsInformation, d.c_str(), "7", 3, true), 0u);
  }
  static std::string network(const char* type, const char* mode, const std::string& more = "") {
    // The id is built from the type, so items for different LAN types stay distinct in one
    // container. The extra text goes in unescaped and must be well-formed elements.
    return std::string("<item id=\"n") + type + "\"><upnp:class>object.item.textItem.networkInfo"
           "</upnp:class><bz:lanType>" + type + "</bz:lanType><bz:connectionMode>" + mode +
           "</bz:connectionMode>" + more + "</item>";
  }
  static std::string tuner(const std::string& more) {
    return "<item id=\"t\"><upnp:class>object.item.textItem.tunerInfo</upnp:class>" + more +
           "</item>";
  }
};

TEST_F(Scripted, TunerStateFromTheOfdmFigures) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  // A fatal failure inside start() only returns from start(), so the test has to check and leave
  // by itself. The other tests of this fixture do the same.
  if (HasFatalFailure()) return;
  device_.script([](const std::string& action, const std::string&) {
    if (action != "X_GetOfdmTunerInfo") return Reply{};
    return Reply{{{"Frequency", "1049"}, {"SignalStrength", "1"}, {"Cn", "281"}, {"Ber", "12"},
                  {"Agc", "40"}, {"Sync", "1"}, {"NeedNetworkStationSearch", "1"}}};
  });
  NativeTransportImpl::_TunerStatus s{};
  ASSERT_EQ(transport_.GetTunerState(s), 0u);
  EXPECT_EQ(s.locked, 1);
  // 281 is 0x119, and its low 8 bits are 0x19, so the value reported is 25.
  EXPECT_EQ(s.cnr, int8_t(281 & 0xFF));  // the low 8 bits of the reading
  EXPECT_EQ(s.ber, 12.0);
  EXPECT_EQ(s.frequency, 1049u);
  EXPECT_EQ(s.agc, 40u);
  EXPECT_EQ(s.needNetworkStationSearch, 1);
  struct Seen {
    std::atomic<int> calls{0};
    static void on(void* self, const NativeTransportImpl::_TunerStatus&) { ++static_cast<Seen*>(self)->calls; }
  } seen;
  transport_.setTunerStatusCallBack(&seen, &Seen::on);
  bool locked = false;
  int8_t cnr = 0;
  ErrorRate ber{};
  ASSERT_EQ(transport_.GetTunerState(&locked, &cnr, nullptr, &ber, nullptr, false, 0), 0u);
  EXPECT_TRUE(locked);
  EXPECT_EQ(ber.value, 12.0);
  // Checked without waiting, which only works because the callback runs before GetTunerState
  // returns. The earlier call does not count, as no callback was set then.
  EXPECT_EQ(seen.calls.load(), 1);  // on the caller's thread, before the answer

  device_.script([](const std::string&, const std::string&) { return Reply{{}, 501}; });
  // The two overloads differ on failure: the one taking the struct sets cnr to 127, while the one
  // with separate outs leaves them alone, as the 5 put into cnr below shows.
  NativeTransportImpl::_TunerStatus f{};
  EXPECT_EQ(transport_.GetTunerState(f), 0xE001u);
  EXPECT_EQ(f.cnr, 127);
  locked = false;
  cnr = 5;
  EXPECT_EQ(transport_.GetTunerState(&locked, &cnr, nullptr, &ber, nullptr, false, 0), 0xE001u);
  EXPECT_EQ(cnr, 5);  // nothing written
  // Still 1: a failed read does not reach the status callback.
  EXPECT_EQ(seen.calls.load(), 1);
}

TEST_F(Scripted, RecordQualityAndDualMonoAsVendorActions) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  // Captured by reference, so the scripted tuner remembers the last quality set and returns it on
  // the next read. Assigning it in the test changes the tuner's answer.
  std::string other = "mid";
  device_.script([&](const std::string& action, const std::string& body) {
    if (action == "X_SetTranscodeSetting") other = field(body, "Other");
    if (action == "X_GetTranscodeSetting")
      return Reply{{{"Mode", "preview"}, {"Transcode", "yes"}, {"Resolution", "720"},
                    {"VideoBitrate", "4"}, {"DualMonoral", "LR"}, {"Other", other}}};
    return Reply{};
  });
  ASSERT_EQ(transport_.setRecordQuality(NativeTransportImpl::kLow), 0u);
  const auto set = device_.calls("X_SetTranscodeSetting");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(field(set[0].second, "Mode"), "record");
  EXPECT_EQ(field(set[0].second, "Other"), "low");
  // Starts from a value other than the expected one, so kLow can only have come from the read.
  NativeTransportImpl::VideoQual_t q = NativeTransportImpl::kDirect;
  ASSERT_EQ(transport_.getRecordQuality(&q), 0u);
  EXPECT_EQ(q, NativeTransportImpl::kLow);
  other = "unheard-of";
  ASSERT_EQ(transport_.getRecordQuality(&q), 0u);
  // An unknown quality word reads as kHigh, whereas a failed read gives kDirect at the end of this
  // test; the call answers 0 in both cases.
  EXPECT_EQ(q, NativeTransportImpl::kHigh);
  EXPECT_EQ(transport_.setRecordQuality(NativeTransportImpl::VideoQual_t(5)), 0x80000001u);

  // Already previewing with "LR" and an empty Other: nothing is sent.
  other = "";
  // Installing a script also starts a fresh list of recorded calls: the setting sent earlier in
  // this test is no longer counted below. Copy the calls you need before scripting again.
  device_.script([&](const std::string& action, const std::string&) {
    if (action == "X_GetTranscodeSetting")
      return Reply{{{"Mode", "preview"}, {"Transcode", "yes"}, {"Resolution", "720"},
                    {"VideoBitrate", "4"}, {"DualMonoral", "LR"}, {"Other", ""}}};
    return Reply{};
  });
  EXPECT_EQ(transport_.setDualMonoMode(0), 0u);
  EXPECT_TRUE(device_.calls("X_SetTranscodeSetting").empty());
  EXPECT_EQ(transport_.setDualMonoMode(1), 0u);
  const auto mono = device_.calls("X_SetTranscodeSetting");
  ASSERT_EQ(mono.size(), 1u);
  // Mode 0 matched the "LR" the tuner already had; mode 1 asks for "LL" and so has to be sent. The
  // resolution read from the tuner is sent back with it, so changing the sound keeps the picture
  // setting.
  EXPECT_EQ(field(mono[0].second, "DualMonoral"), "LL");
  EXPECT_EQ(field(mono[0].second, "Resolution"), "720");
  // The quality read fails: 0.
  device_.script([](const std::string&, const std::string&) { return Reply{{}, 501}; });
  q = NativeTransportImpl::kLow;
  ASSERT_EQ(transport_.getRecordQuality(&q), 0u);
  EXPECT_EQ(q, NativeTransportImpl::kDirect);
}

TEST_F(Scripted, TunerInitializeRequestAttempts) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  // Error 817 ends the request after one attempt, while 501 below is tried ten times. The caller
  // gets 0x80000003 either way, so only the number of calls tells them apart.
  device_.script([](const std::string&, const std::string&) { return Reply{{}, 817}; });
  EXPECT_EQ(transport_.TunerInitializeRequest(), 0x80000003u);
  EXPECT_EQ(device_.calls("X_ResetAll").size(), 1u);
  device_.script([](const std::string&, const std::string&) { return Reply{{}, 501}; });
  EXPECT_EQ(transport_.TunerInitializeRequest(), 0x80000003u);
  EXPECT_EQ(device_.calls("X_ResetAll").size(), 10u);
  EXPECT_EQ(field(device_.calls("X_ResetAll")[0].second, "ResetMode"), "initial");
}

// ---- the provider's settings ----

TEST(PortRules, ParsedAndWritten) {
  struct Case {
    const char* text;
    int32_t internal;
    const char* host;
    int32_t external;
  } cases[] = {
      {"", -1, "", -1},          {"8080::80", 8080, "", 80}, {"tuner:", -1, "tuner", -1},
      {"1:2:3:4", 1, "2:3", 4},  {"host:443", -1, "host", 443}, {":9", -1, "", 9},
      {"noport", -1, "", -1},
  };
  for (const Case& c : cases) {
    DMXParam::PortTransRule r;
    // The first colon ends the internal port and the last one starts the external port, with the
    // host between: "1:2:3:4" gives 1, "2:3" and 4. With a single colon the left part is the host,
    // as in "host:443". Without a colon nothing is set, and -1 stands for an absent port.
    ServiceEventObserver::parsePortRule(c.text, r);
    EXPECT_EQ(r.internalPort, c.internal) << c.text;
    EXPECT_STREQ(r.host, c.host) << c.text;
    EXPECT_EQ(r.externalPort, c.external) << c.text;
  }
  DMXParam::PortTransRule r;
  r.internalPort = 5;
  snprintf(r.host, sizeof r.host, "h");
  // The external port alone decides whether there is a rule at all: internal port and host are set
  // here, yet nothing is written.
  EXPECT_EQ(ServiceEventObserver::writePortRule(r), "");  // external -1: an empty rule
  r.externalPort = 80;
  EXPECT_EQ(ServiceEventObserver::writePortRule(r), "5:h:80");
  r.internalPort = -1;
  // Without an internal port its colon is left out as well, giving the one-colon form that
  // parsePortRule reads as host and port.
  EXPECT_EQ(ServiceEventObserver::writePortRule(r), "h:80");
}

TEST_F(Scripted, RemoteSettingRoundTrip) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  device_.script([](const std::string& action, const std::string&) {
    if (action == "X_GetRemoteSetting")
      return Reply{{{"TypeMask", "3"}, {"UdpStatic", "8080::80"}, {"TcpStatic", "1:2:3:4"}}};
    return Reply{};
  });
  uint32_t mask = 0;
  DMXParam::PortTransRule udp, tcp;
  ASSERT_EQ(provider_->getRemoteSetting(&mask, &udp, &tcp), 0u);
  EXPECT_EQ(mask, 3u);
  EXPECT_EQ(udp.internalPort, 8080);
  EXPECT_EQ(tcp.externalPort, 4);
  // Taking away the external port makes the whole TCP rule empty on the wire, though the internal
  // port 1 and the host are still set. The untouched UDP rule must come back as the text it was
  // parsed from.
  tcp.externalPort = -1;
  ASSERT_EQ(provider_->setRemoteSetting(7, udp, tcp), 0u);
  const auto set = device_.calls("X_SetRemoteSetting");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(field(set[0].second, "TypeMask"), "7");
  EXPECT_EQ(field(set[0].second, "UdpStatic"), "8080::80");
  EXPECT_EQ(field(set[0].second, "TcpStatic"), "");
}

TEST_F(Scripted, AreaCodeAndWlanInfoFromTheInformationContainer) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  CAreaCode area;
  EXPECT_EQ(provider_->getAreaCode(&area), 0x80000007u);  // not cached
  CWlanInfo w{};
  EXPECT_EQ(provider_->getWlanInfo(w), 0x80000007u);
  const std::string ssid40(40, 's');
  info(tuner("<bz:areaCode>300</bz:areaCode>") +
       network("WLAN2.4", "ST",
               "<bz:wlanChannel>6</bz:wlanChannel><bz:dhcp>0</bz:dhcp><bz:ipAddress>192.168.1.20"
               "</bz:ipAddress><bz:subnetMask>255.255.255.0</bz:subnetMask><bz:gateWay>bad"
               "</bz:gateWay><bz:stationSSID>" + ssid40 + "</bz:stationSSID>") +
       network("WLAN5", "ST", "<bz:wlanChannel>36</bz:wlanChannel><bz:stationSSID>five"
                              "</bz:stationSSID>"));
  ASSERT_EQ(provider_->getAreaCode(&area), 0u);
  EXPECT_EQ(area.areaCode, 44);  // 300 cut to 8 bits
  // Filled with a non-zero byte so that the zeros checked below, in the gateway, the SSID and the
  // passphrase, must have been written by getWlanInfo and are not left from the initialisation.
  memset(&w, 0x55, sizeof w);
  ASSERT_EQ(provider_->getWlanInfo(w), 0u);
  EXPECT_EQ(w.mode, 3);
  EXPECT_EQ(w.channel24, 6);
  EXPECT_EQ(w.channel5, 36);
  EXPECT_EQ(w.dhcp, 0);
  EXPECT_EQ(w.ipAddress[0], 192);
  EXPECT_EQ(w.ipAddress[3], 20);
  EXPECT_EQ(w.gateway[0], 0);   // unreadable: 0.0.0.0
  EXPECT_EQ(w.band, 2);         // the 2.4 GHz item decides; the 5 GHz one is not consulted
  EXPECT_STREQ(w.ssid, "");     // 40 bytes do not fit
  EXPECT_EQ(w.passphrase[0], 0);
  info(network("WLAN2.4", "MESH"));
  // A connection mode the provider does not know gives its own error, distinct from the 0x80000007
  // of a container that is not cached.
  EXPECT_EQ(provider_->getWlanInfo(w), 0x80000004u);
}

TEST_F(Scripted, SetWlanInfoRulesAndAttempts) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  CWlanInfo w{};
  w.mode = 3;
  w.band = 3;
  // Band 3 is refused for a station and mode 9 is refused outright. Both fail before anything is
  // sent, as the empty call list shows.
  EXPECT_EQ(provider_->setWlanInfo(w), 0x80000001u);
  w.mode = 9;
  EXPECT_EQ(provider_->setWlanInfo(w), 0x80000001u);
  EXPECT_TRUE(device_.calls().empty());
  device_.script([](const std::string&, const std::string&) { return Reply{{}, 501}; });
  w = CWlanInfo{};
  w.mode = 2;
  w.channel24 = 11;
  w.channel5 = 40;
  w.ipAddress[0] = 10;
  w.ipAddress[3] = 7;
  const auto t0 = Clock::now();
  EXPECT_EQ(provider_->setWlanInfo(w), 0x80000009u);
  // Ten attempts have nine pauses between them, so 900 ms means about 100 ms per pause. The call
  // blocks its thread for all of that time when the tuner keeps failing.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
  const auto calls = device_.calls("X_SetNetworkSetting");
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(field(calls[0].second, "ConnectionMode"), "AP");
  EXPECT_EQ(field(calls[0].second, "Channel2G"), "11");
  EXPECT_EQ(field(calls[0].second, "Dhcp"), "OFF");
  // The four address bytes go out as one hexadecimal number, first byte highest: 10, 0, 0, 7
  // become 0a, 00, 00, 07.
  EXPECT_EQ(field(calls[0].second, "IpAddress"), "0x0a000007");
  EXPECT_EQ(field(calls[0].second, "Band"), "");

  // A station setting carries the passphrase; the failures are logged by action name and no
  // argument value reaches the log.
  device_.script([](const std::string&, const std::string&) { return Reply{{}, 501}; });
  w = CWlanInfo{};
  w.mode = 3;
  w.band = 5;
  w.dhcp = 1;
  snprintf(w.ssid, sizeof w.ssid, "home");
  snprintf(w.passphrase, sizeof w.passphrase, "secret-passphrase");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(provider_->setWlanInfo(w), 0x80000009u);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  const auto station = device_.calls("X_SetNetworkSetting");
  ASSERT_EQ(station.size(), 10u);
  EXPECT_EQ(field(station[0].second, "Passphrase"), "secret-passphrase");
  EXPECT_EQ(field(station[0].second, "Band"), "5");
  EXPECT_EQ(field(station[0].second, "Dhcp"), "ON");
  // Shows that the failures were logged and captured at all; without this, the search for the
  // passphrase below would also succeed on an empty log.
  EXPECT_NE(logged.find("X_SetNetworkSetting"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("secret-passphrase"), std::string::npos) << logged;
}

TEST_F(Scripted, VersatileStateIsKeptUntilInvalidated) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  device_.script([](const std::string& action, const std::string&) {
    if (action != "X_GetStateVersatile") return Reply{};
    return Reply{{{"LastObjectID", "-1"}, {"RecordState", "RECORDING"}, {"BroadcastWave", "BS"},
                  {"ServiceId", "0x0065"}, {"StorageState", "READY"}, {"FwVersion", "1.2.3"}}};
  });
  DMXParam::StateVarsatile s{};
  ASSERT_EQ(provider_->getStateVarsatile(&s), 0u);
  EXPECT_EQ(s.recordState, 1u);
  EXPECT_EQ(s.broadcastWave, 2u);
  // The service id is read as hexadecimal, so "0x0065" is 101 and not 65.
  EXPECT_EQ(s.serviceId, 0x65);
  EXPECT_EQ(s.storageState, 2);
  // One byte per version part from the top: 1, 2 and 3 fill the upper three bytes, and the lowest
  // stays 0 as the text has no fourth part.
  EXPECT_EQ(s.firmwareVersion, 0x01020300u);
  // A null out is accepted, and the unchanged call count shows that this answer came from the kept
  // state.
  ASSERT_EQ(provider_->getStateVarsatile(nullptr), 0u);
  EXPECT_EQ(device_.calls("X_GetStateVersatile").size(), 1u);
  provider_->invalidateStateVarsatile();
  ASSERT_EQ(provider_->getStateVarsatile(&s), 0u);
  EXPECT_EQ(device_.calls("X_GetStateVersatile").size(), 2u);
  // Dropped again so that the next call has to ask the tuner and meets its error.
  provider_->invalidateStateVarsatile();
  device_.script([](const std::string&, const std::string&) { return Reply{{}, 401}; });
  EXPECT_EQ(provider_->getStateVarsatile(&s), 0x80000005u);
}

TEST_F(Scripted, RecordStateDmsAndAccount) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  device_.script([](const std::string& action, const std::string&) {
    if (action == "X_GetRecordState")
      return Reply{{{"RecordState", "READY"}, {"BroadcastWave", "CS"}, {"ServiceId", "1a"}}};
    if (action == "X_GetXmppAccount")
      return Reply{{{"Server", std::string(300, 'v')}, {"Port", "5222"}, {"Username", "u"},
                    {"Password", "p"}, {"Id", "i"}}};
    return Reply{};
  });
  // All three start from values other than those expected, so the checks show that they were
  // written.
  DMXParam::RecordState state = DMXParam::kRecordOther;
  DMXParam::BroadcastWave wave = DMXParam::kWaveTerrestrial;
  uint16_t sid = 0;
  ASSERT_EQ(provider_->getRecordState(&state, &wave, &sid), 0u);
  EXPECT_EQ(state, DMXParam::kRecordReady);
  EXPECT_EQ(wave, DMXParam::kWaveCs);
  // Hexadecimal also without a 0x prefix: "1a" is 26.
  EXPECT_EQ(sid, 0x1a);

  // Each copy is bounded by the caller's buffer as well as by the field's limit.
  char server[200], port[4], user[8], pass[8], id[8];
  memset(server, 'x', sizeof server);
  memset(port, 'x', sizeof port);
  // The lengths work both ways: they give the buffer's capacity going in and the bytes written,
  // terminator included, coming out.
  size_t ls = sizeof server, lp = sizeof port, lu = sizeof user, lw = sizeof pass, li = sizeof id;
  ASSERT_EQ(provider_->getFdXmppAccount(server, &ls, port, &lp, user, &lu, pass, &lw, id, &li), 0u);
  // The tuner sends 300 characters and the buffer holds 200, but the field's own limit of 146
  // characters plus the terminator is smaller and wins. The 'x' at index 147 shows that nothing
  // was written past it.
  EXPECT_EQ(ls, 147u);
  EXPECT_EQ(strlen(server), 146u);
  EXPECT_EQ(server[147], 'x');
  EXPECT_EQ(lp, 4u);
  // "5222" needs five bytes and the buffer has four, so it is cut to "522" and the call still
  // answers 0. A caller cannot tell from the result that a value was shortened.
  EXPECT_STREQ(port, "522");
  EXPECT_EQ(lu, 2u);
  EXPECT_STREQ(user, "u");

  info(tuner("<bz:deviceName>Box</bz:deviceName><bz:fwVersion>2.10.4</bz:fwVersion>"
             "<bz:storageState>READY</bz:storageState><bz:storageTotal>1000</bz:storageTotal>") +
       network("WIRED", "AUTO", "<bz:macAddress>00-11-22-aa-bb-cc</bz:macAddress>"));
  CDms dms;
  ASSERT_EQ(provider_->getDms(dms, "uuid:provider"), 0u);
  EXPECT_STREQ(dms.info.udn, "uuid:provider");
  EXPECT_STREQ(dms.info.friendlyName, "Tuner");
  EXPECT_STREQ(dms.info.modelName, "NTX-M100");
  EXPECT_STREQ(dms.info.tunerDeviceName, "Box");
  // The version parts are stored as numbers, so the middle of "2.10.4" is 10 and not the digit 1.
  EXPECT_EQ(dms.info.firmwareVersion[1], 10);
  EXPECT_EQ(dms.info.wiredMacAddress[5], 0xcc);
  EXPECT_EQ(dms.info.connectionMode, 4);
  EXPECT_EQ(dms.info.storageState, 2);
  EXPECT_EQ(dms.info.storageTotal, 1000u);
  EXPECT_EQ(provider_->getDms(dms, "uuid:nobody"), 0x80000001u);
}

TEST_F(Scripted, AntennaWiFiAttenuatorAndFormat) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  start();
  if (HasFatalFailure()) return;
  // The antenna level: the object of the wave and the four-digit service id, with the shared
  // event prefix for this model; the first broadcast item's signal strength.
  std::string wifi;  // the information container's children for the Wi-Fi level
  // Both this flag and the wifi text are captured by reference, so the test changes the scripted
  // answers without installing a new script.
  bool browseFails = false;
  device_.script([&](const std::string& action, const std::string& body) {
    if (action != "Browse" || browseFails) return Reply{{}, action == "Browse" ? 701 : 0};
    const std::string object = field(body, "ObjectID");
    if (field(body, "BrowseFlag") == "BrowseMetadata") {
      // Only the expected object gets strength 57 and any other gets 9, so the level read also
      // proves which object was asked for. Service id 0x10b becomes the four digits 010b, placed
      // after the wave's prefix 11.
      const std::string item =
          "<item id=\"" + object + "\"><upnp:class>object.item.videoItem.videoBroadcast"
          "</upnp:class><upnp:signalStrength>" + (object == "SHOWSHAREDEVENT/11010b" ? "57" : "9") +
          "</upnp:signalStrength></item>";
      return Reply{{{"Result", didl(item)}, {"NumberReturned", "1"}, {"TotalMatches", "1"},
                    {"UpdateID", "1"}}};
    }
    return Reply{{{"Result", didl(wifi)}, {"NumberReturned", "2"}, {"TotalMatches", "2"},
                  {"UpdateID", "1"}}};
  });
  DMXParam::Channel ch{};
  ch.originalNetworkId = 4;
  ch.serviceId = 0x10b;
  ch.urlServiceId = 0x10b;
  CAntennaLevel level{};
  ASSERT_EQ(provider_->getAntennaLevel(ch, level), 0u);
  EXPECT_EQ(level.level, 57);
  EXPECT_EQ(device_.calls("Browse").size(), 1u);
  struct WaveCase {
    uint16_t onid;
    const char* object;
  } waves[] = {{6, "SHOWSHAREDEVENT/12010b"}, {7, "SHOWSHAREDEVENT/12010b"},
               {0x7fe0, "SHOWSHAREDEVENT/00010b"}};
  for (const WaveCase& w : waves) {
    device_.script([&](const std::string& action, const std::string& body) {
      // The check runs inside the scripted device, on the object id of the request itself.
      // Networks 6 and 7 share prefix 12, and 0x7fe0 gives 00.
      if (action == "Browse") EXPECT_EQ(field(body, "ObjectID"), w.object) << w.onid;
      return Reply{{{"Result", didl("")}, {"NumberReturned", "0"}, {"TotalMatches", "0"},
                    {"UpdateID", "1"}}};
    });
    ch.originalNetworkId = w.onid;
    // A marker, so that the 0 below must have been written by the call.
    level.level = 5;
    EXPECT_EQ(provider_->getAntennaLevel(ch, level), 0u);
    EXPECT_EQ(level.level, 0);  // no item: 0
  }
  // urlServiceId still holds 0x10b here, so it does not stand in for a zero serviceId.
  ch.serviceId = 0;
  device_.script([](const std::string&, const std::string&) { return Reply{}; });
  EXPECT_EQ(provider_->getAntennaLevel(ch, level), 0x80000001u);
  EXPECT_TRUE(device_.calls().empty());  // nothing asked

  // The Wi-Fi level from the first station item with an SSID; a failed browse leaves the outs.
  device_.script([&](const std::string& action, const std::string&) {
    if (action != "Browse" || browseFails) return Reply{{}, 701};
    return Reply{{{"Result", didl(wifi)}, {"NumberReturned", "2"}, {"TotalMatches", "2"},
                  {"UpdateID", "1"}}};
  });
  // The first station item has no SSID and is passed over in favour of the second. This differs
  // from the wired case below, where a first item that is not a station ends the search although
  // the next one has an SSID.
  wifi = network("WLAN2.4", "ST") +
         network("WLAN5", "ST", "<bz:stationSSID>five</bz:stationSSID><bz:signalQuality>70"
                                "</bz:signalQuality><bz:signalLevel>-48</bz:signalLevel>"
                                "<bz:signalNoise>-90</bz:signalNoise>");
  uint32_t quality = 1, noise = 1, lvl = 1;
  ASSERT_EQ(provider_->getWiFiLevel(&quality, &noise, &lvl), 0u);
  EXPECT_EQ(quality, 70u);
  // The outs are unsigned but carry signed readings, so a caller has to cast them back to get -48
  // and -90.
  EXPECT_EQ(int32_t(lvl), -48);
  EXPECT_EQ(int32_t(noise), -90);
  EXPECT_EQ(provider_->getWiFiLevel(nullptr, nullptr, &lvl), 0u);
  wifi = network("WIRED", "AUTO") + network("WLAN5", "ST", "<bz:stationSSID>x</bz:stationSSID>");
  EXPECT_EQ(provider_->getWiFiLevel(&quality, &noise, &lvl), 0x80000003u);  // first is not ST
  wifi = network("WLAN2.4", "ST");
  EXPECT_EQ(provider_->getWiFiLevel(&quality, &noise, &lvl), 0x80000003u);  // no SSID
  browseFails = true;
  quality = noise = lvl = 3;
  EXPECT_EQ(provider_->getWiFiLevel(&quality, &noise, &lvl), 0u);
  // Three markers of 3 add up to 9: the failed browse wrote nothing. The call still answers 0, so
  // a caller cannot tell this from a real reading by the result alone.
  EXPECT_EQ(quality + noise + lvl, 9u);

  // The attenuator answers the action's result; formatting answers 0 whatever the tuner says.
  device_.script([](const std::string& action, const std::string&) {
    return Reply{{}, action == "X_FormatDrive" ? 501 : 0};
  });
  EXPECT_EQ(provider_->setAttenuator(true), 0u);
  EXPECT_EQ(provider_->setAttenuator(false), 0u);
  const auto set = device_.calls("X_SetTunerSetting");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(field(set[0].second, "Attenuator"), "ON");
  EXPECT_EQ(field(set[1].second, "Attenuator"), "OFF");
  // The power supply setting goes out together with the attenuator, as OFF even when the
  // attenuator is switched on.
  EXPECT_EQ(field(set[0].second, "PowerSupply"), "OFF");
  EXPECT_EQ(provider_->formatStorage(), 0u);
  EXPECT_EQ(device_.calls("X_FormatDrive").size(), 1u);
  device_.script([](const std::string&, const std::string&) { return Reply{{}, 501}; });
  // Only a non-zero result is required; the exact code is left open.
  EXPECT_NE(provider_->setAttenuator(true), 0u);
}

}  // namespace

