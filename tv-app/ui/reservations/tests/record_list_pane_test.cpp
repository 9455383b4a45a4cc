// The recordings pane offscreen over the list of recordings with a fake tuner: the sidebar and
// the keyword filter, sorting twice on duration, the selection across a refresh, the delete
// refusal while recording, the delete keys, protection edits and double-clicks, and the
// hand-off to the disc writer (its menu item, the dragged rows' pasteboard, and a disc-writer
// stand-in process that receives the selections).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <stdlib.h>

#include <deque>
#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "tools/testing/disc_writer_peer.h"
#include "tv-app/shell/disc_writer.h"
#include "tv-app/model/channel.h"
#include "tv-app/model/media_content_list.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/model/reservation_item.h"
#include <sys/stat.h>
#include "tv-app/ui/reservations/record_list_pane.h"
#include "tools/testing/offscreen_app.h"

namespace {

using mirsk::MediaContent;
using mirsk::MediaContentList;
using mirsk::MediaContentRef;
using mirsk::RecordListViewController;

// The fixed current time, in seconds, that SetUp gives the guide clock. Recordings are dated as
// offsets from it, so ages such as "ten days old" and the expected orders do not depend on the day
// the tests run.
constexpr double kNow = 1797400000;

QApplication& app() { return quarn::testing::offscreenApp(); }

// The defaults describe a finished half-hour recording that began an hour before kNow, so a test
// names just the fields it is about. Designated initializers must follow the declaration order, so
// moving a field here can stop the tests from compiling.
struct Rec {
  std::string id;
  double start = kNow - 3600;
  int64_t duration = 1800;
  std::string title = "録画";
  bool recording = false;
  std::string description = "";
  int64_t totalSize = 0;
};

// The id goes into both object_id and the res URL, which lets the disc-writer tests recognise a
// recording by its URL alone. The title is given twice, as dc_title and as the program's
// eventName, while the description exists only inside the program dictionary.
MediaContentRef rec(const Rec& r) {
  return MediaContent::initWithInfo({{"object_id", r.id},
                                     {"dc_title", r.title},
                                     {"res", "http://127.0.0.1:50125/" + r.id},
                                     {"res_duration", r.duration},
                                     {"dc_date", quarn::Date{r.start}},
                                     {"recordingState", r.recording},
                                     {"recordedTotalSize", r.totalSize},
                                     {"program", quarn::Dictionary{{"eventName", r.title},
                                                                   {"eventDescription", r.description}}}});
}

// Each test fills the shared list with add(), builds the pane with make(), and then reads the
// vectors into which the fake links and the fake tuner write. The list, its hooks and sources, the
// defaults and the clock are global to the process, so SetUp and TearDown both reset them to keep
// tests independent.
class RecordPane : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt requires the application object to exist before the first widget is constructed.
    app();
    MediaContentList::destroySharedInstance();
    // Settings stored during one test would otherwise carry over to the pane of the next.
    quarn::UserDefaults::reset_standard();
    mirsk::setGuideNowForTesting([] { return kNow; });
    MediaContentList::Hooks hooks;
    // Work the list defers is parked in queue_ and not run by these tests. A test that changes the
    // list after make() therefore refreshes the pane itself, by posting the update notification or
    // calling updateTable().
    hooks.mainAsync = [this](std::function<void()> f) {
      std::lock_guard<std::mutex> g(lock_);
      queue_.push_back(std::move(f));
    };
    // A copy of the same closure, so background work is parked in the same queue as main-thread
    // work, in the order it was posted.
    hooks.background = hooks.mainAsync;
    // Delayed work is dropped, so no timer can fire in the middle of a test.
    hooks.mainAfter = [](std::chrono::milliseconds, std::function<void()>) {};
    MediaContentList::setHooksForTesting(hooks);
    MediaContentList::Sources sources;
    // Stands in for the tuner's delete and records the id. The lock allows a call from another
    // thread; the delete test reads the vector only after waitForActions().
    sources.removeMediaContent = [this](const MediaContent& c) {
      std::lock_guard<std::mutex> g(lock_);
      removed.push_back(c.object_id());
      return 0;
    };
    MediaContentList::setSources(sources);
  }
  void TearDown() override {
    // The pane goes first: its links capture this fixture, and it displays the shared list that is
    // destroyed below.
    pane.reset();
    quarn::testing::stop_disc_writer_peers(quarn::testing::home());
    ::unsetenv("QUARN_LIBEXEC_DIR");
    QApplication::processEvents();
    MediaContentList::destroySharedInstance();
    MediaContentList::setHooksForTesting({});
    MediaContentList::setSources({});
    mirsk::setGuideNowForTesting({});
  }
  // Changes only the shared list. Before make() that is enough; afterwards the pane needs a
  // refresh before its rows can be relied on.
  void add(std::initializer_list<Rec> recs) {
    for (const Rec& r : recs) MediaContentList::sharedInstance().addMediaContent(rec(r));
  }
  // The links read the fixture's fields when they are called, not when the pane is built, so a
  // test can change remote, discBurnable or recordingNow afterwards and the same pane sees the new
  // value. Calling make() again builds the new pane before the assignment destroys the old one.
  RecordListViewController& make() {
    RecordListViewController::Links links;
    links.play = [this](const MediaContentRef& c) { played.push_back(c->object_id()); };
    // Answers yes and counts the question, so the counter shows whether the pane got as far as
    // asking.
    links.confirmDelete = [this] {
      ++confirmations;
      return true;
    };
    links.errorAlert = [this](const std::string& key) { alerts.push_back(key); };
    // One call appends one entry to edits and one to labels, so the two stay parallel. A
    // dictionary without a label is recorded as "-".
    links.editMediaContent = [this](const MediaContent& c, const quarn::Dictionary& d) {
      edits.push_back(c.object_id() + (mirsk::plist::boolean(d, "protection") ? " on" : " off"));
      labels.push_back(mirsk::plist::string(d, "label").value_or("-"));
    };
    // Both storage queries answer before they return, so no callback is left pending when a test
    // ends.
    links.storage.capacity = [](std::function<void(int64_t, int64_t, int64_t)> done) { done(0, 0, 0); };
    links.storage.state = [](std::function<void(int, uint8_t)> done) { done(1, 0); };
    links.isRemoteReservation = [this] { return remote; };
    links.isNetworkTunerBox = [] { return true; };
    links.connectedTunerDiscBurnable = [this] { return discBurnable; };
    links.connectedTunerModelName = [this] { return std::optional<std::string>(modelName); };
    links.isPairedInLocalTuner = [this] { return pairedLocal; };
    links.recordingReservationItems = [this] { return recordingNow; };
    pane = std::make_unique<RecordListViewController>(links);
    // The mouse tests take their click positions from cell and header rectangles, so the pane
    // needs a fixed size, must be shown, and must have its pending layout events processed first.
    pane->resize(1000, 300);
    pane->show();
    QApplication::processEvents();
    return *pane;
  }
  std::vector<std::string> rowIds() {
    std::vector<std::string> ids;
    for (const MediaContentRef& c : pane->contents()) ids.push_back(c->object_id());
    return ids;
  }
  // Adds the whole row to the current selection instead of replacing it: select(0) then select(1)
  // leaves both selected. A test that wants a fresh selection calls clearSelection() first.
  void select(int row) {
    pane->tableView()->selectionModel()->select(pane->model()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The sidebar has two levels, sections at the top and entries beneath, so (0, 1) is the second
  // entry of the first section. The cast relies on the view's model being a QStandardItemModel.
  QModelIndex sidebarChild(int top, int child) {
    auto* m = static_cast<QStandardItemModel*>(pane->sidebarOutlineView()->model());
    return m->index(child, 0, m->index(top, 0));
  }

  // Guards queue_ and removed, the two containers that the list's hooks and sources write to.
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> removed, played, alerts, edits, labels;
  int confirmations = 0;
  bool remote = false;
  bool discBurnable = false, pairedLocal = false;
  std::vector<mirsk::ReservationItemRef> recordingNow;
  std::string modelName = "NTX-B900T";
  std::unique_ptr<RecordListViewController> pane;
};

TEST_F(RecordPane, TheSidebarAndTheKeywordFilterTheList) {
  // The four recordings separate the filters: "old" has the keyword but is ten days old, "new1"
  // has it in the title, "new2" only in the description, and "other" is recent without it.
  add({{.id = "old", .start = kNow - 10 * 86400, .title = "ニュース"},
       {.id = "new1", .start = kNow - 3600, .title = "ニュース７"},
       {.id = "new2", .start = kNow - 7200, .title = "天気", .description = "あすのニュース"},
       {.id = "other", .start = kNow - 1800, .title = "映画"}});
  make();
  auto* m = pane->sidebarOutlineView()->model();
  ASSERT_EQ(m->rowCount(), 2);  // "Common", "Genre"
  EXPECT_EQ(m->rowCount(m->index(0, 0)), 2);
  EXPECT_EQ(m->rowCount(m->index(1, 0)), 13);
  EXPECT_EQ(m->index(1, 0).data().toString().toStdString(), mirsk::localizedString("Genre"));
  // A section heading only groups its entries; if it could be selected, the list would have a
  // filter with no meaning.
  EXPECT_FALSE(m->flags(m->index(1, 0)) & Qt::ItemIsSelectable);
  EXPECT_EQ(pane->leftAreaSelectedItem(), mirsk::localizedString("AllProgram"));
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"other", "new1", "new2", "old"}));  // newest first

  pane->sidebarOutlineView()->setCurrentIndex(sidebarChild(0, 1));  // recent recordings
  EXPECT_EQ(pane->leftAreaSelectedItem(), mirsk::localizedString("RecentRecordProgram"));
  // The keyword narrows the sidebar's choice instead of replacing it: the recent entry rules out
  // "old", and the keyword then rules out "other". The count text below follows the filtered rows.
  pane->searchField()->setText(QString::fromUtf8("ニュース"));  // as typed: each change filters
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"new1", "new2"}));
  EXPECT_EQ(pane->recContentsCount(), "2 " + mirsk::localizedString("ListItemCount"));
}

TEST_F(RecordPane, SortingTwiceOnDurationGoesUpThenDownWithTiesByDate) {
  add({{.id = "a", .start = kNow - 100, .duration = 600},
       {.id = "b", .start = kNow - 200, .duration = 60},
       {.id = "c", .start = kNow - 300, .duration = 600}});
  make();
  QHeaderView* header = pane->tableView()->horizontalHeader();
  // Column 4 is the duration. The click lands in the middle of the section because a press near
  // its edge would start a column resize instead of a sort.
  const QPoint at(header->sectionViewportPosition(4) + header->sectionSize(4) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  const auto first = rowIds();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  const auto second = rowIds();
  // One click order or the other comes first, depending on the header's starting direction.
  const std::vector<std::string> up{"b", "c", "a"}, down{"a", "c", "b"};
  EXPECT_TRUE((first == up && second == down) || (first == down && second == up));
  // Setting the direction outright pins the ascending order, which the either-way check above
  // leaves open.
  header->setSortIndicator(4, Qt::AscendingOrder);
  EXPECT_EQ(rowIds(), up);
}

TEST_F(RecordPane, ASelectionStaysAfterARefreshThatAddsARecording) {
  add({{.id = "a", .start = kNow - 100}, {.id = "b", .start = kNow - 200}});
  make();
  select(1);  // "b"
  // "c" is the newest, so it enters at row 0 and pushes "b" from row 1 to row 2. A selection kept
  // by row number would end up on "a".
  add({{.id = "c", .start = kNow - 10}});
  quarn::NotificationCenter::default_center().post(mirsk::kMediaContentListUpdatedNotification);
  QApplication::processEvents();
  EXPECT_EQ(rowIds(), (std::vector<std::string>{"c", "a", "b"}));
  std::set<int> rows;
  for (const QModelIndex& i : pane->tableView()->selectionModel()->selectedRows()) rows.insert(i.row());
  EXPECT_TRUE(rows.count(2)) << "b is at row 2 now";
}

TEST_F(RecordPane, DeletingIsRefusedWhileRecordingAndTheKeysNeedNoModifier) {
  add({{.id = "a"}, {.id = "b", .start = kNow - 100}});
  make();
  // "b" started 100 seconds before kNow and "a" an hour before, so row 0 is "b".
  select(0);
  QTest::keyClick(pane->tableView(), Qt::Key_Delete, Qt::ControlModifier);
  QTest::keyClick(pane->tableView(), Qt::Key_Delete, Qt::MetaModifier);
  EXPECT_EQ(confirmations, 0);
  QTest::keyClick(pane->tableView(), Qt::Key_Delete);
  EXPECT_EQ(confirmations, 1);
  // The removal is checked only after the pane's pending actions have finished.
  pane->waitForActions();
  EXPECT_EQ(removed, (std::vector<std::string>{"b"}));

  add({{.id = "live", .recording = true}});
  pane->updateTable();
  select(0);
  // Backspace deletes as well. The refusal comes before the question: the alert is recorded while
  // confirmations stays at 1 from the earlier delete.
  QTest::keyClick(pane->tableView(), Qt::Key_Backspace);
  EXPECT_EQ(alerts, (std::vector<std::string>{"BlockDeleteContentsRecording"}));
  EXPECT_EQ(confirmations, 1);
}

TEST_F(RecordPane, ProtectionEditsAndDoubleClicksThatPlay) {
  add({{.id = "a", .start = kNow - 100}, {.id = "b", .start = kNow - 200}});
  make();
  select(0);
  select(1);
  pane->protectSelectedContents();
  pane->unProtectSelectedContents();
  // One edit goes out per selected row, and the selection survives the first call, so two rows and
  // two calls give four edits.
  EXPECT_EQ(edits, (std::vector<std::string>{"a on", "b on", "a off", "b off"}));

  const QRect r = pane->tableView()->visualRect(pane->model()->index(1, 2));
  // The single click must not play anything: after it and the double-click, "b" appears once.
  QTest::mouseClick(pane->tableView()->viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(pane->tableView()->viewport(), Qt::LeftButton, {}, r.center());
  // A default-constructed index is invalid, as when a double-click lands below the last row.
  pane->tableDoubleClicked({});  // no row
  EXPECT_EQ(played, (std::vector<std::string>{"b"}));
  remote = true;
  QTest::mouseDClick(pane->tableView()->viewport(), Qt::LeftButton, {}, r.center());
  EXPECT_EQ(played, (std::vector<std::string>{"b"}));
}

TEST_F(RecordPane, TheHoveredRowsPlayButtonPlaysExceptInRemoteReservationMode) {
  add({{.id = "a", .start = kNow - 100}, {.id = "b", .start = kNow - 200}});
  make();
  const QRect cell = pane->tableView()->visualRect(pane->model()->index(1, 1));  // playStateColumn
  // Half a cell height in from the left edge and vertically centred: a cell at x 20 with height 24
  // is clicked at x 32.
  const QPoint button(cell.x() + cell.height() / 2, cell.center().y());
  // The move comes first because the button belongs to the hovered row; the next check confirms
  // that row 1 is the hovered one before the click.
  QTest::mouseMove(pane->tableView()->viewport(), button);
  EXPECT_EQ(pane->mouseOveredRowIndex(), 1);
  QTest::mouseClick(pane->tableView()->viewport(), Qt::LeftButton, {}, button);
  EXPECT_EQ(played, (std::vector<std::string>{"b"}));
  remote = true;
  QTest::mouseClick(pane->tableView()->viewport(), Qt::LeftButton, {}, button);
  EXPECT_EQ(played, (std::vector<std::string>{"b"}));
}

TEST_F(RecordPane, ThePopoverKeepsTheLabelToFortyCharactersAndSavesOnClose) {
  add({{.id = "a", .start = kNow - 100}});
  make();
  pane->setMouseOveredRowIndex(0);
  pane->showInfo(0);
  QWidget* popover = pane->detailPopover();
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isVisible());
  // Found by object name, so renaming the field in the pane makes this null and stops the test
  // here.
  auto* label = popover->findChild<QLineEdit*>("recContentLabel");
  ASSERT_TRUE(label);
  QTest::keyClicks(label, QString(41, 'x'));
  EXPECT_EQ(label->text(), QString(40, 'x'));  // the 41st character is removed at once
  // Closing is what saves, and the edit is complete only after waitForActions(). The single entry
  // in labels shows that typing 41 characters sent nothing along the way.
  popover->close();
  pane->waitForActions();
  EXPECT_EQ(labels, (std::vector<std::string>{std::string(40, 'x')}));

  // Unchanged, closing sends nothing.
  labels.clear();
  pane->showInfo(0);
  pane->detailPopover()->close();
  pane->waitForActions();
  EXPECT_TRUE(labels.empty());
}

// The context menu's actions with a tag (their data).
std::vector<int> taggedActions(QWidget* table) {
  // An action with no data returns an invalid QVariant and is skipped, so an empty result means
  // neither disc-writer entry is in the menu.
  std::vector<int> tags;
  for (QAction* a : table->actions())
    if (a->data().isValid()) tags.push_back(a->data().toInt());
  return tags;
}

TEST_F(RecordPane, TheDiscWriterItemAndTheDragNeedADiscBurnableTunerAndLocalPairingForTwoModels) {
  add({{.id = "a", .start = kNow - 100}});
  // The first case is refused for the tuner alone, even with local pairing. NTX-M100 goes from
  // refused to offered when only the pairing changes, and NTX-B900T is offered without it.
  struct Case {
    bool burnable;
    const char* model;
    bool local;
    bool offered;
  } cases[] = {
      {false, "NTX-B900T", true, false}, {true, "NTX-KQ730", false, false}, {true, "NTX-M100", false, false},
      {true, "NTX-M100", true, true},    {true, "NTX-B900T", false, true},
  };
  for (const Case& c : cases) {
    discBurnable = c.burnable;
    modelName = c.model;
    pairedLocal = c.local;
    // The pane is built after the three fields are set, so whatever it reads while loading already
    // belongs to this case.
    make();
    SCOPED_TRACE(std::string(c.model) + (c.burnable ? " burnable" : "") + (c.local ? " local" : ""));
    EXPECT_EQ(pane->offersDiscBurn(), c.offered);
    const QModelIndex row = pane->model()->index(0, 0);
    EXPECT_EQ(bool(pane->model()->flags(row) & Qt::ItemIsDragEnabled), c.offered);
    if (!c.offered) {
      EXPECT_TRUE(taggedActions(pane->tableView()).empty());
      // With no mime data, Qt's item view does not start a drag.
      EXPECT_EQ(pane->model()->mimeData({row}), nullptr);
      continue;
    }
    EXPECT_EQ(taggedActions(pane->tableView()), (std::vector<int>{mirsk::kDiscBurnSeparatorTag, mirsk::kDiscBurnMenuItemTag}));
    EXPECT_TRUE(pane->tableView()->actions()[pane->tableView()->actions().size() - 2]->isSeparator());
    // Enabled only with a selection.
    EXPECT_FALSE(pane->discBurnAction()->isEnabled());
    select(0);
    EXPECT_TRUE(pane->discBurnAction()->isEnabled());
    pane->tableView()->clearSelection();
    EXPECT_FALSE(pane->discBurnAction()->isEnabled());
  }
}

TEST_F(RecordPane, DraggedRowsCarryTheirRecordingDictionariesAsMediaContentItem) {
  add({{.id = "new", .start = kNow - 100, .totalSize = 5000},
       {.id = "mid", .start = kNow - 200},
       {.id = "old", .start = kNow - 300, .totalSize = 7000}});
  discBurnable = true;
  make();
  ASSERT_EQ(rowIds(), (std::vector<std::string>{"new", "mid", "old"}));
  // Row 2 comes before row 0, and row 0 appears twice through different columns, as a view hands
  // over one index per selected cell. The result must be sorted by row and free of repeats.
  QModelIndexList dragged{pane->model()->index(2, 3), pane->model()->index(0, 2), pane->model()->index(0, 5)};
  // mimeData() hands ownership to its caller, hence the unique_ptr.
  std::unique_ptr<QMimeData> data(pane->model()->mimeData(dragged));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->formats(), QStringList{mirsk::kMediaContentItemType});
  const auto contents = mirsk::discBurnContentsFromPasteboard(data->data(mirsk::kMediaContentItemType).toStdString());
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->size(), 2u);  // rows 0 and 2, in row order, each once
  EXPECT_EQ(*contents->at(0).find("Url"), quarn::Value("http://127.0.0.1:50125/new"));
  EXPECT_EQ(*contents->at(0).find("FileBytes"), quarn::Value(5000));
  EXPECT_TRUE(contents->at(0).find("RecordStartTime")->is_date());
  EXPECT_EQ(*contents->at(1).find("Url"), quarn::Value("http://127.0.0.1:50125/old"));
  // The tuner stopped being disc-burnable since the pane loaded: the drag is refused.
  discBurnable = false;
  EXPECT_EQ(pane->model()->mimeData(dragged), nullptr);
}

TEST_F(RecordPane, SelectionsWaitForTheLaunchedDiscWritersWindowThenGoAtOnceWhileItRuns) {
  const std::string home = quarn::testing::home();
  ASSERT_TRUE(quarn::testing::install_disc_writer_peer(home));
  add({{.id = "a", .start = kNow - 100}, {.id = "b", .start = kNow - 200}, {.id = "c", .start = kNow - 300}});
  discBurnable = true;
  make();
  const auto runUntil = [](const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      quarn::RunLoop::main().run_once(10);
    }
    return true;
  };
  const auto received = [&] {
    std::vector<std::vector<std::string>> out;
    for (const quarn::Value& info : quarn::testing::disc_writer_peer_received(home)) {
      out.emplace_back();
      for (const quarn::Value& d : *info.find("contents")->array()) out.back().push_back(*d.find("Url")->string());
    }
    return out;
  };
  const std::string url = "http://127.0.0.1:50125/";

  // Two requests before the launched disc writer announces its window: one notification, the
  // first request's recordings (in row order) then the second's.
  select(1);
  select(0);
  pane->discBurnAction()->trigger();
  EXPECT_TRUE(pane->discWriter().observing());
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !quarn::testing::disc_writer_peer_started(home).empty(); }));
  pane->tableView()->clearSelection();
  select(2);
  pane->discBurnAction()->trigger();
  ASSERT_TRUE(pane->discWriter().waitingContents());
  // Two recordings from the first request plus one from the second, held together until the window
  // is announced.
  EXPECT_EQ(pane->discWriter().waitingContents()->size(), 3u);
  ASSERT_TRUE(runUntil([&] { return !received().empty(); }));
  EXPECT_EQ(received(), (std::vector<std::vector<std::string>>{{url + "a", url + "b", url + "c"}}));
  EXPECT_FALSE(pane->discWriter().waitingContents());
  EXPECT_FALSE(pane->discWriter().observing());

  // Running: sent at once, nothing kept, nothing observed, nothing launched.
  pane->discBurnAction()->trigger();
  EXPECT_FALSE(pane->discWriter().waitingContents());
  EXPECT_FALSE(pane->discWriter().observing());
  ASSERT_TRUE(quarn::testing::wait_for([&] { return received().size() == 2; }));
  EXPECT_EQ(received()[1], std::vector<std::string>{url + "c"});
  // Three requests, one launch.
  EXPECT_EQ(quarn::testing::disc_writer_peer_started(home).size(), 1u);
}

// A recording still being recorded (no date yet, no length) beside a finished one: without the
// reservation recording it, its window is unknown, so only the finished one goes and the viewer
// is told why; with that reservation both go, the first from the reservation's start to its end.
TEST_F(RecordPane, ARecordingInProgressGoesToTheDiscWriterWithItsRealTimesOrWaitsForItsEnd) {
  const std::string empty = quarn::testing::home() + "/empty-libexec";  // no disc writer to launch
  ::mkdir(empty.c_str(), 0700);
  ::setenv("QUARN_LIBEXEC_DIR", empty.c_str(), 1);
  // A start of 0 makes "now" the oldest, so it sorts below "done" and is row 1.
  add({{.id = "now", .start = 0, .duration = 0, .recording = true}, {.id = "done", .start = kNow - 7200}});
  discBurnable = true;
  make();
  ASSERT_EQ(rowIds(), (std::vector<std::string>{"done", "now"}));
  select(0);
  select(1);
  pane->discBurnAction()->trigger();
  EXPECT_EQ(alerts, std::vector<std::string>{mirsk::kDiscBurnInProgressRefusal});
  ASSERT_TRUE(pane->discWriter().waitingContents());
  // Only "done" is kept, and with no disc writer to launch it stays waiting, which matters for the
  // count after the second request.
  ASSERT_EQ(pane->discWriter().waitingContents()->size(), 1u);
  EXPECT_EQ(*pane->discWriter().waitingContents()->at(0).find("Url"), quarn::Value("http://127.0.0.1:50125/done"));

  // It starts 600 seconds before kNow and lasts 3600, so it ends at kNow + 3000, the end time
  // checked below.
  recordingNow = {mirsk::ReservationItem::reservationItemWithInfo(
      {{"type", int64_t{2}}, {"startTime", quarn::Value(quarn::Date{kNow - 600})}, {"duration", 3600}})};
  alerts.clear();
  pane->discBurnAction()->trigger();
  EXPECT_TRUE(alerts.empty());
  const std::optional<quarn::Array> waiting = pane->discWriter().waitingContents();
  ASSERT_TRUE(waiting);
  // Requests are appended without removing repeats: "done" from the first, then "done" and "now"
  // from the second, which puts "now" at index 2.
  ASSERT_EQ(waiting->size(), 3u);  // the earlier request's and these two
  const quarn::Value& now = waiting->at(2);
  EXPECT_EQ(*now.find("Url"), quarn::Value("http://127.0.0.1:50125/now"));
  EXPECT_EQ(now.find("RecordStartTime")->date()->seconds, kNow - 600);
  EXPECT_EQ(now.find("RecordEndTime")->date()->seconds, kNow + 3000);
  EXPECT_EQ(*now.find("IsRecording"), quarn::Value(true));
}

}  // namespace
