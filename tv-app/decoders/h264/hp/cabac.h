// The CABAC arithmetic decoding engine of the high-profile decoder (clause 9.3.1.2 and 9.3.3.2):
// the range is kept unnormalised in a 16-bit window and renormalised a byte at a time, each
// context is one byte holding its preCtxState (1..126: valMPS = byte >> 6, pStateIdx 63 - byte
// below 64 and byte - 64 from 64 on). A byte needed past the slice's RBSP stores -3 through
// errorCode and leaves through the error exit.
#pragma once

#include <stdint.h>

// Contexts of 4:2:0 and monochrome streams: ctxIdx 0..459.
enum { kCabacContexts = 460 };

// The standard's initialisation values (m, n) by ctxIdx.
extern const int8_t kCabacInitI[kCabacContexts][2];
extern const int8_t kCabacInitPB[3][kCabacContexts][2];

struct ArithmeticDecoder {
  uint32_t range;   // codIRange << s, s = 0..7 bits not yet renormalised; 256..65535 between decodes
  uint32_t offset;  // codIOffset << s with those s stream bits below it
  const uint8_t* nextByte;
  const uint8_t* endByte;
  const uint8_t* start;  // first RBSP byte of the slice
  int32_t* errorCode;
  int32_t lastDQuantNonZero;  // the previous macroblock of the slice coded a non-zero mb_qp_delta
  uint8_t contexts[kCabacContexts];
};

// Starts the engine at byte `bytePos` of the RBSP data[0..length): two bytes must remain.
void arideco_start_decoding(ArithmeticDecoder* a, const uint8_t* data, int32_t length, int32_t bytePos,
                            int32_t* errorCode);
// Initialises every context for a slice: I slices (intraSlice) from the I table, others from
// the table of cabac_init_idc (0..2), with SliceQPY clipped to 0..51.
void init_contexts(ArithmeticDecoder* a, bool intraSlice, uint32_t cabacInitIdc, int32_t sliceQp);
// One context's byte from its (m, n) pair at qp.
uint8_t biari_init_context(int32_t m, int32_t n, int32_t qp);

int biari_decode_final(ArithmeticDecoder* a);
// Exp-Golomb code of order k in bypass bins; a prefix of more than 16 one-bins is a stream error.
int32_t exp_golomb_decode_eq_prob(ArithmeticDecoder* a, int k);
// The engine's byte position as an I_PCM macroblock's samples start after its mb_type: the first
// byte after the bits the standard's decoder has read.
const uint8_t* cabac_pcm_start(const ArithmeticDecoder* a);

// Stores -3 through errorCode and leaves through the error exit: a byte was needed past the
// slice's RBSP.
[[noreturn]] void cabac_past_end(ArithmeticDecoder* a);

// The engine's tables and its two most frequent decodes are inline: they run for nearly every
// bin of a slice, so the residual and syntax-element loops keep the engine in registers.
namespace cabac_detail {

// rangeTabLPS by pStateIdx and qCodIRangeIdx, and transIdxLPS.
inline constexpr uint8_t kRangeLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};
inline constexpr uint8_t kTransLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                   13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                   24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                   33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

struct EngineTables {
  // Row b + 1 of the context byte b: rangeTabLPS of its pStateIdx (row 0 unused).
  uint8_t lps[128 * 4];
  // [lps * 128 + b]: the byte after an MPS (0) or an LPS (1), the MPS swap at pStateIdx 0 folded in.
  uint8_t next[256];
  // Significant bits of i: the unnormalised shift s is unused[range >> 9].
  uint8_t unused[256];
  // [as lps]: that rangeTabLPS entry shifted left into 256..511 (its renormalisation after an
  // LPS), with the shift above it: entry << shift | shift << 16.
  uint32_t lpsWord[128 * 4];
};

constexpr EngineTables make_tables() {
  EngineTables t{};
  for (int q = 0; q < 4; ++q) t.lps[q] = 255;
  for (int r = 1; r < 128; ++r) {
    const int p = r <= 64 ? 64 - r : r - 65;
    for (int q = 0; q < 4; ++q) t.lps[r * 4 + q] = kRangeLps[p][q];
  }
  for (int b = 0; b < 128; ++b) {
    const int mps = b >> 6, p = mps ? b - 64 : 63 - b;
    auto byte_of = [](int valMps, int state) { return valMps ? 64 + state : 63 - state; };
    const int pm = p < 62 ? p + 1 : p;
    t.next[b] = static_cast<uint8_t>(byte_of(mps, pm));
    t.next[128 + b] = static_cast<uint8_t>(byte_of(p == 0 ? 1 - mps : mps, kTransLps[p]));
  }
  for (int i = 0; i < 128 * 4; ++i) {
    int shift = 0;
    while ((t.lps[i] << shift) < 256) ++shift;
    t.lpsWord[i] = static_cast<uint32_t>(t.lps[i] << shift) | static_cast<uint32_t>(shift) << 16;
  }
  for (int i = 0; i < 256; ++i) {
    int bits = 0;
    for (int v = i; v; v >>= 1) ++bits;
    t.unused[i] = static_cast<uint8_t>(bits);
  }
  return t;
}

inline constexpr EngineTables kTables = make_tables();
static_assert(kTables.next[128 + 63] == 64 && kTables.next[128 + 64] == 63, "MPS swap at pStateIdx 0");
static_assert(kTables.lps[(64 + 1) * 4 + 3] == 240, "byte 64 is pStateIdx 0");

}  // namespace cabac_detail

inline void cabac_shift_in(ArithmeticDecoder* a) {
  if (a->nextByte >= a->endByte) [[unlikely]]
    cabac_past_end(a);
  a->range <<= 8;
  a->offset = (a->offset << 8) | *a->nextByte++;
}

inline int biari_decode_symbol(ArithmeticDecoder* a, uint8_t* context) {
  using cabac_detail::kTables;
  const uint32_t b = *context;
  const uint32_t s = kTables.unused[a->range >> 9];
  const uint32_t rLps = static_cast<uint32_t>(kTables.lps[b * 4 + (a->range >> (s + 6))]) << s;
  uint32_t range = a->range - rLps;
  const uint32_t lps = a->offset >= range ? 1u : 0u;
  if (lps) {
    a->offset -= range;
    range = rLps;
  }
  *context = kTables.next[lps * 128 + b];
  a->range = range;
  if (range <= 255) cabac_shift_in(a);
  return static_cast<int>(lps ^ (b >> 6));
}

inline int biari_decode_symbol_eq_prob(ArithmeticDecoder* a) {
  if (a->range < 512) cabac_shift_in(a);
  a->range >>= 1;
  if (a->offset >= a->range) {
    a->offset -= a->range;
    return 1;
  }
  return 0;
}

// The engine's state copied into locals for a loop of many bins (a residual block): context
// bytes are written between bins, and since a byte store may alias the engine's fields the
// compiler would otherwise reload and store them around every bin. Here the range is kept
// normalised (codIRange, 256..511) with the count k of stream bits taken into the offset below
// codIOffset: the rangeTabLPS entry is then read straight from the range, and the
// renormalised range and its shift come from a table beside it (after an LPS) or from one bit
// of the range left (after an MPS, which leaves at least 128), not from a search of the range
// after each bin. The offset is 64 bits wide and takes four stream bytes at a time while four remain
// (a byte at a time in the slice's last bytes), so the branch to take more is rarely met;
// a stream error is met at the same bin as by the functions above (the first bin wanting a
// bit past the slice), so it decodes exactly as they do. store() writes the state back in
// their form (range << k, k = 0..7, the whole bytes not yet reached handed back) and is done
// before a stream error leaves.
class CabacLocal {
 public:
  explicit CabacLocal(ArithmeticDecoder* a)
      : a_(a),
        k_(cabac_detail::kTables.unused[a->range >> 9]),
        range_(a->range >> k_),
        offset_(a->offset),
        next_(a->nextByte),
        end_(a->endByte) {}
  void store() const {
    const int whole = k_ >> 3;  // bytes taken ahead of the functions above
    a_->range = range_ << (k_ & 7);
    a_->offset = static_cast<uint32_t>(offset_ >> (8 * whole));
    a_->nextByte = next_ - whole;
  }
  uint8_t* contexts() const { return a_->contexts; }
  ArithmeticDecoder* engine() const { return a_; }

  // An MPS and an LPS on paths of their own, each doing only its own work (only an LPS reads
  // the renormalisation table; each stores its own next state). The branch is on the bin's
  // outcome, which the caller branches on anyway; predicted, it lets the next bin start on the
  // predicted range without waiting for the comparison, where selects or masks chain every bin
  // on it (measured slower). After an MPS the range left (128..510) is doubled when below 256;
  // after an LPS the renormalised range and its shift come from the table beside rangeTabLPS.
  [[gnu::always_inline]] int decode(uint8_t* context) {
    using cabac_detail::kTables;
    const uint32_t b = *context;
    const uint32_t at = b * 4 + (range_ >> 6);  // row b + 1, column qCodIRangeIdx
    const uint32_t rMps = range_ - kTables.lps[at];
    const uint64_t scaled = static_cast<uint64_t>(rMps) << k_;
    if (offset_ < scaled) {
      // Doubled when below 256 by a select, not by a shift of the count: the range is what
      // the next bin waits on, and a compare and a conditional move are the shortest way to it.
      const bool low = rMps < 256;
      range_ = low ? rMps * 2 : rMps;
      k_ -= static_cast<int>(low);
      *context = kTables.next[b];
      if (k_ < 0) [[unlikely]]
        shift_in();
      return static_cast<int>(b >> 6);
    }
    const uint32_t lpsWord = kTables.lpsWord[at];
    offset_ -= scaled;
    range_ = lpsWord & 0xFFFFu;
    k_ -= static_cast<int>(lpsWord >> 16);
    *context = kTables.next[128 + b];
    if (k_ < 0) [[unlikely]]
      shift_in();
    return static_cast<int>((b >> 6) ^ 1u);
  }
  int bypass() {
    if (--k_ < 0) [[unlikely]]
      shift_in();
    const uint64_t scaled = static_cast<uint64_t>(range_) << k_;
    if (offset_ >= scaled) {
      offset_ -= scaled;
      return 1;
    }
    return 0;
  }
  // A bypass bin as the sign of v (1: -v), without a branch on the bin: a coefficient's sign
  // is as likely either way, so a branch on it would be mispredicted half the time.
  int32_t signed_bypass(int32_t v) {
    if (--k_ < 0) [[unlikely]]
      shift_in();
    const uint64_t scaled = static_cast<uint64_t>(range_) << k_;
    const uint64_t neg = 0u - static_cast<uint64_t>(offset_ >= scaled ? 1u : 0u);
    offset_ -= scaled & neg;
    const uint32_t neg32 = static_cast<uint32_t>(neg);
    return static_cast<int32_t>((static_cast<uint32_t>(v) ^ neg32) - neg32);
  }
  // Exp-Golomb code of order k in bypass bins, as exp_golomb_decode_eq_prob.
  int32_t exp_golomb(int k) {
    int32_t value = 0;
    int ones = 0;
    while (bypass()) {
      if (++ones > 16) {
        store();
        cabac_past_end(a_);
      }
      value += 1 << k;
      ++k;
    }
    while (k--) value += bypass() << k;
    return value;
  }

 private:
  // More stream bits below the offset: four bytes while four remain, else one. k was at most 6
  // before the bin that brought it below 0 (a bin takes at most 7 bits), so the offset, below
  // codIRange << k, has at most 15 bits here and 32 more keep it within 64.
  void shift_in() {
    if (end_ - next_ >= 4) [[likely]] {
      const uint32_t bytes = (static_cast<uint32_t>(next_[0]) << 24) | (static_cast<uint32_t>(next_[1]) << 16) |
                             (static_cast<uint32_t>(next_[2]) << 8) | next_[3];
      offset_ = (offset_ << 32) | bytes;
      next_ += 4;
      k_ += 32;
      return;
    }
    if (next_ >= end_) [[unlikely]] {
      k_ = 0;  // short of the bits the bin wanted; the state is left only to be dropped
      store();
      cabac_past_end(a_);
    }
    offset_ = (offset_ << 8) | *next_++;
    k_ += 8;
  }

  ArithmeticDecoder* a_;
  int k_;
  uint32_t range_;
  uint64_t offset_;
  const uint8_t* next_;
  const uint8_t* end_;
};
