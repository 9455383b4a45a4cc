// The live-TV OSD offscreen, on a hand-driven clock: the programme's texts with Japan times on
// a host in another zone, the 1 s progress refresh with the recorded share in red, the record
// menu and its results as the record button's clicks meet them, the channel button's menu of
// the application's channels, the information popover, the model rule that hides the
// recording buttons, and the stop confirmation's request off the main thread.
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/strings.h"
#include "tools/testing/offscreen_app.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/direct_record_controller.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/shell/app_menus.h"
#include "tv-app/ui/player/af_loader.h"
#include "tv-app/ui/player/live_osd.h"
#include "tv-app/ui/player/osd_bars.h"

using namespace mirsk;

namespace {

// 2026-12-19 12:00 in Japan: 03:00 UTC.
constexpr double kNoonJst = 1797649200;

// The network id matches the one in recordingOn, so only the service id decides whether a test
// recording belongs to this channel: 1024 is the fixture's current channel, and 1040 is used for
// another one.
ChannelRef channel(uint16_t sid) {
  return Channel::channelWithInfo({{"originalNetworkId", 0x7fe0}, {"serviceId", sid}, {"threeDigitNumbr", 11},
                                   {"serviceName", "Quarn One"}, {"broadcastType", 1}});
}

// A recording in progress that began at start, in seconds since 1970. The start becomes the left
// edge of the red share: noon plus 1800 s in a one-hour programme puts it at 0.5.
MediaContentRef recordingOn(uint16_t sid, double start) {
  return MediaContent::initWithInfo({{"object_id", "r" + std::to_string(sid)},
                                     {"serviceId", sid},
                                     {"originalNetworkId", 0x7fe0},
                                     {"dc_date", quarn::Value(quarn::Date{start})},
                                     {"recordingState", true}});
}

// Holds the data the OSD asks for as plain fields. A test sets the fields, calls make(), and may
// change them afterwards, because the sources read them again at each call.
class LiveOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::testing::offscreenApp();
    quarn::NotificationCenter::reset_default();
    quarn::UserDefaults::reset_standard();
    // A host far from Japan: the OSD's times must not follow it.
    setenv("TZ", "America/New_York", 1);
    // The C library takes up a changed TZ for certain only after tzset, so both SetUp and TearDown
    // call it after touching the variable.
    tzset();
    // The event is only prepared here. The OSD sees no programme until a test copies it into
    // programme.
    event.eventName = "News";
    event.startDate = quarn::Date{kNoonJst};
    event.duration = 3600;
  }
  void TearDown() override {
    // The OSD goes first, while the clock, the manager and the fields its sources read still exist
    // and before the notification centre it listens to is replaced.
    osd.reset();
    unsetenv("TZ");
    tzset();
    quarn::UserDefaults::reset_standard();
    quarn::NotificationCenter::reset_default();
  }
  // Each lambda captures the fixture and not a copy of its values, so the OSD built from these
  // sources must not outlive the fixture.
  TvOsdLogic::Sources sources() {
    TvOsdLogic::Sources s;
    s.eventInfo = [this] { return programme; };
    s.currentChannel = [this] { return current; };
    s.recordingContents = [this] { return recordings; };
    s.connectedTunerModelName = [this] { return model; };
    s.isPairedInLocalTuner = [this] { return paired; };
    s.isManualRecEnabled = [] { return true; };
    // Only event id 0x1234 has an entry. Setting nextEventId to that value is therefore how a test
    // gives the programme a successor; other ids yield an empty reference.
    s.epgItem = [this](uint16_t, uint16_t, uint16_t eventId) { return eventId == 0x1234 ? next : EPGItemRef(); };
    // Records which item was asked for and answers with startResult, which a test sets before the
    // call to choose the outcome.
    s.startRecording = [this](int which) {
      starts.push_back(which);
      return startResult;
    };
    s.stopRecording = [this] {
      ++stops;
      return int64_t{0};
    };
    // Work is queued and not run, so a test can look at the state before, during and after the
    // background step without a real thread.
    s.background = [this](std::function<void()> work) { background.push_back(std::move(work)); };
    s.now = [this] { return now; };
    // The key comes back in angle brackets, which lets a test see both that a text was looked up
    // and under which key.
    s.localized = [](const std::string& key) { return "<" + key + ">"; };
    s.contextChannelMenu = [this] { return contextMenu ? contextMenu() : nullptr; };
    return s;
  }
  // Builds a new OSD from the current fields and replaces the former one, so a view reference from
  // an earlier call is dead afterwards. The control area is shown by hand, since no pointer move
  // brings it up here and hidden buttons would fail the visibility checks.
  TvOsdView& make() {
    osd = std::make_unique<TvOsdViewController>(nullptr, manager, sources(), clock);
    TvOsdView& view = *osd->tvView();
    view.resize(800, 200);
    view.controlPanelArea()->show();
    view.show();
    return view;
  }

  // Drives timers and posted work. It is declared before the manager and the OSD that use it, so
  // it is destroyed after them.
  quarn::ui::ManualScheduler clock;
  FadeoutManager manager{clock};
  Event event;
  std::optional<Event> programme;
  ChannelRef current = channel(1024);
  std::vector<MediaContentRef> recordings;
  std::optional<std::string> model = std::string("NTX-KQ730");
  bool paired = true;
  int64_t startResult = 0;
  std::vector<int> starts;
  int stops = 0;
  std::vector<std::function<void()>> background;
  // The wall time the OSD reads, independent of the clock: advancing the clock fires the refresh
  // timer but leaves this value as it is, so a test moves both.
  double now = kNoonJst;
  // Starts when the fixture's event ends, at 13:00 in Japan, and lasts 600 s, so it ends at 13:10.
  EPGItemRef next = EPGItem::epgItemWithInfo(
      {{"exist", true}, {"eventName", "Weather"}, {"startTime", kNoonJst + 3600}, {"duration", 600}});
  std::function<std::shared_ptr<quarn::ui::Menu>()> contextMenu;
  std::unique_ptr<TvOsdViewController> osd;
};

// With programme left empty the OSD must fall back to fixed texts and not keep or compute times.
// The full bar comes without any progress data, as the empty user info shows.
TEST_F(LiveOsd, WithoutAProgrammeTheTimesAreDashesAndTheBarIsFull) {
  TvOsdView& view = make();
  EXPECT_EQ(view.titleLabel()->text(), "");
  EXPECT_EQ(view.leftTimeLabel()->text(), "--:--");
  EXPECT_EQ(view.rightTimeLabel()->text(), "--:--");
  EXPECT_TRUE(osd->logic().progressUserInfo().empty());
  EXPECT_DOUBLE_EQ(view.progressIndicator()->state().value, 1.0);
  EXPECT_FALSE(view.progressIndicator()->state().enableRedValue);
  EXPECT_FALSE(osd->logic().eventInfo());
}

TEST_F(LiveOsd, JapanTimesAndTheProgressRefreshWithTheRecordedShare) {
  programme = event;
  recordings = {recordingOn(1040, kNoonJst + 600)};  // another channel
  now = kNoonJst + 900;
  TvOsdView& view = make();
  EXPECT_EQ(view.titleLabel()->text(), "News");
  // The start is 03:00 UTC, which the New York host would show as 22:00 of the day before. The end
  // is the start plus 3600 s.
  EXPECT_EQ(view.leftTimeLabel()->text(), "12:00");
  EXPECT_EQ(view.rightTimeLabel()->text(), "13:00");
  EXPECT_TRUE(view.broadcasterNameLabel()->text().endsWith("011 Quarn One")) << view.broadcasterNameLabel()->text().toStdString();
  // 900 s of 3600 s have passed, so the bar stands at 0.25. The recording on service 1040 gives
  // neither a start date nor a red share.
  EXPECT_DOUBLE_EQ(view.progressIndicator()->state().value, 0.25);
  EXPECT_FALSE(osd->logic().recStartDate());
  EXPECT_FALSE(view.progressIndicator()->state().enableRedValue);

  // A recording of this channel starts 30 min in; the bar follows every second.
  recordings = {recordingOn(1024, kNoonJst + 1800)};
  quarn::NotificationCenter::default_center().post(kMediaContentListUpdatedNotification);
  // The list update is handled on the scheduler, so the new recording counts only after the posted
  // work has run.
  clock.runPosted();
  ASSERT_TRUE(osd->logic().recStartDate());
  // The time is moved first and the clock second, because the refresh fired by the one-second
  // advance reads now. 2700 of 3600 s gives 0.75, and the recording's start at 1800 s gives a red
  // start of 0.5.
  now = kNoonJst + 2700;
  clock.advance(1.0);
  EXPECT_DOUBLE_EQ(view.progressIndicator()->state().value, 0.75);
  EXPECT_TRUE(view.progressIndicator()->state().enableRedValue);
  EXPECT_FLOAT_EQ(view.progressIndicator()->state().redStartValue, 0.5f);
  // A zero duration shows a full bar.
  osd->logic().progressTimerTicked({{"startDate", quarn::Value(quarn::Date{kNoonJst})}, {"duration", 0.0}});
  // The elapsed share cannot be computed by dividing by a zero duration, so this case needs its
  // own result.
  EXPECT_DOUBLE_EQ(view.progressIndicator()->state().value, 1.0);
}

TEST_F(LiveOsd, TheRecordMenuAndTheStartResults) {
  programme = event;  // no next event
  TvOsdView& view = make();
  ASSERT_TRUE(view.recButton()->isVisible());
  // The click returns with the menu still at hand, so the menu opens without blocking and the test
  // can go through its actions.
  QTest::mouseClick(view.recButton(), Qt::LeftButton);
  QMenu* menu = osd->recordMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->objectName(), kUpToCurrentProgEndKey);

  // Accepted: the buttons wait for "DirectRecordStarted".
  menu->actions()[0]->trigger();
  // The argument is the item's position: 0 records to the end of the current programme, 1 to the
  // end of the next.
  EXPECT_EQ(starts, std::vector<int>{0});
  EXPECT_FALSE(view.recButton()->isEnabled());
  // A start result of 0 alone does not free the button. The notification does, and only once its
  // handler has run on the scheduler.
  quarn::NotificationCenter::default_center().post(kDirectRecordStartedNotification);
  clock.runPosted();
  EXPECT_TRUE(view.recButton()->isEnabled());

  // With a next event the second item starts up to its end.
  programme->nextEventId = 0x1234;
  QTest::mouseClick(view.recButton(), Qt::LeftButton);
  // Fetched again after the second click, since the number of items depends on the programme at
  // the moment of the click and the earlier pointer may no longer be the current menu.
  menu = osd->recordMenu();
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->objectName(), kUpToNextProgEndKey);
  menu->actions()[1]->trigger();
  EXPECT_EQ(starts.back(), 1);

  // 10 shows nothing, a tabled code its text, 9 an empty text.
  struct Case {
    int64_t result;
    const char* shown;
  } cases[] = {{10, ""}, {2, "<RFM-WA-003>"}, {6, "<RS-EA-002>"}, {9, "<>"}};
  for (const Case& c : cases) {
    startResult = c.result;
    // Calls the logic directly. The second accepted start above has had no started notification,
    // so the record button is still waiting and would not take a click.
    osd->logic().startRecording(0);
    EXPECT_EQ(view.lastErrorText(), c.shown) << c.result;
    // An error alert is a top-level window that stays open after the call. Closing it keeps one
    // case's alert from lingering into the next; the loop walks a copy of Qt's list, so closing
    // does not disturb it.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "DirectRecordErrorAlert") w->close();
  }
}

// The main window's channel selections.
struct SelectingMain : MainWindowController {
  std::vector<std::pair<ChannelRef, bool>> selected;
  void showWindow() override {}
  void close() override {}
  void stopPlaying() override {}
  void setLevel(int) override {}
  void selectChannel(ChannelRef c, bool gotoViewer, bool) override { selected.emplace_back(std::move(c), gotoViewer); }
};

TEST_F(LiveOsd, TheChannelButtonPopsUpTheDelegatesMenuAndShowsNothingWithoutOne) {
  // The application gives the player no context channel menu: the button shows nothing.
  {
    // The channel list and the menu bar are shared by the whole process, so both are emptied
    // before the application's menus are built on them.
    ChannelList::sharedInstance().reset();
    quarn::ui::MenuBar::reset();
    SelectingMain main;
    AppMenus::Links links;
    links.mainWindow = [&main]() -> MainWindowController* { return &main; };
    AppMenus menus(links);
    menus.awakeFromNib();
    menus.setupChannelMenu();
    int asked = 0;
    contextMenu = [&] {
      ++asked;
      return menus.contextChannelMenu();
    };
    TvOsdView& bare = make();
    QTest::mouseClick(bare.chButton(), Qt::LeftButton);
    // Shows that the click did reach the delegate, so the missing menu below comes from its answer
    // and not from a click that went astray.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(osd->channelMenu(), nullptr);
    // The OSD goes before the block ends, because its menu source leads through contextMenu to the
    // local menus object. contextMenu itself is replaced before the next OSD is made.
    osd.reset();
    quarn::ui::MenuBar::reset();
  }

  // A menu the delegate gives pops up at the pointer with nothing preselected, and its items
  // act.
  auto given = std::make_shared<quarn::ui::Menu>();
  given->title = "channels";
  int chosen = 0;
  quarn::ui::MenuItem first;
  first.title = "S1024";
  first.tag = 1;
  first.action = [&] { chosen = 1; };
  quarn::ui::MenuItem second;
  second.title = "S1032";
  second.tag = 2;
  second.action = [&] { chosen = 2; };
  given->items = {first, second};
  contextMenu = [&] { return given; };
  TvOsdView& view = make();
  QTest::mouseClick(view.chButton(), Qt::LeftButton);
  QMenu* menu = osd->channelMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->activeAction(), nullptr);  // nothing preselected
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), "S1032");
  // Triggering the Qt action must run the action stored in the matching menu item. The two items
  // write different numbers, so 2 also proves that they were not mixed up.
  menu->actions()[1]->trigger();
  EXPECT_EQ(chosen, 2);
  menu->hide();
  // The menu's actions write to locals of this test, so the OSD is dropped here and not left to
  // TearDown.
  osd.reset();
}

// The popover's fields: title, time, service, genre and description, and the next programme's
// label, time and title only when one follows; a long description shows from its top again.
TEST_F(LiveOsd, TheInformationPopoverPresentsTheProgrammeWithItsNextOneOrWithout) {
  // The expected time text is the Japanese one, with its length in 分. The language is a
  // process-wide setting, so it is put back at the end of the test.
  quarn::ui::set_string_language("ja");
  event.eventDescription = "The day's news.";
  event.mainGenre = "News";
  for (const bool withNext : {true, false}) {
    SCOPED_TRACE(withNext ? "with a next programme" : "without");
    // Copying the event anew also clears the nextEventId that the first round set.
    programme = event;
    if (withNext) programme->nextEventId = 0x1234;
    TvOsdView& view = make();
    QTest::mouseClick(view.infoButton(), Qt::LeftButton);
    EXPECT_TRUE(view.infoPopover()->isVisible());
    ASSERT_TRUE(osd->logic().eventInfo());
    const InfoPopoverView& p = *view.infoPopoverContent();
    EXPECT_EQ(p.titleTextField()->text(), "News");
    // Compared with the logic's own texts, so this checks that the popover passes them on. The
    // next line rules out that both are empty.
    EXPECT_EQ(p.timeTextField()->text().toStdString(), osd->logic().eventInfo()->time);
    EXPECT_FALSE(p.timeTextField()->text().isEmpty());
    EXPECT_EQ(p.serviceTextField()->text().toStdString(), osd->logic().eventInfo()->service);
    EXPECT_EQ(p.genreTextField()->text().toStdString(), osd->logic().eventInfo()->genre);
    EXPECT_EQ(p.descriptionTextView()->text(), "The day's news.");
    // The broadcast font: 16 points for the title, 13 for the rest.
    const QFont title = AFLoader::sharedLoader().aribFontWithSize(16), text = AFLoader::sharedLoader().aribFontWithSize(13);
    EXPECT_EQ(p.titleTextField()->font().family(), title.family());
    // A QFont is sized either in pixels or in points and reports -1 for the unused one, so both
    // are compared.
    EXPECT_EQ(p.titleTextField()->font().pixelSize(), title.pixelSize());
    EXPECT_EQ(p.titleTextField()->font().pointSizeF(), title.pointSizeF());
    EXPECT_EQ(p.descriptionTextView()->font().pixelSize(), text.pixelSize());
    EXPECT_EQ(p.descriptionTextView()->font().pointSizeF(), text.pointSizeF());
    EXPECT_FALSE(p.isFadeoutable());
    EXPECT_EQ(p.nextProgramIsTextField()->isVisible(), withNext);
    EXPECT_EQ(p.nextProgramTimeTextField()->isVisible(), withNext);
    EXPECT_EQ(p.nextProgramTitleTextField()->isVisible(), withNext);
    if (withNext) {
      EXPECT_EQ(p.nextProgramIsTextField()->text().toStdString(), quarn::ui::localized_string("ProgramNextIs"));
      // The next programme's time in Japan time, with its length.
      EXPECT_EQ(p.nextProgramTimeTextField()->text(), "13:00 〜 13:10（10 分）");
      EXPECT_EQ(p.nextProgramTitleTextField()->text(), "Weather");
    }
    view.infoPopover()->hide();
  }
  // A description longer than the scroll view, scrolled down, then the popover filled again.
  TvOsdView& view = make();
  InfoPopoverView& p = *view.infoPopoverContent();
  std::string longer;
  for (int i = 0; i < 400; ++i) longer += "word ";
  p.setContents({"T", "", "", "", longer, false, "", ""});
  view.infoPopover()->show();
  // The scroll range follows from the layout, which needs the event loop to run. Before that the
  // maximum could still be 0 and the scroll below would go nowhere.
  QApplication::processEvents();
  p.scrollView()->verticalScrollBar()->setValue(p.scrollView()->verticalScrollBar()->maximum());
  // Without a real scroll away from the top, the final check for 0 would pass whatever setContents
  // did.
  ASSERT_GT(p.scrollView()->verticalScrollBar()->value(), 0);
  p.setContents({"T", "", "", "", longer + "again", false, "", ""});
  EXPECT_EQ(p.scrollView()->verticalScrollBar()->value(), 0);
  quarn::ui::set_string_language("");
}

TEST_F(LiveOsd, ModelRuleHidesTheButtonsAndStopRunsOffTheMainThread) {
  // This model, when not paired, gets neither button, even though a recording of the current
  // channel is under way.
  model = "NTX-M100";
  paired = false;
  recordings = {recordingOn(1024, kNoonJst)};
  TvOsdView& view = make();
  EXPECT_TRUE(view.recButton()->isHidden());
  EXPECT_TRUE(view.recStopButton()->isHidden());

  paired = true;
  // A changed source is not noticed by itself, so the state is worked out again. Once paired, the
  // running recording leaves only the stop button.
  osd->logic().updateRecState();
  EXPECT_TRUE(view.recButton()->isHidden());
  EXPECT_FALSE(view.recStopButton()->isHidden());

  osd->logic().alertDidEnd(0);  // Cancel
  EXPECT_TRUE(background.empty());
  osd->logic().alertDidEnd(1);
  ASSERT_EQ(background.size(), 1u);
  // The request waits in the queue, so the thread that closed the alert has not made it.
  EXPECT_EQ(stops, 0);
  background[0]();
  EXPECT_EQ(stops, 1);
  // The background work must not touch the widgets itself: the button changes only when the
  // scheduler runs what that work posted.
  EXPECT_TRUE(view.recStopButton()->isEnabled());
  clock.runPosted();
  EXPECT_FALSE(view.recStopButton()->isEnabled());
  quarn::NotificationCenter::default_center().post(kDirectRecordStoppedNotification);
  clock.runPosted();
  EXPECT_TRUE(view.recStopButton()->isEnabled());
}

TEST_F(LiveOsd, UpdatesAfterCleanupDoNothing) {
  programme = event;
  make();
  quarn::NotificationCenter::default_center().post(kMediaContentListUpdatedNotification);
  // Cleanup comes between the posted update and the clock's next run. The two-second advance
  // covers two refresh periods, and the last runPosted comes after the OSD is destroyed. There are
  // no expectations: the test fails by crashing if a late callback still reaches the OSD.
  osd->cleanup();
  clock.advance(2);
  osd.reset();
  clock.runPosted();
}

}  // namespace
