// The AAC decoder's SSR synthesis on synthetic spectra: gain_control_data() per window
// sequence, band placement against the plain synthesis, the band count's bandwidth limit, and
// unit gain adjustments leaving the output as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "disc-writer/audio-codecs/aac/aacd_block.h"

using namespace tolva::aacd;

namespace {

struct GcBlock {
  BlockData* b = CreateBlockData();
  ~GcBlock() { DestroyBlockData(b); }
};

// Bytes from a string of '0' and '1' (spaces ignored).
std::vector<uint8_t> gc_bits(const std::string& s) {
  std::vector<uint8_t> out;
  int used = 0;
  for (char c : s) {
    if (c == ' ') continue;
    if (used == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(1 << (7 - used));
    used = (used + 1) & 7;
  }
  return out;
}

TEST(AacGainControl, DataOfEachWindowSequence) {
  struct Case {
    int seq;
    const char* bits;
    int result, bands, window, adjustments, alev, aloc;
  } cases[] = {
      // max_band 1; band 1: one adjustment, alevcode 5, aloccode of 5 bits.
      {0, "01 001 0101 10011", 0, 2, 0, 1, 5, 19},
      // LONG_START: the second window's locations have 2 bits.
      {1, "01 000 001 1111 10", 0, 2, 1, 1, 15, 2},
      // EIGHT_SHORT: eight windows of 2-bit locations; the last window has the adjustment.
      {2, "01 000 000 000 000 000 000 000 001 0011 01", 0, 2, 7, 1, 3, 1},
      // LONG_STOP: 4 bits then 5.
      {3, "01 000 001 0100 11111", 0, 2, 1, 1, 4, 31},
      // max_band 0: no data beyond the 2 bits.
      {0, "00", 0, 1, 0, 0, 0, 0},
      // Cut short, and a window sequence above 3.
      {0, "11 111 0101", 1, 0, 0, 0, 0, 0},
      {4, "00", 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto bytes = gc_bits(c.bits);
    const size_t bits = std::count_if(c.bits, c.bits + std::strlen(c.bits), [](char x) { return x != ' '; });
    SA* sa = SA_Create(64);
    ASSERT_EQ(SA_Lock(sa, bytes.data(), bytes.size()), 0);
    sa->end = bits;  // exactly the written bits
    GainControlData d;
    EXPECT_EQ(unpac_gaincontrol_data(&d, sa, c.seq), c.result) << c.bits;
    if (c.result == 0) {
      EXPECT_EQ(d.bands, c.bands) << c.bits;
      EXPECT_EQ(d.adjust_num[1][c.window], c.adjustments) << c.bits;
      if (c.adjustments) {
        EXPECT_EQ(d.alevcode[1][c.window][0], c.alev) << c.bits;
        EXPECT_EQ(d.aloccode[1][c.window][0], c.aloc) << c.bits;
      }
      EXPECT_EQ(sa->position, bits) << c.bits;
    }
    SA_Destroy(sa);
  }
}

// Frames of one spectrum through the SSR synthesis (and, for comparison, the plain one).
struct GcSynth {
  GcBlock blk;
  ChannelSlot* ch = &blk.b->slot[0];
  std::vector<float> run(const std::vector<float>& spec, int frames, uint32_t bands, int seq = ONLY_LONG) {
    std::vector<float> all;
    for (int f = 0; f < frames; ++f) {
      std::memcpy(ch->spec, spec.data(), sizeof(ch->spec));
      ch->ics.window_sequence = uint8_t(seq);
      ch->ics.window_shape = 0;
      EXPECT_EQ(gain_control(blk.b, bands, ch, 0, ch->time), 0);
      all.insert(all.end(), ch->time, ch->time + 1024);
    }
    return all;
  }
  std::vector<float> plain(const std::vector<float>& spec, int frames) {
    std::vector<float> all;
    for (int f = 0; f < frames; ++f) {
      EXPECT_EQ(freq2time_adapt(blk.b, ONLY_LONG, 0, &ch->shape_prev, spec.data(), ch->overlap, ch->time), 0);
      all.insert(all.end(), ch->time, ch->time + 1024);
    }
    return all;
  }
};

// Power per bin of x[from, from + n), Hann-windowed DFT; and the energy of bins whose frequency
// (cycles per sample) lies in [lo, hi).
std::vector<double> gc_spectrum(const std::vector<float>& x, size_t from, int n) {
  std::vector<double> p(n / 2);
  std::vector<double> c(n), s(n), w(n);
  for (int i = 0; i < n; ++i) c[i] = std::cos(2 * M_PI * i / n), s[i] = std::sin(2 * M_PI * i / n);
  for (int i = 0; i < n; ++i) w[i] = (0.5 - 0.5 * c[i]) * x[from + i];
  for (int k = 0; k < n / 2; ++k) {
    double re = 0, im = 0;
    for (int i = 0, j = 0; i < n; ++i, j = (j + k) & (n - 1)) re += w[i] * c[j], im -= w[i] * s[j];
    p[k] = re * re + im * im;
  }
  return p;
}
double gc_band_energy(const std::vector<double>& p, double lo, double hi) {
  double e = 0;
  const double n = 2.0 * p.size();
  for (size_t k = 0; k < p.size(); ++k)
    if (k / n >= lo && k / n < hi) e += p[k];
  return e;
}

TEST(AacGainControl, BandsLandWhereThePlainSynthesisPutsThem) {
  // One line in each band (odd bands take their lines reversed): the SSR output carries it at
  // the frequency and level of the plain synthesis.
  for (int k : {40, 300, 600, 900}) {
    std::vector<float> spec(1024, 0.0f);
    spec[k] = 1000.0f;
    GcSynth ssr, lc;
    const auto a = gc_spectrum(ssr.run(spec, 4, 4), 2048, 1024), b = gc_spectrum(lc.plain(spec, 4), 2048, 1024);
    const double f0 = (k + 0.5) / 2048;
    const double near_a = gc_band_energy(a, f0 - 0.004, f0 + 0.004), all_a = gc_band_energy(a, 0, 1);
    const double near_b = gc_band_energy(b, f0 - 0.004, f0 + 0.004);
    EXPECT_GT(near_a / all_a, 0.99) << k;
    EXPECT_NEAR(10 * std::log10(near_a / near_b), 0.0, 1.0) << k;
  }
}

TEST(AacGainControl, ZeroInZeroOutAndTheBandCountLimitsBandwidth) {
  GcSynth zero;
  for (float v : zero.run(std::vector<float>(1024, 0.0f), 2, 4)) ASSERT_EQ(v, 0.0f);
  for (float v : zero.run(std::vector<float>(1024, 0.0f), 1, 4, EIGHT_SHORT)) ASSERT_EQ(v, 0.0f);
  std::vector<float> spec(1024);
  for (int k = 0; k < 1024; ++k) spec[k] = float(((k * 7919) % 201) - 100);
  GcSynth one, four;
  const auto a = gc_spectrum(one.run(spec, 4, 1), 2048, 2048), b = gc_spectrum(four.run(spec, 4, 4), 2048, 2048);
  // One band of four: the lowest eighth of the sampling rate, nothing past the filters' edge.
  const double below = gc_band_energy(a, 0, 0.125), above = gc_band_energy(a, 0.16, 0.5);
  EXPECT_LT(10 * std::log10(above / below), -60.0);
  EXPECT_GT(gc_band_energy(b, 0.16, 0.5), below);  // four bands carry the rest
}

TEST(AacGainControl, UnitGainAdjustmentsChangeNothing) {
  std::vector<float> spec(1024);
  for (int k = 0; k < 1024; ++k) spec[k] = float(((k * 104729) % 61) - 30);
  GcSynth plain, adjusted;
  adjusted.ch->gcd = {};
  adjusted.ch->gcd.bands = 4;
  for (int band = 1; band < 4; ++band) {
    adjusted.ch->gcd.adjust_num[band][0] = 2;
    adjusted.ch->gcd.alevcode[band][0][0] = 4, adjusted.ch->gcd.aloccode[band][0][0] = 3;
    adjusted.ch->gcd.alevcode[band][0][1] = 4, adjusted.ch->gcd.aloccode[band][0][1] = 20;
  }
  plain.ch->gcd = {};
  plain.ch->gcd.bands = 1;
  EXPECT_EQ(plain.run(spec, 3, 4), adjusted.run(spec, 3, 4));
  // A real adjustment (alevcode 5, twice the gain before it) changes the output.
  adjusted.ch->gcd.alevcode[1][0][0] = 5;
  GcSynth again;
  again.ch->gcd = adjusted.ch->gcd;
  EXPECT_NE(again.run(spec, 3, 4), plain.run(spec, 3, 4));
}

}  // namespace
