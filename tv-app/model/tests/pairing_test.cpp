// The pairing, relay-station, affiliation, network-setting and device-search controllers of
// Control, over a receiver model whose tuner settings are a fake: the pairing information
// counts once stored (a 0600 keychain file), the one-time move from the defaults, the tuner's
// account kept when its read fails, what clearing keeps, the relay station's reload only with a
// tuned channel, and the network setters' table (read first, -1 unreachable, values carried
// over from the read, the tuner's SSID cut to 32 bytes).
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/keychain.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"

using namespace mirsk;

namespace {

struct Settings : TunerSettingsClient {
  uint32_t getWlanInfo(CWlanInfo& info) override {
    ++reads;
    info = stored;
    return readAnswer;
  }
  uint32_t setWlanInfo(const CWlanInfo& info) override {
    sent.push_back(info);
    return 0;
  }
  uint32_t getRemoteSetting(uint32_t&, PortTransRule&, PortTransRule&) override { return 0; }
  uint32_t setRemoteSetting(uint32_t, const PortTransRule&, const PortTransRule&) override { return 0; }
  uint32_t getFdXmppAccount(FdXmppAccount& a) override {
    a = FdXmppAccount{{'s'}, {'5'}, {'u'}, {'p'}, {'r'}};
    return accountAnswer;
  }
  uint32_t readAnswer = 0, accountAnswer = 0;
  int reads = 0;
  CWlanInfo stored{};
  std::vector<CWlanInfo> sent;
};

class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Control::resetForTesting();
    quarn::UserDefaults::reset_standard();
    Control::Hooks h;
    h.makeModel = [this](const ControlModel::Options&) {
      return std::make_unique<ControlModel>(nullptr, &settings, nullptr);
    };
    h.getChannelList = [this](ControlModel&, ChannelArray*, bool) {
      ++listAsks;
      return 0u;
    };
    h.getAreaCode = [](ControlModel&) { return uint8_t(23); };
    h.after = [](std::chrono::milliseconds, std::function<void()>) {};
    Control::sharedInstance().setHooks(h);
  }
  void TearDown() override {
    Control::resetForTesting();
    ChannelList::sharedInstance().setCurrentChannel(nullptr);
    quarn::UserDefaults::reset_standard();
  }
  Control& started() {
    Control& c = Control::sharedInstance();
    EXPECT_TRUE(c.start(1));
    EXPECT_NE(c.controlModel(), nullptr);
    return c;
  }
  static void pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) quarn::RunLoop::main().run_once(10);
  }
  static std::string service() { return quarn::UserDefaults::standard().domain(); }
  Settings settings;
  int listAsks = 0;
};

TEST_F(PairingTest, NewInformationCountsOnlyOnceSavedInAPrivateFile) {
  PairingController& p = *started().pairingController();
  EXPECT_FALSE(p.hasBeenDonePairing());
  std::optional<PairingController::Info> given{PairingController::Info{}};
  p.setAuthenticate([&](const std::optional<PairingController::Info>& g) {
    given = g;
    return PairingController::Info{1, 2, 3};
  });
  int done = 0;
  const auto observer = quarn::NotificationCenter::default_center().add_observer(
      "DonePairingAuthentification", nullptr, [&](const quarn::Notification&) { ++done; });
  p.doPairingAsync();
  pumpUntil([&] { return done > 0; });
  quarn::NotificationCenter::default_center().remove_observer(observer);
  ASSERT_EQ(done, 1);
  EXPECT_EQ(given, std::nullopt);  // no information yet: the tuner's side makes it
  EXPECT_EQ(p.pairingInfo(), (PairingController::Info{1, 2, 3}));
  EXPECT_FALSE(p.hasBeenDonePairing());

  // Control's savePairingInfo (what the shell calls when the wizard closes) stores it.
  Control::sharedInstance().savePairingInfo();
  EXPECT_TRUE(p.hasBeenDonePairing());
  struct stat st {};
  ASSERT_EQ(::stat(quarn::keychain::item_path(service(), "PairingInfo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(quarn::keychain::find_generic_password(service(), "PairingInfo"), (std::vector<uint8_t>{1, 2, 3}));
  const auto account = quarn::UserDefaults::standard().dictionary("FdAccount");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->count("eUsername"), 1u);
  // The stored value, not the field, answers.
  p.setPairingInfo(std::nullopt);
  EXPECT_TRUE(p.hasBeenDonePairing());
}

TEST_F(PairingTest, InformationInTheDefaultsMovesOnceIntoTheKeychain) {
  quarn::UserDefaults::standard().set("PairingInfo", quarn::Value(quarn::Data{9, 8, 7}));
  quarn::UserDefaults::standard().synchronize();
  {
    PairingController p(nullptr);
    EXPECT_EQ(p.pairingInfo(), (PairingController::Info{9, 8, 7}));
    EXPECT_TRUE(p.hasBeenDonePairing());
  }
  EXPECT_FALSE(quarn::UserDefaults::standard().contains("PairingInfo"));
  // With an item in the keychain, a value in the defaults is neither taken nor removed.
  quarn::UserDefaults::standard().set("PairingInfo", quarn::Value(quarn::Data{1}));
  PairingController again(nullptr);
  EXPECT_EQ(again.pairingInfo(), (PairingController::Info{9, 8, 7}));
  EXPECT_TRUE(quarn::UserDefaults::standard().contains("PairingInfo"));
}

TEST_F(PairingTest, AFailedAccountReadKeepsTheAccountAndClearingKeepsAccountAndUdn) {
  PairingController& p = *started().pairingController();
  quarn::UserDefaults& d = quarn::UserDefaults::standard();
  const quarn::Dictionary before{{"eUsername", quarn::Value(quarn::Data{'o', 'l', 'd'})}};
  d.set("FdAccount", quarn::Value(before));
  d.set("UDN", quarn::Value("uuid:tuner"));
  settings.accountAnswer = 0x80000009;
  p.setPairingInfo(PairingController::Info{5});
  p.savePairingInfo();
  EXPECT_TRUE(p.hasBeenDonePairing());
  EXPECT_EQ(d.dictionary("FdAccount"), before);

  p.clearPairingInfo();
  EXPECT_FALSE(p.hasBeenDonePairing());
  EXPECT_EQ(p.pairingInfo(), std::nullopt);
  EXPECT_EQ(d.dictionary("FdAccount"), before);
  EXPECT_EQ(p.getPairedTunerUDN(), "uuid:tuner");
}

TEST_F(PairingTest, TheRelayStationReloadsOnlyWithATunedChannel) {
  Control& c = started();
  EXPECT_FALSE(c.affiliationSearchController()->isScanning());
  const int asked = listAsks;
  quarn::NotificationCenter::default_center().post(kChannelListUpdateNotification);
  EXPECT_EQ(listAsks, asked) << "no current channel";
  ChannelList::sharedInstance().setCurrentChannel(Channel::channelWithInfo({{"frequency", quarn::Value(0)}}));
  quarn::NotificationCenter::default_center().post(kChannelListUpdateNotification);
  EXPECT_EQ(listAsks, asked) << "a current channel without a frequency";
  ChannelList::sharedInstance().setCurrentChannel(
      Channel::channelWithInfo({{"frequency", quarn::Value(557142)}}));
  quarn::NotificationCenter::default_center().post(kChannelListUpdateNotification);
  EXPECT_EQ(listAsks, asked + 1);
}

CWlanInfo accessPointTuner() {
  CWlanInfo w{};
  w.mode = 2;
  w.channel24 = 11;
  w.channel5 = 44;
  w.dhcp = 0;
  const uint8_t ip[4] = {192, 168, 1, 5}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1},
                dns[4] = {8, 8, 4, 4};
  std::memcpy(w.ipAddress, ip, 4);
  std::memcpy(w.subnetMask, mask, 4);
  std::memcpy(w.gateway, gw, 4);
  std::memcpy(w.dns, dns, 4);
  return w;
}

TEST_F(PairingTest, NetworkSettersReadFirstAndCarryTheReadValues) {
  NetworkSettingController& n = *started().networkSettingController();
  settings.stored = accessPointTuner();
  struct Case {
    const char* name;
    std::function<int()> set;
    int mode, channel24, channel5, dhcp;
    uint8_t ip0;
    std::string ssid, pass;
    int band;
  };
  StationModeSetting station;
  station.useDhcp = 1;
  std::strcpy(station.ssid, "home");
  std::strcpy(station.passphrase, "secret-pass");
  station.band = 2;
  AccessPointModeSetting ap;
  ap.channel2G = 1;
  ap.channel5G = 36;
  ap.useDhcp = 1;
  const Case cases[] = {
      // The access point takes its channels and addresses; the cache gives the rest.
      {"access point", [&] { return n.setNetworkSettingAccessPointMode(ap); }, 2, 1, 36, 1, 0, "", "", 0},
      // The station keeps the read channels; its own addresses, SSID, passphrase and band.
      {"station", [&] { return n.setNetworkSettingStationMode(station); }, 3, 0, 0, 1, 0, "home", "secret-pass", 2},
      // Alone: its channels only on the wire.
      {"alone", [&] { return n.setNetworkSettingStandAloneMode({3, 48}); }, 1, 3, 48, 0, 0, "", "", 0},
      {"automatic", [&] { return n.setNetworkSettingAutoMode(); }, 0, 0, 0, 0, 0, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.sent.clear();
    n.setControlModel(n.controlModel().get());  // a new model: the next setter reads again
    const int reads = settings.reads;
    EXPECT_EQ(c.set(), 0);
    EXPECT_EQ(settings.reads, reads + 1);
    ASSERT_EQ(settings.sent.size(), 1u);
    const CWlanInfo& w = settings.sent[0];
    EXPECT_EQ(w.mode, c.mode);
    EXPECT_EQ(w.channel24, c.channel24);
    EXPECT_EQ(w.channel5, c.channel5);
    EXPECT_EQ(w.dhcp, c.dhcp);
    EXPECT_EQ(std::string(w.ssid), c.ssid);
    EXPECT_EQ(std::string(w.passphrase), c.pass);
    EXPECT_EQ(w.band, c.band);
    // A second setter uses the cache: no new read.
    EXPECT_EQ(c.set(), 0);
    EXPECT_EQ(settings.reads, reads + 1);
  }
  // The setters leave the cache as read: the access point's addresses are still there for alone.
  EXPECT_EQ(n.cachedSetValue().mode, 2);
  EXPECT_EQ(n.cachedSetValue().useDhcp, 0);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&n.cachedSetValue().net.ipAddress)[0], 192);
  EXPECT_EQ(n.cachedSetValue().band, 0);
}

TEST_F(PairingTest, AnUnreachableTunerMakesEverySetterAnswerMinusOne) {
  NetworkSettingController& n = *started().networkSettingController();
  settings.readAnswer = 0x80000003;
  EXPECT_EQ(n.setNetworkSettingAutoMode(), -1);
  EXPECT_EQ(n.setNetworkSettingStandAloneMode({1, 36}), -1);
  EXPECT_EQ(n.setNetworkSettingAccessPointMode({}), -1);
  EXPECT_EQ(n.setNetworkSettingStationMode({}), -1);
  EXPECT_TRUE(settings.sent.empty());
  EXPECT_FALSE(n.isLoaded());
  NetworkSettingValue out{};
  EXPECT_NE(n.getNetworkSetting(&out), 0);
}

TEST_F(PairingTest, TheTunersSsidIsCutToThirtyTwoBytes) {
  NetworkSettingController& n = *started().networkSettingController();
  settings.stored.mode = 3;
  settings.stored.band = 5;
  std::memset(settings.stored.ssid, 'S', sizeof settings.stored.ssid);  // no terminating zero
  NetworkSettingValue out;
  std::memset(&out, 0x55, sizeof out);
  ASSERT_EQ(n.getNetworkSetting(&out), 0);
  EXPECT_EQ(std::string(out.ssid), std::string(32, 'S'));
  EXPECT_EQ(out.ssid[32], '\0');
  EXPECT_EQ(out.band, 5);
  // The station read has no addresses of another mode; a station read leaves DHCP off.
  EXPECT_EQ(out.mode, 3);
}

}  // namespace
