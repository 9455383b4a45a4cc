// The AAC decoder's SSR synthesis: gain_control_data(), the four band transforms of 256 (or
// eight of 32) coefficients each, gain compensation from the previous and the current frame's
// gain functions, overlap-add per band, and the four-band polyphase synthesis that joins the
// bands into 1024 samples.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "disc-writer/audio-codecs/aac/aacd_block.h"

namespace tolva::aacd {

namespace {

constexpr int kTaps = 96;

// Magnitude at w of the 96-tap Kaiser-windowed low-pass with cutoff wc, unit gain at 0.
double prototype(double wc, double* h) {
  constexpr double kBeta = 8.0;
  const double mid = (kTaps - 1) / 2.0;
  double dc = 0;
  for (int n = 0; n < kTaps; ++n) {
    const double t = n - mid, r = t / mid;
    const double sinc = wc / M_PI * (t == 0 ? 1.0 : std::sin(wc * t) / (wc * t));
    h[n] = sinc * bessel_i0(kBeta * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(kBeta);
    dc += h[n];
  }
  for (int n = 0; n < kTaps; ++n) h[n] /= dc;
  double re = 0, im = 0;
  for (int n = 0; n < kTaps; ++n) re += h[n] * std::cos(M_PI / 8 * n), im -= h[n] * std::sin(M_PI / 8 * n);
  return std::sqrt(re * re + im * im);
}

// The polyphase synthesis filters: a 96-tap prototype whose response at the band edge pi/8 is
// 1/sqrt(2) (adjacent bands then add up in power), cosine-modulated to the four bands.
void build_synthesis(GainControlSpace* gc) {
  double h[kTaps];
  double lo = M_PI / 16, hi = M_PI / 4;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (prototype(mid, h) < M_SQRT1_2 ? lo : hi) = mid;
  }
  prototype((lo + hi) / 2, h);
  for (int k = 0; k < 4; ++k)
    for (int n = 0; n < kTaps; ++n) {
      const double phase = (2 * k + 1) * M_PI / 8 * (n - (kTaps - 1) / 2.0) - ((k & 1) ? -1 : 1) * M_PI / 4;
      gc->synthesis[k][n] = float(2 * h[n] * std::cos(phase));
    }
}

void build_windows(GainControlSpace* gc) {
  for (int i = 0; i < 256; ++i) gc->sine_long[i] = std::sin((i + 0.5f) * 3.1415927f / 512);
  for (int i = 0; i < 32; ++i) gc->sine_short[i] = std::sin((i + 0.5f) * 3.1415927f / 64);
  kbd(gc->kbd_long, 256, 4);
  kbd(gc->kbd_short, 32, 6);
  for (int shape = 0; shape < 2; ++shape) start_stop_window(gc->start_stop[shape], shape ? gc->kbd_short : gc->sine_short, 32, 256);
}

// The gain function of one gain window of `length` samples from its adjustments: before the
// first location the product of every level, after the last 1, and each change spread over the
// 8 samples from its location in the log domain.
void window_gain(const GainControlData& d, int band, int w, float* fmd, int length) {
  const int count = d.adjust_num[band][w];
  double level[9];
  int loc[8];
  level[count] = 0;  // log2 of the gain after the last location
  for (int j = count - 1; j >= 0; --j) level[j] = level[j + 1] + (int(d.alevcode[band][w][j]) - 4);
  for (int j = 0; j < count; ++j) loc[j] = d.aloccode[band][w][j] * 8;
  int j = 0;
  for (int n = 0; n < length; ++n) {
    while (j < count && n >= loc[j] + 8) ++j;
    double lg = level[j];
    if (j < count && n >= loc[j]) {
      const double t = double(n - loc[j] + 1) / 8;
      lg = level[j] + (level[j + 1] - level[j]) * t;
    }
    fmd[n] = float(std::exp2(lg));
  }
}

// The frame's gain function over its 256 band samples, gain window by gain window.
void frame_gain(const GainControlData& d, int band, int seq, float* fmd) {
  if (band == 0 || band >= d.bands) {
    for (int n = 0; n < 256; ++n) fmd[n] = 1.0f;
    return;
  }
  switch (seq) {
    case ONLY_LONG: window_gain(d, band, 0, fmd, 256); break;
    case LONG_START:
      window_gain(d, band, 0, fmd, 224);
      window_gain(d, band, 1, fmd + 224, 32);
      break;
    case EIGHT_SHORT:
      for (int w = 0; w < 8; ++w) window_gain(d, band, w, fmd + 32 * w, 32);
      break;
    default:
      window_gain(d, band, 0, fmd, 32);
      window_gain(d, band, 1, fmd + 32, 224);
      break;
  }
}

}  // namespace

int32_t unpac_gaincontrol_data(GainControlData* d, SA* sa, int32_t seq) {
  if (seq < 0 || seq > 3) return 1;
  static constexpr int kWindows[4] = {1, 2, 8, 2};
  static constexpr int kLocBits[4][2] = {{5, 5}, {4, 2}, {2, 2}, {4, 5}};
  bool ok = true;
  std::memset(d, 0, sizeof(*d));
  d->bands = int32_t(SA_GetBitsChecked(sa, 2, &ok)) + 1;
  for (int b = 1; b < d->bands; ++b)
    for (int w = 0; w < kWindows[seq]; ++w) {
      const int n = int(SA_GetBitsChecked(sa, 3, &ok));
      d->adjust_num[b][w] = uint8_t(n);
      const int loc_bits = kLocBits[seq][w == 0 ? 0 : 1];
      for (int j = 0; j < n; ++j) {
        d->alevcode[b][w][j] = uint8_t(SA_GetBitsChecked(sa, 4, &ok));
        d->aloccode[b][w][j] = uint8_t(SA_GetBitsChecked(sa, loc_bits, &ok));
      }
    }
  return ok ? 0 : 1;
}

int32_t gain_control(BlockData* b, uint32_t band_count, ChannelSlot* ch, int32_t slot, float* out) {
  const int seq = ch->ics.window_sequence;
  const int shape = ch->ics.window_shape, prev_shape = ch->shape_prev;
  if (seq > 3 || shape > 1 || prev_shape > 1 || slot < 0 || slot >= kSlots) return 1;
  BuildWindows(b);
  GainControlSpace* gc = &b->gc;
  if (!gc->built) {
    build_synthesis(gc);
    build_windows(gc);
    std::memset(gc->overlap, 0, sizeof(gc->overlap));
    std::memset(gc->delay, 0, sizeof(gc->delay));
    for (auto& s : gc->prev_fmd)
      for (auto& band : s) std::fill(std::begin(band), std::end(band), 1.0f);
    gc->built = 1;
  }
  const int bands = int(std::clamp<uint32_t>(band_count, 1, 4));
  const float* long_w[2] = {gc->sine_long, gc->kbd_long};
  const float* short_w[2] = {gc->sine_short, gc->kbd_short};
  const bool short_placement = b->short_placement != 0;
  float band_out[4][256] = {};
  for (int band = 0; band < bands; ++band) {
    float* ov = gc->overlap[slot][band];
    float* prev = gc->prev_fmd[slot][band];
    float fmd[256];
    frame_gain(ch->gcd, band, seq, fmd);
    float coef[256], y[512];
    const bool reversed = band & 1;
    if (seq != EIGHT_SHORT) {
      for (int k = 0; k < 256; ++k) coef[k] = ch->spec[256 * band + (reversed ? 255 - k : k)];
      imdct(b, coef, y, 512);
      const float* rise = seq == LONG_STOP ? gc->start_stop[prev_shape] : long_w[prev_shape];
      const float* fall = seq == LONG_START ? gc->start_stop[shape] : long_w[shape];
      const float g0 = fmd[0];
      for (int n = 0; n < 256; ++n) {
        band_out[band][n] = ov[n] + y[n] * rise[n] / (prev[n] * g0);
        ov[n] = y[256 + n] * fall[255 - n] / fmd[n];
      }
      std::memset(ov + 256, 0, 256 * sizeof(float));
    } else {
      const int p = short_placement ? 128 : 112;
      int w_prev_shape = prev_shape;
      for (int w = 0; w < 8; ++w) {
        for (int k = 0; k < 32; ++k) coef[k] = ch->spec[128 * w + 32 * band + (reversed ? 31 - k : k)];
        imdct(b, coef, y, 64);
        const float* before = w == 0 ? prev + 224 : fmd + 32 * (w - 1);
        const float* now = fmd + 32 * w;
        float* o = ov + p + 32 * w;
        for (int n = 0; n < 32; ++n) {
          o[n] += y[n] * short_w[w_prev_shape][n] / (before[n] * now[0]);
          o[32 + n] += y[32 + n] * short_w[shape][31 - n] / now[n];
        }
        w_prev_shape = shape;
      }
      std::memcpy(band_out[band], ov, 256 * sizeof(float));
      std::memmove(ov, ov + 256, 256 * sizeof(float));
      std::memset(ov + 256, 0, 256 * sizeof(float));
    }
    std::memcpy(prev, fmd, sizeof(fmd));
  }
  // Bands above the count keep a clear history, so that a larger count later starts clean.
  for (int band = bands; band < 4; ++band) {
    std::memset(gc->overlap[slot][band], 0, sizeof(gc->overlap[slot][band]));
    std::fill(std::begin(gc->prev_fmd[slot][band]), std::end(gc->prev_fmd[slot][band]), 1.0f);
  }
  // Polyphase synthesis: each step takes one sample of every band and gives four samples.
  float (*delay)[24] = gc->delay[slot];
  for (int m = 0; m < 256; ++m) {
    for (int k = 0; k < 4; ++k) {
      std::memmove(delay[k] + 1, delay[k], 23 * sizeof(float));
      delay[k][0] = band_out[k][m];
    }
    for (int r = 0; r < 4; ++r) {
      float acc = 0;
      for (int k = 0; k < 4; ++k) {
        const float* f = gc->synthesis[k];
        for (int j = 0; j < 24; ++j) acc += delay[k][j] * f[4 * j + r];
      }
      out[4 * m + r] = acc;
    }
  }
  if (seq == LONG_START) b->short_placement = 0;
  ch->shape_prev = uint8_t(shape);
  return 0;
}

}  // namespace tolva::aacd
