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
#include "tv-app/remote/portmap/tests/home_router.h"
#include "tv-app/remote/portmap/tests/igd_lan.h"

namespace {

using quarn::testing::command_output;
using quarn::testing::wait_for;

using portmap_test::have;
using Network = portmap_test::HomeNetwork;
using portmap_test::Router;

const std::string kOurs = "KLNi02:00:00:00:00:01";
constexpr const char* kLan = portmap_test::kHomeLan;
constexpr const char* kExternal = portmap_test::kHomeExternal;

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
