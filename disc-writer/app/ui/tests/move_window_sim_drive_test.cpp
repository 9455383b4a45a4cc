// The move window's drive pop-up, drive state and start button over the real move engine and
// two simulated drives (a blank BD-RE, a blank DVD-RW), following the tray, an eject, an
// insertion and the removal of a drive.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/drive_observer.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/ui/move_window_controller.h"
#include "disc-writer/app/util/app_utilities.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/drive/mmc/tests/drive_fixture.h"
#include "disc-writer/udf/dao/dao_fs_proxy.h"
#include "disc-writer/udf/logical_volume.h"
#include "platform/defaults/user_defaults.h"

namespace tolva {
namespace {

class StateView : public MoveWindowView {
 public:
  void render(const MoveWindowState& state) override { last = state; }
  void bringToFront() override {}
  void runStartPanel(const std::function<void(std::function<void()>)>& begin) override {
    std::atomic<bool> done{false};
    begin([&done] { done = true; });
    while (!done) quarn::RunLoop::main().run_once(10);
  }
  void terminate() override {}
  MoveWindowState last;
};

class AlertKeys : public AlertService {
 public:
  int runModal(const quarn::ui::AlertContent& content) override {
    messages.push_back(content.message);
    return quarn::ui::kAlertFirstButtonReturn;
  }
  std::vector<std::string> messages;
};

class MoveWindowOnSimDrives : public drive_test::DriveModule {
 protected:
  std::string declare() override { return "bd-re:" + home_ + "/BD,dvd-rw:" + home_ + "/DVD"; }
  void SetUp() override {
    DriveModule::SetUp();
    InstallLogicalVolume();
    InstallDAOFileSystem();
    setAlertService(&alerts_);
    defaults_ = std::make_unique<quarn::UserDefaults>(kDiscWriterDefaultsDomain, home_ + "/defaults");
    bridge_ = std::make_unique<QvMoveCoreManager>(qvmcEngineApi());
    observer_ = std::make_unique<DriveObserver>(*bridge_);
    controller_ = std::make_unique<MoveWindowController>(*bridge_, *observer_, *defaults_);
    controller_->setView(&view_);
  }
  void TearDown() override {
    controller_.reset();
    observer_->stopObserving();
    observer_.reset();
    bridge_->stop();
    bridge_.reset();
    setAlertService(nullptr);
    defaults_->discard_changes();
    SetMediumFileSystemPeers(nullptr);
    DriveModule::TearDown();
  }
  // Runs the main loop until the window shows that drive state, not waiting (or 30 s passed).
  bool shows(const std::string& key) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      quarn::RunLoop::main().run_once(20);
      if (view_.last.driveStateKey == key && !view_.last.waiting && !controller_->selectionPending()) return true;
    }
    return false;
  }
  // The drives in the order declared.
  drive_test::SimDrive& bdRe() { return *sims_[0]; }
  drive_test::SimDrive& dvdRw() { return *sims_[1]; }

  AlertKeys alerts_;
  StateView view_;
  std::unique_ptr<quarn::UserDefaults> defaults_;
  std::unique_ptr<QvMoveCoreManager> bridge_;
  std::unique_ptr<DriveObserver> observer_;
  std::unique_ptr<MoveWindowController> controller_;
};

TEST_F(MoveWindowOnSimDrives, PopUpStateAndStartFollowTheDiscs) {
  ASSERT_TRUE(controller_->show());
  // BD: both drives listed, the BD-RE's first; its blank disc must be formatted.
  ASSERT_TRUE(shows("MSG_MOVE_DRIVE_STATE_NEED_FORMATTED")) << view_.last.driveStateKey;
  EXPECT_EQ(view_.last.drives.size(), 2u);
  EXPECT_EQ(view_.last.selectedDriveIndex, 0);
  EXPECT_EQ(view_.last.discType, "BD-RE");
  EXPECT_FALSE(view_.last.startEnabled) << "nothing listed";
  controller_->sendToContents(quarn::Dictionary{{"contents", quarn::Array{quarn::Dictionary{
      {"Url", "http://server/rec/1"}, {"Title", "One"}, {"FileBytes", int64_t{1} << 30},
      {"RecordStartTime", 1.7e9}, {"RecordEndTime", 1.7e9 + 600}, {"VideoQuality", "DR"}}}}});
  EXPECT_TRUE(view_.last.startEnabled);

  // Out and back in: ejected, then the tray opened and closed on a new disc.
  bdRe().apply(R"({"eject":true})");
  ASSERT_TRUE(shows("MSG_MOVE_DRIVE_STATE_NO_DISC")) << view_.last.driveStateKey;
  EXPECT_FALSE(view_.last.startEnabled);
  EXPECT_EQ(view_.last.discType, "");
  bdRe().apply(R"({"tray":"open"})");
  bdRe().apply(R"({"insert":"bd-re"})");
  bdRe().apply(R"({"tray":"close"})");
  ASSERT_TRUE(shows("MSG_MOVE_DRIVE_STATE_NEED_FORMATTED")) << view_.last.driveStateKey;
  EXPECT_TRUE(view_.last.startEnabled);

  // DVD: the BD-RE does not suit; the DVD-RW drive's disc does.
  controller_->formatChosen(kFormatTagDVD);
  ASSERT_TRUE(shows("MSG_MOVE_DRIVE_STATE_BD_INSERTED")) << view_.last.driveStateKey;
  EXPECT_FALSE(view_.last.startEnabled);
  controller_->driveChosen(1);
  const auto dvdReady = [&] {
    return shows("MSG_MOVE_DRIVE_STATE_NEED_FORMATTED") || shows("MSG_MOVE_DRIVE_STATE_CAN_MOVE");
  };
  ASSERT_TRUE(dvdReady()) << view_.last.driveStateKey;
  EXPECT_EQ(view_.last.discType, "DVD-RW");
  EXPECT_TRUE(view_.last.startEnabled);

  // The DVD-RW drive removed: the list keeps the other drive, the alert says so.
  dvdRw().apply(R"({"detach":true})");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (view_.last.drives.size() != 1 && std::chrono::steady_clock::now() < end) quarn::RunLoop::main().run_once(20);
  EXPECT_EQ(view_.last.drives.size(), 1u);
  EXPECT_TRUE(shows("MSG_MOVE_DRIVE_STATE_BD_INSERTED")) << view_.last.driveStateKey;
  EXPECT_FALSE(view_.last.startEnabled);
}

}  // namespace
}  // namespace tolva
