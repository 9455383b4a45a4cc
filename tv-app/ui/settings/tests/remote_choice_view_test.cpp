// The connection window's choice for a paired tuner that can be viewed remotely, offscreen,
// driven with QTest as a keyboard user would: its first offered button has the focus, Tab moves
// along the choices in their order and Space presses the one with the focus, which writes the
// connection mode; the window stays shown with the connection pane, which starts the session.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/ui/settings/settings_views.h"
#include "tv-app/ui/settings/tests/connection_fakes.h"
#include "tv-app/ui/settings/tests/offscreen_app.h"

using namespace mirsk;

namespace {

TEST(RemoteChoiceView, TabAndSpaceChooseRemoteViewing) {
  mirsk::testing::offscreenApp();
  quarn::UserDefaults::reset_standard();
  mirsk::testing::FakeWorld world;
  world.paired = true;
  world.remotable = true;
  auto window = makeConnectionWindow(world.context());
  window->showWindow();
  QWidget* w = settingsWindowWidget(window.get());
  ASSERT_NE(w, nullptr);
  w->activateWindow();
  QApplication::setActiveWindow(w);
  QApplication::processEvents();
  auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };
  EXPECT_EQ(focused(), "homeModeButton");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(focused(), "remoteModeButton");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(focused(), "remoteReservationModeButton");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(focused(), "remoteModeButton");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QApplication::processEvents();
  quarn::UserDefaults& d = quarn::UserDefaults::standard();
  EXPECT_TRUE(d.boolean("viaTunnel"));
  EXPECT_FALSE(d.boolean("LocalMode"));
  EXPECT_FALSE(d.boolean("RemoteReservation"));
  const int startsBefore = world.starts;
  mirsk::testing::drainMain();
  QApplication::processEvents();
  EXPECT_TRUE(w->isVisible()) << "the connection pane replaces the choice in the shown window";
  EXPECT_EQ(world.starts, startsBefore + 1) << "the connection pane starts the session";
  window.reset();
  mirsk::testing::drainMain();
  QApplication::processEvents();
  quarn::UserDefaults::reset_standard();
}

}  // namespace
