#include "disc-writer/video-transcoder/encoder/transform_kernels.h"

#include <immintrin.h>
#include <stdlib.h>

#include "disc-writer/video-transcoder/encoder/laplacian_avx2.h"
#include "disc-writer/video-transcoder/encoder/scan_mask.h"
#include "platform/ipp/mpeg2_idct.h"
#include "platform/ipp/mpeg2_predict.h"
#include "platform/ipp/sse2_util.h"

MveTransformKernels mve_kernels;
std::atomic<const int16_t*> iclp{nullptr};

namespace {

template <int N>
void pred_comp_n(int32_t, const uint8_t* src, uint8_t* dst, int32_t stride, int32_t lines) {
  platform_ipp::mpeg2_predict_rows_C(src, dst, stride, stride, stride, stride, lines, 0, 0, (N >> 3) & 1, (N >> 2) & 1,
                                     (N >> 1) & 1, (N & 1) ? 16 : 8);
}

inline __m128i ld(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void st(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i ld8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }

}  // namespace

const PredCompFn pfn_pred_comp_C[16] = {pred_comp_n<0>,  pred_comp_n<1>,  pred_comp_n<2>,  pred_comp_n<3>,
                                        pred_comp_n<4>,  pred_comp_n<5>,  pred_comp_n<6>,  pred_comp_n<7>,
                                        pred_comp_n<8>,  pred_comp_n<9>,  pred_comp_n<10>, pred_comp_n<11>,
                                        pred_comp_n<12>, pred_comp_n<13>, pred_comp_n<14>, pred_comp_n<15>};

void pred_comp_C(int32_t number, const uint8_t* src, uint8_t* dst, int32_t stride, int32_t lines) {
  pfn_pred_comp_C[number & 15](number, src, dst, stride, lines);
}

void pred_comp_SSE2(int32_t number, const uint8_t* src, uint8_t* dst, int32_t stride, int32_t lines) {
  const int hx = (number >> 3) & 1, hy = (number >> 2) & 1, avg = (number >> 1) & 1;
  if (number & 1)
    platform_ipp::mpeg2_predict_rows_SSE2<16>(src, dst, stride, stride, stride, stride, lines, 0, 0, hx, hy, avg);
  else
    platform_ipp::mpeg2_predict_rows_SSE2<8>(src, dst, stride, stride, stride, stride, lines, 0, 0, hx, hy, avg);
}

void sub_pred_C(const uint8_t* pred, const uint8_t* cur, int32_t stride, int16_t* out) {
  for (int r = 0; r < 8; ++r, pred += stride, cur += stride)
    for (int c = 0; c < 8; ++c) out[8 * r + c] = int16_t(cur[c] - pred[c]);
}

void sub_pred_SSE2(const uint8_t* pred, const uint8_t* cur, int32_t stride, int16_t* out) {
  const __m128i z = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, pred += stride, cur += stride)
    st(out + 8 * r, _mm_sub_epi16(_mm_unpacklo_epi8(ld8(cur), z), _mm_unpacklo_epi8(ld8(pred), z)));
}

void idct_C(int16_t* block) {
  const int16_t* table = iclp.load(std::memory_order_relaxed);
  platform_ipp::idct_chen_wang_C(block, table ? table : platform_ipp::mpeg2_idct_clip_table());
}

void FastIDCT_SSE2(int16_t* block) {
  // Blocks whose only levels are the DC and coefficient 63 (flat blocks after mismatch
  // control) take the shared kernel's short form, which gives the same samples.
  const __m128i z = _mm_setzero_si128();
  __m128i any = _mm_and_si128(ld(block), _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 8; i < 56; i += 8) any = _mm_or_si128(any, ld(block + i));
  any = _mm_or_si128(any, _mm_and_si128(ld(block + 56), _mm_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0)));
  // The full transform in AVX2 where the processor has it (the same samples).
  static const bool avx2 = platform_ipp::idct_chen_wang_avx2_usable();
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, z)) == 0xFFFF)
    platform_ipp::idct_chen_wang_dc_SSE2(block);
  else if (avx2)
    platform_ipp::idct_chen_wang_AVX2(block);
  else
    platform_ipp::idct_chen_wang_SSE2(block);
}

void idct_add_pred_C(const uint8_t* pred, uint8_t* dst, int32_t stride, int16_t* block, int16_t*) {
  idct_C(block);
  for (int r = 0; r < 8; ++r, pred += stride, dst += stride)
    for (int c = 0; c < 8; ++c) {
      const int v = pred[c] + block[8 * r + c];
      dst[c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

void idct_add_pred_SSE2(const uint8_t* pred, uint8_t* dst, int32_t stride, int16_t* block, int16_t*) {
  FastIDCT_SSE2(block);
  const __m128i z = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r, pred += stride, dst += stride) {
    const __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(ld8(pred), z), ld(block + 8 * r));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
  }
}

void dct_type_estimation_corr_C(const uint8_t* cur, const uint8_t* pred, int32_t stride, int32_t* s0, int32_t* s1,
                                int32_t* q0, int32_t* q1, int32_t* c) {
  int32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0, x = 0;
  for (int k = 0; k < 8; ++k) {
    const uint8_t* ct = cur + ptrdiff_t(2 * k) * stride;
    const uint8_t* pt = pred + ptrdiff_t(2 * k) * stride;
    for (int i = 0; i < 16; ++i) {
      const int32_t t = ct[i] - pt[i], b = ct[i + stride] - pt[i + stride];
      a0 += t;
      a1 += b;
      b0 += t * t;
      b1 += b * b;
      x += t * b;
    }
  }
  *s0 = a0;
  *s1 = a1;
  *q0 = b0;
  *q1 = b1;
  *c = x;
}

void dct_type_estimation_corr_SSE2(const uint8_t* cur, const uint8_t* pred, int32_t stride, int32_t* s0, int32_t* s1,
                                   int32_t* q0, int32_t* q1, int32_t* c) {
  const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  __m128i S0 = z, S1 = z, Q0 = z, Q1 = z, X = z;
  for (int k = 0; k < 8; ++k) {
    const uint8_t* ct = cur + ptrdiff_t(2 * k) * stride;
    const uint8_t* pt = pred + ptrdiff_t(2 * k) * stride;
    const __m128i c0 = ld(ct), p0 = ld(pt), c1 = ld(ct + stride), p1 = ld(pt + stride);
    const __m128i tl = _mm_sub_epi16(_mm_unpacklo_epi8(c0, z), _mm_unpacklo_epi8(p0, z));
    const __m128i th = _mm_sub_epi16(_mm_unpackhi_epi8(c0, z), _mm_unpackhi_epi8(p0, z));
    const __m128i bl = _mm_sub_epi16(_mm_unpacklo_epi8(c1, z), _mm_unpacklo_epi8(p1, z));
    const __m128i bh = _mm_sub_epi16(_mm_unpackhi_epi8(c1, z), _mm_unpackhi_epi8(p1, z));
    S0 = _mm_add_epi32(S0, _mm_add_epi32(_mm_madd_epi16(tl, one), _mm_madd_epi16(th, one)));
    S1 = _mm_add_epi32(S1, _mm_add_epi32(_mm_madd_epi16(bl, one), _mm_madd_epi16(bh, one)));
    Q0 = _mm_add_epi32(Q0, _mm_add_epi32(_mm_madd_epi16(tl, tl), _mm_madd_epi16(th, th)));
    Q1 = _mm_add_epi32(Q1, _mm_add_epi32(_mm_madd_epi16(bl, bl), _mm_madd_epi16(bh, bh)));
    X = _mm_add_epi32(X, _mm_add_epi32(_mm_madd_epi16(tl, bl), _mm_madd_epi16(th, bh)));
  }
  auto sum = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return _mm_cvtsi128_si32(v);
  };
  *s0 = sum(S0);
  *s1 = sum(S1);
  *q0 = sum(Q0);
  *q1 = sum(Q1);
  *c = sum(X);
}

// ---- Forward DCT ----

namespace {

// One 1-D pass of the 9-bit cosine DCT over x[0..7] (step `in`) into out[0..7] (step `os`),
// the row pass's outputs >> 6, the column pass's floor((sum + 8192) / 16384).
template <bool Column>
inline void fdct_1d(const int16_t* x, int is, int16_t* out, int os) {
  const int32_t x0 = x[0], x1 = x[is], x2 = x[2 * is], x3 = x[3 * is], x4 = x[4 * is], x5 = x[5 * is],
                x6 = x[6 * is], x7 = x[7 * is];
  const int32_t a = x2 + x5, b = x1 + x6, e = x3 + x4, f = x0 + x7, g = f + e, c = a + b;
  const int32_t p = x3 - x4, q = x2 - x5, r = x1 - x6, s = x0 - x7;
  const int32_t X[8] = {(g + c) * 362,
                        100 * p + 284 * q + 426 * r + 502 * s,
                        (b - a) * 196 + (f - e) * 473,
                        426 * s - 284 * p - 502 * q - 100 * r,
                        (g - c) * 362,
                        426 * p + 100 * q + 284 * s - 502 * r,
                        (f - e) * 196 - (b - a) * 473,
                        426 * q + 100 * s - 502 * p - 284 * r};
  for (int k = 0; k < 8; ++k) out[k * os] = int16_t(Column ? ((X[k] + 33562624) >> 14) - 2048 : X[k] >> 6);
}

// 16384 cos((2n + 1) k pi / 16), with 16384 / sqrt(2) for k = 0: the DCT matrix in Q14, so
// that the transform meets the accuracy limits of IEEE 1180 (in Q12, the 12-bit cosines 4017,
// 3784, 3405, 2896, 2275, 1567, 799 leave it just outside them).
struct DctMatrix {
  int16_t a[8][8];
  constexpr DctMatrix() : a{} {
    constexpr int16_t cosine[9] = {16384, 16069, 15137, 13623, 11585, 9102, 6270, 3196, 0};
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n) {
        if (k == 0) {
          a[k][n] = 11585;
          continue;
        }
        // cos((2n + 1) k pi / 16) from the table by the angle's index m = (2n + 1) k mod 32.
        int m = ((2 * n + 1) * k) % 32;
        int sign = 1;
        if (m > 16) m = 32 - m;
        if (m > 8) {
          m = 16 - m;
          sign = -1;
        }
        a[k][n] = int16_t(sign * cosine[m]);
      }
  }
};
constexpr DctMatrix kDct;

// The matrix as the multiply-add operands of dct_pass: row k of the matrix is symmetric (k
// even) or antisymmetric (k odd) about its middle, so output k takes the sums (even) or the
// differences (odd) of inputs n and 7 - n, n = 0..3; v[k][p] alternates the coefficients of
// inputs 2p and 2p + 1 in eight lanes.
struct DctPairs {
  alignas(16) int16_t v[8][2][8];
  constexpr DctPairs() : v{} {
    for (int k = 0; k < 8; ++k)
      for (int p = 0; p < 2; ++p)
        for (int l = 0; l < 8; ++l) v[k][p][l] = kDct.a[k][2 * p + (l & 1)];
  }
};
constexpr DctPairs kDctPairs;

// out[k] = (sum over n of a[k][n] in[n] + round) >> shift, eight lanes of 16 bits (the sums
// and differences of the inputs fit 16 bits for the blocks of 9-bit samples).
inline void dct_pass(const __m128i in[8], __m128i out[8], int shift) {
  __m128i sd[2][4];
  for (int n = 0; n < 4; ++n) {
    sd[0][n] = _mm_add_epi16(in[n], in[7 - n]);
    sd[1][n] = _mm_sub_epi16(in[n], in[7 - n]);
  }
  __m128i lo[2][2], hi[2][2];
  for (int o = 0; o < 2; ++o) {
    lo[o][0] = _mm_unpacklo_epi16(sd[o][0], sd[o][1]);
    lo[o][1] = _mm_unpacklo_epi16(sd[o][2], sd[o][3]);
    hi[o][0] = _mm_unpackhi_epi16(sd[o][0], sd[o][1]);
    hi[o][1] = _mm_unpackhi_epi16(sd[o][2], sd[o][3]);
  }
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i sh = _mm_cvtsi32_si128(shift);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const int o = k & 1;
    const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kDctPairs.v[k][0]));
    const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kDctPairs.v[k][1]));
    const __m128i l = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo[o][0], c0), _mm_madd_epi16(lo[o][1], c1)), round);
    const __m128i h = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hi[o][0], c0), _mm_madd_epi16(hi[o][1], c1)), round);
    out[k] = _mm_packs_epi32(_mm_sra_epi32(l, sh), _mm_sra_epi32(h, sh));
  }
}

}  // namespace

void fdct_C(int16_t* block, int16_t* scratch) {
  for (int i = 0; i < 8; ++i) fdct_1d<false>(block + 8 * i, 1, scratch + i, 8);
  for (int k = 0; k < 8; ++k) fdct_1d<true>(scratch + 8 * k, 1, block + k, 8);
}

namespace {
// Frequencies 0 and 4 in both directions are multiples of 1/8 (sums of the samples with signs
// over 8), half-way values among them: computed exactly, so that they round as the exact
// transform does. in[n] holds sample n of every row (lane i row i).
[[gnu::always_inline]] inline void fdct_exact_terms(int16_t* block, const __m128i in[8]) {
  const __m128i s07 = _mm_add_epi16(in[0], in[7]), s16 = _mm_add_epi16(in[1], in[6]);
  const __m128i s25 = _mm_add_epi16(in[2], in[5]), s34 = _mm_add_epi16(in[3], in[4]);
  const __m128i rows = _mm_add_epi16(_mm_add_epi16(s07, s16), _mm_add_epi16(s25, s34));
  const __m128i rows4 = _mm_sub_epi16(_mm_add_epi16(s07, s34), _mm_add_epi16(s16, s25));
  const __m128i ones = _mm_set1_epi16(1), p4 = _mm_setr_epi16(1, -1, -1, 1, 1, -1, -1, 1);
  auto exact = [](__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return int16_t((_mm_cvtsi128_si32(v) + 4) >> 3);
  };
  block[0] = exact(_mm_madd_epi16(rows, ones));
  block[4] = exact(_mm_madd_epi16(rows4, ones));
  block[32] = exact(_mm_madd_epi16(rows, p4));
  block[36] = exact(_mm_madd_epi16(rows4, p4));
}
}  // namespace

void fdct_SSE2(int16_t* block, int16_t*) {
  __m128i r[8], t[8], in[8];
  for (int i = 0; i < 8; ++i) r[i] = ld(block + 8 * i);
  // Rows: with the block transposed register n holds sample n of every row; the pass leaves
  // 16 x the 1-D coefficients (four fraction bits), register k for frequency k of every row.
  platform_ipp::transpose8x16(r);
  for (int n = 0; n < 8; ++n) in[n] = r[n];  // sample n of every row
  dct_pass(r, t, 11);
  platform_ipp::transpose8x16(t);
  // Columns: register i is row i's coefficients; the outputs are the rows of the result.
  dct_pass(t, r, 19);
  for (int v = 0; v < 8; ++v) st(block + 8 * v, r[v]);
  fdct_exact_terms(block, in);
}

namespace {

#define QUARN_FDCT_AVX2 __attribute__((target("avx2")))

// dct_pass on 256-bit lanes: the low and high halves of each pair of inputs side by side, the
// same multiply-adds and shifts, eight 32-bit sums per register.
QUARN_FDCT_AVX2 inline void dct_pass_avx2(const __m128i in[8], __m128i out[8], int shift) {
  __m128i sd[2][4];
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    sd[0][n] = _mm_add_epi16(in[n], in[7 - n]);
    sd[1][n] = _mm_sub_epi16(in[n], in[7 - n]);
  }
  __m256i p[2][2];
#pragma GCC unroll 2
  for (int o = 0; o < 2; ++o) {
    p[o][0] = _mm256_set_m128i(_mm_unpackhi_epi16(sd[o][0], sd[o][1]), _mm_unpacklo_epi16(sd[o][0], sd[o][1]));
    p[o][1] = _mm256_set_m128i(_mm_unpackhi_epi16(sd[o][2], sd[o][3]), _mm_unpacklo_epi16(sd[o][2], sd[o][3]));
  }
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i sh = _mm_cvtsi32_si128(shift);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const int o = k & 1;
    const __m256i c0 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kDctPairs.v[k][0])));
    const __m256i c1 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kDctPairs.v[k][1])));
    const __m256i v = _mm256_sra_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(p[o][0], c0), _mm256_madd_epi16(p[o][1], c1)), round), sh);
    out[k] = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  }
}

}  // namespace

QUARN_FDCT_AVX2 void fdct_AVX2(int16_t* block, int16_t*) {
  __m128i r[8], t[8], in[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = ld(block + 8 * i);
  platform_ipp::transpose8x16(r);
#pragma GCC unroll 8
  for (int n = 0; n < 8; ++n) in[n] = r[n];
  dct_pass_avx2(r, t, 11);
  platform_ipp::transpose8x16(t);
  dct_pass_avx2(t, r, 19);
#pragma GCC unroll 8
  for (int v = 0; v < 8; ++v) st(block + 8 * v, r[v]);
  fdct_exact_terms(block, in);
}

namespace {

// transpose8x16 on both 128-bit lanes at once (the unpacks stay inside their lane).
[[gnu::always_inline]] QUARN_FDCT_AVX2 inline void transpose8x16_lanes(__m256i* r) {
  const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// dct_pass on both lanes at once: the same sums, multiply-adds, rounding, shifts and packs.
[[gnu::always_inline]] QUARN_FDCT_AVX2 inline void dct_pass_lanes(const __m256i in[8], __m256i out[8], int shift) {
  __m256i sd[2][4];
#pragma GCC unroll 4
  for (int n = 0; n < 4; ++n) {
    sd[0][n] = _mm256_add_epi16(in[n], in[7 - n]);
    sd[1][n] = _mm256_sub_epi16(in[n], in[7 - n]);
  }
  __m256i lo[2][2], hi[2][2];
#pragma GCC unroll 2
  for (int o = 0; o < 2; ++o) {
    lo[o][0] = _mm256_unpacklo_epi16(sd[o][0], sd[o][1]);
    lo[o][1] = _mm256_unpacklo_epi16(sd[o][2], sd[o][3]);
    hi[o][0] = _mm256_unpackhi_epi16(sd[o][0], sd[o][1]);
    hi[o][1] = _mm256_unpackhi_epi16(sd[o][2], sd[o][3]);
  }
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i sh = _mm_cvtsi32_si128(shift);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const int o = k & 1;
    const __m256i c0 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kDctPairs.v[k][0])));
    const __m256i c1 =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kDctPairs.v[k][1])));
    const __m256i l =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(lo[o][0], c0), _mm256_madd_epi16(lo[o][1], c1)), round);
    const __m256i h =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(hi[o][0], c0), _mm256_madd_epi16(hi[o][1], c1)), round);
    out[k] = _mm256_packs_epi32(_mm256_sra_epi32(l, sh), _mm256_sra_epi32(h, sh));
  }
}

// fdct_exact_terms of both lanes' blocks, merged into rows 0 and 4 before they are stored (a
// wide load of a row that narrow stores went into would wait for them): the same sums.
[[gnu::always_inline]] QUARN_FDCT_AVX2 inline void fdct_exact_terms_lanes(const __m256i in[8], __m256i& row0,
                                                                        __m256i& row4) {
  const __m256i s07 = _mm256_add_epi16(in[0], in[7]), s16 = _mm256_add_epi16(in[1], in[6]);
  const __m256i s25 = _mm256_add_epi16(in[2], in[5]), s34 = _mm256_add_epi16(in[3], in[4]);
  const __m256i rows = _mm256_add_epi16(_mm256_add_epi16(s07, s16), _mm256_add_epi16(s25, s34));
  const __m256i rows4 = _mm256_sub_epi16(_mm256_add_epi16(s07, s34), _mm256_add_epi16(s16, s25));
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i p4 = _mm256_setr_epi16(1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1, 1, -1, -1, 1);
  // Per lane: the sums for coefficients 0, 4, 32 and 36, each over its four partial sums.
  const __m256i h01 = _mm256_hadd_epi32(_mm256_madd_epi16(rows, ones), _mm256_madd_epi16(rows4, ones));
  const __m256i h23 = _mm256_hadd_epi32(_mm256_madd_epi16(rows, p4), _mm256_madd_epi16(rows4, p4));
  const __m256i x = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(h01, h23), _mm256_set1_epi32(4)), 3);
  const __m256i v = _mm256_packs_epi32(x, x);  // per lane: the four values, twice
  // Row 0 takes the first two at positions 0 and 4, row 4 the other two.
  const __m256i c0 = _mm256_setr_epi8(0, 1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, -1, -1,
                                      -1, -1, 2, 3, -1, -1, -1, -1, -1, -1);
  const __m256i c4 = _mm256_setr_epi8(4, 5, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1,
                                      -1, -1, 6, 7, -1, -1, -1, -1, -1, -1);
  row0 = _mm256_blend_epi16(row0, _mm256_shuffle_epi8(v, c0), 0x11);
  row4 = _mm256_blend_epi16(row4, _mm256_shuffle_epi8(v, c4), 0x11);
}

// The pair transform of rows r (row i of the first block in the low lane, of the second in
// the high lane) into out and out + 64, two rows of a block per store.
[[gnu::always_inline]] QUARN_FDCT_AVX2 inline void fdct_pair_rows(__m256i r[8], int16_t* out) {
  __m256i t[8];
  transpose8x16_lanes(r);
  dct_pass_lanes(r, t, 11);
  __m256i row0, row4;
  transpose8x16_lanes(t);
  {
    __m256i in[8];
#pragma GCC unroll 8
    for (int n = 0; n < 8; ++n) in[n] = r[n];
    dct_pass_lanes(t, r, 19);
    row0 = r[0];
    row4 = r[4];
    fdct_exact_terms_lanes(in, row0, row4);
  }
  r[0] = row0;
  r[4] = row4;
#pragma GCC unroll 4
  for (int v = 0; v < 8; v += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * v), _mm256_permute2x128_si256(r[v], r[v + 1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 + 8 * v), _mm256_permute2x128_si256(r[v], r[v + 1], 0x31));
  }
}

}  // namespace

QUARN_FDCT_AVX2 void fdct_pair_AVX2(int16_t* blocks) {
  __m256i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm256_set_m128i(ld(blocks + 64 + 8 * i), ld(blocks + 8 * i));
  fdct_pair_rows(r, blocks);
}

QUARN_FDCT_AVX2 int32_t fdct_pair_intra_AVX2(const uint8_t* a, const uint8_t* b, int32_t stride, int16_t* out) {
  __m256i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm256_cvtepu8_epi16(
        _mm_unpacklo_epi64(ld8(a + ptrdiff_t(i) * stride), ld8(b + ptrdiff_t(i) * stride)));
  const int32_t laplacian = mve_laplacian_rows_AVX2(r);
  const __m256i mid = _mm256_set1_epi16(128);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm256_sub_epi16(r[i], mid);
  fdct_pair_rows(r, out);
  return laplacian;
}

bool fdct_avx2_usable() { return __builtin_cpu_supports("avx2"); }

// ---- Quantisation ----

namespace {
// The intra DC level: the coefficient over 8 >> intra_dc_precision, rounded half away from zero.
// (8 >> dcPrecision is a power of two, so each quotient of a non-negative number is a shift.)
inline int16_t intra_dc_level(int32_t x0, int32_t dcPrecision) {
  const int32_t shift = 3 - dcPrecision, half = (8 >> dcPrecision) / 2;
  return int16_t(x0 >= 0 ? (x0 + half) >> shift : -((half - x0) >> shift));
}

}  // namespace

int32_t quant_intra_C(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant,
                      int32_t maxLevel) {
  const int16_t dc = intra_dc_level(src[0], dcPrecision);
  const int32_t k = ((3 * mquant + 2) >> 1) | 1;
  for (int i = 1; i < 64; ++i) {
    const int32_t x = src[i], W = matrix[i];
    int32_t y = (64 * abs(x) + k * W) / (4 * mquant * W);
    if (y > maxLevel) y = maxLevel;
    dst[i] = int16_t(x < 0 ? -y : y);
  }
  dst[0] = dc;
  return 1;
}

int32_t quant_non_intra_C(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant, int32_t maxLevel) {
  int32_t nz = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t x = src[i], W = matrix[i];
    int32_t y = (64 * abs(x) + W) / (4 * mquant * W);
    if (y > maxLevel) y = maxLevel;
    dst[i] = int16_t(x < 0 ? -y : y);
    nz |= y;
  }
  return nz != 0;
}

namespace {

// The operands of one matrix and quantiser: add x W and the single-precision reciprocal of
// 4 q W refined by one Newton step, per position. Kept per thread for the last matrix,
// quantiser and rounding, which stay the same over a picture's macroblocks.
// (Trivially constructible: a zero-filled thread_local needs no initialisation check.)
struct QuantTable {
  const uint8_t* matrix;
  int32_t mquant;
  float add;
  alignas(32) float addW[64];
  alignas(32) float recip[64];
  // The same in the order the AVX2 form widens sixteen levels (per group of sixteen:
  // positions 0-3 and 8-11, then 4-7 and 12-15).
  alignas(32) float addW_lanes[64];
  alignas(32) float recip_lanes[64];
};

// The last four tables a thread used: the bit estimate's quantiser and the few the rate
// control moves between from one macroblock to the next each keep theirs.
struct QuantTables {
  QuantTable entry[4];
  int32_t last, next;
};
thread_local QuantTables quant_tables;

[[gnu::noinline, gnu::cold]] void fill_quant_table(QuantTable& t, const uint8_t* matrix, int32_t mquant, float add) {
  for (int i = 0; i < 64; i += 4) {
    const __m128 W = _mm_cvtepi32_ps(_mm_set_epi32(matrix[i + 3], matrix[i + 2], matrix[i + 1], matrix[i]));
    const __m128 den = _mm_mul_ps(W, _mm_set1_ps(float(4 * mquant)));
    __m128 r = _mm_rcp_ps(den);
    r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(den, r)));
    _mm_store_ps(t.recip + i, r);
    _mm_store_ps(t.addW + i, _mm_mul_ps(W, _mm_set1_ps(add)));
  }
  for (int i = 0; i < 64; ++i) {
    const int g = i & ~15, j = i & 15;
    const int from = g + (j & 3) + (j & 4 ? 8 : 0) + (j & 8 ? 4 : 0);
    t.addW_lanes[i] = t.addW[from];
    t.recip_lanes[i] = t.recip[from];
  }
  t.matrix = matrix;
  t.mquant = mquant;
  t.add = add;
}

inline bool quant_table_is(const QuantTable& t, const uint8_t* matrix, int32_t mquant, float add) {
  return t.matrix == matrix && t.mquant == mquant && t.add == add;
}

[[gnu::noinline, gnu::cold]] QuantTable* find_quant_table(QuantTables& c, const uint8_t* matrix, int32_t mquant,
                                                          float add) {
  for (int32_t i = 0; i < 4; ++i)
    if (quant_table_is(c.entry[i], matrix, mquant, add)) {
      c.last = i;
      return &c.entry[i];
    }
  QuantTable& t = c.entry[c.next];
  c.last = c.next;
  c.next = (c.next + 1) & 3;
  fill_quant_table(t, matrix, mquant, add);
  return &t;
}

[[gnu::always_inline]] inline const QuantTable& quant_table(const uint8_t* matrix, int32_t mquant, float add) {
  // The tables' address is taken once and kept in a register (the compiler would otherwise
  // derive it again for the block's loads, clearing the upper vector halves before that).
  QuantTables* c = &quant_tables;
  asm("" : "+r"(c));
  QuantTable* t = &c->entry[c->last];
  if (__builtin_expect(!quant_table_is(*t, matrix, mquant, add), 0)) t = find_quant_table(*c, matrix, mquant, add);
  return *t;
}

// Eight levels y with the signs of their coefficients (sign: -1 or 0 per lane) stored at dst,
// gathered into any; with Dc, lane 0 of the first eight takes dc before the store (one wide
// store, so that a later wide load of the block is not held up by a narrow store into it).
template <bool Dc>
[[gnu::always_inline]] inline void store_levels(int16_t* dst, __m128i y, __m128i sign, int i, int16_t dc, __m128i& any) {
  __m128i out = _mm_sub_epi16(_mm_xor_si128(y, sign), sign);
  any = _mm_or_si128(any, out);
  if (Dc && i == 0) out = _mm_insert_epi16(out, dc, 0);
  st(dst, out);
}

// min(trunc((64 |x| + add x W) x recip), max) with the sign of x, eight at a time (the
// products in single precision, |x| and the levels in 16 bits).
// With Dc, lane 0 of the first eight takes dc before the store (one wide store, so that a
// later wide load of the block is not held up by a narrow store into it).
template <bool Dc = false>
inline int32_t quant_block_SSE2(const int16_t* src, int16_t* dst, const uint8_t* matrix, float add, int32_t mquant,
                                int32_t maxLevel, int16_t dc = 0) {
  const QuantTable& t = quant_table(matrix, mquant, add);
  const __m128i z = _mm_setzero_si128(), maxv = _mm_set1_epi16(int16_t(maxLevel));
  __m128i any = z;
  for (int i = 0; i < 64; i += 8) {
    const __m128i v = ld(src + i);
    const __m128i sign = _mm_srai_epi16(v, 15);
    const __m128i a = _mm_max_epi16(v, _mm_sub_epi16(z, v));
    const __m128 nlo = _mm_add_ps(_mm_cvtepi32_ps(_mm_slli_epi32(_mm_unpacklo_epi16(a, z), 6)), _mm_load_ps(t.addW + i));
    const __m128 nhi =
        _mm_add_ps(_mm_cvtepi32_ps(_mm_slli_epi32(_mm_unpackhi_epi16(a, z), 6)), _mm_load_ps(t.addW + i + 4));
    const __m128i ylo = _mm_cvttps_epi32(_mm_mul_ps(nlo, _mm_load_ps(t.recip + i)));
    const __m128i yhi = _mm_cvttps_epi32(_mm_mul_ps(nhi, _mm_load_ps(t.recip + i + 4)));
    const __m128i y = _mm_min_epi16(_mm_packs_epi32(ylo, yhi), maxv);
    store_levels<Dc>(dst + i, y, sign, i, dc, any);
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, z)) != 0xFFFF;
}

}  // namespace

int32_t quant_intra_SSE2(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant,
                         int32_t maxLevel) {
  const int16_t dc = intra_dc_level(src[0], dcPrecision);
  const int32_t k = ((3 * mquant + 2) >> 1) | 1;
  quant_block_SSE2<true>(src, dst, matrix, float(k), mquant, maxLevel, dc);
  return 1;
}

int32_t quant_non_intra_SSE2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant,
                             int32_t maxLevel) {
  return quant_block_SSE2(src, dst, matrix, 1.0f, mquant, maxLevel);
}

namespace {

#define QUARN_QUANT_AVX2 __attribute__((target("avx2")))

// quant_block_SSE2's arithmetic eight lanes of single precision at a time (the same sums,
// products and truncation, so the same levels).
// The byte shuffles of mve_scan_shuffle two output chunks at a time: pair p of output chunks
// (2p in the low lane, 2p + 1 in the high one) from source chunk k in both lanes.
struct ScanShuffle256 {
  alignas(32) uint8_t idx[2][2][4][32];  // [alternate][pair][source chunk]
};
// Made once at start-up (a table read inside the kernel, with no first-use check there).
const ScanShuffle256 kScanShuffle256 = [] {
  ScanShuffle256 r{};
  for (int a = 0; a < 2; ++a) {
    const MveScanShuffle& s = mve_scan_shuffle(a != 0);
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 32; ++j) r.idx[a][p][k][j] = s.idx[2 * p + j / 16][k][j % 16];
  }
  return r;
}();

// A block's 64 bytes gathered into scan order, positions 0-31 into out[0] and 32-63 into
// out[1], from the in-lane byte packs of its four groups of sixteen (p01: groups 0 and 1, p23:
// 2 and 3; 8-byte quarters: positions 0-7, 16-23, 8-15, 24-31 of the pair), each group moved
// to both lanes with one permutation.
[[gnu::always_inline]] QUARN_QUANT_AVX2 inline void bytes_to_scan(__m256i p01, __m256i p23, bool alternate,
                                                                  __m256i out[2]) {
  const __m256i src[4] = {_mm256_permute4x64_epi64(p01, 0x88), _mm256_permute4x64_epi64(p01, 0xDD),
                          _mm256_permute4x64_epi64(p23, 0x88), _mm256_permute4x64_epi64(p23, 0xDD)};
  const ScanShuffle256& t = kScanShuffle256;
  const int a = alternate ? 1 : 0;
#pragma GCC unroll 2
  for (int p = 0; p < 2; ++p) {
    __m256i v = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      v = _mm256_or_si256(
          v, _mm256_shuffle_epi8(src[k], _mm256_load_si256(reinterpret_cast<const __m256i*>(t.idx[a][p][k]))));
    out[p] = v;
  }
}

// The scan-order mask of the nonzero levels of a block held as four registers of sixteen.
[[gnu::always_inline]] QUARN_QUANT_AVX2 inline uint64_t scan_mask_of_levels(const __m256i lv[4], bool alternate) {
  const __m256i z = _mm256_setzero_si256();
  // Zero flags as bytes, packed in lanes: chunks 0 and 1, then 2 and 3.
  const __m256i z01 = _mm256_packs_epi16(_mm256_cmpeq_epi16(lv[0], z), _mm256_cmpeq_epi16(lv[1], z));
  const __m256i z23 = _mm256_packs_epi16(_mm256_cmpeq_epi16(lv[2], z), _mm256_cmpeq_epi16(lv[3], z));
  __m256i v[2];
  bytes_to_scan(z01, z23, alternate, v);
  return uint64_t(uint32_t(~_mm256_movemask_epi8(v[0]))) | uint64_t(uint32_t(~_mm256_movemask_epi8(v[1]))) << 32;
}

// Sixteen at a time: each lane's eight levels widened in two halves (so the table is read in
// the lane order of addW_lanes), packed back in place; the sign by the coefficient's sign
// (a zero coefficient has level 0). With Any, whether a level is not zero.
template <bool Dc, bool Any>
[[gnu::always_inline]] QUARN_QUANT_AVX2 inline int32_t quant_block_AVX2(const int16_t* src, int16_t* dst,
                                                                        const uint8_t* matrix, float add,
                                                                        int32_t mquant, int32_t maxLevel,
                                                                        int16_t dc = 0, __m256i* kept = nullptr) {
  const QuantTable& t = quant_table(matrix, mquant, add);
  const __m256i maxv = _mm256_set1_epi16(int16_t(maxLevel)), z = _mm256_setzero_si256();
  __m256i any = z;
#pragma GCC unroll 4
  for (int i = 0; i < 64; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i a = _mm256_abs_epi16(v);
    const __m256 nlo = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_unpacklo_epi16(a, z), 6)),
                                     _mm256_load_ps(t.addW_lanes + i));
    const __m256 nhi = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_unpackhi_epi16(a, z), 6)),
                                     _mm256_load_ps(t.addW_lanes + i + 8));
    const __m256i ylo = _mm256_cvttps_epi32(_mm256_mul_ps(nlo, _mm256_load_ps(t.recip_lanes + i)));
    const __m256i yhi = _mm256_cvttps_epi32(_mm256_mul_ps(nhi, _mm256_load_ps(t.recip_lanes + i + 8)));
    __m256i out = _mm256_sign_epi16(_mm256_min_epi16(_mm256_packs_epi32(ylo, yhi), maxv), v);
    if (Any) any = _mm256_or_si256(any, out);
    if (Dc && i == 0) {
      const __m256i first = _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      out = _mm256_blendv_epi8(out, _mm256_set1_epi16(dc), first);
    }
    if (kept) kept[i / 16] = out;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
  }
  return Any ? !_mm256_testz_si256(any, any) : 1;
}

}  // namespace

QUARN_QUANT_AVX2 int32_t quant_intra_AVX2(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix,
                                          int32_t mquant, int32_t maxLevel) {
  const int16_t dc = intra_dc_level(src[0], dcPrecision);
  const int32_t k = ((3 * mquant + 2) >> 1) | 1;
  quant_block_AVX2<true, false>(src, dst, matrix, float(k), mquant, maxLevel, dc);
  return 1;
}

QUARN_QUANT_AVX2 void quant_intra_scan6_AVX2(const int16_t* src, int16_t* dst, int32_t dcPrecision,
                                            const uint8_t* matrix, int32_t mquant, int32_t maxLevel, bool alternate,
                                            uint64_t masks[6]) {
  const int32_t k = ((3 * mquant + 2) >> 1) | 1;
  for (int n = 0; n < 6; ++n) {
    const int16_t dc = intra_dc_level(src[64 * n], dcPrecision);
    __m256i lv[4];
    quant_block_AVX2<true, false>(src + 64 * n, dst + 64 * n, matrix, float(k), mquant, maxLevel, dc, lv);
    masks[n] = scan_mask_of_levels(lv, alternate);
  }
}

QUARN_QUANT_AVX2 void quant_intra_magnitudes6_AVX2(const int16_t* src, const uint8_t* matrix, int32_t mquant,
                                                   int32_t cap, bool alternate, uint8_t* magnitudes,
                                                   uint64_t masks[6]) {
  const int32_t k = ((3 * mquant + 2) >> 1) | 1;
  const QuantTable& t = quant_table(matrix, mquant, float(k));
  const __m256i capv = _mm256_set1_epi16(int16_t(cap)), z = _mm256_setzero_si256();
  for (int n = 0; n < 6; ++n) {
    __m256i y[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      // quant_block_AVX2's magnitudes (before their signs), capped.
      const __m256i a = _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 64 * n + 16 * i)));
      const __m256 nlo = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_unpacklo_epi16(a, z), 6)),
                                       _mm256_load_ps(t.addW_lanes + 16 * i));
      const __m256 nhi = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_unpackhi_epi16(a, z), 6)),
                                       _mm256_load_ps(t.addW_lanes + 16 * i + 8));
      const __m256i ylo = _mm256_cvttps_epi32(_mm256_mul_ps(nlo, _mm256_load_ps(t.recip_lanes + 16 * i)));
      const __m256i yhi = _mm256_cvttps_epi32(_mm256_mul_ps(nhi, _mm256_load_ps(t.recip_lanes + 16 * i + 8)));
      y[i] = _mm256_min_epi16(_mm256_packs_epi32(ylo, yhi), capv);
    }
    // The magnitudes as bytes (packed in lanes: chunks 0 and 1, then 2 and 3), then in scan order.
    const __m256i b01 = _mm256_packus_epi16(y[0], y[1]);
    const __m256i b23 = _mm256_packus_epi16(y[2], y[3]);
    __m256i v[2];
    bytes_to_scan(b01, b23, alternate, v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(magnitudes + 64 * n), v[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(magnitudes + 64 * n + 32), v[1]);
    masks[n] = uint64_t(uint32_t(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[0], z)))) |
               uint64_t(uint32_t(~_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[1], z)))) << 32;
  }
}

QUARN_QUANT_AVX2 uint64_t scan_mask_AVX2(const int16_t* block, bool alternate) {
  __m256i lv[4];
  for (int i = 0; i < 4; ++i) lv[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * i));
  return scan_mask_of_levels(lv, alternate);
}

QUARN_QUANT_AVX2 int32_t quant_non_intra_AVX2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant,
                                              int32_t maxLevel) {
  return quant_block_AVX2<false, true>(src, dst, matrix, 1.0f, mquant, maxLevel);
}

// ---- Inverse quantisation ----

namespace {
inline int16_t sat2048(int32_t v) { return int16_t(v < -2048 ? -2048 : (v > 2047 ? 2047 : v)); }
inline void mismatch(int16_t* dst) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += dst[i];
  if (!(sum & 1)) dst[63] ^= 1;
}
inline int32_t odd_toward_zero(int32_t v) {
  if (v && !(v & 1)) v += v > 0 ? -1 : 1;
  return v;
}
}  // namespace

void iquant2_intra_C(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant) {
  dst[0] = int16_t(src[0] << (3 - dcPrecision));
  for (int i = 1; i < 64; ++i) dst[i] = sat2048(src[i] * mquant * matrix[i] / 16);
  mismatch(dst);
}

void iquant2_non_intra_C(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant) {
  for (int i = 0; i < 64; ++i) {
    const int32_t l = src[i];
    dst[i] = l ? sat2048((2 * l + (l > 0 ? 1 : -1)) * mquant * matrix[i] / 32) : 0;
  }
  mismatch(dst);
}

void iquant1_intra_C(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant) {
  dst[0] = int16_t(src[0] << (3 - dcPrecision));
  for (int i = 1; i < 64; ++i) {
    const int32_t p = src[i] * mquant * matrix[i];
    int32_t v = p / 16;
    if (abs(p) >= 16) v = odd_toward_zero(v);
    dst[i] = sat2048(v);
  }
}

void iquant1_non_intra_C(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant) {
  for (int i = 0; i < 64; ++i) {
    const int32_t l = src[i];
    if (!l) {
      dst[i] = 0;
      continue;
    }
    const int32_t p = (2 * l + (l > 0 ? 1 : -1)) * mquant * matrix[i];
    int32_t v = p / 32;
    if (abs(p) >= 32) v = odd_toward_zero(v);
    dst[i] = sat2048(v);
  }
}

namespace {

// l x qw / 2^shift truncated toward zero, saturated to -2048..2047, for eight 16-bit l and qw
// (|qw| < 32768): the products in 32 bits.
inline __m128i scale8(__m128i l, __m128i qw, int shift) {
  const __m128i plo = _mm_mullo_epi16(l, qw), phi = _mm_mulhi_epi16(l, qw);
  __m128i a = _mm_unpacklo_epi16(plo, phi), b = _mm_unpackhi_epi16(plo, phi);
  const __m128i bias = _mm_set1_epi32((1 << shift) - 1);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  a = _mm_sra_epi32(_mm_add_epi32(a, _mm_and_si128(_mm_srai_epi32(a, 31), bias)), sh);
  b = _mm_sra_epi32(_mm_add_epi32(b, _mm_and_si128(_mm_srai_epi32(b, 31), bias)), sh);
  const __m128i v = _mm_packs_epi32(a, b);
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-2048)), _mm_set1_epi16(2047));
}

// q x W of eight positions, made from the matrix as needed (16 bits, as q x W wraps to them):
// no table to rebuild when the quantiser changes from one macroblock to the next.
struct ScaleWeights {
  const uint8_t* matrix;
  __m128i q;
};
inline ScaleWeights scale_weights(const uint8_t* matrix, int32_t q) { return {matrix, _mm_set1_epi16(int16_t(q))}; }
inline __m128i qw8(const ScaleWeights& t, int i) {
  const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.matrix + i)), _mm_setzero_si128());
  return _mm_mullo_epi16(w, t.q);
}

inline void mismatch_SSE2(int16_t* dst, __m128i sum) {
  sum = _mm_madd_epi16(sum, _mm_set1_epi16(1));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
  if (!(_mm_cvtsi128_si32(sum) & 1)) dst[63] ^= 1;
}

}  // namespace

void iquant2_intra_SSE2(const int16_t* src, int16_t* dst, int32_t dcPrecision, const uint8_t* matrix, int32_t mquant) {
  const ScaleWeights t = scale_weights(matrix, mquant);
  const int16_t dc = int16_t(src[0] << (3 - dcPrecision));
  __m128i v = _mm_insert_epi16(scale8(ld(src), qw8(t, 0), 4), dc, 0);
  // The parity of the sum is that of the sum of 16-bit lanes (wrapping keeps the low bit).
  __m128i sum = v;
  st(dst, v);
  for (int i = 8; i < 64; i += 8) {
    v = scale8(ld(src + i), qw8(t, i), 4);
    sum = _mm_add_epi16(sum, v);
    st(dst + i, v);
  }
  mismatch_SSE2(dst, sum);
}

void iquant2_non_intra_SSE2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int32_t mquant) {
  const ScaleWeights t = scale_weights(matrix, mquant);
  __m128i sum = _mm_setzero_si128();
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i l = ld(src + i);
    // 2 l + sign(l): sign is -1, 0 or 1.
    const __m128i sign = _mm_sub_epi16(_mm_and_si128(_mm_cmpgt_epi16(l, z), _mm_set1_epi16(1)),
                                       _mm_and_si128(_mm_cmplt_epi16(l, z), _mm_set1_epi16(1)));
    const __m128i v = scale8(_mm_add_epi16(_mm_add_epi16(l, l), sign), qw8(t, i), 5);
    sum = _mm_add_epi16(sum, v);
    st(dst + i, v);
  }
  mismatch_SSE2(dst, sum);
}
