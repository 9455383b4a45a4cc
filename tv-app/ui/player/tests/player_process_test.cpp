// Live TV with sound from outside, beside the set the launcher's run script starts (every wave
// scanned, the setup done), each program on an X server of its own:
// - quarn-tv plays the last channel in its main window (found by its role with xprop); the
//   window's lowest W x 9W/16 rectangle, the player, grabbed with ffmpeg's x11grab, matches
//   the best frame of FFmpeg's decode of the channel's transport stream by luma PSNR >= 25 dB,
//   and its WAV sink's sound, aligned by cross-correlation with FFmpeg's decode of the
//   stream's audio, has an SNR >= 20 dB; a black picture and silence fail the same measures.
// - `ui-probe player --service SID --seconds 2 --grab PATH` tells the first frame, plays two
//   seconds more (of a playback that then runs) and writes the shared 1280 x 720 framebuffer,
//   which matches FFmpeg's best frame by luma PSNR >= 25 dB; a grab that does not is kept
//   with the probe's output below $TMPDIR, its mean luma printed.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/av_compare.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::read_text;

constexpr double kPictureDb = 25;
constexpr double kSoundDb = 20;
// The preview page's panel over the right of the player (share/quarn/html/preview.css).
constexpr int kPreviewPanelWidth = 340;

struct Stream {
  std::string file;
  int serviceId = -1;
};

// The full-segment television services of the set's broadcast with their files.
std::vector<Stream> televisionServices(const std::string& home) {
  std::vector<Stream> out;
  quarn::Value map;
  if (!quarn::from_json(read_text(home + "/broadcast/channels.json"), &map) || !map.find("transport_streams"))
    return out;
  for (const quarn::Value& ts : *map.find("transport_streams")->array())
    for (const quarn::Value& s : *ts.find("services")->array())
      if (!s.find("one_segment")->to_bool() && s.find("service_type")->to_integer() == 1)
        out.push_back({home + "/broadcast/" + *ts.find("file")->string(),
                       static_cast<int>(s.find("service_id")->to_integer())});
  return out;
}

// Copies the files into a new folder below $TMPDIR (or /tmp) that outlives the test's home, for
// a failure to name: the folder, or what went wrong.
std::string keepForTheFailure(const char* prefix, const std::vector<std::string>& files) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return "(nothing kept: no folder below $TMPDIR)";
  for (const std::string& f : files) {
    std::error_code ec;
    std::filesystem::copy_file(f, pattern + "/" + std::filesystem::path(f).filename().string(),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  return pattern;
}

double meanLuma(const quarn::testing::Luma& picture) {
  return picture.empty() ? 0 : std::accumulate(picture.y.begin(), picture.y.end(), 0.0) / picture.y.size();
}

TEST_F(BesideTheLauncherSet, QuarnTvShowsAndSoundsTheLastChannel) {
#if defined(__SANITIZE_ADDRESS__)
  // As beside the bridge's process test: quarn-tv's windows under AddressSanitizer are not
  // ready for grabs within these bounds.
  GTEST_SKIP() << "quarn-tv's window under AddressSanitizer is not ready for the grab";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  const std::vector<Stream> services = televisionServices(home);
  ASSERT_FALSE(services.empty()) << read_text(home + "/broadcast/channels.json");

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  const std::string wav = home + "/quarn-tv.wav";
  std::remove(wav.c_str());
  setenv("QUARN_AUDIO_SINK", ("wav:" + wav).c_str(), 1);
  quarn::testing::TvAppOnX app(home);
  unsetenv("QUARN_AUDIO_SINK");
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(app.waitForTuned(90)) << read_text(app.log());

  // The pointer off the window, so that no cursor or hover is in the grab.
  const quarn::testing::PlayerArea area = quarn::testing::playerArea(app.pid(), 30);
  ASSERT_FALSE(area.window.empty()) << read_text(app.log());
  const int width = area.width, height = area.height, top = area.top;
  ASSERT_GT(width, 200) << "window " << area.windowWidth << "x" << area.windowHeight;
  ASSERT_LE(height, area.windowHeight);
  ASSERT_LE(top + height, 768);

  // The channel on view: the one the log names, else each television service in turn.
  const int selected = quarn::testing::selectedService(read_text(app.log()));
  std::vector<Stream> candidates;
  for (const Stream& s : services)
    if (s.serviceId == selected) candidates.push_back(s);
  if (candidates.empty()) candidates = services;

  // The picture: grabs until one matches (the first frames may still be on their way). The
  // preview page's panel covers the right 340 points of the player on purpose; the picture is
  // compared where the page is clear.
  const int clear = width - kPreviewPanelWidth;
  ASSERT_GT(clear, 100);
  const std::string placement = quarn::testing::rendererPlacement(width, height) + ",crop=" + std::to_string(clear) +
                                ":" + std::to_string(height) + ":0:0";
  quarn::testing::Luma grabbed;
  quarn::testing::BestFrame best;
  Stream shown;
  quarn::testing::wait_for([&] {
    grabbed = quarn::testing::cropped(
        quarn::testing::lumaOfRgb(
            quarn::testing::grabScreen(x.display(), area.x, top, width, height, home + "/window.rgb"), width, height),
        0, 0, clear, height);
    for (const Stream& s : candidates) {
      const quarn::testing::BestFrame b = quarn::testing::bestMatchingFrame(s.file, s.serviceId, grabbed, placement);
      if (b.psnr > best.psnr) {
        best = b;
        shown = s;
      }
    }
    return best.psnr >= kPictureDb;
  }, 40);
  std::fprintf(stderr, "window %dx%d, player grab %dx%d at y %d: %.1f dB against frame %d of %d (service %d)\n",
               area.windowWidth, area.windowHeight, width, height, top, best.psnr, best.index, best.frames, shown.serviceId);
  EXPECT_GE(best.psnr, kPictureDb) << "the player's rectangle is not the channel's picture\n" << read_text(app.log());
  // A black rectangle of that size is far from every frame.
  quarn::testing::Luma black = grabbed;
  std::fill(black.y.begin(), black.y.end(), 16);
  if (!shown.file.empty()) {
    EXPECT_LT(quarn::testing::bestMatchingFrame(shown.file, shown.serviceId, black, placement).psnr, kPictureDb);
  }

  // The sound: at least 3 s played, against FFmpeg's decode of the same service's audio.
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    const quarn::testing::Pcm p = quarn::testing::readWav(wav);
    return p.rate > 0 && p.frames() >= static_cast<size_t>(p.rate) * 3;
  }, 30)) << "the WAV sink holds less than 3 s\n" << read_text(app.log());
  const int status = app.stop(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read_text(app.log());
  const quarn::testing::Pcm played = quarn::testing::readWav(wav);
  const Stream& heard = shown.file.empty() ? candidates.front() : shown;
  const quarn::testing::Pcm reference =
      quarn::testing::decodeAudio(heard.file, heard.serviceId, played.rate, played.channels, home + "/reference.wav");
  ASSERT_FALSE(reference.empty());
  const quarn::testing::SoundMatch sound = quarn::testing::soundSnr(played, reference);
  std::fprintf(stderr, "sound: %zu frames at %d Hz, %.1f dB at offset %ld (gain %.2f)\n", played.frames(),
               played.rate, sound.snrDb, sound.offset, sound.gain);
  EXPECT_GE(sound.snrDb, kSoundDb) << "the WAV sink's sound is not the channel's";
  quarn::testing::Pcm silence = played;
  std::fill(silence.samples.begin(), silence.samples.end(), int16_t{0});
  EXPECT_LT(quarn::testing::soundSnr(silence, reference).snrDb, kSoundDb);
}

TEST_F(BesideTheLauncherSet, ProbePlaysTheServiceIntoTheSharedFramebuffer) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the probe's window under AddressSanitizer is not ready for the grab";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  ASSERT_TRUE(useIdleHelper());
  const std::vector<Stream> services = televisionServices(home);
  ASSERT_FALSE(services.empty());
  const Stream stream = services.front();

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_AUDIO_SINK", "null", 1);
  const std::string frame = home + "/frame.png";
  std::remove(frame.c_str());
  int status = -1;
  const std::string out =
      quarn::testing::command_output("'" + bin_dir() + "/ui-probe' player --service " +
                                         std::to_string(stream.serviceId) + " --seconds 2 --grab '" + frame +
                                         "' 2>'" + home + "/player.err'",
                                     &status);
  unsetenv("QUARN_AUDIO_SINK");
  EXPECT_EQ(status, 0) << out << read_text(home + "/player.err");
  bool firstFrame = false, grabbed = false;
  int64_t draws = -1;  // the pictures drawn between the first frame and the grab
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out)) {
    const std::string name = *e.at("event").string();
    if (name == "first-frame") firstFrame = e.at("service_id").to_integer() == stream.serviceId;
    if (name == "grab") {
      grabbed = e.at("width").to_integer() == 1280 && e.at("height").to_integer() == 720;
      if (e.count("draws")) draws = e.at("draws").to_integer();
    }
  }
  EXPECT_TRUE(firstFrame) << out;
  ASSERT_TRUE(grabbed) << out << read_text(home + "/player.err");

  const quarn::testing::Luma picture = quarn::testing::readPicture(frame);
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, 720);
  const std::string placement = quarn::testing::rendererPlacement(1280, 720);
  const quarn::testing::BestFrame whole =
      quarn::testing::bestMatchingFrame(stream.file, stream.serviceId, picture, placement);
  // The broadcast's still part (its colour bars and circle, above the moving band and left of
  // the counter): the pictures next to the end of the simulated tuner's file, which it plays
  // again from its start, can be damaged where the picture moves and stay on view for seconds
  // after it; the still part shows where and how the picture is placed.
  constexpr int kStillWidth = 900, kStillHeight = 500;
  const std::string still = placement + ",crop=" + std::to_string(kStillWidth) + ":" + std::to_string(kStillHeight) +
                            ":0:0";
  const quarn::testing::Luma stillPart = quarn::testing::cropped(picture, 0, 0, kStillWidth, kStillHeight);
  const quarn::testing::BestFrame best = quarn::testing::bestMatchingFrame(stream.file, stream.serviceId, stillPart, still);
  std::fprintf(stderr,
               "framebuffer: %.1f dB against frame %d of %d (the whole picture %.1f dB), mean luma %.1f, %lld "
               "pictures drawn since the first frame\n",
               best.psnr, best.index, best.frames, whole.psnr, meanLuma(picture), static_cast<long long>(draws));
  if (best.psnr < kPictureDb) {
    std::ofstream(home + "/player.out") << out;
    ADD_FAILURE() << "the framebuffer's still part is no frame of the service; the grab, the probe's output and "
                     "errors are kept in "
                  << keepForTheFailure("quarn-player-grab", {frame, home + "/player.out", home + "/player.err"});
  }
  quarn::testing::Luma black = stillPart;
  std::fill(black.y.begin(), black.y.end(), 16);
  EXPECT_LT(quarn::testing::bestMatchingFrame(stream.file, stream.serviceId, black, still).psnr, kPictureDb);
}

}  // namespace
