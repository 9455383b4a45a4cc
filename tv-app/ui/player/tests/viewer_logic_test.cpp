// The viewer's controllers without a display: the main window's frames, toolbar spacing,
// segments, full screen and alert levels; the playback gate; the main player's parental prompt,
// its restart and the move to a channel being recorded.
#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/ui/scheduler.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control.h"
#include "tv-app/model/function_controllers.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/main_window_logic.h"
#include "tv-app/ui/player/tests/viewer_fakes.h"

namespace {

using mirsk::ChannelRef;
using mirsk::Size;
using quarn::ui::ManualScheduler;
using quarn::ui::Rect;
using viewer_test::channel;
using viewer_test::FakeServices;
using viewer_test::FakeWindowView;
using Log = std::vector<std::string>;

// Each call builds a new object. Two live(1) results are therefore equal by channel but differ by
// address, and the tests use this to tell an equal source from the very same one.
mirsk::PlaybackSourceRef live(uint16_t sid) { return std::make_shared<mirsk::LiveSource>(channel(sid)); }
mirsk::PlaybackSourceRef rec(const std::string& id) {
  return std::make_shared<mirsk::RecSource>(viewer_test::recording(id));
}

TEST(MainWindowTest, FramesKeepTheAspectAndTheMinimumWidth) {
  // The content is 640 wide under a 28-point title bar; the top edge stays where it is.
  struct Row {
    uint8_t h, v;
    Rect window;
    std::optional<Rect> want;
  } rows[] = {
      {16, 9, {100, 100, 640, 428}, Rect{100, 100, 640, 388}},
      {4, 3, {100, 100, 640, 388}, Rect{100, 100, 640, 508}},
      {16, 9, {100, 100, 640, 388}, std::nullopt},  // right already
      {0, 0, {100, 100, 640, 428}, std::nullopt},   // no picture yet: the content stays
  };
  for (const Row& r : rows) {
    // Only the height loses the title bar. A width of 640 at 16:9 needs 360 points of content, so
    // the window becomes 388 high, and at 4:3 it needs 480, so 508. A 0:0 aspect gives no frame
    // instead of a division by zero.
    const Rect content{0, 0, r.window.width, r.window.height - 28};
    EXPECT_EQ(mirsk::aspectFrame(r.window, content, r.h, r.v), r.want) << int(r.h) << ":" << int(r.v);
  }

  // Below 480 points of width the proposal is replaced in both dimensions: 479x900 becomes
  // 480x298, because 480 * 9 / 16 = 270 plus the title bar, and the proposed 900 is dropped. At
  // exactly 480 the proposal passes unchanged, even with a height that doesn't fit the aspect.
  struct SizeRow {
    Size proposed;
    double aspectW, aspectH;
    Size want;
  } sizes[] = {
      {{300, 200}, 16, 9, {480, 28 + 270}},
      {{479, 900}, 16, 9, {480, 28 + 270}},
      {{480, 200}, 16, 9, {480, 200}},
      {{300, 200}, 4, 3, {480, 28 + 360}},
      {{300, 200}, 0, 0, {300, 200}},  // the aspect is 0:0 until the first picture
  };
  for (const SizeRow& r : sizes)
    EXPECT_EQ(mirsk::minimumWidthSize(r.proposed, 28, r.aspectW, r.aspectH), r.want) << r.proposed.width;

  // Through the controller: Control's aspect and the window's title bar.
  ManualScheduler s;
  quarn::NotificationCenter center;
  FakeServices services;
  FakeWindowView view;
  mirsk::ViewerMainWindowController c(view, services, s, center);
  // 800 points of width at 16:9 give 450 of content. The old height of 500 plays no part in the
  // result, which depends on width, aspect and title bar alone.
  view.frame = {100, 100, 800, 500};
  c.resize();
  EXPECT_EQ(view.frame, (Rect{100, 100, 800, 28 + 450}));
  EXPECT_EQ(c.windowWillResize({200, 100}), (Size{480, 298}));
  // Without an aspect even a width of 200 is accepted, so the minimum holds only once a picture
  // has set the aspect.
  services.aspectH = services.aspectV = 0;
  EXPECT_EQ(c.windowWillResize({200, 100}), (Size{200, 100}));
  // A programme update posted on any thread resizes on the main thread.
  services.aspectH = 4, services.aspectV = 3;
  // The post only queues the work. The height is still 28 + 450 = 478 here, and becomes 28 + 800 *
  // 3 / 4 = 628 when the scheduler runs what was posted.
  center.post("ProgramUpdateWithServiceIdNotification", nullptr);
  EXPECT_EQ(view.frame.height, 478);
  s.runPosted();
  EXPECT_EQ(view.frame, (Rect{100, 100, 800, 28 + 600}));
  // In full screen resize() must leave the frame alone. With 16:9 back in force it would otherwise
  // return to 478 instead of staying at 628.
  view.fullScreen = true;
  services.aspectH = 16, services.aspectV = 9;
  c.resize();
  EXPECT_EQ(view.frame.height, 628);
}

TEST(MainWindowTest, ToolbarSpacingFollowsTheWidth) {
  // From 7, 6 and 5 items (the spaces lead) at 430, 460 and 500 points.
  for (int start : {7, 6, 5}) {
    // Each start count meets each width, so a single resize has to add as well as remove: from 5
    // items at 500 points it adds two spaces, from 7 items at 430 it takes both away.
    for (auto [width, spaces] : {std::pair{430.0, 0}, {460.0, 1}, {500.0, 2}}) {
      ManualScheduler s;
      quarn::NotificationCenter center;
      FakeServices services;
      FakeWindowView view;
      // Erasing from the front removes spaces and not buttons, because the spaces lead the item
      // list.
      view.items.erase(view.items.begin(), view.items.begin() + (7 - start));
      mirsk::ViewerMainWindowController c(view, services, s, center);
      view.frame.width = width;
      c.windowDidResize();
      EXPECT_EQ(view.toolbarItemCount(), 5 + spaces) << start << " items at " << width;
      // An item is true when it is a space. Checking every index catches a space put back behind
      // the buttons, which the count alone would miss.
      for (int i = 0; i < view.toolbarItemCount(); ++i) EXPECT_EQ(view.items[i], i < spaces) << i;
    }
  }
}

// The controller is built in make() and not in SetUp, so a test can first set the last channel,
// remote mode or floating flag that the controller should find when it wakes. Calling make() again
// replaces the controller but keeps the same view, services and center.
struct MainWindowFixture : ::testing::Test {
  ManualScheduler s;
  quarn::NotificationCenter center;
  FakeServices services;
  FakeWindowView view;
  std::unique_ptr<mirsk::ViewerMainWindowController> c;
  void make() {
    c = std::make_unique<mirsk::ViewerMainWindowController>(view, services, s, center);
    c->awakeFromNib();
  }
  // The controller was given references to the other members, so it goes while they still exist.
  void TearDown() override { c.reset(); }
};

// Channel 0x400 shows up in the service log as "switch 1024". The view log and the service log are
// kept apart: the first records window calls, the second playback.
TEST_F(MainWindowFixture, SegmentsSelectTabsAndPlayTheLastChannelOnlyFromAnotherTab) {
  services.last = channel(0x400);
  make();
  EXPECT_EQ(view.segment, 0);
  EXPECT_EQ(view.tab, mirsk::kPlayerTab);
  EXPECT_EQ(view.images[0], "ic_toolbar_tv_psh");
  EXPECT_EQ(view.images[1], "ic_toolbar_reclist_nml");
  EXPECT_TRUE(view.contextMenu);
  EXPECT_TRUE(view.cardEnabled);
  EXPECT_EQ(view.log, (Log{"minimum 480x270"}));

  c->segmentedControlSelected(0);  // the Player tab already: nothing restarts
  EXPECT_TRUE(services.log.empty());
  c->segmentedControlSelected(1);
  EXPECT_EQ(view.tab, mirsk::kRecordListTab);
  EXPECT_EQ(view.images[0], "ic_toolbar_tv_nml");
  EXPECT_EQ(view.images[1], "ic_toolbar_reclist_psh");
  EXPECT_FALSE(view.contextMenu);
  // Moving from one list to the other plays nothing. Only the return to the Player tab stops and
  // switches, which is why the service log is still empty after this step.
  c->segmentedControlSelected(2);
  EXPECT_EQ(view.tab, mirsk::kReserveListTab);
  EXPECT_EQ(view.images[2], "ic_toolbar_res_psh");
  EXPECT_TRUE(services.log.empty());
  c->segmentedControlSelected(0);
  EXPECT_EQ(view.tab, mirsk::kPlayerTab);
  EXPECT_EQ(services.log, (Log{"stop", "switch 1024"}));

  // gotoViewer picks the segment of the source's kind.
  c->play(rec("r1"), true);
  EXPECT_EQ(view.segment, 1);
  c->selectChannel(channel(0x401), true);
  EXPECT_EQ(view.segment, 0);
  // With gotoViewer false the channel is selected but the reservation segment stays, so a
  // selection can be made without pulling the user off the list.
  c->goToResList();
  c->selectChannel(channel(0x402), false);
  EXPECT_EQ(view.segment, 2);

  // Both panels clear the list selection before they open. The log is compared from the start of
  // the test, so an extra view call anywhere above would also fail here.
  c->showEpg();
  c->showCard();
  EXPECT_EQ(view.log, (Log{"minimum 480x270", "clear selection", "epg", "clear selection", "card 0"}));
}

TEST_F(MainWindowFixture, RemoteReservationModeOpensOnReservationsAndPlaysNothing) {
  // Remote mode must be set before make(), since the disabled first segment and the starting tab
  // are already checked right after it.
  services.remote = true;
  services.last = channel(0x400);
  make();
  EXPECT_FALSE(view.segmentEnabled[0]);
  EXPECT_FALSE(view.cardEnabled);
  EXPECT_EQ(view.segment, 2);
  EXPECT_EQ(view.tab, mirsk::kReserveListTab);
  // Both calls ask for the viewer, yet neither the segment nor playback changes: remote mode wins
  // over gotoViewer.
  c->selectChannel(channel(0x401), true);
  c->play(rec("r1"), true, true);
  EXPECT_EQ(view.segment, 2);
  EXPECT_TRUE(services.log.empty());
}

TEST_F(MainWindowFixture, FullScreenHidesTheStillCursorAfterThreeSecondsUntilAnotherTab) {
  services.floating = true;
  make();
  // 23 merely has to differ from 0. Entering full screen must remember it and set 0, and leaving
  // must bring back the remembered value, not a fixed one.
  view.windowLevel = 23;
  view.fullScreen = true;
  c->windowWillEnterFullScreen();
  EXPECT_EQ(view.windowLevel, 0);
  EXPECT_TRUE(c->cursorWatcherRunning());
  // The two steps straddle the limit, 2.95 s and then 3.05 s, so the test doesn't depend on the
  // exact tick at which the watcher looks.
  s.advance(2.95);
  EXPECT_FALSE(view.cursorHidden);
  s.advance(0.1);
  EXPECT_TRUE(view.cursorHidden);
  // The clock stands at 3.05 s when the cursor moves, and the watcher has to notice within 0.1 s.
  // The 3 seconds count afresh from there: at 6.05 s the cursor still shows, and at 6.25 s it is
  // hidden.
  view.cursorX = 5;  // moved: shown again, and hidden 3 s after it stops
  s.advance(0.1);
  EXPECT_FALSE(view.cursorHidden);
  s.advance(2.9);
  EXPECT_FALSE(view.cursorHidden);
  s.advance(0.2);
  EXPECT_TRUE(view.cursorHidden);
  // Changing the tab doesn't have to stop the watcher at once. It ends on its next look, hence the
  // 0.1 s step before the checks.
  c->goToRecList();  // the watcher ends by itself and leaves the cursor shown
  s.advance(0.1);
  EXPECT_FALSE(c->cursorWatcherRunning());
  EXPECT_FALSE(view.cursorHidden);
  view.fullScreen = false;
  c->windowDidExitFullScreen();
  EXPECT_EQ(view.windowLevel, 23);
}

TEST_F(MainWindowFixture, AnAlertLowersAFloatingWindowAndItsEndRestoresTheLevel) {
  // The floating window goes 23, 6, 23, while the ordinary one stays at 23 throughout, so the end
  // of an alert must not touch a level that the alert didn't lower.
  for (bool floating : {true, false}) {
    services.floating = floating;
    make();
    view.windowLevel = 23;
    center.post(mirsk::kAlertNotificationName, nullptr, quarn::Dictionary{{mirsk::kAlertNotificationValueKey, true}});
    // The notification is handled through the scheduler, so the level can be checked only after
    // the posted work has run.
    s.runPosted();
    EXPECT_EQ(view.windowLevel, floating ? 6 : 23);
    center.post(mirsk::kAlertNotificationName, nullptr, quarn::Dictionary{{mirsk::kAlertNotificationValueKey, false}});
    s.runPosted();
    EXPECT_EQ(view.windowLevel, 23);
  }
  // A window at level 0 stays there.
  services.floating = true;
  make();
  view.windowLevel = 0;
  // Called directly, without the notification. Lowering must not turn into raising: level 0 isn't
  // lifted to 6 although the window counts as floating.
  c->alertNotification(true);
  EXPECT_EQ(view.windowLevel, 0);
}

struct GateFixture : ::testing::Test {
  ManualScheduler s;
  quarn::NotificationCenter center;
  FakeServices services;
  std::unique_ptr<mirsk::PlayerViewController> gate;
  void SetUp() override { gate = std::make_unique<mirsk::PlayerViewController>(services, s, center); }
  void TearDown() override { gate.reset(); }
};

TEST_F(GateFixture, TunerChecksRefuseChannelsThatNoTunerIsFreeFor) {
  using R = mirsk::ViewerReservation;
  const ChannelRef a = channel(1), b = channel(2);
  // A row gives what the services report, the channel to play and the expected refusal. The flag
  // in a reservation marks cloud storage. In the row with B recording to disc and A preparing to
  // the cloud, B is refused although it is being recorded: once a preparing set exists it alone is
  // searched, and B isn't in it.
  struct Row {
    const char* what;
    unsigned tuners;
    bool cloudSupported;
    int lock;
    std::optional<std::string> model;
    std::vector<R> recording, preparing;
    uint16_t play;
    std::string refusal;  // "" plays
  } rows[] = {
      {"two tuners recording A and B: A plays", 2, false, 1, std::nullopt, {{a}, {b}}, {}, 1, ""},
      {"two tuners recording A and B: C is refused", 2, false, 1, std::nullopt, {{a}, {b}}, {}, 3,
       "ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING"},
      {"one of two tuners recording: C plays", 2, false, 1, std::nullopt, {{a}}, {}, 3, ""},
      {"unknown tuner count, nothing recording", 0, false, 1, std::nullopt, {}, {}, 3, ""},
      {"viewing lock held by another viewer", 2, true, 2, std::nullopt, {}, {}, 1, "TUNER_IS_LOCKED"},
      {"viewing lock unknown", 2, true, 0, std::nullopt, {}, {}, 1, "TUNER_IS_LOCKED"},
      {"viewing lock ours", 2, true, 1, std::nullopt, {}, {}, 1, ""},
      {"cloud model: a cloud recording on A refuses C", 1, false, 1, "NTX-A220CW", {{a, true}}, {}, 3,
       "ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING"},
      {"cloud model: a cloud recording on A lets A play", 1, false, 1, "NTX-A220CW", {{a, true}}, {}, 1, ""},
      {"cloud model: a recording to its disc leaves the tuner free", 1, false, 1, "NTX-A220CW", {{a, false}}, {}, 3,
       ""},
      {"cloud model: the preparing set decides and is the one searched", 1, false, 1, "NTX-A220CW", {{b, false}},
       {{a, true}}, 2, "ERR_CANNOT_SELECT_CHANNEL_FOR_RECORDING"},
      {"cloud model: a preparing recording to its disc passes", 1, false, 1, "NTX-A220CW", {{b, true}},
       {{a, false}}, 3, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    services.tuners = r.tuners;
    services.cloudSupported = r.cloudSupported;
    services.lock = r.lock;
    services.model = r.model;
    services.recordingNow = r.recording;
    services.preparing = r.preparing;
    // A new gate for each row, because a gate that still plays an equal source ignores the
    // request. Two rows in a row that play channel 1 would otherwise leave the log empty.
    gate = std::make_unique<mirsk::PlayerViewController>(services, s, center);
    services.log.clear();
    gate->play(live(r.play), false);
    if (r.refusal.empty()) {
      EXPECT_EQ(services.log, (Log{"stop", "switch " + std::to_string(r.play)}));
    } else {
      // Nothing stopped or started: only the error, shown later.
      EXPECT_EQ(services.log, (Log{"error " + r.refusal}));
      // A refused source must not be remembered as playing, or asking for it again later would
      // count as a repeat and do nothing.
      EXPECT_FALSE(gate->playingSource());
    }
  }
  // A recording plays while every tuner records.
  services.log.clear();
  // This lock state refuses a live channel, as the rows above show, but a recording needs no
  // tuner. The last row left channel 3 playing live, so the log also holds the extra stop and the
  // pause of a change from live to recorded.
  services.lock = 2;
  services.cloudSupported = true;
  gate->play(rec("r1"), false);
  EXPECT_EQ(services.log, (Log{"stop", "pause 1 s", "stop", "play rec r1"}));
}

TEST_F(GateFixture, TheSameSourcePlaysAgainOnlyWhenForcedOrWithAScreenError) {
  gate->play(live(1), false);
  services.log.clear();
  gate->play(live(1), false);  // an equal source, a new object
  EXPECT_TRUE(services.log.empty());
  // A screen error means that the equal source isn't really showing, so the request goes through
  // without being forced.
  services.screenError = true;
  gate->play(live(1), false);
  EXPECT_EQ(services.log, (Log{"stop", "switch 1"}));
  services.screenError = false;
  services.log.clear();
  gate->play(live(1), true);
  EXPECT_EQ(services.log, (Log{"stop", "switch 1"}));
  EXPECT_FALSE(gate->isRecPlay());

  // Live to recorded: the stream stops and the engine gets a second before the recording.
  services.log.clear();
  gate->play(rec("r1"), false);
  EXPECT_EQ(services.log, (Log{"stop", "pause 1 s", "stop", "play rec r1"}));
  EXPECT_TRUE(gate->isRecPlay());
  services.log.clear();
  // Repeats are ignored for recordings too, here with equal content in a new object.
  gate->play(rec("r1"), false);
  EXPECT_TRUE(services.log.empty());
  // A null source means stop. The recording is deselected first because one was playing; with
  // nothing playing, the log holds only "stop".
  gate->play(nullptr, false);
  EXPECT_EQ(services.log, (Log{"deselect rec", "stop"}));
  EXPECT_FALSE(gate->playingSource());
}

TEST_F(GateFixture, TheRunningDiscWriterRefusesPlaybackAndIsWatchedByTheBridge) {
  services.discWriter = true;
  // Force is set for both kinds, so the disc writer check can't be bypassed by it. The watch is
  // set up before the error is queued, and there is no "stop", so whatever was on screen is left
  // as it was.
  for (const auto& source : {live(1), rec("r1")}) {
    services.log.clear();
    gate->play(source, true);
    EXPECT_EQ(services.log,
              (Log{"watch disc writer", "error ERR_DISK_BURN_APPLICATION_FOUND / ERR_DISK_BURN_APPLICATION_FOUND_INFO"}));
  }
  services.log.clear();
  gate->play(nullptr, false);  // stopping needs no check
  EXPECT_EQ(services.log, (Log{"stop"}));
}

TEST(PlaybackSourceTest, EqualityByChannelOrRecording) {
  EXPECT_TRUE(live(1)->isEqualToPlaybackSource(live(1).get()));
  EXPECT_FALSE(live(1)->isEqualToPlaybackSource(live(2).get()));
  EXPECT_FALSE(live(1)->isEqualToPlaybackSource(nullptr));
  EXPECT_TRUE(rec("a")->isEqualToPlaybackSource(rec("a").get()));
  EXPECT_FALSE(rec("a")->isEqualToPlaybackSource(rec("b").get()));
  auto l = live(1);
  // A recorded source without content shares the live source's channel. The kinds differ, so they
  // aren't equal, and a missing content doesn't match a present one either.
  auto r = std::make_shared<mirsk::RecSource>(nullptr);
  r->channel = l->channel;
  EXPECT_FALSE(l->isEqualToPlaybackSource(r.get()));
  EXPECT_FALSE(r->isEqualToPlaybackSource(rec("a").get()));

  mirsk::Event e;
  e.eventName = "News";
  const std::string title = "Next", service = "Quarn 1";
  // The next title is passed in, but with a null last argument the result reports no next
  // programme and leaves that title empty.
  auto info = mirsk::EventInfo::initWithEvent(&e, &service, &title, nullptr);
  EXPECT_EQ(info.title, "News");
  EXPECT_EQ(info.service, "Quarn 1");
  EXPECT_EQ(info.time, "");  // no duration
  EXPECT_TRUE(info.isNextProgramEmpty);
  EXPECT_EQ(info.nextProgramTitle, "");
}

// The player is tested with its real notifications: tests post to the center, run the scheduler,
// then read the service log. Channels that the player asks to move to are collected in selected,
// since the move itself belongs to whoever set the callback.
struct PlayerFixture : ::testing::Test {
  ManualScheduler s;
  quarn::NotificationCenter center;
  FakeServices services;
  std::unique_ptr<mirsk::AVPlayerViewController> p;
  std::vector<ChannelRef> selected;
  viewer_test::FakeHost host;
  void SetUp() override {
    p = std::make_unique<mirsk::AVPlayerViewController>(services, s, center);
    p->setSelectChannel([this](ChannelRef c) { selected.push_back(c); });
  }
  // The player may hold a pointer to host. Host is declared after p and would be destroyed first,
  // so the player is dropped here, while the host still exists.
  void TearDown() override { p.reset(); }
  // This only posts. A restriction takes effect when the caller runs the scheduler.
  void limit(bool isLimit) { center.post(mirsk::kParentalLockNotification, nullptr, quarn::Dictionary{{"isLimit", isLimit}}); }
};

TEST_F(PlayerFixture, RestartAfterStopReplaysTheLastSourceAndTheSameObjectIsKept) {
  auto source = live(7);
  p->setSource(source);
  p->start();
  // The log after all three calls holds a single switch, so setting the same object again has no
  // effect even after start().
  p->setSource(source);  // the very same object: nothing
  EXPECT_EQ(services.log, (Log{"stop", "switch 7"}));
  p->stop();
  services.log.clear();
  // stop() clears the current source but keeps the last one, which restart() plays and makes
  // current again. The later check compares addresses, so it must be the same object and not an
  // equal copy.
  p->restart();
  EXPECT_EQ(services.log, (Log{"stop", "switch 7"}));
  EXPECT_EQ(p->source(), source);
  // "CH_SWITCH_RESTART" restarts on the main thread, later.
  services.log.clear();
  center.post(mirsk::kChSwitchRestartNotification, nullptr);
  EXPECT_TRUE(services.log.empty());
  s.runPosted();
  EXPECT_EQ(services.log, (Log{"stop", "switch 7"}));
  // A restart asked for by the stream that was then stopped on purpose (viewing stopped for a
  // guide update) leaves the tuner alone: nothing is replayed.
  center.post(mirsk::kChSwitchRestartNotification, nullptr);
  // The stop comes between the post and its handling. The queued restart must look at the state
  // when it runs, not when it was posted, and finds no source.
  p->stop();
  services.log.clear();
  s.runPosted();
  EXPECT_TRUE(services.log.empty()) << services.log.size();
  EXPECT_EQ(p->source(), nullptr);
  p->restart();
  // A recording is found again by its id; one that went plays without content.
  services.contents["r1"] = viewer_test::recording("r1");
  // A restart is a forced play: the same recording is already playing, yet the log shows it
  // deselected, stopped and played again, using the content looked up by id.
  p->setSource(rec("r1"));
  services.log.clear();
  p->restart();
  EXPECT_EQ(services.log, (Log{"deselect rec", "stop", "play rec r1"}));
  services.contents.clear();
  services.log.clear();
  p->restart();
  EXPECT_EQ(services.log, (Log{"deselect rec", "stop", "play rec none"}));
}

TEST_F(PlayerFixture, TheParentalPromptOpensOnceAndResumesOrStaysStopped) {
  struct Row {
    const char* what;
    int result;
    bool limitEndsWhileOpen;
    Log after;
  } rows[] = {
      {"the right passcode unlocks and resumes", 1, false, {"unlock 1234", "stop", "switch 5"}},
      {"isLimit NO closes the prompt and resumes without unlocking", 1, true, {"abort passcode 3", "stop", "switch 5"}},
      {"cancel leaves playback stopped", 0, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets its own player, so neither an open prompt nor a stopped state carries over.
    // The host and the channel have to be set again for it.
    p = std::make_unique<mirsk::AVPlayerViewController>(services, s, center);
    host.videoView = true;
    p->setHost(&host);
    p->setSource(live(5));
    p->start();
    services.passcodeResult = r.result;
    services.promptsMade = 0;
    Log during;
    // The hook runs inside the prompt's own run call and so stands for events that arrive while
    // the prompt is open. It refers to this row's locals, so each pass installs its own.
    services.onPasscodeRun = [&](viewer_test::FakePrompt&) {
      // A second restriction while the prompt is open opens no second prompt.
      limit(true);
      s.runPosted();
      // No run of the scheduler follows in the hook. The prompt result in that row is 1, which by
      // itself would unlock; the expected log has no "unlock", so the end of the restriction must
      // count before the result is used.
      if (r.limitEndsWhileOpen) limit(false);
      during = services.log;
    };
    services.log.clear();
    limit(true);
    EXPECT_EQ(services.log, Log{});  // the work is on the main thread
    s.runPosted();
    EXPECT_EQ(services.promptsMade, 1);
    // Playback stops before the prompt runs, so the restricted picture isn't shown behind it. What
    // follows depends on the row, and is empty after a cancel.
    Log want{"stop", "run passcode 3"};
    want.insert(want.end(), r.after.begin(), r.after.end());
    EXPECT_EQ(services.log, want);
    EXPECT_FALSE(p->passcodePromptOpen());
    // Only a cancel with the restriction still in force leaves the player without a source.
    EXPECT_EQ(p->source() != nullptr, r.result != 0 || r.limitEndsWhileOpen);
  }
  // Unlocked already: no prompt.
  services.unlocked = true;
  services.log.clear();
  limit(true);
  s.runPosted();
  EXPECT_TRUE(services.log.empty());
}

TEST_F(PlayerFixture, AConditionalAccessMessageShowsOneAlertThatItsEndCloses) {
  // While the alert is open, a second message with Action 1 must not open another, and Action 0
  // closes the first. The window level is restored after the alert has gone, so "alert level NO"
  // comes last.
  services.onAlertRun = [&](viewer_test::FakePrompt&) {
    center.post(mirsk::kCaAlternativeNotification, nullptr, quarn::Dictionary{{"Action", 1}});
    s.runPosted();
    center.post(mirsk::kCaAlternativeNotification, nullptr, quarn::Dictionary{{"Action", 0}});
  };
  center.post(mirsk::kCaAlternativeNotification, nullptr, quarn::Dictionary{{"Action", 1}});
  s.runPosted();
  EXPECT_EQ(services.log, (Log{"alert level YES", "run alert ERR_CA", "abort alert ERR_CA", "alert level NO"}));
  EXPECT_EQ(services.promptsMade, 1);
  services.log.clear();
  // The first frame is handled right inside the post; no scheduler run is needed before the log is
  // read.
  center.post(mirsk::kFirstFrameNotification, nullptr);
  EXPECT_EQ(services.log, (Log{"data tunnel"}));
}

TEST_F(PlayerFixture, AReloadMovesToTheLastRecordedChannelWithAnAlertOfFiveSeconds) {
  // Two tuners recording A and B while C is watched: to B, the last one met.
  services.recordingNow = {{channel(1)}, {channel(2)}};
  p->setSource(live(3));
  bool closedByItself = false;
  // The hook moves the manual clock while the alert is up. At 4.9 s the last entry is still the
  // run, and at 5.0 s the alert has been aborted by its own timer.
  services.onAlertRun = [&](viewer_test::FakePrompt& prompt) {
    s.advance(4.9);
    EXPECT_EQ(services.log.back(), "run alert CHANNEL_SELECTED_FOR_RESERVE_RECORDING");
    s.advance(0.1);
    closedByItself = services.log.back() == "abort alert CHANNEL_SELECTED_FOR_RESERVE_RECORDING";
    (void)prompt;
  };
  services.log.clear();
  center.post(mirsk::kReservationItemDidReloadNotification, nullptr);
  EXPECT_TRUE(selected.empty());
  s.runPosted();
  // Exactly one move, although two recorded channels qualify.
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]->serviceId(), 2);
  EXPECT_TRUE(closedByItself);
  EXPECT_EQ(services.log.back(), "alert level NO");

  // arrange() changes one starting situation, channels 1 and 2 recording while 3 is watched, in
  // which the player would move. movedTo is both the expected service id and, at 0, the sign that
  // nothing is selected.
  struct Row {
    const char* what;
    std::function<void()> arrange;
    int movedTo;  // 0: stays
  } rows[] = {
      {"the channel on screen is recorded", [&] { services.current = channel(2); }, 0},
      {"a tuner is free", [&] { services.recordingNow = {{channel(1)}}; }, 0},
      {"a recording plays on another model", [&] { p->setSource(rec("r1")); }, 0},
      {"over the tunnel: the tuner's recorded channel", [&] {
         services.tunnel = true;
         services.tunnelRecorded = channel(9);
       }, 9},
      {"over the tunnel: a failed query stays", [&] {
         // A recorded channel is supplied as well, so only the failed result can keep the viewer
         // where it is.
         services.tunnel = true;
         services.tunnelResult = -1;
         services.tunnelRecorded = channel(9);
       }, 0},
      {"cloud model: a cloud recording ends a disc recording's playback", [&] {
         // One recording is enough here, and a playing recording doesn't prevent the move, in
         // contrast to the other model above. The next row differs in its storage flag and stays.
         services.model = "NTX-A220CW";
         services.recordingNow = {{channel(4), true}};
         p->setSource(rec("r1"));
       }, 4},
      {"cloud model: a recording to its disc leaves the viewer", [&] {
         services.model = "NTX-A220CW";
         services.recordingNow = {{channel(4), false}};
       }, 0},
      {"remote-reservation mode", [&] { services.remote = true; }, 0},
  };
  services.onAlertRun = nullptr;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Assigning over the object resets every setting but keeps its address, so references held by
    // the player from the previous row stay valid until it is replaced.
    services = FakeServices{};
    services.recordingNow = {{channel(1)}, {channel(2)}};
    p = std::make_unique<mirsk::AVPlayerViewController>(services, s, center);
    p->setSelectChannel([this](ChannelRef c) { selected.push_back(c); });
    p->setSource(live(3));
    // Setting up the player might have reported a channel; only what the reload causes should
    // count.
    selected.clear();
    r.arrange();
    center.post(mirsk::kReservationItemDidReloadNotification, nullptr);
    s.runPosted();
    if (r.movedTo == 0) {
      EXPECT_TRUE(selected.empty());
    } else {
      ASSERT_EQ(selected.size(), 1u);
      EXPECT_EQ(selected[0]->serviceId(), r.movedTo);
    }
  }
}

}  // namespace

namespace {

TEST(ModelPlayerServicesTest, AScreenErrorIsTheControllersCurrentErrorAndReservationsKeepTheirStorage) {
  // Control is shared by the whole process. It is reset here and again at the end, so the screen
  // error set below can't leak in or out.
  mirsk::Control::resetForTesting();
  auto services = mirsk::makeModelPlayerServices();
  EXPECT_FALSE(services->hasScreenError());
  mirsk::Control::sharedInstance().screenErrorController()->setCurrentError(mirsk::ScreenError(0xE202));
  EXPECT_TRUE(services->hasScreenError());
  mirsk::Control::sharedInstance().screenErrorController()->setCurrentError(std::nullopt);
  EXPECT_FALSE(services->hasScreenError());

  auto& reservations = mirsk::ReservationItemManager::sharedInstance();
  // Reservations on these channels (the archive carries the channel itself).
  auto item = [](uint16_t serviceId, int state, bool cloud) {
    return mirsk::ReservationItem::initWithCoder(quarn::Value(quarn::Dictionary{
        {"type", 2}, {"scheduleState", state}, {"useCloudStorage", cloud},
        {"channel", viewer_test::channel(serviceId)->encodeWithCoder()}}));
  };
  // The two sets differ in both channel and storage flag, so mixing them up or losing the flag
  // would show below.
  reservations.setPreparingRecordingReservationItems(mirsk::ReservationItems{item(1, 1, true)});
  reservations.setRecordingReservationItems(mirsk::ReservationItems{item(2, 2, false)});
  const auto preparing = services->preparingRecordingReservationItems();
  const auto recording = services->recordingReservationItems();
  ASSERT_EQ(preparing.size(), 1u);
  ASSERT_EQ(recording.size(), 1u);
  EXPECT_TRUE(preparing[0].useCloudStorage);
  EXPECT_EQ(preparing[0].channel->serviceId(), 1);
  EXPECT_FALSE(recording[0].useCloudStorage);
  // The reservation manager is a separate shared object. Both sets are cleared so that later tests
  // in this process start without them.
  reservations.setPreparingRecordingReservationItems(std::nullopt);
  reservations.setRecordingReservationItems(std::nullopt);
  mirsk::Control::resetForTesting();
}

}  // namespace

#include "tv-app/shell/small_views.h"

namespace {

TEST(SmallViewsTest, FrameAnimationRestartsOnANewListAndFollowsItsDelay) {
  ManualScheduler s;
  std::vector<std::string> shown;
  mirsk::FrameAnimation a([&](const std::string& p) { shown.push_back(p); }, s);
  EXPECT_EQ(a.delayTime(), 0.5);
  a.setImageURLs({"a", "b", "c"});
  EXPECT_TRUE(shown.empty());  // not animating yet
  a.setAnimates(true);
  // Starting shows the first frame at once, so one second at 0.5 s per frame gives three: at 0,
  // 0.5 and 1.0.
  s.advance(1.0);
  EXPECT_EQ(shown, (Log{"a", "b", "c"}));
  a.setImageURLs({"x", "y"});  // the next tick starts again at the first frame, on the same timer
  // One pending timer shows that the new list didn't start a second one, which would double the
  // speed.
  EXPECT_EQ(s.pendingTimers(), 1u);
  s.advance(1.0);
  EXPECT_EQ(shown, (Log{"a", "b", "c", "x", "y"}));
  a.setDelayTime(0.5);  // the same: the timer runs on
  // The list wraps round: after "y" comes "x" again, exactly one old period later, so setting an
  // equal delay didn't disturb the rhythm.
  s.advance(0.5);
  EXPECT_EQ(shown.back(), "x");
  a.setDelayTime(0.25);  // restarted with the new period, at once with the next frame
  EXPECT_EQ(shown.back(), "y");
  s.advance(0.25);
  EXPECT_EQ(shown.back(), "x");
  // An empty list has no frame to show, so the timer must stop instead of indexing into nothing.
  a.setImageURLs({});
  EXPECT_FALSE(a.timerRunning());
  EXPECT_EQ(s.pendingTimers(), 0u);

  EXPECT_EQ(mirsk::imageTransformer(false), "ic_new");
  EXPECT_EQ(mirsk::imageTransformer(true), std::nullopt);
  // An unknown state counts like true: only a definite false gives the "new" icon.
  EXPECT_EQ(mirsk::imageTransformer(std::nullopt), std::nullopt);
}

}  // namespace
