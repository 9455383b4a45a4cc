#include "tv-app/decoders/aac/sbr_freq_tables.h"

#include <cmath>

namespace {

const int8_t kStartOffsets[7][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},  // 16000
    {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},   // 22050
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},   // 24000
    {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},   // 32000
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},   // 44100, 48000, 64000
    {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},   // 88200, 96000
    {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33},   // any other rate
};

int offset_row(int32_t fs) {
  switch (fs) {
    case 16000:
      return 0;
    case 22050:
      return 1;
    case 24000:
      return 2;
    case 32000:
      return 3;
    case 44100:
    case 48000:
    case 64000:
      return 4;
    case 88200:
    case 96000:
      return 5;
    default:
      return 6;
  }
}

}  // namespace

extern "C" {

int32_t sbrdecFindStartAndStopBand(int32_t fs, int32_t start_freq, int32_t stop_freq, int32_t* k0_out,
                                   int32_t* k2_out) {
  if (fs <= 0 || start_freq < 0 || start_freq > 15 || stop_freq < 0 || stop_freq > 15) return -1;
  const int32_t c1 = fs < 32000 ? 384000 : fs < 64000 ? 512000 : 640000;
  const int32_t c2 = 2 * c1;
  const int32_t k0 =
      static_cast<int32_t>(static_cast<double>(c1) / fs + 0.5) + kStartOffsets[offset_row(fs)][start_freq];
  int32_t k2;
  if (stop_freq == 14) {
    k2 = 2 * k0;
  } else if (stop_freq == 15) {
    k2 = 3 * k0;
  } else {
    const int32_t stop_min = static_cast<int32_t>(static_cast<double>(c2) / fs + 0.5);
    int32_t v[14], d[13];
    for (int i = 0; i <= 13; ++i) v[i] = static_cast<int32_t>(stop_min * std::pow(64.0 / stop_min, i / 13.0) + 0.5);
    for (int i = 0; i < 13; ++i) d[i] = v[i + 1] - v[i];
    shellsort(d, 13);
    k2 = stop_min;
    for (int i = 0; i < stop_freq; ++i) k2 += d[i];
  }
  if (k2 > 64) k2 = 64;
  *k0_out = k0;
  *k2_out = k2;
  // A stop band at or below the start band leaves nothing to lay out.
  if (k0 < 1 || k2 <= k0) return -1;
  if (k2 - k0 > 48) return -1;
  if (fs == 44100 && k2 - k0 > 35) return -1;
  if (fs >= 48000 && k2 - k0 > 32) return -1;
  return 0;
}

void shellsort(int32_t* values, int32_t n) {
  int32_t gap = 1;
  while (gap < n) gap = 3 * gap + 1;
  for (gap /= 3; gap > 0; gap /= 3) {
    for (int32_t i = gap; i < n; ++i) {
      const int32_t v = values[i];
      int32_t j = i;
      for (; j >= gap && values[j - gap] > v; j -= gap) values[j] = values[j - gap];
      values[j] = v;
    }
  }
}

void CalcBands(int32_t* diff, int32_t start, int32_t stop, int32_t n_bands) {
  int32_t prev = start;
  for (int32_t i = 1; i <= n_bands; ++i) {
    const float ratio = static_cast<float>(stop) / static_cast<float>(start);
    const int32_t cur = static_cast<int32_t>(
        static_cast<float>(start) * std::pow(ratio, static_cast<float>(i) / static_cast<float>(n_bands)) + 0.5f);
    diff[i - 1] = cur - prev;
    prev = cur;
  }
}

void sbrdecUpdateFreqScale(int32_t* master, int32_t* n_master, int32_t k0, int32_t k2, int32_t freq_scale,
                           int32_t alter_scale, int32_t /*reserved*/) {
  int32_t widths[SBR_MAX_MASTER_BANDS];
  int32_t n = 0;
  if (freq_scale == 0) {
    const int32_t dk = alter_scale ? 2 : 1;
    n = alter_scale ? 2 * static_cast<int32_t>((k2 - k0) / 4.0 + 0.5) : 2 * ((k2 - k0) / 2);
    if (n > SBR_MAX_MASTER_BANDS) n = SBR_MAX_MASTER_BANDS;
    for (int i = 0; i < n; ++i) widths[i] = dk;
    if (n > 0) {
      int32_t diff = k2 - k0 - n * dk;
      int32_t incr = diff < 0 ? 1 : -1, k = diff < 0 ? 0 : n - 1;
      while (diff != 0 && k >= 0 && k < n) {
        widths[k] -= incr;
        k += incr;
        diff += incr;
      }
    }
  } else {
    const int32_t bands = freq_scale == 1 ? 12 : freq_scale == 2 ? 10 : 8;
    const double warp = alter_scale ? 1.3 : 1.0;
    const bool two_regions = static_cast<float>(k2) / static_cast<float>(k0) > 2.2449f;
    const int32_t k1 = two_regions ? 2 * k0 : k2;
    int32_t n0 = 2 * static_cast<int32_t>(bands * std::log(static_cast<double>(k1) / k0) / (2.0 * std::log(2.0)) + 0.5);
    if (n0 > SBR_MAX_MASTER_BANDS) n0 = SBR_MAX_MASTER_BANDS;
    if (n0 > 0) {
      CalcBands(widths, k0, k1, n0);
      shellsort(widths, n0);
    }
    n = n0;
    if (two_regions) {
      int32_t n1 =
          2 * static_cast<int32_t>(bands * std::log(static_cast<double>(k2) / k1) / (warp * 2.0 * std::log(2.0)) + 0.5);
      if (n1 > SBR_MAX_MASTER_BANDS - n0) n1 = SBR_MAX_MASTER_BANDS - n0;
      if (n1 > 0) {
        int32_t* w1 = widths + n0;
        CalcBands(w1, k1, k2, n1);
        shellsort(w1, n1);
        if (n0 > 0 && w1[0] < widths[n0 - 1]) {
          const int32_t a = (w1[n1 - 1] - w1[0]) / 2, b = widths[n0 - 1] - w1[0];
          const int32_t change = a < b ? a : b;
          w1[0] += change;
          w1[n1 - 1] -= change;
          shellsort(w1, n1);
        }
        n += n1;
      }
    }
  }
  master[0] = k0;
  for (int i = 0; i < n; ++i) master[i + 1] = master[i] + widths[i];
  *n_master = n;
}

void sbrdecUpdateHiRes(int32_t* high, int32_t* n_high, const int32_t* master, int32_t n_master, int32_t xover_band) {
  *n_high = n_master - xover_band;
  for (int32_t i = 0; i <= *n_high; ++i) high[i] = master[i + xover_band];
}

void sbrdecUpdateLoRes(int32_t* low, int32_t* n_low, const int32_t* high, int32_t n_high) {
  if (n_high & 1) {
    *n_low = (n_high + 1) / 2;
    low[0] = high[0];
    for (int32_t j = 1; j <= *n_low; ++j) low[j] = high[2 * j - 1];
  } else {
    *n_low = n_high / 2;
    for (int32_t j = 0; j <= *n_low; ++j) low[j] = high[2 * j];
  }
}

int32_t sbrdecDownSampleLoRes(int32_t* noise, int32_t n_noise, const int32_t* low, int32_t n_low) {
  if (n_noise < 1 || n_noise > SBR_MAX_NOISE_BANDS) return -1;
  int32_t index = 0;
  noise[0] = low[0];
  for (int32_t k = 1; k <= n_noise; ++k) {
    index += (n_low - index) / (n_noise + 1 - k);
    noise[k] = low[index];
  }
  return 0;
}

int32_t sbrdecResetFreqTables(SBR_FREQ_TABLES* t, const SBR_HEADER_DATA* h, int32_t sbr_rate) {
  if (h->table_change || t->n_master <= 0) {
    if (sbrdecFindStartAndStopBand(sbr_rate, h->start_freq, h->stop_freq, &t->k0, &t->k2) != 0) {
      t->n_master = 0;
      return -1;
    }
    sbrdecUpdateFreqScale(t->master, &t->n_master, t->k0, t->k2, h->freq_scale, h->alter_scale, 0);
  }
  if (h->xover_band >= t->n_master) return -1;
  sbrdecUpdateHiRes(t->high, &t->n_high, t->master, t->n_master, h->xover_band);
  sbrdecUpdateLoRes(t->low, &t->n_low, t->high, t->n_high);
  t->kx = t->low[0];
  t->k2_high = t->low[t->n_low];
  t->m = t->k2_high - t->kx;
  if (h->noise_bands == 0) {
    t->n_noise = 1;
  } else {
    const int32_t n = static_cast<int32_t>(
        h->noise_bands * std::log2(static_cast<double>(t->k2_high) / static_cast<double>(t->kx)) + 0.5);
    t->n_noise = n < 1 ? 1 : n;
  }
  return sbrdecDownSampleLoRes(t->noise, t->n_noise, t->low, t->n_low);
}

}  // extern "C"
