// The move job's windows on Qt's offscreen platform: a confirmation's Yes and No answer to Y and
// N (the application's alert service), the change-disc window's Return presses Resume and its
// Escape the cancel (whose confirmation comes up), the progress window's Escape presses Cancel
// only while it is enabled, and each window carries its role.
#include "disc-writer/app/ui/qt/move_job_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "disc-writer/app/move/qv_move_core_manager.h"
#include "disc-writer/app/move/testing/scripted_qvmc.h"
#include "disc-writer/app/ui/alerts.h"
#include "disc-writer/app/ui/qt/alert_service.h"
#include "disc-writer/app/util/app_utilities.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/alert.h"
#include "platform/ui/window_identity.h"
#include "tools/testing/offscreen_app.h"
#include "tools/testing/testing.h"

namespace tolva {
namespace {

class KeptAlerts : public AlertService {
 public:
  int runModal(const quarn::ui::AlertContent& content) override {
    messages.push_back(content.message);
    return quarn::ui::kAlertSecondButtonReturn;  // "NO"
  }
  std::vector<std::string> messages;
};

TEST(MoveJobWindows, AConfirmationTakesYAndN) {
  quarn::testing::offscreenApp();
  QtAlertService alerts;
  // The service is set as a bare pointer to a local object, so each test sets it back to null
  // before that object goes away.
  setAlertService(&alerts);
  for (const auto& [key, answer] : {std::pair{Qt::Key_Y, 1}, std::pair{Qt::Key_N, 0}}) {
    // Queued before the alert opens, because the call below does not return until the alert is
    // answered. The press therefore runs from the alert's own event loop.
    QTimer::singleShot(0, [key = key] {
      // The alert's run has begun when its box is the modal widget.
      auto press = std::make_shared<std::function<void()>>();
      *press = [key, press] {
        // Polls every 10 ms until the box is the active modal widget; a key sent earlier would
        // have no target.
        if (QWidget* box = QApplication::activeModalWidget()) QTest::keyClick(box, key);
        else QTimer::singleShot(10, *press);
      };
      (*press)();
    });
    // Answers 1 for the "YES" button and 0 for "NO".
    EXPECT_EQ(AlertDialogWithDefaultCancelButton(localizedString("MSG_MOVE_START"), localizedString("MSG_MOVE_START_FORMAT_INFO"),
                                                 localizedString("YES"), localizedString("NO")),
              answer)
        << key;
  }
  setAlertService(nullptr);
}

TEST(MoveJobWindows, ChangeDiscReturnResumesEscapeCancelsProgressEscapeCancelsWhenEnabled) {
  quarn::testing::offscreenApp();
  ScriptedQvmc::reset();
  KeptAlerts alerts;
  setAlertService(&alerts);
  quarn::NotificationCenter center;
  quarn::RunLoop loop;
  QvMoveCoreManager bridge(ScriptedQvmc::api(), &center, &loop);
  const std::string home = quarn::testing::home();
  quarn::UserDefaults defaults("tavrel.Quarn-Disk-Writer", home + "/defaults");

  // Declared before its controller, so the window that env.view points to outlives the controller.
  // The progress window and its job below follow the same order.
  ChangeDiscWindow change;
  MoveChangeDiscController::Environment env;
  env.bridge = &bridge;
  env.center = &center;
  env.defaults = &defaults;
  env.view = &change;
  MoveChangeDiscController controller(env);
  change.setController(&controller);
  EXPECT_EQ(quarn::ui::windowIdentity(&change), kChangeDiscWindowIdentity);
  ChangeDiscWindowState state;
  state.visible = true;
  state.resumeEnabled = true;
  change.changeDiscWindowChanged(state);
  ASSERT_TRUE(change.isVisible());
  auto* resume = change.findChild<QPushButton*>("ResumeMove");
  ASSERT_TRUE(resume);
  // Counting the button's clicked signal shows that Return goes through Resume itself, not past
  // it.
  QSignalSpy resumed(resume, &QPushButton::clicked);
  QTest::keyClick(&change, Qt::Key_Return);
  EXPECT_EQ(resumed.count(), 1);
  QTest::keyClick(&change, Qt::Key_Escape);
  // An assertion rather than an expectation, since the next line reads element 0. The alert shows
  // that Escape reached the controller, which asked for confirmation and was told "NO".
  ASSERT_EQ(alerts.messages.size(), 1u);
  EXPECT_EQ(alerts.messages[0], localizedString("MSG_MOVE_CANCEL"));
  EXPECT_TRUE(change.isVisible()) << "a cancel not confirmed keeps the window";
  state.visible = false;
  change.changeDiscWindowChanged(state);
  EXPECT_FALSE(change.isVisible());

  MoveProgressWindow progress;
  EXPECT_EQ(quarn::ui::windowIdentity(&progress), kMoveProgressWindowIdentity);
  MoveProgressController::Environment penv;
  penv.bridge = &bridge;
  penv.center = &center;
  penv.defaults = &defaults;
  penv.view = &progress;
  MoveProgressController job(penv);
  progress.setController(&job);
  MoveProgressWindowState shown;
  shown.visible = true;
  shown.operationText = "Writing...";
  // cancelEnabled has not been set yet, so this Escape finds the button disabled: the window must
  // stay and the job's own state must not change.
  progress.progressWindowChanged(shown);
  QTest::keyClick(&progress, Qt::Key_Escape);
  EXPECT_TRUE(progress.isVisible());
  EXPECT_FALSE(job.windowState().cancelEnabled);
  shown.cancelEnabled = true;
  // This enables the button in the window alone, without the job having run. The next Escape must
  // then go through the button to the job, whose answer disables it again.
  progress.progressWindowChanged(shown);
  auto* cancel = progress.findChild<QPushButton*>("Cancel");
  ASSERT_TRUE(cancel && cancel->isEnabled());
  QTest::keyClick(&progress, Qt::Key_Escape);
  EXPECT_FALSE(cancel->isEnabled()) << "the job took the cancel and disabled its button";
  setAlertService(nullptr);
}

}  // namespace
}  // namespace tolva
