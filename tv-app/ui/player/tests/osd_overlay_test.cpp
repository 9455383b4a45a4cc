// The OSD beneath the player's HTML overlay, in the real web engine (offscreen): the preview
// page lies over the whole player with its panel on the right; pointer events that the window
// receives reach the OSD where the page is clear (a move shows its controls and the control
// area holds the fade, a click on the pause button presses it) and stay with the page over its
// panel (the OSD's information and mute buttons beneath it are not pressed).
#include <cstdlib>
#include <memory>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/web_view.h"
#include "tv-app/shell/html_views.h"
#include "tv-app/ui/player/osd_panel.h"
#include "tv-app/ui/player/play_osd.h"

namespace {

using namespace mirsk;

QPoint centreIn(QWidget* top, QWidget* w) { return w->mapTo(top, w->rect().center()); }

TEST(OsdUnderTheOverlay, PointerEventsReachTheOsdWhereThePageIsClear) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("DISPLAY");
  int argc = 1;
  char name[] = "tv_osd_overlay_test";
  char* argv[] = {name, nullptr};
  quarn::ui::Application app(argc, argv);
  quarn::NotificationCenter::reset_default();
  quarn::UserDefaults::reset_standard();
  // Paired with the local tuner: the preview page of the "mactv" folder.
  quarn::UserDefaults::standard().set("UDKeyForPairedInLocalTuner", quarn::Value(true));

  quarn::ui::ManualScheduler clock;
  FadeoutManager manager{clock};
  QWidget top;
  top.resize(960, 540);
  OsdControlPanel panel(&top, nullptr, manager, clock);
  panel.switchOsd(true);  // the recorded OSD is the one placed in the panel
  OsdView* osd = panel.osdViewController()->view();
  PlayerHtmlView html(&top);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  // The top-level window's handle can be made anew (the engine's widget may change the
  // window's surface): take it at each use.
  ASSERT_NE(top.windowHandle(), nullptr);
  auto win = [&top] { return top.windowHandle(); };

  const QPoint picture(120, 200);
  // The page up, with its panel.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // The answer may come after this wait has given up.
    auto built = std::make_shared<bool>(false);
    html.webView().runJavaScript("document.getElementById('panel') !== null",
                                 [built](const std::string& r) { *built = r == "true"; });
    return QTest::qWaitFor([built] { return *built; }, 200);
  }, 30000)) << html.webView().url();
  // Moves over the picture reach the OSD: its areas show, and the pointer over the control
  // area (the pause button, left of the page's panel) holds the fade.
  auto* pause = static_cast<PlayOsdView*>(osd)->pauseButton();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QTest::mouseMove(win(), picture);
    QTest::mouseMove(win(), picture + QPoint(6, 6));
    if (!osd->controlPanelArea()->isVisible()) return false;
    QTest::mouseMove(win(), centreIn(&top, pause));
    return osd->controlPanelArea()->isBlocking();
  }, 30000)) << "no pointer event reached the OSD beneath the page";
  ASSERT_LT(centreIn(&top, pause).x(), top.width() - 340);
  clock.advance(0.6);
  EXPECT_EQ(manager.alpha(), 1.0);

  QSignalSpy pausePressed(pause, &QPushButton::clicked);
  QTest::mouseClick(win(), Qt::LeftButton, {}, centreIn(&top, pause));
  EXPECT_EQ(pausePressed.count(), 1);

  // The information and mute buttons lie under the page's panel (the right 340 points): once
  // the overlay has read the panel's box (it reads the page a few times a second), a move there
  // leaves the OSD's control area, and the page takes their clicks.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QTest::mouseMove(win(), centreIn(&top, pause));
    QTest::mouseMove(win(), centreIn(&top, osd->infoButton()));
    return !osd->controlPanelArea()->isBlocking();
  }, 10000)) << "the page's panel does not take the pointer";
  for (QPushButton* under : {osd->infoButton(), osd->muteButton()}) {
    const QPoint at = centreIn(&top, under);
    ASSERT_GT(at.x(), top.width() - 340) << under->objectName().toStdString() << " is not under the page's panel";
    QSignalSpy pressed(under, &QPushButton::clicked);
    QTest::mouseMove(win(), at);
    QTest::mouseClick(win(), Qt::LeftButton, {}, at);
    EXPECT_EQ(pressed.count(), 0) << under->objectName().toStdString();
  }

  panel.cleanup();
  quarn::UserDefaults::reset_standard();
  quarn::NotificationCenter::reset_default();
}

}  // namespace
