/*
 * Converts packed 8-bit RGB or BGR pictures to separate Y, Cb and Cr planes, with chroma halved in
 * both directions. The public functions differ only in the byte layout they hand to convert, which
 * checks the arguments, picks one row function per call from the kernel level and walks the
 * picture two rows at a time. The SSE2 row function takes 8 columns per step and leaves the rest
 * of the row to the portable one, so both must keep the same arithmetic and rounding.
 */
#include "platform/ipp/rgb_to_ycbcr420.h"

#include <emmintrin.h>
#include <stddef.h>

#include "platform/ipp/ipp.h"

namespace platform_ipp {
namespace {

// Q15 coefficients: round(c x 32768).
constexpr int kYR = 8421, kYG = 16515, kYB = 3211;
// The Cb weights sum to 0 and the Cr weights to -1, so a grey block gives exactly 128 in both
// planes. A changed weight must keep this balance, and must fit in 16 bits for the SSE2 multiply.
constexpr int kBR = -4850, kBG = -9535, kBB = 14385;
constexpr int kRR = 14385, kRG = -12059, kRB = -2327;
// 16 in Q15 plus one half, so that the right shift rounds to nearest.
constexpr int kYOffset = (16 << 15) + (1 << 14);
// Chroma from the sums of four pixels: Q15 x 4 = shift 17.
constexpr int kCOffset = (128 << 17) + (1 << 16);

inline uint8_t clamp(int v, int lo, int hi) { return uint8_t(v < lo ? lo : (v > hi ? hi : v)); }
// White: 28147 x 255 + 540672 = 7718157, which shifted by 15 gives 235.
inline uint8_t y_of(int r, int g, int b) { return clamp((kYR * r + kYG * g + kYB * b + kYOffset) >> 15, 16, 235); }

}  // namespace

// An odd width would read and write one pixel past the row, since each step takes columns j and j
// + 1.
void rgb_rows_to_420_C(const uint8_t* s0, const uint8_t* s1, RgbLayout l, int width, uint8_t* y0, uint8_t* y1,
                       uint8_t* cb, uint8_t* cr) {
  for (int j = 0; j < width; j += 2) {
    const uint8_t* p[4] = {s0 + j * l.bpp, s0 + (j + 1) * l.bpp, s1 + j * l.bpp, s1 + (j + 1) * l.bpp};
    y0[j] = y_of(p[0][l.r], p[0][l.g], p[0][l.b]);
    y0[j + 1] = y_of(p[1][l.r], p[1][l.g], p[1][l.b]);
    y1[j] = y_of(p[2][l.r], p[2][l.g], p[2][l.b]);
    y1[j + 1] = y_of(p[3][l.r], p[3][l.g], p[3][l.b]);
    int sr = 0, sg = 0, sb = 0;
    for (const uint8_t* q : p) {
      sr += q[l.r];
      sg += q[l.g];
      sb += q[l.b];
    }
    // Summing first and shifting once rounds only once. Four pure blue pixels: 14385 x 1020 +
    // 16842752 = 31515452, shifted by 17 gives 240.
    cb[j / 2] = clamp((kBR * sr + kBG * sg + kBB * sb + kCOffset) >> 17, 16, 240);
    cr[j / 2] = clamp((kRR * sr + kRG * sg + kRB * sb + kCOffset) >> 17, 16, 240);
  }
}

namespace {

// The three components of 8 pixels as 16-bit lanes.
inline void load8(const uint8_t* s, RgbLayout l, __m128i& r, __m128i& g, __m128i& b) {
  // Reading byte by byte serves both pixel sizes and touches nothing beyond the eighth pixel.
  int16_t rr[8], gg[8], bb[8];
  for (int i = 0; i < 8; ++i) {
    rr[i] = s[i * l.bpp + l.r];
    gg[i] = s[i * l.bpp + l.g];
    bb[i] = s[i * l.bpp + l.b];
  }
  r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rr));
  g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gg));
  b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bb));
}

inline __m128i pair(int a, int b) {
  // _mm_set_epi16 takes the highest lane first, so a lands in the even lanes and b in the odd
  // ones, matching the interleaving that weigh multiplies.
  return _mm_set_epi16(int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a), int16_t(b), int16_t(a));
}

// c0 x a + c1 x b + c2 x c + offset, >> shift, for the 8 lanes of a, b, c; as 8 16-bit lanes.
inline __m128i weigh(__m128i a, __m128i b, __m128i c, int c0, int c1, int c2, int offset, int shift) {
  // The third component is paired with zeros, so its multiply-add yields c2 x c alone.
  const __m128i ab = pair(c0, c1), cz = pair(c2, 0), off = _mm_set1_epi32(offset), z = _mm_setzero_si128();
  const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), ab),
                                                 _mm_madd_epi16(_mm_unpacklo_epi16(c, z), cz)),
                                   off);
  const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), ab),
                                                 _mm_madd_epi16(_mm_unpackhi_epi16(c, z), cz)),
                                   off);
  // Packing low then high restores the lane order that the unpacking split.
  return _mm_packs_epi32(_mm_srai_epi32(lo, shift), _mm_srai_epi32(hi, shift));
}

inline __m128i clamp16(__m128i v, int lo, int hi) {
  return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(int16_t(lo))), _mm_set1_epi16(int16_t(hi)));
}

}  // namespace

void rgb_rows_to_420_SSE2(const uint8_t* s0, const uint8_t* s1, RgbLayout l, int width, uint8_t* y0, uint8_t* y1,
                          uint8_t* cb, uint8_t* cr) {
  int j = 0;
  const __m128i ones = _mm_set1_epi16(1);
  for (; j + 8 <= width; j += 8) {
    __m128i r0, g0, b0, r1, g1, b1;
    load8(s0 + j * l.bpp, l, r0, g0, b0);
    load8(s1 + j * l.bpp, l, r1, g1, b1);
    const __m128i ya = clamp16(weigh(r0, g0, b0, kYR, kYG, kYB, kYOffset, 15), 16, 235);
    const __m128i yb = clamp16(weigh(r1, g1, b1, kYR, kYG, kYB, kYOffset, 15), 16, 235);
    // Stores exactly 8 bytes, so nothing past the block is written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + j), _mm_packus_epi16(ya, ya));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + j), _mm_packus_epi16(yb, yb));
    // Sums of each 2x2 block: the two rows added, then neighbouring lanes (4 blocks, in the
    // low half after the pack).
    auto sums = [&](__m128i a, __m128i b) {
      // A sum is at most 4 x 255 = 1020, well inside a 16-bit lane.
      const __m128i s = _mm_madd_epi16(_mm_add_epi16(a, b), ones);
      return _mm_packs_epi32(s, s);
    };
    const __m128i sr = sums(r0, r1), sg = sums(g0, g1), sb = sums(b0, b1);
    const __m128i vb = clamp16(weigh(sr, sg, sb, kBR, kBG, kBB, kCOffset, 17), 16, 240);
    const __m128i vr = clamp16(weigh(sr, sg, sb, kRR, kRG, kRB, kCOffset, 17), 16, 240);
    // Only the low four lanes matter; the upper four repeat them.
    const int wb = _mm_cvtsi128_si32(_mm_packus_epi16(vb, vb)), wr = _mm_cvtsi128_si32(_mm_packus_epi16(vr, vr));
    for (int k = 0; k < 4; ++k) {
      cb[j / 2 + k] = uint8_t(uint32_t(wb) >> (8 * k));
      cr[j / 2 + k] = uint8_t(uint32_t(wr) >> (8 * k));
    }
  }
  // With an even width, 2, 4 or 6 columns remain: width 14 is 8 here and 6 there.
  if (j < width) rgb_rows_to_420_C(s0 + j * l.bpp, s1 + j * l.bpp, l, width - j, y0 + j, y1 + j, cb + j / 2, cr + j / 2);
}

}  // namespace platform_ipp

namespace {

IppStatus convert(const Ipp8u* src, int srcStep, Ipp8u* dst[3], const Ipp32s dstStep[3], IppiSize roi,
                  platform_ipp::RgbLayout layout) {
  if (!src || !dst || !dst[0] || !dst[1] || !dst[2] || !dstStep) return ippStsNullPtrErr;
  if (roi.width < 2 || roi.height < 2) return ippStsSizeErr;
  auto rows = ippGetKernelLevel() >= 1 ? platform_ipp::rgb_rows_to_420_SSE2 : platform_ipp::rgb_rows_to_420_C;
  // An odd last column or row is dropped and its output left unwritten: 7 x 5 converts as 6 x 4
  // and still returns ippStsNoErr.
  const int width = roi.width & ~1;
  for (int k = 0; k < roi.height / 2; ++k) {
    // Widening before the multiplication keeps large offsets from overflowing int.
    const Ipp8u* s0 = src + ptrdiff_t(2 * k) * srcStep;
    rows(s0, s0 + srcStep, layout, width, dst[0] + ptrdiff_t(2 * k) * dstStep[0],
         dst[0] + ptrdiff_t(2 * k + 1) * dstStep[0], dst[1] + ptrdiff_t(k) * dstStep[1],
         dst[2] + ptrdiff_t(k) * dstStep[2]);
  }
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiRGBToYCbCr420_8u_C3P3R(const Ipp8u* src, int srcStep, Ipp8u* dst[3], const Ipp32s dstStep[3],
                                     IppiSize roi) {
  // Layout order is bytes per pixel, then the offsets of R, G and B.
  return convert(src, srcStep, dst, dstStep, roi, {3, 0, 1, 2});
}
IppStatus ippiBGRToYCbCr420_8u_C3P3R(const Ipp8u* src, int srcStep, Ipp8u* dst[3], const Ipp32s dstStep[3],
                                     IppiSize roi) {
  return convert(src, srcStep, dst, dstStep, roi, {3, 2, 1, 0});
}
IppStatus ippiBGRToYCbCr420_8u_AC4P3R(const Ipp8u* src, int srcStep, Ipp8u* dst[3], const Ipp32s dstStep[3],
                                      IppiSize roi) {
  return convert(src, srcStep, dst, dstStep, roi, {4, 2, 1, 0});
}
