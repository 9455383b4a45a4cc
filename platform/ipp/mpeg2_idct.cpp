#include "platform/ipp/mpeg2_idct.h"

#include <immintrin.h>

#include "platform/ipp/sse2_util.h"

namespace platform_ipp {
namespace {

constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

void idctrow(int16_t* blk) {
  // 64-bit intermediates: any 16-bit input stays defined (the sums of extreme blocks exceed 32 bits).
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  if (!((x1 = int64_t(blk[4]) * 2048) | (x2 = blk[6]) | (x3 = blk[2]) | (x4 = blk[1]) | (x5 = blk[7]) | (x6 = blk[5]) |
        (x7 = blk[3]))) {
    int16_t v = int16_t(uint16_t(blk[0] * 8));
    for (int i = 0; i < 8; ++i) blk[i] = v;
    return;
  }
  x0 = int64_t(blk[0]) * 2048 + 128;
  x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  blk[0] = int16_t(uint16_t((x7 + x1) >> 8));
  blk[1] = int16_t(uint16_t((x3 + x2) >> 8));
  blk[2] = int16_t(uint16_t((x0 + x4) >> 8));
  blk[3] = int16_t(uint16_t((x8 + x6) >> 8));
  blk[4] = int16_t(uint16_t((x8 - x6) >> 8));
  blk[5] = int16_t(uint16_t((x0 - x4) >> 8));
  blk[6] = int16_t(uint16_t((x3 - x2) >> 8));
  blk[7] = int16_t(uint16_t((x7 - x1) >> 8));
}

// The 9-bit clip; the index is bounded first so that extreme coefficients never read outside
// the table (the table's ends give the same -256 / 255).
inline int16_t iclip(const int16_t* table, int64_t v) {
  if (v < -512) v = -512;
  if (v > 511) v = 511;
  return table[int(v)];
}

// One column (stride 8) into out[0..7].
void idctcol(const int16_t* blk, const int16_t* table, int16_t* out) {
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  if (!((x1 = int64_t(blk[8 * 4]) * 256) | (x2 = blk[8 * 6]) | (x3 = blk[8 * 2]) | (x4 = blk[8 * 1]) |
        (x5 = blk[8 * 7]) | (x6 = blk[8 * 5]) | (x7 = blk[8 * 3]))) {
    int16_t v = iclip(table, (blk[0] + 32) >> 6);
    for (int i = 0; i < 8; ++i) out[i] = v;
    return;
  }
  x0 = int64_t(blk[0]) * 256 + 8192;
  x8 = W7 * (x4 + x5) + 4;
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  out[0] = iclip(table, (x7 + x1) >> 14);
  out[1] = iclip(table, (x3 + x2) >> 14);
  out[2] = iclip(table, (x0 + x4) >> 14);
  out[3] = iclip(table, (x8 + x6) >> 14);
  out[4] = iclip(table, (x8 - x6) >> 14);
  out[5] = iclip(table, (x0 - x4) >> 14);
  out[6] = iclip(table, (x3 - x2) >> 14);
  out[7] = iclip(table, (x7 - x1) >> 14);
}

// 32-bit lanes: a x k for the constant 181 = 128 + 32 + 16 + 4 + 1 (SSE2 has no 32-bit multiply).
inline __m128i mul181(__m128i v) {
  const __m128i a = _mm_add_epi32(_mm_slli_epi32(v, 7), _mm_slli_epi32(v, 5));
  const __m128i b = _mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2));
  return _mm_add_epi32(_mm_add_epi32(a, b), v);
}

inline __m128i pair(int a, int b) {
  return _mm_set_epi16(int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a));
}

// One pass of the transform on four lanes at once: in[k] holds input k of each lane's 1-D
// transform (as 16-bit values in the low or high half, Hi selecting which), out[k] gets
// output k in 32 bits. Row pass: scale 2048 and rounding 128 on the DC, products unrounded,
// outputs >> 8; column pass: scale 256 and rounding 8192 on the DC, products (+4) >> 3,
// outputs >> 14.
template <bool Column, bool Hi>
inline void pass4(const __m128i in[8], __m128i out[8]) {
  auto unpack = [](__m128i a, __m128i b) { return Hi ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b); };
  auto widen = [](__m128i a) {
    // Sign-extended 16-bit values of the chosen half.
    return _mm_srai_epi32(Hi ? _mm_unpackhi_epi16(a, a) : _mm_unpacklo_epi16(a, a), 16);
  };
  const __m128i p17 = unpack(in[1], in[7]), p53 = unpack(in[5], in[3]), p26 = unpack(in[2], in[6]);
  __m128i x4 = _mm_madd_epi16(p17, pair(W1, W7)), x5 = _mm_madd_epi16(p17, pair(W7, -W1));
  __m128i x6 = _mm_madd_epi16(p53, pair(W5, W3)), x7 = _mm_madd_epi16(p53, pair(W3, -W5));
  __m128i x3 = _mm_madd_epi16(p26, pair(W2, W6)), x2 = _mm_madd_epi16(p26, pair(W6, -W2));
  __m128i x0, x1;
  if (Column) {
    const __m128i four = _mm_set1_epi32(4);
    x4 = _mm_srai_epi32(_mm_add_epi32(x4, four), 3);
    x5 = _mm_srai_epi32(_mm_add_epi32(x5, four), 3);
    x6 = _mm_srai_epi32(_mm_add_epi32(x6, four), 3);
    x7 = _mm_srai_epi32(_mm_add_epi32(x7, four), 3);
    x3 = _mm_srai_epi32(_mm_add_epi32(x3, four), 3);
    x2 = _mm_srai_epi32(_mm_add_epi32(x2, four), 3);
    x0 = _mm_add_epi32(_mm_slli_epi32(widen(in[0]), 8), _mm_set1_epi32(8192));
    x1 = _mm_slli_epi32(widen(in[4]), 8);
  } else {
    x0 = _mm_add_epi32(_mm_slli_epi32(widen(in[0]), 11), _mm_set1_epi32(128));
    x1 = _mm_slli_epi32(widen(in[4]), 11);
  }
  __m128i x8 = _mm_add_epi32(x0, x1);
  x0 = _mm_sub_epi32(x0, x1);
  x1 = _mm_add_epi32(x4, x6);
  x4 = _mm_sub_epi32(x4, x6);
  x6 = _mm_add_epi32(x5, x7);
  x5 = _mm_sub_epi32(x5, x7);
  x7 = _mm_add_epi32(x8, x3);
  x8 = _mm_sub_epi32(x8, x3);
  x3 = _mm_add_epi32(x0, x2);
  x0 = _mm_sub_epi32(x0, x2);
  const __m128i r128 = _mm_set1_epi32(128);
  x2 = _mm_srai_epi32(_mm_add_epi32(mul181(_mm_add_epi32(x4, x5)), r128), 8);
  x4 = _mm_srai_epi32(_mm_add_epi32(mul181(_mm_sub_epi32(x4, x5)), r128), 8);
  constexpr int s = Column ? 14 : 8;
  out[0] = _mm_srai_epi32(_mm_add_epi32(x7, x1), s);
  out[1] = _mm_srai_epi32(_mm_add_epi32(x3, x2), s);
  out[2] = _mm_srai_epi32(_mm_add_epi32(x0, x4), s);
  out[3] = _mm_srai_epi32(_mm_add_epi32(x8, x6), s);
  out[4] = _mm_srai_epi32(_mm_sub_epi32(x8, x6), s);
  out[5] = _mm_srai_epi32(_mm_sub_epi32(x0, x4), s);
  out[6] = _mm_srai_epi32(_mm_sub_epi32(x3, x2), s);
  out[7] = _mm_srai_epi32(_mm_sub_epi32(x7, x1), s);
}

// Two halves of 32-bit lanes to 16 bits, wrapping as the portable row pass's 16-bit store does.
inline __m128i pack_wrap(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// What coefficient 63 of +1 or -1 adds to each output of the column pass before its final
// shift: the column pass is exact integer arithmetic in which the DC term enters every sum as
// a plain addend, so a block of coefficients 0 and 63 only has outputs
// clamp((2048 x F0 + 8192 + sum) >> 14).
struct Coefficient63Sums {
  int32_t sum[2][64];  // [t > 0][8 x row + column]
  Coefficient63Sums() {
    for (int t = 0; t < 2; ++t) {
      int16_t row[8] = {0, 0, 0, 0, 0, 0, 0, int16_t(t ? 1 : -1)};
      idctrow(row);  // the row pass of row 7
      for (int c = 0; c < 8; ++c) {
        const int64_t r = row[c];
        int64_t x8 = W7 * r + 4;
        int64_t x4 = x8 >> 3, x5 = (x8 - (W1 + W7) * r) >> 3;
        const int64_t x6 = 0, x7 = 0, x3 = 0, x2a = 4 >> 3;
        x8 = 0;
        int64_t x0 = 0;
        int64_t x1 = x4 + x6;
        x4 -= x6;
        int64_t x6b = x5 + x7;
        x5 -= x7;
        int64_t x7b = x8 + x3;
        int64_t x8b = x8 - x3;
        int64_t x3b = x0 + x2a;
        x0 -= x2a;
        const int64_t x2 = (181 * (x4 + x5) + 128) >> 8;
        x4 = (181 * (x4 - x5) + 128) >> 8;
        const int64_t sums[8] = {x7b + x1, x3b + x2, x0 + x4, x8b + x6b, x8b - x6b, x0 - x4, x3b - x2, x7b - x1};
        for (int k = 0; k < 8; ++k) sum[t][8 * k + c] = int32_t(sums[k]);
      }
    }
  }
};

}  // namespace

void idct_chen_wang_dc(int16_t* block) {
  static const Coefficient63Sums sums;
  const int32_t base = int32_t(int16_t(uint16_t(block[0] * 8))) * 256 + 8192;
  const int16_t t = block[63];
  if (t == 0) {
    const int32_t v = base >> 14;
    const int16_t o = int16_t(v < -256 ? -256 : (v > 255 ? 255 : v));
    for (int i = 0; i < 64; ++i) block[i] = o;
    return;
  }
  const int32_t* add = sums.sum[t > 0 ? 1 : 0];
  for (int i = 0; i < 64; ++i) {
    const int32_t v = (base + add[i]) >> 14;
    block[i] = int16_t(v < -256 ? -256 : (v > 255 ? 255 : v));
  }
}

void idct_chen_wang_dc_SSE2(int16_t* block) {
  static const Coefficient63Sums sums;
  const int32_t base = int32_t(int16_t(uint16_t(block[0] * 8))) * 256 + 8192;
  const int16_t t = block[63];
  const __m128i b = _mm_set1_epi32(base), low = _mm_set1_epi16(-256), high = _mm_set1_epi16(255);
  if (t == 0) {
    const __m128i v = _mm_srai_epi32(b, 14);
    const __m128i o = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(v, v), low), high);
    for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), o);
    return;
  }
  const int32_t* add = sums.sum[t > 0 ? 1 : 0];
  for (int i = 0; i < 64; i += 8) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i))), 14);
    const __m128i hi =
        _mm_srai_epi32(_mm_add_epi32(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i + 4))), 14);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i),
                     _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), low), high));
  }
}

const int16_t* mpeg2_idct_clip_table() {
  struct Table {
    int16_t v[1024];
    Table() {
      for (int i = -512; i < 512; ++i) v[i + 512] = int16_t(i < -256 ? -256 : (i > 255 ? 255 : i));
    }
  };
  static const Table table;
  return table.v + 512;
}

void idct_chen_wang_C(int16_t* block, const int16_t* idct_table) {
  for (int i = 0; i < 8; ++i) idctrow(block + 8 * i);
  int16_t col[8];
  for (int c = 0; c < 8; ++c) {
    idctcol(block + c, idct_table, col);
    for (int r = 0; r < 8; ++r) block[8 * r + c] = col[r];
  }
}

void idct_chen_wang_SSE2(int16_t* block) {
  __m128i r[8];
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  // Rows: with the block transposed, register k holds coefficient k of every row, so each lane
  // runs one row's transform.
  transpose8x16(r);
  __m128i lo[8], hi[8];
  pass4<false, false>(r, lo);
  pass4<false, true>(r, hi);
  for (int k = 0; k < 8; ++k) r[k] = pack_wrap(lo[k], hi[k]);
  // r[k] now holds output k of every row: transposed back, register k is row k, and each lane
  // runs one column's transform.
  transpose8x16(r);
  pass4<true, false>(r, lo);
  pass4<true, true>(r, hi);
  const __m128i low = _mm_set1_epi16(-256), high = _mm_set1_epi16(255);
  for (int k = 0; k < 8; ++k) {
    const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo[k], hi[k]), low), high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), v);
  }
}

namespace {

#define QUARN_IDCT_AVX2 __attribute__((target("avx2")))

// Coefficients a and b of _mm256_madd_epi16 over pairs (x, y) of 16-bit values: a x + b y.
QUARN_IDCT_AVX2 inline __m256i pair8(int a, int b) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(a))) | (uint32_t(uint16_t(int16_t(b))) << 16)));
}

// Lanes 0-3 of x and y interleaved in the low half, lanes 4-7 in the high half.
QUARN_IDCT_AVX2 __attribute__((always_inline)) inline __m256i interleave8(__m128i x, __m128i y) {
  return _mm256_set_m128i(_mm_unpackhi_epi16(x, y), _mm_unpacklo_epi16(x, y));
}

// pass4 on all eight lanes at once, in 32-bit lanes of 256 bits (the same arithmetic: the
// multiply by 181 keeps the low 32 bits as the shifts and additions do).
template <bool Column>
QUARN_IDCT_AVX2 __attribute__((always_inline)) inline void pass8_avx2(const __m128i in[8], __m256i out[8]) {
  const __m256i p17 = interleave8(in[1], in[7]), p53 = interleave8(in[5], in[3]), p26 = interleave8(in[2], in[6]);
  __m256i x4 = _mm256_madd_epi16(p17, pair8(W1, W7)), x5 = _mm256_madd_epi16(p17, pair8(W7, -W1));
  __m256i x6 = _mm256_madd_epi16(p53, pair8(W5, W3)), x7 = _mm256_madd_epi16(p53, pair8(W3, -W5));
  __m256i x3 = _mm256_madd_epi16(p26, pair8(W2, W6)), x2 = _mm256_madd_epi16(p26, pair8(W6, -W2));
  __m256i x0, x1;
  if (Column) {
    const __m256i four = _mm256_set1_epi32(4);
    x4 = _mm256_srai_epi32(_mm256_add_epi32(x4, four), 3);
    x5 = _mm256_srai_epi32(_mm256_add_epi32(x5, four), 3);
    x6 = _mm256_srai_epi32(_mm256_add_epi32(x6, four), 3);
    x7 = _mm256_srai_epi32(_mm256_add_epi32(x7, four), 3);
    x3 = _mm256_srai_epi32(_mm256_add_epi32(x3, four), 3);
    x2 = _mm256_srai_epi32(_mm256_add_epi32(x2, four), 3);
    x0 = _mm256_add_epi32(_mm256_slli_epi32(_mm256_cvtepi16_epi32(in[0]), 8), _mm256_set1_epi32(8192));
    x1 = _mm256_slli_epi32(_mm256_cvtepi16_epi32(in[4]), 8);
  } else {
    x0 = _mm256_add_epi32(_mm256_slli_epi32(_mm256_cvtepi16_epi32(in[0]), 11), _mm256_set1_epi32(128));
    x1 = _mm256_slli_epi32(_mm256_cvtepi16_epi32(in[4]), 11);
  }
  __m256i x8 = _mm256_add_epi32(x0, x1);
  x0 = _mm256_sub_epi32(x0, x1);
  x1 = _mm256_add_epi32(x4, x6);
  x4 = _mm256_sub_epi32(x4, x6);
  x6 = _mm256_add_epi32(x5, x7);
  x5 = _mm256_sub_epi32(x5, x7);
  x7 = _mm256_add_epi32(x8, x3);
  x8 = _mm256_sub_epi32(x8, x3);
  x3 = _mm256_add_epi32(x0, x2);
  x0 = _mm256_sub_epi32(x0, x2);
  const __m256i r128 = _mm256_set1_epi32(128), k181 = _mm256_set1_epi32(181);
  x2 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(x4, x5), k181), r128), 8);
  x4 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(x4, x5), k181), r128), 8);
  constexpr int s = Column ? 14 : 8;
  out[0] = _mm256_srai_epi32(_mm256_add_epi32(x7, x1), s);
  out[1] = _mm256_srai_epi32(_mm256_add_epi32(x3, x2), s);
  out[2] = _mm256_srai_epi32(_mm256_add_epi32(x0, x4), s);
  out[3] = _mm256_srai_epi32(_mm256_add_epi32(x8, x6), s);
  out[4] = _mm256_srai_epi32(_mm256_sub_epi32(x8, x6), s);
  out[5] = _mm256_srai_epi32(_mm256_sub_epi32(x0, x4), s);
  out[6] = _mm256_srai_epi32(_mm256_sub_epi32(x3, x2), s);
  out[7] = _mm256_srai_epi32(_mm256_sub_epi32(x7, x1), s);
}

// Both passes of the AVX2 transform: o[k] holds row k of the output in 32-bit lanes. Transposed:
// the block holds the coefficients column by column (the row pass wants them so).
template <bool Transposed = false>
QUARN_IDCT_AVX2 __attribute__((always_inline)) inline void idct_avx2_rows(const int16_t* block, __m256i o[8]) {
  __m128i r[8];
  #pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  if (!Transposed) transpose8x16(r);
  pass8_avx2<false>(r, o);
  #pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    // 16-bit wrap of each 32-bit output, as the portable row pass's store does.
    const __m256i w = _mm256_srai_epi32(_mm256_slli_epi32(o[k], 16), 16);
    r[k] = _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
  }
  transpose8x16(r);
  pass8_avx2<true>(r, o);
}

// Row k of the output in 16 bits, clamped to -256..255.
QUARN_IDCT_AVX2 inline __m128i idct_avx2_row(const __m256i o[8], int k) {
  const __m128i v = _mm_packs_epi32(_mm256_castsi256_si128(o[k]), _mm256_extracti128_si256(o[k], 1));
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-256)), _mm_set1_epi16(255));
}

// Two output rows added to 16-bit values (the prediction, or 128), saturated to 0..255 and
// stored as rows k and k + 1.
QUARN_IDCT_AVX2 inline void idct_avx2_store2(__m128i a, __m128i b, uint8_t* d, int64_t step) {
  const __m128i v = _mm_packus_epi16(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + step), _mm_srli_si128(v, 8));
}

}  // namespace

QUARN_IDCT_AVX2 void idct_chen_wang_AVX2(int16_t* block) {
  __m256i o[8];
  idct_avx2_rows(block, o);
  #pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), idct_avx2_row(o, k));
}

QUARN_IDCT_AVX2 void idct_chen_wang_add_AVX2(const int16_t* block, uint8_t* dst, int64_t step) {
  __m256i o[8];
  idct_avx2_rows<true>(block, o);
  const __m128i zero = _mm_setzero_si128();
  #pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2, dst += 2 * step) {
    const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
    const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + step)), zero);
    idct_avx2_store2(_mm_adds_epi16(idct_avx2_row(o, k), p0), _mm_adds_epi16(idct_avx2_row(o, k + 1), p1), dst, step);
  }
}

QUARN_IDCT_AVX2 void idct_chen_wang_put_AVX2(const int16_t* block, uint8_t* dst, int64_t step) {
  __m256i o[8];
  idct_avx2_rows<true>(block, o);
  const __m128i offset = _mm_set1_epi16(128);
  #pragma GCC unroll 4
  for (int k = 0; k < 8; k += 2, dst += 2 * step)
    idct_avx2_store2(_mm_adds_epi16(idct_avx2_row(o, k), offset), _mm_adds_epi16(idct_avx2_row(o, k + 1), offset),
                     dst, step);
}

bool idct_chen_wang_avx2_usable() { return __builtin_cpu_supports("avx2"); }

}  // namespace platform_ipp
