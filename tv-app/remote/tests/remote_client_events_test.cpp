// The remote-viewing client's handling of the agent's reports, with an agent of the test that
// records what the client asks and lets the test report in any order: the login and the allowed
// addresses, the presence check and its time-out, the all-open report in every order of the
// three tunnels, the data tunnel, closes and failures, ignored events and stop.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/remote/qvjf_client.h"
#include "tv-app/remote/tests/account_fields.h"

namespace {

using mirsk::kQvjfClientDataTunnel;
using mirsk::kQvjfClientRequestTunnel;
using mirsk::kQvjfClientStreamTunnel;
using mirsk::kQvkfClientEventingTunnel;

// The agent of the test: one at a time.
struct FakeAgent {
  // Null until FakeCreate stores what the client passed, so a test calls login() before it reports
  // through Login, Presence or Tunnel.
  QvjfAgent_TunnelCallback tunnel = nullptr;
  QvjfAgent_PresenceCallback presence = nullptr;
  QvjfAgent_LoginCallback login = nullptr;
  void* user = nullptr;
  std::string server, jid, password, resource, description;
  int port = 0, type = 0, useSsl = 0;
  // Tells a null list from an empty one, since the vector below is empty in both cases.
  bool whiteGiven = false;
  // FakeCreate appends to these lists, so a test that logs in more than once assigns a fresh
  // FakeAgent in between.
  std::vector<std::string> white, options;
  struct Request {
    int entry, port, hostport, crypto;
    std::string jid, resource, host, hostaddress;
  };
  std::vector<Request> requests;
  int destroyed = 0;
  bool refuse = false;

  // The callbacks run at once on the test's thread, but what the delegate hears is checked after
  // pumping the main run loop.
  void Login(int event, const char* local) { login(agent(), user, event, local, "192.0.2.1"); }
  void Presence(int event, const char* jid) { presence(agent(), user, event, jid); }
  // The peer and the other details are fixed; the entry and the two ports are what tell one tunnel
  // from another.
  void Tunnel(int event, int entry, int port, int hostport) {
    tunnel(agent(), user, event, 0, "home@qvjf.test/tuner.0123456789abcdef", 4, 6, entry, "127.0.0.1", port,
           "127.0.0.1", hostport, 3, 1);
  }
  // The client gets this object's own address as an opaque handle. The fake functions ignore the
  // handle they are given and go through g_agent.
  QvjfAgent* agent() { return reinterpret_cast<QvjfAgent*>(this); }
};
// The agent functions are plain function pointers and cannot carry the fixture, so they find the
// current agent here. SetUp sets it before a client is made.
FakeAgent* g_agent = nullptr;
// The requests come on the global queue too (the data tunnel): counted under a lock.
std::mutex g_requests_lock;
size_t RequestCount() {
  std::lock_guard<std::mutex> g(g_requests_lock);
  return g_agent->requests.size();
}

// The strings and lists are copied, so the tests can examine them after the call has returned.
QvjfAgent* FakeCreate(QvjfAgent_TunnelCallback tunnel, QvjfAgent_PresenceCallback presence,
                      QvjfAgent_LoginCallback login, QvjfAgent_ParamsCallback, void* user, const char* server,
                      int port, const char* jid, const char* password, const char* resource, QVJF_TunnelType type,
                      const char*, const char* description, const char*, int, int, int, const char* const* white,
                      const char* const*, QVJF_UseSSL useSsl, int, int, const char* const* options) {
  FakeAgent& a = *g_agent;
  if (a.refuse) return nullptr;
  a.tunnel = tunnel, a.presence = presence, a.login = login, a.user = user;
  a.server = server, a.port = port, a.jid = jid, a.password = password, a.resource = resource;
  a.type = type, a.description = description, a.useSsl = useSsl;
  a.whiteGiven = white != nullptr;
  // Both lists end with a null pointer, and a null list is skipped.
  for (; white && *white; ++white) a.white.emplace_back(*white);
  for (; options && *options; ++options) a.options.emplace_back(*options);
  return a.agent();
}
// Records the request and returns 0 without reporting anything: a tunnel opens when the test calls
// Tunnel(), which is what lets the tests choose the order.
int FakeTunnel(QvjfAgent*, const char* jid, const char* resource, QVJF_IpVersion, QVJF_IpProtocol,
               QVJF_TunnelEntry entry, const char* host, int port, const char* hostaddress, int hostport,
               QVJF_TunnelCrypto crypto, int) {
  std::lock_guard<std::mutex> g(g_requests_lock);
  g_agent->requests.push_back({entry, port, hostport, crypto, jid, resource, host, hostaddress});
  return 0;
}
void FakeDestroy(QvjfAgent*, int) { ++g_agent->destroyed; }

// The address stays in network byte order, and text that does not parse gives 0.
uint32_t Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// One string per report, so comparing the whole vector checks the kind, the order and the number
// of reports together.
struct Delegate : mirsk::QvjfClientDelegate {
  std::vector<std::string> calls;
  void qvjfClientLoggedIn(bool ok) override { calls.push_back(ok ? "login YES" : "login NO"); }
  void qvjfClientDisconnected() override { calls.push_back("disconnected"); }
  void qvjfClientConfirmedPeerPresence(bool ok) override { calls.push_back(ok ? "presence YES" : "presence NO"); }
  void qvjfClientTunnelFailed() override { calls.push_back("failed"); }
  // The host port is written first: "started 55517 55520" means host port 55517 and port 55520.
  void qvjfClientStartedWithHostPort(uint32_t hostPort, uint32_t port) override {
    calls.push_back("started " + std::to_string(hostPort) + " " + std::to_string(port));
  }
  void qvjfClientStartedDataTunnel() override { calls.push_back("data"); }
  void qvjfClientTunnelClosed(const std::string& name) override { calls.push_back("closed " + name); }
};

class ClientEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    g_agent = &agent_;
    account_ = remote_test::Account("xmpp.example", 5223, "home@qvjf.test", "secret", "tuner.*");
    auto entry = [](int local, int remote) {
      return quarn::Value(quarn::Dictionary{{"Local", int64_t(local)}, {"Remote", int64_t(remote)}});
    };
    // The request and data tunnels both lead to remote port 49152, so the data tunnel takes local
    // port 49153. The local port is what tells their events apart.
    portMap_ = {{kQvjfClientRequestTunnel, entry(49152, 49152)},
                {kQvjfClientStreamTunnel, entry(50125, 50125)},
                {kQvjfClientDataTunnel, entry(49153, 49152)},
                {kQvkfClientEventingTunnel, entry(55517, 55517)}};
    // No presence time-out but where a test asks for one: the others give no presence.
    options_.presenceTimeout = std::chrono::hours(1);
    options_.agent.create = FakeCreate;
    options_.agent.tunnel = FakeTunnel;
    options_.agent.destroy = FakeDestroy;
  }
  void TearDown() override {
    // The client goes first, while FakeDestroy can still reach the agent. The short pump then runs
    // what is still queued before the agent and the delegate disappear.
    client_.reset();
    Pump(20);
    g_agent = nullptr;
  }
  void Make(std::set<uint32_t> allowed = {Address("192.168.1.5")}) {
    client_ = mirsk::makeQvjfClient(account_, portMap_, &delegate_, allowed, options_);
  }
  // Logged in over 192.168.1.5 and the three tunnels asked for.
  void Started() {
    // The plain Delegate does not start the client on a login, so start() is called here, after
    // the login was reported. The requests are counted without pumping because start() makes them
    // directly.
    Make();
    client_->login();
    agent_.Login(0, "192.168.1.5");
    PumpUntil([&] { return !delegate_.calls.empty(); });
    client_->start();
    ASSERT_EQ(RequestCount(), 3u);
    delegate_.calls.clear();
  }
  // Runs for the whole time given, which is what a test needs to show that nothing more is
  // reported.
  static void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) quarn::RunLoop::main().run_once(5);
  }
  // Returns as soon as the condition holds, but also silently when the time is up, so callers
  // check the outcome themselves.
  static void PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) quarn::RunLoop::main().run_once(5);
  }
  // Returns the live list after a short pump; later reports still add to it.
  std::vector<std::string>& Calls() {
    Pump(30);
    return delegate_.calls;
  }

  FakeAgent agent_;
  Delegate delegate_;
  quarn::Dictionary account_, portMap_;
  mirsk::QvjfClientOptions options_;
  // Declared last, so it is destroyed before the agent and the delegate it refers to.
  std::unique_ptr<mirsk::QvjfClient> client_;
};

// The client, on a login, starts (as Control does on qvjfClientLoggedIn YES).
struct StartingDelegate : Delegate {
  // Set after the client is made, because the client needs its delegate first; until then a login
  // is recorded and starts nothing.
  mirsk::QvjfClient* client = nullptr;
  void qvjfClientLoggedIn(bool ok) override {
    Delegate::qvjfClientLoggedIn(ok);
    if (ok && client) client->start();
  }
};

TEST_F(ClientEvents, LoginAsksTheAgentAsTheAccountSays) {
  StartingDelegate d;
  client_ = mirsk::makeQvjfClient(account_, portMap_, &d, {Address("192.168.1.5"), Address("10.1.2.3")}, options_);
  d.client = client_.get();
  client_->login();
  EXPECT_EQ(agent_.server, "xmpp.example");
  EXPECT_EQ(agent_.port, 5223);
  EXPECT_EQ(agent_.jid, "home@qvjf.test");
  EXPECT_EQ(agent_.password, "secret");
  EXPECT_EQ(agent_.type, 11);
  EXPECT_EQ(agent_.useSsl, 1);
  // rfind from position 0 tests the beginning alone; what follows the prefix is left open here.
  EXPECT_EQ(agent_.resource.rfind("klnm", 0), 0u);
  EXPECT_EQ(agent_.description, "KLNi00:00:00:00:00:00") << "no shell link: a zero address";
  EXPECT_EQ(agent_.white, (std::vector<std::string>{"10.1.2.3", "192.168.1.5"}));
  EXPECT_EQ(agent_.options, (std::vector<std::string>{"decline-incoming", "1"})) << "the tuner's tunnels are declined";
  client_->login();
  EXPECT_EQ(RequestCount(), 0u) << "a second login asks nothing";

  // The allowed address logs in and starts: request (both ways), stream (towards the tuner),
  // eventing ("R", the tuner searching upward from the port).
  agent_.Login(0, "192.168.1.5");
  PumpUntil([&] { return RequestCount() == 3; });
  ASSERT_EQ(RequestCount(), 3u);
  // The eventing tunnel asks with its port negated, -55517, and keeps 55517 as the host port. The
  // port that is really used comes with the opened event, 55520 in the tests below.
  const struct {
    int entry, port, hostport, crypto;
  } want[] = {{0, 49152, 49152, 3}, {0, 50125, 50125, 2}, {1, -55517, 55517, 3}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = agent_.requests[i];
    EXPECT_EQ(r.entry, want[i].entry) << i;
    EXPECT_EQ(r.port, want[i].port) << i;
    EXPECT_EQ(r.hostport, want[i].hostport) << i;
    EXPECT_EQ(r.crypto, want[i].crypto) << i;
    EXPECT_EQ(r.jid, "home@qvjf.test");
    EXPECT_EQ(r.resource, "tuner.*");
    EXPECT_EQ(r.host, "127.0.0.1");
    EXPECT_EQ(r.hostaddress, "127.0.0.1");
  }
  EXPECT_EQ(d.calls, (std::vector<std::string>{"login YES"}));
}

TEST_F(ClientEvents, AddressesOutsideTheAllowedOnesFailTheLogin) {
  options_.presenceTimeout = std::chrono::milliseconds(200);
  // An empty set refuses every address rather than allowing all. Only the first case gets as far
  // as waiting for a presence, and as none is reported it ends with the time-out's NO.
  const struct {
    const char* what;
    std::set<uint32_t> allowed;
    const char* local;
    const char* call;
    bool timeout;
  } cases[] = {
      {"allowed", {Address("192.168.1.5")}, "192.168.1.5", "login YES", true},
      {"another address", {Address("192.168.1.5")}, "10.0.0.7", "login NO", false},
      {"no address allowed", {}, "192.168.1.5", "login NO", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigning keeps the object's address, so g_agent stays valid while the callbacks and lists
    // of the previous case are dropped.
    agent_ = FakeAgent();
    delegate_.calls.clear();
    Make(c.allowed);
    client_->login();
    // With nothing allowed, the agent gets a null list, not an empty one.
    EXPECT_EQ(agent_.whiteGiven, !c.allowed.empty());
    agent_.Login(0, c.local);
    Pump(600);  // past the presence time-out
    std::vector<std::string> want = {c.call};
    if (c.timeout) want.push_back("presence NO");
    EXPECT_EQ(delegate_.calls, want) << "a refused session schedules no presence time-out";
    client_.reset();
  }
  // A failed or timed-out login, and the end of the session.
  for (int event : {1, 5, 3, 2, 4}) {
    agent_ = FakeAgent();
    delegate_.calls.clear();
    Make();
    client_->login();
    agent_.Login(event, "");
    std::vector<std::string> want;
    if (event == 1 || event == 5) want = {"login NO"};
    if (event == 3) want = {"disconnected"};
    EXPECT_EQ(Calls(), want) << event;
    client_.reset();
  }
  // An account that does not decode, or an agent that cannot be made: the login fails.
  agent_ = FakeAgent();
  delegate_.calls.clear();
  // Done last because it spoils the account for the rest of the test. The login must fail before
  // the agent is created, which the empty server name below shows.
  account_["ePasswd"] = quarn::Value(quarn::Data{'x', 0});
  Make();
  client_->login();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"login NO"}));
  EXPECT_EQ(agent_.server, "") << "no agent asked for";
}

TEST_F(ClientEvents, PresenceOfTheTunerAndItsTimeOut) {
  options_.presenceTimeout = std::chrono::milliseconds(300);
  // Event 6 confirms the tuner when the part after the slash fits the account's "tuner.*"; another
  // resource, or none, gives NO. Event 0 gives NO even for the tuner itself.
  const struct {
    int event;
    const char* jid;
    const char* call;  // null: nothing
  } cases[] = {
      {6, "home@qvjf.test/tuner.0123456789abcdef", "presence YES"},
      {6, "home@qvjf.test/klnm010.", "presence NO"},
      {6, "home@qvjf.test", "presence NO"},
      {0, "home@qvjf.test/tuner.0123456789abcdef", "presence NO"},
      {5, "home@qvjf.test/tuner.0123456789abcdef", nullptr},  // other shows: nothing, time-out cancelled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jid);
    agent_ = FakeAgent();
    delegate_.calls.clear();
    Make();
    client_->login();
    agent_.Login(0, "192.168.1.5");
    // Lets the login be handled first, well within the 300 ms, so that the presence meets a
    // time-out already running.
    Pump(30);
    agent_.Presence(c.event, c.jid);
    // Twice the time-out: one that was not cancelled would add a second "presence NO" to the list.
    Pump(600);
    std::vector<std::string> want = {"login YES"};
    if (c.call) want.push_back(c.call);
    EXPECT_EQ(delegate_.calls, want) << "no time-out after a presence";
    client_.reset();
  }
  // Without a presence: one NO.
  agent_ = FakeAgent();
  delegate_.calls.clear();
  Make();
  client_->login();
  agent_.Login(0, "192.168.1.5");
  // Four times the time-out, so a NO that repeated would show.
  Pump(1200);
  EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"login YES", "presence NO"}));
}

TEST_F(ClientEvents, AllOpenAfterTheThirdTunnelInAnyOrder) {
  // (entry, port, hostport) of the opened events; the eventing tunnel's port is the tuner's.
  const std::vector<std::vector<int>> events = {{0, 49152, 49152}, {0, 50125, 50125}, {1, 55520, 55517}};
  // next_permutation returns false after the last arrangement, so starting from sorted order
  // covers all six.
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    agent_ = FakeAgent();
    StartingDelegate d;
    client_ = mirsk::makeQvjfClient(account_, portMap_, &d, {Address("192.168.1.5")}, options_);
    d.client = client_.get();
    client_->login();
    agent_.Login(0, "192.168.1.5");
    agent_.Presence(6, "home@qvjf.test/tuner.0123456789abcdef");
    PumpUntil([&] { return RequestCount() == 3; });
    d.calls.clear();
    for (size_t i = 0; i < order.size(); ++i) {
      const auto& e = events[order[i]];
      agent_.Tunnel(0, e[0], e[1], e[2]);
      Pump(20);
      if (i < 2) {
        EXPECT_TRUE(d.calls.empty()) << i;
      }
    }
    // Both numbers come from the eventing event, host port 55517 and port 55520. When that tunnel
    // opens first or second, the client has to keep them until the last one is open.
    EXPECT_EQ(d.calls, (std::vector<std::string>{"started 55517 55520"}));
    // The client still points to d, which ends with this round.
    client_.reset();
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ClientEvents, DataTunnelOnceAndClosesAfterIt) {
  StartingDelegate d;
  client_ = mirsk::makeQvjfClient(account_, portMap_, &d, {Address("192.168.1.5")}, options_);
  d.client = client_.get();
  client_->login();
  agent_.Login(0, "192.168.1.5");
  PumpUntil([&] { return RequestCount() == 3; });
  agent_.Tunnel(0, 0, 49152, 49152);
  agent_.Tunnel(0, 0, 50125, 50125);
  agent_.Tunnel(0, 1, 55520, 55517);
  // Waits for the login and the all-open report, so that clearing the list leaves room for the
  // data tunnel's report alone.
  PumpUntil([&] { return d.calls.size() >= 2; });
  d.calls.clear();
  // Two calls open the data tunnel once (on the global queue).
  client_->startDataTunnel();
  client_->startDataTunnel();
  PumpUntil([&] { return RequestCount() >= 4; });
  // Gives a second request time to turn up before the count is checked.
  Pump(100);
  ASSERT_EQ(RequestCount(), 4u);
  EXPECT_EQ(agent_.requests[3].port, 49153);
  EXPECT_EQ(agent_.requests[3].hostport, 49152);
  EXPECT_EQ(agent_.requests[3].crypto, 3);
  agent_.Tunnel(0, 0, 49153, 49152);
  Pump(30);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"data"}));
  // With the data tunnel open nothing is opening: closes are closes, each reported once.
  d.calls.clear();
  // A close is matched to its tunnel by the ports: 49153 with 49152 is the data tunnel, while
  // 49152 with 49152 would be the request tunnel. The repeated close finds it already closed.
  agent_.Tunnel(3, 0, 49153, 49152);
  agent_.Tunnel(3, 0, 49153, 49152);
  agent_.Tunnel(3, 1, 55520, 55517);
  agent_.Tunnel(3, 0, 40000, 1);  // no record of it
  agent_.Tunnel(6, 0, 49152, 49152);  // time-outs change nothing
  Pump(30);
  EXPECT_EQ(d.calls, (std::vector<std::string>{std::string("closed ") + kQvjfClientDataTunnel,
                                               std::string("closed ") + kQvkfClientEventingTunnel}));
}

TEST_F(ClientEvents, ACloseWhileATunnelOpensIsAFailure) {
  Started();
  // One of three tunnels is open and two are still awaited, so the close that follows counts as a
  // failed start. The same event with everything open would be reported as "closed".
  agent_.Tunnel(0, 0, 49152, 49152);
  agent_.Tunnel(3, 0, 49152, 49152);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"failed"}));
}

TEST_F(ClientEvents, IgnoredEventsAndStop) {
  // stop without a login does nothing.
  Make();
  // No agent was created, so there is none to destroy.
  client_->stop();
  EXPECT_EQ(agent_.destroyed, 0);
  client_.reset();
  // Ignoring: login and presence reports are dropped; tunnel reports still count, the all-open
  // report stays quiet.
  Started();
  client_->setEventIgnore(true);
  agent_.Presence(6, "home@qvjf.test/tuner.0123456789abcdef");
  agent_.Login(3, "");
  agent_.Tunnel(0, 0, 49152, 49152);
  agent_.Tunnel(0, 0, 50125, 50125);
  agent_.Tunnel(0, 1, 55520, 55517);
  Pump(300);
  EXPECT_TRUE(delegate_.calls.empty()) << ::testing::PrintToString(delegate_.calls);
  // Shows that the three openings were counted although nothing was reported: had a tunnel still
  // been opening, this close would have come out as "failed".
  agent_.Tunnel(3, 0, 50125, 50125);
  EXPECT_EQ(Calls(), (std::vector<std::string>{std::string("closed ") + kQvjfClientStreamTunnel}));
  client_->stop();
  EXPECT_EQ(agent_.destroyed, 1);
  client_->start();
  EXPECT_EQ(RequestCount(), 3u) << "stopped: start asks nothing";
  // The agent is already gone after the first stop, and a second one must not destroy it again.
  client_->stop();
  EXPECT_EQ(agent_.destroyed, 1);
}

}  // namespace
