// AVX2 forms of the AP-922 transform: the row pass of one block two rows at a time, and two
// horizontally adjacent blocks in one pass (block one in the low lanes, block two in the high).
// The arithmetic is mpv_idct_ap922.h's, lane for lane, so the samples are those of the SSE2
// kernels. Only called when the processor has AVX2 (setupUNIT); this unit alone is compiled
// for it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2")
#endif

#include <immintrin.h>

#include "tv-app/decoders/mpeg2/mpv_context.h"
#include "tv-app/decoders/mpeg2/mpv_idct_ap922.h"

namespace {

struct Op256 {
  using V = __m256i;
  static V table(const int16_t* T, int k) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(T) + k); }
  template <int I> static V shufflelo(V x) { return _mm256_shufflelo_epi16(x, I); }
  template <int I> static V shufflehi(V x) { return _mm256_shufflehi_epi16(x, I); }
  template <int I> static V shuffle32(V x) { return _mm256_shuffle_epi32(x, I); }
  template <int I> static V srai32(V x) { return _mm256_srai_epi32(x, I); }
  template <int I> static V srai16(V x) { return _mm256_srai_epi16(x, I); }
  static V madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
  static V set32(int v) { return _mm256_set1_epi32(v); }
  static V set16(int16_t v) { return _mm256_set1_epi16(v); }
  static V adds(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V subs(V a, V b) { return _mm256_subs_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  static V or16(V a, V b) { return _mm256_or_si256(a, b); }
};

// Row tables for two rows at once: [a][b] holds table a in the low lane, table b in the high.
struct PairTables {
  alignas(32) int16_t t[4][4][64];
};
constexpr PairTables make_pair_tables() {
  PairTables p{};
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 8; ++i) {
          p.t[a][b][16 * k + i] = ap922::kRowTables[a][8 * k + i];
          p.t[a][b][16 * k + 8 + i] = ap922::kRowTables[b][8 * k + i];
        }
  return p;
}
alignas(32) constexpr PairTables kPairTables = make_pair_tables();

inline __m128i load_row(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i join(__m128i lo, __m128i hi) { return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1); }

// The OR of rows 1..6 of the block at coef, lane by lane. A zero row transforms to zero, so
// when these rows are zero only rows 0 and 7 need the row pass: flat and sparse blocks, most
// of them with a lone coefficient 63 from mismatch control in row 7.
inline __m128i rows_1to6(const int16_t* coef) {
  const __m256i mid = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 32)));
  return _mm_or_si128(_mm_or_si128(_mm256_castsi256_si128(mid), _mm256_extracti128_si256(mid, 1)),
                      _mm_or_si128(load_row(coef + 8), load_row(coef + 48)));
}

inline bool zero(__m128i v) { return _mm_testz_si128(v, v) != 0; }

// One block: rows j and j + 4 share a register in the row pass; the column pass is 128-bit.
// With rows 1..6 zero, rows 0 and 7 share one row pass and the column pass drops the zero rows.
__attribute__((always_inline)) inline void rows_one(const int16_t* coef, __m128i r[8]) {
  using ap922::kRowTableOf;
  if (zero(rows_1to6(coef))) {
    const __m128i row7 = load_row(coef + 56);
    if (zero(row7)) {
      ap922::columns_row0<ap922::Op128>(ap922::row<ap922::Op128>(load_row(coef), ap922::kRowTables[kRowTableOf[0]]), r);
      return;
    }
    const __m256i y = ap922::row<Op256>(join(load_row(coef), row7), kPairTables.t[kRowTableOf[0]][kRowTableOf[7]]);
    ap922::columns_row07<ap922::Op128>(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1), r);
    return;
  }
  __m128i R[8];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const __m256i y = ap922::row<Op256>(join(load_row(coef + 8 * j), load_row(coef + 8 * (j + 4))),
                                        kPairTables.t[kRowTableOf[j]][kRowTableOf[j + 4]]);
    R[j] = _mm256_castsi256_si128(y);
    R[j + 4] = _mm256_extracti128_si256(y, 1);
  }
  ap922::columns<ap922::Op128>(R, r);
}

// Two adjacent blocks: row i of the first in the low lane, of the second in the high lane;
// the shorter paths of rows_one when both blocks allow them.
__attribute__((always_inline)) inline void rows_two(const int16_t* coef, __m256i r[8]) {
  using ap922::kRowTableOf;
  if (zero(_mm_or_si128(rows_1to6(coef), rows_1to6(coef + 64)))) {
    const __m256i R0 = ap922::row<Op256>(join(load_row(coef), load_row(coef + 64)),
                                         kPairTables.t[kRowTableOf[0]][kRowTableOf[0]]);
    const __m128i a7 = load_row(coef + 56), b7 = load_row(coef + 120);
    if (zero(_mm_or_si128(a7, b7))) return ap922::columns_row0<Op256>(R0, r);
    const __m256i R7 = ap922::row<Op256>(join(a7, b7), kPairTables.t[kRowTableOf[7]][kRowTableOf[7]]);
    return ap922::columns_row07<Op256>(R0, R7, r);
  }
  __m256i R[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    R[i] = ap922::row<Op256>(join(load_row(coef + 8 * i), load_row(coef + 64 + 8 * i)),
                             kPairTables.t[kRowTableOf[i]][kRowTableOf[i]]);
  ap922::columns<Op256>(R, r);
}

template <bool Intra>
void add_one(const int16_t* coef, uint8_t* dst, int64_t step) {
  __m128i r[8];
  rows_one(coef, r);
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row) {
    uint8_t* p = dst + row * step;
    const __m128i v = ap922::recon8<Intra>(r[row], p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  }
}

// The 16 samples of a row of both blocks in one register: the prediction widened to 16 bits
// lines up with the two lanes, and the packed bytes are gathered from qwords 0 and 2.
template <bool Intra>
void add_two(const int16_t* coef, uint8_t* dst, int64_t step) {
  __m256i r[8];
  rows_two(coef, r);
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row) {
    uint8_t* p = dst + row * step;
    const __m256i v =
        Intra ? _mm256_adds_epi16(r[row], _mm256_set1_epi16(128))
              : _mm256_adds_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), r[row]);
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(b));
  }
}

// Two blocks at the same rows of two planes (Cb and Cr): the first block's rows at dst, the
// second's at dst2, one pass for both as in add_two.
template <bool Intra>
void add_two_planes(const int16_t* coef, uint8_t* dst, uint8_t* dst2, int64_t step) {
  __m256i r[8];
  rows_two(coef, r);
#pragma GCC unroll 8
  for (int row = 0; row < 8; ++row) {
    uint8_t* p = dst + row * step;
    uint8_t* q = dst2 + row * step;
    __m256i v;
    if (Intra) {
      v = _mm256_adds_epi16(r[row], _mm256_set1_epi16(128));
    } else {
      const __m128i pred = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
      v = _mm256_adds_epi16(_mm256_cvtepu8_epi16(pred), r[row]);
    }
    const __m128i b = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), _MM_SHUFFLE(3, 1, 2, 0)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), b);
    _mm_storeh_pi(reinterpret_cast<__m64*>(q), _mm_castsi128_ps(b));
  }
}

}  // namespace

void idct_AVX2(const int16_t* coef, int16_t* out) {
  __m128i r[8];
  rows_one(coef, r);
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), r[i]);
}

void idct_pair_AVX2(const int16_t* coef, int16_t* out) {
  __m256i r[8];
  rows_two(coef, r);
  for (int i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm256_castsi256_si128(r[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 8 * i), _mm256_extracti128_si256(r[i], 1));
  }
}

void idct_add_AVX2(const int16_t* coef, uint8_t* dst, int64_t step, bool intra) {
  intra ? add_one<true>(coef, dst, step) : add_one<false>(coef, dst, step);
}

void idct_pair_add_AVX2(const int16_t* coef, uint8_t* dst, int64_t step, bool intra) {
  intra ? add_two<true>(coef, dst, step) : add_two<false>(coef, dst, step);
}

void idct_planes_add_AVX2(const int16_t* coef, uint8_t* dst, uint8_t* dst2, int64_t step, bool intra) {
  intra ? add_two_planes<true>(coef, dst, dst2, step) : add_two_planes<false>(coef, dst, dst2, step);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
