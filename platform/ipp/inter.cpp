// Inter prediction kernels beyond the plain interpolation: the edge variants that replicate the
// plane's first or last row for blocks reaching above or below it, the default average of two
// predictions and explicit weighting of one or two predictions.
#include "platform/ipp/ipp.h"

#include <stddef.h>

#include "platform/ipp/kernels.h"

namespace {

// The edge variants validate their arguments with check_luma or check_chroma, then let
// interpolate_clamped build a padded copy of the block, so the ordinary interpolation kernel can
// run without knowing about the plane's border. Top variants set only a lower row limit and bottom
// variants only an upper one. Averaging and weighting need no neighbours and go from their checks
// straight to a kernel. The kernels are looked up through platform_ipp::active_kernels() on each
// call, and this code keeps no state of its own.
inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Rows and columns the interpolation reads around a block: luma 2 before and 3 after, chroma
// one after.
struct Reach {
  int before;
  int after;
};
constexpr Reach kLumaReach{2, 3};
constexpr Reach kChromaReach{0, 1};

// Copies the rows the interpolation reads into a work block, each row index first limited to
// the plane rows [first, last] (relative to the block's top row), and interpolates from there.
// Only rows inside that range are read from the source.
template <typename Interp>
void interpolate_clamped(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst, Ipp32s dstStep, Ipp32s dx,
                         Ipp32s dy, IppiSize roi, Reach reach, ptrdiff_t first, ptrdiff_t last,
                         Interp interp) {
  // Sized for the largest case, a 16-sample luma block plus 2 before and 3 after, so 21 by 21.
  // Chroma needs at most 8 + 1 = 9. Nothing here checks roi again: the limits in check_luma and
  // check_chroma are what keep the copy inside the array, and raising them means enlarging it.
  constexpr int kPitch = 16 + 5;
  Ipp8u work[(16 + 5) * kPitch];
  const int rows = roi.height + reach.before + reach.after;
  const int cols = roi.width + reach.before + reach.after;
  for (int r = 0; r < rows; ++r) {
    // Row number relative to the block's top, so luma starts at -2 and chroma at 0.
    ptrdiff_t row = r - reach.before;
    if (row < first) row = first;
    if (row > last) row = last;
    // Only rows are limited. The columns from reach.before to the left through reach.after to the
    // right of the block must be readable in the source as they are.
    const Ipp8u* s = src + row * srcStep - reach.before;
    for (int c = 0; c < cols; ++c) work[r * kPitch + c] = s[c];
  }
  // Points at the block's own first sample inside the copy, for luma 2 * 21 + 2 = 44, so that the
  // kernel's reads above and to the left land on the copied margin. The source step is now kPitch,
  // no longer srcStep.
  interp(work + reach.before * kPitch + reach.before, kPitch, dst, dstStep, dx, dy, roi.width,
         roi.height);
}

IppStatus check_luma(const Ipp8u* src, const Ipp8u* dst, Ipp32s dx, Ipp32s dy, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  // Luma fractions count quarter samples, hence 0 to 3.
  if (dx < 0 || dx > 3 || dy < 0 || dy > 3) return ippStsOutOfRangeErr;
  // Accepts even sizes from 2 to 16.
  if (roi.width <= 0 || roi.height <= 0 || roi.width > 16 || roi.height > 16 || (roi.width & 1) ||
      (roi.height & 1))
    return ippStsSizeErr;
  return ippStsNoErr;
}

IppStatus check_chroma(const Ipp8u* src, const Ipp8u* dst, Ipp32s dx, Ipp32s dy, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  // Chroma fractions count eighths of a sample, hence 0 to 7.
  if (dx < 0 || dx > 7 || dy < 0 || dy > 7) return ippStsOutOfRangeErr;
  if (roi.width <= 0 || roi.height <= 0 || roi.width > 8 || roi.height > 8 || (roi.width & 1) ||
      (roi.height & 1))
    return ippStsSizeErr;
  return ippStsNoErr;
}

// Unlike the interpolation checks this lets odd sizes through, from 1x1 to 16x16.
bool size_ok(IppiSize roi) {
  return roi.width > 0 && roi.height > 0 && roi.width <= 16 && roi.height <= 16;
}

}  // namespace

extern "C" {

// outPixels is the index, counted from the block's top row, of the first plane row. With outPixels
// 3 the rows -2 to 2 are all read from row 3; with 0 only the two rows above the block are
// replaced. There is no lower limit, so the rows below the block must exist.
IppStatus ippiInterpolateLumaTop_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                             Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                             Ipp32s outPixels, IppiSize roi) {
  if (IppStatus st = check_luma(src, dst, dx, dy, roi)) return st;
  interpolate_clamped(src, srcStep, dst, dstStep, dx, dy, roi, kLumaReach, outPixels, PTRDIFF_MAX,
                      platform_ipp::active_kernels().interpolate_luma);
  return ippStsNoErr;
}

// outPixels counts the block rows lying below the plane. For height 16 and outPixels 3 the last
// usable row is 16 - 3 - 1 = 12, and rows 13 to 18 repeat it. With 0 just the three rows below the
// block are replaced.
IppStatus ippiInterpolateLumaBottom_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                                Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                                Ipp32s outPixels, IppiSize roi) {
  if (IppStatus st = check_luma(src, dst, dx, dy, roi)) return st;
  interpolate_clamped(src, srcStep, dst, dstStep, dx, dy, roi, kLumaReach, PTRDIFF_MIN,
                      ptrdiff_t(roi.height) - outPixels - 1,
                      platform_ipp::active_kernels().interpolate_luma);
  return ippStsNoErr;
}

IppStatus ippiInterpolateChromaTop_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                               Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                               Ipp32s outPixels, IppiSize roi) {
  if (IppStatus st = check_chroma(src, dst, dx, dy, roi)) return st;
  interpolate_clamped(src, srcStep, dst, dstStep, dx, dy, roi, kChromaReach, outPixels,
                      PTRDIFF_MAX, platform_ipp::active_kernels().interpolate_chroma);
  return ippStsNoErr;
}

// Same row limit as for luma: height 8 with outPixels 2 gives last row 5, which then also serves
// as rows 6, 7 and 8.
IppStatus ippiInterpolateChromaBottom_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                                  Ipp32s dstStep, Ipp32s dx, Ipp32s dy,
                                                  Ipp32s outPixels, IppiSize roi) {
  if (IppStatus st = check_chroma(src, dst, dx, dy, roi)) return st;
  interpolate_clamped(src, srcStep, dst, dstStep, dx, dy, roi, kChromaReach, PTRDIFF_MIN,
                      ptrdiff_t(roi.height) - outPixels - 1,
                      platform_ipp::active_kernels().interpolate_chroma);
  return ippStsNoErr;
}

IppStatus ippiInterpolateBlock_H264_8u_P3P1R(const Ipp8u* src1, const Ipp8u* src2, Ipp8u* dst,
                                             Ipp32u width, Ipp32u height, Ipp32s src1Step,
                                             Ipp32s src2Step, Ipp32s dstStep) {
  if (!src1 || !src2 || !dst) return ippStsNullPtrErr;
  // The sizes are unsigned, so a negative value passed by a caller arrives as a huge one and is
  // refused here, before the conversion to int.
  if (width == 0 || height == 0 || width > 16 || height > 16) return ippStsSizeErr;
  platform_ipp::active_kernels().average(src1, src1Step, src2, src2Step, dst, dstStep, int(width), int(height));
  return ippStsNoErr;
}

IppStatus ippiUniDirWeightBlock_H264_8u_C1R(Ipp8u* srcDst, Ipp32s step, Ipp32u log2Denom,
                                            Ipp32s weight, Ipp32s offset, IppiSize roi) {
  if (!srcDst) return ippStsNullPtrErr;
  if (!size_ok(roi)) return ippStsSizeErr;
  if (log2Denom > 7) return ippStsOutOfRangeErr;
  // Weights reach 128 while offsets stop at 127: in H.264 a weight that is not sent defaults to 2
  // to the power log2Denom, which is 128 for a denominator of 7.
  if (weight < -128 || weight > 128 || offset < -128 || offset > 127) return ippStsOutOfRangeErr;
  platform_ipp::active_kernels().weight_one(srcDst, step, int(log2Denom), weight, offset, roi.width, roi.height);
  return ippStsNoErr;
}

IppStatus ippiBiDirWeightBlock_H264_8u_P2P1R(const Ipp8u* src1, const Ipp8u* src2, Ipp8u* dst,
                                             Ipp32s srcStep, Ipp32s dstStep, Ipp32u log2Denom,
                                             Ipp32s w1, Ipp32s o1, Ipp32s w2, Ipp32s o2,
                                             IppiSize roi) {
  // All checks come before the kernel call, so a refused call leaves dst untouched. Both sources
  // share srcStep.
  if (!src1 || !src2 || !dst) return ippStsNullPtrErr;
  if (!size_ok(roi)) return ippStsSizeErr;
  if (log2Denom > 7) return ippStsOutOfRangeErr;
  if (w1 < -128 || w1 > 128 || w2 < -128 || w2 > 128 || o1 < -128 || o1 > 127 || o2 < -128 || o2 > 127)
    return ippStsOutOfRangeErr;
  platform_ipp::active_kernels().weight_two(src1, src2, srcStep, dst, dstStep, int(log2Denom), w1, o1, w2, o2,
                                            roi.width, roi.height);
  return ippStsNoErr;
}

}  // extern "C"
