#include "tv-app/decoders/aac/sbr_qmf.h"

#include <cmath>
#include <cstring>

#include "tv-app/decoders/aac/sbr_tables.h"
#include "tv-app/decoders/aac/simd.h"

namespace {

// The rows of v the synthesis transform computes: even rows from the band sums, odd rows from
// the differences (the other rows follow by symmetry).
int even_row(int i) { return i < 17 ? 2 * i : 66 + 2 * (i - 17); }
int odd_row(int i) { return i < 16 ? 2 * i + 1 : 65 + 2 * (i - 16); }

}  // namespace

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
  for (int k = 0; k < 32; ++k)
    for (int i = 0; i < 32; ++i) {
      t->synthesis_even[k][i] = static_cast<float>(std::cos(pi * (k + 0.5) * (2 * even_row(i) - 64) / 128.0) / 32.0);
      t->synthesis_odd[k][i] = static_cast<float>(std::cos(pi * (k + 0.5) * (2 * odd_row(i) - 64) / 128.0) / 32.0);
    }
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
  for (int n = 33; n < 48; ++n) f[n - 17] = u[n] + u[96 - n];
  f[31] = u[48];
  const int32_t limit = band_limit < 0 ? 0 : band_limit > 32 ? 32 : band_limit;
  qvx_aac_dec::simd::column_sums(t->analysis_columns[0], 32, f, 32, (limit + 7) & ~7, out);
  for (int k = limit; k < 32; ++k) out[k] = 0.0f;
}

void CalculateSbrSynFilterbank_C(SbrSynthesisState* s, const SbrQmfTables* t, const float* bands, float* out) {
  if (s->start >= 128) {
    s->start -= 128;
  } else {
    std::memcpy(s->v + kSbrSynthesisRing - 1152, s->v + s->start, sizeof(float) * 1152);
    s->start = kSbrSynthesisRing - 1280;
  }
  float* v = s->v + s->start;
  // Band 63 - k has the cosine of band k times (-1)^n: even rows use the sums, odd rows the
  // differences, over the first 32 columns.
  float sum[32], diff[32];
  for (int j = 0; j < 32; ++j) {
    sum[j] = bands[j] + bands[63 - j];
    diff[j] = bands[j] - bands[63 - j];
  }
  float even[32], odd[32];
  qvx_aac_dec::simd::column_sums(t->synthesis_even[0], 32, sum, 32, 32, even);
  qvx_aac_dec::simd::column_sums(t->synthesis_odd[0], 32, diff, 32, 32, odd);
  for (int i = 0; i < 32; ++i) {
    v[even_row(i)] = even[i];
    v[odd_row(i)] = odd[i];
  }
  // v(64 - n) = v(n) and v(192 - n) = -v(n): 65 rows give all 128.
  for (int n = 1; n < 32; ++n) v[64 - n] = v[n];
  v[96] = 0.0f;
  for (int n = 65; n < 96; ++n) v[192 - n] = -v[n];
  v[64] = v[0];
  qvx_aac_dec::simd::synthesis_window(v, t->synthesis_window, out);
}

}  // extern "C"
