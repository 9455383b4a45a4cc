// The recorded-playback OSD offscreen over a real PlayControl on a hand-driven clock: skip runs
// and their indicator as the skip button's clicks meet them, the busy and parental states of
// the controls, play and pause, the seek bar and time labels from the control's times, the
// trick-play selection that leaves the control alone, the information popover of the recording,
// and the seek bar's two-colour cell.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/strings.h"
#include "platform/ui/canvas.h"
#include "tools/testing/offscreen_app.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/ui/player/av_player_view_controller.h"
#include "tv-app/ui/player/osd_bars.h"
#include "tv-app/ui/player/play_osd.h"

using namespace mirsk;

namespace {

// A player at a fixed position that takes every request.
struct Player : PlayInterface {
  int pause() override { return 0; }
  int resume() override { return 0; }
  // Only notes the target. The position stays where it was, so a test sees exactly which seeks
  // were requested and moves the position itself.
  int seek(double p) override {
    seeks.push_back(p);
    return 0;
  }
  double currentPosition() override { return position; }
  double duration() override { return 3600; }
  double position = 600;
  std::vector<double> seeks;
};

// Lets the OSD create real PlayControl objects over the fake player, and keeps them, the content
// and the log of outgoing calls where a test can reach them.
class PlayOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::testing::offscreenApp();
    quarn::NotificationCenter::reset_default();
    quarn::UserDefaults::reset_standard();
    quarn::ui::set_string_language("ja");  // the Japanese viewer's dates
  }
  void TearDown() override {
    quarn::ui::set_string_language("");
    // The OSD holds plain pointers to the controls the fixture owns, so it must go before they are
    // cleared. The controls in turn use the player and the clock, which are destroyed later.
    osd.reset();
    controls.clear();
    quarn::UserDefaults::reset_standard();
    quarn::NotificationCenter::reset_default();
  }
  PlayOsdView& make() {
    PlayOsdLogic::Sources s;
    // Older controls stay alive in the vector when a new one is made. A new control can therefore
    // never reuse an old one's address, and tests may compare pointers to tell them apart.
    s.createPlayControl = [this] {
      controls.push_back(std::make_unique<PlayControl>(std::make_shared<TimeInfo>(0, 3600, 600), &player, clock));
      return controls.back().get();
    };
    s.playingContent = [this] { return content; };
    // These three share one log, so a test can check their order and not just that each was
    // called.
    s.stopStreamTransfer = [this] { log.push_back("stop"); };
    s.deselectMediaContent = [this] { log.push_back("deselect"); };
    s.goToRecList = [this] { log.push_back("list"); };
    // The texts begin with a space because the OSD puts the number of seconds in front: 15 and " s
    // fwd" give "15 s fwd". Keys other than the forward one get the backward text.
    s.localized = [](const std::string& key) { return key == kSecondSkipForwardKey ? std::string(" s fwd") : " s back"; };
    osd = std::make_unique<PlayOsdViewController>(nullptr, manager, s, clock);
    PlayOsdView& view = *osd->playView();
    view.resize(800, 240);
    // Both areas are shown by hand, as no pointer move brings them up here. The visibility checks
    // and the clicks need them.
    view.controlPanelArea()->show();
    view.sliderArea()->show();
    view.show();
    return view;
  }
  // The controls that wait during a skip run, which leaves out the two skip buttons: they must
  // stay usable so that the run can go on.
  std::vector<QWidget*> otherControls(PlayOsdView& v) {
    return {v.headButton(), v.playButton(), v.pauseButton(), v.seekBar(), v.muteButton(), v.unmuteButton(),
            v.volumeSlider(), v.searchButton(), v.infoButton(), v.closeButton()};
  }

  Player player;
  quarn::ui::ManualScheduler clock;
  FadeoutManager manager{clock};
  std::vector<std::unique_ptr<PlayControl>> controls;
  std::vector<std::string> log;
  MediaContentRef content = MediaContent::initWithInfo({{"object_id", "r1"}, {"dc_title", "Drama"}});
  std::unique_ptr<PlayOsdViewController> osd;
};

TEST_F(PlayOsd, ThreeForwardSkipsShowTheRunWhileTheOtherControlsWait) {
  PlayOsdView& view = make();
  EXPECT_EQ(view.titleLabel()->text(), "Drama");
  const char* shown[] = {"15 s fwd", "30 s fwd", "45 s fwd"};
  for (const char* text : shown) {
    QTest::mouseClick(view.skipForwardButton(), Qt::LeftButton);
    // The view follows the control through posted work. runPosted does not let the 1.5 s run out,
    // so the three clicks count as one run and its text adds up: 15, 30, 45.
    clock.runPosted();
    EXPECT_TRUE(view.skipForwardBackgroundView()->isVisible());
    EXPECT_FALSE(view.skipBackBackgroundView()->isVisible());
    EXPECT_EQ(view.skipForwardText()->text(), text);
    for (QWidget* w : otherControls(view)) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(view.skipForwardButton()->isEnabled());
    EXPECT_TRUE(view.skipBackButton()->isEnabled());
  }
  // The run ends 1.5 s after the last press with one seek; the indicator goes.
  clock.advance(1.6);
  // Three presses must end in a single seek. The assertion also guards the index on the next line.
  ASSERT_EQ(player.seeks.size(), 1u);
  // The run's 45 s are added to the player's position of 600.
  EXPECT_DOUBLE_EQ(player.seeks[0], 645);
  EXPECT_FALSE(view.skipForwardBackgroundView()->isVisible());
  // Busy until the first frame: every control waits, the skip buttons too.
  EXPECT_TRUE(view.busyScreen()->isVisible());
  EXPECT_FALSE(view.skipForwardButton()->isEnabled());
  // Stands for the player's report that the picture is back. It ends the busy state, again only
  // after the posted work has run.
  osd->logic().playControl()->firstFrameDisplayed();
  clock.runPosted();
  EXPECT_FALSE(view.busyScreen()->isVisible());
  for (QWidget* w : otherControls(view)) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();

  // A backward step is 10 s, unlike the forward 15, and the text starts afresh from the finished
  // forward run.
  QTest::mouseClick(view.skipBackButton(), Qt::LeftButton);
  clock.runPosted();
  EXPECT_TRUE(view.skipBackBackgroundView()->isVisible());
  EXPECT_EQ(view.skipBackText()->text(), "10 s back");
}

TEST_F(PlayOsd, PlayPauseParentalLockAndTheTimes) {
  PlayOsdView& view = make();
  // Playback counts as running from the start, so only the pause button is offered. In the checks
  // below state 0 is playing and 1 is paused.
  EXPECT_TRUE(view.playButton()->isHidden());
  // Play while playing changes nothing.
  osd->logic().playButtonPressed();
  EXPECT_EQ(osd->logic().playControl()->state().get(), 0);
  // The state changes within the click, so no posted work has to run before it is checked.
  QTest::mouseClick(view.pauseButton(), Qt::LeftButton);
  EXPECT_EQ(osd->logic().playControl()->state().get(), 1);
  EXPECT_FALSE(view.playButton()->isHidden());
  EXPECT_TRUE(view.pauseButton()->isHidden());
  // Called on the logic because the pause button is hidden by now. A repeated press must not
  // toggle back to playing.
  osd->logic().pauseButtonPressed();  // pause while paused
  EXPECT_EQ(osd->logic().playControl()->state().get(), 1);
  QTest::mouseClick(view.playButton(), Qt::LeftButton);
  EXPECT_EQ(osd->logic().playControl()->state().get(), 0);
  EXPECT_TRUE(view.playButton()->isHidden());

  // The times: the poll reads the player's position; labels and bar follow on the scheduler.
  player.position = 900;
  osd->logic().playControl()->pollingTimerEllapsed();
  clock.runPosted();
  // The left label is the elapsed time, 900 s or 15 minutes. The right one is what remains, 3600 -
  // 900 = 2700 s or 45 minutes, and the bar stands at 900/3600.
  EXPECT_EQ(view.leftTimeLabel()->text(), "00:15:00");
  EXPECT_EQ(view.rightTimeLabel()->text(), "00:45:00");
  EXPECT_NEAR(view.seekBar()->normalizedValue(), 0.25, 1e-4);
  // Seconds are rounded before they are split: 3599.6 becomes 3600 and so a full hour, where
  // cutting off the fraction would give 00:59:59.
  EXPECT_EQ(PlayOsdLogic::stringFromTimeInterval(3599.6), "01:00:00");

  // The lock covers the controls that act on playback. Volume, search, information and close stay
  // usable, so the viewer can still leave the locked recording.
  quarn::NotificationCenter::default_center().post(kParentalLockNotification, nullptr,
                                                   quarn::Value(quarn::Dictionary{{"isLimit", true}}));
  clock.runPosted();
  for (QWidget* w : std::initializer_list<QWidget*>{view.headButton(), view.playButton(), view.pauseButton(),
                                                     view.seekBar(), view.skipBackButton(), view.skipForwardButton()})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  for (QWidget* w : std::initializer_list<QWidget*>{view.muteButton(), view.volumeSlider(), view.searchButton(),
                                                     view.infoButton(), view.closeButton()})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();

  QTest::mouseClick(view.closeButton(), Qt::LeftButton);
  // The stream is stopped while the recording is still selected; then it is deselected, and the
  // list comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"stop", "deselect", "list"}));
}

TEST_F(PlayOsd, ATrickPlaySelectionKeepsTheControlAndAnotherMakesANewOne) {
  make();
  PlayControl* first = osd->logic().playControl();
  auto& center = quarn::NotificationCenter::default_center();
  center.post(kDidSelectMediaContentNotification, nullptr, quarn::Value(quarn::Dictionary{{"forTrickPlay", true}}));
  clock.runPosted();
  // The selection made for trick play belongs to the playback already running, so replacing the
  // control here would lose its state.
  EXPECT_EQ(osd->logic().playControl(), first);
  center.post(kDidSelectMediaContentNotification, nullptr, quarn::Value(quarn::Dictionary{{"forTrickPlay", false}}));
  clock.runPosted();
  EXPECT_NE(osd->logic().playControl(), first);
  // One control from loading the OSD and one from the ordinary selection; the trick-play one added
  // none.
  EXPECT_EQ(controls.size(), 2u);
  center.post(kWillDeselectMediaContentNotification);
  // Checked without runPosted: the control is dropped while the notification is being posted,
  // before the deselection it announces goes ahead.
  EXPECT_EQ(osd->logic().playControl(), nullptr);
}

TEST_F(PlayOsd, TheInformationPopoverPresentsTheRecording) {
  // 2026-12-14 21:00 in Japan, 90 minutes, BS 101, a recording error.
  content = MediaContent::initWithInfo({{"object_id", "r2"},
                                        {"dc_title", "Drama"},
                                        {"dc_date", quarn::Value(quarn::Date{1797174000.0 + 75600})},
                                        {"res_duration", int64_t{5400}},
                                        {"broadcastWave", 1},
                                        {"threeDigitNumber", 101},
                                        {"serviceName", "Quarn BS"},
                                        {"program", quarn::Dictionary{{"eventDescription", "A family story."}}},
                                        {"recordedState", 0x2}});
  PlayOsdView& view = make();
  // The record information is put together when the button is clicked and not when the OSD loads.
  EXPECT_FALSE(osd->recordInfo());
  QTest::mouseClick(view.infoButton(), Qt::LeftButton);
  EXPECT_TRUE(view.infoPopover()->isVisible());
  ASSERT_TRUE(osd->recordInfo());
  EXPECT_EQ(osd->recordInfo()->content, content);
  const InfoPopoverView& p = *view.infoPopoverContent();
  EXPECT_EQ(p.titleTextField()->text(), "Drama");
  // The first number of the date is midnight in Japan on 14 December, and 75600 s are 21 hours.
  // The length of 5400 s is 90 minutes, so the end is 22:30.
  EXPECT_EQ(p.timeTextField()->text(), "2026/12/14(月) 21:00 〜 22:30(90 分)");
  // Only the number and name are looked for, which leaves the text around them open.
  EXPECT_NE(p.serviceTextField()->text().toStdString().find("101 Quarn BS"), std::string::npos);
  // The recording's error leads the description; a recording has no next programme.
  EXPECT_FALSE(osd->recordInfo()->error.empty());
  // The error is checked for content first; otherwise this comparison could pass with the error
  // missing on both sides. A blank line parts it from the description.
  EXPECT_EQ(p.descriptionTextView()->text().toStdString(), osd->recordInfo()->error + "\n\nA family story.");
  EXPECT_FALSE(p.nextProgramIsTextField()->isVisible());
  // The popover holds the fade while open.
  EXPECT_TRUE(view.infoPopoverContent()->isBlocking());
  // Hiding the popover, by whatever way, must lift the hold, or the controls would never fade out
  // again.
  view.infoPopover()->hide();
  EXPECT_FALSE(view.infoPopoverContent()->isBlocking());
}

TEST_F(PlayOsd, WithoutARecordingTheInformationButtonDoesNothing) {
  PlayOsdView& view = make();
  content = nullptr;
  // The OSD was made with a recording, so it has to read the source again to take up the empty one
  // before the click.
  osd->logic().initAppearances();
  QTest::mouseClick(view.infoButton(), Qt::LeftButton);
  EXPECT_FALSE(view.infoPopover()->isVisible());
  EXPECT_FALSE(osd->recordInfo());
}

TEST(RedSliderCellDrawing, AMaximumBelowOneCountsAsOne) {
  // Maximum 0.5 and value 0.25 fill a quarter of the bar; a maximum of 2 halves the share.
  struct Case {
    double maxValue, value;
    // The share is value / max(maxValue, 1) of the 200 pixels: 0.25 / 1 gives 50 and 1 / 2 gives
    // 100. A maximum that is not a number also counts as 1, so 0.5 gives 100.
    int filledTo;  // of 200 pixels
  } cases[] = {{0.5, 0.25, 50}, {2, 1, 100}, {std::nan(""), 0.5, 100}, {1, 0, 0}};
  for (const Case& c : cases) {
    // The canvas starts white, so a pixel of the track that was left undrawn differs from the
    // black expected below.
    quarn::ui::ImageCanvas canvas(200, 10, quarn::ui::Color::rgb(1, 1, 1));
    RedSliderCell cell;
    cell.backgroundColor = quarn::ui::Color::rgb(0, 0, 0);
    cell.foregroundColor = quarn::ui::Color::rgb(1, 0, 0);
    cell.maxValue = c.maxValue;
    cell.value = c.value;
    cell.drawBarInside(canvas, {0, 0, 200, 10});
    const quarn::ui::Image image = canvas.image();
    // With nothing filled there is no last red pixel, and filledTo - 1 would lie outside the
    // image.
    if (c.filledTo > 0) {
      EXPECT_EQ(image.pixel(c.filledTo - 1, 5).r, 255) << c.maxValue;
      EXPECT_EQ(image.pixel(0, 5).r, 255);
    }
    // Columns count from 0, so a fill of 50 ends at column 49 and column 50 is the first black
    // one. Together with the check before it this pins the edge to the pixel.
    EXPECT_EQ(image.pixel(c.filledTo, 5), (quarn::ui::Pixel{0, 0, 0, 255})) << c.maxValue;
    // None of the cases fills the bar, so the background must reach the last column.
    EXPECT_EQ(image.pixel(199, 5), (quarn::ui::Pixel{0, 0, 0, 255}));
  }
}

}  // namespace
