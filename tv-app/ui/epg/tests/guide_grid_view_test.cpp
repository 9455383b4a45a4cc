// The guide grid's views rendered offscreen into transparent ARGB images, read at the positions
// their drawing rules give (x from the column's left edge c x 264, y = (start - startDate) x h /
// 3600), and the grid's clicks through QTest.
#include <memory>
#include <optional>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/ui/epg/epg_grid_views.h"
#include "tv-app/ui/epg/genre_view_controller.h"
#include "tv-app/ui/epg/tests/guide_fixture.h"
#include "tv-app/ui/epg/tests/guide_qt.h"

namespace guide_test {
namespace {

using namespace mirsk;

constexpr double kH = 216;  // points per hour
const Rgba kBackground{40, 42, 44, 230};
const Rgba kBorder{20, 22, 24, 255};
const Rgba kPast{19, 20, 21, 242};

double day(int hour, int minute = 0) { return jst(2026, 12, 16, hour, minute); }
// The grid's y of a moment, the grid starting at 05:00.
int yOf(int hour, int minute = 0) { return static_cast<int>(std::lround((day(hour, minute) - day(5)) * kH / 3600)); }

ReservationItemRef reservation(uint16_t event_id) {
  return ReservationItem::reservationItemWithInfo(
      {{"type", 2}, {"eventId", static_cast<int64_t>(event_id)}, {"repeatCount", 1}, {"duration", 3600}});
}

class GridView : public Guide {
 protected:
  void SetUp() override {
    Guide::SetUp();
    // Genre 1 ticked in the genre pane: only its programmes draw a genre bar.
    quarn::UserDefaults::standard().set(kEpgCheckedGenreKey, quarn::Value(quarn::Array{1}));
    view.resize(528, static_cast<int>(24 * kH));
    EpgGridLookups l;
    l.isRecording = [](const EPGItemRef& i) { return i->eventId() == 301; };
    l.isWatching = [](const EPGItemRef& i) { return i->eventId() == 301 || i->eventId() == 302; };
    l.reservation = [](const EPGItem& i) -> ReservationItemRef {
      return i.eventId() == 300 || i.eventId() == 301 ? reservation(i.eventId()) : nullptr;
    };
    l.now = [this] { return now(); };  // 12:00
    view.setLookups(l);
    EPGDayList first = {EPGItem::fillerItem(day(5), 3600),
                        item({day(6), 3600, 1, "過去"}),
                        item({day(11, 30), 3600, 2, "放送中", {0x10}}),
                        item({day(12, 30), 300, 5, "五分間の番組の長い題名"}),
                        item({day(12, 35), 3600, 6, "次"}),
                        EPGItem::fillerItem(day(13, 35), 1500),
                        item({day(14), 3600, 0, "番号なし"})};
    EPGDayList second = {EPGItem::fillerItem(day(11), 7200), item({day(13), 3600, 300, "予約", {}, 0x7FE0, 0x408}),
                         item({day(14), 3600, 301, "録画中", {}, 0x7FE0, 0x408}),
                         item({day(15), 3600, 302, "視聴中", {}, 0x7FE0, 0x408})};
    view.setDataSource({first, second});
  }
  // The application comes before the view.
  struct App {
    App() { guideApp(); }
  } app_;
  EPGView view;
};

TEST_F(GridView, GeometryFollowsTheTileHeight) {
  EXPECT_EQ(view.startDate(), day(5));
  const EPGItemRef five = view.dataSource()[0][3];
  const quarn::ui::Rect r = view.frameAtEpgItem(*five), mark = view.reservedIconFrameAtEpgItem(*five);
  EXPECT_EQ(r.x, 0);
  EXPECT_NEAR(r.y, 7.5 * kH, 1e-9);
  EXPECT_EQ(r.width, 264);
  EXPECT_NEAR(r.height, 18, 1e-9);
  EXPECT_EQ(mark.x, 225);
  EXPECT_NEAR(mark.y, r.y, 1e-9);
  EXPECT_EQ(mark.width, 38);
  EXPECT_EQ(mark.height, 42);
  // A programme before the grid's start has a negative y.
  EXPECT_LT(view.frameAtEpgItem(*item({day(4), 3600})).y, 0);
  // A data source whose first column is empty keeps the start.
  view.setDataSource({{}, {item({day(7), 60})}});
  EXPECT_EQ(view.startDate(), day(5));
}

TEST_F(GridView, ItemsDrawAtTheirRectangles) {
  const QImage g = renderView(view);
  // Fillers: current, with its over-blended top row and its border; a past one dimmed.
  EXPECT_TRUE(near(at(g, 264 + 250, yOf(11) + static_cast<int>(kH)), kBackground));
  EXPECT_TRUE(near(at(g, 264 + 100, yOf(11)), over(kBackground, 255, 255, 255, 25.0 / 255)));
  EXPECT_TRUE(near(at(g, 100, yOf(13, 35)), over(kBackground, 255, 255, 255, 25.0 / 255)));
  EXPECT_TRUE(near(at(g, 250, yOf(13, 35) + 45), kBackground));
  EXPECT_TRUE(near(at(g, 250, yOf(5) + 108), kPast));
  // Programmes: past dimmed, current on the plain background.
  EXPECT_TRUE(near(at(g, 250, yOf(6) + 108), kPast));
  EXPECT_TRUE(near(at(g, 250, yOf(11, 30) + 108), kBackground));
  // The border column is opaque in every row of every item that has not ended, and dimmed with
  // the rest of one that has.
  for (int c = 0; c < 2; ++c) {
    for (int y = c == 0 ? yOf(11, 30) : yOf(11); y < (c == 0 ? yOf(15) : yOf(16)); ++y)
      ASSERT_TRUE(near(at(g, c * 264 + 263, y), kBorder, 0)) << "column " << c << " row " << y;
  }
  EXPECT_TRUE(near(at(g, 263, yOf(6) + 10), over(kBorder, 0, 0, 0, 0.5), 1));
  // The genre bar from the row below the top; the minute square without one; none without an
  // event id.
  const auto genre = genreColor(1);
  ASSERT_TRUE(genre);
  for (int x : {0, 10, 19})
    EXPECT_TRUE(near(at(g, x, yOf(11, 30) + 100), Rgba{genre->red, genre->green, genre->blue, 255})) << x;
  EXPECT_TRUE(near(at(g, 20, yOf(11, 30) + 100), kBackground));
  EXPECT_TRUE(near(at(g, 1, yOf(12, 35) + 1), kBorder, 0));
  EXPECT_TRUE(near(at(g, 1, yOf(14) + 1), kBackground));
}

TEST_F(GridView, StatesPickTheBackgroundAndTheMark) {
  const QImage g = renderView(view);
  const int x = 264 + 250;
  EXPECT_TRUE(near(at(g, x, yOf(13) + 108), Rgba{65, 30, 30, 204}));     // reserved
  EXPECT_TRUE(near(at(g, x, yOf(14) + 108), Rgba{160, 20, 20, 204}));    // recording, watched, reserved
  EXPECT_TRUE(near(at(g, x, yOf(15) + 108), Rgba{40, 140, 240, 204}));   // watched
  // The reservation mark covers {225, y, 38, 42} of the reserved programme and nothing beside.
  const Rgba reserved{65, 30, 30, 204};
  EXPECT_FALSE(near(at(g, 264 + 227, yOf(13) + 3), reserved, 20));
  EXPECT_FALSE(near(at(g, 264 + 260, yOf(13) + 38), reserved, 20));
  EXPECT_TRUE(near(at(g, 264 + 224, yOf(13) + 21), reserved));
  EXPECT_TRUE(near(at(g, 264 + 244, yOf(13) + 43), reserved));
  EXPECT_TRUE(near(at(g, 264 + 244, yOf(15) + 21), Rgba{40, 140, 240, 204}));  // not reserved: no mark
}

TEST_F(GridView, AShortProgrammesOverflowIsPaintedOverByTheNext) {
  const QImage g = renderView(view);
  const int next = yOf(12, 35);
  ASSERT_EQ(next - yOf(12, 30), 18);
  for (int y = yOf(12, 30); y < next; ++y) EXPECT_TRUE(near(at(g, 263, y), kBorder, 0)) << y;
  // The rows under the next programme's top line hold only its background, whatever the short
  // programme's title drew past its bottom.
  for (int y = next + 1; y <= next + 3; ++y)
    for (int x = 24; x < 240; ++x) ASSERT_TRUE(near(at(g, x, y), kBackground)) << x << ", " << y;
}

TEST_F(GridView, ScalesHeaderAndCornerCells) {
  // Rendered alone, the cells show their own pixels only.
  TimeLineView hour;
  hour.resize(48, 216);
  hour.setHour(24);
  const QImage h24 = renderView(hour);
  EXPECT_TRUE(near(at(h24, 2, 2), Rgba{80, 82, 84, 255}, 0));
  EXPECT_TRUE(near(at(h24, 20, 215), Rgba{10, 12, 14, 255}, 0));
  hour.setHour(0);
  EXPECT_EQ(renderView(hour), h24);  // 24 shows "0"
  hour.setHour(1);
  EXPECT_NE(renderView(hour), h24);

  ChannelRef tv = channel(0x7FE0, 0x400, 11);
  setChannels({tv});
  ServiceView cell;
  cell.resize(264, 35);
  cell.setChannel(tv);
  EXPECT_FALSE(cell.isWatching());
  QImage plain = renderView(cell);
  EXPECT_TRUE(near(at(plain, 2, 1), Rgba{120, 122, 124, 255}, 0));
  EXPECT_TRUE(near(at(plain, 150, 1), Rgba{80, 82, 84, 255}, 0));
  EXPECT_TRUE(near(at(plain, 263, 20), kBorder, 0));
  ChannelList::sharedInstance().setCurrentChannel(tv);
  cell.updateWatching();
  EXPECT_TRUE(cell.isWatching());
  const QImage watched = renderView(cell);
  for (int y = 0; y < 3; ++y) EXPECT_TRUE(near(at(watched, 150, y), Rgba{40, 140, 240, 255}, 0)) << y;
  EXPECT_TRUE(near(at(watched, 150, 3), Rgba{80, 82, 84, 255}, 0));
  EXPECT_TRUE(near(at(watched, 2, 3), Rgba{120, 122, 124, 255}, 0));
  EXPECT_TRUE(near(at(watched, 43, 30), Rgba{120, 122, 124, 255}, 0));
  EXPECT_TRUE(near(at(watched, 44, 30), Rgba{80, 82, 84, 255}, 0));
  ChannelList::sharedInstance().setCurrentChannel(nullptr);

  CornerRoundView corner;
  corner.resize(48, 35);
  corner.setTopLeft(true);
  const QImage c = renderView(corner);
  EXPECT_EQ(at(c, 0, 0).a, 0);
  EXPECT_TRUE(near(at(c, 47, 0), Rgba{100, 102, 104, 255}, 0));
  EXPECT_TRUE(near(at(c, 0, 34), Rgba{100, 102, 104, 255}, 0));
  EXPECT_TRUE(near(at(c, 24, 17), Rgba{100, 102, 104, 255}, 0));
}

// A result card: its background by state (recording over watched over plain), drawn over the
// half-black fill and leaving it at the rounded corners, and its corner mark for a recording or
// a paid programme.
TEST_F(GridView, ResultCardsShowTheirStateBackgroundAndCornerMark) {
  EPGCollectionView collection;
  collection.setLookups(view.lookups());
  struct Case {
    uint16_t eventId;
    bool paid;
    Rgba background;
    std::optional<Rgba> corner;  // none: the background shows at the corner mark's place
  };
  const Rgba plain{28, 30, 32, 255}, blue{30, 80, 150, 255}, red{140, 28, 28, 255};
  const Case cases[] = {
      {7, false, plain, std::nullopt},
      {302, false, blue, std::nullopt},
      {301, false, red, Rgba{220, 40, 40, 255}},
      {8, true, plain, Rgba{230, 170, 40, 255}},
      {301, true, red, Rgba{220, 40, 40, 255}},  // recording wins over paid
  };
  for (const Case& c : cases) {
    quarn::Dictionary d = info({day(13), 3600, c.eventId, "題"});
    d["ca_pay_service"] = static_cast<int64_t>(c.paid ? 1 : 0);
    EPGCardView card(&collection);
    card.resize(306, 190);
    card.setEpgItem(EPGItem::epgItemWithInfo(d));
    const QImage g = renderView(card);
    EXPECT_TRUE(near(at(g, 8, 100), c.background)) << c.eventId;
    EXPECT_TRUE(near(at(g, 0, 0), Rgba{0, 0, 0, 128})) << c.eventId;  // the rounded corner
    EXPECT_TRUE(near(at(g, 22, 17), c.corner.value_or(c.background))) << c.eventId;
  }
}

// An hour scale follows the grid's vertical offset only, the header its horizontal one; a wheel
// turned over a scale scrolls the grid (and so the scale), never the scale alone.
TEST_F(GridView, ScalesFollowTheGridOnOneAxisAndPassTheirWheelToIt) {
  QScrollArea grid;
  grid.resize(300, 300);
  auto* content = new QWidget;
  content->resize(2000, 2000);
  grid.setWidget(content);
  auto scale = [&](bool vertical) {
    auto s = std::make_unique<TimeScrollView>();
    s->resize(48, 300);
    auto* c = new QWidget;
    c->resize(2000, 2000);
    s->setWidget(c);
    s->setSynchronizeVertical(vertical);
    s->setSynchronizeHorizontal(!vertical);
    s->setSynchronizedScrollView(&grid);
    return s;
  };
  const auto hours = scale(true), header = scale(false);
  grid.horizontalScrollBar()->setValue(120);
  grid.verticalScrollBar()->setValue(340);
  EXPECT_EQ(hours->verticalScrollBar()->value(), 340);
  EXPECT_EQ(hours->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(header->horizontalScrollBar()->value(), 120);
  EXPECT_EQ(header->verticalScrollBar()->value(), 0);

  const QPointF at(10, 10);
  QWheelEvent wheel(at, hours->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(hours->viewport(), &wheel);
  EXPECT_GT(grid.verticalScrollBar()->value(), 340);
  EXPECT_EQ(hours->verticalScrollBar()->value(), grid.verticalScrollBar()->value());
}

class GridClicks : public GridView {
 protected:
  void SetUp() override {
    GridView::SetUp();
    view.openPopover = [this](const EPGItemRef& i, int tab, const QRect& anchor) -> QWidget* {
      opened.push_back({i->eventId(), tab});
      auto* p = new QWidget(&view, Qt::Popup);
      p->setAttribute(Qt::WA_DeleteOnClose);
      p->setGeometry(view.mapToGlobal(anchor.topRight()).x(), 0, 40, 40);
      p->show();
      return p;
    };
    view.openReservation = [this](const ReservationItemRef& r) { reservations.push_back(r->eventId()); };
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  void click(int x, int y) { QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(x, y)); }
  std::vector<std::pair<int, int>> opened;  // event id, tab
  std::vector<int> reservations;
};

TEST_F(GridClicks, AClickOpensThePopoverOrTheReservationWindow) {
  click(100, yOf(11, 30) + 50);
  ASSERT_EQ(opened, (std::vector<std::pair<int, int>>{{2, 0}}));
  ASSERT_TRUE(view.popover() && view.popover()->isVisible());
  // A click while it shows only closes it; the next one opens again.
  click(264 + 100, yOf(13) + 60);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_FALSE(view.popover() && view.popover()->isVisible());
  QTest::qWait(350);
  click(264 + 100, yOf(13) + 60);
  EXPECT_EQ(opened.back(), (std::pair<int, int>{300, 1}));  // reserved: tab 1
  if (view.popover()) view.popover()->close();
  QTest::qWait(350);
  // Inside the mark of the reserved programme: the reservation window.
  opened.clear();
  click(264 + 230, yOf(13) + 10);
  EXPECT_EQ(reservations, std::vector<int>{300});
  EXPECT_TRUE(opened.empty());
  // The same place on an unreserved programme opens the popover; a filler opens nothing.
  click(264 + 230, yOf(15) + 10);
  EXPECT_EQ(opened, (std::vector<std::pair<int, int>>{{302, 0}}));
  if (view.popover()) view.popover()->close();
  QTest::qWait(350);
  opened.clear();
  click(264 + 100, yOf(11) + 50);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(reservations.size(), 1u);
}

TEST_F(GridClicks, ADragOpensNothing) {
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, yOf(11, 30) + 50));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(120, yOf(11, 30) + 50));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(reservations.empty());
}


// A search result's card: the reservation mark is drawn inside reservationIconFrame, and a click
// on the mark's own pixels opens the reservation, while a click beside it (the area of the old
// fault, left of the mark) opens the popover.
TEST(SearchCards, TheMarksClickAreaIsWhereTheMarkIsDrawn) {
  guideApp();
  EPGCollectionView view;
  EpgGridLookups l;
  l.reservation = [](const EPGItem& i) -> ReservationItemRef { return i.eventId() == 300 ? reservation(300) : nullptr; };
  view.setLookups(l);
  std::vector<std::variant<EPGItemRef, std::string>> cells{item({jst(2026, 12, 16, 13), 3600, 300, "予約"}),
                                                           item({jst(2026, 12, 16, 14), 3600, 301, "次"})};
  view.setContents(&cells, 2);
  std::vector<int> opened, reserved;
  view.openPopover = [&](const EPGItemRef& i, int, const QRect&) -> QWidget* {
    opened.push_back(i->eventId());
    return nullptr;
  };
  view.openReservation = [&](const ReservationItemRef& r) { reserved.push_back(r->eventId()); };
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  EPGCardView* card = view.cards()[0];
  const QRect mark = card->reservationIconFrame();
  // The mark's pixels: where the card with a reservation differs from the card without one.
  const QImage with = card->grab().toImage();
  EPGCollectionView bare;
  bare.setLookups(EpgGridLookups{});
  bare.setContents(&cells, 2);
  bare.resize(view.size());
  const QImage without = bare.cards()[0]->grab().toImage();
  QRect drawn;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x)
      if (with.pixel(x, y) != without.pixel(x, y)) drawn |= QRect(x, y, 1, 1);
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_TRUE(mark.contains(drawn)) << "drawn " << drawn.x() << "," << drawn.width() << " frame " << mark.x();

  QTest::mouseClick(card, Qt::LeftButton, {}, drawn.center());
  EXPECT_EQ(reserved, std::vector<int>{300});
  EXPECT_TRUE(opened.empty());
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(200, 20));  // left of the mark
  EXPECT_EQ(opened, std::vector<int>{300});
  EXPECT_EQ(reserved.size(), 1u);
  // A card without a reservation opens its popover wherever it is clicked.
  QTest::mouseClick(view.cards()[1], Qt::LeftButton, {}, drawn.center());
  EXPECT_EQ(opened, (std::vector<int>{300, 301}));
}

}  // namespace
}  // namespace guide_test
