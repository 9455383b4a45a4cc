// The change-disc window's logic over the scripted engine and alerts on the fake clock: cancel
// with its confirmation, the resume rule after medium events and the format check box, the
// wait state of a drive enumeration, a drive removed while showing or not, a disconnected
// device.
#include "disc-writer/app/move/move_change_disc_controller.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/move/testing/scripted_qvmc.h"
#include "disc-writer/app/move/tests/job_fakes.h"
#include "disc-writer/app/ui/drive_observer.h"
#include "disc-writer/app/ui/move_defaults.h"
#include "disc-writer/app/util/app_utilities.h"
#include "disc-writer/base/clock/clock.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace tolva {
namespace {

using testing::FakeFigures;
using testing::ScriptedAlerts;

class ChangeDiscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::RunLoop::reset_main();
    quarn::RunLoop::main().adopt_current_thread();  // the test's thread is the main thread
    ScriptedQvmc::reset();
    setAlertService(&alerts_);
    figures_.free = 10ull << 30;
    figures_.full = 25ull << 30;
    defaults_ = std::make_unique<quarn::UserDefaults>(kDiscWriterDefaultsDomain);
    bridge_ = std::make_unique<QvMoveCoreManager>(ScriptedQvmc::api());
    ASSERT_EQ(bridge_->start(), 0);
    MoveChangeDiscController::Environment env;
    env.bridge = bridge_.get();
    env.window = &figures_;
    env.defaults = defaults_.get();
    controller_ = std::make_unique<MoveChangeDiscController>(env);
  }
  void TearDown() override {
    controller_.reset();
    bridge_->stop();
    setAlertService(nullptr);
    quarn::RunLoop::reset_main();
  }
  // Runs the window with `steps` posted to the main loop, in order, while it shows.
  int run(std::vector<std::function<void()>> steps) {
    for (auto& s : steps) quarn::RunLoop::main().post(std::move(s));
    return controller_->changeDisc(std::string("Drive"), 1);
  }
  void inserted(int64_t error, int64_t result) {
    quarn::NotificationCenter::default_center().post("QVMC_EVT_MEDIUM_INSERTED_NOTIFICATION", nullptr,
                                                     quarn::Dictionary{{"ERROR", error}, {"RESULT", result}});
  }

  FakeClock clock_;
  ScopedClock scoped_{clock_};
  ScriptedAlerts alerts_;
  FakeFigures figures_;
  std::unique_ptr<quarn::UserDefaults> defaults_;
  std::unique_ptr<QvMoveCoreManager> bridge_;
  std::unique_ptr<MoveChangeDiscController> controller_;
};

TEST_F(ChangeDiscTest, CancelAsksAndOnlyYesEndsTheWindow) {
  alerts_.answer(quarn::ui::kAlertSecondButtonReturn);  // "NO" first
  bool stillShowing = false;
  const int result = run({[this] { controller_->cancel(); },
                          [&] { stillShowing = controller_->isShowingMoveChangeDiscWindow(); },
                          [this] { controller_->cancel(); }});
  EXPECT_TRUE(stillShowing);
  EXPECT_EQ(result, kMoveCancelled);
  const auto shown = alerts_.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].message, localizedString("MSG_MOVE_CANCEL"));
  EXPECT_EQ(shown[0].default_button, 1u) << "Return means NO";
  EXPECT_FALSE(controller_->isShowingMoveChangeDiscWindow());
  EXPECT_NE(controller_->windowState().finishedText.find("1"), std::string::npos);
  EXPECT_EQ(controller_->windowState().driveText, "Drive");
}

TEST_F(ChangeDiscTest, TheResumeRuleFollowsMediumEventsAndTheFormatBox) {
  inserted(0, -1);
  EXPECT_TRUE(controller_->windowState().resumeEnabled) << "a ready disc with room";
  EXPECT_EQ(controller_->windowState().discTypeText, "BD-RE");
  EXPECT_EQ(controller_->windowState().freeSpaceText, "10.00 GB");
  // A full disc that cannot take a title: only formatting makes room.
  figures_.free = 0;
  figures_.append = false;
  inserted(0, -1);
  EXPECT_FALSE(controller_->windowState().resumeEnabled);
  controller_->format(true);
  EXPECT_TRUE(controller_->windowState().resumeEnabled);
  EXPECT_EQ(controller_->windowState().freeSpaceText, "25.00 GB");
  EXPECT_TRUE(defaults_->boolean("FORMAT")) << "shared with the move window";
  controller_->format(false);
  // The end of a drive enumeration enables resume without the rule; the next event applies it.
  quarn::NotificationCenter::default_center().post(kDriveObserverUpdateWillStartNotification);
  quarn::RunLoop::main().run_once(0);
  EXPECT_TRUE(controller_->windowState().spinning);
  EXPECT_FALSE(controller_->windowState().ejectEnabled);
  quarn::NotificationCenter::default_center().post(kDriveObserverUpdateDidEndNotification);
  quarn::RunLoop::main().run_once(0);
  EXPECT_TRUE(controller_->windowState().resumeEnabled);
  EXPECT_FALSE(controller_->windowState().spinning);
  inserted(0, -1);
  EXPECT_FALSE(controller_->windowState().resumeEnabled);
  // An ejection: no disc.
  quarn::NotificationCenter::default_center().post("QVMC_EVT_MEDIUM_EJECTED_NOTIFICATION");
  EXPECT_FALSE(controller_->windowState().resumeEnabled);
}

TEST_F(ChangeDiscTest, ARemovedDriveAndADisconnectedDevice) {
  // Not showing: nothing from this window.
  quarn::NotificationCenter::default_center().post("QVMC_EVT_DRIVE_REMOVED_NOTIFICATION");
  EXPECT_TRUE(alerts_.shown().empty());
  // Showing: the alert, then 1002.
  EXPECT_EQ(run({[] { quarn::NotificationCenter::default_center().post("QVMC_EVT_DRIVE_REMOVED_NOTIFICATION"); }}),
            kMoveFailed);
  ASSERT_EQ(alerts_.shown().size(), 1u);
  EXPECT_EQ(alerts_.shown()[0].message, localizedString("ERR_MOVE_SELECTED_DRIVE_REMOVED", kErrorsStringTable));
  EXPECT_EQ(controller_->windowState().driveText, "");
  EXPECT_EQ(run({[this] { controller_->deviceDisconnectedMain(); }}), kMoveAborted);
  // The eject button ejects.
  controller_->loadEjectDisc();
  EXPECT_EQ(ScriptedQvmc::calls(), (std::vector<std::string>{"eject"}));
}

}  // namespace
}  // namespace tolva
