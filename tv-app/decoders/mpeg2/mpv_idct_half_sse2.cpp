// 128-bit reduced-size inverse DCT kernels. They read the translated coefficient layout (each
// 128-bit row holds (X(v,0), X(v,2)) or (X(v,1), X(v,3)) for four consecutive v) and evaluate
// the portable kernels' transform four columns at a time; rows 0 and 4 (4x4: 0 and 2) enter the
// column pass as unshifted 32-bit row sums, so results may differ from the portable ones by one.
#include <emmintrin.h>

#include "tv-app/decoders/mpeg2/mpv_context.h"

namespace {

// Repeats (a, b) with a in the lower half of each 32-bit lane, so _mm_madd_epi16 yields a * even +
// b * odd for the four pairs.
inline __m128i pair16(int a, int b) { return _mm_set_epi16(int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a)); }

// Row pass of four rows. Out: T[v] = 32-bit unshifted row sums of rows v, lanes = columns 0..3.
inline void rows4(const int16_t* coef, __m128i T[4]) {
  // Aligned loads: coef must sit on a 16-byte boundary. Sixteen coefficients cover four rows, as
  // the higher horizontal frequencies are not part of this layout.
  __m128i p02 = _mm_load_si128(reinterpret_cast<const __m128i*>(coef));
  __m128i p13 = _mm_load_si128(reinterpret_cast<const __m128i*>(coef + 8));
  __m128i E = _mm_madd_epi16(p02, pair16(2048, 2048));
  __m128i F = _mm_madd_epi16(p02, pair16(2048, -2048));
  __m128i O1 = _mm_madd_epi16(p13, pair16(2676, 1108));
  __m128i O2 = _mm_madd_epi16(p13, pair16(1108, -2676));
  // The same butterfly as idctrow4, with S0..S3 as output columns 0..3 and one row in each lane.
  // The sums stay in 32 bits, without the shift by 8.
  __m128i S0 = _mm_add_epi32(E, O1), S1 = _mm_add_epi32(F, O2);
  __m128i S2 = _mm_sub_epi32(F, O2), S3 = _mm_sub_epi32(E, O1);
  // Transpose: lanes were rows, become columns.
  __m128i t0 = _mm_unpacklo_epi32(S0, S1), t1 = _mm_unpackhi_epi32(S0, S1);
  __m128i t2 = _mm_unpacklo_epi32(S2, S3), t3 = _mm_unpackhi_epi32(S2, S3);
  T[0] = _mm_unpacklo_epi64(t0, t2);
  T[1] = _mm_unpackhi_epi64(t0, t2);
  T[2] = _mm_unpacklo_epi64(t1, t3);
  T[3] = _mm_unpackhi_epi64(t1, t3);
}

// Applies the shift by 8 that rows4 leaves out. The pack saturates to 16 bits and leaves the upper
// four lanes zero; madd_pair reads only the lower four.
inline __m128i to16(__m128i t) { return _mm_packs_epi32(_mm_srai_epi32(t, 8), _mm_setzero_si128()); }

// Computes ca * a + cb * b for four columns in full 32-bit precision.
inline __m128i madd_pair(__m128i a16, __m128i b16, int ca, int cb) {
  return _mm_madd_epi16(_mm_unpacklo_epi16(a16, b16), pair16(ca, cb));
}
// Adds half the divisor before the shift: 11 becomes 1 and 12 becomes 2, as in the portable 4x8
// kernel.
inline __m128i rnd3(__m128i v) { return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(4)), 3); }

template <bool Intra>
inline void store_row(uint8_t* p, __m128i v32) {
  // v32 must already contain the 8192 rounding term, since this shift only rounds down.
  __m128i v = _mm_packs_epi32(_mm_srai_epi32(v32, 14), _mm_setzero_si128());
  if (Intra) {
    v = _mm_adds_epi16(v, _mm_set1_epi16(128));
  } else {
    int32_t w;
    // Exactly four bytes are read and later written, so the neighbouring block on the same line
    // stays untouched; memcpy allows p to be unaligned.
    __builtin_memcpy(&w, p, 4);
    v = _mm_adds_epi16(v, _mm_unpacklo_epi8(_mm_cvtsi32_si128(w), _mm_setzero_si128()));
  }
  // The unsigned pack does the clamp to 0..255 that clip8 does in the portable code.
  int32_t o = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  __builtin_memcpy(p, &o, 4);
}

template <bool Intra>
void idct4x8(const int16_t* coef, uint8_t* dst, int64_t stride) {
  __m128i T[8];
  rows4(coef, T);
  // The second group of sixteen coefficients holds rows 4..7.
  rows4(coef + 16, T + 4);
  __m128i c[8];
  for (int v = 0; v < 8; ++v) c[v] = to16(T[v]);
  __m128i m = rnd3(madd_pair(c[2], c[6], 2676, 1108));
  __m128i e = rnd3(madd_pair(c[2], c[6], 1108, -2676));
  // An unshifted row sum is 256 times the shifted one, so T[0] and T[4] take the place of 256 *
  // c[0] and 256 * c[4] with their low bits kept. A lone coefficient of 8 at (0,0) gives 16384 +
  // 8192 = 24576, and >> 14 makes it 1.
  __m128i u = _mm_add_epi32(T[0], _mm_set1_epi32(8192)), k = T[4];
  __m128i a0 = _mm_add_epi32(_mm_add_epi32(u, k), m), a3 = _mm_sub_epi32(_mm_add_epi32(u, k), m);
  __m128i a1 = _mm_add_epi32(_mm_sub_epi32(u, k), e), a2 = _mm_sub_epi32(_mm_sub_epi32(u, k), e);
  // Each odd term is a direct sum of four products, rounded in two halves, in place of the
  // portable butterfly with its 181 / 256 step. Within a line the factor pairs must stay matched
  // to (c[1], c[3]) and (c[5], c[7]).
  __m128i b0 = _mm_add_epi32(rnd3(madd_pair(c[1], c[3], 2841, 2408)), rnd3(madd_pair(c[5], c[7], 1609, 565)));
  __m128i b1 = _mm_add_epi32(rnd3(madd_pair(c[1], c[3], 2408, -565)), rnd3(madd_pair(c[5], c[7], -2841, -1609)));
  __m128i b2 = _mm_add_epi32(rnd3(madd_pair(c[1], c[3], 1609, -2841)), rnd3(madd_pair(c[5], c[7], 565, 2408)));
  __m128i b3 = _mm_add_epi32(rnd3(madd_pair(c[1], c[3], 565, -1609)), rnd3(madd_pair(c[5], c[7], 2408, -2841)));
  store_row<Intra>(dst + 0 * stride, _mm_add_epi32(a0, b0));
  store_row<Intra>(dst + 1 * stride, _mm_add_epi32(a1, b1));
  store_row<Intra>(dst + 2 * stride, _mm_add_epi32(a2, b2));
  store_row<Intra>(dst + 3 * stride, _mm_add_epi32(a3, b3));
  // The lower half mirrors the upper: the odd part changes sign, so row 7 - n reuses the a and b
  // terms of row n.
  store_row<Intra>(dst + 4 * stride, _mm_sub_epi32(a3, b3));
  store_row<Intra>(dst + 5 * stride, _mm_sub_epi32(a2, b2));
  store_row<Intra>(dst + 6 * stride, _mm_sub_epi32(a1, b1));
  store_row<Intra>(dst + 7 * stride, _mm_sub_epi32(a0, b0));
}

template <bool Intra>
void idct4x4(const int16_t* coef, uint8_t* dst, int64_t stride) {
  __m128i T[4];
  // One call is enough: the four lowest vertical frequencies are the first sixteen coefficients.
  rows4(coef, T);
  __m128i c1 = to16(T[1]), c3 = to16(T[3]);
  __m128i r = _mm_set1_epi32(8192);
  // T[0] and T[2] are already at 256 times the row scale, so they need only the rounding term
  // before the shift by 14.
  __m128i g0 = _mm_add_epi32(_mm_add_epi32(T[0], T[2]), r), g1 = _mm_add_epi32(_mm_sub_epi32(T[0], T[2]), r);
  __m128i f0 = _mm_srai_epi32(madd_pair(c1, c3, 2676, 1108), 3);
  __m128i f1 = _mm_srai_epi32(madd_pair(c1, c3, 1108, -2676), 3);
  store_row<Intra>(dst + 0 * stride, _mm_add_epi32(g0, f0));
  store_row<Intra>(dst + 1 * stride, _mm_add_epi32(g1, f1));
  store_row<Intra>(dst + 2 * stride, _mm_sub_epi32(g1, f1));
  store_row<Intra>(dst + 3 * stride, _mm_sub_epi32(g0, f0));
}

}  // namespace

// The ref forms add to the four samples per row already at d; the 128 forms ignore them and centre
// on 128.
void Idct4x8_ref_SSE2(const int16_t* c, uint8_t* d, int64_t s) { idct4x8<false>(c, d, s); }
void Idct4x8_128_SSE2(const int16_t* c, uint8_t* d, int64_t s) { idct4x8<true>(c, d, s); }
void Idct4x4_ref_SSE2(const int16_t* c, uint8_t* d, int64_t s) { idct4x4<false>(c, d, s); }
void Idct4x4_128_SSE2(const int16_t* c, uint8_t* d, int64_t s) { idct4x4<true>(c, d, s); }
