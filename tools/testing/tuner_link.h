// Driving the tuner link's search manager from a developer tool or a test, in local mode on the
// interface that holds a given address: a transport over a device finder (and optionally a
// service provider), a delegate that records the manager's messages, and the main loop pumped
// while waiting. Link with tv_app_shell (for the shell's polling task).
#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "tv-app/network-tuner/dev_finder.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/search_manager.h"
#include "tv-app/shell/tuner_link_shell.h"

namespace quarn::testing {

// The interface holding the IPv4 address, "" when none does.
inline std::string interface_of(const std::string& address) {
  in_addr want{};
  if (inet_pton(AF_INET, address.c_str(), &want) != 1) return "";
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string name;
  for (ifaddrs* i = list; i && name.empty(); i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == want.s_addr)
      name = i->ifa_name;
  freeifaddrs(list);
  return name;
}

// The search begins on the interface of address: the tuner server counts as ready (so the
// loopback interface is usable) and as sharing that interface; the shell's link is installed.
// The calling thread becomes the main loop's, as the application's main thread is.
inline void search_on(const std::string& address) {
  quarn::RunLoop::main().adopt_current_thread();
  const std::string name = interface_of(address);
  mirsk::setTunerServerReadyQuery([] { return true; });
  mirsk::setShellLink(std::make_shared<mirsk::TunerLinkShell>(
      [name]() -> std::optional<std::string> { return name; }));
}

struct LinkTransport : mirsk::ConnectionTransport {
  explicit LinkTransport(std::shared_ptr<DevFinder> f, IServiceProvider* p = nullptr)
      : finder(std::move(f)), provider(p) {}
  bool getIsLocal() override { return true; }
  std::shared_ptr<DevFinder> getDevFinder() override { return finder; }
  IServiceProvider* getServiceProvider() override { return provider; }
  uint16_t getUpnpPort() override { return 0; }
  uint16_t getHostPort() override { return 0; }
  void streamRecvError(uint32_t status, uint32_t command) override {
    if (status == 4 && command == 30) ++lost;
  }
  std::shared_ptr<DevFinder> finder;
  IServiceProvider* provider;
  std::atomic<int> lost{0};
};

struct LinkDelegate : mirsk::ConnectionDelegate {
  void DeviceListChanged(int kind, const std::vector<mirsk::TunerDevice>& devices) override {
    std::lock_guard<std::mutex> g(lock);
    auto& to = kind == mirsk::kDeviceListAdded ? added : removed;
    to.insert(to.end(), devices.begin(), devices.end());
    ++changes;
  }
  void SearchFinished() override { ++finished; }
  void Connected() override { ++connected; }
  void ConnectFailed(int reason) override {
    std::lock_guard<std::mutex> g(lock);
    failures.push_back(reason);
  }
  std::vector<mirsk::TunerDevice> addedDevices() {
    std::lock_guard<std::mutex> g(lock);
    return added;
  }
  std::vector<mirsk::TunerDevice> removedDevices() {
    std::lock_guard<std::mutex> g(lock);
    return removed;
  }
  std::vector<int> failed() {
    std::lock_guard<std::mutex> g(lock);
    return failures;
  }
  std::mutex lock;
  std::vector<mirsk::TunerDevice> added, removed;
  std::vector<int> failures;
  std::atomic<int> changes{0}, finished{0}, connected{0};
};

// Ticks that run only when the test says so.
struct ManualTicks : mirsk::ShellLink::Ticks {
  void start(std::function<bool()> tick) override {
    std::lock_guard<std::mutex> g(lock);
    fn = std::move(tick);
    running = true;
  }
  void stop() override {
    std::lock_guard<std::mutex> g(lock);
    running = false;
  }
  // One tick when running: whether one ran.
  bool tick() {
    std::function<bool()> f;
    {
      std::lock_guard<std::mutex> g(lock);
      if (!running) return false;
      f = fn;
    }
    const bool done = f();
    std::lock_guard<std::mutex> g(lock);
    if (done) running = false;
    return true;
  }
  bool isRunning() {
    std::lock_guard<std::mutex> g(lock);
    return running;
  }
  std::mutex lock;
  std::function<bool()> fn;
  bool running = false;
};

// A shell link of the tests: manual ticks, the loopback interface as the server's (unless the
// test says otherwise), and alerts recorded and answered with the second button.
struct TestShell : mirsk::ShellLink {
  std::unique_ptr<Ticks> makeTicks(double) override {
    auto t = std::make_unique<Proxy>(ticks);
    return t;
  }
  std::optional<std::string> serverIfName() override { return serverIf; }
  int alert(const std::string& m, const std::string&, const std::string&, const std::string&,
            bool) override {
    alerts.push_back(m);
    return 1001;
  }
  struct Proxy : Ticks {
    explicit Proxy(std::shared_ptr<ManualTicks> t) : to(std::move(t)) {}
    void start(std::function<bool()> tick) override { to->start(std::move(tick)); }
    void stop() override { to->stop(); }
    std::shared_ptr<ManualTicks> to;
  };
  std::shared_ptr<ManualTicks> ticks = std::make_shared<ManualTicks>();
  std::vector<std::string> alerts;
  std::optional<std::string> serverIf = std::string("lo");  // none: the server shares none
};

// Runs the main loop until pred holds or the time is up; pred's last answer.
inline bool pump_main_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return pred();
    quarn::RunLoop::main().run_once(20);
  }
  return true;
}

// The full record of a found device, from the control point's table.
inline bool device_record(DevFinder& finder, const mirsk::TunerDevice& d, DevFinder::DmsDevice* out) {
  return finder.getDevice(d.udn().c_str(), *out) == 0;
}

}  // namespace quarn::testing
