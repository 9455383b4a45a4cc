// The tunnel agent against prosody (tools/xmpp-test, TLS checked against its test CA) in a
// private network namespace of the program's own, with a peer of the same account: an engine
// of the test, or tunnel-probe serving as the tuner. Requests made before and during the
// peer's presence, three opened one after another, the peer's withdrawal closing what was open
// and being opened, a refused open, a refused login whose agent still ends; and the router
// mapping of tunnel type 0x400 against fake-igd on the namespace's LAN: the port chosen below
// the router's entries, a refusal of leases, the renewal at the first poll at or after 3,492 s
// (the agent's clock is the test's), the mapping handed to the engine and deleted at the end.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/json_text.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/xmpp-test/xmpp_test.h"
#include "tv-app/remote/portmap/tests/igd_lan.h"
#include "tv-app/remote/qvjf/tests/engine_end.h"
#include "tv-app/remote/qvjf_agent_core.h"

namespace {

using qvjf_test::EngineEnd;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_REMOTE_AGENT_NETNS";
constexpr const char* kServer = "10.131.0.1";  // the LAN's address (pm0): prosody, fake-igd, the agent
constexpr const char* kTuner = "tuner.0123456789abcdef";
constexpr const char* kTunerJid = "home@qvjf.test/tuner.0123456789abcdef";

// What an agent reported, in order, each with the time it came.
struct AgentReport {
  char what;  // 'l' login, 'p' presence, 't' tunnel
  int event;
  std::string jid, local;
  int trigger = 0, entry = 0, port = 0, hostport = 0, crypto = 0;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

class AgentEnd {
 public:
  // An agent of the home account whose resource is `resource` ("viewer" + 8 characters).
  static QvjfAgent::Config Base(int port, const std::string& resource = "viewer.ABCDEFGH") {
    QvjfAgent::Config c;
    c.tunnel = OnTunnel;
    c.presence = OnPresence;
    c.login = OnLogin;
    c.server = kServer;
    c.port = port;
    c.jid = "home@qvjf.test";
    c.password = "homepass";
    c.resource = resource;
    c.type = 11;
    c.description = "KLNi02:00:00:00:00:01";
    c.use_ssl = 1;
    return c;
  }
  explicit AgentEnd(QvjfAgent::Config c) {
    c.user = this;
    agent = QvjfAgent::Create(std::move(c));
  }
  ~AgentEnd() { QvjfAgent::Destroy(agent); }
  AgentEnd(const AgentEnd&) = delete;
  AgentEnd& operator=(const AgentEnd&) = delete;

  int Wait(const std::function<bool(const AgentReport&)>& pred, int ms, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    int found = -1;
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      for (size_t i = from; i < reports_.size(); ++i)
        if (pred(reports_[i])) {
          found = static_cast<int>(i);
          return true;
        }
      return false;
    });
    return found;
  }
  // The tunnel report of event `event` for the request whose hostport is `hostport`.
  int WaitTunnel(int event, int hostport, int ms = 15000) {
    return Wait([=](const AgentReport& r) { return r.what == 't' && r.event == event && r.hostport == hostport; }, ms);
  }
  int WaitLogin(int event, int ms = 10000) {
    return Wait([=](const AgentReport& r) { return r.what == 'l' && r.event == event; }, ms);
  }
  int WaitPresence(int event, const std::string& jid, int ms = 10000) {
    return Wait([=](const AgentReport& r) { return r.what == 'p' && r.event == event && r.jid == jid; }, ms);
  }
  AgentReport At(int i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.at(static_cast<size_t>(i));
  }
  std::vector<AgentReport> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // A request of a tunnel without a local listener, told apart by its hostport.
  int Request(int hostport, int port = 0) {
    QvjfAgent::TunnelInfo t;
    t.entry = 0;
    t.host = port ? "127.0.0.1" : "";
    t.port = port;
    t.hostaddress = "127.0.0.1";
    t.hostport = hostport;
    t.crypto = 3;
    return agent->Tunnel("home@qvjf.test", "tuner.*", t);
  }

  QvjfAgent* agent = nullptr;

 private:
  void Add(AgentReport r) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(std::move(r));
    }
    cv_.notify_all();
  }
  static void OnTunnel(QvjfAgent*, void* user, QVJF_TunnelEvent e, QVJF_TunnelTrigger trigger, const char* jid,
                       QVJF_IpVersion, QVJF_IpProtocol, QVJF_TunnelEntry entry, const char*, int port, const char*,
                       int hostport, QVJF_TunnelCrypto crypto, QVJF_TunnelType) {
    AgentReport r{'t', e, jid, ""};
    r.trigger = trigger, r.entry = entry, r.port = port, r.hostport = hostport, r.crypto = crypto;
    static_cast<AgentEnd*>(user)->Add(r);
  }
  static void OnPresence(QvjfAgent*, void* user, QVJF_PresenceEvent e, const char* jid) {
    static_cast<AgentEnd*>(user)->Add(AgentReport{'p', e, jid, ""});
  }
  static void OnLogin(QvjfAgent*, void* user, QVJF_LoginEvent e, const char* local, const char*) {
    static_cast<AgentEnd*>(user)->Add(AgentReport{'l', e, "", local});
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<AgentReport> reports_;
};

// tunnel-probe serving as the tuner (the home's side of the tunnel), its output in a file.
class TunerSide {
 public:
  TunerSide(const std::string& dir, const std::string& password_file, const std::string& ca, int port) {
    out_ = dir + "/tunnel-probe.out";
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      const std::string exe = quarn::testing::bin_dir() + "/tunnel-probe", p = std::to_string(port);
      execl(exe.c_str(), exe.c_str(), "serve", "--server", kServer, "--port", p.c_str(), "--jid", "home@qvjf.test",
            "--password-file", password_file.c_str(), "--resource", kTuner, "--ca", ca.c_str(), "--keep-alive", "0",
            "--seconds", "120", (char*)nullptr);
      _exit(127);
    }
  }
  ~TunerSide() { Kill(); }
  bool Announced() {
    return wait_for([&] { return quarn::testing::read_text(out_).find("\"code\":7") != std::string::npos; }, 15);
  }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    quarn::testing::wait_program(pid_, 10);
    pid_ = -1;
  }
  std::string output() const { return quarn::testing::read_text(out_); }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

class AgentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv(kInside)) return;
    portmap_test::use_libupnp_suppressions();
    std::system("ip link set lo up");
    portmap_test::lan_up();
    dir_ = new quarn::testing::TempDir("remote-agent");
    service_ = new quarn::testing::XmppTestService();
    ASSERT_TRUE(service_->Start(dir_->path() + "/service",
                                std::string("--listen ") + kServer + " --listen 127.0.0.1 --account home:homepass "
                                "--param keep_alive=0 --param mapping_polling=100"));
    const char seed[] = "agent test seed";
    ASSERT_EQ(QvjfAgent_Init(seed, sizeof seed, service_->ca().c_str(), nullptr, nullptr), 0);
    std::ofstream(dir_->path() + "/password") << "homepass\n";
    ::chmod((dir_->path() + "/password").c_str(), 0600);
  }
  static void TearDownTestSuite() {
    if (!service_) return;
    QvjfAgent_Term();
    delete service_;
    delete dir_;
    service_ = nullptr;
  }
  static int port() { return service_->c2s_port; }

  // The tuner's engine (as the service's own test peers are), announced.
  static void Tuner(EngineEnd& tuner) {
    ASSERT_TRUE(tuner.Login(port(), "home@qvjf.test", "homepass", kTuner));
  }

  static quarn::testing::TempDir* dir_;
  static quarn::testing::XmppTestService* service_;
};
quarn::testing::TempDir* AgentTest::dir_ = nullptr;
quarn::testing::XmppTestService* AgentTest::service_ = nullptr;

// Each tunnel of a peer opens after the one before it has opened: the peer's incoming request
// of the next comes after the agent's report of the last.
TEST_F(AgentTest, RequestsOpenAtPresenceAndOneAfterAnother) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  AgentEnd viewer(AgentEnd::Base(port()));
  ASSERT_GE(viewer.WaitLogin(QVJF_LOGIN_EVENT_CONNECTED), 0);
  EXPECT_EQ(viewer.At(viewer.WaitLogin(QVJF_LOGIN_EVENT_CONNECTED)).local, kServer);
  // Asked before the tuner is there: opened at its presence.
  viewer.Request(1001);
  ::usleep(300000);
  EXPECT_LT(viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 1001, 0), 0);
  EngineEnd tuner;
  Tuner(tuner);
  ASSERT_GE(viewer.WaitPresence(QVJF_PRESENCE_CHAT, kTunerJid), 0);
  const int first = viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 1001);
  ASSERT_GE(first, 0);
  EXPECT_EQ(viewer.At(first).jid, kTunerJid);
  EXPECT_EQ(viewer.At(first).trigger, 0);
  // Asked while it is there: at once, one after another.
  viewer.Request(1002);
  viewer.Request(1003);
  const int second = viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 1002), third = viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 1003);
  ASSERT_GE(second, 0);
  ASSERT_GE(third, 0);
  auto incoming = [&](int hostport) {
    return tuner.Wait([=](const qvjf_test::Report& r) { return r.what == 't' && r.event == QVJF_TUNNEL_EVENT_INCOMING && r.hostport == hostport; }, 5000);
  };
  ASSERT_GE(incoming(1003), 0);
  EXPECT_GT(tuner.At(incoming(1002)).at, viewer.At(first).at);
  EXPECT_GT(tuner.At(incoming(1003)).at, viewer.At(second).at) << "the third waited for the second";
}

// tunnel-probe serving as the tuner accepts the first tunnel; then it is stopped, so that the
// second stays being opened, and killed: its presence goes, and both are reported closed; the
// third, still waiting, is dropped without a report. A later presence of the tuner gets every
// request again.
TEST_F(AgentTest, WithdrawnPresenceClosesOpenAndOpeningTunnels) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  auto tuner = std::make_unique<TunerSide>(dir_->path(), dir_->path() + "/password", service_->ca(), port());
  ASSERT_TRUE(tuner->Announced()) << tuner->output();
  AgentEnd viewer(AgentEnd::Base(port()));
  ASSERT_GE(viewer.WaitPresence(QVJF_PRESENCE_CHAT, kTunerJid), 0);
  viewer.Request(2001);
  ASSERT_GE(viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 2001), 0) << tuner->output();
  tuner->Signal(SIGSTOP);
  viewer.Request(2002);
  viewer.Request(2003);
  ::usleep(300000);
  tuner->Kill();
  ASSERT_GE(viewer.WaitPresence(QVJF_PRESENCE_UNAVAILABLE, kTunerJid), 0);
  const int closedOpen = viewer.WaitTunnel(QVJF_TUNNEL_EVENT_CLOSED, 2001, 5000);
  const int closedOpening = viewer.WaitTunnel(QVJF_TUNNEL_EVENT_CLOSED, 2002, 5000);
  ASSERT_GE(closedOpen, 0);
  ASSERT_GE(closedOpening, 0);
  EXPECT_EQ(viewer.At(closedOpen).jid, kTunerJid);
  EXPECT_EQ(viewer.At(closedOpening).crypto, 3);
  for (const AgentReport& r : viewer.All()) EXPECT_FALSE(r.what == 't' && r.hostport == 2003) << r.event;
  EXPECT_LT(viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 2002, 0), 0);

  TunerSide again(dir_->path(), dir_->path() + "/password", service_->ca(), port());
  for (int hostport : {2001, 2002, 2003})
    EXPECT_GE(viewer.Wait([=](const AgentReport& r) {
      return r.what == 't' && r.event == QVJF_TUNNEL_EVENT_OPENED && r.hostport == hostport;
    }, 20000), 0) << hostport << again.output();
}

// A request the engine refuses (a local port of 70000) is written to standard output and
// dropped; the request after it waits for the next request or presence.
TEST_F(AgentTest, ARefusedOpenIsFatalAndTheNextWaits) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  AgentEnd viewer(AgentEnd::Base(port()));
  ASSERT_GE(viewer.WaitLogin(QVJF_LOGIN_EVENT_CONNECTED), 0);
  viewer.Request(3001, 70000);
  viewer.Request(3002);
  ::testing::internal::CaptureStdout();
  EngineEnd tuner;
  Tuner(tuner);
  ASSERT_GE(viewer.WaitPresence(QVJF_PRESENCE_CHAT, kTunerJid), 0);
  ::usleep(500000);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("FATAL(513) err=3"), std::string::npos) << out;
  EXPECT_LT(viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 3002, 0), 0) << "waits after the refused one";
  viewer.Request(3003);
  EXPECT_GE(viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 3002), 0);
  EXPECT_GE(viewer.WaitTunnel(QVJF_TUNNEL_EVENT_OPENED, 3003), 0);
}

// A name that is no JID: the engine refuses the login at once; the agent is made, not logged
// in, and its destruction returns (the engine reports every logout's end).
TEST_F(AgentTest, AnAgentWhoseLoginWasRefusedEnds) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  QvjfAgent::Config c = AgentEnd::Base(port());
  c.jid = "not a jid";
  auto viewer = std::make_unique<AgentEnd>(c);
  ASSERT_NE(viewer->agent, nullptr);
  auto ended = std::async(std::launch::async, [&] { viewer.reset(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the destruction waits for ever";
  // Argument faults make no agent.
  QvjfAgent::Config bad = AgentEnd::Base(port());
  bad.mapping_duration = 604801;
  EXPECT_EQ(QvjfAgent::Create(bad), nullptr);
  bad = AgentEnd::Base(port());
  bad.type = 0x400;
  EXPECT_EQ(QvjfAgent::Create(bad), nullptr) << "a router mapping needs a router address";
  bad = AgentEnd::Base(port());
  bad.login = nullptr;
  EXPECT_EQ(QvjfAgent::Create(bad), nullptr);
  EXPECT_EQ(QvjfAgent_Create(nullptr, nullptr, nullptr, nullptr, nullptr, "s", 1, "a@b", "p", "r", 11, "", "d", "", 0,
                             0, 0, nullptr, nullptr, 1, 0, 0),
            nullptr);
}

// The mapping chain of type 0x400 against fake-igd: the agent's clock is the test's.
struct ChainCase {
  const char* what;
  std::vector<std::string> igd;  // more switches of fake-igd
  int duration;
  // (external port, lease) of the additions the router answered, in order.
  std::vector<std::pair<int, int>> added;
};

TEST_F(AgentTest, RouterMappingBelowTheTableRefusedLeasesAndRenewal) {
  QUARN_RUN_SUITE_IN_NETWORK_NAMESPACE(kInside);
  const ChainCase cases[] = {
      // The two additions of upnpc come first (the router's entries 61000 and 60999).
      {"a lease of an hour, renewed at 3492 s on the next port", {}, 3600, {{60998, 3600}, {60997, 3600}}},
      {"only permanent leases: the next port, permanently", {"--fault", "AddPortMapping=725@3"}, 3600,
       {{60997, 0}}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> switches = {"--no-ppp"};
    switches.insert(switches.end(), c.igd.begin(), c.igd.end());
    portmap_test::FakeIgd igd(switches);
    for (int p : {61000, 60999}) {
      const std::string out = quarn::testing::command_output("upnpc -u '" + igd.location() + "' -e other -a " + kServer +
                                                             " " + std::to_string(p) + " " + std::to_string(p) +
                                                             " TCP 2>&1");
      ASSERT_EQ(igd.Actions("AddPortMapping").size(), p == 61000 ? 1u : 2u) << out;
    }
    EngineEnd tuner;
    Tuner(tuner);
    std::atomic<int64_t> clock_ms{1000};
    QvjfAgent::Config config = AgentEnd::Base(port());
    config.type = 0x400;
    config.router = "";
    config.mapping_duration = c.duration;
    config.now_ms = [&clock_ms] { return clock_ms.load(); };
    auto viewer = std::make_unique<AgentEnd>(config);
    // Exactly 0x400 holds the agent's presence back until the engine has the mapping.
    auto mapped = [&] {
      for (const auto& s : igd.Actions("AddPortMapping"))
        if (s.fault == 0 && s.arg("NewPortMappingDescription") == "KLNi02:00:00:00:00:01") return true;
      return false;
    };
    ASSERT_TRUE(wait_for(mapped, 20)) << "no mapping added";
    ASSERT_GE(tuner.Wait([](const qvjf_test::Report& r) {
      return r.what == 'p' && r.event == QVJF_PRESENCE_CHAT && r.text.find("/viewer.") != std::string::npos;
    }, 10000), 0) << "the agent's presence once the engine has the mapping";
    if (c.added.size() > 1) {
      // The polls (every 100 ms) read the table until the lease is near its end.
      clock_ms = 1000 + 3491000;
      ::usleep(400000);
      EXPECT_EQ(igd.Actions("DeletePortMapping").size(), 0u);
      clock_ms = 1000 + 3492000;
      ASSERT_TRUE(wait_for([&] { return igd.Actions("AddPortMapping").size() >= 2 + c.added.size(); }, 10));
    }
    std::vector<std::pair<int, int>> added;
    for (const auto& s : igd.Actions("AddPortMapping")) {
      if (s.arg("NewPortMappingDescription") != "KLNi02:00:00:00:00:01") continue;
      EXPECT_EQ(s.arg("NewInternalClient"), kServer);
      EXPECT_EQ(s.arg("NewProtocol"), "TCP");
      EXPECT_EQ(s.arg("NewInternalPort"), s.arg("NewExternalPort"));
      if (s.fault == 0) added.emplace_back(std::atoi(s.arg("NewExternalPort").c_str()), std::atoi(s.arg("NewLeaseDuration").c_str()));
    }
    EXPECT_EQ(added, c.added);
    // The logout deletes what the agent mapped.
    viewer.reset();
    const auto deleted = igd.Actions("DeletePortMapping");
    ASSERT_FALSE(deleted.empty());
    EXPECT_EQ(deleted.back().arg("NewExternalPort"), std::to_string(c.added.back().first));
  }
}

}  // namespace
