#include "tv-app/decoders/aac/simd.h"

#include <algorithm>
#include <atomic>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/sbr_qmf.h"

namespace qvx_aac_dec::simd {
namespace {

Level detect() {
#if defined(__x86_64__) && defined(QVX_AAC_X86_KERNELS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Level::Avx2;
  return Level::Sse2;
#else
  return Level::Plain;
#endif
}

bool detect_bmi2() {
#if defined(__x86_64__) && defined(QVX_AAC_X86_KERNELS)
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

const Level g_supported = detect();
const bool g_bmi2 = detect_bmi2();
std::atomic<Level> g_level{g_supported};

}  // namespace

Level level() { return g_level.load(std::memory_order_relaxed); }

bool has_bmi2() { return g_bmi2 && level() == Level::Avx2; }

void force_level(Level l) {
  if (static_cast<int>(l) > static_cast<int>(g_supported)) l = g_supported;
  g_level.store(l, std::memory_order_relaxed);
}

namespace plain {

void window_rise_fall(float* data, const float* rise, int left, const float* fall, int right) {
  for (int i = 0; i < left; ++i) data[i] *= rise[i];
  float* d = data + left;
  for (int i = 0; i < right; ++i) d[i] *= fall[right - 1 - i];
}

void add_overlap(float* out, const float* overlap, const float* y, int n) {
  for (int i = 0; i < n; ++i) out[i] = overlap[i] + y[i];
}

void window_overlap(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n) {
  for (int i = 0; i < n; ++i) {
    out[i] = overlap[i] + y[i] * rise[i];
    overlap[i] = y[n + i] * fall[n - 1 - i];
  }
}

void to_pcm16(const float* in, int n, int16_t* out, int stride) {
  // Saturate, then round halves away from zero by truncating x +/- 0.5; a NaN (from a
  // corrupt stream) becomes silence.
  for (int i = 0; i < n; ++i) {
    float x = in[i] == in[i] ? in[i] : 0.0f;
    x = std::min(std::max(x, -32768.0f), 32767.0f);
    out[i * stride] = static_cast<int16_t>(x + (x >= 0.0f ? 0.5f : -0.5f));
  }
}

void imdct_pre(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M) {
  for (int p = 0; p < M / 2; ++p) {
    const float re = data[2 * p], im = data[M - 1 - 2 * p];
    float* d = z + 2 * rev[p];
    d[0] = re * tc[p] + im * ts[p];
    d[1] = im * tc[p] - re * ts[p];
  }
}

// The DCT-IV outputs u1 = u[2q] and u2 = u[M-1-2q]; each lands at its two places of the 2M
// outputs (y[n] = u[n + M/2], -u[3M/2 - 1 - n], -u[n - 3M/2] over the three ranges), split at
// q = Q/2 where 2q crosses M/2.
void imdct_post(float* data, const float* z, const float* tc, const float* ts, int M, float scale) {
  const int Q = M / 2, h2 = M / 2;
  for (int q = 0; q < Q; ++q) {
    const float zr = z[2 * q], zi = z[2 * q + 1];
    const float u1 = (zr * tc[q] + zi * ts[q]) * scale;
    const float u2 = (zr * ts[q] - zi * tc[q]) * scale;
    data[3 * h2 - 1 - 2 * q] = -u1;
    data[h2 + 2 * q] = -u2;
    if (q < Q / 2) {
      data[2 * q + 3 * h2] = -u1;
      data[M - 1 - 2 * q - h2] = u2;
    } else {
      data[2 * q - h2] = u1;
      data[M - 1 - 2 * q + 3 * h2] = -u2;
    }
  }
}

void imdct_pre_fft(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev,
                   int M) {
  imdct_pre(z, data, tc, ts, rev, M);
  fft_plain_reordered(h, z, M / 2);
}

void imdct_post_window(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M, float scale,
                       const float* rise, const float* fall) {
  float y[2048];
  imdct_post(y, z, tc, ts, M, scale);
  window_overlap(out, overlap, y, rise, fall, M);
}

void imdct_long_window(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                       const float* fall) {
  imdct_pre_fft(h, h->cplx, coef, h->tw_cos2048, h->tw_sin2048, h->bitrev512, 1024);
  imdct_post_window(out, overlap, h->cplx, h->tw_cos2048, h->tw_sin2048, 1024, 2.0f / 2048, rise, fall);
}

void to_pcm16_pair(const float* l, const float* r, int n, int16_t* out) {
  to_pcm16(l, n, out, 2);
  to_pcm16(r, n, out + 1, 2);
}

void to_pcm16_channels(const float* const* in, int channels, int n, int16_t* out) {
  for (int c = 0; c < channels; ++c) to_pcm16(in[c], n, out + c, channels);
}

void column_sums(const float* mt, int stride, const float* x, int n, int rows, float* out) {
  if (n <= 0) {
    for (int r = 0; r < rows; ++r) out[r] = 0.0f;
    return;
  }
  for (int r = 0; r < rows; ++r) out[r] = mt[r] * x[0];
  for (int k = 1; k < n; ++k)
    for (int r = 0; r < rows; ++r) out[r] += mt[k * stride + r] * x[k];
}

void synthesis_window(const float* v, const float* c, float* out) {
  for (int n = 0; n < 64; ++n) out[n] = v[n] * c[n] + v[192 + n] * c[64 + n];
  for (int j = 1; j < 5; ++j)
    for (int n = 0; n < 64; ++n) out[n] += v[256 * j + n] * c[128 * j + n] + v[256 * j + 192 + n] * c[128 * j + 64 + n];
}

void analysis_window(const float* x, const float* w, float* u) {
  for (int n = 0; n < 64; ++n) u[n] = x[n] * w[n];
  for (int j = 1; j < 5; ++j)
    for (int n = 0; n < 64; ++n) u[n] += x[n + 64 * j] * w[n + 64 * j];
}

namespace {

// The radix-4 butterfly: out(k) = sum_j z(j) exp(-2 pi i j k / 4).
void radix4(const float* zr, const float* zi, float* outr, float* outi) {
  const float a0r = zr[0] + zr[2], a0i = zi[0] + zi[2], a1r = zr[0] - zr[2], a1i = zi[0] - zi[2];
  const float a2r = zr[1] + zr[3], a2i = zi[1] + zi[3], a3r = zr[1] - zr[3], a3i = zi[1] - zi[3];
  outr[0] = a0r + a2r;
  outi[0] = a0i + a2i;
  outr[2] = a0r - a2r;
  outi[2] = a0i - a2i;
  outr[1] = a1r + a3i;
  outi[1] = a1i - a3r;
  outr[3] = a1r - a3i;
  outi[3] = a1i + a3r;
}

// A 16-point complex FFT (negative exponent, natural order in and out) as 4 x 4: input
// n = 4 n1 + n2, output k = k1 + 4 k2; radix-4 over n1, the twiddles of n2 k1, radix-4 over n2.
void fft16(const float* re, const float* im, const SbrDctTables* t, float* xr, float* xi) {
  float br[4][4], bi[4][4];  // [k1][n2]
  for (int n2 = 0; n2 < 4; ++n2) {
    const float zr[4] = {re[n2], re[4 + n2], re[8 + n2], re[12 + n2]};
    const float zi[4] = {im[n2], im[4 + n2], im[8 + n2], im[12 + n2]};
    float ar[4], ai[4];
    radix4(zr, zi, ar, ai);
    for (int k1 = 0; k1 < 4; ++k1) {
      br[k1][n2] = ar[k1];
      bi[k1][n2] = ai[k1];
    }
  }
  for (int k1 = 1; k1 < 4; ++k1)
    for (int n2 = 0; n2 < 4; ++n2) {
      const float wr = t->twiddle[0][k1 - 1][n2], wi = t->twiddle[1][k1 - 1][n2];
      const float r = br[k1][n2], i = bi[k1][n2];
      br[k1][n2] = r * wr - i * wi;
      bi[k1][n2] = r * wi + i * wr;
    }
  for (int k1 = 0; k1 < 4; ++k1) {
    float cr[4], ci[4];
    radix4(br[k1], bi[k1], cr, ci);
    for (int k2 = 0; k2 < 4; ++k2) {
      xr[k1 + 4 * k2] = cr[k2];
      xi[k1 + 4 * k2] = ci[k2];
    }
  }
}

}  // namespace

void sbr_dct64(const SbrDctTables* t, const float* x, float* y) {
  // Outputs 2p from the 32-point DCT-II of s(n) = x(n) + x(63 - n), outputs 2p + 1 from the
  // 32-point DCT-IV of d(n) = x(n) - x(63 - n).
  float s[32], d[32];
  for (int n = 0; n < 32; ++n) {
    s[n] = x[n] + x[63 - n];
    d[n] = x[n] - x[63 - n];
  }
  // The DCT-II: the real FFT of v(n) = s(2n), v(31 - n) = s(2n + 1) by the complex FFT of
  // z(n) = v(2n) + i v(2n + 1); with Z'(k) = conj Z(16 - k), e(k) is the real part and e(32 - k)
  // minus the imaginary part of g(k) (Z + Z') + h(k) (Z - Z'), and e(16) = mid (Re - Im) Z(0).
  float v[32];
  for (int n = 0; n < 16; ++n) {
    v[n] = s[2 * n];
    v[31 - n] = s[2 * n + 1];
  }
  float zr[16], zi[16], er[16], ei[16];
  for (int n = 0; n < 16; ++n) {
    zr[n] = v[2 * n];
    zi[n] = v[2 * n + 1];
  }
  fft16(zr, zi, t, er, ei);
  float e[33];  // e[32] is not an output
  for (int k = 0; k < 16; ++k) {
    const int j = (16 - k) & 15;
    const float pr = er[k] + er[j], pi = ei[k] - ei[j], qr = er[k] - er[j], qi = ei[k] + ei[j];
    const float gr = t->even_g[0][k], gi = t->even_g[1][k], hr = t->even_h[0][k], hi = t->even_h[1][k];
    e[k] = (gr * pr - gi * pi) + (hr * qr - hi * qi);
    e[32 - k] = -((gr * pi + gi * pr) + (hr * qi + hi * qr));
  }
  e[16] = t->even_mid * (er[0] - ei[0]);
  // The DCT-IV: the pairs d(2n) + i d(31 - 2n) turned by the pre-twiddles, the FFT, and the
  // post-twiddles: the real part is output 2k, minus the imaginary output 31 - 2k.
  float re[16], im[16], xr[16], xi[16];
  for (int n = 0; n < 16; ++n) {
    const float a = d[2 * n], b = d[31 - 2 * n], pr = t->pre[0][n], pi = t->pre[1][n];
    re[n] = a * pr - b * pi;
    im[n] = a * pi + b * pr;
  }
  fft16(re, im, t, xr, xi);
  float o[32];
  for (int k = 0; k < 16; ++k) {
    const float qr = t->post[0][k], qi = t->post[1][k];
    o[2 * k] = xr[k] * qr - xi[k] * qi;
    o[31 - 2 * k] = -(xr[k] * qi + xi[k] * qr);
  }
  for (int p = 0; p < 32; ++p) {
    y[2 * p] = e[p];
    y[2 * p + 1] = o[p];
  }
}

void add_squares(float* acc, const float* x, int n) {
  for (int i = 0; i < n; ++i) acc[i] += x[i] * x[i];
}

void smooth(float* out, const float* cur, const float* const hist[4], const float w[5], int n) {
  for (int i = 0; i < n; ++i) {
    float v = w[4] * cur[i];
    for (int j = 0; j < 4; ++j) v += w[j] * hist[j][i];
    out[i] = v;
  }
}

void multiply(float* y, const float* g, int n) {
  for (int i = 0; i < n; ++i) y[i] *= g[i];
}

void interleave2(const float* a, const float* b, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    out[2 * i] = a[i];
    out[2 * i + 1] = b[i];
  }
}

void deinterleave2(const float* in, int n, float* a, float* b) {
  for (int i = 0; i < n; ++i) {
    a[i] = in[2 * i];
    b[i] = in[2 * i + 1];
  }
}

}  // namespace plain

#if defined(__x86_64__) && defined(QVX_AAC_X86_KERNELS)
#define QVX_DISPATCH(name, ...)                                     \
  switch (level()) {                                                \
    case Level::Avx2: return x86::name##_avx2(__VA_ARGS__);         \
    case Level::Sse2: return x86::name##_sse2(__VA_ARGS__);         \
    default: break;                                                 \
  }
#else
#define QVX_DISPATCH(name, ...)
#endif

void window_rise_fall(float* data, const float* rise, int left, const float* fall, int right) {
  QVX_DISPATCH(window_rise_fall, data, rise, left, fall, right)
  plain::window_rise_fall(data, rise, left, fall, right);
}

void add_overlap(float* out, const float* overlap, const float* y, int n) {
  QVX_DISPATCH(add_overlap, out, overlap, y, n)
  plain::add_overlap(out, overlap, y, n);
}

void window_overlap(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n) {
  QVX_DISPATCH(window_overlap, out, overlap, y, rise, fall, n)
  plain::window_overlap(out, overlap, y, rise, fall, n);
}

void fft(DecoderHandle* h, float* data, int n) {
  QVX_DISPATCH(fft, h, data, n)
  fft_plain(h, data, n);
}

void fft_reordered(DecoderHandle* h, float* data, int n) {
  QVX_DISPATCH(fft_reordered, h, data, n)
  fft_plain_reordered(h, data, n);
}

void to_pcm16(const float* in, int n, int16_t* out, int stride) {
  QVX_DISPATCH(to_pcm16, in, n, out, stride)
  plain::to_pcm16(in, n, out, stride);
}

void imdct_pre(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M) {
  QVX_DISPATCH(imdct_pre, z, data, tc, ts, rev, M)
  plain::imdct_pre(z, data, tc, ts, rev, M);
}

void imdct_post(float* data, const float* z, const float* tc, const float* ts, int M, float scale) {
  QVX_DISPATCH(imdct_post, data, z, tc, ts, M, scale)
  plain::imdct_post(data, z, tc, ts, M, scale);
}

void imdct_pre_fft(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev,
                   int M) {
  QVX_DISPATCH(imdct_pre_fft, h, z, data, tc, ts, rev, M)
  plain::imdct_pre_fft(h, z, data, tc, ts, rev, M);
}

void imdct_post_window(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M, float scale,
                       const float* rise, const float* fall) {
  QVX_DISPATCH(imdct_post_window, out, overlap, z, tc, ts, M, scale, rise, fall)
  plain::imdct_post_window(out, overlap, z, tc, ts, M, scale, rise, fall);
}

void imdct_long_window(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                       const float* fall) {
  QVX_DISPATCH(imdct_long_window, h, coef, out, overlap, rise, fall)
  plain::imdct_long_window(h, coef, out, overlap, rise, fall);
}

void to_pcm16_pair(const float* l, const float* r, int n, int16_t* out) {
  QVX_DISPATCH(to_pcm16_pair, l, r, n, out)
  plain::to_pcm16_pair(l, r, n, out);
}

void to_pcm16_channels(const float* const* in, int channels, int n, int16_t* out) {
  QVX_DISPATCH(to_pcm16_channels, in, channels, n, out)
  plain::to_pcm16_channels(in, channels, n, out);
}

void column_sums(const float* mt, int stride, const float* x, int n, int rows, float* out) {
  QVX_DISPATCH(column_sums, mt, stride, x, n, rows, out)
  plain::column_sums(mt, stride, x, n, rows, out);
}

void synthesis_window(const float* v, const float* c, float* out) {
  QVX_DISPATCH(synthesis_window, v, c, out)
  plain::synthesis_window(v, c, out);
}

void analysis_window(const float* x, const float* w, float* u) {
  QVX_DISPATCH(analysis_window, x, w, u)
  plain::analysis_window(x, w, u);
}

void sbr_dct64(const SbrDctTables* t, const float* x, float* y) {
  QVX_DISPATCH(sbr_dct64, t, x, y)
  plain::sbr_dct64(t, x, y);
}

void add_squares(float* acc, const float* x, int n) {
  QVX_DISPATCH(add_squares, acc, x, n)
  plain::add_squares(acc, x, n);
}

void smooth(float* out, const float* cur, const float* const hist[4], const float w[5], int n) {
  QVX_DISPATCH(smooth, out, cur, hist, w, n)
  plain::smooth(out, cur, hist, w, n);
}

void multiply(float* y, const float* g, int n) {
  QVX_DISPATCH(multiply, y, g, n)
  plain::multiply(y, g, n);
}

void interleave2(const float* a, const float* b, int n, float* out) {
  QVX_DISPATCH(interleave2, a, b, n, out)
  plain::interleave2(a, b, n, out);
}

void deinterleave2(const float* in, int n, float* a, float* b) {
  QVX_DISPATCH(deinterleave2, in, n, a, b)
  plain::deinterleave2(in, n, a, b);
}

}  // namespace qvx_aac_dec::simd
