// Captions in quarn-tv's window from outside, beside the set the launcher's run script starts
// (every wave scanned, the setup done), on an X server of its own: with captions on by the
// stored setting, quarn-tv plays the last channel; while a caption shows, the player's
// rectangle where the preview page is clear matches FFmpeg's best frame of the channel's stream
// by luma PSNR >= 25 dB below the caption band, and the caption band differs from every frame
// (< 18 dB), while before the first caption the band matched (>= 25 dB): the caption is drawn
// over the picture there, and only there.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/av_compare.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::read_text;

TEST_F(BesideTheLauncherSet, CaptionsShowOverTheLivePicture) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "quarn-tv's window under AddressSanitizer is not ready for the grab";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  {
    quarn::UserDefaults app("tavrel.Kelvane");
    app.set("UDKeyForSubtitleSetting", quarn::Value(int64_t{1}));
    ASSERT_TRUE(app.synchronize());
  }
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QUARN_AUDIO_SINK", "null", 1);
  quarn::testing::TvAppOnX app(home);
  unsetenv("QUARN_AUDIO_SINK");
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(app.waitForTuned(90)) << read_text(app.log());
  const quarn::testing::PlayerArea area = quarn::testing::playerArea(app.pid(), 30);
  ASSERT_FALSE(area.window.empty()) << read_text(app.log());
  const int width = area.width, height = area.height, top = area.top;
  // The preview page's panel covers the right 340 points of the player on purpose.
  const int clear = width - 340;
  ASSERT_GT(clear, 100);
  // The caption band: the first sixth of the picture, where the broadcast's captions sit; the
  // rest from a fifth of the picture down.
  const int bandHeight = height / 6, restTop = height / 5, restHeight = height - height / 5;
  const std::string placement = quarn::testing::rendererPlacement(width, height);
  const auto part = [&](int y, int h) {
    return placement + ",crop=" + std::to_string(clear) + ":" + std::to_string(h) + ":0:" + std::to_string(y);
  };
  // The first stored channel, which quarn-tv plays when none was played before.
  ASSERT_NE(read_text(app.log()).find("serviceId: 1024,"), std::string::npos) << read_text(app.log());
  const std::string ts = home + "/broadcast/terrestrial-ch27.ts";
  bool captioned = false, plain = false;
  double captionBand = 99, captionRest = 0, plainBand = 0;
  quarn::testing::wait_for([&] {
    const quarn::testing::Luma grab = quarn::testing::lumaOfRgb(
        quarn::testing::grabScreen(x.display(), area.x, top, width, height, home + "/window.rgb"), width, height);
    const double band =
        quarn::testing::bestMatchingFrame(ts, 1024, quarn::testing::cropped(grab, 0, 0, clear, bandHeight),
                                          part(0, bandHeight)).psnr;
    const double rest =
        quarn::testing::bestMatchingFrame(ts, 1024, quarn::testing::cropped(grab, 0, restTop, clear, restHeight),
                                          part(restTop, restHeight)).psnr;
    std::fprintf(stderr, "caption band %.1f dB, the rest %.1f dB\n", band, rest);
    if (rest >= 25 && band < 18 && !captioned) {
      captioned = true;
      captionBand = band;
      captionRest = rest;
    }
    // Before the first caption the band is the picture's (the measure itself is sound there).
    if (band >= 25 && !plain) {
      plain = true;
      plainBand = band;
    }
    return captioned && plain;
  }, 60);
  EXPECT_TRUE(captioned) << "no grab with a caption over the live picture\n" << read_text(app.log());
  EXPECT_TRUE(plain) << "no grab of the live picture without a caption";
  std::fprintf(stderr, "with a caption: band %.1f dB, rest %.1f dB; without: band %.1f dB\n", captionBand,
               captionRest, plainBand);
  const int status = app.stop(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
