// RGB / BGR (3 bytes a pixel, or 4 with an ignored fourth) to planar YCbCr 4:2:0 with the
// BT.601 video-range formulas (Y = 16 + 0.257 R + 0.504 G + 0.098 B, Cb = 128 - 0.148 R -
// 0.291 G + 0.439 B, Cr = 128 + 0.439 R - 0.368 G - 0.071 B) in Q15 fixed point, rounded;
// the chroma of each 2x2 block from the mean of its four pixels. Y stays in 16..235, Cb and
// Cr in 16..240. The portable form is the model; the SSE2 form gives the same samples.
#pragma once

#include <stdint.h>

namespace platform_ipp {

struct RgbLayout {
  int bpp;         // 3 or 4
  int r, g, b;     // byte offsets in a pixel
};

// Two rows (src0 above src1) of `width` pixels (even) into two luma rows and one row each of
// Cb and Cr (width / 2 samples).
void rgb_rows_to_420_C(const uint8_t* src0, const uint8_t* src1, RgbLayout layout, int width, uint8_t* y0,
                       uint8_t* y1, uint8_t* cb, uint8_t* cr);
void rgb_rows_to_420_SSE2(const uint8_t* src0, const uint8_t* src1, RgbLayout layout, int width, uint8_t* y0,
                          uint8_t* y1, uint8_t* cb, uint8_t* cr);

}  // namespace platform_ipp
