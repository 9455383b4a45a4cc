// The channel-change insert and the programme information panel offscreen, on a hand-driven
// clock: the insert shows on a selection without error and hides on the first picture or a
// screen error (not coming back when the error clears), leaves trick play alone, formats a
// recording's channel with its branch, and fills its area black; the panel shows a channel
// only while it is the listed current one, leaves the date empty without a start time, and
// refreshes on a programme update with the description scrolled to the top.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tools/testing/offscreen_app.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/rec_play_controller.h"
#include "tv-app/shell/scalable_text_field.h"
#include "tv-app/ui/player/information_panel_controller.h"
#include "tv-app/ui/player/insert_view.h"

using namespace mirsk;

namespace {

// 2026-12-19 21:00 in Japan.
constexpr double kNinePmJst = 1797681600;

ChannelRef channel(uint16_t sid, uint16_t three) {
  return Channel::channelWithInfo({{"originalNetworkId", 0x7fe0}, {"serviceId", sid}, {"threeDigitNumbr", three},
                                   {"serviceName", "Quarn " + std::to_string(sid)}});
}

// A notification posted by a helper reaches the view in two steps: the controller hears it, then
// does its work on the scheduler. The helpers therefore run the posted work before they return; a
// test that posts by itself must call clock.runPosted() before it looks at the view.
class Insert : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::testing::offscreenApp();
    // The notification centre and the user defaults are shared by the whole process, so both are
    // reset before the overlay is built and starts observing.
    quarn::NotificationCenter::reset_default();
    quarn::UserDefaults::reset_standard();
    host = std::make_unique<QWidget>();
    host->resize(640, 360);
    InsertViewController::Sources s;
    // Service 1024 alone has a programme; another id gives an empty reference, which is the case
    // of no guide entry.
    s.currentEpgItem = [this](const Channel& k) { return k.serviceId() == 1024 ? programme : EPGItemRef(); };
    s.logoImage = [](uint16_t, uint16_t) { return std::optional<Image>(); };
    // Keeps the observer so that a test can report an error, or its clearing, by calling it. The
    // returned 1 is the token for removal, and removal empties the function, which the cleanup
    // test checks.
    s.observeCurrentError = [this](std::function<void(bool)> fn) {
      errorObserver = std::move(fn);
      return 1;
    };
    s.removeErrorObserver = [this](int) { errorObserver = nullptr; };
    s.localized = [](const std::string& key) { return key; };
    overlay = std::make_unique<InsertOverlay>(host.get(), s, clock);
    host->show();
  }
  void TearDown() override {
    // The overlay was built on the host widget, so it goes first, while that widget still exists.
    overlay.reset();
    host.reset();
    quarn::UserDefaults::reset_standard();
    quarn::NotificationCenter::reset_default();
  }
  // The channel travels in encoded form under the key Channel; an err other than 0 marks a failed
  // selection, for which the insert stays hidden.
  void selectChannel(const ChannelRef& k, int64_t err) {
    center().post(kWillSelectChannelNotification, nullptr,
                  quarn::Value(quarn::Dictionary{{"err", err}, {"Channel", k->encodeWithCoder()}}));
    clock.runPosted();
  }
  void selectRecording(uint64_t number, uint64_t branch, bool trick) {
    MediaContentRef m = MediaContent::initWithInfo({{"object_id", "r"},
                                                    {"threeDigitNumber", int64_t(number)},
                                                    {"branchNumber", int64_t(branch)},
                                                    {"broadcastWave", 1},
                                                    {"serviceName", "Quarn BS"},
                                                    {"program", quarn::Dictionary{{"eventName", "Film"}}}});
    center().post(kWillSelectMediaContentNotification, nullptr,
                  quarn::Value(quarn::Dictionary{{"err", 0}, {"MediaContent", m->encodeWithCoder()}, {"forTrickPlay", trick}}));
    clock.runPosted();
  }
  static quarn::NotificationCenter& center() { return quarn::NotificationCenter::default_center(); }
  InsertView& view() { return *overlay->view(); }

  quarn::ui::ManualScheduler clock;
  std::unique_ptr<QWidget> host;
  EPGItemRef programme = EPGItem::epgItemWithInfo(
      {{"exist", true}, {"eventName", "Late News"}, {"startTime", kNinePmJst}, {"duration", 1800}});
  std::function<void(bool)> errorObserver;
  std::unique_ptr<InsertOverlay> overlay;
};

TEST_F(Insert, ShowsOnASelectionAndHidesOnTheFirstPictureOrAnError) {
  EXPECT_FALSE(view().isVisible());
  selectChannel(channel(1024, 11), 5);
  EXPECT_FALSE(view().isVisible());

  selectChannel(channel(1024, 11), 0);
  ASSERT_TRUE(view().isVisible());
  EXPECT_EQ(view().titleLabel()->text(), "Late News");
  // The start time 1797681600 is 12:00 UTC, and nine hours ahead in Japan it is 21:00. The prefix
  // alone is compared, leaving the rest of the duration text open.
  EXPECT_TRUE(view().durationLabel()->text().startsWith("21:00")) << view().durationLabel()->text().toStdString();
  EXPECT_EQ(view().channelLabel()->text(), "011");
  EXPECT_EQ(view().stationLabel()->text(), "Quarn 1024");
  center().post(kFirstFrameDisplayedNotification);
  clock.runPosted();
  EXPECT_FALSE(view().isVisible());

  // No programme in the guide: empty time and title, the channel still shows.
  selectChannel(channel(1032, 12), 0);
  EXPECT_TRUE(view().isVisible());
  EXPECT_EQ(view().titleLabel()->text(), "");
  EXPECT_EQ(view().durationLabel()->text(), "");
  EXPECT_EQ(view().channelLabel()->text(), "012");
  EXPECT_FALSE(view().broadcastLabel()->text().isEmpty());

  // A screen error hides it; clearing the error does not bring it back.
  ASSERT_TRUE(errorObserver);
  errorObserver(true);
  clock.runPosted();
  EXPECT_FALSE(view().isVisible());
  errorObserver(false);
  clock.runPosted();
  EXPECT_FALSE(view().isVisible());
}

TEST_F(Insert, RecordingsShowTheirBranchAndTrickPlayLeavesTheInsert) {
  selectRecording(12, 0, false);
  ASSERT_TRUE(view().isVisible());
  EXPECT_EQ(view().channelLabel()->text(), "012");
  EXPECT_EQ(view().broadcastLabel()->text(), "BS");
  EXPECT_EQ(view().titleLabel()->text(), "Film");
  // The insert is still showing 012, so this also checks that a second selection rewrites the
  // labels: branch 2 adds -2, while branch 0 above added nothing.
  selectRecording(12, 2, false);
  EXPECT_EQ(view().channelLabel()->text(), "012-2");

  // Had this been taken up, number 40 would read 040, so the old 012-2 proves that it was ignored.
  selectRecording(40, 0, true);  // trick play: still shown, unchanged
  EXPECT_TRUE(view().isVisible());
  EXPECT_EQ(view().channelLabel()->text(), "012-2");
  center().post("ParentalLockNotification");
  clock.runPosted();
  EXPECT_FALSE(view().isVisible());
  selectRecording(40, 0, true);  // ... and hidden stays hidden
  EXPECT_FALSE(view().isVisible());
}

TEST_F(Insert, FillsItsAreaBlack) {
  selectChannel(channel(1024, 11), 0);
  const QImage image = view().grab().toImage();
  // A width of 640 shows that the view spans the host and that the image has one pixel per unit,
  // so the points below fall on the true corners.
  ASSERT_EQ(image.width(), 640);
  // The corners and the top band hold no label.
  for (QPoint p : {QPoint(0, 0), QPoint(639, 0), QPoint(0, 359), QPoint(639, 359), QPoint(320, 10)})
    EXPECT_EQ(image.pixelColor(p), QColor(0, 0, 0)) << p.x() << "," << p.y();
}

TEST_F(Insert, CleanupStopsObservingOnce) {
  overlay->controller().cleanup();
  EXPECT_TRUE(overlay->controller().isFinished());
  EXPECT_FALSE(errorObserver);
  overlay->controller().cleanup();
  // The overlay still exists here, so the insert stays hidden because the controller no longer
  // listens, not because it is gone.
  selectChannel(channel(1024, 11), 0);
  EXPECT_FALSE(view().isVisible());
}

// The panel reads its data through callbacks that look at the members below at the time of the
// call. A test changes a member, posts a notification and runs the clock to see the new state.
class InfoPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::testing::offscreenApp();
    quarn::NotificationCenter::reset_default();
    quarn::UserDefaults::reset_standard();
    event.eventName = "Late News";
    event.startDate = quarn::Date{kNinePmJst};
    event.duration = 1800;
    event.eventDescription = "Headlines.";
    // The scroll test needs text to scroll through: with a short description the bar's maximum
    // could be 0, and finding it at 0 after the refresh would show nothing.
    event.extendedDescription = std::string(2000, 'x');
  }
  void TearDown() override {
    panel.reset();
    quarn::UserDefaults::reset_standard();
    quarn::NotificationCenter::reset_default();
  }
  // Showing the window fills the fields at once, without the clock being run, so programme and
  // last must be set before this call.
  void make() {
    InformationPanelLogic::Sources s;
    s.eventInfo = [this] { return programme; };
    s.lastChannel = [this] { return last; };
    s.channels = [this] { return std::optional<ChannelArray>(list); };
    s.currentChannel = [this] { return current; };
    panel = std::make_unique<InformationPanelController>(s, clock);
    panel->showWindow();
  }
  std::string text(const char* field) { return panel->field(field)->text().toStdString(); }

  quarn::ui::ManualScheduler clock;
  Event event;
  std::optional<Event> programme;
  // Must stay ahead of last, current and list, which are initialised from it in declaration order.
  ChannelRef listed = channel(1024, 11);
  ChannelRef last = listed, current = listed;
  ChannelArray list{listed};
  std::unique_ptr<InformationPanelController> panel;
};

TEST_F(InfoPanel, ChannelOnlyWhileListedAndCurrentDateOnlyWithAStart) {
  programme = event;
  // The current channel is still the listed one; a last channel outside the list is enough to
  // empty the three channel fields, while the title and date stay filled.
  last = channel(2000, 20);  // not in the list
  make();
  EXPECT_EQ(text("channelField"), "");
  EXPECT_EQ(text("serviceNameField"), "");
  EXPECT_EQ(text("broadcastTypeField"), "");
  EXPECT_EQ(text("titleField"), "Late News");
  EXPECT_NE(text("dateField"), "");

  last = listed;
  // programme holds a copy of event, so this clears the start time in the copy alone.
  programme->startDate.reset();
  quarn::NotificationCenter::default_center().post(kDidSelectChannelNotification);
  clock.runPosted();
  EXPECT_EQ(text("channelField"), "011");
  EXPECT_EQ(text("serviceNameField"), "Quarn 1024");
  EXPECT_EQ(text("dateField"), "");
}

TEST_F(InfoPanel, AProgrammeUpdateRefreshesAndScrollsToTheTop) {
  programme = event;
  make();
  QTextEdit* d = panel->descriptionView();
  EXPECT_TRUE(d->toPlainText().startsWith("Headlines."));
  // Starts from the bottom, so that a bar value of 0 at the end comes from the refresh and not
  // from the bar never having moved.
  d->verticalScrollBar()->setValue(d->verticalScrollBar()->maximum());
  programme->eventName = "Weather";
  quarn::NotificationCenter::default_center().post("ProgramUpdateWithServiceIdNotification");
  EXPECT_EQ(text("titleField"), "Late News");  // on the main scheduler, not the poster's thread
  clock.runPosted();
  EXPECT_EQ(text("titleField"), "Weather");
  EXPECT_EQ(d->textCursor().position(), 0);
  EXPECT_EQ(d->verticalScrollBar()->value(), 0);
}

}  // namespace
