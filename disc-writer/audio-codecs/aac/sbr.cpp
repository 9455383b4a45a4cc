// The AAC decoder's HE-AAC SBR (high quality): nine instances per handle with complex QMF
// analysis (32 bands) and synthesis (64 bands, or 32 when the core rate needs no upsampling),
// HF generation from second-order complex prediction, HF adjustment (limiter, gains, noise,
// sinusoids, smoothing), applySBR over a slot's payloads, and the SBR stage of a frame. The
// payload reader, header, grid and envelope decoding and the band tables are the playback
// decoder's (plain C, shared).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "tv-app/decoders/aac/sbr_bitstream.h"
#include "tv-app/decoders/aac/sbr_envelope_decode.h"
#include "tv-app/decoders/aac/sbr_freq_tables.h"
#include "tv-app/decoders/aac/sbr_tables.h"

namespace tolva::aacd {

namespace {

// Rebuilds the upper frequency range of a decoded core frame from its lower range plus transmitted
// side data. sbr_stage walks the frame's channel slots and hands each single channel or pair to
// applySBR, which parses the payloads, resets the band tables when a header asks for it, and calls
// sbr_dec per channel. There the samples pass through analysis, HF generation, adjustment and
// synthesis. Much state crosses frames: filter histories, the W and Y buffers, smoothing rows, and
// kx and m, whose index 0 is the previous frame and 1 the current one. An instance must go through
// initSBR before applySBR.
constexpr int kSlotsPerFrame = 32;  // QMF slots of a 1024-sample core frame
constexpr int kHfGen = 8;           // slots carried for HF generation
constexpr int kHfAdj = 2;           // slots of delay between generation and adjustment
constexpr int kMaxM = 48;
constexpr int kMaxEnv = SBR_MAX_ENVELOPES;

// State of one channel that survives from frame to frame. initSBR clears it with memset, so
// members must stay plain data.
struct SbrChannel {
  SBR_FRAME_DATA frame;
  SBR_PREV_FRAME_DATA prev;
  int32_t status;  // 0 no header yet, 2 header received and tables valid
  // Five blocks of 64 samples: the prototype's 640 taps are used at every second one here.
  float analysis[320];   // newest sample first
  float synthesis[1280];
  float W[2][kSlotsPerFrame][32][2];  // analysis output of this and the previous frame
  // Names the half of W that the next analysis writes; sbr_dec flips it after copying both halves
  // out.
  int32_t wpos;
  // Borders count pairs of slots and may reach 19, so a frame can fill 38 rows. Rows 32 to 37
  // belong to the next frame's time and are read there by x_gen.
  float Y[2][38][64][2];  // adjusted high band of this and the previous frame
  // Unlike wpos, this is flipped before the adjustment, so during assemble and x_gen it names the
  // current frame's half.
  int32_t ypos;
  float bw[SBR_MAX_NOISE_BANDS];
  // 38 slots plus the 4 history rows that the smoothing filter looks back on.
  float g_temp[42][kMaxM], q_temp[42][kMaxM];
  // Row 0 holds the last envelope of the previous frame; envelope e of this frame is in row e + 1.
  float s_indexmapped[kMaxEnv + 1][kMaxM];
  // Envelopes treated as transient: [0] is 0 when the previous frame's transient falls on this
  // frame's first envelope and -1 otherwise, [1] is this frame's own.
  int32_t e_a[2];
  int32_t t_env_old;  // the previous frame's last envelope border
  int32_t noise_index, sine_index;
};

}  // namespace

// The banks' constant tables, built once per process and shared by every instance: modulation
// tables laid out so that the inner loops run over contiguous outputs (analysis [n][k], 64 x 32;
// synthesis [k][n], 64 x 128 and 32 x 64 for factor 1) and the prototype as floats.
struct QmfTables {
  alignas(16) float ana_cos[64][32];
  alignas(16) float ana_sin[64][32];
  alignas(16) float syn_cos[64][128];
  alignas(16) float syn_sin[64][128];
  alignas(16) float syn32_cos[32][64];
  alignas(16) float syn32_sin[32][64];
  float proto[640];
};

// One instance serves a single channel or a pair. openSBR zero-fills it without running
// constructors, so it must stay plain data. The X_ arrays are indexed band first, while W, Y and X
// are indexed slot first.
struct SbrInstance {
  const QmfTables* t;
  SBR_HEADER_DATA header;
  SBR_FREQ_TABLES ft;
  int32_t core_rate, factor, sbr_rate;
  int32_t kx[2], m[2];  // previous frame, this frame
  int32_t reset;        // a header reset this frame's tables
  int32_t num_patches, patch_num[6], patch_start[6];
  int32_t lim[SBR_MAX_MASTER_BANDS + 8], n_lim;
  SbrChannel ch[2];
  float X_low[32][40][2];
  float X_high[64][40][2];
  float alpha0[64][2], alpha1[64][2];
  float e_origmapped[kMaxEnv][kMaxM], q_mapped[kMaxEnv][kMaxM], s_mapped[kMaxEnv][kMaxM];
  float e_curr[kMaxEnv][kMaxM], q_m[kMaxEnv][kMaxM], s_m[kMaxEnv][kMaxM], gain[kMaxEnv][kMaxM];
  float X[38][64][2];
  float input[2][1024];
  float out[2][2048];
};

namespace {

// ---- QMF banks ----

void analysis(SbrInstance* s, SbrChannel* c, const float* in, int limit) {
  float (*W)[32][2] = c->W[c->wpos];
  for (int l = 0; l < kSlotsPerFrame; ++l) {
    // The history moves up by 32 and the new samples go in reversed, so that index 0 is the
    // newest: for slot 0, analysis[0] is in[31].
    std::memmove(c->analysis + 32, c->analysis, 288 * sizeof(float));
    for (int n = 0; n < 32; ++n) c->analysis[n] = in[32 * l + 31 - n];
    float u[64];
    for (int n = 0; n < 64; ++n) {
      float z = 0;
      for (int j = 0; j < 5; ++j) z += c->analysis[n + 64 * j] * s->t->proto[2 * (n + 64 * j)];
      u[n] = z;
    }
    alignas(16) float re[32] = {}, im[32] = {};
    for (int n = 0; n < 64; ++n) {
      const float un = u[n];
      const float* __restrict ca = s->t->ana_cos[n];
      const float* __restrict si = s->t->ana_sin[n];
      for (int k = 0; k < 32; ++k) re[k] += un * ca[k], im[k] += un * si[k];
    }
    for (int k = 0; k < 32; ++k) {
      // Bands from limit up are zeroed because HF generation supplies that range; leftovers of the
      // core there would otherwise be stored with the low band.
      W[l][k][0] = k < limit ? re[k] : 0.0f;
      W[l][k][1] = k < limit ? im[k] : 0.0f;
    }
  }
}

// 64 bands into 64 samples per slot (bands: the slot's X), or 32 into 32 with factor 1.
void synthesis(SbrInstance* s, SbrChannel* c, float* out) {
  for (int l = 0; l < kSlotsPerFrame; ++l) {
    const float (*X)[2] = s->X[l];
    if (s->factor == 2) {
      // The history is ten blocks of 128. The oldest falls off the end and the front is cleared,
      // since the band loop below accumulates into it.
      std::memmove(c->synthesis + 128, c->synthesis, 1152 * sizeof(float));
      float* __restrict v = c->synthesis;
      std::memset(v, 0, 128 * sizeof(float));
      for (int k = 0; k < 64; ++k) {
        const float xr = X[k][0], xi = X[k][1];
        // A silent band would add nothing to the sums, so its 128 products are skipped; this is
        // common above the top of the SBR range.
        if (xr == 0.0f && xi == 0.0f) continue;
        const float* __restrict cs = s->t->syn_cos[k];
        const float* __restrict sn = s->t->syn_sin[k];
        for (int n = 0; n < 128; ++n) v[n] += xr * cs[n] - xi * sn[n];
      }
      for (int n = 0; n < 64; ++n) {
        float acc = 0;
        for (int i = 0; i < 5; ++i) {
          // Each output sample takes ten taps, two from each pair of blocks, at offsets n and 192
          // + n. The highest index is 1024 + 192 + 63 = 1279, the end of the history.
          acc += c->synthesis[256 * i + n] * s->t->proto[128 * i + n];
          acc += c->synthesis[256 * i + 192 + n] * s->t->proto[128 * i + 64 + n];
        }
        out[64 * l + n] = acc;
      }
    } else {
      // Factor 1 uses just the first 640 floats of the history and every second prototype tap,
      // mirroring the 64-band case at half size.
      std::memmove(c->synthesis + 64, c->synthesis, 576 * sizeof(float));
      float* __restrict v = c->synthesis;
      std::memset(v, 0, 64 * sizeof(float));
      for (int k = 0; k < 32; ++k) {
        const float xr = X[k][0], xi = X[k][1];
        if (xr == 0.0f && xi == 0.0f) continue;
        const float* __restrict cs = s->t->syn32_cos[k];
        const float* __restrict sn = s->t->syn32_sin[k];
        for (int n = 0; n < 64; ++n) v[n] += xr * cs[n] - xi * sn[n];
      }
      for (int n = 0; n < 32; ++n) {
        float acc = 0;
        for (int i = 0; i < 5; ++i) {
          acc += c->synthesis[128 * i + n] * s->t->proto[2 * (64 * i + n)];
          acc += c->synthesis[128 * i + 96 + n] * s->t->proto[2 * (64 * i + 32 + n)];
        }
        out[32 * l + n] = acc;
      }
    }
  }
}

// ---- tables of a reset ----

bool in_table(const int32_t* t, int last, int v) {
  // last is inclusive: a table of n bands has n + 1 borders.
  for (int i = 0; i <= last; ++i)
    if (t[i] == v) return true;
  return false;
}

// Chooses which low bands are copied to fill kx up to kx + m. Each patch is a run of patch_num
// bands starting at patch_start, and the patches lie back to back from kx upward. False means that
// no valid layout was found.
bool make_patches(SbrInstance* s) {
  const SBR_FREQ_TABLES& t = s->ft;
  int last_k = -1, last_msb = -1, sb = 0;
  int msb = t.k0, usb = s->kx[1];
  // The band nearest 16 kHz, rounded: a band is sbr_rate / 128 wide, so 48000 gives 2072000 /
  // 48000 = 43 and 44100 gives 46.
  const int goal = ((1000 << 11) + (s->sbr_rate >> 1)) / s->sbr_rate;
  int k;
  if (goal < s->kx[1] + s->m[1]) {
    for (k = 0; t.master[k] < goal; ++k) {
    }
  } else {
    k = t.n_master;
  }
  s->num_patches = 0;
  do {
    int odd = 0;
    // The same k and msb as in the last round would repeat forever, so the layout is given up.
    if (k == last_k && msb == last_msb) return false;
    last_k = k, last_msb = msb;
    // Steps down the master table until the patch's top fits the available source bands. odd keeps
    // the copying distance even: with k0 = 10, kx = 12 and sb = 17, odd is 1, patch_num 5 and
    // patch_start 4, so bands 4 to 8 go to 12 to 16, a shift of 8.
    for (int i = k; i == k || sb > (t.k0 - 1 + msb - odd); --i) {
      if (i < 0) return false;
      sb = t.master[i];
      odd = (sb + t.k0) & 1;
    }
    // The arrays hold six patches, so this check has to come before the writes.
    if (s->num_patches > 5) return false;
    s->patch_num[s->num_patches] = std::max(sb - usb, 0);
    s->patch_start[s->num_patches] = t.k0 - odd - s->patch_num[s->num_patches];
    if (s->patch_num[s->num_patches] > 0) {
      usb = sb, msb = sb;
      s->num_patches++;
    } else {
      // An empty patch is not counted; widening the source limit to kx lets the next round find a
      // higher top.
      msb = s->kx[1];
    }
    // Once the top is within 3 bands of the target border, the next patch aims at the end of the
    // master table.
    if (t.master[k] - sb < 3) k = t.n_master;
  } while (sb != s->kx[1] + s->m[1]);
  // A last patch of one or two bands is dropped when there are others; hf_generate then zeroes the
  // bands it would have filled.
  if (s->num_patches > 1 && s->patch_num[s->num_patches - 1] < 3) s->num_patches--;
  for (int p = 0; p < s->num_patches; ++p)
    if (s->patch_start[p] < 0) return false;
  return true;
}

// Builds the bands over which gains limits its values, from the low-resolution borders plus the
// inner patch borders, thinned where they are too close. It needs the result of make_patches.
void make_limiter(SbrInstance* s) {
  const SBR_FREQ_TABLES& t = s->ft;
  const int limiter_bands = s->header.limiter_bands;
  if (limiter_bands == 0) {
    s->lim[0] = t.low[0];
    s->lim[1] = t.low[t.n_low];
    s->n_lim = 1;
    return;
  }
  // A border closer to its lower neighbour than 0.49 octave / bands-per-octave goes.
  static constexpr double kPerOctave[3] = {1.2, 2.0, 3.0};
  // The smallest allowed ratio between neighbouring borders. For limiter_bands 2 it is 2^0.245,
  // about 1.185, so the next border after 20 must be at least 24.
  const double warped = std::exp2(0.49 / kPerOctave[limiter_bands - 1]);
  int32_t borders[7];
  borders[0] = s->kx[1];
  for (int k = 1; k <= s->num_patches; ++k) borders[k] = borders[k - 1] + s->patch_num[k - 1];
  int n = t.n_low + 1;
  for (int i = 0; i < n; ++i) s->lim[i] = t.low[i];
  for (int k = 1; k < s->num_patches; ++k) s->lim[n++] = borders[k];
  std::sort(s->lim, s->lim + n);
  s->n_lim = n - 1;
  int32_t* out = s->lim;
  int32_t* in = s->lim + 1;
  while (out < s->lim + s->n_lim) {
    // Four cases: far enough apart, keep both; a duplicate or a border that is no patch border,
    // drop the upper; only the upper is a patch border, it replaces the lower; both are patch
    // borders, keep both. Each drop shortens n_lim, which also ends the loop.
    if (*in >= *out * warped) {
      *++out = *in++;
    } else if (*in == *out || !in_table(borders, s->num_patches, *in)) {
      ++in;
      s->n_lim--;
    } else if (!in_table(borders, s->num_patches, *out)) {
      *out = *in++;
      s->n_lim--;
    } else {
      *++out = *in++;
    }
  }
}

// The tables of a header: false when they cannot be laid out.
bool reset_tables(SbrInstance* s) {
  SBR_FREQ_TABLES& t = s->ft;
  t.n_master = 0;  // rebuilt at every reset
  if (sbrdecResetFreqTables(&t, &s->header, s->sbr_rate) != 0) return false;
  const int span = t.k2 - t.k0;
  // The widest master range allowed depends on the output rate: 48 bands in general, 35 at 44100
  // Hz and 32 from 48000 Hz up.
  if (span > 48 || (s->sbr_rate == 44100 && span > 35) || (s->sbr_rate >= 48000 && span > 32)) return false;
  if (t.n_noise > SBR_MAX_NOISE_BANDS || t.n_noise < 1) return false;
  // These limits protect later indexing: the per-band arrays have kMaxM entries and the filter
  // bank has 64 bands.
  if (t.kx < 1 || t.m < 1 || t.m > kMaxM || t.kx + t.m > 64) return false;
  // Stored before make_patches, which reads both; make_limiter in turn reads the patches.
  s->kx[1] = t.kx;
  s->m[1] = t.m;
  if (!make_patches(s)) return false;
  make_limiter(s);
  return true;
}

// ---- HF generation ----

void inverse_filter(SbrInstance* s, int k0) {
  // Fits a second-order complex predictor to each low band by the covariance method. The sums over
  // slots 1 to 37 are shared, and each phi entry adds just the end terms of its own window.
  for (int k = 0; k < k0 && k < 32; ++k) {
    const float (*x)[2] = s->X_low[k];
    float phi[3][2][2] = {};
    // Lag 0.
    float real_sum = 0, imag_sum = 0;
    for (int i = 1; i < 38; ++i) real_sum += x[i][0] * x[i][0] + x[i][1] * x[i][1];
    phi[2][1][0] = real_sum + x[0][0] * x[0][0] + x[0][1] * x[0][1];
    phi[1][0][0] = real_sum + x[38][0] * x[38][0] + x[38][1] * x[38][1];
    for (int lag = 2; lag >= 1; --lag) {
      real_sum = imag_sum = 0;
      for (int i = 1; i < 38; ++i) {
        real_sum += x[i][0] * x[i + lag][0] + x[i][1] * x[i + lag][1];
        imag_sum += x[i][0] * x[i + lag][1] - x[i][1] * x[i + lag][0];
      }
      phi[2 - lag][1][0] = real_sum + x[0][0] * x[lag][0] + x[0][1] * x[lag][1];
      phi[2 - lag][1][1] = imag_sum + x[0][0] * x[lag][1] - x[0][1] * x[lag][0];
      if (lag == 1) {
        phi[0][0][0] = real_sum + x[38][0] * x[39][0] + x[38][1] * x[39][1];
        phi[0][0][1] = imag_sum + x[38][0] * x[39][1] - x[38][1] * x[39][0];
      }
    }
    // The determinant of the 2 by 2 system. The slight division of the cross term keeps it from
    // vanishing for strongly tonal bands.
    const float dk = phi[2][1][0] * phi[1][0][0] -
                     (phi[1][1][0] * phi[1][1][0] + phi[1][1][1] * phi[1][1][1]) / (1.0f + 1e-6f);
    float* a1 = s->alpha1[k];
    float* a0 = s->alpha0[k];
    if (dk == 0) {
      a1[0] = a1[1] = 0;
    } else {
      const float re = phi[0][0][0] * phi[1][1][0] - phi[0][0][1] * phi[1][1][1] - phi[0][1][0] * phi[1][0][0];
      const float im = phi[0][0][0] * phi[1][1][1] + phi[0][0][1] * phi[1][1][0] - phi[0][1][1] * phi[1][0][0];
      a1[0] = re / dk;
      a1[1] = im / dk;
    }
    if (phi[1][0][0] == 0) {
      a0[0] = a0[1] = 0;
    } else {
      const float re = phi[0][0][0] + a1[0] * phi[1][1][0] + a1[1] * phi[1][1][1];
      const float im = phi[0][0][1] + a1[1] * phi[1][1][0] - a1[0] * phi[1][1][1];
      a0[0] = -re / phi[1][0][0];
      a0[1] = -im / phi[1][0][0];
    }
    // A coefficient of magnitude 4 or more marks an unstable fit. All four values are cleared,
    // which turns hf_generate into a plain copy for this band.
    if (a1[0] * a1[0] + a1[1] * a1[1] >= 16.0f || a0[0] * a0[0] + a0[1] * a0[1] >= 16.0f)
      a1[0] = a1[1] = a0[0] = a0[1] = 0;
  }
}

// Sets how strongly the copied bands are whitened, per noise band, from this and the previous
// frame's filter mode. The result stays in c->bw and is blended into the next frame's.
void chirp(SbrInstance* s, SbrChannel* c) {
  static constexpr float kBw[4] = {0.0f, 0.75f, 0.9f, 0.98f};
  const SBR_FRAME_DATA& f = c->frame;
  for (int i = 0; i < s->ft.n_noise; ++i) {
    const int mode = f.invf_mode[i] & 3, prev = f.invf_mode_prev[i] & 3;
    float bw = mode + prev == 1 ? 0.6f : kBw[mode];
    // Falling values follow faster than rising ones. From 0.9 to a target of 0 gives 0.25 * 0.9 =
    // 0.225; from 0 to a target of 0.9 gives 0.90625 * 0.9, about 0.816.
    bw = bw < c->bw[i] ? 0.75f * bw + 0.25f * c->bw[i] : 0.90625f * bw + 0.09375f * c->bw[i];
    bw = bw < 0.015625f ? 0.0f : std::min(bw, 0.99609375f);
    c->bw[i] = bw;
  }
}

// Fills X_high by running each source band through its predictor, damped by bw for the first-order
// term and bw squared for the second. A bw of 0 copies the band unchanged. False means that a band
// index fell outside the tables.
bool hf_generate(SbrInstance* s, SbrChannel* c) {
  const SBR_FRAME_INFO& fi = c->frame.frame_info;
  const int start = 2 * fi.borders[0], end = 2 * fi.borders[fi.n_envelopes];
  int k = s->kx[1], g = 0;
  for (int j = 0; j < s->num_patches; ++j)
    for (int x = 0; x < s->patch_num[j]; ++x, ++k) {
      const int p = s->patch_start[j] + x;
      while (g <= s->ft.n_noise && k >= s->ft.noise[g]) ++g;
      // The loop above stops one past the noise band that contains k, so g steps back; the next k
      // advances it again if needed.
      --g;
      if (g < 0 || p < 0 || p >= 32 || k >= 64) return false;
      const float bw = c->bw[g];
      const float a[4] = {s->alpha1[p][0] * bw * bw, s->alpha1[p][1] * bw * bw, s->alpha0[p][0] * bw,
                          s->alpha0[p][1] * bw};
      // Shifting both pointers by kHfAdj makes the two older samples, i - 2 and i - 1, valid at
      // slot 0.
      const float (*xl)[2] = s->X_low[p] + kHfAdj;
      float (*xh)[2] = s->X_high[k] + kHfAdj;
      for (int i = start; i < end; ++i) {
        xh[i][0] = xl[i - 2][0] * a[0] - xl[i - 2][1] * a[1] + xl[i - 1][0] * a[2] - xl[i - 1][1] * a[3] + xl[i][0];
        xh[i][1] = xl[i - 2][1] * a[0] + xl[i - 2][0] * a[1] + xl[i - 1][1] * a[2] + xl[i - 1][0] * a[3] + xl[i][1];
      }
    }
  // Bands that no patch reached are silenced; they would otherwise keep the previous frame's
  // content.
  if (k < s->m[1] + s->kx[1]) std::memset(s->X_high + k, 0, size_t(s->m[1] + s->kx[1] - k) * sizeof(s->X_high[0]));
  return true;
}

// ---- HF adjustment ----

const float* envelope_of(const SBR_FRAME_DATA& f, int e) {
  // Envelopes are packed without gaps and their length follows freq_res. If envelope 0 is high
  // resolution with 10 bands and envelope 1 is low with 5, envelope 2 starts at 15.
  int pos = 0;
  for (int l = 0; l < e; ++l) pos += f.frame_info.freq_res[l] ? f.n_high_res : f.n_low_res;
  return f.envelope + pos;
}

// Spreads the transmitted per-band values over single QMF bands, so that the later steps can index
// by m = k - kx whatever the resolution.
bool mapping(SbrInstance* s, SbrChannel* c) {
  const SBR_FRAME_DATA& f = c->frame;
  const SBR_FRAME_INFO& fi = f.frame_info;
  const SBR_FREQ_TABLES& t = s->ft;
  const int kx = s->kx[1];
  // Row 0 is left out because it still holds the previous frame's sinusoids, which are needed
  // below.
  for (int e = 1; e <= kMaxEnv; ++e) std::fill(std::begin(c->s_indexmapped[e]), std::end(c->s_indexmapped[e]), 0.0f);
  for (int e = 0; e < fi.n_envelopes; ++e) {
    const bool high = fi.freq_res[e] != 0;
    const int n = high ? t.n_high : t.n_low;
    const int32_t* table = high ? t.high : t.low;
    // The indices m - kx start at 0 only if the table begins at kx; otherwise they would run
    // outside the arrays.
    if (table[0] != kx) return false;
    const float* env = envelope_of(f, e);
    for (int i = 0; i < n; ++i)
      for (int m = table[i]; m < table[i + 1]; ++m) s->e_origmapped[e][m - kx] = env[i];
    const int q = (fi.n_noise_envelopes > 1 && fi.borders[e] >= fi.noise_borders[1]) ? 1 : 0;
    for (int i = 0; i < t.n_noise; ++i)
      for (int m = t.noise[i]; m < t.noise[i + 1]; ++m) s->q_mapped[e][m - kx] = f.noise[q * f.n_noise_bands + i];
    for (int i = 0; i < t.n_high; ++i) {
      // A sinusoid sits in the middle of its high-resolution band: borders 20 and 23 give 43 >> 1
      // = 21.
      const int mid = (t.high[i] + t.high[i + 1]) >> 1;
      // A new sinusoid starts at the transient envelope, or at once when there is none (-1). One
      // that was already sounding at the end of the last frame continues from envelope 0.
      c->s_indexmapped[e + 1][mid - kx] =
          float(f.add_harmonic[i] && (e >= c->e_a[1] || c->s_indexmapped[0][mid - kx] == 1.0f));
    }
    // One sinusoid marks the whole envelope band in s_mapped, because gains uses another formula
    // for all of that band's QMF bands.
    for (int i = 0; i < n; ++i) {
      bool sinusoid = false;
      for (int m = table[i]; m < table[i + 1]; ++m) sinusoid = sinusoid || c->s_indexmapped[e + 1][m - kx] != 0;
      for (int m = table[i]; m < table[i + 1]; ++m) s->s_mapped[e][m - kx] = sinusoid ? 1.0f : 0.0f;
    }
  }
  std::memcpy(c->s_indexmapped[0], c->s_indexmapped[fi.n_envelopes], sizeof(c->s_indexmapped[0]));
  return true;
}

// Measures the energy of the generated bands per envelope, which gains compares with the
// transmitted target. interpol_freq selects a value per QMF band; otherwise all QMF bands of an
// envelope band share their mean.
void estimate(SbrInstance* s, SbrChannel* c) {
  const SBR_FRAME_INFO& fi = c->frame.frame_info;
  const int kx = s->kx[1];
  for (int e = 0; e < fi.n_envelopes; ++e) {
    const int lb = 2 * fi.borders[e] + kHfAdj, ub = 2 * fi.borders[e + 1] + kHfAdj;
    auto energy = [&](int k) {
      float sum = 0;
      for (int i = lb; i < ub; ++i) sum += s->X_high[k][i][0] * s->X_high[k][i][0] + s->X_high[k][i][1] * s->X_high[k][i][1];
      return sum;
    };
    if (s->header.interpol_freq) {
      // An envelope spans two slots per border unit: borders 0 and 4 make 8 slots, so the sum is
      // scaled by 0.125.
      const float recip = 0.5f / float(fi.borders[e + 1] - fi.borders[e]);
      for (int m = 0; m < s->m[1]; ++m) s->e_curr[e][m] = energy(m + kx) * recip;
    } else {
      const bool high = fi.freq_res[e] != 0;
      const int n = high ? s->ft.n_high : s->ft.n_low;
      const int32_t* table = high ? s->ft.high : s->ft.low;
      const int size = 2 * (fi.borders[e + 1] - fi.borders[e]);
      for (int p = 0; p < n; ++p) {
        float sum = 0;
        for (int k = table[p]; k < table[p + 1]; ++k) sum += energy(k);
        sum /= float(size * (table[p + 1] - table[p]));
        for (int k = table[p]; k < table[p + 1]; ++k) s->e_curr[e][k - kx] = sum;
      }
    }
  }
}

// Derives gain, noise level and sinusoid level so that the adjusted band meets the target energy.
// Each limiter band then goes through two passes: a cap on the gain, and a boost that makes up for
// the energy the cap removed.
void gains(SbrInstance* s, SbrChannel* c) {
  static constexpr float kLimGains[4] = {0.70795f, 1.0f, 1.41254f, 1e10f};
  constexpr float kEps = 1.1920929e-7f;
  const SBR_FRAME_INFO& fi = c->frame.frame_info;
  const int kx = s->kx[1];
  for (int e = 0; e < fi.n_envelopes; ++e) {
    // Transient envelopes get no added noise, so their gain is not reduced to leave room for it.
    const bool delta = !(e == c->e_a[1] || e == c->e_a[0]);
    for (int k = 0; k < s->n_lim; ++k) {
      const int from = s->lim[k] - kx, to = s->lim[k + 1] - kx;
      for (int m = from; m < to; ++m) {
        const float q = s->q_mapped[e][m], orig = s->e_origmapped[e][m], cur = s->e_curr[e][m];
        const float temp = orig / (1.0f + q);
        s->q_m[e][m] = std::sqrt(temp * q);
        s->s_m[e][m] = std::sqrt(temp * c->s_indexmapped[e + 1][m]);
        // Example without sinusoid: orig 8, cur 1, q 1 gives a gain of sqrt(8 / (2 * 2)), about
        // 1.41, and a noise level of sqrt(4 * 1) = 2.
        s->gain[e][m] = s->s_mapped[e][m] == 0 ? std::sqrt(orig / ((1.0f + cur) * (1.0f + q * float(delta))))
                                               : std::sqrt(orig * q / ((1.0f + cur) * (1.0f + q)));
        // A minimal offset that keeps the gain above zero for the division in q_max.
        s->gain[e][m] += 1.17549435e-38f;
      }
      float sum0 = 0, sum1 = 0;
      for (int m = from; m < to; ++m) sum0 += s->e_origmapped[e][m], sum1 += s->e_curr[e][m];
      float gain_max = kLimGains[s->header.limiter_gains & 3] * std::sqrt((kEps + sum0) / (kEps + sum1));
      gain_max = std::min(1e5f, gain_max);
      for (int m = from; m < to; ++m) {
        // Noise is scaled down by the same ratio as the gain. This must be computed before gain is
        // overwritten two lines below.
        const float q_max = s->q_m[e][m] * gain_max / s->gain[e][m];
        s->q_m[e][m] = std::min(s->q_m[e][m], q_max);
        s->gain[e][m] = std::min(s->gain[e][m], gain_max);
      }
      sum0 = sum1 = 0;
      for (int m = from; m < to; ++m) {
        sum0 += s->e_origmapped[e][m];
        sum1 += s->e_curr[e][m] * s->gain[e][m] * s->gain[e][m] + s->s_m[e][m] * s->s_m[e][m] +
                float(delta && s->s_m[e][m] == 0) * s->q_m[e][m] * s->q_m[e][m];
      }
      // The boost is capped at about 1.58, and the noise was counted only where assemble will add
      // it.
      const float boost = std::min(1.584893192f, std::sqrt((kEps + sum0) / (kEps + sum1)));
      for (int m = from; m < to; ++m) s->gain[e][m] *= boost, s->q_m[e][m] *= boost, s->s_m[e][m] *= boost;
    }
  }
}

// Applies the smoothed gains to X_high, adds noise or a sinusoid and writes the result to the
// current half of Y.
void assemble(SbrInstance* s, SbrChannel* c) {
  static constexpr float kSmooth[5] = {0.33333333f, 0.30150282f, 0.21816949f, 0.11516383f, 0.03183050f};
  static constexpr float kPhaseRe[4] = {1, 0, -1, 0}, kPhaseIm[4] = {0, 1, 0, -1};
  const SBR_FRAME_INFO& fi = c->frame.frame_info;
  const int h_sl = s->header.smoothing_mode ? 0 : 4;
  const int kx = s->kx[1], m_max = s->m[1];
  float (*Y)[64][2] = c->Y[c->ypos];
  const int t0 = 2 * fi.borders[0];
  // After a table reset the old rows refer to different bands, so the history is filled from the
  // first envelope instead.
  if (s->reset) {
    for (int i = 0; i < h_sl; ++i) {
      std::memcpy(c->g_temp[i + t0], s->gain[0], sizeof(float) * size_t(m_max));
      std::memcpy(c->q_temp[i + t0], s->q_m[0], sizeof(float) * size_t(m_max));
    }
  } else if (h_sl) {
    // Moves the last four rows of the previous frame in front of this one: with t_env_old 16 and
    // t0 0, rows 32 to 35 go to 0 to 3. It has to run before the loop below overwrites those rows.
    for (int i = 0; i < 4; ++i) {
      std::memcpy(c->g_temp[i + t0], c->g_temp[i + 2 * c->t_env_old], sizeof(c->g_temp[0]));
      std::memcpy(c->q_temp[i + t0], c->q_temp[i + 2 * c->t_env_old], sizeof(c->q_temp[0]));
    }
  }
  for (int e = 0; e < fi.n_envelopes; ++e)
    for (int i = 2 * fi.borders[e]; i < 2 * fi.borders[e + 1]; ++i) {
      std::memcpy(c->g_temp[h_sl + i], s->gain[e], sizeof(float) * size_t(m_max));
      std::memcpy(c->q_temp[h_sl + i], s->q_m[e], sizeof(float) * size_t(m_max));
    }
  int noise = c->noise_index, sine = c->sine_index;
  for (int e = 0; e < fi.n_envelopes; ++e) {
    const bool transient = e == c->e_a[0] || e == c->e_a[1];
    for (int i = 2 * fi.borders[e]; i < 2 * fi.borders[e + 1]; ++i) {
      float g_filt[kMaxM], q_filt[kMaxM];
      if (h_sl && !transient) {
        for (int m = 0; m < m_max; ++m) {
          float g = 0, q = 0;
          // Tap 0 is the current slot and tap 4 the oldest; the weights add up to about 1, so a
          // steady gain passes unchanged.
          for (int j = 0; j <= h_sl; ++j) g += c->g_temp[i + h_sl - j][m] * kSmooth[j], q += c->q_temp[i + h_sl - j][m] * kSmooth[j];
          g_filt[m] = g, q_filt[m] = q;
        }
      } else {
        std::memcpy(g_filt, c->g_temp[i + h_sl], sizeof(float) * size_t(m_max));
        std::memcpy(q_filt, c->q_temp[i + h_sl], sizeof(float) * size_t(m_max));
      }
      for (int m = 0; m < m_max; ++m) {
        const int k = kx + m;
        float y0 = s->X_high[k][i + kHfAdj][0] * g_filt[m];
        float y1 = s->X_high[k][i + kHfAdj][1] * g_filt[m];
        const float sm = s->s_m[e][m];
        // The imaginary part of a sinusoid changes sign in odd QMF bands.
        const float sign = (k & 1) ? -1.0f : 1.0f;
        if (sm != 0) {
          y0 += sm * kPhaseRe[sine];
          y1 += sm * kPhaseIm[sine] * sign;
        } else if (!transient) {
          const int idx = (noise + m + 1) & 511;
          y0 += q_filt[m] * rP[idx][0];
          y1 += q_filt[m] * rP[idx][1];
        }
        Y[i][k][0] = y0;
        Y[i][k][1] = y1;
      }
      noise = (noise + m_max) & 511;
      sine = (sine + 1) & 3;
    }
  }
  // Kept for the next frame, so that the noise sequence and the sinusoid's four-step phase run on
  // across the frame border.
  c->noise_index = noise;
  c->sine_index = sine;
}

// The 64 bands of each slot for the synthesis: low bands from the analysis, high bands from the
// adjustment, with the previous frame's kx and M before this frame's first border.
void x_gen(SbrInstance* s, SbrChannel* c) {
  std::memset(s->X, 0, sizeof(s->X));
  const float (*y_prev)[64][2] = c->Y[c->ypos ^ 1];
  const float (*y_cur)[64][2] = c->Y[c->ypos];
  // The slots at the start that still belong to the previous frame's last envelope. With t_env_old
  // 18 there are 4, taken from rows 32 to 35 of the previous Y; with 16 there are none.
  const int i_temp = std::max(2 * c->t_env_old - kSlotsPerFrame, 0);
  int k = 0;
  for (; k < s->kx[0]; ++k)
    for (int i = 0; i < i_temp; ++i) s->X[i][k][0] = s->X_low[k][i + kHfAdj][0], s->X[i][k][1] = s->X_low[k][i + kHfAdj][1];
  for (; k < s->kx[0] + s->m[0]; ++k)
    for (int i = 0; i < i_temp; ++i) s->X[i][k][0] = y_prev[i + 32][k][0], s->X[i][k][1] = y_prev[i + 32][k][1];
  for (k = 0; k < s->kx[1]; ++k)
    for (int i = i_temp; i < 38; ++i) s->X[i][k][0] = s->X_low[k][i + kHfAdj][0], s->X[i][k][1] = s->X_low[k][i + kHfAdj][1];
  for (; k < s->kx[1] + s->m[1]; ++k)
    for (int i = i_temp; i < 32; ++i) s->X[i][k][0] = y_cur[i][k][0], s->X[i][k][1] = y_cur[i][k][1];
}

// One channel's frame: analysis, HF generation and adjustment when active, synthesis.
void sbr_dec(SbrInstance* s, int ch, const float* in, bool active) {
  SbrChannel* c = &s->ch[ch];
  // With upsampling the analysis is cut at kx, where the generated range begins; at factor 1, or
  // when SBR is inactive, all 32 bands are kept.
  const int limit = s->factor == 2 ? std::min(32, s->kx[1]) : 32;
  analysis(s, c, in, active ? limit : 32);
  // X_low: 8 carried slots of the previous frame's analysis, then this frame's 32.
  std::memset(s->X_low, 0, sizeof(s->X_low));
  const float (*w_cur)[32][2] = c->W[c->wpos];
  const float (*w_prev)[32][2] = c->W[c->wpos ^ 1];
  for (int k = 0; k < s->kx[1] && k < 32; ++k)
    for (int i = kHfGen; i < kSlotsPerFrame + kHfGen; ++i)
      s->X_low[k][i][0] = w_cur[i - kHfGen][k][0], s->X_low[k][i][1] = w_cur[i - kHfGen][k][1];
  // The carried slots use the previous frame's kx, since they were analysed under that limit.
  for (int k = 0; k < s->kx[0] && k < 32; ++k)
    for (int i = 0; i < kHfGen; ++i)
      s->X_low[k][i][0] = w_prev[i + kSlotsPerFrame - kHfGen][k][0], s->X_low[k][i][1] = w_prev[i + kSlotsPerFrame - kHfGen][k][1];
  c->wpos ^= 1;
  c->ypos ^= 1;
  if (active) {
    inverse_filter(s, s->ft.k0);
    chirp(s, c);
    if (hf_generate(s, c) && mapping(s, c)) {
      estimate(s, c);
      gains(s, c);
      assemble(s, c);
    }
  } else {
    // The next frame reads this half as its previous Y, so it must not hold older data.
    std::memset(c->Y[c->ypos], 0, sizeof(c->Y[0]));
  }
  x_gen(s, c);
  synthesis(s, c, s->out[ch]);
  // Set last, because assemble and x_gen still need the previous value. 16 stands for a frame that
  // ends exactly on slot 32.
  c->t_env_old = active ? c->frame.frame_info.borders[c->frame.frame_info.n_envelopes] : 16;
}

// Makes the low range cover all 32 analysis bands with no high range, so the core signal just
// passes through both banks.
void turn_off(SbrInstance* s) {
  s->kx[0] = s->kx[1] = 32;
  s->m[0] = s->m[1] = 0;
  for (auto& c : s->ch) c.e_a[1] = -1;
}

}  // namespace

const QmfTables* qmf_tables() {
  // A function-local static is initialised once even when several threads open handles together.
  // After that the tables are only read.
  static const QmfTables* tables = [] {
    static QmfTables built;
    QmfTables* q = &built;
    // Pi is rounded to float before it is widened; a more exact constant would change the table
    // values.
    const double pi = double(3.1415927f);
    for (int k = 0; k < 32; ++k)
      for (int n = 0; n < 64; ++n) {
        const double a = pi / 64 * (k + 0.5) * (2 * n - 0.5);
        q->ana_cos[n][k] = float(2 * std::cos(a));
        q->ana_sin[n][k] = float(2 * std::sin(a));
      }
    for (int n = 0; n < 128; ++n)
      for (int k = 0; k < 64; ++k) {
        const double a = pi / 128 * (k + 0.5) * (2 * n - 255);
        q->syn_cos[k][n] = float(std::cos(a) / 64);
        q->syn_sin[k][n] = float(std::sin(a) / 64);
      }
    for (int n = 0; n < 64; ++n)
      for (int k = 0; k < 32; ++k) {
        const double a = pi / 64 * (k + 0.5) * (2 * n - 127);
        q->syn32_cos[k][n] = float(std::cos(a) / 64);
        q->syn32_sin[k][n] = float(std::sin(a) / 64);
      }
    for (int i = 0; i < 640; ++i) q->proto[i] = float(sbrQmfPrototype[i]);
    return q;
  }();
  return tables;
}

SbrInstance* openSBR() {
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to 16.
  void* p = std::aligned_alloc(16, (sizeof(SbrInstance) + 15) / 16 * 16);
  if (!p) return nullptr;
  std::memset(p, 0, sizeof(SbrInstance));
  auto* s = static_cast<SbrInstance*>(p);
  s->t = qmf_tables();
  return s;
}

void closeSBR(SbrInstance* s) { std::free(s); }

// Prepares an instance for a core rate and returns the samples per channel of an output frame.
// With upsampling, a 24000 Hz core gives an sbr_rate of 48000 and 2048 samples.
int32_t initSBR(SbrInstance* s, int32_t core_rate) {
  initHeaderData(&s->header, core_rate);
  s->core_rate = core_rate;
  s->factor = s->header.upsampling_mode ? 2 : 1;
  s->sbr_rate = core_rate * s->factor;
  std::memset(&s->ft, 0, sizeof(s->ft));
  for (auto& c : s->ch) {
    std::memset(&c, 0, sizeof(c));
    initSbrFrameData(&c.frame, 0, 0, 0);
  }
  // Runs after the channels are cleared, because it sets e_a[1] to -1, which the memset would
  // wipe.
  turn_off(s);
  s->reset = 0;
  return 1024 * s->factor;
}

float getSBRUpsamplingFactor(const SbrInstance* s) { return s->factor == 2 ? 2.0f : 1.0f; }

// Processes one frame of interleaved samples in place; data needs room for 1024 * factor samples
// per channel. 0 means success. Payloads are parsed first, so an error returns before data is
// touched.
int32_t applySBR(SbrInstance* s, const SbrStore* store, float* data, int32_t channels) {
  if (channels < 1 || channels > 2) return 2;
  // Must come before a header can change kx[1] and m[1]; x_gen needs the old values for the
  // frame's first slots.
  s->kx[0] = s->kx[1];
  s->m[0] = s->m[1];
  s->reset = 0;
  int32_t ch = 0;
  for (int i = 0; i < store->count && i < 2; ++i) {
    const int32_t bytes = std::clamp(store->bytes[i], 0, 1024);
    BIT_BUFFER r;
    initBitBuffer(&r, store->data[i], uint64_t(bytes) * 8);
    int32_t ok = 1;
    // Skips the 4-bit extension type, which the store already holds in ext_type.
    BufGetBits(&r, 4, &ok);
    if (!ok) return 15;
    if (store->ext_type[i] == 14) {
      if (bytes < 2) return 15;
      // The check covers what follows the 4-bit type and the 10-bit checksum: 10 bytes leave 80 -
      // 14 = 66 bits.
      if (!SbrCrcCheck(&r, int64_t(bytes) * 8 - 14)) return 14;
    }
    const uint32_t header_flag = BufGetBits(&r, 1, &ok);
    if (!ok) return 15;
    const int32_t width = store->follows_pair[i] ? 2 : 1;
    if (ch + width > 2) return 2;
    SbrChannel* c0 = &s->ch[ch];
    if (header_flag) {
      const int32_t st = sbrGetHeaderData(&s->header, &r, width - 1, c0->status == 2 ? SBR_ACTIVE : SBR_NOT_INITIALISED);
      if (st == 3) return 5;
      if (st == 1) {
        if (!reset_tables(s)) {
          // Without usable tables no payload can be parsed, so both channels go back to waiting
          // for a header.
          for (auto& c : s->ch) c.status = 0;
          turn_off(s);
          return 13;
        }
        s->reset = 1;
        for (int w = 0; w < width; ++w) {
          SbrChannel* c = &s->ch[ch + w];
          initSbrFrameData(&c->frame, s->ft.n_low, s->ft.n_high, s->ft.n_noise);
          c->status = 2;
        }
      }
    }
    // Until a header has arrived the payload is passed over, yet ch still advances so that the
    // channel count is checked.
    if (c0->status == 2) {
      for (int w = 0; w < width; ++w) {
        SbrChannel* c = &s->ch[ch + w];
        // Has to precede the parsing, while n_envelopes is still the previous frame's. The result
        // is 0 if that frame's transient index equalled its envelope count, and -1 otherwise.
        c->e_a[0] = -(c->e_a[1] != c->frame.frame_info.n_envelopes);
        c->frame.amp_res = s->header.amp_res;
      }
      const int32_t got = width == 2 ? sbrGetChannelPairElement(&s->ch[ch].frame, &s->ch[ch + 1].frame, &r)
                                     : sbrGetSingleChannelElement(&c0->frame, &r);
      // A negative remainder means that the element read past the end of its payload.
      if (got != 0 || QvGetNrBitsAvailable(&r) < 0) return 5;
      for (int w = 0; w < width; ++w) {
        SbrChannel* c = &s->ch[ch + w];
        c->e_a[1] = c->frame.frame_info.transient_env;
        // These two checks bound the later loops: kMaxEnv rows per envelope array and 38 slot rows
        // in Y.
        if (c->frame.frame_info.n_envelopes < 1 || c->frame.frame_info.n_envelopes > kMaxEnv) return 5;
        if (2 * c->frame.frame_info.borders[c->frame.frame_info.n_envelopes] > 38) return 5;
      }
      for (int w = 0; w < width; ++w) decodeSbrData(&s->ch[ch + w].frame, &s->ch[ch + w].prev);
      // Coupled channels can be separated only after both have been decoded from their
      // differences.
      if (width == 2 && s->ch[ch].frame.coupling) sbr_envelope_unmapping(&s->ch[ch].frame, &s->ch[ch + 1].frame);
    }
    ch += width;
  }
  if (ch != 0 && ch != channels) return 2;
  // Synthesis of each channel, then the output interleaved in place of the core samples.
  for (int c = 0; c < channels; ++c)
    for (int n = 0; n < 1024; ++n) s->input[c][n] = data[n * channels + c];
  const bool active = s->ch[0].status == 2;
  for (int c = 0; c < channels; ++c) {
    if (!active) {
      s->kx[0] = s->kx[1] = 32;
      s->m[0] = s->m[1] = 0;
    }
    // All channels are synthesised from the copies in s->input before data is written, as the
    // doubled output would overwrite core samples still to be read.
    sbr_dec(s, c, s->input[c], active && s->ch[c].status == 2);
  }
  const int n_out = 1024 * s->factor;
  for (int c = 0; c < channels; ++c)
    for (int n = 0; n < n_out; ++n) data[n * channels + c] = s->out[c][n];
  return 0;
}

// Runs SBR over the whole frame, or switches it off when no slot has a payload. Returns 0 or -15;
// pairs[s] marks slot s as the left channel of a pair.
int32_t sbr_stage(QvaacdDecoder* h, const bool* present, const int* pairs) {
  BlockData* b = h->block;
  bool any = false;
  for (int s = 0; s < kSlots; ++s) any = any || (present[s] && b->slot[s].sbr.count > 0);
  const int32_t core = int32_t(SamplingRateOfIndex(uint32_t(h->mc.sampling_frequency_index)));
  if (!any) {
    // SBR was applied to the last frame and is now absent: the core rate is restored, and a later
    // return of SBR starts from fresh instances.
    if (h->sbr_applied) {
      h->mc.sampling_rate = core;
      h->sbr_initialised = 0;
    }
    h->sbr_applied = 0;
    h->sbr_doubled = 0;
    return 0;
  }
  h->sbr_applied = 1;
  if (!h->sbr_initialised) {
    // All instances get the same core rate, which is why the factor of instance 0 can stand for
    // the rest.
    for (auto* s : h->sbr) initSBR(s, core);
    h->sbr_initialised = 1;
  }
  const bool doubled = getSBRUpsamplingFactor(h->sbr[0]) == 2.0f;
  auto fail = [&]() {
    // Clearing the flag makes the next frame with payloads start from fresh instances instead of
    // half-updated ones.
    h->sbr_initialised = 0;
    h->sbr_doubled = 0;
    return -15;
  };
  float work[2 * 2048];
  for (int s = 0; s < kSlots; ++s) {
    if (!present[s]) continue;
    ChannelSlot* ch = &b->slot[s];
    if (h->mc.ch_info[s].position == POS_LFE) {
      // The LFE channel has no SBR data, so each sample is repeated to match the doubled length.
      // Running backwards keeps unread samples intact: n = 1 writes 2 and 3, then n = 0 writes 0
      // and 1.
      if (doubled)
        for (int n = 1023; n >= 0; --n) ch->time[2 * n] = ch->time[2 * n + 1] = ch->time[n];
      continue;
    }
    if (ch->sbr.count > 0) {
      const int n = pairs[s] ? 2 : 1;
      if (s + n > kSlots) return fail();
      for (int c = 0; c < n; ++c)
        for (int i = 0; i < 1024; ++i) work[i * n + c] = b->slot[s + c].time[i];
      if (applySBR(h->sbr[s], &ch->sbr, work, n) != 0) return fail();
      const int out = doubled ? 2048 : 1024;
      for (int c = 0; c < n; ++c)
        for (int i = 0; i < out; ++i) b->slot[s + c].time[i] = work[i * n + c];
      // Skips the right channel, which was processed together with its left.
      if (n == 2) ++s;
      continue;
    }
    // A slot without payloads: only the second channel of a pair (handled with its left).
    if (!(s > 0 && pairs[s - 1])) return fail();
  }
  if (doubled) h->mc.sampling_rate = 2 * core;
  h->sbr_doubled = doubled ? 1 : 0;
  return 0;
}

}  // namespace tolva::aacd
