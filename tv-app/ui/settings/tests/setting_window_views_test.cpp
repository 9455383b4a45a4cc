// The settings window as a toolkit window, offscreen: its role and toolbar, toolbar clicks
// switching the pages and resizing the window with its top edge kept, the close button off
// during a channel scan, the close shortcut and the owner told of the close.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QTabWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QMainWindow>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/window_identity.h"
#include "tv-app/model/control.h"
#include "tv-app/ui/settings/channel_scan_pane.h"
#include "tv-app/ui/settings/message_panes.h"
#include "tv-app/ui/settings/network_mode_panes.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/ui/settings/setting_window.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tests/offscreen_app.h"

using namespace mirsk;
using mirsk::testing::FakeWorld;
using mirsk::testing::NetworkWorld;

namespace {

// Each test runs against a fake world: it changes the fields of `world`, has the window built from
// `world.context()`, then reads the result from the widgets by object name.
class SettingWindowViewsTest : public ::testing::Test {
 protected:
  // The application comes first because Qt allows no widget without one. The standard defaults are
  // emptied as they are shared by the whole process, and a test here writes genre ticks into them.
  // A test that needs another state overrides these fields before it calls show().
  void SetUp() override {
    mirsk::testing::offscreenApp();
    quarn::UserDefaults::reset_standard();
    world.connected = world.easyDone = true;
    world.local = true;
    world.connectionState = 0;
    world.info = quarn::Dictionary{{"firmwareRevision", "1.2.3"}};
  }
  // The window goes first, so that events queued by its end are delivered while `world` and
  // `closes` still exist.
  void TearDown() override {
    window.reset();
    QApplication::processEvents();
    quarn::UserDefaults::reset_standard();
  }
  // Fields of `world` that shape the opening page must be set before this call. The close handler
  // is attached before showing, so no close goes uncounted. The result is null when the
  // controller's widget is not a QMainWindow, which is why callers assert on it.
  QMainWindow* show() {
    window = makeSettingWindow(world.context());
    window->will_close = [this](WindowController*) { ++closes; };
    window->showWindow();
    QApplication::processEvents();
    // Work posted to the fake clock is run by hand; the second processEvents then delivers
    // whatever Qt events that work raised.
    world.clock.runPosted();
    QApplication::processEvents();
    return qobject_cast<QMainWindow*>(settingWindowWidget(window.get()));
  }
  static QToolBar* toolbar(QMainWindow* w) { return w->findChild<QToolBar*>("SettingWindowToolbar"); }
  // Keeps the order of the bar, so comparing the list checks the sequence of the items as well as
  // their presence.
  static std::vector<std::string> items(QToolBar* bar) {
    std::vector<std::string> ids;
    for (QAction* a : bar->actions()) ids.push_back(a->objectName().toStdString());
    return ids;
  }
  // Presses the button the bar made for the action instead of triggering the action, so the whole
  // path from the mouse is tested. A failed ASSERT leaves only this helper; the calling test goes
  // on and fails at its next expectation.
  static void click(QToolBar* bar, const char* id) {
    QAction* action = bar->findChild<QAction*>(id);
    ASSERT_NE(action, nullptr) << id;
    QWidget* button = bar->widgetForAction(action);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
  }
  // Pages are told apart by their "identifier" property, not by index. With no stack or no current
  // page it gives an empty string, so the comparison fails instead of crashing.
  static std::string shownPage(QMainWindow* w) {
    auto* stack = w->findChild<QStackedWidget*>("settingTabView");
    return stack && stack->currentWidget() ? stack->currentWidget()->property("identifier").toString().toStdString()
                                           : "";
  }

  // Declared before `window`: members are destroyed in reverse order, so the world outlives the
  // controller that was built from its context.
  FakeWorld world;
  std::unique_ptr<SettingWindowController> window;
  // Counted by the will_close handler set in show(). GoogleTest makes a new fixture for each test,
  // so it starts at 0 every time.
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
  // Taken once the first pane has set its height, and compared after later switches. Since y grows
  // downwards, keeping the top means the bottom edge moves: from 540 to 490 it rises by 50.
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
  // Its genre-colour tab keeps the height (only the update tab sizes the window) and stores the
  // ticks the guide reads.
  QWidget* guidePane = w->findChild<QWidget*>("EpgSettingViewController");
  ASSERT_NE(guidePane, nullptr);
  auto* tabs = guidePane->findChild<QTabWidget*>("tabView");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  tabs->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_EQ(tabs->currentWidget()->objectName(), "EpgGenre");
  EXPECT_EQ(w->geometry().height(), 300);
  auto* genres = tabs->currentWidget()->findChild<QTableWidget*>("genreTable");
  ASSERT_NE(genres, nullptr);
  ASSERT_EQ(genres->rowCount(), 13);
  // Changing the item's check state sends the table's change signal just as a user's tick does. Of
  // 13 rows one is unticked, so 12 entries are stored: rows nobody touched count as ticked when
  // the defaults start empty.
  genres->item(3, 0)->setCheckState(Qt::Unchecked);
  auto ticked = quarn::UserDefaults::standard().array("EpgCheckedGenre");
  ASSERT_TRUE(ticked);
  EXPECT_EQ(ticked->size(), 12u);
  tabs->setCurrentIndex(0);
  QApplication::processEvents();

  // The shell asks for a pane.
  window->showWindowWithIdentifier("AgreementSetting", std::nullopt);
  QApplication::processEvents();
  EXPECT_EQ(shownPage(w), "AgreementSetting");
  EXPECT_NE(w->findChild<QWidget*>("AgreementViewController"), nullptr);
}

// Above level 0 the window stays on top (set before it is made or while it shows), and it is
// ordered out while the application is inactive when asked to, back when it is active again.
TEST_F(SettingWindowViewsTest, ALevelAboveZeroKeepsTheWindowOnTopAndItCanHideWhileInactive) {
  // Built by hand instead of through show(), because the level has to be set between making the
  // window and showing it.
  window = makeSettingWindow(world.context());
  window->setWindowLevel(7);
  window->showWindow();
  QApplication::processEvents();
  auto* w = qobject_cast<QMainWindow*>(settingWindowWidget(window.get()));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  // The stay-on-top flag must be added to the window's other flags; replacing the whole set would
  // lose the close button.
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  window->setWindowLevel(0);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  // QWidget hides a window when its flags are changed, so it has to be shown again after each
  // change of level; the visibility checks catch a missing re-show.
  EXPECT_TRUE(w->isVisible());
  window->setWindowLevel(7);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(window->windowLevel(), 7);

  // The signal is emitted by hand, as nothing here really activates or deactivates the
  // application. The new state travels only in the argument; qApp->applicationState() does not
  // change with it.
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(w->isVisible());  // not asked to hide
  window->setHidesOnDeactivate(true);
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(w->isVisible());
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(w->isVisible());
  window->setHidesOnDeactivate(false);
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(w->isVisible());
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
}

TEST_F(SettingWindowViewsTest, HomeNetworkAndRecordingPanesOnTheLocalTunerOfTheirModels) {
  // This is what gives the home-network item its pane; in the first test, with the server not
  // ready, the same click changes nothing.
  world.ready = true;
  world.qualitySettable = true;
  world.recordQuality = 2;
  world.model = "NTX-KQ730";
  quarn::Dictionary eth{{"BSDName", "eth0"}, {"LocalizedDisplayName", "Ethernet"}};
  world.interfaces = {quarn::Value(eth)};
  // Matches the BSDName of the only interface, so that entry is the selected one. The menu text
  // joins both names: "Ethernet" and "eth0" give "Ethernet (eth0)".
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
  // A radio button reacts only on its indicator and label, and the default click at the centre may
  // miss both in a wide row; 6 pixels from the left lands on the indicator. The list must then
  // hold just 4, so merely loading the pane with quality 2 sent nothing.
  QTest::mouseClick(low, Qt::LeftButton, {}, QPoint(6, low->height() / 2));
  EXPECT_EQ(world.qualitiesSent, std::vector<int32_t>{4});
}

// The viewing pane, the first pane once connected: on the local tuner it shows the full-HD
// rendering rows, not the picture quality, and a click on the other row turns it on and
// restarts the player.
TEST_F(SettingWindowViewsTest, TheViewingPaneOnTheLocalTuner) {
  // With state 0 the window opens on "HontaiSetting"; state 1 makes it open on the viewing page.
  world.connectionState = 1;
  QMainWindow* w = show();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(shownPage(w), "ViewSetting");
  // The numbering runs against intuition: row 0 turns full-HD rendering on and row 1 is off, which
  // is the one checked at the start.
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
  // The world is changed before the notification is posted, so whatever reads it in response
  // already finds the tuner gone.
  world.connected = false;
  quarn::Dictionary info;
  info[kControlDeviceNotificationType] = quarn::Value(std::string(kControlDeviceDisconnected));
  quarn::NotificationCenter::default_center().post(kControlDeviceNotification, nullptr, quarn::Value(info));
  world.clock.runPosted();
  QApplication::processEvents();
  EXPECT_EQ(items(toolbar(w)), std::vector<std::string>{"InfoSetting"});
  // The old bar must be deleted, not just hidden: a leftover one would still be found by name. For
  // the same reason the bar is looked up afresh after the rebuild and no earlier pointer is kept.
  EXPECT_EQ(w->findChildren<QToolBar*>().size(), 1);
  EXPECT_EQ(shownPage(w), "InfoSetting");

  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
  // No posted work is run between the notification and the check, so the lock has to take effect
  // inside post(). The window must also stay visible although its flags change.
  quarn::NotificationCenter::default_center().post(kChannelScanWillStartNotification);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(w->isVisible());
  quarn::NotificationCenter::default_center().post(kChannelScanDidEndNotification);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);

  QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(w->isVisible());
  // Closing a window that is already closed must not tell the owner again, so the count stays at
  // 1.
  window->close();
  EXPECT_EQ(closes, 1);
}

// The messages pane of a network tuner box: three tabs, and the board scan under a
// window-modal sheet that ends with the empty-board message and closes with its button.
TEST_F(SettingWindowViewsTest, MessagesPaneBoardScanSheet) {
  world.local = false;
  world.brisca = true;
  QMainWindow* w = show();
  ASSERT_NE(w, nullptr);
  click(toolbar(w), "MessageSetting");
  EXPECT_EQ(shownPage(w), "MessageSetting");
  EXPECT_EQ(w->geometry().height(), 540);
  auto* pane = w->findChild<QWidget*>("MessageViewController");
  ASSERT_NE(pane, nullptr);
  auto* tabs = pane->findChild<QTabWidget*>("tabView");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->count(), 3);
  tabs->setCurrentIndex(1);
  auto* scan = pane->findChild<QPushButton*>("scanButton");
  ASSERT_NE(scan, nullptr);
  QTest::mouseClick(scan, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(world.boardStarts, 1);
  auto* sheet = w->findChild<QDialog*>("progressSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  // Window-modal blocks input to the settings window only, not to the application's other windows.
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  // State 2 is the report that ends the scan here. The sheet is read only after the posted work
  // has run, and its text is compared with the localized string, so the test follows the string
  // table.
  quarn::NotificationCenter::default_center().post(kBoardStateNotification, nullptr,
                                                   quarn::Value(quarn::Dictionary{{"state", int64_t(2)}}));
  world.clock.runPosted();
  QApplication::processEvents();
  auto* message = sheet->findChild<QLabel*>("progressMessageField");
  EXPECT_EQ(message->text().toStdString(), localizedString("CSM-IM-002"));
  // The same button object serves both phases: named for cancelling, it reads "OK" once the scan
  // has ended, and clicking it then closes the sheet and starts the last channel once.
  auto* button = sheet->findChild<QPushButton*>("cancelButton");
  EXPECT_EQ(button->text(), "OK");
  QTest::mouseClick(button, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(world.lastChannelPlays, 1);
}

// The tuner pane of a Wi-Fi tuner in access-point mode: the DHCP / manual segments grey and
// enable the sixteen address fields with their labels, the mode pop-up switches the mode page,
// and an accented letter typed into the network name is taken back.
TEST(ConnectionModeViewsTest, SegmentsGreyTheAddressFieldsAndThePopUpSwitchesModes) {
  // This test has no fixture, so it makes the application itself. The pane is declared after the
  // world and the fake window it is given, and is therefore destroyed before them.
  mirsk::testing::offscreenApp();
  NetworkWorld world;
  world.wifi = true;
  world.tunerIn(2, 6, 40, false);
  mirsk::testing::FakeWindow frame;
  std::unique_ptr<QWidget> pane(makeTunerSettingPane(world.context(), &frame, nullptr));
  pane->show();
  QApplication::processEvents();
  auto* modes = pane->findChild<QStackedWidget*>("modeTabView");
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(modes->currentWidget()->property("identifier").toString(), "APMode");
  EXPECT_EQ(frame.f.height, 450);
  QWidget* ap = modes->currentWidget();
  // Gathers 4 groups of 4 edits plus 4 labels, 20 widgets in all. Names are matched letter for
  // letter, so "ipAdrressField" has to stay spelled as the pane spells it.
  auto fields = [](QWidget* page) {
    std::vector<QWidget*> all;
    for (const char* prefix : {"ipAdrressField", "subnetMaskField", "dnsField", "gatewayField"})
      for (int i = 0; i < 4; ++i) all.push_back(page->findChild<QLineEdit*>(QString("%1%2").arg(prefix).arg(i)));
    for (const char* label : {"ipAddressLabel", "subnetMaskLabel", "dnsLabel", "gatewayLabel"})
      all.push_back(page->findChild<QLabel*>(label));
    return all;
  };
  // Missing widgets are reported here because an expected count of 0 would otherwise pass with no
  // fields found at all.
  auto enabledCount = [&](QWidget* page) {
    int n = 0;
    for (QWidget* w : fields(page)) {
      EXPECT_NE(w, nullptr);
      if (w && w->isEnabled()) ++n;
    }
    return n;
  };
  EXPECT_EQ(enabledCount(ap), 20);
  EXPECT_EQ(ap->findChild<QLineEdit*>("gatewayField0")->text(), "192");
  QTest::mouseClick(ap->findChild<QPushButton*>("segmentedControl0"), Qt::LeftButton);
  EXPECT_EQ(enabledCount(ap), 0);
  QTest::mouseClick(ap->findChild<QPushButton*>("segmentedControl1"), Qt::LeftButton);
  EXPECT_EQ(enabledCount(ap), 20);

  auto* popUp = pane->findChild<QComboBox*>("modePopUp");
  ASSERT_NE(popUp, nullptr);
  EXPECT_EQ(popUp->currentIndex(), 1);
  // Setting the index from code does not emit activated(), which Qt keeps for a user's choice, so
  // the signal is sent directly. Index 1 was the access-point page and 3 is the station page.
  emit popUp->activated(3);
  EXPECT_EQ(modes->currentWidget()->property("identifier").toString(), "STMode");
  EXPECT_EQ(frame.f.height, 540);
  QWidget* st = modes->currentWidget();
  EXPECT_EQ(enabledCount(st), 0);  // not in station mode yet: DHCP
  auto* ssid = st->findChild<QLineEdit*>("ssidLabel");
  ASSERT_NE(ssid, nullptr);
  QTest::keyClicks(ssid, "ab");
  // The event is built by hand to carry the text of one accented letter, which takes two bytes in
  // UTF-8. The field must fall back to the "ab" typed before it.
  QKeyEvent accented(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"));
  QApplication::sendEvent(ssid, &accented);
  EXPECT_EQ(ssid->text(), "ab");
  // The alert is posted instead of being raised within the keystroke, so it appears only once the
  // clock's work is run, and exactly once.
  world.clock.runPosted();
  EXPECT_EQ(world.alerts, std::vector<std::string>{"SSID_must_be_ASCII"});
  auto* key = st->findChild<QLineEdit*>("securityKeyField");
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
}

}  // namespace
