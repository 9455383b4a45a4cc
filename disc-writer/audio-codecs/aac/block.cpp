// The AAC decoder's raw data block: the element loop, individual channel streams (section data,
// scale factors, pulses, TNS data, spectral data through the standard's Huffman books),
// dequantisation, M/S, noise substitution, intensity stereo, the ADTS CRC, and the hand-over of
// each channel to TNS and synthesis.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "disc-writer/audio-codecs/aac/aacd_internal.h"
#include "tv-app/decoders/aac/aac_crc.h"
#include "tv-app/decoders/aac/aac_tables.h"

namespace tolva::aacd {

using qvx_aac_dec::kSampRateInfo;

namespace {

enum { ZERO_HCB = 0, ESC_HCB = 11, RESERVED_HCB = 12, NOISE_HCB = 13, INTENSITY_HCB2 = 14, INTENSITY_HCB = 15 };
enum { ID_SCE = 0, ID_CPE = 1, ID_CCE = 2, ID_LFE = 3, ID_DSE = 4, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };
constexpr uint8_t kCorrelatedNoise = 0x80;  // mark on a right channel's noise band under M/S

// ---- Huffman books: a two-level lookup per book, built once per process (constant after). ----

constexpr int kRoot = 9;
struct HuffTable {
  // leaf: (index << 16) | (length with sign bits << 8) | length; 0x80000000 | (offset << 5) |
  // bits: a sub-table.
  std::vector<uint32_t> t;
};
HuffTable g_books[12];
std::once_flag g_books_once;

// The values of each spectral codeword (books 1 to 11), unpacked once: up to four values
// (sign still to come for the unsigned books) and how many of them are nonzero.
struct Unpacked {
  int8_t v[4];
  uint8_t nonzero;
  // Each value dequantised before its scale, as float bits: |v|^(4/3), as the dequantisation
  // table has it, with the sign of a signed book's value.
  uint32_t bits[4];
  // An unsigned book's nonzero value takes the sign bit that follows the codeword after one for
  // each nonzero value before it: (signs * factor) & mask, with factor 2^(nonzero values before)
  // and mask the top bit (0 for a zero value and in the signed books).
  uint32_t factor[4], mask[4];
};
Unpacked g_unpacked[12][289];
// The bit of a quad book's 1-bit codeword of four zeros (books 1 and 3 have one), else -1.
int g_zero_quad_bit[12];

// Dequantisation: |q|^(4/3) for every value the books give without an escape run beyond 13
// bits, and the scale 2^((sf - 100)/4) of every scale factor; built with the books.
constexpr int kPow43Size = 8192;
float g_pow43[kPow43Size];
float g_scale[256];
// The intensity gain 0.5^(pos/4) of every position within +-kIntensityRange.
constexpr int kIntensityRange = 256;
float g_intensity_scale[2 * kIntensityRange];

void unpack_book(int cb, int count) {
  const bool quads = cb < 5;
  const bool unsigned_book = cb == 3 || cb == 4 || cb >= 7;
  for (int idx = 0; idx < count; ++idx) {
    Unpacked& u = g_unpacked[cb][idx];
    int32_t v[4] = {};
    if (quads) {
      const int off = unsigned_book ? 0 : 1;
      v[0] = idx / 27 - off;
      v[1] = (idx / 9) % 3 - off;
      v[2] = (idx / 3) % 3 - off;
      v[3] = idx % 3 - off;
    } else {
      const int mod = cb >= 11 ? 17 : cb >= 9 ? 13 : cb >= 7 ? 8 : 9;
      const int off = unsigned_book ? 0 : 4;
      v[0] = idx / mod - off;
      v[1] = idx % mod - off;
    }
    u.nonzero = 0;
    for (int i = 0; i < 4; ++i) {
      u.v[i] = int8_t(v[i]);
      const float magnitude = float(std::pow(double(std::abs(v[i])), 4.0 / 3.0));
      u.bits[i] = std::bit_cast<uint32_t>(!unsigned_book && v[i] < 0 ? -magnitude : magnitude);
      u.factor[i] = 1u << u.nonzero;
      u.mask[i] = unsigned_book && v[i] != 0 ? 0x80000000u : 0u;
      u.nonzero = uint8_t(u.nonzero + (v[i] != 0));
    }
  }
}

void build_book(HuffTable& bk, const uint32_t* e, int count, const Unpacked* values) {
  bk.t.assign(size_t(1) << kRoot, 0);
  std::vector<int> sub(size_t(1) << kRoot, 0);
  for (int i = 0; i < count; ++i) {
    const int len = int(e[i] & 31);
    const uint32_t code = e[i] >> 5;
    if (len > kRoot) {
      const uint32_t p = code >> (len - kRoot);
      sub[p] = std::max(sub[p], len - kRoot);
    }
  }
  for (uint32_t p = 0; p < sub.size(); ++p) {
    if (!sub[p]) continue;
    const uint32_t off = uint32_t(bk.t.size());
    bk.t.resize(bk.t.size() + (size_t(1) << sub[p]), 0);
    bk.t[p] = 0x80000000u | (off << 5) | uint32_t(sub[p]);
  }
  for (int i = 0; i < count; ++i) {
    const int len = int(e[i] & 31);
    const uint32_t code = e[i] >> 5;
    const uint32_t signs = values ? values[i].nonzero : 0;
    const uint32_t leaf = (uint32_t(i) << 16) | ((uint32_t(len) + signs) << 8) | uint32_t(len);
    if (len <= kRoot) {
      const uint32_t first = code << (kRoot - len);
      for (uint32_t k = 0; k < (1u << (kRoot - len)); ++k) bk.t[first + k] = leaf;
    } else {
      const uint32_t entry = bk.t[code >> (len - kRoot)];
      const int bits = int(entry & 31);
      const uint32_t off = (entry & 0x7FFFFFFFu) >> 5;
      const int rest = len - kRoot;
      const uint32_t low = code & ((1u << rest) - 1);
      const uint32_t first = low << (bits - rest);
      for (uint32_t k = 0; k < (1u << (bits - rest)); ++k) bk.t[off + first + k] = leaf;
    }
  }
}

void build_books() {
  using namespace qvx_aac_dec;
  build_book(g_books[0], kHuffScalefactor, 121, nullptr);
  const uint32_t* spectral[11] = {kHuffSpectral1, kHuffSpectral2, kHuffSpectral3, kHuffSpectral4,
                                  kHuffSpectral5, kHuffSpectral6, kHuffSpectral7, kHuffSpectral8,
                                  kHuffSpectral9, kHuffSpectral10, kHuffSpectral11};
  const int counts[11] = {81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
  for (int b = 0; b < 11; ++b) {
    unpack_book(b + 1, counts[b]);
    const bool signed_values = b < 2 || b == 4 || b == 5;  // books 1, 2, 5 and 6 carry no sign bits
    build_book(g_books[b + 1], spectral[b], counts[b], signed_values ? nullptr : g_unpacked[b + 1]);
    const int zeros = b < 2 ? 40 : 0;  // the index of (0, 0, 0, 0) in the quad books
    g_zero_quad_bit[b + 1] = b < 4 && (spectral[b][zeros] & 31) == 1 ? int(spectral[b][zeros] >> 5) : -1;
  }
  g_zero_quad_bit[0] = -1;
  for (int i = 0; i < kPow43Size; ++i) g_pow43[i] = float(std::pow(double(i), 4.0 / 3.0));
  for (int i = 0; i < 256; ++i) g_scale[i] = i == 0 ? 0.0f : float(std::pow(2.0, 0.25 * (i - 100)));
  for (int i = 0; i < 2 * kIntensityRange; ++i) g_intensity_scale[i] = float(std::pow(0.5, 0.25 * (i - kIntensityRange)));
}

// The next 32 bits at the read position (zeros past the held data, which keeps 4 spare bytes).
// One unaligned 8-byte load: the buffer has 16 bytes of room past its capacity, and the held
// data ends at least 4 bytes before the capacity.
inline uint32_t peek32(const SA* sa) {
  uint64_t w;
  std::memcpy(&w, sa->buffer + sa->position / 8, 8);
  w = __builtin_bswap64(w);
  return uint32_t((w << (sa->position & 7)) >> 32);
}

// One codeword of book 0 (scale factor) to 11: its index, or -1.
inline int32_t huff(SA* sa, int book) {
  if (sa->position >= sa->end) return -1;
  const HuffTable& bk = g_books[book];
  const uint32_t v = peek32(sa);
  uint32_t e = bk.t[v >> (32 - kRoot)];
  if (e & 0x80000000u) {
    const int bits = int(e & 31);
    e = bk.t[((e & 0x7FFFFFFFu) >> 5) + ((v << kRoot) >> (32 - bits))];
  }
  const uint32_t len = e & 0xFF;
  if (len == 0 || sa->end - sa->position < len) return -1;
  sa->position += len;
  return int32_t(e >> 16);
}

inline uint32_t bits(SA* sa, int n, bool* ok) { return SA_GetBitsChecked(sa, n, ok); }

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define AACD_BIT_KERNELS 1
// Whether the processor has BMI2, read once (a plain test of a flag on each call: no load-time
// resolver, which the sanitizers' start-up does not allow).
bool AacdBitKernels() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  return has;
}
#endif

// ---- channel stream ----

bool get_ics_info(QvaacdDecoder* h, IcsInfo* ics) {
  SA* sa = h->sa;
  bool ok = true;
  const qvx_aac_dec::SR_Info& sr = kSampRateInfo[h->mc.sampling_frequency_index & 15];
  bits(sa, 1, &ok);  // ics_reserved_bit
  ics->window_sequence = uint8_t(bits(sa, 2, &ok));
  ics->window_shape = uint8_t(bits(sa, 1, &ok));
  if (!ok || sr.samp_rate == 0) return false;
  if (ics->window_sequence == EIGHT_SHORT) {
    ics->max_sfb = uint8_t(bits(sa, 4, &ok));
    const uint32_t grouping = bits(sa, 7, &ok);
    ics->num_windows = 8;
    ics->num_window_groups = 1;
    ics->group_len[0] = 1;
    for (int w = 1; w < 8; ++w) {
      if (grouping & (1u << (6 - (w - 1)))) {
        ics->group_len[ics->num_window_groups - 1]++;
      } else {
        ics->group_len[ics->num_window_groups++] = 1;
      }
    }
    ics->bands = sr.nsfb128;
    ics->swb_offset = sr.bands128;
    ics->predictor_data_present = 0;
    ics->predictor_reset = ics->predictor_reset_group = 0;
  } else {
    ics->max_sfb = uint8_t(bits(sa, 6, &ok));
    ics->num_windows = 1;
    ics->num_window_groups = 1;
    ics->group_len[0] = 1;
    ics->bands = sr.nsfb1024;
    ics->swb_offset = sr.bands1024;
    ics->predictor_data_present = int32_t(bits(sa, 1, &ok));
    ics->predictor_reset = ics->predictor_reset_group = 0;
    std::memset(ics->prediction_used, 0, sizeof(ics->prediction_used));
    if (ok && ics->predictor_data_present) {
      const int limit = std::min<int>(ics->max_sfb, qvx_aac_dec::kPredMaxBands[h->mc.sampling_frequency_index & 15]);
      ics->predictor_reset = int32_t(bits(sa, 1, &ok));
      if (ics->predictor_reset) ics->predictor_reset_group = int32_t(bits(sa, 5, &ok));
      for (int i = 0; i < limit; ++i) ics->prediction_used[i] = uint8_t(bits(sa, 1, &ok));
    }
  }
  return ok && ics->max_sfb <= ics->bands;
}

bool section_data(SA* sa, ChannelSlot* ch) {
  const IcsInfo& ics = ch->ics;
  const int len_bits = ics.window_sequence == EIGHT_SHORT ? 3 : 5;
  const uint32_t esc = (1u << len_bits) - 1;
  bool ok = true;
  std::memset(ch->cb, 0, sizeof(ch->cb));
  for (int g = 0; g < ics.num_window_groups; ++g) {
    int k = 0;
    while (k < ics.max_sfb) {
      const uint32_t cb = bits(sa, 4, &ok);
      int len = 0;
      uint32_t incr;
      do {
        incr = bits(sa, len_bits, &ok);
        len += int(incr);
      } while (ok && incr == esc);
      if (!ok || k + len > ics.max_sfb || cb == RESERVED_HCB) return false;
      for (int i = 0; i < len; ++i) ch->cb[g * ics.bands + k + i] = uint8_t(cb);
      k += len;
      if (len == 0 && incr != esc) {
        // A zero-length section cannot advance: broken.
        return false;
      }
    }
  }
  return true;
}

bool scale_factors(QvaacdDecoder* h, SA* sa, ChannelSlot* ch) {
  const IcsInfo& ics = ch->ics;
  int sf = ch->global_gain, is_pos = 0, noise = ch->global_gain - 90;
  bool noise_first = true, ok = true;
  for (int g = 0; g < ics.num_window_groups; ++g) {
    for (int b = 0; b < ics.max_sfb; ++b) {
      const int i = g * ics.bands + b;
      switch (ch->cb[i]) {
        case ZERO_HCB:
          ch->sf[i] = 0;
          break;
        case INTENSITY_HCB:
        case INTENSITY_HCB2: {
          const int32_t d = huff(sa, 0);
          if (d < 0) return false;
          is_pos += d - 60;
          ch->sf[i] = int16_t(is_pos);
          break;
        }
        case NOISE_HCB: {
          if (!h->mpeg4_lc) return false;
          if (noise_first) {
            noise_first = false;
            noise += int(bits(sa, 9, &ok)) - 256;
            if (!ok) return false;
          } else {
            const int32_t d = huff(sa, 0);
            if (d < 0) return false;
            noise += d - 60;
          }
          ch->sf[i] = int16_t(noise);
          break;
        }
        default: {
          const int32_t d = huff(sa, 0);
          if (d < 0) return false;
          sf += d - 60;
          if (sf < 0 || sf >= 256) return false;
          ch->sf[i] = int16_t(sf);
        }
      }
    }
  }
  return true;
}

bool tns_data(SA* sa, ChannelSlot* ch) {
  const bool is_long = ch->ics.window_sequence != EIGHT_SHORT;
  bool ok = true;
  for (int w = 0; w < ch->ics.num_windows; ++w) {
    TnsWindow& t = ch->tns[w];
    t.n_filt = int32_t(bits(sa, is_long ? 2 : 1, &ok));
    if (!t.n_filt) continue;
    t.coef_res = int32_t(bits(sa, 1, &ok)) + 3;
    int top = ch->ics.bands;
    for (int f = 0; f < t.n_filt; ++f) {
      TnsFilter& fl = t.filt[f];
      const int length = int(bits(sa, is_long ? 6 : 4, &ok));
      fl.top = top;
      // A filter longer than its top band starts at band 0, never before the table.
      fl.bottom = top - length < 0 ? 0 : top - length;
      top = fl.bottom;
      fl.order = int32_t(bits(sa, is_long ? 5 : 3, &ok));
      if (!fl.order) continue;
      fl.direction = int32_t(bits(sa, 1, &ok));
      fl.coef_compress = int32_t(bits(sa, 1, &ok));
      const int nbits = t.coef_res - fl.coef_compress;
      for (int i = 0; i < fl.order; ++i) {
        const int32_t v = int32_t(bits(sa, nbits, &ok));
        fl.coef[i] = int16_t(v >= (1 << (nbits - 1)) ? v - (1 << nbits) : v);
      }
    }
  }
  return ok;
}

inline float dequantise(int32_t q, float scale) {
  const uint32_t a = q < 0 ? 0u - uint32_t(q) : uint32_t(q);
  const float v = a < uint32_t(kPow43Size) ? g_pow43[a] : float(std::pow(double(a), 4.0 / 3.0));
  return std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ (uint32_t(q) & 0x80000000u)) * scale;
}

inline float scale_of(int s) { return s >= 0 && s < 256 ? g_scale[s] : float(std::pow(2.0, 0.25 * (s - 100))); }

// The spectral reader: the bits from pos on, left-aligned in w, of which avail (at least 57 after
// a refill) are loaded; kept in registers over a channel's spectral data. A refill is the same
// unaligned 8-byte load as peek32 (pos never passes end before one).
struct SpectralBits {
  const uint8_t* buffer;
  uint64_t pos, end;
  uint64_t w;
  uint32_t avail;
  inline void refill() {
    uint64_t x;
    std::memcpy(&x, buffer + pos / 8, 8);
    w = __builtin_bswap64(x) << (pos & 7);
    avail = 64 - uint32_t(pos & 7);
  }
  inline void need(uint32_t n) {
    if (avail < n) refill();
  }
  inline void skip(uint32_t n) {
    w <<= n;
    avail -= n;
    pos += n;
  }
};

// An escape of the value 16 in *q: as many ones as the escape has bits beyond 4 (at most 28),
// a zero, then those bits.
inline bool spectral_escape(SpectralBits& c, int32_t* q) {
  const int32_t a = *q < 0 ? -*q : *q;
  if (a != 16) return true;
  c.need(32);
  const uint64_t inverted = ~c.w;
  const uint32_t n = inverted ? uint32_t(__builtin_clzll(inverted)) : 64;
  if (n > 28 || c.end - c.pos < uint64_t(n) + 1) return false;
  c.skip(n + 1);
  const uint32_t k = n + 4;
  if (c.end - c.pos < k) return false;
  c.need(k);
  const uint32_t v = uint32_t(c.w >> (64 - k));
  c.skip(k);
  const int32_t value = int32_t((1u << k) + v);
  *q = *q < 0 ? -value : value;
  return true;
}

// One band of one window: width values from the codewords of book cb, as quantised values
// (Direct false) or dequantised at once with the band's scale (Direct true).
template <int N, bool Unsigned, bool Escape, bool Direct>
inline __attribute__((always_inline)) bool band_values(SpectralBits& c, int cb, int width, int32_t* q, float* spec,
                                                       float scale) {
  const Unpacked* table = g_unpacked[cb];
  const uint32_t* book = g_books[cb].t.data();
  // A run of 1-bit codewords of four zeros (most of a quiet band) is passed over at once: the
  // values are already zero, as the codewords would make them (with a finite scale, which keeps
  // 0 * scale at +0), and each of the run's codewords lies before the end as a codeword must.
  const int zero_bit = N == 4 && (!Direct || std::isfinite(scale)) ? g_zero_quad_bit[cb] : -1;
  for (int k = 0; k < width; k += N) {
    // A codeword with its sign bits is at most 23 bits.
    c.need(24);
    if (N == 4 && zero_bit >= 0) {
      const uint64_t lead = zero_bit ? ~c.w : c.w;
      uint64_t run = uint64_t(__builtin_clz(uint32_t(lead >> 40) | 1u)) - 8;  // at most 23
      run = std::min<uint64_t>({run, uint64_t(width - k) / 4, c.pos < c.end ? c.end - c.pos : 0});
      c.skip(uint32_t(run));
      k += 4 * int(run);
      if (k >= width) break;
      c.need(24);
    }
    uint32_t e = book[c.w >> (64 - kRoot)];
    if (e & 0x80000000u) {
      const int sub = int(e & 31);
      e = book[((e & 0x7FFFFFFFu) >> 5) + ((c.w << kRoot) >> (64 - sub))];
    }
    // The leaf: the codeword's length, and its length with the sign bits that follow it.
    // (pos never passes end: every step is checked against it.)
    const uint32_t len = e & 0xFF, advance = Unsigned ? (e >> 8) & 0xFF : len;
    if (len == 0 || c.end - c.pos < advance) return false;
    const Unpacked& u = table[e >> 16];
    uint32_t signs = uint32_t((c.w << len) >> 32);
    c.skip(advance);
    if (Direct && !Escape) {
      // Without escapes the value is the codeword's own; its sign is set on the bits (a branch
      // on it would follow the data and be mispredicted half the time).
      for (int i = 0; i < N; ++i) spec[k + i] = std::bit_cast<float>(u.bits[i] ^ ((signs * u.factor[i]) & u.mask[i])) * scale;
      continue;
    }
    int32_t v[4];
    for (int i = 0; i < N; ++i) v[i] = u.v[i];
    if (Unsigned) {
      // One sign bit per nonzero value in order, negating without branches (whether a value is
      // zero follows the data).
      for (int i = 0; i < N; ++i) {
        const uint32_t used = v[i] != 0;
        const int32_t flip = -int32_t((signs >> 31) & used);
        v[i] = (v[i] ^ flip) - flip;
        signs <<= used;
      }
    }
    if (Escape && (!spectral_escape(c, &v[0]) || !spectral_escape(c, &v[1]))) return false;
    if (Direct) {
      for (int i = 0; i < N; ++i) spec[k + i] = dequantise(v[i], scale);
    } else {
      for (int i = 0; i < N; ++i) q[k + i] = v[i];
    }
  }
  return true;
}

template <bool Direct>
inline __attribute__((always_inline)) bool book_values(SpectralBits& c, int cb, int width, int32_t* q, float* spec,
                                                       float scale) {
  switch (cb) {
    case 1: case 2: return band_values<4, false, false, Direct>(c, cb, width, q, spec, scale);
    case 3: case 4: return band_values<4, true, false, Direct>(c, cb, width, q, spec, scale);
    case 5: case 6: return band_values<2, false, false, Direct>(c, cb, width, q, spec, scale);
    case ESC_HCB: return band_values<2, true, true, Direct>(c, cb, width, q, spec, scale);
    default: return band_values<2, true, false, Direct>(c, cb, width, q, spec, scale);
  }
}

// Spectral data of the channel: with quant, the quantised values (pulses still to be added);
// without, the dequantised spectrum at once.
template <bool Direct>
inline __attribute__((always_inline)) bool spectral_values(SA* sa, ChannelSlot* ch, int32_t* quant) {
  const IcsInfo& ics = ch->ics;
  if (!Direct) {
    std::memset(quant, 0, 1024 * sizeof(int32_t));
  } else {
    std::memset(ch->spec, 0, sizeof(ch->spec));
  }
  SpectralBits c{sa->buffer, sa->position, sa->end, 0, 0};
  if (c.pos > c.end) return false;
  c.refill();
  bool good = true;
  int win0 = 0;
  for (int g = 0; good && g < ics.num_window_groups; ++g) {
    for (int b = 0; good && b < ics.max_sfb; ++b) {
      const int cb = ch->cb[g * ics.bands + b];
      if (cb == ZERO_HCB || cb >= NOISE_HCB) continue;
      const int width = ics.swb_offset[b + 1] - ics.swb_offset[b];
      const float scale = Direct ? scale_of(ch->sf[g * ics.bands + b]) : 0.0f;
      for (int w = 0; good && w < ics.group_len[g]; ++w) {
        const int offset = (ics.window_sequence != EIGHT_SHORT ? 0 : (win0 + w) * 128) + ics.swb_offset[b];
        good = Direct ? book_values<true>(c, cb, width, nullptr, ch->spec + offset, scale)
                      : book_values<false>(c, cb, width, quant + offset, nullptr, 0.0f);
      }
    }
    win0 += ics.group_len[g];
  }
  sa->position = c.pos;
  return good;
}

bool spectral_quantised(SA* sa, ChannelSlot* ch, int32_t* quant) { return spectral_values<false>(sa, ch, quant); }
bool spectral_direct(SA* sa, ChannelSlot* ch) { return spectral_values<true>(sa, ch, nullptr); }
#if defined(AACD_BIT_KERNELS)
// The same with the processor's shifts by a register that leave the flags alone (BMI2), where
// it has them: the codeword loop's shifts by a codeword's length are one operation each.
__attribute__((target("bmi2"))) bool spectral_direct_bmi2(SA* sa, ChannelSlot* ch) {
  return spectral_values<true>(sa, ch, nullptr);
}
#endif

bool spectral_data(SA* sa, ChannelSlot* ch, int32_t* quant) {
  if (quant) return spectral_quantised(sa, ch, quant);
#if defined(AACD_BIT_KERNELS)
  if (AacdBitKernels()) return spectral_direct_bmi2(sa, ch);
#endif
  return spectral_direct(sa, ch);
}

struct Pulse {
  int32_t present, number, start_sfb, offset[4], amp[4];
};

bool getics(QvaacdDecoder* h, ChannelSlot* ch, bool common_window, int32_t* quant) {
  SA* sa = h->sa;
  bool ok = true;
  ch->global_gain = int32_t(bits(sa, 8, &ok));
  if (!ok) return false;
  if (!common_window && !get_ics_info(h, &ch->ics)) return false;
  if (!section_data(sa, ch) || !scale_factors(h, sa, ch)) return false;
  Pulse pulse = {};
  pulse.present = int32_t(bits(sa, 1, &ok));
  if (pulse.present) {
    if (ch->ics.window_sequence == EIGHT_SHORT) return false;
    pulse.number = int32_t(bits(sa, 2, &ok)) + 1;
    pulse.start_sfb = int32_t(bits(sa, 6, &ok));
    for (int i = 0; i < pulse.number; ++i) {
      pulse.offset[i] = int32_t(bits(sa, 5, &ok));
      pulse.amp[i] = int32_t(bits(sa, 4, &ok));
    }
  }
  ch->tns_present = int32_t(bits(sa, 1, &ok));
  if (!ok) return false;
  if (ch->tns_present) {
    if (!tns_data(sa, ch)) return false;
  } else {
    for (auto& t : ch->tns) t.n_filt = 0;
  }
  const bool gain_control_data = bits(sa, 1, &ok) != 0;
  if (h->mc.profile == 2) {
    if (!ok) return false;
    if (!gain_control_data) {
      std::memset(&ch->gcd, 0, sizeof(ch->gcd));
      ch->gcd.bands = 1;
    } else if (unpac_gaincontrol_data(&ch->gcd, sa, ch->ics.window_sequence) != 0) {
      return false;
    }
  }
  if (!ok) return false;
  if (!pulse.present) return spectral_data(sa, ch, nullptr);
  // Pulses change quantised values: those are dequantised after them.
  if (!spectral_data(sa, ch, quant)) return false;
  if (pulse.start_sfb <= ch->ics.bands) {
    int k = ch->ics.swb_offset[std::min(pulse.start_sfb, ch->ics.bands)];
    for (int i = 0; i < pulse.number; ++i) {
      k += pulse.offset[i];
      if (k > 1023) break;
      quant[k] += quant[k] > 0 ? pulse.amp[i] : -pulse.amp[i];
    }
  }
  const IcsInfo& ics = ch->ics;
  std::memset(ch->spec, 0, sizeof(ch->spec));
  for (int b = 0; b < ics.max_sfb; ++b) {
    const int cb = ch->cb[b];
    if (cb == ZERO_HCB || cb >= NOISE_HCB) continue;
    const float scale = scale_of(ch->sf[b]);
    for (int k = ics.swb_offset[b]; k < ics.swb_offset[b + 1]; ++k) ch->spec[k] = dequantise(quant[k], scale);
  }
  return true;
}

// ---- tools ----

void noise_vector(uint64_t* state, float* out, int n, int energy) {
  double sum = 0;
  const double norm = 1.0 / std::sqrt(n * 1.5625e18);
  for (int i = 0; i < n; ++i) {
    *state = *state * 1664525ull + 1013904223ull;
    out[i] = float(double(float(int64_t(*state))) * norm);
    sum += double(out[i]) * out[i];
  }
  double g = (sum > 0 ? 1.0 / std::sqrt(sum) : 0.0) * std::pow(2.0, 0.25 * energy);
  if (!std::isfinite(float(g))) g = 0;  // an energy out of range (damaged stream): silence
  for (int i = 0; i < n; ++i) out[i] = float(out[i] * g);
}

void pns(BlockData* bd, ChannelSlot* ch, ChannelSlot* left) {
  const IcsInfo& ics = ch->ics;
  int win0 = 0;
  for (int g = 0; g < ics.num_window_groups; ++g) {
    for (int b = 0; b < ics.max_sfb; ++b) {
      const int i = g * ics.bands + b;
      const bool correlated = (ch->cb[i] & kCorrelatedNoise) != 0;
      if ((ch->cb[i] & 0x7F) != NOISE_HCB) continue;
      const int width = ics.swb_offset[b + 1] - ics.swb_offset[b];
      uint64_t state;
      if (correlated && left) {
        state = left->pns_saved[i];
      } else {
        ch->pns_saved[i] = bd->noise_state;
        state = bd->noise_state;
      }
      for (int w = 0; w < ics.group_len[g]; ++w) {
        const int base = (win0 + w) * 128 * (ics.window_sequence == EIGHT_SHORT);
        noise_vector(&state, ch->spec + base + ics.swb_offset[b], width, ch->sf[i]);
      }
      if (!correlated) bd->noise_state = state;
    }
    win0 += ics.group_len[g];
  }
}

void ms_and_intensity(ChannelSlot* l, ChannelSlot* r, bool ms) {
  const IcsInfo& ics = l->ics;
  int win0 = 0;
  for (int g = 0; g < ics.num_window_groups; ++g) {
    for (int b = 0; b < ics.max_sfb; ++b) {
      const int i = g * ics.bands + b;
      const int rcb = r->cb[i] & 0x7F;
      const bool is = rcb == INTENSITY_HCB || rcb == INTENSITY_HCB2;
      for (int w = 0; w < ics.group_len[g]; ++w) {
        const int base = (win0 + w) * 128 * (ics.window_sequence == EIGHT_SHORT);
        float* lp = l->spec + base;
        float* rp = r->spec + base;
        if (is && !ms) {
          // Positions far out of range (damaged streams) would give an infinite gain, and
          // then NaN in the overlap for good: such a band is silent.
          const int pos = r->sf[i];
          float scale = pos >= -kIntensityRange && pos < kIntensityRange ? g_intensity_scale[pos + kIntensityRange]
                                                                          : float(std::pow(0.5, 0.25 * pos));
          if (!std::isfinite(scale)) scale = 0.0f;
          if (rcb == INTENSITY_HCB2) scale = -scale;
          // Four at a time (band edges are multiples of 4; any rest one by one).
          typedef float v4 __attribute__((vector_size(16)));
          int k = ics.swb_offset[b];
          const int e = ics.swb_offset[b + 1];
          for (; k + 4 <= e; k += 4) {
            v4 a;
            std::memcpy(&a, lp + k, sizeof a);
            const v4 scaled = a * scale;
            std::memcpy(rp + k, &scaled, sizeof scaled);
          }
          for (; k < e; ++k) rp[k] = lp[k] * scale;
        } else if (ms && l->ms_used[i] && !is && rcb != NOISE_HCB) {
          // Four at a time (band edges are multiples of 4; any rest one by one).
          typedef float v4 __attribute__((vector_size(16)));
          int k = ics.swb_offset[b];
          const int e = ics.swb_offset[b + 1];
          for (; k + 4 <= e; k += 4) {
            v4 a, c;
            std::memcpy(&a, lp + k, sizeof a);
            std::memcpy(&c, rp + k, sizeof c);
            const v4 sum = a + c, difference = a - c;
            std::memcpy(lp + k, &sum, sizeof sum);
            std::memcpy(rp + k, &difference, sizeof difference);
          }
          for (; k < e; ++k) {
            const float a = lp[k], c = rp[k];
            lp[k] = a + c;
            rp[k] = a - c;
          }
        }
      }
    }
    win0 += ics.group_len[g];
  }
}

// M/S masks on intensity and noise bands of the right channel (map_mask).
void map_mask(ChannelSlot* l, ChannelSlot* r) {
  const IcsInfo& ics = l->ics;
  for (int g = 0; g < ics.num_window_groups; ++g) {
    for (int b = 0; b < ics.max_sfb; ++b) {
      const int i = g * ics.bands + b;
      if (!l->ms_used[i]) continue;
      const int rcb = r->cb[i];
      if (rcb == INTENSITY_HCB || rcb == INTENSITY_HCB2) {
        l->ms_used[i] = 0;
        if (l->ms_mask_present == 1) r->cb[i] = uint8_t(rcb == INTENSITY_HCB ? INTENSITY_HCB2 : INTENSITY_HCB);
      } else if (rcb == NOISE_HCB) {
        r->cb[i] = NOISE_HCB | kCorrelatedNoise;
        l->ms_used[i] = 0;
      }
    }
  }
}

// ---- CRC ----

void crc_part(QvaacdDecoder* h, uint64_t start, uint64_t end, uint32_t length) {
  if (!h->crc_enabled) return;
  const uint8_t* p = h->sa->buffer + start / 8;
  const uint32_t offset = uint32_t(start & 7);
  const uint32_t have = uint32_t(end - start);
  const uint32_t n = length ? length : have;
  // The element's bits (at most n), then zeros up to n.
  uint32_t done = 0;
  const uint32_t from_data = have < n ? have : n;
  h->crc = ISOAACDEC_compute_CRC16_with_padding(h->crc, p, offset + from_data, offset, from_data);
  done = from_data;
  static const uint8_t zeros[32] = {};
  while (done < n) {
    const uint32_t k = std::min<uint32_t>(n - done, 192);
    h->crc = ISOAACDEC_compute_CRC16_with_padding(h->crc, zeros, 256, 0, k);
    done += k;
  }
}

// ---- elements ----

int32_t huffdecode(QvaacdDecoder* h, int element, int32_t* quant, uint64_t* second_start, uint64_t* second_end) {
  SA* sa = h->sa;
  BlockData* bd = h->block;
  bool ok = true;
  const int32_t tag = int32_t(bits(sa, 4, &ok));
  const int32_t common_window = element == ID_CPE ? int32_t(bits(sa, 1, &ok)) : 0;
  if (!ok) return -2;
  const int32_t slot = chn_config(h, element, tag, common_window);
  if (slot < 0 || slot > 8 || (element == ID_CPE && slot > 7)) return -2;
  ChannelSlot* l = &bd->slot[slot];
  l->ms_mask_present = 0;
  if (element == ID_CPE) {
    ChannelSlot* r = &bd->slot[slot + 1];
    if (common_window) {
      if (!get_ics_info(h, &l->ics)) return -2;
      r->ics = l->ics;
      l->ms_mask_present = int32_t(bits(sa, 2, &ok));
      std::memset(l->ms_used, 0, sizeof(l->ms_used));
      if (l->ms_mask_present == 3) return -2;
      for (int g = 0; g < l->ics.num_window_groups; ++g)
        for (int b = 0; b < l->ics.max_sfb; ++b)
          l->ms_used[g * l->ics.bands + b] = uint8_t(l->ms_mask_present == 2 ? 1 : l->ms_mask_present == 1 ? bits(sa, 1, &ok) : 0);
      if (!ok) return -2;
    }
    if (!getics(h, l, common_window, quant)) return -2;
    *second_start = sa->position;
    if (!getics(h, r, common_window, quant)) return -2;
    *second_end = sa->position;
    r->ms_mask_present = 0;
  } else {
    if (!getics(h, l, false, quant)) return -2;
  }
  bd->last_element = slot;
  bd->last_was_pair = element == ID_CPE;
  return slot;
}

int32_t extension_payload(QvaacdDecoder* h, int32_t count) {
  SA* sa = h->sa;
  BlockData* bd = h->block;
  bool ok = true;
  const uint32_t type = bits(sa, 4, &ok);
  if (!ok) return -1;
  if (type == 13 || type == 14) {
    if (bd->last_element < 0 || count >= 1024) return -1;
    SbrStore& s = bd->slot[bd->last_element].sbr;
    if (s.count >= 2) return -1;
    s.follows_pair[s.count] = bd->last_was_pair;
    s.ext_type[s.count] = int32_t(type);
    s.bytes[s.count] = count;
    s.data[s.count][0] = uint8_t(bits(sa, 4, &ok));
    for (int i = 1; i < count; ++i) s.data[s.count][i] = uint8_t(bits(sa, 8, &ok));
    if (!ok) return -1;
    s.count++;
    h->sbr_present = 1;
    return count;
  }
  if (type == 11) return dynamic_range_info(h, count);
  if (!SA_SeekBits(sa, uint64_t(count) * 8 - 4)) return -1;
  return count;
}

}  // namespace

bool ReadIndividualChannelStream(QvaacdDecoder* h, ChannelSlot* ch, int32_t* quant) {
  return getics(h, ch, false, quant);
}

int32_t DecodeScaleFactorCodeword(SA* sa) { return huff(sa, 0); }

BlockData* CreateBlockData() {
  std::call_once(g_books_once, build_books);
  auto* b = static_cast<BlockData*>(std::aligned_alloc(64, (sizeof(BlockData) + 63) / 64 * 64));
  if (!b) return nullptr;
  std::memset(static_cast<void*>(b), 0, sizeof(BlockData));
  ResetBlockData(b);
  return b;
}

void DestroyBlockData(BlockData* b) { std::free(b); }

void ResetBlockData(BlockData* b) {
  for (auto& s : b->slot) {
    std::memset(s.overlap, 0, sizeof(s.overlap));
    std::memset(s.time, 0, sizeof(s.time));
    s.shape_prev = 0;
  }
  b->noise_state = 0;
  b->short_placement = 1;
  b->gc.built = 0;  // the SSR history is cleared on the next SSR frame
  for (auto& c : b->cc) {
    std::memset(c.ch.overlap, 0, sizeof(c.ch.overlap));
    c.ch.shape_prev = 0;
  }
}

void cleanDecoderHandle(QvaacdDecoder* h) { reset_tools_stream(h->block); }

int32_t Decode1Frame(QvaacdDecoder* h) {
  SA* sa = h->sa;
  BlockData* bd = h->block;
  int32_t quant[1024];
  h->sbr_present = 0;
  bd->last_element = -1;
  reset_tools_block(bd);
  for (auto& s : bd->slot) s.sbr.count = 0;
  if (h->crc_enabled) {
    h->crc = 0xFFFF;
    h->crc = ISOAACDEC_compute_CRC16_with_padding(h->crc, h->adts_header_bytes, 56, 0, 56);
  }
  bool present[kSlots] = {};
  int pairs[kSlots] = {};  // 1 on the left slot of a pair
  for (int element = 0;; ++element) {
    if (element == 100) break;  // a 101st identifier ends the block as END would
    bool ok = true;
    const uint32_t id = bits(sa, 3, &ok);
    if (!ok) return -16;
    const uint64_t start = sa->position;
    if (id == ID_END) break;
    switch (id) {
      case ID_SCE:
      case ID_LFE:
      case ID_CPE: {
        uint64_t s2 = 0, e2 = 0;
        const int32_t slot = huffdecode(h, int(id), quant, &s2, &e2);
        if (slot < 0) return -2;
        crc_part(h, start, sa->position, 192);
        present[slot] = true;
        if (id == ID_CPE) {
          crc_part(h, s2, e2, 128);
          present[slot + 1] = true;
          pairs[slot] = 1;
        }
        break;
      }
      case ID_CCE:
        if (getcc(h) < 0) return -3;
        crc_part(h, start, sa->position, 192);
        break;
      case ID_DSE: {
        bits(sa, 4, &ok);
        const uint32_t align = bits(sa, 1, &ok);
        uint32_t count = bits(sa, 8, &ok);
        if (count == 255) count += bits(sa, 8, &ok);
        if (!ok) return -7;
        if (align) SAHelper_ByteAlign(sa);
        if (!SA_SeekBits(sa, uint64_t(count) * 8)) return -7;
        crc_part(h, start, sa->position, 0);
        break;
      }
      case ID_PCE: {
        ProgConfig pce = {};
        const int32_t r = get_prog_config(h, &pce);
        if (r == -2) return -19;
        if (r < 0) return -4;
        crc_part(h, start, sa->position, 0);
        break;
      }
      case ID_FIL: {
        int32_t count = int32_t(bits(sa, 4, &ok));
        if (count == 15) count += int32_t(bits(sa, 8, &ok)) - 1;
        if (!ok) return -16;
        while (count > 0) {
          const int32_t used = extension_payload(h, count);
          if (used <= 0) return -16;
          count -= used;
        }
        break;
      }
    }
  }
  if (h->crc_enabled && h->crc != h->adts_header.crc_check) return -13;
  if (map_drc_channels(h, present) != 0) return -6;
  // Frequency-domain tools.
  for (int s = 0; s < kSlots; ++s) {
    if (!present[s] || !pairs[s]) continue;
    ChannelSlot* l = &bd->slot[s];
    ChannelSlot* r = &bd->slot[s + 1];
    if (l->ics.window_sequence > 3) return -12;
    if (l->ms_mask_present) map_mask(l, r);
  }
  if (h->mpeg4_lc)
    for (int s = 0; s < kSlots; ++s)
      if (present[s]) pns(bd, &bd->slot[s], (s > 0 && pairs[s - 1]) ? &bd->slot[s - 1] : nullptr);
  for (int s = 0; s < kSlots; ++s) {
    if (!present[s] || !pairs[s]) continue;
    ChannelSlot* l = &bd->slot[s];
    ChannelSlot* r = &bd->slot[s + 1];
    if (l->ms_mask_present) ms_and_intensity(l, r, true);
    ms_and_intensity(l, r, false);
  }
  for (int s = 0; s < kSlots; ++s)
    if (present[s] && predict(h, &bd->slot[s]) < 0) return -11;
  // TNS and synthesis. A failed synthesis leaves every channel's overlap as it was.
  for (int s = 0; s < kSlots; ++s) {
    if (!present[s]) continue;
    ChannelSlot* ch = &bd->slot[s];
    if (ch->ics.window_shape > 1) return -9;
  }
  for (int s = 0; s < kSlots; ++s) {
    if (!present[s]) continue;
    ChannelSlot* ch = &bd->slot[s];
    const bool is_long = ch->ics.window_sequence != EIGHT_SHORT;
    coupling_DOMbeforeTNS(h, s);
    if (ch->tns_present)
      for (int w = 0; w < ch->ics.num_windows; ++w)
        tns_decode_subblock(ch->spec + 128 * w, ch->ics.max_sfb, ch->ics.swb_offset, is_long, &ch->tns[w],
                            h->mc.profile, h->mc.sampling_frequency_index);
    coupling_DOMafterTNS(h, s);
    apply_drc(h, s);
    if (h->mc.profile == 2) {
      if (gain_control(bd, h->ssr_band, ch, s, ch->time) != 0) return -10;
    } else if (freq2time_adapt(bd, ch->ics.window_sequence, ch->ics.window_shape, &ch->shape_prev, ch->spec,
                               ch->overlap, ch->time) != 0) {
      return -9;
    }
    if (coupling_IndependentlySwitching(h, s) != 0) return -9;
  }
  if (h->sbr_decode && sbr_stage(h, present, pairs) < 0) return -15;
  SAHelper_ByteAlign(sa);
  return 0;
}

}  // namespace tolva::aacd
