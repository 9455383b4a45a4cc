// The search manager against quarn-dms (with the simulated tuner, UsbOstraDriver and
// quarn-server "-p 0") in a private network namespace whose one usable interface is the
// loopback one (the tuner server counts as ready). The ticks are the test's own, so their
// count is exact: the control point is re-initialised on every seventh tick and the search ends
// on the 33rd; the server is reported once as added, selected, bound and paired; after the
// server has gone it is reported once as removed; quarn-dms, without lock actions, grants the
// lock; the loss of the loopback address is reported
// once, within about a second. Without any usable interface the start-up fails with reason 4.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/testing/tuner_link.h"
#include "tv-app/remote/product_name_manager.h"

namespace {

using namespace std::chrono_literals;
using quarn::testing::bin_dir;
using quarn::testing::wait_for;

void pump(std::chrono::milliseconds d) {
  quarn::testing::pump_main_until([] { return false; }, d);
}

class SearchManagerDms : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
    quarn::RunLoop::main().adopt_current_thread();
  }
  void TearDown() override {
    for (pid_t p : {dms_, server_, driver_})
      if (p > 0) quarn::testing::stop_program(p, 20);
    mirsk::setShellLink(nullptr);
    mirsk::setTunerServerReadyQuery({});
    mirsk::ProductNameManager::resetSharedInstance();
  }
  void Start() {
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                          "ip route add 224.0.0.0/4 dev lo"), 0);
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
  std::string log(const char* name) { return quarn::testing::read_text(home_ + "/" + name); }

  std::string home_;
  pid_t driver_ = -1, server_ = -1, dms_ = -1;
};

TEST_F(SearchManagerDms, NoUsableInterfaceFailsWithReasonFour) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SEARCH_NONE_NETNS");
  // Loopback down and the tuner server not ready: nothing is usable.
  auto shell = std::make_shared<quarn::testing::TestShell>();
  mirsk::setShellLink(shell);
  mirsk::setTunerServerReadyQuery([] { return false; });
  quarn::testing::LinkTransport transport(std::make_shared<DevFinder>());
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  EXPECT_EQ(delegate.failed(), std::vector<int>{mirsk::kConnectFailedNoInterface});
  EXPECT_EQ(manager->devFinderInitializations(), 0u);
  EXPECT_FALSE(shell->ticks->isRunning());
}

TEST_F(SearchManagerDms, SearchBindPairAndLosses) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SEARCH_DMS_NETNS");
  Start();
  if (HasFatalFailure()) return;
  auto shell = std::make_shared<quarn::testing::TestShell>();
  mirsk::setShellLink(shell);
  mirsk::setTunerServerReadyQuery([] { return true; });
  auto finder = std::make_shared<DevFinder>();
  ServiceEventObserver provider;
  quarn::testing::LinkTransport transport(finder, &provider);
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  EXPECT_EQ(manager->allIfList(), std::vector<std::string>{"lo"});
  EXPECT_EQ(manager->searchingIfName(), std::optional<std::string>("lo"));
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  ASSERT_TRUE(delegate.failed().empty());
  EXPECT_EQ(manager->devFinderInitializations(), 1u);

  // 33 ticks; the re-initialisations of ticks 7, 14, 21 and 28 run on the main queue.
  int ticks = 0;
  std::vector<uint64_t> initsAfter;
  while (shell->ticks->isRunning() || ticks % 7 == 0) {
    if (ticks % 7 == 0 && ticks > 0) {
      ASSERT_TRUE(quarn::testing::pump_main_until([&] { return shell->ticks->isRunning(); }, 5s));
    }
    if (!shell->ticks->tick()) break;
    ++ticks;
    pump(250ms);
    initsAfter.push_back(manager->devFinderInitializations());
    ASSERT_LE(ticks, 40);
  }
  pump(200ms);
  EXPECT_EQ(ticks, 33);
  EXPECT_EQ(delegate.finished.load(), 1);
  EXPECT_EQ(manager->devFinderInitializations(), 5u);
  EXPECT_EQ(initsAfter[5], 1u);
  EXPECT_EQ(initsAfter[6], 2u);
  EXPECT_EQ(initsAfter[13], 3u);
  // Further ticks after the end change nothing.
  EXPECT_FALSE(shell->ticks->tick());

  const auto added = delegate.addedDevices();
  ASSERT_EQ(added.size(), 1u) << log("dms.log");
  EXPECT_EQ(added[0].modelName(), "NTX-M100");
  EXPECT_EQ(added[0].networkInterface(), "lo");

  // Bound and paired.
  manager->selectDevice(added[0]);
  ASSERT_TRUE(manager->connected());
  EXPECT_EQ(delegate.connected.load(), 1);
  quarn::NotificationCenter::default_center().post(mirsk::kDonePairingAuthentification);
  auto& defaults = quarn::UserDefaults::standard();
  ASSERT_TRUE(quarn::testing::pump_main_until([&] { return defaults.string("UDN").has_value(); }, 5s));
  EXPECT_EQ(defaults.string("UDN"), added[0].udn());
  EXPECT_EQ(defaults.string("UDKeyForLastPairedIF"), std::optional<std::string>("lo"));
  EXPECT_EQ(defaults.string(mirsk::kUDKeyForPairedTunerModel), std::optional<std::string>("NTX-M100"));
  EXPECT_EQ(mirsk::ProductNameManager::sharedInstance().connectedTunerModelName(),
            std::optional<std::string>("NTX-M100"));
  std::optional<quarn::Dictionary> info;
  manager->getConnectedTunerInfo(&info);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size(), 16u);
  EXPECT_EQ(*info->at("modelNumber").string(), "NTX-M100");
  EXPECT_EQ(transport.lost.load(), 0);
  // quarn-dms has no lock actions: the box that does not know them grants the lock.
  EXPECT_TRUE(manager->lockBrisca("ID-1"));

  // The server goes: reported once as removed.
  quarn::testing::stop_program(dms_, 20);
  dms_ = -1;
  manager->start();
  for (int i = 0; i < 40 && delegate.removedDevices().empty(); ++i) {
    shell->ticks->tick();
    pump(250ms);
  }
  ASSERT_EQ(delegate.removedDevices().size(), 1u);
  for (int i = 0; i < 3; ++i) shell->ticks->tick();
  EXPECT_EQ(delegate.removedDevices().size(), 1u);
  EXPECT_EQ(delegate.addedDevices().size(), 1u);
  manager->stop();

  // The loopback address goes: the link watch reports it once, within about a second.
  ASSERT_EQ(std::system("ip addr del 127.0.0.1/8 dev lo"), 0);
  const auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(quarn::testing::pump_main_until([&] { return transport.lost.load() > 0; }, 3s));
  EXPECT_LT(std::chrono::steady_clock::now() - gone, 1800ms);
  pump(2500ms);
  EXPECT_EQ(transport.lost.load(), 1);
  // The control point's library stops its servers through the loopback address.
  ASSERT_EQ(std::system("ip addr add 127.0.0.1/8 dev lo"), 0);
  manager->term();
}

}  // namespace
