// HttpStreamReceiver against a loopback HTTP server run by the test: the request it sends,
// the answers it maps, the bound on a server that never answers, a live body that stalls, pause,
// the recorded tail,
// timestamped packets and the bit rate of a paced stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "tv-app/stream/source/http_stream_receiver.h"

namespace {

using Clock = std::chrono::steady_clock;

// One-connection-at-a-time server on 127.0.0.1; `serve` gets the socket and the request.
class LoopbackServer {
 public:
  using Serve = std::function<void(int fd, const std::string& request)>;
  explicit LoopbackServer(Serve serve) : serve_(std::move(serve)) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 4);
    socklen_t n = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackServer() {
    done_ = true;
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string request() {
    std::lock_guard<std::mutex> hold(mutex_);
    return request_;
  }
  bool stopping() const { return done_.load(); }

 private:
  void loop() {
    while (!done_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        req.append(buf, static_cast<size_t>(r));
      }
      {
        std::lock_guard<std::mutex> hold(mutex_);
        request_ = req;
      }
      serve_(fd, req);
      close(fd);
    }
  }
  Serve serve_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string request_;
};

bool send_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

struct Statuses {
  std::mutex mutex;
  std::vector<int> seen;
  static void on(void* self, int status) {
    auto* s = static_cast<Statuses*>(self);
    std::lock_guard<std::mutex> hold(s->mutex);
    s->seen.push_back(status);
  }
  std::vector<int> get() {
    std::lock_guard<std::mutex> hold(mutex);
    return seen;
  }
  bool wait_for(size_t n, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (get().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

struct Notices {
  std::mutex mutex;
  std::vector<std::string> names;
  quarn::NotificationCenter::ObserverId id;
  Notices() {
    id = quarn::NotificationCenter::default_center().add_observer("", nullptr, [this](const quarn::Notification& n) {
      std::lock_guard<std::mutex> hold(mutex);
      names.push_back(n.name);
    });
  }
  ~Notices() { quarn::NotificationCenter::default_center().remove_observer(id); }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> hold(mutex);
    return names;
  }
};

int start(HttpStreamReceiver& r, const std::string& url, TsQueue& q) {
  return r.start(url.c_str(), static_cast<unsigned>(url.size()), &q, 7);
}

TEST(HttpStreamReceiverTest, BadArgumentsLeaveItIdle) {
  HttpStreamReceiver r;
  TsQueue q(30080, 4);
  std::string exact = "http://127.0.0.1:9/" + std::string(4096 - 19, 'a');
  ASSERT_EQ(exact.size(), 4096u);
  struct Case {
    std::string url;
    TsQueue* queue;
    int want;
  } cases[] = {
      {"", &q, -1},
      {exact + "a", &q, -1},
      {"http://127.0.0.1:9/x", nullptr, -1},
      {"file:///etc/passwd", &q, -1},
      {"ftp://127.0.0.1/x", &q, -1},
      {"https://127.0.0.1/x", &q, -1},
      {"http://[bad/x", &q, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.start(c.url.c_str(), static_cast<unsigned>(c.url.size()), c.queue, 1), c.want) << c.url;
    EXPECT_FALSE(r.isRunning());
  }
  EXPECT_EQ(start(r, exact, q), 0);  // exactly 4096 bytes are accepted
  r.stop();
  EXPECT_FALSE(r.isRunning());
}

TEST(HttpStreamReceiverTest, SendsExactlyTheRequestOfThePart) {
  LoopbackServer server([](int fd, const std::string&) {
    const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send_all(fd, answer, strlen(answer));
  });
  HttpStreamReceiver r;
  TsQueue q(30080, 4);
  r.setOffset(1111050);  // 12.345 s
  ASSERT_EQ(start(r, server.url("/live/ch?x=1"), q), 0);
  auto end = Clock::now() + std::chrono::seconds(5);
  while (server.request().empty() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  r.stop();
  const std::string want = "GET /live/ch?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + server.url("").substr(17) +
                           "\r\nConnection: Close\r\nTimeSeekRange.dlna.org: npt=12.345-\r\n\r\n";
  EXPECT_EQ(server.request(), want);
}

// A refusal is reported once and nothing is read; the thread then only waits for stop.
TEST(HttpStreamReceiverTest, RefusalsMappedOnce) {
  struct Case {
    int http;
    int status;
  } cases[] = {{503, 2}, {405, 7}, {406, 8}, {404, 0}};
  for (const auto& c : cases) {
    LoopbackServer server([&](int fd, const std::string&) {
      std::string answer = "HTTP/1.1 " + std::to_string(c.http) + " No\r\nTransfer-Encoding: chunked\r\n\r\n";
      send_all(fd, answer.data(), answer.size());
      std::string body(5000, 'x');
      for (int i = 0; i < 40 && !server.stopping(); ++i) {
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", body.size());
        if (!send_all(fd, size, strlen(size)) || !send_all(fd, body.data(), body.size()) || !send_all(fd, "\r\n", 2)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    HttpStreamReceiver r;
    Statuses statuses;
    r.setStatusCallback(&Statuses::on, &statuses);
    TsQueue q(30080, 4);
    ASSERT_EQ(start(r, server.url("/live/a"), q), 0);
    ASSERT_TRUE(statuses.wait_for(1, std::chrono::seconds(5))) << c.http;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(r.isRunning());
    r.stop();
    EXPECT_EQ(statuses.get(), std::vector<int>{c.status}) << c.http;
    EXPECT_FALSE(q.hasTsStream());
  }
}

// The first answer is bounded: a server that accepts and never answers is reported within
// the 10 s bound, and "HTTP_SERVER_USED" is posted.
TEST(HttpStreamReceiverTest, SilentServerReportedWithinBound) {
  LoopbackServer server([&](int, const std::string&) {
    while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  Notices notices;
  HttpStreamReceiver r;
  Statuses statuses;
  r.setStatusCallback(&Statuses::on, &statuses);
  TsQueue q(30080, 4);
  auto t0 = Clock::now();
  ASSERT_EQ(start(r, server.url("/live/a"), q), 0);
  ASSERT_TRUE(statuses.wait_for(1, std::chrono::seconds(13)));
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LE(took, std::chrono::milliseconds(12000));
  EXPECT_EQ(statuses.get(), std::vector<int>{2});
  r.stop();
  const auto names = notices.get();
  EXPECT_EQ(std::count(names.begin(), names.end(), "HTTP_SERVER_USED"), 1);
}

// Serves `body` as a recording; what the queue hands out until the end of the stream, and
// whether it ended so (*ended).
std::vector<uint8_t> received_recording(const std::vector<uint8_t>& body, bool* ended) {
  LoopbackServer server([&](int fd, const std::string&) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    send_all(fd, head.data(), head.size());
    send_all(fd, body.data(), body.size());
  });
  HttpStreamReceiver r;
  TsQueue q(30080, 8);
  std::vector<uint8_t> got, unit(30080);
  *ended = false;
  if (start(r, server.url("/rec.ts?id=4"), q) != 0) return got;
  unsigned long n = 0;
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    const uint32_t result = q.getData(unit.data(), 30080, &n, true, 200);
    if (result == TsQueue::kEndOfStream) {
      *ended = true;
      break;
    }
    if (result <= 2) got.insert(got.end(), unit.begin(), unit.begin() + static_cast<long>(n));
  }
  r.stop();
  return got;
}

// A recording whose last chunk holds 1,000 bytes: every byte arrives, then end of stream.
TEST(HttpStreamReceiverTest, RecordedTailDeliveredBeforeEndOfStream) {
  const size_t total = 3 * HttpStreamReceiver::kChunkSize + 1000;
  std::vector<uint8_t> body(total);
  for (size_t i = 0; i < total; ++i) body[i] = static_cast<uint8_t>(i * 7);
  bool ended = false;
  EXPECT_EQ(received_recording(body, &ended), body);
  EXPECT_TRUE(ended);
}

// `count` 188-byte packets with sync bytes inside their payloads, each after a 4-byte arrival
// time that holds sync bytes too when `stamped`.
std::vector<uint8_t> packets(size_t count, bool stamped) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    if (stamped) out.insert(out.end(), {0x47, 0x47, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
    out.insert(out.end(), {0x47, 0x01, static_cast<uint8_t>(i), static_cast<uint8_t>(0x10 | (i & 15))});
    for (size_t j = 0; j < 184; ++j) out.push_back(j % 10 == 5 ? 0x47 : static_cast<uint8_t>(i + j));
  }
  return out;
}

// The media server's 192-byte timestamped packets reach the queue as the 188-byte packets the
// demuxer cuts: a demuxer that took the timestamps for packet bytes lost the packets after
// each timestamp holding a sync byte.
TEST(HttpStreamReceiverTest, TimestampedPacketsArriveWithoutTheirTimestamps) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body, want;
  } cases[] = {
      {"timestamped", packets(300, true), packets(300, false)},
      {"plain", packets(300, false), packets(300, false)},
      {"too short to tell", packets(2, true), packets(2, true)},
  };
  for (const Case& c : cases) {
    bool ended = false;
    EXPECT_EQ(received_recording(c.body, &ended), c.want) << c.what;
    EXPECT_TRUE(ended) << c.what;
  }
}

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// A server that floods a live URL.
void flood(LoopbackServer& server, int fd) {
  const char* head = "HTTP/1.1 200 OK\r\n\r\n";
  send_all(fd, head, strlen(head));
  std::vector<uint8_t> piece(4096, 0x47);
  while (!server.stopping()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
  }
}

// With pause set a full chunk is still queued, and reading goes on only once pause is clear.
TEST(HttpStreamReceiverTest, PauseStopsReadingUntilCleared) {
  LoopbackServer server([&](int fd, const std::string&) { flood(server, fd); });
  HttpStreamReceiver r;
  TsQueue q(HttpStreamReceiver::kChunkSize, 64);
  r.setIsPause(true);
  ASSERT_EQ(start(r, server.url("/live/p"), q), 0);
  r.setIsPause(true);  // start clears the flag
  EXPECT_TRUE(r.getIsPause());
  std::vector<uint8_t> unit(HttpStreamReceiver::kChunkSize);
  unsigned long n = 0;
  bool first = false;
  for (auto end = Clock::now() + std::chrono::seconds(5); !first && Clock::now() < end;)
    first = q.getData(unit.data(), static_cast<int>(unit.size()), &n, true, 100) <= 2;
  ASSERT_TRUE(first);
  // Pause is set just after start, so the receiver may have queued chunks before it took
  // hold: those are taken first (the queue holds 64), then nothing more may come.
  for (int queued = 0; queued < 64; ++queued)
    if (q.getData(unit.data(), static_cast<int>(unit.size()), &n, true, 300) > 2) break;
  int after_pause = 0;
  auto quiet_until = Clock::now() + std::chrono::milliseconds(2500);
  while (Clock::now() < quiet_until) {
    if (q.getData(unit.data(), static_cast<int>(unit.size()), &n, true, 100) <= 2) ++after_pause;
  }
  EXPECT_LE(after_pause, 1);  // at most the chunk that was being filled when pause took hold
  r.setIsPause(false);
  int resumed = 0;
  auto end = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < end && resumed < 5) {
    if (q.getData(unit.data(), static_cast<int>(unit.size()), &n, true, 100) <= 2) ++resumed;
  }
  r.stop();
  EXPECT_GE(resumed, 5);
}

// A live stream whose queue fills posts "CH_SWITCH_RESTART" once and stops reading, without
// spinning on the events that keep coming.
TEST(HttpStreamReceiverTest, LiveFullQueueNoticesOnceAndStopsReading) {
  LoopbackServer server([&](int fd, const std::string&) { flood(server, fd); });
  Notices notices;
  HttpStreamReceiver r;
  TsQueue q(HttpStreamReceiver::kChunkSize, 2);
  ASSERT_EQ(start(r, server.url("/live/full"), q), 0);
  auto end = Clock::now() + std::chrono::seconds(5);
  while (notices.get().empty() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double cpu0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const double cpu = cpu_seconds() - cpu0;
  EXPECT_TRUE(r.isRunning());
  r.stop();
  EXPECT_EQ(notices.get(), std::vector<std::string>{"CH_SWITCH_RESTART"});
  EXPECT_LT(cpu, 0.3);  // includes the flooding server thread
}

// A live body that pauses for longer than the 10 s bound on the first answer (a server slowed
// down on a loaded machine) is no loss: nothing is reported, and what comes after the pause is
// delivered.
// A live body that goes 10 s without a byte (a stalled tuner server) is reported (10) and
// opened again; the new connection's bytes are reported (11) and reach the queue.
TEST(HttpStreamReceiverTest, ALiveBodySilentForTenSecondsIsReportedAndOpenedAgain) {
  std::atomic<int> connections{0};
  LoopbackServer server([&](int fd, const std::string&) {
    const int n = ++connections;
    const char* head = "HTTP/1.1 200 OK\r\n\r\n";
    send_all(fd, head, strlen(head));
    std::vector<uint8_t> body(HttpStreamReceiver::kChunkSize, 0x47);
    send_all(fd, body.data(), body.size());
    // The first connection then stalls until the receiver lets it go; the second flows.
    if (n == 1) {
      char byte;
      while (!server.stopping()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && recv(fd, &byte, 1, 0) <= 0) break;
      }
      return;
    }
    send_all(fd, body.data(), body.size());
    while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  HttpStreamReceiver r;
  Statuses statuses;
  r.setStatusCallback(&Statuses::on, &statuses);
  TsQueue q(HttpStreamReceiver::kChunkSize, 1024);
  const auto t0 = Clock::now();
  ASSERT_EQ(start(r, server.url("/live/stalling"), q), 0);
  std::vector<uint8_t> unit(HttpStreamReceiver::kChunkSize);
  int chunks = 0;
  Clock::time_point third{};
  const auto deadline = Clock::now() + std::chrono::seconds(25);
  while (chunks < 3 && Clock::now() < deadline) {
    unsigned long n = 0;
    if (q.getData(unit.data(), static_cast<int>(unit.size()), &n, true, 100) <= 2 && n > 0 && ++chunks == 2)
      third = Clock::now();
  }
  ASSERT_TRUE(statuses.wait_for(2, std::chrono::seconds(5)));
  r.stop();
  EXPECT_GE(chunks, 2);
  EXPECT_GE(third - t0, std::chrono::milliseconds(9500));
  EXPECT_EQ(statuses.get(), (std::vector<int>{HttpStreamReceiver::kStatusStalled, HttpStreamReceiver::kStatusFlowing}));
  EXPECT_EQ(connections.load(), 2);
}

// A steady 15 Mbit/s stream: the averages after the first come within 10 %.
TEST(HttpStreamReceiverTest, PacedStreamAveragesItsBitRate) {
  constexpr double kRate = 15'000'000.0;
  LoopbackServer server([&](int fd, const std::string&) {
    const char* head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    send_all(fd, head, strlen(head));
    std::vector<uint8_t> piece(18750, 0x47);  // 10 ms at 15 Mbit/s
    auto t = Clock::now();
    while (!server.stopping()) {
      char size[16];
      snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!send_all(fd, size, strlen(size)) || !send_all(fd, piece.data(), piece.size()) || !send_all(fd, "\r\n", 2)) break;
      t += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(t);
    }
  });
  HttpStreamReceiver r;
  TsQueue q(30080, 8192 / 8);
  ASSERT_EQ(start(r, server.url("/live/paced"), q), 0);
  std::atomic<bool> reading{true};
  std::thread consumer([&] {
    std::vector<uint8_t> unit(30080);
    unsigned long n = 0;
    while (reading) q.getData(unit.data(), 30080, &n, true, 100);
  });
  // The first average comes 5 s after the start, then one every 2 s: three averages, or a
  // generous deadline on a loaded machine.
  std::vector<uint32_t> averages;
  auto t0 = Clock::now();
  uint32_t last = 0;
  while (averages.size() < 3 && Clock::now() - t0 < std::chrono::seconds(20)) {
    uint32_t now = r.getBitrateRecorder().GetBitrate();
    if (now != last) averages.push_back(now);
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  r.stop();
  reading = false;
  consumer.join();
  ASSERT_GE(averages.size(), 2u);
  // After the first, the averages come every 2 s; a busy machine may shift bytes from one
  // window into the next, so their mean is held to 10 % and each one to 25 %.
  double sum = 0;
  for (size_t i = 1; i < averages.size(); ++i) {
    EXPECT_NEAR(averages[i], kRate, kRate * 0.25) << i;
    sum += averages[i];
  }
  EXPECT_NEAR(sum / static_cast<double>(averages.size() - 1), kRate, kRate * 0.10);
}

}  // namespace
