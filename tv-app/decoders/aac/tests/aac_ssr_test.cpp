// SSR gain control against a floating-point model of the ISO/IEC 13818-7 inverse gain control
// and PQF (no encoder or decoder on this host handles SSR).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tv-app/decoders/aac/qvaacd.h"
#include "tv-app/decoders/aac/aac_decoder.h"

namespace qvx_aac_dec {
namespace {

struct Handle {
  QVAACD_HANDLE q = nullptr;
  DecoderHandle* h = nullptr;
  Handle() {
    EXPECT_EQ(QVAACD_createHandle(&q), 0);
    h = static_cast<DecoderHandle*>(q);
  }
  ~Handle() { QVAACD_deleteHandle(q); }
};

// The model: per frame and band, the band's coefficients (odd bands frequency-inverted), an
// inverse MDCT by its definition, a sine window, overlap-add of 256 samples; the band signals
// then go through the PQF synthesis as one convolution over the whole signal.
std::vector<double> model_ssr(const std::vector<std::vector<float>>& frames, int bands, int adjusted = -1) {
  const double* half = ssr_pqf_prototype_half();
  double proto[96];
  for (int n = 0; n < 48; ++n) proto[n] = proto[95 - n] = half[n];
  const size_t nf = frames.size();
  std::vector<std::vector<double>> u(4, std::vector<double>(256 * nf, 0.0));
  for (int b = 0; b < bands; ++b) {
    std::vector<double> overlap(256, 0.0);
    for (size_t f = 0; f < nf; ++f) {
      std::vector<double> x(512);
      for (int n = 0; n < 512; ++n) {
        double s = 0;
        for (int k = 0; k < 256; ++k) {
          double X = frames[f][256 * b + ((b & 1) ? 255 - k : k)];
          s += X * std::cos(2 * M_PI / 512 * (n + 128.5) * (k + 0.5));
        }
        double w = n < 256 ? std::sin((n + 0.5) * M_PI / 512) : std::sin((511 - n + 0.5) * M_PI / 512);
        x[n] = s * 2.0 / 512 * w;
      }
      // Band 1 adjusted in frame `adjusted` (gain 2 at sample 0 of that frame's data).
      if (b == 1 && adjusted >= 0) {
        for (int n = 0; n < 8; ++n) {
          double g = std::pow(2.0, (8 - n) / 8.0);
          if (static_cast<int>(f) == adjusted) x[256 + n] /= g;
          if (static_cast<int>(f) == adjusted + 1) x[n] /= g;
        }
      }
      for (int n = 0; n < 256; ++n) u[b][256 * f + n] = overlap[n] + x[n];
      for (int n = 0; n < 256; ++n) overlap[n] = x[256 + n];
    }
  }
  std::vector<double> y(1024 * nf, 0.0);
  for (int b = 0; b < 4; ++b)
    for (size_t m = 0; m < 256 * nf; ++m) {
      if (u[b][m] == 0.0) continue;
      for (int t = 0; t < 96 && 4 * m + t < y.size(); ++t)
        y[4 * m + t] += u[b][m] * 8.0 * proto[t] * std::cos(M_PI * (2 * t - 3) * (2 * b + 1) / 16.0);
    }
  return y;
}

std::vector<std::vector<float>> random_frames(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-500.0f, 500.0f);
  std::vector<std::vector<float>> frames(count, std::vector<float>(1024));
  for (auto& f : frames)
    for (auto& x : f) x = u(rng);
  return frames;
}

std::vector<float> run(DecoderHandle* h, const std::vector<std::vector<float>>& frames, int channel = 0) {
  std::vector<float> out;
  float block[1024];
  for (const auto& f : frames) {
    h->slot[channel].gc.max_band = 0;
    EXPECT_EQ(gain_control(h, f.data(), 0, 0, ONLY_LONG, channel, block), 0);
    out.insert(out.end(), block, block + 1024);
  }
  return out;
}

double snr(const std::vector<float>& got, const std::vector<double>& want) {
  double s = 0, e = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    s += want[i] * want[i];
    e += (want[i] - got[i]) * (want[i] - got[i]);
  }
  return 10 * std::log10(s / e);
}

TEST(Ssr, WithoutAdjustmentsMatchesTheBandTransformsAndPqf) {
  Handle d;
  auto frames = random_frames(3, 1);
  auto got = run(d.h, frames);
  auto want = model_ssr(frames, 4);
  EXPECT_GT(snr(got, want), 90.0);
}

TEST(Ssr, BandCountLimitsTheSynthesis) {
  Handle d;
  QVAACD_setConfigure(d.q, QVAACD_ITEM_SSR_BANDS, 1, nullptr);
  auto frames = random_frames(3, 2);
  auto got = run(d.h, frames);
  EXPECT_GT(snr(got, model_ssr(frames, 1)), 90.0);
  // Only the lowest quarter: a spectrum above it gives silence.
  Handle e;
  QVAACD_setConfigure(e.q, QVAACD_ITEM_SSR_BANDS, 1, nullptr);
  for (auto& f : frames)
    for (int k = 0; k < 256; ++k) f[k] = 0.0f;
  for (float v : run(e.h, frames)) ASSERT_EQ(v, 0.0f);
}

TEST(Ssr, GainAdjustmentIsUndoneOverItsSegment) {
  // Band 1 of frame 1 carries one adjustment: gain 2 (level code 5) at sample 0. The gain
  // function moves from 2 to 1 over the 8 samples after the point (log-linear) and is 1 after;
  // the decoder divides by it on the second half of frame 1's window and, as the previous
  // frame's data, on the first half of frame 2's.
  Handle d;
  auto frames = random_frames(3, 3);
  std::vector<float> got;
  float block[1024];
  for (int f = 0; f < 3; ++f) {
    GainControlData& gc = d.h->slot[0].gc;
    gc.max_band = 0;
    if (f == 1) {
      gc.max_band = 2;
      gc.adjust_num[1][0] = 1;
      gc.alevcode[1][0][0] = 5;
      gc.aloccode[1][0][0] = 0;
    }
    ASSERT_EQ(gain_control(d.h, frames[f].data(), 0, 0, ONLY_LONG, 0, block), 0);
    got.insert(got.end(), block, block + 1024);
  }
  auto want = model_ssr(frames, 4, 1);
  EXPECT_GT(snr(got, want), 90.0);
  EXPECT_LT(snr(got, model_ssr(frames, 4)), 90.0);  // the adjustment is visible
}

TEST(Ssr, GainControlDataIsRead) {
  Handle d;
  // max_band 1 (bands 0 and 1), long start: window 0 with one adjustment (level 5, location 4
  // bits = 9), window 1 with none.
  const uint8_t bits[] = {0b01001010, 0b11001000, 0b00000000};
  d.h->bs.set(bits, sizeof bits);
  Slot* ch = &d.h->slot[0];
  ASSERT_EQ(unpac_gaincontrol_data(d.h, ch, LONG_START), 0);
  EXPECT_EQ(ch->gc.max_band, 2);
  EXPECT_EQ(ch->gc.adjust_num[1][0], 1);
  EXPECT_EQ(ch->gc.alevcode[1][0][0], 5);
  EXPECT_EQ(ch->gc.aloccode[1][0][0], 9);
  EXPECT_EQ(ch->gc.adjust_num[1][1], 0);
  EXPECT_EQ(d.h->bs.consumed, 16u);
  d.h->bs.set(bits, 1);
  EXPECT_EQ(unpac_gaincontrol_data(d.h, ch, LONG_START), 1);  // cut short
  EXPECT_EQ(unpac_gaincontrol_data(d.h, ch, 4), 1);           // no such sequence
}

TEST(Ssr, BadWindowShapeFailsWithItsMessage) {
  Handle d;
  std::vector<float> spec(1024, 1.0f), out(1024);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(gain_control(d.h, spec.data(), 0, 2, ONLY_LONG, 0, out.data()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Window Shape Data Error !  2 \n");
}

// The state is per handle: two handles decoding at once give what each gives alone.
TEST(Ssr, StateBelongsToTheHandle) {
  auto f1 = random_frames(3, 4), f2 = random_frames(3, 5);
  Handle a, b, c, d;
  auto alone1 = run(a.h, f1), alone2 = run(b.h, f2);
  std::vector<float> mixed1, mixed2;
  float block[1024];
  for (int i = 0; i < 3; ++i) {
    c.h->slot[0].gc.max_band = d.h->slot[0].gc.max_band = 0;
    gain_control(c.h, f1[i].data(), 0, 0, ONLY_LONG, 0, block);
    mixed1.insert(mixed1.end(), block, block + 1024);
    gain_control(d.h, f2[i].data(), 0, 0, ONLY_LONG, 0, block);
    mixed2.insert(mixed2.end(), block, block + 1024);
  }
  EXPECT_EQ(alone1, mixed1);
  EXPECT_EQ(alone2, mixed2);
}

}  // namespace
}  // namespace qvx_aac_dec
