// Inter prediction kernels against the defining formulas of H.264 8.4.2.2 and 8.4.2.3: the
// plain and edge interpolation variants on a plane that only has its left and right borders
// (rows beyond it are outside the allocation, so a stray read shows under AddressSanitizer),
// the default average and explicit weighting.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "platform/ipp/ipp.h"

namespace {

constexpr int kBorder = 32;

// A plane of width x height samples with replicated left and right borders of 32 samples and
// nothing above or below, allocated exactly.
struct RefPlane {
  int width, height, pitch;
  std::unique_ptr<uint8_t[]> bytes;
  RefPlane(int w, int h, std::mt19937& rng) : width(w), height(h), pitch(w + 2 * kBorder),
                                               bytes(new uint8_t[size_t(pitch) * h]) {
    for (int y = 0; y < h; ++y) {
      uint8_t* row = bytes.get() + y * pitch + kBorder;
      for (int x = 0; x < w; ++x) row[x] = uint8_t(rng() % 256);
      for (int x = 1; x <= kBorder; ++x) {
        row[-x] = row[0];
        row[w - 1 + x] = row[w - 1];
      }
    }
  }
  // The sample at (x, y) with the plane continued by its edge samples in every direction.
  int at(int x, int y) const {
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return bytes[size_t(y) * pitch + kBorder + x];
  }
  // Pointer arithmetic only: the address of (x, y) even when the row lies outside the plane.
  const uint8_t* ptr(int x, int y) const {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(bytes.get()) +
                                            intptr_t(y) * pitch + kBorder + x);
  }
};

int clip1(int v) { return std::clamp(v, 0, 255); }

// Luma sample at quarter position (4x + dx, 4y + dy), H.264 8.4.2.2.1.
int luma_formula(const RefPlane& p, int x, int y, int dx, int dy) {
  auto G = [&](int i, int j) { return p.at(x + i, y + j); };
  auto tap = [](int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; };
  auto b1 = [&](int j) { return tap(G(-2, j), G(-1, j), G(0, j), G(1, j), G(2, j), G(3, j)); };
  auto h1 = [&](int i) { return tap(G(i, -2), G(i, -1), G(i, 0), G(i, 1), G(i, 2), G(i, 3)); };
  auto b = [&](int j) { return clip1((b1(j) + 16) >> 5); };
  auto h = [&](int i) { return clip1((h1(i) + 16) >> 5); };
  const int j = clip1((tap(b1(-2), b1(-1), b1(0), b1(1), b1(2), b1(3)) + 512) >> 10);
  auto avg = [](int a, int c) { return (a + c + 1) >> 1; };
  const int s = b(1), m = h(1);
  switch (dy * 4 + dx) {
    case 0: return G(0, 0);
    case 1: return avg(G(0, 0), b(0));
    case 2: return b(0);
    case 3: return avg(b(0), G(1, 0));
    case 4: return avg(G(0, 0), h(0));
    case 5: return avg(b(0), h(0));
    case 6: return avg(b(0), j);
    case 7: return avg(b(0), m);
    case 8: return h(0);
    case 9: return avg(h(0), j);
    case 10: return j;
    case 11: return avg(j, m);
    case 12: return avg(h(0), G(0, 1));
    case 13: return avg(h(0), s);
    case 14: return avg(j, s);
    default: return avg(s, m);
  }
}

// Chroma sample at eighth position, H.264 8.4.2.2.2.
int chroma_formula(const RefPlane& p, int x, int y, int dx, int dy) {
  return ((8 - dx) * (8 - dy) * p.at(x, y) + dx * (8 - dy) * p.at(x + 1, y) +
          (8 - dx) * dy * p.at(x, y + 1) + dx * dy * p.at(x + 1, y + 1) + 32) >> 6;
}

enum class Variant { Plain, Top, Bottom };

// Interpolates the block at integer position (x, y) through the variant the position needs.
IppStatus interpolate(bool luma, const RefPlane& p, int x, int y, int dx, int dy, IppiSize size,
                      Variant v, uint8_t* dst, int dstStep) {
  const uint8_t* src = p.ptr(x, y);
  if (luma) {
    if (v == Variant::Top) return ippiInterpolateLumaTop_H264_8u_C1R(src, p.pitch, dst, dstStep, dx, dy, -y, size);
    if (v == Variant::Bottom)
      return ippiInterpolateLumaBottom_H264_8u_C1R(src, p.pitch, dst, dstStep, dx, dy, y + size.height - p.height, size);
    return ippiInterpolateLuma_H264_8u_C1R(src, p.pitch, dst, dstStep, dx, dy, size);
  }
  if (v == Variant::Top) return ippiInterpolateChromaTop_H264_8u_C1R(src, p.pitch, dst, dstStep, dx, dy, -y, size);
  if (v == Variant::Bottom)
    return ippiInterpolateChromaBottom_H264_8u_C1R(src, p.pitch, dst, dstStep, dx, dy, y + size.height - p.height, size);
  return ippiInterpolateChroma_H264_8u_C1R(src, p.pitch, dst, dstStep, dx, dy, size);
}

struct Case {
  bool luma;
  int x, y;
  IppiSize size;
  Variant variant;
};

TEST(IppInter, InterpolationMatchesTheFormulasAtAndBeyondThePlaneEdges) {
  std::mt19937 rng(3);
  const RefPlane luma(48, 32, rng), chroma(24, 16, rng);
  const Case cases[] = {
      {true, 5, 6, {16, 16}, Variant::Plain},    // inside, reads 2 rows above and 3 below
      {true, -19, 2, {8, 4}, Variant::Plain},    // far into the left border
      {true, 35, 8, {16, 8}, Variant::Plain},    // into the right border
      {true, 7, 1, {4, 8}, Variant::Top},        // top row at 1: the 6-tap reaches row -1
      {true, 7, -1, {16, 16}, Variant::Top},
      {true, 0, -40, {16, 16}, Variant::Top},    // wholly above the plane
      {true, 9, 16, {16, 16}, Variant::Bottom},  // ends at the last row, the 6-tap reaches below
      {true, 2, 13, {16, 16}, Variant::Bottom},  // ends 3 rows above the last: count -3
      {true, 9, 20, {8, 16}, Variant::Bottom},
      {true, 3, 70, {4, 4}, Variant::Bottom},    // wholly below the plane
      {false, 3, 4, {8, 8}, Variant::Plain},
      {false, -19, 0, {4, 4}, Variant::Plain},
      {false, 2, -3, {8, 8}, Variant::Top},
      {false, 2, -30, {4, 2}, Variant::Top},
      {false, 5, 9, {8, 8}, Variant::Bottom},    // one row beyond the last
      {false, 5, 40, {2, 2}, Variant::Bottom},
  };
  for (int level = 0; level <= 2; ++level) {
    if (ippSetKernelLevel(level) != level) continue;
    for (const Case& c : cases) {
      const RefPlane& p = c.luma ? luma : chroma;
      const int fractions = c.luma ? 4 : 8;
      for (int dy = 0; dy < fractions; ++dy)
        for (int dx = 0; dx < fractions; ++dx) {
          uint8_t dst[16 * 16];
          ASSERT_EQ(interpolate(c.luma, p, c.x, c.y, dx, dy, c.size, c.variant, dst, 16), ippStsNoErr);
          for (int r = 0; r < c.size.height; ++r)
            for (int col = 0; col < c.size.width; ++col) {
              const int want = c.luma ? luma_formula(p, c.x + col, c.y + r, dx, dy)
                                      : chroma_formula(p, c.x + col, c.y + r, dx, dy);
              ASSERT_EQ(dst[r * 16 + col], want)
                  << (c.luma ? "luma" : "chroma") << " at (" << c.x << "," << c.y << ") size "
                  << c.size.width << "x" << c.size.height << " fraction " << dx << "," << dy
                  << " sample " << col << "," << r << " level " << level;
            }
        }
    }
  }
  ippSetKernelLevel(-1);
}

// Every kernel set (the vector ones take blocks of 8 and 16 columns) on every block width.
TEST(IppInter, AverageAndWeightsMatchTheFormulasAtEveryKernelLevel) {
  std::mt19937 rng(9);
  uint8_t a[16 * 16], b[16 * 16];
  for (auto& v : a) v = uint8_t(rng() % 256);
  for (auto& v : b) v = uint8_t(rng() % 256);
  const int weights[][5] = {{0, 1, 0, 1, 0},      {5, 32, 0, 32, 0},   {7, -128, 127, 128, -128},
                            {5, -64, 0, 128, 0},  {2, 9, 20, 3, -5},   {6, 128, -128, -128, 127}};
  for (int level = 0; level <= 2; ++level) {
    if (ippSetKernelLevel(level) != level) continue;
    for (int width : {2, 4, 8, 16})
      for (int height : {2, 4, 8, 16})
        for (const auto& w : weights) {
          const int d = w[0];
          uint8_t avg[16 * 16] = {}, uni[16 * 16], bi[16 * 16] = {};
          std::copy(std::begin(a), std::end(a), uni);
          ASSERT_EQ(ippiInterpolateBlock_H264_8u_P3P1R(a, b, avg, width, height, 16, 16, 16), ippStsNoErr);
          ASSERT_EQ(ippiUniDirWeightBlock_H264_8u_C1R(uni, 16, d, w[1] > 127 ? 127 : w[1], w[2], {width, height}),
                    ippStsNoErr);
          ASSERT_EQ(ippiBiDirWeightBlock_H264_8u_P2P1R(a, b, bi, 16, 16, d, w[1], w[2], w[3], w[4], {width, height}),
                    ippStsNoErr);
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
              const int i = 16 * y + x;
              const bool inside = x < width && y < height;
              const int wu = w[1] > 127 ? 127 : w[1];
              const int u = d >= 1 ? ((a[i] * wu + (1 << (d - 1))) >> d) + w[2] : a[i] * wu + w[2];
              const int t = ((a[i] * w[1] + b[i] * w[3] + (1 << d)) >> (d + 1)) + ((w[2] + w[4] + 1) >> 1);
              ASSERT_EQ(avg[i], inside ? (a[i] + b[i] + 1) >> 1 : 0) << "level " << level << " width " << width;
              ASSERT_EQ(uni[i], inside ? clip1(u) : a[i]) << "level " << level << " width " << width;
              ASSERT_EQ(bi[i], inside ? clip1(t) : 0) << "level " << level << " width " << width << " weights "
                                                      << w[1] << "," << w[3];
            }
        }
  }
  ippSetKernelLevel(-1);
}

TEST(IppInter, AverageAndWeightsMatchTheFormulas) {
  std::mt19937 rng(5);
  uint8_t a[16 * 16], b[16 * 16];
  for (auto& v : a) v = uint8_t(rng() % 256);
  for (auto& v : b) v = uint8_t(rng() % 256);
  a[0] = 255, b[0] = 255, a[1] = 0, b[1] = 0, a[2] = 255, b[2] = 0;

  uint8_t out[16 * 16] = {};
  ASSERT_EQ(ippiInterpolateBlock_H264_8u_P3P1R(a, b, out, 16, 8, 16, 16, 16), ippStsNoErr);
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(out[i], (a[i] + b[i] + 1) >> 1) << i;
  EXPECT_EQ(out[16 * 8], 0) << "rows below the block are left alone";

  // {log2Denom, w0, o0, w1, o1}: denominator 0 (no rounding), negative weights and offsets,
  // the implicit weights (32, 32 over 5), clipping at both ends.
  const int weights[][5] = {{0, 1, 0, 1, 0}, {0, 2, -10, -1, 7}, {5, 32, 0, 32, 0}, {6, 64, 0, 0, 0},
                            {7, -128, 127, 127, -128}, {2, 9, 20, 3, -5}, {5, 21, 0, 43, 0}};
  for (const auto& w : weights) {
    const int d = w[0];
    uint8_t uni[16 * 16];
    std::copy(std::begin(a), std::end(a), uni);
    ASSERT_EQ(ippiUniDirWeightBlock_H264_8u_C1R(uni, 16, d, w[1], w[2], {16, 16}), ippStsNoErr);
    ASSERT_EQ(ippiBiDirWeightBlock_H264_8u_P2P1R(a, b, out, 16, 16, d, w[1], w[2], w[3], w[4], {16, 16}),
              ippStsNoErr);
    for (int i = 0; i < 256; ++i) {
      const int u = d >= 1 ? ((a[i] * w[1] + (1 << (d - 1))) >> d) + w[2] : a[i] * w[1] + w[2];
      ASSERT_EQ(uni[i], clip1(u)) << "denominator " << d << " weight " << w[1] << " sample " << i;
      const int bi = ((a[i] * w[1] + b[i] * w[3] + (1 << d)) >> (d + 1)) + ((w[2] + w[4] + 1) >> 1);
      ASSERT_EQ(out[i], clip1(bi)) << "denominator " << d << " sample " << i;
    }
  }
  // With the implicit single-list weights a block is unchanged.
  uint8_t same[16 * 16];
  std::copy(std::begin(a), std::end(a), same);
  ASSERT_EQ(ippiUniDirWeightBlock_H264_8u_C1R(same, 16, 5, 32, 0, {16, 16}), ippStsNoErr);
  EXPECT_TRUE(std::equal(std::begin(a), std::end(a), same));
}

TEST(IppInter, ArgumentsOutsideTheirRangesAreRefused) {
  uint8_t buf[64 * 64] = {};
  uint8_t* p = buf + 20 * 64 + 20;
  EXPECT_EQ(ippiInterpolateLumaBottom_H264_8u_C1R(p, 64, p, 64, 4, 0, 1, {4, 4}), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiInterpolateChromaTop_H264_8u_C1R(p, 64, p, 64, 0, 0, 1, {16, 4}), ippStsSizeErr);
  EXPECT_EQ(ippiInterpolateChromaBottom_H264_8u_C1R(nullptr, 64, p, 64, 0, 0, 1, {4, 4}), ippStsNullPtrErr);
  EXPECT_EQ(ippiInterpolateBlock_H264_8u_P3P1R(p, p, p, 0, 4, 64, 64, 64), ippStsSizeErr);
  EXPECT_EQ(ippiUniDirWeightBlock_H264_8u_C1R(p, 64, 8, 1, 0, {4, 4}), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiBiDirWeightBlock_H264_8u_P2P1R(p, p, p, 64, 64, 0, 1, 0, 1, 0, {32, 4}), ippStsSizeErr);
}

}  // namespace
