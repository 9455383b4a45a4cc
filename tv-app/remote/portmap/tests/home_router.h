// A home network of three private network namespaces of names no other run uses, for the
// port-mapping tests that need a real router: lan (the client), gateway (the router daemon, its
// external side towards wan) and wan; and the router daemon in the gateway namespace, miniupnpd
// (secure mode, its netfilter chains set up there) when it runs, else fake-igd. Needs root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "tools/testing/testing.h"

namespace portmap_test {

using quarn::testing::command_output;
using quarn::testing::wait_for;

inline constexpr const char* kHomeLan = "192.168.131.2";
inline constexpr const char* kHomeExternal = "44.131.0.1";

inline bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Three namespaces of names no other run uses, with the links between them.
class HomeNetwork {
 public:
  HomeNetwork() {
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
  ~HomeNetwork() {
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
  explicit Router(const HomeNetwork& net) : net_(net) {
    dir_ = quarn::testing::make_temp_dir("portmap-router");
    if (have("miniupnpd") && have("iptables-legacy") && StartMiniupnpd()) {
      name_ = "miniupnpd";
      return;
    }
    Stop();
    const std::string out = dir_ + "/fake-igd.out";
    pid_ = HomeNetwork::Fork(net_.gateway, [&] {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      const std::string exe = quarn::testing::bin_dir() + "/fake-igd";
      execl(exe.c_str(), exe.c_str(), "--interface", "pmg0", "--external", kHomeExternal, (char*)nullptr);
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
    if (!HomeNetwork::In(net_.gateway, chains)) return false;
    const std::string conf = dir_ + "/miniupnpd.conf";
    std::ofstream(conf) << "ext_ifname=pmw0\nlistening_ip=pmg0\nhttp_port=0\nenable_natpmp=no\n"
                           "enable_upnp=yes\nforce_igd_desc_v1=yes\nsecure_mode=yes\nsystem_uptime=yes\n"
                           "uuid=3c2f3a1e-7b1d-4c8e-9f00-131000000001\n"
                           "allow 1024-65535 192.168.131.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
    const std::string log = dir_ + "/miniupnpd.log";
    pid_ = HomeNetwork::Fork(net_.gateway, [&] {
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
  const HomeNetwork& net_;
  std::string dir_, name_;
  pid_t pid_ = -1;
};

}  // namespace portmap_test
