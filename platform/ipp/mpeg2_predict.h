// Half-sample prediction rows of MPEG-1/2 video (ISO/IEC 13818-2 7.6.4): one component of a
// macroblock part, 8 or 16 samples wide, copied or interpolated from a reference ((a + b + 1)
// / 2, and (a + b + c + d + 2) / 4 with both half-sample flags), optionally averaged with
// what the destination holds ((a + b + 1) / 2, 7.6.7). The portable form is the model; the
// SSE2 form gives the same samples. Shared by the TV application's MPEG-2 decoder and the
// disc writer's transcoder, inline because they run once per block.
//
// src and dst are the planes' first samples; (x, y) the block's top-left sample in rows of
// `pitch` (src) and `dpitch` (dst); mv_x, mv_y the vector in half samples. `pitch` is the
// distance to the sample below used for vertical interpolation, line_step / dline_step the
// distance from one row of the block to the next (equal to the pitch in frame prediction,
// twice the frame row length for a field of a frame).
#pragma once

#include <emmintrin.h>
#include <stdint.h>

namespace platform_ipp {

inline uint8_t mpeg2_average(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

// One component of `width` samples per row (8 or 16), portable, one sample at a time.
// The destination's rows lie dpitch and dline_step apart as the source's pitch and line_step.
inline void mpeg2_predict_rows_C(const uint8_t* src, uint8_t* dst, int64_t pitch, int64_t line_step, int64_t dpitch,
                                 int64_t dline_step, int64_t height, int64_t x, int64_t y, int64_t mv_x, int64_t mv_y,
                                 int64_t average, int width) {
  const int xh = int(mv_x & 1), yh = int(mv_y & 1);
  const uint8_t* s = src + pitch * (y + (mv_y >> 1)) + x + (mv_x >> 1);
  uint8_t* d = dst + dpitch * y + x;
  for (int64_t r = 0; r < height; ++r, s += line_step, d += dline_step) {
    for (int i = 0; i < width; ++i) {
      uint8_t p;
      if (!xh && !yh)
        p = s[i];
      else if (xh && !yh)
        p = mpeg2_average(s[i], s[i + 1]);
      else if (!xh)
        p = mpeg2_average(s[i], s[i + pitch]);
      else
        p = uint8_t((s[i] + s[i + 1] + s[i + pitch] + s[i + pitch + 1] + 2) >> 2);
      d[i] = average ? mpeg2_average(d[i], p) : p;
    }
  }
}

// SSE2: 16 samples per row in one register (Width 16), 8 in the low half (Width 8), or the 8 of
// two components predicted alike in the two halves (Pair, Width 8, src2/dst2: Cb and Cr).
template <int Width, bool Pair = false>
__attribute__((always_inline)) inline void mpeg2_predict_rows_SSE2(const uint8_t* src, uint8_t* dst, int64_t pitch,
                                                                   int64_t line_step, int64_t dpitch,
                                                                   int64_t dline_step, int64_t height, int64_t x,
                                                                   int64_t y, int64_t mv_x, int64_t mv_y,
                                                                   int64_t average, const uint8_t* src2 = nullptr,
                                                                   uint8_t* dst2 = nullptr) {
  const int xh = int(mv_x & 1), yh = int(mv_y & 1);
  const int64_t s_off = pitch * (y + (mv_y >> 1)) + x + (mv_x >> 1), d_off = dpitch * y + x;
  // Row starts of the component(s); ld / ldd / st take an offset into the row.
  const uint8_t* s = src + s_off;
  uint8_t* d = dst + d_off;
  const uint8_t* s2 = Pair ? src2 + s_off : nullptr;
  uint8_t* d2 = Pair ? dst2 + d_off : nullptr;
  auto load = [](const uint8_t* a, const uint8_t* b) {
    if (Width == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    if (!Pair) return lo;
    // The second component's 8 samples straight into the high half (one load, no unpack).
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64*>(b)));
  };
  auto ld = [&](int64_t o) { return load(s + o, Pair ? s2 + o : nullptr); };
  auto ldd = [&]() { return load(d, d2); };
  auto st = [&](__m128i v) {
    if (Width == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
      if (Pair) _mm_storeh_pi(reinterpret_cast<__m64*>(d2), _mm_castsi128_ps(v));
    }
  };
  auto next = [&] {
    s += line_step;
    d += dline_step;
    if (Pair) {
      s2 += line_step;
      d2 += dline_step;
    }
  };
  // Separate loops per case keep the inner loop free of branches. When the rows read follow
  // each other (line_step == pitch: all but one field predicted from a frame-pitch source), the
  // lower row of one output row is the upper row of the next: it is loaded and averaged once.
  const bool chained = line_step == pitch;
  if (xh && yh && chained) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = ld(0), b = ld(1);
    __m128i t1 = _mm_avg_epu8(a, b), x1 = _mm_xor_si128(a, b);
    for (int64_t r = 0; r < height; ++r, next()) {
      const __m128i c = ld(pitch), e = ld(pitch + 1);
      const __m128i t2 = _mm_avg_epu8(c, e), x2 = _mm_xor_si128(c, e);
      const __m128i fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(x1, x2), _mm_xor_si128(t1, t2)), one);
      const __m128i v = _mm_sub_epi8(_mm_avg_epu8(t1, t2), fix);
      st(average ? _mm_avg_epu8(ldd(), v) : v);
      t1 = t2;
      x1 = x2;
    }
  } else if (!xh && yh && chained) {
    __m128i upper = ld(0);
    for (int64_t r = 0; r < height; ++r, next()) {
      const __m128i lower = ld(pitch);
      const __m128i v = _mm_avg_epu8(upper, lower);
      st(average ? _mm_avg_epu8(ldd(), v) : v);
      upper = lower;
    }
  } else if (xh && yh) {
    // (a + b + c + d + 2) >> 2 from byte averages: avg(avg(a, b), avg(c, d)) exceeds it by one
    // exactly when a pair had an odd sum and the two pair averages differ in their low bit.
    const __m128i one = _mm_set1_epi8(1);
    auto xy2 = [&] {
      __m128i a = ld(0), b = ld(1), c = ld(pitch), e = ld(pitch + 1);
      __m128i t1 = _mm_avg_epu8(a, b), t2 = _mm_avg_epu8(c, e);
      __m128i odd = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, e));
      __m128i fix = _mm_and_si128(_mm_and_si128(odd, _mm_xor_si128(t1, t2)), one);
      return _mm_sub_epi8(_mm_avg_epu8(t1, t2), fix);
    };
    if (average)
      for (int64_t r = 0; r < height; ++r, next()) st(_mm_avg_epu8(ldd(), xy2()));
    else
      for (int64_t r = 0; r < height; ++r, next()) st(xy2());
  } else if (!xh && !yh) {
    if (average)
      for (int64_t r = 0; r < height; ++r, next()) st(_mm_avg_epu8(ldd(), ld(0)));
    else
      for (int64_t r = 0; r < height; ++r, next()) st(ld(0));
  } else {
    const int64_t off = xh ? 1 : pitch;
    if (average)
      for (int64_t r = 0; r < height; ++r, next()) st(_mm_avg_epu8(ldd(), _mm_avg_epu8(ld(0), ld(off))));
    else
      for (int64_t r = 0; r < height; ++r, next()) st(_mm_avg_epu8(ld(0), ld(off)));
  }
}

}  // namespace platform_ipp
