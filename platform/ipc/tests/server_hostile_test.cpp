// The distributed-objects server and its value codec against peers that claim much, send
// slowly or never read.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "platform/framing/data_serializer.h"
#include "platform/framing/proxy_link.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/server.h"
#include "platform/ipc/value_codec.h"
#include "tools/testing/testing.h"
#include "platform/framing/socket_wrapper.h"

using namespace quarn;
using namespace quarn::ipc;

namespace {

void put_u8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + 4);
}

TEST(ValueCodecHostile, ClaimedCountsReserveNothing) {
  // Every level of 64 nested arrays claims as many items as the payload could hold, then the
  // payload ends: refused without setting memory aside for the claimed items.
  std::vector<uint8_t> b;
  for (int level = 0; level < 64; ++level) {
    put_u8(b, static_cast<uint8_t>(Value::Kind::Array));
    put_u32(b, 32u << 20);
  }
  b.resize(size_t(8) << 20, 0xFF);  // 8 MiB: no valid kind byte after the headers
  TunerIFProxy::DataSerializer p;
  p.Write(b.data(), b.size());
  Value out;
  EXPECT_FALSE(decode_value(p, &out));
}

TEST(ValueCodecHostile, BareItemsAreBounded) {
  // More nulls than one payload may decode to: each would cost a whole Value for one byte.
  std::vector<uint8_t> b;
  put_u8(b, static_cast<uint8_t>(Value::Kind::Array));
  const uint32_t n = 1u << 20;
  put_u32(b, n);
  b.resize(b.size() + n, static_cast<uint8_t>(Value::Kind::Null));
  TunerIFProxy::DataSerializer p;
  p.Write(b.data(), b.size());
  Value out;
  EXPECT_FALSE(decode_value(p, &out));
}

struct LoopServer {
  explicit LoopServer(const std::string& name) : server(loop) {
    server.add_method("echo", [](const Peer&, const Array& in, Array& out) {
      out = in;
      return true;
    });
    std::string error;
    EXPECT_TRUE(server.register_name(name, &error)) << error;
  }
  void start() { thread = std::thread([this] { loop.run(); }); }
  ~LoopServer() {
    loop.stop();
    if (thread.joinable()) thread.join();
  }
  template <typename F>
  auto on_loop(F f) {
    std::promise<decltype(f())> done;
    loop.post([&] { done.set_value(f()); });
    return done.get_future().get();
  }
  RunLoop loop;
  Server server;
  std::thread thread;
};

int raw_client(const std::string& name) {
  int fd = -1;
  EXPECT_EQ(TunerIFProxy::OpenClientLink(endpoint_path(name), kRpcConnectionType, &fd),
            TunerIFProxy::kLinkOpen);
  return fd;
}

std::vector<uint8_t> echo_request(size_t data_bytes) {
  TunerIFProxy::DataSerializer req;
  req.WriteCString("echo");
  encode_value(Value(Array{Value(Data(data_bytes, 0x5A))}), req);
  std::vector<uint8_t> b;
  put_u32(b, kRpcCall);
  put_u32(b, req.length);
  auto body = req.Bytes();
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(IpcServerHostile, ClientThatNeverReadsDoesNotStallOthers) {
  LoopServer s("test.NoReader");
  s.start();
  const int hog = raw_client("test.NoReader");
  ASSERT_GE(hog, 0);
  // A client that sends a call with a reply far larger than its socket takes, and never
  // reads it.
  const auto req = echo_request(4u << 20);
  for (size_t sent = 0; sent < req.size();) {
    const ssize_t n = send(hog, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += size_t(n);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Every call of a second client is answered long before the hog's 5 s drop.
  auto c = Connection::connect("test.NoReader");
  ASSERT_TRUE(c);
  const auto start = std::chrono::steady_clock::now();
  Array out;
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(c->call("echo", {Value(i)}, &out, std::chrono::milliseconds(2000)), Status::Ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  close(hog);
}

TEST(IpcServerHostile, PartlySentRequestsShareACappedBudget) {
  LoopServer s("test.Budget");
  s.server.set_buffer_limits(1u << 20, 2u << 20);
  s.start();
  // Three clients each send the header and half of a 900 KiB request; the third finds no
  // room and is not read further, so its senders block until room is made.
  const auto req = echo_request(900u << 10);
  const size_t half = req.size() / 2;
  auto send_all = [](int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
      if (k < 0 && errno == EAGAIN) continue;  // the link's send time-out
      if (k <= 0) return;
      p += k;
      n -= size_t(k);
    }
  };
  std::vector<int> fds;
  std::promise<void> go;
  std::shared_future<void> rest = go.get_future().share();
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(raw_client("test.Budget"));
    ASSERT_GE(fds.back(), 0);
    senders.emplace_back([fd = fds.back(), &req, half, rest, send_all] {
      send_all(fd, req.data(), half);
      rest.wait();
      send_all(fd, req.data() + half, req.size() - half);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t held = s.on_loop([&] { return s.server.buffered(); });
  EXPECT_LE(held, size_t(2u << 20));
  EXPECT_GT(held, 0u);
  // Once the rest arrives, each is answered in turn.
  go.set_value();
  for (int fd : fds) {
    TunerIFProxy::SocketWrapper link(fd);
    uint32_t result = 1;
    ASSERT_EQ(link.recv(&result, 4), 4);
    EXPECT_EQ(result, kRpcOk);
    TunerIFProxy::DataSerializer reply;
    ASSERT_EQ(reply.Deserialize(link, false), 0);
    EXPECT_EQ(reply.length + 8 + 5, req.size());  // the same array, without "echo"
  }
  for (auto& t : senders) t.join();
  for (int fd : fds) close(fd);
  EXPECT_EQ(s.on_loop([&] { return s.server.buffered(); }), 0u);
  // A request larger than the per-request cap ends its connection.
  const int big = raw_client("test.Budget");
  const uint32_t head[2] = {kRpcCall, (1u << 20) + 1};
  ASSERT_EQ(send(big, head, sizeof head, MSG_NOSIGNAL), 8);
  char b;
  EXPECT_EQ(recv(big, &b, 1, 0), 0);
  close(big);
}

}  // namespace

namespace {

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(IpcServerHostile, AcceptBacksOffWhileOutOfDescriptorsAndRecovers) {
  LoopServer s("test.Exhausted");
  s.start();
  int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  {
    quarn::testing::DescriptorExhaustion full;
    ASSERT_EQ(TunerIFProxy::ConnectUnixStream(client, endpoint_path("test.Exhausted")), 0);
    const double cpu = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(cpu_seconds() - cpu, 0.25);  // the loop does not spin on the failing accept
  }
  TunerIFProxy::SocketWrapper link(client);
  ASSERT_TRUE(TunerIFProxy::SendHelloAndPing(link, kRpcConnectionType));
  close(client);
  auto c = Connection::connect("test.Exhausted");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->call("echo", {}), Status::Ok);
}

}  // namespace

#include "platform/ipc/notifications.h"

namespace {

TEST(NotificationsHostile, BurstToASlowObserverLosesNothing) {
  RunLoop observer_loop, poster_loop;
  DistributedNotificationCenter observer(observer_loop), poster(poster_loop);
  std::atomic<int> got{0};
  ASSERT_NE(observer.add_observer("test.Burst", "",
                                  [&](const DistributedNotification&) {
                                    // A slow observer: far slower than the poster.
                                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                                    ++got;
                                  }),
            0u);
  std::thread slow([&] { observer_loop.run(); });
  const int kBurst = 300;
  int reached = 0;
  for (int i = 0; i < kBurst; ++i) reached += poster.post("test.Burst", "", Value(Dictionary{{"i", Value(i)}}));
  EXPECT_EQ(reached, kBurst);
  EXPECT_EQ(poster.dropped(), 0u);
  EXPECT_TRUE(quarn::testing::wait_for([&] { return got.load() == kBurst; }, 10));
  observer_loop.stop();
  slow.join();
}

TEST(NotificationsHostile, AHungObserverCostsABoundedWaitAndTheDropIsReported) {
  RunLoop observer_loop, poster_loop;  // the observer's loop never runs
  DistributedNotificationCenter observer(observer_loop), poster(poster_loop);
  ASSERT_NE(observer.add_observer("test.Hung", "", [](const DistributedNotification&) {}), 0u);
  const int kPosts = 14;
  int reached = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPosts; ++i) reached += poster.post("test.Hung");
  EXPECT_LT(reached, kPosts);  // the queue filled up
  EXPECT_EQ(poster.dropped(), uint64_t(kPosts - reached));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300 * kPosts));
}

}  // namespace
