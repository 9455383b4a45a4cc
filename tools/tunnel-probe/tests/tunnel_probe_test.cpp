// tunnel-probe from outside, on five private network namespaces: home and away, each behind a
// NAT gateway of its own (iptables MASQUERADE towards the net), and between the two gateways
// the net, where prosody and coturn run (tools/xmpp-test, TLS checked against its test CA). A
// probe `serve`s at home; one away `open`s an "L" tunnel to it; a local server at home and a
// local client away move 4 MiB each way through it, each side hashing what it sent and got.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/json_text.h"
#include "tools/testing/nat_network.h"
#include "tools/testing/testing.h"
#include "tools/xmpp-test/xmpp_test.h"

namespace {

using quarn::testing::read_text;
using quarn::testing::wait_for;

using quarn::testing::NatNetwork;
using quarn::testing::NsProgram;
using quarn::testing::Sh;
constexpr const char* kService = quarn::testing::kNatService;
constexpr const char* kMarker = "QVJF-PLAINTEXT-MARKER-7f3a";
constexpr int kBytes = 4 << 20;

// The two ends of the carried connection: the server at home takes `kBytes`, then sends as many;
// the client away sends its share while it reads. Each prints one JSON line with the SHA-256 of
// what it sent and of what it got. The data holds the marker every 1,000 bytes or so.
constexpr const char* kEnds = R"PY(
import hashlib, json, os, socket, sys, threading
role, where, n, seed, marker = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5].encode()
def data():
    out, i, size = [], 0, 0
    while size < n:
        out.append(marker + hashlib.sha256(("%s %d" % (seed, i)).encode()).digest() * 30)
        size += len(out[-1])
        i += 1
    return b"".join(out)[:n]
def take(c):
    h, got = hashlib.sha256(), 0
    c.settimeout(30)
    while got < n:
        try:
            b = c.recv(65536)
        except OSError:
            break
        if not b:
            break
        h.update(b)
        got += len(b)
    return got, h.hexdigest()
mine = data()
if role == "server":
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    with open(where + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    os.rename(where + ".tmp", where)
    c, _ = s.accept()
    got, sha = take(c)
    c.sendall(mine)
    c.shutdown(socket.SHUT_WR)
else:
    c = socket.create_connection(("127.0.0.1", int(where)))
    t = threading.Thread(target=c.sendall, args=(mine,))
    t.start()
    got, sha = take(c)
    t.join()
print(json.dumps({"event": "done", "got": got, "got_sha": sha, "sent_sha": hashlib.sha256(mine).hexdigest()}))
)PY";

class TunnelProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || !Sh("command -v iptables >/dev/null && command -v tcpdump >/dev/null")) return;
    net_ = new NatNetwork();
    if (!net_->ok()) return;
    dir_ = new quarn::testing::TempDir("tunnel-probe");
    service_ = new quarn::testing::XmppTestService();
    // The start script runs in the net: prosody and coturn stay there.
    started_ = service_->Start(dir_->path() + "/service",
                               std::string("--listen ") + kService + " --account home:homepass --turn-user turn:turnpass",
                               "ip netns exec " + net_->net + " ");
    std::ofstream(dir_->path() + "/ends.py") << kEnds;
    for (const char* f : {"/password", "/turn-password"}) {
      std::ofstream(dir_->path() + f) << (f[1] == 'p' ? "homepass\n" : "turnpass\n");
      ::chmod((dir_->path() + f).c_str(), 0600);
    }
  }
  static void TearDownTestSuite() {
    delete service_;
    delete dir_;
    delete net_;
    service_ = nullptr;
    dir_ = nullptr;
    net_ = nullptr;
  }
  void SetUp() override {
    if (!net_ || !net_->ok()) GTEST_SKIP() << "needs root, iptables, tcpdump and `ip netns`";
    ASSERT_TRUE(started_) << "the test service did not start";
    ASSERT_TRUE(net_->Masquerade(false));
    Sh("ip netns exec " + net_->home_gw + " iptables -t nat -F PREROUTING");
    Sh("ip netns exec " + net_->home_gw + " iptables -F FORWARD");
  }

  static std::string path(const std::string& name) { return dir_->path() + "/" + name; }
  // The options of a probe of the home account: the service, TLS against the test CA, no pings.
  static std::vector<std::string> Probe(const char* command, const char* resource, std::vector<std::string> more) {
    std::vector<std::string> a = {quarn::testing::bin_dir() + "/tunnel-probe", command, "--server", kService,
                                  "--port", std::to_string(service_->c2s_port), "--jid", "home@qvjf.test",
                                  "--password-file", path("password"), "--resource", resource, "--ca", service_->ca(),
                                  "--keep-alive", "0", "--seconds", "60"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  static std::vector<std::string> Relay() {
    return {"--relay", std::string(kService) + ":" + std::to_string(service_->stun_port), "--relay-user", "turn",
            "--relay-password-file", path("turn-password")};
  }

  struct Carried {
    quarn::Dictionary home_carrier, away_carrier, away_tunnel, server, client;
  };
  // serve at home (with `serve_options`), a local server there, open away (with `open_options`
  // and crypto), the client through the tunnel; both ends' reports.
  void Carry(const std::string& name, const std::vector<std::string>& serve_options,
             const std::vector<std::string>& open_options, int crypto, Carried* out) {
    NsProgram server(net_->home, {"python3", path("ends.py"), "server", path(name + ".port"), std::to_string(kBytes), "down", kMarker},
                   path(name + ".server"));
    ASSERT_TRUE(wait_for([&] { return !read_text(path(name + ".port")).empty(); }, 10)) << server.output();
    const std::string hostport = read_text(path(name + ".port"));
    NsProgram serve(net_->home, Probe("serve", "tuner", serve_options), path(name + ".serve"));
    ASSERT_TRUE(serve.WaitLine("login", 7)) << serve.output();
    std::vector<std::string> open_args = open_options;
    for (const std::string& a : {std::string("--peer"), std::string("home@qvjf.test/tuner"), std::string("--entry"),
                                 std::string("L"), std::string("--host"), std::string("127.0.0.1"), std::string("--port"),
                                 std::string("-49152"), std::string("--hostport"), hostport, std::string("--crypto"),
                                 std::to_string(crypto)})
      open_args.push_back(a);
    NsProgram open(net_->away, Probe("open", "viewer", open_args), path(name + ".open"));
    ASSERT_TRUE(open.WaitLine("tunnel", 0, &out->away_tunnel, 30)) << open.output() << serve.output();
    ASSERT_TRUE(open.WaitLine("carrier", -1, &out->away_carrier)) << open.output();
    ASSERT_TRUE(serve.WaitLine("carrier", -1, &out->home_carrier)) << serve.output();
    const int port = static_cast<int>(out->away_tunnel.at("port").to_integer());
    NsProgram client(net_->away, {"python3", path("ends.py"), "client", std::to_string(port), std::to_string(kBytes), "up", kMarker},
                   path(name + ".client"));
    ASSERT_EQ(client.Wait(60), 0) << client.output();
    ASSERT_EQ(server.Wait(30), 0) << server.output();
    for (auto [program, into] : {std::pair{&client, &out->client}, std::pair{&server, &out->server}})
      ASSERT_TRUE(program->Line("done", -1, into)) << program->output();
  }
  static void ExpectSameBytes(const Carried& c) {
    EXPECT_EQ(c.server.at("got").to_integer(), kBytes);
    EXPECT_EQ(c.client.at("got").to_integer(), kBytes);
    EXPECT_EQ(*c.server.at("got_sha").string(), *c.client.at("sent_sha").string()) << "away to home";
    EXPECT_EQ(*c.client.at("got_sha").string(), *c.server.at("sent_sha").string()) << "home to away";
  }

  static NatNetwork* net_;
  static quarn::testing::TempDir* dir_;
  static quarn::testing::XmppTestService* service_;
  static bool started_;
};
NatNetwork* TunnelProbeTest::net_ = nullptr;
quarn::testing::TempDir* TunnelProbeTest::dir_ = nullptr;
quarn::testing::XmppTestService* TunnelProbeTest::service_ = nullptr;
bool TunnelProbeTest::started_ = false;

// Between two port-preserving NATs the pair is server-reflexive (learnt from coturn's STUN). A
// capture on the home gateway's outside link holds the plaintext marker only when the tunnel is
// not encrypted.
TEST_F(TunnelProbeTest, ServerReflexiveTunnelCarriesBothWaysAndEncrypts) {
  struct Case {
    int crypto;
    bool marker_seen;
  } cases[] = {{3, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("crypto " + std::to_string(c.crypto));
    const std::string name = "srflx" + std::to_string(c.crypto);
    NsProgram capture(net_->home_gw, {"tcpdump", "-i", "w0", "-n", "-U", "-s", "0", "-Z", "root", "-w", path(name + ".pcap")},
                    path(name + ".tcpdump"));
    ASSERT_TRUE(wait_for([&] { return capture.output().find("listening on") != std::string::npos; }, 10))
        << capture.output();
    Carried carried;
    Carry(name, {}, {}, c.crypto, &carried);
    if (HasFatalFailure()) return;
    ExpectSameBytes(carried);
    EXPECT_EQ(carried.away_tunnel.at("crypto").to_integer(), c.crypto);
    EXPECT_EQ(*carried.away_carrier.at("remote").string(), "srflx");
    EXPECT_EQ(*carried.home_carrier.at("remote").string(), "srflx");
    capture.Stop();
    const std::string pcap = read_text(path(name + ".pcap"));
    ASSERT_GT(pcap.size(), static_cast<size_t>(kBytes)) << "the tunnel's bytes crossed the home gateway";
    EXPECT_EQ(pcap.find(kMarker) != std::string::npos, c.marker_seen);
  }
}

// Behind symmetric NATs no STUN address works; the probes' developer option carries the same
// bytes through coturn's relay, whose log shows the allocation.
TEST_F(TunnelProbeTest, SymmetricNatsCarryThroughTheRelay) {
  ASSERT_TRUE(net_->Masquerade(true));
  Carried carried;
  Carry("relay", Relay(), Relay(), 3, &carried);
  if (HasFatalFailure()) return;
  ExpectSameBytes(carried);
  const bool relayed = *carried.away_carrier.at("local").string() == "relay" ||
                       *carried.away_carrier.at("remote").string() == "relay";
  EXPECT_TRUE(relayed) << quarn::to_json(quarn::Value(carried.away_carrier));
  EXPECT_NE(service_->turn_log().find("ALLOCATE"), std::string::npos);
}

// With UDP between the two sides dropped at the home gateway, a home end of type 0x1000 whose
// router mapping is a DNAT rule of that gateway is reached over its mapping candidate.
TEST_F(TunnelProbeTest, MappingCandidateCarriesWhenUdpIsDropped) {
  const int external = 40000, local = 40001;
  ASSERT_TRUE(NatNetwork::In(net_->home_gw, "iptables -t nat -A PREROUTING -i w0 -p tcp --dport " + std::to_string(external) +
                                             " -j DNAT --to-destination 192.168.10.2:" + std::to_string(local) +
                                             " && iptables -A FORWARD -p udp -j DROP"));
  Carried carried;
  Carry("mapping", {"--type", "0x1000", "--mapping", std::string(quarn::testing::kNatHomeExternal) + ":" + std::to_string(external) + ":" + std::to_string(local)},
        {}, 3, &carried);
  if (HasFatalFailure()) return;
  ExpectSameBytes(carried);
  EXPECT_EQ(*carried.away_carrier.at("local").string(), "tcp");
  EXPECT_EQ(*carried.away_carrier.at("remote").string(), "mapping");
  EXPECT_EQ(*carried.home_carrier.at("local").string(), "mapping");
}

}  // namespace
