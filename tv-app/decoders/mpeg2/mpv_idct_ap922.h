// The AP-922 8x8 inverse DCT of the MPEG-2 decoder's SIMD kernels, written once over a set of
// lane operations: Op128 (SSE2) holds one row of a block per register; the AVX2 unit's Op256
// holds two rows side by side, one per 128-bit lane. Every operation works within its lane, so
// both give the same samples. Internal to tv-app/decoders/mpeg2.
//
// Everything here has internal linkage: each unit that includes it compiles its own copy with
// its own instruction set, so an SSE2 unit never links a copy built for AVX2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {
namespace ap922 {

// Row coefficients: four registers of 8 per table, table kRowTableOf[i] for row i.
alignas(32) constexpr int16_t kRowTables[4][32] = {
    {16384, 21407, 16384, 8867,  16384, -8867, 16384, -21407, 16384, 8867,  -16384,
     -21407, -16384, 21407, 16384, -8867, 22725, 19266, 19266, -4520, 12873, -22725,
     4520,  -12873, 12873, 4520,  -22725, -12873, 4520,  19266, 19266, -22725},
    {22725, 29692, 22725, 12299, 22725, -12299, 22725, -29692, 22725, 12299, -22725,
     -29692, -22725, 29692, 22725, -12299, 31521, 26722, 26722, -6270, 17855, -31521,
     6270,  -17855, 17855, 6270,  -31521, -17855, 6270,  26722, 26722, -31521},
    {21407, 27969, 21407, 11585, 21407, -11585, 21407, -27969, 21407, 11585, -21407,
     -27969, -21407, 27969, 21407, -11585, 29692, 25172, 25172, -5906, 16819, -29692,
     5906,  -16819, 16819, 5906,  -29692, -16819, 5906,  25172, 25172, -29692},
    {19266, 25172, 19266, 10426, 19266, -10426, 19266, -25172, 19266, 10426, -19266,
     -25172, -19266, 25172, 19266, -10426, 26722, 22654, 22654, -5315, 15137, -26722,
     5315,  -15137, 15137, 5315,  -26722, -15137, 5315,  22654, 22654, -26722}};
constexpr int kRowTableOf[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// One row transform of each row held in x (per lane): x = x0..x7, T = the row's table (4
// registers of the lane's width, each lane holding its row's 8 coefficients).
template <class Op>
inline typename Op::V row(typename Op::V x, const int16_t* T) {
  using V = typename Op::V;
  // Pairs (x0,x2), (x4,x6), (x1,x3), (x5,x7) repeated four times.
  V lo = Op::template shufflelo<_MM_SHUFFLE(3, 1, 2, 0)>(x);  // x0 x2 x1 x3 | x4..x7
  lo = Op::template shufflehi<_MM_SHUFFLE(3, 1, 2, 0)>(lo);   // x0 x2 x1 x3 x4 x6 x5 x7
  V p02 = Op::template shuffle32<_MM_SHUFFLE(0, 0, 0, 0)>(lo);
  V p13 = Op::template shuffle32<_MM_SHUFFLE(1, 1, 1, 1)>(lo);
  V p46 = Op::template shuffle32<_MM_SHUFFLE(2, 2, 2, 2)>(lo);
  V p57 = Op::template shuffle32<_MM_SHUFFLE(3, 3, 3, 3)>(lo);
  V a = Op::add32(Op::madd(p02, Op::table(T, 0)), Op::madd(p46, Op::table(T, 1)));
  a = Op::add32(a, Op::set32(2048));
  V b = Op::add32(Op::madd(p13, Op::table(T, 2)), Op::madd(p57, Op::table(T, 3)));
  V s = Op::template srai32<12>(Op::add32(a, b));  // outputs 0..3
  V d = Op::template srai32<12>(Op::sub32(a, b));  // outputs 7..4
  d = Op::template shuffle32<_MM_SHUFFLE(0, 1, 2, 3)>(d);
  return Op::packs32(s, d);
}

// The last butterfly of the column pass: even parts a0..a3, odd parts b0..b3.
template <class Op>
inline void column_outputs(typename Op::V a0, typename Op::V a1, typename Op::V a2, typename Op::V a3,
                           typename Op::V b0, typename Op::V b1, typename Op::V b2, typename Op::V b3,
                           typename Op::V r[8]) {
  r[0] = Op::template srai16<5>(Op::adds(b0, a0));
  r[1] = Op::template srai16<5>(Op::adds(a1, b1));
  r[2] = Op::template srai16<5>(Op::adds(a2, b2));
  r[3] = Op::template srai16<5>(Op::adds(b3, a3));
  r[4] = Op::template srai16<5>(Op::subs(a3, b3));
  r[5] = Op::template srai16<5>(Op::subs(a2, b2));
  r[6] = Op::template srai16<5>(Op::subs(a1, b1));
  r[7] = Op::template srai16<5>(Op::subs(a0, b0));
}

// Column pass: R[0..7] are the row-transformed rows 0..7; r[0..7] become output rows 0..7.
template <class Op>
inline void columns(const typename Op::V R[8], typename Op::V r[8]) {
  using V = typename Op::V;
  const V tg1 = Op::set16(13036), tg2 = Op::set16(27146);
  const V tg3 = Op::set16(-21746), c4 = Op::set16(-19195);
  const V one = Op::set16(1), r16 = Op::set16(16), r15 = Op::set16(15);
  V P35 = Op::adds(Op::adds(Op::mulhi(R[5], tg3), R[5]), R[3]);
  V M35 = Op::subs(R[5], Op::adds(Op::mulhi(R[3], tg3), R[3]));
  V P17 = Op::adds(Op::mulhi(R[7], tg1), R[1]);
  V M17 = Op::subs(Op::mulhi(R[1], tg1), R[7]);
  V b0 = Op::adds(P35, P17);
  V b3 = Op::adds(M17, M35);
  V d = Op::subs(P17, P35);
  V e = Op::adds(Op::subs(M17, M35), one);
  V s1 = Op::adds(d, e), s2 = Op::subs(d, e);
  V b1 = Op::adds(Op::mulhi(s1, c4), s1);
  V b2 = Op::adds(Op::mulhi(s2, c4), s2);
  V P26 = Op::adds(Op::mulhi(R[6], tg2), R[2]);
  V M26 = Op::subs(Op::mulhi(R[2], tg2), R[6]);
  V tp = Op::adds(R[4], R[0]), tm = Op::subs(R[0], R[4]);
  V a0 = Op::adds(Op::adds(tp, P26), r16);
  V a3 = Op::adds(Op::subs(tp, P26), r15);
  V a1 = Op::adds(Op::adds(tm, M26), r16);
  V a2 = Op::adds(Op::subs(tm, M26), r15);
  b0 = Op::adds(b0, one);
  b1 = Op::or16(b1, one);
  b2 = Op::or16(b2, one);
  column_outputs<Op>(a0, a1, a2, a3, b0, b1, b2, b3, r);
}

// columns() for a block whose rows 1..7 are zero (only R[0] non-zero), with the zero terms
// taken out: every saturating step that remains is the one columns() takes, so the samples
// are the same. Output rows then differ only in their rounding constants.
template <class Op>
inline void columns_row0(typename Op::V R0, typename Op::V r[8]) {
  using V = typename Op::V;
  const V one = Op::set16(1), r16 = Op::set16(16), r15 = Op::set16(15);
  const V a0 = Op::adds(R0, r16);  // a0 and a1 of columns()
  const V a3 = Op::adds(R0, r15);  // a2 and a3; b0 = b1 = 1, b2 = -1, b3 = 0
  const V up = Op::template srai16<5>(Op::adds(a0, one));
  const V down = Op::template srai16<5>(Op::subs(a0, one));
  const V mid = Op::template srai16<5>(a3);
  r[0] = r[1] = up;
  r[2] = Op::template srai16<5>(Op::subs(a3, one));
  r[3] = r[4] = mid;
  r[5] = Op::template srai16<5>(Op::adds(a3, one));
  r[6] = r[7] = down;
}

// columns() for a block whose rows 1..6 are zero (R[0] and R[7] may be non-zero: mismatch
// control often leaves a lone coefficient 63 beside row 0). Only the zero terms are taken out:
// a saturating add or subtract of zero and a product of zero are exact, and every other step is
// the one columns() takes, so the samples are the same.
template <class Op>
inline void columns_row07(typename Op::V R0, typename Op::V R7, typename Op::V r[8]) {
  using V = typename Op::V;
  const V tg1 = Op::set16(13036), c4 = Op::set16(-19195);
  const V one = Op::set16(1), r16 = Op::set16(16), r15 = Op::set16(15);
  const V P17 = Op::mulhi(R7, tg1);          // P35 = M35 = 0
  const V M17 = Op::subs(Op::set16(0), R7);  // = b3
  const V e = Op::adds(M17, one);            // d = P17
  const V s1 = Op::adds(P17, e), s2 = Op::subs(P17, e);
  const V b0 = Op::adds(P17, one);
  const V b1 = Op::or16(Op::adds(Op::mulhi(s1, c4), s1), one);
  const V b2 = Op::or16(Op::adds(Op::mulhi(s2, c4), s2), one);
  const V a0 = Op::adds(R0, r16);  // = a1 (P26 = M26 = 0, R4 = 0)
  const V a3 = Op::adds(R0, r15);  // = a2
  column_outputs<Op>(a0, a0, a3, a3, b0, b1, b2, M17, r);
}

// A row of 8 reconstructed samples before packing: intra around the middle level 128,
// otherwise added to the 8 prediction samples at p.
template <bool Intra>
inline __m128i recon8(__m128i r, const uint8_t* p) {
  if (Intra) return _mm_adds_epi16(r, _mm_set1_epi16(128));
  __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  return _mm_adds_epi16(px, r);
}

struct Op128 {
  using V = __m128i;
  static V table(const int16_t* T, int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(T) + k); }
  template <int I> static V shufflelo(V x) { return _mm_shufflelo_epi16(x, I); }
  template <int I> static V shufflehi(V x) { return _mm_shufflehi_epi16(x, I); }
  template <int I> static V shuffle32(V x) { return _mm_shuffle_epi32(x, I); }
  template <int I> static V srai32(V x) { return _mm_srai_epi32(x, I); }
  template <int I> static V srai16(V x) { return _mm_srai_epi16(x, I); }
  static V madd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  static V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
  static V set32(int v) { return _mm_set1_epi32(v); }
  static V set16(int16_t v) { return _mm_set1_epi16(v); }
  static V adds(V a, V b) { return _mm_adds_epi16(a, b); }
  static V subs(V a, V b) { return _mm_subs_epi16(a, b); }
  static V mulhi(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V or16(V a, V b) { return _mm_or_si128(a, b); }
};

}  // namespace ap922
}  // namespace
