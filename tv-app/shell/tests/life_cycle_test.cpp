// The delegate's life cycle with window doubles: one connection window per start, closings
// during stop start nothing, a wake while quitting does nothing, the reset keeps the
// "Persistent+" keys and shows the wizard; and the daily 05:01 schedule.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/shell/app_delegate.h"
#include "tv-app/shell/daemon_access.h"
#include "tv-app/shell/quit.h"
#include "tools/testing/testing.h"

namespace {

// The counters live in the fixture and the window doubles hold only pointers to them, so a count
// can still be read after the delegate has destroyed the window that raised it.
struct Counts {
  int connection_shown = 0;
  int wizard_shown = 0;
  // Raised by the factory itself, apart from main_shown, so a test can tell that a main window was
  // not even constructed.
  int main_made = 0;
  int main_shown = 0;
};

// Stands in for the connection window, the wizard and the channel input window alike; the factory
// chooses the counter it raises. The counter is borrowed and must outlive the window.
class FakeWindow : public mirsk::WindowController {
 public:
  FakeWindow(int* shown) : shown_(shown) {}
  void showWindow() override { ++*shown_; }
  // Closing does nothing but send the notice, so whatever a test sees after close() is the
  // delegate's own reaction.
  void close() override { notifyWillClose(); }

 private:
  int* shown_;
};

class FakeMain : public mirsk::MainWindowController {
 public:
  FakeMain(int* shown) : shown_(shown) {}
  void showWindow() override { ++*shown_; }
  void close() override { notifyWillClose(); }
  void stopPlaying() override {}
  void setLevel(int) override {}
  void selectChannel(mirsk::ChannelRef, bool, bool) override {}

 private:
  int* shown_;
};

// Has no counter: tests look only at whether the delegate holds one.
class FakeManagement : public mirsk::ManagementHtmlWindowController {
 public:
  void showWindow() override {}
  void close() override { notifyWillClose(); }
  void changeHtml(int) override {}
};

// Several rounds, because work run in one round may queue more for the next. Tests call this after
// each step whose effects may arrive through the main run loop.
void pump() {
  for (int i = 0; i < 5; ++i) quarn::RunLoop::main().run_once(0);
}

// Builds a delegate whose windows all come from doubles. SetUp does not start it, so each test can
// first write the defaults that decide which window opens.
class LifeCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quarn::UserDefaults::reset_standard();
    // Quitting is counted here instead of ending the test process. The handler captures the
    // fixture, so TearDown has to take it out again.
    mirsk::setQuitHandler([this] { ++quits_; });
    mirsk::AppDelegate::Windows w;
    w.connection = [this] { return std::make_unique<FakeWindow>(&counts_.connection_shown); };
    w.easySetting = [this] { return std::make_unique<FakeWindow>(&counts_.wizard_shown); };
    w.main = [this] {
      ++counts_.main_made;
      return std::make_unique<FakeMain>(&counts_.main_shown);
    };
    w.management = [] { return std::make_unique<FakeManagement>(); };
    // The factory is handed a way to look up the main window, not the window itself. It is kept so
    // that a test can call it later and compare the answer.
    w.channelInput = [this](std::function<mirsk::MainWindowController*()> main) {
      ++channelInputMade_;
      channelInputMain_ = std::move(main);
      return std::make_unique<FakeWindow>(&channelInputShown_);
    };
    daemon_ = std::make_unique<mirsk::DaemonAccess>(mirsk::DaemonAccess::Options{});
    delegate_ = std::make_unique<mirsk::AppDelegate>(*daemon_, w);
  }
  void TearDown() override {
    // The delegate goes first, while the counters and the quit handler still exist; the pump then
    // runs anything its end has queued before the handler is removed.
    delegate_.reset();
    pump();
    mirsk::setQuitHandler({});
    quarn::UserDefaults::reset_standard();
  }
  quarn::UserDefaults& defaults() { return quarn::UserDefaults::standard(); }

  Counts counts_;
  int quits_ = 0;
  int channelInputMade_ = 0, channelInputShown_ = 0;
  std::function<mirsk::MainWindowController*()> channelInputMain_;
  // Declared before delegate_, which is built on a reference to it: members are destroyed in
  // reverse order, so the delegate goes first.
  std::unique_ptr<mirsk::DaemonAccess> daemon_;
  std::unique_ptr<mirsk::AppDelegate> delegate_;
};

TEST_F(LifeCycleTest, StartTwiceShowsOneConnectionWindow) {
  // With this key set the start goes to the connection window; without it the wizard would come
  // up, as the reset test shows.
  defaults().set("EasySettingIsDone", quarn::Value(true));
  delegate_->start();
  delegate_->start();
  pump();
  EXPECT_EQ(counts_.connection_shown, 1);
  EXPECT_EQ(counts_.wizard_shown, 0);
  EXPECT_TRUE(delegate_->active());
  EXPECT_FALSE(delegate_->connected());
}

TEST_F(LifeCycleTest, ClosingTheConnectionWindowStartsPlaying) {
  defaults().set("EasySettingIsDone", quarn::Value(true));
  delegate_->start();
  pump();
  ASSERT_NE(delegate_->connectionWindowController(), nullptr);
  delegate_->connectionWindowController()->close();
  // The delegate drops the closed window's controller by the end of this pump, so a pointer
  // fetched before it must not be used afterwards.
  pump();
  EXPECT_TRUE(delegate_->connected());
  EXPECT_EQ(counts_.main_shown, 1);
  EXPECT_EQ(delegate_->connectionWindowController(), nullptr);
  // Closing the main window while playing quits.
  delegate_->mainWindowController()->close();
  pump();
  EXPECT_EQ(quits_, 1);
}

TEST_F(LifeCycleTest, TheChannelInputWindowIsMadeOnceAndSelectsInTheMainWindow) {
  defaults().set("EasySettingIsDone", quarn::Value(true));
  delegate_->start();
  pump();
  delegate_->connectionWindowController()->close();
  pump();
  delegate_->showChannelInputWindow();
  delegate_->showChannelInputWindow();
  EXPECT_EQ(channelInputMade_, 1);
  EXPECT_EQ(channelInputShown_, 2);
  ASSERT_TRUE(channelInputMain_);
  EXPECT_EQ(channelInputMain_(), delegate_->mainWindowController());
  // Closed, it is dropped; the next request makes a new one.
  delegate_->channelInputWindowController()->close();
  pump();
  EXPECT_EQ(delegate_->channelInputWindowController(), nullptr);
  delegate_->showChannelInputWindow();
  EXPECT_EQ(channelInputMade_, 2);
}

TEST_F(LifeCycleTest, AWindowClosingDuringStopStartsNothing) {
  defaults().set("EasySettingIsDone", quarn::Value(true));
  delegate_->start();
  pump();
  ASSERT_NE(delegate_->connectionWindowController(), nullptr);
  delegate_->stop();  // closes the connection window while idle
  pump();
  EXPECT_FALSE(delegate_->active());
  // The same closing starts playing when the delegate is active, as in
  // ClosingTheConnectionWindowStartsPlaying. Here the main window's factory must not even be
  // called.
  EXPECT_EQ(counts_.main_made, 0);
  EXPECT_EQ(quits_, 0);
}

TEST_F(LifeCycleTest, StopWhilePlayingQuitsNothingAndSavesThePanelState) {
  defaults().set("EasySettingIsDone", quarn::Value(true));
  delegate_->start();
  pump();
  delegate_->connectionWindowController()->close();
  pump();
  ASSERT_TRUE(delegate_->connected());
  delegate_->stop();  // closes the main window while no longer connected
  pump();
  EXPECT_EQ(quits_, 0);
  EXPECT_FALSE(delegate_->connected());
  // Only the presence of the key is checked, not the value saved.
  EXPECT_TRUE(defaults().contains("InformationPanelIsVisible"));
}

TEST_F(LifeCycleTest, RemoteReservationPlaysInTheManagementWindowAndStopQuitsNothing) {
  defaults().set("EasySettingIsDone", quarn::Value(true));
  defaults().set("viaTunnel", quarn::Value(true));
  defaults().set("RemoteReservation", quarn::Value(true));
  delegate_->start();
  pump();
  delegate_->connectionWindowController()->close();
  pump();
  ASSERT_TRUE(delegate_->connected());
  EXPECT_EQ(counts_.main_shown, 0);  // no viewing in this mode
  ASSERT_NE(delegate_->managementHtmlWindowController(), nullptr);
  delegate_->stop();  // sleep: the management window closes while no longer connected
  pump();
  EXPECT_EQ(quits_, 0);
  delegate_->start();  // wake: through the connection window again
  pump();
  // One showing from the first start and one from the wake, so the stop left the delegate able to
  // start again.
  EXPECT_EQ(counts_.connection_shown, 2);
}

TEST_F(LifeCycleTest, AWakeWhileQuittingDoesNothing) {
  defaults().set("EasySettingIsDone", quarn::Value(true));
  delegate_->applicationWillTerminate();
  delegate_->start();  // what a wake does
  pump();
  EXPECT_FALSE(delegate_->active());
  EXPECT_EQ(counts_.connection_shown, 0);
}

TEST_F(LifeCycleTest, ResetKeepsPersistentKeysAndShowsTheWizard) {
  defaults().set("EasySettingIsDone", quarn::Value(true));
  defaults().set("Persistent+DidShowAgreementKey", quarn::Value(true));
  defaults().set("FLOATING_WINDOW", quarn::Value(true));
  int initialized = 0;
  // The observer captures a local by reference, so it must be removed before the test returns.
  auto id = quarn::NotificationCenter::default_center().add_observer(
      mirsk::kInitializedNotification, nullptr, [&](const quarn::Notification&) { ++initialized; });
  delegate_->start();
  pump();
  EXPECT_EQ(counts_.connection_shown, 1);
  delegate_->initialize();
  pump();
  quarn::NotificationCenter::default_center().remove_observer(id);
  EXPECT_EQ(initialized, 1);
  EXPECT_TRUE(defaults().boolean("Persistent+DidShowAgreementKey"));
  // An ordinary key without the prefix, set above as the counterpart that the reset must erase.
  EXPECT_FALSE(defaults().contains("FLOATING_WINDOW"));
  // The wizard sets "LocalMode" as it opens; "EasySettingIsDone" is gone.
  EXPECT_FALSE(defaults().contains("EasySettingIsDone"));
  EXPECT_EQ(counts_.wizard_shown, 1);
  EXPECT_TRUE(defaults().boolean("LocalMode"));
}

// Seconds since 1970 of a Japan-time moment of 17 December 2026.
double japan(int h, int m, int s) {
  struct tm t {};
  t.tm_year = 2026 - 1900;
  // Months count from 0, so 11 is December.
  t.tm_mon = 11;
  t.tm_mday = 17;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // timegm reads the fields as UTC whatever TZ says, and Japan is nine hours ahead all year.
  // 05:01:00 on the 17th thus becomes 20:01:00 UTC on the 16th.
  return static_cast<double>(timegm(&t)) - 9 * 3600;
}

TEST(FiveAMScheduleTest, FirstFireIsAt0501OfTheNextBroadcastDayInAnyHostZone) {
  // Delays are in seconds. At 12:00:00 the next 05:01 is 17 h 1 min away, 61260 s. At exactly
  // 05:01:00 the answer is a full day, not zero. At 05:00:30 it is 86430 s, although 05:01 is only
  // 30 s off.
  struct Case {
    int h, m, s;
    double delay;
  } cases[] = {
      {4, 59, 0, 2 * 60},                 // 05:01 the same morning
      {5, 0, 30, 24 * 3600 + 30},         // the broadcast day has begun: tomorrow's 05:01
      {12, 0, 0, 17 * 3600 + 60},
      {5, 1, 0, 24 * 3600},
      {0, 0, 0, 5 * 3600 + 60},
  };
  const char* old_tz = getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer getenv returned. Afterwards old_tz
  // serves only to tell an unset TZ from an empty one.
  std::string saved = old_tz ? old_tz : "";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (const Case& c : cases) {
      // EXPECT rather than ASSERT: a fatal failure would return here and leave the changed TZ to
      // later tests.
      EXPECT_DOUBLE_EQ(mirsk::fiveAMFirstDelay(japan(c.h, c.m, c.s)), c.delay)
          << zone << " " << c.h << ":" << c.m << ":" << c.s;
    }
  }
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(LifeCycleTest, EachFiveAMNotificationSchedulesTheNextOneADayLater) {
  int posted = 0;
  auto id = quarn::NotificationCenter::default_center().add_observer(
      mirsk::kFiveAMNotification, nullptr, [&](const quarn::Notification&) { ++posted; });
  delegate_->postEpgNotification();
  quarn::NotificationCenter::default_center().remove_observer(id);
  EXPECT_EQ(posted, 1);
  // The wait until the nearest timer on the main loop. It may fall short of 86,400,000 ms by less
  // than two seconds, which allows for the time passed since it was set.
  const int next = quarn::RunLoop::main().next_timer_ms();
  EXPECT_GT(next, 86400 * 1000 - 2000);
  EXPECT_LE(next, 86400 * 1000);
}

TEST_F(LifeCycleTest, TheLoginItemReplacesAStaleHelperAndIsNeverAddedTwice) {
  const std::string home = quarn::testing::home();
  const std::string libexec = home + "/libexec";
  mkdir(libexec.c_str(), 0700);
  std::ofstream(libexec + "/quarn-helper") << "#!/bin/sh\n";
  // A file made through ofstream has no execute permission, so it is added here.
  chmod((libexec + "/quarn-helper").c_str(), 0700);
  setenv("QUARN_LIBEXEC_DIR", libexec.c_str(), 1);
  const std::string autostart = mirsk::autostartDirectory();
  EXPECT_EQ(autostart, home + "/autostart");
  mkdir(autostart.c_str(), 0700);
  // An entry of another copy of the helper, and one of an unrelated program.
  std::ofstream(autostart + "/old-quarn.desktop") << "[Desktop Entry]\nExec=\"/opt/old/quarn-helper\"\n";
  std::ofstream(autostart + "/editor.desktop") << "[Desktop Entry]\nExec=/usr/bin/editor --quiet\n";
  delegate_->updateLoginItem();
  // The second call meets the entry written by the first and must leave the same result.
  delegate_->updateLoginItem();
  std::vector<std::string> names;
  for (const char* n : {"old-quarn.desktop", "editor.desktop", "quarn-helper.desktop"}) {
    if (access((autostart + "/" + n).c_str(), F_OK) == 0) names.push_back(n);
  }
  // The old entry goes although its file name and directory differ from the current helper's; the
  // editor's entry stays. The order is that of the probe list above, not of the directory.
  EXPECT_EQ(names, (std::vector<std::string>{"editor.desktop", "quarn-helper.desktop"}));
  EXPECT_EQ(quarn::testing::read_text(autostart + "/quarn-helper.desktop"),
            mirsk::helperDesktopEntry(libexec + "/quarn-helper"));
  unsetenv("QUARN_LIBEXEC_DIR");
}

TEST(LoginItemTest, DesktopEntryQuotesTheHelperPath) {
  const std::string entry = mirsk::helperDesktopEntry("/opt/my \"quarn\"/$x/quarn-helper");
  // The space needs only the surrounding quotes, while each inner quote and the dollar sign also
  // get a backslash, as the desktop entry format requires inside a quoted argument.
  EXPECT_NE(entry.find("Exec=\"/opt/my \\\"quarn\\\"/\\$x/quarn-helper\"\n"), std::string::npos) << entry;
  // Position 0, not merely found: the group header has to come before the keys that belong to it.
  EXPECT_EQ(entry.find("[Desktop Entry]\n"), 0u);
}

}  // namespace
