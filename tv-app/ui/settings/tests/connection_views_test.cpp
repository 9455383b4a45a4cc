// The connection window and the wizard as toolkit views, offscreen, driven with QTest: the
// window's size and place on the screen, a row click enabling the select button whose press
// disables the table, the close about 2 s after the session reports state 5, the agreement
// page giving way on Return; the local tuner's reconnection pane showing the splash page in a
// transparent web view.
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/paths.h"
#include "platform/ui/web_view.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/ui/settings/splash_view.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tests/offscreen_app.h"

using namespace mirsk;
using mirsk::testing::drainMain;
using mirsk::testing::FakeWorld;

namespace {

// The instance check matters on the first call alone: Qt WebEngine needs its setup done before the
// application object is constructed, so preparing it later would come too late. Once the
// application exists, further calls just return it.
QApplication& app() {
  // The splash's web engine is prepared as the application prepares it.
  if (!QCoreApplication::instance()) quarn::ui::prepare_web_engine();
  return mirsk::testing::offscreenApp();
}

// The user defaults are shared by the whole process, so they are reset on both sides of a test;
// otherwise the agreement key written by the wizard test would still be set in whichever test ran
// next.
class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    quarn::UserDefaults::reset_standard();
  }
  // Queued work is drained before the defaults are reset, so a late block cannot write into the
  // fresh defaults. The world member is destroyed after TearDown, so blocks that refer to it still
  // find it alive here.
  void TearDown() override {
    drainMain();
    QApplication::processEvents();
    quarn::UserDefaults::reset_standard();
  }
  FakeWorld world;
};

// Work on the main queue can post Qt events, and a Qt handler can queue more main work, so one
// pass may leave something behind. Three alternating passes cover short chains, and the fixed
// count keeps the wait bounded.
void settle() {
  for (int i = 0; i < 3; ++i) {
    drainMain();
    QApplication::processEvents();
  }
}

TEST_F(ViewsTest, TheWindowIsPlacedOnTheScreenAndARowClickEnablesSelect) {
  auto window = makeConnectionWindow(world.context());
  window->showWindow();
  QWidget* w = settingsWindowWidget(window.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), "ConnectionWindowController");
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The window is centred horizontally and its middle sits at 40% of the screen's height, 190
  // being half of 380. On a 1920x1080 screen that gives x = 680 and y = 432 - 190 = 242.
  EXPECT_EQ(w->geometry(), QRect((screen.width() - 560) / 2, int(screen.height() * 0.4 - 190), 560, 380));
  world.setState(1);
  settle();
  QCoreApplication::sendPostedEvents();
  // The search lists two tuners.
  quarn::NotificationCenter::default_center().post(
      "TunerDeviceListChangedNotification", nullptr,
      quarn::Dictionary{{"add", true},
                        {"deviceList", quarn::Array{quarn::Dictionary{{"modelName", "NTX-A200W"},
                                                                      {"serialNumber", "B"},
                                                                      {"udn", "uuid:b"}},
                                                    quarn::Dictionary{{"modelName", "NTX-A200W"},
                                                                      {"serialNumber", "A"},
                                                                      {"udn", "uuid:a"}}}}});
  settle();
  auto* table = w->findChild<QTableWidget*>("tunerTableView");
  auto* select = w->findChild<QPushButton*>("selectTunerButton");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(select, nullptr);
  ASSERT_EQ(table->rowCount(), 2);
  // The list was posted as B, A, yet row 0 shows A, so the rows do not follow the posted order.
  // Row 1 is therefore B, the tuner the click below must select.
  EXPECT_EQ(table->item(0, 0)->text(), "A");
  EXPECT_FALSE(select->isEnabled());
  const QRect cell = table->visualItemRect(table->item(1, 0));
  // visualItemRect answers in viewport coordinates, and an item view takes its mouse events
  // through the viewport, so the click goes there and not to the table itself.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  settle();
  EXPECT_TRUE(select->isEnabled());
  QTest::mouseClick(select, Qt::LeftButton);
  settle();
  ASSERT_EQ(world.selected.size(), 1u);
  // Index 1 of the posted list is A, so getting B shows that the press resolves the displayed row
  // and not the position in the notification.
  EXPECT_EQ(world.selected[0].serialNumber(), "B");
  EXPECT_FALSE(table->isEnabled());
}

TEST_F(ViewsTest, ASessionInStateFiveClosesTheWindowAboutTwoSecondsAfterItOpens) {
  // The state is already 5 before the window exists, so the close cannot depend on a later change
  // of state.
  world.state = 5;
  auto window = makeConnectionWindow(world.context());
  int closes = 0;
  window->will_close = [&](WindowController*) { ++closes; };
  window->showWindow();
  QWidget* w = settingsWindowWidget(window.get());
  EXPECT_TRUE(w->isVisible());
  // The fake clock moves without real waiting. The steps bracket the delay: still open at 1.9 s,
  // closed once by 2.1 s.
  world.clock.advance(1.9);
  EXPECT_EQ(closes, 0);
  world.clock.advance(0.2);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(w->isVisible());
  // A window the user closed first is not closed again by the timer.
  auto other = makeConnectionWindow(world.context());
  int others = 0;
  other->will_close = [&](WindowController*) { ++others; };
  other->showWindow();
  settingsWindowWidget(other.get())->close();
  EXPECT_EQ(others, 1);
  // The state is still 5, so this window too would be due to close after about 2 s. It is
  // destroyed first, and advancing 3 s passes that moment: the count staying at 1 shows that
  // nothing reports a second close.
  other.reset();
  world.clock.advance(3);
  EXPECT_EQ(others, 1);
}

TEST_F(ViewsTest, TheLocalTunersReconnectionPaneShowsTheSplashPageInATransparentWebView) {
  world.paired = true;
  world.local = true;
  auto window = makeConnectionWindow(world.context());
  window->showWindow();
  QWidget* w = settingsWindowWidget(window.get());
  ASSERT_NE(w, nullptr);
  auto* web = w->findChild<QWebEngineView*>("splashWebView");
  ASSERT_NE(web, nullptr);
  const std::string page = quarn::paths::join(htmlRoot(), splashPageRelativePath());
  // Checking the file first makes a missing page fail with its path, apart from any trouble in
  // loading it.
  struct stat st {};
  EXPECT_EQ(::stat(page.c_str(), &st), 0) << page;
  EXPECT_EQ(web->page()->backgroundColor(), QColor(Qt::transparent));
  // Once loaded, the page is ours (its ring) over a transparent body.
  std::string shown;
  // runJavaScript answers asynchronously, so the inner wait keeps the event loop turning until the
  // callback has filled the answer. The outer wait asks again until the ring element exists; if it
  // never does, the failure prints the last answer received.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    std::optional<QString> answer;
    web->page()->runJavaScript(
        "document.readyState + ' ' + (document.getElementById('ring') ? 'ring ' : 'none ') + "
        "getComputedStyle(document.body).backgroundColor + ' ' + document.title",
        [&](const QVariant& v) { answer = v.toString(); });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10000)) return false;
    shown = answer->toStdString();
    return shown.find(" ring ") != std::string::npos;
  }, 30000)) << shown;
  EXPECT_EQ(web->url().toLocalFile().toStdString(), page);
  EXPECT_EQ(shown, "complete ring rgba(0, 0, 0, 0) splash");
  // The view fills the pane.
  EXPECT_EQ(web->size(), web->parentWidget()->size());
  // The first window is gone before the fake's local flag changes, so the second part tests a pane
  // built for a network tuner and not one that switched over.
  window.reset();
  settle();

  // A network tuner's pane has no splash.
  world.local = false;
  auto other = makeConnectionWindow(world.context());
  other->showWindow();
  settle();
  ASSERT_NE(settingsWindowWidget(other.get()), nullptr);
  EXPECT_NE(settingsWindowWidget(other.get())->findChild<QWidget*>("briscaConnectionView"), nullptr);
  EXPECT_EQ(settingsWindowWidget(other.get())->findChild<QWebEngineView*>(), nullptr);
}

TEST_F(ViewsTest, TheWizardsAgreementPageGivesWayOnReturn) {
  auto wizard = makeEasySettingWindow(world.context());
  wizard->showWindow();
  settle();
  QWidget* w = settingsWindowWidget(wizard.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->objectName(), "EasySettingWindowController");
  ASSERT_NE(w->findChild<QWidget*>("AgreementViewController"), nullptr);
  QPushButton* next = w->findChild<QPushButton*>("agreementNextButton");
  ASSERT_NE(next, nullptr);
  // A QPushButton reacts to Return when it is a default or auto-default button, and auto-default
  // is off unless the button sits in a QDialog. A plain button in an ordinary widget would
  // therefore need one of these set, or a key handler, to pass here.
  QTest::keyClick(next, Qt::Key_Return);
  settle();
  // SetUp cleared the defaults, so a true value here was written during this test.
  EXPECT_TRUE(quarn::UserDefaults::standard().boolean("Persistent+DidShowAgreementKey"));
  QWidget* guide = w->findChild<QWidget*>("NetworkGuideViewController");
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
}

}  // namespace
