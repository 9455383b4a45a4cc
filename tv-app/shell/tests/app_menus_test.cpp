// The application's menus and notification handlers on their controllers, with a main
// window double: channel up and down within the wave, the switch of the broadcast wave, the
// channel menus, programme titles, and the handlers of tuner cautions, recordings that start
// elsewhere, the deletion of every recording and scans.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/remote/product_name_manager.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/app_menus.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/quit.h"

namespace {

using mirsk::ChannelRef;

// One recorded selectChannel call. The tests read a null channel as the order to stop viewing, so
// they check it before they touch the channel's ids.
struct Selection {
  ChannelRef channel;
  bool gotoViewer, forcePlay;
};

// Records into a vector owned by the fixture, because the delegate makes and destroys its own main
// window. The vector has to outlive the window and can still be read after the window has gone.
struct FakeMain : mirsk::MainWindowController {
  std::vector<Selection>* log;
  explicit FakeMain(std::vector<Selection>* l) : log(l) {}
  void showWindow() override {}
  void close() override { notifyWillClose(); }
  void stopPlaying() override {}
  void setLevel(int) override {}
  void selectChannel(ChannelRef c, bool gotoViewer, bool forcePlay) override { log->push_back({c, gotoViewer, forcePlay}); }
};

struct FakeWindow : mirsk::WindowController {
  int* shown;
  explicit FakeWindow(int* s) : shown(s) {}
  void showWindow() override { ++*shown; }
  // The close has to be announced: makeDelegate closes the connection window and then expects the
  // delegate to have opened the main window.
  void close() override { notifyWillClose(); }
};

struct FakeManagement : mirsk::ManagementHtmlWindowController {
  void showWindow() override {}
  void close() override {}
  void changeHtml(int) override {}
};

// The service name is "S" plus the decimal service id, so 0x0408 is named "S1032". The service
// type stays 1, and an unticked channel has to be asked for explicitly.
ChannelRef channel(int onid, int sid, int number, bool ticked = true) {
  return mirsk::Channel::channelWithInfo(quarn::Dictionary{{"originalNetworkId", onid},
                                                          {"serviceId", sid},
                                                          {"threeDigitNumbr", number},
                                                          {"serviceType", 1},
                                                          {"checked", ticked},
                                                          {"serviceName", "S" + std::to_string(sid)}});
}

// Five passes of the main loop, so that work queued by an earlier pass still gets a later one to
// run in. Expectations about posted work have to come after this call.
void pump() {
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(0);
}

// The menus act on the member main and write to log; the delegate makes a main window of its own
// that writes to delegateLog. A test therefore has to read the log that belongs to the side it
// drives. The delegate exists only in tests that call makeDelegate.
class AppMenusTest : public ::testing::Test {
 protected:
  // The defaults, the model name, the channel store and the menu bar are shared by the whole
  // process, so they are reset before the menus are built. Otherwise a test would start with what
  // an earlier one left.
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    mirsk::ProductNameManager::resetSharedInstance();
    mirsk::ChannelList::sharedInstance().reset();
    quarn::ui::MenuBar::reset();
    // Counting takes the place of ending the application, so a test can go on after a quit and
    // check how often it was asked for.
    mirsk::setQuitHandler([this] { ++quits; });
    mirsk::AppMenus::Links links;
    links.mainWindow = [this] { return &main; };
    // The one service with a programme is 0x0408, whatever the network id. The other channels get
    // nullopt, which lets a single menu show items with and without a programme submenu.
    links.currentProgramName = [this](uint16_t, uint16_t sid) -> std::optional<std::string> {
      if (sid == 0x0408) return programName;
      return std::nullopt;
    };
    menus = std::make_unique<mirsk::AppMenus>(links);
    menus->awakeFromNib();
  }
  void TearDown() override {
    // The delegate goes first and the loop then runs once more, so that work it left on the main
    // queue finishes while the fixture's logs still exist. It cannot be left to the destructor:
    // delegateLog and alerts are declared after the delegate and would be destroyed before it.
    delegate.reset();
    pump();
    menus.reset();
    quarn::ui::MenuBar::reset();
    mirsk::setQuitHandler({});
    mirsk::ChannelList::sharedInstance().reset();
    mirsk::ProductNameManager::resetSharedInstance();
    quarn::UserDefaults::reset_standard();
  }
  // Terrestrial 0x0400, 0x0408, 0x0410 (ticked), 0x0418 (not ticked), BS 101 and 102.
  void fillStore() {
    // tr and bs hold the ticked channels in list order, so tr[0] is 0x0400 and tr[2] is 0x0410,
    // and the tests can use the index as the expected position.
    tr = {channel(0x7FE1, 0x0400, 11), channel(0x7FE2, 0x0408, 21), channel(0x7FE3, 0x0410, 31)};
    bs = {channel(4, 101, 101), channel(4, 102, 102)};
    mirsk::ChannelArray all = tr;
    // The unticked channel goes into the store but not into tr. A test that needs it as the
    // current channel builds another one with the same ids.
    all.push_back(channel(0x7FE4, 0x0418, 41, false));
    all.insert(all.end(), bs.begin(), bs.end());
    mirsk::ChannelList::sharedInstance().setChannels(all);
  }
  // Takes the delegate through a start up to the point where its main window exists, with alerts,
  // delays and sleeps caught by hooks. Tests that need channels call fillStore first.
  void makeDelegate() {
    mirsk::AppDelegate::Windows w;
    w.connection = [this] { return std::make_unique<FakeWindow>(&connectionShown); };
    // Shares the counter with the connection window, so connectionShown counts either of the two
    // being shown.
    w.easySetting = [this] { return std::make_unique<FakeWindow>(&connectionShown); };
    w.main = [this] { return std::make_unique<FakeMain>(&delegateLog); };
    w.management = [] { return std::make_unique<FakeManagement>(); };
    // Made before the delegate that is built from it, and declared before it in the fixture, so it
    // is also destroyed after it.
    daemon = std::make_unique<mirsk::DaemonAccess>(mirsk::DaemonAccess::Options{});
    delegate = std::make_unique<mirsk::AppDelegate>(*daemon, w);
    mirsk::AppDelegate::HandlerHooks hooks;
    hooks.alert = [this](const std::string& info) { alerts.push_back(info); };
    hooks.abortingAlert = [this](const std::string& m, const std::string&, double) { alerts.push_back(m); };
    // Delayed work is kept with its delay and not run. The test checks the time and then calls the
    // function itself, so no test waits for seconds.
    hooks.afterOnGlobal = [this](std::chrono::milliseconds d, std::function<void()> w) { delayed.emplace_back(d, w); };
    hooks.sleep = [this](std::chrono::milliseconds d) { slept += d; };
    // The hooks are in place before the observers are registered, so no notification can reach a
    // handler that would show a real alert or really sleep.
    delegate->setHandlerHooks(hooks);
    delegate->startObserveNotifications();
    // Playing: the main window exists.
    quarn::UserDefaults::standard().set("EasySettingIsDone", quarn::Value(true));
    delegate->start();
    pump();
    // The delegate opens the main window once the connection window has closed. The loop has to
    // run before this line, so that the connection window exists, and after it, so that the main
    // window does.
    delegate->connectionWindowController()->close();
    pump();
    ASSERT_NE(delegate->mainWindowController(), nullptr);
    // The start itself showed the connection window. Setting the count back to 0 lets a test
    // expect 1 for a single reconnection.
    connectionShown = 0;
  }
  uint16_t selectedService(size_t i) const { return main.log->at(i).channel ? main.log->at(i).channel->serviceId() : 0; }

  std::vector<Selection> log;
  FakeMain main{&log};
  std::unique_ptr<mirsk::AppMenus> menus;
  mirsk::ChannelArray tr, bs;
  std::optional<std::string> programName;
  int quits = 0;
  std::unique_ptr<mirsk::DaemonAccess> daemon;
  std::unique_ptr<mirsk::AppDelegate> delegate;
  std::vector<Selection> delegateLog;
  int connectionShown = 0;
  std::vector<std::string> alerts;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
  std::chrono::milliseconds slept{0};
};

TEST_F(AppMenusTest, ChannelUpAndDownWrapWithinTheTickedChannelsOfTheWave) {
  fillStore();
  auto& store = mirsk::ChannelList::sharedInstance();
  struct Case {
    ChannelRef current;
    bool up;
    uint16_t expected;
  };
  const Case cases[] = {
      {tr[2], true, 0x0400},                 // up from the last gives the first
      {tr[0], false, 0x0410},                // down from the first gives the last
      {tr[0], true, 0x0408},
      {channel(0x7FE4, 0x0418, 41), true, 0x0400},   // not in the ticked list: the first
      {channel(0x7FE4, 0x0418, 41), false, 0x0410},  // ... or the last
      {bs[1], true, 101},                    // within the current channel's wave
  };
  // The fake window records a selection without making it current, so the starting channel is set
  // for each case and no case depends on the one before it.
  for (const Case& c : cases) {
    store.setCurrentChannel(c.current);
    log.clear();
    if (c.up)
      menus->selectChannelUp();
    else
      menus->selectChannelDown();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].channel->serviceId(), c.expected);
    // Both directions also ask for the viewer to be shown, unlike a selection made by the page
    // through the JSON bridge.
    EXPECT_TRUE(log[0].gotoViewer);
  }
}

TEST_F(AppMenusTest, ChangeBroadcastTypeFromBsTriesCsThenTerrestrial) {
  auto& store = mirsk::ChannelList::sharedInstance();
  // The last channel of any wave is the first listed: a BS one. CS has no channels.
  mirsk::ChannelArray all = {channel(4, 101, 101), channel(0x7FE1, 0x0400, 11)};
  store.setChannels(all);
  // The switch starts from BS, finds no CS channel and moves on to the terrestrial one.
  menus->changeBroadcastType();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].channel->serviceId(), 0x0400);
  // With ticked CS channels, CS comes first.
  all.push_back(channel(6, 201, 201));
  store.setChannels(all);
  log.clear();
  // The BS channel is still first in the list and the fake window changed nothing in the store, so
  // this switch starts from BS again and now stops at CS.
  menus->changeBroadcastType();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].channel->serviceId(), 201);
  // No other wave with a channel: nothing.
  store.setChannels(mirsk::ChannelArray{channel(4, 101, 101), channel(0x7FE1, 0x0400, 11, false)});
  log.clear();
  // The terrestrial channel is in the list but not ticked, and that counts as a wave without
  // channels.
  menus->changeBroadcastType();
  EXPECT_TRUE(log.empty());
}

TEST_F(AppMenusTest, ChannelMenusFromTheStore) {
  quarn::ui::Menu empty;
  // An empty channel list still gives one item, a text without an action, so the menu does not
  // open blank.
  menus->setupChannelMenu(empty, {});
  ASSERT_EQ(empty.items.size(), 1u);
  EXPECT_EQ(empty.items[0].title, mirsk::localizedString("NO_ITEMS"));
  EXPECT_FALSE(empty.items[0].action);

  fillStore();
  mirsk::ChannelList::sharedInstance().setCurrentChannel(tr[1]);
  menus->setupChannelMenu();
  quarn::ui::Menu* channels = menus->channelMenu();
  // The submenus are found by tag: 0 for terrestrial, 1 for BS and 2 for CS.
  quarn::ui::Menu& terrestrial = *channels->itemWithTag(0)->submenu;
  // Three of the four terrestrial channels, since 0x0418 is not ticked.
  ASSERT_EQ(terrestrial.items.size(), 3u);
  EXPECT_EQ(terrestrial.items[1].title, "S1032 (" + tr[1]->displayChannel() + ")");
  EXPECT_TRUE(terrestrial.items[1].checked);
  EXPECT_FALSE(terrestrial.items[0].checked);
  // The wave that holds the current channel is marked as well as the channel's own item.
  EXPECT_TRUE(channels->itemWithTag(0)->checked);
  EXPECT_EQ(channels->itemWithTag(1)->submenu->items.size(), 2u);
  EXPECT_TRUE(channels->itemWithTag(mirsk::kChannelUpTag)->action);
  // Item 2 stands for tr[2], so its action has to select 0x0410 although tr[1] is the current
  // channel.
  terrestrial.items[2].action();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].channel->serviceId(), 0x0410);

  // The programme on air as a submenu; 20 characters whole, 21 cut to 19 and "...".
  const std::string twenty = "一二三四五六七八九十一二三四五六七八九十";
  // The limit counts characters, not bytes: these twenty take 60 bytes in UTF-8 and still pass
  // whole. A cut by bytes could also split a character.
  EXPECT_EQ(mirsk::menuProgramTitle(twenty), twenty);
  EXPECT_EQ(mirsk::menuProgramTitle(twenty + "X"), "一二三四五六七八九十一二三四五六七八九...");
  programName = "ABCDEFGHIJKLMNOPQRSTU";
  // The programme submenus are filled when the menu opens, not when it is built, so a programme
  // name set after setupChannelMenu still shows up.
  menus->menuWillOpen(terrestrial);
  // Service 0x0400 has no programme name here and keeps its plain item.
  EXPECT_FALSE(terrestrial.items[0].submenu);
  ASSERT_TRUE(terrestrial.items[1].submenu);
  // The submenu keeps the full title. Only the item inside it is cut, here from 21 characters to
  // 19 and three dots.
  EXPECT_EQ(terrestrial.items[1].submenu->title, "ABCDEFGHIJKLMNOPQRSTU");
  EXPECT_EQ(terrestrial.items[1].submenu->items.at(0).title, "ABCDEFGHIJKLMNOPQRS...");
  // The programme item selects the channel it belongs to, just as the channel's own item would.
  terrestrial.items[1].submenu->items[0].action();
  EXPECT_EQ(log.back().channel->serviceId(), 0x0408);

  // With the model NTX-A150 there are no BS and CS menus.
  mirsk::ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A150");
  // The model is looked at when the menus are built, so they have to be set up again after the
  // model changes.
  menus->setupChannelMenu();
  // Passes both when the item is gone and when it is still there without a submenu.
  EXPECT_FALSE(channels->itemWithTag(1) && channels->itemWithTag(1)->submenu);
  EXPECT_FALSE(channels->itemWithTag(2) && channels->itemWithTag(2)->submenu);
}

TEST_F(AppMenusTest, CautionsFromTheTunerLink) {
  makeDelegate();
  auto& center = quarn::NotificationCenter::default_center();
  // Neither a network tuner nor the USB tuner model: viewing stops, the internal-error alert,
  // the application goes on.
  center.post("VelmoraInformation::CAUTION", nullptr,
              quarn::Value(quarn::Dictionary{{"MainCode", 32}, {"IsServerError", true}}));
  // The effects of the caution are read after the main loop has run, since the handler may leave
  // its work to the main queue.
  pump();
  ASSERT_EQ(delegateLog.size(), 1u);
  // A selection without a channel is how the stop of viewing reaches the main window.
  EXPECT_FALSE(delegateLog[0].channel);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], mirsk::localizedString("PCBRISCA_SERVER_INTERNAL_ERROR_START"));
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(delegate->active());
  // From a network tuner box: viewing stops and starts again (the connection window).
  mirsk::ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-A200W");
  center.post("VelmoraInformation::CAUTION", nullptr, quarn::Value(quarn::Dictionary{{"MainCode", 32}}));
  pump();
  // The same code 32 led to an alert before. With a network tuner's model named it leads to the
  // connection window and no quit.
  EXPECT_EQ(connectionShown, 1);
  EXPECT_TRUE(delegate->active());
  EXPECT_EQ(quits, 0);
  // Code 33 paired with the local tuner: the disconnection alert, then quit.
  quarn::UserDefaults::standard().set(mirsk::kUDKeyForPairedInLocalTuner, quarn::Value(true));
  center.post("VelmoraInformation::CAUTION", nullptr, quarn::Value(quarn::Dictionary{{"MainCode", 33}}));
  pump();
  EXPECT_EQ(alerts.back(), mirsk::localizedString("ERR_DEVICE_DISCONNECTED"));
  // The test goes on after this because the quit handler of the fixture only counts.
  EXPECT_EQ(quits, 1);
  // Any other code: nothing.
  center.post("VelmoraInformation::CAUTION", nullptr, quarn::Value(quarn::Dictionary{{"MainCode", 35}}));
  pump();
  EXPECT_EQ(quits, 1);
}

TEST_F(AppMenusTest, ARecordingStartingOnAnotherChannelReselectsAfterTwoSeconds) {
  fillStore();
  makeDelegate();
  auto& center = quarn::NotificationCenter::default_center();
  mirsk::ChannelList::sharedInstance().setCurrentChannel(tr[0]);
  // The channel is given by its reference id alone, nested in a "channel" dictionary. The handler
  // has to compare ids, as it gets no channel object.
  auto item = [](const ChannelRef& c) {
    return quarn::Value(quarn::Dictionary{{"channel", quarn::Dictionary{{"channelRefId", int64_t{c->channelRefId()}}}}});
  };
  // Posts the items now recording together with the one that has just started. The handler needs
  // both: the started item alone does not tell how many recordings run.
  auto post = [&](quarn::Array running, quarn::Value started) {
    center.post("RecordingReservationItemIncreasedNotification", nullptr,
                quarn::Value(quarn::Dictionary{{"recordingReservationItems", running},
                                               {"increasedRecordingReservationItem", started}}));
  };
  // Drops what the start of the delegate may have logged, so the later count covers the
  // re-selection alone.
  delegateLog.clear();
  post({item(tr[0])}, item(tr[0]));  // on the channel being watched: nothing
  post({item(tr[1]), item(tr[2])}, item(tr[2]));  // two, neither on it: nothing
  // No pump is needed before this check or the next one: the handler decides and schedules inside
  // the post itself.
  EXPECT_TRUE(delayed.empty());
  post({item(tr[1])}, item(tr[1]));  // on another channel
  ASSERT_EQ(delayed.size(), 1u);
  EXPECT_EQ(delayed[0].first, std::chrono::milliseconds(2000));
  // Runs the two-second work at once. The selection it leads to is read after a pump.
  delayed[0].second();
  pump();
  ASSERT_EQ(delegateLog.size(), 1u);
  // The channel selected is the one being watched, 0x0400, and not 0x0408, where the recording
  // runs. It is played again by force because it is already the current one.
  EXPECT_EQ(delegateLog[0].channel->serviceId(), 0x0400);
  EXPECT_TRUE(delegateLog[0].forcePlay);
  EXPECT_EQ(alerts.back(), mirsk::localizedString("SAME_CHANNEL_SELECTED_FOR_DR_RESERVE_RECORDING", "Errors"));
  // The local tuner's models never re-select.
  mirsk::ProductNameManager::sharedInstance().setConnectedTunerModelName("NTX-M100");
  post({item(tr[1])}, item(tr[1]));
  // Still the one entry from before, so this post scheduled nothing.
  EXPECT_EQ(delayed.size(), 1u);
}

TEST_F(AppMenusTest, DeletingEveryRecordingStopsViewingBeforeTheDeletion) {
  makeDelegate();
  delegateLog.clear();
  // The tuner pane posts on the main thread and deletes as soon as the post returns.
  bool stoppedBeforeReturn = false;
  // Posts from inside main-queue work, as the pane does. A handler that queued the stop for later
  // would fail here, since the queue cannot go on until this block returns.
  quarn::DispatchQueue::main().async([&] {
    quarn::NotificationCenter::default_center().post("ServerWillDeleteAllContentsNotification");
    stoppedBeforeReturn = delegateLog.size() == 1 && !delegateLog[0].channel;
  });
  pump();
  EXPECT_TRUE(stoppedBeforeReturn);
  // The handler holds the post back for five seconds after the stop. The hook adds the time up, so
  // the test does not wait.
  EXPECT_EQ(slept, std::chrono::milliseconds(5000));
}

TEST_F(AppMenusTest, ScanEndShowsTheFirstChannelOrTheLast) {
  fillStore();
  makeDelegate();
  auto& center = quarn::NotificationCenter::default_center();
  delegateLog.clear();
  center.post("ChannelScanWillStartNotification");
  pump();
  ASSERT_EQ(delegateLog.size(), 1u);
  // Viewing stops before the scan.
  EXPECT_FALSE(delegateLog[0].channel);
  center.post("ChannelScanDidEndNotification", nullptr,
              quarn::Value(quarn::Dictionary{{"ChannelScanIsFinishedKey", true}}));
  pump();
  ASSERT_EQ(delegateLog.size(), 2u);
  EXPECT_EQ(delegateLog[1].channel->serviceId(), 0x0400);
  EXPECT_TRUE(delegateLog[1].gotoViewer);
  // Empties the store between two identical end notices, so the list alone decides the different
  // outcome.
  mirsk::ChannelList::sharedInstance().setChannels(mirsk::ChannelArray{});
  center.post("ChannelScanDidEndNotification", nullptr,
              quarn::Value(quarn::Dictionary{{"ChannelScanIsFinishedKey", true}}));
  pump();
  ASSERT_EQ(delegateLog.size(), 3u);
  EXPECT_FALSE(delegateLog[2].channel);  // finished with an empty list: no channel
}

}  // namespace

// Goes through the menus twice, with the setup still to do and with it done, and brings them back
// after each pass. Each pass so starts with the listed entries visible.
TEST_F(AppMenusTest, WhileConnectingTheMenusHideAndStartPlayShowsThemAgain) {
  auto& bar = quarn::ui::MenuBar::shared();
  // An item counts as shown when its menu exists and is not hidden and the item itself is not
  // hidden. A negative item tag asks about the menu alone, and a missing menu or item counts as
  // not shown.
  auto shown = [&](int menuTag, int itemTag) {
    const quarn::ui::Menu* m = bar.menuWithTag(menuTag);
    if (!m || m->hidden) return false;
    if (itemTag < 0) return true;
    for (const auto& i : m->items)
      if (i.tag == itemTag) return !i.hidden;
    return false;
  };
  struct Case {
    int menu, item;
    bool beforeSetup, afterSetup;
  };
  const Case cases[] = {
      {mirsk::kFileMenuTag, 100, false, false},  // preferences
      {mirsk::kFileMenuTag, 10, false, false},   // channel input
      {mirsk::kChannelMenuTag, -1, false, false},
      {mirsk::kViewMenuTag, -1, false, false},
      {mirsk::kWindowMenuTag, mirsk::kFloatingPlayerTag, false, false},
      {mirsk::kAudioMenuTag, 100, false, true},  // the information panel, once set up
      {mirsk::kAudioMenuTag, mirsk::kSubtitleMenuTag, false, false},
      {mirsk::kAppMenuTag, 102, true, true},     // quit
  };
  for (bool setupDone : {false, true}) {
    menus->hideWhileConnecting(setupDone);
    for (const Case& c : cases)
      EXPECT_EQ(shown(c.menu, c.item), setupDone ? c.afterSetup : c.beforeSetup)
          << c.menu << "/" << c.item << (setupDone ? " after the setup" : " before the setup");
    // A hidden item's key equivalent does nothing.
    EXPECT_FALSE(bar.trigger({mirsk::localizedString("FILE_MENU"), mirsk::localizedString("PREFERENCES_MENU")}));
    menus->unhideAll();
    // Nothing may stay hidden after unhideAll, including the entries that were hidden in both
    // states.
    for (const Case& c : cases) EXPECT_TRUE(shown(c.menu, c.item)) << c.menu << "/" << c.item;
  }
}

// Two showings share one window, and a showing after the close makes a second one. The count of
// factory calls tells the two situations apart.
TEST_F(AppMenusTest, TheSettingsWindowIsMadeOnFirstUseAndDroppedWhenItCloses) {
  struct FakeSettings : mirsk::SettingWindowController {
    // Kept outside the window, because the window is dropped on its close while the test still
    // holds the list.
    std::vector<std::string>* shown;
    explicit FakeSettings(std::vector<std::string>* s) : shown(s) {}
    void showWindow() override { shown->push_back(""); }
    // The delegate learns from this notice that its window is closing. Without it the old window
    // would be kept and shown again.
    void close() override { notifyWillClose(); }
    void showWindowWithIdentifier(const std::string& id, const std::optional<std::string>& sub) override {
      shown->push_back(id + "/" + sub.value_or(""));
    }
    void remakeToolBar(const std::string&) override {}
    void setWindowLevel(int) override {}
    int windowLevel() const override { return 0; }
    void setHidesOnDeactivate(bool) override {}
    bool hidesOnDeactivate() const override { return false; }
  };
  std::vector<std::string> shown;
  int made = 0;
  mirsk::AppDelegate::Windows w;
  w.setting = [&] {
    ++made;
    return std::make_unique<FakeSettings>(&shown);
  };
  mirsk::DaemonAccess daemonAccess(mirsk::DaemonAccess::Options{});
  mirsk::AppDelegate app(daemonAccess, w);
  app.showSettingWindow();
  app.showSettingWindowWithIdentifier(mirsk::kTunerSettingIdentifier);
  EXPECT_EQ(made, 1);
  // The first entry is the plain showing. The second has nothing after the slash because no
  // sub-identifier was given.
  EXPECT_EQ(shown, (std::vector<std::string>{"", std::string(mirsk::kTunerSettingIdentifier) + "/"}));
  app.settingWindowController()->close();
  // Lets the main loop run before the next showing, in case the window is released by queued work
  // and not inside its own close.
  pump();
  app.showSettingWindow();
  EXPECT_EQ(made, 2);
}
