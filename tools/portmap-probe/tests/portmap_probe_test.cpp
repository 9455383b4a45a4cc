// portmap-probe from outside, on a home network of three private network namespaces: lan
// (the probe), gateway (the router daemon, its external side towards wan) and wan. The router
// is miniupnpd (secure mode, its netfilter chains set up in the gateway namespace), checked by
// miniupnpc's upnpc as an independent client and by a TCP connection from wan through the
// mapping; where miniupnpd cannot run there, fake-igd stands in and the connection is skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"
#include "tv-app/remote/portmap/tests/igd_lan.h"

namespace {

using quarn::testing::command_output;
using quarn::testing::wait_for;

const std::string kOurs = "KLNi02:00:00:00:00:01";
constexpr const char* kLan = "192.168.131.2";
constexpr const char* kExternal = "44.131.0.1";

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Three namespaces of names no other run uses, with the links between them.
class Network {
 public:
  Network() {
    const std::string tag = "qpm" + std::to_string(getpid());
    lan = tag + "-lan", gateway = tag + "-gw", wan = tag + "-wan";
    ok_ = Sh("ip netns add " + lan + " && ip netns add " + gateway + " && ip netns add " + wan) &&
          Sh("ip link add pml0 netns " + lan + " type veth peer name pmg0 netns " + gateway) &&
          Sh("ip link add pmw0 netns " + gateway + " type veth peer name pmx0 netns " + wan) &&
          In(lan, "ip link set lo up && ip addr add 192.168.131.2/24 dev pml0 && ip link set pml0 up && "
                  "ip route add default via 192.168.131.1 && ip route add 224.0.0.0/4 dev pml0") &&
          In(gateway, "ip link set lo up && ip addr add 192.168.131.1/24 dev pmg0 && ip link set pmg0 up && "
                      "ip addr add 44.131.0.1/24 dev pmw0 && ip link set pmw0 up && "
                      "ip route add 224.0.0.0/4 dev pmg0 && sysctl -qw net.ipv4.ip_forward=1") &&
          In(wan, "ip link set lo up && ip addr add 44.131.0.2/24 dev pmx0 && ip link set pmx0 up");
  }
  ~Network() {
    for (const std::string& n : {lan, gateway, wan}) Sh("ip netns del " + n + " 2>/dev/null");
  }
  bool ok() const { return ok_; }
  static bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  static bool In(const std::string& ns, const std::string& cmd) {
    return Sh("ip netns exec " + ns + " sh -c '" + cmd + "'");
  }
  // The output of a command run in a namespace.
  static std::string Out(const std::string& ns, const std::string& cmd, int* status = nullptr) {
    return command_output("ip netns exec " + ns + " " + cmd + " 2>/dev/null", status);
  }
  // Runs fn in a child that has entered the namespace; its exit status.
  static pid_t Fork(const std::string& ns, const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(90);
      _exit(fn());
    }
    return pid;
  }
  std::string lan, gateway, wan;

 private:
  bool ok_ = false;
};

// The router daemon in the gateway namespace: miniupnpd when it runs there, else fake-igd.
class Router {
 public:
  explicit Router(const Network& net) : net_(net) {
    dir_ = quarn::testing::make_temp_dir("portmap-router");
    if (have("miniupnpd") && have("iptables-legacy") && StartMiniupnpd()) {
      name_ = "miniupnpd";
      return;
    }
    Stop();
    const std::string out = dir_ + "/fake-igd.out";
    pid_ = Network::Fork(net_.gateway, [&] {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      const std::string exe = quarn::testing::bin_dir() + "/fake-igd";
      execl(exe.c_str(), exe.c_str(), "--interface", "pmg0", "--external", kExternal, (char*)nullptr);
      return 127;
    });
    if (wait_for([&] { return quarn::testing::read_text(out).find("ready") != std::string::npos; }, 10))
      name_ = "fake-igd";
  }
  ~Router() { Stop(); }
  const std::string& name() const { return name_; }

 private:
  bool StartMiniupnpd() {
    // The chains the daemon fills (its flavour uses the legacy iptables interface).
    const char* chains =
        "iptables-legacy -t nat -N MINIUPNPD && iptables-legacy -t nat -A PREROUTING -i pmw0 -j MINIUPNPD && "
        "iptables-legacy -t nat -N MINIUPNPD-POSTROUTING && "
        "iptables-legacy -t nat -A POSTROUTING -o pmw0 -j MINIUPNPD-POSTROUTING && "
        "iptables-legacy -t mangle -N MINIUPNPD && iptables-legacy -t mangle -A PREROUTING -i pmw0 -j MINIUPNPD && "
        "iptables-legacy -t filter -N MINIUPNPD && "
        "iptables-legacy -t filter -A FORWARD -i pmw0 ! -o pmw0 -j MINIUPNPD";
    if (!Network::In(net_.gateway, chains)) return false;
    const std::string conf = dir_ + "/miniupnpd.conf";
    std::ofstream(conf) << "ext_ifname=pmw0\nlistening_ip=pmg0\nhttp_port=0\nenable_natpmp=no\n"
                           "enable_upnp=yes\nforce_igd_desc_v1=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
                           "uuid=3c2f3a1e-7b1d-4c8e-9f00-131000000001\n"
                           "allow 1024-65535 192.168.131.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    const std::string log = dir_ + "/miniupnpd.log";
    pid_ = Network::Fork(net_.gateway, [&] {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1), dup2(fd, 2);
      execlp("miniupnpd", "miniupnpd", "-d", "-f", conf.c_str(), "-P", (dir_ + "/pid").c_str(), (char*)nullptr);
      return 127;
    });
    return wait_for([&] { return quarn::testing::read_text(log).find("HTTP listening on port") != std::string::npos; }, 10) &&
           waitpid(pid_, nullptr, WNOHANG) == 0;
  }
  void Stop() {
    if (pid_ > 0) quarn::testing::stop_program(pid_, 10);
    pid_ = -1;
  }
  const Network& net_;
  std::string dir_, name_;
  pid_t pid_ = -1;
};

struct Probe {
  int status = -1;
  std::vector<quarn::Dictionary> lines;
  const quarn::Dictionary* Event(const std::string& name) const {
    for (const auto& d : lines)
      if (*d.at("event").string() == name) return &d;
    return nullptr;
  }
  long Result(const std::string& name) const {
    const auto* d = Event(name);
    return d ? static_cast<long>(d->at("result").to_integer()) : -99999;
  }
};

Probe RunProbe(const Network& net, const std::string& args) {
  Probe p;
  const std::string out = Network::Out(net.lan, quarn::testing::bin_dir() + "/portmap-probe " + args, &p.status);
  p.lines = quarn::testing::json_lines(out);
  return p;
}

std::string Upnpc(const Network& net, const std::string& args) { return Network::Out(net.lan, "upnpc " + args); }

TEST(PortmapProbe, MapsAPortOnTheHomeRouterAndSweepsItsOwn) {
  if (geteuid() != 0 || !have("ip")) GTEST_SKIP() << "named network namespaces need root and ip(8)";
  portmap_test::use_libupnp_suppressions();
  Network net;
  ASSERT_TRUE(net.ok()) << "the three namespaces could not be made";
  Router router(net);
  ASSERT_FALSE(router.name().empty()) << "neither miniupnpd nor fake-igd runs in the gateway namespace";
  std::printf("port mapping against %s\n", router.name().c_str());
  RecordProperty("igd", router.name());
  const bool miniupnpd = router.name() == "miniupnpd";

  Probe search = RunProbe(net, "search --seconds 7");
  const auto* added = search.Event("device-added");
  ASSERT_NE(added, nullptr) << "no WAN connection service found";
  EXPECT_EQ(*added->at("service_id").string(), "urn:upnp-org:serviceId:WANIPConn1");
  Probe nat = RunProbe(net, "nat");
  EXPECT_EQ(nat.Result("nat"), 0);
  EXPECT_EQ(nat.Event("nat") ? nat.Event("nat")->at("nat").to_integer() : -1, 1);
  Probe status = RunProbe(net, "status");
  EXPECT_EQ(status.Event("status") ? status.Event("status")->at("status").to_integer() : -1, 3);  // Connected
  Probe external = RunProbe(net, "external");
  EXPECT_EQ(external.Event("external") ? *external.Event("external")->at("address").string() : "", kExternal);

  // A mapping the probe keeps, seen by an independent client, and reached from wan.
  Probe add = RunProbe(net, "--keep --description " + kOurs + " add --external 40001 --internal 40001 --client " +
                                std::string(kLan) + " --lease 3600");
  ASSERT_EQ(add.Result("mapping-added"), 0);
  const std::string listed = Upnpc(net, "-l");
  EXPECT_NE(listed.find("40001->192.168.131.2:40001 '" + kOurs + "'"), std::string::npos) << listed;
  if (miniupnpd) {
    const pid_t listener = Network::Fork(net.lan, [] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(40001);
      inet_pton(AF_INET, kLan, &sa.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) return 1;
      alarm(10);
      const int c = accept(fd, nullptr, nullptr);
      return c >= 0 && write(c, "hello", 5) == 5 ? 0 : 2;
    });
    usleep(200 * 1000);
    const pid_t caller = Network::Fork(net.wan, [] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(40001);
      inet_pton(AF_INET, kExternal, &sa.sin_addr);
      alarm(10);
      if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 1;
      char buf[8] = {};
      return read(fd, buf, 5) == 5 && std::string(buf) == "hello" ? 0 : 2;
    });
    EXPECT_EQ(quarn::testing::wait_program(caller, 15), 0) << "no connection from wan through the mapping";
    EXPECT_EQ(quarn::testing::wait_program(listener, 15), 0);
  } else {
    std::printf("no NAT connection: fake-igd maps nothing\n");
  }

  // The sweep of a fresh handle deletes the mappings of its description that the probe and
  // upnpc added, keeps another description's, one request a second.
  Upnpc(net, "-e " + kOurs + " -a " + kLan + " 40002 40002 TCP");
  Upnpc(net, "-e someone-else -a " + std::string(kLan) + " 40003 40003 TCP");
  ASSERT_NE(Upnpc(net, "-l").find("40002->"), std::string::npos);
  Probe sweep = RunProbe(net, "--description " + kOurs + " --trace sweep --seconds 8");
  std::vector<int64_t> reads;
  int deletes = 0;
  for (const auto& d : sweep.lines) {
    if (*d.at("event").string() != "soap") continue;
    if (*d.at("action").string() == "GetGenericPortMappingEntry") reads.push_back(d.at("t_ms").to_integer());
    if (*d.at("action").string() == "DeletePortMapping") ++deletes;
  }
  EXPECT_EQ(deletes, 2);
  ASSERT_GE(reads.size(), 3u);
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_GE(reads[i] - reads[i - 1], 900) << i;
  std::string after = Upnpc(net, "-l");
  EXPECT_EQ(after.find("'" + kOurs + "'"), std::string::npos) << after;
  EXPECT_NE(after.find("'someone-else'"), std::string::npos) << after;

  // delete, and the deletion at close, leave nothing of ours.
  ASSERT_EQ(RunProbe(net, "--keep --description " + kOurs + " add --external 40004 --internal 40004 --client " +
                              std::string(kLan)).Result("mapping-added"), 0);
  EXPECT_EQ(RunProbe(net, "delete --external 40004").Result("mapping-deleted"), 0);
  ASSERT_EQ(RunProbe(net, "--description " + kOurs + " add --external 40005 --internal 40005 --client " +
                              std::string(kLan)).Result("mapping-added"), 0);
  after = Upnpc(net, "-l");
  EXPECT_EQ(after.find("'" + kOurs + "'"), std::string::npos) << after;
  EXPECT_EQ(after.find("40004->"), std::string::npos) << after;
  EXPECT_EQ(after.find("40005->"), std::string::npos) << after;
}

}  // namespace
