// Portable kernels: the H.264 processes written out sample by sample.
#include "platform/ipp/kernels.h"

#include <stdlib.h>

namespace platform_ipp {
namespace {

// Computes the portable kernels one sample at a time in plain integer arithmetic, straight on the
// caller's buffers and with no state kept between calls. The table kPortable ties them together:
// portable_kernels hands it out and callers reach the kernels through its pointers. The four edge
// filter entries only choose which step runs along the edge and which across it; luma_edges and
// chroma_edges then walk the segments and leave the arithmetic to one filter per line, which the
// MBAFF filters share. Kernels declared in kernels.h sit outside the anonymous namespaces so that
// other sets can call them.
inline int clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// The weights sum to 32, so one pass is normalised by (v + 16) >> 5 and two passes by (v + 512) >>
// 10. With 8-bit input the result lies in -2550..10710, which is why callers clip after shifting.
inline int tap6(int a, int b, int c, int d, int e, int f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// Unrounded half-sample values: horizontal (b1) between x and x+1, vertical (h1) between y and
// y+1, centre (j1) between both.
inline int half_h(const uint8_t* s, int step, int x, int y) {
  const uint8_t* r = s + y * step + x;
  return tap6(r[-2], r[-1], r[0], r[1], r[2], r[3]);
}
inline int half_v(const uint8_t* s, int step, int x, int y) {
  const uint8_t* r = s + y * step + x;
  return tap6(r[-2 * step], r[-step], r[0], r[step], r[2 * step], r[3 * step]);
}
// Filters six rows horizontally, then filters those unrounded sums vertically. Rounding between
// the passes would change the result. The sum can reach 475320, so it needs more than 16 bits. A
// flat area of 100 gives 102400, and (102400 + 512) >> 10 is 100 again.
inline int half_c(const uint8_t* s, int step, int x, int y) {
  return tap6(half_h(s, step, x, y - 2), half_h(s, step, x, y - 1), half_h(s, step, x, y),
              half_h(s, step, x, y + 1), half_h(s, step, x, y + 2), half_h(s, step, x, y + 3));
}

void interpolate_luma_c(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx,
                        int dy, int w, int h) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The lambdas run only when the chosen case calls them, so a whole-sample copy reads no
      // neighbours. The half samples are rounded and clipped before any averaging, and the
      // averages below depend on that.
      auto G = [&](int ox, int oy) { return int(src[(y + oy) * srcStep + x + ox]); };
      auto b = [&](int oy) { return clip1((half_h(src, srcStep, x, y + oy) + 16) >> 5); };
      auto hh = [&](int ox) { return clip1((half_v(src, srcStep, x + ox, y) + 16) >> 5); };
      auto j = [&]() { return clip1((half_c(src, srcStep, x, y) + 512) >> 10); };
      int v = 0;
      // Both fractions must be 0..3: dx = 4 with dy = 0 would pick the case of dx = 0, dy = 1.
      // Quarter positions average two neighbouring whole or half samples. For example dx = 3, dy =
      // 1 is case 7, the mean of the horizontal half sample in this row and the vertical half
      // sample one column to the right.
      switch (dy * 4 + dx) {
        case 0: v = G(0, 0); break;
        case 1: v = (G(0, 0) + b(0) + 1) >> 1; break;
        case 2: v = b(0); break;
        case 3: v = (G(1, 0) + b(0) + 1) >> 1; break;
        case 4: v = (G(0, 0) + hh(0) + 1) >> 1; break;
        case 5: v = (b(0) + hh(0) + 1) >> 1; break;
        case 6: v = (b(0) + j() + 1) >> 1; break;
        case 7: v = (b(0) + hh(1) + 1) >> 1; break;
        case 8: v = hh(0); break;
        case 9: v = (hh(0) + j() + 1) >> 1; break;
        case 10: v = j(); break;
        case 11: v = (j() + hh(1) + 1) >> 1; break;
        case 12: v = (G(0, 1) + hh(0) + 1) >> 1; break;
        case 13: v = (hh(0) + b(1) + 1) >> 1; break;
        case 14: v = (j() + b(1) + 1) >> 1; break;
        case 15: v = (hh(1) + b(1) + 1) >> 1; break;
      }
      dst[y * dstStep + x] = uint8_t(v);
    }
  }
}

void interpolate_chroma_c(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int dx,
                          int dy, int w, int h) {
  // The four weights always sum to 64, matching the + 32 and >> 6 below: dx = 2, dy = 4 gives 24,
  // 8, 24 and 8.
  const int a = (8 - dx) * (8 - dy), b = dx * (8 - dy), c = (8 - dx) * dy, d = dx * dy;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = src + y * srcStep;
    // The row below only counts with a vertical fraction: without one it is not read, as it
    // may lie below the plane.
    const uint8_t* r1 = dy ? r0 + srcStep : r0;
    // The sample at x + 1 is read even when dx is 0 and its weight is zero, so one column right of
    // the block must be readable.
    for (int x = 0; x < w; ++x)
      dst[y * dstStep + x] =
          uint8_t((a * r0[x] + b * r0[x + 1] + c * r1[x] + d * r1[x + 1] + 32) >> 6);
  }
}

// Transforms the rows into t, then the columns of t, and rounds only once at the end. The halving
// shifts drop bits, so swapping the passes could change results. A lone coefficient 0 of 64 leaves
// 64 in all positions, which adds (64 + 32) >> 6 = 1 to each sample.
void idct4x4_add_c(uint8_t* dst, int step, const int16_t* c) {
  int t[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t* r = c + 4 * i;
    int e = r[0] + r[2], f = r[0] - r[2], g = (r[1] >> 1) - r[3], hh = r[1] + (r[3] >> 1);
    t[4 * i + 0] = e + hh;
    t[4 * i + 1] = f + g;
    t[4 * i + 2] = f - g;
    t[4 * i + 3] = e - hh;
  }
  for (int i = 0; i < 4; ++i) {
    int e = t[i] + t[8 + i], f = t[i] - t[8 + i];
    int g = (t[4 + i] >> 1) - t[12 + i], hh = t[4 + i] + (t[12 + i] >> 1);
    int r[4] = {e + hh, f + g, f - g, e - hh};
    for (int k = 0; k < 4; ++k) {
      uint8_t* p = dst + k * step + i;
      *p = uint8_t(clip1(*p + ((r[k] + 32) >> 6)));
    }
  }
}

// One line across an edge: p[-k * stride] are p0.., p[k * stride] q0..
inline void filter_luma_line(uint8_t* p, int stride, int alpha, int beta, int tc0, int bS) {
  // The samples are copied before anything is written, because each formula below needs the
  // unfiltered values.
  const int p0 = p[-stride], p1 = p[-2 * stride], p2 = p[-3 * stride];
  const int q0 = p[0], q1 = p[stride], q2 = p[2 * stride];
  if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta) return;
  const int ap = abs(p2 - p0), aq = abs(q2 - q0);
  if (bS < 4) {
    // The limit grows by one for each side that is smooth next to the edge. Take 60, 60, 60 | 68,
    // 68, 68 with tc0 = 2, alpha above 8 and beta above 0: tc is 4, delta is 28 >> 3 = 3, and the
    // line becomes 60, 62, 63 | 65, 66, 68.
    int tc = tc0 + (ap < beta) + (aq < beta);
    int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    p[-stride] = uint8_t(clip1(p0 + delta));
    p[0] = uint8_t(clip1(q0 - delta));
    // No clip1 is needed here: the unclipped correction moves p1 to the mean of p2 and the edge
    // average, which is within 0..255, and clip3 only shortens that move.
    if (ap < beta) p[-2 * stride] = uint8_t(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
    if (aq < beta) p[stride] = uint8_t(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
  } else {
    const int p3 = p[-4 * stride], q3 = p[3 * stride];
    // The long filter, changing three samples on a side, needs a small step across the edge as
    // well as a smooth side; with alpha = 40 the step must be below 12. Otherwise that side
    // changes only its sample next to the edge. Each side is decided separately.
    const bool small = abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap < beta && small) {
      p[-stride] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
      p[-2 * stride] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
      p[-3 * stride] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
      p[-stride] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq < beta && small) {
      p[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
      p[stride] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
      p[2 * stride] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
      p[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
  }
}

// Reads two samples on each side and changes only the one next to the edge. Since tc is tc0 + 1, a
// tc0 of 0 still allows a change of 1.
inline void filter_chroma_line(uint8_t* p, int stride, int alpha, int beta, int tc0, int bS) {
  const int p0 = p[-stride], p1 = p[-2 * stride], q0 = p[0], q1 = p[stride];
  if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta) return;
  if (bS < 4) {
    int tc = tc0 + 1;
    int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    p[-stride] = uint8_t(clip1(p0 + delta));
    p[0] = uint8_t(clip1(q0 - delta));
  } else {
    p[-stride] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    p[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// lineStep moves along the edge, acrossStep across it.
void luma_edges(uint8_t* p, int lineStep, int acrossStep, const uint8_t* alpha,
                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS) {
  // Edges must run in this order: a later edge reads, and may change again, samples already
  // filtered by the one before it. Edge 0 also reaches up to four samples before p, into the
  // neighbouring block, unless its strengths are zero.
  for (int e = 0; e < 4; ++e) {
    const int a = alpha[e ? 1 : 0], b = beta[e ? 1 : 0];
    for (int s = 0; s < 4; ++s) {
      const int k = e * 4 + s;
      if (!bS[k]) continue;
      for (int l = 0; l < 4; ++l)
        filter_luma_line(p + e * 4 * acrossStep + (s * 4 + l) * lineStep, acrossStep, a, b,
                         tc0[k], bS[k]);
    }
  }
}

void chroma_edges(uint8_t* p, int lineStep, int acrossStep, const uint8_t* alpha,
                  const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS) {
  for (int e = 0; e < 2; ++e) {
    const int a = alpha[e], b = beta[e];
    for (int s = 0; s < 4; ++s) {
      const int strength = bS[e * 8 + s];
      if (!strength) continue;
      for (int l = 0; l < 2; ++l)
        filter_chroma_line(p + e * 4 * acrossStep + (s * 2 + l) * lineStep, acrossStep, a, b,
                           tc0[e * 4 + s], strength);
    }
  }
}

// For vertical edges, lines follow each other by step and the filter crosses by 1; the horizontal
// forms swap the two.
void luma_ver_c(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                const uint8_t* s) {
  luma_edges(p, step, 1, a, b, t, s);
}
void luma_hor_c(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                const uint8_t* s) {
  luma_edges(p, 1, step, a, b, t, s);
}
void chroma_ver_c(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                  const uint8_t* s) {
  chroma_edges(p, step, 1, a, b, t, s);
}
void chroma_hor_c(uint8_t* p, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                  const uint8_t* s) {
  chroma_edges(p, 1, step, a, b, t, s);
}

void chroma2_ver_c(uint8_t* cb, uint8_t* cr, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                   const uint8_t* s) {
  chroma_ver_c(cb, step, a, b, t, s);
  chroma_ver_c(cr, step, a, b, t, s);
}
void chroma2_hor_c(uint8_t* cb, uint8_t* cr, int step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                   const uint8_t* s) {
  chroma_hor_c(cb, step, a, b, t, s);
  chroma_hor_c(cr, step, a, b, t, s);
}

void row_to_rgb16_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int width,
                    int rgb555) {
  rgb16_pixels(y, cb, cr, dst, 0, width, rgb555);
}

void row_to_422_c(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int width,
                  int uyvy) {
  pack422_pixels(y, cb, cr, dst, 0, width, uyvy);
}

// The pointers select the fill: top wins over left, and value counts only when both are null.
void block_fill_c(uint8_t* p, int step, int size, const uint8_t* top, const uint8_t* left, int value) {
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) p[y * step + x] = top ? top[x] : left ? left[y] : uint8_t(value);
}

void plane_fill_c(uint8_t* p, int step, int size, int a, int b, int c) {
  // The plane is centred on m, 7 for size 16 and 3 for size 8, where the sample is (a + 16) >> 5.
  // With b = 32 each column to the right adds 1 before clipping.
  const int m = size / 2 - 1;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) p[y * step + x] = uint8_t(clip1((a + b * (x - m) + c * (y - m) + 16) >> 5));
}

// One in-place pass over eight values, stride 1 for a row and 8 for a column. All inputs are
// loaded first because the outputs overwrite them. Even inputs form b0, b2, b4 and b6, odd ones
// b1, b3, b5 and b7; outputs k and 7 - k are the sum and difference of one such pair.
void idct8_line(int* d, int stride) {
  const int d0 = d[0], d1 = d[stride], d2 = d[2 * stride], d3 = d[3 * stride], d4 = d[4 * stride],
            d5 = d[5 * stride], d6 = d[6 * stride], d7 = d[7 * stride];
  const int a0 = d0 + d4, a4 = d0 - d4, a2 = (d2 >> 1) - d6, a6 = d2 + (d6 >> 1);
  const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int a1 = -d3 + d5 - d7 - (d7 >> 1), a3 = d1 + d7 - d3 - (d3 >> 1);
  const int a5 = -d1 + d7 + d5 + (d5 >> 1), a7 = d3 + d5 + d1 + (d1 >> 1);
  const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  d[0] = b0 + b7;
  d[stride] = b2 + b5;
  d[2 * stride] = b4 + b3;
  d[3 * stride] = b6 + b1;
  d[4 * stride] = b6 - b1;
  d[5 * stride] = b4 - b3;
  d[6 * stride] = b2 - b5;
  d[7 * stride] = b0 - b7;
}

void idct8x8_add_c(uint8_t* dst, int step, const int16_t* c) {
  int t[64];
  // Working on an int copy gives the intermediate sums room beyond 16 bits and leaves the caller's
  // coefficients unchanged.
  for (int i = 0; i < 64; ++i) t[i] = c[i];
  for (int y = 0; y < 8; ++y) idct8_line(t + 8 * y, 1);
  for (int x = 0; x < 8; ++x) idct8_line(t + x, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * step + x] = uint8_t(clip1(dst[y * step + x] + ((t[8 * y + x] + 32) >> 6)));
}

}  // namespace

void average_c(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst[y * dstStep + x] = uint8_t((a[y * aStep + x] + b[y * bStep + x] + 1) >> 1);
}

void weight_one_c(uint8_t* p, int step, int log2Denom, int weight, int offset, int w, int h) {
  // A denominator of 0 needs no rounding, and 1 << -1 would be undefined. With log2Denom 5, weight
  // 48 and offset 3, a sample of 100 becomes (4800 + 16) >> 5 = 150, then 153.
  const int round = log2Denom ? 1 << (log2Denom - 1) : 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t& s = p[y * step + x];
      s = uint8_t(clip1(((s * weight + round) >> log2Denom) + offset));
    }
}

void weight_two_c(const uint8_t* a, const uint8_t* b, int srcStep, uint8_t* dst, int dstStep, int log2Denom, int w1,
                  int o1, int w2, int o2, int w, int h) {
  // The offset is added after the shift, so it is in whole sample units. The rounding term is half
  // of the divisor 2 << log2Denom: with both weights 32 and log2Denom 5, samples 100 and 103 give
  // 6528 >> 6 = 102, the same as the default average.
  const int offset = (o1 + o2 + 1) >> 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      dst[y * dstStep + x] = uint8_t(
          clip1(((a[y * srcStep + x] * w1 + b[y * srcStep + x] * w2 + (1 << log2Denom)) >> (log2Denom + 1)) + offset));
}

// Vectors a and b (x in the low 16 bits, y in the high) less than 4 apart horizontally and
// less than mvLimit vertically.
inline bool vectors_close(uint32_t a, uint32_t b, int mvLimit) {
  // The casts to int16_t restore the sign, so 0xFFFF counts as -1, and subtracting as int cannot
  // overflow. Horizontal components -1 and 2 differ by 3 and are close; -1 and 3 are not.
  const int dx = int(int16_t(uint16_t(a))) - int(int16_t(uint16_t(b)));
  const int dy = int(int16_t(uint16_t(a >> 16))) - int(int16_t(uint16_t(b >> 16)));
  return dx > -4 && dx < 4 && dy > -mvLimit && dy < mvLimit;
}

// The second list starts 25 entries after the first. Both pairings are tried because blocks whose
// two references are the same picture can match either way, and one match is enough. Vectors are
// compared whatever the ref values are, so entries of a list a block does not use must hold
// matching vectors too.
inline bool same_motion(const uint64_t* ref, const uint32_t* mv, int p, int q, int mvLimit) {
  const uint64_t* ref1 = ref + 25;
  const uint32_t* mv1 = mv + 25;
  const bool straight = ref[p] == ref[q] && ref1[p] == ref1[q] && vectors_close(mv[p], mv[q], mvLimit) &&
                        vectors_close(mv1[p], mv1[q], mvLimit);
  const bool crossed = ref[p] == ref1[q] && ref1[p] == ref[q] && vectors_close(mv[p], mv1[q], mvLimit) &&
                       vectors_close(mv1[p], mv[q], mvLimit);
  return straight || crossed;
}

void edge_motion_c(const uint64_t* ref, const uint32_t* mv, int mvLimit, uint32_t* vertical, uint32_t* horizontal) {
  uint32_t v = 0, h = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The grid is five entries wide, with the left and upper neighbours in its first column and
      // row. Block (2, 1) is entry 13, its left neighbour 12, the one above 8, and its result goes
      // to bit 6.
      const int b = 5 * (y + 1) + x + 1;
      if (!same_motion(ref, mv, b - 1, b, mvLimit)) v |= 1u << (4 * y + x);
      if (!same_motion(ref, mv, b - 5, b, mvLimit)) h |= 1u << (4 * y + x);
    }
  *vertical = v;
  *horizontal = h;
}

void add_dc_c(uint8_t* dst, int step, int size, int c0) {
  // Gives what the full inverse transform yields when only coefficient 0 is set. The shift rounds
  // down for negative values: c0 = -100 adds -68 >> 6 = -2.
  const int add = (c0 + 32) >> 6;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) dst[y * step + x] = uint8_t(clip1(dst[y * step + x] + add));
}

void scale4x4_c(int16_t* coeffs, const int16_t* scale, int shift, const int16_t* dc) {
  for (int i = 0; i < 16; ++i) {
    // The product of two 16-bit values fits in 32 bits; shifting it as unsigned avoids shifting a
    // negative number. The result is then saturated, not truncated: 200 * 160 << 2 is 128000 and
    // is stored as 32767.
    const int32_t d = int32_t(uint32_t(coeffs[i] * scale[i]) << shift);
    coeffs[i] = int16_t(d > 32767 ? 32767 : d < -32768 ? -32768 : d);
  }
  // This must follow the loop, since *dc is already scaled; whatever the loop left in level 0 is
  // discarded.
  if (dc) coeffs[0] = *dc;
}

namespace {

void interpolate_chroma2_c(const uint8_t* srcU, const uint8_t* srcV, int srcStep, uint8_t* dstU, uint8_t* dstV,
                           int dstStep, int dx, int dy, int w, int h) {
  interpolate_chroma_c(srcU, srcStep, dstU, dstStep, dx, dy, w, h);
  interpolate_chroma_c(srcV, srcStep, dstV, dstStep, dx, dy, w, h);
}

// The entries are matched to the members of Kernels by position, so a new member needs its entry
// at the same place. Several neighbours share one signature, such as the four edge filters, and
// swapping them would still compile.
const Kernels kPortable = {interpolate_luma_c, interpolate_chroma_c, idct4x4_add_c, luma_ver_c,
                           luma_hor_c,         chroma_ver_c,         chroma_hor_c,  row_to_rgb16_c,
                           row_to_422_c,       block_fill_c,         plane_fill_c,  idct8x8_add_c,
                           average_c,          weight_one_c,         weight_two_c,  edge_motion_c,
                           intra8x8_c,         add_dc_c,             chroma2_ver_c, chroma2_hor_c,
                           scale4x4_c,         interpolate_chroma2_c, resize_row_h_c, resize_row_v_c};

}  // namespace

void rgb16_pixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int from,
                  int to, int rgb555) {
  for (int x = from; x < to; ++x) {
    // Luma is scaled by 149 / 128 after removing the offset 16 (149 * 16 = 2384); chroma factors
    // are in 8192ths. Luma 16 gives 0 and 235 gives 254, which with neutral chroma of 128 packs to
    // 0xFFFF in 565 form and 0x7FFF in 555. Chroma is indexed by the absolute column, so a call
    // may start in mid-row.
    const int l = (149 * y[x] - 2384) >> 7, u = cb[x >> 1] - 128, v = cr[x >> 1] - 128;
    const int R = clip1(l + ((13075 * v + 4096) >> 13));
    const int G = clip1(l - ((3209 * u + 6660 * v + 4096) >> 13));
    const int B = clip1(l + ((16525 * u + 4096) >> 13));
    const unsigned w = rgb555 ? unsigned(((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3))
                              : unsigned(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3));
    // Writing the bytes separately fixes the low byte first on every host and needs no alignment
    // of dst.
    dst[2 * x] = uint8_t(w);
    dst[2 * x + 1] = uint8_t(w >> 8);
  }
}

void pack422_pixels(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* dst, int from,
                    int to, int uyvy) {
  // Pixels go in pairs sharing one Cb and Cr, so from must be even or a pair would straddle two
  // chroma samples. An odd last pixel is not written: a width of 5 stores pixels 0 to 3.
  for (int x = from; x + 1 < to; x += 2) {
    uint8_t* q = dst + 2 * x;
    if (uyvy) {
      q[0] = cb[x >> 1], q[1] = y[x], q[2] = cr[x >> 1], q[3] = y[x + 1];
    } else {
      q[0] = y[x], q[1] = cb[x >> 1], q[2] = y[x + 1], q[3] = cr[x >> 1];
    }
  }
}

const Kernels& portable_kernels() { return kPortable; }

void luma_ver_mbaff(uint8_t* p, int step, int alpha, int beta, const uint8_t* tc0, const uint8_t* bS) {
  for (int k = 0; k < 4; ++k) {
    if (!bS[k]) continue;
    for (int l = 0; l < 2; ++l) filter_luma_line(p + (2 * k + l) * step, 1, alpha, beta, tc0[k], bS[k]);
  }
}

void chroma_ver_mbaff(uint8_t* p, int step, int alpha, int beta, const uint8_t* tc0, const uint8_t* bS) {
  for (int k = 0; k < 4; ++k)
    if (bS[k]) filter_chroma_line(p + k * step, 1, alpha, beta, tc0[k], bS[k]);
}

}  // namespace platform_ipp
