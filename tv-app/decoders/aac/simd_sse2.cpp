// SSE2 kernels (the x86-64 baseline).
#include <array>
#include <emmintrin.h>

#include <utility>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/sbr_qmf.h"
#include "tv-app/decoders/aac/simd_sbr_dct.h"
#include "tv-app/decoders/aac/simd.h"

namespace qvx_aac_dec::simd::x86 {
namespace {

// Vector kernels for the decoder's inner loops: the inverse transform with its windowing, PCM
// conversion, and the sums used around SBR. imdct_long_window_sse2 shows the main path: the
// pre-twiddle writes straight into bit-reversed slots, the FFT then works in place without a
// reordering pass, and the post-twiddle feeds the window and overlap steps. Callers' memory is
// reached with unaligned loads and stores; the aligned stores go to local buffers. Some kernels
// hand a remainder to the plain code or a scalar loop; those without such a tail need lengths that
// fill whole vectors.
inline __m128 reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// (b.re * w.re - b.im * w.im, b.im * w.re + b.re * w.im) for two interleaved complex values.
inline __m128 cmul(__m128 b, __m128 w) {
  const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 bs = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
  // The sign bits sit in lanes 0 and 2, so the exclusive or turns the addition into a subtraction
  // for the real parts; SSE2 has no add-subtract instruction. With b = 1 + 2i and w = 3 + 4i, (3,
  // 6) + (-8, 4) gives (-5, 10).
  const __m128 neg_even = _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000), 0, static_cast<int>(0x80000000)));
  return _mm_add_ps(_mm_mul_ps(b, wr), _mm_xor_ps(_mm_mul_ps(bs, wi), neg_even));
}

}  // namespace

// Windows data in place: the first left samples by the rising slope, the next right samples by
// fall read backwards. Both lengths must be multiples of 4, as a partial last vector would write
// past its part.
void window_rise_fall_sse2(float* data, const float* rise, int left, const float* fall, int right) {
  for (int i = 0; i < left; i += 4) _mm_storeu_ps(data + i, _mm_mul_ps(_mm_loadu_ps(data + i), _mm_loadu_ps(rise + i)));
  float* d = data + left;
  for (int i = 0; i < right; i += 4)
    _mm_storeu_ps(d + i, _mm_mul_ps(_mm_loadu_ps(d + i), reverse(_mm_loadu_ps(fall + right - 4 - i))));
}

void add_overlap_sse2(float* out, const float* overlap, const float* y, int n) {
  for (int i = 0; i < n; i += 4) _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(overlap + i), _mm_loadu_ps(y + i)));
}

// y holds 2n samples: the first half completes this block with the old overlap, the second half
// becomes the overlap for the next one. n must be a multiple of 4.
void window_overlap_sse2(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n) {
  for (int i = 0; i < n; i += 4) {
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(overlap + i), _mm_mul_ps(_mm_loadu_ps(y + i), _mm_loadu_ps(rise + i))));
    // This store must follow the read of overlap[i..i+3] above; swapped, the new tail would be
    // added instead of the old one.
    _mm_storeu_ps(overlap + i, _mm_mul_ps(_mm_loadu_ps(y + n + i), reverse(_mm_loadu_ps(fall + n - 4 - i))));
  }
}

void fft_sse2(DecoderHandle* h, float* d, int n) {
  fft_bit_reverse(h, d, n);
  fft_reordered_sse2(h, d, n);
}

void fft_reordered_sse2(DecoderHandle* h, float* d, int n) {
  const float* tw = n == 64 ? h->fft_tw64 : h->fft_tw512;
  // Stages of length 2 and 4 together: one radix-4 pass with trivial twiddles (1 and -i).
  for (int i = 0; i < n; i += 4) {
    float* p = d + 2 * i;
    float ar = p[0] + p[2], ai = p[1] + p[3], br = p[0] - p[2], bi = p[1] - p[3];
    float cr = p[4] + p[6], ci = p[5] + p[7], dr = p[4] - p[6], di = p[5] - p[7];
    p[0] = ar + cr;
    p[1] = ai + ci;
    p[4] = ar - cr;
    p[5] = ai - ci;
    // d * (-i) = (di, -dr)
    p[2] = br + di;
    p[3] = bi - dr;
    p[6] = br - di;
    p[7] = bi + dr;
  }
  for (int len = 8; len <= n; len <<= 1) {
    const int half = len / 2;
    // The stages' twiddles are packed one after another, half of them per stage: the stage with
    // half = 4 starts after 1 + 2 = 3 complex entries, the one with half = 8 after 7.
    const float* w = tw + 2 * (half - 1);
    for (int i = 0; i < n; i += len) {
      float* a = d + 2 * i;
      float* b = a + 2 * half;
      for (int k = 0; k < half; k += 2) {
        __m128 va = _mm_loadu_ps(a + 2 * k);
        __m128 vb = cmul(_mm_loadu_ps(b + 2 * k), _mm_loadu_ps(w + 2 * k));
        _mm_storeu_ps(a + 2 * k, _mm_add_ps(va, vb));
        _mm_storeu_ps(b + 2 * k, _mm_sub_ps(va, vb));
      }
    }
  }
}

void to_pcm16_sse2(const float* in, int n, int16_t* out, int stride) {
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f), half = _mm_set1_ps(0.5f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128 x0 = _mm_loadu_ps(in + i), x1 = _mm_loadu_ps(in + i + 4);
    // The ordered compare is false for NaN, so the mask turns NaN into 0. It must come before the
    // clamp, because max returns its second operand for NaN and the sample would become -32768.
    x0 = _mm_min_ps(_mm_max_ps(_mm_and_ps(x0, _mm_cmpord_ps(x0, x0)), lo), hi);
    x1 = _mm_min_ps(_mm_max_ps(_mm_and_ps(x1, _mm_cmpord_ps(x1, x1)), lo), hi);
    // Adds 0.5 with the sample's own sign, so that the truncation below rounds halves away from
    // zero: 2.5 becomes 3.0 and then 3, -2.5 becomes -3.
    x0 = _mm_add_ps(x0, _mm_or_ps(_mm_and_ps(x0, sign), half));
    x1 = _mm_add_ps(x1, _mm_or_ps(_mm_and_ps(x1, sign), half));
    __m128i v = _mm_packs_epi32(_mm_cvttps_epi32(x0), _mm_cvttps_epi32(x1));
    if (stride == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    } else {
      alignas(16) int16_t tmp[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
      for (int k = 0; k < 8; ++k) out[(i + k) * stride] = tmp[k];
    }
  }
  // Fewer than 8 samples are left; the output pointer moves by i * stride, not i, to continue the
  // same channel.
  if (i < n) plain::to_pcm16(in + i, n - i, out + i * stride, stride);
}

// The adjuster's kernels multiply and add separately (no fused multiply-add), so they give the
// plain code's results exactly.
void add_squares_sse2(float* acc, const float* x, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(v, v)));
  }
  for (; i < n; ++i) acc[i] += x[i] * x[i];
}

void smooth_sse2(float* out, const float* cur, const float* const hist[4], const float w[5], int n) {
  const __m128 w0 = _mm_set1_ps(w[0]), w1 = _mm_set1_ps(w[1]), w2 = _mm_set1_ps(w[2]), w3 = _mm_set1_ps(w[3]), w4 = _mm_set1_ps(w[4]);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // The current value takes the last weight, w[4], and starts the sum; the history follows from
    // hist[0] on. Float addition is not associative, so reordering these lines can change the last
    // bits.
    __m128 v = _mm_mul_ps(w4, _mm_loadu_ps(cur + i));
    v = _mm_add_ps(v, _mm_mul_ps(w0, _mm_loadu_ps(hist[0] + i)));
    v = _mm_add_ps(v, _mm_mul_ps(w1, _mm_loadu_ps(hist[1] + i)));
    v = _mm_add_ps(v, _mm_mul_ps(w2, _mm_loadu_ps(hist[2] + i)));
    v = _mm_add_ps(v, _mm_mul_ps(w3, _mm_loadu_ps(hist[3] + i)));
    _mm_storeu_ps(out + i, v);
  }
  if (i < n) plain::smooth(out + i, cur + i, std::array<const float*, 4>{hist[0] + i, hist[1] + i, hist[2] + i, hist[3] + i}.data(), w, n - i);
}

void multiply_sse2(float* y, const float* g, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, _mm_mul_ps(_mm_loadu_ps(y + i), _mm_loadu_ps(g + i)));
  for (; i < n; ++i) y[i] *= g[i];
}

void interleave2_sse2(const float* a, const float* b, int n, float* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 x = _mm_loadu_ps(a + i), y = _mm_loadu_ps(b + i);
    _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(x, y));
    _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(x, y));
  }
  if (i < n) plain::interleave2(a + i, b + i, n - i, out + 2 * i);
}

void deinterleave2_sse2(const float* in, int n, float* a, float* b) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 lo = _mm_loadu_ps(in + 2 * i), hi = _mm_loadu_ps(in + 2 * i + 4);
    _mm_storeu_ps(a + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(b + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  if (i < n) plain::deinterleave2(in + 2 * i, n - i, a + i, b + i);
}

}  // namespace qvx_aac_dec::simd::x86

namespace qvx_aac_dec::simd::x86 {
namespace {

// Eight floats to int16 as to_pcm16 rounds and saturates them.
inline __m128i pcm16x8(const float* in) {
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f), half = _mm_set1_ps(0.5f);
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 x0 = _mm_loadu_ps(in), x1 = _mm_loadu_ps(in + 4);
  x0 = _mm_min_ps(_mm_max_ps(_mm_and_ps(x0, _mm_cmpord_ps(x0, x0)), lo), hi);
  x1 = _mm_min_ps(_mm_max_ps(_mm_and_ps(x1, _mm_cmpord_ps(x1, x1)), lo), hi);
  x0 = _mm_add_ps(x0, _mm_or_ps(_mm_and_ps(x0, sign), half));
  x1 = _mm_add_ps(x1, _mm_or_ps(_mm_and_ps(x1, sign), half));
  return _mm_packs_epi32(_mm_cvttps_epi32(x0), _mm_cvttps_epi32(x1));
}

// Values 2j and 2j + 1 are a[j] and b_last[-j] for j < n (n a multiple of 4), both negated when
// neg; put(i, v) takes values i to i + 3 (i = 2j, 2j + 4).
template <typename Put>
inline void interleave_reversed_to(const float* a, const float* b_last, int n, bool neg, Put put) {
  // An exclusive or with -0.0 flips the sign bit and with 0 changes nothing, so the loop needs no
  // branch on neg.
  const __m128 flip = neg ? _mm_set1_ps(-0.0f) : _mm_setzero_ps();
  for (int j = 0; j < n; j += 4) {
    const __m128 va = _mm_xor_ps(_mm_loadu_ps(a + j), flip);
    // The load covers b_last[-j - 3] to b_last[-j]; reversed, b_last[-j] comes first and pairs
    // with a[j].
    const __m128 vb = _mm_xor_ps(reverse(_mm_loadu_ps(b_last - j - 3)), flip);
    put(2 * j, _mm_unpacklo_ps(va, vb));
    put(2 * j + 4, _mm_unpackhi_ps(va, vb));
  }
}

// out[2j] = a[j], out[2j + 1] = b_last[-j] for j < n (n a multiple of 4), both negated when neg.
inline void interleave_reversed(float* out, const float* a, const float* b_last, int n, bool neg) {
  interleave_reversed_to(a, b_last, n, neg, [out](int i, __m128 v) { _mm_storeu_ps(out + i, v); });
}

// The post-twiddle's scaled DCT-IV outputs u1[q], u2[q] for q < M / 2.
inline void imdct_post_u(const float* z, const float* tc, const float* ts, int M, float scale, float* u1, float* u2) {
  const __m128 sc = _mm_set1_ps(scale);
  for (int q = 0; q < M / 2; q += 4) {
    const __m128 z0 = _mm_loadu_ps(z + 2 * q), z1 = _mm_loadu_ps(z + 2 * q + 4);
    const __m128 zr = _mm_shuffle_ps(z0, z1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 zi = _mm_shuffle_ps(z0, z1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 c = _mm_loadu_ps(tc + q), s = _mm_loadu_ps(ts + q);
    // An aligned store: u1 and u2 must start on a 16-byte boundary, which the callers' alignas(16)
    // buffers do.
    _mm_store_ps(u1 + q, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(zr, c), _mm_mul_ps(zi, s)), sc));
    _mm_store_ps(u2 + q, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(zr, s), _mm_mul_ps(zi, c)), sc));
  }
}

}  // namespace

// Folds M real coefficients into M / 2 complex values, pairing data[2p] with data[M - 1 - 2p] and
// rotating each pair by its twiddle. z must not overlap data, because the scattered writes would
// reach coefficients not yet read. M must be a multiple of 8.
void imdct_pre_sse2(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M) {
  const int Q = M / 2;
  for (int p = 0; p < Q; p += 4) {
    const __m128 a0 = _mm_loadu_ps(data + 2 * p), a1 = _mm_loadu_ps(data + 2 * p + 4);
    const __m128 b0 = _mm_loadu_ps(data + M - 8 - 2 * p), b1 = _mm_loadu_ps(data + M - 4 - 2 * p);
    const __m128 re = _mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));  // data[2p + 2j]
    const __m128 im = _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(1, 3, 1, 3));  // data[M - 1 - 2p - 2j]
    const __m128 c = _mm_loadu_ps(tc + p), s = _mm_loadu_ps(ts + p);
    const __m128 d0 = _mm_add_ps(_mm_mul_ps(re, c), _mm_mul_ps(im, s));
    const __m128 d1 = _mm_sub_ps(_mm_mul_ps(im, c), _mm_mul_ps(re, s));
    const __m128 lo = _mm_unpacklo_ps(d0, d1), hi = _mm_unpackhi_ps(d0, d1);
    // Each half vector is one complex value, sent to the slot that rev names, so the FFT needs no
    // separate permutation: rev[p] = 5 writes z[10] and z[11].
    _mm_storel_pi(reinterpret_cast<__m64*>(z + 2 * rev[p]), lo);
    _mm_storeh_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 1]), lo);
    _mm_storel_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 2]), hi);
    _mm_storeh_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 3]), hi);
  }
}

// The plain code's products and sums in the same order, so the same samples to the bit; the
// DCT-IV outputs go through a buffer and are then spread as three interleaved runs.
void imdct_post_sse2(float* data, const float* z, const float* tc, const float* ts, int M, float scale) {
  const int Q = M / 2;
  // The 512 entries limit M to 1024.
  alignas(16) float u1[512], u2[512];
  imdct_post_u(z, tc, ts, M, scale, u1, u2);
  // Writes 2M samples in runs of Q, 2Q and Q: for M = 1024 that is 512, 1024 and 512. Each run
  // reads one array upwards and the other downwards, and Q / 2 must be a multiple of 4.
  interleave_reversed(data, u1 + Q / 2, u2 + Q / 2 - 1, Q / 2, false);
  interleave_reversed(data + Q, u2, u1 + Q - 1, Q, true);
  interleave_reversed(data + 3 * Q, u1, u2 + Q - 1, Q / 2, true);
}

// The pre-twiddle leaves z in bit-reversed order, as fft_reordered_sse2 expects; calling fft_sse2
// here would permute the values a second time.
void imdct_pre_fft_sse2(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts,
                        const uint16_t* rev, int M) {
  imdct_pre_sse2(z, data, tc, ts, rev, M);
  fft_reordered_sse2(h, z, M / 2);
}

// The long-block path for 1024 coefficients: a 512-point complex FFT in h->cplx, then scaling by 1
// / 1024. That buffer belongs to the handle, so two transforms on one handle must not run at once.
void imdct_long_window_sse2(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                            const float* fall) {
  imdct_pre_fft_sse2(h, h->cplx, coef, h->tw_cos2048, h->tw_sin2048, h->bitrev512, 1024);
  imdct_post_window_sse2(out, overlap, h->cplx, h->tw_cos2048, h->tw_sin2048, 1024, 2.0f / 2048, rise, fall);
}

// As imdct_post_avx2's twin: the first M samples into out with the old overlap, then the last M
// into overlap; window_overlap's samples to the bit.
void imdct_post_window_sse2(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M,
                            float scale, const float* rise, const float* fall) {
  const int Q = M / 2;
  alignas(16) float u1[512], u2[512];
  imdct_post_u(z, tc, ts, M, scale, u1, u2);
  auto to_out = [&](int base) {
    return [out, overlap, rise, base](int i, __m128 y) {
      const int k = base + i;
      _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(overlap + k), _mm_mul_ps(y, _mm_loadu_ps(rise + k))));
    };
  };
  auto to_overlap = [&](int base) {
    return [overlap, fall, base, M](int i, __m128 y) {
      const int k = base + i;
      _mm_storeu_ps(overlap + k, _mm_mul_ps(y, reverse(_mm_loadu_ps(fall + M - 4 - k))));
    };
  };
  // The two runs into out read the old overlap and must finish before the two below replace it.
  // The middle run of imdct_post_sse2 is split here at its midpoint, where the first M samples
  // end.
  interleave_reversed_to(u1 + Q / 2, u2 + Q / 2 - 1, Q / 2, false, to_out(0));
  interleave_reversed_to(u2, u1 + Q - 1, Q / 2, true, to_out(Q));
  interleave_reversed_to(u2 + Q / 2, u1 + Q / 2 - 1, Q / 2, true, to_overlap(0));
  interleave_reversed_to(u1, u2 + Q - 1, Q / 2, true, to_overlap(Q));
}

void to_pcm16_channels_sse2(const float* const* in, int channels, int n, int16_t* out) {
  for (int c = 0; c < channels; ++c) to_pcm16_sse2(in[c], n, out + c, channels);
}

void to_pcm16_pair_sse2(const float* l, const float* r, int n, int16_t* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i vl = pcm16x8(l + i), vr = pcm16x8(r + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi16(vl, vr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 8), _mm_unpackhi_epi16(vl, vr));
  }
  if (i < n) plain::to_pcm16_pair(l + i, r + i, n - i, out + 2 * i);
}

}  // namespace qvx_aac_dec::simd::x86

namespace qvx_aac_dec::simd::x86 {

// L vectors of four rows kept in registers (named, so that the compiler keeps them there) over
// all n columns.
template <int L>  // 2 or 4
inline void column_block_sse2(const float* mt, int stride, const float* x, int n, float* out) {
  const __m128 x0 = _mm_set1_ps(x[0]);
  // Column 0 seeds the sums, so n must be at least 1. The copies just give a1 to a3 a value: a1 is
  // replaced at once, a2 and a3 when L is 4.
  __m128 a0 = _mm_mul_ps(_mm_loadu_ps(mt), x0), a1 = a0, a2 = a0, a3 = a0;
  a1 = _mm_mul_ps(_mm_loadu_ps(mt + 4), x0);
  if constexpr (L > 2) a2 = _mm_mul_ps(_mm_loadu_ps(mt + 8), x0);
  if constexpr (L > 2) a3 = _mm_mul_ps(_mm_loadu_ps(mt + 12), x0);
  for (int k = 1; k < n; ++k) {
    const __m128 xk = _mm_set1_ps(x[k]);
    const float* col = mt + k * stride;
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(col), xk));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(col + 4), xk));
    if constexpr (L > 2) a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(col + 8), xk));
    if constexpr (L > 2) a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(col + 12), xk));
  }
  _mm_storeu_ps(out, a0);
  _mm_storeu_ps(out + 4, a1);
  if constexpr (L > 2) _mm_storeu_ps(out + 8, a2);
  if constexpr (L > 2) _mm_storeu_ps(out + 12, a3);
}

// Products and sums in the plain code's order: the same values to the bit.
void column_sums_sse2(const float* mt, int stride, const float* x, int n, int rows, float* out) {
  // The block reads x[0] and column 0 without a check, so an empty sum goes to the plain code.
  if (n <= 0) return plain::column_sums(mt, stride, x, n, rows, out);
  int r = 0;
  // Rows are taken 16 at a time and then 8 once, so rows must be a multiple of 8: 24 rows need one
  // block of each kind.
  for (; r + 16 <= rows; r += 16) column_block_sse2<4>(mt + r, stride, x, n, out + r);
  if (rows - r >= 8) column_block_sse2<2>(mt + r, stride, x, n, out + r);
}

// Separate products and sums in the plain code's order: the same samples to the bit.
void synthesis_window_sse2(const float* v, const float* c, float* out) {
  // Each output adds ten products, in five pairs 256 apart in v and 128 apart in c; the reads
  // reach v[1279] and c[639].
  for (int n = 0; n < 64; n += 4) {
    __m128 o = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(v + n), _mm_loadu_ps(c + n)),
                          _mm_mul_ps(_mm_loadu_ps(v + 192 + n), _mm_loadu_ps(c + 64 + n)));
    // Each pair is summed first and then joins the total; adding its two products to o one at a
    // time would round differently.
    for (int j = 1; j < 5; ++j)
      o = _mm_add_ps(o, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(v + 256 * j + n), _mm_loadu_ps(c + 128 * j + n)),
                                   _mm_mul_ps(_mm_loadu_ps(v + 256 * j + 192 + n), _mm_loadu_ps(c + 128 * j + 64 + n))));
    _mm_storeu_ps(out + n, o);
  }
}

void sbr_dct64_sse2(const SbrDctTables* t, const float* x, float* y) { sbr_dct64_kernel(t, x, y); }

}  // namespace qvx_aac_dec::simd::x86

namespace qvx_aac_dec::simd::x86 {

// Folds 320 windowed samples into 64: u[n] is the sum of x[n + 64j] * w[n + 64j] for j = 0 to 4,
// added in that order.
void analysis_window_sse2(const float* x, const float* w, float* u) {
  for (int n = 0; n < 64; n += 4) {
    __m128 o = _mm_mul_ps(_mm_loadu_ps(x + n), _mm_loadu_ps(w + n));
    for (int j = 1; j < 5; ++j) o = _mm_add_ps(o, _mm_mul_ps(_mm_loadu_ps(x + n + 64 * j), _mm_loadu_ps(w + n + 64 * j)));
    _mm_storeu_ps(u + n, o);
  }
}

}  // namespace qvx_aac_dec::simd::x86
