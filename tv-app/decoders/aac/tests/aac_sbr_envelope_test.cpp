// Per-frame SBR value decoding: the low/high-resolution store mapping, delta decoding across
// frequency and time, dequantisation, and the unmapping of a coupled pair.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tv-app/decoders/aac/sbr_envelope_decode.h"

namespace {

TEST(SbrEnvelope, LowResolutionValuesCoverTheirHighResolutionBands) {
  struct Case {
    int offset, index, res;
    std::vector<int> written;
  } cases[] = {
      {0, 2, 0, {4, 5}},                          // even high count: every low band covers two
      {1, 0, 0, {0}},                             // odd: the first low band covers one
      {1, 2, 0, {3, 4}},  {-1, 0, 0, {0, 1, 2}},  // a band of three
      {-1, 1, 0, {3, 4}}, {1, 7, 1, {7}},         // high resolution: its own band
  };
  for (const auto& c : cases) {
    float store[SBR_PREV_ENVELOPE_VALUES] = {};
    mapLowResEnergyVal(9.0f, store, c.offset, c.index, c.res);
    std::vector<int> written;
    for (int i = 0; i < SBR_PREV_ENVELOPE_VALUES; ++i)
      if (store[i] != 0.0f) written.push_back(i);
    EXPECT_EQ(written, c.written) << c.offset << " " << c.index << " " << c.res;
  }
}

SBR_FRAME_DATA frame(int n_low, int n_high, int n_noise) {
  SBR_FRAME_DATA f{};
  initSbrFrameData(&f, n_low, n_high, n_noise);
  initFrameInfo(&f.frame_info);
  return f;
}

TEST(SbrEnvelope, DeltasAcrossFrequencyAndTime) {
  SBR_PREV_FRAME_DATA prev{};
  // Frame 1: one high-resolution envelope across frequency at 3 dB steps.
  SBR_FRAME_DATA f = frame(3, 5, 2);  // offset 1
  f.amp_res = 1;
  const float first[5] = {10, 1, -2, 0, 3};
  for (int i = 0; i < 5; ++i) f.envelope[i] = first[i];
  f.n_envelope_values = 5;
  f.noise[0] = 4;
  f.noise[1] = 1;
  decodeSbrData(&f, &prev);
  const float sums[5] = {10, 11, 9, 9, 12};
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(prev.envelope[i], sums[i]);
    EXPECT_FLOAT_EQ(f.envelope[i], 64.0f * std::exp2(sums[i]));
  }
  EXPECT_FLOAT_EQ(f.noise[0], std::exp2(6.0f - 4));
  EXPECT_FLOAT_EQ(f.noise[1], std::exp2(6.0f - 5));

  // Frame 2: one low-resolution envelope across time at 1.5 dB steps, noise across time.
  SBR_FRAME_DATA g = frame(3, 5, 2);
  g.amp_res = 0;
  g.frame_info.freq_res[0] = 0;
  g.domain_env[0] = 1;
  g.domain_noise[0] = 1;
  const float delta[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) g.envelope[i] = delta[i];
  g.noise[0] = -1;
  g.noise[1] = 2;
  decodeSbrData(&g, &prev);
  // Low bands start at high bands 0, 1 and 3 (offset 1): 10 + 1, 11 + 2, 9 + 3.
  const float decoded[3] = {11, 13, 12};
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g.envelope[i], 64.0f * std::exp2(decoded[i] / 2)) << i;
  const float store[5] = {11, 13, 13, 12, 12};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(prev.envelope[i], store[i]) << i;
  EXPECT_FLOAT_EQ(g.noise[0], std::exp2(6.0f - 3));
  EXPECT_FLOAT_EQ(g.noise[1], std::exp2(6.0f - 7));
}

TEST(SbrEnvelope, CoupledPairAtThePanOffsetKeepsTheLeftLevel) {
  SBR_PREV_FRAME_DATA pl{}, pr{};
  SBR_FRAME_DATA l = frame(2, 4, 1), r = frame(2, 4, 1);
  l.amp_res = r.amp_res = 1;
  l.coupling = 1;
  r.coupling = 2;
  for (int i = 0; i < 4; ++i) {
    l.envelope[i] = i == 0 ? 5.0f : 0.0f;
    r.envelope[i] = i == 0 ? 12.0f : 0.0f;  // the balance 12 (3 dB steps) is the pan offset
  }
  l.n_envelope_values = r.n_envelope_values = 4;
  l.noise[0] = 3;
  r.noise[0] = 12;
  l.n_noise_values = r.n_noise_values = 1;
  decodeSbrData(&l, &pl);
  decodeSbrData(&r, &pr);
  EXPECT_FLOAT_EQ(l.noise[0], 3.0f);  // coupled: still quantised
  sbr_envelope_unmapping(&l, &r);
  const float level = 64.0f * std::exp2(5.0f);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(l.envelope[i], level) << i;
    EXPECT_FLOAT_EQ(r.envelope[i], level) << i;
  }
  EXPECT_FLOAT_EQ(l.noise[0], std::exp2(6.0f - 3));
  EXPECT_FLOAT_EQ(r.noise[0], std::exp2(6.0f - 3));
  // A balance above the offset moves the energy to the left.
  SBR_FRAME_DATA l2 = l, r2 = r;
  l2.envelope[0] = 64.0f;
  r2.envelope[0] = 64.0f * std::exp2(14.0f);  // p = 4
  sbr_envelope_unmapping(&l2, &r2);
  EXPECT_FLOAT_EQ(r2.envelope[0], 2.0f * 64.0f / 5.0f);
  EXPECT_FLOAT_EQ(l2.envelope[0], 4.0f * 2.0f * 64.0f / 5.0f);
}

}  // namespace
