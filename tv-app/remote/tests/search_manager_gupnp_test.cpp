// The search manager against a GUPnP tuner of the test (tests/gupnp_tuner.py on the loopback
// interface of a private network namespace), with the test's own ticks:
// - two usable interfaces (loopback and a veth end): the search moves to the other interface on
//   every seventh tick, ends with one SearchFinished on the 65th and stays ended when the limit
//   is passed again; selecting the device found on loopback while the search is on the other
//   interface re-initialises the control point on loopback, binds there and pairing stores
//   loopback as the last paired interface; a stored last paired interface that is not usable
//   any more starts the search on the first interface of the list;
// - an NTX-B900T: firmware 32.x.x pairs with one recording folder, 33.0.0 with per-day
//   folders; a disk that is not initialised is offered for formatting; the cached device
//   information stays as it was after the disk was initialised, the fresh one follows it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tools/cloud-fakes/cloud_fakes.h"
#include "tools/testing/network_namespace.h"
#include "tools/testing/testing.h"
#include "tools/testing/tuner_link.h"
#include "tv-app/remote/lock_brisca_manager.h"
#include "tv-app/remote/product_name_manager.h"

namespace {

using namespace std::chrono_literals;

void pump(std::chrono::milliseconds d) {
  quarn::testing::pump_main_until([] { return false; }, d);
}

// The tuner information container's text: the tuner item and its wired interface.
std::string infoDidl(const std::string& firmware, const std::string& storageState,
                     const std::string& total, const std::string& used, const std::string& free) {
  return "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
         "xmlns:bz=\"urn:schemas-tavrel-com:metadata-1-0/bz/\">"
         "<item id=\"32_0\" parentID=\"32\" restricted=\"1\"><dc:title>TunerInfo</dc:title>"
         "<upnp:class>object.item.textItem.tunerInfo</upnp:class>"
         "<bz:fwVersion>" + firmware + "</bz:fwVersion><bz:attenuator>1</bz:attenuator>"
         "<bz:powerSupply>0</bz:powerSupply><bz:storageState>" + storageState + "</bz:storageState>"
         "<bz:storageTotal>" + total + "</bz:storageTotal><bz:storageUsed>" + used +
         "</bz:storageUsed><bz:storageFree>" + free + "</bz:storageFree>"
         "<bz:storageAssumedBitrate>16.500000</bz:storageAssumedBitrate></item>"
         "<item id=\"32_1\" parentID=\"32\" restricted=\"1\"><dc:title>Network</dc:title>"
         "<upnp:class>object.item.textItem.networkInfo</upnp:class><bz:lanType>WIRED</bz:lanType>"
         "<bz:macAddress>00-1a-2b-3c-4d-5e</bz:macAddress><bz:connectionMode>AUTO</bz:connectionMode>"
         "</item></DIDL-Lite>";
}

void writeInfo(const std::string& folder, const std::string& didl) {
  std::ofstream(folder + "/info.xml.new") << didl;
  ASSERT_EQ(std::rename((folder + "/info.xml.new").c_str(), (folder + "/info.xml").c_str()), 0);
}

// A delegate whose receiver control reports the given disk state and counts format requests.
struct PairingDelegate : quarn::testing::LinkDelegate {
  void getStorageStateAsync(std::function<void(int, int)> done) override { done(0, storageState); }
  void formatDrive() override { ++formats; }
  int storageState = 2;
  std::atomic<int> formats{0};
};

class SearchManagerGupnp : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libupnp's descriptor handling is not ThreadSanitizer-clean";
#endif
  }
  void TearDown() override {
    if (device_ > 0) quarn::testing::stop_program(device_, 10);
    mirsk::LockBriscaManager::sharedInstance().stopLockBriscaTimer();
    mirsk::LockBriscaManager::sharedInstance().setTarget(nullptr);
    mirsk::setShellLink(nullptr);
    mirsk::setTunerServerReadyQuery({});
    mirsk::ProductNameManager::resetSharedInstance();
  }
  // The GUPnP tuner of the model on loopback, the test's shell and a control point that knows
  // the device (found before the first tick, so it is reported on the interface searched first).
  void StartTuner(const char* model) {
    ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on && "
                          "ip route add 224.0.0.0/4 dev lo"), 0);
    folder_ = quarn::testing::home() + "/tuner";
    ASSERT_EQ(std::system(("mkdir -p " + folder_).c_str()), 0);
    const std::string tuner = quarn::testing::source_dir() + "/tv-app/remote/tests/gupnp_tuner.py";
    device_ = fork();
    if (device_ == 0) {
      execl("/usr/bin/python3", "python3", tuner.c_str(), folder_.c_str(), model,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(quarn::testing::wait_for([&] { return access((folder_ + "/ready").c_str(), F_OK) == 0; }, 20));
    quarn::RunLoop::main().adopt_current_thread();
    shell_ = std::make_shared<quarn::testing::TestShell>();
    mirsk::setShellLink(shell_);
    mirsk::setTunerServerReadyQuery([] { return true; });
    finder_ = std::make_shared<DevFinder>();
  }
  // Started manager with the test's transport and delegate; waits until the control point has
  // the tuner's description.
  std::shared_ptr<mirsk::BZSearchManager> StartManager(quarn::testing::LinkTransport& transport,
                                                        mirsk::ConnectionDelegate& delegate) {
    auto manager = mirsk::BZSearchManager::create();
    manager->setConnectionDelegate(&delegate);
    manager->setNativeTransportImpl(&transport);
    DevFinder::DmsDevice records[4];
    uint32_t count = 0;
    quarn::testing::pump_main_until(
        [&] { return finder_->getDeviceList(records, 4, &count) == 0 && count > 0; }, 20s);
    return manager;
  }
  // Ticks until the ticks stop (the search ended) or the limit, noting the interface searched
  // after each tick. The move to the next interface runs on the main queue after every seventh
  // tick: the test waits for that re-initialisation before the next tick.
  int TickToTheEnd(mirsk::BZSearchManager& manager, std::vector<std::string>* searchedAt, int limit) {
    int ticks = 0;
    while (ticks < limit) {
      const uint64_t inits = manager.devFinderInitializations();
      if (!shell_->ticks->tick()) break;
      ++ticks;
      searchedAt->push_back(manager.searchingIfName().value_or(""));
      if (ticks % mirsk::BZSearchManager::kTicksPerInterface == 0)
        quarn::testing::pump_main_until([&] {
          return manager.devFinderInitializations() > inits && shell_->ticks->isRunning();
        }, 10s);
    }
    return ticks;
  }

  std::string folder_;
  pid_t device_ = -1;
  std::shared_ptr<quarn::testing::TestShell> shell_;
  std::shared_ptr<DevFinder> finder_;
};

TEST_F(SearchManagerGupnp, TwoInterfacesRotateAndSelectingMovesTheSearch) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SEARCH_GUPNP_TWO_NETNS");
  // A second usable interface: one end of a veth pair (both ends up, so the link is up).
  ASSERT_EQ(std::system("ip link add en0 type veth peer name p0 && ip addr add 10.77.0.1/24 dev en0 && "
                        "ip link set p0 up && ip link set en0 up && ip link set en0 multicast on"), 0);
  StartTuner("NTX-A200W");
  if (HasFatalFailure()) return;
  ServiceEventObserver provider;
  quarn::testing::LinkTransport transport(finder_, &provider);
  PairingDelegate delegate;
  auto manager = StartManager(transport, delegate);
  EXPECT_EQ(manager->allIfList(), (std::vector<std::string>{"en0", "lo"}));
  ASSERT_EQ(manager->searchingIfName(), std::optional<std::string>("lo"));

  std::vector<std::string> at;
  const int ticks = TickToTheEnd(*manager, &at, 80);
  ASSERT_TRUE(quarn::testing::pump_main_until([&] { return delegate.finished.load() > 0; }, 5s));
  EXPECT_EQ(ticks, 65);
  EXPECT_EQ(delegate.finished.load(), 1);
  // Seven ticks on each interface in turn (the name read right after each tick), nine moves.
  ASSERT_EQ(at.size(), 65u);
  for (int i = 0; i < 65; ++i) EXPECT_EQ(at[i], (i / 7) % 2 == 0 ? "lo" : "en0") << "tick " << i + 1;
  EXPECT_EQ(manager->devFinderInitializations(), 10u);
  EXPECT_EQ(manager->searchingIfName(), std::optional<std::string>("en0"));
  // Started again past the limit: the tick ends the search, no second SearchFinished.
  manager->start();
  EXPECT_TRUE(shell_->ticks->tick());
  EXPECT_FALSE(shell_->ticks->isRunning());
  pump(300ms);
  EXPECT_EQ(delegate.finished.load(), 1);

  // The tuner was found on loopback; selecting it there moves the search back before binding.
  const auto added = delegate.addedDevices();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(delegate.removedDevices().empty());
  EXPECT_EQ(added[0].networkInterface(), "lo");
  manager->selectDevice(added[0]);
  EXPECT_EQ(manager->searchingIfName(), std::optional<std::string>("lo"));
  EXPECT_EQ(manager->devFinderInitializations(), 11u);
  ASSERT_TRUE(manager->connected()) << ::testing::PrintToString(delegate.failed());
  EXPECT_EQ(delegate.connected.load(), 1);
  quarn::NotificationCenter::default_center().post(mirsk::kDonePairingAuthentification);
  auto& defaults = quarn::UserDefaults::standard();
  ASSERT_TRUE(quarn::testing::pump_main_until([&] { return defaults.string("UDN").has_value(); }, 5s));
  EXPECT_EQ(defaults.string("UDN"), added[0].udn());
  EXPECT_EQ(defaults.string(mirsk::kUDKeyForLastPairedIF), std::optional<std::string>("lo"));
  manager->term();
}

TEST_F(SearchManagerGupnp, AStaleLastPairedInterfaceStartsOnTheFirstOfTheList) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SEARCH_GUPNP_STALE_NETNS");
  ASSERT_EQ(std::system("ip link set lo up && ip link add en0 type veth peer name p0 && "
                        "ip addr add 10.77.0.1/24 dev en0 && ip link set p0 up && ip link set en0 up"), 0);
  quarn::RunLoop::main().adopt_current_thread();
  shell_ = std::make_shared<quarn::testing::TestShell>();
  shell_->serverIf.reset();  // the server names no interface: the stored one is taken
  mirsk::setShellLink(shell_);
  mirsk::setTunerServerReadyQuery([] { return true; });
  quarn::UserDefaults::standard().set(mirsk::kUDKeyForLastPairedIF, std::string("wlan7"));
  quarn::testing::LinkTransport transport(std::make_shared<DevFinder>());
  quarn::testing::LinkDelegate delegate;
  auto manager = mirsk::BZSearchManager::create();
  EXPECT_EQ(manager->searchingIfName(), std::optional<std::string>("wlan7"));
  manager->setConnectionDelegate(&delegate);
  manager->setNativeTransportImpl(&transport);
  EXPECT_TRUE(delegate.failed().empty());
  EXPECT_EQ(manager->searchingIfName(), std::optional<std::string>("en0"));
  EXPECT_EQ(manager->devFinderInitializations(), 1u);
  manager->term();
}

TEST_F(SearchManagerGupnp, B900TFolderModeByFirmwareAndTheCachedInformation) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SEARCH_GUPNP_B900T_NETNS");
  StartTuner("NTX-B900T");
  if (HasFatalFailure()) return;
  struct Case {
    const char* firmware;
    bool perDayFolders;
  };
  for (const Case& c : {Case{"32.255.255", false}, Case{"33.0.0", true}}) {
    SCOPED_TRACE(c.firmware);
    writeInfo(folder_, infoDidl(c.firmware, "UNINITIALIZED", "", "", ""));
    ServiceEventObserver provider;
    quarn::testing::LinkTransport transport(finder_, &provider);
    PairingDelegate delegate;
    delegate.storageState = 1;
    shell_->alerts.clear();
    auto manager = StartManager(transport, delegate);
    for (int i = 0; i < 3 && delegate.addedDevices().empty(); ++i) shell_->ticks->tick();
    ASSERT_EQ(delegate.addedDevices().size(), 1u);
    const mirsk::TunerDevice found = delegate.addedDevices().front();
    EXPECT_EQ(found.modelName(), "NTX-B900T");
    manager->selectDevice(found);
    ASSERT_TRUE(manager->connected()) << ::testing::PrintToString(delegate.failed());
    quarn::NotificationCenter::default_center().post(mirsk::kDonePairingAuthentification);
    // The disk that is not initialised: the notice, then the question (answered "Cancel").
    ASSERT_TRUE(quarn::testing::pump_main_until([&] { return shell_->alerts.size() >= 2; }, 5s));
    EXPECT_EQ(shell_->alerts, (std::vector<std::string>{"CN-IA-001", "HddInitializeConfirmation"}));
    EXPECT_EQ(delegate.formats.load(), 0);
    EXPECT_EQ(provider.isMultiDirRec(), c.perDayFolders);

    std::optional<quarn::Dictionary> cached;
    manager->getConnectedTunerInfo(&cached);
    ASSERT_TRUE(cached && cached->size() == 16u);
    EXPECT_EQ(*cached->at("firmwareRevision").string(), c.firmware);
    EXPECT_EQ(cached->at("storageState").to_integer(), 1);
    EXPECT_EQ(*cached->at("WifiMacAddreessEther").string(), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(cached->at("attenuater").to_integer(), 1);
    // The disk is initialised: the cache keeps what it read, a fresh read sees the new state.
    writeInfo(folder_, infoDidl(c.firmware, "READY", "953869", "1024", "952845"));
    std::optional<quarn::Dictionary> again, fresh;
    manager->getConnectedTunerInfo(&again);
    EXPECT_EQ(again, cached);
    manager->getConnectedTunerInfoImmediately(&fresh);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->at("storageState").to_integer(), 2);
    EXPECT_EQ(fresh->at("storageTotal").to_integer(), 953869);
    EXPECT_EQ(fresh->at("storageUsed").to_integer(), 1024);
    EXPECT_EQ(fresh->at("storageFree").to_integer(), 952845);
    manager->term();
  }
}

// The paired tuner's storage account: the id read and set on the tuner, the id stored at pairing,
// no request in cloud-recording playback mode, and the figures read with the stored id (zero
// without one).
struct ModeDelegate : PairingDelegate {
  int getConnectionMode() override { return mode.load(); }
  std::atomic<int> mode{0};
};

TEST_F(SearchManagerGupnp, StorageAccountUserIdAndFigures) {
  QUARN_RUN_IN_NETWORK_NAMESPACE("QUARN_SEARCH_GUPNP_STORAGE_NETNS");
  StartTuner("NTX-B900T");
  if (HasFatalFailure()) return;
  writeInfo(folder_, infoDidl("33.0.0", "READY", "953869", "1024", "952845"));
  std::ofstream(folder_ + "/userid") << "qvs_paired";
  quarn::UserDefaults& defaults = quarn::UserDefaults::standard();
  ServiceEventObserver provider;
  quarn::testing::LinkTransport transport(finder_, &provider);
  ModeDelegate delegate;
  auto manager = StartManager(transport, delegate);
  const quarn::Dictionary zero = {{"UsedSize", quarn::Value(int64_t(0))}, {"TotalSize", quarn::Value(int64_t(0))}};
  EXPECT_EQ(manager->baiduStorageStorageQuota(), zero) << "no stored id";
  EXPECT_EQ(manager->baiduStorageDownloadQuota(), zero);
  for (int i = 0; i < 3 && delegate.addedDevices().empty(); ++i) shell_->ticks->tick();
  ASSERT_EQ(delegate.addedDevices().size(), 1u);
  manager->selectDevice(delegate.addedDevices().front());
  ASSERT_TRUE(manager->connected());
  quarn::NotificationCenter::default_center().post(mirsk::kDonePairingAuthentification);
  EXPECT_TRUE(quarn::testing::pump_main_until(
      [&] { return defaults.string(mirsk::kUDKeyBaiduStorageAccountUserId).value_or("") == "qvs_paired"; }, 5s))
      << "the tuner's id stored at pairing";
  manager->setBaiduStorageAccountUserID("qvs_other");
  EXPECT_EQ(quarn::testing::read_text(folder_ + "/userid"), "qvs_other");
  EXPECT_EQ(manager->baiduStorageAccountUserId(), "qvs_other");
  const size_t calls = quarn::testing::read_text(folder_ + "/calls.jsonl").size();
  delegate.mode = 3;
  EXPECT_EQ(manager->baiduStorageAccountUserId(), "qvs_paired") << "the stored id, without the tuner";
  EXPECT_EQ(quarn::testing::read_text(folder_ + "/calls.jsonl").size(), calls);
  // The figures of the stored id from the cloud services.
  quarn::testing::CloudFakes fakes("userapi");
  ASSERT_TRUE(fakes.ok());
  ASSERT_TRUE(fakes.applySettings(defaults));
  const quarn::Value quota = manager->baiduStorageStorageQuota().at("TotalSize");
  EXPECT_EQ(quota.to_integer(), 10ll * 1024 * 1024 * 1024);
  EXPECT_EQ(manager->baiduStorageDownloadQuota().at("UsedSize").to_integer(), 0);
  // A tuner that does not answer: the empty id.
  delegate.mode = 0;
  std::ofstream(folder_ + "/mode") << "501";
  EXPECT_EQ(manager->baiduStorageAccountUserId(), "");
  manager->term();
}

}  // namespace
