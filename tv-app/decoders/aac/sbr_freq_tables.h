// Frequency band tables of an SBR channel, derived from its header at a reset: start and stop
// bands, the master table, the high- and low-resolution tables and the noise-floor table. All
// entries are QMF band indices (0 to 64) at the SBR output rate.
#pragma once

#include <stdint.h>

#include "tv-app/decoders/aac/sbr_bitstream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SBR_MAX_MASTER_BANDS = 64 };

typedef struct SBR_FREQ_TABLES {
  int32_t k0, k2;
  int32_t master[SBR_MAX_MASTER_BANDS + 1];
  int32_t n_master;
  int32_t high[SBR_MAX_MASTER_BANDS + 1];
  int32_t n_high;
  int32_t low[SBR_MAX_MASTER_BANDS + 1];
  int32_t n_low;
  int32_t noise[SBR_MAX_NOISE_BANDS + 1];
  int32_t n_noise;
  int32_t kx, k2_high, m;  // lowest SBR band, highest band, band count
} SBR_FREQ_TABLES;

// 0, or -1 for a refused start and stop pair.
int32_t sbrdecFindStartAndStopBand(int32_t sbr_rate, int32_t start_freq, int32_t stop_freq, int32_t* k0, int32_t* k2);
void sbrdecUpdateFreqScale(int32_t* master, int32_t* n_master, int32_t k0, int32_t k2, int32_t freq_scale,
                           int32_t alter_scale, int32_t reserved);
void CalcBands(int32_t* diff, int32_t start, int32_t stop, int32_t n_bands);
void shellsort(int32_t* values, int32_t n);
void sbrdecUpdateHiRes(int32_t* high, int32_t* n_high, const int32_t* master, int32_t n_master, int32_t xover_band);
void sbrdecUpdateLoRes(int32_t* low, int32_t* n_low, const int32_t* high, int32_t n_high);
int32_t sbrdecDownSampleLoRes(int32_t* noise, int32_t n_noise, const int32_t* low, int32_t n_low);

// All tables of a reset from the header; the master table is rebuilt only when the header's
// table change flag is set (or none exists yet). 0, or -1 when the header cannot be laid out.
int32_t sbrdecResetFreqTables(SBR_FREQ_TABLES* tables, const SBR_HEADER_DATA* header, int32_t sbr_rate);

#ifdef __cplusplus
}
#endif
