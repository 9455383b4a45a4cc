#include "disc-writer/audio-codecs/qv_mpega/fft4g.h"

#include <cmath>
#include <utility>

#include "disc-writer/audio-codecs/qv_mpega/mie_common.h"

namespace {

constexpr int kHalf = 512;  // complex points

void maketables(int* ip, float* w) {
  // ip[1 + k]: bit reversal of k over 9 bits; w[2k], w[2k + 1]: cos and sin of 2 pi k / 1024.
  for (int k = 0; k < kHalf; ++k) {
    int r = 0;
    for (int b = 0; b < 9; ++b) r |= ((k >> b) & 1) << (8 - b);
    ip[k] = r;
  }
  for (int k = 0; k < kHalf; ++k) {
    const double a = 2.0 * M_PI * k / 1024.0;
    w[2 * k] = static_cast<float>(std::cos(a));
    w[2 * k + 1] = static_cast<float>(std::sin(a));
  }
}

// Bit-reversal permutation of the 512 complex values.
void bitrv2(float* a, const int* ip) {
  for (int k = 0; k < kHalf; ++k) {
    const int r = ip[k];
    if (r > k) {
      std::swap(a[2 * k], a[2 * r]);
      std::swap(a[2 * k + 1], a[2 * r + 1]);
    }
  }
}

// Radix-2 butterflies of the forward 512-point complex transform.
void cftfsub(float* a, const float* w) {
  for (int len = 2; len <= kHalf; len <<= 1) {
    const int half = len >> 1;
    const int step = 1024 / len;  // twiddle e^{-2 pi i j / len} = w index 2 * j * step
    for (int base = 0; base < kHalf; base += len) {
      for (int j = 0; j < half; ++j) {
        const float wr = w[2 * j * step];
        const float wi = -w[2 * j * step + 1];
        float* x = a + 2 * (base + j);
        float* y = a + 2 * (base + j + half);
        const float tr = y[0] * wr - y[1] * wi;
        const float ti = y[0] * wi + y[1] * wr;
        y[0] = x[0] - tr;
        y[1] = x[1] - ti;
        x[0] += tr;
        x[1] += ti;
      }
    }
  }
}

}  // namespace

void mie_rdft(int n, int isgn, float* a, int* ip, float* w) {
  MIE_ASSERT(n == 1024 && isgn == 1, "n == 1024 && isgn == 1");
  if (ip[0] == 0 && ip[1] == 0) maketables(ip, w);
  // z[m] = x[2m] + i x[2m+1], transformed as 512 complex points, then split into the
  // spectrum of the real sequence.
  bitrv2(a, ip);
  cftfsub(a, w);
  const float z0r = a[0], z0i = a[1];
  a[0] = z0r + z0i;
  a[1] = z0r - z0i;
  for (int k = 1; k <= kHalf / 2; ++k) {
    const int m = kHalf - k;
    const float zkr = a[2 * k], zki = a[2 * k + 1];
    const float zmr = a[2 * m], zmi = a[2 * m + 1];
    // E = (Z[k] + conj Z[m]) / 2, O = (Z[k] - conj Z[m]) / (2i)
    const float er = 0.5f * (zkr + zmr), ei = 0.5f * (zki - zmi);
    const float or_ = 0.5f * (zki + zmi), oi = -0.5f * (zkr - zmr);
    const float c = w[2 * k], s = -w[2 * k + 1];  // e^{-2 pi i k / 1024}
    const float tr = or_ * c - oi * s, ti = or_ * s + oi * c;
    a[2 * k] = er + tr;
    a[2 * k + 1] = ei + ti;
    if (m != k) {
      // X[m] = conj(E_k) - conj(e^{-i..k}) ... computed from the mirrored pair.
      const float cm = w[2 * m], sm = -w[2 * m + 1];
      const float er2 = er, ei2 = -ei;          // E[m] = conj E[k]
      const float or2 = or_, oi2 = -oi;         // O[m] = conj O[k]
      const float tr2 = or2 * cm - oi2 * sm, ti2 = or2 * sm + oi2 * cm;
      a[2 * m] = er2 + tr2;
      a[2 * m + 1] = ei2 + ti2;
    }
  }
}
