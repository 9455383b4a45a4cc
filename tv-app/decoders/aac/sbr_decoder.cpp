// The SBR decoder (low-power, real-valued form): one instance per channel element of the AAC core.
// Each frame the core's 1024 samples per channel go through a 32-band analysis bank; for an active
// channel the bands above kx are rebuilt from the ones below (high-frequency generation) and scaled
// to the transmitted envelopes (envelope adjustment); a 64-band synthesis bank gives 2048 samples
// at twice the core rate.
#include "tv-app/decoders/aac/sbr_decoder.h"
#include "tv-app/decoders/aac/simd.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tv-app/decoders/aac/sbr_bitstream.h"
#include "tv-app/decoders/aac/sbr_envelope_decode.h"
#include "tv-app/decoders/aac/sbr_freq_tables.h"
#include "tv-app/decoders/aac/sbr_qmf.h"
#include "tv-app/decoders/aac/sbr_tables.h"

namespace {

constexpr int kChannels = 2;      // SBR channels with signal buffers
constexpr int kRecords = 4;       // channel records (a refused third channel may still be parsed)
constexpr int kHistory = 288;     // time samples kept for the analysis bank
constexpr int kSlots = 32;        // QMF slots per frame
constexpr int kBufferSlots = 40;  // with the 8 carried over from the previous frame
constexpr int kCarried = 8;
constexpr int kHfAdj = 2;  // offset of the envelope time grid in the QMF buffer
constexpr int kMaxPatches = 6;
constexpr int kMaxLimiterBands = 64;

struct Record {
  int32_t out_samples;
  int32_t reset;
  int32_t sync_state;
  SBR_FRAME_DATA frame;
  SBR_HEADER_DATA header;
  SBR_PREV_FRAME_DATA prev;
  SBR_FREQ_TABLES tables;
};

struct Adjuster {
  int32_t n_patches;
  int32_t patch_start[kMaxPatches];
  int32_t patch_width[kMaxPatches];
  int32_t limiter[4][kMaxLimiterBands + 1];  // QMF band borders per bs_limiter_bands
  int32_t n_limiter[4];
  float chirp_prev[SBR_MAX_NOISE_BANDS];
  // The gains and noise levels of the last four slots, as rings of rows: row
  // (history_start + i) & 3 is the i-th oldest, so a new slot overwrites one row instead of
  // moving the other three.
  float gain_history[4][64];
  float noise_history[4][64];
  int32_t history_start;
  uint8_t sine_prev[64];  // 1 where a QMF band carried a sinusoid in the previous frame
  int32_t noise_index;
  int32_t phase_index;
  int32_t first_frame;
  int32_t prev_transient_at_end;
  float degree_alias[64];
};

struct Channel {
  SbrAnalysisState analysis_state;
  SbrSynthesisState synthesis_state;
  float time[kHistory + 1024];
  float low[kBufferSlots][64];
  float high[kBufferSlots][64];
  int32_t kx_prev;
  Adjuster adj;
};

}  // namespace

struct sbrDecoderInstance {
  void* raw;  // what the allocation returned, for freeing
  SbrQmfTables qmf;
  // The filter-bank routines, entered through the instance (the plain implementations).
  void (*analysis)(SbrAnalysisState* state, const SbrQmfTables* tables, const float* input, float* out,
                   int32_t band_limit);
  void (*synthesis)(SbrSynthesisState* state, const SbrQmfTables* tables, const float* bands, float* out);
  Channel ch[kChannels];
  Record rec[kRecords];
  int32_t out_rate;
  float input[kChannels][1024];  // a channel pair's core samples, deinterleaved
  float work[kChannels][2048];   // each channel's output until it goes into the data array
};

namespace {

float factor_of(const sbrDecoderInstance* s) { return s->rec[0].header.upsampling_mode ? 2.0f : 1.0f; }

// ---------------------------------------------------------------------------------------------
// High-frequency generation.

float new_chirp(int32_t mode, int32_t prev_mode) {
  switch (mode) {
    case 0:
      return prev_mode == 1 ? 0.6f : 0.0f;
    case 1:
      return prev_mode == 0 ? 0.6f : 0.75f;
    case 2:
      return 0.9f;
    default:
      return 0.98f;
  }
}

int32_t noise_band_of(const SBR_FREQ_TABLES& t, int32_t k) {
  for (int32_t i = 0; i < t.n_noise; ++i)
    if (k < t.noise[i + 1]) return i;
  return t.n_noise > 0 ? t.n_noise - 1 : 0;
}

// Patches of low bands copied up to k2', as the SBR tool lays them out from the master table.
void build_patches(Adjuster* a, const SBR_FREQ_TABLES& t, int32_t sbr_rate) {
  a->n_patches = 0;
  const int32_t* master = t.master;
  const int32_t n_master = t.n_master;
  if (n_master <= 0) return;
  const int32_t k0 = master[0];
  const int32_t kx = t.kx;
  const int32_t top = t.kx + t.m;
  const int32_t goal = static_cast<int32_t>(2.048e6 / sbr_rate + 0.5);
  int32_t k = n_master;
  if (goal < top) {
    k = 0;
    for (int32_t i = 0; i < n_master && master[i] < goal; ++i) k = i + 1;
  }
  int32_t msb = k0, usb = kx, sb = 0;
  for (int guard = 0; guard < 16; ++guard) {
    int32_t j = k + 1, odd = 0;
    do {
      --j;
      sb = master[j];
      odd = (sb - 2 + k0) % 2;
    } while (j > 0 && sb > k0 - 1 + msb - odd);
    const int32_t width = sb - usb > 0 ? sb - usb : 0;
    if (width > 0) {
      if (a->n_patches == kMaxPatches) break;
      a->patch_width[a->n_patches] = width;
      a->patch_start[a->n_patches] = k0 - odd - width;
      ++a->n_patches;
      usb = sb;
      msb = sb;
    } else {
      msb = kx;
    }
    if (master[k] - sb < 3) k = n_master;
    if (sb == top) break;
  }
  if (a->n_patches > 1 && a->patch_width[a->n_patches - 1] < 3) --a->n_patches;
  // A patch must read bands that exist below kx.
  for (int32_t i = 0; i < a->n_patches; ++i) {
    if (a->patch_start[i] < 1) a->patch_start[i] = 1;
    if (a->patch_start[i] + a->patch_width[i] > kx) a->patch_width[i] = kx - a->patch_start[i];
    if (a->patch_width[i] < 0) a->patch_width[i] = 0;
  }
}

void generateHF(Channel* c, const Record& r) {
  Adjuster& a = c->adj;
  const SBR_FRAME_DATA& f = r.frame;
  const SBR_FREQ_TABLES& t = r.tables;
  const int32_t kx = t.kx;
  float chirp[SBR_MAX_NOISE_BANDS];
  for (int32_t i = 0; i < t.n_noise && i < SBR_MAX_NOISE_BANDS; ++i) {
    const float fresh = new_chirp(f.invf_mode[i], f.invf_mode_prev[i]);
    const float old = a.chirp_prev[i];
    float bw = fresh < old ? 0.75f * fresh + 0.25f * old : 0.90625f * fresh + 0.09375f * old;
    if (bw < 0.015625f) bw = 0.0f;
    if (bw > 0.99609375f) bw = 0.99609375f;
    chirp[i] = a.chirp_prev[i] = bw;
  }
  const int32_t l0 = 2 * f.frame_info.borders[0] + kHfAdj;
  const int32_t l1 = 2 * f.frame_info.borders[f.frame_info.n_envelopes] + kHfAdj;
  // The envelope's rows are contiguous: one fill instead of one per row.
  if (l1 > l0) std::memset(c->high[l0], 0, sizeof(c->high[0]) * static_cast<size_t>(l1 - l0));

  // Second-order prediction coefficients and reflection coefficients of the low bands.
  float alpha0[32] = {}, alpha1[32] = {}, refl[32] = {};
  const int32_t bands = kx < 32 ? kx : 32;
  // The covariances of all 32 low bands at once (the fixed count lets the compiler vectorise it),
  // slot by slot: each band's sums still in slot order.
  float cov01[32] = {}, cov02[32] = {}, cov11[32] = {}, cov12[32] = {}, cov22[32] = {};
  for (int32_t n = 2; n < kBufferSlots; ++n) {
    const float* l0 = c->low[n];
    const float* l1 = c->low[n - 1];
    const float* l2 = c->low[n - 2];
    for (int32_t p = 0; p < 32; ++p) {
      const float x0 = l0[p], x1 = l1[p], x2 = l2[p];
      cov01[p] += x0 * x1;
      cov02[p] += x0 * x2;
      cov11[p] += x1 * x1;
      cov12[p] += x1 * x2;
      cov22[p] += x2 * x2;
    }
  }
  for (int32_t p = 1; p < bands; ++p) {
    const float p01 = cov01[p], p02 = cov02[p], p11 = cov11[p], p12 = cov12[p], p22 = cov22[p];
    // phi22 is phi11 one slot earlier: the last term moves.
    const float det = p11 * p22 - p12 * p12 * 0.999999f;
    float a1 = 0.0f, a0 = 0.0f;
    if (det >= 1e-38f) a1 = (p01 * p12 - p02 * p11) / det;
    if (p11 != 0.0f) a0 = -(p01 + a1 * p12) / p11;
    if (a0 * a0 >= 16.0f || a1 * a1 >= 16.0f) a0 = a1 = 0.0f;
    alpha0[p] = a0;
    alpha1[p] = a1;
    if (p11 != 0.0f) {
      float rc = -p01 / p11;
      refl[p] = rc < -1.0f ? -1.0f : rc > 1.0f ? 1.0f : rc;
    }
  }
  float deg_low[32] = {};
  sbrAliasingDegree(refl, kx < 32 ? kx : 32, deg_low);

  std::memset(a.degree_alias, 0, sizeof(a.degree_alias));
  // Each patched band's source band and filter coefficients, then the patches row by row (the
  // bands of a row are contiguous, so the rows' loops run over contiguous floats).
  int32_t source[64];
  float coef0[64], coef1[64];
  int32_t k = kx;
  for (int32_t i = 0; i < a.n_patches; ++i) {
    for (int32_t x = 0; x < a.patch_width[i] && k < 64; ++x, ++k) {
      const int32_t p = a.patch_start[i] + x;
      const float bw = chirp[noise_band_of(t, k)];
      source[k] = p;
      coef0[k] = bw * alpha0[p];
      coef1[k] = bw * bw * alpha1[p];
      a.degree_alias[k] = x == 0 ? 0.0f : deg_low[p];
    }
  }
  const int32_t k_end = k;
  for (int32_t l = l0; l < l1; ++l) {
    float* hi = c->high[l];
    const float *x0 = c->low[l], *x1 = c->low[l - 1], *x2 = c->low[l - 2];
    for (int32_t j = kx; j < k_end; ++j) {
      const int32_t p = source[j];
      hi[j] = x0[p] + coef0[j] * x1[p] + coef1[j] * x2[p];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Envelope adjustment.

constexpr float kLimiterGains[4] = {0.70795f, 1.0f, 1.41254f, 1e10f};
constexpr float kBandsPerOctave[4] = {0.0f, 1.2f, 2.0f, 3.0f};
constexpr float kSmooth[5] = {0.0318305f, 0.11516383f, 0.2181695f, 0.30150282f, 0.33333333f};
constexpr float kPhase[4] = {1.0f, 0.0f, -1.0f, 0.0f};

void build_limiter_tables(Adjuster* a, const SBR_FREQ_TABLES& t) {
  const int32_t kx = t.kx, top = t.kx + t.m;
  a->limiter[0][0] = kx;
  a->limiter[0][1] = top;
  a->n_limiter[0] = 1;
  // Borders of the low-resolution table and those between patches, sorted and without repeats.
  // The end of the last patch is no border: where a narrow last patch was dropped, the bands
  // above it share a limiter band with patched ones, so the limiter keeps their noise down.
  int32_t borders[kMaxLimiterBands + kMaxPatches + 2];
  int32_t n = 0;
  for (int32_t i = 0; i <= t.n_low && n < kMaxLimiterBands; ++i) borders[n++] = t.low[i];
  int32_t patch_border[kMaxPatches + 1];
  int32_t n_patch_border = 0;
  int32_t k = kx;
  for (int32_t i = 0; i + 1 < a->n_patches; ++i) {
    k += a->patch_width[i];
    if (k > kx && k < top) {
      patch_border[n_patch_border++] = k;
      borders[n++] = k;
    }
  }
  shellsort(borders, n);
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i)
    if (m == 0 || borders[i] != borders[m - 1]) borders[m++] = borders[i];
  auto is_patch_border = [&](int32_t b) {
    for (int32_t i = 0; i < n_patch_border; ++i)
      if (patch_border[i] == b) return true;
    return false;
  };
  for (int s = 1; s < 4; ++s) {
    int32_t b[kMaxLimiterBands + kMaxPatches + 2];
    int32_t nb = m;
    std::memcpy(b, borders, sizeof(int32_t) * static_cast<size_t>(m));
    int32_t i = 1;
    while (i < nb) {
      const float octaves = std::log2(static_cast<float>(b[i]) / static_cast<float>(b[i - 1]));
      if (octaves * kBandsPerOctave[s] < 0.49f) {
        // Too narrow: drop a border that is not a patch border.
        int32_t drop;
        if (b[i] == top || is_patch_border(b[i])) {
          if (i - 1 == 0 || is_patch_border(b[i - 1])) {
            ++i;
            continue;
          }
          drop = i - 1;
        } else {
          drop = i;
        }
        for (int32_t j = drop; j + 1 < nb; ++j) b[j] = b[j + 1];
        --nb;
        if (drop < i) --i;
        if (i < 1) i = 1;
        continue;
      }
      ++i;
    }
    if (nb - 1 > kMaxLimiterBands) nb = kMaxLimiterBands + 1;
    std::memcpy(a->limiter[s], b, sizeof(int32_t) * static_cast<size_t>(nb));
    a->n_limiter[s] = nb - 1;
  }
}

// Pulls the gains of aliased neighbouring bands towards their common level, keeping the energy.
void aliasingReduction(const float* degree, float* gain2, const float* energy, const uint8_t* fixed, int32_t n,
                       int32_t first) {
  int32_t m = 0;
  while (m < n) {
    int32_t end = m;
    while (end + 1 < n && degree[first + end + 1] != 0.0f && !fixed[end] && !fixed[end + 1]) ++end;
    if (end > m) {
      float e_total = 0.0f, c_total = 0.0f;
      for (int32_t i = m; i <= end; ++i) {
        e_total += gain2[i] * energy[i];
        c_total += energy[i];
      }
      const float mean = e_total / (c_total + 1e-12f);
      float e_new = 0.0f;
      for (int32_t i = m; i <= end; ++i) {
        float alpha = degree[first + i];
        if (i < end && degree[first + i + 1] > alpha) alpha = degree[first + i + 1];
        gain2[i] = alpha * mean + (1.0f - alpha) * gain2[i];
        e_new += gain2[i] * energy[i];
      }
      const float scale = (e_total + 1e-12f) / (e_new + 1e-12f);
      for (int32_t i = m; i <= end; ++i) gain2[i] *= scale;
    }
    m = end + 1;
  }
}

int32_t band_of(const int32_t* table, int32_t n, int32_t k) {
  for (int32_t i = 0; i < n; ++i)
    if (k < table[i + 1]) return i;
  return n - 1;
}

void calculateSbrEnvelope(Channel* c, const Record& r) {
  Adjuster& a = c->adj;
  const SBR_FRAME_DATA& f = r.frame;
  const SBR_FRAME_INFO& fi = f.frame_info;
  const SBR_FREQ_TABLES& t = r.tables;
  const SBR_HEADER_DATA& h = r.header;
  const int32_t kx = t.kx, M = t.m;
  if (M <= 0 || kx + M > 64) return;

  // Sinusoids of this frame, mapped to the middle QMF band of their high-resolution band.
  uint8_t sine_here[64] = {};
  for (int32_t i = 0; i < t.n_high; ++i)
    if (f.add_harmonic[i]) sine_here[t.high[i] + ((t.high[i + 1] - t.high[i]) >> 1)] = 1;

  const int32_t transient = fi.transient_env;
  int32_t env_pos = 0;
  for (int32_t l = 0; l < fi.n_envelopes; ++l) {
    const int32_t res = fi.freq_res[l];
    const int32_t* table = res ? t.high : t.low;
    const int32_t n_bands = res ? t.n_high : t.n_low;
    const float* env = f.envelope + env_pos;
    env_pos += n_bands;
    if (env_pos > f.n_envelope_values) break;
    int32_t q = 0;
    if (fi.n_noise_envelopes == 2 && fi.borders[l] >= fi.noise_borders[1]) q = 1;
    const float* noise = f.noise + q * t.n_noise;
    const bool transient_env = l == transient || (l == 0 && a.prev_transient_at_end);
    const int32_t s0 = 2 * fi.borders[l] + kHfAdj, s1 = 2 * fi.borders[l + 1] + kHfAdj;
    if (s1 <= s0 || s1 > kBufferSlots) continue;

    float E[64], Q[64], C[64], G2[64], N2[64], S2[64];
    uint8_t sine[64] = {}, band_has_sine[64] = {};
    // Sinusoids that count in this envelope.
    for (int32_t m = 0; m < M; ++m) {
      const int32_t k = kx + m;
      sine[m] = sine_here[k] && (transient < 0 || l >= transient || a.sine_prev[k]);
    }
    for (int32_t i = 0; i < n_bands; ++i) {
      bool any = false;
      for (int32_t k = table[i]; k < table[i + 1]; ++k)
        if (k >= kx && k < kx + M && sine[k - kx]) any = true;
      for (int32_t k = table[i]; k < table[i + 1]; ++k)
        if (k >= kx && k < kx + M) band_has_sine[k - kx] = any;
    }
    // Energies: the transmitted ones and the ones the patched bands carry now.
    const float inv_slots = 1.0f / static_cast<float>(s1 - s0);
    for (int32_t m = 0; m < M; ++m) {
      const int32_t k = kx + m;
      const int32_t b = band_of(table, n_bands, k);
      E[m] = env[b];
      Q[m] = noise[band_of(t.noise, t.n_noise, k)];
    }
    // Each patched band's energy over the envelope's slots, summed slot by slot across the bands.
    float column[64] = {};
    for (int32_t s = s0; s < s1; ++s) qvx_aac_dec::simd::add_squares(column, c->high[s] + kx, M);
    if (h.interpol_freq) {
      for (int32_t m = 0; m < M; ++m) C[m] = 2.0f * column[m] * inv_slots;
    } else {
      for (int32_t i = 0; i < n_bands; ++i) {
        float sum = 0.0f;
        int32_t width = 0;
        for (int32_t k = table[i]; k < table[i + 1]; ++k) {
          if (k < kx || k >= kx + M) continue;
          ++width;
          sum += column[k - kx];
        }
        const float mean = width ? 2.0f * sum * inv_slots / static_cast<float>(width) : 0.0f;
        for (int32_t k = table[i]; k < table[i + 1]; ++k)
          if (k >= kx && k < kx + M) C[k - kx] = mean;
      }
    }
    // Gains, noise levels and sinusoid levels (all as squares until the end).
    for (int32_t m = 0; m < M; ++m) {
      const float qm2 = E[m] * Q[m] / (1.0f + Q[m]);
      if (band_has_sine[m]) {
        G2[m] = qm2 / (1.0f + C[m]);
      } else if (transient_env) {
        G2[m] = E[m] / (1.0f + C[m]);
      } else {
        G2[m] = E[m] / ((1.0f + Q[m]) * (1.0f + C[m]));
      }
      S2[m] = sine[m] ? E[m] / (1.0f + Q[m]) : 0.0f;
      N2[m] = (transient_env || sine[m]) ? 0.0f : qm2;
    }
    // Limiter and boost per limiter band, in the amplitude domain.
    const int32_t lim_set = h.limiter_bands & 3;
    const float lim_gain = kLimiterGains[h.limiter_gains & 3];
    for (int32_t b = 0; b < a.n_limiter[lim_set]; ++b) {
      const int32_t m0 = a.limiter[lim_set][b] - kx, m1 = a.limiter[lim_set][b + 1] - kx;
      if (m0 < 0 || m1 > M || m1 <= m0) continue;
      float se = 0.0f, sc = 0.0f;
      for (int32_t m = m0; m < m1; ++m) {
        se += E[m];
        sc += C[m];
      }
      float gmax = std::sqrt((se + 1e-12f) / (sc + 1e-12f)) * lim_gain;
      if (gmax > 1e5f) gmax = 1e5f;
      const float gmax2 = gmax * gmax;
      for (int32_t m = m0; m < m1; ++m) {
        if (G2[m] >= gmax2) {
          N2[m] *= gmax2 / G2[m];
          G2[m] = gmax2;
        }
      }
      float sum = 0.0f;
      for (int32_t m = m0; m < m1; ++m) sum += G2[m] * C[m] + S2[m] + N2[m];
      float boost = std::sqrt((se + 1e-12f) / (sum + 1e-12f));
      if (boost > 1.5848932f) boost = 1.5848932f;
      const float boost2 = boost * boost;
      for (int32_t m = m0; m < m1; ++m) {
        G2[m] *= boost2;
        N2[m] *= boost2;
        S2[m] *= boost2;
      }
    }
    // Bands of a scale-factor band with a sinusoid keep their gains.
    aliasingReduction(a.degree_alias, G2, C, band_has_sine, M, kx);

    float G[64], N[64], S[64];
    bool any_sine = false;
    for (int32_t m = 0; m < M; ++m) {
      G[m] = std::sqrt(G2[m]);
      N[m] = std::sqrt(N2[m]);
      S[m] = std::sqrt(S2[m]);
      any_sine = any_sine || S[m] != 0.0f;
    }
    if (a.first_frame) {
      for (int i = 0; i < 4; ++i) {
        std::memcpy(a.gain_history[i], G, sizeof(float) * static_cast<size_t>(M));
        std::memcpy(a.noise_history[i], N, sizeof(float) * static_cast<size_t>(M));
      }
      a.first_frame = 0;
    }
    const bool smooth = !transient_env && h.smoothing_mode == 0;
    for (int32_t s = s0; s < s1; ++s) {
      float* y = c->high[s];
      const float phase = kPhase[a.phase_index];
      const float phase_im = kPhase[(a.phase_index + 3) & 3];
      int32_t sines_in_slot = 0;
      // Added after the gains: the band below kx is synthesised from the high band as well.
      float leak[64];
      bool leaked = false;
      float gs[64], ns[64];
      const float* g = G;
      const float* nls = N;
      const int32_t h0 = a.history_start;
      if (smooth) {
        const float* gh[4] = {a.gain_history[h0], a.gain_history[(h0 + 1) & 3], a.gain_history[(h0 + 2) & 3],
                              a.gain_history[(h0 + 3) & 3]};
        const float* nh[4] = {a.noise_history[h0], a.noise_history[(h0 + 1) & 3], a.noise_history[(h0 + 2) & 3],
                              a.noise_history[(h0 + 3) & 3]};
        qvx_aac_dec::simd::smooth(gs, G, gh, kSmooth, M);
        qvx_aac_dec::simd::smooth(ns, N, nh, kSmooth, M);
        g = gs;
        nls = ns;
      }
      qvx_aac_dec::simd::multiply(y + kx, g, M);
      if (!any_sine) {
        // Noise only (or nothing in a transient envelope): the same sums without the tests.
        if (!transient_env)
          for (int32_t m = 0; m < M; ++m) y[kx + m] += nls[m] * rP[(a.noise_index + m) & 511][0];
        a.noise_index = (a.noise_index + M) & 511;
      }
      for (int32_t m = 0; m < M && any_sine; ++m) {
        const float nl = nls[m];
        const int32_t k = kx + m;
        float v = y[k];
        if (S[m] != 0.0f) {
          v += S[m] * phase;
          // The real bank splits a quadrature sinusoid into its neighbours.
          if (sines_in_slot < 16 && phase_im != 0.0f && k < 62) {
            const float c_k = 0.00815f * S[m] * phase_im * ((k & 1) ? -1.0f : 1.0f);
            if (!leaked) {
              std::memset(leak, 0, sizeof(leak));
              leaked = true;
            }
            leak[k - 1] += c_k;
            leak[k + 1] -= c_k;
          }
          ++sines_in_slot;
        } else if (!transient_env) {
          v += nl * rP[a.noise_index][0];
        }
        a.noise_index = (a.noise_index + 1) & 511;
        y[k] = v;
      }
      // Without a leak the sums would only turn -0 into +0, which the synthesis input does too
      // (it adds 0 to every band above the low ones); rows below kx are zero here.
      if (leaked)
        for (int32_t k = 0; k < 64; ++k) y[k] += leak[k];
      a.phase_index = (a.phase_index + 1) & 3;
      // The oldest row becomes the newest.
      std::memcpy(a.gain_history[h0], G, sizeof(float) * static_cast<size_t>(M));
      std::memcpy(a.noise_history[h0], N, sizeof(float) * static_cast<size_t>(M));
      a.history_start = (h0 + 1) & 3;
    }
  }
  std::memcpy(a.sine_prev, sine_here, sizeof(sine_here));
  a.prev_transient_at_end = transient == fi.n_envelopes ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// One channel's frame.

void sbr_dec(sbrDecoderInstance* s, int ch, Record& r, const float* in, float* out) {
  Channel& c = s->ch[ch];
  const bool active = r.sync_state == SBR_ACTIVE;
  const int32_t kx = active ? r.tables.kx : 32;
  std::memmove(c.time, c.time + 1024, sizeof(float) * kHistory);
  std::memcpy(c.time + kHistory, in, sizeof(float) * 1024);

  for (int i = 0; i < kSlots; ++i) {
    s->analysis(&c.analysis_state, &s->qmf, c.time + 32 * i, c.low[kCarried + i], kx);
  }
  if (active) {
    if (kx > c.kx_prev)
      for (int l = 0; l < 2; ++l)
        for (int k = c.kx_prev; k < kx; ++k) c.low[l][k] = 0.0f;
    if (r.reset) {
      build_patches(&c.adj, r.tables, s->out_rate);
      build_limiter_tables(&c.adj, r.tables);
      c.adj.first_frame = 1;
    }
    generateHF(&c, r);
    calculateSbrEnvelope(&c, r);
  } else {
    std::memset(c.high, 0, sizeof(c.high));
  }
  const int32_t first = active ? 2 * r.frame.frame_info.borders[0] : 0;
  for (int i = 0; i < kSlots; ++i) {
    const float* lo = c.low[kHfAdj + i];
    const float* hi = c.high[kHfAdj + i];
    const int32_t limit = !active ? 32 : (i < first ? c.kx_prev : kx);
    // Low bands below limit, high bands from limit - 1 up; each sum as (low or 0) + (high or 0).
    // One loop of fixed length with selects, which the compiler vectorises.
    float bands[64];
    for (int k = 0; k < 64; ++k) {
      const float l = lo[k], h = hi[k];
      bands[k] = (k < limit ? l : 0.0f) + (k >= limit - 1 ? h : 0.0f);
    }
    s->synthesis(&c.synthesis_state, &s->qmf, bands, out + 64 * i);
  }
  std::memmove(c.low[0], c.low[kSlots], sizeof(float) * 64 * kCarried);
  std::memmove(c.high[0], c.high[kSlots], sizeof(float) * 64 * kCarried);
  r.reset = 0;
  if (active) c.kx_prev = kx;
}

int32_t resetSbrDec(sbrDecoderInstance* s, int32_t rec) {
  Record& r = s->rec[rec];
  const int32_t sbr_rate = s->out_rate;
  if (sbr_rate <= 0) return -1;
  if (sbrdecResetFreqTables(&r.tables, &r.header, sbr_rate) != 0) return -1;
  const SBR_FREQ_TABLES& t = r.tables;
  if (t.kx > 32 || t.kx + t.m > 64 || t.m <= 0) return -1;
  initSbrFrameData(&r.frame, t.n_low, t.n_high, t.n_noise);
  r.reset = 1;
  return 0;
}

int32_t initSbrDec(sbrDecoderInstance* s, int32_t rec, float factor) {
  Record& r = s->rec[rec];
  r.out_samples = static_cast<int32_t>(1024 * factor);
  initFrameInfo(&r.frame.frame_info);
  if (rec < kChannels) s->ch[rec].kx_prev = static_cast<int32_t>(32 * factor);
  return r.out_samples;
}

}  // namespace

extern "C" {

// A tone at the border between bands k - 1 and k shows as reflection coefficients of one sign in
// both (negative below even bands, positive below odd ones): band k then aliases fully, and band
// k - 1 by 1 - r(k - 1)^2 where band k - 2 has the opposite sign. Where only band k carries the
// sign but band k - 2 the opposite one, band k aliases by 1 - r(k - 1)^2.
void sbrAliasingDegree(const float* refl, int32_t k0, float* degree) {
  for (int32_t k = 0; k < k0; ++k) degree[k] = 0.0f;
  for (int32_t k = 2; k < k0; ++k) {
    const float sign = (k % 2) == 0 ? -1.0f : 1.0f;
    if (sign * refl[k] <= 0.0f) continue;
    const float partial = 1.0f - refl[k - 1] * refl[k - 1];
    if (sign * refl[k - 1] > 0.0f) {
      degree[k] = 1.0f;
      if (sign * refl[k - 2] < 0.0f) degree[k - 1] = partial;
    } else if (sign * refl[k - 2] < 0.0f) {
      degree[k] = partial;
    }
  }
}

sbrDecoderInstance* openSBR(void) {
  void* raw = std::calloc(1, sizeof(sbrDecoderInstance) + 32);
  if (!raw) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t{15};
  auto* s = new (reinterpret_cast<void*>(aligned + 16)) sbrDecoderInstance;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->raw = raw;
  s->analysis = CalculateSbrAnaFilterbank_C;
  s->synthesis = CalculateSbrSynFilterbank_C;
  InitSbrQmfTables(&s->qmf);
  for (auto& c : s->ch) c.adj.first_frame = 1;
  return s;
}

int32_t initSBR(sbrDecoderInstance* s, int32_t core_sampling_rate) {
  if (!s) return 0;
  float factor = 1.0f;
  for (int i = 0; i < kRecords; ++i) {
    Record& r = s->rec[i];
    std::memset(&r, 0, sizeof(r));
    initHeaderData(&r.header, core_sampling_rate);
    if (i == 0) factor = factor_of(s);
    s->out_rate = static_cast<int32_t>(static_cast<float>(core_sampling_rate) * factor);
    initSbrDec(s, i, factor);
    r.reset = 0;
    r.sync_state = SBR_NOT_INITIALISED;
  }
  for (auto& c : s->ch) {
    std::memset(&c.adj, 0, sizeof(c.adj));
    c.adj.first_frame = 1;
  }
  return 0;
}

float getSBRUpsamplingFactor(sbrDecoderInstance* s) { return s ? factor_of(s) : 1.0f; }

int32_t applySBR(sbrDecoderInstance* s, const SbrPayloadList* list, float* data, int32_t channels, int32_t bypass) {
  if (!s || !list || !data || channels < 1 || channels > 2) return 15;
  const int32_t count = list->count < 0 ? 0 : list->count > 2 ? 2 : list->count;
  const float factor = factor_of(s);

  auto open = [](const SbrPayload& p, BIT_BUFFER* reader) -> int32_t {
    const int32_t length = p.length < 0 ? 0 : p.length > 1024 ? 1024 : p.length;
    initBitBuffer(reader, p.data, static_cast<uint64_t>(length) * 8);
    int32_t ok = 1;
    BufGetBits(reader, 4, &ok);
    if (!ok) return 15;
    if (p.ext_type == 14) {
      if (length < 2) return 14;
      if (!SbrCrcCheck(reader, static_cast<int64_t>(length) * 8 - 14)) return 14;
    }
    return 0;
  };
  BIT_BUFFER reader;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = open(list->payload[i], &reader);
    if (r != 0) return r;
  }

  int32_t ch = 0;
  for (int32_t i = 0; i < count; ++i) {
    const SbrPayload& p = list->payload[i];
    open(p, &reader);
    int32_t ok = 1;
    const uint32_t header_flag = BufGetBits(&reader, 1, &ok);
    if (!ok) return 15;
    if (p.element_type != 0 && p.element_type != 1) return 10;
    const int32_t width = p.element_type == 1 ? 2 : 1;
    if (ch + width > kRecords) return 2;
    Record& r0 = s->rec[ch];
    int32_t status = 0;
    if (header_flag) {
      status = sbrGetHeaderData(&r0.header, &reader, p.element_type, r0.sync_state);
      if (status == 3) status = 0;
    }
    if (p.element_type == 1) {
      Record& r1 = s->rec[ch + 1];
      if (header_flag) r1.header = r0.header;
      if (status == 1) {
        if (resetSbrDec(s, ch) != 0 || resetSbrDec(s, ch + 1) != 0) {
          r0.sync_state = r1.sync_state = SBR_NOT_INITIALISED;
          return 13;
        }
        r0.sync_state = r1.sync_state = SBR_ACTIVE;
      }
      if (r0.sync_state == SBR_ACTIVE) {
        r0.frame.amp_res = r0.header.amp_res;
        r1.frame.amp_res = r1.header.amp_res;
        if (sbrGetChannelPairElement(&r0.frame, &r1.frame, &reader) != 0) return 5;
      }
    } else {
      if (status == 1) {
        if (resetSbrDec(s, ch) != 0) {
          r0.sync_state = SBR_NOT_INITIALISED;
          return 13;
        }
        r0.sync_state = SBR_ACTIVE;
      }
      if (r0.sync_state == SBR_ACTIVE) {
        r0.frame.amp_res = r0.header.amp_res;
        if (sbrGetSingleChannelElement(&r0.frame, &reader) != 0) return 5;
      }
    }
    ch += width;
  }

  // Each channel's output waits in its work row and goes into the data array after the last one
  // (each channel reads and writes only its own places there, so the order does not matter); a
  // pair of equal lengths goes in as one interleaving. The core samples of a pair are taken out
  // of the array before the first output.
  const bool synthesise = !bypass && factor == 2.0f;
  if (synthesise && channels == 2) qvx_aac_dec::simd::deinterleave2(data, 1024, s->input[0], s->input[1]);
  int32_t written[kChannels] = {0, 0};
  auto output = [&](int32_t channel) {
    // Only the element's own channels have places in the data array.
    if (channel >= channels || channel >= kChannels) return;
    Record& r = s->rec[channel];
    const int32_t n_out = r.out_samples > 2048 ? 2048 : r.out_samples;
    float* work = s->work[channel];
    int32_t filled = 2048;
    if (synthesise) {
      sbr_dec(s, channel, r, channels == 2 ? s->input[channel] : data, work);
    } else {
      const int32_t core = static_cast<int32_t>(static_cast<float>(n_out) / factor);
      int32_t i = 0;
      for (; i < core && i < 1024; ++i) {
        const float v = data[i * channels + channel];
        if (factor == 2.0f) {
          work[2 * i] = work[2 * i + 1] = v;
        } else {
          work[i] = v;
        }
      }
      filled = factor == 2.0f ? 2 * i : i;
    }
    if (filled < n_out) std::memset(work + filled, 0, sizeof(float) * static_cast<size_t>(n_out - filled));
    written[channel] = n_out < 0 ? 0 : n_out;
  };
  auto flush = [&]() {
    if (channels == 2 && written[0] == written[1]) {
      qvx_aac_dec::simd::interleave2(s->work[0], s->work[1], written[0], data);
      return;
    }
    for (int32_t c = 0; c < channels && c < kChannels; ++c)
      for (int32_t i = 0; i < written[c]; ++i) data[i * channels + c] = s->work[c][i];
  };

  if (s->rec[0].sync_state == SBR_ACTIVE) {
    ch = 0;
    for (int32_t i = 0; i < count; ++i) {
      const SbrPayload& p = list->payload[i];
      const int32_t width = p.element_type == 1 ? 2 : 1;
      if (count + width > 3) {
        flush();
        return 2;
      }
      if (p.element_type == 1) {
        Record& l = s->rec[ch];
        Record& r = s->rec[ch + 1];
        if (l.sync_state == SBR_ACTIVE) {
          decodeSbrData(&l.frame, &l.prev);
          decodeSbrData(&r.frame, &r.prev);
          if (l.frame.coupling) sbr_envelope_unmapping(&l.frame, &r.frame);
        }
      } else if (s->rec[ch].sync_state == SBR_ACTIVE) {
        decodeSbrData(&s->rec[ch].frame, &s->rec[ch].prev);
      }
      for (int32_t c = 0; c < width; ++c) output(ch + c);
      ch += width;
    }
  } else {
    for (int32_t c = 0; c < channels; ++c) output(c);
  }
  flush();
  return 0;
}

void closeSBR(sbrDecoderInstance* s) {
  if (s) std::free(s->raw);
}

sbrDecoderInstance* getSbrDecoderBuffer(void) {
  return static_cast<sbrDecoderInstance*>(std::malloc(sizeof(sbrDecoderInstance)));
}

void releaseSbrDecoderBuffer(sbrDecoderInstance* s) { std::free(s); }

}  // extern "C"
