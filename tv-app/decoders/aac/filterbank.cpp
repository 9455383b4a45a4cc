// Synthesis filter bank: inverse MDCT through a quarter-length complex FFT, sine and
// Kaiser-Bessel-derived windows, block switching and overlap-add.
#include <cmath>
#include <cstring>

#include "tv-app/decoders/aac/aac_decoder.h"
#include "tv-app/decoders/aac/simd.h"

namespace qvx_aac_dec {
namespace {

double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// Rising half of a Kaiser-Bessel-derived window of length 2 * half.
void kbd_window(float* w, int half, double alpha) {
  double kaiser[1025];
  double total = 0.0;
  for (int i = 0; i <= half; ++i) {
    double r = (i - half / 2.0) / (half / 2.0);
    double arg = 1.0 - r * r;
    kaiser[i] = bessel_i0(M_PI * alpha * std::sqrt(arg < 0 ? 0 : arg));
    total += kaiser[i];
  }
  double acc = 0.0;
  for (int i = 0; i < half; ++i) {
    acc += kaiser[i];
    w[i] = static_cast<float>(std::sqrt(acc / total));
  }
}

void fft_tables_for(int n, float* tw, uint16_t* rev) {
  int off = 0;
  for (int len = 2; len <= n; len <<= 1) {
    for (int k = 0; k < len / 2; ++k) {
      tw[off++] = static_cast<float>(std::cos(2.0 * M_PI * k / len));
      tw[off++] = static_cast<float>(-std::sin(2.0 * M_PI * k / len));
    }
  }
  int bits = 0;
  while ((1 << bits) < n) ++bits;
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < bits; ++b)
      if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    rev[i] = static_cast<uint16_t>(r);
  }
}

void twiddles_for(int N, float* c, float* s) {
  for (int p = 0; p < N / 4; ++p) {
    double a = 2.0 * M_PI * (p + 0.125) / N;
    c[p] = static_cast<float>(std::cos(a));
    s[p] = static_cast<float>(std::sin(a));
  }
}

struct WindowPart {
  int length;
  const float* (*table)(const DecoderHandle*, int shape);
};

const float* long_part(const DecoderHandle* h, int shape) { return shape ? h->kbd_long : h->sine_long; }
const float* short_part(const DecoderHandle* h, int shape) { return shape ? h->kbd_short : h->sine_short; }
const float* trans_part(const DecoderHandle* h, int shape) { return h->trans[shape]; }

// Transforms N/2 coefficients in data into N windowed samples. 1 on a bad block type or shape.
int ITransformBlock(DecoderHandle* h, float* data, int block_type, uint8_t* shape_cur, uint8_t* shape_prev) {
  if (!h->windows_built) InitBlock(h);
  if (block_type > 7 || *shape_cur > 1 || *shape_prev > 1) return 1;
  WindowPart left, right;
  switch (block_type) {
    case 0:
      left = {1024, long_part};
      right = {1024, long_part};
      break;
    case 2:
      left = {128, short_part};
      right = {128, short_part};
      break;
    case 6:
      left = {1024, long_part};
      right = {1024, trans_part};
      break;
    case 7:
      left = {1024, trans_part};
      right = {1024, long_part};
      break;
    default:
      return 1;
  }
  ITransform(h, data, left.length + right.length, right.length);
  simd::window_rise_fall(data, left.table(h, *shape_prev), left.length, right.table(h, *shape_cur), right.length);
  *shape_prev = *shape_cur;
  return 0;
}

}  // namespace

namespace {

// The windows and transform tables, the same for every handle: computed once per process (sines,
// cosines and Bessel sums take far longer than the copy into a handle).
struct FilterbankTables {
  float sine_long[1024], sine_short[128], kbd_long[1024], kbd_short[128];
  float trans[2][1024];
  float fft_tw64[2 * 64], fft_tw512[2 * 512];
  uint16_t bitrev64[64], bitrev512[512];
  float tw_cos256[64], tw_sin256[64], tw_cos2048[512], tw_sin2048[512];
};

static_assert(sizeof(FilterbankTables::trans) == sizeof(DecoderHandle::trans) &&
              sizeof(FilterbankTables::fft_tw512) == sizeof(DecoderHandle::fft_tw512) &&
              sizeof(FilterbankTables::bitrev512) == sizeof(DecoderHandle::bitrev512) &&
              sizeof(FilterbankTables::tw_cos2048) == sizeof(DecoderHandle::tw_cos2048),
              "the handle's copies of the tables");

const FilterbankTables& filterbank_tables() {
  static const FilterbankTables t = [] {
    FilterbankTables f;
    for (int i = 0; i < 1024; ++i) f.sine_long[i] = static_cast<float>(std::sin((i + 0.5) * M_PI / 2048.0));
    for (int i = 0; i < 128; ++i) f.sine_short[i] = static_cast<float>(std::sin((i + 0.5) * M_PI / 256.0));
    kbd_window(f.kbd_long, 1024, 4.0);
    kbd_window(f.kbd_short, 128, 6.0);
    for (int shape = 0; shape < 2; ++shape) {
      float* w = f.trans[shape];
      const float* s = shape ? f.kbd_short : f.sine_short;
      for (int i = 0; i < 448; ++i) w[i] = 0.0f;
      for (int i = 0; i < 128; ++i) w[448 + i] = s[i];
      for (int i = 576; i < 1024; ++i) w[i] = 1.0f;
    }
    fft_tables_for(64, f.fft_tw64, f.bitrev64);
    fft_tables_for(512, f.fft_tw512, f.bitrev512);
    twiddles_for(256, f.tw_cos256, f.tw_sin256);
    twiddles_for(2048, f.tw_cos2048, f.tw_sin2048);
    return f;
  }();
  return t;
}

}  // namespace

void InitBlock(DecoderHandle* h) {
  const FilterbankTables& t = filterbank_tables();
  std::memcpy(h->sine_long, t.sine_long, sizeof(t.sine_long));
  std::memcpy(h->sine_short, t.sine_short, sizeof(t.sine_short));
  std::memcpy(h->kbd_long, t.kbd_long, sizeof(t.kbd_long));
  std::memcpy(h->kbd_short, t.kbd_short, sizeof(t.kbd_short));
  std::memcpy(h->trans, t.trans, sizeof(t.trans));
  h->windows_built = 1;
}

void fft_tables(DecoderHandle* h) {
  const FilterbankTables& t = filterbank_tables();
  std::memcpy(h->fft_tw64, t.fft_tw64, sizeof(t.fft_tw64));
  std::memcpy(h->fft_tw512, t.fft_tw512, sizeof(t.fft_tw512));
  std::memcpy(h->bitrev64, t.bitrev64, sizeof(t.bitrev64));
  std::memcpy(h->bitrev512, t.bitrev512, sizeof(t.bitrev512));
  std::memcpy(h->tw_cos256, t.tw_cos256, sizeof(t.tw_cos256));
  std::memcpy(h->tw_sin256, t.tw_sin256, sizeof(t.tw_sin256));
  std::memcpy(h->tw_cos2048, t.tw_cos2048, sizeof(t.tw_cos2048));
  std::memcpy(h->tw_sin2048, t.tw_sin2048, sizeof(t.tw_sin2048));
  h->fft_built = 1;
}

void fft_bit_reverse(DecoderHandle* h, float* d, int n) {
  const uint16_t* rev = n == 64 ? h->bitrev64 : h->bitrev512;
  for (int i = 0; i < n; ++i) {
    int j = rev[i];
    if (i < j) {
      std::swap(d[2 * i], d[2 * j]);
      std::swap(d[2 * i + 1], d[2 * j + 1]);
    }
  }
}

void fft_plain(DecoderHandle* h, float* d, int n) {
  fft_bit_reverse(h, d, n);
  fft_plain_reordered(h, d, n);
}

void fft_plain_reordered(DecoderHandle* h, float* d, int n) {
  const float* tw = n == 64 ? h->fft_tw64 : h->fft_tw512;
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len / 2;
    const float* w = tw + 2 * (half - 1);
    for (int i = 0; i < n; i += len) {
      for (int k = 0; k < half; ++k) {
        float wr = w[2 * k], wi = w[2 * k + 1];
        float* a = d + 2 * (i + k);
        float* b = d + 2 * (i + k + half);
        float br = b[0] * wr - b[1] * wi;
        float bi = b[0] * wi + b[1] * wr;
        b[0] = a[0] - br;
        b[1] = a[1] - bi;
        a[0] += br;
        a[1] += bi;
      }
    }
  }
}

// Inverse MDCT: N/2 coefficients in data become N samples,
// y[n] = 2/N * sum_k X[k] cos(2 pi / N (n + N/4 + 1/2)(k + 1/2)). The decoder only uses the
// symmetric shapes (b = N/2) of N = 2048 and N = 256.
void ITransform(DecoderHandle* h, float* data, int N, int b) {
  (void)b;
  ITransformFrom(h, data, data, N);
}

void ITransformFrom(DecoderHandle* h, const float* in, float* out, int N) {
  if (!h->fft_built) fft_tables(h);
  const int M = N / 2;
  const float* tc = N == 2048 ? h->tw_cos2048 : h->tw_cos256;
  const float* ts = N == 2048 ? h->tw_sin2048 : h->tw_sin256;
  const uint16_t* rev = N == 2048 ? h->bitrev512 : h->bitrev64;
  float* z = h->cplx;
  // Pre-twiddle, in bit-reversed order so the FFT needs no reordering pass, and the FFT.
  simd::imdct_pre_fft(h, z, in, tc, ts, rev, M);
  // Post-twiddle: the DCT-IV outputs spread over the N samples.
  simd::imdct_post(out, z, tc, ts, M, 2.0f / N);
}

// overlap[1024, 2048) is zero between blocks: only the short windows reach it, and their block
// moves it down and clears it.
int32_t freq2time_adapt(DecoderHandle* h, uint8_t window_sequence, uint8_t* shape_cur, uint8_t* shape_prev,
                        const float* coef, float* overlap, float* out) {
  float* y = h->work;
  if (window_sequence == EIGHT_SHORT) {
    const int base = h->short_block_start ? 512 : 448;
    for (int w = 0; w < 8; ++w) {
      std::memcpy(y, coef + 128 * w, 128 * sizeof(float));
      if (ITransformBlock(h, y, 2, shape_cur, shape_prev)) {
        std::memset(overlap + 1024, 0, 1024 * sizeof(float));
        return 1;
      }
      float* dst = overlap + base + 128 * w;
      for (int i = 0; i < 256; ++i) dst[i] += y[i];
    }
    std::memcpy(out, overlap, 1024 * sizeof(float));
    std::memcpy(overlap, overlap + 1024, 1024 * sizeof(float));
    std::memset(overlap + 1024, 0, 1024 * sizeof(float));
    return 0;
  }
  // The long shapes: the transform straight from the coefficients, then the windowing and the
  // overlap-add in one pass.
  if (!h->windows_built) InitBlock(h);
  if (*shape_cur > 1 || *shape_prev > 1) return 1;
  const float* rise = window_sequence == LONG_STOP ? h->trans[*shape_prev] : long_part(h, *shape_prev);
  const float* fall = window_sequence == LONG_START ? h->trans[*shape_cur] : long_part(h, *shape_cur);
  // The transform with its post-twiddle straight into the windowing and overlap-add (the samples
  // of ITransformFrom and window_overlap).
  if (!h->fft_built) fft_tables(h);
  simd::imdct_long_window(h, coef, out, overlap, rise, fall);
  *shape_prev = *shape_cur;
  if (window_sequence == LONG_START) h->short_block_start = 0;
  return 0;
}

}  // namespace qvx_aac_dec
