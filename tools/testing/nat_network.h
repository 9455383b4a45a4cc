// Remote viewing's test network: five private network namespaces of names no other run uses,
// home and away each behind a NAT gateway of its own (iptables MASQUERADE towards the net), and
// between the two gateways the net, where the remote-viewing service runs (tools/xmpp-test); and
// a program run inside one of them. Needs root, ip(8) and iptables.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace quarn::testing {

// The net's address towards home, and the home gateway's outside address.
inline constexpr const char* kNatService = "44.130.1.254";
inline constexpr const char* kNatHomeExternal = "44.130.1.1";

inline bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Five namespaces of names no other run uses, with the links and routes between them. The net
// sends what has no route (the peers' private addresses) to a gateway that is not there (frames
// no one takes), as the Internet drops them: coturn ends an allocation whose relay socket fails
// to send.
class NatNetwork {
 public:
  NatNetwork() {
    const std::string tag = "qvt" + std::to_string(getpid());
    home = tag + "-home", home_gw = tag + "-hgw", net = tag + "-net", away_gw = tag + "-agw", away = tag + "-away";
    ok_ = Sh("ip netns add " + home + " && ip netns add " + home_gw + " && ip netns add " + net + " && ip netns add " +
             away_gw + " && ip netns add " + away) &&
          Sh("ip link add e0 netns " + home + " type veth peer name l0 netns " + home_gw) &&
          Sh("ip link add w0 netns " + home_gw + " type veth peer name nh0 netns " + net) &&
          Sh("ip link add w0 netns " + away_gw + " type veth peer name na0 netns " + net) &&
          Sh("ip link add e0 netns " + away + " type veth peer name l0 netns " + away_gw) &&
          Side(home, home_gw, "192.168.10", "44.130.1") && Side(away, away_gw, "192.168.20", "44.130.2") &&
          In(net, "ip link set lo up && ip addr add 44.130.1.254/24 dev nh0 && ip link set nh0 up && "
                  "ip addr add 44.130.2.254/24 dev na0 && ip link set na0 up && sysctl -qw net.ipv4.ip_forward=1 && "
                  "ip link add sink0 type veth peer name sink1 && ip link set sink0 up && ip link set sink1 up && "
                  "ip addr add 10.255.255.1/30 dev sink0 && "
                  "ip neigh add 10.255.255.2 lladdr 02:00:00:00:00:01 dev sink0 nud permanent && "
                  "ip route add default via 10.255.255.2") &&
          Masquerade(false);
  }
  ~NatNetwork() {
    for (const std::string& n : {home, home_gw, net, away_gw, away}) Sh("ip netns del " + n + " 2>/dev/null");
  }
  bool ok() const { return ok_; }
  static bool In(const std::string& ns, const std::string& cmd) {
    return Sh("ip netns exec " + ns + " sh -c '" + cmd + "'");
  }
  // Both gateways translate what leaves towards the net; with random_fully every flow gets a
  // port of its own (a symmetric NAT), so no address learnt through STUN reaches the peer.
  bool Masquerade(bool random_fully) {
    const std::string rule = "iptables -t nat -F POSTROUTING && iptables -t nat -A POSTROUTING -o w0 -j MASQUERADE" +
                             std::string(random_fully ? " --random-fully" : "");
    return In(home_gw, rule) && In(away_gw, rule);
  }
  std::string home, home_gw, net, away_gw, away;

 private:
  // A LAN (x.2 the host, x.1 its gateway) and the gateway's outside link (y.1, the net y.254).
  // What comes from outside unasked for is dropped, as a router does; its flow is then never
  // kept, and cannot take the port that the host's own packets to that sender are mapped to.
  static bool Side(const std::string& host, const std::string& gw, const std::string& lan, const std::string& wan) {
    return In(host, "ip link set lo up && ip addr add " + lan + ".2/24 dev e0 && ip link set e0 up && "
                    "ip route add default via " + lan + ".1") &&
           In(gw, "ip link set lo up && ip addr add " + lan + ".1/24 dev l0 && ip link set l0 up && ip addr add " + wan +
                      ".1/24 dev w0 && ip link set w0 up && ip route add default via " + wan +
                      ".254 && sysctl -qw net.ipv4.ip_forward=1 && "
                      "iptables -A INPUT -i w0 -m conntrack --ctstate NEW,INVALID -j DROP");
  }
  bool ok_ = false;
};

// A program run inside a namespace, its output into a file; stopped (SIGTERM) when it goes.
class NsProgram {
 public:
  NsProgram(const std::string& ns, const std::vector<std::string>& args, const std::string& out) : out_(out) {
    std::vector<std::string> all = {"ip", "netns", "exec", ns};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || fd < 0) _exit(126);
      dup2(in, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~NsProgram() { Stop(); }
  NsProgram(const NsProgram&) = delete;
  NsProgram& operator=(const NsProgram&) = delete;
  // Its process id (ip(8) execs the program in its place), -1 once it ended.
  pid_t pid() const { return pid_; }
  // The wait status once it ended by itself within `seconds`; -1 when it had to be killed.
  int Wait(int seconds) {
    if (pid_ <= 0) return status_;
    status_ = quarn::testing::wait_program(pid_, seconds);
    pid_ = -1;
    return status_;
  }
  void Stop() {
    if (pid_ > 0) status_ = quarn::testing::stop_program(pid_, 15);
    pid_ = -1;
  }
  std::string output() const { return read_text(out_); }
  // The first JSON line whose "event" is `event` and, when code >= 0, whose "code" is `code`.
  bool Line(const std::string& event, int code, quarn::Dictionary* out = nullptr) const {
    for (const quarn::Dictionary& d : quarn::testing::json_lines(output())) {
      const auto e = d.find("event");
      if (e == d.end() || !e->second.string() || *e->second.string() != event) continue;
      if (code >= 0 && (!d.count("code") || d.at("code").to_integer() != code)) continue;
      if (out) *out = d;
      return true;
    }
    return false;
  }
  bool WaitLine(const std::string& event, int code, quarn::Dictionary* out = nullptr, int seconds = 20) const {
    return wait_for([&] { return Line(event, code, out); }, seconds);
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace quarn::testing
