// The control point against quarn-dms (with the simulated tuner, UsbOstraDriver and
// quarn-server "-p 0") in a private network namespace: the search manager's model table lets
// the device in, the default table does not; the chosen device's four services are subscribed
// and a channel scan's container updates reach the observer.
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tv-app/network-tuner/dev_finder.h"

extern char** environ;

namespace {

using quarn::testing::bin_dir;
using quarn::testing::wait_for;

constexpr const char* kInside = "QUARN_CP_NETNS";

// The loopback interface with multicast and a route for it (the UPnP library picks its
// multicast interface by route).
void loopback_up() {
  ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                        "ip route add 224.0.0.0/4 dev lo"), 0);
}

class CpProbe : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // libupnp closes and reuses its socket descriptors on its own threads without
    // synchronisation the sanitizer sees; its reports would be the library's, not ours.
    GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  }
  void Start() {
    loopback_up();
    home_ = quarn::testing::home();
    const std::string broadcast = home_ + "/broadcast";
    ASSERT_EQ(std::system((bin_dir() + "/tsgen --preset default --seconds 2 --no-media --out " +
                           broadcast + " > /dev/null 2>&1").c_str()), 0);
    setenv("QUARN_TUNER_MAP", (broadcast + "/channels.json").c_str(), 1);
    setenv("QUARN_TUNER_FAST", "1", 1);
    setenv("QUARN_TUNER_LOCK_DELAY_MS", "0", 1);
    setenv("QUARN_POWER_INJECT", "1", 1);
    const std::string runtime = quarn::paths::runtime_dir();
    driver_ = quarn::testing::spawn_program(bin_dir() + "/UsbOstraDriver", nullptr, home_ + "/driver.log");
    ASSERT_TRUE(wait_for([&] {
      return access((runtime + "/usbdriver_if_proxy_private_socket_" + std::to_string(geteuid())).c_str(), F_OK) == 0;
    }));
    server_ = quarn::testing::spawn_program(bin_dir() + "/quarn-server", "-p 0", home_ + "/server.log");
    dms_ = quarn::testing::spawn_program(bin_dir() + "/quarn-dms", "-p 2", home_ + "/dms.log");
    ASSERT_TRUE(wait_for([&] { return log("dms.log").find("description.xml") != std::string::npos; }))
        << log("dms.log");
  }
  void TearDown() override {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0) quarn::testing::stop_program(p, 20);
  }
  std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }
  std::string probe(const std::string& args, int* status = nullptr) {
    return quarn::testing::command_output(bin_dir() + "/cp-probe " + args + " 2>>" + home_ + "/probe.log", status);
  }

  std::string home_;
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
};

TEST_F(CpProbe, QuarnDmsIsListedOnlyOnceItsModelNameIsValid) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  Start();
  if (HasFatalFailure()) return;
  int status = -1;
  const std::string found = probe("find --seconds 6", &status);
  EXPECT_EQ(status, 0) << log("probe.log");
  EXPECT_NE(found.find("\"modelName\":\"NTX-M100\""), std::string::npos) << found;
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;

  // Without the search manager's table only the default model is accepted.
  DevFinder finder;
  ASSERT_EQ(finder.initialize(nullptr, nullptr, "127.0.0.1", 0, false), 0);
  ASSERT_EQ(finder.start(), 0);
  const size_t at = found.find("\"udn\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string udn = found.substr(at + 7, found.find('"', at + 7) - at - 7);
  DevFinder::DmsDevice device{};
  EXPECT_TRUE(wait_for([&] { return finder.getDevice(udn.c_str(), device) == 0 && device.modelName[0]; }, 15));
  EXPECT_STREQ(device.modelName, "NTX-M100");
  uint32_t count = 9;
  finder.getDeviceList(nullptr, 0, &count);
  EXPECT_EQ(count, 0u);
  finder.finish();
}

struct Recorder : IServiceEventObserver {
  std::atomic<int> updates{0};
  void changedStateVariable(const char*, const std::string& name, const std::string&) override {
    if (name == "ContainerUpdateIDs") ++updates;
  }
  void registerResubscribe() override {}
};

TEST_F(CpProbe, AllServicesAreSubscribedAndAScanBringsContainerUpdates) {
  QUARN_RUN_IN_NETWORK_NAMESPACE(kInside);
  Start();
  if (HasFatalFailure()) return;
  Dmc dmc;
  PortInfo port{{127, 0, 0, 1}, 0};
  ASSERT_EQ(dmc.init(port), 0);
  dmc.devices().addValidModelName("NTX-M100");
  ASSERT_EQ(dmc.startSearch(), 0);
  std::string udn;
  ASSERT_TRUE(wait_for([&] {
    for (const auto& [key, entry] : dmc.devices().copyTable())
      if (entry.state == DevManager::kAccepted) udn = key;
    return !udn.empty();
  }, 15));
  Recorder observer;
  EXPECT_EQ(dmc.choose(&observer, udn.c_str()), 0);
  const UpnpDevice chosen = dmc.getChosenDevice();
  EXPECT_EQ(chosen.services.size(), 4u);
  for (const UpnpService& s : chosen.services) EXPECT_FALSE(s.SID.empty()) << s.serviceId;

  int status = -1;
  const std::string out = probe("invoke X_BriscaControl X_StartChannelScan BroadcastWave=bs Range= "
                                "FrequencyList= TransportStreamIDs= ScanType=initial AreaCode=0 --wait 6",
                                &status);
  EXPECT_EQ(status, 0) << out << log("probe.log");
  EXPECT_NE(out.find("\"result\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("\"name\":\"ContainerUpdateIDs\""), std::string::npos) << out;
  EXPECT_TRUE(wait_for([&] { return observer.updates > 0; }, 10));
  EXPECT_EQ(dmc.release(nullptr), 0);
  dmc.term();
}

}  // namespace
