// Bit reader access, ADTS and ADIF headers, program configuration elements, the CRC-16 of
// protected ADTS frames and the channel map that places decoded channels in eight slots.
#include <cstring>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/qvaacd.h"

// Parses ADTS and ADIF headers and program configurations from the bit reader, and maintains the
// map from channel elements to output slots. Headers set the sampling index and object type in the
// handle; a program configuration also builds the map in h->mc and clears implicit_config. For
// each frame reset_mc_info must run before the elements are read, and chn_config then gives each
// channel element its slot: from the fixed map when a configuration was taken, otherwise by order
// of arrival. The CRC register h->crc is carried from call to call, so bit ranges have to be added
// in stream order.
extern "C" uint16_t ISOAACDEC_compute_CRC16_with_padding(uint16_t crc, const uint8_t* data, uint32_t available_bits,
                                                         uint32_t bit_offset, uint32_t length) {
  // Without any data bit the register comes back untouched: the zero padding is not run through it
  // either.
  if (!data || available_bits <= bit_offset) return crc;
  // Both counts start at data, so the bits before bit_offset are taken off. With 24 available,
  // offset 3 and length 30, 21 data bits are followed by 9 zeros; with length 10 only the first 10
  // bits count.
  uint32_t from_data = available_bits - bit_offset;
  if (from_data > length) from_data = length;
  uint32_t reg = crc;
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t bit = 0;
    if (i < from_data) {
      uint32_t pos = bit_offset + i;
      bit = (data[pos >> 3] >> (7 - (pos & 7))) & 1;
    }
    uint32_t top = ((reg >> 15) & 1) ^ bit;
    reg = (reg << 1) & 0xFFFF;
    if (top) reg ^= 0x8005;
  }
  return static_cast<uint16_t>(reg);
}

namespace qvx_aac_dec {

// Reads at most 16 bits, so the failure value 0xFFFFFFFF can't be mistaken for a value that was
// read.
uint32_t getbits(DecoderHandle* h, int n, int* ok) {
  uint32_t v = 0;
  if (n < 0 || n > 16 || !h->bs.get(n, &v)) {
    *ok = 0;
    return 0xFFFFFFFFu;
  }
  *ok = 1;
  return v;
}

// Goes bit by bit and so has no 16-bit limit, but beyond 32 bits the earliest ones are shifted out
// of the result. A count of zero or less gives 0 with *ok set; 0 is also the failure value, so
// callers have to look at *ok.
uint32_t get_value(DecoderHandle* h, int n, int* ok) {
  uint32_t v = 0;
  *ok = 1;
  for (int i = 0; i < n; ++i) {
    uint32_t b;
    if (!h->bs.get(1, &b)) {
      *ok = 0;
      return 0;
    }
    v = (v << 1) | b;
  }
  return v;
}

// CRC over the bits [start, end) of the current window, padded with zeros (or cut) to length.
void crc_add_bits(DecoderHandle* h, uint32_t start, uint32_t end, uint32_t length) {
  if (end <= start) return;
  // The pointer can only name a whole byte, so the remaining 0 to 7 bits go into offset and are
  // counted in the available bits as well. For start 13 and end 40 it is byte 1, offset 5 and 32
  // available bits, which leaves the 27 wanted.
  const uint8_t* p = h->bs.window + (start >> 3);
  uint32_t offset = start & 7;
  h->crc = ISOAACDEC_compute_CRC16_with_padding(h->crc, p, offset + (end - start), offset, length);
}

namespace {

void infoinit_for_index(DecoderHandle* h, int32_t sfi) {
  // The band layouts are read straight from the rate table (band_offsets); changing the index
  // is all that re-deriving them takes.
  h->sampling_frequency_index = sfi;
}

// Reserves one slot, or two adjacent ones for a pair, and returns the first. Front channels use
// slots 0 to 2, back channels 3 and 4, the LFE 5. Each check comes before its counter is changed,
// so a refused element (-1) leaves the map as it was.
int32_t enter_chn(MC_Info* mip, int32_t cpe, int32_t tag, int32_t common_window, int32_t position) {
  int32_t nch = cpe ? 2 : 1;
  int32_t first;
  switch (position) {
    case 0:  // front
      if (mip->nfch + nch > 3) return -1;
      if (mip->nfch == 0) {
        // Slot 0 is the centre. It is taken only when the number of leading single elements
        // (nfsce) is odd: one single then a pair gives 0, 1 and 2, while two singles give 1 and 2.
        first = (!cpe && (mip->nfsce & 1)) ? 0 : 1;
      } else {
        // Next free front slot: after the centre when it is present, else after slot 1.
        first = (mip->ch_info[0].present ? 0 : 1) + mip->nfch;
      }
      // The channel count alone is not enough: a pair in slots 1 and 2 followed by a single passes
      // the first check with 3 channels, but its slot would be 3, which belongs to the back
      // channels.
      if (first + nch > 3) return -1;
      mip->nfch += nch;
      break;
    case 1:  // side elements are not supported
      return -1;
    case 2:  // back
      if (mip->nbch + nch > 2) return -1;
      first = 3 + mip->nbch;
      mip->nbch += nch;
      break;
    case 3:  // LFE
      if (cpe || mip->nlch + 1 > 1) return -1;
      first = 5 + mip->nlch;
      mip->nlch += 1;
      break;
    default:
      return -1;
  }
  for (int32_t i = 0; i < nch; ++i) {
    ChInfo& c = mip->ch_info[first + i];
    c.present = 1;
    c.tag = tag;
    c.cpe = cpe;
    c.common_window = common_window;
    c.is_present = 0;
  }
  if (cpe) {
    ChInfo& l = mip->ch_info[first];
    ChInfo& r = mip->ch_info[first + 1];
    l.ch_is_left = 1;
    l.paired_ch = first + 1;
    r.ch_is_left = 0;
    r.paired_ch = first;
    l.widx = first;
    // widx names the slot whose window info a channel is decoded with. With a common window the
    // right channel shares the left one's; otherwise it has its own.
    r.widx = common_window ? first : first + 1;
  } else {
    ChInfo& c = mip->ch_info[first];
    c.ch_is_left = 1;
    c.paired_ch = first;
    c.widx = first;
  }
  mip->nch += nch;
  return first;
}

}  // namespace

void reset_mc_info(DecoderHandle* h, MC_Info* mip) {
  // The coupling links are entered anew by each frame's coupling elements, also when the map
  // itself is kept. Without this the counts would grow from frame to frame until getcc refuses
  // them at 8.
  for (auto& c : mip->ch_info) c.ncch = 0;
  if (!h->implicit_config) return;
  mip->nch = mip->nfch = mip->nsch = mip->nbch = mip->nlch = mip->ncch = 0;
  // nfsce is counted during frame 0 only and kept afterwards, because enter_chn needs it before a
  // later frame's first element is placed.
  if (h->frame_counter == 0) {
    mip->nfsce = 0;
    h->pair_seen = 0;
  }
  for (auto& c : mip->ch_info) {
    c.present = c.cpe = c.ch_is_left = c.paired_ch = c.widx = c.is_present = 0;
  }
}

// Compares only the pair flag and the tag, so a single channel and an LFE with equal tags look the
// same here; the lowest slot wins.
int32_t ch_index(const MC_Info* mip, int32_t cpe, int32_t tag) {
  for (int32_t i = 0; i < kSlots; ++i) {
    const ChInfo& c = mip->ch_info[i];
    if (c.present && c.cpe == cpe && c.tag == tag) return i;
  }
  return -1;
}

int32_t chn_config(DecoderHandle* h, int32_t id, int32_t tag, int32_t common_window, MC_Info* mip) {
  if (h->implicit_config) {
    if (id == ID_SCE || id == ID_CPE) {
      int32_t cpe = id == ID_CPE;
      // The channels placed so far decide the position. For single, pair, pair, LFE the count is
      // 0, 1 and 3 before the first three, giving slot 0, slots 1 and 2, then back slots 3 and 4;
      // the LFE goes to 5.
      if (mip->nch <= 2) {
        if (cpe) {
          h->pair_seen = 1;
        } else if (h->frame_counter == 0 && !h->pair_seen) {
          mip->nfsce += 1;
        }
        return enter_chn(mip, cpe, tag, common_window, 0);
      }
      if (mip->nch <= 4) return enter_chn(mip, cpe, tag, common_window, 2);
      return -1;
    }
    if (id == ID_LFE) return enter_chn(mip, 0, tag, 0, 3);
    return -1;
  }
  int32_t cpe = id == ID_CPE;
  int32_t slot = ch_index(mip, cpe, tag);
  // An LFE whose tag equals the centre's finds the centre first, and is sent on to the LFE slot.
  if (id == ID_LFE && slot == 0) slot = 5;
  if (slot < 0) {
    if (cpe) return -1;
    // A single element the configuration doesn't list is still decoded, into a slot enter_chn
    // never hands out, so that the reader gets past it without touching the configured channels. A
    // pair would need two such slots and fails.
    slot = 7;
    ChInfo& c = mip->ch_info[7];
    c.present = 1;
    c.tag = tag;
    c.cpe = 0;
    c.ch_is_left = 1;
    c.paired_ch = 7;
    c.widx = 7;
    return slot;
  }
  ChInfo& c = mip->ch_info[slot];
  c.common_window = common_window;
  if (cpe) {
    ChInfo& r = mip->ch_info[c.paired_ch];
    r.common_window = common_window;
    // Whether a pair shares its window can change with every frame, while the map stays, so the
    // right channel's window slot is chosen again each time.
    r.widx = common_window ? slot : c.paired_ch;
  }
  return slot;
}

// Rebuilds the map from nothing. A failure can leave mip half filled, with the handle's object
// type and sampling index already changed, so the caller passes a copy and restores those two
// itself.
int32_t enter_mc_info(DecoderHandle* h, MC_Info* mip, const ProgConfig* pc) {
  int32_t keep_ncch[kSlots];
  for (int i = 0; i < kSlots; ++i) keep_ncch[i] = mip->ch_info[i].ncch;
  mip->nch = mip->nfch = mip->nsch = mip->nbch = mip->nlch = mip->ncch = 0;
  for (auto& c : mip->ch_info) std::memset(&c, 0, sizeof(c));
  for (int i = 0; i < kSlots; ++i) mip->ch_info[i].ncch = keep_ncch[i];
  mip->profile = pc->profile;
  h->object_type = pc->profile;
  if (pc->sampling_rate_idx != h->sampling_frequency_index) infoinit_for_index(h, pc->sampling_rate_idx);
  mip->sampling_rate_idx = pc->sampling_rate_idx;
  mip->nfsce = 0;
  // The leading singles have to be counted before the first is placed, as their parity decides
  // whether slot 0 is used.
  for (int i = 0; i < pc->front.num_ele && !pc->front.ele_is_cpe[i]; ++i) mip->nfsce++;
  for (int i = 0; i < pc->front.num_ele; ++i)
    if (enter_chn(mip, pc->front.ele_is_cpe[i], pc->front.ele_tag[i], 0, 0) < 0) return -1;
  for (int i = 0; i < pc->side.num_ele; ++i)
    if (enter_chn(mip, pc->side.ele_is_cpe[i], pc->side.ele_tag[i], 0, 1) < 0) return -1;
  for (int i = 0; i < pc->back.num_ele; ++i)
    if (enter_chn(mip, pc->back.ele_is_cpe[i], pc->back.ele_tag[i], 0, 2) < 0) return -1;
  for (int i = 0; i < pc->lfe.num_ele; ++i)
    if (enter_chn(mip, 0, pc->lfe.ele_tag[i], 0, 3) < 0) return -1;
  mip->ncch = pc->coupling.num_ele;
  for (int i = 0; i < pc->coupling.num_ele; ++i) {
    mip->cch_tag[i] = pc->coupling.ele_tag[i];
    mip->cc_ind[i] = pc->coupling.ele_is_cpe[i];
  }
  return 0;
}

// Returns the program's tag, or -1. *p and the channel map are written only when the program is
// the selected one and its map could be built; for another program the tag is returned and *p
// stays as it was.
int32_t get_prog_config(DecoderHandle* h, ProgConfig* p) {
  BitReader& bs = h->bs;
  uint32_t v[12];
  ProgConfig pc;
  std::memset(&pc, 0, sizeof(pc));
  auto rd = [&](int n, uint32_t* out) { return bs.get(n, out); };
  uint32_t tag;
  if (!rd(4, &tag) || !rd(2, &v[0]) || !rd(4, &v[1]) || !rd(4, &v[2]) || !rd(4, &v[3]) || !rd(4, &v[4]) ||
      !rd(2, &v[5]) || !rd(3, &v[6]) || !rd(4, &v[7]))
    return -1;
  pc.profile = v[0];
  pc.sampling_rate_idx = v[1];
  pc.front.num_ele = v[2];
  pc.side.num_ele = v[3];
  pc.back.num_ele = v[4];
  pc.lfe.num_ele = v[5];
  pc.data.num_ele = v[6];
  pc.coupling.num_ele = v[7];
  uint32_t b;
  if (!rd(1, &b)) return -1;
  pc.mono_mix.present = b;
  if (b && !rd(4, &v[8])) return -1;
  if (b) pc.mono_mix.ele_tag = v[8];
  if (!rd(1, &b)) return -1;
  pc.stereo_mix.present = b;
  if (b && !rd(4, &v[8])) return -1;
  if (b) pc.stereo_mix.ele_tag = v[8];
  if (!rd(1, &b)) return -1;
  pc.matrix_mix.present = b;
  if (b) {
    if (!rd(2, &v[8]) || !rd(1, &v[9])) return -1;
    pc.matrix_mix.ele_tag = v[8];
    pc.matrix_mix.pseudo_enab = v[9];
  }
  auto list = [&](EleList& l, bool has_flag) {
    for (int i = 0; i < l.num_ele; ++i) {
      uint32_t f = 0, t;
      if (has_flag && !rd(1, &f)) return false;
      if (!rd(4, &t)) return false;
      // For coupling elements this bit is no pair flag: enter_mc_info copies it to cc_ind.
      l.ele_is_cpe[i] = f;
      l.ele_tag[i] = t;
    }
    return true;
  };
  if (!list(pc.front, true) || !list(pc.side, true) || !list(pc.back, true) || !list(pc.lfe, false) ||
      !list(pc.data, false) || !list(pc.coupling, true))
    return -1;
  bs.byte_align();
  uint32_t ncomment;
  if (!rd(8, &ncomment)) return -1;
  for (uint32_t i = 0; i < ncomment; ++i) {
    uint32_t c;
    if (!rd(8, &c)) return -1;
    pc.comments[i] = static_cast<char>(c);
  }
  // The 8-bit count is at most 255, so the terminator lands at index 255 at the latest.
  pc.comments[ncomment < 255 ? ncomment : 255] = 0;

  if (h->adts_mode &&
      (pc.profile != static_cast<int32_t>(h->adts.profile) ||
       pc.sampling_rate_idx != static_cast<int32_t>(h->adts.sampling_frequency_index)))
    return -1;
  if (pc.side.num_ele || pc.coupling.num_ele || pc.mono_mix.present || pc.stereo_mix.present) return -1;
  if (pc.sampling_rate_idx > 11) return -1;

  // A negative selected_program means none is chosen yet, and the first configuration to pass the
  // checks above becomes the selection.
  if (h->selected_program < 0) h->selected_program = static_cast<int32_t>(tag);
  if (static_cast<int32_t>(tag) != h->selected_program) return static_cast<int32_t>(tag);
  MC_Info trial = h->mc;
  int32_t saved_sfi = h->sampling_frequency_index, saved_obj = h->object_type;
  if (enter_mc_info(h, &trial, &pc) < 0) {
    h->sampling_frequency_index = saved_sfi;
    h->object_type = saved_obj;
    return -1;
  }
  h->mc = trial;
  *p = pc;
  // From here on chn_config looks elements up instead of placing them, and reset_mc_info keeps the
  // map between frames.
  h->implicit_config = 0;
  return static_cast<int32_t>(tag);
}

int32_t get_adts_header(DecoderHandle* h, const uint8_t* view) {
  BitReader r;
  // The 15 fields take 56 bits, or 7 bytes, and the optional CRC 2 more.
  r.set(view, 9);
  AdtsHeader a{};
  // The order here must match widths below, entry by entry. Everything is read into a local
  // header, so a rejected one (nonzero return) leaves the handle unchanged.
  uint32_t* f[] = {&a.syncword, &a.id, &a.layer, &a.protection_absent, &a.profile, &a.sampling_frequency_index,
                   &a.private_bit, &a.channel_configuration, &a.original_copy, &a.home, &a.copyright_id_bit,
                   &a.copyright_id_start, &a.frame_length, &a.adts_buffer_fullness,
                   &a.number_of_raw_data_blocks_in_frame};
  const int widths[] = {12, 1, 2, 1, 2, 4, 1, 3, 1, 1, 1, 1, 13, 11, 2};
  for (int i = 0; i < 15; ++i)
    if (!r.get(widths[i], f[i])) return 6;
  if (!a.protection_absent && !r.get(16, &a.crc_check)) return 6;
  if (a.syncword != 0xFFF) return 1;
  if (a.layer != 0) return 3;
  if (a.profile == 3) return 4;
  // The index is used to read kSampRateInfo below, so it has to be checked first.
  if (a.sampling_frequency_index > 11) return 5;
  a.layer = 0;
  h->adts = a;
  h->object_type = static_cast<int32_t>(a.profile);
  h->mc.profile = h->object_type;
  if (static_cast<int32_t>(a.sampling_frequency_index) != h->sampling_frequency_index)
    infoinit_for_index(h, static_cast<int32_t>(a.sampling_frequency_index));
  h->mc.sampling_rate_idx = h->sampling_frequency_index;
  if (h->frame_counter == 0) h->mc.sampling_rate = kSampRateInfo[h->sampling_frequency_index].samp_rate;
  return 0;
}

// Returns 1 when the selected program's configuration was found, 0 when the header was read
// without it, and -1 on an error, which can leave h->adif partly filled.
int32_t get_adif_header(DecoderHandle* h) {
  BitReader& bs = h->bs;
  AdifHeader& a = h->adif;
  std::memset(&a, 0, sizeof(a));
  uint32_t v;
  for (int i = 0; i < 4; ++i) {
    if (!bs.get(8, &v)) return -1;
    a.adif_id[i] = static_cast<char>(v);
  }
  if (std::memcmp(a.adif_id, "ADIF", 4) != 0) return -1;
  if (!bs.get(1, &v)) return -1;
  a.copy_id_present = v;
  if (v) {
    for (int i = 0; i < 9; ++i) {
      if (!bs.get(8, &v)) return -1;
      a.copy_id[i] = static_cast<char>(v);
    }
  }
  if (!bs.get(1, &v)) return -1;
  a.original_copy = v;
  if (!bs.get(1, &v)) return -1;
  a.home = v;
  if (!bs.get(1, &v)) return -1;
  a.bitstream_type = v;
  if (!bs.get(23, &v)) return -1;
  a.bitrate = v;
  if (!bs.get(4, &v)) return -1;
  // The field holds the count less one: 0 stands for one configuration, 15 for sixteen.
  a.num_pce = static_cast<int32_t>(v) + 1;
  int32_t found = 0;
  for (int32_t i = 0; i < a.num_pce; ++i) {
    if (a.bitstream_type == 0) {
      if (!bs.get(20, &v)) return -1;
      a.buffer_fullness = v;
    } else {
      a.buffer_fullness = 0;
    }
    ProgConfig scratch;
    int32_t tag = get_prog_config(h, &scratch);
    if (tag < 0) return -1;
    // scratch is filled only for the selected program, so it may be read only inside this branch.
    // With tags 2 and 5 and nothing selected before, 2 is selected and kept, and 5 is merely read
    // past.
    if (tag == h->selected_program) {
      h->prog_config = scratch;
      if (h->frame_counter == 0) h->mc.sampling_rate = kSampRateInfo[h->sampling_frequency_index].samp_rate;
      found = 1;
    }
  }
  return found;
}

}  // namespace qvx_aac_dec
