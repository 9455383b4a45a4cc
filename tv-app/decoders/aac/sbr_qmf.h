// The real-valued QMF banks of the SBR decoder: a 32-band analysis and a 64-band synthesis built
// on the 640-coefficient prototype filter.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The synthesis's 64-point DCT-II splits into a 32-point DCT-II (the even outputs, by a real
// FFT of 32 points taken as a complex one of 16) and a 32-point DCT-IV (the odd outputs, on a
// 16-point complex FFT); the FFT is 4 x 4. pre, even_g, even_h and even_mid carry the synthesis's
// 1/32.
typedef struct SbrDctTables {
  float pre[2][16];        // exp(-i pi (4n + 1) / 128) / 32: real parts in [0], imaginary in [1]
  float twiddle[2][3][4];  // exp(-2 pi i n2 k1 / 16) for k1 = 1..3 (by k1 - 1) and n2 = 0..3
  float post[2][16];       // exp(-i pi k / 32)
  float even_g[2][16];     // exp(-i pi k / 64) / 64
  float even_h[2][16];     // -i exp(-i pi k / 64) exp(-2 pi i k / 32) / 64
  float even_mid;          // cos(pi / 4) / 32
} SbrDctTables;

typedef struct SbrQmfTables {
  float analysis_window[320];   // c(2n)
  float synthesis_window[640];  // c(n)
  // 2 cos(pi (k + 0.5)(2n - 96) / 64) for n = 0..15 and 33..48 (the folded inputs), stored by
  // input n: analysis_columns[n][k] for band k.
  float analysis_columns[32][32];
  SbrDctTables dct;
} SbrQmfTables;

// The banks' histories, each kept in a longer buffer so that a slot moves a window start instead
// of the history: the history is copied back only once in 32 slots. Zero-filled is the start.
enum { kSbrAnalysisRing = 320 + 32 * 31, kSbrSynthesisRing = 1280 + 128 * 31 };
typedef struct SbrAnalysisState {
  float x[kSbrAnalysisRing];  // the 320 samples of history start at x + start
  int32_t start;
} SbrAnalysisState;
typedef struct SbrSynthesisState {
  float v[kSbrSynthesisRing];  // the 1280 values of history start at v + start
  int32_t start;
} SbrSynthesisState;

void InitSbrQmfTables(SbrQmfTables* tables);
// One analysis slot: input points at 320 samples whose last 32 are the slot's new ones. Writes 32
// bands, zero from band_limit up.
void CalculateSbrAnaFilterbank_C(SbrAnalysisState* state, const SbrQmfTables* tables, const float* input, float* out,
                                 int32_t band_limit);
// The synthesis's transform, y[m] = 1/32 sum_k bands[k] cos(pi (k + 0.5) m / 64) for m < 64 (a
// 64-point DCT-II): the 128 values a slot adds to the history follow from it by symmetry.
void SbrSynthesisTransform(const SbrQmfTables* tables, const float* bands, float* y);
// One synthesis slot: 64 band values into 64 output samples.
void CalculateSbrSynFilterbank_C(SbrSynthesisState* state, const SbrQmfTables* tables, const float* bands, float* out);

#ifdef __cplusplus
}
#endif
