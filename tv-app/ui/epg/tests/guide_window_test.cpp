// The guide window offscreen over its services: the grid's frame, the header rebuilt only when
// the channels change, scroll to now, days, zoom, the wave jump, the header's action and the
// click outside the grid.
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "tv-app/ui/epg/epg_grid_views.h"
#include "tv-app/ui/epg/epg_window_controller.h"
#include "tv-app/ui/epg/epg_window_logic.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"
#include "tv-app/ui/epg/tests/guide_qt.h"

namespace guide_test {
namespace {

using namespace mirsk;

class GuideWindow : public Guide {
 protected:
  void SetUp() override {
    Guide::SetUp();
    guideApp();
    channels = {channel(0x7FE0, 0x400, 11, "総合"), channel(0x7FE0, 0x408, 21, "教育"), channel(4, 101, 101, "BS1"),
                channel(6, 55, 55, "CS")};
    setChannels(channels);
    EPGWindowController::Services s;
    s.checkedChannels = [this] { return channels; };
    s.currentChannel = [this] { return current; };
    s.channelWithId = [this](uint32_t id) -> ChannelRef {
      for (const auto& c : channels)
        if (c->channelRefId() == id) return c;
      return nullptr;
    };
    s.dayList = [this](const Channel& c, int64_t d) -> EPGDayListRef {
      if (c.serviceId() != 0x400) return nullptr;  // one service has a guide
      return std::make_shared<EPGDayList>(EPGDayList{item({jst(2026, 12, 16, 5) + d * 86400.0, 86400, 1})});
    };
    s.currentItem = [this](const Channel& c) -> EPGItemRef { return onAir && c.isEqual(*current) ? onAir : nullptr; };
    s.currentDateIndex = [this] { return dayIndex; };
    s.setCurrentDateIndex = [this](int64_t d) { dayIndex = d; };
    s.isRemoteReservation = [this] { return remote; };
    s.playChannel = [this](ChannelRef c) { played.push_back(c); };
    s.now = [this] { return now(); };
    guide = std::make_unique<EPGWindowController>(s);
    guide->will_close = [this](WindowController*) { ++closes; };
  }
  void TearDown() override {
    guide.reset();
    Guide::TearDown();
  }
  int scrollY() { return guide->epgScrollArea()->verticalScrollBar()->value(); }
  int scrollX() { return guide->epgScrollArea()->horizontalScrollBar()->value(); }

  ChannelArray channels;
  ChannelRef current;
  EPGItemRef onAir;
  int64_t dayIndex = 5;
  bool remote = false;
  std::vector<ChannelRef> played;
  int closes = 0;
  std::unique_ptr<EPGWindowController> guide;
};

TEST_F(GuideWindow, ShowLaysOutTheDayAndScrollsToNow) {
  setNow(jst(2026, 12, 16, 6, 0));  // early, so the scroll fits the offscreen screen's grid
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  EXPECT_EQ(dayIndex, 0);
  EXPECT_EQ(guide->window()->windowRole(), "EPGWindowController");
  EXPECT_EQ(guide->window()->size(), QGuiApplication::primaryScreen()->geometry().size());
  EXPECT_EQ(guide->epgView()->size(), QSize(4 * 264, 24 * 230));
  EXPECT_EQ(guide->serviceRow()->size(), QSize(4 * 264, 35));
  // One column per channel, an empty one where the store has none.
  ASSERT_EQ(guide->epgView()->dataSource().size(), 4u);
  EXPECT_EQ(guide->epgView()->dataSource()[0].size(), 1u);
  EXPECT_TRUE(guide->epgView()->dataSource()[1].empty());
  // Nothing played: column 0, now (06:00 is row 1).
  EXPECT_EQ(scrollX(), 0);
  EXPECT_EQ(scrollY(), 230);
  EXPECT_EQ(guide->dateButton()->text(), "Today");

  // The header is rebuilt only when the set of channels changes.
  const std::vector<ServiceView*> cells = guide->serviceCells();
  std::reverse(channels.begin(), channels.end());
  guide->updateEPG();
  EXPECT_EQ(guide->serviceCells(), cells);
  channels.pop_back();
  guide->updateEPG();
  EXPECT_EQ(guide->serviceCells().size(), 3u);
  EXPECT_EQ(guide->headerColumnIdentifiers(), epgColumnIdentifiers(channels));
  EXPECT_EQ(guide->epgView()->width(), 3 * 264);
}

TEST_F(GuideWindow, ThePlayedChannelsProgrammeGivesTheScroll) {
  setNow(jst(2026, 12, 16, 6, 20));
  current = channels[2];
  onAir = item({jst(2026, 12, 16, 6, 10), 3600, 9, "放送中", {}, 4, 101});
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  const int maxX = guide->epgScrollArea()->horizontalScrollBar()->maximum();
  EXPECT_EQ(scrollX(), std::min(2 * 264, maxX));
  EXPECT_EQ(scrollY(), static_cast<int>(std::lround(230 + 10 * 230 / 60.0)));
  // The wave jump: CS, then BS, then terrestrial.
  guide->broadcastTypeMenuAction(2);
  EXPECT_EQ(scrollX(), std::min(3 * 264, maxX));
  guide->broadcastTypeMenuAction(0);
  EXPECT_EQ(scrollX(), 0);
}

TEST_F(GuideWindow, DaysKeepTheHoursAndTodayScrollsToNow) {
  setNow(jst(2026, 12, 16, 6, 0));
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  guide->epgScrollArea()->verticalScrollBar()->setValue(700);
  guide->dateMenuAction(3);
  EXPECT_EQ(dayIndex, 3);
  EXPECT_EQ(scrollY(), 700);
  EXPECT_EQ(guide->dateButton()->text(), "12/19 (土)");
  int marked = 0;
  for (QAction* a : guide->dateMenu()->actions()) marked += a->isChecked() ? (a->data().toInt() == 3 ? 1 : 100) : 0;
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(*guide->epgView()->dataSource()[0].front()->startTime(), quarn::Date{jst(2026, 12, 19, 5)});
  guide->dateMenuAction(0);
  EXPECT_EQ(scrollY(), 230);
}

TEST_F(GuideWindow, ZoomButtonsStepTheTableAndKeepTheMiddle) {
  setNow(jst(2026, 12, 16, 6, 0));
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  auto* up = guide->upDownView()->findChild<QPushButton*>("scaleUpButton");
  auto* down = guide->upDownView()->findChild<QPushButton*>("scaleDownButton");
  ASSERT_TRUE(up && down);
  const double v = guide->epgScrollArea()->viewport()->height();
  const double middle = (scrollY() + v / 2) / (24 * 230);
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(guide->epgScale(), 1);
  EXPECT_EQ(guide->epgView()->tileHeight(), 300);
  EXPECT_EQ(guide->epgView()->height(), 24 * 300);
  EXPECT_NEAR((scrollY() + v / 2) / (24 * 300), middle, 1.0 / (24 * 300));
  for (int i = 0; i < 4; ++i) QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(guide->epgScale(), 3);
  EXPECT_EQ(guide->epgView()->tileHeight(), 1000);
  for (int i = 0; i < 8; ++i) QTest::mouseClick(down, Qt::LeftButton);
  EXPECT_EQ(guide->epgScale(), -3);
  EXPECT_EQ(guide->epgView()->tileHeight(), 100);
  EXPECT_TRUE(guide->upDownView()->isVisible());
}

TEST_F(GuideWindow, ClicksOutsideTheGridCloseTheWindowButNotRightAfterAMenu) {
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  QWidget* w = guide->window();
  const QRect grid = guide->epgScrollArea()->geometry();
  // Inside the grid's scroll area nothing closes.
  guide->mouseUpInView(grid.center());
  EXPECT_TRUE(w->isVisible());
  // Just after a menu closed, a click outside is the one that closed it.
  guide->menuDidClose();
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, w->height() - 2));
  EXPECT_TRUE(w->isVisible());
  QTest::qWait(350);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, w->height() - 2));
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(closes, 1);
}

TEST_F(GuideWindow, TheHeaderPlaysAChannelUnlessRemoteReservationOnly) {
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  ServiceView* second = guide->serviceCells()[1];
  remote = true;
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(100, 10));
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(guide->window()->isVisible());
  remote = false;
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(100, 10));
  ASSERT_EQ(played.size(), 1u);
  EXPECT_TRUE(played[0]->isEqual(*channels[1]));
  EXPECT_FALSE(guide->window()->isVisible());
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace guide_test
