// The real-valued QMF banks of the SBR decoder: a 32-band analysis and a 64-band synthesis built
// on the 640-coefficient prototype filter.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SbrQmfTables {
  float analysis_window[320];   // c(2n)
  float synthesis_window[640];  // c(n)
  // 2 cos(pi (k + 0.5)(2n - 96) / 64) for n = 0..15 and 33..48 (the folded inputs), stored by
  // input n: analysis_columns[n][k] for band k.
  float analysis_columns[32][32];
  // cos(pi (k + 0.5)(2n - 64) / 128) / 32 of the 32 even rows n the synthesis computes (0..32,
  // 66..94) against the sums of bands k and 63 - k, and of the 32 odd rows (1..31, 65..95) against
  // their differences, stored by input k: synthesis_even[k][i] for the i-th even row.
  float synthesis_even[32][32];
  float synthesis_odd[32][32];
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
// One synthesis slot: 64 band values into 64 output samples.
void CalculateSbrSynFilterbank_C(SbrSynthesisState* state, const SbrQmfTables* tables, const float* bands, float* out);

#ifdef __cplusplus
}
#endif
