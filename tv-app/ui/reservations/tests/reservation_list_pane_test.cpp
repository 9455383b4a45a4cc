// The reservation list pane offscreen over the reservation manager with a fake tuner: the
// columns' values, the header's sort order, the selection across reloads, the delete keys and
// the deletion's split between the pane's queue and the main thread, the info button on hover,
// double-clicks, and the disk usage bar's figures and pixels.
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QLayout>
#include <QTest>
#include <stdlib.h>

#include <thread>

#include "tv-app/shell/alerts.h"
#include "tv-app/shell/small_views.h"
#include "tv-app/ui/reservations/disk_usage_view.h"
#include "tv-app/ui/reservations/reservation_list_pane.h"
#include "tools/testing/offscreen_app.h"
#include "tv-app/model/tests/reservation_fixture.h"

namespace {

using namespace reservation_test;
using mirsk::ReservationItemRef;
using mirsk::ReservationItems;
using mirsk::ReservationListViewController;

// Qt allows one application object per process and no widget may be built before it, so the
// fixture and the pixel test both call this before they touch a widget.
QApplication& app() { return quarn::testing::offscreenApp(); }

// The last two arguments decide whether recordings are left: a repeatCount of 1 with current 0 has
// one to go, and with current 1 it is used up. The channel ids are set because the list resolves
// the service from them.
ReservationItemRef programmeReservation(const std::string& id, double start, int64_t repeatCount,
                                        int64_t current) {
  return item({{"object_id", id},
               {"type", 2},
               {"title", std::string("番組") + id},
               {"startTime", quarn::Date{start}},
               {"duration", int64_t{1800}},
               {"originalNetworkId", static_cast<int64_t>(kOnid)},
               {"serviceId", static_cast<int64_t>(kSid)},
               {"repeatCount", repeatCount},
               {"currentRecordCount", current}});
}

// Puts the pane on top of the reservation fixture. Tests load the manager first, then call make(),
// and then read the table through the helpers below. What the pane would normally ask of the
// application (confirmation, edit window, storage, tuner abilities) is answered from the fixture's
// fields.
class Pane : public Reservations {
 protected:
  void SetUp() override {
    app();
    Reservations::SetUp();
  }
  // The pane goes first, while the manager and the fake tuner are still up, and the event loop
  // then runs once so that work already queued for the main thread does not spill into the next
  // test.
  void TearDown() override {
    pane.reset();
    QApplication::processEvents();
    Reservations::TearDown();
  }
  // The links capture the fixture and read its fields when they are called, so a test can change
  // confirmAnswer or the capacity after this has returned. The storage links answer within the
  // call instead of later. The pane is shown and the events are processed because row positions
  // and key presses need a laid-out table.
  ReservationListViewController& make() {
    ReservationListViewController::Links links;
    links.confirmDelete = [this] {
      ++confirmations;
      return confirmAnswer;
    };
    links.openReservation = [this](const ReservationItemRef& r) { opened.push_back(r->object_id().value_or("")); };
    links.addTimerReservation = [this] { opened.push_back("new"); };
    links.storage.capacity = [this](std::function<void(int64_t, int64_t, int64_t)> done) {
      done(capacity[0], capacity[1], capacity[2]);
    };
    links.storage.state = [this](std::function<void(int, uint8_t)> done) { done(stateResult, 2); };
    links.isMultiRecSupported = [this] { return multiRec; };
    links.isProtectAtRsvSupported = [] { return true; };
    links.isNetworkTunerBox = [] { return true; };
    pane = std::make_unique<ReservationListViewController>(links);
    pane->resize(900, 300);
    pane->show();
    QApplication::processEvents();
    return *pane;
  }
  // Takes the order from the pane's own list, which is the order of the table's rows. A
  // reservation without an id shows up as an empty string.
  std::vector<std::string> rowIds() {
    std::vector<std::string> ids;
    for (const ReservationItemRef& r : pane->reservations()) ids.push_back(r->object_id().value_or(""));
    return ids;
  }
  // Finds the column by name, so these checks don't depend on the column order. An unknown name
  // gives "?", which can't be mistaken for the empty text that several checks expect.
  QString cell(int row, const char* column) {
    for (int c = 0; c < mirsk::kReservationColumnCount; ++c)
      if (std::string(mirsk::kReservationColumns[c]) == column)
        return pane->model()->data(pane->model()->index(row, c), Qt::DisplayRole).toString();
    return "?";
  }
  // Image columns carry the image's name under a role of their own, so the display text used by
  // cell() would not show them.
  QString image(int row, const char* column) {
    for (int c = 0; c < mirsk::kReservationColumnCount; ++c)
      if (std::string(mirsk::kReservationColumns[c]) == column)
        return pane->model()->data(pane->model()->index(row, c), mirsk::ReservationListModel::kImageNameRole).toString();
    return "?";
  }
  // Adds the whole row to the selection and leaves earlier rows selected: select(0) followed by
  // select(2) leaves both. It works on the selection model, so no mouse event is involved.
  void select(int row) {
    pane->tableView()->selectionModel()->select(pane->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  std::unique_ptr<ReservationListViewController> pane;
  // Counts how often the pane asked, whatever the answer was.
  int confirmations = 0;
  bool confirmAnswer = true;
  // Collects the ids passed to the edit window and "new" for the timer reservation button, in the
  // order they came.
  std::vector<std::string> opened;
  // Passed on in this order to the storage callback: the total, the used part and the free part,
  // as the 0.4 and the remaining time checked below bear out.
  int64_t capacity[3] = {100000, 40000, 60000};
  // With 0 here the bar reports that it is connected.
  int stateResult = 0;
  bool multiRec = false;
};

TEST_F(Pane, ColumnsShowTheReservationsValues) {
  auto a = timed("A1", jst(1, 9), 59);
  auto b = timed("B2", jst(1, 10), 3599);
  b->setProtect();
  // No network or service id is given, which is why the service column of this row stays empty.
  auto c = item({{"object_id", std::string("C3")}, {"type", 1}, {"startTime", quarn::Date{jst(1, 11)}},
                 {"duration", int64_t{600}}, {"failRecordState", int64_t{4}}});
  load({a, b, c});
  // None of the three overlap (B2 ends at 10:59:59 and C3 starts at 11:00), so the mark has to be
  // set by hand. The list holds this same object, so the pane sees the change.
  c->setDuplicated();  // as the manager's overlap check marks it
  make();
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"A1", "B2", "C3"}));  // by date, ascending
  EXPECT_EQ(pane->reservationsCount(), "3 " + mirsk::localizedString("ListItemCount"));
  // Seconds are cut off, not rounded: 59 s give 0 minutes and 3599 s give 59.
  EXPECT_EQ(cell(0, "durationColumn"), "0 分");
  EXPECT_EQ(cell(1, "durationColumn"), "59 分");
  // The end is 09:00:59 and is shown without its seconds, so it reads the same as the start.
  EXPECT_EQ(cell(0, "dateColumn"), "2026/12/15 09:00 〜 09:00");
  EXPECT_FALSE(cell(0, "serviceColumn").isEmpty());
  EXPECT_EQ(cell(2, "serviceColumn"), "");  // no channel
  EXPECT_EQ(cell(0, "genreColumn"), "");    // not a programme reservation
  EXPECT_EQ(image(0, "protectionColumn"), "");
  EXPECT_EQ(image(1, "protectionColumn"), "ic_lock");
  EXPECT_EQ(image(2, "errorColumn"), "ic_error");
  EXPECT_EQ(image(2, "duplicationColumn"), "ic_chofuku");
  // A column name the function doesn't know gives an empty text.
  EXPECT_EQ(mirsk::reservationColumnValue("otherColumn", *a, false), "");

  // Assigning a new pane directly would build it before the old one is destroyed; the reset keeps
  // two panes from living side by side. C3 keeps its mark, so the missing image below comes from
  // multiRec alone.
  pane.reset();
  multiRec = true;  // several programmes at once: never the duplication image
  make();
  EXPECT_EQ(image(2, "duplicationColumn"), "");
}

TEST_F(Pane, AnEmptyListHasNoRowsAndTheCountTextOfZero) {
  make();
  EXPECT_EQ(pane->model()->rowCount(), 0);
  // Zero is written out like other counts; the text is not left blank.
  EXPECT_EQ(pane->reservationsCount(), "0 " + mirsk::localizedString("ListItemCount"));
  EXPECT_TRUE(pane->tableView()->selectionModel()->selectedRows().empty());
}

TEST_F(Pane, TheSortIndicatorPicksTheManagersSortKeyAndDirection) {
  // The durations rank B2, A1, C3 while the dates rank A1, B2, C3, so a sort by the wrong key
  // gives a visibly different order.
  load({timed("A1", jst(1, 9), 600), timed("B2", jst(1, 10), 60), timed("C3", jst(1, 11), 1200)});
  make();
  QHeaderView* header = pane->tableView()->horizontalHeader();
  // Moving the indicator from code emits the same signal as a click on the header, and the pane
  // re-sorts on it.
  header->setSortIndicator(2, Qt::AscendingOrder);  // durationColumn
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"B2", "A1", "C3"}));
  header->setSortIndicator(2, Qt::DescendingOrder);
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"C3", "A1", "B2"}));
  header->setSortIndicator(1, Qt::DescendingOrder);  // dateColumn
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"C3", "B2", "A1"}));
}

TEST_F(Pane, ASelectionIsKeptAcrossReloadsAndTheFirstReselectedRowScrolledIntoView) {
  ReservationItems many;
  for (int i = 0; i < 40; ++i) {
    char id[8];
    // The ids run from "40" to "67" in hexadecimal, the form in which the manager reads an id as a
    // number. Two digits and the terminator fit the buffer.
    snprintf(id, sizeof id, "%02X", 0x40 + i);
    many.push_back(timed(id, jst(1, 0, i * 10), 600));
  }
  load(many);
  make();
  // Too low for 40 rows, so the last row can be in view only if the pane scrolled to it.
  pane->resize(900, 200);
  QApplication::processEvents();
  select(0);  // "40", the earliest
  // Reversing the order moves "40" from row 0 to row 39.
  pane->tableView()->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
  // Now the last row; the row the table kept (0) stays selected too.
  std::set<int> rows;
  for (const QModelIndex& i : pane->tableView()->selectionModel()->selectedRows()) rows.insert(i.row());
  EXPECT_EQ(rows, (std::set<int>{0, 39}));
  EXPECT_EQ(pane->reservations()[39]->object_id(), "40");
  const QRect shown = pane->tableView()->visualRect(pane->model()->index(39, 0));
  // A row scrolled out of sight has a rectangle outside the viewport, so an overlap proves the
  // scrolling.
  EXPECT_TRUE(pane->tableView()->viewport()->rect().intersects(shown));

  // A reservation that is gone leaves nothing to reselect.
  pane->tableView()->clearSelection();
  // Row 39 is "40" in the descending order. The next lines drop both it and "67", which leaves 38
  // rows: neither the id nor the row number exists after the reload.
  select(39);
  many.pop_back();
  many.erase(many.begin());
  load(many);
  QApplication::processEvents();
  rows.clear();
  for (const QModelIndex& i : pane->tableView()->selectionModel()->selectedRows()) rows.insert(i.row());
  EXPECT_TRUE(rows.empty()) << rows.size();
}

TEST_F(Pane, DeleteKeysWithAModifierDoNothingAndWithoutOneAsk) {
  load({timed("A1", jst(1, 9), 600), timed("B2", jst(1, 10), 600)});
  make();
  // A row is selected, so the silence after the modified keys is due to the modifier and not to an
  // empty selection.
  select(1);
  confirmAnswer = false;
  for (auto mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    QTest::keyClick(pane->tableView(), Qt::Key_Delete, mod);
    QTest::keyClick(pane->tableView(), Qt::Key_Backspace, mod);
  }
  EXPECT_EQ(confirmations, 0);
  QTest::keyClick(pane->tableView(), Qt::Key_Backspace);
  QTest::keyClick(pane->tableView(), Qt::Key_Delete);
  // Backspace and Delete each ask once.
  EXPECT_EQ(confirmations, 2);
  // Waits until the queue has run dry; without it the count of 0 could merely mean that the
  // request had not run yet.
  pane->waitForActions();
  EXPECT_EQ(std::count(tuner.calls.begin(), tuner.calls.end(), "delete B2"), 0);  // cancelled
}

TEST_F(Pane, DeletionAsksTheTunerOnTheQueueAndKeepsTheBookkeepingOnTheMainThread) {
  load({timed("A1", jst(1, 9), 600), timed("B2", jst(1, 10), 600), timed("C3", jst(1, 11), 600)});
  make();
  select(0);
  select(2);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id requestThread;
  auto sources = tuner.sources();
  auto fakeDelete = sources.deleteReservation;
  // Wraps the fake's delete to note the thread it runs on. The original is captured by copy
  // because sources.deleteReservation is being overwritten here, and a wrapper reading it back
  // would call itself.
  sources.deleteReservation = [&, fakeDelete](const mirsk::ReservationItem& r) {
    requestThread = std::this_thread::get_id();
    return fakeDelete(r);
  };
  mirsk::ReservationItemManager::setSources(sources);
  QTest::keyClick(pane->tableView(), Qt::Key_Delete);
  // Must come before requestThread and tuner.calls are read, since the queue's thread writes them.
  pane->waitForActions();
  EXPECT_NE(requestThread, mainThread);
  EXPECT_EQ(std::count(tuner.calls.begin(), tuner.calls.end(), "delete A1"), 1);
  EXPECT_EQ(std::count(tuner.calls.begin(), tuner.calls.end(), "delete C3"), 1);
  // The tuner answered; the manager's list changes only when the main thread runs its part.
  EXPECT_EQ(manager().count(), 3u);
  // Reading the posted names also empties the list, so the check after the pump sees only the
  // notifications of the main thread's part.
  posted();
  pump();
  // Three minus the two selected.
  EXPECT_EQ(manager().count(), 1u);
  EXPECT_EQ(posted(), (std::vector<std::string>{mirsk::kReservationItemDidDeleteNotification,
                                                mirsk::kReservationItemDidDeleteNotification}));
  // The table follows the manager's reload.
  EXPECT_EQ(pane->model()->rowCount(), 3);
  // The fake still lists all three, so it is given the manager's remaining one; otherwise the
  // reload would bring A1 and C3 back.
  tuner.list = manager().reservationItems();
  ASSERT_TRUE(manager().reload());
  QApplication::processEvents();
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"B2"}));
}

TEST_F(Pane, TheInfoButtonShowsOnlyOnProgrammeReservationsWithRecordingsLeft) {
  load({programmeReservation("E1", jst(1, 9), 1, 0), programmeReservation("E2", jst(1, 10), 1, 1),
        timed("T3", jst(1, 11), 600),
        item({{"object_id", std::string("D4")}, {"type", 0}, {"startTime", quarn::Date{jst(1, 12)}},
              {"duration", int64_t{600}}})});
  make();
  // Only E1 qualifies: E2 has made its single recording, T3 is a time reservation and D4 is a
  // direct one. -1 stands for no button.
  const int expected[] = {0, -1, -1, -1};
  for (int row = 0; row < 4; ++row) {
    pane->setMouseOveredRowIndex(row);
    EXPECT_EQ(pane->infoButtonRow(), expected[row]) << row;
  }
  pane->setMouseOveredRowIndex(0);
  pane->setMouseOveredRowIndex(-1);  // the pointer left
  EXPECT_EQ(pane->infoButtonRow(), -1);
}

TEST_F(Pane, DoubleClicksOpenTheEditWindowExceptForDirectRecordings) {
  load({programmeReservation("E1", jst(1, 9), 1, 0), timed("T2", jst(1, 10), 600),
        item({{"object_id", std::string("D3")}, {"type", 0}, {"startTime", quarn::Date{jst(1, 11)}},
              {"duration", int64_t{600}}})});
  make();
  for (int row = 0; row < 3; ++row) {
    const QRect r = pane->tableView()->visualRect(pane->model()->index(row, 0));
    // The row's rectangle is in viewport coordinates, so the events go to the viewport and not to
    // the table. A plain click comes first, as it does with a real pointer.
    QTest::mouseClick(pane->tableView()->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(pane->tableView()->viewport(), Qt::LeftButton, {}, r.center());
  }
  // A default index is invalid, which is what a double-click below the last row amounts to; it
  // must open nothing.
  pane->tableDoubleClicked({});  // outside the rows
  // D3 is missing although it was double-clicked like the others.
  EXPECT_EQ(opened, (std::vector<std::string>{"E1", "T2"}));
}

TEST_F(Pane, TheContextMenuProtectsThroughTheManagerAndTheButtonMakesATimeReservation) {
  load({timed("A1", jst(1, 9), 600), timed("B2", jst(1, 10), 600)});
  make();
  select(1);
  const QList<QAction*> actions = pane->tableView()->actions();
  // An assertion, because the lines below index into the list and rely on this order.
  ASSERT_EQ(actions.size(), 3);  // delete, protect, unprotect
  EXPECT_TRUE(actions[1]->isEnabled());
  // Drops the calls made while loading, so the comparison below can be exact.
  tuner.calls.clear();
  actions[1]->trigger();
  EXPECT_EQ(tuner.calls, (std::vector<std::string>{"update B2"}));
  // The id text "B2" is looked up as the number 0xB2. Protecting sets the priority to 1 and
  // unprotecting puts it back to 0.
  EXPECT_EQ(manager().reservationItemWithObjectId(0xB2)->desiredPriority(), 1);
  actions[2]->trigger();
  EXPECT_EQ(manager().reservationItemWithObjectId(0xB2)->desiredPriority(), 0);
  QTest::mouseClick(pane->findChild<QPushButton*>("addTimerReservation"), Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{"new"}));
}

TEST(DiskUsage, FiguresFromTheDiskSizes) {
  // The shares are 40000 / 100000 and 10240 / 100000. For the time, 60000 - 10240 = 49760 holds 48
  // whole units of 1024, and these are divided by 10.5.
  auto f = mirsk::diskUsageFigures(100000, 40000, 60000, 10240);
  EXPECT_DOUBLE_EQ(f.progress1, 0.4);
  EXPECT_DOUBLE_EQ(f.progress2, 0.1024);
  EXPECT_DOUBLE_EQ(f.remainingTime, 48 / 10.5);
  // 22000 - 500 = 21500 is just short of 21 units of 1024, so 20 count.
  EXPECT_DOUBLE_EQ(mirsk::diskUsageFigures(100000, 0, 22000, 500).remainingTime, 20 / 10.5);
  // A total of zero must give zero shares instead of a division by zero. The free 100 is also less
  // than the 500 to be set aside, and the time stays at 0, not below.
  auto none = mirsk::diskUsageFigures(0, 0, 100, 500);
  EXPECT_EQ(none.progress1, 0);
  EXPECT_EQ(none.progress2, 0);
  EXPECT_EQ(none.remainingTime, 0);
}

TEST_F(Pane, TheBarTakesTheStorageFiguresAndTheConnectedState) {
  make();
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(pane->diskUsageView()->progress1(), 0.4);
  // Nothing is loaded, so nothing is set aside: 60000 holds 58 whole units of 1024.
  EXPECT_DOUBLE_EQ(pane->diskUsageView()->remainingTime(), 58 / 10.5);
  EXPECT_TRUE(pane->diskUsageView()->isConnected());
}

TEST(DiskUsageViewPixels, TheBarIsWhiteThenRedThenBlackAndANarrowViewGoesSmall) {
  app();
  mirsk::DiskUsageView view;
  EXPECT_EQ(view.progress1(), 1.0);  // a full bar until real values come
  view.setProgress1(0.4);
  view.setProgress2(0.1024);
  mirsk::DoubleProgressView* bar = view.diskUsageBar();
  // An active layout could set the bar's size again while it is grabbed, and the pixel positions
  // below hold only for a width of 500.
  view.layout()->setEnabled(false);  // the bar 500 wide, whatever the layout would give it
  bar->resize(500, 10);
  const QImage image = bar->grab().toImage();
  view.layout()->setEnabled(true);
  // Also makes sure that one image pixel is one widget pixel, on which the positions below rely.
  ASSERT_EQ(image.width(), 500);
  auto at = [&](int x) { return QColor(image.pixel(x, 5)); };
  EXPECT_EQ(at(0), QColor(Qt::white));
  EXPECT_EQ(at(199), QColor(Qt::white));
  // White covers 0.4 * 500 = 200 pixels, 0 to 199. Red adds 0.1024 * 500 = 51.2 and ends at 251.2,
  // so pixel 251 is only partly covered and is left unchecked.
  EXPECT_EQ(at(200), QColor(Qt::red));
  EXPECT_EQ(at(250), QColor(Qt::red));
  EXPECT_EQ(at(252), QColor(Qt::black));
  EXPECT_EQ(at(499), QColor(Qt::black));

  view.setIsConnected(true);
  view.resize(600, 40);
  view.show();
  QApplication::processEvents();
  EXPECT_FALSE(view.isSmallMode());
  EXPECT_TRUE(view.showHDDUsage());
  // The switch to small mode lies somewhere between 600 and 400 wide, and it hides the disk usage
  // as well.
  view.resize(400, 40);
  QApplication::processEvents();
  EXPECT_TRUE(view.isSmallMode());
  EXPECT_FALSE(view.showHDDUsage());

  // The text is kept so that the check shows setRemainingTime itself refreshing the label.
  const QString before = view.remainingTimeText()->text();
  view.setRemainingTime(2.5);
  EXPECT_NE(view.remainingTimeText()->text(), before);
  EXPECT_TRUE(view.remainingTimeText()->text().contains("2.5"));
}

}  // namespace
