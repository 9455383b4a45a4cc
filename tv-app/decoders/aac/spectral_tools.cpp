// Spectral tools run after the elements of a block have been parsed: dual-mono suppression,
// mid/side stereo, perceptual noise substitution, intensity stereo, Main-profile prediction with
// its resets, temporal noise shaping and coupling channels; then synthesis and the SBR stage.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/simd.h"

namespace qvx_aac_dec {
namespace {

// Turns the parsed spectra of one block into time samples. run_spectral_tools drives the work: the
// stereo, noise and prediction tools each pass over the slots first, then each slot goes through
// noise shaping, coupling and synthesis, and SBR comes last, on the time signals. The order
// matters because the tools share state: mid/side rewrites codebooks and mask bits, noise and
// intensity act on those codebooks, and these two clear prediction_used flags that predict reads.
// A non-zero result ends the block with an error code.
constexpr float kPredAlpha = 0.90625f;
constexpr float kPredA = 0.953125f;

inline float unpack16(uint16_t v) {
  uint32_t bits = static_cast<uint32_t>(v) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline uint16_t pack16(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return static_cast<uint16_t>(bits >> 16);
}
// Rounds to 8 significant bits, halves away from zero.
inline float round8(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  // Adds half of the last kept bit and cuts the rest. A carry may run into the exponent, which
  // gives the next power of two: 0x3FFF8000 (1.99609375) becomes 0x40000000 (2.0).
  bits = (bits + 0x8000u) & 0xFFFF0000u;
  std::memcpy(&f, &bits, 4);
  return f;
}

const uint16_t kVarOne = 0x3F80;  // 1.0f in its upper 16 bits

// A predictor line holds r0, r1, cor0, cor1, var0 and var1, each as the upper half of a float; a
// reset clears the first four and sets both variances to 1.
inline void reset_line(uint16_t* s) {
  s[0] = s[1] = s[2] = s[3] = 0;
  s[4] = s[5] = kVarOne;
}

inline int win_len(const WinInfo* wi) { return wi->window_sequence == EIGHT_SHORT ? 128 : 1024; }

// Four spectral lines as one vector (the compiler's vector extension: each lane's sum or product is
// the scalar one).
typedef float Lines4 __attribute__((vector_size(16)));
inline Lines4 load4(const float* p) {
  Lines4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
inline void store4(float* p, Lines4 v) { std::memcpy(p, &v, sizeof(v)); }

// Undoes mid/side coding in two passes. The first handles mask bits that carry another meaning on
// the right channel's noise and intensity bands; the second replaces the bands still marked by the
// sum and the difference of the two channels.
void map_mask(DecoderHandle* h, Slot* left, Slot* right, WinInfo* wi) {
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  const int wl = win_len(wi);
  if (wi->ms_present == 1) {
    for (int g = 0; g < wi->num_groups; ++g) {
      for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
        if (!wi->ms_used[g][sfb]) continue;
        // A reference, so the change reaches pns and intensity later: plain noise becomes
        // correlated noise, and intensity changes its sign. Clearing the mask bit keeps the band
        // out of the second pass.
        uint8_t& cb = right->cb[g][sfb];
        if (cb == NOISE_HCB) {
          cb = NOISE_CORR_HCB;
          wi->ms_used[g][sfb] = 0;
        } else if (cb == INTENSITY_HCB) {
          cb = INTENSITY_HCB2;
          wi->ms_used[g][sfb] = 0;
        } else if (cb == INTENSITY_HCB2) {
          cb = INTENSITY_HCB;
          wi->ms_used[g][sfb] = 0;
        }
      }
    }
  }
  int win = 0;
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      if (!wi->ms_used[g][sfb]) continue;
      if (wi->ms_present == 1 && left->cb[g][sfb] >= NOISE_HCB) continue;
      for (int w = 0; w < wi->group_len[g]; ++w) {
        float* l = left->coef + (win + w) * wl;
        float* r = right->coef + (win + w) * wl;
        // Four lines at a time (every band is a multiple of 4 wide), in one vector.
        for (int k = off[sfb]; k < off[sfb + 1]; k += 4) {
          const Lines4 a = load4(l + k), b = load4(r + k);
          store4(l + k, a + b);
          store4(r + k, a - b);
        }
      }
    }
    win += wi->group_len[g];
  }
}

void gen_rand_vector(DecoderHandle* h, float* spec, int size, uint64_t* state) {
  double scale = 1.0 / std::sqrt(size * 1.5625e18);
  uint64_t s = *state;
  for (int i = 0; i < size; ++i) {
    s = s * 1664525ull + 1013904223ull;
    spec[i] = static_cast<float>(static_cast<double>(static_cast<int64_t>(s)) * scale);
  }
  *state = s;
  (void)h;
}

void pns(DecoderHandle* h, int slot_index) {
  Slot* ch = &h->slot[slot_index];
  const ChInfo& ci = h->mc.ch_info[slot_index];
  WinInfo* wi = &h->slot[ci.widx].wi;
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  const int wl = win_len(wi);
  int32_t* saved_used = h->pns_saved_used;
  // The two channels share one prediction_used array. The left pass saves it before its noise
  // bands clear flags, and the right pass starts from that copy, so the left must run first.
  const bool shared_long = ci.cpe && ci.common_window && wi->window_sequence != EIGHT_SHORT;
  if (shared_long) {
    if (ci.ch_is_left) {
      std::memcpy(saved_used, wi->prediction_used, sizeof(h->pns_saved_used));
    } else {
      std::memcpy(wi->prediction_used, saved_used, sizeof(h->pns_saved_used));
    }
  }
  int win = 0;
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      int cb = ch->cb[g][sfb];
      if (cb != NOISE_HCB && cb != NOISE_CORR_HCB) continue;
      if (wi->window_sequence != EIGHT_SHORT) wi->prediction_used[sfb] = 0;
      const int size = off[sfb + 1] - off[sfb];
      // The generator state from which this group and band last started as NOISE_HCB. A
      // NOISE_CORR_HCB band replays it and gets the same random sequence, without moving
      // h->noise_state on.
      uint64_t& band_state = h->noise_saved[g * kMaxBands + sfb];
      // Four scale factor steps double the amplitude: sf = 8 gives 2^2 = 4.
      float energy_gain = static_cast<float>(std::pow(2.0, 0.25 * ch->sf[g][sfb]));
      for (int w = 0; w < wi->group_len[g]; ++w) {
        float* spec = ch->coef + (win + w) * wl + off[sfb];
        if (cb == NOISE_HCB) {
          if (w == 0) band_state = h->noise_state;
          gen_rand_vector(h, spec, size, &h->noise_state);
        } else {
          gen_rand_vector(h, spec, size, &band_state);
        }
        double e = 0;
        for (int k = 0; k < size; ++k) e += static_cast<double>(spec[k]) * spec[k];
        // Scales the band in this window so that the root of its energy equals energy_gain; an
        // all-zero band stays zero instead of dividing by 0.
        float norm = e > 0 ? static_cast<float>(energy_gain / std::sqrt(e)) : 0.0f;
        for (int k = 0; k < size; ++k) spec[k] *= norm;
      }
    }
    win += wi->group_len[g];
  }
}

void intensity(DecoderHandle* h, int slot_index) {
  const ChInfo& ci = h->mc.ch_info[slot_index];
  if (!ci.cpe || ci.ch_is_left) return;
  Slot* right = &h->slot[slot_index];
  Slot* left = &h->slot[ci.paired_ch];
  WinInfo* wi = &h->slot[ci.widx].wi;
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  const int wl = win_len(wi);
  int win = 0;
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      int cb = right->cb[g][sfb];
      if (cb != INTENSITY_HCB && cb != INTENSITY_HCB2) continue;
      if (wi->window_sequence != EIGHT_SHORT) wi->prediction_used[sfb] = 0;
      // Here a larger scale factor means a quieter right channel: sf = 4 gives 0.5, sf = -4 gives
      // 2.
      float scale = static_cast<float>(std::pow(0.5, 0.25 * right->sf[g][sfb]));
      if (cb == INTENSITY_HCB2) scale = -scale;
      for (int w = 0; w < wi->group_len[g]; ++w) {
        const float* l = left->coef + (win + w) * wl;
        float* r = right->coef + (win + w) * wl;
        for (int k = off[sfb]; k < off[sfb + 1]; k += 4) store4(r + k, load4(l + k) * scale);
      }
    }
    win += wi->group_len[g];
  }
}

void tns_decode_coef(int order, int coef_res, const int16_t* coef, float* a) {
  float tmp[20], b[21];
  // Positive and negative indices use different divisors, so both ends stay inside -1 to 1: with
  // coef_res = 4, index 7 gives about 0.995 and index -8 about -0.996.
  const double iqfac = ((1 << (coef_res - 1)) - 0.5) / (M_PI / 2.0);
  const double iqfac_m = ((1 << (coef_res - 1)) + 0.5) / (M_PI / 2.0);
  for (int i = 0; i < order; ++i)
    tmp[i] = static_cast<float>(std::sin(coef[i] / (coef[i] >= 0 ? iqfac : iqfac_m)));
  a[0] = 1.0f;
  // Turns reflection coefficients into direct filter coefficients, one order at a time. b is
  // needed because a[i] and a[m - i] must both be old values when read: 0.5 and 0.2 give a = 1,
  // 0.6, 0.2.
  for (int m = 1; m <= order; ++m) {
    for (int i = 1; i < m; ++i) b[i] = a[i] + tmp[m - 1] * a[m - i];
    for (int i = 1; i < m; ++i) a[i] = b[i];
    a[m] = tmp[m - 1];
  }
}

// Recursive filter, in place: each output subtracts weighted earlier outputs, kept newest first in
// state. lpc[0] is 1 and is not read. With order 1 and lpc[1] = -0.5, the input 1, 0, 0 becomes 1,
// 0.5, 0.25.
void tns_ar_filter(float* spec, int size, int inc, const float* lpc, int order) {
  float state[20] = {};
  for (int i = 0; i < size; ++i) {
    float y = *spec;
    for (int j = 0; j < order; ++j) y -= state[j] * lpc[j + 1];
    for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
    state[0] = y;
    *spec = y;
    spec += inc;
  }
}

// Must run after predict, which has just fed random noise into the history of these lines;
// resetting them keeps that noise out of the next block's prediction.
void predict_pns_reset(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  if (wi->window_sequence == EIGHT_SHORT) return;
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
    int cb = ch->cb[0][sfb];
    if (cb != NOISE_HCB && cb != NOISE_CORR_HCB) continue;
    for (int k = off[sfb]; k < off[sfb + 1]; ++k) reset_line(ch->pred_state[k]);
  }
}

void mix_cc(DecoderHandle* h, CouplingSlot* cc, int target, Slot* dst) {
  const WinInfo* wi = &cc->ch.wi;
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  const float* gain = cc->gain[target];
  // The band walk covers one window's band tops; with short windows only the first window's
  // lines receive the coupling channel.
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      float gv = gain[g * kMaxBands + sfb];
      if (gv == 0.0f || cc->ch.cb[g][sfb] == ZERO_HCB) continue;
      for (int k = off[sfb]; k < off[sfb + 1]; ++k) dst->coef[k] += cc->ch.coef[k] * gv;
    }
    if (wi->window_sequence == EIGHT_SHORT) break;
  }
}

// Stage 0 adds spectra before noise shaping, stage 1 adds them after it, and stage 2 adds the time
// signals of independently switched channels.
void coupling(DecoderHandle* h, int slot_index, int stage) {
  const ChInfo& ci = h->mc.ch_info[slot_index];
  for (int i = 0; i < ci.ncch; ++i) {
    // One number packs two parts: 19 means coupling slot 2 and its gain list 3.
    int cidx = ci.cch[i] / 8, target = ci.cch[i] % 8;
    CouplingSlot* cc = &h->cc[cidx];
    if (stage < 2) {
      if (ci.cc_ind[i] || ci.cc_dom[i] != stage) continue;
      mix_cc(h, cc, target, &h->slot[slot_index]);
    } else {
      if (!ci.cc_ind[i]) continue;
      float g = cc->gain[target][0];
      for (int k = 0; k < 1024; ++k) h->slot[slot_index].time[k] += cc->ch.time[k] * g;
    }
  }
}

int32_t synthesize(DecoderHandle* h, Slot* ch, const WinInfo* wi, int slot_index) {
  ch->shape_cur = wi->window_shape;
  if (h->object_type == OBJ_SSR) {
    int32_t r = gain_control(h, ch->coef, ch->shape_prev, ch->shape_cur, wi->window_sequence, slot_index, ch->time);
    ch->shape_prev = ch->shape_cur;
    return r ? 10 : 0;
  }
  return freq2time_adapt(h, wi->window_sequence, &ch->shape_cur, &ch->shape_prev, ch->coef, ch->overlap, ch->time)
             ? 9
             : 0;
}

int32_t sbr_stage(DecoderHandle* h) {
  const int32_t core_rate = kSampRateInfo[h->sampling_frequency_index].samp_rate;
  h->sbr_doubled = 0;
  if (!h->sbr_present) {
    // The stream has stopped carrying SBR. Dropping the initialised flag forces a fresh initSBR if
    // it returns, and the output rate falls back to the core rate.
    if (h->sbr_active) {
      h->sbr_active = 0;
      h->sbr_initialised = 0;
      h->mc.sampling_rate = core_rate;
    }
    return 0;
  }
  h->sbr_active = 1;
  if (!h->sbr_initialised) {
    for (int i = 0; i < kSlots; ++i) {
      if (!h->sbr[i]) return 15;
      initSBR(h->sbr[i], core_rate);
    }
    h->sbr_initialised = 1;
  }
  for (int s = 0; s < kSlots; ++s) {
    const ChInfo& ci = h->mc.ch_info[s];
    if (!ci.present) continue;
    Slot* ch = &h->slot[s];
    if (s == 5) {
      // The LFE carries no SBR; it is repeated to the output rate when the others are doubled.
      if (getSBRUpsamplingFactor(h->sbr[s]) == 2.0f) {
        h->mc.sampling_rate = core_rate * 2;
        h->sbr_doubled = 1;
        // Runs from the top down because it expands in place: going upwards, i = 0 would overwrite
        // time[1] before i = 1 reads it. The buffer must hold 2048 samples.
        for (int i = 1023; i >= 0; --i) ch->time[2 * i] = ch->time[2 * i + 1] = ch->time[i];
      }
      continue;
    }
    if (ci.cpe && !ci.ch_is_left) continue;
    // Both error exits of this loop clear the flag, so the next block with SBR starts from a fresh
    // initialisation.
    if (h->sbr_payloads[s].count == 0) {
      h->sbr_initialised = 0;
      return 15;
    }
    float factor = getSBRUpsamplingFactor(h->sbr[s]);
    int nch = ci.cpe ? 2 : 1;
    Slot* pair[2] = {ch, ci.cpe ? &h->slot[ci.paired_ch] : nullptr};
    if (nch == 2) {
      // applySBR takes a pair as one buffer of alternating left and right samples and leaves its
      // output there; when doubled, that is 4096 values.
      simd::interleave2(pair[0]->time, pair[1]->time, 1024, h->sbr_work);
    } else {
      std::memcpy(h->sbr_work, ch->time, sizeof(float) * 1024);
    }
    int32_t r = applySBR(h->sbr[s], &h->sbr_payloads[s], h->sbr_work, nch,
                         static_cast<int32_t>(h->sbr_bypass.load(std::memory_order_relaxed)));
    if (r != 0) {
      h->sbr_initialised = 0;
      return 15;
    }
    const int n = factor == 2.0f ? 2048 : 1024;
    if (factor == 2.0f) {
      h->mc.sampling_rate = core_rate * 2;
      h->sbr_doubled = 1;
    }
    if (nch == 2) {
      simd::deinterleave2(h->sbr_work, n, pair[0]->time, pair[1]->time);
    } else {
      std::memcpy(ch->time, h->sbr_work, sizeof(float) * static_cast<size_t>(n));
    }
  }
  return 0;
}

}  // namespace

void init_predictors(Slot* ch) {
  for (auto& line : ch->pred_state) reset_line(line);
  ch->last_reset_group = 0;
}

void predict_reset_slot(Slot* ch, const WinInfo* wi) {
  if (wi->window_sequence == EIGHT_SHORT) {
    for (auto& line : ch->pred_state) reset_line(line);
    ch->last_reset_group = 0;
    return;
  }
  if (!wi->predictor_data_present || !wi->predictor_reset) return;
  int g = wi->predictor_reset_group;
  if (g < 1 || g > 30) return;
  for (int k = g - 1; k < 1024; k += 30) reset_line(ch->pred_state[k]);
  ch->last_reset_group = g;
}

int32_t predict(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  if (h->object_type != OBJ_MAIN) return wi->window_sequence != EIGHT_SHORT && wi->predictor_data_present ? 1 : 0;
  if (wi->window_sequence == EIGHT_SHORT) return 0;
  const SR_Info& sr = kSampRateInfo[h->sampling_frequency_index];
  const int nb = std::min<int>(kPredMaxBands[h->sampling_frequency_index], sr.nsfb1024);
  for (int sfb = 0; sfb < nb; ++sfb) {
    // This decides just whether the prediction is added. The state below adapts either way, so
    // that it is in step with the encoder when prediction is switched on.
    const bool apply = wi->predictor_data_present && sfb < wi->max_sfb && wi->prediction_used[sfb];
    for (int k = sr.bands1024[sfb]; k < sr.bands1024[sfb + 1]; ++k) {
      uint16_t* s = ch->pred_state[k];
      // The table lookups below mask off the sign bit, so a line with a negative variance is
      // passed over: neither its coefficient nor its state changes.
      if ((s[4] & 0x8000) || (s[5] & 0x8000)) continue;
      float r0 = unpack16(s[0]), r1 = unpack16(s[1]);
      float cor0 = unpack16(s[2]), cor1 = unpack16(s[3]);
      float var0 = unpack16(s[4]), var1 = unpack16(s[5]);
      // The packed variance indexes two tables, by its 7 mantissa bits and its 8 exponent bits:
      // the reset value 0x3F80 gives 0 and 127.
      float k1 = cor0 * h->pred_mant[(s[4] >> 0) & 0x7F] * h->pred_exp[(s[4] >> 7) & 0xFF];
      float k2 = cor1 * h->pred_mant[(s[5] >> 0) & 0x7F] * h->pred_exp[(s[5] >> 7) & 0xFF];
      float pred = round8(k1 * r0 + k2 * r1);
      if (apply) ch->coef[k] += pred;
      float x = ch->coef[k];
      float e = x - k1 * r0;
      cor0 = kPredAlpha * cor0 + r0 * x;
      var0 = kPredAlpha * var0 + 0.5f * (r0 * r0 + x * x);
      cor1 = kPredAlpha * cor1 + r1 * e;
      var1 = kPredAlpha * var1 + 0.5f * (r1 * r1 + e * e);
      // r1 comes first because it needs the old r0; the cor1 and var1 updates above likewise need
      // the old r1.
      r1 = kPredA * (r0 - k1 * x);
      r0 = kPredA * x;
      s[0] = pack16(r0);
      s[1] = pack16(r1);
      s[2] = pack16(cor0);
      s[3] = pack16(cor1);
      s[4] = pack16(var0);
      s[5] = pack16(var1);
    }
  }
  return 0;
}

void tns_decode_subblock(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  const bool is_short = wi->window_sequence == EIGHT_SHORT;
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  const int sfi = h->sampling_frequency_index;
  const bool ssr = h->object_type == OBJ_SSR;
  const int limit = is_short ? (ssr ? kTnsMaxBandsShortSsr[sfi] : kTnsMaxBandsShort[sfi])
                             : (ssr ? kTnsMaxBandsLongSsr[sfi] : kTnsMaxBandsLong[sfi]);
  const int max_order = is_short ? 7 : (h->object_type == OBJ_MAIN ? 20 : 12);
  const int nwin = is_short ? 8 : 1;
  const int wl = is_short ? 128 : 1024;
  for (int w = 0; w < nwin; ++w) {
    const TnsWindow& tw = ch->tns[w];
    if (tw.n_filt > 3) continue;
    for (int f = 0; f < tw.n_filt; ++f) {
      const TnsFilter& tf = tw.filt[f];
      int order = std::min(tf.order, max_order);
      if (order <= 0) continue;
      // Both ends are cut to the band limit and to max_sfb. A filter wholly above them gets start
      // == end and is skipped.
      int start = off[std::min({tf.bottom, limit, static_cast<int>(wi->max_sfb)})];
      int end = off[std::min({tf.top, limit, static_cast<int>(wi->max_sfb)})];
      if (start >= end) continue;
      float lpc[21];
      tns_decode_coef(order, tw.coef_res, tf.coef, lpc);
      float* spec = ch->coef + w * wl;
      if (tf.direction) {
        tns_ar_filter(spec + end - 1, end - start, -1, lpc, order);
      } else {
        tns_ar_filter(spec + start, end - start, 1, lpc, order);
      }
    }
  }
}

int32_t run_spectral_tools(DecoderHandle* h) {
  MC_Info& mc = h->mc;
  // Dual mono: only the selected programme runs through the tools and the synthesis.
  int32_t suppressed = -1;
  if (mc.nch == 2 && mc.nfsce == 2 && (h->items[17] == 1 || h->items[17] == 2)) {
    int present[2], n = 0;
    for (int s = 0; s < kSlots && n < 2; ++s)
      if (mc.ch_info[s].present) present[n++] = s;
    if (n == 2) {
      suppressed = h->items[17] == 1 ? present[1] : present[0];
      mc.ch_info[suppressed].present = 0;
    }
  }
  int32_t result = 0;
  // The suppressed channel's present flag is cleared just for this call, so each return from here
  // on must go through finish to restore it.
  auto finish = [&](int32_t r) {
    if (suppressed >= 0) mc.ch_info[suppressed].present = 1;
    return r;
  };
  if (h->cc_count > kCouplingSlots) return finish(12);
  // Independently switched coupling channels become time signals.
  for (int c = 0; c < h->cc_count && c < kCouplingSlots; ++c) {
    CouplingSlot& cc = h->cc[c];
    if (!cc.ind_sw) continue;
    if (c > 2) return finish(9);
    Slot* ch = &cc.ch;
    ch->shape_cur = ch->wi.window_shape;
    ch->shape_prev = h->cc_shape_prev[c];
    if (freq2time_adapt(h, ch->wi.window_sequence, &ch->shape_cur, &ch->shape_prev, ch->coef, h->cc_overlap[c],
                        ch->time))
      return finish(9);
    h->cc_shape_prev[c] = ch->shape_prev;
  }
  // M/S.
  for (int s = 0; s < kSlots; ++s) {
    const ChInfo& ci = mc.ch_info[s];
    if (!ci.present || !ci.cpe || !ci.ch_is_left) continue;
    if (ci.widx < 0 || ci.widx >= kSlots || ci.paired_ch < 0 || ci.paired_ch >= kSlots) return finish(12);
    WinInfo* wi = &h->slot[ci.widx].wi;
    if (wi->ms_present && mc.ch_info[ci.paired_ch].present) map_mask(h, &h->slot[s], &h->slot[ci.paired_ch], wi);
  }
  const bool lc_tools = h->items[14] != 0;
  // Noise is filled in for all slots before intensity runs, so an intensity band copied from a
  // left noise band gets real values.
  if (lc_tools)
    for (int s = 0; s < kSlots; ++s)
      if (mc.ch_info[s].present) pns(h, s);
  for (int s = 0; s < kSlots; ++s) {
    const ChInfo& ci = mc.ch_info[s];
    if (!ci.present) continue;
    if (ci.widx < 0 || ci.widx >= kSlots) return finish(12);
    const WinInfo* wi = &h->slot[ci.widx].wi;
    if (wi->window_sequence > 3) return finish(12);
    // When the left channel sits in a lower slot, its prediction has been added by now, so the
    // right channel copies the finished left spectrum.
    if (mc.ch_info[ci.paired_ch].present) intensity(h, s);
    if (predict(h, &h->slot[s], wi) != 0) return finish(11);
  }
  if (lc_tools)
    for (int s = 0; s < kSlots; ++s)
      if (mc.ch_info[s].present) predict_pns_reset(h, &h->slot[s], &h->slot[mc.ch_info[s].widx].wi);
  for (int s = 0; s < kSlots; ++s) {
    const ChInfo& ci = mc.ch_info[s];
    if (!ci.present) continue;
    Slot* ch = &h->slot[s];
    const WinInfo* wi = &h->slot[ci.widx].wi;
    // The reset follows predict, so it takes effect from the next block on.
    predict_reset_slot(ch, wi);
    coupling(h, s, 0);
    tns_decode_subblock(h, ch, wi);
    coupling(h, s, 1);
    result = synthesize(h, ch, wi, s);
    if (result) return finish(result);
    coupling(h, s, 2);
  }
  // Waits until the slot loop is done, because a pair needs the time signals of both its channels.
  if (h->items[11]) result = sbr_stage(h);
  return finish(result);
}

}  // namespace qvx_aac_dec
