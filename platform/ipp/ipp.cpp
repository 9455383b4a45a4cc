// Entry points of the kernel stand-in: argument checks, the kernel-set choice and the kernels
// that run once per block or per picture (intra prediction, scaling, colour conversion).
#include "platform/ipp/ipp.h"

#include <string.h>

#include <array>
#include <bit>

#include "platform/ipp/kernels.h"

using platform_ipp::Kernels;

// Pixel work is dispatched through this process-wide pointer, which starts at the portable set and
// is changed only by ippSetKernelLevel, directly or by way of ippStaticInit. Intra prediction
// first copies the block's neighbours into an Edges record and then overwrites the block in place,
// leaving large fills to the kernels. Residual decoding scales the levels, adds the transformed
// result to the prediction and clears the coefficients. Deblocking entries check pointers and
// forward, and colour conversion calls a row kernel once per picture row.
const Kernels* platform_ipp::active_set = &platform_ipp::portable_kernels();

namespace {

// Level that active_set belongs to: 0 portable, 1 SSE2, 2 AVX2. ippSetKernelLevel changes the two
// together.
int g_level = 0;
bool g_explicit = false;  // a level set by ippSetKernelLevel stays until it is set to -1

inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Stores only a change: codec objects call ippStaticInit while other codecs' workers run the
// kernels, and an unchanged choice then writes nothing they read.
template <class T>
void store_changed(T& to, T value) {
  if (to != value) to = value;
}

// Tries the highest level first. A level counts only if its kernel set exists, meaning the
// accessor returns non-null, and the processor supports it; other architectures get 0.
int best_level() {
#if defined(__x86_64__) || defined(__i386__)
  // Fills the feature data that __builtin_cpu_supports reads, which matters if this runs before
  // the program's constructors have.
  __builtin_cpu_init();
  if (platform_ipp::avx2_kernels() && __builtin_cpu_supports("avx2")) return 2;
  if (platform_ipp::sse2_kernels() && __builtin_cpu_supports("sse2")) return 1;
#endif
  return 0;
}

// Neighbours of an intra block: top[-1] is the upper-left corner, top[0..n) the row above
// (and above-right for 4x4), left[0..n) the column to the left.
// Kept as bytes: the row above is one copy, and the record's clearing a few stores.
struct Edges {
  Ipp8u corner;
  // Sixteen entries serve the 16x16 block; a 4x4 block uses eight, four above and four
  // above-right.
  Ipp8u top[16];
  Ipp8u left[16];
};

// Only the neighbours the availability names are read: the others may lie outside the plane.
void read_edges(const Ipp8u* p, int step, int n, int topCount, int avail, Edges& e) {
  // Clearing first makes a neighbour that is not available read as 0 instead of leftover stack
  // contents.
  e = Edges{};
  if (avail & IPP_UPPER_LEFT) e.corner = p[-step - 1];
  if (avail & IPP_UPPER) memcpy(e.top, p - step, size_t(n));
  // For 8x8 and 16x16 blocks topCount equals n, so nothing is copied even when the flag is set;
  // for 4x4 it copies 8 - 4 = 4 samples.
  if (avail & IPP_UPPER_RIGHT) memcpy(e.top + n, p - step + n, size_t(topCount - n));
  if (avail & IPP_LEFT)
    for (int i = 0; i < n; ++i) e.left[i] = p[i * step - 1];
}

// The sum of four bytes, added in pairs within one word.
inline int sum4(const Ipp8u* b) {
  uint32_t x;
  // Copying avoids any alignment demand on b, and byte order has no effect on a sum.
  memcpy(&x, b, 4);
  // Each 16-bit half holds the sum of two bytes, at most 510, so nothing carries into the other
  // half. Bytes 10, 20, 30, 40 give halves of 30 and 70 on a little-endian machine; adding the
  // upper half to the lower yields 100, and the mask drops what is left above.
  const uint32_t pairs = (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu);
  return int((pairs + (pairs >> 16)) & 0xFFFFu);
}

}  // namespace

extern "C" {

// May be called repeatedly. After an explicit ippSetKernelLevel it leaves the choice alone.
IppStatus ippStaticInit(void) {
  if (!g_explicit) {
    ippSetKernelLevel(best_level());
    // The call above received a level of 0 or more and so marked the choice as explicit. Clearing
    // the mark keeps it automatic, and later calls choose again.
    store_changed(g_explicit, false);
  }
  return ippStsNoErr;
}

// Returns the level really in force, which can be lower than the one asked for: a request for 2
// where best_level finds 1 installs the SSE2 set and returns 1. A negative level selects the best
// one and hands the choice back to ippStaticInit.
int ippSetKernelLevel(int level) {
  const int best = best_level();
  // Must look at the level as requested, before the next line replaces a negative one.
  store_changed(g_explicit, level >= 0);
  if (level < 0) level = best;
  if (level > best) level = best;
  const Kernels* k = &platform_ipp::portable_kernels();
  // Level 2 survives the cap above only if best_level found the AVX2 set present, so k is not null
  // here.
  if (level == 2) k = platform_ipp::avx2_kernels();
  if (level == 1) k = platform_ipp::sse2_kernels();
  store_changed(platform_ipp::active_set, k);
  store_changed(g_level, level);
  return level;
}

int ippGetKernelLevel(void) { return g_level; }

IppStatus ippiInterpolateLuma_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                          Ipp32s dstStep, Ipp32s dx, Ipp32s dy, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  // Unsigned comparisons: a negative fraction or size is out of range as a large one is.
  if ((uint32_t(dx) | uint32_t(dy)) > 3u) return ippStsOutOfRangeErr;
  // Subtracting 2 first turns the range 2 to 16 into a single unsigned comparison: width 0 becomes
  // 4294967294 and fails, 16 becomes 14 and passes. The OR of both sizes has its lowest bit set if
  // either is odd.
  if (uint32_t(roi.width - 2) > 14u || uint32_t(roi.height - 2) > 14u || ((roi.width | roi.height) & 1))
    return ippStsSizeErr;
  platform_ipp::active_set->interpolate_luma(src, srcStep, dst, dstStep, dx, dy, roi.width, roi.height);
  return ippStsNoErr;
}

namespace {

// Inlined in the per-block entry points, which run for every partition of every picture.
[[gnu::always_inline]] inline IppStatus check_chroma_block(Ipp32s dx, Ipp32s dy, IppiSize roi) {
  // One comparison covers both fractions because 7 has all its low bits set: the OR exceeds 7
  // exactly when one operand does. 5 | 2 = 7 passes, 8 | 0 fails, and a negative value has its top
  // bit set.
  if ((uint32_t(dx) | uint32_t(dy)) > 7u) return ippStsOutOfRangeErr;
  // Even sizes from 2 to 8.
  if (uint32_t(roi.width - 2) > 6u || uint32_t(roi.height - 2) > 6u || ((roi.width | roi.height) & 1))
    return ippStsSizeErr;
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiInterpolateChroma_H264_8u_C1R(const Ipp8u* src, Ipp32s srcStep, Ipp8u* dst,
                                            Ipp32s dstStep, Ipp32s dx, Ipp32s dy, IppiSize roi) {
  if (!src || !dst) return ippStsNullPtrErr;
  if (IppStatus st = check_chroma_block(dx, dy, roi)) return st;
  platform_ipp::active_set->interpolate_chroma(src, srcStep, dst, dstStep, dx, dy, roi.width, roi.height);
  return ippStsNoErr;
}

// Predicts both chroma planes in one kernel call. They share steps, fraction and size, so one
// check of these covers both.
IppStatus ippiInterpolateChroma_H264_8u_P2R(const Ipp8u* srcU, const Ipp8u* srcV, Ipp32s srcStep, Ipp8u* dstU,
                                            Ipp8u* dstV, Ipp32s dstStep, Ipp32s dx, Ipp32s dy, IppiSize roi) {
  if (!srcU || !srcV || !dstU || !dstV) return ippStsNullPtrErr;
  if (IppStatus st = check_chroma_block(dx, dy, roi)) return st;
  platform_ipp::active_set->interpolate_chroma2(srcU, srcV, srcStep, dstU, dstV, dstStep, dx, dy, roi.width,
                                                roi.height);
  return ippStsNoErr;
}

// The mode is not compared with avail. Edge samples that avail does not name enter the formulas as
// 0, apart from the above-right ones, so the caller has to choose a mode that suits the neighbours
// it has.
IppStatus ippiPredictIntra_4x4_H264_8u_C1IR(Ipp8u* p, Ipp32s step, int mode, Ipp32s avail) {
  if (!p) return ippStsNullPtrErr;
  if (mode < 0 || mode > 8) return ippStsOutOfRangeErr;
  Edges e;
  read_edges(p, step, 4, 8, avail, e);
  const bool up = avail & IPP_UPPER, left = avail & IPP_LEFT;
  // H.264 repeats the last sample of the row above when the above-right block is not available, so
  // the diagonal modes can use T(4) to T(7) regardless.
  if (!(avail & IPP_UPPER_RIGHT))
    for (int i = 4; i < 8; ++i) e.top[i] = e.top[3];
  // Index -1 means the corner for T and L alike, which lets one formula run across the corner
  // without a special case.
  auto T = [&](int x) -> int { return x < 0 ? e.corner : e.top[x]; };
  auto L = [&](int y) -> int { return y < 0 ? e.corner : e.left[y]; };
  // The mode chosen once, each mode's sample formula in its own loop (the edges are copies, so
  // the block is written in place).
  const auto fill = [&](auto f) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) p[y * step + x] = Ipp8u(f(x, y));
  };
  // Vertical-right from the edge A along the block and B across it.
  const auto vertical_right = [&](int x, int y, auto A, auto B) -> int {
    // z tells which edge the prediction direction meets. Even z from 0 averages two samples of A
    // and odd positive z filters three; the sample at x=1, y=2 has z = 0 and equals the one at
    // 0,0. z = -1 is centred on the corner, and lower values occur only in column 0, rows 2 and 3,
    // and take three samples of B.
    const int z = 2 * x - y;
    if (z >= 0 && !(z & 1)) return (A(x - (y >> 1) - 1) + A(x - (y >> 1)) + 1) >> 1;
    if (z > 0) return (A(x - (y >> 1) - 2) + 2 * A(x - (y >> 1) - 1) + A(x - (y >> 1)) + 2) >> 2;
    if (z == -1) return (B(0) + 2 * e.corner + A(0) + 2) >> 2;
    return (B(y - 1) + 2 * B(y - 2) + B(y - 3) + 2) >> 2;
  };
  switch (mode) {
    case IPP_4x4_VERT: fill([&](int x, int) { return T(x); }); break;
    case IPP_4x4_HOR: fill([&](int, int y) { return L(y); }); break;
    case IPP_4x4_DC: {
      const int st = T(0) + T(1) + T(2) + T(3), sl = L(0) + L(1) + L(2) + L(3);
      // Averages whatever is available: eight samples, four, or the mid value 128 when there are
      // none. With st = 400 and sl = 420 the result is (820 + 4) >> 3 = 103. A sum over a missing
      // edge is 0 and is not used.
      const int v = up && left ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : up ? (st + 2) >> 2 : 128;
      fill([v](int, int) { return v; });
      break;
    }
    case IPP_4x4_DIAG_DL:
      fill([&](int x, int y) -> int {
        // At x=3, y=3 the general formula would need T(8), one past the eight samples of the row,
        // so T(7) takes its weight as well.
        return (x == 3 && y == 3) ? (T(6) + 3 * T(7) + 2) >> 2 : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
      });
      break;
    case IPP_4x4_DIAG_DR:
      fill([&](int x, int y) -> int {
        // The value depends only on x - y. One step off the diagonal the first term is T(-1) or
        // L(-1), the corner.
        if (x > y) return (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
        if (x < y) return (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
        return (T(0) + 2 * e.corner + L(0) + 2) >> 2;
      });
      break;
    case IPP_4x4_VR: fill([&](int x, int y) { return vertical_right(x, y, T, L); }); break;
    // Horizontal-down is vertical-right transposed: rows for columns, left for top.
    case IPP_4x4_HD: fill([&](int x, int y) { return vertical_right(y, x, L, T); }); break;
    case IPP_4x4_VL:
      fill([&](int x, int y) -> int {
        // Even rows average two samples and odd rows filter three. The furthest index is T(6), at
        // x=3, y=3.
        if (!(y & 1)) return (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1;
        return (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
      });
      break;
    default:  // IPP_4x4_HU
      fill([&](int x, int y) -> int {
        // z grows towards the lower right, where the left column runs out. Past 5 there is nothing
        // below L(3) to blend, so it is repeated; at 5 it stands in for the missing L(4). The
        // earlier cases then never index beyond L(3).
        const int z = x + 2 * y;
        if (z > 5) return L(3);
        if (z == 5) return (L(2) + 3 * L(3) + 2) >> 2;
        if (!(z & 1)) return (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
        return (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
      });
      break;
  }
  return ippStsNoErr;
}

IppStatus ippiPredictIntra_16x16_H264_8u_C1IR(Ipp8u* p, Ipp32s step, int mode, Ipp32s avail) {
  if (!p) return ippStsNullPtrErr;
  if (mode < 0 || mode > 3) return ippStsOutOfRangeErr;
  Edges e;
  read_edges(p, step, 16, 16, avail, e);
  const bool up = avail & IPP_UPPER, left = avail & IPP_LEFT;
  if (mode == IPP_16X16_PLANE) {
    int H = 0, V = 0;
    for (int i = 0; i < 8; ++i) {
      // Weighted differences of samples mirrored around top[7]. The last step, i = 7, needs index
      // -1, which is the corner.
      H += (i + 1) * (e.top[8 + i] - (6 - i < 0 ? e.corner : e.top[6 - i]));
      V += (i + 1) * (e.left[8 + i] - (6 - i < 0 ? e.corner : e.left[6 - i]));
    }
    // Start value and slopes of the H.264 plane formula, the slopes in 1/32 of a sample value. A
    // top row rising by 1 per sample gives H = 2 * 204 = 408 and (5 * 408 + 32) >> 6 = 32, which
    // is one level per column.
    platform_ipp::active_set->plane_fill(p, step, 16, 16 * (e.left[15] + e.top[15]), (5 * H + 32) >> 6, (5 * V + 32) >> 6);
    return ippStsNoErr;
  }
  Ipp8u top[16], leftCol[16];
  memcpy(top, e.top, 16);
  memcpy(leftCol, e.left, 16);
  int dc = 128;
  if (mode == IPP_16X16_DC) {
    int st = 0, sl = 0;
    for (int i = 0; i < 16; ++i) st += e.top[i], sl += e.left[i];
    // Rounded mean of 32 or 16 samples, with the same fallback order as in the 4x4 block.
    dc = up && left ? (st + sl + 16) >> 5 : left ? (sl + 8) >> 4 : up ? (st + 8) >> 4 : 128;
  }
  // Vertical passes the row, horizontal the column, and DC neither, in which case dc carries the
  // value.
  platform_ipp::active_set->block_fill(p, step, 16, mode == IPP_16X16_VERT ? top : nullptr,
                        mode == IPP_16X16_HOR ? leftCol : nullptr, dc);
  return ippStsNoErr;
}

IppStatus ippiPredictIntraChroma8x8_H264_8u_C1IR(Ipp8u* p, Ipp32s step, int mode, Ipp32s avail) {
  if (!p) return ippStsNullPtrErr;
  if (mode < 0 || mode > 3) return ippStsOutOfRangeErr;
  Edges e;
  read_edges(p, step, 8, 8, avail, e);
  const bool up = avail & IPP_UPPER, left = avail & IPP_LEFT;
  if (mode == IPP_CHROMA_PLANE) {
    int H = 0, V = 0;
    for (int i = 0; i < 4; ++i) {
      H += (i + 1) * (e.top[4 + i] - (2 - i < 0 ? e.corner : e.top[2 - i]));
      V += (i + 1) * (e.left[4 + i] - (2 - i < 0 ? e.corner : e.left[2 - i]));
    }
    // The factor 34 replaces 5 because only four differences are summed. The same rise of 1 per
    // sample gives H = 60 and (34 * 60 + 32) >> 6 = 32, the same slope as for 16x16.
    platform_ipp::active_set->plane_fill(p, step, 8, 16 * (e.left[7] + e.top[7]), (34 * H + 32) >> 6, (34 * V + 32) >> 6);
    return ippStsNoErr;
  }
  if (mode == IPP_CHROMA_DC) {
    // The four blocks' values written a row at a time, as one 8-byte word for each half (the
    // upper blocks' in rows 0-3, the lower ones' in rows 4-7).
    uint64_t rows[2];
    for (int by = 0; by < 2; ++by) {
      rows[by] = 0;
      for (int bx = 0; bx < 2; ++bx) {
        const int st = sum4(e.top + bx * 4), sl = sum4(e.left + by * 4);
        int v = 128;
        // Blocks on the diagonal use both edges. The upper right one prefers the row above it and
        // the lower left one the column beside it, each falling back to the other edge and then to
        // 128, as H.264 prescribes.
        if (bx == by) v = up && left ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : up ? (st + 2) >> 2 : 128;
        else if (bx) v = up ? (st + 2) >> 2 : left ? (sl + 2) >> 2 : 128;
        else v = left ? (sl + 2) >> 2 : up ? (st + 2) >> 2 : 128;
        // The left block has to come first in memory, which is the low half of the word on a
        // little-endian machine and the high half on a big-endian one.
        const int at = std::endian::native == std::endian::little ? bx : 1 - bx;  // the word's byte order
        // The multiplication repeats v in four bytes, 128 becoming 0x80808080; v is at most 255,
        // so no byte carries into the next.
        rows[by] |= (uint64_t(v) * 0x01010101u) << (32 * at);
      }
    }
    for (int y = 0; y < 8; ++y) memcpy(p + y * step, &rows[y >> 2], 8);
    return ippStsNoErr;
  }
  Ipp8u top[8], leftCol[8];
  memcpy(top, e.top, 8);
  memcpy(leftCol, e.left, 8);
  // Only vertical and horizontal get this far, so exactly one of the two pointers is set and the
  // final 0 merely fills the dc argument.
  platform_ipp::active_set->block_fill(p, step, 8, mode == IPP_CHROMA_VERT ? top : nullptr,
                        mode == IPP_CHROMA_HOR ? leftCol : nullptr, 0);
  return ippStsNoErr;
}

namespace {

// The 4x4 level scale of each qp % 6 for each coefficient position (raster order): positions
// with even row and column, with odd row and column, and the rest.
constexpr auto kLevelScale4x4 = [] {
  // One line for each qp % 6; the columns follow the class numbers computed below, not the order
  // of positions in the block.
  constexpr int kScale[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
  std::array<std::array<int16_t, 16>, 6> t{};
  for (int m = 0; m < 6; ++m)
    for (int i = 0; i < 16; ++i) {
      const int row = i >> 2, col = i & 3;
      // Position 5 is row 1, column 1, so class 1, and has scale 16 for m = 0; position 6 is row
      // 1, column 2, so class 2, and has scale 13.
      const int cls = (!(row & 1) && !(col & 1)) ? 0 : ((row & 1) && (col & 1)) ? 1 : 2;
      t[m][i] = int16_t(kScale[m][cls]);
    }
  return t;
}();

// Levels of a broken stream may exceed what the transform's 16-bit arithmetic holds.
inline int clamp16(int d) { return d > 32767 ? 32767 : d < -32768 ? -32768 : d; }

}  // namespace

// dc, when given, is a DC value that is already scaled and replaces coeffs[0]; without it
// coeffs[0] is scaled like the other levels. A successful call leaves all 16 coefficients at zero,
// ready for the next block, while a refused one leaves them as they were.
IppStatus ippiDequantTransformResidualAndAdd_H264_16s_C1I(const Ipp8u* pred, Ipp16s* coeffs,
                                                          const Ipp16s* dc, Ipp8u* dst,
                                                          Ipp32s predStep, Ipp32s dstStep,
                                                          Ipp32s qp, Ipp32s ac) {
  if (!pred || !coeffs || !dst) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51) return ippStsOutOfRangeErr;
  // The residual is added to what dst holds, so the prediction has to be there first. Equal
  // pointers mean it already is.
  if (pred != dst)
    for (int y = 0; y < 4; ++y) memcpy(dst + y * dstStep, pred + y * predStep, 4);
  // The scale doubles with every 6 steps of qp. For qp 28 the shift is 4 and the DC scale 16, so a
  // DC level of 2 becomes 2 * 16 * 16 = 512 and adds (512 + 32) >> 6 = 8 to each sample.
  const int shift = qp / 6;
  const int16_t* scale = kLevelScale4x4[qp % 6].data();
  // With ac zero the caller vouches that only the DC matters. Any other level in coeffs is ignored
  // and then cleared.
  if (!ac) {
    // Every residual sample of a block with only its DC level is (d0 + 32) >> 6.
    const int d0 = clamp16(dc ? *dc : coeffs[0] * scale[0] * (1 << shift));
    platform_ipp::active_set->add_dc(dst, dstStep, 4, d0);
    memset(coeffs, 0, 16 * sizeof(Ipp16s));
    return ippStsNoErr;
  }
  // Scaling works in place and must precede the transform, which reads the same array.
  platform_ipp::active_set->scale4x4(coeffs, scale, shift, dc);
  platform_ipp::active_set->idct4x4_add(dst, dstStep, coeffs);
  memset(coeffs, 0, 16 * sizeof(Ipp16s));
  return ippStsNoErr;
}

// Defines an entry that checks its pointers and forwards to the member of the active set named by
// slot. alpha, beta, thresholds and bS are passed on as pointers, with no check of their contents.
// DEBLOCK_ENTRY2 does the same for two chroma planes sharing one step.
#define DEBLOCK_ENTRY(name, slot)                                                        \
  IppStatus name(Ipp8u* p, Ipp32s step, const Ipp8u* alpha, const Ipp8u* beta,           \
                 const Ipp8u* thresholds, const Ipp8u* bS) {                             \
    if (!p || !alpha || !beta || !thresholds || !bS) return ippStsNullPtrErr;            \
    platform_ipp::active_set->slot(p, step, alpha, beta, thresholds, bS);                               \
    return ippStsNoErr;                                                                  \
  }
DEBLOCK_ENTRY(ippiFilterDeblockingLuma_VerEdge_H264_8u_C1IR, luma_ver)
DEBLOCK_ENTRY(ippiFilterDeblockingLuma_HorEdge_H264_8u_C1IR, luma_hor)
DEBLOCK_ENTRY(ippiFilterDeblockingChroma_VerEdge_H264_8u_C1IR, chroma_ver)
DEBLOCK_ENTRY(ippiFilterDeblockingChroma_HorEdge_H264_8u_C1IR, chroma_hor)
#define DEBLOCK_ENTRY2(name, slot)                                                       \
  IppStatus name(Ipp8u* u, Ipp8u* v, Ipp32s step, const Ipp8u* alpha, const Ipp8u* beta,  \
                 const Ipp8u* thresholds, const Ipp8u* bS) {                             \
    if (!u || !v || !alpha || !beta || !thresholds || !bS) return ippStsNullPtrErr;      \
    platform_ipp::active_set->slot(u, v, step, alpha, beta, thresholds, bS);             \
    return ippStsNoErr;                                                                  \
  }
DEBLOCK_ENTRY2(ippiFilterDeblockingChroma_VerEdge_H264_8u_P2IR, chroma2_ver)
DEBLOCK_ENTRY2(ippiFilterDeblockingChroma_HorEdge_H264_8u_P2IR, chroma2_hor)
#undef DEBLOCK_ENTRY2
#undef DEBLOCK_ENTRY

IppStatus ippiEdgeMotionDiffers_H264(const IppiEdgeMotion_H264* motion, Ipp32s mvLimit, Ipp32u* vertical,
                                     Ipp32u* horizontal) {
  if (!motion || !vertical || !horizontal) return ippStsNullPtrErr;
  // The upper bound keeps the limit within a signed 16-bit value.
  if (mvLimit < 1 || mvLimit > 32767) return ippStsOutOfRangeErr;
  // The kernel gets plain pointers to the first entries of ref and mv, so it relies on the layout
  // of IppiEdgeMotion_H264; change the two together.
  platform_ipp::active_set->edge_motion(&motion->ref[0][0], &motion->mv[0][0], mvLimit, vertical, horizontal);
  return ippStsNoErr;
}

// Takes alpha and beta as single values, not tables, and calls one fixed function, so the kernel
// level has no influence on this path.
IppStatus ippiFilterDeblockingLuma_VerEdge_MBAFF_H264_8u_C1IR(Ipp8u* p, Ipp32s step, Ipp32u alpha, Ipp32u beta,
                                                              const Ipp8u* thresholds, const Ipp8u* bS) {
  if (!p || !thresholds || !bS) return ippStsNullPtrErr;
  platform_ipp::luma_ver_mbaff(p, step, int(alpha), int(beta), thresholds, bS);
  return ippStsNoErr;
}

IppStatus ippiFilterDeblockingChroma_VerEdge_MBAFF_H264_8u_C1IR(Ipp8u* p, Ipp32s step, Ipp32u alpha, Ipp32u beta,
                                                                const Ipp8u* thresholds, const Ipp8u* bS) {
  if (!p || !thresholds || !bS) return ippStsNullPtrErr;
  platform_ipp::chroma_ver_mbaff(p, step, int(alpha), int(beta), thresholds, bS);
  return ippStsNoErr;
}

}  // extern "C"

namespace {

// Lumps null planes and bad sizes into one answer; callers work out which it was.
bool planes_ok(const Ipp8u* const src[3], const Ipp32s srcStep[3], const void* dst, IppiSize roi) {
  return src && srcStep && src[0] && src[1] && src[2] && dst && roi.width > 0 && roi.height > 0;
}

IppStatus to_rgb16(const Ipp8u* const src[3], const Ipp32s srcStep[3], Ipp16u* dst, Ipp32s dstStep,
                   IppiSize roi, int rgb555) {
  if (!src || !srcStep || !dst) return ippStsNullPtrErr;
  // With a positive size the failure must be a null plane. If both are wrong, the size error is
  // the one reported.
  if (!planes_ok(src, srcStep, dst, roi)) return roi.width > 0 && roi.height > 0 ? ippStsNullPtrErr : ippStsSizeErr;
  // Chroma has half the rows, so picture rows 0 and 1 both use chroma row 0, and an odd height of
  // 5 needs a third chroma row. dstStep counts bytes, hence the cast to Ipp8u before it is
  // applied.
  for (int y = 0; y < roi.height; ++y)
    platform_ipp::active_set->row_to_rgb16(src[0] + y * srcStep[0], src[1] + (y >> 1) * srcStep[1],
                            src[2] + (y >> 1) * srcStep[2], reinterpret_cast<Ipp8u*>(dst) + y * dstStep,
                            roi.width, rgb555);
  return ippStsNoErr;
}

// Planes Y, Cr, Cb in, 4:2:2 pairs out.
IppStatus to_422(const Ipp8u* const src[3], const Ipp32s srcStep[3], Ipp8u* dst, Ipp32s dstStep,
                 IppiSize roi, int uyvy) {
  if (!src || !srcStep || !dst) return ippStsNullPtrErr;
  if (!planes_ok(src, srcStep, dst, roi)) return roi.width > 0 && roi.height > 0 ? ippStsNullPtrErr : ippStsSizeErr;
  // src[2] is passed ahead of src[1] because these planes arrive as Cr, Cb, while the row kernel
  // takes Cb first.
  for (int y = 0; y < roi.height; ++y)
    platform_ipp::active_set->row_to_422(src[0] + y * srcStep[0], src[2] + (y >> 1) * srcStep[2],
                          src[1] + (y >> 1) * srcStep[1], dst + y * dstStep, roi.width, uyvy);
  return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiYCbCr420ToBGR565_8u16u_P3C3R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                           Ipp16u* dst, Ipp32s dstStep, IppiSize roi) {
  return to_rgb16(src, srcStep, dst, dstStep, roi, 0);
}

IppStatus ippiYCbCr420ToBGR555_8u16u_P3C3R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                           Ipp16u* dst, Ipp32s dstStep, IppiSize roi) {
  return to_rgb16(src, srcStep, dst, dstStep, roi, 1);
}

IppStatus ippiYCrCb420ToYCbCr422_8u_P3C2R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                          Ipp8u* dst, Ipp32s dstStep, IppiSize roi) {
  return to_422(src, srcStep, dst, dstStep, roi, 0);
}

// The final 1 selects the order with chroma first, Cb Y Cr Y; the entry above passes 0 for luma
// first.
IppStatus ippiYCrCb420ToCbYCr422_8u_P3C2R(const Ipp8u* const src[3], const Ipp32s srcStep[3],
                                          Ipp8u* dst, Ipp32s dstStep, IppiSize roi) {
  return to_422(src, srcStep, dst, dstStep, roi, 1);
}

}  // extern "C"
