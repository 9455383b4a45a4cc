// The encoder's input conversion: pictures in the formats of item 8 into planar 4:2:0
// (luma width x height, then Cb and Cr of width / 2 x height / 2, rows back to back).
// Formats 0, 1 and 3 go through the platform's RGB/BGR to YCbCr 4:2:0 conversions (BT.601
// video range, chroma from the mean of each 2x2 block); the _C routines here keep their own
// 10-bit arithmetic (full range, chroma from each block's top-left pixel). Width and height
// are even.
#pragma once

#include <stdint.h>

#include <atomic>

void convertRGBtoYUV420_lx_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height,
                             int32_t lx);
void convertRGBtoYUV420_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height);
void convertBGRtoYUV420_lx_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height,
                             int32_t lx);
void convertBGRtoYUV420_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height);
void convertBMPtoYUV420_lx_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height,
                             int32_t lx);
void convertBMPtoYUV420_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height);
void convertRGBAtoYUV420_lx_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height,
                              int32_t lx);
void convertRGBAtoYUV420_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height);
void convertBGRAtoYUV420_lx_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height,
                              int32_t lx);
void convertBGRAtoYUV420_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height);
void convertBMP32toYUV420_lx_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width,
                               int32_t height, int32_t lx);
void convertRGBtoYUV420_CCIR601_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width,
                                  int32_t height);
void convertBGRtoYUV420_CCIR601_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width,
                                  int32_t height);
void convertYUY2toYUV420_lx_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height,
                              int32_t lx);
void convertYUY2toYUV420_C(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height);
void convertYUV420toYUY2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int32_t width,
                         int32_t height);
void convertBMPtoRGB_C(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t topDown);

typedef void (*ConvertBMPtoRGBFn)(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t topDown);
// The bitmap-to-RGB entry (the portable routine whatever the instruction set), written by every
// detection with the same value (a relaxed atomic: handles detecting at once stay race-free).
extern std::atomic<ConvertBMPtoRGBFn> convertBMPtoRGB;
