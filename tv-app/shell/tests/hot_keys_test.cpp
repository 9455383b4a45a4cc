// Hot keys on an X server of the test's own: a press sent by xdotool reaches its target, a
// combination another X client holds is refused, a dead target is passed over, ids differ.
#include <memory>

#include <gtest/gtest.h>

#include "platform/ui/hot_keys.h"
#include "tools/testing/testing.h"
#include "tv-app/shell/kln_application.h"
#include "tv-app/shell/tests/fake_server.h"
#include "tools/testing/xvfb.h"

// Last: Xlib's macros (Bool, Status, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

void press(const std::string& keys) {
  int status = -1;
  quarn::testing::command_output("xdotool key " + keys, &status);
  EXPECT_EQ(status, 0) << keys;
}

TEST(HotKeysTest, WithoutADisplayRegistrationAnswersNone) {
  unsetenv("DISPLAY");
  mirsk::KLNApplication app;
  auto target = std::make_shared<int>(0);
  EXPECT_FALSE(app.registerHotKeyCode(XK_F5, 0, target, [] {}));
  EXPECT_EQ(app.count(), 0u);
}

TEST(HotKeysTest, PressesReachTheirTargetsAndTakenCombinationsAreRefused) {
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  // Another X client holds control+F6.
  Display* other = XOpenDisplay(x.display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_F6), ControlMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  {
    mirsk::KLNApplication app;
    auto target = std::make_shared<int>(0);
    int f5 = 0, shift_f7 = 0;
    auto a = app.registerHotKeyCode(XK_F5, 0, target, [&] { ++f5; });
    auto b = app.registerHotKeyCode(XK_F7, mirsk::kShiftKeyMask, target, [&] { ++shift_f7; });
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a->id, b->id);
    EXPECT_FALSE(app.registerHotKeyCode(XK_F6, mirsk::kControlKeyMask, target, [] {}));
    EXPECT_EQ(app.count(), 2u);

    press("F5");
    EXPECT_TRUE(mirsk::testing::pump_until([&] { return f5 == 1; }));
    press("shift+F7");
    EXPECT_TRUE(mirsk::testing::pump_until([&] { return shift_f7 == 1; }));
    press("F7");  // without shift: not the registered combination
    mirsk::testing::pump_for(200);
    EXPECT_EQ(shift_f7, 1);

    // A target that is gone: the press passes without action.
    {
      auto gone = std::make_shared<int>(0);
      int called = 0;
      ASSERT_TRUE(app.registerHotKeyCode(XK_F8, 0, gone, [&] { ++called; }));
      gone.reset();
      press("F8");
      mirsk::testing::pump_for(200);
      EXPECT_EQ(called, 0);
    }
    app.unregisterHotKey(a->reference);
    press("F5");
    mirsk::testing::pump_for(200);
    EXPECT_EQ(f5, 1);
  }
  quarn::ui::hot_keys::reset();
  XCloseDisplay(other);
}

TEST(HotKeysTest, CarbonModifiers) {
  EXPECT_EQ(mirsk::carbonModifiers(mirsk::kCommandKeyMask | mirsk::kShiftKeyMask), 0x0300u);
  EXPECT_EQ(mirsk::carbonModifiers(mirsk::kAlternateKeyMask | mirsk::kControlKeyMask | 1u), 0x1800u);
  EXPECT_EQ(mirsk::kHotKeySignature, 0x48744B65u);
}

}  // namespace
