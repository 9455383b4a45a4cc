// The AAC decoder's synthesis and PCM conversion on synthetic input: the IMDCT against its
// formula, block switching and placement, window shapes, TNS order limits and ranges, and the
// rounding of both sample widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "disc-writer/audio-codecs/aac/aacd_pcm.h"
#include "tv-app/decoders/aac/aac_tables.h"

using namespace tolva::aacd;

namespace {

struct Block {
  BlockData* b = CreateBlockData();
  ~Block() { DestroyBlockData(b); }
};

TEST(AacSynthesis, ImdctEqualsTheFormula) {
  Block blk;
  for (int n : {2048, 256}) {
    std::vector<float> in(n / 2), out(n);
    for (int k = 0; k < n / 2; ++k) in[k] = float(std::sin(k * 0.37) * 1000.0 / (1 + k % 7));
    imdct(blk.b, in.data(), out.data(), n);
    double worst = 0;
    for (int i = 0; i < n; ++i) {
      double s = 0;
      for (int k = 0; k < n / 2; ++k) s += in[k] * std::cos(2 * M_PI / n * (i + (n / 2 + 1) / 2.0) * (k + 0.5));
      worst = std::max(worst, std::fabs(2.0 / n * s - out[i]));
    }
    EXPECT_LT(worst, 1e-3) << n;
  }
}

TEST(AacSynthesis, BlockSwitchingPlacementAndShapes) {
  Block blk;
  std::vector<float> spec(1024, 0.0f), overlap(2048, 0.0f), out(1024, 1.0f);
  uint8_t prev = 0;
  // Zero in, zero out, and the overlap stays zero.
  ASSERT_EQ(freq2time_adapt(blk.b, ONLY_LONG, 0, &prev, spec.data(), overlap.data(), out.data()), 0);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  for (float v : overlap) ASSERT_EQ(v, 0.0f);
  // A first EIGHT_SHORT frame places its windows from 512, after a LONG_START from 448.
  for (int k = 0; k < 1024; ++k) spec[k] = (k % 128 == 3) ? 100.0f : 0.0f;
  auto first_nonzero = [](const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i] != 0.0f) return int(i);
    return -1;
  };
  ASSERT_EQ(freq2time_adapt(blk.b, EIGHT_SHORT, 0, &prev, spec.data(), overlap.data(), out.data()), 0);
  EXPECT_EQ(first_nonzero(out), 512);
  Block blk2;
  std::fill(overlap.begin(), overlap.end(), 0.0f);
  std::vector<float> zero(1024, 0.0f);
  prev = 0;
  ASSERT_EQ(freq2time_adapt(blk2.b, LONG_START, 0, &prev, zero.data(), overlap.data(), out.data()), 0);
  ASSERT_EQ(freq2time_adapt(blk2.b, EIGHT_SHORT, 0, &prev, spec.data(), overlap.data(), out.data()), 0);
  EXPECT_EQ(first_nonzero(out), 448);
  // Window shape 2 fails the frame and leaves the overlap as it was.
  const std::vector<float> kept = overlap;
  EXPECT_EQ(freq2time_adapt(blk2.b, ONLY_LONG, 2, &prev, spec.data(), overlap.data(), out.data()), -1);
  EXPECT_EQ(overlap, kept);
  EXPECT_EQ(freq2time_adapt(blk2.b, 4, 0, &prev, spec.data(), overlap.data(), out.data()), 1);
}

TEST(AacSynthesis, TnsOrderLimitsAndRange) {
  const int sfi = 3;  // 48 kHz
  const auto& sr = qvx_aac_dec::kSampRateInfo[sfi];
  auto filtered = [&](int profile, int order, int bottom, int top) {
    std::vector<float> spec(1024);
    for (int k = 0; k < 1024; ++k) spec[k] = float((k * 7919) % 13) - 6.0f;
    const std::vector<float> before = spec;
    TnsWindow t = {};
    t.n_filt = 1;
    t.coef_res = 4;
    t.filt[0] = {bottom, top, order, 0, 0, {}};
    for (int i = 0; i < order; ++i) t.filt[0].coef[i] = int16_t(i < 20 ? 1 : 7);  // 21st coefficient is large
    tns_decode_subblock(spec.data(), sr.nsfb1024, sr.bands1024, true, &t, profile, sfi);
    return std::make_pair(before, spec);
  };
  // Order 21 is cut to 12 on LC and to 20 on Main: the result equals that of the cut order.
  for (auto [profile, limit] : {std::pair{1, 12}, std::pair{0, 20}}) {
    auto a = filtered(profile, 21, 0, 40).second;
    auto b = filtered(profile, limit, 0, 40).second;
    EXPECT_EQ(a, b) << profile;
  }
  // A filter whose bottom equals its top filters nothing; a range beyond the TNS band limit of
  // the rate (40 long bands at 48 kHz) stops there.
  auto [before, after] = filtered(1, 4, 10, 10);
  EXPECT_EQ(before, after);
  auto whole = filtered(1, 4, 0, 49);
  for (int k = sr.bands1024[40]; k < 1024; ++k) ASSERT_EQ(whole.first[k], whole.second[k]) << k;
  EXPECT_NE(whole.first, whole.second);
}

TEST(AacPcm, RoundingOfBothWidths) {
  struct Case16 {
    float in;
    int16_t out;
  } c16[] = {{32767.5f, 32767}, {-32768.5f, -32768}, {0.5f, 0}, {1.5f, 2}, {-1.5f, -2}, {40000.0f, 32767}, {NAN, 0}};
  for (const auto& c : c16) EXPECT_EQ(Pcm16(c.in), c.out) << c.in;
  // The frame writer's conversion of many samples at once gives the same values, in any lane.
  std::vector<float> many;
  for (int rep = 0; rep < 3; ++rep)
    for (const auto& c : c16) many.push_back(c.in);
  for (float v : {32768.0f, -32769.0f, 2.5f, -2.5f, 1e30f, -1e30f, INFINITY, -INFINITY, 0.49999997f})
    many.push_back(v);
  std::vector<int16_t> got(many.size());
  ToPcm16(many.data(), got.data(), int(many.size()));
  for (size_t i = 0; i < many.size(); ++i) EXPECT_EQ(got[i], Pcm16(many[i])) << many[i];
  struct Case24 {
    float in;
    int32_t out;
  } c24[] = {{-0.5f / 256, -1}, {0.5f / 256, 1}, {40000.0f, 8388607}, {-40000.0f, -8388608}, {1.0f, 256}, {NAN, 0}};
  for (const auto& c : c24) EXPECT_EQ(Pcm24(c.in), c.out) << c.in;
}

}  // namespace
