// The engine through its C interface against prosody and coturn on loopback (tools/xmpp-test,
// TLS checked against the test CA), in a private network namespace of the program's own: login
// and its failures, presence, parameters, keep-alive, tunnels of both entries with the relays
// between local sockets, the checks on tunnel requests, logout and the router mapping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/xmpp-test/xmpp_test.h"
#include "tv-app/remote/qvjf/message_thread.h"
#include "tv-app/remote/qvjf/session.h"
#include "tv-app/remote/qvjf/tunnel.h"
#include "tv-app/remote/qvjf/xmpp.h"
#include "tv-app/remote/qvjf/tests/engine_end.h"

using qvjf_test::EngineEnd;
using qvjf_test::Report;

namespace {

constexpr const char* kInside = "QVJF_ENGINE_TEST_INSIDE";
constexpr const char* kDomain = "qvjf.test";

int Listener(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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

int Connect(int port, int tries = 50) {
  for (int i = 0; i < tries; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    ::usleep(50000);
  }
  return -1;
}

bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads until `n` bytes, the end of the peer's data, or ms without progress.
std::string Receive(int fd, size_t n, int ms = 10000) {
  std::string got;
  char buf[65536];
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) break;
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// A local server of the test: accepts connections one after another and runs serve(fd, n) on
// the n-th (from 0) in a thread, until it goes.
class LocalServer {
 public:
  explicit LocalServer(std::function<void(int, int)> serve, int port = 0) : fd_(Listener(port)) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      for (int n = 0;; ++n) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        serve(c, n);
        ::close(c);
      }
    });
  }
  ~LocalServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return PortOf(fd_); }

 private:
  int fd_;
  std::thread thread_;
};

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv(kInside)) return;
    std::system("ip link set lo up");
    dir_ = new quarn::testing::TempDir("qvjf-engine");
    service_ = new quarn::testing::XmppTestService();
    ASSERT_TRUE(service_->Start(dir_->path() + "/service",
                                "--account home:homepass --account eve:evepass --account pinger:pingerpass "
                                "--param keep_alive=0 --param mapping_polling=600000 --param service_name=test "
                                "--account-param pinger:keep_alive=30000"));
    const char seed[] = "engine test seed";
    ASSERT_EQ(QVJF_Init(seed, sizeof seed, service_->ca().c_str(), nullptr, nullptr), 0);
    // The 30-second keep-alive runs beside the other tests.
    pinger_ = new EngineEnd();
    pinger_started_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(pinger_->Login(port(), Jid("pinger"), "pingerpass", "p"));
  }
  static void TearDownTestSuite() {
    if (!service_) return;
    delete pinger_;
    pinger_ = nullptr;
    QVJF_Term();
    delete service_;
    delete dir_;
    service_ = nullptr;
  }
  static int port() { return service_->c2s_port; }
  static std::string Jid(const char* user) { return std::string(user) + "@" + kDomain; }

  // Two engines of the home account (resources "tuner" and "viewer"), both announced, each
  // having seen the other's presence "chat".
  void TwoEnds(EngineEnd& home, EngineEnd& away) {
    ASSERT_TRUE(home.Login(port(), Jid("home"), "homepass", "tuner"));
    ASSERT_TRUE(away.Login(port(), Jid("home"), "homepass", "viewer"));
    ASSERT_GE(away.Wait([](const Report& r) { return r.what == 'p' && r.event == QVJF_PRESENCE_CHAT && r.text.find("/tuner") != std::string::npos; }, 10000), 0);
  }

  static quarn::testing::TempDir* dir_;
  static quarn::testing::XmppTestService* service_;
  static EngineEnd* pinger_;
  static std::chrono::steady_clock::time_point pinger_started_;
};
quarn::testing::TempDir* EngineTest::dir_ = nullptr;
quarn::testing::XmppTestService* EngineTest::service_ = nullptr;
EngineEnd* EngineTest::pinger_ = nullptr;
std::chrono::steady_clock::time_point EngineTest::pinger_started_;

TEST_F(EngineTest, LoginReportsSessionPresenceAndParameters) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  EngineEnd e(0, 500);
  ASSERT_TRUE(e.Login(port(), Jid("home"), "homepass trailing words", "tuner"));
  const Report open = e.At(e.WaitLogin(QVJF_LOGIN_EVENT_CONNECTED));
  EXPECT_EQ(open.text, "home@qvjf.test/tuner");
  EXPECT_EQ(open.local, "127.0.0.1");
  EXPECT_EQ(open.remote, "127.0.0.1");
  EXPECT_EQ(e.At(e.WaitLogin(QVJF_LOGIN_EVENT_PRESENCE)).text, "home@qvjf.test/tuner");
  const int p = e.Wait([](const Report& r) { return r.what == 'a'; }, 10000);
  ASSERT_GE(p, 0);
  const auto params = e.At(p).params;
  const std::vector<std::pair<std::string, std::string>> want = {
      {"keep_alive", "0"}, {"mapping_polling", "600000"}, {"service_name", "test"}};
  EXPECT_EQ(params, want);
  // keep_alive 0 replaced the 500 ms given at creation: no ping follows.
  ::usleep(1500000);
  EXPECT_EQ(service_->pings_from("home@qvjf.test/tuner"), 0);
  QVJF_Logout(e.engine, 0);
  EXPECT_GE(e.WaitLogin(QVJF_LOGIN_EVENT_DISCONNECTED), 0);
  e.logged_in = false;
}

TEST_F(EngineTest, RefusedLoginsEndInDisconnection) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  struct Case {
    const char* what;
    const char* password;
    bool other_ca;
  } cases[] = {{"a wrong password", "wrong", false}, {"a CA that did not sign the server", "homepass", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_ca) {
      const char seed[] = "x";
      QVJF_Init(seed, 1, service_->other_ca().c_str(), nullptr, nullptr);
    }
    EngineEnd e;
    ASSERT_EQ(QVJF_Login(e.engine, "127.0.0.1", port(), Jid("home").c_str(), c.password, "r", 0), 0);
    EXPECT_GE(e.WaitLogin(QVJF_LOGIN_EVENT_DISCONNECTED), 0);
    EXPECT_LT(e.WaitLogin(QVJF_LOGIN_EVENT_CONNECTED, 0), 0) << "no session";
    // A logout now has no session to close: it is reported at once, not waited for.
    const size_t before = e.Count();
    ASSERT_EQ(QVJF_Logout(e.engine, 0), 0);
    EXPECT_GE(e.WaitLogin(QVJF_LOGIN_EVENT_DISCONNECTED, 3000, before), 0);
    if (c.other_ca) {
      const char seed[] = "x";
      QVJF_Init(seed, 1, service_->ca().c_str(), nullptr, nullptr);
    }
  }
  // No plaintext fallback: nothing of the account went over the wire in the clear, and the
  // server saw no authentication.
  EXPECT_EQ(service_->log().find("Authenticated as home@qvjf.test/r"), std::string::npos);
}

TEST_F(EngineTest, ArgumentChecksAndLogoutWithoutLogin) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  {
    EngineEnd bad_ssl(0, 0, 2);
    EXPECT_EQ(QVJF_Login(bad_ssl.engine, "127.0.0.1", port(), Jid("home").c_str(), "homepass", "r", 0), 3);
  }
  EngineEnd e;
  EXPECT_EQ(QVJF_Login(e.engine, "127.0.0.1", port(), "not a jid", "x", "r", 0), 3);
  QvjfTunnel* t = nullptr;
  struct Case {
    const char* what;
    int entry, version, protocol;
    const char* host;
    int port;
    const char* hostaddress;
    int hostport;
  } cases[] = {
      {"entry 2", 2, 4, 6, "", 0, "127.0.0.1", 80},        {"ip version 6", 0, 6, 6, "", 0, "127.0.0.1", 80},
      {"host 10.0.0.1", 0, 4, 6, "10.0.0.1", 0, "127.0.0.1", 80}, {"host address 192.168.0.2", 0, 4, 6, "", 0, "192.168.0.2", 80},
      {"port 70000", 0, 4, 6, "", 70000, "127.0.0.1", 80}, {"hostport -2", 0, 4, 6, "", 0, "127.0.0.1", -2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QVJF_OpenTunnel(e.engine, "a@b/c", c.version, c.protocol, c.entry, c.host, c.port, c.hostaddress,
                              c.hostport, 0, 0, &t),
              3)
        << c.what;
  EXPECT_EQ(QVJF_OpenTunnel(e.engine, "a@b/c", 4, 6, 0, "", 65535, "127.0.0.1", 80, 0, 0, nullptr), 3);
  EXPECT_EQ(QVJF_SetOption(e.engine, "no-such-option", "1"), 3);
  // No login began: a logout is reported disconnected at once.
  ASSERT_EQ(QVJF_Logout(e.engine, 0), 0);
  EXPECT_GE(e.WaitLogin(QVJF_LOGIN_EVENT_DISCONNECTED, 3000), 0);
  // A login time-out of 4 s is dropped by the session opening first: nothing follows when it
  // would have come.
  EngineEnd quick;
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(QVJF_Login(quick.engine, "127.0.0.1", port(), Jid("home").c_str(), "homepass", "q", 4000), 0);
  ASSERT_GE(quick.WaitLogin(QVJF_LOGIN_EVENT_CONNECTED, 4000), 0);
  quick.logged_in = true;
  const auto past = asked + std::chrono::milliseconds(4500) - std::chrono::steady_clock::now();
  EXPECT_LT(quick.WaitLogin(QVJF_LOGIN_EVENT_TIMEOUT,
                            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(past).count())),
            0);
}

// The viewer listens on 127.0.0.1, searching from 49152 with 49152 and 49153 taken; the tuner
// connects to its local server. A second connection closes right after its data.
TEST_F(EngineTest, LocalEntryTunnelRelaysBothWaysEncrypted) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  const int taken[] = {Listener(49152), Listener(49153)};
  ASSERT_GE(taken[0], 0);
  ASSERT_GE(taken[1], 0);
  EngineEnd home, away;
  TwoEnds(home, away);
  const std::string up = Pattern(3 << 20, 1), down = Pattern(2 << 20, 2), last = Pattern(256 << 10, 3);
  std::string got_up, got_last;
  std::atomic<int> served{0};
  LocalServer server([&](int c, int n) {
    if (n == 0) {
      got_up = Receive(c, up.size());
      SendAll(c, down);
    } else {
      got_last = Receive(c, last.size() + 1);  // up to the end of its data
    }
    ++served;
  });
  QvjfTunnel* t = nullptr;
  ASSERT_EQ(QVJF_OpenTunnel(away.engine, home.jid().c_str(), 4, 6, 0, "127.0.0.1", -49152, "127.0.0.1", server.port(),
                            3, 0, &t),
            0);
  const int opened = away.WaitTunnel(t, QVJF_TUNNEL_EVENT_OPENED);
  ASSERT_GE(opened, 0);
  const Report r = away.At(opened);
  EXPECT_EQ(r.trigger, 0);
  EXPECT_EQ(r.port, 49154);
  EXPECT_EQ(r.hostport, server.port());
  EXPECT_EQ(r.crypto, 3);
  EXPECT_EQ(r.type, QVJF_CONNECTION_HOST);
  const int incoming = home.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING);
  ASSERT_GE(incoming, 0);
  EXPECT_EQ(home.At(incoming).trigger, 1);
  EXPECT_EQ(home.At(incoming).port, 49154);
  const int c = Connect(r.port);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(SendAll(c, up));
  const std::string got_down = Receive(c, down.size());
  ::close(c);
  EXPECT_EQ(got_down.size(), down.size());
  EXPECT_TRUE(got_down == down);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return served == 1; }, 10));
  EXPECT_TRUE(got_up == up);

  const int c2 = Connect(r.port);
  ASSERT_GE(c2, 0);
  ASSERT_TRUE(SendAll(c2, last));
  ::close(c2);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return served == 2; }, 10));
  EXPECT_EQ(got_last.size(), last.size());
  EXPECT_TRUE(got_last == last) << "what was written before the close arrives, then the end";
  for (int fd : taken) ::close(fd);
}

// An "R" tunnel: the tuner listens (its search from 50000 binds 50000) and tells its port in a
// port frame, which alone opens the viewer's tunnel; crypto 0.
TEST_F(EngineTest, RemoteEntryTunnelOpensOnThePeersPortFrame) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  EngineEnd home, away;
  TwoEnds(home, away);
  const std::string up = Pattern(300000, 4), down = Pattern(200000, 5);
  std::string got_up;
  std::atomic<bool> served{false};
  LocalServer server([&](int c, int) {
    got_up = Receive(c, up.size());
    SendAll(c, down);
    served = true;
  });
  QvjfTunnel* t = nullptr;
  ASSERT_EQ(QVJF_OpenTunnel(away.engine, home.jid().c_str(), 4, 6, 1, "127.0.0.1", -50000, "127.0.0.1", server.port(),
                            0, 0, &t),
            0);
  const int opened = away.WaitTunnel(t, QVJF_TUNNEL_EVENT_OPENED);
  ASSERT_GE(opened, 0);
  EXPECT_EQ(away.At(opened).entry, 1);
  EXPECT_EQ(away.At(opened).port, 50000) << "the peer's port, from its frame";
  const int incoming = home.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING, 0);
  ASSERT_GE(incoming, 0);
  EXPECT_EQ(home.At(incoming).port, 50000);
  const int c = Connect(50000);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(SendAll(c, up));
  const std::string got_down = Receive(c, down.size());
  ::close(c);
  EXPECT_TRUE(got_down == down);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return served.load(); }, 10));
  EXPECT_TRUE(got_up == up);
}

// Type 0x400 holds the presence back until the mapping is handed over; tunnels asked for before
// it open then, in their order, over the mapping candidate (the engine gathers nothing else for
// 0x400). The mapping is polled at its interval; a second mapping announces nothing again, and
// its interval of 0 ends the polls.
TEST_F(EngineTest, PresenceWaitsForTheMappingAndQueuedTunnelsFollowInOrder) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  EngineEnd home(0x400), away;
  ASSERT_TRUE(home.Login(port(), Jid("home"), "homepass", "tuner", false));
  ASSERT_TRUE(away.Login(port(), Jid("home"), "homepass", "viewer"));
  QvjfTunnel* first = nullptr;
  QvjfTunnel* second = nullptr;
  ASSERT_EQ(QVJF_OpenTunnel(home.engine, away.jid().c_str(), 4, 6, 0, "", 0, "127.0.0.1", 1111, 3, 0, &first), 0);
  ASSERT_EQ(QVJF_OpenTunnel(home.engine, away.jid().c_str(), 4, 6, 0, "", 0, "127.0.0.1", 2222, 3, 0, &second), 0);
  EXPECT_LT(home.WaitLogin(QVJF_LOGIN_EVENT_PRESENCE, 1500), 0);
  EXPECT_LT(away.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING, 0), 0);

  std::atomic<int> polls{0};
  auto poll = [](Qvjf*, void* user) { ++*static_cast<std::atomic<int>*>(user); };
  const int mapped = Listener(0);
  const int mapping_port = PortOf(mapped);
  ::close(mapped);
  ASSERT_EQ(QVJF_SetPortMappingInfo(home.engine, "127.0.0.1", mapping_port, "127.0.0.1", mapping_port, 100, poll, &polls),
            0);
  ASSERT_GE(home.WaitLogin(QVJF_LOGIN_EVENT_PRESENCE), 0);
  const int one = away.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING);
  ASSERT_GE(one, 0);
  const int two = away.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING, 15000, static_cast<size_t>(one) + 1);
  ASSERT_GE(two, 0);
  EXPECT_EQ(away.At(one).hostport, 1111);
  EXPECT_EQ(away.At(two).hostport, 2222);
  for (QvjfTunnel* t : {first, second}) {
    const int opened = home.WaitTunnel(t, QVJF_TUNNEL_EVENT_OPENED);
    ASSERT_GE(opened, 0);
    EXPECT_EQ(home.At(opened).type, QVJF_CONNECTION_MAPPING);
  }
  ASSERT_TRUE(quarn::testing::wait_for([&] { return polls >= 3; }, 5));

  const int again = Listener(0);
  const int again_port = PortOf(again);
  ::close(again);
  ASSERT_EQ(QVJF_SetPortMappingInfo(home.engine, "127.0.0.1", again_port, "127.0.0.1", again_port, 0, poll, &polls), 0);
  ::usleep(300000);
  const int settled = polls;
  ::usleep(400000);
  EXPECT_EQ(polls, settled) << "an interval of 0 polls no more";
  int presences = 0;
  for (const Report& r : home.All()) presences += r.what == 'l' && r.event == QVJF_LOGIN_EVENT_PRESENCE;
  EXPECT_EQ(presences, 1);
  EXPECT_EQ(QVJF_SetPortMappingInfo(home.engine, "127.0.0.1", again_port, "no address", again_port, 0, nullptr, nullptr),
            QVJF_ERROR_MAPPING);
}

// Requests the tuner declines: from another account, with the engine's decline option, and with
// descriptions that a local tunnel could not have (a listening "R" host other than loopback,
// another host address, a hostport out of range, another ip version or protocol, no description
// at all); a peer of the same account sends them raw. The acceptable one is taken.
TEST_F(EngineTest, RequestsFromOtherAccountsAndUnfitDescriptionsAreDeclined) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  EngineEnd home;
  ASSERT_TRUE(home.Login(port(), Jid("home"), "homepass", "tuner"));
  {
    EngineEnd eve;
    ASSERT_TRUE(eve.Login(port(), Jid("eve"), "evepass", "r"));
    QvjfTunnel* t = nullptr;
    ASSERT_EQ(QVJF_OpenTunnel(eve.engine, home.jid().c_str(), 4, 6, 0, "", 0, "127.0.0.1", 80, 0, 0, &t), 0);
    EXPECT_GE(eve.WaitTunnel(t, QVJF_TUNNEL_EVENT_CLOSED), 0) << "another account's request";
  }
  {
    EngineEnd declining;
    ASSERT_EQ(QVJF_SetOption(declining.engine, "decline-incoming", "1"), 0);
    ASSERT_TRUE(declining.Login(port(), Jid("home"), "homepass", "declining"));
    EngineEnd asker;
    ASSERT_TRUE(asker.Login(port(), Jid("home"), "homepass", "asker"));
    QvjfTunnel* t = nullptr;
    ASSERT_EQ(QVJF_OpenTunnel(asker.engine, declining.jid().c_str(), 4, 6, 0, "", 0, "127.0.0.1", 80, 0, 0, &t), 0);
    EXPECT_GE(asker.WaitTunnel(t, QVJF_TUNNEL_EVENT_CLOSED), 0) << "decline-incoming";
    EXPECT_LT(declining.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING, 0), 0);
  }
  EXPECT_LT(home.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING, 0), 0);

  // The raw peer: our own session layer on a loop of the test's thread.
  qvjf::MessageThread loop;
  qvjf::MessageThread::Scope scope(&loop);
  qvjf::XmppClient client(&loop);
  qvjf::AutoPortAllocator allocator("qvjf", 3);
  qvjf::TunnelSessionClient sessions(&client, &allocator, {}, {}, {});
  client.on_iq = [&sessions](xmpp_stanza_t* iq) { return sessions.HandleIq(iq); };
  qvjf::XmppSettings settings;
  settings.user = "home";
  settings.host = kDomain;
  settings.resource = "raw";
  settings.password = "homepass";
  settings.server = "127.0.0.1";
  settings.port = port();
  settings.ca_file = service_->ca();
  ASSERT_TRUE(client.Connect(settings));
  ASSERT_TRUE(loop.RunUntil([&] { return client.open(); }, 10000));

  auto description = [](void (*change)(qvjf::TunnelDescription&)) {
    qvjf::TunnelDescription d;
    d.entry = 1;
    d.host = "127.0.0.1";
    d.port = 50100;
    d.hostaddress = "127.0.0.1";
    d.hostport = 80;
    change(d);
    return qvjf::FormatDescription(d);
  };
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"acceptable", description([](qvjf::TunnelDescription&) {}), true},
      {"R host 0.0.0.0", description([](qvjf::TunnelDescription& d) { d.host = "0.0.0.0"; }), false},
      {"R host on the LAN", description([](qvjf::TunnelDescription& d) { d.host = "192.168.1.2"; }), false},
      {"host address 10.0.0.1", description([](qvjf::TunnelDescription& d) { d.hostaddress = "10.0.0.1"; }), false},
      {"hostport 70000", description([](qvjf::TunnelDescription& d) { d.hostport = 70000; }), false},
      {"ip version 6", description([](qvjf::TunnelDescription& d) { d.version = 6; }), false},
      {"protocol 17", description([](qvjf::TunnelDescription& d) { d.protocol = 17; }), false},
      {"not a description", "garbage", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = home.Count();
    std::unique_ptr<qvjf::StreamInterface> carrier(sessions.CreateTunnel(home.jid(), c.text, 61440, 1280));
    ASSERT_NE(carrier, nullptr);
    if (c.accepted) {
      int incoming = -1;
      loop.RunUntil([&] { return (incoming = home.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING, 0, before)) >= 0; },
                    10000);
      ASSERT_GE(incoming, 0);
      EXPECT_EQ(home.At(incoming).text, Jid("home") + "/raw");
      EXPECT_EQ(home.At(incoming).port, 50100);
    } else {
      EXPECT_TRUE(loop.RunUntil([&] { return carrier->GetState() == qvjf::SS_CLOSED; }, 10000)) << "declined";
      EXPECT_LT(home.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING, 0, before), 0);
    }
  }
  client.Disconnect();
  loop.RunUntil([&] { return !client.open(); }, 5000);
}

// A logout with an open tunnel closes it and disconnects only once its session has ended. The
// tuner's local server reads nothing for a while, so what the viewer sent is not all
// acknowledged when it logs out: its session ends (and tells the tuner) only after the server
// reads; a disconnection that did not wait for it would leave the tuner's session open.
TEST_F(EngineTest, LogoutWaitsForTheLastSession) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  EngineEnd home, away;
  TwoEnds(home, away);
  std::atomic<bool> reading{false};
  LocalServer server([&](int c, int) {
    ::usleep(1000000);
    reading = true;
    Receive(c, SIZE_MAX, 5000);
  });
  QvjfTunnel* t = nullptr;
  ASSERT_EQ(QVJF_OpenTunnel(away.engine, home.jid().c_str(), 4, 6, 0, "127.0.0.1", -51000, "127.0.0.1", server.port(),
                            3, 0, &t),
            0);
  const int opened = away.WaitTunnel(t, QVJF_TUNNEL_EVENT_OPENED);
  ASSERT_GE(opened, 0);
  const int c = Connect(away.At(opened).port);
  ASSERT_GE(c, 0);
  // More than every buffer on the way holds.
  std::thread writer([c] { SendAll(c, Pattern(32 << 20, 6)); });
  ::usleep(500000);
  ASSERT_FALSE(reading);
  ASSERT_EQ(QVJF_Logout(away.engine, 0), 0);
  const int closed = home.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_CLOSED, 8000);
  EXPECT_GE(closed, 0) << "the session's end reached the tuner";
  EXPECT_GE(away.WaitLogin(QVJF_LOGIN_EVENT_DISCONNECTED), 0);
  away.logged_in = false;
  // As the agent does on the close event: the tunnel goes, and its local connection ends.
  if (closed >= 0) QVJF_CloseTunnel(home.engine, home.At(closed).tunnel, 0);
  ::shutdown(c, SHUT_RDWR);
  writer.join();
  ::close(c);
}

// keep_alive 30000 (the service's answer for this account) pings once per 30 s, the first 30 s
// after the parameters came (the module times each ping from its answer). The engine logs in
// with the suite, so the wait overlaps the other tests.
TEST_F(EngineTest, KeepAlive30000PingsOncePer30Seconds) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  ASSERT_NE(pinger_, nullptr);
  const int params = pinger_->Wait([](const Report& r) { return r.what == 'a'; }, 10000);
  ASSERT_GE(params, 0);
  bool asked = false;
  for (const auto& [name, value] : pinger_->At(params).params) asked = asked || (name == "keep_alive" && value == "30000");
  ASSERT_TRUE(asked);
  const std::string jid = pinger_->jid();
  std::this_thread::sleep_until(pinger_started_ + std::chrono::seconds(28));
  ASSERT_TRUE(quarn::testing::wait_for([&] { return service_->pings_from(jid) >= 1; }, 15));
  const std::vector<double> times = service_->ping_times(jid);
  EXPECT_GE(times[0], 29.5);
  EXPECT_LE(times[0], 33.0);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 29.5) << "ping " << i + 1;
}

}  // namespace
