// The AAC decoder's PCM output: one frame's channel buffers as interleaved little-endian 16- or
// 24-bit PCM in each layout's order, or mixed down to stereo (or mono for mono sources).
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "disc-writer/audio-codecs/aac/aacd_block.h"
#include "disc-writer/audio-codecs/aac/aacd_pcm.h"

namespace tolva::aacd {

namespace {

constexpr float kMixCoef[4] = {0.70710677f, 0.5f, 0.35355338f, 0.0f};
constexpr float kStereoGain = 0.70710677f;
constexpr float kCentre = 0.70710677f;
// Columns: 3/2, 3/1 and 2/1, 3/0, 2/2, spare.
constexpr float kMonoCoef[4][5] = {{0.22654091f, 0.26975214f, 0.0f, 0.29289320f, 0.36939806f},
                                   {0.25f, 0.28571430f, 0.0f, 0.33333334f, 0.4f},
                                   {0.26975214f, 0.29819119f, 0.0f, 0.36939806f, 0.42488948f},
                                   {0.33333334f, 0.33333334f, 0.0f, 0.5f, 0.5f}};

struct Roles {
  const float *c = nullptr, *second = nullptr, *l = nullptr, *r = nullptr, *s = nullptr, *ls = nullptr,
              *rs = nullptr, *lfe = nullptr;
};

Roles roles_of(const QvaacdDecoder* h) {
  const ChannelOrder& o = h->order;
  const BlockData* b = h->block;
  auto t = [&](int slot) { return static_cast<const float*>(b->slot[slot].time); };
  Roles r;
  if (o.num_front_pair > 0) r.l = t(o.front_left[0]), r.r = t(o.front_right[0]);
  if (o.num_front_single > 0) r.c = t(o.front_single[0]);
  if (o.num_front_single > 1) r.second = t(o.front_single[1]);
  if (o.num_back_single > 0) r.s = t(o.back_single[0]);
  if (o.num_back_pair > 0) r.ls = t(o.back_left[0]), r.rs = t(o.back_right[0]);
  if (o.num_lfe > 0) r.lfe = t(o.lfe[0]);
  return r;
}

struct Writer {
  uint8_t* out;
  bool wide;
  void put(float v) {
    if (wide) {
      const int32_t s = Pcm24(v);
      out[0] = uint8_t(s);
      out[1] = uint8_t(s >> 8);
      out[2] = uint8_t(s >> 16);
      out += 3;
    } else {
      const int16_t s = Pcm16(v);
      out[0] = uint8_t(s);
      out[1] = uint8_t(uint16_t(s) >> 8);
      out += 2;
    }
  }
};

// n samples of one channel as 16-bit values, as Pcm16 gives them: NaN to 0, clipped, then
// rounded to nearest with ties to even (the processor's default rounding of cvtps2dq, which
// gives for values within the 16-bit range what Pcm16's double arithmetic gives).
}  // namespace

#if defined(__SSE2__)
namespace {
// Eight samples from s as 16-bit values.
inline __m128i pcm16x8(const float* s) {
  const __m128 hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
  __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4);
  a = _mm_and_ps(a, _mm_cmpord_ps(a, a));
  b = _mm_and_ps(b, _mm_cmpord_ps(b, b));
  a = _mm_max_ps(_mm_min_ps(a, hi), lo);
  b = _mm_max_ps(_mm_min_ps(b, hi), lo);
  return _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
}
}  // namespace
#endif

void ToPcm16(const float* __restrict s, int16_t* __restrict d, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), pcm16x8(s + i));
#endif
  for (; i < n; ++i) d[i] = Pcm16(s[i]);
}

namespace {

// C channels converted, then laid out a sample frame at a time (a little-endian processor's
// 16-bit values are the bytes as laid out).
template <int C>
size_t write_interleaved(const float* const* src, int n, uint8_t* __restrict out) {
  int16_t pcm[C][2048];
  for (int c = 0; c < C; ++c) ToPcm16(src[c], pcm[c], n);
  for (int i = 0; i < n; ++i) {
    int16_t f[C];
    for (int c = 0; c < C; ++c) f[c] = pcm[c][i];
    std::memcpy(out + size_t(i) * C * 2, f, sizeof f);
  }
  return size_t(n) * C * 2;
}

// Channels that go out unmixed, interleaved: each channel converted in a tight loop, then the
// samples laid out little-endian in the layout's order.
size_t write_planes(const float* const* src, int channels, int n, bool wide, uint8_t* out) {
  const size_t bps = wide ? 3 : 2;
  const size_t frame = size_t(channels) * bps;
  if (!wide) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (channels == 2) {
      // A pair: both channels converted, then interleaved eight samples at a time (a little-endian
      // processor's 16-bit lanes are the bytes as laid out).
      // Each eight samples of both converted as ToPcm16 converts them, in registers.
      int i = 0;
      for (; i + 8 <= n; i += 8) {
        const __m128i a = pcm16x8(src[0] + i), b = pcm16x8(src[1] + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(a, b));
      }
      for (; i < n; ++i) {
        const int16_t l = Pcm16(src[0][i]), r = Pcm16(src[1][i]);
        out[4 * i] = uint8_t(l);
        out[4 * i + 1] = uint8_t(uint16_t(l) >> 8);
        out[4 * i + 2] = uint8_t(r);
        out[4 * i + 3] = uint8_t(uint16_t(r) >> 8);
      }
      return size_t(n) * frame;
    }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (channels == 6) return write_interleaved<6>(src, n, out);
#endif
    int16_t pcm[2048];
    for (int c = 0; c < channels; ++c) {
      ToPcm16(src[c], pcm, n);
      uint8_t* __restrict o = out + size_t(c) * 2;
      for (int i = 0; i < n; ++i, o += frame) {
        o[0] = uint8_t(pcm[i]);
        o[1] = uint8_t(uint16_t(pcm[i]) >> 8);
      }
    }
    return size_t(n) * frame;
  }
  for (int c = 0; c < channels; ++c) {
    const float* __restrict s = src[c];
    uint8_t* __restrict o = out + size_t(c) * bps;
    for (int i = 0; i < n; ++i, o += frame) {
      const int32_t v = Pcm24(s[i]);
      o[0] = uint8_t(v);
      o[1] = uint8_t(v >> 8);
      o[2] = uint8_t(v >> 16);
    }
  }
  return size_t(n) * frame;
}

}  // namespace

size_t WritePcm(const QvaacdDecoder* h, int n, uint8_t* out) {
  const Roles r = roles_of(h);
  const int mode = h->audio_coding_mode;
  const float a = kMixCoef[h->prog_config.matrix_mixdown_idx_present ? h->prog_config.matrix_mixdown_idx & 3 : 0];
  Writer w{out, h->pcm24 == 1};
  const size_t bps = w.wide ? 3 : 2;
  if (h->mixdown && h->mc.nch < 2) {
    // Mono sources: the monaural writer. Modes 2, 3 and 16 come only from streams of two or
    // more channels; should they arrive here they give an average, never silence.
    const float* m = kMonoCoef[h->prog_config.matrix_mixdown_idx_present ? h->prog_config.matrix_mixdown_idx & 3 : 0];
    for (int i = 0; i < n; ++i) {
      float v;
      switch (mode) {
        case QVAACD_ACMT_1_0: v = r.c[i]; break;
        case QVAACD_ACMT_2_0: v = (r.l[i] + r.r[i]) * 0.5f; break;
        case QVAACD_ACMT_3_0: v = (r.l[i] + r.r[i] + r.c[i]) / 3.0f; break;
        case QVAACD_ACMT_1_1: v = r.c[i]; break;
        case QVAACD_ACMT_3_1: v = (r.c[i] + r.l[i] + r.r[i] + a * r.s[i]) * m[1]; break;
        case QVAACD_ACMT_3_2:
        case QVAACD_ACMT_3_2LFE: v = (r.c[i] + r.l[i] + r.r[i] + a * (r.ls[i] + r.rs[i])) * m[0]; break;
        case QVAACD_ACMT_2_1: v = (r.l[i] + r.r[i] + a * r.s[i]) * m[1]; break;
        case QVAACD_ACMT_2_2: v = (r.l[i] + r.r[i] + a * (r.ls[i] + r.rs[i])) * m[3]; break;
        default: return 0;
      }
      w.put(v);
    }
    return size_t(n) * bps;
  }
  if (h->mixdown && (mode == QVAACD_ACMT_2_0 || mode == QVAACD_ACMT_1_1)) {
    // Two channels mix down to themselves.
    const float* pair[2] = {mode == QVAACD_ACMT_2_0 ? r.l : r.c, mode == QVAACD_ACMT_2_0 ? r.r : r.second};
    return write_planes(pair, 2, n, w.wide, out);
  }
  if (h->mixdown) {
    const float k = kStereoGain, c = kCentre;
    for (int i = 0; i < n; ++i) {
      float lo, ro;
      switch (mode) {
        case QVAACD_ACMT_1_0: lo = ro = r.c[i]; break;
        case QVAACD_ACMT_2_0: lo = r.l[i], ro = r.r[i]; break;
        case QVAACD_ACMT_3_0: lo = (r.l[i] + c * r.c[i]) * k, ro = (r.r[i] + c * r.c[i]) * k; break;
        case QVAACD_ACMT_3_1:
          lo = (r.l[i] + c * r.c[i] + a * r.s[i]) * k, ro = (r.r[i] + c * r.c[i] + a * r.s[i]) * k;
          break;
        case QVAACD_ACMT_3_2:
        case QVAACD_ACMT_3_2LFE:
          lo = (r.l[i] + c * r.c[i] + a * r.ls[i]) * k, ro = (r.r[i] + c * r.c[i] + a * r.rs[i]) * k;
          break;
        case QVAACD_ACMT_1_1: lo = r.c[i], ro = r.second[i]; break;
        case QVAACD_ACMT_2_1: lo = (r.l[i] + a * r.s[i]) * k, ro = (r.r[i] + a * r.s[i]) * k; break;
        case QVAACD_ACMT_2_2: lo = (r.l[i] + a * r.ls[i]) * k, ro = (r.r[i] + a * r.rs[i]) * k; break;
        default: return 0;
      }
      w.put(lo);
      w.put(ro);
    }
    return size_t(n) * 2 * bps;
  }
  {
    const float* planes[6];
    int count = 0;
    switch (mode) {
      case QVAACD_ACMT_1_0: planes[0] = r.c, count = 1; break;
      case QVAACD_ACMT_2_0: planes[0] = r.l, planes[1] = r.r, count = 2; break;
      case QVAACD_ACMT_3_0: planes[0] = r.l, planes[1] = r.r, planes[2] = r.c, count = 3; break;
      case QVAACD_ACMT_3_1: planes[0] = r.l, planes[1] = r.r, planes[2] = r.c, planes[3] = r.s, count = 4; break;
      case QVAACD_ACMT_3_2:
        planes[0] = r.l, planes[1] = r.r, planes[2] = r.c, planes[3] = r.ls, planes[4] = r.rs, count = 5;
        break;
      case QVAACD_ACMT_3_2LFE:
        planes[0] = r.l, planes[1] = r.r, planes[2] = r.c, planes[3] = r.lfe, planes[4] = r.ls, planes[5] = r.rs;
        count = 6;
        break;
      case QVAACD_ACMT_1_1: planes[0] = r.c, planes[1] = r.second, count = 2; break;
      case QVAACD_ACMT_2_1: planes[0] = r.l, planes[1] = r.r, planes[2] = r.s, count = 3; break;
      case QVAACD_ACMT_2_2: planes[0] = r.l, planes[1] = r.r, planes[2] = r.ls, planes[3] = r.rs, count = 4; break;
      default: return 0;
    }
    for (int c = 0; c < count; ++c)
      if (!planes[c]) return 0;
    return write_planes(planes, count, n, w.wide, out);
  }
}

void GetOutputData(QvaacdDecoder* h) {
  const int n = h->sbr_doubled ? 2048 : 1024;
  h->out_written += WritePcm(h, n, h->out + h->out_written);
}

}  // namespace tolva::aacd
