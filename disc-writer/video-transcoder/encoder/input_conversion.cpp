/*
 * Turns packed RGB, bitmap and YUY2 pictures into planar 4:2:0, and also goes back from planar to
 * YUY2 and from bitmap order to RGB. convertInputToYUV420 picks the route by format number. The
 * RGB-to-YUV wrappers only choose pixel size, channel offsets, row direction and coefficient set,
 * and all end in convert_packed. A name with _lx takes the source row stride in bytes; its partner
 * without it derives the stride from the width. Output rows have no padding. The one piece of
 * shared state is the atomic pointer convertBMPtoRGB.
 */
#include "disc-writer/video-transcoder/encoder/input_conversion.h"

#include <string.h>

#include "disc-writer/video-transcoder/encoder/mve_internal.h"
#include "platform/ipp/ipp.h"

// Holds the portable routine from static initialisation on, so a caller that loads it before
// setup_convertRGBtoYUV420 has run still gets a valid function.
std::atomic<ConvertBMPtoRGBFn> convertBMPtoRGB{convertBMPtoRGB_C};

namespace {

// Weights in units of 1/1024. In both sets the luma weights add up to about 1024 and each chroma
// row to 0 or 1, so a grey pixel keeps its level and gets chroma 128.
struct Coefficients {
  int yr, yg, yb;
  int br, bg, bb;  // Cb
  int rr, rg, rb;  // Cr
};
constexpr Coefficients kStandard{306, 600, 117, -172, -339, 512, 512, -428, -83};
constexpr Coefficients kCcir601{306, 601, 117, -176, -347, 523, 523, -438, -85};

// The 512 rounds to nearest before the shift: pure red in kStandard gives (306 * 255 + 512) >> 10
// = 76.
inline uint8_t luma(const Coefficients& c, int r, int g, int b) {
  const int v = (c.yr * r + c.yg * g + c.yb * b + 512) >> 10;
  return uint8_t(v > 255 ? 255 : v);
}
inline uint8_t chroma(int s) {
  // 130560 is the first sum that would round to 256, and pure blue reaches it in kStandard (512 *
  // 255), so the top is cut off here, before the narrowing to a byte.
  if (s > 130559) return 255;
  const int v = ((s + 512) >> 10) + 128;
  // The lower limit matters for kCcir601: full red and green give Cb a sum of -133365, which comes
  // out as -2 before this line.
  return uint8_t(v > 0 ? v : 0);
}

// Packed pixels of `bpp` bytes with red, green and blue at ri, gi, bi; bottom-up sources start
// at their last row and step back.
void convert_packed(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t width, int32_t height,
                    int32_t lx, int bpp, int ri, int gi, int bi, bool bottomUp, const Coefficients& c) {
  const ptrdiff_t step = bottomUp ? -ptrdiff_t(lx) : ptrdiff_t(lx);
  // With height 4 and lx 30 a bottom-up picture starts at byte 90 and steps by -30. The step has
  // to be signed and pointer-sized for this.
  const uint8_t* row0 = bottomUp ? src + ptrdiff_t(height - 1) * lx : src;
  // Two source rows per turn, as each pair shares one chroma row. An odd last row would be left
  // out, which is why the height must be even.
  for (int32_t k = 0; k < height / 2; ++k) {
    const uint8_t* s0 = row0 + 2 * k * step;
    const uint8_t* s1 = s0 + step;
    uint8_t* y0 = y + size_t(2 * k) * width;
    uint8_t* y1 = y0 + width;
    for (int32_t j = 0; j < width; ++j) {
      const uint8_t* p = s0 + j * bpp;
      const uint8_t* q = s1 + j * bpp;
      y0[j] = luma(c, p[ri], p[gi], p[bi]);
      y1[j] = luma(c, q[ri], q[gi], q[bi]);
    }
    for (int32_t j = 0; j < width / 2; ++j) {
      const uint8_t* p = s0 + 2 * j * bpp;  // the block's top-left pixel only
      const int r = p[ri], g = p[gi], b = p[bi];
      cb[size_t(k) * (width / 2) + j] = chroma(c.bb * b + c.br * r + c.bg * g);
      cr[size_t(k) * (width / 2) + j] = chroma(c.rr * r + c.rg * g + c.rb * b);
    }
  }
}

}  // namespace

void convertRGBtoYUV420_lx_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h, int32_t lx) {
  convert_packed(s, y, cb, cr, w, h, lx, 3, 0, 1, 2, false, kStandard);
}
void convertRGBtoYUV420_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convertRGBtoYUV420_lx_C(s, y, cb, cr, w, h, w * 3);
}
void convertBGRtoYUV420_lx_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h, int32_t lx) {
  convert_packed(s, y, cb, cr, w, h, lx, 3, 2, 1, 0, false, kStandard);
}
void convertBGRtoYUV420_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convertBGRtoYUV420_lx_C(s, y, cb, cr, w, h, w * 3);
}
void convertBMPtoYUV420_lx_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h, int32_t lx) {
  convert_packed(s, y, cb, cr, w, h, lx, 3, 2, 1, 0, true, kStandard);
}
void convertBMPtoYUV420_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convertBMPtoYUV420_lx_C(s, y, cb, cr, w, h, w * 3);
}
void convertRGBAtoYUV420_lx_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h,
                              int32_t lx) {
  convert_packed(s, y, cb, cr, w, h, lx, 4, 0, 1, 2, false, kStandard);
}
void convertRGBAtoYUV420_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convertRGBAtoYUV420_lx_C(s, y, cb, cr, w, h, w * 4);
}
void convertBGRAtoYUV420_lx_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h,
                              int32_t lx) {
  convert_packed(s, y, cb, cr, w, h, lx, 4, 2, 1, 0, false, kStandard);
}
void convertBGRAtoYUV420_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convertBGRAtoYUV420_lx_C(s, y, cb, cr, w, h, w * 4);
}
void convertBMP32toYUV420_lx_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h,
                               int32_t lx) {
  convert_packed(s, y, cb, cr, w, h, lx, 4, 2, 1, 0, true, kStandard);
}
void convertRGBtoYUV420_CCIR601_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convert_packed(s, y, cb, cr, w, h, w * 3, 3, 0, 1, 2, false, kCcir601);
}
void convertBGRtoYUV420_CCIR601_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convert_packed(s, y, cb, cr, w, h, w * 3, 3, 2, 1, 0, false, kCcir601);
}

// Bytes come as Y, Cb, Y, Cr for two pixels, so chroma is already halved across. Halving it
// downwards takes the rounded mean of two rows: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
void convertYUY2toYUV420_lx_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h,
                              int32_t lx) {
  for (int32_t k = 0; k < h / 2; ++k) {
    const uint8_t* s0 = s + size_t(2 * k) * lx;
    const uint8_t* s1 = s0 + lx;
    uint8_t* y0 = y + size_t(2 * k) * w;
    uint8_t* y1 = y0 + w;
    for (int32_t j = 0; j < w / 2; ++j) {
      y0[2 * j] = s0[4 * j];
      y0[2 * j + 1] = s0[4 * j + 2];
      y1[2 * j] = s1[4 * j];
      y1[2 * j + 1] = s1[4 * j + 2];
      cb[size_t(k) * (w / 2) + j] = uint8_t((s0[4 * j + 1] + s1[4 * j + 1] + 1) >> 1);
      cr[size_t(k) * (w / 2) + j] = uint8_t((s0[4 * j + 3] + s1[4 * j + 3] + 1) >> 1);
    }
  }
}
void convertYUY2toYUV420_C(const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w, int32_t h) {
  convertYUY2toYUV420_lx_C(s, y, cb, cr, w, h, w * 2);
}

void convertYUV420toYUY2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* d, int32_t w, int32_t h) {
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* yr = y + size_t(r) * w;
    // Rows 2n and 2n + 1 both read chroma row n, so chroma is repeated downwards, not
    // interpolated.
    const uint8_t* cbr = cb + size_t(r / 2) * (w / 2);
    const uint8_t* crr = cr + size_t(r / 2) * (w / 2);
    uint8_t* o = d + size_t(r) * w * 2;
    for (int32_t j = 0; j < w / 2; ++j) {
      o[4 * j] = yr[2 * j];
      o[4 * j + 1] = cbr[j];
      o[4 * j + 2] = yr[2 * j + 1];
      o[4 * j + 3] = crr[j];
    }
  }
}

// Swaps the first and third byte of each pixel, and turns the rows over when topDown is zero.
// Source rows are taken as exactly w * 3 bytes, without alignment padding. The buffers must not
// overlap, since a pixel's first byte is written before its source byte is read.
void convertBMPtoRGB_C(const uint8_t* s, uint8_t* d, int32_t w, int32_t h, int32_t topDown) {
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* sr = s + size_t(topDown ? r : h - 1 - r) * w * 3;
    uint8_t* dr = d + size_t(r) * w * 3;
    for (int32_t j = 0; j < w; ++j) {
      dr[3 * j] = sr[3 * j + 2];
      dr[3 * j + 1] = sr[3 * j + 1];
      dr[3 * j + 2] = sr[3 * j];
    }
  }
}

void setup_convertRGBtoYUV420(uint32_t) { convertBMPtoRGB.store(convertBMPtoRGB_C, std::memory_order_relaxed); }

void convertInputToYUV420(int32_t format, const uint8_t* s, uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t w,
                          int32_t h) {
  Ipp8u* planes[3] = {y, cb, cr};
  const Ipp32s steps[3] = {w, w / 2, w / 2};
  const IppiSize roi{w, h};
  switch (format) {
    case 0: ippiRGBToYCbCr420_8u_C3P3R(s, w * 3, planes, steps, roi); break;
    case 1: ippiBGRToYCbCr420_8u_C3P3R(s, w * 3, planes, steps, roi); break;
    case 2: convertRGBAtoYUV420_C(s, y, cb, cr, w, h); break;
    case 3: ippiBGRToYCbCr420_8u_AC4P3R(s, w * 4, planes, steps, roi); break;
    case 4: convertYUY2toYUV420_C(s, y, cb, cr, w, h); break;
    // One copy fills all three planes through y, so here cb must be y + w * h and cr must follow
    // cb directly. A 720x480 picture is 518400 bytes.
    case 5: memcpy(y, s, size_t(w) * h * 3 / 2); break;
    case 6: convertBMPtoYUV420_C(s, y, cb, cr, w, h); break;
    default: break;  // the picture stays as it was
  }
}
