// SSE2 and AVX2 kernel sets. Every kernel gives the samples of its portable form: the
// interpolation works in 16-bit lanes (32-bit for the centre half-sample), quarter samples are
// rounded averages, and the edge filters apply the same decisions lane by lane.
#include <emmintrin.h>
#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "platform/ipp/ipp.h"
#include "platform/ipp/kernels.h"
#include "platform/ipp/sse2_util.h"

namespace platform_ipp {
namespace {

// --- Luma interpolation ---------------------------------------------------------------------

inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Six-tap sum of eight 16-bit lanes.
inline __m128i tap6_16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i ends = _mm_add_epi16(a, f);
  const __m128i mid = _mm_add_epi16(c, d);
  const __m128i near = _mm_add_epi16(b, e);
  return _mm_add_epi16(_mm_sub_epi16(ends, _mm_add_epi16(near, _mm_slli_epi16(near, 2))),
                       _mm_add_epi16(_mm_slli_epi16(mid, 4), _mm_slli_epi16(mid, 2)));
}

inline __m128i round5(__m128i v) {
  return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5);
}

// Outputs are rows of 16 bytes (only w are meaningful).
constexpr int kTmp = 16;

// Stores the first w (2, 4, 8 or 16) bytes of v. Each width's copy has a constant size: a copy
// of a size chosen at run time became a loop of byte moves.
inline void store_w(uint8_t* dst, __m128i v, int w) {
  if (w == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  } else if (w == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
  } else {
    const uint32_t x = uint32_t(_mm_cvtsi128_si32(v));
    if (w == 4) {
      memcpy(dst, &x, 4);
    } else {
      const uint16_t x2 = uint16_t(x);
      memcpy(dst, &x2, 2);
    }
  }
}

inline __m128i load_w(const uint8_t* src, int w) {
  if (w == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  if (w == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
  uint32_t x = 0;
  if (w == 4) {
    memcpy(&x, src, 4);
  } else {
    uint16_t x2;
    memcpy(&x2, src, 2);
    x = x2;
  }
  return _mm_cvtsi32_si128(int(x));
}

// Half samples between columns (b), for w x h at src.
void half_h(const uint8_t* src, int step, uint8_t* out, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = src + y * step;
    for (int x = 0; x < w; x += 8) {
      __m128i v = tap6_16(load8(r + x - 2), load8(r + x - 1), load8(r + x), load8(r + x + 1),
                          load8(r + x + 2), load8(r + x + 3));
      v = _mm_packus_epi16(round5(v), round5(v));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * kTmp + x), v);
    }
  }
}

// Half samples between rows (h).
void half_v(const uint8_t* src, int step, uint8_t* out, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = src + y * step;
    for (int x = 0; x < w; x += 8) {
      __m128i v = tap6_16(load8(r + x - 2 * step), load8(r + x - step), load8(r + x),
                          load8(r + x + step), load8(r + x + 2 * step), load8(r + x + 3 * step));
      v = _mm_packus_epi16(round5(v), round5(v));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * kTmp + x), v);
    }
  }
}

// Centre half samples (j): the vertical six-tap over unrounded horizontal sums, in 32 bits.
void half_c(const uint8_t* src, int step, uint8_t* out, int w, int h) {
  alignas(16) int16_t rows[21][16];
  for (int y = 0; y < h + 5; ++y) {
    const uint8_t* r = src + (y - 2) * step;
    for (int x = 0; x < w; x += 8)
      _mm_store_si128(reinterpret_cast<__m128i*>(&rows[y][x]),
                      tap6_16(load8(r + x - 2), load8(r + x - 1), load8(r + x), load8(r + x + 1),
                              load8(r + x + 2), load8(r + x + 3)));
  }
  const __m128i wAB = _mm_set_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
  const __m128i wC = _mm_set_epi16(0, 20, 0, 20, 0, 20, 0, 20);
  const __m128i bias = _mm_set1_epi32(512);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 8) {
      auto row = [&](int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&rows[y + k][x])); };
      const __m128i a = _mm_add_epi16(row(0), row(5));
      const __m128i b = _mm_add_epi16(row(1), row(4));
      const __m128i c = _mm_add_epi16(row(2), row(3));
      const __m128i z = _mm_setzero_si128();
      __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), wAB),
                                 _mm_madd_epi16(_mm_unpacklo_epi16(c, z), wC));
      __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), wAB),
                                 _mm_madd_epi16(_mm_unpackhi_epi16(c, z), wC));
      lo = _mm_srai_epi32(_mm_add_epi32(lo, bias), 10);
      hi = _mm_srai_epi32(_mm_add_epi32(hi, bias), 10);
      const __m128i v16 = _mm_packs_epi32(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * kTmp + x), _mm_packus_epi16(v16, v16));
    }
  }
}

void full(const uint8_t* src, int step, uint8_t* out, int w, int h) {
  for (int y = 0; y < h; ++y) store_w(out + y * kTmp, load_w(src + y * step, w), w);
}

void average_out(const uint8_t* a, const uint8_t* b, uint8_t* dst, int dstStep, int w, int h) {
  for (int y = 0; y < h; ++y)
    store_w(dst + y * dstStep,
            _mm_avg_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(a + y * kTmp)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(b + y * kTmp))),
            w);
}

void copy_out(const uint8_t* a, uint8_t* dst, int dstStep, int w, int h) {
  for (int y = 0; y < h; ++y)
    store_w(dst + y * dstStep, _mm_load_si128(reinterpret_cast<const __m128i*>(a + y * kTmp)), w);
}

using HalfFn = void (*)(const uint8_t*, int, uint8_t*, int, int);

struct HalfSet {
  HalfFn h, v, c;
};

// The sixteen positions as one or two of G, b, h, j (with the neighbouring row or column).
void interpolate_luma_with(const HalfSet& k, const uint8_t* src, int step, uint8_t* dst,
                           int dstStep, int dx, int dy, int w, int h) {
  alignas(16) uint8_t A[16 * kTmp], B[16 * kTmp];
  const int pos = dy * 4 + dx;
  switch (pos) {
    case 0:
      // A copy; the common widths with their moves written out rather than chosen per row.
      if (w == 16) {
        for (int y = 0; y < h; ++y)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStep),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + y * step)));
      } else if (w == 8) {
        for (int y = 0; y < h; ++y)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * step)));
      } else {
        for (int y = 0; y < h; ++y) store_w(dst + y * dstStep, load_w(src + y * step, w), w);
      }
      return;
    case 2: k.h(src, step, A, w, h); copy_out(A, dst, dstStep, w, h); return;
    case 8: k.v(src, step, A, w, h); copy_out(A, dst, dstStep, w, h); return;
    case 10: k.c(src, step, A, w, h); copy_out(A, dst, dstStep, w, h); return;
    case 1: full(src, step, A, w, h); k.h(src, step, B, w, h); break;
    case 3: full(src + 1, step, A, w, h); k.h(src, step, B, w, h); break;
    case 4: full(src, step, A, w, h); k.v(src, step, B, w, h); break;
    case 12: full(src + step, step, A, w, h); k.v(src, step, B, w, h); break;
    case 5: k.h(src, step, A, w, h); k.v(src, step, B, w, h); break;
    case 7: k.h(src, step, A, w, h); k.v(src + 1, step, B, w, h); break;
    case 13: k.v(src, step, A, w, h); k.h(src + step, step, B, w, h); break;
    case 15: k.v(src + 1, step, A, w, h); k.h(src + step, step, B, w, h); break;
    case 6: k.h(src, step, A, w, h); k.c(src, step, B, w, h); break;
    case 14: k.h(src + step, step, A, w, h); k.c(src, step, B, w, h); break;
    case 9: k.v(src, step, A, w, h); k.c(src, step, B, w, h); break;
    case 11: k.v(src + 1, step, A, w, h); k.c(src, step, B, w, h); break;
  }
  average_out(A, B, dst, dstStep, w, h);
}

const HalfSet kSse2Half = {half_h, half_v, half_c};

void interpolate_luma_sse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx,
                           int dy, int w, int h) {
  interpolate_luma_with(kSse2Half, src, srcStep, dst, dstStep, dx, dy, w, h);
}

// --- AVX2 half samples: sixteen lanes per row -------------------------------------------------
// Each function is compiled for AVX2 whatever the build's flags (a per-function target, which
// g++ and clang both honour, so no other code of this file is built for AVX2); chosen only
// when the processor has it.
#define QUARN_AVX2 __attribute__((target("avx2")))

QUARN_AVX2 inline __m256i load16w(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

QUARN_AVX2 inline __m256i tap6_256(__m256i a, __m256i b, __m256i c,
                                                        __m256i d, __m256i e, __m256i f) {
  const __m256i ends = _mm256_add_epi16(a, f);
  const __m256i mid = _mm256_add_epi16(c, d);
  const __m256i near = _mm256_add_epi16(b, e);
  return _mm256_add_epi16(_mm256_sub_epi16(ends, _mm256_add_epi16(near, _mm256_slli_epi16(near, 2))),
                          _mm256_add_epi16(_mm256_slli_epi16(mid, 4), _mm256_slli_epi16(mid, 2)));
}

QUARN_AVX2 inline void store16(uint8_t* out, __m256i v16) {
  const __m256i packed = _mm256_packus_epi16(v16, v16);  // per 128-bit lane
  const __m256i ordered = _mm256_permute4x64_epi64(packed, 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
}

QUARN_AVX2 void half_h_avx2(const uint8_t* src, int step, uint8_t* out, int w, int h) {
  if (w != 16) return half_h(src, step, out, w, h);
  const __m256i r16 = _mm256_set1_epi16(16);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = src + y * step;
    __m256i v = tap6_256(load16w(r - 2), load16w(r - 1), load16w(r), load16w(r + 1),
                         load16w(r + 2), load16w(r + 3));
    store16(out + y * kTmp, _mm256_srai_epi16(_mm256_add_epi16(v, r16), 5));
  }
}

QUARN_AVX2 void half_v_avx2(const uint8_t* src, int step, uint8_t* out, int w, int h) {
  if (w != 16) return half_v(src, step, out, w, h);
  const __m256i r16 = _mm256_set1_epi16(16);
  __m256i m2 = load16w(src - 2 * step), m1 = load16w(src - step), c0 = load16w(src),
          p1 = load16w(src + step), p2 = load16w(src + 2 * step);
  for (int y = 0; y < h; ++y) {
    const __m256i p3 = load16w(src + (y + 3) * step);
    __m256i v = tap6_256(m2, m1, c0, p1, p2, p3);
    store16(out + y * kTmp, _mm256_srai_epi16(_mm256_add_epi16(v, r16), 5));
    m2 = m1, m1 = c0, c0 = p1, p1 = p2, p2 = p3;
  }
}

QUARN_AVX2 void half_c_avx2(const uint8_t* src, int step, uint8_t* out, int w, int h) {
  if (w != 16) return half_c(src, step, out, w, h);
  alignas(32) int16_t rows[21][16];
  for (int y = 0; y < h + 5; ++y) {
    const uint8_t* r = src + (y - 2) * step;
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows[y]),
                       tap6_256(load16w(r - 2), load16w(r - 1), load16w(r), load16w(r + 1),
                                load16w(r + 2), load16w(r + 3)));
  }
  const __m256i wAB = _mm256_set1_epi32(int32_t(0xFFFB0001));  // (1, -5) pairs
  const __m256i wC = _mm256_set1_epi32(20);                   // (20, 0) pairs
  const __m256i bias = _mm256_set1_epi32(512);
  const __m256i z = _mm256_setzero_si256();
  for (int y = 0; y < h; ++y) {
    // Plain loads, not a lambda: a lambda would not carry the function's AVX2 target.
    const __m256i* r = reinterpret_cast<const __m256i*>(rows[y]);
    const __m256i a = _mm256_add_epi16(_mm256_load_si256(r), _mm256_load_si256(r + 5));
    const __m256i b = _mm256_add_epi16(_mm256_load_si256(r + 1), _mm256_load_si256(r + 4));
    const __m256i c = _mm256_add_epi16(_mm256_load_si256(r + 2), _mm256_load_si256(r + 3));
    __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wAB),
                                  _mm256_madd_epi16(_mm256_unpacklo_epi16(c, z), wC));
    __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wAB),
                                  _mm256_madd_epi16(_mm256_unpackhi_epi16(c, z), wC));
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, bias), 10);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, bias), 10);
    // packs works per 128-bit lane, which restores the order the unpacks split.
    store16(out + y * kTmp, _mm256_packs_epi32(lo, hi));
  }
}

#undef QUARN_AVX2

const HalfSet kAvx2Half = {half_h_avx2, half_v_avx2, half_c_avx2};

void interpolate_luma_avx2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx,
                           int dy, int w, int h) {
  interpolate_luma_with(kAvx2Half, src, srcStep, dst, dstStep, dx, dy, w, h);
}

// --- Chroma interpolation --------------------------------------------------------------------

[[gnu::always_inline]] inline void interpolate_chroma_body(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx,
                             int dy, int w, int h) {
  const __m128i a = _mm_set1_epi16(int16_t((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(int16_t(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(int16_t((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(int16_t(dx * dy));
  const __m128i r32 = _mm_set1_epi16(32);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = src + y * srcStep;
    // The row below only counts with a vertical fraction: without one it is not read, as it
    // may lie below the plane.
    const uint8_t* r1 = dy ? r0 + srcStep : r0;
    __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(load8(r0), a), _mm_mullo_epi16(load8(r0 + 1), b)),
                              _mm_add_epi16(_mm_mullo_epi16(load8(r1), c), _mm_mullo_epi16(load8(r1 + 1), d)));
    v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
    store_w(dst + y * dstStep, _mm_packus_epi16(v, v), w);
  }
}

void interpolate_chroma_sse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx, int dy, int w, int h) {
  interpolate_chroma_body(src, srcStep, dst, dstStep, dx, dy, w, h);
}
void interpolate_chroma2_sse2(const uint8_t* srcU, const uint8_t* srcV, int srcStep, uint8_t* dstU, uint8_t* dstV,
                              int dstStep, int dx, int dy, int w, int h) {
  interpolate_chroma_body(srcU, srcStep, dstU, dstStep, dx, dy, w, h);
  interpolate_chroma_body(srcV, srcStep, dstV, dstStep, dx, dy, w, h);
}

// Samples x and x + 1 of the row at r side by side, for x = 0..7.
[[gnu::always_inline]] inline __m128i sample_pairs(const uint8_t* r) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 1)));
}

// AVX2 processors have SSSE3's multiply-add of bytes: each row's samples x and x + 1 side by
// side, times the two weights of their row, summed in 16-bit lanes (the four weights add up to
// 64, so no sum saturates). A row's pairs serve twice, as the lower row of one output row and
// the upper row of the next.
// Two rows of eight 16-bit results, one in each 128-bit lane, packed to bytes and stored.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void store_rows8_avx2(uint8_t* dst, int dstStep,
                                                                                  __m256i v) {
  const __m256i packed = _mm256_packus_epi16(v, v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + dstStep), _mm256_extracti128_si256(packed, 1));
}

// Blocks 8 wide, two output rows at a time: rows y and y + 1 in the two 128-bit lanes.
// The weights of a fraction as byte pairs for the multiply-adds: (8 - dx, dx) times the upper
// row's weight 8 - dy in ab, times the lower row's dy in cd.
struct ChromaWeights {
  int16_t ab, cd;
};
inline ChromaWeights chroma_weights(int dx, int dy) {
  return {int16_t((dx * (8 - dy)) << 8 | (8 - dx) * (8 - dy)), int16_t((dx * dy) << 8 | (8 - dx) * dy)};
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline void interpolate_chroma8_with(
    const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, bool vertical, __m256i ab, __m256i cd, int h) {
  const __m256i r32 = _mm256_set1_epi16(32);
  // The row below the block only counts with a vertical fraction: without one it is not read,
  // as it may lie below the plane. Each case has its own loop, so no branch inside depends on
  // the row.
  if (!vertical) {
    for (int y = 0; y < h; y += 2) {
      const __m256i rows = _mm256_set_m128i(sample_pairs(src + (y + 1) * srcStep), sample_pairs(src + y * srcStep));
      store_rows8_avx2(dst + y * dstStep, dstStep, _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rows, ab), r32), 6));
    }
    return;
  }
  __m128i row = sample_pairs(src);
  for (int y = 0; y < h; y += 2) {
    const __m128i next = sample_pairs(src + (y + 1) * srcStep);
    const __m128i below = sample_pairs(src + (y + 2) * srcStep);
    const __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_set_m128i(next, row), ab),
                                       _mm256_maddubs_epi16(_mm256_set_m128i(below, next), cd));
    store_rows8_avx2(dst + y * dstStep, dstStep, _mm256_srli_epi16(_mm256_add_epi16(v, r32), 6));
    row = below;
  }
}

// The whole-sample position of a block 8 wide: (64 a + 32) >> 6 is a, so the rows are copied
// (most blocks of still areas, and every skipped macroblock of zero motion, land here).
inline void copy_rows8(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int h) {
  for (int y = 0; y < h; ++y)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep),
                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * srcStep)));
}

__attribute__((target("avx2"))) void interpolate_chroma8_avx2(const uint8_t* src, int srcStep, uint8_t* dst,
                                                               int dstStep, int dx, int dy, int h) {
  if ((dx | dy) == 0) return copy_rows8(src, srcStep, dst, dstStep, h);
  const ChromaWeights k = chroma_weights(dx, dy);
  interpolate_chroma8_with(src, srcStep, dst, dstStep, dy != 0, _mm256_set1_epi16(k.ab), _mm256_set1_epi16(k.cd), h);
}

__attribute__((target("avx2"))) void interpolate_chroma_avx2(const uint8_t* src, int srcStep, uint8_t* dst,
                                                              int dstStep, int dx, int dy, int w, int h) {
  if (w == 8) return interpolate_chroma8_avx2(src, srcStep, dst, dstStep, dx, dy, h);
  if ((dx | dy) == 0) {
    for (int y = 0; y < h; ++y) store_w(dst + y * dstStep, load_w(src + y * srcStep, w), w);
    return;
  }
  const __m128i ab = _mm_set1_epi16(int16_t((dx * (8 - dy)) << 8 | (8 - dx) * (8 - dy)));
  const __m128i cd = _mm_set1_epi16(int16_t((dx * dy) << 8 | (8 - dx) * dy));
  const __m128i r32 = _mm_set1_epi16(32);
  __m128i upper = sample_pairs(src);
  for (int y = 0; y < h; ++y) {
    __m128i v = _mm_maddubs_epi16(upper, ab);
    // The row below only counts with a vertical fraction: without one it is not read, as it
    // may lie below the plane.
    if (dy) {
      const __m128i lower = sample_pairs(src + (y + 1) * srcStep);
      v = _mm_add_epi16(v, _mm_maddubs_epi16(lower, cd));
      upper = lower;
    } else if (y + 1 < h) {
      upper = sample_pairs(src + (y + 1) * srcStep);
    }
    v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
    store_w(dst + y * dstStep, _mm_packus_epi16(v, v), w);
  }
}

// Both planes, the weights set up once for blocks 8 wide.
__attribute__((target("avx2"))) void interpolate_chroma2_avx2(const uint8_t* srcU, const uint8_t* srcV, int srcStep,
                                                               uint8_t* dstU, uint8_t* dstV, int dstStep, int dx,
                                                               int dy, int w, int h) {
  if (w != 8) {
    interpolate_chroma_avx2(srcU, srcStep, dstU, dstStep, dx, dy, w, h);
    interpolate_chroma_avx2(srcV, srcStep, dstV, dstStep, dx, dy, w, h);
    return;
  }
  if ((dx | dy) == 0) {
    copy_rows8(srcU, srcStep, dstU, dstStep, h);
    copy_rows8(srcV, srcStep, dstV, dstStep, h);
    return;
  }
  const ChromaWeights k = chroma_weights(dx, dy);
  const __m256i ab = _mm256_set1_epi16(k.ab), cd = _mm256_set1_epi16(k.cd);
  interpolate_chroma8_with(srcU, srcStep, dstU, dstStep, dy != 0, ab, cd, h);
  interpolate_chroma8_with(srcV, srcStep, dstV, dstStep, dy != 0, ab, cd, h);
}

// --- Inverse transform -----------------------------------------------------------------------

inline void transpose4x32(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

// One pass of the transform on four vectors of 32-bit lanes (the sums of any 16-bit levels
// fit, so the result equals the portable form for every input).
inline void idct_pass(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i e = _mm_add_epi32(r0, r2), f = _mm_sub_epi32(r0, r2);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(r1, 1), r3), hh = _mm_add_epi32(r1, _mm_srai_epi32(r3, 1));
  r0 = _mm_add_epi32(e, hh);
  r1 = _mm_add_epi32(f, g);
  r2 = _mm_sub_epi32(f, g);
  r3 = _mm_sub_epi32(e, hh);
}

inline __m128i widen4(const int16_t* c) {
  const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// Transposes the 4x4 matrix of 16-bit values in the low halves of r0..r3.
inline void transpose4x16(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
  r0 = u0;
  r1 = _mm_unpackhi_epi64(u0, u0);
  r2 = u1;
  r3 = _mm_unpackhi_epi64(u1, u1);
}

// One pass of the transform on four vectors of 16-bit lanes.
inline void idct_pass16(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i e = _mm_add_epi16(r0, r2), f = _mm_sub_epi16(r0, r2);
  const __m128i g = _mm_sub_epi16(_mm_srai_epi16(r1, 1), r3), hh = _mm_add_epi16(r1, _mm_srai_epi16(r3, 1));
  r0 = _mm_add_epi16(e, hh);
  r1 = _mm_add_epi16(f, g);
  r2 = _mm_sub_epi16(f, g);
  r3 = _mm_sub_epi16(e, hh);
}

// Levels of magnitude up to this keep every value of the transform, and the rounding added
// before the final shift, within 16 bits: a pass makes at most 3.5 times the largest input
// (plus the rounding of the halvings), so two passes stay below 12.25 * 2600 + 35 < 32767.
constexpr int kIdct16Limit = 2600;

[[gnu::always_inline]] inline void idct4x4_add_body(uint8_t* dst, int step, const int16_t* c) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
  const __m128i limit = _mm_set1_epi16(kIdct16Limit);
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(_mm_max_epi16(lo, hi), limit),
                                   _mm_cmpgt_epi16(_mm_sub_epi16(_mm_setzero_si128(), limit), _mm_min_epi16(lo, hi)));
  if (_mm_movemask_epi8(out) == 0) {
    // The common case: the whole transform in 16-bit lanes, as exact as the 32-bit one below.
    __m128i r0 = lo, r1 = _mm_unpackhi_epi64(lo, lo), r2 = hi, r3 = _mm_unpackhi_epi64(hi, hi);
    transpose4x16(r0, r1, r2, r3);
    idct_pass16(r0, r1, r2, r3);
    transpose4x16(r0, r1, r2, r3);
    idct_pass16(r0, r1, r2, r3);
    // Two rows a vector from here: rows k and k + 1 in its halves.
    const __m128i r32 = _mm_set1_epi16(32), zero = _mm_setzero_si128();
    auto add_rows = [&](uint8_t* row, __m128i a, __m128i b) {
      uint32_t p0, p1;
      memcpy(&p0, row, 4);
      memcpy(&p1, row + step, 4);
      const __m128i p = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int(p0)), _mm_cvtsi32_si128(int(p1))), zero);
      const __m128i sum = _mm_add_epi16(p, _mm_srai_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), r32), 6));
      const __m128i px = _mm_packus_epi16(sum, sum);
      p0 = uint32_t(_mm_cvtsi128_si32(px));
      p1 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(px, 4)));
      memcpy(row, &p0, 4);
      memcpy(row + step, &p1, 4);
    };
    add_rows(dst, r0, r1);
    add_rows(dst + 2 * step, r2, r3);
    return;
  }
  // Vectors hold columns after the first transpose: the first pass transforms the rows.
  __m128i r0 = widen4(c), r1 = widen4(c + 4), r2 = widen4(c + 8), r3 = widen4(c + 12);
  transpose4x32(r0, r1, r2, r3);
  idct_pass(r0, r1, r2, r3);
  transpose4x32(r0, r1, r2, r3);
  idct_pass(r0, r1, r2, r3);
  const __m128i r32 = _mm_set1_epi32(32);
  __m128i rows[4] = {r0, r1, r2, r3};
  for (int k = 0; k < 4; ++k) {
    uint32_t px;
    memcpy(&px, dst + k * step, 4);
    const __m128i p = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(px)), _mm_setzero_si128()),
                                         _mm_setzero_si128());
    const __m128i sum = _mm_add_epi32(p, _mm_srai_epi32(_mm_add_epi32(rows[k], r32), 6));
    const __m128i s16 = _mm_packs_epi32(sum, sum);
    px = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(s16, s16)));
    memcpy(dst + k * step, &px, 4);
  }
}

void idct4x4_add_sse2(uint8_t* dst, int step, const int16_t* c) { idct4x4_add_body(dst, step, c); }
// The same compiled for AVX2 processors: the three-operand forms spare the register copies.
__attribute__((target("avx2"))) void idct4x4_add_avx2(uint8_t* dst, int step, const int16_t* c) {
  idct4x4_add_body(dst, step, c);
}

// The lane operations of the 8x8 transform's passes, in 32-bit and in 16-bit lanes.
struct Lanes32 {
  [[gnu::always_inline]] static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  [[gnu::always_inline]] static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  template <int kBits>
  [[gnu::always_inline]] static __m128i sra(__m128i a) { return _mm_srai_epi32(a, kBits); }
};
struct Lanes16 {
  [[gnu::always_inline]] static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  [[gnu::always_inline]] static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  template <int kBits>
  [[gnu::always_inline]] static __m128i sra(__m128i a) { return _mm_srai_epi16(a, kBits); }
};

// One 1D pass of the 8x8 inverse transform on eight vectors (of four 32-bit or eight 16-bit
// lanes, L's).
template <typename L>
[[gnu::always_inline]] inline void idct8_pass(__m128i* d) {
  const __m128i a0 = L::add(d[0], d[4]), a4 = L::sub(d[0], d[4]);
  const __m128i a2 = L::sub(L::template sra<1>(d[2]), d[6]), a6 = L::add(d[2], L::template sra<1>(d[6]));
  const __m128i b0 = L::add(a0, a6), b2 = L::add(a4, a2), b4 = L::sub(a4, a2), b6 = L::sub(a0, a6);
  const __m128i a1 = L::sub(L::sub(L::sub(d[5], d[3]), d[7]), L::template sra<1>(d[7]));
  const __m128i a3 = L::sub(L::sub(L::add(d[1], d[7]), d[3]), L::template sra<1>(d[3]));
  const __m128i a5 = L::add(L::add(L::sub(d[7], d[1]), d[5]), L::template sra<1>(d[5]));
  const __m128i a7 = L::add(L::add(L::add(d[3], d[5]), d[1]), L::template sra<1>(d[1]));
  const __m128i b1 = L::add(a1, L::template sra<2>(a7)), b7 = L::sub(a7, L::template sra<2>(a1));
  const __m128i b3 = L::add(a3, L::template sra<2>(a5)), b5 = L::sub(L::template sra<2>(a3), a5);
  d[0] = L::add(b0, b7);
  d[1] = L::add(b2, b5);
  d[2] = L::add(b4, b3);
  d[3] = L::add(b6, b1);
  d[4] = L::sub(b6, b1);
  d[5] = L::sub(b4, b3);
  d[6] = L::sub(b2, b5);
  d[7] = L::sub(b0, b7);
}

// Transposes the 8x8 matrix held as rows of two vectors (columns 0-3 in lo, 4-7 in hi).
inline void transpose8x32(__m128i* lo, __m128i* hi) {
  __m128i a[4] = {lo[0], lo[1], lo[2], lo[3]}, b[4] = {hi[0], hi[1], hi[2], hi[3]};
  __m128i c[4] = {lo[4], lo[5], lo[6], lo[7]}, e[4] = {hi[4], hi[5], hi[6], hi[7]};
  transpose4x32(a[0], a[1], a[2], a[3]);
  transpose4x32(b[0], b[1], b[2], b[3]);
  transpose4x32(c[0], c[1], c[2], c[3]);
  transpose4x32(e[0], e[1], e[2], e[3]);
  for (int i = 0; i < 4; ++i) {
    lo[i] = a[i];
    hi[i] = c[i];
    lo[4 + i] = b[i];
    hi[4 + i] = e[i];
  }
}

// Whether a lane of v0..v7 lies outside -limit..limit.
[[gnu::always_inline]] inline bool beyond16(const __m128i* v, int limit) {
  __m128i hi = v[0], lo = v[0];
  for (int k = 1; k < 8; ++k) {
    hi = _mm_max_epi16(hi, v[k]);
    lo = _mm_min_epi16(lo, v[k]);
  }
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(hi, _mm_set1_epi16(int16_t(limit))),
                                   _mm_cmpgt_epi16(_mm_set1_epi16(int16_t(-limit)), lo));
  return _mm_movemask_epi8(out) != 0;
}

// The 8x8 transform's 16-bit lanes hold every value of a pass whose inputs stay within these
// (interval bounds over the pass's sums and halvings, the second with the rounding added
// before the final shift): the levels for the first pass, its results for the second.
constexpr int kIdct8Pass1Limit = 4160;
constexpr int kIdct8Pass2Limit = 4156;

// The 8x8 transform in 16-bit lanes, false (dst untouched) when a pass's inputs go beyond the
// limits above.
[[gnu::always_inline]] inline bool idct8x8_add16(uint8_t* dst, int step, const int16_t* c) {
  __m128i d[8];
  for (int r = 0; r < 8; ++r) d[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * r));
  if (beyond16(d, kIdct8Pass1Limit)) return false;
  // Vectors hold columns after the first transpose: the first pass transforms the rows.
  transpose8x16(d);
  idct8_pass<Lanes16>(d);
  if (beyond16(d, kIdct8Pass2Limit)) return false;
  transpose8x16(d);
  idct8_pass<Lanes16>(d);
  const __m128i r32 = _mm_set1_epi16(32), zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i res = _mm_srai_epi16(_mm_add_epi16(d[r], r32), 6);
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + r * step)), zero);
    const __m128i sum = _mm_add_epi16(p, res);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * step), _mm_packus_epi16(sum, sum));
  }
  return true;
}

[[gnu::always_inline]] inline void idct8x8_add_body(uint8_t* dst, int step, const int16_t* c) {
  if (idct8x8_add16(dst, step, c)) return;
  __m128i lo[8], hi[8];
  for (int r = 0; r < 8; ++r) {
    lo[r] = widen4(c + 8 * r);
    hi[r] = widen4(c + 8 * r + 4);
  }
  // Vectors hold columns after the first transpose: the first passes transform the rows.
  transpose8x32(lo, hi);
  idct8_pass<Lanes32>(lo);
  idct8_pass<Lanes32>(hi);
  transpose8x32(lo, hi);
  idct8_pass<Lanes32>(lo);
  idct8_pass<Lanes32>(hi);
  const __m128i r32 = _mm_set1_epi32(32);
  for (int r = 0; r < 8; ++r) {
    const __m128i res = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo[r], r32), 6),
                                        _mm_srai_epi32(_mm_add_epi32(hi[r], r32), 6));
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + r * step)),
                                        _mm_setzero_si128());
    const __m128i sum = _mm_adds_epi16(p, res);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * step), _mm_packus_epi16(sum, sum));
  }
}

void idct8x8_add_sse2(uint8_t* dst, int step, const int16_t* c) { idct8x8_add_body(dst, step, c); }

// A DC-only block: the residual sample (c0 + 32) >> 6 as two saturating byte operations, the
// addition of its positive part and the subtraction of its negative part (one is 0), each cut
// to 255 (which clips the same).
// Eight levels at a time: the 32-bit products from the low and high halves of the 16-bit
// multiplies, shifted, and packed back with signed saturation (the cut to 16 bits).
void scale4x4_sse2(int16_t* coeffs, const int16_t* scale, int shift, const int16_t* dc) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  for (int h = 0; h < 16; h += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + h));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + h));
    const __m128i lo = _mm_mullo_epi16(c, s), hi = _mm_mulhi_epi16(c, s);
    const __m128i p0 = _mm_sll_epi32(_mm_unpacklo_epi16(lo, hi), count);
    const __m128i p1 = _mm_sll_epi32(_mm_unpackhi_epi16(lo, hi), count);
    __m128i out = _mm_packs_epi32(p0, p1);
    if (h == 0 && dc) out = _mm_insert_epi16(out, *dc, 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coeffs + h), out);
  }
}

void add_dc_sse2(uint8_t* dst, int step, int size, int c0) {
  const int add = (c0 + 32) >> 6;
  const __m128i up = _mm_set1_epi8(static_cast<char>(add > 0 ? (add > 255 ? 255 : add) : 0));
  const __m128i down = _mm_set1_epi8(static_cast<char>(add < 0 ? (add < -255 ? 255 : -add) : 0));
  if (size == 8) {
    for (int y = 0; y < 8; ++y) {
      __m128i* row = reinterpret_cast<__m128i*>(dst + y * step);
      _mm_storel_epi64(row, _mm_subs_epu8(_mm_adds_epu8(_mm_loadl_epi64(row), up), down));
    }
    return;
  }
  for (int y = 0; y < size; ++y) {
    uint32_t px;
    memcpy(&px, dst + y * step, 4);
    px = uint32_t(_mm_cvtsi128_si32(_mm_subs_epu8(_mm_adds_epu8(_mm_cvtsi32_si128(int(px)), up), down)));
    memcpy(dst + y * step, &px, 4);
  }
}
// The same compiled for AVX2 processors: the three-operand forms spare the register copies.
__attribute__((target("avx2"))) void idct8x8_add_avx2(uint8_t* dst, int step, const int16_t* c) {
  idct8x8_add_body(dst, step, c);
}

// --- Edge filters ----------------------------------------------------------------------------

inline __m128i absdiff16(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi16(a, b);
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}
inline __m128i clip3_16(__m128i lo, __m128i hi, __m128i v) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline __m128i sel(__m128i m, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// Filters eight lines of a luma edge: p[k], q[k] are 16-bit lanes, bS and tc0 per lane.
// kStrong false: no lane has strength 4, so the strong filter's values are never selected and
// are not worked out.
template <bool kStrong>
inline void luma_lanes(__m128i* p, __m128i* q, __m128i bS, __m128i tc0, int alpha, int beta) {
  const __m128i A = _mm_set1_epi16(int16_t(alpha)), B = _mm_set1_epi16(int16_t(beta));
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), four = _mm_set1_epi16(4);
  const __m128i p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  const __m128i q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  __m128i mask = _mm_and_si128(_mm_cmpgt_epi16(A, absdiff16(p0, q0)),
                               _mm_and_si128(_mm_cmpgt_epi16(B, absdiff16(p1, p0)),
                                             _mm_cmpgt_epi16(B, absdiff16(q1, q0))));
  mask = _mm_andnot_si128(_mm_cmpeq_epi16(bS, zero), mask);
  const __m128i strong = _mm_cmpeq_epi16(bS, four);
  const __m128i ap = _mm_cmpgt_epi16(B, absdiff16(p2, p0));
  const __m128i aq = _mm_cmpgt_epi16(B, absdiff16(q2, q0));
  // Normal filter.
  const __m128i tc = _mm_add_epi16(tc0, _mm_add_epi16(_mm_and_si128(ap, one), _mm_and_si128(aq, one)));
  __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
  delta = clip3_16(_mm_sub_epi16(zero, tc), tc, delta);
  const __m128i max255 = _mm_set1_epi16(255);
  const __m128i np0 = clip3_16(zero, max255, _mm_add_epi16(p0, delta));
  const __m128i nq0 = clip3_16(zero, max255, _mm_sub_epi16(q0, delta));
  const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
  const __m128i ntc0 = _mm_sub_epi16(zero, tc0);
  const __m128i np1 = sel(ap, _mm_add_epi16(p1, clip3_16(ntc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1))), p1);
  const __m128i nq1 = sel(aq, _mm_add_epi16(q1, clip3_16(ntc0, tc0, _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1))), q1);
  if (!kStrong) {
    p[0] = sel(mask, np0, p0);
    p[1] = sel(mask, np1, p1);
    q[0] = sel(mask, nq0, q0);
    q[1] = sel(mask, nq1, q1);
    return;
  }
  // Strong filter.
  const __m128i small = _mm_cmpgt_epi16(_mm_set1_epi16(int16_t((alpha >> 2) + 2)), absdiff16(p0, q0));
  const __m128i sp = _mm_and_si128(ap, small), sq = _mm_and_si128(aq, small);
  const __m128i two = _mm_set1_epi16(2);
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(p1, p0), q0);  // p1 + p0 + q0
  const __m128i sumq = _mm_add_epi16(_mm_add_epi16(q1, q0), p0);
  const __m128i sp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(sum, 1)), _mm_add_epi16(q1, four)), 3);
  const __m128i sp1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, sum), two), 2);
  const __m128i sp2 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)), _mm_add_epi16(sum, four)), 3);
  const __m128i wp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
  const __m128i sq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(sumq, 1)), _mm_add_epi16(p1, four)), 3);
  const __m128i sq1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, sumq), two), 2);
  const __m128i sq2 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)), _mm_add_epi16(sumq, four)), 3);
  const __m128i wq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
  const __m128i fp0 = sel(strong, sel(sp, sp0, wp0), np0);
  const __m128i fp1 = sel(strong, sel(sp, sp1, p1), np1);
  const __m128i fp2 = sel(strong, sel(sp, sp2, p2), p2);
  const __m128i fq0 = sel(strong, sel(sq, sq0, wq0), nq0);
  const __m128i fq1 = sel(strong, sel(sq, sq1, q1), nq1);
  const __m128i fq2 = sel(strong, sel(sq, sq2, q2), q2);
  p[0] = sel(mask, fp0, p0);
  p[1] = sel(mask, fp1, p1);
  p[2] = sel(mask, fp2, p2);
  q[0] = sel(mask, fq0, q0);
  q[1] = sel(mask, fq1, q1);
  q[2] = sel(mask, fq2, q2);
}

inline void chroma_lanes(__m128i* p, __m128i* q, __m128i bS, __m128i tc0, int alpha, int beta) {
  const __m128i A = _mm_set1_epi16(int16_t(alpha)), B = _mm_set1_epi16(int16_t(beta));
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2),
                four = _mm_set1_epi16(4);
  const __m128i p0 = p[0], p1 = p[1], q0 = q[0], q1 = q[1];
  __m128i mask = _mm_and_si128(_mm_cmpgt_epi16(A, absdiff16(p0, q0)),
                               _mm_and_si128(_mm_cmpgt_epi16(B, absdiff16(p1, p0)),
                                             _mm_cmpgt_epi16(B, absdiff16(q1, q0))));
  mask = _mm_andnot_si128(_mm_cmpeq_epi16(bS, zero), mask);
  const __m128i strong = _mm_cmpeq_epi16(bS, four);
  const __m128i tc = _mm_add_epi16(tc0, one);
  __m128i delta = _mm_srai_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four), 3);
  delta = clip3_16(_mm_sub_epi16(zero, tc), tc, delta);
  const __m128i max255 = _mm_set1_epi16(255);
  const __m128i np0 = clip3_16(zero, max255, _mm_add_epi16(p0, delta));
  const __m128i nq0 = clip3_16(zero, max255, _mm_sub_epi16(q0, delta));
  const __m128i wp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
  const __m128i wq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
  p[0] = sel(mask, sel(strong, wp0, np0), p0);
  q[0] = sel(mask, sel(strong, wq0, nq0), q0);
}

// Sixteen byte lanes of four strengths (or thresholds), each over four lines.
inline __m128i per4_lanes(const uint8_t* v) {
  uint32_t x;
  memcpy(&x, v, 4);
  __m128i b = _mm_cvtsi32_si128(int(x));
  b = _mm_unpacklo_epi8(b, b);
  return _mm_unpacklo_epi16(b, b);
}

inline bool all_zero4(const uint8_t* v) {
  uint32_t x;
  memcpy(&x, v, 4);
  return x == 0;
}

// Sixteen rows of eight bytes at src into eight vectors: v[c] holds column c, row r in byte r.
__attribute__((always_inline)) inline void load_transposed16x8(const uint8_t* src, int step, __m128i* v) {
  __m128i t[8];
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i)
    t[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 2 * i * step)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (2 * i + 1) * step)));
  __m128i u[8];  // u[2g] columns 0-3, u[2g + 1] columns 4-7 of rows 4g..4g+3
#pragma GCC unroll 16
  for (int g = 0; g < 4; ++g) {
    u[2 * g] = _mm_unpacklo_epi16(t[2 * g], t[2 * g + 1]);
    u[2 * g + 1] = _mm_unpackhi_epi16(t[2 * g], t[2 * g + 1]);
  }
  __m128i w[8];  // w[4h + j] columns 2j, 2j + 1 of rows 8h..8h+7
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
    const __m128i* x = u + 4 * h;
    w[4 * h + 0] = _mm_unpacklo_epi32(x[0], x[2]);
    w[4 * h + 1] = _mm_unpackhi_epi32(x[0], x[2]);
    w[4 * h + 2] = _mm_unpacklo_epi32(x[1], x[3]);
    w[4 * h + 3] = _mm_unpackhi_epi32(x[1], x[3]);
  }
#pragma GCC unroll 16
  for (int j = 0; j < 4; ++j) {
    v[2 * j] = _mm_unpacklo_epi64(w[j], w[4 + j]);
    v[2 * j + 1] = _mm_unpackhi_epi64(w[j], w[4 + j]);
  }
}

// The inverse: eight column vectors back into sixteen rows of eight bytes at dst.
__attribute__((always_inline)) inline void store_transposed8x16(uint8_t* dst, int step, const __m128i* v) {
  __m128i a[8];  // a[2j] rows 0-7, a[2j + 1] rows 8-15 of columns 2j, 2j + 1
#pragma GCC unroll 16
  for (int j = 0; j < 4; ++j) {
    a[2 * j] = _mm_unpacklo_epi8(v[2 * j], v[2 * j + 1]);
    a[2 * j + 1] = _mm_unpackhi_epi8(v[2 * j], v[2 * j + 1]);
  }
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
    // Columns 0-3 and 4-7 of rows 8h..8h+3 and 8h+4..8h+7.
    const __m128i b0 = _mm_unpacklo_epi16(a[h], a[2 + h]), b1 = _mm_unpackhi_epi16(a[h], a[2 + h]);
    const __m128i b2 = _mm_unpacklo_epi16(a[4 + h], a[6 + h]), b3 = _mm_unpackhi_epi16(a[4 + h], a[6 + h]);
    const __m128i rows[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                             _mm_unpackhi_epi32(b1, b3)};
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      uint8_t* r = dst + (8 * h + 2 * i) * step;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(r), rows[i]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(r + step), _mm_unpackhi_epi64(rows[i], rows[i]));
    }
  }
}

// Sixteen lines of a luma edge as bytes, v[0..7] = p3 p2 p1 p0 q0 q1 q2 q3, filtered in two
// halves of eight 16-bit lanes; bS and tc0 hold one byte per line.
inline void luma16_sse2(__m128i* v, __m128i bS, __m128i tc0, int alpha, int beta) {
  const __m128i z = _mm_setzero_si128();
  // The strong filter only where a line has strength 4 (macroblock edges of intra macroblocks).
  const bool strong = _mm_movemask_epi8(_mm_cmpeq_epi8(bS, _mm_set1_epi8(4))) != 0;
  __m128i lo[6], hi[6];
#pragma GCC unroll 16
  for (int h = 0; h < 2; ++h) {
    __m128i p[4], q[4];
#pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
      p[k] = h ? _mm_unpackhi_epi8(v[3 - k], z) : _mm_unpacklo_epi8(v[3 - k], z);
      q[k] = h ? _mm_unpackhi_epi8(v[4 + k], z) : _mm_unpacklo_epi8(v[4 + k], z);
    }
    const __m128i bS16 = h ? _mm_unpackhi_epi8(bS, z) : _mm_unpacklo_epi8(bS, z);
    const __m128i tc16 = h ? _mm_unpackhi_epi8(tc0, z) : _mm_unpacklo_epi8(tc0, z);
    if (strong)
      luma_lanes<true>(p, q, bS16, tc16, alpha, beta);
    else
      luma_lanes<false>(p, q, bS16, tc16, alpha, beta);
    __m128i* out = h ? hi : lo;
#pragma GCC unroll 16
    for (int k = 0; k < 3; ++k) out[2 - k] = p[k], out[3 + k] = q[k];
  }
#pragma GCC unroll 16
  for (int k = 0; k < 6; ++k) v[1 + k] = _mm_packus_epi16(lo[k], hi[k]);
}

// The four edges of a macroblock, sixteen lines each: the lines of a vertical edge are rows
// transposed into column vectors and back, those of a horizontal edge plain rows.
template <void (*Filter16)(__m128i*, __m128i, __m128i, int, int)>
__attribute__((always_inline)) inline void luma_edges16(uint8_t* p, int step, bool vertical, const uint8_t* alpha, const uint8_t* beta,
                         const uint8_t* tc0, const uint8_t* bS) {
  for (int e = 0; e < 4; ++e) {
    const uint8_t* s = bS + 4 * e;
    if (all_zero4(s)) continue;
    __m128i v[8];
    if (vertical) {
      uint8_t* x = p + 4 * e - 4;
      load_transposed16x8(x, step, v);
      Filter16(v, per4_lanes(s), per4_lanes(tc0 + 4 * e), alpha[e ? 1 : 0], beta[e ? 1 : 0]);
      store_transposed8x16(x, step, v);
    } else {
      uint8_t* x = p + (4 * e - 4) * step;
#pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k * step));
      Filter16(v, per4_lanes(s), per4_lanes(tc0 + 4 * e), alpha[e ? 1 : 0], beta[e ? 1 : 0]);
      for (int k = 1; k < 7; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(x + k * step), v[k]);
    }
  }
}

// Eight 16-bit lanes of four strengths (or thresholds), each over two lines.
inline __m128i per2_lanes(const uint8_t* v) {
  uint32_t x;
  memcpy(&x, v, 4);
  const __m128i b = _mm_cvtsi32_si128(int(x));
  return _mm_unpacklo_epi8(_mm_unpacklo_epi8(b, b), _mm_setzero_si128());
}

inline __m128i load4(const uint8_t* p) {
  uint32_t x;
  memcpy(&x, p, 4);
  return _mm_cvtsi32_si128(int(x));
}

// The two edges of a chroma block, eight lines each: a vertical edge's four columns p1 p0 q0 q1
// are gathered by a transpose of eight 4-byte rows, a horizontal edge's are plain rows.
void chroma_edges_sse2(uint8_t* base, int step, bool vertical, const uint8_t* alpha, const uint8_t* beta,
                       const uint8_t* tc0, const uint8_t* bS) {
  const __m128i z = _mm_setzero_si128();
  for (int e = 0; e < 2; ++e) {
    const uint8_t* s = bS + 8 * e;
    if (all_zero4(s)) continue;
    __m128i p[2], q[2];
    if (vertical) {
      uint8_t* x = base + 4 * e - 2;
      __m128i t[4];
#pragma GCC unroll 8
      for (int i = 0; i < 4; ++i) t[i] = _mm_unpacklo_epi8(load4(x + 2 * i * step), load4(x + (2 * i + 1) * step));
      const __m128i u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpacklo_epi16(t[2], t[3]);
      const __m128i w0 = _mm_unpacklo_epi32(u0, u1), w1 = _mm_unpackhi_epi32(u0, u1);  // p1 p0, q0 q1
      p[1] = _mm_unpacklo_epi8(w0, z), p[0] = _mm_unpackhi_epi8(w0, z);
      q[0] = _mm_unpacklo_epi8(w1, z), q[1] = _mm_unpackhi_epi8(w1, z);
      chroma_lanes(p, q, per2_lanes(s), per2_lanes(tc0 + 4 * e), alpha[e], beta[e]);
      const __m128i pq = _mm_packus_epi16(p[0], q[0]);
      const __m128i pairs = _mm_unpacklo_epi8(pq, _mm_srli_si128(pq, 8));  // p0 q0 of each line
      alignas(16) uint16_t out[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), pairs);
#pragma GCC unroll 8
      for (int l = 0; l < 8; ++l) memcpy(x + 1 + l * step, &out[l], 2);
    } else {
      uint8_t* x = base + 4 * e * step;
      p[1] = load8(x - 2 * step), p[0] = load8(x - step), q[0] = load8(x), q[1] = load8(x + step);
      chroma_lanes(p, q, per2_lanes(s), per2_lanes(tc0 + 4 * e), alpha[e], beta[e]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(x - step), _mm_packus_epi16(p[0], p[0]));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(x), _mm_packus_epi16(q[0], q[0]));
    }
  }
}

void luma_ver_sse2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                   const uint8_t* s) {
  luma_edges16<luma16_sse2>(p, step, true, a, b, t, s);
}
void luma_hor_sse2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                   const uint8_t* s) {
  luma_edges16<luma16_sse2>(p, step, false, a, b, t, s);
}
void chroma_ver_sse2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                     const uint8_t* s) {
  chroma_edges_sse2(p, step, true, a, b, t, s);
}
void chroma_hor_sse2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                     const uint8_t* s) {
  chroma_edges_sse2(p, step, false, a, b, t, s);
}
void chroma2_ver_sse2(uint8_t* cb, uint8_t* cr, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                      const uint8_t* s) {
  chroma_edges_sse2(cb, step, true, a, b, t, s);
  chroma_edges_sse2(cr, step, true, a, b, t, s);
}
void chroma2_hor_sse2(uint8_t* cb, uint8_t* cr, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                      const uint8_t* s) {
  chroma_edges_sse2(cb, step, false, a, b, t, s);
  chroma_edges_sse2(cr, step, false, a, b, t, s);
}

// --- Colour conversion -----------------------------------------------------------------------

// Eight pixels of one row to 16-bit RGB words; the products are taken in 32 bits.
void row_to_rgb16_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst,
                       int width, int rgb555) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wY = _mm_set_epi16(-2384, 149, -2384, 149, -2384, 149, -2384, 149);
  const __m128i wR = _mm_set_epi16(4096, 13075, 4096, 13075, 4096, 13075, 4096, 13075);
  const __m128i wB = _mm_set_epi16(4096, 16525, 4096, 16525, 4096, 16525, 4096, 16525);
  const __m128i wG = _mm_set_epi16(6660, 3209, 6660, 3209, 6660, 3209, 6660, 3209);
  const __m128i ones = _mm_set1_epi16(1), c128 = _mm_set1_epi16(128), g4096 = _mm_set1_epi32(4096);
  const __m128i max255 = _mm_set1_epi16(255);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i Y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
    uint32_t u4, v4;
    memcpy(&u4, cb + x / 2, 4);
    memcpy(&v4, cr + x / 2, 4);
    __m128i U = _mm_cvtsi32_si128(int(u4)), V = _mm_cvtsi32_si128(int(v4));
    U = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(U, U), zero), c128);
    V = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(V, V), zero), c128);
    __m128i out[3];  // R, G, B as 16-bit lanes
    __m128i parts[3][2];
    for (int h = 0; h < 2; ++h) {
      const __m128i y1 = h ? _mm_unpackhi_epi16(Y, ones) : _mm_unpacklo_epi16(Y, ones);
      const __m128i u1 = h ? _mm_unpackhi_epi16(U, ones) : _mm_unpacklo_epi16(U, ones);
      const __m128i v1 = h ? _mm_unpackhi_epi16(V, ones) : _mm_unpacklo_epi16(V, ones);
      const __m128i uv = h ? _mm_unpackhi_epi16(U, V) : _mm_unpacklo_epi16(U, V);
      const __m128i l = _mm_srai_epi32(_mm_madd_epi16(y1, wY), 7);
      const __m128i r = _mm_srai_epi32(_mm_madd_epi16(v1, wR), 13);
      const __m128i b = _mm_srai_epi32(_mm_madd_epi16(u1, wB), 13);
      const __m128i g = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(uv, wG), g4096), 13);
      parts[0][h] = _mm_add_epi32(l, r);
      parts[1][h] = _mm_sub_epi32(l, g);
      parts[2][h] = _mm_add_epi32(l, b);
    }
    for (int c = 0; c < 3; ++c)
      out[c] = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(parts[c][0], parts[c][1]), zero), max255);
    __m128i word;
    if (rgb555)
      word = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(out[0], 3), 10),
                                       _mm_slli_epi16(_mm_srli_epi16(out[1], 3), 5)),
                          _mm_srli_epi16(out[2], 3));
    else
      word = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(out[0], 3), 11),
                                       _mm_slli_epi16(_mm_srli_epi16(out[1], 2), 5)),
                          _mm_srli_epi16(out[2], 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), word);
  }
  rgb16_pixels(y, cb, cr, dst, x, width, rgb555);
}

void row_to_422_sse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int width,
                     int uyvy) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)));
    const __m128i lo = uyvy ? _mm_unpacklo_epi8(uv, Y) : _mm_unpacklo_epi8(Y, uv);
    const __m128i hi = uyvy ? _mm_unpackhi_epi8(uv, Y) : _mm_unpackhi_epi8(Y, uv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), hi);
  }
  pack422_pixels(y, cb, cr, dst, x, width, uyvy);
}

// --- Intra prediction writing ----------------------------------------------------------------

// Rows of kSize samples: each row's copy and the choice between one row for all and one value
// a row are made once per block, not once per row (most blocks are the 4x4 ones of chroma DC).
template <int kSize>
void fill_rows(uint8_t* p, int step, int size, __m128i row, const uint8_t* left) {
  if (!left) {
    for (int y = 0; y < size; ++y) store_w(p + y * step, row, kSize);
    return;
  }
  for (int y = 0; y < size; ++y) store_w(p + y * step, _mm_set1_epi8(char(left[y])), kSize);
}

void block_fill_sse2(uint8_t* p, int step, int size, const uint8_t* top, const uint8_t* left, int value) {
  const __m128i row = top ? load_w(top, size) : _mm_set1_epi8(char(value));
  switch (size) {
    case 16: return fill_rows<16>(p, step, 16, row, left);
    case 8: return fill_rows<8>(p, step, 8, row, left);
    case 4: return fill_rows<4>(p, step, 4, row, left);
    default: return fill_rows<2>(p, step, size, row, left);
  }
}

void plane_fill_sse2(uint8_t* p, int step, int size, int a, int b, int c) {
  // Lanes hold a + b (x - m) + 16 for x = 0..15; every row adds c. The sums of any 8-bit
  // neighbours stay within 16 bits.
  const int m = size / 2 - 1;
  const __m128i ramp0 = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i ramp1 = _mm_set_epi16(15, 14, 13, 12, 11, 10, 9, 8);
  const __m128i B = _mm_set1_epi16(int16_t(b));
  const __m128i base = _mm_set1_epi16(int16_t(a - b * m - c * m + 16));
  __m128i lo = _mm_add_epi16(base, _mm_mullo_epi16(ramp0, B));
  __m128i hi = _mm_add_epi16(base, _mm_mullo_epi16(ramp1, B));
  const __m128i C = _mm_set1_epi16(int16_t(c));
  for (int y = 0; y < size; ++y) {
    store_w(p + y * step, _mm_packus_epi16(_mm_srai_epi16(lo, 5), _mm_srai_epi16(hi, 5)), size);
    lo = _mm_add_epi16(lo, C);
    hi = _mm_add_epi16(hi, C);
  }
}

// Bi-prediction eight samples at a time; blocks narrower than 8 take the portable code.
void average_sse2(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep, int w, int h) {
  if (w & 7) return average_c(a, aStep, b, bStep, dst, dstStep, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 8) {
      const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * aStep + x));
      const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * bStep + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep + x), _mm_avg_epu8(va, vb));
    }
}

void weight_one_sse2(uint8_t* p, int step, int log2Denom, int weight, int offset, int w, int h) {
  if (w & 7) return weight_one_c(p, step, log2Denom, weight, offset, w, h);
  // Products of 8-bit samples and weights of -128..128 and the rounding fit 16 bits.
  const __m128i zero = _mm_setzero_si128(), vw = _mm_set1_epi16(int16_t(weight));
  const __m128i vr = _mm_set1_epi16(int16_t(log2Denom ? 1 << (log2Denom - 1) : 0)), vo = _mm_set1_epi16(int16_t(offset));
  const __m128i shift = _mm_cvtsi32_si128(log2Denom);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 8) {
      uint8_t* q = p + y * step + x;
      const __m128i s = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
      __m128i v = _mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(s, vw), vr), shift);
      v = _mm_add_epi16(v, vo);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(v, v));
    }
}

void weight_two_sse2(const uint8_t* a, const uint8_t* b, int srcStep, uint8_t* dst, int dstStep, int log2Denom, int w1,
                     int o1, int w2, int o2, int w, int h) {
  if (w & 7) return weight_two_c(a, b, srcStep, dst, dstStep, log2Denom, w1, o1, w2, o2, w, h);
  // Pairs (a, b) against (w1, w2) in 32-bit sums.
  const __m128i zero = _mm_setzero_si128();
  const __m128i vw = _mm_set1_epi32(int32_t((uint32_t(uint16_t(int16_t(w2))) << 16) | uint16_t(int16_t(w1))));
  const __m128i vr = _mm_set1_epi32(1 << log2Denom), vo = _mm_set1_epi16(int16_t((o1 + o2 + 1) >> 1));
  const __m128i shift = _mm_cvtsi32_si128(log2Denom + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 8) {
      const __m128i va = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * srcStep + x)), zero);
      const __m128i vb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + y * srcStep + x)), zero);
      const __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), vw), vr), shift);
      const __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), vw), vr), shift);
      const __m128i v = _mm_add_epi16(_mm_packs_epi32(lo, hi), vo);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep + x), _mm_packus_epi16(v, v));
    }
}

// --- Intra_8x8 prediction -------------------------------------------------------------------

// Lane by lane (a + 2b + c + 2) >> 2, exactly: the rounded-up average of a and c less its
// rounding is (a + c) >> 1, whose rounded-up average with b is the three-tap value.
inline __m128i avg3_8(__m128i a, __m128i b, __m128i c) {
  const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(ac, b);
}

inline __m128i byte_at0(int v) { return _mm_cvtsi32_si128(v & 0xFF); }

// v with lane 15 (7 when kLast is 7) replaced by the lane below the shift: v shifted down one
// lane with its last valid lane repeated.
template <int kLast>
inline __m128i next_lanes(__m128i v) {
  const __m128i last = _mm_slli_si128(_mm_srli_si128(v, kLast), kLast);
  return _mm_or_si128(_mm_srli_si128(_mm_slli_si128(v, 15 - kLast), 16 - kLast), last);
}

// Row y of a block from line lanes o..o+7, o = kBase + kStep * y, the line being lo (lanes
// 0..15) then hi (16..31).
template <int kBase, int kStep, int kRow = 0>
inline void rows_from(uint8_t* p, int step, __m128i lo, __m128i hi) {
  constexpr int o = kBase + kStep * kRow;
  __m128i r;
  if constexpr (o == 0)
    r = lo;
  else if constexpr (o >= 16)
    r = _mm_srli_si128(hi, (o - 16) & 15);
  else
    r = _mm_or_si128(_mm_srli_si128(lo, o & 15), _mm_slli_si128(hi, (16 - o) & 15));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + kRow * step), r);
  if constexpr (kRow < 7) rows_from<kBase, kStep, kRow + 1>(p, step, lo, hi);
}

// Rows alternating between two lines: row 2i from even lanes kBase - i.., row 2i + 1 from odd.
template <int kBase, int kStep, int kRow = 0>
inline void rows_alternating(uint8_t* p, int step, __m128i even, __m128i odd) {
  constexpr int o = kBase + kStep * (kRow >> 1);
  const __m128i v = kRow & 1 ? odd : even;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + kRow * step), o ? _mm_srli_si128(v, o & 15) : v);
  if constexpr (kRow < 7) rows_alternating<kBase, kStep, kRow + 1>(p, step, even, odd);
}

// The portable prediction's rules (reconstruct.cpp) on byte vectors: the filtered references
// T (16 lanes), L (lanes 0..7) and C, then each mode's line of distinct values, whose rows are
// shifted out of it.
void intra8x8_sse2(uint8_t* p, int step, int mode, int avail) {
  const bool up = avail & IPP_UPPER, left = avail & IPP_LEFT, corner = avail & IPP_UPPER_LEFT,
             upRight = avail & IPP_UPPER_RIGHT;
  const int c = corner ? p[-step - 1] : 0;
  const __m128i zero = _mm_setzero_si128();
  __m128i T = zero, L = zero;
  int top0 = 0, left0 = 0;
  if (up) {
    const __m128i near = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - step));
    const __m128i far = upRight ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - step + 8))
                                : _mm_set1_epi8(char(p[-step + 7]));
    const __m128i top = _mm_unpacklo_epi64(near, far);
    top0 = p[-step];
    const __m128i prev = _mm_or_si128(_mm_slli_si128(top, 1), byte_at0(corner ? c : top0));
    T = avg3_8(prev, top, next_lanes<15>(top));
  }
  if (left) {
    uint64_t col = 0;
    for (int i = 0; i < 8; ++i) col |= uint64_t(p[i * step - 1]) << (8 * i);
    left0 = int(col & 0xFF);
    const __m128i l = _mm_cvtsi64_si128(int64_t(col));
    const __m128i prev = _mm_or_si128(_mm_slli_si128(l, 1), byte_at0(corner ? c : left0));
    L = _mm_unpacklo_epi64(avg3_8(prev, l, next_lanes<7>(l)), zero);
  }
  int C = c;
  if (corner) {
    if (up && left)
      C = (top0 + 2 * c + left0 + 2) >> 2;
    else if (up)
      C = (3 * c + top0 + 2) >> 2;
    else if (left)
      C = (3 * c + left0 + 2) >> 2;
  }
  switch (mode) {
    case 0:
      return rows_from<0, 0>(p, step, T, zero);
    case 1: {
      const uint64_t l = uint64_t(_mm_cvtsi128_si64(L));
      for (int y = 0; y < 8; ++y) memset(p + y * step, int((l >> (8 * y)) & 0xFF), 8);
      return;
    }
    case 2: {
      const int st = up ? _mm_cvtsi128_si32(_mm_sad_epu8(_mm_unpacklo_epi64(T, zero), zero)) : 0;
      const int sl = left ? _mm_cvtsi128_si32(_mm_sad_epu8(L, zero)) : 0;
      const int dc = up && left ? (st + sl + 8) >> 4 : up ? (st + 4) >> 3 : left ? (sl + 4) >> 3 : 128;
      const __m128i v = _mm_set1_epi8(char(dc));
      return rows_from<0, 0>(p, step, v, zero);
    }
    case 3: {  // x + y; lane 14 is (T14 + 3 T15 + 2) >> 2
      const __m128i n1 = next_lanes<15>(T);
      return rows_from<0, 1>(p, step, avg3_8(T, n1, next_lanes<15>(n1)), zero);
    }
    case 7: {  // x + y / 2 per row parity
      const __m128i n1 = _mm_srli_si128(T, 1);
      return rows_alternating<0, 1>(p, step, _mm_avg_epu8(T, n1), avg3_8(T, n1, _mm_srli_si128(T, 2)));
    }
    case 8: {  // x + 2y: lanes 2j, 2j + 1 from L[j], L[j + 1] (and L[j + 2]); from lane 14 on L[7]
      const __m128i n1 = next_lanes<7>(L), n2 = next_lanes<7>(n1);
      const __m128i pairs = _mm_unpacklo_epi8(_mm_avg_epu8(L, n1), avg3_8(L, n1, n2));
      const __m128i last = _mm_set1_epi8(char(_mm_cvtsi128_si32(_mm_srli_si128(L, 7))));
      const __m128i keep = _mm_srli_si128(_mm_set1_epi8(char(-1)), 2);  // lanes 0..13
      const __m128i lo = _mm_or_si128(_mm_and_si128(keep, pairs), _mm_andnot_si128(keep, last));
      return rows_from<0, 2>(p, step, lo, last);
    }
    default:
      break;
  }
  // Modes 4, 5 and 6 read the edge E = L[7] .. L[0], C, T[0] .. T[7] (17 samples): the three-tap
  // line d[j] = avg3(E[j], E[j + 1], E[j + 2]) holds mode 4 at d[7 + x - y].
  const uint64_t l = uint64_t(_mm_cvtsi128_si64(L));
  const __m128i reversed = _mm_cvtsi64_si128(int64_t(__builtin_bswap64(l)));
  const __m128i cT = _mm_or_si128(_mm_slli_si128(T, 1), byte_at0(C));  // C, T[0] .. T[14]
  const __m128i e0 = _mm_unpacklo_epi64(reversed, cT);                   // E[0..15]
  const __m128i e1 = _mm_or_si128(_mm_srli_si128(e0, 1), _mm_slli_si128(_mm_srli_si128(T, 7), 15));
  const __m128i e2 = _mm_srli_si128(e1, 1);
  const __m128i d = avg3_8(e0, e1, e2);
  if (mode == 4) return rows_from<7, -1>(p, step, d, zero);
  const __m128i a = _mm_avg_epu8(e0, e1);  // a[j] = avg2(E[j], E[j + 1])
  if (mode == 6) {
    // x - 2y at lane 14 + x - 2y: lanes 2j, 2j + 1 from a[j], d[j], then d[8..13].
    return rows_from<14, -2>(p, step, _mm_unpacklo_epi8(a, d), _mm_srli_si128(d, 8));
  }
  // Mode 5: row 2i from even[3 + x - i], row 2i + 1 from odd[3 + x - i]; even[k] = a[k + 5] and
  // odd[k] = d[k + 4] for k >= 3, below them even[k] = d[2 + 2k], odd[k] = d[1 + 2k].
  const __m128i below = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  alignas(16) uint8_t dl[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(dl), d);
  const __m128i evenBelow = _mm_setr_epi8(char(dl[2]), char(dl[4]), char(dl[6]), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i oddBelow = _mm_setr_epi8(char(dl[1]), char(dl[3]), char(dl[5]), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i even = _mm_or_si128(_mm_andnot_si128(below, _mm_srli_si128(a, 5)), evenBelow);
  const __m128i odd = _mm_or_si128(_mm_andnot_si128(below, _mm_srli_si128(d, 4)), oddBelow);
  return rows_alternating<3, -1>(p, step, even, odd);
}

// --- AVX2 edge filters: the sixteen lines of an edge in one vector of 16-bit lanes ----------
#define QUARN_AVX2 __attribute__((target("avx2")))

QUARN_AVX2 inline __m256i absdiff16x(__m256i a, __m256i b) {
  const __m256i d = _mm256_sub_epi16(a, b);
  return _mm256_max_epi16(d, _mm256_sub_epi16(_mm256_setzero_si256(), d));
}
QUARN_AVX2 inline __m256i clip3_16x(__m256i lo, __m256i hi, __m256i v) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }
QUARN_AVX2 inline __m256i selx(__m256i m, __m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_and_si256(m, a), _mm256_andnot_si256(m, b));
}

// luma_lanes over sixteen 16-bit lanes.
template <bool kStrong>
[[gnu::always_inline]] QUARN_AVX2 inline void luma_lanes256(__m256i* p, __m256i* q, __m256i bS, __m256i tc0, int alpha, int beta) {
  const __m256i A = _mm256_set1_epi16(int16_t(alpha)), B = _mm256_set1_epi16(int16_t(beta));
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), four = _mm256_set1_epi16(4);
  const __m256i p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  const __m256i q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  __m256i mask = _mm256_and_si256(_mm256_cmpgt_epi16(A, absdiff16x(p0, q0)),
                               _mm256_and_si256(_mm256_cmpgt_epi16(B, absdiff16x(p1, p0)),
                                             _mm256_cmpgt_epi16(B, absdiff16x(q1, q0))));
  mask = _mm256_andnot_si256(_mm256_cmpeq_epi16(bS, zero), mask);
  const __m256i strong = _mm256_cmpeq_epi16(bS, four);
  const __m256i ap = _mm256_cmpgt_epi16(B, absdiff16x(p2, p0));
  const __m256i aq = _mm256_cmpgt_epi16(B, absdiff16x(q2, q0));
  // Normal filter.
  const __m256i tc = _mm256_add_epi16(tc0, _mm256_add_epi16(_mm256_and_si256(ap, one), _mm256_and_si256(aq, one)));
  __m256i delta = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)), four), 3);
  delta = clip3_16x(_mm256_sub_epi16(zero, tc), tc, delta);
  const __m256i max255 = _mm256_set1_epi16(255);
  const __m256i np0 = clip3_16x(zero, max255, _mm256_add_epi16(p0, delta));
  const __m256i nq0 = clip3_16x(zero, max255, _mm256_sub_epi16(q0, delta));
  const __m256i avg = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), one), 1);
  const __m256i ntc0 = _mm256_sub_epi16(zero, tc0);
  const __m256i np1 = selx(ap, _mm256_add_epi16(p1, clip3_16x(ntc0, tc0, _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1))), p1);
  const __m256i nq1 = selx(aq, _mm256_add_epi16(q1, clip3_16x(ntc0, tc0, _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1))), q1);
  if (!kStrong) {
    p[0] = selx(mask, np0, p0);
    p[1] = selx(mask, np1, p1);
    q[0] = selx(mask, nq0, q0);
    q[1] = selx(mask, nq1, q1);
    return;
  }
  // Strong filter.
  const __m256i small = _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t((alpha >> 2) + 2)), absdiff16x(p0, q0));
  const __m256i sp = _mm256_and_si256(ap, small), sq = _mm256_and_si256(aq, small);
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(p1, p0), q0);  // p1 + p0 + q0
  const __m256i sumq = _mm256_add_epi16(_mm256_add_epi16(q1, q0), p0);
  const __m256i sp0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, _mm256_slli_epi16(sum, 1)), _mm256_add_epi16(q1, four)), 3);
  const __m256i sp1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, sum), two), 2);
  const __m256i sp2 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1), _mm256_add_epi16(_mm256_slli_epi16(p2, 1), p2)), _mm256_add_epi16(sum, four)), 3);
  const __m256i wp0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
  const __m256i sq0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, _mm256_slli_epi16(sumq, 1)), _mm256_add_epi16(p1, four)), 3);
  const __m256i sq1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, sumq), two), 2);
  const __m256i sq2 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1), _mm256_add_epi16(_mm256_slli_epi16(q2, 1), q2)), _mm256_add_epi16(sumq, four)), 3);
  const __m256i wq0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
  const __m256i fp0 = selx(strong, selx(sp, sp0, wp0), np0);
  const __m256i fp1 = selx(strong, selx(sp, sp1, p1), np1);
  const __m256i fp2 = selx(strong, selx(sp, sp2, p2), p2);
  const __m256i fq0 = selx(strong, selx(sq, sq0, wq0), nq0);
  const __m256i fq1 = selx(strong, selx(sq, sq1, q1), nq1);
  const __m256i fq2 = selx(strong, selx(sq, sq2, q2), q2);
  p[0] = selx(mask, fp0, p0);
  p[1] = selx(mask, fp1, p1);
  p[2] = selx(mask, fp2, p2);
  q[0] = selx(mask, fq0, q0);
  q[1] = selx(mask, fq1, q1);
  q[2] = selx(mask, fq2, q2);
}

QUARN_AVX2 inline __m256i widen16(__m128i v) { return _mm256_cvtepu8_epi16(v); }
QUARN_AVX2 inline __m128i narrow16(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Inlined into the edge loop with every loop unrolled: the lines stay in registers (out of line,
// or with the loops kept at -O2, they went through the stack between the transposes and the
// filter).
// Returns whether the strong filter ran: without it only p1 p0 q0 q1 (v[2..5]) change and are
// written back.
[[gnu::always_inline]] QUARN_AVX2 inline bool luma16_avx2(__m128i* v, __m128i bS, __m128i tc0, int alpha, int beta) {
  __m256i p[4], q[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) p[k] = widen16(v[3 - k]), q[k] = widen16(v[4 + k]);
  // The strong filter only where a line has strength 4 (macroblock edges of intra macroblocks).
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bS, _mm_set1_epi8(4)))) {
    luma_lanes256<true>(p, q, widen16(bS), widen16(tc0), alpha, beta);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) v[3 - k] = narrow16(p[k]), v[4 + k] = narrow16(q[k]);
    return true;
  }
  luma_lanes256<false>(p, q, widen16(bS), widen16(tc0), alpha, beta);
#pragma GCC unroll 2
  for (int k = 0; k < 2; ++k) v[3 - k] = narrow16(p[k]), v[4 + k] = narrow16(q[k]);
  return false;
}

// One vertical luma edge of sixteen lines, the eight columns p3..q3 at x: each 256-bit register
// holds line r in its low half and line r + 8 in its high half, so that one in-lane transpose of
// 8x8 bytes serves both halves (half the unpacks of transposing 16 x 8 in 128 bits), and a
// column's bytes widened against zero are already the sixteen lines in order.
[[gnu::always_inline]] QUARN_AVX2 inline void luma_vertical_edge_avx2(uint8_t* x, int step, __m128i bS, __m128i tc0,
                                                                      int alpha, int beta) {
  __m256i r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i * step))),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + (i + 8) * step)), 1);
  __m256i a[4];  // lines 2k, 2k + 1 interleaved
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) a[k] = _mm256_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
  const __m256i b0 = _mm256_unpacklo_epi16(a[0], a[1]), b1 = _mm256_unpackhi_epi16(a[0], a[1]);  // lines 0-3
  const __m256i b2 = _mm256_unpacklo_epi16(a[2], a[3]), b3 = _mm256_unpackhi_epi16(a[2], a[3]);  // lines 4-7
  // w[j]: column 2j in the low eight bytes of each half, column 2j + 1 in the high eight.
  const __m256i w[4] = {_mm256_unpacklo_epi32(b0, b2), _mm256_unpackhi_epi32(b0, b2), _mm256_unpacklo_epi32(b1, b3),
                        _mm256_unpackhi_epi32(b1, b3)};
  const __m256i z = _mm256_setzero_si256();
  __m256i p[4], q[4];
  p[3] = _mm256_unpacklo_epi8(w[0], z), p[2] = _mm256_unpackhi_epi8(w[0], z);
  p[1] = _mm256_unpacklo_epi8(w[1], z), p[0] = _mm256_unpackhi_epi8(w[1], z);
  q[0] = _mm256_unpacklo_epi8(w[2], z), q[1] = _mm256_unpackhi_epi8(w[2], z);
  q[2] = _mm256_unpacklo_epi8(w[3], z), q[3] = _mm256_unpackhi_epi8(w[3], z);
  // The strong filter only where a line has strength 4 (macroblock edges of intra macroblocks).
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bS, _mm_set1_epi8(4))))
    luma_lanes256<true>(p, q, widen16(bS), widen16(tc0), alpha, beta);
  else
    luma_lanes256<false>(p, q, widen16(bS), widen16(tc0), alpha, beta);
  // Back: the column pairs packed into w's layout, each pair's bytes interleaved by line, then
  // the transpose's last two steps give lines 2i, 2i + 1 (low half) and 2i + 8, 2i + 9 (high).
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2,
                                              10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i c[4] = {_mm256_shuffle_epi8(_mm256_packus_epi16(p[3], p[2]), interleave),
                        _mm256_shuffle_epi8(_mm256_packus_epi16(p[1], p[0]), interleave),
                        _mm256_shuffle_epi8(_mm256_packus_epi16(q[0], q[1]), interleave),
                        _mm256_shuffle_epi8(_mm256_packus_epi16(q[2], q[3]), interleave)};
  const __m256i d0 = _mm256_unpacklo_epi16(c[0], c[1]), d1 = _mm256_unpackhi_epi16(c[0], c[1]);  // columns 0-3
  const __m256i d2 = _mm256_unpacklo_epi16(c[2], c[3]), d3 = _mm256_unpackhi_epi16(c[2], c[3]);  // columns 4-7
  const __m256i lines[4] = {_mm256_unpacklo_epi32(d0, d2), _mm256_unpackhi_epi32(d0, d2), _mm256_unpacklo_epi32(d1, d3),
                            _mm256_unpackhi_epi32(d1, d3)};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m128i lo = _mm256_castsi256_si128(lines[i]), hi = _mm256_extracti128_si256(lines[i], 1);
    uint8_t* const l = x + 2 * i * step;
    // The high halves as 64-bit words (rows are not 8-byte aligned).
    const long long loHigh = _mm_extract_epi64(lo, 1), hiHigh = _mm_extract_epi64(hi, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(l), lo);
    memcpy(l + step, &loHigh, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(l + 8 * step), hi);
    memcpy(l + 9 * step, &hiHigh, 8);
  }
}

// luma_edges16 compiled for AVX2, so that the filter and the transposes inline into it (its
// own copy: the template, built without the AVX2 target, cannot take the AVX2 filter inline).
template <bool kVertical>
[[gnu::always_inline]] QUARN_AVX2 inline void luma_edges_avx2(uint8_t* p, int step, const uint8_t* alpha,
                                                              const uint8_t* beta, const uint8_t* tc0,
                                                              const uint8_t* bS) {
  for (int e = 0; e < 4; ++e) {
    const uint8_t* s = bS + 4 * e;
    if (all_zero4(s)) continue;
    __m128i v[8];
    if (kVertical) {
      luma_vertical_edge_avx2(p + 4 * e - 4, step, per4_lanes(s), per4_lanes(tc0 + 4 * e), alpha[e ? 1 : 0],
                              beta[e ? 1 : 0]);
    } else {
      uint8_t* x = p + (4 * e - 4) * step;
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k * step));
      const int from = luma16_avx2(v, per4_lanes(s), per4_lanes(tc0 + 4 * e), alpha[e ? 1 : 0], beta[e ? 1 : 0]) ? 1 : 2;
#pragma GCC unroll 8
      for (int k = from; k < 8 - from; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(x + k * step), v[k]);
    }
  }
}

QUARN_AVX2 void luma_ver_avx2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                              const uint8_t* s) {
  luma_edges_avx2<true>(p, step, a, b, t, s);
}
QUARN_AVX2 void luma_hor_avx2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                              const uint8_t* s) {
  luma_edges_avx2<false>(p, step, a, b, t, s);
}

// chroma_lanes over sixteen 16-bit lanes, the thresholds per lane (the two edges of a block
// side by side, each with its own).
QUARN_AVX2 inline void chroma_lanes256(__m256i* p, __m256i* q, __m256i bS, __m256i tc0, __m256i A, __m256i B) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2),
                four = _mm256_set1_epi16(4);
  const __m256i p0 = p[0], p1 = p[1], q0 = q[0], q1 = q[1];
  __m256i mask = _mm256_and_si256(_mm256_cmpgt_epi16(A, absdiff16x(p0, q0)),
                                  _mm256_and_si256(_mm256_cmpgt_epi16(B, absdiff16x(p1, p0)),
                                                   _mm256_cmpgt_epi16(B, absdiff16x(q1, q0))));
  mask = _mm256_andnot_si256(_mm256_cmpeq_epi16(bS, zero), mask);
  const __m256i strong = _mm256_cmpeq_epi16(bS, four);
  const __m256i tc = _mm256_add_epi16(tc0, one);
  __m256i delta = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)), four), 3);
  delta = clip3_16x(_mm256_sub_epi16(zero, tc), tc, delta);
  const __m256i max255 = _mm256_set1_epi16(255);
  const __m256i np0 = clip3_16x(zero, max255, _mm256_add_epi16(p0, delta));
  const __m256i nq0 = clip3_16x(zero, max255, _mm256_sub_epi16(q0, delta));
  const __m256i wp0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
  const __m256i wq0 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
  p[0] = selx(mask, selx(strong, wp0, np0), p0);
  q[0] = selx(mask, selx(strong, wq0, nq0), q0);
}

// Four strengths (clipping values) of each of two edges, each over two lines, as sixteen lanes.
QUARN_AVX2 inline __m256i per2_lanes2(const uint8_t* e0, const uint8_t* e1) {
  const __m128i b = _mm_unpacklo_epi32(load4(e0), load4(e1));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(b, b));
}

// Both edges of a chroma block in one pass: edge 1 reads and writes only columns (rows) 2..5,
// edge 0 writes only -1 and 0, so neither sees the other's result and the order is free. Lanes
// 0-7 hold edge 0's eight lines, lanes 8-15 edge 1's. When one edge has no strengths the SSE2
// kernel filters the other alone: an edge without strengths reads nothing (edge 0 lies on the
// picture's top or left border then, where no samples may be there to read).
QUARN_AVX2 void chroma_edges_avx2(uint8_t* base, int step, bool vertical, const uint8_t* alpha, const uint8_t* beta,
                                  const uint8_t* tc0, const uint8_t* bS) {
  if (all_zero4(bS) || all_zero4(bS + 8)) return chroma_edges_sse2(base, step, vertical, alpha, beta, tc0, bS);
  const __m256i bS16 = per2_lanes2(bS, bS + 8), tc16 = per2_lanes2(tc0, tc0 + 4);
  const __m256i A = _mm256_set_m128i(_mm_set1_epi16(int16_t(alpha[1])), _mm_set1_epi16(int16_t(alpha[0])));
  const __m256i B = _mm256_set_m128i(_mm_set1_epi16(int16_t(beta[1])), _mm_set1_epi16(int16_t(beta[0])));
  __m128i c01, c23, c45, c67;  // column (row) pairs -2 -1, 0 1, 2 3, 4 5, eight lines each
  if (vertical) {
    // Eight lines of the eight columns -2..5, transposed.
    const uint8_t* x = base - 2;
    __m128i t[4];
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i)
      t[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + 2 * i * step)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + (2 * i + 1) * step)));
    const __m128i u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpackhi_epi16(t[0], t[1]);
    const __m128i u2 = _mm_unpacklo_epi16(t[2], t[3]), u3 = _mm_unpackhi_epi16(t[2], t[3]);
    c01 = _mm_unpacklo_epi32(u0, u2);
    c23 = _mm_unpackhi_epi32(u0, u2);
    c45 = _mm_unpacklo_epi32(u1, u3);
    c67 = _mm_unpackhi_epi32(u1, u3);
  } else {
    const uint8_t* x = base - 2 * step;
    __m128i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i * step));
    c01 = _mm_unpacklo_epi64(r[0], r[1]);
    c23 = _mm_unpacklo_epi64(r[2], r[3]);
    c45 = _mm_unpacklo_epi64(r[4], r[5]);
    c67 = _mm_unpacklo_epi64(r[6], r[7]);
  }
  __m256i p[2], q[2];
  p[1] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(c01, c45));
  p[0] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(c01, c45));
  q[0] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(c23, c67));
  q[1] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(c23, c67));
  chroma_lanes256(p, q, bS16, tc16, A, B);
  // Per 128-bit half: p0 then q0 of that edge's eight lines.
  const __m256i pq = _mm256_packus_epi16(p[0], q[0]);
  const __m128i edge[2] = {_mm256_castsi256_si128(pq), _mm256_extracti128_si256(pq, 1)};
#pragma GCC unroll 8
  for (int e = 0; e < 2; ++e) {
    if (vertical) {
      const __m128i pairs = _mm_unpacklo_epi8(edge[e], _mm_srli_si128(edge[e], 8));  // p0 q0 of each line
      alignas(16) uint16_t out[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), pairs);
#pragma GCC unroll 8
      for (int l = 0; l < 8; ++l) memcpy(base + 4 * e - 1 + l * step, &out[l], 2);
    } else {
      uint8_t* x = base + 4 * e * step;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(x - step), edge[e]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(x), _mm_srli_si128(edge[e], 8));
    }
  }
}

QUARN_AVX2 void chroma_ver_avx2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                                const uint8_t* s) {
  chroma_edges_avx2(p, step, true, a, b, t, s);
}
QUARN_AVX2 void chroma_hor_avx2(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                                const uint8_t* s) {
  chroma_edges_avx2(p, step, false, a, b, t, s);
}

// Eight lines of the columns (rows) p1 p0 q0 q1 of the chroma edge at x: as four vectors of
// eight bytes in the low half.
QUARN_AVX2 inline void chroma_edge_lines(const uint8_t* x, int step, bool vertical, __m128i& p1, __m128i& p0,
                                         __m128i& q0, __m128i& q1) {
  if (vertical) {
    __m128i t[4];
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) t[i] = _mm_unpacklo_epi8(load4(x - 2 + 2 * i * step), load4(x - 2 + (2 * i + 1) * step));
    const __m128i u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpacklo_epi16(t[2], t[3]);
    const __m128i w0 = _mm_unpacklo_epi32(u0, u1), w1 = _mm_unpackhi_epi32(u0, u1);  // p1 p0, q0 q1
    p1 = w0, p0 = _mm_srli_si128(w0, 8), q0 = w1, q1 = _mm_srli_si128(w1, 8);
  } else {
    p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x - 2 * step));
    p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x - step));
    q0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x));
    q1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + step));
  }
}

// The filtered p0 and q0 of eight lines (the low and the high eight bytes of pq) back at x.
QUARN_AVX2 inline void store_chroma_edge(uint8_t* x, int step, bool vertical, __m128i pq) {
  if (vertical) {
    const __m128i pairs = _mm_unpacklo_epi8(pq, _mm_srli_si128(pq, 8));  // p0 q0 of each line
    alignas(16) uint16_t out[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), pairs);
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) memcpy(x - 1 + l * step, &out[l], 2);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(x - step), pq);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(x), _mm_srli_si128(pq, 8));
  }
}

// Both chroma blocks of a macroblock. With strengths on both edges each block goes through
// chroma_edges_avx2 (its two edges side by side); with strengths on one edge only, that edge of
// the two blocks is filtered side by side instead (lanes 0-7 Cb's eight lines, 8-15 Cr's), one
// pass where the single-block kernel takes an SSE2 pass a block. The edge without strengths is
// never read, as in chroma_edges_avx2.
QUARN_AVX2 void chroma2_edges_avx2(uint8_t* cb, uint8_t* cr, int step, bool vertical, const uint8_t* alpha,
                                   const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS) {
  const bool edge0 = !all_zero4(bS), edge1 = !all_zero4(bS + 8);
  if (edge0 && edge1) {
    chroma_edges_avx2(cb, step, vertical, alpha, beta, tc0, bS);
    chroma_edges_avx2(cr, step, vertical, alpha, beta, tc0, bS);
    return;
  }
  if (!edge0 && !edge1) return;
  const int e = edge0 ? 0 : 1;
  const ptrdiff_t at = vertical ? 4 * e : ptrdiff_t(4 * e) * step;
  __m128i b[4], r[4];  // p1 p0 q0 q1 of each block
  chroma_edge_lines(cb + at, step, vertical, b[0], b[1], b[2], b[3]);
  chroma_edge_lines(cr + at, step, vertical, r[0], r[1], r[2], r[3]);
  __m256i p[2], q[2];
  p[1] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b[0], r[0]));
  p[0] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b[1], r[1]));
  q[0] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b[2], r[2]));
  q[1] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b[3], r[3]));
  const uint8_t* const s = bS + 8 * e;
  const uint8_t* const t = tc0 + 4 * e;
  chroma_lanes256(p, q, per2_lanes2(s, s), per2_lanes2(t, t), _mm256_set1_epi16(int16_t(alpha[e])),
                  _mm256_set1_epi16(int16_t(beta[e])));
  // Per 128-bit half: p0 then q0 of that block's eight lines.
  const __m256i pq = _mm256_packus_epi16(p[0], q[0]);
  store_chroma_edge(cb + at, step, vertical, _mm256_castsi256_si128(pq));
  store_chroma_edge(cr + at, step, vertical, _mm256_extracti128_si256(pq, 1));
}

QUARN_AVX2 void chroma2_ver_avx2(uint8_t* cb, uint8_t* cr, int step, const uint8_t* a, const uint8_t* b,
                                 const uint8_t* t, const uint8_t* s) {
  chroma2_edges_avx2(cb, cr, step, true, a, b, t, s);
}
QUARN_AVX2 void chroma2_hor_avx2(uint8_t* cb, uint8_t* cr, int step, const uint8_t* a, const uint8_t* b,
                                 const uint8_t* t, const uint8_t* s) {
  chroma2_edges_avx2(cb, cr, step, false, a, b, t, s);
}

// 32-bit lanes of all ones where the two vectors of a and b (x in the low 16 bits, y in the
// high) lie within -limit..limit of each other in both halves (the saturated difference of
// values further apart stays outside).
[[gnu::always_inline]] QUARN_AVX2 inline __m128i vectors_close4(__m128i a, __m128i b, __m128i limit, __m128i negLimit) {
  const __m128i d = _mm_subs_epi16(a, b);
  const __m128i out = _mm_or_si128(_mm_cmpgt_epi16(d, limit), _mm_cmpgt_epi16(negLimit, d));
  return _mm_cmpeq_epi32(out, _mm_setzero_si128());
}

// Motion differences of four edge segments at once: the blocks at entries p..p+3 against those
// at q..q+3 (indices into each list's 25 entries), as bits 0..3 set where the motion differs.
[[gnu::always_inline]] QUARN_AVX2 inline uint32_t motion_differs4(const uint64_t* ref, const uint32_t* mv, int p, int q, __m128i limit,
                                           __m128i negLimit) {
  const __m256i rp0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + p));
  const __m256i rp1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + 25 + p));
  const __m256i rq0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + q));
  const __m256i rq1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + 25 + q));
  const __m128i mp0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + p));
  const __m128i mp1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + 25 + p));
  const __m128i mq0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + q));
  const __m128i mq1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mv + 25 + q));
  const __m128i straightMv =
      _mm_and_si128(vectors_close4(mp0, mq0, limit, negLimit), vectors_close4(mp1, mq1, limit, negLimit));
  const __m128i crossedMv =
      _mm_and_si128(vectors_close4(mp0, mq1, limit, negLimit), vectors_close4(mp1, mq0, limit, negLimit));
  const __m256i straight = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi64(rp0, rq0), _mm256_cmpeq_epi64(rp1, rq1)),
                                            _mm256_cvtepi32_epi64(straightMv));
  const __m256i crossed = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi64(rp0, rq1), _mm256_cmpeq_epi64(rp1, rq0)),
                                           _mm256_cvtepi32_epi64(crossedMv));
  return uint32_t(~_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(straight, crossed)))) & 0xF;
}

QUARN_AVX2 void edge_motion_avx2(const uint64_t* ref, const uint32_t* mv, int mvLimit, uint32_t* vertical,
                                 uint32_t* horizontal) {
  // Per 32-bit lane: 3 in the x half, mvLimit - 1 in the y half.
  const __m128i limit = _mm_set1_epi32(int32_t(uint32_t(uint16_t(mvLimit - 1)) << 16 | 3u));
  const __m128i negLimit = _mm_sub_epi16(_mm_setzero_si128(), limit);
  uint32_t v = 0, h = 0;
  for (int y = 0; y < 4; ++y) {
    const int row = 5 * (y + 1) + 1;  // block (0, y)
    v |= motion_differs4(ref, mv, row - 1, row, limit, negLimit) << (4 * y);
    h |= motion_differs4(ref, mv, row - 5, row, limit, negLimit) << (4 * y);
  }
  *vertical = v;
  *horizontal = h;
}

#undef QUARN_AVX2

const Kernels kSse2 = {interpolate_luma_sse2, interpolate_chroma_sse2, idct4x4_add_sse2,
                       luma_ver_sse2,         luma_hor_sse2,           chroma_ver_sse2,
                       chroma_hor_sse2,       row_to_rgb16_sse2,       row_to_422_sse2,
                       block_fill_sse2,       plane_fill_sse2,         idct8x8_add_sse2,
                       average_sse2,          weight_one_sse2,         weight_two_sse2,
                       edge_motion_c,         intra8x8_sse2,           add_dc_sse2,
                       chroma2_ver_sse2,      chroma2_hor_sse2,        scale4x4_sse2,
                       interpolate_chroma2_sse2, resize_row_h_sse2,       resize_row_v_sse2};
// AVX2 adds the sixteen-lane luma interpolation and edge filters, and the SSE2 chroma
// interpolation and transforms compiled for it; the other kernels are the SSE2 ones.
const Kernels kAvx2 = {interpolate_luma_avx2, interpolate_chroma_avx2, idct4x4_add_avx2,
                       luma_ver_avx2,         luma_hor_avx2,           chroma_ver_avx2,
                       chroma_hor_avx2,       row_to_rgb16_sse2,       row_to_422_sse2,
                       block_fill_sse2,       plane_fill_sse2,         idct8x8_add_avx2,
                       average_sse2,          weight_one_sse2,         weight_two_sse2,
                       edge_motion_avx2,      intra8x8_sse2,           add_dc_sse2,
                       chroma2_ver_avx2,      chroma2_hor_avx2,        scale4x4_sse2,
                       interpolate_chroma2_avx2, resize_row_h_sse2,       resize_row_v_sse2};

}  // namespace

const Kernels* sse2_kernels() { return &kSse2; }
const Kernels* avx2_kernels() { return &kAvx2; }

}  // namespace platform_ipp
