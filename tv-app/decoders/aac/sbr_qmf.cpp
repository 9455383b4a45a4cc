#include "tv-app/decoders/aac/sbr_qmf.h"

#include <cmath>
#include <cstring>

#include "tv-app/decoders/aac/sbr_tables.h"
#include "tv-app/decoders/aac/simd.h"

extern "C" {

void InitSbrQmfTables(SbrQmfTables* t) {
  for (int n = 0; n < 640; ++n) t->synthesis_window[n] = static_cast<float>(sbrQmfPrototype[n]);
  for (int n = 0; n < 320; ++n) t->analysis_window[n] = static_cast<float>(sbrQmfPrototype[2 * n]);
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < 32; ++k)
    for (int i = 0; i < 32; ++i) {
      const int n = i < 16 ? i : i + 17;
      t->analysis_columns[i][k] = static_cast<float>(2.0 * std::cos(pi * (k + 0.5) * (2 * n - 96) / 64.0));
    }
  // The transform's 1/32 rides on the odd half's pre-twiddles and the even half's final factors:
  // a power of two, it changes no rounding.
  SbrDctTables& d = t->dct;
  for (int n = 0; n < 16; ++n) {
    const double pre = -pi * (4 * n + 1) / 128.0, post = -pi * n / 32.0;
    d.pre[0][n] = static_cast<float>(std::cos(pre) / 32.0);
    d.pre[1][n] = static_cast<float>(std::sin(pre) / 32.0);
    d.post[0][n] = static_cast<float>(std::cos(post));
    d.post[1][n] = static_cast<float>(std::sin(post));
  }
  for (int k1 = 1; k1 < 4; ++k1)
    for (int n2 = 0; n2 < 4; ++n2) {
      const double w = -2.0 * pi * n2 * k1 / 16.0;
      d.twiddle[0][k1 - 1][n2] = static_cast<float>(std::cos(w));
      d.twiddle[1][k1 - 1][n2] = static_cast<float>(std::sin(w));
    }
  for (int k = 0; k < 16; ++k) {
    const double c = -pi * k / 64.0, h = c - 2.0 * pi * k / 32.0;
    d.even_g[0][k] = static_cast<float>(std::cos(c) / 64.0);
    d.even_g[1][k] = static_cast<float>(std::sin(c) / 64.0);
    // -i (cos h + i sin h) = sin h - i cos h
    d.even_h[0][k] = static_cast<float>(std::sin(h) / 64.0);
    d.even_h[1][k] = static_cast<float>(-std::cos(h) / 64.0);
  }
  d.even_mid = static_cast<float>(std::cos(pi / 4.0) / 32.0);
}

void CalculateSbrAnaFilterbank_C(SbrAnalysisState* s, const SbrQmfTables* t, const float* input, float* out,
                                 int32_t band_limit) {
  // The history moves up by 32: the window start moves down, and at the buffer's bottom the
  // newest 288 samples go back to its top.
  if (s->start >= 32) {
    s->start -= 32;
  } else {
    std::memcpy(s->x + kSbrAnalysisRing - 288, s->x + s->start, sizeof(float) * 288);
    s->start = kSbrAnalysisRing - 320;
  }
  float* x = s->x + s->start;
  for (int n = 0; n < 32; ++n) x[31 - n] = input[288 + n];
  float u[64];
  qvx_aac_dec::simd::analysis_window(x, t->analysis_window, u);
  // cos(theta(32 - n)) = -cos(theta(n)), cos(theta(96 - n)) = cos(theta(n)) and cos(theta(16)) = 0
  // fold the 64 inputs into 32: n = 0..15, 33..48 of each row.
  float f[32];
  for (int n = 0; n < 16; ++n) f[n] = u[n] - u[32 - n];
  // 16 sums (a fixed count the compiler vectorises); the last, u(48) + u(48), is then replaced.
  for (int n = 33; n <= 48; ++n) f[n - 17] = u[n] + u[96 - n];
  f[31] = u[48];
  const int32_t limit = band_limit < 0 ? 0 : band_limit > 32 ? 32 : band_limit;
  qvx_aac_dec::simd::column_sums(t->analysis_columns[0], 32, f, 32, (limit + 7) & ~7, out);
  for (int k = limit; k < 32; ++k) out[k] = 0.0f;
}

void SbrSynthesisTransform(const SbrQmfTables* t, const float* bands, float* y) {
  qvx_aac_dec::simd::sbr_dct64(&t->dct, bands, y);
}

void CalculateSbrSynFilterbank_C(SbrSynthesisState* s, const SbrQmfTables* t, const float* bands, float* out) {
  if (s->start >= 128) {
    s->start -= 128;
  } else {
    std::memcpy(s->v + kSbrSynthesisRing - 1152, s->v + s->start, sizeof(float) * 1152);
    s->start = kSbrSynthesisRing - 1280;
  }
  float* v = s->v + s->start;
  // v(n) = y(|n - 32|) for n <= 96 (y(64) = 0) and v(n) = -y(160 - n) above: the 64 values of
  // the transform give all 128.
  float y[65];
  SbrSynthesisTransform(t, bands, y);
  y[64] = 0.0f;
  for (int m = 0; m < 64; ++m) v[32 + m] = y[m];
  for (int m = 1; m <= 32; ++m) v[32 - m] = y[m];
  // 32 values (the compiler vectorises the fixed count): the last one lands on v(96), which
  // then takes +0 rather than -y(64) = -0.
  for (int m = 33; m <= 64; ++m) v[160 - m] = -y[m];
  v[96] = 0.0f;
  qvx_aac_dec::simd::synthesis_window(v, t->synthesis_window, out);
}

}  // extern "C"
