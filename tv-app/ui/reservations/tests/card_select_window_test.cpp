// The card-select window as its user meets it, offscreen: clicks on a page's row, the recycling
// of the recording cards while the row scrolls, paging by the buttons and the wheel with their
// time limits, and the endless turn of the stack. Timers run on a manual scheduler.
#include <gtest/gtest.h>

#include <set>

#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "platform/ui/window_identity.h"
#include "tools/testing/offscreen_app.h"
#include "tv-app/model/channel.h"
#include "tv-app/ui/reservations/card_select_window.h"
#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using mirsk::CardSelectHooks;
using mirsk::CardSelectWindowQt;
using mirsk::MediaContent;
using mirsk::MediaContentRef;
using mirsk::TvSystemView;

MediaContentRef recording(int i, bool inProgress = false) {
  return MediaContent::initWithInfo({{"object_id", std::to_string(i)},
                                     {"res_duration", int64_t{1800}},
                                     {"recordingState", inProgress},
                                     {"program", quarn::Dictionary{{"eventName", "番組" + std::to_string(i)}}}});
}

class CardWindow : public ::testing::Test {
 protected:
  void SetUp() override { quarn::testing::offscreenApp(); }

  // A window on a 1,010 x 1,000 screen (pages 1,000 wide) over `count` recordings and, with
  // `channels`, one channel of each broadcast type.
  std::unique_ptr<CardSelectWindowQt> make(int count, bool channels = false) {
    for (int i = 0; i < count; ++i) recordings.push_back(recording(i));
    CardSelectHooks h;
    h.recordings = [this] { return recordings; };
    h.channels = [channels](int64_t type) -> std::optional<mirsk::ChannelArray> {
      if (!channels) return std::nullopt;
      return mirsk::ChannelArray{reservation_test::channel(static_cast<uint16_t>(0x400 + type), 11)};
    };
    h.playRecording = [this](const MediaContentRef& c) { played.push_back(c->object_id()); };
    h.selectChannel = [this](const mirsk::ChannelRef&) { played.push_back("channel"); };
    h.showError = [this](const std::string& key) { errors.push_back(key); };
    h.playingRecordingId = [] { return std::string(); };
    h.currentChannel = [] { return mirsk::ChannelRef(); };
    h.isRecordingChannel = [](const mirsk::Channel&) { return false; };
    h.viaTunnel = [] { return false; };
    h.scheduler = &clock;
    h.screen = QRect(0, 0, 1010, 1000);
    return std::make_unique<CardSelectWindowQt>(std::move(h));
  }

  // A click at a point of the row's document (the row scrolled to show it).
  static void clickRow(TvSystemView* page, QPoint at) {
    QWidget* viewport = page->horizontalScrollView()->viewport();
    const int scrolled = page->horizontalScrollView()->horizontalScrollBar()->value();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(at.x() - scrolled, at.y()));
  }

  // The page whose top is the visible top of the stack.
  static TvSystemView* visiblePage(const CardSelectWindowQt& w) {
    for (TvSystemView* p : w.pages())
      if (p->y() == static_cast<int>(w.stackOffset())) return p;
    return nullptr;
  }

  quarn::ui::ManualScheduler clock{10};
  std::vector<MediaContentRef> recordings;
  std::vector<std::string> played, errors;
};

TEST_F(CardWindow, IsAFramelessTranslucentScreenSizedOverlay) {
  auto w = make(3);
  EXPECT_EQ(quarn::ui::windowIdentity(w.get()), "CardSelectWindowController");
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
  w->show(0);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->geometry(), QRect(0, 0, 1010, 1000));
  ASSERT_EQ(w->pages().size(), 1u);
  // One page: no page buttons.
  EXPECT_FALSE(w->pageUpButton()->isVisible());
  EXPECT_FALSE(w->pageDownButton()->isVisible());
  EXPECT_EQ(w->pages()[0]->horizontalScrollView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(CardWindow, NothingToShowLeavesTheWindowHidden) {
  auto w = make(0);
  w->show(0);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->pages().empty());
}

TEST_F(CardWindow, ClicksOnTheRowPlayCloseOrDoNothing) {
  auto w = make(3);
  w->show(0);
  TvSystemView* page = w->pages()[0];
  const auto cards = page->cardViews();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0]->x(), 356);
  EXPECT_EQ(cards[1]->x(), 664);
  EXPECT_EQ(cards[2]->x(), 972);

  clickRow(page, {400, 200});  // above the band
  EXPECT_TRUE(w->isVisible());
  // A press and a release one point apart is a drag, not a click.
  QWidget* viewport = page->horizontalScrollView()->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(400, 500));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(400, 501));
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(played.empty());

  clickRow(page, {656, 500});
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(played, std::vector<std::string>{"1"});

  // Right of the last card: closes without playing.
  played.clear();
  w->show(0);
  page = w->pages()[0];
  page->horizontalScrollView()->horizontalScrollBar()->setValue(616);
  clickRow(page, {1300, 500});
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(played.empty());

  // A recording deleted meanwhile is not played: the error shows instead.
  w->show(0);
  page = w->pages()[0];
  recordings.erase(recordings.begin());
  clickRow(page, {400, 500});
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(errors, std::vector<std::string>{"ERR_CANNOT_PLAY_FOR_NOT_EXIST"});
}

TEST_F(CardWindow, ThirtyRecordingsKeepTenCardViewsThatFollowTheScroll) {
  auto w = make(30);
  w->show(0);
  TvSystemView* page = w->pages()[0];
  EXPECT_EQ(page->cardViews().size(), 10u);
  QScrollBar* bar = page->horizontalScrollView()->horizontalScrollBar();
  bar->setValue(bar->maximum());
  EXPECT_EQ(page->layout().previousCardIndex(), 20);
  const auto cards = page->cardViews();
  ASSERT_EQ(cards.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(cards[i]->x(), static_cast<int>(page->layout().cardFrame(20 + i).x)) << i;
  clickRow(page, {static_cast<int>(page->layout().cardFrame(29).x) + 10, 500});
  EXPECT_EQ(played, std::vector<std::string>{"29"});
}

TEST_F(CardWindow, PageButtonsMoveOnePagePerHalfSecondAndTurnTheStackEndlessly) {
  auto w = make(2, true);
  w->show(0);
  ASSERT_EQ(w->pages().size(), 4u);
  EXPECT_TRUE(w->pageUpButton()->isVisible());
  EXPECT_TRUE(w->pageDownButton()->isVisible());
  clock.advance(1);
  QTest::mouseClick(w->pageDownButton(), Qt::LeftButton);
  clock.advance(0.2);
  QTest::mouseClick(w->pageDownButton(), Qt::LeftButton);  // within 0.5 s: dropped
  clock.advance(0.5);
  EXPECT_EQ(w->stackOffset(), 1000);
  clock.advance(1);
  QTest::mouseClick(w->pageUpButton(), Qt::LeftButton);
  clock.advance(1);
  EXPECT_EQ(w->stackOffset(), 0);

  // From the top, four moves up show every page once and come back to the first.
  TvSystemView* first = visiblePage(*w);
  ASSERT_NE(first, nullptr);
  std::set<TvSystemView*> seen;
  for (int i = 0; i < 4; ++i) {
    w->pageUp();
    clock.advance(0.6);
    TvSystemView* shown = visiblePage(*w);
    ASSERT_NE(shown, nullptr);
    seen.insert(shown);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(visiblePage(*w), first);
}

TEST_F(CardWindow, TheWheelPagesOncePerSecondAndNeverWithAHorizontalPart) {
  auto w = make(2, true);
  w->show(0);
  clock.advance(2);
  auto wheel = [&](QWidget* target, QPoint delta) {
    QWheelEvent e(QPointF(500, 500), QPointF(500, 500), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
  };
  QWidget* stack = w->verticalScrollView()->viewport();
  wheel(stack, {10, -120});
  clock.advance(1.5);
  EXPECT_EQ(w->stackOffset(), 0);
  wheel(stack, {0, -120});
  clock.advance(0.5);
  EXPECT_EQ(w->stackOffset(), 1000);
  wheel(stack, {0, -120});  // within the second: dropped
  clock.advance(0.6);
  EXPECT_EQ(w->stackOffset(), 1000);
  // Purely vertical motion over a row pages the stack as well.
  clock.advance(1);
  wheel(visiblePage(*w)->horizontalScrollView()->viewport(), {0, 120});
  clock.advance(0.6);
  EXPECT_EQ(w->stackOffset(), 0);
}

TEST_F(CardWindow, ARecordingInProgressDrawsOnTheRedCard) {
  recordings.push_back(recording(0, true));
  auto w = make(0);
  w->show(0);
  ASSERT_EQ(w->pages().size(), 1u);
  const QImage red = w->pages()[0]->cardViews()[0]->grab().toImage();
  const QColor c = red.pixelColor(red.width() / 2, red.height() / 2);
  EXPECT_GT(c.red(), c.green() + 40);
  EXPECT_GT(c.red(), c.blue() + 40);
}

}  // namespace
