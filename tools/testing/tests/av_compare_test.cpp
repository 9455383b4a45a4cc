// The picture and sound comparisons of the process tests: a frame of a small transport stream
// is found again among FFmpeg's decode of it, and black is not; played sound is found in a
// looping reference across its end, with its gain, while silence and unrelated noise score low.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testing/av_compare.h"
#include "tools/testing/testing.h"

namespace {

using namespace quarn::testing;

TEST(AvCompare, AFrameOfTheStreamIsFoundAgainAndBlackIsNot) {
  const std::string dir = make_temp_dir();
  const std::string ts = dir + "/pattern.ts", png = dir + "/frame.png";
  int status = -1;
  command_output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 12 -c:v mpeg2video -q:v 2 "
                 "-mpegts_service_id 1024 '" + ts + "'", &status);
  ASSERT_EQ(status, 0);
  command_output("ffmpeg -v error -y -idct xvid -i '" + ts + "' -vf 'select=eq(n\\,7)' -frames:v 1 '" + png + "'",
                 &status);
  ASSERT_EQ(status, 0);
  const Luma frame = readPicture(png);
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 240);

  const BestFrame best = bestMatchingFrame(ts, 1024, frame);
  EXPECT_EQ(best.frames, 12);
  EXPECT_EQ(best.index, 7);
  EXPECT_GT(best.psnr, 40);
  // Another programme number finds nothing.
  EXPECT_EQ(bestMatchingFrame(ts, 1025, frame).frames, 0);
  Luma black = frame;
  std::fill(black.y.begin(), black.y.end(), 16);
  EXPECT_LT(bestMatchingFrame(ts, 1024, black).psnr, 12);

  // A part of the picture (with the moving band) against the same part of every frame.
  const Luma part = cropped(frame, 0, 100, 320, 140);
  ASSERT_EQ(part.y.size(), 320u * 140);
  EXPECT_EQ(bestMatchingFrame(ts, 1024, part, "crop=320:140:0:100").index, 7);
  EXPECT_TRUE(cropped(frame, 300, 0, 40, 10).empty());
  EXPECT_EQ(lumaPsnr(frame, part), 0);
  EXPECT_EQ(lumaPsnr(frame, frame), 99);
}

// Two seconds of stereo: tones and noise, so that one place matches best.
Pcm reference() {
  Pcm r{48000, 2, {}};
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1500);
  for (int i = 0; i < 96000; ++i) {
    const double t = i / 48000.0;
    const double v = 6000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 1250 * t * (1 + t)) + noise(random);
    r.samples.push_back(static_cast<int16_t>(v));
    r.samples.push_back(static_cast<int16_t>(v * 0.8));
  }
  return r;
}

void writeWav(const std::string& path, const Pcm& pcm, uint32_t claimedBytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + claimedBytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(pcm.channels));
  u32(static_cast<uint32_t>(pcm.rate));
  u32(static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
  u16(static_cast<uint16_t>(pcm.channels * 2));
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(claimedBytes);
  std::fwrite(pcm.samples.data(), 2, pcm.samples.size(), f);
  std::fclose(f);
}

TEST(AvCompare, PlayedSoundIsFoundInTheLoopingReference) {
  const Pcm ref = reference();
  // Played: a third of a second of silence, then the reference from 1.6 s on at half the level,
  // running over the loop's end into its start, with a little noise.
  Pcm played{48000, 2, std::vector<int16_t>(2 * 16000, 0)};
  std::mt19937 random(11);
  std::normal_distribution<double> hiss(0, 30);
  const size_t from = 76800;
  for (size_t f = 0; f < 72000; ++f) {
    const size_t at = (from + f) % ref.frames();
    for (int c = 0; c < 2; ++c)
      played.samples.push_back(static_cast<int16_t>(ref.samples[at * 2 + c] * 0.5 + hiss(random)));
  }
  // Through a WAV file whose header says less than it holds (a sink still writing).
  const std::string wav = make_temp_dir() + "/played.wav";
  writeWav(wav, played, static_cast<uint32_t>(played.samples.size() * 2 - 4000));
  const Pcm read = readWav(wav);
  ASSERT_EQ(read.rate, 48000);
  ASSERT_EQ(read.channels, 2);
  ASSERT_EQ(read.samples.size(), played.samples.size() - 2000);

  const SoundMatch match = soundSnr(read, ref);
  EXPECT_GT(match.snrDb, 30);
  EXPECT_NEAR(match.gain, 0.5, 0.02);
  // The loudest second lies in the played stretch, and its place in the reference is where
  // that stretch came from.
  ASSERT_GE(match.start, 16000u);
  EXPECT_EQ(match.windowFrames, 48000u);
  EXPECT_EQ(static_cast<size_t>(match.offset) % ref.frames(), (from + match.start - 16000) % ref.frames());

  Pcm silence = read;
  std::fill(silence.samples.begin(), silence.samples.end(), int16_t{0});
  EXPECT_LT(soundSnr(silence, ref).snrDb, 1);
  Pcm other = read;
  std::normal_distribution<double> loud(0, 5000);
  for (int16_t& s : other.samples) s = static_cast<int16_t>(loud(random));
  EXPECT_LT(soundSnr(other, ref).snrDb, 3);
  // Another rate is not compared.
  Pcm slower = read;
  slower.rate = 44100;
  EXPECT_EQ(soundSnr(slower, ref).offset, -1);
}

}  // namespace
