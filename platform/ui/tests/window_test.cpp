// Window helpers: rectangles measured from the bottom-left corner turned into the toolkit's
// top-left ones (and back), a resize that keeps the top edge, and the window identity that
// xprop reads from the X server (WM_WINDOW_ROLE) beside the objectName.
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <thread>

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window_identity.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

// Last: Xlib's macros break Qt's headers.
#include <X11/Xlib.h>

namespace {

using quarn::ui::Rect;

TEST(WindowGeometry, BottomLeftRectanglesBecomeTopLeftOnes) {
  struct Case {
    Rect bottom_left;
    double height;
    Rect top_left;
  } cases[] = {
      // A 560 x 380 window at y = 0.6 H - 190 on a 1024 x 768 screen: top 0.4 H - 190.
      {{232, 768 * 0.6 - 190, 560, 380}, 768, {232, 768 * 0.4 - 190, 560, 380}},
      // Flush with the bottom edge, and with the top edge.
      {{0, 0, 100, 50}, 600, {0, 550, 100, 50}},
      {{10, 550, 100, 50}, 600, {10, 0, 100, 50}},
      // No screen: height 0 puts the window above the origin.
      {{-280, -190, 560, 380}, 0, {-280, -190, 560, 380}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quarn::ui::topLeftFromBottomLeft(c.bottom_left, c.height), c.top_left);
    EXPECT_EQ(quarn::ui::bottomLeftFromTopLeft(c.top_left, c.height), c.bottom_left);
  }
  // A taller frame that keeps its top edge grows downwards: its bottom-left origin goes down.
  EXPECT_EQ(quarn::ui::keepTopEdge({100, 200, 560, 380}, 600, 400), (Rect{100, 180, 600, 400}));
  EXPECT_EQ(quarn::ui::keepTopEdge({0, 400, 500, 540}, 500, 288), (Rect{0, 652, 500, 288}));
}

TEST(WindowIdentity, TheRoleIsOnTheXServerAndTheNameOnTheWidget) {
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int argc = 1;
  char name[] = "platform_ui_window_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QWidget window;
  quarn::ui::setWindowIdentity(&window, "ConnectionWindowController");
  window.resize(200, 100);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.objectName().toStdString(), "ConnectionWindowController");
  EXPECT_EQ(quarn::ui::windowIdentity(&window), "ConnectionWindowController");
  const std::string id = std::to_string(window.winId());
  int status = 0;
  std::string role;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    QApplication::processEvents();
    role = quarn::testing::command_output("xprop -id " + id + " WM_WINDOW_ROLE 2>&1", &status);
    return status == 0 && role.find("ConnectionWindowController") != std::string::npos;
  }, 10)) << role;
  EXPECT_EQ(role, "WM_WINDOW_ROLE(STRING) = \"ConnectionWindowController\"\n");
}

// The display lost under an Xlib connection that a worker thread uses (as a GL or video
// library's), while the main thread is busy: the process ends with status 0 within a few
// seconds and the defaults changed before are written (Xlib's own handler would exit(1) from
// that thread, running the static destruction under live threads).
TEST(DisplayLoss, AnXlibConnectionOfAWorkerThreadEndsTheProcessWithItsDefaults) {
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "platform_ui_window_test";
    char* argv[] = {name, nullptr};
    quarn::ui::Application app(argc, argv);
    quarn::UserDefaults::standard().set("DisplayLossProbe", quarn::Value(true));
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) ::_exit(3);
    std::thread worker([display] {
      for (;;) {
        XSync(display, False);
        ::usleep(20000);
      }
    });
    (void)!::write(ready[1], "r", 1);
    ::sleep(30);  // the main thread never turns its loop
    ::_exit(4);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  x.kill();
  int status = -1;
  const bool ended = quarn::testing::wait_for([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  quarn::UserDefaults::reset_standard();
  EXPECT_TRUE(quarn::UserDefaults::standard().boolean("DisplayLossProbe"));
}

}  // namespace
