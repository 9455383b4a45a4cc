// quarn-tv beside the set the run script starts (setup done), on an X server of the test's own,
// from outside: the "Epg" key equivalent (Ctrl+E) in the main window brings the guide window
// (role EPGWindowController) as large as the screen, and a grab of the screen shows the right
// borders (20, 22, 24) of its header's service cells every 264 pixels.
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"
#include "tools/testing/launcher_set.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;
using quarn::testing::windowWithRole;

bool isBorder(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return i + 2 < rgb.size() && std::abs(rgb[i] - 20) <= 2 && std::abs(rgb[i + 1] - 22) <= 2 &&
         std::abs(rgb[i + 2] - 24) <= 2;
}

TEST_F(BesideTheLauncherSet, TheEpgKeyOpensTheGuideOverTheMainWindow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "quarn-tv's windows under AddressSanitizer are not ready for the grab and key checks";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  quarn::testing::TvAppOnX app(home);
  const pid_t tv = app.pid();
  ASSERT_GT(tv, 0);
  const std::string& tv_log = app.log();
  ASSERT_TRUE(app.waitForTuned(60)) << read_text(tv_log);
  std::string main;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !(main = windowWithRole(tv, "MainWindowController")).empty(); }, 20))
      << read_text(tv_log);

  // Ctrl+E in the main window (bounded: without a window manager the focus may never come).
  int keyed = -1;
  command_output("timeout 20 xdotool windowfocus --sync " + main + " key --clearmodifiers ctrl+e", &keyed);
  ASSERT_EQ(keyed, 0);
  std::string guide;
  ASSERT_TRUE(quarn::testing::wait_for([&] { return !(guide = windowWithRole(tv, "EPGWindowController")).empty(); }, 10))
      << read_text(tv_log);
  std::map<std::string, int> g = quarn::testing::windowGeometry(guide);
  EXPECT_EQ(g["X"], 0);
  EXPECT_EQ(g["Y"], 0);
  EXPECT_EQ(g["WIDTH"], 1024);
  EXPECT_EQ(g["HEIGHT"], 768);

  // The header row lies from 70 to 105, its first column at 58: the right border of the
  // service cell of column c is at 58 + c x 264 + 263, one pixel wide. (The grid's items wait for
  // the first guide, which the set's broadcast does not bring within this test's bounds.)
  const std::string raw = home + "/guide.rgb";
  int headerBorders = 0;
  quarn::testing::wait_for([&] {
    const std::vector<uint8_t> pixels = quarn::testing::grabScreen(x.display(), 0, 0, 1024, 768, raw);
    if (pixels.size() != 1024u * 768 * 3) return false;
    headerBorders = 0;
    for (int c = 0; c < 3; ++c) {
      const int bx = 58 + c * 264 + 263;
      headerBorders += isBorder(pixels, 1024, bx, 90) && !isBorder(pixels, 1024, bx - 1, 90) &&
                       !isBorder(pixels, 1024, bx + 1, 90);
    }
    return headerBorders == 3;
  }, 10);
  EXPECT_EQ(headerBorders, 3) << read_text(tv_log);

  const int status = app.stop(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_text(tv_log);
}

}  // namespace
