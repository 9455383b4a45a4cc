// Captions in quarn-tv's window from outside, beside the set the launcher's run script starts
// (every wave scanned, the setup done), on an X server of its own: with captions on by the
// stored setting, quarn-tv plays the last channel; while a caption shows, the player's
// rectangle where the preview page is clear matches FFmpeg's best frame of the channel's stream
// by luma PSNR >= 25 dB below the caption band, and the caption band differs from every frame
// (< 18 dB); quarn-tv started again with captions off by the stored setting shows the band as
// the picture (>= 25 dB): the caption is drawn over the picture there, and only there.
// The broadcast's one caption comes again each time its stream loops and nothing clears it, so
// the band with captions on is the picture's only in the moments before the first caption
// shows, which a loaded machine's grabs miss: the picture's own band is measured with captions
// off instead. A failed run keeps its folder (the logs, the last grab as window.png).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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

// quarn-tv started with the stored caption setting (0 off, 1 the first language) on the X
// server, tuned to the first stored channel; up() false, the failure recorded, when it did not
// come up.
class CaptionsOnX {
 public:
  CaptionsOnX(const std::string& home, const quarn::testing::Xvfb& x, int64_t setting) : home_(home), x_(x) {
    if (!x_.ok() ||
        !quarn::testing::wait_for([] { return std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0; }, 20)) {
      ADD_FAILURE() << "the X server on " << x_.display() << " does not answer";
      return;
    }
    quarn::UserDefaults defaults("tavrel.Kelvane");
    defaults.set("UDKeyForSubtitleSetting", quarn::Value(setting));
    EXPECT_TRUE(defaults.synchronize());
    setenv("QUARN_AUDIO_SINK", "null", 1);
    app_ = std::make_unique<quarn::testing::TvAppOnX>(home);
    unsetenv("QUARN_AUDIO_SINK");
    if (app_->pid() <= 0) {
      ADD_FAILURE() << "quarn-tv did not start";
      return;
    }
    if (!app_->waitForTuned(90)) {
      ADD_FAILURE() << "quarn-tv did not tune\n" << read_text(app_->log());
      return;
    }
    area_ = quarn::testing::playerArea(app_->pid(), 30);
    if (area_.window.empty()) {
      ADD_FAILURE() << "no main window\n" << read_text(app_->log());
      return;
    }
    // The first stored channel, which quarn-tv plays when none was played before.
    if (read_text(app_->log()).find("serviceId: 1024,") == std::string::npos) {
      ADD_FAILURE() << "not the first stored channel\n" << read_text(app_->log());
      return;
    }
    if (area_.width - 340 <= 100) {
      ADD_FAILURE() << "the player is " << area_.width << " wide";
      return;
    }
    up_ = true;
  }
  bool up() const { return up_; }
  std::string log() const { return app_ ? app_->log() : home_ + "/quarn-tv.log"; }

  // The luma PSNR of the grab's caption band (the first sixth of the picture, where the
  // broadcast's captions sit) and of the rest (from a fifth of the picture down) against
  // FFmpeg's best frame of the channel's stream.
  struct Measure {
    double band = 0, rest = 0;
  };
  Measure measure() {
    // The window's rectangle read again each time: a window still being laid out when first
    // found (a loaded machine's start) has moved since.
    if (const quarn::testing::PlayerArea now = quarn::testing::playerArea(app_->pid(), 5); !now.window.empty())
      area_ = now;
    const int width = area_.width, height = area_.height;
    // The preview page's panel covers the right 340 points of the player on purpose.
    const int clear = width - 340;
    if (clear <= 100) return Measure{};
    const int bandHeight = height / 6, restTop = height / 5, restHeight = height - height / 5;
    const std::string placement = quarn::testing::rendererPlacement(width, height);
    const auto part = [&](int y, int h) {
      return placement + ",crop=" + std::to_string(clear) + ":" + std::to_string(h) + ":0:" + std::to_string(y);
    };
    const std::string ts = home_ + "/broadcast/terrestrial-ch27.ts";
    const quarn::testing::Luma grab = quarn::testing::lumaOfRgb(
        quarn::testing::grabScreen(x_.display(), area_.x, area_.top, width, height, home_ + "/window.rgb"), width,
        height);
    Measure m;
    m.band = quarn::testing::bestMatchingFrame(ts, 1024, quarn::testing::cropped(grab, 0, 0, clear, bandHeight),
                                               part(0, bandHeight))
                 .psnr;
    m.rest = quarn::testing::bestMatchingFrame(ts, 1024, quarn::testing::cropped(grab, 0, restTop, clear, restHeight),
                                               part(restTop, restHeight))
                 .psnr;
    std::fprintf(stderr, "caption band %.1f dB, the rest %.1f dB\n", m.band, m.rest);
    return m;
  }
  // The last grab as a picture beside it, for a look at a failure.
  void keepLastGrab() const {
    if (!up_) return;
    quarn::testing::command_output("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -video_size " +
                                   std::to_string(area_.width) + "x" + std::to_string(area_.height) + " -i '" + home_ +
                                   "/window.rgb' -frames:v 1 '" + home_ + "/window.png'");
  }
  // Its wait status (0 when it never started).
  int stop() { return app_ ? app_->stop(20) : 0; }

 private:
  std::string home_;
  const quarn::testing::Xvfb& x_;
  std::unique_ptr<quarn::testing::TvAppOnX> app_;
  quarn::testing::PlayerArea area_;
  bool up_ = false;
};

// The folder, with the set's logs, quarn-tv's log and the last grab, stays after a failure.
void keepOnFailure(const CaptionsOnX& app) {
  if (!::testing::Test::HasFailure()) return;
  app.keepLastGrab();
  quarn::testing::keep_temp_dirs();
  std::fprintf(stderr, "quarn-tv's log:\n%s\n", read_text(app.log()).c_str());
}

TEST_F(BesideTheLauncherSet, CaptionsShowOverTheLivePicture) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "quarn-tv's window under AddressSanitizer is not ready for the grab";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  // Each run gets an X server of its own, and the first stays up until the test ends, so the
  // second takes another display number (a server started again on a number just freed once
  // refused quarn-tv's connection).
  quarn::testing::Xvfb first;
  double captionBand = 99, captionRest = 0, plainBand = 0, plainRest = 0;
  {
    CaptionsOnX app(home, first, 1);
    bool captioned = false;
    if (app.up()) {
      captioned = quarn::testing::wait_for([&] {
        const CaptionsOnX::Measure m = app.measure();
        captionBand = m.band;
        captionRest = m.rest;
        return m.rest >= 25 && m.band < 18;
      }, 60);
      EXPECT_TRUE(captioned) << "no grab with a caption over the live picture";
    }
    keepOnFailure(app);
    const int status = app.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  if (HasFailure()) return;
  {
    // With captions off the band is the picture's (the measure itself is sound there).
    quarn::testing::Xvfb second;
    CaptionsOnX app(home, second, 0);
    bool plain = false;
    if (app.up()) {
      plain = quarn::testing::wait_for([&] {
        const CaptionsOnX::Measure m = app.measure();
        plainBand = m.band;
        plainRest = m.rest;
        return m.rest >= 25 && m.band >= 25;
      }, 60);
      EXPECT_TRUE(plain) << "no grab of the live picture's band with captions off";
    }
    keepOnFailure(app);
    const int status = app.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::fprintf(stderr, "with a caption: band %.1f dB, rest %.1f dB; without: band %.1f dB, rest %.1f dB\n",
               captionBand, captionRest, plainBand, plainRest);
}

}  // namespace
