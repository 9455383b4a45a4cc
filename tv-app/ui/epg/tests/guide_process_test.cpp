// quarn-tv beside the set the run script starts (setup done), on an X server of the test's own,
// from outside: the "Epg" key equivalent (Ctrl+E) in the main window brings the guide window
// (role EPGWindowController) as large as the screen, and a grab of the screen shows the right
// borders (20, 22, 24) of its header's service cells every 264 pixels. The tuner holds the
// guide (collected by the set's first start, and the terrestrial one again by the probe) and
// quarn-tv has no saved copy: what the grid shows is what quarn-tv asked the tuner at
// connection, tiles of the terrestrial services and of BS. Before, `ui-probe guide-grid` renders the
// grid alone to a PNG that FFmpeg decodes: every listed programme of the first three columns has
// its border column and its background at the places and in the colours of its state.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"
#include "tools/testing/launcher_set.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;
using quarn::testing::windowWithRole;

bool isColour(const std::vector<uint8_t>& rgb, int width, int x, int y, int r, int g, int b) {
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return i + 2 < rgb.size() && std::abs(rgb[i] - r) <= 2 && std::abs(rgb[i + 1] - g) <= 2 &&
         std::abs(rgb[i + 2] - b) <= 2;
}

bool isBorder(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  return isColour(rgb, width, x, y, 20, 22, 24);
}

// Rows of the grid's scroll area (below the header, 106 to 757) where column c's right border is drawn: the
// border colour, or the same dimmed by black at 0.5 over a finished programme.
int tileBorderRows(const std::vector<uint8_t>& rgb, int c) {
  const int x = 58 + c * 264 + 263;
  int rows = 0;
  for (int y = 106; y < 758; ++y) rows += isBorder(rgb, 1024, x, y) || isColour(rgb, 1024, x, y, 10, 11, 12);
  return rows;
}

struct Rgba {
  int r, g, b, a;
};
bool near(const std::vector<uint8_t>& rgba, int width, int x, int y, const Rgba& want) {
  const size_t i = (static_cast<size_t>(y) * width + x) * 4;
  return i + 3 < rgba.size() && std::abs(rgba[i] - want.r) <= 2 && std::abs(rgba[i + 1] - want.g) <= 2 &&
         std::abs(rgba[i + 2] - want.b) <= 2 && std::abs(rgba[i + 3] - want.a) <= 2;
}

// ui-probe guide-grid's picture of the grid and its item list, checked pixel by pixel: the border
// column c x 264 + 263 in the middle row of each item is (20, 22, 24) opaque (dimmed by black at
// 0.5 once the programme is over), and at (c x 264 + 250, y + h / 2) the background of a
// programme in no reserved, recording or watched state is (40, 42, 44) at alpha 230, or
// (19, 20, 21) at alpha 242 once it is over. Empty when all hold, else what did not.
std::string checkGridShot(const std::string& home) {
  const std::string shot = home + "/grid.png";
  int status = -1;
  const std::string listed = command_output(
      "'" + bin_dir() + "/ui-probe' guide-grid --shot '" + shot + "' 2>'" + home + "/grid.err'", &status);
  if (status != 0) return "guide-grid failed: " + listed + read_text(home + "/grid.err");
  const std::string size = command_output(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + shot + "'", &status);
  int width = 0, height = 0;
  if (status != 0 || std::sscanf(size.c_str(), "%d,%d", &width, &height) != 2) return "ffprobe: " + size;
  const std::string raw = home + "/grid.rgba";
  if (std::system(("ffmpeg -v error -y -i '" + shot + "' -f rawvideo -pix_fmt rgba '" + raw + "'").c_str()) != 0)
    return "ffmpeg could not decode the shot";
  const std::vector<uint8_t> rgba = quarn::testing::read_bytes(raw);
  if (rgba.size() != static_cast<size_t>(width) * height * 4) return "the decoded shot has the wrong size";
  std::string faults;
  int checked = 0, past = 0, current = 0;
  for (const quarn::Dictionary& line : quarn::testing::json_lines(listed)) {
    if (*line.at("event").string() != "column") continue;
    const int c = static_cast<int>(line.at("column").to_integer());
    if (c >= 3) continue;
    for (const quarn::Value& item : *line.at("items").array()) {
      const double y = item.find("y")->to_real(), h = item.find("h")->to_real();
      const int mid = static_cast<int>(y + h / 2);
      if (h < 2 || mid < 0 || mid >= height) continue;
      const bool over = item.find("past")->to_bool();
      const bool plain = !item.find("reserved")->to_bool() && !item.find("recording")->to_bool() &&
                         !item.find("watching")->to_bool();
      const std::string at = " column " + std::to_string(c) + " y " + std::to_string(mid) + "\n";
      ++checked;
      if (!near(rgba, width, c * 264 + 263, mid, over ? Rgba{10, 11, 12, 255} : Rgba{20, 22, 24, 255}))
        faults += "border" + at;
      if (!plain) continue;
      (over ? past : current) += 1;
      if (!near(rgba, width, c * 264 + 250, mid, over ? Rgba{19, 20, 21, 242} : Rgba{40, 42, 44, 230}))
        faults += std::string(over ? "past" : "current") + " background" + at;
    }
  }
  // The grid starts at the broadcast day's start (05:00 Japan time), and no programme of the
  // day may be over in its first two hours (the guide's longest programme): only then must the
  // shot hold a programme that is over.
  const bool overCanShow = quarn::testing::seconds_into_broadcast_day() >= 2 * 3600;
  if (checked == 0 || current == 0 || (overCanShow && past == 0))
    faults += "too few items (" + std::to_string(past) + " past, " + std::to_string(current) + " current):\n" + listed;
  return faults;
}

TEST_F(BesideTheLauncherSet, TheEpgKeyOpensTheGuideOverTheMainWindow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "quarn-tv's windows under AddressSanitizer are not ready for the grab and key checks";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  // The tuner collects the terrestrial guide (the probe asks it to, as the setup wizard does
  // after its scan); the probe's saved copy then goes, so quarn-tv shows only what it asks.
  {
    ASSERT_TRUE(useIdleHelper());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int status = -1;
    const std::string dump = command_output(
        "'" + bin_dir() + "/ui-probe' guide --dump --wait-days 1 --seconds 60 2>'" + home + "/probe.err'", &status);
    ASSERT_EQ(status, 0) << dump << read_text(home + "/probe.err");
    EXPECT_EQ(checkGridShot(home), "");
    quarn::UserDefaults app("tavrel.Kelvane");
    app.remove("epgItems");
    ASSERT_TRUE(app.synchronize());
  }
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
  // service cell of column c is at 58 + c x 264 + 263, one pixel wide. Columns 0 and 1 are the
  // visible terrestrial services, column 2 the first BS one, whose guide the set's first start
  // collected. The tiles come with the reload at
  // connection, within seconds of the start.
  const std::string raw = home + "/guide.rgb";
  int headerBorders = 0;
  std::vector<int> tiles;
  const bool drawn = quarn::testing::wait_for([&] {
    const std::vector<uint8_t> pixels = quarn::testing::grabScreen(x.display(), 0, 0, 1024, 768, raw);
    if (pixels.size() != 1024u * 768 * 3) return false;
    headerBorders = 0;
    for (int c = 0; c < 3; ++c) {
      const int bx = 58 + c * 264 + 263;
      headerBorders += isBorder(pixels, 1024, bx, 90) && !isBorder(pixels, 1024, bx - 1, 90) &&
                       !isBorder(pixels, 1024, bx + 1, 90);
    }
    tiles = {tileBorderRows(pixels, 0), tileBorderRows(pixels, 1), tileBorderRows(pixels, 2)};
    return headerBorders == 3 && tiles[0] == 652 && tiles[1] == 652;
  }, 30);
  EXPECT_TRUE(drawn) << read_text(tv_log);
  EXPECT_EQ(headerBorders, 3);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0], 652);  // every grid row of a terrestrial column is inside a programme
  EXPECT_EQ(tiles[1], 652);
  EXPECT_EQ(tiles[2], 652);  // BS too: the set's first start collected every wave's guide

  const int status = app.stop(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_text(tv_log);
}

}  // namespace
