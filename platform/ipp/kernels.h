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
};

const Kernels& portable_kernels();
// NULL when the set was not built into this binary.
const Kernels* sse2_kernels();
const Kernels* avx2_kernels();

}  // namespace platform_ipp
