// The guide window offscreen over its services: the grid's frame, the header rebuilt only when
// the channels change, scroll to now, days, zoom, the wave jump, the header's action and the
// click outside the grid.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "tv-app/ui/epg/epg_grid_views.h"
#include "tv-app/ui/epg/epg_window_controller.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"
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
    s.visibleChannels = [this](int64_t wave) {
      searchedWaves.push_back(wave);
      ChannelArray out;
      for (const auto& c : channels)
        if (wave < 0 || convertOriginalNetworkIdToBroadcastWaveIndex(c->originalNetworkId()) == wave) out.push_back(c);
      return out;
    };
    s.storeItems = [this] { return store; };
    s.runSearch = [this](std::shared_ptr<EPGSearchOperation> op) { searches.push_back(op); };
    s.settingWindow = [this] { return &settings; };
    guide = std::make_unique<EPGWindowController>(s);
    guide->will_close = [this](WindowController*) { ++closes; };
  }
  void TearDown() override {
    guide.reset();
    Guide::TearDown();
  }
  int scrollY() { return guide->epgScrollArea()->verticalScrollBar()->value(); }
  int scrollX() { return guide->epgScrollArea()->horizontalScrollBar()->value(); }

  // The settings window's level and hiding as the guide leaves them, and whether it was shown.
  struct FakeSettings : SettingWindowController {
    int level = 0;
    bool hides = false;
    int shown = 0;
    void showWindow() override { ++shown; }
    void close() override {}
    void showWindowWithIdentifier(const std::string&, const std::optional<std::string>&) override { ++shown; }
    void remakeToolBar(const std::string&) override {}
    void setWindowLevel(int l) override { level = l; }
    int windowLevel() const override { return level; }
    void setHidesOnDeactivate(bool h) override { hides = h; }
    bool hidesOnDeactivate() const override { return hides; }
  };
  FakeSettings settings;
  ChannelArray channels;
  ChannelRef current;
  EPGItemRef onAir;
  int64_t dayIndex = 5;
  bool remote = false;
  std::vector<ChannelRef> played;
  int closes = 0;
  std::unique_ptr<EPGWindowController> guide;
  std::vector<EPGItemsRef> store;
  std::vector<int64_t> searchedWaves;
  std::vector<std::shared_ptr<EPGSearchOperation>> searches;
};

class GuideSearch : public GuideWindow {
 protected:
  // n one-minute programmes on the first service from 13:00 today.
  void fill(size_t n) {
    EPGDayList items;
    for (size_t i = 0; i < n; ++i)
      items.push_back(item({jst(2026, 12, 16, 13) + 60.0 * i, 60, static_cast<uint16_t>(i + 1)}));
    store = {EPGItems::epgItemsWithOriginalNetworkId(0x7FE0, 0x400, items)};
  }
  // Runs the search and lets its finish reach the window: its results are laid out once the
  // window shows as many cards as its first page holds (none for a search that found none or
  // was stale).
  void finish(size_t which) {
    searches.at(which)->main();
    QTest::qWait(20);
    QTest::qWaitFor([&] {
      const size_t first = guide->allContents().empty() ? 0 : guide->allContents()[0].size();
      return guide->collectionView()->cards().size() == first;
    }, 10000);
  }
};

TEST_F(GuideSearch, AThousandAndOneResultsMakeTwoPages) {
  fill(1001);
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  guide->searchField()->setText(QString());
  guide->searchEPG();  // an empty word on the grid face does nothing
  EXPECT_EQ(guide->tab(), 0);
  EXPECT_TRUE(searches.empty());
  guide->searchGenreMenuAction(-1);  // "AllGenre"
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0]->genre(), 255);
  EXPECT_EQ(guide->tab(), 1);
  EXPECT_FALSE(guide->upDownView()->isVisible());
  finish(0);
  ASSERT_EQ(guide->allContents().size(), 2u);
  EXPECT_EQ(guide->pageLabel()->text(), "1/2");
  EXPECT_TRUE(guide->countLabel()->text().contains("1001"));
  EXPECT_TRUE(guide->showPageView()->isVisible());
  EXPECT_FALSE(guide->previousPageButton()->isVisible());
  EXPECT_TRUE(guide->nextPageButton()->isVisible());
  const size_t columns = epgResultColumns(guide->collectionView()->parentWidget()->width());
  EXPECT_EQ(guide->collectionView()->cards().size(), guide->allContents()[0].size());
  EXPECT_EQ(guide->allContents()[0].size() % columns, 0u);
  QTest::mouseClick(guide->nextPageButton(), Qt::LeftButton);
  EXPECT_EQ(guide->currentPage(), 1u);
  EXPECT_EQ(guide->pageLabel()->text(), "2/2");
  EXPECT_TRUE(guide->previousPageButton()->isVisible());
  EXPECT_FALSE(guide->nextPageButton()->isVisible());
  // Back to the grid; opening again keeps the results.
  guide->backToEPG();
  EXPECT_EQ(guide->tab(), 0);
  EXPECT_TRUE(guide->upDownView()->isVisible());
  EXPECT_EQ(guide->allContents().size(), 2u);
}

TEST_F(GuideSearch, AThousandResultsMakeOnePage) {
  fill(1000);
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  guide->searchField()->setText("番組");
  guide->searchEPG();
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(*searches[0]->searchWord(), "番組");
  finish(0);
  ASSERT_EQ(guide->allContents().size(), 1u);
  EXPECT_FALSE(guide->showPageView()->isVisible());
  EXPECT_FALSE(guide->previousPageButton()->isVisible());
  EXPECT_FALSE(guide->nextPageButton()->isVisible());
  const EpgResultPage& page = guide->allContents()[0];
  EXPECT_TRUE(std::holds_alternative<EPGItemRef>(page.back()));  // no blank row at the end
}

TEST_F(GuideSearch, TheGridsGenreMenuSearchesAllWavesAndAStaleFinishEmptiesTheView) {
  fill(10);
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  guide->searchBroadcastWaveMenuAction(1);  // BS
  EXPECT_EQ(searchedWaves.back(), 1);
  guide->genreSearchMenuAction(3);
  EXPECT_EQ(searchedWaves.back(), -1);
  EXPECT_EQ(guide->searchWaveButton()->text().toStdString(), localizedString("AllBroadcastType"));
  for (QAction* a : guide->searchWaveMenu()->actions()) EXPECT_EQ(a->isChecked(), a->data().toInt() == -1);
  for (QAction* a : guide->searchGenreMenu()->actions()) EXPECT_EQ(a->isChecked(), a->data().toInt() == 3);
  for (QAction* a : guide->genreMenu()->actions()) EXPECT_EQ(a->isChecked(), a->data().toInt() == -1);
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[1]->genre(), 3);
  EXPECT_NE(searches[0]->operationName(), searches[1]->operationName());
  // The current search (all genres) fills the view; the earlier one, finishing later, empties it.
  guide->searchGenreMenuAction(-1);
  finish(2);
  EXPECT_EQ(guide->allContents().size(), 1u);
  EXPECT_FALSE(guide->collectionView()->cards().empty());
  finish(1);
  EXPECT_TRUE(guide->allContents().empty());
  EXPECT_TRUE(guide->collectionView()->cards().empty());
}

// While the tuner collects the guide (the setup's update on a new set, the settings pane's), the
// window shows the collection's progress over its grid, even with no programme yet, and takes
// it away when the collection ends. Reports come from the receiver model's thread.
TEST_F(GuideWindow, TheGuideCollectionsProgressShowsOverTheGrid) {
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  EXPECT_FALSE(guide->updatingLabel()->isVisible());
  auto report = [](int64_t state, int64_t wave, int64_t count, int64_t total) {
    std::thread model([=] {
      quarn::NotificationCenter::default_center().post(
          "EpgProgressNotification", nullptr,
          quarn::Dictionary{{"state", state}, {"broadcastWave", wave}, {"count", count}, {"total", total}});
    });
    model.join();
  };
  auto percentShown = [&](int percent) {
    const QString expected = QString::fromStdString(localizedString("EpgUpdating"))
                                 .replace(QStringLiteral("%d"), QString::number(percent))
                                 .replace(QStringLiteral("%%"), QStringLiteral("%"));
    return QTest::qWaitFor([&] { return guide->updatingLabel()->isVisible() && guide->updatingLabel()->text() == expected; },
                           5000);
  };
  report(1, 0, 50, 100);
  EXPECT_TRUE(percentShown(17));
  report(1, 1, 0, 80);
  EXPECT_TRUE(percentShown(33));
  // Over the grid, inside the window.
  EXPECT_TRUE(guide->window()->rect().contains(guide->updatingLabel()->geometry()));
  report(2, 0, 0, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !guide->updatingLabel()->isVisible(); }, 5000));
}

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
  EXPECT_EQ(guide->dateButton()->text().toStdString(), localizedString("Today"));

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
  // The wave jump, animated, the vertical position kept: terrestrial, then CS (as far as the
  // grid scrolls).
  ASSERT_GT(scrollX(), 0);
  const int y = scrollY();
  guide->broadcastTypeMenuAction(0);
  EXPECT_GT(scrollX(), 0);  // not there at once
  EXPECT_TRUE(QTest::qWaitFor([&] { return scrollX() == 0; }, 5000));
  guide->broadcastTypeMenuAction(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return scrollX() == std::min(3 * 264, maxX); }, 5000));
  EXPECT_EQ(scrollY(), y);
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

// The genre menu's last item, after a separator, raises the settings window one level over the
// guide (hiding while the application is inactive) and opens nothing, nor searches. The
// guide's closing puts the settings window back.
TEST_F(GuideWindow, ShowGenreColorRaisesTheSettingsWindowOverTheGuideUntilItCloses) {
  guide->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(guide->window()));
  const QList<QAction*> items = guide->genreMenu()->actions();
  ASSERT_GE(items.size(), 3);
  EXPECT_TRUE(items[items.size() - 2]->isSeparator());
  QAction* colours = items.back();
  EXPECT_EQ(colours->objectName(), "ShowGenreColor");
  EXPECT_EQ(colours->text(), QString::fromStdString(localizedString("ShowGenreColor")));
  colours->trigger();
  EXPECT_EQ(settings.level, EPGWindowController::kWindowLevel + 1);
  EXPECT_TRUE(settings.hides);
  EXPECT_EQ(settings.shown, 0);
  EXPECT_TRUE(searches.empty());

  guide->close();
  EXPECT_EQ(settings.level, 0);
  EXPECT_FALSE(settings.hides);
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
