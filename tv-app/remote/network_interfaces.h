// Questions about the computer's own network interfaces (read from the system's interface list
// on every call, nothing cached), the selectable interfaces of the home-network settings, and
// IpAddressMonitor, which watches whether the computer's address lies in a given /N network.
//
// On Linux "usable" means up, not loopback, with a non-zero IPv4 address; the loopback
// interface joins the usable set while the local tuner server is ready. Interface types and
// the Wi-Fi interface come from /sys/class/net (a "wireless" folder marks Wi-Fi); the sysfs
// root is injectable for tests. All plain functions are thread-safe and keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"

namespace mirsk {

// An IPv4 address: the four octets in network order in memory (as in struct in_addr). 0 = none.
using IpAddressV4 = uint32_t;

// The readiness of the local tuner server (DaemonAccess::isServerReady), installed by the
// application shell at launch; without one the server counts as not ready.
void setTunerServerReadyQuery(std::function<bool()> query);
bool isTunerServerReady();

// The sysfs root ("/sys" unless set; "" restores it). Tests point it at a fake tree.
void setSysfsRootForTesting(const std::string& root);

using InterfaceNames = std::set<std::string>;

// Every up interface with a non-zero IPv4 address, loopback included; none when the list
// cannot be read.
std::optional<InterfaceNames> getAllLocalAreaNetworkInterface();
// Every up, non-loopback interface with a non-zero IPv4 address, plus loopback ones when
// withLoopback; none when the list cannot be read.
std::optional<InterfaceNames> getUsableNetworkInterface(bool withLoopback);
// getUsableNetworkInterface(isTunerServerReady()).
std::optional<InterfaceNames> getLocalAreaNetworkInterface();
// The last entry of the list that is up, not loopback and has a non-zero IPv4 address; 0 when
// none.
IpAddressV4 getLocalIPAddress();
// The first IPv4 address listed for the interface, even 0.0.0.0; 0 when it has none.
IpAddressV4 getInterfaceIPAddress(const char* name);

// The Wi-Fi interface (the first in /sys/class/net with a "wireless" folder):
// "bIF_wifi" (it has an IPv4 address), "sSSID_wifi" (the joined network, "" when none),
// "uIP_wifi" (its last IPv4 address, 0 when none), "bLinkLocalAddress_wifi" (one of its
// addresses is 169.254.x.x).
quarn::Dictionary getNetworkInfo();

// Interface descriptions: "BSDName", "LocalizedDisplayName" (the name) and "InterfaceType"
// ("Ethernet", or "IEEE80211" for Wi-Fi), one per interface of /sys/class/net except loopback,
// in name order, followed by the "LocalHost" / "HomeNetworkStop" pseudo-entry.
quarn::Array getNetworkInterfaceResources();
// The descriptions of the interfaces of getAllLocalAreaNetworkInterface, in that set's order.
quarn::Array selectableNetworkInterfaces();

class IpAddressMonitorDelegate {
 public:
  virtual ~IpAddressMonitorDelegate() = default;
  virtual void addressChanged(IpAddressV4 address, bool isValid) = 0;
};

// Every second, on the run loop of the thread that called start, judges whether
// getLocalIPAddress lies in the watched network under a /prefixLength mask and tells the
// delegate on the first judgement and on each change.
class IpAddressMonitor {
 public:
  explicit IpAddressMonitor(const IpAddressV4* networkAddress, unsigned prefixLength = 24);
  ~IpAddressMonitor();
  IpAddressMonitor(const IpAddressMonitor&) = delete;
  IpAddressMonitor& operator=(const IpAddressMonitor&) = delete;

  // Stops a running timer, then ticks every second on the given loop (default: the main one),
  // the first tick one second after start. The state is kept.
  void start(quarn::RunLoop& loop = quarn::RunLoop::main());
  void stop();
  // One check; the address source is injectable for tests (default getLocalIPAddress).
  void validateIpAddress();
  void setAddressSourceForTesting(std::function<IpAddressV4()> source) { source_ = std::move(source); }

  // Weak: the owner keeps the delegate alive while the monitor runs.
  IpAddressMonitorDelegate* delegate() const { return delegate_; }
  void setDelegate(IpAddressMonitorDelegate* delegate) { delegate_ = delegate; }
  // 0 not judged, 1 inside, 2 outside.
  int64_t state() const { return mState; }

 private:
  IpAddressV4 mNetworkAddress = 0;
  uint32_t mask_ = 0;  // host order
  int64_t mState = 0;
  quarn::RunLoop* loop_ = nullptr;
  quarn::RunLoop::TimerId mTimer = 0;
  IpAddressMonitorDelegate* delegate_ = nullptr;
  std::function<IpAddressV4()> source_;
};

}  // namespace mirsk
