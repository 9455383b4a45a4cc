#include "tv-app/remote/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
// net/if.h before linux/wireless.h, so the kernel header leaves the libc definitions alone.
#include <net/if.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace mirsk {

namespace {

std::mutex g_lock;
std::function<bool()> g_serverReady;
std::string g_sysfsRoot;

std::string sysfsRoot() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_sysfsRoot.empty() ? "/sys" : g_sysfsRoot;
}

struct Entry {
  std::string name;
  unsigned flags = 0;
  IpAddressV4 address = 0;
};

// The IPv4 entries of the system's interface list, in its order; none when it cannot be read.
std::optional<std::vector<Entry>> ipv4Entries() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<Entry> entries;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    Entry e;
    e.name = a->ifa_name;
    e.flags = a->ifa_flags;
    e.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
    entries.push_back(std::move(e));
  }
  ::freeifaddrs(list);
  return entries;
}

bool usable(const Entry& e) {
  return (e.flags & IFF_UP) && !(e.flags & IFF_LOOPBACK) && e.address != 0;
}

std::vector<std::string> sysfsInterfaces() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& d : std::filesystem::directory_iterator(sysfsRoot() + "/class/net", ec))
    names.push_back(d.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool isWireless(const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_directory(sysfsRoot() + "/class/net/" + name + "/wireless", ec);
}

std::string readSsid(const std::string& name) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  char essid[IW_ESSID_MAX_SIZE + 1] = {};
  iwreq req{};
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  req.u.essid.pointer = essid;
  req.u.essid.length = IW_ESSID_MAX_SIZE;
  std::string ssid;
  if (::ioctl(fd, SIOCGIWESSID, &req) == 0)
    ssid.assign(essid, std::min<size_t>(req.u.essid.length, IW_ESSID_MAX_SIZE));
  ::close(fd);
  return ssid;
}

}  // namespace

void setTunerServerReadyQuery(std::function<bool()> query) {
  std::lock_guard<std::mutex> g(g_lock);
  g_serverReady = std::move(query);
}

bool isTunerServerReady() {
  std::function<bool()> query;
  {
    std::lock_guard<std::mutex> g(g_lock);
    query = g_serverReady;
  }
  return query && query();
}

void setSysfsRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> g(g_lock);
  g_sysfsRoot = root;
}

std::optional<InterfaceNames> getAllLocalAreaNetworkInterface() {
  auto entries = ipv4Entries();
  if (!entries) return std::nullopt;
  InterfaceNames names;
  for (const Entry& e : *entries)
    if ((e.flags & IFF_UP) && e.address != 0) names.insert(e.name);
  return names;
}

std::optional<InterfaceNames> getUsableNetworkInterface(bool withLoopback) {
  auto entries = ipv4Entries();
  if (!entries) return std::nullopt;
  InterfaceNames names;
  for (const Entry& e : *entries) {
    const bool loopbackOk =
        withLoopback && (e.flags & IFF_UP) && (e.flags & IFF_LOOPBACK) && e.address != 0;
    if (usable(e) || loopbackOk) names.insert(e.name);
  }
  return names;
}

std::optional<InterfaceNames> getLocalAreaNetworkInterface() {
  return getUsableNetworkInterface(isTunerServerReady());
}

IpAddressV4 getLocalIPAddress() {
  auto entries = ipv4Entries();
  if (!entries) return 0;
  IpAddressV4 address = 0;
  for (const Entry& e : *entries)
    if (usable(e)) address = e.address;
  return address;
}

IpAddressV4 getInterfaceIPAddress(const char* name) {
  if (!name) return 0;
  auto entries = ipv4Entries();
  if (!entries) return 0;
  for (const Entry& e : *entries)
    if (e.name == name) return e.address;
  return 0;
}

quarn::Dictionary getNetworkInfo() {
  std::string wifi;
  for (const std::string& name : sysfsInterfaces())
    if (isWireless(name)) {
      wifi = name;
      break;
    }
  bool hasAddress = false, linkLocal = false;
  IpAddressV4 address = 0;
  std::string ssid;
  if (!wifi.empty()) {
    if (auto entries = ipv4Entries())
      for (const Entry& e : *entries) {
        if (e.name != wifi) continue;
        hasAddress = true;
        address = e.address;
        if ((ntohl(e.address) & 0xFFFF0000u) == 0xA9FE0000u) linkLocal = true;
      }
    ssid = readSsid(wifi);
  }
  return quarn::Dictionary{{"bIF_wifi", quarn::Value(hasAddress)},
                           {"sSSID_wifi", quarn::Value(ssid)},
                           {"uIP_wifi", quarn::Value(int64_t{address})},
                           {"bLinkLocalAddress_wifi", quarn::Value(linkLocal)}};
}

quarn::Array getNetworkInterfaceResources() {
  quarn::Array list;
  for (const std::string& name : sysfsInterfaces()) {
    if (name == "lo") continue;
    list.push_back(quarn::Dictionary{{"BSDName", quarn::Value(name)},
                                     {"LocalizedDisplayName", quarn::Value(name)},
                                     {"InterfaceType", quarn::Value(isWireless(name) ? "IEEE80211"
                                                                                     : "Ethernet")}});
  }
  list.push_back(quarn::Dictionary{{"BSDName", quarn::Value("LocalHost")},
                                   {"LocalizedDisplayName", quarn::Value("HomeNetworkStop")},
                                   {"InterfaceType", quarn::Value("LocalHost")}});
  return list;
}

quarn::Array selectableNetworkInterfaces() {
  quarn::Array result;
  const auto names = getAllLocalAreaNetworkInterface();
  if (!names) return result;
  const quarn::Array descriptions = getNetworkInterfaceResources();
  for (const std::string& name : *names)
    for (const quarn::Value& d : descriptions) {
      const quarn::Dictionary* dict = d.dictionary();
      if (!dict) continue;
      auto it = dict->find("BSDName");
      if (it != dict->end() && it->second.string() && *it->second.string() == name)
        result.push_back(d);
    }
  return result;
}

IpAddressMonitor::IpAddressMonitor(const IpAddressV4* networkAddress, unsigned prefixLength)
    : mNetworkAddress(networkAddress ? *networkAddress : 0),
      mask_(prefixLength == 0 ? 0u : prefixLength >= 32 ? ~0u : ~0u << (32 - prefixLength)) {}

IpAddressMonitor::~IpAddressMonitor() { stop(); }

void IpAddressMonitor::start(quarn::RunLoop& loop) {
  stop();
  loop_ = &loop;
  mTimer = loop.add_timer(std::chrono::seconds(1), std::chrono::seconds(1),
                          [this] { validateIpAddress(); });
}

void IpAddressMonitor::stop() {
  if (loop_ && mTimer) loop_->cancel_timer(mTimer);
  mTimer = 0;
  loop_ = nullptr;
}

void IpAddressMonitor::validateIpAddress() {
  const IpAddressV4 address = source_ ? source_() : getLocalIPAddress();
  // Both sides under the network's mask, so a neighbouring network never counts as inside.
  const bool inside = (ntohl(address) & mask_) == (ntohl(mNetworkAddress) & mask_);
  const int64_t state = inside ? 1 : 2;
  if (mState == state) return;
  mState = state;
  if (delegate_) delegate_->addressChanged(address, inside);
}

}  // namespace mirsk
