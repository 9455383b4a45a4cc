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
  for (int k = 0; k < 32; ++k) {
    for (int n = 0; n < 64; ++n)
      t->analysis_cos[k][n] = static_cast<float>(2.0 * std::cos(pi * (k + 0.5) * (2 * n - 96) / 64.0));
    for (int n = 0; n < 16; ++n) t->analysis_folded[k][n] = t->analysis_cos[k][n];
    for (int n = 33; n < 49; ++n) t->analysis_folded[k][n - 17] = t->analysis_cos[k][n];
  }
  for (int n = 0; n < 128; ++n)
    for (int k = 0; k < 64; ++k)
      t->synthesis_cos[n][k] = static_cast<float>(std::cos(pi * (k + 0.5) * (2 * n - 64) / 128.0) / 32.0);
}

void CalculateSbrAnaFilterbank_C(float* x, const SbrQmfTables* t, const float* input, float* out,
                                 int32_t band_limit) {
  std::memmove(x + 32, x, sizeof(float) * 288);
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
  const float* const folded[2] = {f, f};
  qvx_aac_dec::simd::dot_rows(t->analysis_folded[0], 32, folded, limit, 32, out);
  for (int k = limit; k < 32; ++k) out[k] = 0.0f;
}

void CalculateSbrSynFilterbank_C(float* v, const SbrQmfTables* t, const float* bands, float* out) {
  std::memmove(v + 128, v, sizeof(float) * 1152);
  // Band 63 - k has the cosine of band k times (-1)^n: even rows use the sums, odd rows the
  // differences, over the first 32 columns.
  float sum[32], diff[32];
  for (int j = 0; j < 32; ++j) {
    sum[j] = bands[j] + bands[63 - j];
    diff[j] = bands[j] - bands[63 - j];
  }
  // v(64 - n) = v(n) and v(192 - n) = -v(n): 65 rows give all 128.
  const float* const even_first[2] = {sum, diff};
  const float* const odd_first[2] = {diff, sum};
  qvx_aac_dec::simd::dot_rows(t->synthesis_cos[0], 64, even_first, 33, 32, v);
  for (int n = 1; n < 32; ++n) v[64 - n] = v[n];
  qvx_aac_dec::simd::dot_rows(t->synthesis_cos[65], 64, odd_first, 31, 32, v + 65);
  v[96] = 0.0f;
  for (int n = 65; n < 96; ++n) v[192 - n] = -v[n];
  v[64] = v[0];
  qvx_aac_dec::simd::synthesis_window(v, t->synthesis_window, out);
}

}  // extern "C"
