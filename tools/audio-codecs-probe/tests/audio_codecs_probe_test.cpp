// audio-codecs-probe as the README gives it: a broadcast recording's sound resampled and
// encoded as the DVD graph's filters chain the handles, then decoded again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_bytes;

// Follows one sound through the whole chain: a generated broadcast recording is decoded by FFmpeg,
// split into channels, resampled by the probe, interleaved again, encoded to MP2 and decoded both
// by FFmpeg and by the probe. Each step reads files the step before left in the temporary
// directory, so steps that later ones build on use ASSERT. The checks compare sizes and durations,
// not sample values.
int run(const std::string& cmd) {
  const int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// fclose is called first in the return expression, so the file is closed even after a short write,
// and an error while flushing buffered data also counts as failure.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(AudioCodecsProbe, BroadcastSoundResampledAndEncoded) {
  if (run("command -v ffmpeg") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  quarn::testing::TempDir dir("acprobe");
  const std::string d = dir.path();
  ASSERT_EQ(run(bin_dir() + "/tsgen --preset default --seconds 3 --cache '" + bin_dir() + "/tsgen-cache' --out '" + d + "'"), 0);
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i '" + d + "/terrestrial-ch27.ts' -map 0:a:0 -ac 2 -ar 44100 -f s16le '" + d +
                "/src.pcm'"),
            0);
  const auto src = read_bytes(d + "/src.pcm");
  // More than one second of 4-byte stereo frames, so a nearly empty decode cannot pass through the
  // later checks.
  ASSERT_GT(src.size(), 44100u * 4);
  const size_t srcFrames = src.size() / 4;
  // One mono resample handle per channel, blocks of any length (here 1000 frames).
  std::vector<std::vector<uint8_t>> resampled;
  for (int c = 0; c < 2; ++c) {
    std::vector<uint8_t> mono;
    // Picks the 2 bytes of channel c out of each 4-byte frame: for frame 1 and channel 1 these are
    // bytes 6 and 7.
    for (size_t i = 0; i < srcFrames; ++i) mono.insert(mono.end(), src.begin() + 4 * i + 2 * c, src.begin() + 4 * i + 2 * c + 2);
    const std::string in = d + "/ch" + std::to_string(c) + ".pcm", out = d + "/ch" + std::to_string(c) + "_48.pcm";
    ASSERT_TRUE(write_bytes(in, mono));
    int status = -1;
    const auto log = lines(command_output(bin_dir() + "/audio-codecs-probe resample '" + in + "' '" + out +
                                              "' --in 44100 --out 48000 --channels 1 --call-frames 1000",
                                          &status));
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("\"result\":0"), std::string::npos) << log[0];
    resampled.push_back(read_bytes(out));
  }
  // The interleaving below indexes both channels by the size of the first, so unequal lengths must
  // stop the test here.
  ASSERT_EQ(resampled[0].size(), resampled[1].size());
  std::vector<uint8_t> stereo;
  for (size_t i = 0; i < resampled[0].size(); i += 2)
    for (int c = 0; c < 2; ++c) stereo.insert(stereo.end(), resampled[c].begin() + i, resampled[c].begin() + i + 2);
  ASSERT_TRUE(write_bytes(d + "/st48.pcm", stereo));
  // The MPEG-1 audio filter's calls: one frame of input per call, then the end.
  int status = -1;
  const auto log = lines(command_output(bin_dir() + "/audio-codecs-probe mp2 '" + d + "/st48.pcm' '" + d +
                                            "/out.mp2' --rate 48000 --channels 2 --mode 0 --kbps 192 --crc 1",
                                        &status));
  EXPECT_EQ(status, 0);
  size_t frames = 0;
  for (const std::string& l : log) {
    // rfind from position 0 matches only at the start of the line, which separates frame lines
    // from call lines.
    if (l.rfind("{\"frame\"", 0) == 0) {
      ++frames;
      // 144 * 192000 / 48000 is exactly 576, so at this rate no frame needs a padding byte.
      EXPECT_NE(l.find("\"bytes\":576,\"padding\":0"), std::string::npos) << l;
    } else {
      EXPECT_NE(l.find("\"result\":0"), std::string::npos) << l;
    }
  }
  const auto mp2 = read_bytes(d + "/out.mp2");
  // The file must hold the reported frames and nothing between or after them.
  EXPECT_EQ(mp2.size(), frames * 576);
  EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -err_detect crccheck+explode -i '" + d + "/out.mp2' -f null -"), 0);
  EXPECT_EQ(command_output("ffprobe -v error -show_entries stream=codec_name,sample_rate,bit_rate -of csv=p=0 '" + d + "/out.mp2'"),
            "mp2,48000,192000\n");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i '" + d + "/out.mp2' -f s16le '" + d + "/dec.pcm'"), 0);
  const double decoded = read_bytes(d + "/dec.pcm").size() / 4 / 48000.0;
  const double source = srcFrames / 44100.0;
  // The tolerance is one frame of 1152 samples, 24 ms, because the encoder works in whole frames
  // and the source rarely ends on one.
  EXPECT_NEAR(decoded, source, 1152.0 / 48000) << "within one frame of the source";

  // mpa-decode: every frame, no sync loss, in calls of 1000 bytes.
  const auto dlog = lines(command_output(bin_dir() + "/audio-codecs-probe mpa-decode '" + d + "/out.mp2' '" + d +
                                             "/ours.pcm' --call-bytes 1000",
                                         &status));
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(dlog.empty());
  EXPECT_NE(dlog.back().find("\"skipped\":0,\"sync_losses\":0"), std::string::npos) << dlog.back();
  // Each frame must yield 1152 stereo samples of 4 bytes. Calls of 1000 bytes cut through the
  // 576-byte frames, so this also shows that a frame split between two calls is not lost.
  EXPECT_EQ(read_bytes(d + "/ours.pcm").size(), frames * 1152 * 4);
  // A bad option is refused with the usage.
  EXPECT_EQ(run(bin_dir() + "/audio-codecs-probe mp2 '" + d + "/st48.pcm' '" + d + "/x.mp2' --rate 48000"), 2);
}

}  // namespace
