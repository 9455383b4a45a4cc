// The connection window and the wizard as toolkit views, offscreen, driven with QTest: the
// window's size and place on the screen, a row click enabling the select button whose press
// disables the table, the close about 2 s after the session reports state 5, the agreement
// page giving way on Return; and the coloured views' centre pixels.
#include <cstdlib>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/shell/channel_views.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"

using namespace mirsk;
using mirsk::testing::drainMain;
using mirsk::testing::FakeWorld;
using mirsk::testing::ManualTimers;

namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "tv_ui_connection_views_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

class ViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    quarn::UserDefaults::reset_standard();
  }
  void TearDown() override {
    drainMain();
    QApplication::processEvents();
    quarn::UserDefaults::reset_standard();
  }
  FakeWorld world;
  ManualTimers timers;
};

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
  EXPECT_EQ(table->item(0, 0)->text(), "A");
  EXPECT_FALSE(select->isEnabled());
  const QRect cell = table->visualItemRect(table->item(1, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  settle();
  EXPECT_TRUE(select->isEnabled());
  QTest::mouseClick(select, Qt::LeftButton);
  settle();
  ASSERT_EQ(world.selected.size(), 1u);
  EXPECT_EQ(world.selected[0].serialNumber(), "B");
  EXPECT_FALSE(table->isEnabled());
}

TEST_F(ViewsTest, ASessionInStateFiveClosesTheWindowAboutTwoSecondsAfterItOpens) {
  world.state = 5;
  auto window = makeConnectionWindow(world.context());
  int closes = 0;
  window->will_close = [&](WindowController*) { ++closes; };
  window->showWindow();
  QWidget* w = settingsWindowWidget(window.get());
  EXPECT_TRUE(w->isVisible());
  timers.advance(1.9);
  EXPECT_EQ(closes, 0);
  timers.advance(0.2);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(w->isVisible());
  // A window the user closed first is not closed again by the timer.
  auto other = makeConnectionWindow(world.context());
  int others = 0;
  other->will_close = [&](WindowController*) { ++others; };
  other->showWindow();
  settingsWindowWidget(other.get())->close();
  EXPECT_EQ(others, 1);
  other.reset();
  timers.advance(3);
  EXPECT_EQ(others, 1);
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
  QTest::keyClick(next, Qt::Key_Return);
  settle();
  EXPECT_TRUE(quarn::UserDefaults::standard().boolean("Persistent+DidShowAgreementKey"));
  QWidget* guide = w->findChild<QWidget*>("NetworkGuideViewController");
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
}

TEST(SmallViewPixels, TheNthColoredViewHasTheColourOfItsBits) {
  app();
  resetColoredViewIndexForTesting();
  for (int n = 0; n < 8; ++n) {
    QWidget parent;
    parent.resize(40, 40);
    QWidget* v = makeColoredView(&parent);
    v->setGeometry(0, 0, 40, 40);
    const QImage image = parent.grab().toImage();
    const QColor c = image.pixelColor(20, 20);
    EXPECT_EQ(c.red(), n & 1 ? 255 : 0) << n;
    EXPECT_EQ(c.green(), n & 2 ? 255 : 0) << n;
    EXPECT_EQ(c.blue(), n & 4 ? 255 : 0) << n;
  }
}

}  // namespace
