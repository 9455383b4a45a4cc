// CAVLC residual blocks (H.264 9.2). Every variable-length code is decoded with one look-up:
// the number of leading zeros selects a row and the four bits after the first 1 select the
// entry, which carries the value and the code length. The rows are built at compile time from
// the code tables of the standard (Tables 9-5, 9-7, 9-8, 9-9 and 9-10).
#include <stddef.h>
#include <string.h>

#include "tv-app/decoders/h264/baseline/h264b_internal.h"

namespace {

struct VlcEntry {
  int16_t value;  // -1: no code reaches this entry
  int8_t length;
};

struct VlcTable {
  VlcEntry e[17][16];  // [leading zeros][next four bits after the first one]
};

// Builds the look-up rows from {length, code} pairs; value = index in the list.
constexpr VlcTable build(const int8_t* lengths, const uint8_t* codes, int count) {
  VlcTable t{};
  for (auto& row : t.e)
    for (auto& entry : row) entry = {-1, 0};
  for (int i = 0; i < count; ++i) {
    const int len = lengths[i];
    if (len == 0) continue;
    const unsigned code = codes[i];
    int bits = 0;
    while (bits < 16 && (code >> bits)) ++bits;
    const int lz = len - bits;
    if (code == 0) {
      // A code of zeros only: reached by every peek with at least len leading zeros.
      for (int z = len; z <= 16; ++z)
        for (int k = 0; k < 16; ++k) t.e[z][k] = {int16_t(i), int8_t(len)};
      continue;
    }
    const int rest = bits - 1;  // bits after the leading one, at most 4
    const unsigned suffix = code & ((1u << rest) - 1);
    for (int k = 0; k < 16; ++k)
      if ((unsigned(k) >> (4 - rest)) == suffix) t.e[lz][k] = {int16_t(i), int8_t(len)};
  }
  return t;
}

// coeff_token, index TotalCoeff * 4 + TrailingOnes, for 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8.
constexpr int8_t kTokenLen[3][68] = {
    {1,  0,  0,  0,  6,  2,  0,  0,  8,  6,  3,  0,  9,  8,  7,  5,  10, 9,  8,  6,  11, 10, 9,
     7,  13, 11, 10, 8,  13, 13, 11, 9,  13, 13, 13, 10, 14, 14, 13, 11, 14, 14, 14, 13, 15, 15,
     14, 14, 15, 15, 15, 14, 16, 15, 15, 15, 16, 16, 16, 15, 16, 16, 16, 16, 16, 16, 16, 16},
    {2,  0,  0,  0,  6,  2,  0,  0,  6,  5,  3,  0,  7,  6,  6,  4,  8,  6,  6,  4,  8,  7,  7,
     5,  9,  8,  8,  6,  11, 9,  9,  6,  11, 11, 11, 7,  12, 11, 11, 9,  12, 12, 12, 11, 12, 12,
     12, 11, 13, 13, 13, 12, 13, 13, 13, 13, 13, 14, 13, 13, 14, 14, 14, 13, 14, 14, 14, 14},
    {4, 0, 0, 0, 6, 4, 0, 0, 6, 5, 4, 0, 6, 5, 5, 4, 7, 5, 5, 4, 7, 5, 5, 4, 7, 6, 6,
     4, 7, 6, 6, 4, 8, 7, 7, 5, 8, 8, 7, 6, 9, 8, 8, 7, 9, 9, 8, 8, 9, 9, 9, 8, 10, 9,
     9, 9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
};
constexpr uint8_t kTokenCode[3][68] = {
    {1, 0, 0, 0, 5,  1,  0, 0, 7,  4,  1,  0,  7,  6,  5,  3,  7,  6, 5,  3, 7, 6, 5,
     4, 15, 6, 5, 4, 11, 14, 5, 4, 8,  10, 13, 4,  15, 14, 9,  4,  11, 10, 13, 12, 15, 14,
     9, 12, 11, 10, 13, 8, 15, 1, 9, 12, 11, 14, 13, 8, 7, 10, 9, 12, 4, 6, 5, 8},
    {3,  0,  0,  0,  11, 2,  0,  0, 7,  7,  3, 0,  7, 10, 9, 5,  7,  6,  5,  4,  4,  6,  5,
     6,  7,  6,  5,  8,  15, 6,  5, 4,  11, 14, 13, 4, 15, 10, 9, 4, 11, 14, 13, 12, 8, 10,
     9,  8,  15, 14, 13, 12, 11, 10, 9, 12, 7, 11, 6, 8, 9, 8, 10, 1, 7, 6, 5, 4},
    {15, 0,  0,  0,  15, 14, 0,  0,  11, 15, 13, 0,  8,  12, 14, 12, 15, 10, 11, 11, 11, 8, 9,
     10, 9,  14, 13, 9,  8,  10, 9,  8,  15, 14, 13, 13, 11, 14, 10, 12, 15, 10, 13, 12, 11, 14,
     9,  12, 8,  10, 13, 8,  13, 7,  9,  12, 9,  12, 11, 10, 5,  8,  7,  6,  1,  4,  3,  2},
};
constexpr int8_t kChromaDcTokenLen[20] = {2, 0, 0, 0, 6, 1, 0, 0, 6, 6, 3, 0, 6, 7, 7, 6, 6, 8, 8, 7};
constexpr uint8_t kChromaDcTokenCode[20] = {1, 0, 0, 0, 7, 1, 0, 0, 4, 6, 1, 0, 3, 3, 2, 5, 2, 3, 2, 0};

constexpr int8_t kTotalZerosLen[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9}, {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},       {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},             {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},                   {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},                         {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},                               {4, 4, 2, 1, 3},
    {3, 3, 1, 2},                                     {2, 2, 1},
    {1, 1},
};
constexpr uint8_t kTotalZerosCode[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1}, {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},       {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},             {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},                   {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},                         {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},                               {0, 1, 1, 1, 1},
    {0, 1, 1, 1},                                     {0, 1, 1},
    {0, 1},
};
constexpr int8_t kChromaDcTotalZerosLen[3][4] = {{1, 2, 3, 3}, {1, 2, 2, 0}, {1, 1, 0, 0}};
constexpr uint8_t kChromaDcTotalZerosCode[3][4] = {{1, 1, 1, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}};

constexpr int8_t kRunLen[7][16] = {{1, 1},          {1, 2, 2},          {2, 2, 2, 2},
                                   {2, 2, 2, 3, 3}, {2, 2, 3, 3, 3, 3}, {2, 3, 3, 3, 3, 3, 3},
                                   {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
constexpr uint8_t kRunCode[7][16] = {{1, 0},          {1, 1, 0},          {3, 2, 1, 0},
                                     {3, 2, 1, 1, 0}, {3, 2, 3, 2, 1, 0}, {3, 0, 1, 3, 2, 5, 4},
                                     {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}};

template <int N>
constexpr auto build_rows(const int8_t (&len)[N][16], const uint8_t (&code)[N][16]) {
  struct Rows {
    VlcTable t[N];
  } rows{};
  for (int i = 0; i < N; ++i) rows.t[i] = build(len[i], code[i], 16);
  return rows;
}

constexpr VlcTable kToken[3] = {build(kTokenLen[0], kTokenCode[0], 68),
                                build(kTokenLen[1], kTokenCode[1], 68),
                                build(kTokenLen[2], kTokenCode[2], 68)};
constexpr VlcTable kChromaDcToken = build(kChromaDcTokenLen, kChromaDcTokenCode, 20);
constexpr auto kTotalZeros = build_rows(kTotalZerosLen, kTotalZerosCode);
constexpr VlcTable kChromaDcTotalZeros[3] = {
    build(kChromaDcTotalZerosLen[0], kChromaDcTotalZerosCode[0], 4),
    build(kChromaDcTotalZerosLen[1], kChromaDcTotalZerosCode[1], 4),
    build(kChromaDcTotalZerosLen[2], kChromaDcTotalZerosCode[2], 4)};
constexpr auto kRun = build_rows(kRunLen, kRunCode);

// run_before for 1 to 6 zeros left, whose codes have at most three bits and fill every three-bit
// peek: one look-up by the next three bits.
struct RunRows {
  VlcEntry e[6][8];
};
constexpr RunRows make_run_rows() {
  RunRows r{};
  for (int t = 0; t < 6; ++t)
    for (int v = 0; v <= t + 1; ++v) {
      const int len = kRunLen[t][v];
      for (int k = 0; k < 8; ++k)
        if ((k >> (3 - len)) == kRunCode[t][v]) r.e[t][k] = {int16_t(v), int8_t(len)};
    }
  return r;
}
constexpr RunRows kRunShort = make_run_rows();
constexpr bool run_rows_are_complete() {
  for (const auto& row : kRunShort.e)
    for (const auto& entry : row)
      if (entry.length == 0) return false;
  return true;
}
static_assert(run_rows_are_complete(), "every three-bit peek is a run_before code");

// The levels of n trailing ones (entry [n][signs], first sign bit first), as three entries.
struct TrailingOnes {
  int32_t v[4][8][3];
};
constexpr TrailingOnes make_trailing_ones() {
  TrailingOnes t{};
  for (int n = 1; n <= 3; ++n)
    for (int signs = 0; signs < (1 << n); ++signs)
      for (int i = 0; i < n; ++i) t.v[n][signs][i] = (signs >> (n - 1 - i)) & 1 ? -1 : 1;
  return t;
}
constexpr TrailingOnes kTrailingOnes = make_trailing_ones();

const uint8_t kZigzag2RasterOrder[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const int32_t kSufLenMtx[7] = {0, 3, 6, 12, 24, 48, 32768};

// The bit reader's state in locals while one block is read. The levels are stored between
// reads, and through the stream's pointer the compiler would have to assume they may change
// its fields: copied here, the state stays in registers and goes back once the block is done.
// The reads keep BSMan_flush's semantics (n of 1..16 bits; the refill of two bytes inline, the
// refill near the payload's end through BSMan_Refill). With kFar the payload's end is known to
// be beyond every byte the block's reads can reach, and the checks against it are left out.
template <bool kFar>
struct Bits {
  NALUStream* s;
  uint32_t cache;
  int32_t bitCount;
  const uint8_t* current;
  const uint8_t* end;

  explicit Bits(NALUStream* stream)
      : s(stream), cache(stream->cache), bitCount(stream->bitCount), current(stream->current), end(stream->end) {}
  void put_back() const {
    s->cache = cache;
    s->bitCount = bitCount;
    s->current = current;
  }
  uint32_t peek16() const { return cache >> 16; }
  int32_t leading_zeros() const {
    const uint32_t top = cache >> 16;
    return top ? __builtin_clz(top) - 16 : 16;
  }
  // Skips n bits; the status of the refill.
  // Whether a refill is due depends on the data and is hard to predict: the two bytes are
  // read every time (from zeros where fewer than two are left) and taken in by masks, and only
  // the refill near the payload's end branches.
  int32_t skip(int32_t n) {
    static constexpr uint8_t kZeros[2] = {0, 0};
    cache <<= n;
    bitCount += n;
    const bool inside = kFar || end - current >= 2;
    const uint8_t* q = inside ? current : kZeros;
    const uint32_t two = (uint32_t(q[0]) << 8) | q[1];
    const bool due = bitCount > 0;
    if (!(due && !inside)) {
      const uint32_t mask = 0u - uint32_t(due);
      cache |= (two << (bitCount & 31)) & mask;
      bitCount -= int32_t(16 & mask);
      current += 2 & mask;
      return 0;
    }
    put_back();
    int32_t st = 0;
    BSMan_Refill(s, &st);
    cache = s->cache;
    bitCount = s->bitCount;
    current = s->current;
    return st;
  }
  // Skips a bits and reads the n after them (1..16 together): one skip where the two reads could
  // not reach the payload's end (the state and status are those of the two reads).
  uint32_t skip_then_get(int32_t a, int32_t n, int32_t* st) {
    if (a + n <= 16 && (kFar || end - current >= 2)) {
      const uint32_t v = (cache << a) >> (32 - n);
      *st = skip(a + n);
      return v;
    }
    *st = skip(a);
    return *st ? 0 : get(n, st);
  }
  uint32_t get(int32_t n, int32_t* st) {
    const uint32_t v = cache >> (32 - n);
    *st = skip(n);
    return v;
  }
};

#define CAVLC_INLINE [[gnu::always_inline]] inline

// One look-up: the code's value, or -1 for a peek no code reaches.
template <class B>
CAVLC_INLINE int32_t read_vlc(B& b, const VlcTable& t, int32_t* status) {
  const uint32_t peek = b.peek16();
  const int32_t lz = peek ? __builtin_clz(peek) - 16 : 16;
  const uint32_t next = lz >= 11 ? ((peek << (lz + 1)) & 0xffff) >> 12 : (peek >> (11 - lz)) & 15;
  const VlcEntry e = t.e[lz][next];
  if (e.value < 0) {
    *status = -1;
    return -1;
  }
  *status = b.skip(e.length);
  return *status ? -1 : e.value;
}

template <class B>
CAVLC_INLINE int32_t read_token(B& b, int32_t nC, int32_t* totalCoeff, int32_t* trailingOnes) {
  int32_t st = 0;
  if (nC >= 8) {
    const uint32_t v = b.get(6, &st);
    if (st) return st;
    if (v == 3) {
      *totalCoeff = 0;
      *trailingOnes = 0;
    } else {
      *totalCoeff = int32_t(v >> 2) + 1;
      *trailingOnes = int32_t(v & 3);
      if (*trailingOnes > *totalCoeff) return -1;
    }
    return 0;
  }
  const VlcTable& t = nC == -1 ? kChromaDcToken : kToken[nC < 2 ? 0 : nC < 4 ? 1 : 2];
  const int32_t v = read_vlc(b, t, &st);
  if (st) return st;
  *totalCoeff = v >> 2;
  *trailingOnes = v & 3;
  return 0;
}

template <class B>
CAVLC_INLINE int32_t read_levels(B& b, int32_t totalCoeff, int32_t trailingOnes, int32_t* levels) {
  int32_t st = 0;
  if (trailingOnes) {
    const uint32_t signs = b.get(trailingOnes, &st);
    if (st) return st;
    // Three entries always: those past the trailing ones are levels still to be read.
    memcpy(levels, kTrailingOnes.v[trailingOnes][signs], sizeof kTrailingOnes.v[0][0]);
  }
  int32_t suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  for (int32_t i = trailingOnes; i < totalCoeff; ++i) {
    const int32_t prefix = b.leading_zeros();
    if (prefix >= 16) return -1;
    int32_t levelCode;
    if (suffixLength > 0 && prefix <= 14) {
      // The usual case: the prefix and its suffix in one read.
      levelCode = (prefix << suffixLength) + int32_t(b.skip_then_get(prefix + 1, suffixLength, &st));
    } else {
      st = b.skip(prefix + 1);
      if (st) return st;
      if (suffixLength > 0) {
        levelCode = (15 << suffixLength) + int32_t(b.get(12, &st));
      } else if (prefix <= 13) {
        levelCode = prefix;
      } else if (prefix == 14) {
        levelCode = 14 + int32_t(b.get(4, &st));
      } else {
        levelCode = 30 + int32_t(b.get(12, &st));
      }
    }
    if (st) return st;
    if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
    int32_t magnitude = (levelCode >> 1) + 1;  // levelCode is not negative
    levels[i] = (levelCode & 1) ? -magnitude : magnitude;
    if (suffixLength == 0) suffixLength = 1;
    if (magnitude > kSufLenMtx[suffixLength] && suffixLength < 6) ++suffixLength;
  }
  return 0;
}

// Places levels (highest frequency first) at scan positions, the last of them at `last`
// (first position + coefficients + zeros - 1, inside the block by the callers' checks), each
// run of zeros read before the next level down.
template <class B>
CAVLC_INLINE int32_t place(B& b, int16_t* out, const int32_t* levels, int32_t totalCoeff, int32_t totalZeros,
                           int32_t last, const uint8_t* scan) {
  int32_t zerosLeft = totalZeros;
  int32_t pos = last;
  int32_t st = 0;
  for (int32_t i = 0; i < totalCoeff - 1; ++i) {
    out[scan[pos]] = int16_t(levels[i]);
    --pos;
    if (zerosLeft > 0) {
      int32_t run;
      if (zerosLeft <= 6) {
        const VlcEntry e = kRunShort.e[zerosLeft - 1][b.cache >> 29];
        st = b.skip(e.length);
        run = e.value;
      } else {
        run = read_vlc(b, kRun.t[6], &st);
      }
      if (st) return st;
      zerosLeft -= run;
      if (zerosLeft < 0) return -1;
      pos -= run;
    }
  }
  out[scan[pos]] = int16_t(levels[totalCoeff - 1]);
  return 0;
}

template <class B>
int32_t matrix4x4(B& b, int32_t nC, int16_t* coeffs, int32_t maxNumCoeff, int32_t* totalCoeff) {
  int32_t tc = 0, t1 = 0, st = 0;
  int32_t r = read_token(b, nC < 0 ? 0 : nC, &tc, &t1);
  if (r) return r;
  memset(coeffs, 0, 16 * sizeof(int16_t));
  if (tc > maxNumCoeff) return -1;
  if (tc == 0) return 0;
  int32_t levels[16];
  r = read_levels(b, tc, t1, levels);
  if (r) return r;
  int32_t totalZeros = 0;
  if (tc < maxNumCoeff) {
    totalZeros = read_vlc(b, kTotalZeros.t[tc - 1], &st);
    if (st) return st;
    if (totalZeros > maxNumCoeff - tc) return -1;
  }
  r = place(b, coeffs, levels, tc, totalZeros, 16 - maxNumCoeff + tc + totalZeros - 1, kZigzag2RasterOrder);
  if (r) return r;
  *totalCoeff = tc;
  return 0;
}

template <class B>
int32_t matrix_chroma_dc(B& b, int16_t* dc, int32_t* totalCoeff) {
  static const uint8_t kIdentity[4] = {0, 1, 2, 3};
  int32_t tc = 0, t1 = 0, st = 0;
  int32_t r = read_token(b, -1, &tc, &t1);
  if (r) return r;
  memset(dc, 0, 4 * sizeof(int16_t));
  if (tc > 4) return -1;
  if (tc == 0) return 0;
  int32_t levels[16];
  r = read_levels(b, tc, t1, levels);
  if (r) return r;
  int32_t totalZeros = 0;
  if (tc < 4) {
    totalZeros = read_vlc(b, kChromaDcTotalZeros[tc - 1], &st);
    if (st) return st;
    if (totalZeros > 4 - tc) return -1;
  }
  r = place(b, dc, levels, tc, totalZeros, tc + totalZeros - 1, kIdentity);
  if (r) return r;
  *totalCoeff = tc;
  return 0;
}

#undef CAVLC_INLINE

// The most one block's reads can take, in bits: coeff_token 16, trailing-one signs 3, sixteen
// levels of at most 28 (a prefix of 16 with a 12-bit suffix), total_zeros 9 and fifteen runs of
// at most 11. Each read of n bits moves the byte pointer by at most two bytes past the bits
// taken, and a refill needs two bytes left: with this many bytes left no read reaches the end.
constexpr int32_t kBlockBits = 16 + 3 + 16 * 28 + 9 + 15 * 11;
constexpr ptrdiff_t kFarBytes = kBlockBits / 8 + 8;

}  // namespace

int32_t Cavlc_GetMatrix4x4(NALUStream* s, int32_t nC, int16_t* coeffs, int32_t maxNumCoeff,
                           int32_t* totalCoeff) {
  *totalCoeff = 0;
  if (s->end - s->current >= kFarBytes) {
    Bits<true> b(s);
    const int32_t r = matrix4x4(b, nC, coeffs, maxNumCoeff, totalCoeff);
    b.put_back();
    return r;
  }
  Bits<false> b(s);
  const int32_t r = matrix4x4(b, nC, coeffs, maxNumCoeff, totalCoeff);
  b.put_back();
  return r;
}

int32_t Cavlc_GetMatrixChromaDC(NALUStream* s, int16_t* dc, int32_t* totalCoeff) {
  *totalCoeff = 0;
  if (s->end - s->current >= kFarBytes) {
    Bits<true> b(s);
    const int32_t r = matrix_chroma_dc(b, dc, totalCoeff);
    b.put_back();
    return r;
  }
  Bits<false> b(s);
  const int32_t r = matrix_chroma_dc(b, dc, totalCoeff);
  b.put_back();
  return r;
}
