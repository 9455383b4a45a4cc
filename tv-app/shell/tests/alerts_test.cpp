// The alerts on the real toolkit, offscreen: what a user sees (buttons, literal texts), the
// announcement around every modal run, the self-closing alert, the abort of one alert only,
// and the administrator-password window of the launch handing its text to the server once.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert.h"
#include "platform/ui/application.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/quit.h"
#include "tv-app/shell/tests/fake_server.h"
#include "tv-app/shell/ui_utility.h"
#include "tv-app/shell/wd_alert.h"
#include "tools/testing/testing.h"

namespace {

// A Qt application refers to argc and argv for its whole life, so they live at namespace scope, in
// writable storage and with the closing null.
int g_argc = 1;
char g_arg0[] = "tv_shell_alert_test";
char* g_argv[] = {g_arg0, nullptr};

// Holds the one application object that all tests share. It is created before the first test and
// destroyed in TearDown, ahead of static destruction.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The final 0 keeps a platform already set in the environment, so the alerts can be watched on
    // a real screen. This has to happen before the application is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<quarn::ui::Application>(g_argc, g_argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<quarn::ui::Application> app_;
};

// Registration happens during static initialisation, before any test runs. GoogleTest takes
// ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Calls act with the next modal message box once it is shown (polling the toolkit's loop).
void when_alert_shows(std::function<void(QMessageBox*)> act) {
  // The timer lives on the heap because it must outlast this call: the caller goes on to open a
  // blocking alert, and the ticks arrive inside that alert's event loop.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    // Stopped before act runs, since act may enter another event loop, where further ticks would
    // call it again. deleteLater is used because the timer is still emitting its signal here.
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
}

std::vector<std::string> button_titles(QMessageBox* box) {
  std::vector<std::string> out;
  for (QAbstractButton* b : box->buttons()) out.push_back(b->text().toStdString());
  return out;
}

// Records the value of every alert announcement during its lifetime, so a complete modal run reads
// {true, false}. The observer holds this, so the object must stay where it was built; the
// destructor unregisters it. A missing value is recorded as false.
struct AlertStates {
  std::vector<bool> seen;
  quarn::NotificationCenter::ObserverId id;
  AlertStates() {
    id = quarn::NotificationCenter::default_center().add_observer(
        mirsk::kAlertNotificationName, nullptr, [this](const quarn::Notification& n) {
          const quarn::Value* v = n.user_info.find(mirsk::kAlertNotificationValueKey);
          seen.push_back(v && v->to_bool());
        });
  }
  ~AlertStates() { quarn::NotificationCenter::default_center().remove_observer(id); }
};

TEST(AlertsTest, ErrorAlertShowsOneOKButton) {
  std::vector<std::string> titles;
  when_alert_shows([&](QMessageBox* box) {
    titles = button_titles(box);
    // The click ends the modal run; without it ErrorAlert below would not return.
    box->buttons().front()->click();
  });
  mirsk::ErrorAlert("SOME_ERROR", "SOME_ERROR_INFO");
  EXPECT_EQ(titles, std::vector<std::string>{"OK"});
}

TEST(AlertsTest, NoButtonTitlesGiveTheSingleDefaultButtonAndTextsStayLiteral) {
  std::vector<std::string> titles;
  QString informative;
  when_alert_shows([&](QMessageBox* box) {
    titles = button_titles(box);
    informative = box->informativeText();
    for (QLabel* label : box->findChildren<QLabel*>()) {
      // The text holds both format specifiers and HTML, so formatting it or rendering it as rich
      // text would change what the user sees.
      if (label->text() == "%d %@ <b>x</b>") {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
      }
    }
    // Return presses the default button, which shows that the single button is also the default.
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_EQ(mirsk::AlertDialog("message", "%d %@ <b>x</b>"), quarn::ui::kAlertFirstButtonReturn);
  EXPECT_EQ(titles.size(), 1u);
  EXPECT_EQ(informative.toStdString(), "%d %@ <b>x</b>");
}

TEST(AlertsTest, TheSecondButtonAnswers1001AndCanBeTheDefault) {
  // Return is pressed instead of a click, so the answer reveals which button is the default: the
  // second, "Cancel".
  when_alert_shows([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
  EXPECT_EQ(mirsk::AlertDialogWithDefaultCancelButton("m", "i", "Delete", "Cancel"),
            quarn::ui::kAlertSecondButtonReturn);
  // This time the second button is clicked directly, which checks its return code whatever the
  // default is.
  when_alert_shows([](QMessageBox* box) { box->buttons().at(1)->click(); });
  EXPECT_EQ(mirsk::ErrorDialog("m", "i"), quarn::ui::kAlertSecondButtonReturn);
}

TEST(AlertsTest, AnnouncedBeforeAndAfterAlsoWhenAbortedFromAnotherThread) {
  AlertStates states;
  quarn::ui::ModalAlert alert({"message", "info", {"OK"}, 0});
  bool shown_seen_yes = false;
  // The handler only looks and leaves the box open, so nothing but the other thread's abort can
  // end this run. It also confirms that the first announcement came before the box was visible.
  when_alert_shows([&](QMessageBox*) { shown_seen_yes = states.seen == std::vector<bool>{true}; });
  std::thread aborter([&] {
    // 300 ms leaves room for several 20 ms polls, so the handler sees the box before the abort.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    alert.abort();
  });
  EXPECT_EQ(mirsk::runModalWithNotification(alert), quarn::ui::kAlertAbortResponse);
  aborter.join();
  EXPECT_TRUE(shown_seen_yes);
  EXPECT_EQ(states.seen, (std::vector<bool>{true, false}));
}

TEST(AlertsTest, AnAbortBeforeTheRunEndsItAtOnce) {
  quarn::ui::ModalAlert alert({"message", "", {}, 0});
  // The request arrives while no run is active and has to be remembered until run() is called;
  // otherwise run() would wait for an answer that nobody gives.
  alert.abort();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(alert.run(), quarn::ui::kAlertAbortResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(AlertsTest, AlertOnMainThreadWithWaitingRunsAtOnceOnTheMainThread) {
  bool shown = false;
  when_alert_shows([&](QMessageBox* box) {
    // The box must show the key itself, which proves that this path does no localisation lookup.
    shown = box->text() == "KEY_NOT_LOOKED_UP";
    box->buttons().front()->click();
  });
  mirsk::AlertOnMainThread("KEY_NOT_LOOKED_UP", "", "OK", "");
  EXPECT_TRUE(shown);
}

// Also when the alert itself was started by work of the main loop (as the link-loss alert is):
// the loop is driven again inside the alert's modal run.
TEST(AlertsTest, WorkForTheMainThreadRunsWhileAModalAlertIsOpen) {
  for (bool from_main_loop : {false, true}) {
    bool ran_while_open = false;
    bool done = false;
    when_alert_shows([&ran_while_open](QMessageBox* box) {
      // The join blocks the main thread, so performBlockOnMainThread must queue its block and
      // return at once; if it waited for the block to run, this would deadlock.
      std::thread([&ran_while_open, box] {
        mirsk::performBlockOnMainThread([&ran_while_open, box] { ran_while_open = box->isVisible(); });
      }).join();
      // The 300 ms delay keeps the box open long enough for the queued block to run and find it
      // visible.
      QTimer::singleShot(300, [box] { box->buttons().front()->click(); });
    });
    auto run = [&done] {
      mirsk::AlertDialog("m", "i");
      done = true;
    };
    if (from_main_loop) {
      mirsk::performBlockOnMainThread(run);
      // When queued, the alert starts only once the loop turns, so the loop is driven for about 2
      // s at most (100 waits of 20 ms) until done is set.
      for (int i = 0; i < 100 && !done; ++i) QTest::qWait(20);
    } else {
      run();
    }
    EXPECT_TRUE(done) << from_main_loop;
    EXPECT_TRUE(ran_while_open) << from_main_loop;
  }
}

TEST(SelfClosingAlertTest, EndsAfterItsTimeWithTheAbortResponse) {
  AlertStates states;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mirsk::runAlertMainWithAbortTimer("message", "100% sure", "OK", "", "", 0.5),
            quarn::ui::kAlertAbortResponse);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower limit lies 50 ms under the half second, since timers may fire slightly early; the
  // upper one allows for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(states.seen, (std::vector<bool>{true, false}));
}

TEST(SelfClosingAlertTest, AnAnswerReturnsTheButtonAtOnce) {
  when_alert_shows([](QMessageBox* box) { box->buttons().front()->click(); });
  const auto start = std::chrono::steady_clock::now();
  // The alert's own time is 10 s and the limit below is 5 s, so a pass means that the click ended
  // it, not the timer.
  EXPECT_EQ(mirsk::runAlertMainWithAbortTimer("m", "i", "OK", "Cancel", "", 10.0),
            quarn::ui::kAlertFirstButtonReturn);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Timeline: the outer alert's time ends at 0.3 s, while the inner one, opened just after it
// appears, is examined about 0.8 s after opening. By then the outer box must be hidden and the
// inner one still up.
TEST(SelfClosingAlertTest, ItsTimeAbortsItselfOnlyNotAModalBegunMeanwhile) {
  int inner = 0;
  bool inner_still_shown_after_outer_time = false;
  when_alert_shows([&](QMessageBox* outer) {
    // A second modal alert opens above the self-closing one and outlives its time.
    QTimer::singleShot(0, [&, outer] {
      quarn::ui::ModalAlert second({"second", "", {"OK"}, 0});
      // This click is the only thing that ends the inner run. The outer run lies beneath it on the
      // call stack, so runAlertMainWithAbortTimer cannot return before then.
      QTimer::singleShot(800, [&, outer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        inner_still_shown_after_outer_time = box && box != outer && box->isVisible() &&
                                             box->text() == "second" && !outer->isVisible();
        if (box) box->buttons().front()->click();
      });
      inner = second.run();
    });
  });
  EXPECT_EQ(mirsk::runAlertMainWithAbortTimer("first", "", "OK", "", "", 0.3),
            quarn::ui::kAlertAbortResponse);
  EXPECT_TRUE(inner_still_shown_after_outer_time);
  EXPECT_EQ(inner, quarn::ui::kAlertFirstButtonReturn);
}

// A self-closing alert opened above another one (a second link-loss reaction run by the main
// loop inside the first alert's run) closes no later than the one below: the first returns at
// its own time instead of waiting out the longer time of the one above it.
TEST(SelfClosingAlertTest, OneOpenedAboveAnotherClosesByTheTimeOfTheOneBelow) {
  int inner = 0;
  bool inner_shown = false;
  when_alert_shows([&](QMessageBox* outer) {
    // The zero delay lets the polling handler return first; the second alert then opens from the
    // first one's event loop.
    QTimer::singleShot(0, [&, outer] {
      // Installed before the second alert opens, because the next line blocks until that alert has
      // closed. It leaves the box unanswered.
      when_alert_shows([&, outer](QMessageBox* box) { inner_shown = box != outer && box->text() == "second"; });
      inner = mirsk::runAlertMainWithAbortTimer("second", "", "OK", "", "", 30.0);
    });
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mirsk::runAlertMainWithAbortTimer("first", "", "OK", "", "", 0.5),
            quarn::ui::kAlertAbortResponse);
  // Had the upper alert kept its own 30 s, the first could not have returned within this limit.
  // Both therefore end with the abort response.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(inner_shown);
  EXPECT_EQ(inner, quarn::ui::kAlertAbortResponse);
}

// The launch asks for the administrator's password when the server is ready without valid
// credentials; each OK hands the typed text to setPassword:andUsername: once.
TEST(PasswordWindowTest, TheTypedPasswordGoesOnceToTheServer) {
  quarn::UserDefaults::reset_standard();
  setenv("QUARN_LIBEXEC_DIR", quarn::testing::home().c_str(), 1);  // no helper to start
  mirsk::testing::FakeServer server("tavrel.Quarn-Server");
  server.wakeward_ready = false;
  mirsk::DaemonAccess access(mirsk::DaemonAccess::Options{});
  int quits = 0;
  // Counts quit requests instead of ending the process; the launch must get through both password
  // attempts without one.
  mirsk::setQuitHandler([&] { ++quits; });
  mirsk::AppDelegate::Windows windows;
  // Stands in for the easy-setting window: it shows nothing, but still reports its closing, as a
  // window controller's owner may wait for that.
  struct NoWindow : mirsk::WindowController {
    void showWindow() override {}
    void close() override { notifyWillClose(); }
  };
  windows.easySetting = [] { return std::make_unique<NoWindow>(); };
  mirsk::AppDelegate delegate(access, windows);

  int step = 0;
  bool note_shown_after_refusal = false;
  auto* timer = new QTimer;
  timer->setInterval(30);
  QObject::connect(timer, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    // Ticks that find another window, or none, are ignored until the password window is visible.
    if (!w || w->objectName() != "passwordWindow" || !w->isVisible()) return;
    auto* field = w->findChild<QLineEdit*>("passwordField");
    auto* note = w->findChild<QLabel*>("passwordIsInvalidField");
    // Each tick performs at most one step, so the result of the first password is examined on a
    // later tick, after the refusal has had time to show.
    if (step == 0) {
      QTest::keyClicks(field, "wrong");
      QTest::keyClick(field, Qt::Key_Return);
      step = 1;
    } else if (step == 1) {
      note_shown_after_refusal = note->isVisible();
      // Without clearing, the second entry could be appended to the first and sent as
      // "wrongright".
      field->clear();
      QTest::keyClicks(field, "right");
      QTest::keyClick(field, Qt::Key_Return);
      step = 2;
    }
  });
  // The timer must run before the launch call, which blocks in the password window; the typing
  // happens inside that window's event loop.
  timer->start();
  delegate.applicationDidFinishLaunching();
  // The handler refers to locals of this test, so the timer is removed as soon as the launch
  // returns.
  delete timer;
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(note_shown_after_refusal);
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    // The exact count shows that each Return sent one password and none was repeated. It is
    // asserted first because the checks below index both entries.
    ASSERT_EQ(server.passwords.size(), 2u);
    EXPECT_EQ(server.passwords[0].at(0), quarn::Value("wrong"));
    EXPECT_EQ(server.passwords[1].at(0), quarn::Value("right"));
  }
  EXPECT_TRUE(delegate.active());
  // The delegate is shut down before the access object it uses. The quit handler is cleared last
  // among them because it refers to the local counter, which ends with this test.
  delegate.applicationWillTerminate();
  access.endDaemon();
  mirsk::setQuitHandler({});
  unsetenv("QUARN_LIBEXEC_DIR");
}

}  // namespace
