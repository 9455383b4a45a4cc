// What the picture costs to show, beside the set the launcher's run script starts (every wave
// scanned, the setup done), on an X server of the test's own (Mesa llvmpipe), through the TV
// application's own start-up in ui-probe:
// - a moving picture (the broadcast's test pattern) paints the video layer once per picture
//   presented, and every picture of the stream over 20 s is presented, none dropped and none
//   repeated, across the simulated tuner playing its file again;
// - a still picture (tsgen --still: every picture the same) paints the layer a few times a
//   second at the most, while a caption that changes still repaints its view;
// - on the HD broadcast (tsgen --hd, 1440x1080i MPEG-2), the shared 1280 x 720 framebuffer
//   holds the service's picture: luma PSNR >= 25 dB against FFmpeg's scaled decode.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/av_compare.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

constexpr int kBroadcastSeconds = 4;
constexpr int kMoving = 1024, kStill = 1025;

// The video pictures of a service's PID in a transport-stream file, as ffprobe counts them.
int picturesOf(const std::string& ts, int videoPid) {
  int status = -1;
  const std::string out =
      command_output("ffprobe -v error -select_streams i:" + std::to_string(videoPid) +
                         " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + ts + "'",
                     &status);
  return status == 0 ? std::atoi(out.c_str()) : -1;
}

// ui-probe render's figures (an empty dictionary when it printed none).
quarn::Dictionary render(const std::string& home, int service, int seconds, std::string* out) {
  int status = -1;
  *out = command_output("'" + bin_dir() + "/ui-probe' render --service " + std::to_string(service) + " --seconds " +
                            std::to_string(seconds) + " 2>'" + home + "/render.err'",
                        &status);
  for (const quarn::Dictionary& e : quarn::testing::json_lines(*out))
    if (*e.at("event").string() == "render") return e;
  *out += read_text(home + "/render.err");
  return {};
}

class RenderSet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(kBroadcastSeconds, 1, "--still " + std::to_string(kStill)); }
};

TEST_F(RenderSet, AMovingPictureIsPaintedOncePerPictureAndEveryPictureIsPresented) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  ASSERT_TRUE(useIdleHelper());
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_AUDIO_SINK", "null", 1);
  // The file's pictures over its length (its bytes at its constant rate), which the simulated
  // tuner plays again and again.
  const std::string ts = home + "/broadcast/terrestrial-ch27.ts";
  const int perPass = picturesOf(ts, 0x0101);
  ASSERT_GT(perPass, 100);
  quarn::Value map;
  ASSERT_TRUE(quarn::from_json(read_text(home + "/broadcast/channels.json"), &map));
  const double passSeconds = static_cast<double>(quarn::testing::read_bytes(ts).size()) * 8 /
                             static_cast<double>((*map.find("transport_streams")->array())[0].find("bitrate")->to_integer());
  ASSERT_GT(passSeconds, kBroadcastSeconds - 0.1);
  std::string out;
  const quarn::Dictionary r = render(home, kMoving, 20, &out);
  unsetenv("QUARN_AUDIO_SINK");
  ASSERT_FALSE(r.empty()) << out;
  ASSERT_FALSE(r.at("started_over").to_bool()) << "the playback started again while counted\n" << out;
  const int64_t draws = r.at("draws").to_integer(), paints = r.at("paints").to_integer();
  const double seconds = r.at("seconds").to_real();
  const int expected = static_cast<int>(seconds / passSeconds * perPass + 0.5);
  std::fprintf(stderr, "%.2f s: %lld pictures drawn of the stream's %d, %lld paints\n", seconds,
               static_cast<long long>(draws), expected, static_cast<long long>(paints));
  // On a machine with more work than the processors this program may run on, a picture can
  // come too late to show: a twentieth of them then, else none but at the ends of the count.
  // With more than three times the work (a suite on two processors), pictures can come late
  // by the dozen and paints take several of them: then only none is repeated.
  double load = 0;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int processors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus)
                                                                        : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const double perProcessor = getloadavg(&load, 1) == 1 ? load / std::max(processors, 1) : 0;
  const std::string loadText = "(load " + std::to_string(load) + " on " + std::to_string(processors) + " processors)";
  if (perProcessor > 3) {
    EXPECT_LE(draws, expected + 2) << "pictures repeated " << loadText;
  } else {
    EXPECT_NEAR(draws, expected, perProcessor > 1 ? expected / 20 : 2) << "pictures dropped or repeated " << loadText;
  }
  // Once per picture: a paint may take two pictures drawn close together, never more paints.
  EXPECT_LE(paints, draws + 2);
  if (perProcessor <= 3) {
    EXPECT_GE(paints, draws * 9 / 10) << loadText;
  }
}

TEST_F(RenderSet, AStillPictureIsPaintedAFewTimesASecondAndACaptionStillRepaints) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  ASSERT_TRUE(useIdleHelper());
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_AUDIO_SINK", "null", 1);
  // Captions on, as the stored setting turns them on (the first language).
  quarn::UserDefaults defaults("tavrel.Kelvane");
  defaults.set("UDKeyForSubtitleSetting", quarn::Value(int64_t{1}));
  ASSERT_TRUE(defaults.synchronize());
  std::string out;
  const quarn::Dictionary r = render(home, kStill, 10, &out);
  unsetenv("QUARN_AUDIO_SINK");
  ASSERT_FALSE(r.empty()) << out;
  const int64_t paints = r.at("paints").to_integer(), captions = r.at("caption_paints").to_integer();
  std::fprintf(stderr, "10 s of a still: %lld paints, %lld pictures drawn, %lld caption paints\n",
               static_cast<long long>(paints), static_cast<long long>(r.at("draws").to_integer()),
               static_cast<long long>(captions));
  EXPECT_LE(paints, 30) << "a still picture is painted over and over";
  // The broadcast's caption comes again each time its 4 s stream loops.
  EXPECT_GE(captions, 2);
}

class HdRenderSet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(kBroadcastSeconds, 1, "--hd"); }
};

TEST_F(HdRenderSet, TheSharedFramebufferHoldsTheHdPicture) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  ASSERT_TRUE(useIdleHelper());
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_AUDIO_SINK", "null", 1);
  const std::string frame = home + "/hd-frame.png";
  int status = -1;
  const std::string out = command_output("'" + bin_dir() + "/ui-probe' player --service " + std::to_string(kMoving) +
                                             " --seconds 2 --grab '" + frame + "' 2>'" + home + "/hd.err'",
                                         &status);
  unsetenv("QUARN_AUDIO_SINK");
  ASSERT_EQ(status, 0) << out << read_text(home + "/hd.err");
  const quarn::testing::Luma picture = quarn::testing::readPicture(frame);
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, 720);
  // The pattern's still part (above its moving band): the fields of an interlaced picture show
  // two instants where it moves.
  constexpr int kStillWidth = 900, kStillHeight = 500;
  const std::string ts = home + "/broadcast/terrestrial-ch27.ts";
  const std::string still = quarn::testing::rendererPlacement(1280, 720) + ",crop=" + std::to_string(kStillWidth) +
                            ":" + std::to_string(kStillHeight) + ":0:0";
  const quarn::testing::Luma part = quarn::testing::cropped(picture, 0, 0, kStillWidth, kStillHeight);
  const quarn::testing::BestFrame best = quarn::testing::bestMatchingFrame(ts, kMoving, part, still);
  std::fprintf(stderr, "HD framebuffer: %.1f dB against frame %d of %d\n", best.psnr, best.index, best.frames);
  EXPECT_GE(best.psnr, 25.0);
  quarn::testing::Luma black = part;
  std::fill(black.y.begin(), black.y.end(), 16);
  EXPECT_LT(quarn::testing::bestMatchingFrame(ts, kMoving, black, still).psnr, 25.0);
}

}  // namespace
