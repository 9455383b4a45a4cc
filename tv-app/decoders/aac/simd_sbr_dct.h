// The SBR synthesis's 64-point DCT-II in SSE intrinsics, compiled by the SSE2 kernels' file and
// again by the AVX2 one (there in the shorter three-operand encoding; no contraction into fused
// multiply-adds, so both give the plain kernel's values to the bit). Internal to each including file.
#pragma once

#include <xmmintrin.h>

#include "tv-app/decoders/aac/sbr_qmf.h"

namespace qvx_aac_dec::simd::x86 {
namespace {

inline __m128 dct_reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The plain kernel's radix-4 butterfly on four vectors of complex values, lane by lane.
__attribute__((always_inline)) inline void radix4_x4(const __m128* zr, const __m128* zi, __m128* outr, __m128* outi) {
  const __m128 a0r = _mm_add_ps(zr[0], zr[2]), a0i = _mm_add_ps(zi[0], zi[2]);
  const __m128 a1r = _mm_sub_ps(zr[0], zr[2]), a1i = _mm_sub_ps(zi[0], zi[2]);
  const __m128 a2r = _mm_add_ps(zr[1], zr[3]), a2i = _mm_add_ps(zi[1], zi[3]);
  const __m128 a3r = _mm_sub_ps(zr[1], zr[3]), a3i = _mm_sub_ps(zi[1], zi[3]);
  outr[0] = _mm_add_ps(a0r, a2r);
  outi[0] = _mm_add_ps(a0i, a2i);
  outr[2] = _mm_sub_ps(a0r, a2r);
  outi[2] = _mm_sub_ps(a0i, a2i);
  outr[1] = _mm_add_ps(a1r, a3i);
  outi[1] = _mm_sub_ps(a1i, a3r);
  outr[3] = _mm_sub_ps(a1r, a3i);
  outi[3] = _mm_add_ps(a1i, a3r);
}

// The plain kernel's 16-point FFT: vector n1 of z has lanes n2; radix-4 over the vectors gives
// vector k1, lanes n2; after the twiddles and a transpose, radix-4 over the vectors gives vector k2,
// lanes k1: outputs 4 k2 .. 4 k2 + 3 in order.
__attribute__((always_inline)) inline void fft16_x4(const __m128* zr, const __m128* zi, const SbrDctTables* t, __m128* xr, __m128* xi) {
  __m128 br[4], bi[4];
  radix4_x4(zr, zi, br, bi);
  _Pragma("GCC unroll 8") for (int k1 = 1; k1 < 4; ++k1) {
    const __m128 wr = _mm_loadu_ps(t->twiddle[0][k1 - 1]), wi = _mm_loadu_ps(t->twiddle[1][k1 - 1]);
    const __m128 r = br[k1], i = bi[k1];
    br[k1] = _mm_sub_ps(_mm_mul_ps(r, wr), _mm_mul_ps(i, wi));
    bi[k1] = _mm_add_ps(_mm_mul_ps(r, wi), _mm_mul_ps(i, wr));
  }
  _MM_TRANSPOSE4_PS(br[0], br[1], br[2], br[3]);
  _MM_TRANSPOSE4_PS(bi[0], bi[1], bi[2], bi[3]);
  radix4_x4(br, bi, xr, xi);
}

// The plain kernel's operations in its order, four lanes at a time: the same values to the bit.
inline void sbr_dct64_kernel(const SbrDctTables* t, const float* x, float* y) {
  alignas(16) float d[32];
  __m128 sv[8];
  _Pragma("GCC unroll 8") for (int j = 0; j < 8; ++j) {
    const __m128 lo = _mm_loadu_ps(x + 4 * j), hi = dct_reverse(_mm_loadu_ps(x + 60 - 4 * j));
    sv[j] = _mm_add_ps(lo, hi);
    _mm_store_ps(d + 4 * j, _mm_sub_ps(lo, hi));
  }
  // z(n) = s(4n) + i s(4n + 2) for n < 8, s(63 - 4n) + i s(61 - 4n) above: the columns of s taken
  // as 4 x 4 blocks, the upper half reversed.
  __m128 a0 = sv[0], a1 = sv[1], a2 = sv[2], a3 = sv[3], b0 = sv[4], b1 = sv[5], b2 = sv[6], b3 = sv[7];
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
  const __m128 zr[4] = {a0, b0, dct_reverse(b3), dct_reverse(a3)};
  const __m128 zi[4] = {a2, b2, dct_reverse(b1), dct_reverse(a1)};
  __m128 er[4], ei[4];
  fft16_x4(zr, zi, t, er, ei);
  // Z(16 - k) for k = 4j..4j+3: lane 0 of vector (4 - j) mod 4 and lanes 3, 2, 1 of vector 3 - j,
  // all in registers (a store and a wider reload would stall).
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 ev[4], nev[4];
  _Pragma("GCC unroll 8") for (int j = 0; j < 4; ++j) {
    const __m128 cr = _mm_move_ss(_mm_shuffle_ps(er[3 - j], er[3 - j], _MM_SHUFFLE(1, 2, 3, 0)), er[(4 - j) & 3]);
    const __m128 ci = _mm_move_ss(_mm_shuffle_ps(ei[3 - j], ei[3 - j], _MM_SHUFFLE(1, 2, 3, 0)), ei[(4 - j) & 3]);
    const __m128 pr = _mm_add_ps(er[j], cr), pi = _mm_sub_ps(ei[j], ci);
    const __m128 qr = _mm_sub_ps(er[j], cr), qi = _mm_add_ps(ei[j], ci);
    const __m128 gr = _mm_loadu_ps(t->even_g[0] + 4 * j), gi = _mm_loadu_ps(t->even_g[1] + 4 * j);
    const __m128 hr = _mm_loadu_ps(t->even_h[0] + 4 * j), hi = _mm_loadu_ps(t->even_h[1] + 4 * j);
    ev[j] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(gr, pr), _mm_mul_ps(gi, pi)),
                       _mm_sub_ps(_mm_mul_ps(hr, qr), _mm_mul_ps(hi, qi)));
    nev[j] = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(gr, pi), _mm_mul_ps(gi, pr)),
                                   _mm_add_ps(_mm_mul_ps(hr, qi), _mm_mul_ps(hi, qr))),
                        sign);
  }
  // e(4q .. 4q + 3) for q = 4..7 are e(16) or -yi(32 - 4q), then -yi(31 - 4q), ... -yi(29 - 4q).
  __m128 e[8];
  _Pragma("GCC unroll 8") for (int q = 0; q < 4; ++q) e[q] = ev[q];
  const __m128 mid = _mm_mul_ss(_mm_set_ss(t->even_mid), _mm_sub_ss(er[0], ei[0]));
  _Pragma("GCC unroll 8") for (int q = 4; q < 8; ++q)
    e[q] = _mm_move_ss(_mm_shuffle_ps(nev[7 - q], nev[7 - q], _MM_SHUFFLE(1, 2, 3, 0)), q == 4 ? mid : nev[8 - q]);
  // The DCT-IV's pre-twiddles: vector j holds n = 4j..4j+3, from d(8j), d(8j + 2), ... and
  // d(31 - 8j), d(29 - 8j), ...
  __m128 wr[4], wi[4];
  _Pragma("GCC unroll 8") for (int j = 0; j < 4; ++j) {
    const __m128 a = _mm_shuffle_ps(_mm_load_ps(d + 8 * j), _mm_load_ps(d + 8 * j + 4), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 b = _mm_shuffle_ps(_mm_load_ps(d + 28 - 8 * j), _mm_load_ps(d + 24 - 8 * j), _MM_SHUFFLE(1, 3, 1, 3));
    const __m128 pr = _mm_loadu_ps(t->pre[0] + 4 * j), pi = _mm_loadu_ps(t->pre[1] + 4 * j);
    wr[j] = _mm_sub_ps(_mm_mul_ps(a, pr), _mm_mul_ps(b, pi));
    wi[j] = _mm_add_ps(_mm_mul_ps(a, pi), _mm_mul_ps(b, pr));
  }
  __m128 xr[4], xi[4];
  fft16_x4(wr, wi, t, xr, xi);
  __m128 yr[4], nyi[4];
  _Pragma("GCC unroll 8") for (int j = 0; j < 4; ++j) {
    const __m128 qr = _mm_loadu_ps(t->post[0] + 4 * j), qi = _mm_loadu_ps(t->post[1] + 4 * j);
    yr[j] = _mm_sub_ps(_mm_mul_ps(xr[j], qr), _mm_mul_ps(xi[j], qi));
    nyi[j] = _mm_xor_ps(_mm_add_ps(_mm_mul_ps(xr[j], qi), _mm_mul_ps(xi[j], qr)), sign);
  }
  // o(2k) = yr(k), o(2k + 1) = -yi(15 - k); y(2p) = e(p), y(2p + 1) = o(p).
  _Pragma("GCC unroll 8") for (int j = 0; j < 4; ++j) {
    const __m128 r = dct_reverse(nyi[3 - j]);
    const __m128 o0 = _mm_unpacklo_ps(yr[j], r), o1 = _mm_unpackhi_ps(yr[j], r);
    const __m128 e0 = e[2 * j], e1 = e[2 * j + 1];
    _mm_storeu_ps(y + 16 * j, _mm_unpacklo_ps(e0, o0));
    _mm_storeu_ps(y + 16 * j + 4, _mm_unpackhi_ps(e0, o0));
    _mm_storeu_ps(y + 16 * j + 8, _mm_unpacklo_ps(e1, o1));
    _mm_storeu_ps(y + 16 * j + 12, _mm_unpackhi_ps(e1, o1));
  }
}

}  // namespace
}  // namespace qvx_aac_dec::simd::x86
