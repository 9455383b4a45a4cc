// The remote-viewing client against prosody (tools/xmpp-test, TLS checked against its test CA
// through the setting "RemoteViewingCAFile") in a private network namespace, with an engine of
// the test as the tuner: the login over an allowed address and over another one, the tuner's
// presence, the three tunnels and their all-open report, bytes carried by the request tunnel,
// the data tunnel opened once for two calls and its close, a tunnel the tuner opens towards the
// client (declined: it reaches nothing here), and the end of a client whose login the engine
// refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/xmpp-test/xmpp_test.h"
#include "tv-app/remote/qvjf/tests/engine_end.h"
#include "tv-app/remote/qvjf_client.h"
#include "tv-app/remote/tests/account_fields.h"

namespace {

using mirsk::kQvjfClientDataTunnel;
using mirsk::kQvjfClientRequestTunnel;
using mirsk::kQvjfClientStreamTunnel;
using mirsk::kQvkfClientEventingTunnel;
using qvjf_test::EngineEnd;

constexpr const char* kInside = "QUARN_REMOTE_CLIENT_NETNS";
constexpr const char* kTuner = "tuner.0123456789abcdef";

int Listener(int port = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A port free now (its listener closed at once).
int FreePort() {
  const int fd = Listener();
  const int port = PortOf(fd);
  ::close(fd);
  return port;
}

// A loopback server that answers each connection's first line with "echo: " and the line.
class EchoServer {
 public:
  EchoServer() : fd_(Listener()) {
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted;
        char buf[256];
        std::string line;
        pollfd p{c, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
          const ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          line.append(buf, static_cast<size_t>(n));
        }
        const std::string reply = "echo: " + line;
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return PortOf(fd_); }
  std::atomic<int> accepted{0};

 private:
  int fd_;
  std::thread thread_;
};

// One line through a local port; the answer.
std::string Ask(int port, const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string out = line + "\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    char buf[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

uint32_t Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

struct Delegate : mirsk::QvjfClientDelegate {
  std::vector<std::string> calls;
  mirsk::QvjfClient* client = nullptr;
  bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  void qvjfClientLoggedIn(bool ok) override {
    calls.push_back(ok ? "login YES" : "login NO");
    if (ok && client) client->start();
  }
  void qvjfClientDisconnected() override { calls.push_back("disconnected"); }
  void qvjfClientConfirmedPeerPresence(bool ok) override { calls.push_back(ok ? "presence YES" : "presence NO"); }
  void qvjfClientTunnelFailed() override { calls.push_back("failed"); }
  void qvjfClientStartedWithHostPort(uint32_t hostPort, uint32_t port) override {
    calls.push_back("started");
    eventing = {hostPort, port};
  }
  void qvjfClientStartedDataTunnel() override { calls.push_back("data"); }
  void qvjfClientTunnelClosed(const std::string& name) override { calls.push_back("closed " + name); }
  std::pair<uint32_t, uint32_t> eventing;
};

bool PumpUntil(const std::function<bool()>& done, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) quarn::RunLoop::main().run_once(10);
  return done();
}

class ClientTunnel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv(kInside)) return;
    std::system("ip link set lo up && ip link add d0 type veth peer name d1 && ip addr add 192.168.1.5/24 dev d0 && "
                "ip addr add 10.0.0.7/24 dev d0 && ip link set d1 up && ip link set d0 up");
    dir_ = new quarn::testing::TempDir("remote-client");
    service_ = new quarn::testing::XmppTestService();
    ASSERT_TRUE(service_->Start(dir_->path() + "/service",
                                "--listen 192.168.1.5 --listen 10.0.0.7 --listen 127.0.0.1 --account home:homepass "
                                "--param keep_alive=0"));
    quarn::UserDefaults::reset_standard();
    quarn::UserDefaults::standard().set(mirsk::kRemoteViewingCAFileSetting, quarn::Value(service_->ca()));
    ASSERT_TRUE(mirsk::QvjfClientInitialize());
    ASSERT_TRUE(mirsk::QvjfClientInitialize()) << "once done, at once";
  }
  static void TearDownTestSuite() {
    if (!service_) return;
    QvjfAgent_Term();
    delete service_;
    delete dir_;
    service_ = nullptr;
  }
  void SetUp() override {
    // Each test's own home: the suite's CA setting goes with it.
    quarn::UserDefaults::reset_standard();
    if (service_) quarn::UserDefaults::standard().set(mirsk::kRemoteViewingCAFileSetting, quarn::Value(service_->ca()));
  }

  static quarn::Dictionary Account(const char* host, const char* name = "home@qvjf.test") {
    return remote_test::Account(host, service_->c2s_port, name, "homepass", "tuner.*");
  }
  static quarn::Value Entry(int local, int remote) {
    return quarn::Value(quarn::Dictionary{{"Local", int64_t(local)}, {"Remote", int64_t(remote)}});
  }

  static quarn::testing::TempDir* dir_;
  static quarn::testing::XmppTestService* service_;
};
quarn::testing::TempDir* ClientTunnel::dir_ = nullptr;
quarn::testing::XmppTestService* ClientTunnel::service_ = nullptr;

TEST_F(ClientTunnel, LoginOnlyOverAnAllowedAddress) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  const struct {
    const char* host;
    const char* call;
  } cases[] = {{"192.168.1.5", "login YES"}, {"10.0.0.7", "login NO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Delegate d;
    auto client = mirsk::makeQvjfClient(Account(c.host), {}, &d, {Address("192.168.1.5")});
    client->login();
    ASSERT_TRUE(PumpUntil([&] { return !d.calls.empty(); })) << "no login report";
    EXPECT_EQ(d.calls.front(), c.call);
    client->stop();
  }
}

TEST_F(ClientTunnel, TunnelsToTheTunerCarryAndItsOwnAreDeclined) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  EchoServer request, stream, data, eventing;
  EngineEnd tuner;
  ASSERT_TRUE(tuner.Login(service_->c2s_port, "home@qvjf.test", "homepass", kTuner));
  const int requestLocal = FreePort(), streamLocal = FreePort(), dataLocal = FreePort();
  const quarn::Dictionary map = {{kQvjfClientRequestTunnel, Entry(requestLocal, request.port())},
                                 {kQvjfClientStreamTunnel, Entry(streamLocal, stream.port())},
                                 {kQvjfClientDataTunnel, Entry(dataLocal, data.port())},
                                 {kQvkfClientEventingTunnel, Entry(eventing.port(), eventing.port())}};
  Delegate d;
  auto client = mirsk::makeQvjfClient(Account("192.168.1.5"), map, &d, {Address("192.168.1.5")});
  d.client = client.get();
  client->login();
  ASSERT_TRUE(PumpUntil([&] { return d.has("started"); })) << ::testing::PrintToString(d.calls);
  EXPECT_TRUE(d.has("presence YES")) << ::testing::PrintToString(d.calls);
  // The eventing tunnel: the tuner listens from the client's port upward (taken here by the
  // client's own server) and forwards to it.
  EXPECT_EQ(d.eventing.first, static_cast<uint32_t>(eventing.port()));
  EXPECT_GT(d.eventing.second, d.eventing.first);
  EXPECT_EQ(Ask(requestLocal, "description"), "echo: description\n");
  EXPECT_EQ(Ask(streamLocal, "stream"), "echo: stream\n");
  EXPECT_EQ(Ask(static_cast<int>(d.eventing.second), "event"), "echo: event\n") << "from the tuner's side";

  // Two calls, one data tunnel.
  client->startDataTunnel();
  client->startDataTunnel();
  ASSERT_TRUE(PumpUntil([&] { return d.has("data"); }));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "data"), 1);
  int incoming = 0;
  for (const auto& r : tuner.All()) incoming += r.what == 't' && r.event == QVJF_TUNNEL_EVENT_INCOMING;
  EXPECT_EQ(incoming, 4) << "request, stream, eventing and one data tunnel";
  EXPECT_EQ(Ask(dataLocal, "data"), "echo: data\n");

  // The tuner closes the data tunnel: a close, not a failure.
  const int dataIncoming = tuner.Wait([&](const qvjf_test::Report& r) {
    return r.what == 't' && r.event == QVJF_TUNNEL_EVENT_INCOMING && r.hostport == data.port();
  }, 1000);
  ASSERT_GE(dataIncoming, 0);
  QVJF_CloseTunnel(tuner.engine, tuner.At(dataIncoming).tunnel, 0);
  ASSERT_TRUE(PumpUntil([&] { return d.has(std::string("closed ") + kQvjfClientDataTunnel); }))
      << ::testing::PrintToString(d.calls);
  EXPECT_FALSE(d.has("failed"));

  // A tunnel the tuner opens towards the client, naming a port the client listens on: declined,
  // so nothing reaches that port through it.
  EchoServer target;
  std::string client_jid;
  for (const auto& r : tuner.All())
    if (r.what == 'p' && r.event == QVJF_PRESENCE_CHAT && r.text.find("/klnm") != std::string::npos) client_jid = r.text;
  ASSERT_FALSE(client_jid.empty());
  const int towards = FreePort();
  QvjfTunnel* t = nullptr;
  const size_t before = tuner.Count();
  ASSERT_EQ(QVJF_OpenTunnel(tuner.engine, client_jid.c_str(), 4, 6, 0, "127.0.0.1", towards, "127.0.0.1", target.port(),
                            3, 0, &t),
            0);
  EXPECT_GE(tuner.WaitTunnel(t, QVJF_TUNNEL_EVENT_CLOSED, 15000, before), 0) << "the client declined";
  EXPECT_LT(tuner.WaitTunnel(t, QVJF_TUNNEL_EVENT_OPENED, 0, before), 0);
  Ask(towards, "anyone?");
  EXPECT_EQ(target.accepted.load(), 0);

  const auto stopped = std::chrono::steady_clock::now();
  client->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
}

// A name that is no JID: the engine refuses the login; stop still returns.
TEST_F(ClientTunnel, StopReturnsAfterARefusedLogin) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  Delegate d;
  auto client = mirsk::makeQvjfClient(Account("192.168.1.5", "not a jid"), {}, &d, {Address("192.168.1.5")});
  client->login();
  auto stopped = std::async(std::launch::async, [&] { client->stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "stop waits for ever";
}

}  // namespace
