// The settings window as a toolkit window, offscreen: its role and toolbar, toolbar clicks
// switching the pages and resizing the window with its top edge kept, the close button off
// during a channel scan, the close shortcut and the owner told of the close.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/window_identity.h"
#include "tv-app/model/control.h"
#include "tv-app/ui/settings/channel_scan_pane.h"
#include "tv-app/ui/settings/setting_window.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tests/offscreen_app.h"

using namespace mirsk;
using mirsk::testing::FakeWorld;

namespace {

class SettingWindowViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mirsk::testing::offscreenApp();
    quarn::UserDefaults::reset_standard();
    world.connected = world.easyDone = true;
    world.local = true;
    world.connectionState = 0;
    world.info = quarn::Dictionary{{"firmwareRevision", "1.2.3"}};
  }
  void TearDown() override {
    window.reset();
    QApplication::processEvents();
    quarn::UserDefaults::reset_standard();
  }
  QMainWindow* show() {
    window = makeSettingWindow(world.context());
    window->will_close = [this](WindowController*) { ++closes; };
    window->showWindow();
    QApplication::processEvents();
    world.clock.runPosted();
    QApplication::processEvents();
    return qobject_cast<QMainWindow*>(settingWindowWidget(window.get()));
  }
  static QToolBar* toolbar(QMainWindow* w) { return w->findChild<QToolBar*>("SettingWindowToolbar"); }
  static std::vector<std::string> items(QToolBar* bar) {
    std::vector<std::string> ids;
    for (QAction* a : bar->actions()) ids.push_back(a->objectName().toStdString());
    return ids;
  }
  static void click(QToolBar* bar, const char* id) {
    QAction* action = bar->findChild<QAction*>(id);
    ASSERT_NE(action, nullptr) << id;
    QWidget* button = bar->widgetForAction(action);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
  }
  static std::string shownPage(QMainWindow* w) {
    auto* stack = w->findChild<QStackedWidget*>("settingTabView");
    return stack && stack->currentWidget() ? stack->currentWidget()->property("identifier").toString().toStdString()
                                           : "";
  }

  FakeWorld world;
  std::unique_ptr<SettingWindowController> window;
  int closes = 0;
};

TEST_F(SettingWindowViewsTest, ToolbarClicksSwitchPagesAndResizeKeepingTheTop) {
  QMainWindow* w = show();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(quarn::ui::windowIdentity(w), "SettingWindowController");
  QToolBar* bar = toolbar(w);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(items(bar), (std::vector<std::string>{"HontaiSetting", "ChannelSetting", "ProgramSetting",
                                                  "ViewSetting", "RecordSetting", "DiscBurnSetting",
                                                  "HomeNetworkSetting", "MessageSetting", "AgreementSetting",
                                                  "InfoSetting"}));
  EXPECT_EQ(shownPage(w), "HontaiSetting");
  EXPECT_NE(w->findChild<QWidget*>("TunerSettingViewController"), nullptr);
  // The tuner pane made the window 540 tall.
  EXPECT_EQ(w->geometry().height(), 540);
  const int top = w->geometry().top();

  click(bar, "ChannelSetting");
  EXPECT_EQ(shownPage(w), "ChannelSetting");
  EXPECT_EQ(w->geometry().height(), 490);
  EXPECT_EQ(w->geometry().top(), top);
  EXPECT_TRUE(bar->findChild<QAction*>("ChannelSetting")->isChecked());

  click(bar, "InfoSetting");
  EXPECT_EQ(shownPage(w), "InfoSetting");
  EXPECT_EQ(w->geometry().height(), 580);
  EXPECT_EQ(w->geometry().top(), top);
  auto* firmware = w->findChild<QLabel*>("fwVersionField");
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(firmware->text(), "1.2.3");
  EXPECT_TRUE(firmware->isVisible());

  // No pane behind the home-network item (the server is not ready): nothing changes.
  click(bar, "HomeNetworkSetting");
  EXPECT_EQ(shownPage(w), "InfoSetting");

  click(bar, "HontaiSetting");
  EXPECT_EQ(shownPage(w), "HontaiSetting");
  EXPECT_EQ(w->geometry().height(), 540);
  EXPECT_EQ(w->geometry().top(), top);

  // The guide pane sizes the window to its update tab.
  click(bar, "ProgramSetting");
  EXPECT_EQ(shownPage(w), "ProgramSetting");
  EXPECT_EQ(w->geometry().height(), 300);
  EXPECT_EQ(w->geometry().top(), top);
  EXPECT_NE(w->findChild<QWidget*>("EpgUpdateViewController"), nullptr);

  // The shell asks for a pane.
  window->showWindowWithIdentifier("AgreementSetting", std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(shownPage(w), "AgreementSetting");
  EXPECT_NE(w->findChild<QWidget*>("AgreementViewController"), nullptr);
}

TEST_F(SettingWindowViewsTest, HomeNetworkAndRecordingPanesOnTheLocalTunerOfTheirModels) {
  world.ready = true;
  world.qualitySettable = true;
  world.recordQuality = 2;
  world.model = "NTX-KQ730";
  quarn::Dictionary eth{{"BSDName", "eth0"}, {"LocalizedDisplayName", "Ethernet"}};
  world.interfaces = {quarn::Value(eth)};
  world.ifName = "eth0";
  QMainWindow* w = show();
  ASSERT_NE(w, nullptr);
  const int top = w->geometry().top();
  click(toolbar(w), "HomeNetworkSetting");
  EXPECT_EQ(shownPage(w), "HomeNetworkSetting");
  EXPECT_EQ(w->geometry().height(), 400);
  EXPECT_EQ(w->geometry().top(), top);
  auto* menu = w->findChild<QComboBox*>("interfacePopUpButton");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->currentText(), "Ethernet (eth0)");

  click(toolbar(w), "RecordSetting");
  EXPECT_EQ(shownPage(w), "RecordSetting");
  EXPECT_EQ(w->geometry().height(), 480);
  auto* quality = w->findChild<QRadioButton*>("quality2");
  ASSERT_NE(quality, nullptr);
  EXPECT_TRUE(quality->isChecked());
  auto* low = w->findChild<QRadioButton*>("quality4");
  ASSERT_NE(low, nullptr);
  QTest::mouseClick(low, Qt::LeftButton, {}, QPoint(6, low->height() / 2));
  EXPECT_EQ(world.qualitiesSent, std::vector<int32_t>{4});
}

// The viewing pane, the first pane once connected: on the local tuner it shows the full-HD
// rendering rows, not the picture quality, and a click on the other row turns it on and
// restarts the player.
TEST_F(SettingWindowViewsTest, TheViewingPaneOnTheLocalTuner) {
  world.connectionState = 1;
  QMainWindow* w = show();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(shownPage(w), "ViewSetting");
  auto* on = w->findChild<QRadioButton*>("viewingQuality0");
  auto* off = w->findChild<QRadioButton*>("viewingQuality1");
  ASSERT_TRUE(on && off);
  EXPECT_TRUE(off->isChecked());
  EXPECT_TRUE(on->isVisible());
  EXPECT_FALSE(w->findChild<QRadioButton*>("videoQuality0")->isVisible());
  QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(6, on->height() / 2));
  EXPECT_TRUE(world.fullHd);
  EXPECT_EQ(world.playerRestarts, 1);
  EXPECT_TRUE(on->isChecked());
}

TEST_F(SettingWindowViewsTest, RebuiltToolbarScanLockAndClose) {
  world.local = false;
  QMainWindow* w = show();
  ASSERT_NE(w, nullptr);
  world.connected = false;
  quarn::Dictionary info;
  info[kControlDeviceNotificationType] = quarn::Value(std::string(kControlDeviceDisconnected));
  quarn::NotificationCenter::default_center().post(kControlDeviceNotification, nullptr, quarn::Value(info));
  world.clock.runPosted();
  QApplication::processEvents();
  EXPECT_EQ(items(toolbar(w)), std::vector<std::string>{"InfoSetting"});
  EXPECT_EQ(w->findChildren<QToolBar*>().size(), 1);
  EXPECT_EQ(shownPage(w), "InfoSetting");

  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  quarn::NotificationCenter::default_center().post(kChannelScanWillStartNotification);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(w->isVisible());
  quarn::NotificationCenter::default_center().post(kChannelScanDidEndNotification);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);

  QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(w->isVisible());
  window->close();
  EXPECT_EQ(closes, 1);
}

}  // namespace
