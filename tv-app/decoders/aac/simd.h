// Kernels of the hot paths (FFT, windowing, overlap-add, PCM conversion, the SBR banks and adjuster) with a plain version
// and, on x86-64, SSE2 and AVX2 versions picked once by what the processor supports. The
// plain versions stay callable so tests can compare each optimised kernel with them.
#pragma once

#include <cstdint>

struct SbrDctTables;

namespace qvx_aac_dec {
struct DecoderHandle;
}

namespace qvx_aac_dec::simd {

enum class Level { Plain = 0, Sse2 = 1, Avx2 = 2 };

// The level in use (the best the processor supports unless forced for a test).
Level level();
void force_level(Level l);  // clamps to what the processor supports
// Whether the AVX2 level is in use on a processor with BMI2 (the spectral decoding's shifts).
bool has_bmi2();

// data[i] *= rise[i] for i < left; data[left + i] *= fall[right - 1 - i] for i < right.
void window_rise_fall(float* data, const float* rise, int left, const float* fall, int right);
// out[i] = overlap[i] + y[i].
void add_overlap(float* out, const float* overlap, const float* y, int n);
// The long block's windowing and overlap-add in one pass, for i < n (a multiple of 8):
// out[i] = overlap[i] + y[i] * rise[i], then overlap[i] = y[n + i] * fall[n - 1 - i].
void window_overlap(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n);
// Complex FFT of n (64 or 512) interleaved points, negative exponent, unscaled, in place.
void fft(DecoderHandle* h, float* data, int n);
// The same on data already in bit-reversed order.
void fft_reordered(DecoderHandle* h, float* data, int n);
// Rounds (halves away from zero) and saturates n floats into int16 at out with the given stride.
void to_pcm16(const float* in, int n, int16_t* out, int stride);
// The inverse MDCT's twiddles around its quarter-length FFT, for M coefficients (Q = M / 2 complex
// points, tc / ts the Q twiddles, rev the Q-point bit reversal). imdct_pre turns data[0..M) into
// z in bit-reversed order; imdct_post turns the FFT's output z into the 2M unwindowed samples.
void imdct_pre(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M);
void imdct_post(float* data, const float* z, const float* tc, const float* ts, int M, float scale);
// The pre-twiddle and the FFT together, for M (128 or 1024) coefficients: the z of imdct_pre
// followed by fft_reordered(h, z, M / 2) at the same level.
void imdct_pre_fft(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev,
                   int M);
// A long block's post-twiddle, windowing and overlap-add in one pass, for M (a multiple of 32, at
// most 1024) coefficients: the samples of imdct_post into y followed by
// window_overlap(out, overlap, y, rise, fall, M), without y.
void imdct_post_window(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M, float scale,
                       const float* rise, const float* fall);
// A long block's whole synthesis from its 1024 coefficients, with h's 2048-point tables and h->cplx
// as the FFT's work area: imdct_pre_fft into h->cplx, then imdct_post_window with the scale 2 / 2048,
// at the same level.
void imdct_long_window(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                       const float* fall);
// Two channels into interleaved int16 (out[2i] from l[i], out[2i + 1] from r[i]), rounded and
// saturated as to_pcm16 does.
void to_pcm16_pair(const float* l, const float* r, int n, int16_t* out);
// Up to eight channels into interleaved int16 (out[i * channels + c] from in[c][i]), rounded and
// saturated as to_pcm16 does.
void to_pcm16_channels(const float* const* in, int channels, int n, int16_t* out);
// out[r] = mt[r] x[0] + mt[stride + r] x[1] + ... + mt[(n - 1) stride + r] x[n - 1], added in that
// order, for r < rows (a multiple of 8): a matrix stored column by column times a vector (the SBR
// banks' transforms, all outputs of a slot at once).
void column_sums(const float* mt, int stride, const float* x, int n, int rows, float* out);
// The SBR synthesis window over the 1280 values of v and the 640 of c, into 64 samples:
// out[n] = v[n] c[n] + v[192 + n] c[64 + n], then for j = 1..4
// out[n] += v[256 j + n] c[128 j + n] + v[256 j + 192 + n] c[128 j + 64 + n].
void synthesis_window(const float* v, const float* c, float* out);
// The SBR analysis window over the 320 values of x and w, into 64 sums: u[n] = x[n] w[n], then
// for j = 1..4 u[n] += x[n + 64 j] w[n + 64 j].
void analysis_window(const float* x, const float* w, float* u);
// The SBR synthesis's 64-point DCT-II, y[m] = 1/32 sum_k x[k] cos(pi (k + 0.5) m / 64) for m < 64,
// by the factorisation SbrDctTables describes (every level gives the same values to the bit).
void sbr_dct64(const SbrDctTables* t, const float* x, float* y);
// The SBR envelope adjuster's loops over the bands of one slot:
// acc[i] += x[i] * x[i];
void add_squares(float* acc, const float* x, int n);
// out[i] = w[4] * cur[i] + w[0] * h0[i] + w[1] * h1[i] + w[2] * h2[i] + w[3] * h3[i], in that order
// (the gain and noise-level smoothing over the four previous slots);
void smooth(float* out, const float* cur, const float* const hist[4], const float w[5], int n);
// y[i] *= g[i].
void multiply(float* y, const float* g, int n);
// A channel pair into one interleaved array and back (the SBR stage's input and output):
// out[2i] = a[i], out[2i + 1] = b[i]; and a[i] = in[2i], b[i] = in[2i + 1], for i < n.
void interleave2(const float* a, const float* b, int n, float* out);
void deinterleave2(const float* in, int n, float* a, float* b);

namespace plain {
void window_rise_fall(float* data, const float* rise, int left, const float* fall, int right);
void add_overlap(float* out, const float* overlap, const float* y, int n);
void window_overlap(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n);
void to_pcm16(const float* in, int n, int16_t* out, int stride);
void imdct_pre(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M);
void imdct_post(float* data, const float* z, const float* tc, const float* ts, int M, float scale);
void imdct_pre_fft(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev,
                   int M);
void imdct_post_window(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M, float scale,
                       const float* rise, const float* fall);
void imdct_long_window(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                       const float* fall);
void to_pcm16_pair(const float* l, const float* r, int n, int16_t* out);
void to_pcm16_channels(const float* const* in, int channels, int n, int16_t* out);
void column_sums(const float* mt, int stride, const float* x, int n, int rows, float* out);
void synthesis_window(const float* v, const float* c, float* out);
void analysis_window(const float* x, const float* w, float* u);
void sbr_dct64(const SbrDctTables* t, const float* x, float* y);
void add_squares(float* acc, const float* x, int n);
void smooth(float* out, const float* cur, const float* const hist[4], const float w[5], int n);
void multiply(float* y, const float* g, int n);
void interleave2(const float* a, const float* b, int n, float* out);
void deinterleave2(const float* in, int n, float* a, float* b);
}  // namespace plain

namespace x86 {
void window_rise_fall_sse2(float* data, const float* rise, int left, const float* fall, int right);
void window_rise_fall_avx2(float* data, const float* rise, int left, const float* fall, int right);
void add_overlap_sse2(float* out, const float* overlap, const float* y, int n);
void add_overlap_avx2(float* out, const float* overlap, const float* y, int n);
void window_overlap_sse2(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n);
void window_overlap_avx2(float* out, float* overlap, const float* y, const float* rise, const float* fall, int n);
void fft_sse2(DecoderHandle* h, float* data, int n);
void fft_avx2(DecoderHandle* h, float* data, int n);
void fft_reordered_sse2(DecoderHandle* h, float* data, int n);
void fft_reordered_avx2(DecoderHandle* h, float* data, int n);
void to_pcm16_sse2(const float* in, int n, int16_t* out, int stride);
void to_pcm16_avx2(const float* in, int n, int16_t* out, int stride);
void imdct_pre_sse2(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M);
void imdct_pre_avx2(float* z, const float* data, const float* tc, const float* ts, const uint16_t* rev, int M);
void imdct_post_sse2(float* data, const float* z, const float* tc, const float* ts, int M, float scale);
void imdct_post_avx2(float* data, const float* z, const float* tc, const float* ts, int M, float scale);
void imdct_pre_fft_sse2(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts,
                        const uint16_t* rev, int M);
void imdct_pre_fft_avx2(DecoderHandle* h, float* z, const float* data, const float* tc, const float* ts,
                        const uint16_t* rev, int M);
void imdct_post_window_sse2(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M,
                            float scale, const float* rise, const float* fall);
void imdct_post_window_avx2(float* out, float* overlap, const float* z, const float* tc, const float* ts, int M,
                            float scale, const float* rise, const float* fall);
void imdct_long_window_sse2(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                            const float* fall);
void imdct_long_window_avx2(DecoderHandle* h, const float* coef, float* out, float* overlap, const float* rise,
                            const float* fall);
void to_pcm16_pair_sse2(const float* l, const float* r, int n, int16_t* out);
void to_pcm16_pair_avx2(const float* l, const float* r, int n, int16_t* out);
void to_pcm16_channels_sse2(const float* const* in, int channels, int n, int16_t* out);
void to_pcm16_channels_avx2(const float* const* in, int channels, int n, int16_t* out);
void column_sums_sse2(const float* mt, int stride, const float* x, int n, int rows, float* out);
void column_sums_avx2(const float* mt, int stride, const float* x, int n, int rows, float* out);
void synthesis_window_sse2(const float* v, const float* c, float* out);
void synthesis_window_avx2(const float* v, const float* c, float* out);
void analysis_window_sse2(const float* x, const float* w, float* u);
void analysis_window_avx2(const float* x, const float* w, float* u);
void sbr_dct64_sse2(const SbrDctTables* t, const float* x, float* y);
void sbr_dct64_avx2(const SbrDctTables* t, const float* x, float* y);
void add_squares_sse2(float* acc, const float* x, int n);
void add_squares_avx2(float* acc, const float* x, int n);
void smooth_sse2(float* out, const float* cur, const float* const hist[4], const float w[5], int n);
void smooth_avx2(float* out, const float* cur, const float* const hist[4], const float w[5], int n);
void multiply_sse2(float* y, const float* g, int n);
void multiply_avx2(float* y, const float* g, int n);
void interleave2_sse2(const float* a, const float* b, int n, float* out);
void interleave2_avx2(const float* a, const float* b, int n, float* out);
void deinterleave2_sse2(const float* in, int n, float* a, float* b);
void deinterleave2_avx2(const float* in, int n, float* a, float* b);
}  // namespace x86

}  // namespace qvx_aac_dec::simd
