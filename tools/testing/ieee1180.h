// The accuracy test of IEEE Std 1180 for 8x8 DCTs: the standard's random generator, double
// precision reference transforms (coefficients in raster order, vertical frequency selecting
// the row) and the error statistics of 10,000 blocks for each input range and sign, checked
// with GoogleTest expectations: peak error 1, per-position mean square error 0.06 and mean
// error 0.015, overall 0.02 and 0.0015. Shared by the tests of the MPEG-2 decoders' and the
// encoder's transforms.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>

namespace quarn::testing::ieee1180 {

struct Rand {
  uint32_t randx = 1;  // the generator of the standard, with 32-bit arithmetic
  long operator()(long L, long H) {
    randx = randx * 1103515245u + 12345u;
    long i = long(randx & 0x7ffffffeu);
    double x = double(i) / double(0x7fffffff);
    x *= double(L + H + 1);
    return long(x) - L;
  }
};

struct CosTable {
  double c[8][8];  // c[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16)
  CosTable() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x) c[u][x] = (u ? 0.5 : 0.5 * M_SQRT1_2) * std::cos((2 * x + 1) * u * M_PI / 16);
  }
};
inline const CosTable& cos_table() {
  static const CosTable t;
  return t;
}

inline void fdct_ref(const double in[64], double out[64]) {
  const auto& c = cos_table().c;
  double tmp[64];
  for (int x = 0; x < 8; ++x)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += in[8 * x + y] * c[v][y];
      tmp[8 * x + v] = s;
    }
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += tmp[8 * x + v] * c[u][x];
      out[8 * u + v] = s;
    }
}
inline void idct_ref(const double in[64], double out[64]) {
  const auto& c = cos_table().c;
  double tmp[64];
  for (int u = 0; u < 8; ++u)
    for (int y = 0; y < 8; ++y) {
      double s = 0;
      for (int v = 0; v < 8; ++v) s += in[8 * u + v] * c[v][y];
      tmp[8 * u + y] = s;
    }
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      double s = 0;
      for (int u = 0; u < 8; ++u) s += tmp[8 * u + y] * c[u][x];
      out[8 * x + y] = s;
    }
}

// Error statistics of one range and sign.
struct Stats {
  double err_sum[64] = {}, err_sq[64] = {};
  int peak = 0;
  int blocks = 0;
  void add(int i, int e) {
    peak = std::max(peak, std::abs(e));
    err_sum[i] += e;
    err_sq[i] += double(e) * e;
  }
  void expect_within_limits(const char* name) const {
    double total_sq = 0, total_sum = 0;
    for (int i = 0; i < 64; ++i) {
      EXPECT_LE(err_sq[i] / blocks, 0.06) << name << " pmse at " << i;
      EXPECT_LE(std::fabs(err_sum[i]) / blocks, 0.015) << name << " pme at " << i;
      total_sq += err_sq[i];
      total_sum += err_sum[i];
    }
    EXPECT_LE(peak, 1) << name;
    EXPECT_LE(total_sq / (64.0 * blocks), 0.02) << name;
    EXPECT_LE(std::fabs(total_sum) / (64.0 * blocks), 0.0015) << name;
  }
};

// Runs `body(rand, range low, range high, sign)` once per block of each range and sign, each
// returning the 64 errors of its block into the statistics, then checks the limits.
template <typename Body>
void run(const char* name, Body body) {
  const long ranges[3][2] = {{256, 255}, {5, 5}, {300, 300}};
  for (const auto& r : ranges)
    for (int sign = 1; sign >= -1; sign -= 2) {
      Rand rnd;
      Stats stats;
      stats.blocks = 10000;
      for (int n = 0; n < stats.blocks; ++n) body(rnd, r[0], r[1], sign, stats);
      stats.expect_within_limits(name);
    }
}

// The inverse transform test: `transform(in, out)` on coefficients from the reference forward
// transform of random samples, against the reference inverse, outputs clamped to -256..255.
template <typename Transform>
void check_idct(Transform transform, const char* name) {
  run(name, [&](Rand& rnd, long lo, long hi, int sign, Stats& stats) {
    double pix[64], coef[64], refo[64];
    for (int i = 0; i < 64; ++i) pix[i] = double(rnd(lo, hi) * sign);
    fdct_ref(pix, coef);
    alignas(16) int16_t in[64], out[64];
    for (int i = 0; i < 64; ++i) {
      double v = std::floor(coef[i] + 0.5);
      coef[i] = v < -2048 ? -2048 : (v > 2047 ? 2047 : v);
      in[i] = int16_t(coef[i]);
    }
    idct_ref(coef, refo);
    transform(in, out);
    for (int i = 0; i < 64; ++i) {
      double ref = std::floor(refo[i] + 0.5);
      ref = ref < -256 ? -256 : (ref > 255 ? 255 : ref);
      const int t = out[i] < -256 ? -256 : (out[i] > 255 ? 255 : out[i]);
      stats.add(i, t - int(ref));
    }
  });
  alignas(16) int16_t zero[64] = {}, out[64];
  transform(zero, out);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 0) << name;
}

// The same statistics for a forward transform: `transform(in, out)` on random samples against
// the reference forward transform, rounded half up and clamped to -2048..2047 (frequencies 0
// and 4 are multiples of 1/8, whose half-way values the double sums leave a hair either side).
template <typename Transform>
void check_fdct(Transform transform, const char* name) {
  run(name, [&](Rand& rnd, long lo, long hi, int sign, Stats& stats) {
    double pix[64], coef[64];
    alignas(16) int16_t in[64], out[64];
    for (int i = 0; i < 64; ++i) {
      pix[i] = double(rnd(lo, hi) * sign);
      in[i] = int16_t(pix[i]);
    }
    fdct_ref(pix, coef);
    transform(in, out);
    for (int i = 0; i < 64; ++i) {
      double ref = std::floor(coef[i] + 0.5 + 1e-9);
      ref = ref < -2048 ? -2048 : (ref > 2047 ? 2047 : ref);
      stats.add(i, out[i] - int(ref));
    }
  });
}

}  // namespace quarn::testing::ieee1180
