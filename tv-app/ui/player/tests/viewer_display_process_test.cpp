// quarn-tv playing beside the set the launcher's run script starts, on an X server of its own,
// as a viewer meets it, in one run of the program:
// - the preview page's channel panel over the right of the player shows when the pointer moves
//   over the player and leaves after a few seconds without use: then a grab of the whole player
//   matches FFmpeg's decode of the channel by luma PSNR >= 25 dB (with the panel up, its strip
//   does not);
// - the key equivalents pressed with the main window focused (xdotool) open their windows:
//   Ctrl+E the guide (role EPGWindowController), Ctrl+D the cards (CardSelectWindowController)
//   and Ctrl+Comma the settings (SettingWindowController);
// - the X server killed under it, quarn-tv runs its quit sequence and ends with status 0 within
//   3 s, its defaults written ("InformationPanelIsVisible", which the quit stores while
//   playing).
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/av_compare.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::command_output;
using quarn::testing::read_text;
using quarn::testing::windowWithRole;

constexpr double kPictureDb = 25;
// The right strip of the player that the preview page's panel covers while it is up.
constexpr int kPanelWidth = 340;

struct Stream {
  std::string file;
  int serviceId = -1;
};

// The service quarn-tv's log names as the one it switched to last, with its stream file.
Stream shownService(const std::string& home, const std::string& log) {
  Stream out;
  const size_t at = log.rfind("main window: switching to");
  const size_t sid = at == std::string::npos ? at : log.find("serviceId: ", at);
  if (sid == std::string::npos) return out;
  const int wanted = std::atoi(log.c_str() + sid + 11);
  quarn::Value map;
  if (!quarn::from_json(read_text(home + "/broadcast/channels.json"), &map) || !map.find("transport_streams"))
    return out;
  for (const quarn::Value& ts : *map.find("transport_streams")->array())
    for (const quarn::Value& s : *ts.find("services")->array())
      if (!s.find("one_segment")->to_bool() && s.find("service_id")->to_integer() == wanted)
        out = {home + "/broadcast/" + *ts.find("file")->string(), wanted};
  return out;
}

TEST_F(BesideTheLauncherSet, PanelKeysAndTheDisplaysLossAsAViewerMeetsThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "quarn-tv's windows under AddressSanitizer are not ready for the grab and key checks";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  {
    quarn::UserDefaults app("tavrel.Kelvane");
    app.remove("InformationPanelIsVisible");
    ASSERT_TRUE(app.synchronize());
  }
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  quarn::testing::TvAppOnX app(home);
  const pid_t tv = app.pid();
  ASSERT_GT(tv, 0);
  ASSERT_TRUE(app.waitForTuned(90)) << read_text(app.log());
  const quarn::testing::PlayerArea area = quarn::testing::playerArea(tv, 30);
  ASSERT_FALSE(area.window.empty()) << read_text(app.log());
  const int width = area.width, height = area.height;
  ASSERT_GT(width, kPanelWidth + 100);
  const Stream shown = shownService(home, read_text(app.log()));
  ASSERT_FALSE(shown.file.empty()) << read_text(app.log());
  const std::string placement = quarn::testing::rendererPlacement(width, height);

  // The best match of a strip of the player (columns from x, w wide) among the decoded frames.
  auto strip = [&](int from, int w) {
    const quarn::testing::Luma grabbed = quarn::testing::cropped(
        quarn::testing::lumaOfRgb(
            quarn::testing::grabScreen(x.display(), area.x, area.top, width, height, home + "/player.rgb"), width,
            height),
        from, 0, w, height);
    return quarn::testing::bestMatchingFrame(
               shown.file, shown.serviceId, grabbed,
               placement + ",crop=" + std::to_string(w) + ":" + std::to_string(height) + ":" + std::to_string(from) + ":0")
        .psnr;
  };
  {
    SCOPED_TRACE("the preview panel");
    // Moves over the player bring the panel: its strip is no part of the picture while the
    // rest is.
    const int cx = area.x + width / 2, cy = area.top + height / 2;
    double covered = 99, clear = 0;
    const bool up = quarn::testing::wait_for([&] {
      command_output("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " mousemove " +
                     std::to_string(cx + 8) + " " + std::to_string(cy + 8));
      covered = strip(width - kPanelWidth, kPanelWidth);
      clear = strip(0, width - kPanelWidth);
      return clear >= kPictureDb && covered < kPictureDb;
    }, 30);
    EXPECT_TRUE(up) << "panel strip " << covered << " dB, the rest " << clear << " dB\n" << read_text(app.log());
    // Off the window, the panel leaves within a few seconds: the whole player is the picture.
    command_output("xdotool mousemove 1023 767");
    const auto left = std::chrono::steady_clock::now();
    double whole = 0;
    const bool gone = quarn::testing::wait_for([&] { return (whole = strip(0, width)) >= kPictureDb; }, 20);
    std::fprintf(stderr, "the whole player matched at %.1f dB %.1f s after the pointer left\n", whole,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - left).count());
    EXPECT_TRUE(gone) << "the whole player is at " << whole << " dB\n" << read_text(app.log());
  }
  {
    SCOPED_TRACE("the key equivalents");
    // The first as quarn-tv left the keyboard when it showed its window (no window manager
    // here gives it one), the others with the main window focused again over the windows the
    // keys before brought (bounded: without a window manager the focus may never come).
    const std::vector<std::pair<std::string, std::string>> keys = {{"ctrl+e", "EPGWindowController"},
                                                                   {"ctrl+d", "CardSelectWindowController"},
                                                                   {"ctrl+comma", "SettingWindowController"}};
    for (const auto& [key, role] : keys) {
      const std::string focus = key == keys.front().first ? "" : "windowfocus --sync " + area.window + " ";
      int keyed = -1;
      command_output("timeout 20 xdotool " + focus + "key --clearmodifiers " + key, &keyed);
      EXPECT_EQ(keyed, 0) << key;
      std::string window;
      EXPECT_TRUE(quarn::testing::wait_for([&] { return !(window = windowWithRole(tv, role)).empty(); }, 10))
          << key << " brought no window of role " << role << "\n" << read_text(app.log());
    }
  }
  {
    SCOPED_TRACE("the display's loss");
    x.kill();
    const auto lost = std::chrono::steady_clock::now();
    int status = -1;
    const bool ended = quarn::testing::wait_for([&] { return waitpid(tv, &status, WNOHANG) == tv; }, 10);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
    ASSERT_TRUE(ended) << read_text(app.log());
    app.forget();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_text(app.log());
    EXPECT_LT(took, 3.0);
    quarn::UserDefaults saved("tavrel.Kelvane");
    EXPECT_TRUE(saved.contains("InformationPanelIsVisible")) << read_text(home + "/defaults/tavrel.Kelvane.json");
  }
}

}  // namespace
