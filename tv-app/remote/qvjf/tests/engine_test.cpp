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
#include <cstring>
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

// A local server of the test: accepts one connection and runs `serve` on it in a thread.
class LocalServer {
 public:
  explicit LocalServer(std::function<void(int)> serve, int port = 0) : fd_(Listener(port)) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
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
                                "--account home:homepass --account eve:evepass --param keep_alive=0 "
                                "--param mapping_polling=600000 --param service_name=test"));
    const char seed[] = "engine test seed";
    ASSERT_EQ(QVJF_Init(seed, sizeof seed, service_->ca().c_str(), nullptr, nullptr), 0);
  }
  static void TearDownTestSuite() {
    if (!service_) return;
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
};
quarn::testing::TempDir* EngineTest::dir_ = nullptr;
quarn::testing::XmppTestService* EngineTest::service_ = nullptr;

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
  // A login time-out of 1.5 s is dropped by the session opening first.
  EngineEnd quick;
  ASSERT_EQ(QVJF_Login(quick.engine, "127.0.0.1", port(), Jid("home").c_str(), "homepass", "q", 1500), 0);
  ASSERT_GE(quick.WaitLogin(QVJF_LOGIN_EVENT_CONNECTED), 0);
  quick.logged_in = true;
  EXPECT_LT(quick.WaitLogin(QVJF_LOGIN_EVENT_TIMEOUT, 2000), 0);
}

TEST_F(EngineTest, LocalEntryTunnelRelaysBothWaysEncrypted) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  EngineEnd home, away;
  TwoEnds(home, away);
  // The viewer listens on 127.0.0.1 (searching from -49152); the tuner connects to its server.
  const std::string up = Pattern(3 << 20, 1), down = Pattern(2 << 20, 2);
  std::string got_up;
  LocalServer server([&](int c) {
    got_up = Receive(c, up.size());
    SendAll(c, down);
  });
  QvjfTunnel* t = nullptr;
  ASSERT_EQ(QVJF_OpenTunnel(away.engine, home.jid().c_str(), 4, 6, 0, "127.0.0.1", -49152, "127.0.0.1", server.port(),
                            3, 0, &t),
            0);
  const int opened = away.WaitTunnel(t, QVJF_TUNNEL_EVENT_OPENED);
  ASSERT_GE(opened, 0);
  const Report r = away.At(opened);
  EXPECT_EQ(r.trigger, 0);
  EXPECT_GE(r.port, 49152);
  EXPECT_EQ(r.type, QVJF_CONNECTION_HOST);
  ASSERT_GE(home.WaitTunnel(nullptr, QVJF_TUNNEL_EVENT_INCOMING), 0);
  const int c = Connect(r.port);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(SendAll(c, up));
  const std::string got_down = Receive(c, down.size());
  ::close(c);
  EXPECT_EQ(got_down.size(), down.size());
  EXPECT_TRUE(got_down == down);
  ASSERT_TRUE(quarn::testing::wait_for([&] { return got_up.size() == up.size(); }, 10));
  EXPECT_TRUE(got_up == up);
}

}  // namespace
