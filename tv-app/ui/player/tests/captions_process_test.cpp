// ui-probe captions plays tsgen's default broadcast through the stream layer and the product's
// caption road: each caption it reports is the statement tsgen wrote, shown within 150 ms of its
// time on the view clock (more under a sanitizer), and its shot (read back by FFmpeg) holds
// bright pixels in the first cell and none below the last line.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tv-app/ui/player/tests/captions_probe.h"

namespace {

using namespace captions_process;

// ASCII as the full-width characters tsgen's kanji-set text carries.
std::string full_width(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7F) {
      const char32_t cp = 0xFF00 + (c - 0x20);
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The shot's pixels as FFmpeg reads the PNG: RGB rows of the given width.
std::string decoded_rgb(const std::string& png) {
  return command_output("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

// How far from its display time on the view clock a caption may show. The show is a main-thread
// timer set seconds ahead on the player's PCR; a sanitizer build slows the player and the main
// thread (one shot's PNG takes most of a second there), so it gets more room, still far short of
// the seconds by which a statement arrives ahead of its time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kOnTimeUs = 600000;
#else
constexpr int64_t kOnTimeUs = 150000;
#endif

bool bright(const std::string& rgb, int width, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  if (at + 2 >= rgb.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(rgb.data() + at);
  return p[0] + p[1] + p[2] > 3 * 128;
}

TEST(CaptionsProcess, UiProbeShowsEachStatementOnTimeInsideItsCells) {
  const std::string dir = home() + "/broadcast";
  ASSERT_TRUE(make_broadcast(dir, 8));
  const std::string name = service_name(dir, 1024);
  ASSERT_FALSE(name.empty());
  int status = -1, finished = -1;
  std::string out;
  const std::vector<Caption> shown =
      probe_captions(dir + "/terrestrial-ch27.ts", home() + "/shots", &status, &finished, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(finished, static_cast<int>(shown.size())) << out;
  // Statements at 1.5, 4.5 and 7.5 s; the first may pass before the PMT is read.
  ASSERT_GE(shown.size(), 2u) << out;
  int last = 0;
  for (const Caption& c : shown) {
    SCOPED_TRACE(c.text);
    int n = 0;
    for (int k = 1; k <= 9 && !n; ++k)
      if (c.text.rfind("字幕テスト" + full_width(std::to_string(k)) + "：", 0) == 0) n = k;
    EXPECT_GT(n, last);
    last = n;
    EXPECT_EQ(c.text, "字幕テスト" + full_width(std::to_string(n)) + "：" + name + "をご覧の皆さん、こんにちは。");
    EXPECT_LE(std::llabs(c.clock - c.pts), kOnTimeUs) << "shown at " << c.clock << " for " << c.pts;

    ASSERT_FALSE(c.cells.empty());
    const std::string rgb = decoded_rgb(c.shot);
    ASSERT_EQ(rgb.size(), size_t{kViewWidth} * kViewHeight * 3)
        << c.shot << " (" << quarn::testing::read_bytes(c.shot).size() << " bytes)\n" << out;
    const auto& first = c.cells.front();
    int ink = 0;
    for (int64_t y = first[1]; y < first[1] + first[3]; ++y)
      for (int64_t x = first[0]; x < first[0] + first[2]; ++x) ink += bright(rgb, kViewWidth, int(x), int(y));
    EXPECT_GT(ink, 0);
    int64_t bottom = 0;
    for (const auto& cell : c.cells) bottom = std::max(bottom, cell[1] + cell[3]);
    int below = 0;
    for (int64_t y = bottom; y < kViewHeight; ++y)
      for (int x = 0; x < kViewWidth; ++x) below += bright(rgb, kViewWidth, x, int(y));
    EXPECT_EQ(below, 0);
  }
}

}  // namespace
