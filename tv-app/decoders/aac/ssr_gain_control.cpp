// SSR (scalable sampling rate) synthesis: the spectrum of a channel is split into four PQF bands,
// each band goes through its own inverse MDCT and windowing, its gain is compensated with the
// gain-control data of the current and previous frame, the bands are overlap-added and the
// inverse four-band polyphase quadrature filter joins them into 1024 samples. All state (the
// previous gain data, band overlaps and PQF histories) belongs to the decoder handle, so the
// main and sub players can decode SSR at the same time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "tv-app/decoders/aac/aac_decoder.h"

namespace qvx_aac_dec {

namespace {

// First half of the 96-tap PQF prototype of ISO/IEC 13818-7 (mirrored: c(n) = c(95 - n)).
const double kPqfHalf[48] = {
    1.2206911375946939E-05,  1.7261986723798209E-05,  1.2300093657077942E-05,  -1.0833943097791965E-05,
    -5.7772498639901686E-05, -1.2764767618947719E-04, -2.0965186675013334E-04, -2.8166673689263850E-04,
    -3.1234860429017460E-04, -2.6738519958452353E-04, -1.1949424681824722E-04, 1.3965139412648678E-04,
    4.8864136409185725E-04,  8.7044629275148344E-04,  1.1949430269934793E-03,  1.3519708175026700E-03,
    1.2346314373964412E-03,  7.6953209114159191E-04,  -5.2242432579537141E-05, -1.1516092887213454E-03,
    -2.3538469841711277E-03, -3.4033123072127277E-03, -4.0028551071986133E-03, -3.8745415659693259E-03,
    -2.8321073426874310E-03, -8.5038892323704195E-04, 1.8856751185350931E-03,  4.9688741735340923E-03,
    7.8056704536795926E-03,  9.7027909685901654E-03,  9.9960423120166159E-03,  8.2019366335594487E-03,
    4.1642072876103365E-03,  -1.8364453822737758E-03, -9.0384863094167686E-03, -1.6241528177129844E-02,
    -2.1939551286300665E-02, -2.4533179947088161E-02, -2.2591663337768787E-02, -1.5122066420044672E-02,
    -1.7971713448186293E-03, 1.6903413428575379E-02,  3.9672315874127042E-02,  6.4487527248102796E-02,
    8.8850025474701726E-02,  0.1101132906105560,      0.1258540205143761,      0.1342239368467012};

constexpr int kTaps = 24;  // prototype taps per polyphase branch (96 / 4)

struct BandGain {
  int32_t count;
  int32_t loc[8];
  float gain[8];
};

// Sums the power series, deriving each term from the one before by the factor (x / 2k)^2, and
// stops once a term no longer matters at double precision scale. x = 0 gives 1 after one step.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// Writes the rising half of a Kaiser-Bessel-derived window as the square root of a running sum.
// The total takes in half + 1 symmetric values, so w[i]^2 + w[half - 1 - i]^2 = 1, which
// overlap-add relies on. half must not exceed 256, the room in kaiser.
void kbd_half(float* w, int half, double alpha) {
  double kaiser[257], total = 0.0, acc = 0.0;
  for (int i = 0; i <= half; ++i) {
    double r = (i - half / 2.0) / (half / 2.0);
    kaiser[i] = bessel_i0(M_PI * alpha * std::sqrt(std::max(0.0, 1.0 - r * r)));
    total += kaiser[i];
  }
  for (int i = 0; i < half; ++i) {
    acc += kaiser[i];
    w[i] = static_cast<float>(std::sqrt(acc / total));
  }
}

}  // namespace

// Only prev, overlap and hist carry signal from frame to frame, separately for each channel.
// band_spec, band_time, band_out and acc are scratch shared by the channels, so calls on one state
// must not run at the same time.
struct SsrState {
  int built;
  float sine_long[256], kbd_long[256], sine_short[32], kbd_short[32];
  float cos_long[2048], cos_short[256];  // cos(2 pi m / 4N) for N = 512 and 64
  float synth[4][96];                     // synthesis filters of the four bands
  BandGain prev[kSlots][4];
  float overlap[kSlots][4][256];
  // Newest sample first: entry l is the band sample from l steps ago.
  float hist[kSlots][4][kTaps];
  float band_spec[4][256];
  float band_time[512];
  float band_out[4][256];
  float acc[512];
};

const double* ssr_pqf_prototype_half() { return kPqfHalf; }

// The parentheses zero the whole struct, so built starts at 0 and the histories start silent.
// Returns null when memory runs out, which gain_control answers with 1.
SsrState* ssr_create() { return new (std::nothrow) SsrState(); }
void ssr_destroy(SsrState* s) { delete s; }

// Clears the signal history but keeps the tables and built, since they don't depend on the stream.
void ssr_reset(SsrState* s) {
  if (!s) return;
  std::memset(s->prev, 0, sizeof(s->prev));
  std::memset(s->overlap, 0, sizeof(s->overlap));
  std::memset(s->hist, 0, sizeof(s->hist));
}

namespace {

void build(SsrState* s) {
  for (int n = 0; n < 256; ++n) s->sine_long[n] = static_cast<float>(std::sin((n + 0.5) * M_PI / 512.0));
  for (int n = 0; n < 32; ++n) s->sine_short[n] = static_cast<float>(std::sin((n + 0.5) * M_PI / 64.0));
  kbd_half(s->kbd_long, 256, 4.0);
  kbd_half(s->kbd_short, 32, 6.0);
  for (int m = 0; m < 2048; ++m) s->cos_long[m] = static_cast<float>(std::cos(2.0 * M_PI * m / 2048.0));
  for (int m = 0; m < 256; ++m) s->cos_short[m] = static_cast<float>(std::cos(2.0 * M_PI * m / 256.0));
  // g_j(n) = 4 c(n) * 2 cos(pi (2n - 3)(2j + 1) / 16).
  for (int j = 0; j < 4; ++j)
    for (int n = 0; n < 96; ++n) {
      // The index folds at the middle: n = 48 reads entry 47 and n = 95 reads entry 0.
      double c = kPqfHalf[n < 48 ? n : 95 - n];
      s->synth[j][n] = static_cast<float>(4.0 * c * 2.0 * std::cos(M_PI * (2 * n - 3) * (2 * j + 1) / 16.0));
    }
  s->built = 1;
}

// x[n] = scale * sum_k X[k] cos(2 pi / N (n + N/4 + 1/2)(k + 1/2)), N = 2 * half.
void band_imdct(const SsrState* s, const float* X, int half, float* x) {
  // Over the common denominator 4N the cosine's argument becomes the integer (2n + N/2 + 1)(2k +
  // 1), so a table of one full period replaces cos(). For N = 64, n = 0, k = 31 this is 33 * 63 =
  // 2079, and 2079 mod 256 = 31.
  const int N = 2 * half, mod = 4 * N;
  const float* tab = N == 512 ? s->cos_long : s->cos_short;
  const float scale = 2.0f / N;
  for (int n = 0; n < N; ++n) {
    const int a = 2 * n + N / 2 + 1;
    double sum = 0;
    for (int k = 0; k < half; ++k) sum += X[k] * tab[(a * (2 * k + 1)) % mod];
    x[n] = static_cast<float>(sum) * scale;
  }
}

// Gain modification over one segment: the function starts at the first point's gain, moves over
// the 8 samples after each point to the next point's gain (1.0 after the last one) by
// interpolating base-2 logarithms, and holds the next point's gain elsewhere.
void gc_fmd(const BandGain& g, int length, float* f) {
  // The floor is log2(1e-20) and keeps a zero gain from becoming minus infinity.
  auto lg = [](float v) { return v <= 1e-20f ? -66.43856 : std::log2(static_cast<double>(v)); };
  // p only moves forward as n grows, so the points must be in ascending order of loc.
  int p = 0;
  for (int n = 0; n < length; ++n) {
    while (p < g.count && n >= g.loc[p] + 8) ++p;
    if (p >= g.count) {
      f[n] = 1.0f;
    } else if (n < g.loc[p]) {
      f[n] = g.gain[p];
    } else {
      // d runs from 0 to 7, because the loop above drops a point 8 samples after its location.
      // With one point of gain 4 at 16, samples 0 to 15 get 4, sample 20 gets 2^((4 * 2 + 4 * 0) /
      // 8) = 2, and from 24 on the gain is 1.
      const int d = n - g.loc[p];
      const float next = p + 1 < g.count ? g.gain[p + 1] : 1.0f;
      f[n] = static_cast<float>(std::exp2(((8 - d) * lg(g.gain[p]) + d * lg(next)) / 8.0));
    }
  }
}

BandGain band_gain(const GainControlData& gc, int band, int window) {
  BandGain g{};
  // Band 0 carries no gain data, and bands from max_band up were not sent in this frame, so
  // entries left in gc by an earlier frame must not be read for them.
  if (band >= gc.max_band || band == 0) return g;
  g.count = std::min(gc.adjust_num[band][window], 7);
  for (int i = 0; i < g.count; ++i) {
    // Locations are coded in steps of 8 samples: the largest 5-bit code, 31, gives 248, whose ramp
    // ends exactly at the end of a 256-sample segment.
    g.loc[i] = gc.aloccode[band][window][i] * 8;
    // Level code 4 means unity, 6 gives a gain of 4 and 0 gives 1/16. The result is above zero for
    // every 4-bit code, so it can be divided by.
    g.gain[i] = std::exp2f(static_cast<float>(gc.alevcode[band][window][i] - 4));
  }
  return g;
}

void ones(float* f, int n) {
  for (int i = 0; i < n; ++i) f[i] = 1.0f;
}

}  // namespace

int32_t unpac_gaincontrol_data(DecoderHandle* h, Slot* ch, int32_t window_sequence) {
  static const int kWindows[4] = {1, 2, 8, 2};
  // Bits per location for the first window and for the later ones, matched to segment length in
  // steps of 8: 5 bits for 256 samples, 4 for 112 and 2 for 32.
  static const int kLocBits[4][2] = {{5, 0}, {4, 2}, {2, 2}, {4, 5}};
  if (window_sequence < 0 || window_sequence > 3) return 1;
  GainControlData& gc = ch->gc;
  for (int w = 0; w < 8; ++w) gc.adjust_num[0][w] = 0;
  int ok;
  // Ranges from 1 to 4. The loop starts at band 1, so a value of 1 means that no gain points
  // follow.
  gc.max_band = static_cast<int32_t>(get_value(h, 2, &ok)) + 1;
  if (!ok) return 1;
  for (int b = 1; b < gc.max_band; ++b) {
    for (int w = 0; w < kWindows[window_sequence]; ++w) {
      // Three bits allow at most 7 points, which fit the 8 entries of BandGain.
      gc.adjust_num[b][w] = static_cast<int32_t>(get_value(h, 3, &ok));
      if (!ok) return 1;
      for (int a = 0; a < gc.adjust_num[b][w]; ++a) {
        gc.alevcode[b][w][a] = static_cast<int32_t>(get_value(h, 4, &ok));
        if (!ok) return 1;
        gc.aloccode[b][w][a] = static_cast<int32_t>(get_value(h, kLocBits[window_sequence][w == 0 ? 0 : 1], &ok));
        if (!ok) return 1;
      }
    }
  }
  return 0;
}

// Turns 1024 coefficients into 1024 samples for one channel. The slot's gc must already hold this
// frame's gain data, and frames must come in order because each completes the overlap of the one
// before. The checks that return 1 come before any change to the channel's history.
int32_t gain_control(DecoderHandle* h, const float* coef, uint8_t shape_prev, uint8_t shape_cur,
                     int32_t window_sequence, int32_t channel, float* out) {
  SsrState* s = h->ssr;
  if (!s || channel < 0 || channel >= kSlots || window_sequence < 0 || window_sequence > 3) return 1;
  if (!s->built) build(s);
  if (shape_cur > 1) {
    std::fprintf(stderr, "Window Shape Data Error !  %d \n", shape_cur);
    return 1;
  }
  if (window_sequence == LONG_STOP && shape_prev > 1) {
    std::fprintf(stderr, "previous_wnd_shape type error !! :%d \n", shape_prev);
    shape_prev = 0;
  }
  // An invalid previous shape falls back to the sine window, whereas an invalid current shape
  // fails the call.
  if (shape_prev > 1) shape_prev = 0;
  const int bands = static_cast<int>(h->items[8] >= 1 && h->items[8] <= 4 ? h->items[8] : 4);
  const GainControlData& gc = h->slot[channel].gc;
  // Bands beyond the configured number stay silent, and the inverse PQF below still reads all
  // four.
  std::memset(s->band_out, 0, sizeof(s->band_out));
  const bool is_short = window_sequence == EIGHT_SHORT;
  // Split into the four bands; odd bands are frequency-inverted.
  for (int b = 0; b < 4; ++b) {
    if (!is_short) {
      // Band 1 starts with coef[511] and ends with coef[256].
      for (int k = 0; k < 256; ++k) s->band_spec[b][k] = coef[256 * b + ((b & 1) ? 255 - k : k)];
    } else {
      // Short spectra are stored window by window, 32 lines per band: window 2 of band 1 starts
      // with coef[256 + 32 + 31] = coef[319], kept at band_spec[1][64].
      for (int w = 0; w < 8; ++w)
        for (int k = 0; k < 32; ++k) s->band_spec[b][32 * w + k] = coef[128 * w + 32 * b + ((b & 1) ? 31 - k : k)];
    }
  }
  // The previous shape selects the rising slope and the current one the falling slope, so that
  // both halves meeting in an overlap use the same window shape.
  const float* long_prev = shape_prev ? s->kbd_long : s->sine_long;
  const float* long_cur = shape_cur ? s->kbd_long : s->sine_long;
  const float* short_prev = shape_prev ? s->kbd_short : s->sine_short;
  const float* short_cur = shape_cur ? s->kbd_short : s->sine_short;
  // The window whose gain data also covers the first part of the next frame, where the two frames
  // overlap.
  const int last_window = window_sequence == ONLY_LONG ? 0 : window_sequence == EIGHT_SHORT ? 7 : 1;
  float window[512], comp[512];
  for (int b = 0; b < bands; ++b) {
    const BandGain prev = s->prev[channel][b];
    float* acc = s->acc;
    if (!is_short) {
      band_imdct(s, s->band_spec[b], 256, s->band_time);
      switch (window_sequence) {
        case ONLY_LONG:
          for (int n = 0; n < 256; ++n) {
            window[n] = long_prev[n];
            window[256 + n] = long_cur[255 - n];
          }
          gc_fmd(prev, 256, comp);
          gc_fmd(band_gain(gc, b, 0), 256, comp + 256);
          break;
        case LONG_START:
          // The segments are 256 rising, 112 flat, 32 falling and 112 zero, which add up to 512;
          // the gain segments below use the same borders.
          for (int n = 0; n < 256; ++n) window[n] = long_prev[n];
          ones(window + 256, 112);
          for (int n = 0; n < 32; ++n) window[368 + n] = short_cur[31 - n];
          for (int n = 400; n < 512; ++n) window[n] = 0.0f;
          gc_fmd(prev, 256, comp);
          gc_fmd(band_gain(gc, b, 0), 112, comp + 256);
          gc_fmd(band_gain(gc, b, 1), 32, comp + 368);
          // comp is not initialised, so it needs a valid divisor even where the window is zero.
          ones(comp + 400, 112);
          break;
        default:  // LONG_STOP
          // Mirror image of LONG_START: 112 zero, 32 rising, 112 flat, 256 falling. Only the 32
          // rising samples overlap signal from the previous frame, so prev is applied to them
          // alone.
          for (int n = 0; n < 112; ++n) window[n] = 0.0f;
          for (int n = 0; n < 32; ++n) window[112 + n] = short_prev[n];
          ones(window + 144, 112);
          for (int n = 0; n < 256; ++n) window[256 + n] = long_cur[255 - n];
          ones(comp, 112);
          gc_fmd(prev, 32, comp + 112);
          gc_fmd(band_gain(gc, b, 0), 112, comp + 144);
          gc_fmd(band_gain(gc, b, 1), 256, comp + 256);
          break;
      }
      for (int n = 0; n < 512; ++n) acc[n] = s->band_time[n] * window[n] / comp[n];
    } else {
      // The short windows are added into acc, and samples 0 to 111 and 400 to 511 are touched by
      // none of them.
      std::memset(acc, 0, sizeof(s->acc));
      for (int w = 0; w < 8; ++w) {
        float x[64];
        band_imdct(s, s->band_spec[b] + 32 * w, 32, x);
        const float* rise = w == 0 ? short_prev : short_cur;
        // Overlapping halves must be divided by the same curve: the second half of window 2 and
        // the first half of window 3 both start at acc[208] and both use the data of window 2.
        gc_fmd(w == 0 ? prev : band_gain(gc, b, w - 1), 32, comp);
        gc_fmd(band_gain(gc, b, w), 32, comp + 32);
        for (int n = 0; n < 32; ++n) {
          acc[112 + 32 * w + n] += x[n] * rise[n] / comp[n];
          acc[112 + 32 * w + 32 + n] += x[32 + n] * short_cur[31 - n] / comp[32 + n];
        }
      }
    }
    for (int n = 0; n < 256; ++n) s->band_out[b][n] = s->overlap[channel][b][n] + acc[n];
    // Replaces the stored half only after the line above has used it.
    std::memcpy(s->overlap[channel][b], acc + 256, 256 * sizeof(float));
    // Saved last, since this frame's first segment still needed the previous data.
    s->prev[channel][b] = band_gain(gc, b, last_window);
  }
  // Inverse PQF: y[4m + i] = sum_j sum_l u_j[m - l] g_j(i + 4l).
  for (int m = 0; m < 256; ++m) {
    for (int b = 0; b < 4; ++b) {
      float* hb = s->hist[channel][b];
      // The regions overlap, hence memmove. The history carries on from the last call, so the
      // filter runs across frame borders without a break.
      std::memmove(hb + 1, hb, (kTaps - 1) * sizeof(float));
      hb[0] = s->band_out[b][m];
    }
    for (int i = 0; i < 4; ++i) {
      // Each step takes one new sample per band and gives four outputs, each using every fourth
      // tap: m = 10, i = 2 writes out[42] from taps 2, 6, up to 94.
      float y = 0.0f;
      for (int b = 0; b < 4; ++b) {
        const float* hb = s->hist[channel][b];
        const float* g = s->synth[b];
        for (int l = 0; l < kTaps; ++l) y += hb[l] * g[i + 4 * l];
      }
      out[4 * m + i] = y;
    }
  }
  return 0;
}

}  // namespace qvx_aac_dec
