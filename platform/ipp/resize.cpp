// The bilinear square-pixel resize: per destination column the two source columns and their
// weights (128ths), per destination row the two source rows and the vertical weight, both
// from the position x / factor; the horizontal pass filters each needed source row once into
// 16-bit sums, the vertical pass blends two of them. The weights come from the mapping alone,
// never from the band being made, so bands of one picture give the samples of one call.
#include <emmintrin.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "platform/ipp/ipp.h"
#include "platform/ipp/kernels.h"

namespace platform_ipp {

void resize_row_h_c(const uint8_t* src, const int32_t* x0, const int32_t* x1, const int16_t* w, int16_t* out,
                    int width) {
  for (int i = 0; i < width; ++i) out[i] = int16_t(src[x0[i]] * w[2 * i] + src[x1[i]] * w[2 * i + 1]);
}

void resize_row_v_c(const int16_t* a, const int16_t* b, int wy, uint8_t* dst, int width) {
  for (int i = 0; i < width; ++i) dst[i] = uint8_t((a[i] * (128 - wy) + b[i] * wy + 8192) >> 14);
}

void resize_row_h_sse2(const uint8_t* src, const int32_t* x0, const int32_t* x1, const int16_t* w, int16_t* out,
                       int width) {
  int i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i even = _mm_setr_epi32(0, 2, 4, 6), one = _mm_set1_epi32(1), eight = _mm_set1_epi32(8);
  for (; i + 8 <= width; i += 8) {
    // Eight positions whose pairs are the consecutive samples x0, x0 + 1, ..., x0 + 15 (a 2:1
    // reduction away from the edges): the sixteen samples in one load, already in pair order.
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + i));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x0 + i + 4));
    const __m128i want0 = _mm_add_epi32(_mm_set1_epi32(x0[i]), even), want1 = _mm_add_epi32(want0, eight);
    const __m128i same = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi32(a0, want0), _mm_cmpeq_epi32(a1, want1)),
        _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + i)), _mm_add_epi32(want0, one)),
                      _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x1 + i + 4)), _mm_add_epi32(want1, one))));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x0[i]));
      const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(p, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * i)));
      const __m128i hi =
          _mm_madd_epi16(_mm_unpackhi_epi8(p, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * i + 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
      continue;
    }
    // Each sample pair as one 16-bit word put straight into a register (no store to memory
    // read back wide), widened to two 16-bit samples next to their weight pair: one
    // multiply-add makes each sum.
    __m128i p = zero;
#define QUARN_RESIZE_PAIR(k) p = _mm_insert_epi16(p, int(src[x0[i + k]]) | int(src[x1[i + k]]) << 8, k)
    QUARN_RESIZE_PAIR(0);
    QUARN_RESIZE_PAIR(1);
    QUARN_RESIZE_PAIR(2);
    QUARN_RESIZE_PAIR(3);
    QUARN_RESIZE_PAIR(4);
    QUARN_RESIZE_PAIR(5);
    QUARN_RESIZE_PAIR(6);
    QUARN_RESIZE_PAIR(7);
#undef QUARN_RESIZE_PAIR
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(p, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * i)));
    const __m128i hi =
        _mm_madd_epi16(_mm_unpackhi_epi8(p, zero), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * i + 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
  }
  resize_row_h_c(src, x0 + i, x1 + i, w + 2 * i, out + i, width - i);
}

void resize_row_v_sse2(const int16_t* a, const int16_t* b, int wy, uint8_t* dst, int width) {
  const __m128i weights = _mm_set1_epi32(int32_t(uint32_t(uint16_t(128 - wy)) | uint32_t(wy) << 16));
  const __m128i round = _mm_set1_epi32(8192);
  auto eight = [&](int i) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), weights), round), 14);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), weights), round), 14);
    return _mm_packs_epi32(lo, hi);
  };
  int i = 0;
  for (; i + 16 <= width; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(eight(i), eight(i + 8)));
  for (; i + 8 <= width; i += 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(eight(i), eight(i)));
  resize_row_v_c(a + i, b + i, wy, dst + i, width - i);
}

}  // namespace platform_ipp

namespace {

// The two source samples and the weight of the second (0..127) of one destination position.
struct Tap {
  int32_t first, second, weight;
};

Tap tap(double position, int low, int high) {
  const double f = floor(position);
  int32_t i = f < double(low) ? low : (f > double(high) ? high : int32_t(f));
  int32_t w = 0;
  if (f >= double(low) && f < double(high)) {
    w = int32_t(lround((position - f) * 128.0));
    if (w == 128) {
      ++i;
      w = 0;
    }
  }
  return {i, i < high ? i + 1 : i, w};
}

// The buffer: per destination column two source indices and two weights, then two rows of
// sums, each part on 16 bytes.
size_t round16(size_t n) { return (n + 15) & ~size_t(15); }
size_t buffer_size(int width) {
  const size_t w = size_t(width);
  return 16 + round16(w * 4) * 2 + round16(w * 4) + round16(w * 2 + 16) * 2;
}

}  // namespace

extern "C" {

IppStatus ippiResizeGetBufSize(IppiRect srcRoi, IppiRect dstRoi, int nChannel, int interpolation, int* pSize) {
  if (!pSize) return ippStsNullPtrErr;
  if (nChannel != 1) return ippStsSizeErr;
  if (interpolation != IPPI_INTER_LINEAR) return ippStsInterpolationErr;
  if (srcRoi.width <= 0 || srcRoi.height <= 0 || dstRoi.width <= 0 || dstRoi.height <= 0) return ippStsSizeErr;
  *pSize = int(buffer_size(dstRoi.width));
  return ippStsNoErr;
}

IppStatus ippiResizeSqrPixel_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                                    int dstStep, IppiRect dstRoi, double xFactor, double yFactor, double xShift,
                                    double yShift, int interpolation, Ipp8u* pBuffer) {
  if (!pSrc || !pDst || !pBuffer) return ippStsNullPtrErr;
  if (interpolation != IPPI_INTER_LINEAR) return ippStsInterpolationErr;
  if (!(xFactor > 0) || !(yFactor > 0)) return ippStsResizeFactorErr;
  // The source rectangle inside the image.
  const int left = srcRoi.x > 0 ? srcRoi.x : 0, top = srcRoi.y > 0 ? srcRoi.y : 0;
  const int right = (srcRoi.x + srcRoi.width < srcSize.width ? srcRoi.x + srcRoi.width : srcSize.width) - 1;
  const int bottom = (srcRoi.y + srcRoi.height < srcSize.height ? srcRoi.y + srcRoi.height : srcSize.height) - 1;
  if (right < left || bottom < top || dstRoi.width <= 0 || dstRoi.height <= 0 || dstRoi.x < 0 || dstRoi.y < 0)
    return ippStsSizeErr;
  const platform_ipp::Kernels& k = platform_ipp::active_kernels();
  const int width = dstRoi.width;
  uint8_t* b = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pBuffer) + 15) & ~uintptr_t(15));
  int32_t* x0 = reinterpret_cast<int32_t*>(b);
  int32_t* x1 = reinterpret_cast<int32_t*>(b + round16(size_t(width) * 4));
  int16_t* w = reinterpret_cast<int16_t*>(b + 2 * round16(size_t(width) * 4));
  int16_t* rows[2] = {reinterpret_cast<int16_t*>(b + 3 * round16(size_t(width) * 4)), nullptr};
  rows[1] = rows[0] + round16(size_t(width) * 2 + 16) / 2;
  for (int i = 0; i < width; ++i) {
    const Tap t = tap((dstRoi.x + i - xShift) / xFactor, left, right);
    x0[i] = t.first;
    x1[i] = t.second;
    w[2 * i] = int16_t(128 - t.weight);
    w[2 * i + 1] = int16_t(t.weight);
  }
  // Which source row each row buffer holds (-1: none yet); a row filtered once serves every
  // destination row that needs it while it stays held.
  int held[2] = {-1, -1};
  auto fill = [&](int slot, int y) {
    k.resize_row_h(pSrc + ptrdiff_t(y) * srcStep, x0, x1, w, rows[slot], width);
    held[slot] = y;
  };
  auto slot_of = [&](int y) { return held[0] == y ? 0 : (held[1] == y ? 1 : -1); };
  for (int j = 0; j < dstRoi.height; ++j) {
    const Tap t = tap((dstRoi.y + j - yShift) / yFactor, top, bottom);
    // A zero weight leaves the second row out of the sum: it is not filtered.
    const int second = t.weight ? t.second : t.first;
    int s0 = slot_of(t.first), s1 = slot_of(second);
    if (s0 < 0) {
      s0 = s1 == 0 ? 1 : 0;
      fill(s0, t.first);
    }
    if (second == t.first) {
      s1 = s0;
    } else if (s1 < 0) {
      s1 = 1 - s0;
      fill(s1, second);
    }
    k.resize_row_v(rows[s0], rows[s1], t.weight, pDst + ptrdiff_t(dstRoi.y + j) * dstStep + dstRoi.x, width);
  }
  return ippStsNoErr;
}

}  // extern "C"
