// Raw data block decoding: the element loop, single channel / channel pair / LFE / coupling /
// data stream / program configuration / fill elements, noiseless decoding, inverse
// quantisation and scaling, and the capture of SBR payloads for the SBR stage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/qvaacd.h"
#include "tv-app/decoders/aac/simd.h"

namespace qvx_aac_dec {
namespace {

constexpr uint32_t kCrcFirstPart = 192;
constexpr uint32_t kCrcSecondChannel = 128;

bool get_ics_info(DecoderHandle* h, WinInfo* wi) {
  BitReader& bs = h->bs;
  uint32_t v;
  if (!bs.get(1, &v)) return false;  // ics_reserved_bit
  if (!bs.get(2, &v)) return false;
  wi->window_sequence = static_cast<uint8_t>(v);
  if (!bs.get(1, &v)) return false;
  wi->window_shape = static_cast<uint8_t>(v);
  wi->predictor_data_present = 0;
  if (wi->window_sequence == EIGHT_SHORT) {
    if (!bs.get(4, &v)) return false;
    wi->max_sfb = static_cast<uint8_t>(v);
    uint32_t grouping;
    if (!bs.get(7, &grouping)) return false;
    wi->num_groups = 1;
    wi->group_len[0] = 1;
    for (int w = 1; w < 8; ++w) {
      if (grouping & (1u << (7 - w))) {
        wi->group_len[wi->num_groups - 1]++;
      } else {
        wi->group_len[wi->num_groups++] = 1;
      }
    }
  } else {
    if (!bs.get(6, &v)) return false;
    wi->max_sfb = static_cast<uint8_t>(v);
    wi->num_groups = 1;
    wi->group_len[0] = 1;
    if (!bs.get(1, &v)) return false;
    wi->predictor_data_present = v;
    std::memset(wi->prediction_used, 0, sizeof(wi->prediction_used));
    if (v) {
      if (!bs.get(1, &v)) return false;
      wi->predictor_reset = v;
      wi->predictor_reset_group = 0;
      if (v) {
        if (!bs.get(5, &v)) return false;
        wi->predictor_reset_group = v;
      }
      int limit = std::min<int>(wi->max_sfb, kPredMaxBands[h->sampling_frequency_index]);
      for (int sfb = 0; sfb < limit; ++sfb) {
        if (!bs.get(1, &v)) return false;
        wi->prediction_used[sfb] = v;
      }
    } else {
      wi->predictor_reset = 0;
    }
  }
  int nbands;
  band_offsets(h, wi->window_sequence, &nbands);
  return wi->max_sfb <= nbands;
}

bool getmask(DecoderHandle* h, WinInfo* wi) {
  uint32_t v;
  if (!h->bs.get(2, &v)) return false;
  wi->ms_present = static_cast<uint8_t>(v);
  std::memset(wi->ms_used, 0, sizeof(wi->ms_used));
  if (v == 0) return true;
  if (v == 2) {
    std::memset(wi->ms_used, 1, sizeof(wi->ms_used));
    return true;
  }
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      uint32_t b;
      if (!h->bs.get(1, &b)) return false;
      wi->ms_used[g][sfb] = static_cast<uint8_t>(b);
    }
  }
  return true;
}

bool huffcb(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  BitReader& bs = h->bs;
  int nbands;
  band_offsets(h, wi->window_sequence, &nbands);
  const int bits = wi->window_sequence == EIGHT_SHORT ? 3 : 5;
  const uint32_t esc = (1u << bits) - 1;
  std::memset(ch->cb, 0, sizeof(ch->cb));
  for (int g = 0; g < wi->num_groups; ++g) {
    int k = 0;
    while (k < wi->max_sfb) {
      uint32_t cb, inc, len = 0;
      if (!bs.get(4, &cb)) return false;
      do {
        if (!bs.get(bits, &inc)) return false;
        len += inc;
      } while (inc == esc);
      if (k + static_cast<int>(len) > wi->max_sfb) return false;
      for (uint32_t i = 0; i < len; ++i) ch->cb[g][k + i] = static_cast<uint8_t>(cb);
      k += static_cast<int>(len);
      if (len == 0 && bs.left() == 0) return false;
    }
  }
  return true;
}

bool hufffac(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  BitReader& bs = h->bs;
  int32_t sf = ch->global_gain, is_pos = 0, noise = ch->global_gain - 90;
  bool noise_first = true;
  bool lc_tools = h->items[14] != 0;
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      int cb = ch->cb[g][sfb];
      int16_t value = 0;
      if (cb == ZERO_HCB) {
        value = 0;
      } else if (cb == RESERVED_HCB) {
        return false;
      } else if (cb == NOISE_HCB) {
        if (!lc_tools) return false;
        if (noise_first) {
          uint32_t v;
          if (!bs.get(9, &v)) return false;
          noise += static_cast<int32_t>(v) - 256;
          noise_first = false;
        } else {
          int32_t d = decode_huff_cw(&bs, 0);
          if (d < 0) return false;
          noise += d - 60;
        }
        value = static_cast<int16_t>(noise);
      } else if (cb == INTENSITY_HCB || cb == INTENSITY_HCB2) {
        int32_t d = decode_huff_cw(&bs, 0);
        if (d < 0) return false;
        is_pos += d - 60;
        value = static_cast<int16_t>(is_pos);
      } else {
        int32_t d = decode_huff_cw(&bs, 0);
        if (d < 0) return false;
        sf += d - 60;
        if (sf < 0 || sf > 255) return false;
        value = static_cast<int16_t>(sf);
      }
      ch->sf[g][sfb] = value;
    }
  }
  return true;
}

bool get_pulse(DecoderHandle* h, const WinInfo* wi) {
  PulseData& p = h->pulse;
  uint32_t v;
  if (!h->bs.get(1, &v)) return false;
  p.present = v;
  if (!v) return true;
  if (wi->window_sequence == EIGHT_SHORT) return false;
  if (!h->bs.get(2, &v)) return false;
  p.number_pulse = v + 1;
  if (!h->bs.get(6, &v)) return false;
  p.start_sfb = v;
  for (int i = 0; i < p.number_pulse; ++i) {
    uint32_t off, amp;
    if (!h->bs.get(5, &off) || !h->bs.get(4, &amp)) return false;
    p.offset[i] = off;
    p.amp[i] = amp;
  }
  return true;
}

bool get_tns(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  BitReader& bs = h->bs;
  const bool is_short = wi->window_sequence == EIGHT_SHORT;
  const int nwin = is_short ? 8 : 1;
  int nbands;
  band_offsets(h, wi->window_sequence, &nbands);
  for (int w = 0; w < nwin; ++w) {
    TnsWindow& tw = ch->tns[w];
    uint32_t v;
    if (!bs.get(is_short ? 1 : 2, &v)) return false;
    tw.n_filt = v;
    if (!v) continue;
    if (!bs.get(1, &v)) return false;
    tw.coef_res = v ? 4 : 3;
    int top = nbands;
    for (int f = 0; f < tw.n_filt; ++f) {
      TnsFilter& tf = tw.filt[f];
      uint32_t len, order;
      if (!bs.get(is_short ? 4 : 6, &len) || !bs.get(is_short ? 3 : 5, &order)) return false;
      tf.top = top;
      tf.bottom = std::max(top - static_cast<int>(len), 0);
      top = tf.bottom;
      tf.order = order;
      tf.direction = tf.compress = 0;
      if (!order) continue;
      if (!bs.get(1, &v)) return false;
      tf.direction = v;
      if (!bs.get(1, &v)) return false;
      tf.compress = v;
      int bits = tw.coef_res - tf.compress;
      for (uint32_t i = 0; i < order; ++i) {
        uint32_t c;
        if (!bs.get(bits, &c)) return false;
        int32_t s = static_cast<int32_t>(c);
        if (s & (1 << (bits - 1))) s -= 1 << bits;  // sign extension
        tf.coef[i] = static_cast<int16_t>(s);
      }
    }
  }
  return true;
}

// Values of each codeword index: 4 per index for books 1 to 4, 2 for the others (signed books
// already offset), and how many of them are nonzero (the sign bits an unsigned book's codeword is
// followed by), built once.
struct Unpacked {
  int8_t v[12][289][4];
  uint8_t nz[12][289];
};

const Unpacked& unpacked() {
  static const Unpacked u = [] {
    Unpacked t{};
    for (int cb = 1; cb <= 11; ++cb) {
      const int entries = cb <= 6 ? 81 : cb <= 8 ? 64 : cb <= 10 ? 169 : 289;
      for (int idx = 0; idx < entries; ++idx) {
        if (cb <= 4) {
          const int off = cb <= 2 ? 1 : 0;
          t.v[cb][idx][0] = static_cast<int8_t>(idx / 27 - off);
          t.v[cb][idx][1] = static_cast<int8_t>((idx / 9) % 3 - off);
          t.v[cb][idx][2] = static_cast<int8_t>((idx / 3) % 3 - off);
          t.v[cb][idx][3] = static_cast<int8_t>(idx % 3 - off);
        } else {
          const int mod = cb <= 6 ? 9 : cb <= 8 ? 8 : cb <= 10 ? 13 : 17;
          const int off = cb <= 6 ? 4 : 0;
          t.v[cb][idx][0] = static_cast<int8_t>(idx / mod - off);
          t.v[cb][idx][1] = static_cast<int8_t>(idx % mod - off);
        }
        for (int i = 0; i < 4; ++i) t.nz[cb][idx] += t.v[cb][idx][i] != 0;
      }
    }
    return t;
  }();
  return u;
}

// Sign bits of an unsigned codebook's nonzero values, one per value in order (1 negative); when
// the window runs out the signs stay positive.
inline void apply_signs(BitReader& bs, int32_t* v, int n) {
  int nz = 0;
  for (int i = 0; i < n; ++i) nz += v[i] != 0;
  if (!nz) return;
  uint32_t bits;
  if (!bs.get(nz, &bits)) return;
  for (int i = 0; i < n; ++i) {
    if (!v[i]) continue;
    if ((bits >> --nz) & 1) v[i] = -v[i];
  }
}

inline float band_scale(const DecoderHandle* h, int sf) {
  if (sf == 0) return 0.0f;
  if (static_cast<unsigned>(sf) < 256u) return h->pow2q[sf];
  return static_cast<float>(std::pow(2.0, 0.25 * (sf - 100)));
}

// |q|^(4/3) for the magnitudes an escape can give in a valid stream (below 8192), computed once
// as dequant computes the others.
struct Pow43Escapes {
  float v[8192];
};

const Pow43Escapes& pow43_escapes() {
  static const Pow43Escapes t = [] {
    Pow43Escapes p;
    for (int q = 0; q < 8192; ++q) p.v[q] = static_cast<float>(std::pow(static_cast<double>(q), 4.0 / 3.0));
    return p;
  }();
  return t;
}

inline float dequant(const DecoderHandle* h, int32_t v) {
  if (static_cast<uint32_t>(v + 127) <= 254u) return h->pow43_signed[v + 127];
  if (static_cast<uint32_t>(v + 8191) <= 16382u) {
    const float a = pow43_escapes().v[v < 0 ? -v : v];
    return v < 0 ? -a : a;
  }
  double a = std::pow(std::fabs(static_cast<double>(v)), 4.0 / 3.0);
  return static_cast<float>(v < 0 ? -a : a);
}

// The spectral books' lookup tables again with the values in the leaves, so that one table read
// gives a codeword's whole length and its values: bits 0 to 4 the codeword length, bits 5 to 7
// how many sign bits follow it (0 for a signed book), then the values, signed (already offset):
// four of 4 bits from bit 8 on for books 1 to 4, two of 8 bits from bit 8 on for the others.
// Sub-table entries stay as the shared tables have them. Built once from the shared tables.
// In an unsigned book's root table, a leaf whose codeword and sign bits both fit in the root's
// bits takes its signs from the rest of its index: it holds the signed values, the codeword's and
// the signs' length together, and no sign bits to follow, so that most codewords need no sign work
// (the same values and the same bits consumed as reading the signs after the codeword).
struct PackedLookups {
  std::vector<uint32_t> table[12];
  // The bit of a book's 1-bit codeword of four zero values (books 1 to 4), or -1 when it has none.
  int zero_quad_bit[12];
};

const PackedLookups& packed_lookups() {
  static const PackedLookups s = [] {
    PackedLookups t;
    const Unpacked& up = unpacked();
    const HuffLookup* books = huff_lookups();
    for (int cb = 1; cb <= 11; ++cb) {
      const bool is_signed = cb <= 2 || cb == 5 || cb == 6;
      t.table[cb].assign(books[cb].table, books[cb].table + books[cb].size);
      for (uint32_t& e : t.table[cb]) {
        if (e == 0 || (e & kHuffSubFlag)) continue;
        const int8_t* v = up.v[cb][e >> 8];
        uint32_t leaf = (e & 31) | (is_signed ? 0u : static_cast<uint32_t>(up.nz[cb][e >> 8]) << 5);
        if (cb <= 4) {
          for (int i = 0; i < 4; ++i) leaf |= (static_cast<uint32_t>(v[i]) & 15u) << (8 + 4 * i);
        } else {
          for (int i = 0; i < 2; ++i) leaf |= (static_cast<uint32_t>(v[i]) & 255u) << (8 + 8 * i);
        }
        e = leaf;
      }
      if (!is_signed) {
        const int root = books[cb].root_bits;
        for (uint32_t idx = 0; idx < (1u << root); ++idx) {
          uint32_t& e = t.table[cb][idx];
          if (e == 0 || (e & kHuffSubFlag)) continue;
          const int len = static_cast<int>(e & 31);
          int nz = static_cast<int>((e >> 5) & 7);
          if (nz == 0 || len + nz > root) continue;
          const uint32_t signs = (idx >> (root - len - nz)) & ((1u << nz) - 1);
          const int n = cb <= 4 ? 4 : 2, width = cb <= 4 ? 4 : 8;
          uint32_t leaf = static_cast<uint32_t>(len + nz);
          for (int i = 0; i < n; ++i) {
            const uint32_t field = (e >> (8 + width * i)) & ((1u << width) - 1);
            int32_t v = static_cast<int32_t>(field << (32 - width)) >> (32 - width);
            if (v != 0 && ((signs >> --nz) & 1)) v = -v;
            leaf |= (static_cast<uint32_t>(v) & ((1u << width) - 1)) << (8 + width * i);
          }
          e = leaf;
        }
      }
      // A 1-bit leaf of no values and no signs fills one half of the root table.
      const std::vector<uint32_t>& tb = t.table[cb];
      t.zero_quad_bit[cb] = cb > 4 ? -1 : tb.front() == 1 ? 0 : tb[(size_t{1} << books[cb].root_bits) - 1] == 1 ? 1 : -1;
    }
    t.zero_quad_bit[0] = -1;
    return t;
  }();
  return s;
}

// The last bytes of a window (from byte base on) followed by zeros, for the codewords too close to
// its end for 8-byte loads from the window itself. The last codewords of a frame are often the
// 1-bit all-zero codewords of books 1 and 2, many to a byte.
struct WindowTail {
  uint8_t bytes[32];
  uint32_t base;
  uint32_t bit_length;  // of the whole window

  explicit WindowTail(const BitReader& bs) {
    base = bs.length >= 16 ? bs.length - 16 : 0;
    bit_length = bs.length * 8;
    std::memset(bytes, 0, sizeof(bytes));
    if (bs.length > base) std::memcpy(bytes, bs.window + base, bs.length - base);
  }
};

// The next bits of the window in a register: buf holds them left-aligned, count of them valid (56
// to 63 after a refill; the bits below those are the window's next bits too, or zero). at is the
// first byte of the source not wholly inside the valid bits. A refill reads the 8 bytes at at, so
// it is only allowed while they lie inside the source; the load's address comes from the last
// refill, not from the codewords read since, so it does not wait on them. The source is the
// window, then, near its end, the zero-padded copy of its tail (base its first byte's place in the
// window): codewords read there may run past the window's end, which the caller checks.
struct BitCache {
  const uint8_t* src;
  uint32_t length;  // bytes of src
  uint32_t base;
  uint32_t at;
  uint64_t buf;
  int32_t count;
  bool in_tail;

  static uint64_t load(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  bool can_refill() const { return at + 8 <= length; }
  void refill() {
    buf |= load(src + at) >> count;
    at += static_cast<uint32_t>(63 - count) >> 3;
    count |= 56;
  }
  // Starts at bit position pos of the window (at or past base * 8); without 8 bytes of the source
  // there the cache stays empty (can_refill false).
  void seek(uint32_t pos) {
    at = (pos >> 3) - base;
    if (can_refill()) {
      buf = load(src + at) << (pos & 7);
      at += 7;
      count = 56 - static_cast<int32_t>(pos & 7);
    } else {
      buf = 0;
      count = -static_cast<int32_t>(pos & 7);
    }
  }
  // Moves to the tail copy at the same position; false when already there.
  bool enter_tail(const WindowTail& tail) {
    if (in_tail) return false;
    const uint32_t pos = position();
    src = tail.bytes;
    length = sizeof(tail.bytes);
    base = tail.base;
    in_tail = true;
    seek(pos);
    return true;
  }
  uint32_t position() const { return (at + base) * 8 - static_cast<uint32_t>(count); }
  void consume(uint32_t n) {
    buf <<= n;
    count -= static_cast<int32_t>(n);
  }
};

// One codeword of a spectral book and, for an unsigned book, its sign bits, from the cache (which
// holds at least the 20 bits the longest codeword and its signs take); false on an invalid
// codeword, which leaves the cache where the codeword began. The values land in v, signed.
template <int kValues, bool kSigned>
inline __attribute__((always_inline)) bool cached_codeword(BitCache& c, const uint32_t* table, int root_bits, int32_t* v) {
  uint32_t e = table[c.buf >> (64 - root_bits)];
  if (e & kHuffSubFlag) {
    const int sub = e & 31;
    e = table[((e & ~kHuffSubFlag) >> 5) + ((c.buf << root_bits) >> (64 - sub))];
  }
  if (e == 0) return false;
  const uint32_t len = e & 31;
#pragma GCC unroll 4
  for (int i = 0; i < kValues; ++i) {
    const int shift = kValues == 4 ? 20 - 4 * i : 16 - 8 * i;
    v[i] = static_cast<int32_t>(e << shift) >> (kValues == 4 ? 28 : 24);
  }
  if constexpr (!kSigned) {
    const uint32_t nz = (e >> 5) & 7;
    if (nz == 0) {  // no nonzero values, or their signs already in the leaf
      c.consume(len);
      return true;
    }
    // The sign bits right after the codeword (none when nz is 0). The first nonzero value takes the
    // highest of them. Without branches: whether a value is zero follows the data and would be
    // mispredicted often.
    uint32_t signs = static_cast<uint32_t>(((c.buf << len) >> (63 - nz)) >> 1);
#pragma GCC unroll 4
    for (int i = kValues - 1; i >= 0; --i) {
      const uint32_t used = v[i] != 0;
      const int32_t flip = -static_cast<int32_t>(signs & used);  // all ones to negate
      v[i] = (v[i] ^ flip) - flip;
      signs >>= used;
    }
    c.consume(len + nz);
  } else {
    c.consume(len);
  }
  return true;
}

// The escape of a value of magnitude 16 from the cache, refilled just before (56 bits or more):
// as getescape, for prefixes short enough that the whole escape lies in the cache. False when the
// prefix is longer (the caller then takes getescape).
inline bool cached_escape(BitCache& c, int32_t* q) {
  if ((~c.buf >> 38) == 0) return false;  // 26 one-bits or more
  const int n = __builtin_clzll(~c.buf);
  const uint32_t m = static_cast<uint32_t>((c.buf << (n + 1)) >> (64 - (n + 4))) + (1u << (n + 4));
  c.consume(static_cast<uint32_t>(2 * n + 5));
  *q = *q < 0 ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
  return true;
}

inline void store_values(const DecoderHandle* h, const int32_t* v, int n, bool esc, float scale, float* c) {
  const float* p43 = h->pow43_signed + 127;
  for (int i = 0; i < n; ++i) c[i] = (esc ? dequant(h, v[i]) : p43[v[i]]) * scale;
}

// One band of one window by the general reader alone, from bs.consumed on: for the bands that run
// near the window's end, where a codeword, its signs or an escape may run past it (the reader then
// fails the codeword, or leaves its signs positive, as the stream's end demands).
template <bool kDirect>
__attribute__((noinline)) bool general_band(const DecoderHandle* h, BitReader& bs, int cb, int start, int end,
                                            float scale, float* c, int32_t* q) {
  const Unpacked& up = unpacked();
  const bool is_signed = cb <= 2 || cb == 5 || cb == 6;
  const int n = cb <= 4 ? 4 : 2;
  for (int k = start; k < end; k += n) {
    int32_t v[4];
    const int32_t idx = decode_huff_cw(&bs, cb);
    if (idx < 0) return false;
    for (int i = 0; i < n; ++i) v[i] = up.v[cb][idx][i];
    if (!is_signed) apply_signs(bs, v, n);
    if (cb == ESC_HCB && (!getescape(&bs, &v[0]) || !getescape(&bs, &v[1]))) return false;
    if (kDirect) {
      store_values(h, v, n, cb == ESC_HCB, scale, c + k);
    } else {
      for (int i = 0; i < n; ++i) q[k + i] = v[i];
    }
  }
  return true;
}

// The escape of *q (magnitude 16) by getescape at the cache's position; the cache moves past it.
__attribute__((noinline)) bool general_escape(BitReader& bs, BitCache& c, int32_t* q) {
  bs.consumed = c.position();
  if (!getescape(&bs, q)) return false;
  c.seek(bs.consumed);
  return true;
}

// The lines [start, end) of one band and window from the cache, four at a time: books 1 to 4 one
// codeword of four values per refill, books 5 to 10 (magnitudes up to 12, so the values index the
// table directly) two codewords of two values per refill, book 11 one codeword per refill and
// each escape from a refilled cache or, for a long prefix, by getescape. A band read from the tail
// copy that ran past the window's end, or failed there, is read again by the general reader from
// its start. Failures leave bs at the failing codeword or where getescape stopped.
template <int kValues, bool kSigned, bool kEsc, bool kDirect>
inline __attribute__((always_inline)) bool band_values(const DecoderHandle* h, BitReader& bs, BitCache& cache, const WindowTail& tail,
                                                       const PackedLookups& pl, int cb, int start, int end, float scale,
                                                       float* c, int32_t* q) {
  if (start >= end) return true;
  const uint32_t* table = pl.table[cb].data();
  const int root_bits = huff_lookups()[cb].root_bits;
  const float* p43 = h->pow43_signed + 127;
  const uint32_t band_start = cache.position();
  BitCache bits = cache;  // a copy whose address never leaves this function, kept in registers
  bool ok = true;
  const int zero_bit = kValues == 4 ? pl.zero_quad_bit[cb] : -1;
  for (int k = start; k < end && ok; k += 4) {
    int32_t v[4];
    if (__builtin_expect(!bits.can_refill(), 0) && !bits.enter_tail(tail)) {
      ok = false;  // far past the window's end
      break;
    }
    bits.refill();
    if constexpr (kValues == 4) {
      if (zero_bit >= 0) {
        // A run of the 1-bit codewords of four zeros (most of a quiet band) leaves the lines at
        // their zeros; up to 36 of them at a time, so that one codeword more fits after a refill.
        const uint64_t lead = zero_bit ? ~bits.buf : bits.buf;
        int run = lead ? __builtin_clzll(lead) : 64;
        run = std::min({run, 36, (end - k) / 4});
        bits.consume(static_cast<uint32_t>(run));
        k += 4 * run;
        if (k >= end) break;
        if (run) {
          if (__builtin_expect(!bits.can_refill(), 0) && !bits.enter_tail(tail)) {
            ok = false;
            break;
          }
          bits.refill();
        }
      }
      ok = cached_codeword<4, kSigned>(bits, table, root_bits, v);
    } else if constexpr (!kEsc) {
      ok = cached_codeword<2, kSigned>(bits, table, root_bits, v) &&
           cached_codeword<2, kSigned>(bits, table, root_bits, v + 2);
    } else {
      ok = cached_codeword<2, false>(bits, table, root_bits, v);
      for (int j = 0; j < 4 && ok; j += 2) {
        if (j == 2) {
          if (__builtin_expect(!bits.can_refill(), 0) && !bits.enter_tail(tail)) {
            ok = false;
            break;
          }
          bits.refill();
          ok = cached_codeword<2, false>(bits, table, root_bits, v + 2);
          if (!ok) break;
        }
        for (int i = j; i < j + 2 && ok; ++i) {
          if (v[i] != 16 && v[i] != -16) continue;
          if (__builtin_expect(!bits.can_refill(), 0) && !bits.enter_tail(tail)) {
            ok = false;
            break;
          }
          bits.refill();
          if (cached_escape(bits, &v[i])) continue;
          // A long prefix: by getescape on the window (never past its end).
          if (bits.in_tail) {
            ok = false;
            break;
          }
          BitCache t = bits;
          if (!general_escape(bs, t, &v[i])) return false;
          bits = t;
        }
      }
    }
    if (!ok) break;
    if (kDirect) {
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) c[k + i] = (kEsc ? dequant(h, v[i]) : p43[v[i]]) * scale;
    } else {
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) q[k + i] = v[i];
    }
  }
  if (ok && !(bits.in_tail && bits.position() > tail.bit_length)) {
    cache = bits;
    return true;
  }
  if (!bits.in_tail) {
    // An invalid codeword inside the window: the reader stops where it began.
    bs.consumed = bits.position();
    return false;
  }
  bs.consumed = band_start;
  if (!general_band<kDirect>(h, bs, cb, start, end, scale, c, q)) return false;
  cache.seek(bs.consumed);
  return true;
}

// Decodes the spectral data. Without pulse data the values are inverse-quantised and scaled
// straight into the coefficients; with it they are kept quantised for the pulse insertion. With
// kCache the codewords come from the register cache (the band's own path near the window's end),
// without it every band goes through the general reader: the plain model of the cached paths,
// which give the same values and stop at the same bit. Every band is a multiple of 4 lines wide.
template <bool kDirect, bool kCache>
inline __attribute__((always_inline)) bool huffspec_body(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  BitReader& bs = h->bs;
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  if (kDirect) {
    std::memset(ch->coef, 0, sizeof(ch->coef));
  } else {
    std::memset(ch->quant, 0, sizeof(ch->quant));
  }
  const int win_len = wi->window_sequence == EIGHT_SHORT ? 128 : 1024;
  const WindowTail tail(bs);
  const PackedLookups& pl = packed_lookups();
  BitCache cache{bs.window, bs.length, 0, 0, 0, 0, false};
  cache.seek(bs.consumed);
  int win = 0;
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      const int cb = ch->cb[g][sfb];
      if (cb == ZERO_HCB || cb > ESC_HCB) continue;
      const float scale = band_scale(h, ch->sf[g][sfb]);
      const int start = off[sfb], end = off[sfb + 1];
      for (int w = 0; w < wi->group_len[g]; ++w) {
        int32_t* q = ch->quant + (win + w) * win_len;
        float* c = ch->coef + (win + w) * win_len;
        bool ok;
        if (!kCache) {
          ok = general_band<kDirect>(h, bs, cb, start, end, scale, c, q);
        } else {
          switch (cb) {
            case 1: case 2: ok = band_values<4, true, false, kDirect>(h, bs, cache, tail, pl, cb, start, end, scale, c, q); break;
            case 3: case 4: ok = band_values<4, false, false, kDirect>(h, bs, cache, tail, pl, cb, start, end, scale, c, q); break;
            case 5: case 6: ok = band_values<2, true, false, kDirect>(h, bs, cache, tail, pl, cb, start, end, scale, c, q); break;
            case 11: ok = band_values<2, false, true, kDirect>(h, bs, cache, tail, pl, cb, start, end, scale, c, q); break;
            default: ok = band_values<2, false, false, kDirect>(h, bs, cache, tail, pl, cb, start, end, scale, c, q); break;
          }
        }
        if (!ok) return false;
      }
    }
    win += wi->group_len[g];
  }
  if (kCache) bs.consumed = cache.position();
  return true;
}

template <bool kDirect>
bool huffspec_general(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  return huffspec_body<kDirect, false>(h, ch, wi);
}

template <bool kDirect>
bool huffspec_cached(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  return huffspec_body<kDirect, true>(h, ch, wi);
}

#if defined(__x86_64__) && defined(QVX_AAC_X86_KERNELS)
// The cached paths again with BMI2's shifts, which take any register for the count and leave the
// flags alone: most of the cached path's work is shifting by codeword lengths.
template <bool kDirect>
__attribute__((target("bmi2"))) bool huffspec_cached_bmi2(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  return huffspec_body<kDirect, true>(h, ch, wi);
}
#endif

// On x86-64, the general reader at the plain kernel level (which only tests choose there), the
// cached paths above it (with BMI2 where the AVX2 level is in use and the processor has it);
// elsewhere the cached paths.
bool huffspec(DecoderHandle* h, Slot* ch, const WinInfo* wi, bool direct) {
#if defined(__x86_64__) && defined(QVX_AAC_X86_KERNELS)
  switch (simd::level()) {
    case simd::Level::Plain:
      return direct ? huffspec_general<true>(h, ch, wi) : huffspec_general<false>(h, ch, wi);
    case simd::Level::Avx2:
      if (simd::has_bmi2()) return direct ? huffspec_cached_bmi2<true>(h, ch, wi) : huffspec_cached_bmi2<false>(h, ch, wi);
      break;
    default:
      break;
  }
#endif
  return direct ? huffspec_cached<true>(h, ch, wi) : huffspec_cached<false>(h, ch, wi);
}

void pulse_insert(DecoderHandle* h, Slot* ch) {
  const PulseData& p = h->pulse;
  const SR_Info& sr = kSampRateInfo[h->sampling_frequency_index];
  if (p.start_sfb >= sr.nsfb1024) return;
  int k = sr.bands1024[p.start_sfb];
  for (int i = 0; i < p.number_pulse; ++i) {
    k += p.offset[i];
    if (k >= 1024) break;
    if (ch->quant[k] > 0) {
      ch->quant[k] += p.amp[i];
    } else {
      ch->quant[k] -= p.amp[i];
    }
  }
}

void dequantize(DecoderHandle* h, Slot* ch, const WinInfo* wi) {
  int nbands;
  const uint16_t* off = band_offsets(h, wi->window_sequence, &nbands);
  const int win_len = wi->window_sequence == EIGHT_SHORT ? 128 : 1024;
  std::memset(ch->coef, 0, sizeof(ch->coef));
  int win = 0;
  for (int g = 0; g < wi->num_groups; ++g) {
    for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
      int cb = ch->cb[g][sfb];
      if (cb == ZERO_HCB || cb > ESC_HCB) continue;
      const float scale = band_scale(h, ch->sf[g][sfb]);
      for (int w = 0; w < wi->group_len[g]; ++w) {
        const int32_t* q = ch->quant + (win + w) * win_len;
        float* c = ch->coef + (win + w) * win_len;
        for (int k = off[sfb]; k < off[sfb + 1]; ++k) c[k] = dequant(h, q[k]) * scale;
      }
    }
    win += wi->group_len[g];
  }
}

// Reads the 1024 coefficients of one element's slot into ch (and, for a pair, its partner).
int32_t huffdecode(DecoderHandle* h, int32_t id, uint32_t* second_start, uint32_t* second_end) {
  BitReader& bs = h->bs;
  uint32_t tag, common_window = 0;
  if (!bs.get(4, &tag)) return -1;
  if (id == ID_CPE && !bs.get(1, &common_window)) return -1;
  int32_t first = chn_config(h, id, static_cast<int32_t>(tag), static_cast<int32_t>(common_window), &h->mc);
  if (first < 0) return -1;
  ChInfo& ci = h->mc.ch_info[first];
  int32_t widx = ci.widx;
  if (widx < 0 || widx >= kSlots) return -1;
  WinInfo* wi_left = &h->slot[widx].wi;
  if (id != ID_CPE) {
    wi_left->ms_present = 0;
  } else if (common_window) {
    if (!get_ics_info(h, wi_left) || !getmask(h, wi_left)) return -1;
  } else {
    wi_left->ms_present = 0;
  }
  int nch = id == ID_CPE ? 2 : 1;
  for (int i = 0; i < nch; ++i) {
    int32_t s = i == 0 ? first : ci.paired_ch;
    if (s < 0 || s >= kSlots) return -1;
    Slot* ch = &h->slot[s];
    WinInfo* wi = &h->slot[h->mc.ch_info[s].widx].wi;
    if (i == 1) *second_start = bs.consumed;
    if (getics(h, ch, wi, static_cast<int32_t>(common_window)) != 0) return -1;
    if (i == 1) *second_end = bs.consumed;
  }
  return first;
}

// Coupling channel element.
int32_t getcc(DecoderHandle* h) {
  BitReader& bs = h->bs;
  uint32_t tag;
  if (!bs.get(4, &tag)) return -1;
  int32_t cidx;
  if (h->implicit_config) {
    cidx = h->cc_count;
  } else {
    cidx = 2;
    for (int i = 0; i < h->prog_config.coupling.num_ele; ++i)
      if (h->prog_config.coupling.ele_tag[i] == static_cast<int32_t>(tag)) cidx = i;
  }
  if (cidx >= kCouplingSlots) {
    std::fprintf(stderr, "Unanticipated coupling channel\n");
    return -1;
  }
  CouplingSlot& cc = h->cc[cidx];
  uint32_t ind_sw, num_coupled;
  if (!bs.get(1, &ind_sw) || !bs.get(3, &num_coupled)) return -1;
  cc.ind_sw = ind_sw;
  int32_t targets[8], shared[8];
  int nt = 0;
  for (uint32_t e = 0; e <= num_coupled; ++e) {
    uint32_t is_cpe, ttag;
    if (!bs.get(1, &is_cpe) || !bs.get(4, &ttag)) return -1;
    int32_t slot = ch_index(&h->mc, static_cast<int32_t>(is_cpe), static_cast<int32_t>(ttag));
    if (is_cpe) {
      uint32_t cc_l, cc_r;
      if (!bs.get(1, &cc_l) || !bs.get(1, &cc_r)) return -1;
      if (cc_l == 0 && cc_r == 0) {
        // One gain list shared by both channels of the pair.
        if (nt + 2 > 8) return -1;
        targets[nt] = slot;
        shared[nt++] = 1;
        targets[nt] = slot < 0 ? -1 : h->mc.ch_info[slot].paired_ch;
        shared[nt++] = 2;
      } else {
        if (cc_l) {
          if (nt + 1 > 8) return -1;
          targets[nt] = slot;
          shared[nt++] = 0;
        }
        if (cc_r) {
          if (nt + 1 > 8) return -1;
          targets[nt] = slot < 0 ? -1 : h->mc.ch_info[slot].paired_ch;
          shared[nt++] = 0;
        }
      }
    } else {
      if (nt + 1 > 8) return -1;
      targets[nt] = slot;
      shared[nt++] = 0;
    }
  }
  uint32_t domain, sign, scale_idx;
  if (!bs.get(1, &domain) || !bs.get(1, &sign) || !bs.get(2, &scale_idx)) return -1;
  cc.domain = domain;
  cc.num_targets = nt;
  for (int i = 0; i < nt; ++i) cc.target_slot[i] = targets[i];
  static const double kScale[4] = {1.0905077326652577, 1.189207115002721, 1.4142135623730951, 2.0};
  const double scale = kScale[scale_idx];
  Slot* ch = &cc.ch;
  if (getics(h, ch, &ch->wi, 0) != 0) return -1;
  const WinInfo* wi = &ch->wi;
  // Gain element lists: the first target's list is implied 1.0.
  for (int t = 0; t < nt; ++t) {
    float* gain = cc.gain[t];
    cc.gain_present[t] = 1;
    if (shared[t] == 2) {
      std::memcpy(gain, cc.gain[t - 1], sizeof(cc.gain[t]));
      continue;
    }
    if (t == 0) {
      for (int i = 0; i < 8 * kMaxBands; ++i) gain[i] = 1.0f;
      continue;
    }
    uint32_t common = 1;
    if (!ind_sw && !bs.get(1, &common)) return -1;
    if (common) {
      int32_t d = decode_huff_cw(&bs, 0);
      if (d < 0) return -1;
      float g = static_cast<float>(std::pow(scale, -(d - 60)));
      for (int i = 0; i < 8 * kMaxBands; ++i) gain[i] = g;
    } else {
      int32_t value = 0;
      for (int g = 0; g < wi->num_groups; ++g) {
        for (int sfb = 0; sfb < wi->max_sfb; ++sfb) {
          float gv = 0.0f;
          if (ch->cb[g][sfb] != ZERO_HCB) {
            int32_t d = decode_huff_cw(&bs, 0);
            if (d < 0) return -1;
            value += d - 60;
            if (sign) {
              gv = static_cast<float>(std::pow(scale, -(value >> 1)));
              if ((value & 1) == 0) gv = -gv;
            } else {
              gv = static_cast<float>(std::pow(scale, -value));
            }
          }
          gain[g * kMaxBands + sfb] = gv;
        }
      }
    }
  }
  // Prediction, reset and TNS of the coupling spectrum.
  if (predict(h, ch, wi) != 0) return -1;
  predict_reset_slot(ch, wi);
  tns_decode_subblock(h, ch, wi);
  for (int t = 0; t < nt; ++t) {
    int32_t s = cc.target_slot[t];
    // Coupling slot 2 (unlisted tags, or the third element of an implicit block) is decoded but
    // mixed into no target.
    if (s < 0 || s >= kSlots || cidx == 2) continue;
    ChInfo& target = h->mc.ch_info[s];
    if (target.ncch >= 8) return -1;
    target.cch[target.ncch] = cidx * 8 + t;
    target.cc_dom[target.ncch] = static_cast<int32_t>(domain);
    target.cc_ind[target.ncch] = static_cast<int32_t>(ind_sw);
    target.ncch++;
  }
  if (h->implicit_config) h->mc.ncch++;
  h->cc_count++;
  return 0;
}

bool get_dse(DecoderHandle* h) {
  BitReader& bs = h->bs;
  uint32_t tag, align, cnt, esc = 0;
  if (!bs.get(4, &tag) || !bs.get(1, &align) || !bs.get(8, &cnt)) return false;
  if (cnt == 255) {
    if (!bs.get(8, &esc)) return false;
    cnt += esc;
  }
  if (align) bs.byte_align();
  h->dse_tag = static_cast<int32_t>(tag);
  h->dse_count = static_cast<int32_t>(cnt);
  for (uint32_t i = 0; i < cnt; ++i) {
    uint32_t b;
    if (!bs.get(8, &b)) return false;
    h->dse_bytes[i] = static_cast<uint8_t>(b);
  }
  return true;
}

bool get_fill(DecoderHandle* h, int32_t last_slot) {
  BitReader& bs = h->bs;
  uint32_t count, esc;
  if (!bs.get(4, &count)) return false;
  if (count == 15) {
    if (!bs.get(8, &esc)) return false;
    count = 14 + esc;
  }
  if (count == 0) return true;
  uint32_t type;
  if (!bs.get(4, &type)) return false;
  int32_t s = last_slot < 0 ? 0 : last_slot;
  SbrPayloadList& list = h->sbr_payloads[s];
  if (count <= 1023 && (type == 13 || type == 14) && list.count < 2) {
    SbrPayload& p = list.payload[list.count];
    p.ext_type = static_cast<int32_t>(type);
    p.length = static_cast<int32_t>(count);
    p.element_type = h->mc.ch_info[s].cpe;
    uint32_t b;
    if (!bs.get(4, &b)) return false;
    p.data[0] = static_cast<uint8_t>(b);
    for (uint32_t i = 1; i < count; ++i) {
      if (!bs.get(8, &b)) return false;
      p.data[i] = static_cast<uint8_t>(b);
    }
    list.count++;
    h->sbr_present = 1;
    return true;
  }
  return bs.skip(4 + 8 * (count - 1));
}

}  // namespace

// Escape sequence of book 11: N one-bits, a zero, then N + 4 bits. Prefixes of 28 or more
// one-bits would give magnitudes beyond 32 bits and fail the element.
bool getescape(BitReader* bs, int32_t* q) {
  int32_t mag = *q < 0 ? -*q : *q;
  if (mag != 16) return true;
  int n = 0;
  for (;;) {
    uint32_t b;
    if (!bs->get(1, &b)) return false;
    if (!b) break;
    if (++n >= 28) return false;
  }
  uint32_t bits;
  if (!bs->get(n + 4, &bits)) return false;
  uint64_t m = (uint64_t{1} << (n + 4)) + bits;
  if (m > 0x7FFFFFFF) m = 0x7FFFFFFF;
  *q = *q < 0 ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
  return true;
}

int32_t getics(DecoderHandle* h, Slot* ch, WinInfo* wi, int32_t common_window) {
  BitReader& bs = h->bs;
  uint32_t v;
  if (!bs.get(8, &v)) return 1;
  ch->global_gain = static_cast<int32_t>(v);
  if (!common_window && !get_ics_info(h, wi)) return 1;
  if (!huffcb(h, ch, wi)) return 1;
  if (!hufffac(h, ch, wi)) return 1;
  if (!get_pulse(h, wi)) return 1;
  if (!bs.get(1, &v)) return 1;
  if (v) {
    if (!get_tns(h, ch, wi)) return 1;
  } else {
    for (auto& t : ch->tns) t.n_filt = 0;
  }
  if (!bs.get(1, &v)) return 1;
  if (v && h->object_type == OBJ_SSR) {
    if (unpac_gaincontrol_data(h, ch, wi->window_sequence) != 0) return 1;
  } else if (!v) {
    ch->gc.max_band = 0;
  }
  const bool pulses = h->pulse.present != 0;
  if (!huffspec(h, ch, wi, !pulses)) return 1;
  if (pulses) {
    pulse_insert(h, ch);
    dequantize(h, ch, wi);
  }
  return 0;
}

int32_t Decode1Frame(DecoderHandle* h) {
  BitReader& bs = h->bs;
  reset_mc_info(h, &h->mc);
  for (int i = 0; i < kSlots; ++i) {
    h->sbr_payloads[i].count = 0;
    h->sbr_elements[i] = 0;
  }
  h->sbr_present = 0;
  h->cc_count = 0;
  h->dse_count = 0;
  if (h->crc_on) {
    h->crc = 0xFFFF;
    h->crc = ISOAACDEC_compute_CRC16_with_padding(h->crc, h->adts_saved, 56, 0, 56);
  }
  int32_t last_slot = -1;
  uint32_t id;
  h->element_count = 0;
  h->end_position = bs.consumed;
  if (!bs.get(3, &id)) return 16;
  for (int n = 0; n < 100 && id != ID_END; ++n) {
    uint32_t start = bs.consumed;
    ElementTrace& trace = h->elements[h->element_count++];
    trace = ElementTrace{static_cast<int32_t>(id), start - 3, start, 0, 0};
    switch (id) {
      case ID_SCE:
      case ID_CPE:
      case ID_LFE: {
        uint32_t s2 = 0, e2 = 0;
        int32_t first = huffdecode(h, static_cast<int32_t>(id), &s2, &e2);
        if (first < 0) return 2;
        if (h->crc_on) {
          crc_add_bits(h, start, bs.consumed, kCrcFirstPart);
          if (id == ID_CPE) crc_add_bits(h, s2, e2, kCrcSecondChannel);
        }
        trace.second_start = s2;
        trace.second_end = e2;
        if (id != ID_LFE) {
          last_slot = first;
          h->sbr_elements[first]++;
        }
        break;
      }
      case ID_CCE:
        if (getcc(h) != 0) return 3;
        if (h->crc_on) crc_add_bits(h, start, bs.consumed, kCrcFirstPart);
        break;
      case ID_DSE:
        if (!get_dse(h)) return 7;
        if (h->crc_on) crc_add_bits(h, start, bs.consumed, bs.consumed - start);
        break;
      case ID_PCE:
        if (get_prog_config(h, &h->prog_config) < 0) return 4;
        if (h->crc_on) crc_add_bits(h, start, bs.consumed, bs.consumed - start);
        break;
      case ID_FIL:
        if (!get_fill(h, last_slot)) return 16;
        break;
      default:
        break;
    }
    trace.end = bs.consumed;
    h->end_position = bs.consumed;
    if (!bs.get(3, &id)) return 16;
  }
  if (h->crc_on && h->crc != h->adts.crc_check) return 13;
  int32_t r = run_spectral_tools(h);
  bs.byte_align();
  return r;
}

}  // namespace qvx_aac_dec
