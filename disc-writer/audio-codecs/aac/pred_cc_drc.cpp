// The AAC decoder's tools with state of their own: Main-profile backward-adaptive prediction,
// coupling channel elements (into target spectra before or after TNS, or into the time output
// when independently switched) and dynamic range control from dynamic_range_info().
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "tv-app/decoders/aac/aac_tables.h"

namespace tolva::aacd {

namespace {

// Two codebook numbers get special treatment below: a band with codebook 0 carries no
// coefficients, so coupling skips it, and one with codebook 13 is filled with noise, so its
// predictors restart.
enum { ZERO_HCB = 0, NOISE_HCB = 13 };

// ---- prediction ----

constexpr float kAlpha = 0.90625f, kA = 0.953125f;

inline uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline float float_of(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
// Predictor state is kept as the upper half of a float: sign, exponent and seven mantissa bits.
// narrow() cuts the rest off without rounding, so 1.0f (0x3F800000) is stored as 0x3F80 and widens
// back exactly.
inline float widen(uint16_t v) { return float_of(uint32_t(v) << 16); }
inline uint16_t narrow(float f) { return uint16_t(bits_of(f) >> 16); }
// To the upper 16 bits, one unit of bit 15 added first.
inline float round16(float f) { return float_of((bits_of(f) + 0x8000u) & 0xFFFF0000u); }

// To the upper 16 bits with ties to even.
inline float round16_even(float f) {
  // A tie carries only when the lowest kept bit is set: 0x3F808000 goes down to 0x3F800000, while
  // 0x3F818000 goes up to 0x3F820000.
  const uint32_t b = bits_of(f);
  return float_of((b + 0x7FFFu + ((b >> 16) & 1)) & 0xFFFF0000u);
}

// The lattice gain C / V, as the standard computes it: A / V rounded to 16 bits, and no gain
// while V is at most 1. (An inverse from the exponent and seven mantissa bits of V instead
// drifts from the encoder's predictor, by up to 1/128 of each prediction.)
inline float lattice_gain(float c, float v) { return v > 1 ? c * round16_even(kA / v) : 0.0f; }

// The last two fields start at 1.0 in narrowed form, 0x3F80, not at the integer 1.
void reset_state(PredState* p) { *p = {0, 0, 0, 0, narrow(1.0f), narrow(1.0f)}; }

// One predictor over one line: the prediction is added to the line when `use` is set, then the
// lattice adapts to the line's value.
void monopred(PredState* p, float* line, bool use) {
  const float r0 = widen(p->r0), r1 = widen(p->r1), c0 = widen(p->c0), c1 = widen(p->c1);
  const float v0 = widen(p->v0), v1 = widen(p->v1);
  // A state with a negative v is skipped whole: neither the line nor the state changes.
  if (v0 < 0 || v1 < 0) return;
  const float k1 = lattice_gain(c0, v0), k2 = lattice_gain(c1, v1);
  const float prediction = round16(k1 * r0 + k2 * r1);
  if (use) *line += prediction;
  // e0 is the line after any prediction was added, so the state follows the reconstructed signal.
  // The updates below read the widened copies taken at the top, so the order of the stores does
  // not matter.
  const float e0 = *line, e1 = e0 - k1 * r0;
  p->c0 = narrow(kAlpha * c0 + r0 * e0);
  p->v0 = narrow(kAlpha * v0 + 0.5f * (r0 * r0 + e0 * e0));
  p->c1 = narrow(kAlpha * c1 + r1 * e1);
  p->v1 = narrow(kAlpha * v1 + 0.5f * (r1 * r1 + e1 * e1));
  p->r1 = narrow(kA * (r0 - k1 * e0));
  p->r0 = narrow(kA * e0);
}

// ---- coupling ----

constexpr double kGainScale[4] = {1.0905077326652577, 1.189207115002721, 1.4142135623730951, 2.0};

// Adds the coupling channel's spectrum, scaled band by band with one gain list, to the target's.
// Grouping and band offsets are those of the coupling channel.
void mix_cc(BlockData* b, const CouplingSlot& cc, int32_t list, ChannelSlot* target) {
  const ChannelSlot& c = cc.ch;
  const IcsInfo& ics = c.ics;
  const bool is_short = ics.window_sequence == EIGHT_SHORT;
  int win0 = 0;
  for (int g = 0; g < ics.num_window_groups; ++g) {
    for (int band = 0; band < ics.max_sfb; ++band) {
      // Each group's row is ics.bands wide, not max_sfb; getcc() fills the gains with the same
      // index.
      const int idx = g * ics.bands + band;
      const float gain = cc.gain[list][idx];
      if (c.cb[idx] == ZERO_HCB || gain == 0.0f) continue;
      for (int w = 0; w < ics.group_len[g]; ++w) {
        // Short windows lie 128 lines apart. With groups of 3 and 5 windows, window 1 of the
        // second group starts at line (3 + 1) * 128 = 512.
        const int base = is_short ? (win0 + w) * 128 : 0;
        for (int k = ics.swb_offset[band]; k < ics.swb_offset[band + 1]; ++k)
          target->spec[base + k] += gain * c.spec[base + k];
      }
    }
    win0 += ics.group_len[g];
  }
  (void)b;
}

// Walks the references getcc() left for this slot and mixes in the dependent coupling channels of
// one domain. Independently switched ones are left to coupling_IndependentlySwitching().
void couple(QvaacdDecoder* h, int32_t slot, int32_t domain) {
  BlockData* b = h->block;
  for (int i = 0; i < b->num_refs[slot]; ++i) {
    const CouplingRef& r = b->refs[slot][i];
    const CouplingSlot& cc = b->cc[r.cc];
    if (!cc.ind_sw && cc.domain == domain) mix_cc(b, cc, r.list, &b->slot[slot]);
  }
}

}  // namespace

void reset_pred_states(ChannelSlot* ch) {
  for (auto& p : ch->pred) reset_state(&p);
  ch->last_reset_group = 0;
}

// Returns 0, or -11 when prediction data comes with another profile or the band tables do not fit.
// It changes ch->spec in place, so it must run once per block, before TNS.
int32_t predict(QvaacdDecoder* h, ChannelSlot* ch) {
  const IcsInfo& ics = ch->ics;
  if (h->mc.profile != 0) return ics.predictor_data_present ? -11 : 0;
  // Short blocks are not predicted, and they clear every predictor, so the next long block adapts
  // from the start state.
  if (ics.window_sequence == EIGHT_SHORT) {
    reset_pred_states(ch);
    return 0;
  }
  const int sfi = h->mc.sampling_frequency_index;
  if (sfi < 0 || sfi > 11) return -11;
  const int limit = std::min<int>(qvx_aac_dec::kPredMaxBands[sfi], ics.bands);
  // AAC prediction covers at most 672 lines, whatever the sampling rate.
  if (ics.swb_offset[limit] > 672) return -11;
  for (int band = 0; band < limit; ++band) {
    const bool use = ics.predictor_data_present && ics.prediction_used[band];
    // The predictors also run over bands that do not use them; otherwise their state would fall
    // out of step with the encoder's.
    for (int k = ics.swb_offset[band]; k < ics.swb_offset[band + 1]; ++k) monopred(&ch->pred[k], &ch->spec[k], use);
  }
  if (ics.predictor_data_present && ics.predictor_reset) {
    const int g = ics.predictor_reset_group;
    if (g >= 1 && g <= 30) {
      for (int k = g - 1; k < 1024; k += 30) reset_state(&ch->pred[k]);
      ch->last_reset_group = g;
    }
  }
  // Noise-substituted bands start their predictors again.
  if (h->mpeg4_lc)
    for (int band = 0; band < ics.max_sfb; ++band)
      if ((ch->cb[band] & 0x7F) == NOISE_HCB)
        for (int k = ics.swb_offset[band]; k < ics.swb_offset[band + 1]; ++k) reset_state(&ch->pred[k]);
  return 0;
}

// Parses one coupling channel element, decodes its spectrum and gains, and registers it with its
// targets. Returns 1, or -3 on any failure. Fields must be read in exactly this order, and the
// references it leaves are used by the coupling functions later in the block.
int32_t getcc(QvaacdDecoder* h) {
  SA* sa = h->sa;
  BlockData* b = h->block;
  bool ok = true;
  const int32_t tag = int32_t(SA_GetBitsChecked(sa, 4, &ok));
  int32_t slot = -1;
  bool listed = true;
  // Without an explicit configuration, slots are handed out in order of arrival. Otherwise the tag
  // picks the slot; an unlisted tag is still parsed, to get past it in the stream, but gains no
  // references.
  if (h->implicit_config) {
    if (b->cc_count >= 8) return -3;
    slot = b->cc_count;
  } else {
    for (int i = 0; i < h->mc.ncch && i < 8; ++i)
      if (h->mc.cc_tag[i] == tag) slot = i;
    if (slot < 0) slot = 2, listed = false;
  }
  CouplingSlot& cc = b->cc[slot];
  cc.ind_sw = int32_t(SA_GetBitsChecked(sa, 1, &ok));
  const int coupled = int(SA_GetBitsChecked(sa, 3, &ok)) + 1;
  cc.num_targets = 0;
  int lists = 0;
  for (int c = 0; c < coupled; ++c) {
    const int32_t is_cpe = int32_t(SA_GetBitsChecked(sa, 1, &ok));
    const int32_t target_tag = int32_t(SA_GetBitsChecked(sa, 4, &ok));
    if (!ok) return -3;
    const int32_t t = ch_index(&h->mc, is_cpe, target_tag);
    auto add = [&](int32_t s, int32_t list) {
      // A pair can take two of the eight entries, so fewer than eight coupled elements may already
      // fill the table.
      if (cc.num_targets >= 8) return false;
      cc.target[cc.num_targets++] = {s, list};
      return true;
    };
    bool added = true;
    if (is_cpe) {
      // Both bits set give each channel of the pair its own gain list, neither set makes them
      // share one, and a single bit couples only that channel. A pair with both bits followed by a
      // single element thus uses lists 0, 1 and 2.
      const uint32_t l = SA_GetBitsChecked(sa, 1, &ok), r = SA_GetBitsChecked(sa, 1, &ok);
      if (l && r) {
        added = add(t, lists) && add(t + 1, lists + 1);
        lists += 2;
      } else if (!l && !r) {
        added = add(t, lists) && add(t + 1, lists);
        lists += 1;
      } else {
        added = add(l ? t : t + 1, lists);
        lists += 1;
      }
    } else {
      added = add(t, lists);
      lists += 1;
    }
    // A pair also occupies slot t + 1, so its first slot may be at most 7.
    if (!added || t < 0 || t > 8 || (is_cpe && t > 7)) return -3;
  }
  cc.domain = int32_t(SA_GetBitsChecked(sa, 1, &ok));
  const int32_t sign = int32_t(SA_GetBitsChecked(sa, 1, &ok));
  // The two bits choose the gain step: 2^(1/8), 2^(1/4), 2^(1/2) or 2.
  const double scale = kGainScale[SA_GetBitsChecked(sa, 2, &ok) & 3];
  if (!ok) return -3;
  ChannelSlot* ch = &cc.ch;
  std::memset(ch->spec, 0, sizeof(ch->spec));
  int32_t quant[1024];
  if (!ReadIndividualChannelStream(h, ch, quant)) return -3;
  const IcsInfo& ics = ch->ics;
  // List 0 has no gain in the stream and is always 1, so reading starts with list 1.
  std::fill(std::begin(cc.gain[0]), std::end(cc.gain[0]), 1.0f);
  for (int list = 1; list < lists && list < 9; ++list) {
    // An independently switched channel has no flag bit here; reading one would shift everything
    // after it.
    const bool common = cc.ind_sw ? true : SA_GetBitsChecked(sa, 1, &ok) != 0;
    if (!ok) return -3;
    if (common) {
      const int32_t v = DecodeScaleFactorCodeword(sa);
      if (v < 0) return -3;
      // A codeword of 60 means unit gain. With the step 2^(1/8), v = 68 gives 2^(-8/8) = 0.5.
      std::fill(std::begin(cc.gain[list]), std::end(cc.gain[list]), float(std::pow(scale, 60 - v)));
      continue;
    }
    int32_t g = 0;
    float value = 1.0f;
    std::fill(std::begin(cc.gain[list]), std::end(cc.gain[list]), 0.0f);
    for (int grp = 0; grp < ics.num_window_groups; ++grp)
      for (int band = 0; band < ics.max_sfb; ++band) {
        const int idx = grp * ics.bands + band;
        if (ch->cb[idx] != ZERO_HCB) {
          const int32_t v = DecodeScaleFactorCodeword(sa);
          if (v < 0 || v > 120) return -3;
          // The running value carries on across bands and groups, and bands with codebook 0 send
          // no codeword. For g = 3 the gain is scale^-3 without sign, or -(scale^-1) with it.
          g += v - 60;
          // With gain_element_sign the lowest bit of the running value is the sign (set:
          // negative) and the rest the exponent.
          value = sign ? float(std::pow(scale, -(g >> 1)) * ((g & 1) ? -1.0 : 1.0)) : float(std::pow(scale, -g));
        }
        cc.gain[list][idx] = value;
      }
  }
  if (predict(h, ch) < 0) return -3;
  if (ch->tns_present)
    for (int w = 0; w < ics.num_windows; ++w)
      tns_decode_subblock(ch->spec + 128 * w, ics.max_sfb, ics.swb_offset, ics.window_sequence != EIGHT_SHORT,
                          &ch->tns[w], h->mc.profile, h->mc.sampling_frequency_index);
  // An independently switched coupling channel is synthesised once, into its own time buffer
  // with its own overlap.
  cc.time_ok = 1;
  // A failed synthesis does not fail the element here; it is kept in time_ok and reported as -9
  // when a target asks for the samples.
  if (cc.ind_sw)
    cc.time_ok = freq2time_adapt(b, ics.window_sequence, ics.window_shape, &ch->shape_prev, ch->spec, ch->overlap,
                                 ch->time) == 0;
  if (listed)
    for (int i = 0; i < cc.num_targets; ++i) {
      const int32_t t = cc.target[i].slot;
      // A target holds at most eight references per block; reset_tools_block() empties the lists.
      if (b->num_refs[t] >= 8) return -3;
      b->refs[t][b->num_refs[t]++] = {slot, cc.target[i].list};
    }
  // The count moves on last, so an element that failed earlier does not use up a slot.
  if (h->implicit_config) b->cc_count++;
  return 1;
}

void coupling_DOMbeforeTNS(QvaacdDecoder* h, int32_t slot) { couple(h, slot, 0); }
void coupling_DOMafterTNS(QvaacdDecoder* h, int32_t slot) { couple(h, slot, 1); }

// Adds into the target's time buffer, which must already hold this block's synthesised samples.
int32_t coupling_IndependentlySwitching(QvaacdDecoder* h, int32_t slot) {
  BlockData* b = h->block;
  for (int i = 0; i < b->num_refs[slot]; ++i) {
    const CouplingRef& r = b->refs[slot][i];
    const CouplingSlot& cc = b->cc[r.cc];
    if (!cc.ind_sw) continue;
    if (!cc.time_ok) return -9;
    // One gain serves the whole block: for these channels getcc() fills each list with a single
    // value, so entry 0 stands for all.
    const float gain = cc.gain[r.list][0];
    float* out = b->slot[slot].time;
    for (int n = 0; n < 1024; ++n) out[n] += gain * cc.ch.time[n];
  }
  return 0;
}

// Reads one record and returns its length in bytes, or -1 when the bits run out. n starts at 1 for
// the byte holding the presence flags; a record with three bands and no other options gives 1 + 1
// + 3 + 3 = 8.
int32_t dynamic_range_info(QvaacdDecoder* h, int32_t count) {
  SA* sa = h->sa;
  BlockData* b = h->block;
  bool ok = true;
  DrcRecord d = {};
  int32_t n = 1;
  bool other_program = false;
  if (SA_GetBitsChecked(sa, 1, &ok)) {
    const int32_t tag = int32_t(SA_GetBitsChecked(sa, 4, &ok));
    SA_GetBitsChecked(sa, 4, &ok);
    // A record for another program is still read to its end, so that the returned length is right,
    // and then dropped. A negative selected_program accepts every tag.
    other_program = h->selected_program >= 0 && tag != h->selected_program;
    ++n;
  }
  d.excluded_chns_present = int32_t(SA_GetBitsChecked(sa, 1, &ok));
  if (d.excluded_chns_present) {
    // Groups of seven channels while additional_excluded_chns is set: every group is read; the
    // record keeps the first nine channels.
    int channel = 0;
    uint32_t more;
    do {
      for (int i = 0; i < 7; ++i, ++channel) {
        const uint8_t bit = uint8_t(SA_GetBitsChecked(sa, 1, &ok));
        if (channel < 9) d.exclude[channel] = bit;
      }
      more = SA_GetBitsChecked(sa, 1, &ok);
      // Testing ok ends the loop when the data runs out.
      ++n;
    } while (ok && more);
  }
  d.num_bands = 1;
  // Without band data, one band covers everything: 4 * (255 + 1) = 1024 lines.
  d.band_top[0] = 255;
  if (SA_GetBitsChecked(sa, 1, &ok)) {
    d.num_bands += int32_t(SA_GetBitsChecked(sa, 4, &ok));
    SA_GetBitsChecked(sa, 4, &ok);  // drc_interpolation_scheme
    ++n;
    for (int i = 0; i < d.num_bands; ++i, ++n) d.band_top[i] = int32_t(SA_GetBitsChecked(sa, 8, &ok));
  }
  d.prog_ref_level_present = int32_t(SA_GetBitsChecked(sa, 1, &ok));
  if (d.prog_ref_level_present) {
    d.prog_ref_level = int32_t(SA_GetBitsChecked(sa, 7, &ok));
    SA_GetBitsChecked(sa, 1, &ok);
    ++n;
  }
  for (int i = 0; i < d.num_bands; ++i, ++n) {
    d.sgn[i] = int32_t(SA_GetBitsChecked(sa, 1, &ok));
    d.ctl[i] = int32_t(SA_GetBitsChecked(sa, 7, &ok));
  }
  if (!ok) return -1;
  if (other_program) return n;
  if (b->drc_count >= 3) {
    // A fourth record is refused, and the rest of its fill element passed over (a payload
    // counted as no bytes would never end the fill element).
    if (count > n && !SA_SeekBits(sa, uint64_t(count - n) * 8)) return -1;
    return std::max(count, n);
  }
  b->drc[b->drc_count++] = d;
  return n;
}

// Hands the block's records to the channels they cover. Returns 1 when two records claim the same
// channel, otherwise 0; with no records, the earlier bands and level stay in force.
int32_t map_drc_channels(QvaacdDecoder* h, const bool* present) {
  BlockData* b = h->block;
  if (b->drc_count == 0) return 0;
  // Channels in count order: present slots, then independently switched coupling channels.
  int order[kSlots + 8];
  int channels = 0;
  for (int s = 0; s < kSlots; ++s)
    if (present[s]) order[channels++] = s;
  const int slots = channels;
  // Coupling channels take part in the counting and the conflict check but receive no bands, hence
  // the -1.
  for (int c = 0; c < b->cc_count && c < 8; ++c)
    if (b->cc[c].ind_sw) order[channels++] = -1;
  // Channels from the tenth on have no exclusion flag in the record and count as covered.
  auto covers = [&](const DrcRecord& d, int i) { return !d.excluded_chns_present || i >= 9 || !d.exclude[i]; };
  bool applicable[3] = {};
  int count = 0, last = -1;
  for (int r = 0; r < b->drc_count; ++r) {
    for (int i = 0; i < channels; ++i) applicable[r] = applicable[r] || covers(b->drc[r], i);
    if (applicable[r]) ++count, last = r;
  }
  if (count == 0) return 0;
  auto copy = [&](const DrcRecord& d, int s) {
    DrcBands& t = b->drc_bands[s];
    t.num_bands = d.num_bands;
    for (int i = 0; i < d.num_bands; ++i) t.band_top[i] = d.band_top[i], t.sgn[i] = d.sgn[i], t.ctl[i] = d.ctl[i];
    if (d.num_bands == 1) t.band_top[0] = 255;
  };
  if (count == 1 && !b->drc[last].excluded_chns_present) {
    if (b->drc[last].prog_ref_level_present) b->prog_ref_level = b->drc[last].prog_ref_level;
    for (int i = 0; i < slots; ++i) copy(b->drc[last], order[i]);
    return 0;
  }
  // Conflicts are looked for before anything is copied, so a refused block leaves bands and level
  // as they were.
  for (int i = 0; i < channels; ++i) {
    int n = 0;
    for (int r = 0; r < b->drc_count; ++r) n += applicable[r] && covers(b->drc[r], i);
    if (n > 1) return 1;
  }
  for (int r = 0; r < b->drc_count; ++r) {
    if (!applicable[r]) continue;
    if (b->drc[r].prog_ref_level_present) b->prog_ref_level = b->drc[r].prog_ref_level;
    for (int i = 0; i < slots; ++i)
      if (covers(b->drc[r], i)) copy(b->drc[r], order[i]);
  }
  return 0;
}

void apply_drc(QvaacdDecoder* h, int32_t slot) {
  if (!h->drc_on || slot < 0 || slot >= kSlots) return;
  BlockData* b = h->block;
  const DrcBands& d = b->drc_bands[slot];
  // Level 108 gives a factor of 1, and each 24 steps below it halve the signal: level 84 gives
  // 0.5.
  const float norm = float(std::pow(0.5, (108 - b->prog_ref_level) / 24.0));
  float* spec = b->slot[slot].spec;
  // Band tops count four lines of the long spectrum; the eight short windows, stored one after
  // another, each hold the same frequencies in an eighth of the lines.
  const bool short_windows = b->slot[slot].ics.window_sequence == EIGHT_SHORT;
  const int windows = short_windows ? 8 : 1, shift = short_windows ? 3 : 0;
  int from = 0;
  for (int i = 0; i < d.num_bands; ++i) {
    const int to = std::min(4 * (d.band_top[i] + 1), 1024);
    // A control value of 24 at full cut or boost is a factor of two: 2^-1 with sgn set, 2^1
    // without.
    const double e = d.sgn[i] ? -d.ctl[i] * double(h->drc_cut) / 24 : d.ctl[i] * double(h->drc_boost) / 24;
    const float factor = norm * float(std::exp2(e));
    for (int w = 0; w < windows; ++w)
      for (int k = from >> shift; k < to >> shift; ++k) spec[(w << (10 - shift)) + k] *= factor;
    // Keeping the maximum means that a top lower than an earlier one scales no line twice.
    from = std::max(from, to);
  }
}

// Must run before a block's elements are parsed, or references and records of the last block would
// be applied again. Only the counts are cleared, since nothing past them is read.
void reset_tools_block(BlockData* b) {
  b->drc_count = 0;
  b->cc_count = 0;
  std::memset(b->num_refs, 0, sizeof(b->num_refs));
}

void reset_tools_stream(BlockData* b) {
  for (auto& s : b->slot) reset_pred_states(&s);
  for (auto& c : b->cc) {
    reset_pred_states(&c.ch);
    std::memset(c.ch.spec, 0, sizeof(c.ch.spec));
  }
  // Together with the single band of zero control below, this makes apply_drc() multiply by 1
  // until a record arrives.
  b->prog_ref_level = 108;
  for (auto& d : b->drc_bands) d = {1, {255}, {0}, {0}};
  reset_tools_block(b);
}

}  // namespace tolva::aacd
