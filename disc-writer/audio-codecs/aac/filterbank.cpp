// The AAC decoder's synthesis: IMDCT through an N/4-point complex FFT, the sine and KBD windows
// with block switching and overlap-add, and TNS.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "tv-app/decoders/aac/aac_tables.h"

namespace tolva::aacd {

namespace {

constexpr float kPi = 3.1415927f;
constexpr int kLengths[4] = {2048, 256, 512, 64};

int length_index(int n) { return n == 2048 ? 0 : n == 256 ? 1 : n == 512 ? 2 : 3; }

}  // namespace

// The transform's loops in an AVX2 version too, picked on each call by what the processor
// supports: eight lanes instead of four, the same operations in the same order (no fused
// multiply-add: the file is built without contraction), so every sample is the same on both.
// The bodies are inlined into both versions; the choice is a plain test of a flag read once
// (no load-time resolver, which the sanitizers' start-up does not allow).
#define AACD_BODY static inline __attribute__((always_inline))
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define AACD_WIDE_VERSION 1
namespace {
bool wide_kernels() {
  static const bool wide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return wide;
}
}  // namespace
#endif

namespace {

}  // namespace

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The Kaiser-Bessel-derived half-window of n values (the rising half of a 2n window).
void start_stop_window(float* w, const float* short_half, int n_short, int n) {
  const int zeros = (n - n_short) / 2;
  for (int i = 0; i < zeros; ++i) w[i] = 0;
  for (int i = 0; i < n_short; ++i) w[zeros + i] = short_half[i];
  for (int i = zeros + n_short; i < n; ++i) w[i] = 1;
}

void kbd(float* w, int n, double alpha) {
  std::vector<double> k(n + 1);
  double total = 0;
  for (int i = 0; i <= n; ++i) {
    const double r = (i - n / 2.0) / (n / 2.0);
    k[i] = bessel_i0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += k[i];
  }
  double acc = 0;
  for (int i = 0; i < n; ++i) {
    acc += k[i];
    w[i] = float(std::sqrt(acc / total));
  }
}

namespace {

// The windows and the transform's tables, the same for every handle: built once per process
// into the tables below (constant after), and copied into each handle's BlockData on its first
// transform (the Kaiser-Bessel windows alone take a good part of a millisecond to compute).
struct WindowTables {
  float sine_long[1024], sine_short[128], kbd_long[1024], kbd_short[128];
  float start_stop[2][1024];
  float pre_re[4][512], pre_im[4][512], post_re[4][512], post_im[4][512];
  float stage_re[512], stage_im[512];
  uint16_t rev[4][512];
};
WindowTables g_window_tables;
std::once_flag g_window_tables_once;

template <class T>
void fill_windows(T* b) {
  for (int i = 0; i < 1024; ++i) b->sine_long[i] = std::sin((i + 0.5f) * kPi / 2048);
  for (int i = 0; i < 128; ++i) b->sine_short[i] = std::sin((i + 0.5f) * kPi / 256);
  kbd(b->kbd_long, 1024, 4);
  kbd(b->kbd_short, 128, 6);
  for (int shape = 0; shape < 2; ++shape) start_stop_window(b->start_stop[shape], shape ? b->kbd_short : b->sine_short, 128, 1024);
  for (int l = 0; l < 4; ++l) {
    const int n = kLengths[l], m = n / 2, q = n / 4;
    for (int k = 0; k < q; ++k) {
      const double a = -M_PI * (4 * k + 1) / (4.0 * m), c = -M_PI * k / m;
      b->pre_re[l][k] = float(std::cos(a));
      b->pre_im[l][k] = float(std::sin(a));
      b->post_re[l][k] = float(std::cos(c) * 2.0 / n);
      b->post_im[l][k] = float(std::sin(c) * 2.0 / n);
    }
    int bits = 0;
    while ((1 << bits) < q) ++bits;
    for (int i = 0; i < q; ++i) {
      int r = 0;
      for (int j = 0; j < bits; ++j) r |= ((i >> j) & 1) << (bits - 1 - j);
      b->rev[l][i] = uint16_t(r);
    }
  }
  for (int half = 1; half <= 256; half <<= 1) {
    const int stride = 256 / half;
    for (int j = 0; j < half; ++j) {
      b->stage_re[half - 1 + j] = float(std::cos(-2 * M_PI * (j * stride) / 512));
      b->stage_im[half - 1 + j] = float(std::sin(-2 * M_PI * (j * stride) / 512));
    }
  }
}

void build_windows(BlockData* b) {
  std::call_once(g_window_tables_once, [] { fill_windows(&g_window_tables); });
  const WindowTables& t = g_window_tables;
#define AACD_COPY_TABLE(field) std::memcpy(b->field, t.field, sizeof(t.field))
  static_assert(sizeof(b->sine_long) == sizeof(t.sine_long) && sizeof(b->pre_re) == sizeof(t.pre_re) &&
                sizeof(b->rev) == sizeof(t.rev) && sizeof(b->start_stop) == sizeof(t.start_stop));
  AACD_COPY_TABLE(sine_long);
  AACD_COPY_TABLE(sine_short);
  AACD_COPY_TABLE(kbd_long);
  AACD_COPY_TABLE(kbd_short);
  AACD_COPY_TABLE(start_stop);
  AACD_COPY_TABLE(pre_re);
  AACD_COPY_TABLE(pre_im);
  AACD_COPY_TABLE(post_re);
  AACD_COPY_TABLE(post_im);
  AACD_COPY_TABLE(stage_re);
  AACD_COPY_TABLE(stage_im);
  AACD_COPY_TABLE(rev);
#undef AACD_COPY_TABLE
  b->windows_built = 1;
}

#if defined(__SSE2__)
// One butterfly on four lanes: the same operations, in the same order, as the scalar one.
AACD_BODY void butterfly4(__m128& xr, __m128& xi, __m128& yr, __m128& yi, __m128 wr, __m128 wi) {
  const __m128 tr = _mm_sub_ps(_mm_mul_ps(yr, wr), _mm_mul_ps(yi, wi));
  const __m128 ti = _mm_add_ps(_mm_mul_ps(yr, wi), _mm_mul_ps(yi, wr));
  yr = _mm_sub_ps(xr, tr);
  yi = _mm_sub_ps(xi, ti);
  xr = _mm_add_ps(xr, tr);
  xi = _mm_add_ps(xi, ti);
}

// The roots of the stages of length 1 and 2, in every lane.
struct FirstRoots {
  __m128 w0r, w0i, w1r, w1i, w2r, w2i;
  explicit FirstRoots(const BlockData* b)
      : w0r(_mm_set1_ps(b->stage_re[0])), w0i(_mm_set1_ps(b->stage_im[0])), w1r(_mm_set1_ps(b->stage_re[1])),
        w1i(_mm_set1_ps(b->stage_im[1])), w2r(_mm_set1_ps(b->stage_re[2])), w2i(_mm_set1_ps(b->stage_im[2])) {}
};

// The butterflies of length 1 and 2 on four groups of four points, point p of every group in
// vector p (a group a lane), then transposed: vector p holds group p's four points.
AACD_BODY void four_point_stages(const FirstRoots& w, __m128& r0, __m128& i0, __m128& r1, __m128& i1, __m128& r2,
                                 __m128& i2, __m128& r3, __m128& i3) {
  butterfly4(r0, i0, r1, i1, w.w0r, w.w0i);
  butterfly4(r2, i2, r3, i3, w.w0r, w.w0i);
  butterfly4(r0, i0, r2, i2, w.w1r, w.w1i);
  butterfly4(r1, i1, r3, i3, w.w2r, w.w2i);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
}

// The first two stages (butterflies of length 2 and 4) on four groups of four points at a
// time, each group's points transposed into lanes.
AACD_BODY void first_stages(const BlockData* b, float* re, float* im, int q) {
  const FirstRoots w(b);
  for (int g = 0; g < q; g += 16) {
    __m128 r0 = _mm_loadu_ps(re + g), r1 = _mm_loadu_ps(re + g + 4), r2 = _mm_loadu_ps(re + g + 8),
           r3 = _mm_loadu_ps(re + g + 12);
    __m128 i0 = _mm_loadu_ps(im + g), i1 = _mm_loadu_ps(im + g + 4), i2 = _mm_loadu_ps(im + g + 8),
           i3 = _mm_loadu_ps(im + g + 12);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    four_point_stages(w, r0, i0, r1, i1, r2, i2, r3, i3);
    _mm_storeu_ps(re + g, r0), _mm_storeu_ps(re + g + 4, r1), _mm_storeu_ps(re + g + 8, r2);
    _mm_storeu_ps(re + g + 12, r3);
    _mm_storeu_ps(im + g, i0), _mm_storeu_ps(im + g + 4, i1), _mm_storeu_ps(im + g + 8, i2);
    _mm_storeu_ps(im + g + 12, i3);
  }
}

// Four pre-twiddled inputs k0 to k0 + 3 (the even inputs rising, the odd ones falling, gathered
// by shuffles).
AACD_BODY void pre_twiddle4(const float* in, const float* pr, const float* pi, int m, int k0, __m128& tr, __m128& ti) {
  const __m128 e0 = _mm_loadu_ps(in + 2 * k0), e1 = _mm_loadu_ps(in + 2 * k0 + 4);
  const __m128 o0 = _mm_loadu_ps(in + m - 8 - 2 * k0), o1 = _mm_loadu_ps(in + m - 4 - 2 * k0);
  const __m128 re = _mm_shuffle_ps(e0, e1, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 im = _mm_shuffle_ps(o1, o0, _MM_SHUFFLE(1, 3, 1, 3));
  const __m128 wr = _mm_loadu_ps(pr + k0), wi = _mm_loadu_ps(pi + k0);
  tr = _mm_sub_ps(_mm_mul_ps(re, wr), _mm_mul_ps(im, wi));
  ti = _mm_add_ps(_mm_mul_ps(re, wi), _mm_mul_ps(im, wr));
}

// The pre-twiddle, the bit-reversed placing and the stages of length 1 and 2 in one pass (q of
// 64 or more), the same products and butterflies as the scattering loop and first_stages. The
// FFT's group of 16 places from 16G (G of p - 4 bits, q = 2^p) takes inputs K + j q/16 for
// j = 0 to 15, K the reverse of G: place 16G + t holds input j = reverse of t in 4 bits. So the
// four groups of K = c to c + 3 are four lanes whose inputs are contiguous: each lane's
// butterflies are those of first_stages, and a transposition gives each group's four places.
AACD_BODY void pre_and_first_stages(const BlockData* b, const float* in, float* __restrict dr, float* __restrict di,
                                    int q, int l) {
  const int m = 2 * q, s16 = q / 16;
  const float* pr = b->pre_re[l];
  const float* pi = b->pre_im[l];
  const uint16_t* rev = b->rev[l];
  const FirstRoots w(b);
  for (int c = 0; c < s16; c += 4) {
    const int g0 = rev[c], g1 = rev[c + 1], g2 = rev[c + 2], g3 = rev[c + 3];
    for (int blk = 0; blk < 4; ++blk) {
      // Places 4 blk + u of each group: inputs j = 4 rev2(u) + rev2(blk).
      const int base = ((blk & 1) << 1) | (blk >> 1);
      __m128 r0, i0, r1, i1, r2, i2, r3, i3;
      pre_twiddle4(in, pr, pi, m, c + base * s16, r0, i0);
      pre_twiddle4(in, pr, pi, m, c + (base + 8) * s16, r1, i1);
      pre_twiddle4(in, pr, pi, m, c + (base + 4) * s16, r2, i2);
      pre_twiddle4(in, pr, pi, m, c + (base + 12) * s16, r3, i3);
      four_point_stages(w, r0, i0, r1, i1, r2, i2, r3, i3);
      const int t = 4 * blk;
      _mm_storeu_ps(dr + g0 + t, r0), _mm_storeu_ps(di + g0 + t, i0);
      _mm_storeu_ps(dr + g1 + t, r1), _mm_storeu_ps(di + g1 + t, i1);
      _mm_storeu_ps(dr + g2 + t, r2), _mm_storeu_ps(di + g2 + t, i2);
      _mm_storeu_ps(dr + g3 + t, r3), _mm_storeu_ps(di + g3 + t, i3);
    }
  }
}
#endif

// Vectors of the compiler's own (four and eight lanes; eight are two SSE registers where AVX is
// not there): element by element the same operations as the scalar butterfly.
// They never cross a call (every function taking them is inlined), so the ABI note on passing
// eight-lane vectors without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float v4f __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));

template <class V>
AACD_BODY V vload(const float* p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
AACD_BODY void vstore(float* p, V v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// y' = x - w y, x' = x + w y.
template <class V>
AACD_BODY void vbutterfly(V& xr, V& xi, V& yr, V& yi, V wr, V wi) {
  const V tr = yr * wr - yi * wi, ti = yr * wi + yi * wr;
  yr = xr - tr;
  yi = xi - ti;
  xr = xr + tr;
  xi = xi + ti;
}

// The radix-2 stages of butterflies of length h and 2h in one pass: each group of four points
// (h apart) goes through both stages in registers, as the two passes would take it.
template <class V>
AACD_BODY void stage_pair(const BlockData* b, float* __restrict re, float* __restrict im, int q, int h) {
  constexpr int L = int(sizeof(V) / sizeof(float));
  const float* w1r = b->stage_re + h - 1;
  const float* w1i = b->stage_im + h - 1;
  const float* w2r = b->stage_re + 2 * h - 1;
  const float* w2i = b->stage_im + 2 * h - 1;
  for (int i = 0; i < q; i += 4 * h) {
    float* r = re + i;
    float* m = im + i;
    for (int j = 0; j < h; j += L) {
      V ar = vload<V>(r + j), ai = vload<V>(m + j);
      V br = vload<V>(r + j + h), bi = vload<V>(m + j + h);
      V cr = vload<V>(r + j + 2 * h), ci = vload<V>(m + j + 2 * h);
      V dr = vload<V>(r + j + 3 * h), di = vload<V>(m + j + 3 * h);
      const V ur = vload<V>(w1r + j), ui = vload<V>(w1i + j);
      vbutterfly(ar, ai, br, bi, ur, ui);
      vbutterfly(cr, ci, dr, di, ur, ui);
      vbutterfly(ar, ai, cr, ci, vload<V>(w2r + j), vload<V>(w2i + j));
      vbutterfly(br, bi, dr, di, vload<V>(w2r + j + h), vload<V>(w2i + j + h));
      vstore(r + j, ar), vstore(m + j, ai), vstore(r + j + h, br), vstore(m + j + h, bi);
      vstore(r + j + 2 * h, cr), vstore(m + j + 2 * h, ci), vstore(r + j + 3 * h, dr), vstore(m + j + 3 * h, di);
    }
  }
}

// One radix-2 stage of butterflies of length h (h a multiple of the lanes).
template <class V>
AACD_BODY void stage_single(const BlockData* b, float* __restrict re, float* __restrict im, int q, int h) {
  constexpr int L = int(sizeof(V) / sizeof(float));
  const float* wr = b->stage_re + h - 1;
  const float* wi = b->stage_im + h - 1;
  for (int i = 0; i < q; i += 2 * h) {
    float* r = re + i;
    float* m = im + i;
    for (int j = 0; j < h; j += L) {
      V xr = vload<V>(r + j), xi = vload<V>(m + j), yr = vload<V>(r + j + h), yi = vload<V>(m + j + h);
      vbutterfly(xr, xi, yr, yi, vload<V>(wr + j), vload<V>(wi + j));
      vstore(r + j, xr), vstore(m + j, xi), vstore(r + j + h, yr), vstore(m + j + h, yi);
    }
  }
}

// In-place forward complex FFT of q points (16 to 512), input already bit-reversed: radix-2
// stages, each butterfly y' = x - w y, x' = x + w y in single precision, two stages a pass.
// With first_done the stages of length 1 and 2 have been made already (pre_and_first_stages).
AACD_BODY void fft(const BlockData* b, float* __restrict re, float* __restrict im, int q, bool first_done) {
  int half = 1;
#if defined(__SSE2__)
  if (!first_done) first_stages(b, re, im, q);
  half = 4;
#else
  (void)first_done;
  for (; half < 4; half <<= 1) {
    const float* wr = b->stage_re + half - 1;
    const float* wi = b->stage_im + half - 1;
    for (int i = 0; i < q; i += 2 * half)
      for (int j = 0; j < half; ++j) {
        float* xr = re + i + j;
        float* xi = im + i + j;
        float* yr = xr + half;
        float* yi = xi + half;
        const float tr = *yr * wr[j] - *yi * wi[j], ti = *yr * wi[j] + *yi * wr[j];
        *yr = *xr - tr;
        *yi = *xi - ti;
        *xr += tr;
        *xi += ti;
      }
  }
#endif
  // The stages of 4 and 8 on four lanes, the larger ones on eight.
  stage_pair<v4f>(b, re, im, q, 4);
  for (half = 16; 4 * half <= q; half *= 4) stage_pair<v8f>(b, re, im, q, half);
  if (half < q) stage_single<v8f>(b, re, im, q, half);
}

}  // namespace

void BuildWindows(BlockData* b) {
  if (!b->windows_built) build_windows(b);
}

// The DCT-IV of the n/2 coefficients (scaled by 2/n) through the FFT, left in b->work; the
// IMDCT's n outputs follow from it by symmetries (imdct_body, or the windowing reading it).
AACD_BODY const float* dct4_body(BlockData* b, const float* in, int n) {
  const int l = length_index(n), m = n / 2, q = n / 4;
  float* __restrict dr = b->fft_re;
  float* __restrict di = b->fft_im;
  const float* __restrict pr = b->pre_re[l];
  const float* __restrict pi = b->pre_im[l];
  const uint16_t* rev = b->rev[l];
  bool first_done = false;
#if defined(__SSE2__)
  if (q >= 64) {
    pre_and_first_stages(b, in, dr, di, q, l);
    first_done = true;
  } else {
  // Four products at a time (the even inputs rising, the odd ones falling, gathered by shuffles;
  // a multiple of 4 as q is), each put at its bit-reversed place.
  for (int k = 0; k < q; k += 4) {
    __m128 vr, vi;
    pre_twiddle4(in, pr, pi, m, k, vr, vi);
    alignas(16) float tr[4], ti[4];
    _mm_store_ps(tr, vr);
    _mm_store_ps(ti, vi);
    for (int i = 0; i < 4; ++i) {
      const int r = rev[k + i];
      dr[r] = tr[i];
      di[r] = ti[i];
    }
  }
  }
#else
  for (int k = 0; k < q; ++k) {
    const float re = in[2 * k], im = in[m - 1 - 2 * k];
    const int r = rev[k];
    dr[r] = re * pr[k] - im * pi[k];
    di[r] = re * pi[k] + im * pr[k];
  }
#endif
  fft(b, dr, di, q, first_done);
  // u: the DCT-IV of the coefficients (scaled by 2/n), in work.
  float* __restrict u = b->work;
  const float* __restrict qr = b->post_re[l];
  const float* __restrict qi = b->post_im[l];
  // The products in natural order (into the halves of work above u's m values), then
  // interleaved: u[2j] is the real part of j, u[2j + 1] the negated imaginary part of q - 1 - j.
#if defined(__SSE2__)
  // Eight at a time (q is 16 or more).
  for (int j = 0; j < q; j += 8) {
    const int t = q - 8 - j;
    const v8f re = vload<v8f>(dr + j) * vload<v8f>(qr + j) - vload<v8f>(di + j) * vload<v8f>(qi + j);
    const v8f im = vload<v8f>(dr + t) * vload<v8f>(qi + t) + vload<v8f>(di + t) * vload<v8f>(qr + t);
    // -im of q - 1 - j, q - 2 - j, ... in lanes 0 to 7.
    const v8f neg = -__builtin_shufflevector(im, im, 7, 6, 5, 4, 3, 2, 1, 0);
    vstore(u + 2 * j, __builtin_shufflevector(re, neg, 0, 8, 1, 9, 2, 10, 3, 11));
    vstore(u + 2 * j + 8, __builtin_shufflevector(re, neg, 4, 12, 5, 13, 6, 14, 7, 15));
  }
#else
  float* __restrict pre = b->work + 1024;
  float* __restrict pim = b->work + 1536;
  for (int j = 0; j < q; ++j) {
    pre[j] = dr[j] * qr[j] - di[j] * qi[j];
    pim[j] = dr[j] * qi[j] + di[j] * qr[j];
  }
  for (int j = 0; j < q; ++j) {
    u[2 * j] = pre[j];
    u[2 * j + 1] = -pim[q - 1 - j];
  }
#endif
  return u;
}

// The IMDCT's n outputs from the DCT-IV's n/2 by its symmetries: u[i + h], then -u[3h - 1 - i],
// then -u[i - 3h] (h = n/4).
AACD_BODY void imdct_body(BlockData* b, const float* in, float* out, int n) {
  if (!b->windows_built) build_windows(b);
  const float* __restrict u = dct4_body(b, in, n);
  const int h = n / 4;
  for (int i = 0; i < h; ++i) out[i] = u[i + h];
  for (int i = h; i < 3 * h; ++i) out[i] = -u[3 * h - 1 - i];
  for (int i = 3 * h; i < n; ++i) out[i] = -u[i - 3 * h];
}

AACD_BODY int32_t freq2time_body(BlockData* b, uint8_t seq, uint8_t shape, uint8_t* shape_prev, const float* spec,
                                 float* overlap, float* out) {
  if (seq > 3) return 1;
  if (shape > 1 || *shape_prev > 1) return -1;
  if (!b->windows_built) build_windows(b);
  const float* long_w[2] = {b->sine_long, b->kbd_long};
  const float* short_w[2] = {b->sine_short, b->kbd_short};
  // The windows read the IMDCT's outputs straight from the DCT-IV u by the symmetries of
  // imdct_body: y[i] = u[i + h] (i < h), -u[3h - 1 - i] (h <= i < 3h), -u[i - 3h] (3h <= i).
  if (seq != EIGHT_SHORT) {
    const float* __restrict u = dct4_body(b, spec, 2048);
    const float* __restrict rise = seq == LONG_STOP ? b->start_stop[*shape_prev] : long_w[*shape_prev];
    const float* __restrict fall = seq == LONG_START ? b->start_stop[shape] : long_w[shape];
    float* __restrict o = out;
    float* __restrict v = overlap;
    for (int i = 0; i < 512; ++i) {
      o[i] = v[i] + u[512 + i] * rise[i];
      v[i] = -u[511 - i] * fall[1023 - i];
    }
    for (int i = 512; i < 1024; ++i) {
      o[i] = v[i] + -u[1535 - i] * rise[i];
      v[i] = -u[i - 512] * fall[1023 - i];
    }
    std::memset(overlap + 1024, 0, 1024 * sizeof(float));
    if (seq == LONG_START) b->short_placement = 0;
  } else {
    const int p = b->short_placement ? 512 : 448;
    uint8_t prev = *shape_prev;
    for (int w = 0; w < 8; ++w) {
      const float* __restrict u = dct4_body(b, spec + 128 * w, 256);
      const float* __restrict rise = short_w[prev];
      const float* __restrict fall = short_w[shape];
      float* __restrict o = overlap + p + 128 * w;
      for (int i = 0; i < 64; ++i) {
        o[i] += u[64 + i] * rise[i];
        o[128 + i] += -u[63 - i] * fall[127 - i];
      }
      for (int i = 64; i < 128; ++i) {
        o[i] += -u[191 - i] * rise[i];
        o[128 + i] += -u[i - 64] * fall[127 - i];
      }
      prev = shape;
    }
    std::memcpy(out, overlap, 1024 * sizeof(float));
    std::memmove(overlap, overlap + 1024, 1024 * sizeof(float));
    std::memset(overlap + 1024, 0, 1024 * sizeof(float));
  }
  *shape_prev = shape;
  return 0;
}

#if defined(AACD_WIDE_VERSION)
namespace {
__attribute__((target("avx2"))) void imdct_wide(BlockData* b, const float* in, float* out, int n) {
  imdct_body(b, in, out, n);
}
__attribute__((target("avx2"))) int32_t freq2time_wide(BlockData* b, uint8_t seq, uint8_t shape, uint8_t* shape_prev,
                                                       const float* spec, float* overlap, float* out) {
  return freq2time_body(b, seq, shape, shape_prev, spec, overlap, out);
}
}  // namespace
#endif

void imdct(BlockData* b, const float* in, float* out, int n) {
#if defined(AACD_WIDE_VERSION)
  if (wide_kernels()) return imdct_wide(b, in, out, n);
#endif
  imdct_body(b, in, out, n);
}

int32_t freq2time_adapt(BlockData* b, uint8_t seq, uint8_t shape, uint8_t* shape_prev, const float* spec,
                        float* overlap, float* out) {
#if defined(AACD_WIDE_VERSION)
  if (wide_kernels()) return freq2time_wide(b, seq, shape, shape_prev, spec, overlap, out);
#endif
  return freq2time_body(b, seq, shape, shape_prev, spec, overlap, out);
}

void tns_decode_subblock(float* spec, int32_t max_sfb, const uint16_t* swb_offset, bool long_window,
                         const TnsWindow* tns, int32_t profile, int32_t sfi) {
  if (tns->n_filt == 0) return;
  using namespace qvx_aac_dec;
  const int idx = sfi & 15;
  const int bands_limit = idx > 11 ? 0
                          : profile == 2 ? (long_window ? kTnsMaxBandsLongSsr[idx] : kTnsMaxBandsShortSsr[idx])
                                         : (long_window ? kTnsMaxBandsLong[idx] : kTnsMaxBandsShort[idx]);
  const int max_order = long_window ? (profile == 0 ? 20 : (profile == 1 || profile == 2) ? 12 : 0) : 7;
  for (int f = 0; f < tns->n_filt; ++f) {
    const TnsFilter& fl = tns->filt[f];
    const int order = std::min(fl.order, max_order);
    if (order == 0) continue;
    const double res = double(1 << (tns->coef_res - 1));
    const double fp = (res - 0.5) / (M_PI / 2), fm = (res + 0.5) / (M_PI / 2);
    float c[32], lpc[33], tmp[33];
    for (int i = 0; i < order; ++i) c[i] = float(std::sin(fl.coef[i] / (fl.coef[i] >= 0 ? fp : fm)));
    lpc[0] = 1;
    for (int m = 1; m <= order; ++m) {
      for (int i = 1; i < m; ++i) tmp[i] = lpc[i] + c[m - 1] * lpc[m - i];
      for (int i = 1; i < m; ++i) lpc[i] = tmp[i];
      lpc[m] = c[m - 1];
    }
    const int start = swb_offset[std::min({fl.bottom, bands_limit, max_sfb})];
    const int end = swb_offset[std::min({fl.top, bands_limit, max_sfb})];
    if (end <= start) continue;
    float state[32] = {};
    const int size = end - start;
    const int inc = fl.direction ? -1 : 1;
    int k = fl.direction ? end - 1 : start;
    for (int n = 0; n < size; ++n, k += inc) {
      float y = spec[k];
      for (int j = 0; j < order; ++j) y -= lpc[j + 1] * state[j];
      for (int j = order - 1; j > 0; --j) state[j] = state[j - 1];
      state[0] = y;
      spec[k] = y;
    }
  }
}

}  // namespace tolva::aacd
