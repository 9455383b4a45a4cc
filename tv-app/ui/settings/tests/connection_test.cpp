// The connection window, its panes, the setup wizard and the scan pane as controllers, against
// a fake session and tuner: the session's messages, the mode choice, the window's pane and
// frame and its close after state 5 (cancelled with the window), the list of tuners, the
// wizard's pages, the agreement's flags, the scan pane's states and notifications.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/ui/settings/channel_scan_pane.h"
#include "tv-app/ui/settings/epg_setting_pane.h"
#include "tv-app/ui/settings/setup_guide.h"
#include "tv-app/ui/settings/connection_controllers.h"
#include "tv-app/ui/settings/setup_pages.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"

using namespace mirsk;
using mirsk::testing::drainMain;
using mirsk::testing::FakeWorld;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { quarn::UserDefaults::reset_standard(); }
  void TearDown() override {
    drainMain();
    quarn::UserDefaults::reset_standard();
  }
  quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }
  FakeWorld world;
};

TEST_F(SettingsTest, SessionStatesAndErrorsGiveTheirMessages) {
  struct Case {
    int64_t state;
    std::string domain;
    int64_t code;
    bool local;
    std::string key;
    bool failed;
  } cases[] = {
      {0, kEstablishSessionErrorDomain, 0, false, "FindingBrisca", false},
      {1, kEstablishSessionErrorDomain, 0, false, "FindingBrisca", false},
      {2, kEstablishSessionErrorDomain, 0, false, "FoundBrisca", false},
      {3, kEstablishSessionErrorDomain, 0, false, "CN-IM-002", false},
      {4, kEstablishSessionErrorDomain, 0, false, "FoundBrisca", false},
      {5, kEstablishSessionErrorDomain, 0, false, "BriscaConnectedMessage", false},
      {6, kEstablishSessionErrorDomain, 2, false, "CN-EM-014", true},
      {6, kEstablishSessionErrorDomain, 2, true, "CN-EM-014_KQ730", true},
      {6, kEstablishSessionErrorDomain, 3, false, "CN-EM-012", false},
      {6, kEstablishSessionErrorDomain, 4, false, "UserConfirmationResetText", false},
      {6, kEstablishSessionErrorDomain, 5, false, "CN-EM-010", true},
      {6, kEstablishSessionErrorDomain, 6, false, "CN-EM-010", true},
      {6, kEstablishSessionErrorDomain, 7, false, "CN-EM-22", true},
      {6, kEstablishSessionErrorDomain, 8, false, "CN-EM-005", true},
      {6, kEstablishSessionErrorDomain, 9, false, "CN-EM-014", false},
      {6, "NSPOSIXErrorDomain", 5, false, "CN-EM-014", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + c.domain + " " + std::to_string(c.code));
    const StateMessage m = messageForSessionState(c.state, c.domain, c.code, c.local, "Quarn");
    ASSERT_TRUE(m.message);
    EXPECT_EQ(m.message->key, c.key);
    EXPECT_EQ(m.searchFailed, c.failed);
    EXPECT_FALSE(m.searchFinished);
  }
  // The reset text is a format with the application's name.
  const StateMessage reset = messageForSessionState(6, kEstablishSessionErrorDomain, 4, false, "Quarn");
  EXPECT_TRUE(reset.message->hasFormat);
  EXPECT_EQ(reset.message->formatArgument, "Quarn");
  // State 7 ends the search; states above 7 say nothing.
  EXPECT_TRUE(messageForSessionState(7, kEstablishSessionErrorDomain, 0, false, "").searchFinished);
  EXPECT_FALSE(messageForSessionState(7, kEstablishSessionErrorDomain, 0, false, "").message);
  EXPECT_FALSE(messageForSessionState(8, kEstablishSessionErrorDomain, 0, false, "").message);
}

TEST_F(SettingsTest, EachModeChoiceWritesTheFourDefaults) {
  struct Case {
    SelectConnectionViewController::Mode mode;
    bool local, tunnel, reservation, cloud;
  } cases[] = {
      {SelectConnectionViewController::Mode::Home, true, false, false, false},
      {SelectConnectionViewController::Mode::Remote, false, true, false, false},
      {SelectConnectionViewController::Mode::RemoteReservation, false, true, true, false},
      {SelectConnectionViewController::Mode::Cloud, false, false, false, true},
  };
  for (const Case& c : cases) {
    SelectConnectionViewController pane(world.context());
    int chosen = 0;
    pane.on_chosen = [&] { ++chosen; };
    pane.choose(c.mode);
    EXPECT_EQ(chosen, 1);
    quarn::UserDefaults::reset_standard();  // read back what was written to the file
    EXPECT_EQ(defaults().boolean("LocalMode"), c.local);
    EXPECT_EQ(defaults().boolean("viaTunnel"), c.tunnel);
    EXPECT_EQ(defaults().boolean("RemoteReservation"), c.reservation);
    EXPECT_EQ(defaults().boolean("CloudRecPlayMode"), c.cloud);
  }
  // The tab by the paired model's capabilities.
  struct Tab {
    std::optional<std::string> model;
    bool remote, cloud;
    const char* tab;
  } tabs[] = {{"NTX-A220CW", true, true, "ALL_TAB"}, {"NTX-B900T", true, true, "REMOTE_TAB"},
              {"NTX-A200W", true, false, "REMOTE_TAB"}, {"NTX-X", false, true, "CLOUD_TAB"},
              {"NTX-A150", false, false, "ALL_TAB"}};
  for (const Tab& t : tabs) {
    world.model = t.model;
    world.remotable = t.remote;
    world.cloud = t.cloud;
    EXPECT_EQ(SelectConnectionViewController(world.context()).tab(), t.tab) << *t.model;
  }
}

TEST_F(SettingsTest, TheWindowsPaneAndFrameFollowThePairingAndTheModes) {
  using Pane = ConnectionWindowController::PaneKind;
  {
    ConnectionWindowController w(world.context(), 1024, 768);
    EXPECT_EQ(w.pane(), Pane::Connection);
    EXPECT_TRUE(w.titled());
    EXPECT_EQ(w.frame(), (quarn::ui::Rect{232, 768 * 0.6 - 190, 560, 380}));
  }
  world.paired = true;
  world.remotable = true;
  {
    ConnectionWindowController w(world.context(), 1024, 768);
    EXPECT_EQ(w.pane(), Pane::Select);
    ASSERT_NE(w.selectViewController(), nullptr);
    // The choice replaces the pane with the reconnection pane, after the action returns.
    w.selectViewController()->choose(SelectConnectionViewController::Mode::Remote);
    EXPECT_EQ(w.pane(), Pane::Select);
    drainMain();
    EXPECT_EQ(w.pane(), Pane::ReConnection);
    EXPECT_EQ(w.selectViewController(), nullptr);
  }
  // With a mode chosen the reconnection pane shows at once; the local tuner's window is the
  // large one, without a title bar.
  world.local = true;
  {
    ConnectionWindowController w(world.context(), 1024, 768);
    EXPECT_EQ(w.pane(), Pane::ReConnection);
    EXPECT_FALSE(w.titled());
    EXPECT_EQ(w.frame(), (quarn::ui::Rect{110, 768 * 0.6 - 226, 804, 452}));
  }
}

TEST_F(SettingsTest, TheWindowClosesTwoSecondsAfterStateFive) {
  int closes = 0;
  {
    world.state = 5;  // connected already: the first observation counts
    ConnectionWindowController w(world.context(), 800, 600);
    w.close = [&] { ++closes; };
    world.clock.advance(1.9);
    EXPECT_EQ(closes, 0);
    world.clock.advance(0.2);
    EXPECT_EQ(closes, 1);
  }
  world.state = 1;
  ConnectionWindowController w(world.context(), 800, 600);
  w.close = [&] { ++closes; };
  world.setState(3);
  drainMain();
  world.clock.advance(5);
  EXPECT_EQ(closes, 1);
  world.setState(5);
  drainMain();
  world.clock.advance(2);
  EXPECT_EQ(closes, 2);
}

TEST_F(SettingsTest, ThePendingCloseGoesWithTheWindowAndItsController) {
  int closes = 0;
  world.state = 5;
  {
    ConnectionWindowController w(world.context(), 800, 600);
    w.close = [&] { ++closes; };
    EXPECT_TRUE(w.closePending());
    w.windowWillClose();  // the user closed it first
    EXPECT_FALSE(w.closePending());
    world.clock.advance(3);
  }
  {
    auto w = std::make_unique<ConnectionWindowController>(world.context(), 800, 600);
    w->close = [&] { ++closes; };
    w.reset();  // the shell released the controller
    EXPECT_EQ(world.clock.pendingTimers(), 0u);
    world.clock.advance(3);
  }
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(world.observers.empty());
}

TEST_F(SettingsTest, DevicesAreSortedSelectionFollowsItsDeviceAndRepeatsAreListedOnce) {
  ConnectionViewController pane(world.context());
  pane.awake();
  EXPECT_EQ(world.starts, 1);
  EXPECT_EQ(pane.message()->key, "FindingBrisca");
  const TunerDevice b("NTX-A200W", "B", "uuid:b", "eth0", "b"), a("NTX-A200W", "A", "uuid:a", "eth0", "a"),
      small("NTX-A150", "Z", "uuid:z", "eth0", "z");
  pane.tunerDeviceChanged(true, {b, a});
  ASSERT_EQ(pane.numberOfRows(), 2u);
  EXPECT_EQ(pane.cell(0, 0).text, "A");
  EXPECT_EQ(pane.cell(1, 1).text, "NTX-A200W");
  pane.selectRow(1);  // B
  EXPECT_TRUE(pane.selectTunerButtonEnabled());
  pane.tunerDeviceChanged(true, {small, b});  // B again: listed once
  ASSERT_EQ(pane.numberOfRows(), 3u);
  EXPECT_EQ(pane.cell(0, 0).text, "Z");
  EXPECT_EQ(pane.selectedRow(), std::optional<size_t>(2));
  pane.tunerDeviceChanged(false, {a});
  EXPECT_EQ(pane.selectedRow(), std::optional<size_t>(1));
  pane.tunerDeviceChanged(false, {b});
  EXPECT_EQ(pane.selectedRow(), std::nullopt);
  EXPECT_FALSE(pane.selectTunerButtonEnabled());
  // A shared computer is named by its friendly name (listed after the NTX-A150).
  pane.tunerDeviceChanged(true, {TunerDevice("NTX-M100", "", "uuid:pc", "lo", "Living room PC")});
  ASSERT_EQ(pane.numberOfRows(), 2u);
  EXPECT_EQ(pane.cell(1, 0).text, "Living room PC");
  EXPECT_EQ(pane.cell(1, 1).text, "SharedPC");
  EXPECT_TRUE(pane.cell(1, 1).isKey);

  pane.selectRow(1);
  pane.selectTunerButtonPressed();
  ASSERT_EQ(world.selected.size(), 1u);
  EXPECT_EQ(world.selected[0].udn(), "uuid:pc");
  EXPECT_FALSE(pane.tableEnabled());
  EXPECT_EQ(pane.selectedRow(), std::nullopt);
}

TEST_F(SettingsTest, TheOwnTunerIsChosenWithoutTheListAndAnEmptySearchOffersQuit) {
  world.ready = true;
  world.serial = "SER-1";
  {
    ConnectionViewController own(world.context());
    own.awake();
    EXPECT_FALSE(own.tableShown());
    EXPECT_EQ(own.message()->key, "ConnectingTuner");
    EXPECT_EQ(own.viewHeight(), 360);
    own.tunerDeviceChanged(true, {TunerDevice("NTX-A200W", "X", "uuid:x", "", ""),
                                  TunerDevice("NTX-M100", "SER-1", "uuid:own", "lo", "")});
    ASSERT_EQ(world.selected.size(), 1u);
    EXPECT_EQ(world.selected[0].udn(), "uuid:own");
    EXPECT_EQ(own.numberOfRows(), 0u);
  }

  world.ready = false;
  ConnectionViewController pane(world.context());
  pane.awake();
  world.setState(7);
  drainMain();
  EXPECT_EQ(pane.message()->key, "CN-EM-014");
  EXPECT_TRUE(pane.terminateButtonShown());
  EXPECT_FALSE(pane.selectTunerButtonShown());
  EXPECT_EQ(world.stops, 1);
  world.setState(6, 5);
  drainMain();
  EXPECT_EQ(pane.titleKey(), "BriscaFailed");
  pane.terminateButtonPressed();
  EXPECT_EQ(world.terminates, 1);
}

TEST_F(SettingsTest, TheReconnectionPaneSelectsThePairedTunerOnly) {
  world.paired = true;
  world.udn = "uuid:mine";
  ReConnectionViewController pane(world.context());
  pane.awake();
  EXPECT_EQ(pane.connectionState(), 1);
  pane.tunerDeviceChanged(false, {TunerDevice("NTX-A200W", "1", "uuid:mine", "", "")});
  pane.tunerDeviceChanged(true, {TunerDevice("NTX-A200W", "2", "uuid:other", "", "")});
  EXPECT_TRUE(world.selected.empty());
  pane.tunerDeviceChanged(true, {TunerDevice("NTX-A200W", "2", "uuid:other", "", ""),
                                 TunerDevice("NTX-A200W", "1", "uuid:mine", "", "")});
  ASSERT_EQ(world.selected.size(), 1u);
  EXPECT_EQ(world.selected[0].serialNumber(), "1");
  world.udn.reset();
  pane.tunerDeviceChanged(true, {TunerDevice("NTX-A200W", "1", "uuid:mine", "", "")});
  EXPECT_EQ(world.selected.size(), 1u);
}

TEST_F(SettingsTest, TheAnimationStepsEveryTenthOfASecondOverTheFramesThatExist) {
  ConnectionViewController pane(world.context());
  pane.awake();
  const size_t frames = pane.animationImages().size();
  ASSERT_EQ(frames, 11u) << "the build makes the eleven base frames";
  const std::string first = pane.frame();
  world.clock.advance(0.1 * double(frames));
  EXPECT_EQ(pane.frame(), first) << "one whole cycle";
  world.clock.advance(0.1);
  EXPECT_NE(pane.frame(), first);
}

struct Pages {
  std::vector<std::string> made;
  PageMaker maker() {
    return [this](const std::string& name) -> std::unique_ptr<FinishingViewController> {
      made.push_back(name);
      auto page = std::make_unique<FinishingViewController>();
      page->setNibName(name);
      return page;
    };
  }
};

TEST_F(SettingsTest, TheWizardLeadsFromPageToPage) {
  Pages pages;
  auto size = [](const FinishingViewController& p) {
    return p.className() == "ConnectionViewController" ? quarn::ui::Rect{0, 0, 600, 500}
                                                       : quarn::ui::Rect{0, 0, 560, 370};
  };
  int closes = 0;
  {
    EasySettingWindowController w(world.context(), 1024, 768, pages.maker(), size);
    w.close = [&] { ++closes; };
    EXPECT_EQ(w.guideIndex(), 0);
    EXPECT_EQ(pages.made, std::vector<std::string>{"AgreementViewController"});
    const double top = w.frame().y + w.frame().height;
    w.viewController()->done();
    // Without a ready tuner server the guide is the network guide.
    EXPECT_EQ(pages.made.back(), "NetworkGuideViewController");
    w.viewController()->done();
    EXPECT_EQ(w.guideIndex(), 2);
    // A taller page: the top edge stays, the bottom moves down.
    EXPECT_EQ(w.frame().height, 510);
    EXPECT_EQ(w.frame().width, 600);
    EXPECT_EQ(w.frame().y + w.frame().height, top);
    w.setGuideIndex(2);  // the page shown: nothing is rebuilt
    EXPECT_EQ(pages.made.size(), 3u);
    w.viewController()->done();
    EXPECT_EQ(pages.made.back(), "ChannelScanViewController");
    w.viewController()->done();
    EXPECT_EQ(closes, 1);
  }
  // With the consent given and a ready server the wizard starts at the guide page.
  defaults().set(kDidShowAgreementKey, quarn::Value(true));
  world.ready = true;
  pages.made.clear();
  EasySettingWindowController w(world.context(), 1024, 768, pages.maker(), size);
  EXPECT_EQ(w.guideIndex(), 1);
  EXPECT_EQ(pages.made, std::vector<std::string>{"GuideViewController"});
  // With cloud recording, the scan page's next page follows under the cloud title.
  world.cloud = true;
  w.setGuideIndex(3);
  w.viewController()->setRepresentedObject("CloudRecGuideViewController");
  w.viewController()->done();
  EXPECT_EQ(w.titleKey(), "EasyConnectionSettingCloudRec");
  EXPECT_EQ(pages.made.back(), "CloudRecGuideViewController");
  w.viewController()->setRepresentedObject("SomethingElse");
  int closed = 0;
  w.close = [&] { ++closed; };
  w.viewController()->done();
  EXPECT_EQ(closed, 1);
}

TEST_F(SettingsTest, TheAgreementStoresBothFlagsAndTheSettingsPaneStoresAtOnce) {
  EXPECT_TRUE(AgreementViewController::needsShowAgreement());
  {
    AgreementViewController page;
    page.awake();
    EXPECT_TRUE(page.firstRun());
    EXPECT_TRUE(page.checked());
    page.checkAgreement(false);
    EXPECT_FALSE(defaults().contains(kIsEnabledCollectLogKey)) << "nothing is stored during the first run";
    page.checkAgreement(true);
    page.done();
  }
  quarn::UserDefaults::reset_standard();
  EXPECT_TRUE(defaults().boolean(kDidShowAgreementKey));
  EXPECT_TRUE(defaults().boolean(kIsEnabledCollectLogKey));
  EXPECT_FALSE(AgreementViewController::needsShowAgreement());
  AgreementViewController pane;
  pane.awake();
  EXPECT_FALSE(pane.firstRun());
  EXPECT_TRUE(pane.checked());
  pane.checkAgreement(false);
  quarn::UserDefaults::reset_standard();
  EXPECT_FALSE(defaults().boolean(kIsEnabledCollectLogKey));
  EXPECT_FALSE(AgreementViewController::isEnabledCollectLog());
  // Both keys survive the application's reset, which keeps the "Persistent+" keys only.
  for (const char* k : {kDidShowAgreementKey, kIsEnabledCollectLogKey})
    EXPECT_EQ(std::string(k).rfind("Persistent+", 0), 0u);
}

struct EndNotifications {
  EndNotifications() {
    id = quarn::NotificationCenter::default_center().add_observer(
        "", nullptr, [this](const quarn::Notification& n) {
          if (n.name == kChannelScanWillStartNotification) names.push_back("start");
          if (n.name != kChannelScanDidEndNotification) return;
          names.push_back(n.user_info.dictionary()->at(kChannelScanIsFinishedKey).to_bool() ? "end YES" : "end NO");
        });
  }
  ~EndNotifications() { quarn::NotificationCenter::default_center().remove_observer(id); }
  quarn::NotificationCenter::ObserverId id;
  std::vector<std::string> names;
};

// The tuner busy with another's scan (the launcher's first start) when the wizard asks for its
// own: the start, off the main thread, is tried again until the tuner takes it; meanwhile the
// page scans (state 1), with no alert and no end. A cancel while it waits tries no more, and an
// answer other than busy is the refusal it always was.
TEST_F(SettingsTest, TheScanPaneWaitsForAnotherScanOnTheTunerInsteadOfFailing) {
  constexpr int32_t kBusy = 0x0BADBEEF;
  SettingsContext c = world.context();
  std::vector<std::function<void()>> background;
  c.background = [&](std::function<void()> w) { background.push_back(std::move(w)); };
  c.scanStartWasBusy = [](int32_t rc) { return rc == kBusy; };
  auto runBackground = [&] {
    auto work = std::move(background);
    background.clear();
    for (auto& w : work) w();
    world.clock.runPosted();
  };
  EndNotifications seen;
  {
    ChannelScanViewController pane(c);
    pane.awake();
    world.scanAnswer = kBusy;
    pane.start();
    EXPECT_EQ(pane.state(), 1);
    EXPECT_EQ(world.scanStarts, 0);  // off the main thread
    runBackground();
    EXPECT_EQ(world.scanStarts, 1);
    EXPECT_EQ(pane.state(), 1);
    EXPECT_TRUE(world.alerts.empty());
    world.clock.advance(ChannelScanViewController::kBusyRetrySeconds);
    runBackground();
    EXPECT_EQ(world.scanStarts, 2);
    world.scanAnswer = 0;  // the other scan has ended
    world.clock.advance(ChannelScanViewController::kBusyRetrySeconds);
    runBackground();
    EXPECT_EQ(world.scanStarts, 3);
    EXPECT_EQ(pane.state(), 1);
    EXPECT_EQ(pane.messageKey(), "SCANNING_SCAN");
    EXPECT_TRUE(world.alerts.empty());
    EXPECT_EQ(seen.names, std::vector<std::string>{"start"});
    world.clock.advance(10);
    runBackground();
    EXPECT_EQ(world.scanStarts, 3);  // started: no more tries
    pane.cancel();
  }
  {
    ChannelScanViewController pane(c);
    pane.awake();
    world.scanAnswer = kBusy;
    pane.start();
    runBackground();
    pane.cancel();
    const int starts = world.scanStarts;
    world.clock.advance(10);
    runBackground();
    EXPECT_EQ(world.scanStarts, starts);
    world.scanAnswer = -1;  // refused for another reason
    pane.start();
    runBackground();
    EXPECT_EQ(pane.state(), 0);
    EXPECT_EQ(world.alerts, std::vector<std::string>{"TunerInUseAlert"});
  }
}

// The guide of a new set, once the setup is done: the watched channel stops, the guide of the
// types with channels is collected (a start refused because another scan runs is tried again),
// and at its end the store reads the tuner's guide and the last channel plays again; a refusal
// of another kind gives up without an alert.
TEST_F(SettingsTest, TheSetupsGuideCollectionWaitsForTheTunerThenReadsTheGuide) {
  constexpr int32_t kBusy = 0x0BADBEEF;
  SettingsContext c = world.context();
  std::vector<int64_t> masks;
  std::vector<int> answers{kBusy, kBusy, 0};
  int cacheReads = 0;
  c.scannedBroadcastTypes = [] { return int64_t{5}; };
  c.startEpgScan = [&](int64_t mask) {
    masks.push_back(mask);
    const int rc = answers.empty() ? -1 : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return rc;
  };
  c.scanStartWasBusy = [](int32_t rc) { return rc == kBusy; };
  c.updateEpgCache = [&] { ++cacheReads; };
  auto progress = [](int64_t state) {
    quarn::NotificationCenter::default_center().post(kEpgProgressNotification, nullptr,
                                                     quarn::Dictionary{{"state", state}, {"count", 1}, {"total", 2}});
  };
  {
    SetupGuideCollection guide(c);
    guide.start();
    EXPECT_EQ(world.stopViews, 1);
    EXPECT_EQ(masks, std::vector<int64_t>{5});
    EXPECT_TRUE(guide.active());
    world.clock.advance(SetupGuideCollection::kRetrySeconds);
    world.clock.advance(SetupGuideCollection::kRetrySeconds);
    EXPECT_EQ(masks.size(), 3u);
    progress(1);
    world.clock.runPosted();
    EXPECT_TRUE(guide.active());
    EXPECT_EQ(cacheReads, 0);
    progress(2);
    world.clock.runPosted();
    EXPECT_FALSE(guide.active());
    EXPECT_EQ(guide.ended(), "finished");
    EXPECT_EQ(cacheReads, 1);
    EXPECT_EQ(world.lastChannelPlays, 1);
    EXPECT_TRUE(world.alerts.empty());
  }
  {
    SetupGuideCollection guide(c);  // answers -1: another refusal
    guide.start();
    EXPECT_FALSE(guide.active());
    EXPECT_EQ(guide.ended(), "refused");
    EXPECT_EQ(world.lastChannelPlays, 2);
    EXPECT_TRUE(world.alerts.empty());
  }
  c.scannedBroadcastTypes = [] { return int64_t{0}; };  // no channels: nothing to collect
  SetupGuideCollection none(c);
  none.start();
  EXPECT_FALSE(none.active());
  EXPECT_EQ(masks.size(), 4u);
}

TEST_F(SettingsTest, TheScanPaneMovesThroughItsStates) {
  FinishingDelegate* none = nullptr;
  struct Host : FinishingDelegate {
    void viewControllerDidFinish(FinishingViewController*) override { ++done; }
    int done = 0;
  } host;
  ChannelScanViewController pane(world.context());
  pane.setDelegate(&host);
  pane.awake();
  EXPECT_EQ(pane.selectedAreaTag(), 23);
  EXPECT_EQ(pane.state(), 0);
  EXPECT_EQ(pane.startButtonTitle(), "START_SCAN");
  EXPECT_EQ(pane.messageKey(), "MESSAGE_SCAN");
  EXPECT_TRUE(pane.startButtonEnabled());
  EXPECT_TRUE(pane.doneButtonShown());
  EndNotifications seen;
  pane.selectBroadcastType(0);
  pane.start();
  EXPECT_EQ(world.scanMask, 1);
  EXPECT_EQ(world.scanArea, 23);
  EXPECT_EQ(pane.state(), 1);
  EXPECT_EQ(pane.result(), ChannelScanViewController::Result::Progress);
  EXPECT_EQ(pane.startButtonTitle(), "STOP_SCAN");
  EXPECT_FALSE(pane.doneButtonShown());
  EXPECT_FALSE(pane.areaEnabled());
  pane.scanScanning({{"progress", quarn::Value(0.5)}});
  EXPECT_DOUBLE_EQ(pane.progress(), 0.5);
  world.channels = 3;
  pane.scanFinished({{"Cancelled", quarn::Value(false)}});
  drainMain();
  EXPECT_EQ(pane.state(), 2);
  EXPECT_EQ(pane.messageKey(), "MESSAGE_SCAN_DONE_CLOSE");
  EXPECT_EQ(pane.startButtonTitle(), "RE_SCAN");
  EXPECT_EQ(pane.result(), ChannelScanViewController::Result::ChannelList);
  // A scan that found nothing.
  world.channels = 0;
  pane.start();
  pane.scanFinished({});
  drainMain();
  EXPECT_EQ(pane.state(), 4);
  EXPECT_EQ(pane.messageKey(), "MESSAGE_SCAN_DONE_NO_LIST");
  // Cancelling: state 3 and two end notifications with NO.
  pane.start();
  pane.toggleStartCanncel();
  EXPECT_EQ(world.cancels, 1);
  EXPECT_EQ(pane.state(), 3);
  pane.scanFinished({{"Cancelled", quarn::Value(true)}});
  drainMain();
  EXPECT_EQ(pane.state(), 3);
  EXPECT_EQ(pane.messageKey(), "CSS-IM-004");
  EXPECT_EQ(seen.names, (std::vector<std::string>{"start", "end YES", "start", "end YES", "start", "end NO", "end NO"}));
  // A refused start goes back to 0 and still ends; a recording refuses at once.
  seen.names.clear();
  world.scanAnswer = -1;
  pane.start();
  EXPECT_EQ(pane.state(), 0);
  EXPECT_EQ(world.alerts, std::vector<std::string>{"TunerInUseAlert"});
  EXPECT_EQ(seen.names, (std::vector<std::string>{"start", "end YES"}));
  world.recording = true;
  const int starts = world.scanStarts;
  pane.start();
  EXPECT_EQ(world.scanStarts, starts);
  EXPECT_EQ(world.alerts.back(), "RFG-WA-001");
  pane.done();
  EXPECT_EQ(host.done, 1);
  (void)none;
}

TEST_F(SettingsTest, TheAreaMenuAndTheBroadcastTypes) {
  const auto items = ChannelScanViewController::areaItems();
  ASSERT_EQ(items.size(), 54u);
  EXPECT_EQ(items[0].tag, -1);
  EXPECT_EQ(items[0].titleKey, "AreaSelection");
  EXPECT_EQ(items[1].titleKey, "Areacode_10");
  EXPECT_EQ(items.back().tag, 62);
  // A stored code outside 10..62 selects "AreaSelection": no start until an area is chosen.
  world.area = 5;
  ChannelScanViewController pane(world.context());
  pane.awake();
  EXPECT_EQ(pane.selectedAreaTag(), -1);
  EXPECT_FALSE(pane.startButtonEnabled());
  pane.selectArea(40);
  EXPECT_EQ(world.area, 40);
  EXPECT_TRUE(pane.startButtonEnabled());
  pane.selectArea(-1);
  EXPECT_TRUE(world.areaCleared);
  struct Mask {
    int tag;
    int64_t mask;
  } masks[] = {{0, 1}, {1, 2}, {2, 4}, {3, 7}, {9, 7}};
  for (const Mask& m : masks) EXPECT_EQ(pane.broadcastTypeFromIndex(m.tag), m.mask) << m.tag;
  // The NTX-A150 scans terrestrial only, with one segment.
  world.model = "NTX-A150";
  ChannelScanViewController a150(world.context());
  a150.awake();
  EXPECT_EQ(a150.segmentLabels(), std::vector<std::string>{"TR"});
  for (const Mask& m : masks) EXPECT_EQ(a150.broadcastTypeFromIndex(m.tag), 1);
  // A tuner that is neither a network box nor the USB tuner cannot scan.
  world.brisca = false;
  world.area = 23;
  ChannelScanViewController other(world.context());
  other.awake();
  EXPECT_FALSE(other.startButtonEnabled());
  EXPECT_FALSE(other.areaEnabled());
  // Without a delegate: no done button and no attenuator box.
  EXPECT_FALSE(other.doneButtonShown());
  EXPECT_FALSE(other.attenuatorShown());
}

}  // namespace
