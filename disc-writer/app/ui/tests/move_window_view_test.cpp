// The "Move" window on Qt's offscreen platform, bound to its controller over the scripted
// engine: its name, its keys (Delete, Ctrl+Return, Ctrl+W), a drop of rows, the stored frame.
#include "disc-writer/app/ui/qt/move_window.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>
#include <filesystem>

#include "disc-writer/app/move/move_progress_controller.h"
#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/move/testing/scripted_qvmc.h"
#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/drive_observer.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "platform/ui/window_identity.h"
#include "tools/testing/offscreen_app.h"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// Keeps each alert's message and answers at once, so no modal dialog ever blocks a test.
class KeptAlerts : public AlertService {
 public:
  int runModal(const quarn::ui::AlertContent& content) override {
    messages.push_back(content.message);
    return answer;
  }
  std::vector<std::string> messages;
  int answer = quarn::ui::kAlertFirstButtonReturn;
};

quarn::Value recording(const std::string& id) {
  return quarn::Dictionary{{"Url", "http://server/rec/" + id}, {"Title", "Programme " + id},
                           {"FileBytes", int64_t{1} << 30}, {"RecordStartTime", 1.7e9},
                           {"RecordEndTime", 1.7e9 + 1800}, {"VideoQuality", "DR"}};
}

// Here the real Qt window is the controller's view, so a test can act at either end: on the
// widgets, checking the controller's state, or on the controller, checking the table.
class MoveWindowViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before any widget is made.
    quarn::testing::offscreenApp();
    ScriptedQvmc::reset();
    setAlertService(&alerts_);
  }
  void TearDown() override {
    // The window refers to the controller and the controller to the observer, so they go in that
    // order.
    window_.reset();
    controller_.reset();
    observer_.stopObserving();
    setAlertService(nullptr);
    defaults_.discard_changes();
    fs::remove_all(home_);
  }
  // Makes the controller and the window together on first use. Until then controller_ is null, so
  // a test calls window() before it uses controller_. After both are reset, the next call makes a
  // new pair from the same defaults.
  MoveWindow& window() {
    if (!window_) {
      controller_ = std::make_unique<MoveWindowController>(bridge_, observer_, defaults_, &center_, &loop_);
      window_ = std::make_unique<MoveWindow>(*controller_, defaults_);
      window_->show();
      // Shortcuts go to the active window.
      window_->activateWindow();
      // An expectation and not an assertion, because a GoogleTest assertion cannot be used in a
      // function that returns a value.
      EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    return *window_;
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    QTableWidget* t = window().table();
    // Column 2 holds the title. Reading the cells shows what the table displays, whatever order
    // the controller holds.
    for (int r = 0; r < t->rowCount(); ++r) out.push_back(t->item(r, 2)->text().toStdString());
    return out;
  }

  const fs::path home_ = fs::temp_directory_path() / ("dw-window-view-" + std::to_string(getpid()));
  KeptAlerts alerts_;
  quarn::UserDefaults defaults_{kDiscWriterDefaultsDomain, (home_ / "defaults").string()};
  quarn::NotificationCenter center_;
  quarn::RunLoop loop_;
  QvMoveCoreManager bridge_{ScriptedQvmc::api(), &center_, &loop_};
  DriveObserver observer_{bridge_, &center_, &loop_};
  std::unique_ptr<MoveWindowController> controller_;
  std::unique_ptr<MoveWindow> window_;
};

TEST_F(MoveWindowViewTest, NamedWindowListsTheHandOverAndDeleteRemovesTheSelectedRows) {
  EXPECT_EQ(quarn::ui::windowIdentity(&window()), "MoveWindowController");
  EXPECT_EQ(window().windowRole(), "MoveWindowController");
  ASSERT_NE(window().findChild<QToolBar*>("MoveWindowToolBar"), nullptr);
  controller_->sendToContents(quarn::Dictionary{{"contents", quarn::Array{recording("a"), recording("b"), recording("c")}}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Programme a", "Programme b", "Programme c"}));
  // The window's title counts the list, so three recordings put a 3 in it.
  EXPECT_NE(window().windowTitle().toStdString().find('3'), std::string::npos);
  // Column 5 holds the size; 1 << 30 bytes read 1.00 GB.
  EXPECT_EQ(window().table()->item(0, 5)->text().toStdString(), "1.00 GB");

  window().table()->selectRow(1);
  // The row selected in the table has to reach the controller, since the deletion works on the
  // controller's selection.
  EXPECT_EQ(controller_->state().selectedRows, std::vector<size_t>{1});
  QTest::keyClick(window().table(), Qt::Key_Delete);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Programme a", "Programme c"}));
}

TEST_F(MoveWindowViewTest, RowsDraggedAsMoveItemAndDroppedBetweenRowsMove) {
  controller_ = nullptr;
  // Called for its effect: it makes the controller that the next line uses.
  window();
  controller_->sendToContents(quarn::Dictionary{
      {"contents", quarn::Array{recording("0"), recording("1"), recording("2"), recording("3")}}});
  QTableWidget* table = window().table();
  // The drag's data: the selected rows as "MoveItem".
  table->clearSelection();
  table->selectRow(3);
  // Gives an index for each selected cell, so one row appears several times here; the drag's data
  // must still name row 3 once.
  QModelIndexList indexes = table->selectionModel()->selectedIndexes();
  // The model hands over a new object that the caller owns. It has to outlive the three events
  // below, which only point to it.
  std::unique_ptr<QMimeData> data(table->model()->mimeData(indexes));
  ASSERT_TRUE(data);
  ASSERT_TRUE(data->hasFormat("MoveItem"));
  quarn::Value rowsDragged;
  ASSERT_TRUE(quarn::from_json(data->data("MoveItem").toStdString(), &rowsDragged));
  EXPECT_EQ(rowsDragged, quarn::Value(quarn::Array{3}));
  // Dropped just above row 1.
  const QRect row1 = table->visualRect(table->model()->index(1, 2));
  // One pixel below the row's top edge, Qt takes the position as above the row; at its centre it
  // would mean the row itself.
  const QPoint at(row1.center().x(), row1.top() + 1);
  QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  // Drag events go to the viewport, the widget under the pointer in a scrolling view. Enter, move
  // and drop are sent in the order a real drag has, and each is handled before sendEvent returns.
  QCoreApplication::sendEvent(table->viewport(), &enter);
  QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(table->viewport(), &move);
  // Qt delivers a drop only where the last move was accepted, so the test stops here if it was
  // not.
  ASSERT_TRUE(move.isAccepted());
  QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(table->viewport(), &drop);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Programme 0", "Programme 3", "Programme 1", "Programme 2"}));
  // The moved row stays selected at its new place, row 1.
  EXPECT_EQ(controller_->state().selectedRows, std::vector<size_t>{1});
}

TEST_F(MoveWindowViewTest, CtrlReturnStartsTheMoveOnceTheDiscTakesIt) {
  controller_ = nullptr;
  window();
  QTest::keyClick(&window(), Qt::Key_Return, Qt::ControlModifier);
  // The button clicks a moment after its shortcut, so looking for alerts straight away would prove
  // nothing.
  QTest::qWait(150);
  EXPECT_TRUE(alerts_.messages.empty()) << "nothing listed, no drive: the start button is off";
  // A drive with a blank BD-RE that must be formatted.
  ScriptedQvmc::state().driveCount = 1;
  ScriptedQvmc::state().driveInfo = [](uint32_t, uint32_t, QVMC_DRIVE_INFO* info) {
    info->capability[0] = info->capability[1] = 1;
    return QVMC_S_OK;
  };
  QVMC_MEDIA_INFO& m = ScriptedQvmc::state().media;
  m.discType = QVMC_DISC_BDRE;
  m.needsFormat = m.canFormat = 1;
  m.freeBytes = m.totalBytes = 25'000'000'000;
  m.physicalSize = 12;
  m.layerCount = 1;
  ScriptedQvmc::state().selectCode = 1;
  ScriptedQvmc::state().selectResult = 4;
  ASSERT_TRUE(controller_->show());
  controller_->sendToContents(quarn::Dictionary{{"contents", quarn::Array{recording("a")}}});
  // Two things have to come together, the drive list and the selection's answer, and both arrive
  // through the loop. Each pass asks for the drives again, up to 1000 times.
  for (int i = 0; i < 1000 && !controller_->state().startEnabled; ++i) {
    observer_.startObserving(observer_.formatType());
    loop_.run_once(5);
  }
  // The widget itself is checked, not only the controller's state, since the shortcut works
  // through the button and a disabled button ignores it.
  ASSERT_TRUE(window().findChild<QPushButton*>("StartMove")->isEnabled()) << controller_->state().driveStateKey;
  // The move job the host makes; its format confirmation answered No ends the move there.
  MoveProgressController::Environment env;
  env.bridge = &bridge_;
  env.window = controller_.get();
  env.center = &center_;
  env.defaults = &defaults_;
  MoveProgressController job(env);
  controller_->setMoveJob(&job, nullptr);
  alerts_.answer = quarn::ui::kAlertSecondButtonReturn;
  // The start panel was the active window meanwhile.
  window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
  QTest::keyClick(&window(), Qt::Key_Return, Qt::ControlModifier);
  // The button clicks a moment after its shortcut.
  for (int i = 0; i < 100 && alerts_.messages.empty(); ++i) QTest::qWait(10);
  // Exactly one message: the key press started the job once, and the refused confirmation brought
  // no further alert.
  EXPECT_EQ(alerts_.messages, std::vector<std::string>{localizedString("MSG_MOVE_START")});
  EXPECT_FALSE(controller_->isMoving());
  // The job is destroyed at the end of this test, before the controller, which must not keep a
  // pointer to it.
  controller_->setMoveJob(nullptr, nullptr);
}

TEST_F(MoveWindowViewTest, CtrlWClosesStoringTheTitleAndTheFrame) {
  window().resize(640, 400);
  // Typed as keys, so the title reaches the controller through the field's own signals.
  QTest::keyClicks(window().findChild<QWidget*>("DiscTitle"), "Trip");
  QTest::keyClick(&window(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(defaults_.string("DISC_TITLE"), "Trip");
  // If no frame was stored, the size check below would test only the default.
  ASSERT_TRUE(defaults_.contains(kMoveWindowFrameKey));
  // A new window takes the stored frame.
  window_.reset();
  controller_.reset();
  EXPECT_EQ(window().size(), QSize(640, 400));
  EXPECT_EQ(window().findChild<QLineEdit*>("DiscTitle")->text().toStdString(), "Trip");
}

}  // namespace
}  // namespace tolva
