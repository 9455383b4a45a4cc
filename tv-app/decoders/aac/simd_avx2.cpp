// AVX2 + FMA kernels; this file alone is compiled with -mavx2 -mfma and only runs when the
// processor reports both.
#include <array>
#include <climits>
#include <immintrin.h>

#include <utility>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/simd.h"
#include "tv-app/decoders/aac/simd_sbr_dct.h"

namespace qvx_aac_dec::simd::x86 {
namespace {

inline __m256 reverse(__m256 v) { return _mm256_permutevar8x32_ps(v, _mm256_set_epi32(0, 1, 2, 3, 4, 5, 6, 7)); }

// Complex product of four interleaved values: (br wr - bi wi, bi wr + br wi).
inline __m256 cmul(__m256 b, __m256 w) {
  const __m256 wr = _mm256_moveldup_ps(w);
  const __m256 wi = _mm256_movehdup_ps(w);
  const __m256 bs = _mm256_permute_ps(b, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm256_fmaddsub_ps(b, wr, _mm256_mul_ps(bs, wi));
}

}  // namespace

void window_rise_fall_avx2(float* data, const float* rise, int left, const float* fall, int right) {
  for (int i = 0; i < left; i += 8)
    _mm256_storeu_ps(data + i, _mm256_mul_ps(_mm256_loadu_ps(data + i), _mm256_loadu_ps(rise + i)));
  float* d = data + left;
  for (int i = 0; i < right; i += 8)
    _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_loadu_ps(d + i), reverse(_mm256_loadu_ps(fall + right - 8 - i))));
}

void add_overlap_avx2(float* out, const float* overlap, const float* y, int n) {
  for (int i = 0; i < n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(overlap + i), _mm256_loadu_ps(y + i)));
}

// Separate product and sum (no fused multiply-add): the plain code's samples to the bit.
void window_overlap_avx2(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n) {
  for (int i = 0; i < n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(overlap + i), _mm256_mul_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(rise + i))));
    _mm256_storeu_ps(overlap + i, _mm256_mul_ps(_mm256_loadu_ps(y + n + i), reverse(_mm256_loadu_ps(fall + n - 8 - i))));
  }
}

void fft_avx2(DecoderHandle* h, float* d, int n) {
  fft_bit_reverse(h, d, n);
  fft_reordered_avx2(h, d, n);
}

namespace {

// The FFT's first two stages on one group of four points (x0..x3): a, b = x0 +- x1, c, d = x2 +- x3,
// then a + c, b - i d, a - c, b + i d, with the plain code's sums exactly.
inline __m256 first_stages(__m256 v) {
  const __m256 upper_neg = _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0, 0, 0, 0));
  const __m256 last_neg = _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, 0, 0, INT32_MIN, 0, 0, 0));
  const __m256 swapped = _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2));
  // [a, b | c, d]
  const __m256 t = _mm256_blend_ps(_mm256_add_ps(v, swapped), _mm256_sub_ps(swapped, v), 0xCC);
  const __m256 ab = _mm256_permute2f128_ps(t, t, 0x00);
  // [c, -i d | c, -i d] = [cr, ci, di, -dr | ...]
  const __m256 cd = _mm256_xor_ps(_mm256_permute_ps(_mm256_permute2f128_ps(t, t, 0x11), _MM_SHUFFLE(2, 3, 1, 0)), last_neg);
  return _mm256_add_ps(ab, _mm256_xor_ps(cd, upper_neg));
}

// The stages from length 8 to length last (at most n).
void later_stages(DecoderHandle* h, float* d, int n, int last);

}  // namespace

void fft_reordered_avx2(DecoderHandle* h, float* d, int n) {
  for (int i = 0; i < n; i += 4) _mm256_storeu_ps(d + 2 * i, first_stages(_mm256_loadu_ps(d + 2 * i)));
  later_stages(h, d, n, n);
}

namespace {

void later_stages(DecoderHandle* h, float* d, int n, int last) {
  const float* tw = n == 64 ? h->fft_tw64 : h->fft_tw512;
  // The radix-2 stages two at a time where two remain (stage len on the halves of each group
  // of 2 len points, stage 2 len across them, in registers: one pass over the data instead of
  // two, with each stage's products and sums as a pass of its own gives them), the last alone.
  int len = 8;
  for (; 2 * len <= last; len <<= 2) {
    const int q = len / 2;
    const float* w1 = tw + 2 * (q - 1);    // stage len
    const float* w2 = tw + 2 * (len - 1);  // stage 2 len
    for (int i = 0; i < n; i += 2 * len) {
      float* x0 = d + 2 * i;
      float* x1 = x0 + 2 * q;
      float* x2 = x0 + 2 * len;
      float* x3 = x2 + 2 * q;
      for (int k = 0; k < q; k += 4) {
        const __m256 v1 = _mm256_loadu_ps(w1 + 2 * k);
        const __m256 a0 = _mm256_loadu_ps(x0 + 2 * k), t1 = cmul(_mm256_loadu_ps(x1 + 2 * k), v1);
        const __m256 a2 = _mm256_loadu_ps(x2 + 2 * k), t3 = cmul(_mm256_loadu_ps(x3 + 2 * k), v1);
        const __m256 b0 = _mm256_add_ps(a0, t1), b1 = _mm256_sub_ps(a0, t1);
        const __m256 u = cmul(_mm256_add_ps(a2, t3), _mm256_loadu_ps(w2 + 2 * k));
        const __m256 v = cmul(_mm256_sub_ps(a2, t3), _mm256_loadu_ps(w2 + 2 * (k + q)));
        _mm256_storeu_ps(x0 + 2 * k, _mm256_add_ps(b0, u));
        _mm256_storeu_ps(x2 + 2 * k, _mm256_sub_ps(b0, u));
        _mm256_storeu_ps(x1 + 2 * k, _mm256_add_ps(b1, v));
        _mm256_storeu_ps(x3 + 2 * k, _mm256_sub_ps(b1, v));
      }
    }
  }
  for (; len <= last; len <<= 1) {
    const int half = len / 2;
    const float* w = tw + 2 * (half - 1);
    for (int i = 0; i < n; i += len) {
      float* a = d + 2 * i;
      float* b = a + 2 * half;
      for (int k = 0; k < half; k += 4) {
        __m256 va = _mm256_loadu_ps(a + 2 * k);
        __m256 vb = cmul(_mm256_loadu_ps(b + 2 * k), _mm256_loadu_ps(w + 2 * k));
        _mm256_storeu_ps(a + 2 * k, _mm256_add_ps(va, vb));
        _mm256_storeu_ps(b + 2 * k, _mm256_sub_ps(va, vb));
      }
    }
  }
}

}  // namespace

void to_pcm16_avx2(const float* in, int n, int16_t* out, int stride) {
  // NaN to zero and at most 32767 before rounding; no floor: a value below -32768 truncates to an
  // integer below it (or, past int32's range, to int32's minimum) and the packing saturates it to
  // -32768, as the plain code's clamp gives.
  const __m256 hi = _mm256_set1_ps(32767.0f), half = _mm256_set1_ps(0.5f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256 x0 = _mm256_loadu_ps(in + i), x1 = _mm256_loadu_ps(in + i + 8);
    x0 = _mm256_min_ps(_mm256_and_ps(x0, _mm256_cmp_ps(x0, x0, _CMP_ORD_Q)), hi);
    x1 = _mm256_min_ps(_mm256_and_ps(x1, _mm256_cmp_ps(x1, x1, _CMP_ORD_Q)), hi);
    x0 = _mm256_add_ps(x0, _mm256_or_ps(_mm256_and_ps(x0, sign), half));
    x1 = _mm256_add_ps(x1, _mm256_or_ps(_mm256_and_ps(x1, sign), half));
    // packs works per 128-bit lane; the permute restores sample order.
    __m256i v = _mm256_packs_epi32(_mm256_cvttps_epi32(x0), _mm256_cvttps_epi32(x1));
    v = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
    if (stride == 1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    } else {
      // Straight from the register: a copy through memory would load each sample back, and those
      // loads can wait on the strided stores whose addresses match theirs in the low 12 bits.
      const __m128i a = _mm256_castsi256_si128(v), b = _mm256_extracti128_si256(v, 1);
      int16_t* o = out + i * stride;
#define QVX_PUT(k) o[(k) * stride] = static_cast<int16_t>(_mm_extract_epi16(a, k)); \
                   o[((k) + 8) * stride] = static_cast<int16_t>(_mm_extract_epi16(b, k));
      QVX_PUT(0) QVX_PUT(1) QVX_PUT(2) QVX_PUT(3) QVX_PUT(4) QVX_PUT(5) QVX_PUT(6) QVX_PUT(7)
#undef QVX_PUT
    }
  }
  if (i < n) plain::to_pcm16(in + i, n - i, out + i * stride, stride);
}

// The adjuster's kernels multiply and add separately (no fused multiply-add), so they give the
// plain code's results exactly.
void add_squares_avx2(float* acc, const float* x, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    _mm256_storeu_ps(acc + i, _mm256_add_ps(_mm256_loadu_ps(acc + i), _mm256_mul_ps(v, v)));
  }
  for (; i < n; ++i) acc[i] += x[i] * x[i];
}

void smooth_avx2(float* out, const float* cur, const float* const hist[4], const float w[5], int n) {
  const __m256 w0 = _mm256_set1_ps(w[0]), w1 = _mm256_set1_ps(w[1]), w2 = _mm256_set1_ps(w[2]), w3 = _mm256_set1_ps(w[3]), w4 = _mm256_set1_ps(w[4]);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_mul_ps(w4, _mm256_loadu_ps(cur + i));
    v = _mm256_add_ps(v, _mm256_mul_ps(w0, _mm256_loadu_ps(hist[0] + i)));
    v = _mm256_add_ps(v, _mm256_mul_ps(w1, _mm256_loadu_ps(hist[1] + i)));
    v = _mm256_add_ps(v, _mm256_mul_ps(w2, _mm256_loadu_ps(hist[2] + i)));
    v = _mm256_add_ps(v, _mm256_mul_ps(w3, _mm256_loadu_ps(hist[3] + i)));
    _mm256_storeu_ps(out + i, v);
  }
  if (i < n) plain::smooth(out + i, cur + i, std::array<const float*, 4>{hist[0] + i, hist[1] + i, hist[2] + i, hist[3] + i}.data(), w, n - i);
}

void multiply_avx2(float* y, const float* g, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_loadu_ps(y + i), _mm256_loadu_ps(g + i)));
  for (; i < n; ++i) y[i] *= g[i];
}

// The unpacks and shuffles work within 128-bit lanes; the lane permutes put the halves in order.
void interleave2_avx2(const float* a, const float* b, int n, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(a + i), y = _mm256_loadu_ps(b + i);
    const __m256 lo = _mm256_unpacklo_ps(x, y), hi = _mm256_unpackhi_ps(x, y);  // 0 1 4 5 | 2 3 6 7 pairs
    _mm256_storeu_ps(out + 2 * i, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * i + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  if (i < n) plain::interleave2(a + i, b + i, n - i, out + 2 * i);
}

void deinterleave2_avx2(const float* in, int n, float* a, float* b) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 p = _mm256_loadu_ps(in + 2 * i), q = _mm256_loadu_ps(in + 2 * i + 8);
    const __m256 lo = _mm256_permute2f128_ps(p, q, 0x20), hi = _mm256_permute2f128_ps(p, q, 0x31);
    _mm256_storeu_ps(a + i, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm256_storeu_ps(b + i, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  if (i < n) plain::deinterleave2(in + 2 * i, n - i, a + i, b + i);
}

}  // namespace qvx_aac_dec::simd::x86

namespace qvx_aac_dec::simd::x86 {
namespace {

// Sixteen floats to int16 as to_pcm16 rounds and saturates them, in the order packs leaves them
// (samples 0-3, 8-11 | 4-7, 12-15).
inline __m256i pcm16x16_lanes(const float* in) {
  // NaN to zero and at most 32767 before rounding; no floor: a value below -32768 truncates to an
  // integer below it (or, past int32's range, to int32's minimum) and the packing saturates it to
  // -32768, as the plain code's clamp gives.
  const __m256 hi = _mm256_set1_ps(32767.0f), half = _mm256_set1_ps(0.5f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 x0 = _mm256_loadu_ps(in), x1 = _mm256_loadu_ps(in + 8);
  x0 = _mm256_min_ps(_mm256_and_ps(x0, _mm256_cmp_ps(x0, x0, _CMP_ORD_Q)), hi);
  x1 = _mm256_min_ps(_mm256_and_ps(x1, _mm256_cmp_ps(x1, x1, _CMP_ORD_Q)), hi);
  x0 = _mm256_add_ps(x0, _mm256_or_ps(_mm256_and_ps(x0, sign), half));
  x1 = _mm256_add_ps(x1, _mm256_or_ps(_mm256_and_ps(x1, sign), half));
  return _mm256_packs_epi32(_mm256_cvttps_epi32(x0), _mm256_cvttps_epi32(x1));
}

// The same in order.
inline __m256i pcm16x16(const float* in) { return _mm256_permute4x64_epi64(pcm16x16_lanes(in), _MM_SHUFFLE(3, 1, 2, 0)); }

// The even (odd) elements of the 16 floats at p, in order.
inline __m256 evens(const float* p) {
  const __m256 v = _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}
inline __m256 odds(const float* p) {
  const __m256 v = _mm256_shuffle_ps(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), _MM_SHUFFLE(3, 1, 3, 1));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Values 2j and 2j + 1 are a[j] and b_last[-j] for j < n (n a multiple of 8), both negated when
// neg; put(i, v) takes values i to i + 7 (i = 2j, 2j + 8).
template <typename Put>
inline void interleave_reversed_to(const float* a, const float* b_last, int n, bool neg, Put put) {
  const __m256 flip = neg ? _mm256_set1_ps(-0.0f) : _mm256_setzero_ps();
  for (int j = 0; j < n; j += 8) {
    const __m256 va = _mm256_xor_ps(_mm256_loadu_ps(a + j), flip);
    const __m256 vb = _mm256_xor_ps(reverse(_mm256_loadu_ps(b_last - j - 7)), flip);
    const __m256 lo = _mm256_unpacklo_ps(va, vb), hi = _mm256_unpackhi_ps(va, vb);
    put(2 * j, _mm256_permute2f128_ps(lo, hi, 0x20));
    put(2 * j + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
}

// out[2j] = a[j], out[2j + 1] = b_last[-j] for j < n (n a multiple of 8), both negated when neg.
inline void interleave_reversed(float* out, const float* a, const float* b_last, int n, bool neg) {
  interleave_reversed_to(a, b_last, n, neg, [out](int i, __m256 v) { _mm256_storeu_ps(out + i, v); });
}

// The post-twiddle's scaled DCT-IV outputs u1[q], u2[q] for q < M / 2.
inline void imdct_post_u(const float* z, const float* tc, const float* ts, int M, float scale, float* u1, float* u2) {
  const __m256 sc = _mm256_set1_ps(scale);
  for (int q = 0; q < M / 2; q += 8) {
    const __m256 zr = evens(z + 2 * q), zi = odds(z + 2 * q);
    const __m256 c = _mm256_loadu_ps(tc + q), s = _mm256_loadu_ps(ts + q);
    _mm256_store_ps(u1 + q, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(zr, c), _mm256_mul_ps(zi, s)), sc));
    _mm256_store_ps(u2 + q, _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(zr, s), _mm256_mul_ps(zi, c)), sc));
  }
}

}  // namespace

void imdct_pre_avx2(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M) {
  const int Q = M / 2;
  for (int p = 0; p < Q; p += 8) {
    const __m256 re = evens(data + 2 * p);                   // data[2p + 2j]
    const __m256 im = reverse(odds(data + M - 16 - 2 * p));  // data[M - 1 - 2p - 2j]
    const __m256 c = _mm256_loadu_ps(tc + p), s = _mm256_loadu_ps(ts + p);
    const __m256 d0 = _mm256_add_ps(_mm256_mul_ps(re, c), _mm256_mul_ps(im, s));
    const __m256 d1 = _mm256_sub_ps(_mm256_mul_ps(im, c), _mm256_mul_ps(re, s));
    const __m256 lo = _mm256_unpacklo_ps(d0, d1), hi = _mm256_unpackhi_ps(d0, d1);
    const __m128 lo0 = _mm256_castps256_ps128(lo), hi0 = _mm256_castps256_ps128(hi);
    const __m128 lo1 = _mm256_extractf128_ps(lo, 1), hi1 = _mm256_extractf128_ps(hi, 1);
    _mm_storel_pi(reinterpret_cast<__m64*>(z + 2 * rev[p]), lo0);
    _mm_storeh_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 1]), lo0);
    _mm_storel_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 2]), hi0);
    _mm_storeh_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 3]), hi0);
    _mm_storel_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 4]), lo1);
    _mm_storeh_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 5]), lo1);
    _mm_storel_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 6]), hi1);
    _mm_storeh_pi(reinterpret_cast<__m64*>(z + 2 * rev[p + 7]), hi1);
  }
}

// The pre-twiddle and the FFT's first two stages in one pass, then the later stages. Point i of
// the FFT's bit-reversed input is the pre-twiddle's value p = rev[i]; the group of four points
// 4m..4m+3 of the first stages holds p = r, r + 2E, r + E, r + 3E (E = M / 8) for r = rev[4m] < E
// (the group's two low bits become p's two high bits). So for eight r at a time the four runs of p
// are twiddled as imdct_pre twiddles them, the eight groups' first stages are summed lane by lane
// with first_stages' sums (a + (-c) where it adds a negated value), and one 8 x 8 transpose puts
// each group's four outputs at its place: the z of imdct_pre and fft_reordered_avx2 to the bit,
// without the scattered stores and the reload.
namespace {

void pre_first_stages(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M) {
  const int Q = M / 2, E = Q / 4;
  const __m256 neg = _mm256_set1_ps(-0.0f);
  auto twiddled = [&](int p, __m256* d0, __m256* d1) {
    const __m256 re = evens(data + 2 * p);                   // data[2p + 2j]
    const __m256 im = reverse(odds(data + M - 16 - 2 * p));  // data[M - 1 - 2p - 2j]
    const __m256 c = _mm256_loadu_ps(tc + p), s = _mm256_loadu_ps(ts + p);
    *d0 = _mm256_add_ps(_mm256_mul_ps(re, c), _mm256_mul_ps(im, s));
    *d1 = _mm256_sub_ps(_mm256_mul_ps(im, c), _mm256_mul_ps(re, s));
  };
  for (int r = 0; r < E; r += 8) {
    // The group's points x0..x3 (p = r, r + 2E, r + E, r + 3E), real and imaginary parts.
    __m256 x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
    twiddled(r, &x0r, &x0i);
    twiddled(r + 2 * E, &x1r, &x1i);
    twiddled(r + E, &x2r, &x2i);
    twiddled(r + 3 * E, &x3r, &x3i);
    const __m256 ar = _mm256_add_ps(x0r, x1r), ai = _mm256_add_ps(x0i, x1i);
    const __m256 br = _mm256_sub_ps(x0r, x1r), bi = _mm256_sub_ps(x0i, x1i);
    const __m256 cr = _mm256_add_ps(x2r, x3r), ci = _mm256_add_ps(x2i, x3i);
    const __m256 dr = _mm256_sub_ps(x2r, x3r), di = _mm256_sub_ps(x2i, x3i);
    // Outputs a + c, b - i d, a - c, b + i d as first_stages sums them.
    const __m256 y0r = _mm256_add_ps(ar, cr), y0i = _mm256_add_ps(ai, ci);
    const __m256 y1r = _mm256_add_ps(br, di), y1i = _mm256_add_ps(bi, _mm256_xor_ps(dr, neg));
    const __m256 y2r = _mm256_add_ps(ar, _mm256_xor_ps(cr, neg)), y2i = _mm256_add_ps(ai, _mm256_xor_ps(ci, neg));
    const __m256 y3r = _mm256_add_ps(br, _mm256_xor_ps(di, neg)), y3i = _mm256_add_ps(bi, dr);
    // 8 x 8 transpose of the rows y0r, y0i, ..., y3i: column l is the group of r + l.
    const __m256 t0 = _mm256_unpacklo_ps(y0r, y0i), t1 = _mm256_unpackhi_ps(y0r, y0i);
    const __m256 t2 = _mm256_unpacklo_ps(y1r, y1i), t3 = _mm256_unpackhi_ps(y1r, y1i);
    const __m256 t4 = _mm256_unpacklo_ps(y2r, y2i), t5 = _mm256_unpackhi_ps(y2r, y2i);
    const __m256 t6 = _mm256_unpacklo_ps(y3r, y3i), t7 = _mm256_unpackhi_ps(y3r, y3i);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)), u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)), u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    const uint16_t* at = rev + r;
    _mm256_storeu_ps(z + 2 * at[0], _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(z + 2 * at[1], _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(z + 2 * at[2], _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(z + 2 * at[3], _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(z + 2 * at[4], _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(z + 2 * at[5], _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(z + 2 * at[6], _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(z + 2 * at[7], _mm256_permute2f128_ps(u3, u7, 0x31));
  }
}

}  // namespace

void imdct_pre_fft_avx2(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts,
                        const uint16_t* rev, int M) {
  pre_first_stages(z, data, tc, ts, rev, M);
  later_stages(h, z, M / 2, M / 2);
}

// Separate products and sums (no fused multiply-add) in the plain code's order: the same samples
// to the bit.
void imdct_post_avx2(float* data, const float* z, const float* tc, const float* ts, int M, float scale) {
  const int Q = M / 2;
  alignas(32) float u1[512], u2[512];
  imdct_post_u(z, tc, ts, M, scale, u1, u2);
  interleave_reversed(data, u1 + Q / 2, u2 + Q / 2 - 1, Q / 2, false);
  interleave_reversed(data + Q, u2, u1 + Q - 1, Q, true);
  interleave_reversed(data + 3 * Q, u1, u2 + Q - 1, Q / 2, true);
}

// imdct_post's samples windowed and overlap-added as they leave the registers, never stored: the
// first M (the three runs' first M values) into out with the old overlap, then the last M into
// overlap, so every old overlap value is read before its place is written. Separate products and
// sums: window_overlap's samples to the bit.
namespace {

// The windowing and overlap-add of imdct_post's samples from its u1, u2 (M / 2 each).
void window_from_u(float* out, float* overlap, const float* u1, const float* u2, int M, const float* rise,
                   const float* fall) {
  const int Q = M / 2;
  auto to_out = [&](int base) {
    return [out, overlap, rise, base](int i, __m256 y) {
      const int k = base + i;
      _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(overlap + k), _mm256_mul_ps(y, _mm256_loadu_ps(rise + k))));
    };
  };
  auto to_overlap = [&](int base) {
    return [overlap, fall, base, M](int i, __m256 y) {
      const int k = base + i;
      _mm256_storeu_ps(overlap + k, _mm256_mul_ps(y, reverse(_mm256_loadu_ps(fall + M - 8 - k))));
    };
  };
  interleave_reversed_to(u1 + Q / 2, u2 + Q / 2 - 1, Q / 2, false, to_out(0));
  interleave_reversed_to(u2, u1 + Q - 1, Q / 2, true, to_out(Q));
  interleave_reversed_to(u2 + Q / 2, u1 + Q / 2 - 1, Q / 2, true, to_overlap(0));
  interleave_reversed_to(u1, u2 + Q - 1, Q / 2, true, to_overlap(Q));
}

// The even and odd elements of the 16 floats of lo, hi in order, as evens and odds take them.
inline __m256 evens_of(__m256 lo, __m256 hi) {
  const __m256 v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}
inline __m256 odds_of(__m256 lo, __m256 hi) {
  const __m256 v = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace

// imdct_post's samples windowed and overlap-added as they leave the registers, never stored: the
// first M (the three runs' first M values) into out with the old overlap, then the last M into
// overlap, so every old overlap value is read before its place is written. Separate products and
// sums: window_overlap's samples to the bit.
void imdct_post_window_avx2(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M,
                            float scale, const float* rise, const float* fall) {
  alignas(32) float u1[512], u2[512];
  imdct_post_u(z, tc, ts, M, scale, u1, u2);
  window_from_u(out, overlap, u1, u2, M, rise, fall);
}

// The pre-twiddle with the first stages, the stages up to length 256, then the last stage's
// butterflies straight into the post-twiddle (its outputs q and q + 256 from the same vectors,
// never stored), then the windowing: the samples of imdct_pre_fft_avx2 and imdct_post_window_avx2.
void imdct_long_window_avx2(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                            const float* fall) {
  constexpr int M = 1024, Q = 512, H = 256;
  float* z = h->cplx;
  const float* tc = h->tw_cos2048;
  const float* ts = h->tw_sin2048;
  pre_first_stages(z, coef, tc, ts, h->bitrev512, M);
  later_stages(h, z, Q, H);
  const float* w = h->fft_tw512 + 2 * (H - 1);  // the stage of length 512
  alignas(32) float u1[512], u2[512];
  const __m256 sc = _mm256_set1_ps(2.0f / 2048);
  auto post = [&](int q, __m256 lo, __m256 hi) {
    const __m256 zr = evens_of(lo, hi), zi = odds_of(lo, hi);
    const __m256 c = _mm256_loadu_ps(tc + q), s = _mm256_loadu_ps(ts + q);
    _mm256_store_ps(u1 + q, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(zr, c), _mm256_mul_ps(zi, s)), sc));
    _mm256_store_ps(u2 + q, _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(zr, s), _mm256_mul_ps(zi, c)), sc));
  };
  for (int q = 0; q < H; q += 8) {
    const __m256 a0 = _mm256_loadu_ps(z + 2 * q), a1 = _mm256_loadu_ps(z + 2 * q + 8);
    const __m256 b0 = cmul(_mm256_loadu_ps(z + 2 * (q + H)), _mm256_loadu_ps(w + 2 * q));
    const __m256 b1 = cmul(_mm256_loadu_ps(z + 2 * (q + H) + 8), _mm256_loadu_ps(w + 2 * q + 8));
    post(q, _mm256_add_ps(a0, b0), _mm256_add_ps(a1, b1));
    post(q + H, _mm256_sub_ps(a0, b0), _mm256_sub_ps(a1, b1));
  }
  window_from_u(out, overlap, u1, u2, M, rise, fall);
}

void to_pcm16_pair_avx2(const float* l, const float* r, int n, int16_t* out) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // From packs' lane order the unpacks give samples 0-7 and 8-15 in order.
    const __m256i vl = pcm16x16_lanes(l + i), vr = pcm16x16_lanes(r + i);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_unpacklo_epi16(vl, vr));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 16), _mm256_unpackhi_epi16(vl, vr));
  }
  if (i < n) plain::to_pcm16_pair(l + i, r + i, n - i, out + 2 * i);
}

// Six channels, sixteen samples at a time: each channel's samples become int16, the pairs (0, 1),
// (2, 3), (4, 5) one 32-bit unit per sample (the unpacks put samples 0-7 and 8-15 in order from
// packs' lane order), and eight samples' three units interleave by permutes and blends into three
// vectors of output.
void to_pcm16_channels_avx2(const float* const* in, int channels, int n, int16_t* out) {
  if (channels != 6) {
    for (int c = 0; c < channels; ++c) to_pcm16_avx2(in[c], n, out + c, channels);
    return;
  }
  // Where each output unit of a vector comes from: units j of the first, second and third pair.
  const __m256i p0 = _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 2, 0), q0 = _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 2),
                r0 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0);
  const __m256i p1 = _mm256_setr_epi32(0, 3, 0, 0, 4, 0, 0, 5), q1 = _mm256_setr_epi32(0, 0, 3, 0, 0, 4, 0, 0),
                r1 = _mm256_setr_epi32(2, 0, 0, 3, 0, 0, 4, 0);
  const __m256i p2 = _mm256_setr_epi32(0, 0, 6, 0, 0, 7, 0, 0), q2 = _mm256_setr_epi32(5, 0, 0, 6, 0, 0, 7, 0),
                r2 = _mm256_setr_epi32(0, 5, 0, 0, 6, 0, 0, 7);
  auto put8 = [&](__m256i a, __m256i b, __m256i c, int16_t* o) {
    // Blend masks: the units from the first pair, then those from the third.
    const __m256i v0 = _mm256_blend_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, q0), _mm256_permutevar8x32_epi32(a, p0), 0x49),
                                          _mm256_permutevar8x32_epi32(c, r0), 0x24);
    const __m256i v1 = _mm256_blend_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, q1), _mm256_permutevar8x32_epi32(a, p1), 0x92),
                                          _mm256_permutevar8x32_epi32(c, r1), 0x49);
    const __m256i v2 = _mm256_blend_epi32(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, q2), _mm256_permutevar8x32_epi32(a, p2), 0x24),
                                          _mm256_permutevar8x32_epi32(c, r2), 0x92);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 16), v1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), v2);
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = pcm16x16_lanes(in[0] + i), b = pcm16x16_lanes(in[1] + i);
    const __m256i c = pcm16x16_lanes(in[2] + i), d = pcm16x16_lanes(in[3] + i);
    const __m256i e = pcm16x16_lanes(in[4] + i), f = pcm16x16_lanes(in[5] + i);
    put8(_mm256_unpacklo_epi16(a, b), _mm256_unpacklo_epi16(c, d), _mm256_unpacklo_epi16(e, f), out + 6 * i);
    put8(_mm256_unpackhi_epi16(a, b), _mm256_unpackhi_epi16(c, d), _mm256_unpackhi_epi16(e, f), out + 6 * i + 48);
  }
  if (i < n) {
    const float* rest[6];
    for (int c = 0; c < 6; ++c) rest[c] = in[c] + i;
    plain::to_pcm16_channels(rest, 6, n - i, out + 6 * i);
  }
}

}  // namespace qvx_aac_dec::simd::x86

namespace qvx_aac_dec::simd::x86 {

// L vectors of eight rows kept in registers (named, so that the compiler keeps them there) over
// all n columns.
template <int L>
inline void column_block_avx2(const float* mt, int stride, const float* x, int n, float* out) {
  const __m256 x0 = _mm256_set1_ps(x[0]);
  __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(mt), x0), a1 = a0, a2 = a0, a3 = a0;
  if constexpr (L > 1) a1 = _mm256_mul_ps(_mm256_loadu_ps(mt + 8), x0);
  if constexpr (L > 2) a2 = _mm256_mul_ps(_mm256_loadu_ps(mt + 16), x0);
  if constexpr (L > 3) a3 = _mm256_mul_ps(_mm256_loadu_ps(mt + 24), x0);
  for (int k = 1; k < n; ++k) {
    const __m256 xk = _mm256_set1_ps(x[k]);
    const float* col = mt + k * stride;
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(col), xk, a0);
    if constexpr (L > 1) a1 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 8), xk, a1);
    if constexpr (L > 2) a2 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 16), xk, a2);
    if constexpr (L > 3) a3 = _mm256_fmadd_ps(_mm256_loadu_ps(col + 24), xk, a3);
  }
  _mm256_storeu_ps(out, a0);
  if constexpr (L > 1) _mm256_storeu_ps(out + 8, a1);
  if constexpr (L > 2) _mm256_storeu_ps(out + 16, a2);
  if constexpr (L > 3) _mm256_storeu_ps(out + 24, a3);
}

// Each product added with one rounding (fused), in the plain code's order of the columns.
void column_sums_avx2(const float* mt, int stride, const float* x, int n, int rows, float* out) {
  if (n <= 0) return plain::column_sums(mt, stride, x, n, rows, out);
  int r = 0;
  for (; r + 32 <= rows; r += 32) column_block_avx2<4>(mt + r, stride, x, n, out + r);
  switch ((rows - r) / 8) {
    case 3: column_block_avx2<3>(mt + r, stride, x, n, out + r); break;
    case 2: column_block_avx2<2>(mt + r, stride, x, n, out + r); break;
    case 1: column_block_avx2<1>(mt + r, stride, x, n, out + r); break;
    default: break;
  }
}

// Separate products and sums in the plain code's order: the same samples to the bit.
void synthesis_window_avx2(const float* v, const float* c, float* out) {
  for (int n = 0; n < 64; n += 8) {
    __m256 o = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(v + n), _mm256_loadu_ps(c + n)),
                             _mm256_mul_ps(_mm256_loadu_ps(v + 192 + n), _mm256_loadu_ps(c + 64 + n)));
    for (int j = 1; j < 5; ++j)
      o = _mm256_add_ps(o, _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(v + 256 * j + n), _mm256_loadu_ps(c + 128 * j + n)),
                                         _mm256_mul_ps(_mm256_loadu_ps(v + 256 * j + 192 + n),
                                                       _mm256_loadu_ps(c + 128 * j + 64 + n))));
    _mm256_storeu_ps(out + n, o);
  }
}

}  // namespace qvx_aac_dec::simd::x86

namespace qvx_aac_dec::simd::x86 {

void analysis_window_avx2(const float* x, const float* w, float* u) {
  for (int n = 0; n < 64; n += 8) {
    __m256 o = _mm256_mul_ps(_mm256_loadu_ps(x + n), _mm256_loadu_ps(w + n));
    for (int j = 1; j < 5; ++j)
      o = _mm256_add_ps(o, _mm256_mul_ps(_mm256_loadu_ps(x + n + 64 * j), _mm256_loadu_ps(w + n + 64 * j)));
    _mm256_storeu_ps(u + n, o);
  }
}

}  // namespace qvx_aac_dec::simd::x86

namespace qvx_aac_dec::simd::x86 {

void sbr_dct64_avx2(const SbrDctTables* t, const float* x, float* y) { sbr_dct64_kernel(t, x, y); }

}  // namespace qvx_aac_dec::simd::x86
