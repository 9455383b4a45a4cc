// Intra macroblock reconstruction primitives of the high-profile decoder: Intra_8x8 prediction
// with reference filtering, the scaling of 4x4 and 8x8 levels with a LevelScale table, the DC
// transforms of Intra_16x16 and chroma, the 8x8 inverse transform, and the per-macroblock walk
// that predicts each block from its reconstructed neighbours before adding its residual.
#include <string.h>

#include "platform/ipp/ipp.h"
#include "platform/ipp/kernels.h"

namespace {

// Levels c[from..n) scaled in place: (c * ls) << (shift - bits) from `bits` on, else rounded
// and shifted right by bits - shift. A zero level stays zero either way (the rounding term is
// below the divisor), so every level goes through the same arithmetic without a branch.
inline void scale_levels(Ipp16s* c, const Ipp16s* ls, int from, int n, int shift, int bits) {
  if (shift >= bits) {
    const int left = shift - bits;
    for (int i = from; i < n; ++i) c[i] = Ipp16s((c[i] * ls[i]) << left);
  } else {
    const int right = bits - shift, round = 1 << (right - 1);
    for (int i = from; i < n; ++i) c[i] = Ipp16s((c[i] * ls[i] + round) >> right);
  }
}

// The n stored levels scaled into out as scale_levels does: the product and its rounding as in
// int, the result cut to 16 bits as the cast there. The rounded right shift is a plain loop of
// 16-bit by 16-bit products, which the compiler vectorises as widening multiplies (in SSE2 two
// 16-bit multiplies, low and high halves, for eight products; 32-bit lanes multiplied as such
// cost SSE2 a dozen shuffles and multiplies for four). The pointers are restrict-qualified:
// without them GCC at -O2 leaves the loop scalar rather than check overlap.
template <int kCount>
inline void scale_block(Ipp16s* __restrict out, const Ipp16s* __restrict stored, const Ipp16s* __restrict ls, int shift,
                        int bits) {
  if (shift >= bits) {
    // Only the product's low 16 bits reach the result: multiplied and shifted in vectors of
    // 16-bit lanes (the loop in int GCC widens to 32-bit lanes and narrows back).
    typedef uint16_t Lanes __attribute__((vector_size(16)));
    const int by = shift - bits;
    for (int i = 0; i < kCount; i += 8) {
      Lanes a, b;
      memcpy(&a, stored + i, sizeof a);
      memcpy(&b, ls + i, sizeof b);
      const Lanes r = (a * b) << by;
      memcpy(out + i, &r, sizeof r);
    }
  } else {
    const int by = bits - shift, round = 1 << (by - 1);
    for (int i = 0; i < kCount; ++i) out[i] = Ipp16s((stored[i] * ls[i] + round) >> by);
  }
}

// Whether the levels c[1..n) are all zero (n a multiple of 4). Read from the coefficient store,
// written long before: a copy just stored in 16-bit pieces would stall the wide loads.
inline bool only_dc(const Ipp16s* c, int n) {
  uint64_t any = static_cast<uint16_t>(c[1] | c[2] | c[3]);
  for (int i = 4; i < n; i += 4) {
    uint64_t w;
    memcpy(&w, c + i, sizeof w);
    any |= w;
  }
  return any == 0;
}

// A block whose only level is coefficient 0 (most chroma blocks, many luma ones): either inverse
// transform carries c0 unchanged to every position, so every residual sample is (c0 + 32) >> 6
// and the sum is added without the transform.
void add_dc(Ipp8u* dst, int step, int size, int c0) { platform_ipp::active_kernels().add_dc(dst, step, size, c0); }

void idct8x8_add(Ipp8u* dst, int step, const Ipp16s* c) { platform_ipp::active_kernels().idct8x8_add(dst, step, c); }

void add4x4(Ipp8u* dst, int step, Ipp16s* c) { platform_ipp::active_kernels().idct4x4_add(dst, step, c); }

// The stored 4x4 levels at *pp (raster, 16 of them) scaled and added to dst; *pp steps past them.
// Coefficient 0 is dc instead when dcGiven.
void residual4x4(Ipp16s** pp, Ipp8u* dst, int step, const Ipp16s* ls, int qp, bool dcGiven = false, int dc = 0) {
  const Ipp16s* stored = *pp;
  *pp += 16;
  if (only_dc(stored, 16)) {
    Ipp16s c0 = dcGiven ? Ipp16s(dc) : stored[0];
    if (!dcGiven) scale_levels(&c0, ls, 0, 1, qp / 6, 4);
    return add_dc(dst, step, 4, c0);
  }
  Ipp16s c[16];
  scale_block<16>(c, stored, ls, qp / 6, 4);
  if (dcGiven) c[0] = Ipp16s(dc);
  add4x4(dst, step, c);
}

// The same for 8x8 levels (64 of them).
void residual8x8(Ipp16s** pp, Ipp8u* dst, int step, const Ipp16s* ls, int qp) {
  const Ipp16s* stored = *pp;
  *pp += 64;
  if (only_dc(stored, 64)) {
    Ipp16s c0 = stored[0];
    scale_levels(&c0, ls, 0, 1, qp / 6, 6);
    return add_dc(dst, step, 8, c0);
  }
  Ipp16s c[64];
  scale_block<64>(c, stored, ls, qp / 6, 6);
  idct8x8_add(dst, step, c);
}

// Position of 4x4 block b (decoding order) in the macroblock: (b & 1) + 2 ((b >> 2) & 1) and
// ((b >> 1) & 1) + 2 ((b >> 3) & 1), read from a table in the block loops.
inline constexpr uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
inline int blk_x(int b) { return kBlkX[b]; }
inline int blk_y(int b) { return kBlkY[b]; }

int decoding_index(int x4, int y4) { return (x4 & 1) + ((y4 & 1) << 1) + ((x4 >> 1) << 2) + ((y4 >> 1) << 3); }

// Availability bits of a 4x4 (size 4) or 8x8 (size 8) block at (x, y) in blocks of its size.
Ipp32s block_availability(int x, int y, int perRow, Ipp8u edge, bool upperRightInside) {
  const bool mbLeft = !(edge & IPP_EDGE_LEFT), mbUp = !(edge & IPP_EDGE_UPPER);
  const bool mbUpLeft = !(edge & IPP_EDGE_UPPER_LEFT), mbUpRight = !(edge & IPP_EDGE_UPPER_RIGHT);
  Ipp32s a = 0;
  if (x > 0 || mbLeft) a |= IPP_LEFT;
  if (y > 0 || mbUp) a |= IPP_UPPER;
  if ((x > 0 && y > 0) || (x == 0 && y > 0 && mbLeft) || (y == 0 && x > 0 && mbUp) || (x == 0 && y == 0 && mbUpLeft))
    a |= IPP_UPPER_LEFT;
  if (y == 0) {
    if (x < perRow - 1 ? mbUp : mbUpRight) a |= IPP_UPPER_RIGHT;
  } else if (x < perRow - 1 && upperRightInside) {
    a |= IPP_UPPER_RIGHT;
  }
  return a;
}

// Chroma or Intra_16x16 DC: the stored DC block with the 4x4 (or 2x2) Hadamard transform and
// its scaling, written into coefficient 0 of each block's levels.
void luma_dc(const Ipp16s* c, int qp, int ls0, int out[16]) {
  int t[16];
  for (int y = 0; y < 4; ++y) {
    const int a = c[4 * y], b = c[4 * y + 1], d = c[4 * y + 2], e = c[4 * y + 3];
    t[4 * y] = a + b + d + e;
    t[4 * y + 1] = a + b - d - e;
    t[4 * y + 2] = a - b - d + e;
    t[4 * y + 3] = a - b + d - e;
  }
  for (int x = 0; x < 4; ++x) {
    const int a = t[x], b = t[4 + x], d = t[8 + x], e = t[12 + x];
    const int f[4] = {a + b + d + e, a + b - d - e, a - b - d + e, a - b + d - e};
    for (int y = 0; y < 4; ++y) {
      const int v = f[y] * ls0;
      out[4 * y + x] = qp >= 36 ? v << (qp / 6 - 6) : (v + (1 << (5 - qp / 6))) >> (6 - qp / 6);
    }
  }
}

// The first `count` 4x4 blocks in decoding order (16: the macroblock; 8: one half, whose
// positions and inner availability are those of the upper half); bit i of cbp codes block i.
IppStatus intra4x4_blocks(Ipp16s** pp, Ipp8u* dst, Ipp32s step, const Ipp32s* modes, Ipp32u cbp, int count, int qp,
                          Ipp8u edge, const Ipp16s* ls) {
  for (int b = 0; b < count; ++b) {
    const int x = blk_x(b), y = blk_y(b);
    bool inside = false;
    if (y > 0 && x < 3) inside = decoding_index(x + 1, y - 1) < b;
    Ipp8u* p = dst + 4 * y * step + 4 * x;
    const IppStatus st = ippiPredictIntra_4x4_H264_8u_C1IR(p, step, modes[b], block_availability(x, y, 4, edge, inside));
    if (st != ippStsNoErr) return st;
    if (cbp & (1u << b)) residual4x4(pp, p, step, ls, qp);
  }
  return ippStsNoErr;
}

// The first `count` 8x8 blocks (4: the macroblock; 2: one half).
IppStatus intra8x8_blocks(Ipp16s** pp, Ipp8u* dst, Ipp32s step, const Ipp32s* modes, Ipp32u cbp, int count, int qp,
                          Ipp8u edge, const Ipp16s* ls) {
  for (int b = 0; b < count; ++b) {
    const int x = b & 1, y = b >> 1;
    Ipp8u* p = dst + 8 * y * step + 8 * x;
    // Of the lower blocks only the left one has its upper-right block (the upper right) decoded.
    const IppStatus st =
        ippiPredictIntra_8x8_H264_8u_C1IR(p, step, modes[b], block_availability(x, y, 2, edge, b == 2));
    if (st != ippStsNoErr) return st;
    if (cbp & (1u << b)) residual8x8(pp, p, step, ls, qp);
  }
  return ippStsNoErr;
}

// The filtered reference samples of an Intra_8x8 block (T above, L left, C the corner) and
// the DC of mode 2.
struct Intra8x8Refs {
  const int* T;
  const int* L;
  int C, dc;
};

inline Ipp8u avg2(int a, int b) { return Ipp8u((a + b + 1) >> 1); }
inline Ipp8u avg3(int a, int b, int c) { return Ipp8u((a + 2 * b + c + 2) >> 2); }

// Rows y of the block from src + y * shift (8 bytes each).
inline void copy_rows(Ipp8u* p, Ipp32s step, const Ipp8u* src, int shift) {
  for (int y = 0; y < 8; ++y) memcpy(p + y * step, src + y * shift, 8);
}

// Predicts the 8x8 block in mode `mode` (8.3.2.2.2-10). Every directional mode's sample is a
// function of one index per row (x + y, x - y, x + 2y, ...): the distinct values are worked out
// once into a short line and each row copied from its place in it.
void intra8x8_fill(Ipp8u* p, Ipp32s step, int mode, const Intra8x8Refs& r) {
  const int* const T = r.T;
  const int* const L = r.L;
  const int C = r.C;
  const auto t = [&](int x) { return x < 0 ? C : T[x]; };
  const auto l = [&](int y) { return y < 0 ? C : L[y]; };
  const int corner = (t(0) + 2 * C + l(0) + 2) >> 2;  // the diagonal of modes 4, 5 and 6
  Ipp8u line[24];
  switch (mode) {
    case 0:
      for (int x = 0; x < 8; ++x) line[x] = Ipp8u(T[x]);
      return copy_rows(p, step, line, 0);
    case 1:
      for (int y = 0; y < 8; ++y) memset(p + y * step, L[y], 8);
      return;
    case 2:
      for (int y = 0; y < 8; ++y) memset(p + y * step, r.dc, 8);
      return;
    case 3:  // diagonal down left: x + y
      for (int k = 0; k < 14; ++k) line[k] = avg3(T[k], T[k + 1], T[k + 2]);
      line[14] = Ipp8u((T[14] + 3 * T[15] + 2) >> 2);
      return copy_rows(p, step, line, 1);
    case 4:  // diagonal down right: x - y, at line[7 + x - y]
      for (int d = 1; d < 8; ++d) {
        line[7 + d] = avg3(t(d - 2), t(d - 1), t(d));
        line[7 - d] = avg3(l(d - 2), l(d - 1), l(d));
      }
      line[7] = Ipp8u(corner);
      for (int y = 0; y < 8; ++y) memcpy(p + y * step, line + 7 - y, 8);
      return;
    case 5: {  // vertical right: x - y / 2 per row parity, the left side below the diagonal
      // Row 2i from even[3 + x - i], row 2i + 1 from odd[3 + x - i].
      Ipp8u even[11], odd[11];
      for (int k = 0; k < 8; ++k) even[3 + k] = avg2(t(k - 1), t(k));
      odd[3] = Ipp8u(corner);
      for (int k = 1; k < 8; ++k) odd[3 + k] = avg3(t(k - 2), t(k - 1), t(k));
      // Below: (l(m - 1) + 2 l(m - 2) + l(m - 3) + 2) >> 2 with m = y - 2x.
      for (int m = 1; m < 4; ++m) {
        even[3 - m] = avg3(l(2 * m - 1), l(2 * m - 2), l(2 * m - 3));
        odd[3 - m] = avg3(l(2 * m), l(2 * m - 1), l(2 * m - 2));
      }
      for (int y = 0; y < 8; ++y) memcpy(p + y * step, (y & 1 ? odd : even) + 3 - (y >> 1), 8);
      return;
    }
    case 6:  // horizontal down: x - 2y, at line[14 + x - 2y]
      for (int m = 0; m < 8; ++m) {
        line[14 - 2 * m] = avg2(l(m - 1), l(m));
        line[15 - 2 * m] = m ? avg3(l(m - 2), l(m - 1), l(m)) : Ipp8u(corner);
      }
      for (int s = 2; s < 8; ++s) line[14 + s] = avg3(t(s - 1), t(s - 2), t(s - 3));
      for (int y = 0; y < 8; ++y) memcpy(p + y * step, line + 14 - 2 * y, 8);
      return;
    case 7: {  // vertical left: x + y / 2 per row parity
      Ipp8u even[11], odd[11];
      for (int k = 0; k < 11; ++k) {
        even[k] = avg2(T[k], T[k + 1]);
        odd[k] = avg3(T[k], T[k + 1], T[k + 2]);
      }
      for (int y = 0; y < 8; ++y) memcpy(p + y * step, (y & 1 ? odd : even) + (y >> 1), 8);
      return;
    }
    default:  // horizontal up: x + 2y
      for (int z = 0; z < 13; ++z)
        line[z] = z & 1 ? avg3(L[z >> 1], L[(z >> 1) + 1], L[(z >> 1) + 2]) : avg2(L[z >> 1], L[(z >> 1) + 1]);
      line[13] = Ipp8u((L[6] + 3 * L[7] + 2) >> 2);
      for (int z = 14; z < 22; ++z) line[z] = Ipp8u(L[7]);
      return copy_rows(p, step, line, 2);
  }
}

void chroma_residual(Ipp16s** pp, Ipp8u* const dsts[2], Ipp32s step, Ipp32u cbp, const int qps[2],
                     const Ipp16s* const lss[2]);

}  // namespace

// The portable Intra_8x8 prediction: the kernel sets' model.
void platform_ipp::intra8x8_c(uint8_t* p, int step, int mode, int avail) {
  const bool up = avail & IPP_UPPER, left = avail & IPP_LEFT, corner = avail & IPP_UPPER_LEFT;
  int top[16] = {}, lft[8] = {}, c = 0;
  if (up) {
    for (int i = 0; i < 8; ++i) top[i] = p[-step + i];
    for (int i = 8; i < 16; ++i) top[i] = (avail & IPP_UPPER_RIGHT) ? p[-step + i] : top[7];
  }
  if (left)
    for (int i = 0; i < 8; ++i) lft[i] = p[i * step - 1];
  if (corner) c = p[-step - 1];
  // Reference sample filtering (8.3.2.2.1). A mode that needs a missing side (a damaged
  // stream) reads zeros there, never uninitialised values.
  int T[16] = {}, L[8] = {}, C = c;
  if (up) {
    T[0] = corner ? (c + 2 * top[0] + top[1] + 2) >> 2 : (3 * top[0] + top[1] + 2) >> 2;
    for (int x = 1; x < 15; ++x) T[x] = (top[x - 1] + 2 * top[x] + top[x + 1] + 2) >> 2;
    T[15] = (top[14] + 3 * top[15] + 2) >> 2;
  }
  if (corner) {
    if (up && left)
      C = (top[0] + 2 * c + lft[0] + 2) >> 2;
    else if (up)
      C = (3 * c + top[0] + 2) >> 2;
    else if (left)
      C = (3 * c + lft[0] + 2) >> 2;
  }
  if (left) {
    L[0] = corner ? (c + 2 * lft[0] + lft[1] + 2) >> 2 : (3 * lft[0] + lft[1] + 2) >> 2;
    for (int y = 1; y < 7; ++y) L[y] = (lft[y - 1] + 2 * lft[y] + lft[y + 1] + 2) >> 2;
    L[7] = (lft[6] + 3 * lft[7] + 2) >> 2;
  }
  int dc = 128;
  if (mode == 2) {
    int st = 0, sl = 0;
    for (int i = 0; i < 8; ++i) st += up ? T[i] : 0, sl += left ? L[i] : 0;
    dc = up && left ? (st + sl + 8) >> 4 : up ? (st + 4) >> 3 : left ? (sl + 4) >> 3 : 128;
  }
  intra8x8_fill(p, step, mode, Intra8x8Refs{T, L, C, dc});
}

extern "C" {

IppStatus ippiPredictIntra_8x8_H264_8u_C1IR(Ipp8u* p, Ipp32s step, int mode, Ipp32s avail) {
  if (!p) return ippStsNullPtrErr;
  if (mode < 0 || mode > 8) return ippStsOutOfRangeErr;
  platform_ipp::active_kernels().intra8x8(p, step, mode, avail);
  return ippStsNoErr;
}

IppStatus ippiReconstructLumaIntra_16x16MB_H264_16s8u_C1R(Ipp16s** pp, Ipp8u* dst, Ipp32s step, int predMode,
                                                          Ipp32u cbp, Ipp32s qp, Ipp8u edge, const Ipp16s* ls,
                                                          Ipp8u bypass) {
  if (!pp || !*pp || !dst || !ls) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51 || bypass || predMode < 0 || predMode > 3) return ippStsOutOfRangeErr;
  Ipp32s avail = 0;
  if (!(edge & IPP_EDGE_LEFT)) avail |= IPP_LEFT;
  if (!(edge & IPP_EDGE_UPPER)) avail |= IPP_UPPER;
  if (!(edge & IPP_EDGE_UPPER_LEFT)) avail |= IPP_UPPER_LEFT;
  const IppStatus st = ippiPredictIntra_16x16_H264_8u_C1IR(dst, step, predMode, avail);
  if (st != ippStsNoErr) return st;
  int dc[16] = {};
  if (cbp & 1) {
    luma_dc(*pp, qp, ls[0], dc);
    *pp += 16;
  }
  for (int b = 0; b < 16; ++b) {
    const int x = blk_x(b), y = blk_y(b);
    Ipp8u* const p = dst + 4 * y * step + 4 * x;
    if (cbp & (1u << (1 + b))) residual4x4(pp, p, step, ls, qp, true, dc[4 * y + x]);
    else if (dc[4 * y + x]) add_dc(p, step, 4, Ipp16s(dc[4 * y + x]));  // no AC levels
  }
  return ippStsNoErr;
}

IppStatus ippiReconstructLumaIntra4x4MB_H264_16s8u_C1R(Ipp16s** pp, Ipp8u* dst, Ipp32s step, const Ipp32s* modes,
                                                       Ipp32u cbp, Ipp32s qp, Ipp8u edge, const Ipp16s* ls,
                                                       Ipp8u bypass) {
  if (!pp || !*pp || !dst || !ls || !modes) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51 || bypass) return ippStsOutOfRangeErr;
  return intra4x4_blocks(pp, dst, step, modes, cbp >> 1, 16, qp, edge, ls);
}

IppStatus ippiReconstructLumaIntraHalf4x4MB_H264_16s8u_C1R(Ipp16s** pp, Ipp8u* dst, Ipp32s step, const Ipp32s* modes,
                                                           Ipp32u cbp, Ipp32s qp, Ipp8u edge, const Ipp16s* ls,
                                                           Ipp8u bypass) {
  if (!pp || !*pp || !dst || !ls || !modes) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51 || bypass) return ippStsOutOfRangeErr;
  return intra4x4_blocks(pp, dst, step, modes, cbp, 8, qp, edge, ls);
}

IppStatus ippiReconstructLumaIntra8x8MB_H264_16s8u_C1R(Ipp16s** pp, Ipp8u* dst, Ipp32s step, const Ipp32s* modes,
                                                       Ipp32u cbp, Ipp32s qp, Ipp8u edge, const Ipp16s* ls,
                                                       Ipp8u bypass) {
  if (!pp || !*pp || !dst || !ls || !modes) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51 || bypass) return ippStsOutOfRangeErr;
  return intra8x8_blocks(pp, dst, step, modes, cbp, 4, qp, edge, ls);
}

IppStatus ippiReconstructLumaIntraHalf8x8MB_H264_16s8u_C1R(Ipp16s** pp, Ipp8u* dst, Ipp32s step, const Ipp32s* modes,
                                                           Ipp32u cbp, Ipp32s qp, Ipp8u edge, const Ipp16s* ls,
                                                           Ipp8u bypass) {
  if (!pp || !*pp || !dst || !ls || !modes) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51 || bypass) return ippStsOutOfRangeErr;
  return intra8x8_blocks(pp, dst, step, modes, cbp, 2, qp, edge, ls);
}

IppStatus ippiReconstructChromaIntra4x4MB_H264_16s8u_P2R(Ipp16s** pp, Ipp8u* dstU, Ipp8u* dstV, Ipp32s step,
                                                         int predMode, Ipp32u cbp, Ipp32s qpU, Ipp32s qpV,
                                                         Ipp8u edge, const Ipp16s* lsU, const Ipp16s* lsV,
                                                         Ipp8u bypass) {
  if (!pp || !*pp || !dstU || !dstV || !lsU || !lsV) return ippStsNullPtrErr;
  if (qpU < 0 || qpU > 51 || qpV < 0 || qpV > 51 || bypass || predMode < 0 || predMode > 3)
    return ippStsOutOfRangeErr;
  Ipp32s avail = 0;
  if (!(edge & IPP_EDGE_LEFT)) avail |= IPP_LEFT;
  if (!(edge & IPP_EDGE_UPPER)) avail |= IPP_UPPER;
  if (!(edge & IPP_EDGE_UPPER_LEFT)) avail |= IPP_UPPER_LEFT;
  Ipp8u* dsts[2] = {dstU, dstV};
  const Ipp16s* lss[2] = {lsU, lsV};
  const int qps[2] = {qpU, qpV};
  for (int k = 0; k < 2; ++k) {
    const IppStatus st = ippiPredictIntraChroma8x8_H264_8u_C1IR(dsts[k], step, predMode, avail);
    if (st != ippStsNoErr) return st;
  }
  chroma_residual(pp, dsts, step, cbp, qps, lss);
  return ippStsNoErr;
}

IppStatus ippiReconstructChromaIntraHalfs4x4MB_H264_16s8u_P2R(Ipp16s** pp, Ipp8u* dstU, Ipp8u* dstV, Ipp32s step,
                                                              int predMode, Ipp32u cbp, Ipp32s qpU, Ipp32s qpV,
                                                              Ipp8u edgeUpper, Ipp8u edgeLower, const Ipp16s* lsU,
                                                              const Ipp16s* lsV, Ipp8u bypass) {
  if (!pp || !*pp || !dstU || !dstV || !lsU || !lsV) return ippStsNullPtrErr;
  if (qpU < 0 || qpU > 51 || qpV < 0 || qpV > 51 || bypass || predMode < 0 || predMode > 3)
    return ippStsOutOfRangeErr;
  auto mask = [](Ipp8u edge, Ipp8u leftFrom) {
    Ipp32s a = 0;
    if (!(leftFrom & IPP_EDGE_LEFT)) a |= IPP_LEFT;
    if (!(edge & IPP_EDGE_UPPER)) a |= IPP_UPPER;
    if (!(edge & IPP_EDGE_UPPER_LEFT)) a |= IPP_UPPER_LEFT;
    return a;
  };
  // The prediction reads only samples outside the block: the lower rows are predicted with the
  // lower half's left neighbour, then the upper rows with the upper half's.
  Ipp8u* dsts[2] = {dstU, dstV};
  for (Ipp8u* d : dsts) {
    IppStatus st = ippiPredictIntraChroma8x8_H264_8u_C1IR(d, step, predMode, mask(edgeUpper, edgeLower));
    if (st != ippStsNoErr) return st;
    Ipp8u lower[4][8];
    for (int r = 0; r < 4; ++r) memcpy(lower[r], d + (4 + r) * step, 8);
    st = ippiPredictIntraChroma8x8_H264_8u_C1IR(d, step, predMode, mask(edgeUpper, edgeUpper));
    if (st != ippStsNoErr) return st;
    for (int r = 0; r < 4; ++r) memcpy(d + (4 + r) * step, lower[r], 8);
  }
  const Ipp16s* lss[2] = {lsU, lsV};
  const int qps[2] = {qpU, qpV};
  chroma_residual(pp, dsts, step, cbp, qps, lss);
  return ippStsNoErr;
}

IppStatus ippiReconstructChromaInter4x4MB_H264_16s8u_P2R(Ipp16s** pp, Ipp8u* dstU, Ipp8u* dstV, Ipp32s step,
                                                         Ipp32u cbp, Ipp32s qpU, Ipp32s qpV, const Ipp16s* lsU,
                                                         const Ipp16s* lsV, Ipp8u bypass) {
  if (!pp || !*pp || !dstU || !dstV || !lsU || !lsV) return ippStsNullPtrErr;
  if (qpU < 0 || qpU > 51 || qpV < 0 || qpV > 51 || bypass) return ippStsOutOfRangeErr;
  Ipp8u* dsts[2] = {dstU, dstV};
  const Ipp16s* lss[2] = {lsU, lsV};
  const int qps[2] = {qpU, qpV};
  chroma_residual(pp, dsts, step, cbp, qps, lss);
  return ippStsNoErr;
}

IppStatus ippiReconstructLumaInter4x4MB_H264_16s8u_C1R(Ipp16s** pp, Ipp8u* dst, Ipp32s step, Ipp32u cbp, Ipp32s qp,
                                                       const Ipp16s* ls, Ipp8u bypass) {
  if (!pp || !*pp || !dst || !ls) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51 || bypass) return ippStsOutOfRangeErr;
  for (int b = 0; b < 16; ++b) {
    if (cbp & (1u << (1 + b))) residual4x4(pp, dst + 4 * blk_y(b) * step + 4 * blk_x(b), step, ls, qp);
  }
  return ippStsNoErr;
}

IppStatus ippiReconstructLumaInter8x8MB_H264_16s8u_C1R(Ipp16s** pp, Ipp8u* dst, Ipp32s step, Ipp32u cbp, Ipp32s qp,
                                                       const Ipp16s* ls, Ipp8u bypass) {
  if (!pp || !*pp || !dst || !ls) return ippStsNullPtrErr;
  if (qp < 0 || qp > 51 || bypass) return ippStsOutOfRangeErr;
  for (int b = 0; b < 4; ++b) {
    if (cbp & (1u << b)) residual8x8(pp, dst + 8 * (b >> 1) * step + 8 * (b & 1), step, ls, qp);
  }
  return ippStsNoErr;
}

}  // extern "C"

namespace {

void chroma_residual(Ipp16s** pp, Ipp8u* const dsts[2], Ipp32s step, Ipp32u cbp, const int qps[2],
                     const Ipp16s* const lss[2]) {
  int dc[2][4] = {};
  for (int k = 0; k < 2; ++k) {
    if (!(cbp & (1u << (17 + k)))) continue;
    const Ipp16s* c = *pp;
    *pp += 4;
    const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                      c[0] - c[1] - c[2] + c[3]};
    for (int i = 0; i < 4; ++i) dc[k][i] = ((f[i] * lss[k][0]) << (qps[k] / 6)) >> 5;
  }
  for (int k = 0; k < 2; ++k) {
    for (int b = 0; b < 4; ++b) {
      Ipp8u* const p = dsts[k] + 4 * (b >> 1) * step + 4 * (b & 1);
      if (cbp & (1u << (19 + 4 * k + b))) residual4x4(pp, p, step, lss[k], qps[k], true, dc[k][b]);
      else if (dc[k][b]) add_dc(p, step, 4, Ipp16s(dc[k][b]));  // no AC levels
    }
  }
}

}  // namespace
