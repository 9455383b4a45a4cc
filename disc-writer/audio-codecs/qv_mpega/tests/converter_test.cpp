// The sampling-rate converter: positions, block joins, rounding, a known total, and its
// output against FFmpeg's resampler.
#include <gtest/gtest.h>

#include <vector>

#include "disc-writer/audio-codecs/qv_mpega/freq_change.h"
#include "disc-writer/audio-codecs/qv_mpega/tests/mpa_test_support.h"
#include "tools/testing/testing.h"

namespace {

struct Converter {
  MieFreqChange* fc = nullptr;
  int channels;
  Converter(uint32_t in, uint32_t out, int ch, uint32_t total = 0) : channels(ch) {
    EXPECT_EQ(MIE_freqChangeInit(&fc, in, out, ch, total, nullptr), 0);
  }
  ~Converter() { MIE_freqChangeTerm(fc); }
  // Converts frames [from, from + n) of pcm, appending to out; the frames produced.
  uint32_t feed(const std::vector<int16_t>& pcm, size_t from, size_t n, std::vector<int16_t>& out) {
    std::vector<int16_t> area((n * 2 + 2) * channels);
    uint32_t produced = 0;
    EXPECT_EQ(MIE_freqChange(fc, pcm.data() + from * channels, static_cast<uint32_t>(n), area.data(), &produced, nullptr), 0);
    out.insert(out.end(), area.begin(), area.begin() + static_cast<long>(produced) * channels);
    return produced;
  }
};

TEST(MpegAudioConverter, FirstBlockWaitsForItsRightNeighbour) {
  const auto pcm = mpa_test::music_like(32000, 2, 1152, 5);
  Converter c(32000, 48000, 2);
  std::vector<int16_t> out;
  EXPECT_EQ(c.feed(pcm, 0, 1152, out), 1727u) << "the output at 1151.33 waits for frame 1152";
  // Output 1 sits at input position 2/3: x0/3 + 2 x1/3.
  const double y = pcm[0] / 3.0 + 2.0 * pcm[2] / 3.0;
  EXPECT_EQ(out[2], static_cast<int16_t>(y >= 0 ? y + 0.5 : y - 0.5));
  EXPECT_EQ(out[0], pcm[0]);
}

TEST(MpegAudioConverter, BlocksJoinWithoutLossOrRepeat) {
  const int blocks = 40;
  const auto pcm = mpa_test::music_like(44100, 2, 1152 * blocks, 6);
  std::vector<int16_t> whole, pieces, single;
  {
    Converter c(44100, 48000, 2);
    c.feed(pcm, 0, pcm.size() / 2, whole);
  }
  {
    Converter c(44100, 48000, 2);
    for (int b = 0; b < blocks; ++b) {
      const uint32_t n = c.feed(pcm, 1152u * b, 1152, pieces);
      EXPECT_TRUE(n == 1253 || n == 1254) << "block " << b << " gave " << n;
    }
  }
  EXPECT_EQ(pieces, whole);
  // Blocks of one frame, the first call included, give the same bytes (the first call's
  // history holds only what the block has).
  {
    Converter c(44100, 48000, 2);
    for (size_t i = 0; i < 3000; ++i) c.feed(pcm, i, 1, single);
  }
  ASSERT_LE(single.size(), whole.size());
  EXPECT_TRUE(std::equal(single.begin(), single.end(), whole.begin()));
  EXPECT_GT(single.size(), 3000u * 2);
  // One channel, one value in the first block.
  const auto mono = mpa_test::tone(44100, 500, 700, 9000);
  std::vector<int16_t> m1, mAll;
  {
    Converter c(44100, 48000, 1);
    for (size_t i = 0; i < mono.size(); ++i) c.feed(mono, i, 1, m1);
  }
  {
    Converter c(44100, 48000, 1);
    c.feed(mono, 0, mono.size(), mAll);
  }
  EXPECT_EQ(m1, mAll);
}

TEST(MpegAudioConverter, RoundingAndKnownTotal) {
  // Halfway values round away from zero: 2 and 3 give 2.5 -> 3; -2 and -3 give -3.
  const std::vector<int16_t> in = {2, -2, 3, -3, 7, -7};
  Converter c(2, 4, 2, 3);  // ratio 1/2; three frames in all
  std::vector<int16_t> out;
  c.feed(in, 0, 3, out);
  ASSERT_EQ(out.size(), 2u * 5);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], -3);
  // With a known total the last output is input frame N - 1 itself, once.
  EXPECT_EQ(out[8], 7);
  EXPECT_EQ(out[9], -7);
  std::vector<int16_t> more;
  EXPECT_EQ(c.feed(in, 0, 1, more), 0u);
}

TEST(MpegAudioConverter, MatchesFfmpegResamplerOnATone) {
  if (!mpa_test::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  quarn::testing::TempDir dir("mpa-conv");
  const auto pcm = mpa_test::tone(44100, 44100, 1000, 16384);  // -6 dBFS
  const std::string in = dir.path() + "/tone.pcm", ref = dir.path() + "/ref.f32";
  ASSERT_TRUE(mpa_test::write_vector(in, pcm));
  ASSERT_EQ(mpa_test::run("ffmpeg -nostdin -v error -y -f s16le -ar 44100 -ac 1 -i '" + in +
                          "' -af aresample=48000 -c:a pcm_f32le -f f32le '" + ref + "'"),
            0);
  std::vector<double> theirs;
  for (float f : mpa_test::read_f32(ref)) theirs.push_back(f * 32768.0);
  std::vector<int16_t> ours;
  Converter c(44100, 48000, 1);
  for (size_t pos = 0; pos < pcm.size(); pos += 1152) c.feed(pcm, pos, std::min<size_t>(1152, pcm.size() - pos), ours);
  const auto mine = mpa_test::to_double(ours);
  const double a = mpa_test::snr_db(theirs, mine, 1, 16, 200);
  const double b = mpa_test::snr_db(mine, theirs, 1, 16, 200);
  EXPECT_GE(std::max(a, b), 48.0);
}

}  // namespace
