// Kernel sets behind the ipp.h entry points: the portable set and the processor-specific
// sets, chosen once by ippStaticInit. Tests compare every set with the portable one.
#pragma once

#include <stdint.h>

namespace platform_ipp {

struct Kernels {
  // Luma and chroma interpolation of a w x h block (w, h multiples of 2).
  void (*interpolate_luma)(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx,
                           int dy, int w, int h);
  void (*interpolate_chroma)(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx,
                             int dy, int w, int h);
  // Inverse 4x4 transform of scaled coefficients, added to dst with clipping.
  void (*idct4x4_add)(uint8_t* dst, int step, const int16_t* coeffs);
  // Edge filters of one macroblock (see ipp.h).
  void (*luma_ver)(uint8_t* p, int step, const uint8_t* alpha, const uint8_t* beta,
                   const uint8_t* tc0, const uint8_t* bS);
  void (*luma_hor)(uint8_t* p, int step, const uint8_t* alpha, const uint8_t* beta,
                   const uint8_t* tc0, const uint8_t* bS);
  void (*chroma_ver)(uint8_t* p, int step, const uint8_t* alpha, const uint8_t* beta,
                     const uint8_t* tc0, const uint8_t* bS);
  void (*chroma_hor)(uint8_t* p, int step, const uint8_t* alpha, const uint8_t* beta,
                     const uint8_t* tc0, const uint8_t* bS);
  // One output row of the colour conversions: cb and cr hold width / 2 samples. rgb555 0
  // gives BGR565 words, 1 BGR555 words; uyvy 0 gives Y0 Cb Y1 Cr, 1 Cb Y0 Cr Y1.
  void (*row_to_rgb16)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst,
                       int width, int rgb555);
  void (*row_to_422)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst,
                     int width, int uyvy);
  // Writing of intra predictions (the neighbours are read by the caller): a size x size block
  // (16, 8 or 4) of the top row repeated (top given), of each row's left sample (left given)
  // or of one value; and the plane prediction clip1((a + b (x - m) + c (y - m) + 16) >> 5),
  // m = size / 2 - 1.
  void (*block_fill)(uint8_t* p, int step, int size, const uint8_t* top, const uint8_t* left,
                     int value);
  void (*plane_fill)(uint8_t* p, int step, int size, int a, int b, int c);
  // Inverse 8x8 transform (H.264 8.5.13.2) of scaled coefficients, added to dst with clipping.
  void (*idct8x8_add)(uint8_t* dst, int step, const int16_t* coeffs);
  // Bi-prediction of a w x h block (w, h up to 16): the default average (a + b + 1) >> 1, the
  // explicit weighting of one prediction in place and of two (ipp.h gives the formulas).
  void (*average)(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep, int w, int h);
  void (*weight_one)(uint8_t* p, int step, int log2Denom, int weight, int offset, int w, int h);
  void (*weight_two)(const uint8_t* a, const uint8_t* b, int srcStep, uint8_t* dst, int dstStep, int log2Denom,
                     int w1, int o1, int w2, int o2, int w, int h);
  // The motion differences of a macroblock's edge segments (ippiEdgeMotionDiffers_H264): ref
  // and mv hold the two lists' 25 entries one after the other.
  void (*edge_motion)(const uint64_t* ref, const uint32_t* mv, int mvLimit, uint32_t* vertical,
                      uint32_t* horizontal);
  // Intra_8x8 prediction with reference filtering of one block in place (the mode 0..8 and the
  // availability checked by the entry point, ippiPredictIntra_8x8_H264_8u_C1IR).
  void (*intra8x8)(uint8_t* p, int step, int mode, int avail);
  // A size x size block (4 or 8) whose only level is the scaled c0: every residual sample is
  // (c0 + 32) >> 6, added to dst with clipping.
  void (*add_dc)(uint8_t* dst, int step, int size, int c0);
  // The edges of both chroma blocks of a macroblock (cb and cr, the same step) with the same
  // thresholds and strengths: chroma_ver / chroma_hor on each.
  void (*chroma2_ver)(uint8_t* cb, uint8_t* cr, int step, const uint8_t* alpha, const uint8_t* beta,
                      const uint8_t* tc0, const uint8_t* bS);
  void (*chroma2_hor)(uint8_t* cb, uint8_t* cr, int step, const uint8_t* alpha, const uint8_t* beta,
                      const uint8_t* tc0, const uint8_t* bS);
  // The 16 levels of a 4x4 block in place: each times its scale, shifted left by shift (0..8)
  // in 32 bits (wrapping as two's complement) and cut to 16 bits; then level 0 replaced by *dc
  // when dc is given (stored with the others: a store of its own, read back inside the
  // transform's wider load, stalls that load).
  void (*scale4x4)(int16_t* coeffs, const int16_t* scale, int shift, const int16_t* dc);
  // interpolate_chroma of the same block in two planes (cb and cr, the same steps).
  void (*interpolate_chroma2)(const uint8_t* srcU, const uint8_t* srcV, int srcStep, uint8_t* dstU, uint8_t* dstV,
                              int dstStep, int dx, int dy, int w, int h);
  // The bilinear resize's two passes over one destination row of `width` samples. Horizontal:
  // out[i] = src[x0[i]] * w[2i] + src[x1[i]] * w[2i + 1] (the weights of a column sum to 128).
  // Vertical: dst[i] = (a[i] * (128 - wy) + b[i] * wy + 8192) >> 14.
  void (*resize_row_h)(const uint8_t* src, const int32_t* x0, const int32_t* x1, const int16_t* w, int16_t* out,
                       int width);
  void (*resize_row_v)(const int16_t* a, const int16_t* b, int wy, uint8_t* dst, int width);
};

// The conversions' pixel arithmetic (BT.601 video range in integers), shared by every set for
// the pixels its vectors do not cover.
void rgb16_pixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int from,
                  int to, int rgb555);
void pack422_pixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int from,
                    int to, int uyvy);

// The vertical macroblock edge of MBAFF frames between pairs of different field-ness, over 8
// luma lines (two per strength) or 4 chroma lines (one per strength), step apart.
void luma_ver_mbaff(uint8_t* p, int step, int alpha, int beta, const uint8_t* tc0, const uint8_t* bS);
void chroma_ver_mbaff(uint8_t* p, int step, int alpha, int beta, const uint8_t* tc0, const uint8_t* bS);

// The portable bi-prediction kernels, which the vector sets use for blocks narrower than 8.
void average_c(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep, int w, int h);
void weight_one_c(uint8_t* p, int step, int log2Denom, int weight, int offset, int w, int h);
void weight_two_c(const uint8_t* a, const uint8_t* b, int srcStep, uint8_t* dst, int dstStep, int log2Denom, int w1,
                  int o1, int w2, int o2, int w, int h);

// The portable motion differences, which the SSE2 set uses as well.
void edge_motion_c(const uint64_t* ref, const uint32_t* mv, int mvLimit, uint32_t* vertical, uint32_t* horizontal);

// The portable addition of a DC-only block.
void add_dc_c(uint8_t* dst, int step, int size, int c0);

// The portable scaling of a 4x4 block's levels.
void scale4x4_c(int16_t* coeffs, const int16_t* scale, int shift, const int16_t* dc);

// The resize passes (resize.cpp): the portable ones and their SSE2 twins.
void resize_row_h_c(const uint8_t* src, const int32_t* x0, const int32_t* x1, const int16_t* w, int16_t* out,
                    int width);
void resize_row_v_c(const int16_t* a, const int16_t* b, int wy, uint8_t* dst, int width);
void resize_row_h_sse2(const uint8_t* src, const int32_t* x0, const int32_t* x1, const int16_t* w, int16_t* out,
                       int width);
void resize_row_v_sse2(const int16_t* a, const int16_t* b, int wy, uint8_t* dst, int width);

// The portable Intra_8x8 prediction (reconstruct.cpp).
void intra8x8_c(uint8_t* p, int step, int mode, int avail);

const Kernels& portable_kernels();
// The set ippStaticInit or ippSetKernelLevel chose (ipp.cpp sets it), read inline: the kernels
// run once a block, where a call for the set cost as much as the kernel's own call.
extern const Kernels* active_set;
inline const Kernels& active_kernels() { return *active_set; }
// NULL when the set was not built into this binary.
const Kernels* sse2_kernels();
const Kernels* avx2_kernels();

}  // namespace platform_ipp
