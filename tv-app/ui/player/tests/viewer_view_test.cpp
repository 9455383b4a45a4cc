// The viewer's Qt views under an X server of the test's own: clicks on the toolbar's segments,
// the leading spaces of a narrow window, the player's overlay order, the progress bar's pixels,
// the passcode entry, and the refused switch's error shown later on the main thread.
#include <QApplication>
#include <QDialog>
#include <QAction>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/scheduler.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/player/main_window_qt.h"
#include "tv-app/shell/small_views.h"
#include "tv-app/ui/player/tests/viewer_fakes.h"

namespace {

using viewer_test::FakeServices;
using Log = std::vector<std::string>;

// Brings up the display and the one application object before the first test and takes them down
// after the last. The order matters: the X server must run and the platform be chosen before the
// application connects to a display, and the application must go before its server does.
class ViewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<quarn::testing::Xvfb>();
    ASSERT_TRUE(xvfb_->ok());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    app_ = std::make_unique<quarn::ui::Application>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    xvfb_.reset();
  }

 private:
  std::unique_ptr<quarn::testing::Xvfb> xvfb_;
  // Qt needs argc and argv to stay valid as long as the application object lives, so they are
  // members and not locals. The array ends in a null pointer, as argv does in main.
  int argc_ = 1;
  char arg0_[16] = "viewer_view";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<quarn::ui::Application> app_;
};

// Registered during static initialization, before the tests run. GoogleTest takes ownership and
// deletes the environment, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ViewEnvironment);

// Runs the event loop until the condition holds or 5 s pass.
bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!condition() && t.elapsed() < ms) QTest::qWait(10);
  // The condition is tried once more after the loop, so one that comes true during the last wait
  // still counts.
  return condition();
}

int leadingSpaces(QToolBar* toolbar) {
  int n = 0;
  for (QWidget* w : toolbar->findChildren<QWidget*>("LeadingSpace"))
    if (w->isVisibleTo(toolbar)) ++n;
  return n;
}

// The real window and the controller know each other: the controller takes the view by reference,
// and attach() gives the view its way back. Both links must exist before awakeFromNib() sets the
// first tab and before the first resize event arrives.
struct WindowFixture : ::testing::Test {
  quarn::ui::ManualScheduler s;
  quarn::NotificationCenter center;
  FakeServices services;
  std::unique_ptr<mirsk::MainWindowQt> view;
  std::unique_ptr<mirsk::ViewerMainWindowController> c;
  void SetUp() override {
    services.last = viewer_test::channel(0x400);
    view = std::make_unique<mirsk::MainWindowQt>();
    c = std::make_unique<mirsk::ViewerMainWindowController>(*view, services, s, center);
    view->attach(*c);
    c->awakeFromNib();
    view->resize(640, 400);
    view->show();
    // Showing a window under X is asynchronous. Clicks and sizes mean something only once it has
    // been exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }
  void TearDown() override {
    // The controller goes before the view it refers to, and detach() then cuts the view's link
    // before the view is destroyed.
    c.reset();
    view->detach();
    view.reset();
  }
};

TEST_F(WindowFixture, SegmentClicksSelectTabsAndPlayTheLastChannelOnlyFromAnotherTab) {
  ASSERT_TRUE(view->segmentButton(0)->isChecked());
  // The Player segment is already selected, so this click must not restart the channel.
  QTest::mouseClick(view->segmentButton(0), Qt::LeftButton);
  EXPECT_TRUE(services.log.empty());
  QTest::mouseClick(view->segmentButton(1), Qt::LeftButton);
  EXPECT_EQ(view->selectedTab(), mirsk::kRecordListTab);
  EXPECT_TRUE(view->tabPane()->widget()->isVisible());
  EXPECT_TRUE(services.log.empty());
  QTest::mouseClick(view->segmentButton(2), Qt::LeftButton);
  EXPECT_EQ(view->selectedTab(), mirsk::kReserveListTab);
  QTest::mouseClick(view->segmentButton(0), Qt::LeftButton);
  EXPECT_EQ(view->selectedTab(), mirsk::kPlayerTab);
  // The lists lie over the player in one pane, which has to be hidden again or it would cover the
  // picture.
  EXPECT_FALSE(view->tabPane()->widget()->isVisible());
  EXPECT_EQ(services.log, (Log{"stop", "switch 1024"}));
  EXPECT_EQ(view->selectedSegment(), 0);
}

TEST_F(WindowFixture, ANarrowWindowLosesBothLeadingSpacesUntilTheMinimumWidthApplies) {
  EXPECT_EQ(view->objectName(), "MainWindowController");
  EXPECT_EQ(view->toolbar()->objectName(), "MainWindowToolbar");
  EXPECT_EQ(leadingSpaces(view->toolbar()), 2);
  // Before the first picture (aspect 0:0) the narrow width stands.
  services.aspectH = services.aspectV = 0;
  view->resize(430, 400);
  EXPECT_TRUE(waitFor([&] { return view->width() == 430; })) << view->width();
  QApplication::processEvents();
  EXPECT_EQ(view->toolbarItemCount(), 5);
  EXPECT_EQ(leadingSpaces(view->toolbar()), 0);
  view->resize(460, 400);
  // The resize event reaches the controller through the event loop, so the count is waited for,
  // not read at once.
  EXPECT_TRUE(waitFor([&] { return leadingSpaces(view->toolbar()) == 1; })) << leadingSpaces(view->toolbar());
  view->resize(700, 400);
  EXPECT_TRUE(waitFor([&] { return leadingSpaces(view->toolbar()) == 2; })) << leadingSpaces(view->toolbar());
  EXPECT_EQ(view->toolbarItemCount(), 7);
  // With the picture's 16:9 the window keeps the minimum width and the content its aspect.
  services.aspectH = 16, services.aspectV = 9;
  view->resize(430, 400);
  EXPECT_TRUE(waitFor([&] { return view->width() == 480; })) << view->width();
  // The height follows from the corrected width: 480 * 9 / 16 = 270. The 400 asked for is ignored,
  // just as 800x300 below ends with a player 800 * 9 / 16 = 450 high.
  EXPECT_TRUE(waitFor([&] { return view->playerView()->height() == 270; })) << view->playerView()->height();
  EXPECT_TRUE(waitFor([&] { return leadingSpaces(view->toolbar()) == 2; })) << leadingSpaces(view->toolbar());
  view->resize(800, 300);
  EXPECT_TRUE(waitFor([&] { return view->playerView()->height() == 450; })) << view->playerView()->height();
}

TEST_F(WindowFixture, TheOverlaysLieInTheirOrderWithTheTabPaneOnTop) {
  std::vector<std::string> names;
  // Qt paints child widgets in the order of this list, later ones on top, so comparing the names
  // in order checks the stacking.
  for (QObject* child : view->playerView()->children())
    if (auto* w = qobject_cast<QWidget*>(child)) names.push_back(w->objectName().toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"VideoLayer", "SubtitleCaptionView", "TextSuperCaptionView",
                                             "AutoMessageView", "InsertView", "ErrorMessageView", "OsdControlPanel",
                                             "MainTabViewController"}));
  for (QWidget* overlay : view->playerView()->overlays())
    EXPECT_EQ(overlay->geometry(), view->playerView()->rect()) << overlay->objectName().toStdString();
  EXPECT_EQ(view->tabPane()->widget()->geometry(), view->playerView()->rect());
}

// The main window opens after the connection window has gone, as at a start: it takes the
// keyboard, so the first menu key typed on the display (Ctrl+Comma, through xdotool) reaches it.
TEST(MainWindowFocus, TheMainWindowTakesTheKeyboardAsItOpens) {
  quarn::ui::ManualScheduler s;
  quarn::NotificationCenter center;
  FakeServices services;
  services.last = viewer_test::channel(0x400);
  {
    // The inner block destroys this window before the main one is made. It is active first, so the
    // main window has to gain the keyboard after another window held it.
    QWidget connection;
    connection.resize(200, 100);
    connection.show();
    connection.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&connection));
  }
  QTest::qWait(100);
  mirsk::MainWindowQt view;
  mirsk::ViewerMainWindowController c(view, services, s, center);
  view.attach(c);
  c.awakeFromNib();
  int preferences = 0;
  QAction action(&view);
  action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  QObject::connect(&action, &QAction::triggered, [&] { ++preferences; });
  view.addAction(&action);
  view.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  int status = -1;
  // The key goes through the X server, unlike a QTest event sent straight to a widget, so it
  // arrives only if the window really has the focus. The timeout keeps a stuck tool from hanging
  // the test.
  quarn::testing::command_output("timeout 10 xdotool key --clearmodifiers ctrl+comma", &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(waitFor([&] { return preferences == 1; }));
  // The controller is destroyed before the view at the end of the scope, so the view lets go of it
  // first.
  view.detach();
}

TEST(DoubleProgressViewTest, WhiteUsedThenRedReservedThenBlackFree) {
  mirsk::DoubleProgressView bar;
  // Values outside 0 to 1 are clamped: 1.7 becomes 1 and -0.2 becomes 0.
  bar.setProgress1(1.7);
  EXPECT_EQ(bar.progress1(), 1);
  bar.setProgress1(-0.2);
  EXPECT_EQ(bar.progress1(), 0);
  bar.setProgress1(0.5);
  bar.setProgress2(0.25);
  bar.resize(101, 8);
  const QImage image = bar.grab().toImage();
  ASSERT_EQ(image.width(), 101);
  for (int x = 0; x < 101; ++x) {
    // The second share starts where the first ends. With 0.5 and 0.25, columns 0 to 49 are white,
    // 50 to 74 red and 75 to 100 black.
    const QRgb want = x < 50 ? qRgb(255, 255, 255) : x < 75 ? qRgb(255, 0, 0) : qRgb(0, 0, 0);
    // The mask drops the alpha byte, so only the colour is compared.
    EXPECT_EQ(image.pixel(x, 4) & 0xffffff, want & 0xffffff) << "column " << x;
  }
}

TEST(ModelPlayerServicesTest, ARefusalIsShownLaterOnTheMainThreadWithoutWaiting) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::pair<bool, bool>> alerts;  // (shown, on the main thread)
  auto& center = quarn::NotificationCenter::default_center();
  // The observer sits on the process-wide center and captures locals of this test, so it has to be
  // removed before they go out of scope.
  const auto id = center.add_observer(mirsk::kAlertNotificationName, nullptr, [&](const quarn::Notification& n) {
    const quarn::Dictionary* d = n.user_info.dictionary();
    alerts.emplace_back(d && d->at(mirsk::kAlertNotificationValueKey).to_bool(),
                        std::this_thread::get_id() == mainThread);
  });
  auto services = mirsk::makeModelPlayerServices();
  // From a request queue's thread, which the main thread may be waiting for.
  std::thread worker([&] { services->showErrorLater("TUNER_IS_LOCKED", ""); });
  // The main thread runs no events while it joins. If showErrorLater waited for the alert to be
  // shown or closed, the two threads would block each other here.
  worker.join();
  EXPECT_TRUE(alerts.empty());
  // The alert shows on the main thread; close it as the viewer would.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    // The alert doesn't exist yet when the timer starts, so each tick looks for a modal window and
    // closes it if there is one. The timer keeps firing inside the alert's own event loop.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  closer.start(20);
  EXPECT_TRUE(waitFor([&] { return alerts.size() == 2; }, 10000));
  // One alert gives two notifications, shown and then closed, both on the main thread although the
  // request came from the worker.
  EXPECT_EQ(alerts, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
  center.remove_observer(id);
}

}  // namespace
