// The alert functions over a scripted alert service: texts, buttons, the default button,
// results and the notifications around each alert.
#include "disc-writer/app/ui/alerts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace tolva {
namespace {

// Stands in for the real alert so that no window opens: it records what would be shown and returns
// the button the test chose beforehand.
class ScriptedAlerts : public AlertService {
 public:
  int runModal(const quarn::ui::AlertContent& content) override {
    shown.push_back(content);
    return answer;
  }
  std::vector<quarn::ui::AlertContent> shown;
  int answer = quarn::ui::kAlertFirstButtonReturn;
};

class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAlertService(&alerts_);
    // Keeps each notification's value in order of arrival, so tests can check both the count and
    // the sequence.
    id_ = quarn::NotificationCenter::default_center().add_observer(
        kAlertNotificationName, nullptr, [this](const quarn::Notification& n) { flags_.push_back(n.user_info); });
  }
  void TearDown() override {
    // The observer captures the fixture, and the service is one of its members, so both are
    // detached before the fixture is destroyed.
    quarn::NotificationCenter::default_center().remove_observer(id_);
    setAlertService(nullptr);
  }
  ScriptedAlerts alerts_;
  std::vector<quarn::Value> flags_;
  quarn::NotificationCenter::ObserverId id_ = 0;
};

TEST_F(AlertsTest, ErrorAlertShowsTheKeysTextsAndOneButton) {
  EXPECT_EQ(ErrorAlert("ERR_NOT_IN_THE_TABLE", std::nullopt), 1);
  ASSERT_EQ(alerts_.shown.size(), 1u);
  EXPECT_EQ(alerts_.shown[0].message, "ERR_NOT_IN_THE_TABLE") << "the key itself, never empty";
  EXPECT_EQ(alerts_.shown[0].informative, "");
  EXPECT_EQ(alerts_.shown[0].buttons, (std::vector<std::string>{"OK"}));
  // True arrives first and false second, one pair for the single alert.
  EXPECT_EQ(flags_, (std::vector<quarn::Value>{true, false}));
}

TEST_F(AlertsTest, DialogsAnswerOneForTheDefaultAndZeroForTheAlternate) {
  alerts_.answer = quarn::ui::kAlertSecondButtonReturn;
  EXPECT_EQ(ErrorDialog("M", "I"), 0);
  EXPECT_EQ(alerts_.shown.back().buttons, (std::vector<std::string>{"OK", "キャンセル"}));
  EXPECT_EQ(alerts_.shown.back().default_button, 0u);
  alerts_.answer = quarn::ui::kAlertFirstButtonReturn;
  // The default button is now the second one, yet the result is still 1: it depends on the button
  // pressed, not on which one is the default.
  EXPECT_EQ(AlertDialogWithDefaultCancelButton("Move?", "100%% of %@", "YES", "NO"), 1);
  EXPECT_EQ(alerts_.shown.back().default_button, 1u);
  EXPECT_EQ(alerts_.shown.back().informative, "100%% of %@") << "shown as given";
  // With no alternate button there is no second position to mark, so the default returns to index
  // 0.
  AlertDialogWithDefaultCancelButton("One button", std::nullopt, "OK", std::nullopt);
  EXPECT_EQ(alerts_.shown.back().default_button, 0u);
  // Three alerts at two notifications each.
  EXPECT_EQ(flags_.size(), 6u);
}

TEST_F(AlertsTest, MainThreadAlertsRunOnTheMainLoop) {
  quarn::RunLoop::reset_main();
  // The main thread has to turn its loop before joining. Blocked in join, it could not run the
  // alert the worker has handed over.
  std::thread worker([] { AlertOnMainThread("From a worker", "info", "OK", std::nullopt); });
  while (alerts_.shown.empty()) quarn::RunLoop::main().run_once(50);
  worker.join();
  EXPECT_EQ(alerts_.shown[0].message, "From a worker");
  // Without waiting: the alert comes at the loop's next turn.
  AlertOnMainThreadWait("Later", std::nullopt, "OK", std::nullopt, false);
  // Drains the loop until a turn reports nothing done; only then is the second alert counted.
  while (quarn::RunLoop::main().run_once(0)) {
  }
  EXPECT_EQ(alerts_.shown.size(), 2u);
  // Leaves a fresh main loop, so nothing queued here can run in a later test.
  quarn::RunLoop::reset_main();
}

}  // namespace
}  // namespace tolva
