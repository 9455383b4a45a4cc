// The settings window's logic against a fake tuner and setup state: the toolbar items and the
// opening pane over connection, setup, pairing and model; the panes made at load; the window
// heights with the top edge kept; the toolbar rebuilt on device notifications; the close
// button taken away during a channel scan.
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ipc/notifications.h"
#include "tools/testing/testing.h"
#include "tv-app/model/control.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/ui/settings/channel_scan_pane.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/settings/disc_burn_pane.h"
#include "tv-app/ui/settings/epg_setting_pane.h"
#include "tv-app/ui/settings/home_network_pane.h"
#include "tv-app/ui/settings/info_setting_pane.h"
#include "tv-app/ui/settings/record_setting_pane.h"
#include "tv-app/ui/settings/setting_window.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"

using namespace mirsk;
using mirsk::testing::FakeWindow;
using mirsk::testing::FakeWorld;
using mirsk::testing::Posted;
using Items = std::vector<std::string>;

namespace {

TEST(SettingWindowTest, ToolbarAndOpeningPaneFollowTheTunerAndSetupState) {
  struct Case {
    const char* name;
    bool connected, done, local;
    int64_t state;
    bool b900t, brisca, kq730;
    Items items;
    const char* initial;
  };
  const Items localFull = {"HontaiSetting",   "ChannelSetting",     "ProgramSetting",   "ViewSetting",
                           "RecordSetting",   "DiscBurnSetting",    "HomeNetworkSetting", "AgreementSetting",
                           "InfoSetting"};
  const Case cases[] = {
      {"no tuner", false, true, false, 0, false, true, false, {"InfoSetting"}, "InfoSetting"},
      {"before setup", true, false, true, 0, false, true, false, {"InfoSetting"}, "InfoSetting"},
      {"local tuner, server not holding it", true, true, true, 2, false, false, false,
       {"ViewSetting", "AgreementSetting", "InfoSetting"}, "ViewSetting"},
      {"local tuner ready", true, true, true, 0, false, false, false, localFull, "HontaiSetting"},
      {"network tuner box", true, true, false, 0, false, true, false,
       {"HontaiSetting", "ChannelSetting", "ProgramSetting", "ViewSetting", "MessageSetting", "AgreementSetting",
        "InfoSetting"},
       "HontaiSetting"},
      {"NTX-B900T", true, true, false, 0, true, true, false,
       {"HontaiSetting", "ChannelSetting", "ViewSetting", "MessageSetting", "AgreementSetting", "InfoSetting"},
       "HontaiSetting"},
      {"network tuner, any server state counts as usable", true, true, false, 2, false, false, true,
       {"HontaiSetting", "ChannelSetting", "ProgramSetting", "ViewSetting", "MessageSetting", "AgreementSetting",
        "InfoSetting"},
       "ViewSetting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.connected = c.connected;
    world.easyDone = c.done;
    world.local = c.local;
    world.connectionState = c.state;
    world.b900t = c.b900t;
    world.brisca = c.brisca;
    world.kq730 = c.kq730;
    EXPECT_EQ(settingToolbarItems(world.context()), c.items);
    SettingWindowLogic logic(world.context(), nullptr);
    logic.load();
    EXPECT_EQ(logic.toolbarItems(), c.items);
    EXPECT_EQ(logic.selectedTab(), c.initial);
    EXPECT_EQ(logic.selectedItem(), c.initial);
  }
}

TEST(SettingWindowTest, PanesMadeAtLoadFollowTheModelAndAnAbsentPaneSelectsNothing) {
  FakeWorld world;
  world.connected = world.easyDone = true;
  const Items always = {"HontaiSetting", "ChannelSetting", "ProgramSetting", "ViewSetting",
                        "MessageSetting", "AgreementSetting", "InfoSetting"};
  EXPECT_EQ(settingWindowPanes(world.context()), always);

  // The recording and disc pages need the local tuner as well as the model's flag; the home
  // network pane a ready server and one of two models.
  world.qualitySettable = world.discBurnable = true;
  world.ready = true;
  world.model = "NTX-KQ730";
  // Not the local tuner: the home network pane alone.
  EXPECT_EQ(settingWindowPanes(world.context()),
            (Items{"HontaiSetting", "ChannelSetting", "ProgramSetting", "ViewSetting", "HomeNetworkSetting",
                   "MessageSetting", "AgreementSetting", "InfoSetting"}));
  world.local = true;
  world.model = "NTX-M100";
  EXPECT_EQ(settingWindowPanes(world.context()),
            (Items{"HontaiSetting", "ChannelSetting", "ProgramSetting", "ViewSetting", "RecordSetting",
                   "DiscBurnSetting", "HomeNetworkSetting", "MessageSetting", "AgreementSetting", "InfoSetting"}));
  world.ready = false;
  EXPECT_FALSE(SettingWindowLogic(world.context(), nullptr).hasPane("HomeNetworkSetting"));

  // The toolbar offers "HomeNetworkSetting" to the local tuner, but the pane was not made:
  // choosing it keeps the pane on view.
  SettingWindowLogic logic(world.context(), nullptr);
  logic.load();
  ASSERT_EQ(logic.selectedTab(), "HontaiSetting");
  logic.showTab("HomeNetworkSetting");
  EXPECT_EQ(logic.selectedTab(), "HontaiSetting");
  logic.showTab("RemoteSetting");
  EXPECT_EQ(logic.selectedTab(), "HontaiSetting");
  int shown = 0;
  logic.on_show = [&] { ++shown; };
  logic.showWindowWithIdentifier("HomeNetworkSetting", std::nullopt);
  EXPECT_EQ(logic.selectedTab(), "HontaiSetting");
  EXPECT_EQ(shown, 1);
  logic.showWindowWithIdentifier("ChannelSetting", std::nullopt);
  EXPECT_EQ(logic.selectedTab(), "ChannelSetting");
  EXPECT_EQ(shown, 2);
}

TEST(SettingWindowTest, EachPaneSetsTheWindowHeightKeepingTheTopEdge) {
  FakeWorld world;
  world.connected = world.easyDone = true;
  FakeWindow window;
  SettingWindowLogic logic(world.context(), &window);
  std::vector<std::string> paneResized;
  logic.paneResize = [&](const std::string& id) { paneResized.push_back(id); };
  logic.load();
  ASSERT_EQ(paneResized, Items{"HontaiSetting"});
  const double top = window.f.y + window.f.height;
  struct Case {
    const char* id;
    double height;
  };
  for (const Case& c : {Case{"ChannelSetting", 490}, Case{"ViewSetting", 400}, Case{"InfoSetting", 580},
                        Case{"MessageSetting", 540}, Case{"AgreementSetting", 540}}) {
    SCOPED_TRACE(c.id);
    logic.showTab(c.id);
    EXPECT_EQ(window.f.height, c.height);
    EXPECT_EQ(window.f.y + window.f.height, top);
    EXPECT_EQ(window.f.x, 100);
    EXPECT_EQ(window.f.width, 600);
  }
  EXPECT_EQ(settingWindowHeight("Unknown"), 540);
  // The tuner and guide panes size the window themselves.
  const quarn::ui::Rect before = window.f;
  logic.showTab("HontaiSetting");
  logic.showTab("ProgramSetting");
  EXPECT_EQ(window.f, before);
  EXPECT_EQ(paneResized, (Items{"HontaiSetting", "HontaiSetting", "ProgramSetting"}));
}

TEST(SettingWindowTest, DeviceNotificationsRebuildTheToolbarAndScansTakeTheCloseButton) {
  FakeWorld world;
  world.connected = false;
  world.easyDone = true;
  SettingWindowLogic logic(world.context(), nullptr);
  int rebuilt = 0;
  std::vector<bool> closable;
  logic.on_toolbar = [&] { ++rebuilt; };
  logic.on_closable = [&](bool on) { closable.push_back(on); };
  logic.load();
  ASSERT_EQ(logic.toolbarItems(), Items{"InfoSetting"});
  // Posted from another thread, handled on the main queue.
  auto post = [&world](const char* type) {
    quarn::Dictionary info;
    info[kControlDeviceNotificationType] = quarn::Value(std::string(type));
    std::thread([info] {
      quarn::NotificationCenter::default_center().post(kControlDeviceNotification, nullptr, quarn::Value(info));
    }).join();
    world.clock.runPosted();
  };

  world.connected = true;
  post(kControlDeviceNotFound);
  post(kControlDeviceFound);
  EXPECT_EQ(rebuilt, 0);
  post(kControlDeviceConnected);
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(logic.selectedItem(), "HontaiSetting");
  EXPECT_EQ(logic.selectedTab(), "HontaiSetting");
  EXPECT_EQ(logic.toolbarItems().front(), "HontaiSetting");

  world.easyDone = false;
  post(kControlDeviceConnected);
  EXPECT_EQ(logic.selectedItem(), "InfoSetting");
  world.easyDone = true;
  world.connected = false;
  post(kControlDeviceDisconnected);
  EXPECT_EQ(rebuilt, 3);
  EXPECT_EQ(logic.toolbarItems(), Items{"InfoSetting"});
  EXPECT_EQ(logic.selectedTab(), "InfoSetting");

  EXPECT_TRUE(logic.closable());
  quarn::NotificationCenter::default_center().post(kChannelScanWillStartNotification);
  EXPECT_FALSE(logic.closable());
  quarn::NotificationCenter::default_center().post(kChannelScanDidEndNotification);
  EXPECT_TRUE(logic.closable());
  EXPECT_EQ(closable, (std::vector<bool>{false, true}));
}

TEST(SettingWindowTest, ALogicGoneHearsNoMoreNotifications) {
  FakeWorld world;
  world.connected = world.easyDone = true;
  int rebuilt = 0;
  quarn::Dictionary info;
  info[kControlDeviceNotificationType] = quarn::Value(std::string(kControlDeviceConnected));
  {
    SettingWindowLogic logic(world.context(), nullptr);
    logic.on_toolbar = [&] { ++rebuilt; };
    logic.load();
    // Taken while the logic lives, handled after it went.
    quarn::NotificationCenter::default_center().post(kControlDeviceNotification, nullptr, quarn::Value(info));
  }
  world.clock.runPosted();
  quarn::NotificationCenter::default_center().post(kControlDeviceNotification, nullptr, quarn::Value(info));
  quarn::NotificationCenter::default_center().post(kChannelScanWillStartNotification);
  world.clock.runPosted();
  EXPECT_EQ(rebuilt, 0);
}

}  // namespace

namespace {


quarn::Dictionary boxInfo() {
  return {{"modelNumber", "NTX-KQ730"},
          {"serialNumber", "SN1234"},
          {"friendlyName", "Living room"},
          {"firmwareRevision", "1.2.3"},
          {"WifiMacAddreessEther", "00:11:22:33:44:55"},
          {"WifiMacAddreess2GHz", "00:11:22:33:44:66"},
          {"WifiMacAddreess5GHz", "00:11:22:33:44:77"}};
}

TEST(InfoSettingPaneTest, RowsFollowThePairedTunerAndItsModel) {
  struct Case {
    const char* name;
    bool local, brisca, wifi, ready;
    const char* model;
    const char* shownName;  // in the model table, or null
    const char* nameRow;
    const char* guidLabel;
    const char* guidRow;
    bool wiredGrey;
  };
  const Case cases[] = {
      {"network box of the friendly-name kind", false, true, true, false, "NTX-KQ730", "Box 730", "Box 730",
       "Tuner_GUID", "Living room", false},
      {"network box shown by serial", false, true, false, false, "NTX-B900T", "Box 730", "Box 730", "Tuner_GUID",
       "SN1234", false},
      {"model number missing from the table", false, true, false, false, "NTX-B900T", nullptr, "", "Tuner_GUID",
       "SN1234", false},
      {"neither the local tuner nor a box", false, false, false, false, "NTX-X", "X", "X", "Tuner_FriendlyName",
       "SN1234", true},
      {"local tuner with the server ready", true, false, false, true, "NTX-U100", nullptr, "NTX-U100",
       "Tuner_GUID", "LOCAL-1", true},
      {"local tuner, server not ready", true, false, false, false, "NTX-U100", nullptr, "NTX-U100", "Tuner_GUID",
       "LOCAL-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    world.local = c.local;
    world.brisca = c.brisca;
    world.wifi = c.wifi;
    world.ready = c.ready;
    world.model = c.model;
    world.serial = "LOCAL-1";
    world.info = boxInfo();
    if (c.shownName) world.shownNames["NTX-KQ730"] = c.shownName;
    InfoSettingViewController pane(world.context());
    pane.awake();
    EXPECT_EQ(pane.name().value, c.nameRow);
    EXPECT_EQ(pane.guid().labelKey, c.guidLabel);
    EXPECT_EQ(pane.guid().value, c.guidRow);
    EXPECT_EQ(pane.fwVersion().value, "1.2.3");
    EXPECT_EQ(pane.macAddress().grey, c.wiredGrey);
    EXPECT_EQ(pane.macAddress().value, c.wiredGrey ? kNoMacAddressText : "00:11:22:33:44:55");
    for (const auto* row : {&pane.macAddress2GHz(), &pane.macAddress5GHz()}) {
      EXPECT_EQ(row->grey, !c.wifi);
      if (!c.wifi) EXPECT_EQ(row->value, kNoMacAddressText);
    }
    if (c.wifi) EXPECT_EQ(pane.macAddress5GHz().value, "00:11:22:33:44:77");
  }

  // A box that reported no model number and no information at all: empty rows.
  FakeWorld world;
  world.info = quarn::Dictionary{};
  world.shownNames[""] = "never";
  InfoSettingViewController pane(world.context());
  pane.awake();
  EXPECT_EQ(pane.name().value, "");
  EXPECT_EQ(pane.fwVersion().value, "");
  EXPECT_EQ(pane.messageKey(), "AppInitializeMessage");
  world.model = "NTX-D603";
  InfoSettingViewController vosk(world.context());
  vosk.awake();
  EXPECT_EQ(vosk.messageKey(), "AppInitializeMessage_VOSK");
}

TEST(InfoSettingPaneTest, InitialisationIsAskedAndBarredThroughTheTunnelOrWithoutTheTuner) {
  FakeWorld world;
  {
    InfoSettingViewController pane(world.context());
    pane.awake();
    EXPECT_TRUE(pane.appInitButtonEnabled());
    world.answers = {1001};
    pane.initialize();
    EXPECT_EQ(world.modal, std::vector<std::string>{"ERR_TUNER_RESET"});
    EXPECT_EQ(world.initializes, 0);
    pane.initialize();
    EXPECT_EQ(world.initializes, 1);
  }
  world.tunnel = true;
  {
    InfoSettingViewController pane(world.context());
    pane.awake();
    EXPECT_FALSE(pane.appInitButtonEnabled());
  }
  world.tunnel = false;
  world.local = true;
  world.connectionState = 2;
  InfoSettingViewController pane(world.context());
  pane.awake();
  EXPECT_FALSE(pane.appInitButtonEnabled());
}

TEST(InfoSettingPaneTest, AnErrorStateReportFromAnyThreadRefreshesOnTheMainQueue) {
  FakeWorld world;
  world.info = boxInfo();
  world.shownNames["NTX-KQ730"] = "Box";
  auto pane = std::make_unique<InfoSettingViewController>(world.context());
  int changes = 0;
  pane->setOnChange([&] { ++changes; });
  pane->awake();
  ASSERT_EQ(changes, 1);
  (*world.info)["firmwareRevision"] = quarn::Value("2.0.1");
  std::thread([] { quarn::NotificationCenter::default_center().post(kTunerErrorStateUpdateNotification); }).join();
  EXPECT_EQ(pane->fwVersion().value, "1.2.3");
  world.clock.runPosted();
  EXPECT_EQ(pane->fwVersion().value, "2.0.1");
  EXPECT_EQ(changes, 2);
  // A report that comes after the pane went is dropped.
  quarn::NotificationCenter::default_center().post(kTunerErrorStateUpdateNotification);
  pane.reset();
  world.clock.runPosted();
  EXPECT_EQ(changes, 2);
}

}  // namespace

namespace {

quarn::Value interfaceDescription(const std::string& bsd, const std::string& shown) {
  quarn::Dictionary d{{"LocalizedDisplayName", shown}, {"InterfaceType", "Ethernet"}};
  if (!bsd.empty()) d["BSDName"] = bsd;
  return quarn::Value(d);
}

class HomeNetworkPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    off = localizedString("LocalHost");
    world.interfaces = {interfaceDescription("eth0", "Ethernet"), interfaceDescription("", "Unnamed"),
                        interfaceDescription("wlan0", "Wi-Fi"), interfaceDescription(off, "Stop")};
    world.ifName = "wlan0";
    world.shareName = "Quarn Server";
  }
  FakeWorld world;
  std::string off;
};

TEST_F(HomeNetworkPaneTest, MenuTitlesSelectionAndShareName) {
  HomeNetworkSettingViewController pane(world.context());
  pane.awake();
  ASSERT_EQ(pane.items().size(), 4u);
  EXPECT_EQ(pane.items()[0].title, "Ethernet (eth0)");
  EXPECT_EQ(pane.items()[1].title, "Unnamed ()");
  EXPECT_EQ(pane.items()[3].title, "Stop");
  EXPECT_TRUE(pane.items()[3].off);
  EXPECT_EQ(pane.selectedIndex(), 2u);
  EXPECT_EQ(pane.shareName(), "Quarn Server");
  EXPECT_FALSE(pane.stopInformationShown());

  // The link lost: no name, so the first item and an empty share name.
  world.ifName.reset();
  world.shareName.reset();
  pane.awake();
  EXPECT_EQ(pane.selectedIndex(), 0u);
  EXPECT_EQ(pane.shareName(), "");
  world.ifName = off;
  pane.updateInterfaces();
  EXPECT_TRUE(pane.stopInformationShown());
}

TEST_F(HomeNetworkPaneTest, ChangesAskAreRefusedWhileRecordingAndEndTheApplication) {
  HomeNetworkSettingViewController pane(world.context());
  pane.awake();
  // The interface in use: nothing.
  pane.selectInterface(2);
  EXPECT_TRUE(world.modal.empty());

  world.recording = true;
  pane.selectInterface(0);
  EXPECT_EQ(world.alerts, std::vector<std::string>{"RFG-WA-001"});
  EXPECT_TRUE(world.modal.empty());
  EXPECT_EQ(pane.selectedIndex(), 2u);
  world.recording = false;

  world.answers = {1001};
  pane.selectInterface(3);
  EXPECT_EQ(world.modal, std::vector<std::string>{"HomeNetworkStopConfirmation"});
  EXPECT_TRUE(world.ifNameSets.empty());
  EXPECT_EQ(pane.selectedIndex(), 2u);

  Posted posted({kBriscaInitializedNotification});
  world.modal.clear();
  pane.selectInterface(0);
  EXPECT_EQ(world.modal,
            (std::vector<std::string>{"NetworkInterfaceChangeConfirmation", "PleaseRebootAfterChangeNetworkInterface"}));
  EXPECT_EQ(world.stopViews, 1);
  EXPECT_EQ(world.ifNameSets, std::vector<std::string>{"eth0"});
  EXPECT_EQ(posted.seen, std::vector<std::string>{kBriscaInitializedNotification});
  EXPECT_EQ(world.terminates, 1);
}

}  // namespace

namespace {

quarn::Dictionary epgReport(int64_t state, int64_t count, int64_t total, std::optional<int64_t> wave) {
  quarn::Dictionary d{{"state", state}, {"count", count}, {"total", total}};
  if (wave) d["broadcastWave"] = *wave;
  return d;
}

void postEpg(const quarn::Dictionary& d) {
  quarn::NotificationCenter::default_center().post(kEpgProgressNotification, nullptr, quarn::Value(d));
}

TEST(EpgUpdatePaneTest, ProgressRisesPerBroadcastTypeAndEndsIdle) {
  FakeWorld world;
  EpgUpdateViewController pane(world.context());
  pane.awake();
  ASSERT_TRUE(pane.buttonEnabled());
  pane.buttonCliclked();
  ASSERT_TRUE(pane.active());
  EXPECT_EQ(world.stopViews, 1);
  EXPECT_EQ(world.epgStarts, 1);
  EXPECT_EQ(pane.buttonTitleKey(), "STOP_UPDATE");
  struct Step {
    quarn::Dictionary report;
    float progress;
    const char* label;
  };
  const int64_t other = std::numeric_limits<int64_t>::max();
  const Step steps[] = {
      {epgReport(1, 50, 100, 0), 1.0f / 6, " 17 %"},
      {epgReport(1, 0, 80, 1), 1.0f / 3, " 33 %"},
      {epgReport(1, 40, 80, 2), 5.0f / 6, " 83 %"},
      // A report of no items adds nothing for its type.
      {epgReport(1, 0, 0, other), 1.0f, "100 %"},
  };
  for (const Step& s : steps) {
    postEpg(s.report);
    world.clock.runPosted();
    EXPECT_NEAR(pane.progress(), s.progress, 1e-4);
    EXPECT_EQ(pane.progressLabel(), s.label);
    EXPECT_TRUE(pane.progressShown());
  }
  EXPECT_EQ(world.lastChannelPlays, 0);
  postEpg(epgReport(2, 0, 0, std::nullopt));
  world.clock.runPosted();
  EXPECT_FALSE(pane.active());
  EXPECT_FLOAT_EQ(pane.progress(), 1.0f);
  EXPECT_FALSE(pane.progressShown());
  EXPECT_EQ(pane.buttonTitleKey(), "START_UPDATE");
  EXPECT_EQ(world.lastChannelPlays, 1);
  EXPECT_EQ(pane.lastEnd(), EpgUpdateViewController::kEnded);
}

// An update the tuner stops (live viewing took the tuner: "stopped") or ends with any report
// other than finished looks like a finished one on the pane (1.0, then idle), but is told
// apart as stopped; so is the user's own stop. A late report after the end changes nothing.
TEST(EpgUpdatePaneTest, AnUpdateStoppedBeforeItsEndIsToldApartFromAFinishedOne) {
  struct Case {
    const char* name;
    std::optional<int64_t> endState;  // none: the user's stop
    const char* ended;
  };
  for (const Case& c : {Case{"the tuner stopped it", 3, EpgUpdateViewController::kStopped},
                        Case{"another report", 0, EpgUpdateViewController::kStopped},
                        Case{"the user stopped it", std::nullopt, EpgUpdateViewController::kStopped},
                        Case{"finished", 2, EpgUpdateViewController::kEnded}}) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    EpgUpdateViewController pane(world.context());
    pane.awake();
    pane.buttonCliclked();
    ASSERT_TRUE(pane.active());
    EXPECT_EQ(pane.lastEnd(), "");
    postEpg(epgReport(1, 30, 100, 0));
    world.clock.runPosted();
    if (c.endState) {
      postEpg(epgReport(*c.endState, 0, 0, std::nullopt));
      world.clock.runPosted();
    } else {
      pane.buttonCliclked();
    }
    EXPECT_FALSE(pane.active());
    EXPECT_EQ(pane.lastEnd(), c.ended);
    postEpg(epgReport(c.endState == 2 ? 3 : 2, 0, 0, std::nullopt));
    world.clock.runPosted();
    EXPECT_EQ(pane.lastEnd(), c.ended);
    // The next start forgets the last end.
    pane.buttonCliclked();
    EXPECT_EQ(pane.lastEnd(), "");
  }
}

TEST(EpgUpdatePaneTest, OneTypeStaysUnderAThirdAndStartAndStopRefusals) {
  FakeWorld world;
  EpgUpdateViewController pane(world.context());
  pane.awake();
  pane.buttonCliclked();
  for (int64_t count : {10, 60, 100}) {
    postEpg(epgReport(1, count, 100, 0));
    world.clock.runPosted();
    EXPECT_LE(pane.progress(), 1.0f / 3 + 1e-6f);
  }
  // A refused stop keeps collecting; a granted one plays the last channel again.
  world.epgStopAnswer = 1;
  pane.buttonCliclked();
  EXPECT_TRUE(pane.active());
  world.epgStopAnswer = 0;
  pane.buttonCliclked();
  EXPECT_FALSE(pane.active());
  EXPECT_EQ(world.lastChannelPlays, 1);

  world.recording = true;
  pane.buttonCliclked();
  EXPECT_EQ(world.alerts, std::vector<std::string>{"RFG-WA-001"});
  EXPECT_EQ(world.epgStarts, 1);
  world.recording = false;
  world.epgStartAnswer = 1;
  pane.buttonCliclked();
  EXPECT_EQ(world.alerts, (std::vector<std::string>{"RFG-WA-001", "TunerInUseAlert"}));
  EXPECT_FALSE(pane.active());

  // Through the tunnel, or a tuner neither a box nor the USB model: no update.
  for (auto setup : {+[](FakeWorld& w) { w.tunnel = true; }, +[](FakeWorld& w) { w.brisca = w.kq730 = false; }}) {
    FakeWorld other;
    setup(other);
    EpgUpdateViewController barred(other.context());
    barred.awake();
    EXPECT_FALSE(barred.buttonEnabled());
  }
}

TEST(EpgUpdatePaneTest, TheUpdateTabMakesTheWindow300High) {
  FakeWorld world;
  FakeWindow window;
  EpgSettingViewController pane(world.context());
  pane.setSettingWindow(&window);
  pane.awake();
  pane.tabViewDidSelectTabViewItem(EpgSettingViewController::kEpgUpdateTab);
  EXPECT_EQ(window.f, (quarn::ui::Rect{100, 300, 600, 300}));
  pane.tabViewDidSelectTabViewItem("Other");
  EXPECT_EQ(window.f.height, 300);
}

}  // namespace

namespace {

TEST(RecordSettingPaneTest, QualityAndDetachableFromTheTunerAndBack) {
  FakeWorld world;
  RecordSettingViewController pane(world.context());
  pane.awake();
  EXPECT_EQ(pane.selectedQuality(), 3);
  EXPECT_EQ(pane.selectedDetachableTag(), 0);
  for (int tag : {0, 4, 5, 9, -1}) pane.selectVideoQuality(tag);
  EXPECT_EQ(world.qualitiesSent, (std::vector<int32_t>{0, 4, 1, 1, 1}));
  pane.selectDetachableRecSetting(1);
  pane.selectDetachableRecSetting(0);
  EXPECT_EQ(world.parametersSent, (std::vector<bool>{false, true}));

  // A failed read shows quality 1 and the cleared parameter.
  world.recordReadAnswer = 1;
  pane.updateAppearances();
  EXPECT_EQ(pane.selectedQuality(), 1);
  EXPECT_EQ(pane.selectedDetachableTag(), 1);
}

TEST(RecordSettingPaneTest, AChangeWhileRecordingIsRefusedAndTheTunersValueShown) {
  FakeWorld world;
  world.recordingContents = 1;
  RecordSettingViewController pane(world.context());
  pane.awake();
  pane.selectVideoQuality(0);
  EXPECT_TRUE(world.qualitiesSent.empty());
  EXPECT_TRUE(world.alerts.empty());
  world.clock.runPosted();
  EXPECT_EQ(world.alerts, std::vector<std::string>{"REC_QUALITY_SETTING_ERROR_RECORDING"});
  EXPECT_EQ(pane.selectedQuality(), 3);
}

}  // namespace

namespace {

class DiscBurnPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    world.mounted = {"/", "/media/fast", "/media/slow", "/media/fat", "/media/locked", "/media/gone"};
    world.directories = {"/", "/media/fast", "/media/slow", "/media/fat", "/media/locked"};
    world.lowSpeed = {"/media/slow"};
    world.notRecordable = {"/media/fat"};
    world.inaccessible = {"/media/locked/Quarn Server/Rec"};
  }
  void TearDown() override { quarn::UserDefaults::reset_standard(); }
  FakeWorld world;
};

TEST_F(DiscBurnPaneTest, TheVolumeChecksRefuseAndKeepTheStoredVolume) {
  DiscBurnSettingViewController pane(world.context());
  pane.awake();
  ASSERT_EQ(pane.items().size(), 6u);
  EXPECT_EQ(pane.selectedIndex(), 0u);  // "/" by default
  EXPECT_EQ(pane.items()[1].title, "fast");
  struct Case {
    size_t index;
    const char* message;
    const char* informative;
  };
  for (const Case& c : {Case{5, "ERR_MOVE_TEMP_DIRECTORY_NOT_FOUND", ""},
                        Case{2, "ERR_MOVE_TEMP_DIRECTORY_LOW_SPEED", "ERR_MOVE_TEMP_DIRECTORY_LOW_SPEED_INFO"},
                        Case{3, "ERR_MOVE_TEMP_DIRECTORY_SELECTION", "ERR_MOVE_TEMP_DIRECTORY_FORMAT_INFO"},
                        Case{4, "ERR_MOVE_TEMP_DIRECTORY_SELECTION", "ERR_MOVE_TEMP_DIRECTORY_PERMISSION_INFO"}}) {
    SCOPED_TRACE(c.index);
    world.modal.clear();
    pane.selectMoveTempVolume(c.index);
    EXPECT_EQ(world.modal, std::vector<std::string>{c.message});
    EXPECT_EQ(pane.selectedIndex(), 0u);
  }
  EXPECT_TRUE(world.tempVolumePosts.empty());
  EXPECT_FALSE(quarn::UserDefaults::standard().contains(kMoveTempVolumePathKey));

  world.modal.clear();
  pane.selectMoveTempVolume(1);
  EXPECT_TRUE(world.modal.empty());
  EXPECT_EQ(world.tempVolumePosts, std::vector<std::string>{"/media/fast"});
  EXPECT_EQ(quarn::UserDefaults::standard().string(kMoveTempVolumePathKey), std::optional<std::string>("/media/fast"));
  EXPECT_EQ(pane.selectedIndex(), 1u);

  // Unmounted, the stored volume stays listed last under its saved name, struck through.
  world.mounted = {"/"};
  pane.updateMoveTempVolume();
  EXPECT_EQ(pane.items(), (std::vector<DiscBurnSettingViewController::Item>{{"/", "/", false},
                                                                            {"fast", "/media/fast", true}}));
  EXPECT_EQ(pane.selectedIndex(), 1u);
}

TEST_F(DiscBurnPaneTest, TheChangeReachesAnObserverOfTheDistributedNotifications) {
  quarn::ipc::DistributedNotificationCenter center(quarn::RunLoop::main());
  std::vector<std::string> paths;
  std::string error;
  ASSERT_NE(center.add_observer(
                kMoveTempVolumePathChangedNotification, "",
                [&](const quarn::ipc::DistributedNotification& n) {
                  if (const quarn::Value* p = n.user_info.find(kTempVolumePathKey)) paths.push_back(*p->string());
                },
                &error),
            0u)
      << error;
  SettingsContext context = world.context();
  context.postMoveTempVolumeChanged = [](const std::string& p) { postMoveTempVolumePathChanged(p); };
  DiscBurnSettingViewController pane(context);
  pane.awake();
  pane.selectMoveTempVolume(1);
  EXPECT_TRUE(quarn::testing::wait_for([&] {
    quarn::RunLoop::main().run_once(50);
    return !paths.empty();
  }, 10));
  EXPECT_EQ(paths, std::vector<std::string>{"/media/fast"});
}

}  // namespace
