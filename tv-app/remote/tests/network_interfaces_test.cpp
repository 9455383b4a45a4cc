// Interface queries against a private network namespace (veth pairs with chosen addresses), a
// fake sysfs tree for the interface descriptions and the Wi-Fi interface, and the address
// monitor's judgements.
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/network_namespace.h"
#include "tv-app/remote/network_interfaces.h"

namespace fs = std::filesystem;
using namespace mirsk;

namespace {

IpAddressV4 ip(const char* text) { return ::inet_addr(text); }

void sh(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " 2>&1").c_str()), 0) << cmd;
}

// /class/net/<name> folders under a temporary root; wireless ones get a "wireless" folder.
struct FakeSysfs {
  fs::path root = fs::current_path() / "sysfs";
  FakeSysfs(std::vector<std::string> wired, std::vector<std::string> wireless) {
    fs::remove_all(root);
    for (const auto& n : wired) fs::create_directories(root / "class/net" / n);
    for (const auto& n : wireless) fs::create_directories(root / "class/net" / n / "wireless");
    setSysfsRootForTesting(root.string());
  }
  ~FakeSysfs() { setSysfsRootForTesting(""); }
};

std::vector<std::string> bsdNames(const quarn::Array& list) {
  std::vector<std::string> names;
  for (const auto& v : list) names.push_back(*v.dictionary()->at("BSDName").string());
  return names;
}

}  // namespace

namespace {
struct Recorder : IpAddressMonitorDelegate {
  std::vector<std::pair<IpAddressV4, bool>> calls;
  void addressChanged(IpAddressV4 a, bool v) override { calls.emplace_back(a, v); }
};
}  // namespace

TEST(NetworkInterfaces, QueriesInANamespace) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_IFQ_INSIDE");
  sh("ip link set lo up");
  // Only loopback.
  EXPECT_EQ(getAllLocalAreaNetworkInterface(), (InterfaceNames{"lo"}));
  EXPECT_EQ(getUsableNetworkInterface(false), InterfaceNames{});
  EXPECT_EQ(getUsableNetworkInterface(true), (InterfaceNames{"lo"}));
  EXPECT_EQ(getLocalIPAddress(), 0u);
  // Loopback joins the local area set exactly while the tuner server is ready.
  setTunerServerReadyQuery([] { return true; });
  EXPECT_EQ(getLocalAreaNetworkInterface(), (InterfaceNames{"lo"}));
  setTunerServerReadyQuery([] { return false; });
  EXPECT_EQ(getLocalAreaNetworkInterface(), InterfaceNames{});
  setTunerServerReadyQuery({});

  // en0 and en1 with addresses, en2 up without one, en3 with an address but down, en4 up
  // with 0.0.0.0.
  // (A veth pair's peer is made first: each interface of interest is made after its peer, in
  // order, so the system lists en0 before en1.)
  for (int i = 0; i <= 4; ++i)
    sh("ip link add en" + std::to_string(i) + " type veth peer name p" + std::to_string(i));
  sh("ip addr add 192.168.200.17/24 dev en0 && ip addr add 10.0.0.5/8 dev en1");
  sh("ip addr add 172.16.0.9/16 dev en3");
  sh("ip link set en0 up && ip link set en1 up && ip link set en2 up && ip link set en4 up");
  const bool zeroAddress = std::system("ip addr add 0.0.0.0/32 dev en4 2>/dev/null") == 0;

  EXPECT_EQ(getAllLocalAreaNetworkInterface(), (InterfaceNames{"en0", "en1", "lo"}));
  EXPECT_EQ(getUsableNetworkInterface(false), (InterfaceNames{"en0", "en1"}));
  // The entry listed last wins.
  EXPECT_EQ(getLocalIPAddress(), ip("10.0.0.5"));
  EXPECT_EQ(getInterfaceIPAddress("en0"), ip("192.168.200.17"));
  EXPECT_EQ(getInterfaceIPAddress("en2"), 0u);
  EXPECT_EQ(getInterfaceIPAddress("nosuch"), 0u);
  EXPECT_EQ(getInterfaceIPAddress(nullptr), 0u);
  if (zeroAddress) {
    EXPECT_EQ(getInterfaceIPAddress("en4"), 0u);
  }

  // The monitor on the system's own address: 10.0.0.5 (listed last) lies in 10.0.0.0/8;
  // when it goes, the address is en0's and outside; each reported once.
  {
    const IpAddressV4 net = ip("10.0.0.0");
    IpAddressMonitor m(&net, 8);
    Recorder r;
    m.setDelegate(&r);
    m.validateIpAddress();
    m.validateIpAddress();
    sh("ip addr del 10.0.0.5/8 dev en1");
    m.validateIpAddress();
    m.validateIpAddress();
    const std::vector<std::pair<IpAddressV4, bool>> want{{ip("10.0.0.5"), true},
                                                         {ip("192.168.200.17"), false}};
    EXPECT_EQ(r.calls, want);
    sh("ip addr add 10.0.0.5/8 dev en1");
  }

  // Selectable: only described interfaces that have an address; lo has no description.
  {
    FakeSysfs sysfs({"en0", "en2", "en3", "lo"}, {"en1"});
    const quarn::Array all = getNetworkInterfaceResources();
    EXPECT_EQ(bsdNames(all), (std::vector<std::string>{"en0", "en1", "en2", "en3", "LocalHost"}));
    EXPECT_EQ(*all[1].dictionary()->at("InterfaceType").string(), "IEEE80211");
    EXPECT_EQ(*all[0].dictionary()->at("InterfaceType").string(), "Ethernet");
    EXPECT_EQ(*all[0].dictionary()->at("LocalizedDisplayName").string(), "en0");
    EXPECT_EQ(*all[4].dictionary()->at("LocalizedDisplayName").string(), "HomeNetworkStop");
    EXPECT_EQ(bsdNames(selectableNetworkInterfaces()), (std::vector<std::string>{"en0", "en1"}));
  }
  {
    FakeSysfs sysfs({"en0"}, {"en1"});
    sh("ip link set en1 down");
    EXPECT_EQ(bsdNames(selectableNetworkInterfaces()), (std::vector<std::string>{"en0"}));
  }
  sh("ip link set en0 down");
  EXPECT_TRUE(selectableNetworkInterfaces().empty());
}

TEST(NetworkInterfaces, WifiInfo) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_WIFI_INSIDE");
  {
    // No Wi-Fi interface: the address keys stay NO and 0.
    FakeSysfs sysfs({"en0"}, {});
    const quarn::Dictionary info = getNetworkInfo();
    EXPECT_FALSE(info.at("bIF_wifi").to_bool());
    EXPECT_EQ(*info.at("sSSID_wifi").string(), "");
    EXPECT_EQ(info.at("uIP_wifi").to_integer(), 0);
    EXPECT_FALSE(info.at("bLinkLocalAddress_wifi").to_bool());
  }
  // A Wi-Fi interface with a self-assigned address and then a routable one listed last.
  sh("ip link add wl0 type veth peer name wl1");
  sh("ip addr add 169.254.1.2/16 dev wl0 && ip link set wl0 up");
  FakeSysfs sysfs({"en0"}, {"wl0"});
  quarn::Dictionary info = getNetworkInfo();
  EXPECT_TRUE(info.at("bIF_wifi").to_bool());
  EXPECT_TRUE(info.at("bLinkLocalAddress_wifi").to_bool());
  EXPECT_EQ(uint32_t(info.at("uIP_wifi").to_integer()), ip("169.254.1.2"));
  EXPECT_EQ(*info.at("sSSID_wifi").string(), "");  // not a radio: no network joined
  sh("ip addr add 192.168.1.4/24 dev wl0");
  info = getNetworkInfo();
  EXPECT_TRUE(info.at("bLinkLocalAddress_wifi").to_bool());
  EXPECT_EQ(uint32_t(info.at("uIP_wifi").to_integer()), ip("192.168.1.4"));
}

TEST(IpAddressMonitor, JudgesUnderTheNetworkMask) {
  struct Case {
    const char* network;
    unsigned prefix;
    const char* address;
    bool inside;
  } cases[] = {
      {"192.168.200.0", 24, "192.168.200.17", true},
      {"192.168.200.0", 24, "192.168.201.5", false},  // a neighbouring network is outside
      {"192.168.200.0", 24, "10.0.0.5", false},
      {"192.168.200.0", 24, "0.0.0.0", false},
      {"192.168.200.0", 16, "192.168.201.5", true},
      {"0.0.0.0", 24, "0.0.0.0", true},
  };
  for (const Case& c : cases) {
    const IpAddressV4 net = ip(c.network), addr = ip(c.address);
    IpAddressMonitor m(&net, c.prefix);
    Recorder r;
    m.setDelegate(&r);
    m.setAddressSourceForTesting([addr] { return addr; });
    m.validateIpAddress();
    ASSERT_EQ(r.calls.size(), 1u) << c.network << " " << c.address;
    EXPECT_EQ(r.calls[0], std::make_pair(addr, c.inside)) << c.network << " " << c.address;
    EXPECT_EQ(m.state(), c.inside ? 1 : 2);
  }
}

TEST(IpAddressMonitor, ReportsTheFirstJudgementThenOnlyChanges) {
  const IpAddressV4 net = ip("192.168.200.0");
  IpAddressV4 current = ip("192.168.200.17");
  IpAddressMonitor m(&net);
  Recorder r;
  m.setDelegate(&r);
  m.setAddressSourceForTesting([&] { return current; });
  m.validateIpAddress();
  m.validateIpAddress();
  current = ip("192.168.200.18");  // still inside: nothing new
  m.validateIpAddress();
  current = ip("192.168.201.5");
  m.validateIpAddress();
  m.validateIpAddress();
  current = ip("192.168.200.17");
  m.validateIpAddress();
  const std::vector<std::pair<IpAddressV4, bool>> want{
      {ip("192.168.200.17"), true}, {ip("192.168.201.5"), false}, {ip("192.168.200.17"), true}};
  EXPECT_EQ(r.calls, want);
}

TEST(IpAddressMonitor, TicksOnTheLoopAndKeepsItsStateOverARestart) {
  const IpAddressV4 net = ip("192.168.200.0");
  quarn::RunLoop loop;
  IpAddressMonitor m(&net);
  Recorder r;
  m.setDelegate(&r);
  int ticks = 0;
  m.setAddressSourceForTesting([&] {
    ++ticks;
    return ip("10.0.0.5");
  });
  const auto t0 = std::chrono::steady_clock::now();
  m.start(loop);
  while (ticks < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    loop.run_once(100);
  // The first tick comes one interval after start, not at once.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  m.stop();
  m.start(loop);
  while (ticks < 3 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    loop.run_once(100);
  m.stop();
  EXPECT_EQ(ticks, 3);
  ASSERT_EQ(r.calls.size(), 1u);  // outside, judged once
  EXPECT_FALSE(r.calls[0].second);
  EXPECT_FALSE(loop.run_once(1200));  // stopped: no more ticks
}
