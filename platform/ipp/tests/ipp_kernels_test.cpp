// Processor-specific kernel sets against the portable one on random blocks, and the argument
// checks of the entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/ipp/ipp.h"
#include "platform/ipp/kernels.h"

namespace {

constexpr int kStep = 64;

struct Plane {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kStep * 64);
  uint8_t* at(int x, int y) { return bytes.data() + (y + 24) * kStep + x + 24; }
};

// Runs `op` once per kernel level on copies of the same input and compares the outputs.
template <typename Op>
void expect_levels_agree(Plane input, Op op, const char* what) {
  ippSetKernelLevel(0);
  Plane reference = input;
  op(reference);
  for (int level = 1; level <= 2; ++level) {
    if (ippSetKernelLevel(level) != level) continue;
    Plane out = input;
    op(out);
    ASSERT_EQ(out.bytes, reference.bytes) << what << " at kernel level " << level;
  }
  ippSetKernelLevel(-1);
}

Plane random_plane(std::mt19937& rng, int spread) {
  Plane p;
  int base = int(rng() % 256);
  for (auto& b : p.bytes) {
    base = std::min(255, std::max(0, base + int(rng() % (2 * spread + 1)) - spread));
    b = uint8_t(rng() % 8 == 0 ? rng() % 256 : base);
  }
  return p;
}

// All samples 0 (kind 0), all 255 (kind 1) or random (kind 2): the clipping's two ends and the
// middle.
Plane extreme_or_random_plane(std::mt19937& rng, int kind) {
  Plane p = random_plane(rng, 40);
  if (kind < 2)
    for (auto& b : p.bytes) b = kind ? 255 : 0;
  return p;
}

// Intra_8x8 prediction sample by sample, the mode switched per sample (8.3.2.2): the model the
// kernel's per-mode loops are held to.
void model_intra8x8(Ipp8u* p, Ipp32s step, int mode, Ipp32s avail) {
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
  auto t = [&](int x) { return x < 0 ? C : T[x]; };
  auto l = [&](int y) { return y < 0 ? C : L[y]; };
  int dc = 128;
  if (mode == 2) {
    int st = 0, sl = 0;
    for (int i = 0; i < 8; ++i) st += up ? T[i] : 0, sl += left ? L[i] : 0;
    dc = up && left ? (st + sl + 8) >> 4 : up ? (st + 4) >> 3 : left ? (sl + 4) >> 3 : 128;
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int v = dc;
      switch (mode) {
        case 0: v = T[x]; break;
        case 1: v = L[y]; break;
        case 2: break;
        case 3:
          v = (x == 7 && y == 7) ? (T[14] + 3 * T[15] + 2) >> 2 : (T[x + y] + 2 * T[x + y + 1] + T[x + y + 2] + 2) >> 2;
          break;
        case 4:
          if (x > y) v = (t(x - y - 2) + 2 * t(x - y - 1) + t(x - y) + 2) >> 2;
          else if (x < y) v = (l(y - x - 2) + 2 * l(y - x - 1) + l(y - x) + 2) >> 2;
          else v = (t(0) + 2 * C + l(0) + 2) >> 2;
          break;
        case 5: {
          const int z = 2 * x - y;
          if (z >= 0 && !(z & 1)) v = (t(x - (y >> 1) - 1) + t(x - (y >> 1)) + 1) >> 1;
          else if (z > 0) v = (t(x - (y >> 1) - 2) + 2 * t(x - (y >> 1) - 1) + t(x - (y >> 1)) + 2) >> 2;
          else if (z == -1) v = (l(0) + 2 * C + t(0) + 2) >> 2;
          else v = (l(y - 2 * x - 1) + 2 * l(y - 2 * x - 2) + l(y - 2 * x - 3) + 2) >> 2;
          break;
        }
        case 6: {
          const int z = 2 * y - x;
          if (z >= 0 && !(z & 1)) v = (l(y - (x >> 1) - 1) + l(y - (x >> 1)) + 1) >> 1;
          else if (z > 0) v = (l(y - (x >> 1) - 2) + 2 * l(y - (x >> 1) - 1) + l(y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (l(0) + 2 * C + t(0) + 2) >> 2;
          else v = (t(x - 2 * y - 1) + 2 * t(x - 2 * y - 2) + t(x - 2 * y - 3) + 2) >> 2;
          break;
        }
        case 7:
          if (!(y & 1)) v = (T[x + (y >> 1)] + T[x + (y >> 1) + 1] + 1) >> 1;
          else v = (T[x + (y >> 1)] + 2 * T[x + (y >> 1) + 1] + T[x + (y >> 1) + 2] + 2) >> 2;
          break;
        default: {
          const int z = x + 2 * y;
          if (z > 13) v = L[7];
          else if (z == 13) v = (L[6] + 3 * L[7] + 2) >> 2;
          else if (!(z & 1)) v = (L[y + (x >> 1)] + L[y + (x >> 1) + 1] + 1) >> 1;
          else v = (L[y + (x >> 1)] + 2 * L[y + (x >> 1) + 1] + L[y + (x >> 1) + 2] + 2) >> 2;
          break;
        }
      }
      p[y * step + x] = Ipp8u(v);
    }
  }
}

TEST(IppKernels, InterpolationAgreesWithPortable) {
  std::mt19937 rng(7);
  const IppiSize luma[] = {{4, 4}, {4, 8}, {8, 4}, {8, 8}, {8, 16}, {16, 8}, {16, 16}};
  const IppiSize chroma[] = {{2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
  for (int round = 0; round < 4; ++round) {
    const Plane src = random_plane(rng, round * 20);
    for (const auto& size : luma)
      for (int d = 0; d < 16; ++d)
        expect_levels_agree(src, [&](Plane& p) {
          ippiInterpolateLuma_H264_8u_C1R(p.at(3, 2), kStep, p.at(-20, -20), kStep, d & 3, d >> 2, size);
        }, "luma");
    for (const auto& size : chroma)
      for (int d = 0; d < 64; ++d)
        expect_levels_agree(src, [&](Plane& p) {
          ippiInterpolateChroma_H264_8u_C1R(p.at(1, 1), kStep, p.at(-20, -20), kStep, d & 7, d >> 3, size);
        }, "chroma");
  }
}

// Both chroma planes in one call give each plane's block of the one-plane call, at every kernel
// level, for every size and fraction; bad arguments are refused alike.
TEST(IppKernels, ChromaInterpolationOfTwoPlanesMatchesEachPlaneAlone) {
  std::mt19937 rng(43);
  const IppiSize sizes[] = {{2, 2}, {2, 4}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
  Plane u = random_plane(rng, 20), v = random_plane(rng, 20);
  for (int level = 0; level <= 2; ++level) {
    if (ippSetKernelLevel(level) != level) continue;
    for (const auto& size : sizes)
      for (int d = 0; d < 64; ++d) {
        Plane wantU = u, wantV = v, gotU = u, gotV = v;
        ASSERT_EQ(ippiInterpolateChroma_H264_8u_C1R(u.at(1, 1), kStep, wantU.at(-20, -20), kStep, d & 7, d >> 3, size), 0);
        ASSERT_EQ(ippiInterpolateChroma_H264_8u_C1R(v.at(1, 1), kStep, wantV.at(-20, -20), kStep, d & 7, d >> 3, size), 0);
        ASSERT_EQ(ippiInterpolateChroma_H264_8u_P2R(u.at(1, 1), v.at(1, 1), kStep, gotU.at(-20, -20), gotV.at(-20, -20),
                                                    kStep, d & 7, d >> 3, size),
                  0);
        ASSERT_EQ(gotU.bytes, wantU.bytes) << "level " << level << " size " << size.width << "x" << size.height;
        ASSERT_EQ(gotV.bytes, wantV.bytes) << "level " << level << " size " << size.width << "x" << size.height;
      }
  }
  ippSetKernelLevel(-1);
  Plane p = u;
  EXPECT_EQ(ippiInterpolateChroma_H264_8u_P2R(p.at(1, 1), nullptr, kStep, p.at(0, 0), p.at(0, 0), kStep, 0, 0, {8, 8}),
            ippStsNullPtrErr);
  EXPECT_EQ(ippiInterpolateChroma_H264_8u_P2R(p.at(1, 1), p.at(1, 1), kStep, p.at(0, 0), p.at(0, 0), kStep, 8, 0, {8, 8}),
            ippStsOutOfRangeErr);
  EXPECT_EQ(ippiInterpolateChroma_H264_8u_P2R(p.at(1, 1), p.at(1, 1), kStep, p.at(0, 0), p.at(0, 0), kStep, 0, 0, {16, 8}),
            ippStsSizeErr);
}

TEST(IppKernels, ResidualAddAgreesWithPortable) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const Plane dst = random_plane(rng, 30);
    int16_t coeffs[16];
    const int range = round % 4 == 0 ? 40000 : 64;
    for (auto& c : coeffs) c = int16_t(int(rng() % (2 * range + 1)) - range);
    const int qp = int(rng() % 52);
    const int16_t dc = int16_t(int(rng() % 2001) - 1000);
    const bool withDc = round & 1;
    expect_levels_agree(dst, [&](Plane& p) {
      int16_t c[16];
      std::memcpy(c, coeffs, sizeof c);
      ippiDequantTransformResidualAndAdd_H264_16s_C1I(p.at(0, 0), c, withDc ? &dc : nullptr, p.at(0, 0),
                                                      kStep, kStep, qp, 1);
    }, "residual");
  }
}

// A block whose only level is the DC (the ac flag clear) takes a shortcut past the transform:
// on every kernel level it gives what the full transform gives, at the clipping's two ends and
// with levels that saturate the 16-bit range.
TEST(IppKernels, DcOnlyResidualMatchesFullTransform) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    const Plane dst = extreme_or_random_plane(rng, round % 3);
    const int range = round % 4 == 0 ? 40000 : 300;
    const int16_t c0 = int16_t(int(rng() % (2 * range + 1)) - range);
    const int16_t dc = int16_t(int(rng() % 4001) - 2000);
    const int qp = int(rng() % 52);
    const bool withDc = round & 1;
    for (int level = 0; level <= 2; ++level) {
      if (ippSetKernelLevel(level) != level) continue;
      Plane full = dst, shortcut = dst;
      for (int ac = 0; ac < 2; ++ac) {
        int16_t c[16] = {};
        c[0] = c0;
        Plane& p = ac ? full : shortcut;
        ASSERT_EQ(ippiDequantTransformResidualAndAdd_H264_16s_C1I(p.at(0, 0), c, withDc ? &dc : nullptr,
                                                                  p.at(0, 0), kStep, kStep, qp, ac),
                  ippStsNoErr);
        ASSERT_TRUE(std::all_of(c, c + 16, [](int16_t v) { return v == 0; }));
      }
      ASSERT_EQ(shortcut.bytes, full.bytes) << "qp " << qp << " kernel level " << level << " round " << round;
    }
  }
  ippSetKernelLevel(-1);
}

TEST(IppKernels, EdgeFiltersAgreeWithPortable) {
  std::mt19937 rng(13);
  int changedLuma = 0, changedChroma = 0;
  for (int round = 0; round < 300; ++round) {
    const Plane src = random_plane(rng, 1 + round % 12);
    uint8_t alpha[2], beta[2], tc0[16], bS[16];
    for (int i = 0; i < 2; ++i) alpha[i] = uint8_t(rng() % 256), beta[i] = uint8_t(rng() % 19);
    for (int i = 0; i < 16; ++i) bS[i] = uint8_t(rng() % 5), tc0[i] = uint8_t(rng() % 26);
    if (round % 3 == 0)
      for (int i = 0; i < 16; ++i) bS[i] = i < 4 ? 4 : 3;
    // One chroma edge without strengths: the two-block kernel filters the other edge of both
    // blocks side by side.
    if (round % 5 == 1) std::fill(bS, bS + 4, uint8_t(0));
    if (round % 5 == 2) std::fill(bS + 8, bS + 12, uint8_t(0));
    // Aligned and unaligned blocks: the vector sets load whole rows and transpose them.
    const int x = round % 2 ? 5 : 0, y = round % 4 < 2 ? 0 : 3;
    const auto luma = [&](Plane& p) {
      ippiFilterDeblockingLuma_VerEdge_H264_8u_C1IR(p.at(x, y), kStep, alpha, beta, tc0, bS);
      ippiFilterDeblockingLuma_HorEdge_H264_8u_C1IR(p.at(x, y), kStep, alpha, beta, tc0, bS);
    };
    const auto chroma = [&](Plane& p) {
      ippiFilterDeblockingChroma_VerEdge_H264_8u_C1IR(p.at(x, y), kStep, alpha, beta, tc0, bS);
      ippiFilterDeblockingChroma_HorEdge_H264_8u_C1IR(p.at(x, y), kStep, alpha, beta, tc0, bS);
    };
    // Both chroma blocks at once: Cb as above, Cr below right of it, each as the one-block
    // filters leave it.
    const auto chroma2 = [&](Plane& p) {
      ippiFilterDeblockingChroma_VerEdge_H264_8u_P2IR(p.at(x, y), p.at(x + 12, y + 12), kStep, alpha, beta, tc0, bS);
      ippiFilterDeblockingChroma_HorEdge_H264_8u_P2IR(p.at(x, y), p.at(x + 12, y + 12), kStep, alpha, beta, tc0, bS);
    };
    expect_levels_agree(src, luma, "luma edges");
    expect_levels_agree(src, chroma, "chroma edges");
    expect_levels_agree(src, chroma2, "chroma edges of both blocks");
    {
      Plane one = src, two = src;
      chroma2(two);
      for (Ipp8u* c : {one.at(x, y), one.at(x + 12, y + 12)}) {
        ippiFilterDeblockingChroma_VerEdge_H264_8u_C1IR(c, kStep, alpha, beta, tc0, bS);
        ippiFilterDeblockingChroma_HorEdge_H264_8u_C1IR(c, kStep, alpha, beta, tc0, bS);
      }
      ASSERT_EQ(two.bytes, one.bytes) << "both blocks at once against one at a time";
    }
    // The inputs must exercise the filters, not only their early exits.
    ippSetKernelLevel(0);
    Plane l = src, c = src;
    luma(l);
    chroma(c);
    ippSetKernelLevel(-1);
    changedLuma += l.bytes != src.bytes;
    changedChroma += c.bytes != src.bytes;
  }
  EXPECT_GT(changedLuma, 150);
  EXPECT_GT(changedChroma, 150);
}

// A chroma block on the picture's top or left border has no strengths at its first edge, and no
// kernel reads the samples beyond it that its filter would take: the block is the whole buffer
// here (AddressSanitizer builds see a read past it), filtered at its inner edge alike at every
// kernel level.
TEST(IppKernels, ChromaEdgeWithoutStrengthsReadsNothingBeyondTheBlock) {
  std::mt19937 rng(23);
  const uint8_t alpha[2] = {40, 40}, beta[2] = {12, 12};
  uint8_t tc0[16], bS[16] = {};
  for (int i = 0; i < 16; ++i) tc0[i] = uint8_t(rng() % 4);
  for (int i = 8; i < 12; ++i) bS[i] = uint8_t(1 + i % 4);
  constexpr int kPitch = 8;
  std::vector<uint8_t> input(8 * kPitch);
  for (auto& b : input) b = uint8_t(100 + rng() % 8);
  for (const bool vertical : {false, true}) {
    std::vector<uint8_t> reference;
    for (int level = 0; level <= 2; ++level) {
      if (ippSetKernelLevel(level) != level) continue;
      // A buffer of its own each time, so that a read past it is a read outside an allocation.
      std::vector<uint8_t> block = input;
      if (vertical)
        ippiFilterDeblockingChroma_VerEdge_H264_8u_C1IR(block.data(), kPitch, alpha, beta, tc0, bS);
      else
        ippiFilterDeblockingChroma_HorEdge_H264_8u_C1IR(block.data(), kPitch, alpha, beta, tc0, bS);
      // Both blocks of a macroblock at once, each a buffer of its own.
      std::vector<uint8_t> cb = input, cr = input;
      if (vertical)
        ippiFilterDeblockingChroma_VerEdge_H264_8u_P2IR(cb.data(), cr.data(), kPitch, alpha, beta, tc0, bS);
      else
        ippiFilterDeblockingChroma_HorEdge_H264_8u_P2IR(cb.data(), cr.data(), kPitch, alpha, beta, tc0, bS);
      if (level == 0) {
        reference = block;
        EXPECT_NE(block, input) << "the inner edge is filtered";
      } else {
        EXPECT_EQ(block, reference) << (vertical ? "vertical" : "horizontal") << " at kernel level " << level;
      }
      EXPECT_EQ(cb, reference) << "Cb of both blocks at kernel level " << level;
      EXPECT_EQ(cr, reference) << "Cr of both blocks at kernel level " << level;
    }
    ippSetKernelLevel(-1);
  }
}

// The MBAFF edge filters against the macroblock filters' first vertical edge: two MBAFF calls of
// eight luma (four chroma) lines, each strength doubled across them, filter the same lines.
TEST(IppKernels, MbaffEdgeFiltersMatchTheFirstMacroblockEdge) {
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    const Plane src = random_plane(rng, 1 + round % 12);
    uint8_t alpha[2], beta[2], tc0[16] = {}, bS[16] = {};
    alpha[0] = alpha[1] = uint8_t(rng() % 256);
    beta[0] = beta[1] = uint8_t(rng() % 19);
    for (int s = 0; s < 4; ++s) bS[s] = uint8_t(rng() % 5), tc0[s] = uint8_t(rng() % 26);
    if (round % 3 == 0)
      for (int s = 0; s < 4; ++s) bS[s] = 4;
    Plane whole = src, halves = src;
    ippiFilterDeblockingLuma_VerEdge_H264_8u_C1IR(whole.at(0, 0), kStep, alpha, beta, tc0, bS);
    for (int h = 0; h < 2; ++h) {
      const uint8_t b[4] = {bS[2 * h], bS[2 * h], bS[2 * h + 1], bS[2 * h + 1]};
      const uint8_t t[4] = {tc0[2 * h], tc0[2 * h], tc0[2 * h + 1], tc0[2 * h + 1]};
      ASSERT_EQ(ippiFilterDeblockingLuma_VerEdge_MBAFF_H264_8u_C1IR(halves.at(0, 8 * h), kStep, alpha[0], beta[0], t, b),
                ippStsNoErr);
    }
    ASSERT_EQ(halves.bytes, whole.bytes) << "luma, round " << round;
    Plane cwhole = src, chalves = src;
    ippiFilterDeblockingChroma_VerEdge_H264_8u_C1IR(cwhole.at(0, 0), kStep, alpha, beta, tc0, bS);
    for (int h = 0; h < 2; ++h) {
      const uint8_t b[4] = {bS[2 * h], bS[2 * h], bS[2 * h + 1], bS[2 * h + 1]};
      const uint8_t t[4] = {tc0[2 * h], tc0[2 * h], tc0[2 * h + 1], tc0[2 * h + 1]};
      ASSERT_EQ(ippiFilterDeblockingChroma_VerEdge_MBAFF_H264_8u_C1IR(chalves.at(0, 4 * h), kStep, alpha[0], beta[0], t,
                                                                      b),
                ippStsNoErr);
    }
    ASSERT_EQ(chalves.bytes, cwhole.bytes) << "chroma, round " << round;
  }
  uint8_t t[4] = {}, b[4] = {};
  EXPECT_EQ(ippiFilterDeblockingLuma_VerEdge_MBAFF_H264_8u_C1IR(nullptr, kStep, 1, 1, t, b), ippStsNullPtrErr);
  EXPECT_EQ(ippiFilterDeblockingChroma_VerEdge_MBAFF_H264_8u_C1IR(t, kStep, 1, 1, nullptr, b), ippStsNullPtrErr);
}

TEST(IppKernels, ColourConversionsAgreeWithPortable) {
  std::mt19937 rng(17);
  for (int width : {2, 6, 8, 14, 16, 30, 32}) {
    const Plane src = random_plane(rng, 60);
    const IppiSize roi = {width, 4};
    const Ipp32s steps[3] = {kStep, kStep, kStep};
    for (int kind = 0; kind < 4; ++kind)
      expect_levels_agree(src, [&](Plane& p) {
        const Ipp8u* planes[3] = {p.at(0, 0), p.at(0, 8), p.at(0, 12)};
        Ipp8u* dst = p.at(-24, 16);
        if (kind == 0) ippiYCbCr420ToBGR565_8u16u_P3C3R(planes, steps, reinterpret_cast<Ipp16u*>(dst), kStep, roi);
        if (kind == 1) ippiYCbCr420ToBGR555_8u16u_P3C3R(planes, steps, reinterpret_cast<Ipp16u*>(dst), kStep, roi);
        if (kind == 2) ippiYCrCb420ToYCbCr422_8u_P3C2R(planes, steps, dst, kStep, roi);
        if (kind == 3) ippiYCrCb420ToCbYCr422_8u_P3C2R(planes, steps, dst, kStep, roi);
      }, "colour conversion");
  }
}

TEST(IppKernels, IntraPredictionAgreesWithPortable) {
  std::mt19937 rng(19);
  for (int round = 0; round < 40; ++round) {
    const Plane src = random_plane(rng, round % 2 ? 3 : 90);
    const int avail = int(rng() % 128);
    for (int mode = 0; mode < 4; ++mode) {
      expect_levels_agree(src, [&](Plane& p) { ippiPredictIntra_16x16_H264_8u_C1IR(p.at(4, 4), kStep, mode, avail); }, "16x16");
      expect_levels_agree(src, [&](Plane& p) { ippiPredictIntraChroma8x8_H264_8u_C1IR(p.at(4, 4), kStep, mode, avail); }, "chroma");
    }
    for (int mode = 0; mode < 9; ++mode)
      expect_levels_agree(src, [&](Plane& p) { ippiPredictIntra_4x4_H264_8u_C1IR(p.at(4, 4), kStep, mode, avail); }, "4x4");
  }
}

// Every Intra_8x8 mode with every set of usable neighbours, on random neighbourhoods and on the
// extreme ones (all 0, all 255, 0 and 255 alternating, where the filter taps reach their range).
// At every kernel level.
TEST(IppKernels, Intra8x8PredictionMatchesTheModel) {
  for (int level = 0; level <= 2; ++level) {
  if (ippSetKernelLevel(level) != level) continue;
  std::mt19937 rng(23);
  for (int round = 0; round < 24; ++round) {
    Plane src = random_plane(rng, round % 2 ? 3 : 90);
    if (round < 3)
      for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = uint8_t(round == 0 ? 0 : round == 1 ? 255 : (i & 1) * 255);
    for (int availBits = 0; availBits < 16; ++availBits) {
      const Ipp32s avail = (availBits & 1 ? IPP_LEFT : 0) | (availBits & 2 ? IPP_UPPER : 0) |
                           (availBits & 4 ? IPP_UPPER_LEFT : 0) | (availBits & 8 ? IPP_UPPER_RIGHT : 0);
      for (int mode = 0; mode < 9; ++mode) {
        Plane want = src, got = src;
        model_intra8x8(want.at(8, 8), kStep, mode, avail);
        ASSERT_EQ(ippiPredictIntra_8x8_H264_8u_C1IR(got.at(8, 8), kStep, mode, avail), ippStsNoErr);
        ASSERT_EQ(got.bytes, want.bytes) << "mode " << mode << " avail " << avail << " round " << round
                                         << " level " << level;
      }
    }
  }
  }
  ippSetKernelLevel(-1);
}

TEST(IppKernels, ModesOutsideTheTablesAreRefused) {
  Plane p;
  std::memset(p.bytes.data(), 9, p.bytes.size());
  const auto before = p.bytes;
  EXPECT_EQ(ippiPredictIntra_4x4_H264_8u_C1IR(p.at(0, 0), kStep, 9, 0xff), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiPredictIntra_16x16_H264_8u_C1IR(p.at(0, 0), kStep, 4, 0xff), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiPredictIntraChroma8x8_H264_8u_C1IR(p.at(0, 0), kStep, 4, 0xff), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiPredictIntraChroma8x8_H264_8u_C1IR(p.at(0, 0), kStep, -1, 0xff), ippStsOutOfRangeErr);
  EXPECT_EQ(p.bytes, before);
  EXPECT_EQ(ippiInterpolateLuma_H264_8u_C1R(p.at(0, 0), kStep, p.at(0, 0), kStep, 4, 0, {4, 4}), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiInterpolateLuma_H264_8u_C1R(p.at(0, 0), kStep, p.at(0, 0), kStep, 0, 0, {32, 4}), ippStsSizeErr);
  EXPECT_EQ(ippiDequantTransformResidualAndAdd_H264_16s_C1I(p.at(0, 0), nullptr, nullptr, p.at(0, 0), kStep, kStep, 0, 1),
            ippStsNullPtrErr);
  EXPECT_GE(ippStaticInit(), 0);
}

// Chroma DC prediction gives each 4x4 block its own value: with the row above 10 over the left
// blocks and 50 over the right ones, and the column left 90 beside the upper blocks and 130
// beside the lower ones, each neighbour set the availability allows.
TEST(IppKernels, ChromaDcPredictionFillsEachBlockWithItsOwnValue) {
  struct Case {
    int avail;
    int want[4];  // upper left, upper right, lower left, lower right
  };
  const Case cases[] = {{IPP_UPPER | IPP_LEFT, {50, 50, 130, 90}},
                        {IPP_UPPER, {10, 50, 10, 50}},
                        {IPP_LEFT, {90, 90, 130, 130}},
                        {0, {128, 128, 128, 128}}};
  for (const Case& c : cases) {
    Plane p;
    for (int i = 0; i < 8; ++i) {
      *p.at(i, -1) = uint8_t(i < 4 ? 10 : 50);
      *p.at(-1, i) = uint8_t(i < 4 ? 90 : 130);
    }
    ASSERT_EQ(ippiPredictIntraChroma8x8_H264_8u_C1IR(p.at(0, 0), kStep, IPP_CHROMA_DC, c.avail), ippStsNoErr);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(*p.at(x, y), c.want[(y / 4) * 2 + x / 4]) << "avail " << c.avail << " at " << x << "," << y;
    EXPECT_EQ(*p.at(8, 0), 0);  // nothing written beside the block
  }
}

TEST(IppKernels, DcOnlyIntraPredictionWithoutNeighbours) {
  Plane p;
  std::memset(p.bytes.data(), 200, p.bytes.size());
  EXPECT_EQ(ippiPredictIntra_16x16_H264_8u_C1IR(p.at(0, 0), kStep, IPP_16X16_DC, 0), ippStsNoErr);
  EXPECT_EQ(*p.at(0, 0), 128);
  EXPECT_EQ(*p.at(15, 15), 128);
  EXPECT_EQ(*p.at(16, 0), 200);
}

}  // namespace

// The high-profile reconstruction primitives at every kernel level: random predictions and
// levels (small and large), each coded-block pattern bit set at random, all modes.
namespace {

std::vector<Ipp16s> random_levels(std::mt19937& rng, size_t n, int spread) {
  std::vector<Ipp16s> v(n);
  for (auto& x : v) x = rng() % 3 ? 0 : Ipp16s(int(rng() % (2 * spread + 1)) - spread);
  return v;
}

std::vector<Ipp16s> level_scale(std::mt19937& rng, int n) {
  std::vector<Ipp16s> v(static_cast<size_t>(n));
  for (auto& x : v) x = Ipp16s(10 + rng() % 500);
  return v;
}

}  // namespace

TEST(IppKernels, ReconstructionPrimitivesAgreeWithPortable) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    const Plane src = random_plane(rng, round % 40);
    const int spread = round % 2 ? 40 : 3000;
    const auto coeffs = random_levels(rng, 27 * 64, spread);
    const auto ls4 = level_scale(rng, 16), ls8 = level_scale(rng, 64);
    const Ipp32u cbp = Ipp32u(rng());
    const int qp = int(rng() % 52);
    const Ipp8u edge = Ipp8u(rng() & (IPP_EDGE_LEFT | IPP_EDGE_UPPER | IPP_EDGE_UPPER_LEFT | IPP_EDGE_UPPER_RIGHT));
    Ipp32s modes4[16], modes8[4];
    for (auto& m : modes4) m = Ipp32s(rng() % 9);
    for (auto& m : modes8) m = Ipp32s(rng() % 9);
    // Without neighbours only the DC modes.
    const int mode16 = edge ? 2 : int(rng() % 4), modeChroma = edge ? 0 : int(rng() % 4);
    auto run = [&](const char* what, auto&& call) {
      expect_levels_agree(src, [&](Plane& p) {
        std::vector<Ipp16s> c = coeffs;
        Ipp16s* cp = c.data();
        call(p, &cp);
      }, what);
    };
    run("inter 8x8", [&](Plane& p, Ipp16s** cp) {
      ASSERT_EQ(ippiReconstructLumaInter8x8MB_H264_16s8u_C1R(cp, p.at(0, 0), kStep, cbp & 15, qp, ls8.data(), 0), 0);
    });
    run("inter 4x4", [&](Plane& p, Ipp16s** cp) {
      ASSERT_EQ(ippiReconstructLumaInter4x4MB_H264_16s8u_C1R(cp, p.at(0, 0), kStep, cbp, qp, ls4.data(), 0), 0);
    });
    run("chroma inter", [&](Plane& p, Ipp16s** cp) {
      ASSERT_EQ(ippiReconstructChromaInter4x4MB_H264_16s8u_P2R(cp, p.at(0, 0), p.at(16, 20), kStep, cbp, qp,
                                                               51 - qp, ls4.data(), ls4.data(), 0), 0);
    });
    if (edge == 0) {
      run("intra 8x8", [&](Plane& p, Ipp16s** cp) {
        ASSERT_EQ(ippiReconstructLumaIntra8x8MB_H264_16s8u_C1R(cp, p.at(0, 0), kStep, modes8, cbp & 15, qp, 0,
                                                               ls8.data(), 0), 0);
      });
      run("intra 4x4", [&](Plane& p, Ipp16s** cp) {
        ASSERT_EQ(ippiReconstructLumaIntra4x4MB_H264_16s8u_C1R(cp, p.at(0, 0), kStep, modes4, cbp, qp, 0,
                                                               ls4.data(), 0), 0);
      });
    }
    run("intra 16x16", [&](Plane& p, Ipp16s** cp) {
      ASSERT_EQ(ippiReconstructLumaIntra_16x16MB_H264_16s8u_C1R(cp, p.at(0, 0), kStep, mode16, cbp, qp,
                                                                Ipp8u(edge & ~IPP_EDGE_UPPER_RIGHT), ls4.data(), 0),
                0);
    });
    run("chroma intra", [&](Plane& p, Ipp16s** cp) {
      ASSERT_EQ(ippiReconstructChromaIntra4x4MB_H264_16s8u_P2R(cp, p.at(0, 0), p.at(16, 20), kStep, modeChroma, cbp, qp,
                                                               qp, Ipp8u(edge & ~IPP_EDGE_UPPER_RIGHT), ls4.data(),
                                                               ls4.data(), 0),
                0);
    });
  }
}

// Blocks whose only level is coefficient 0 are added as (c0 + 32) >> 6 without the transform:
// the same samples as the portable transform gives the block, for levels up to the 16-bit
// extremes over samples at 0 and 255. With a flat scale of 1 at QP 24 (4x4) and 36 (8x8) the
// levels reach the transform unscaled.
TEST(IppKernels, DcOnlyBlocksMatchThePortableTransform) {
  const std::vector<Ipp16s> ones(64, 1);
  const int levels[] = {-32768, -32767, -4000, -33, -32, -31, -1, 1, 31, 32, 33, 95, 4000, 32767};
  std::mt19937 rng(17);
  for (const int level : levels) {
    for (int fill = 0; fill < 3; ++fill) {
      Plane src = random_plane(rng, 40);
      if (fill < 2)
        for (auto& b : src.bytes) b = fill ? 255 : 0;
      for (const int size : {4, 8}) {
        Plane want = src, got = src;
        std::vector<Ipp16s> c(size * size, 0);
        c[0] = Ipp16s(level);
        std::vector<Ipp16s> model = c;
        if (size == 4)
          platform_ipp::portable_kernels().idct4x4_add(want.at(4, 4), kStep, model.data());
        else
          platform_ipp::portable_kernels().idct8x8_add(want.at(8, 0), kStep, model.data());
        Ipp16s* cp = c.data();
        if (size == 4)  // block 3 of the macroblock lies at (4, 4)
          ASSERT_EQ(ippiReconstructLumaInter4x4MB_H264_16s8u_C1R(&cp, got.at(0, 0), kStep, 1u << 4, 24, ones.data(), 0),
                    0);
        else  // block 1 at (8, 0)
          ASSERT_EQ(ippiReconstructLumaInter8x8MB_H264_16s8u_C1R(&cp, got.at(0, 0), kStep, 1u << 1, 36, ones.data(), 0),
                    0);
        EXPECT_EQ(got.bytes, want.bytes) << "level " << level << " fill " << fill << " size " << size;
      }
    }
  }
}

// The DC-only addition of every set: levels from the 16-bit extremes through those whose
// residual sample is just past +-255 and around 0 (the rounding's sign change), blocks of 4 and
// 8 over samples at 0, 255 and random.
TEST(IppKernels, DcAdditionAgreesWithPortable) {
  const int levels[] = {-32768, -16384, -16353, -16352, -16320, -1000, -33, -32, -31, -1, 0, 1, 31, 32,
                        95, 1000, 16287, 16288, 16320, 32767};
  std::mt19937 rng(37);
  for (const int level : levels)
    for (int fill = 0; fill < 3; ++fill) {
      const Plane src = extreme_or_random_plane(rng, fill);
      for (const int size : {4, 8})
        expect_levels_agree(src, [&](Plane& p) { platform_ipp::active_kernels().add_dc(p.at(0, 0), kStep, size, level); },
                            "DC addition");
    }
}

// The level scaling of every set against the portable one: levels over the whole 16-bit range
// and small ones, scales up to those whose products pass 32 bits once shifted (the wrap and the
// cut to 16 bits), every shift, with and without a DC level to put in place of level 0.
TEST(IppKernels, LevelScaling4x4AgreesWithPortable) {
  std::mt19937 rng(41);
  for (int round = 0; round < 300; ++round) {
    int16_t levels[16], scales[16];
    for (int i = 0; i < 16; ++i) {
      const int kind = int(rng() % 4);
      levels[i] = int16_t(kind == 0 ? 0 : kind == 1 ? int(rng() % 7) - 3 : int(rng() % 65536) - 32768);
      scales[i] = int16_t(round % 3 == 0 ? int(rng() % 65536) - 32768 : int(rng() % 401));
    }
    if (round % 7 == 0) levels[rng() % 16] = -32768;
    const int shift = round % 9;
    const int16_t dcLevel = int16_t(int(rng() % 65536) - 32768);
    const int16_t* dc = round % 2 ? &dcLevel : nullptr;
    int16_t want[16];
    std::memcpy(want, levels, sizeof want);
    platform_ipp::portable_kernels().scale4x4(want, scales, shift, dc);
    for (int level = 1; level <= 2; ++level) {
      if (ippSetKernelLevel(level) != level) continue;
      int16_t got[16];
      std::memcpy(got, levels, sizeof got);
      platform_ipp::active_kernels().scale4x4(got, scales, shift, dc);
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "round " << round << " level " << level;
    }
    ippSetKernelLevel(-1);
  }
}

// The vector sets transform 4x4 blocks whose levels stay within +-2600 in 16-bit lanes, others in
// 32-bit ones: blocks of every level at, just inside and just outside that limit and at the
// 16-bit extremes, with all signs alike, alternating and random, over samples at 0, 255 and
// random, give the portable transform's samples at every kernel level. The levels reach the
// transform unscaled (flat scale 1 at QP 24).
TEST(IppKernels, TransformAroundThe16BitLimitAgreesWithPortable) {
  const std::vector<Ipp16s> ones(64, 1);
  const int magnitudes[] = {1, 1300, 2599, 2600, 2601, 2700, 9000, 32767};
  std::mt19937 rng(23);
  for (const int magnitude : magnitudes) {
    for (int pattern = 0; pattern < 12; ++pattern) {
      Ipp16s levels[16];
      for (int i = 0; i < 16; ++i) {
        const bool negative = pattern == 0 ? false : pattern == 1 ? true : pattern == 2 ? (i & 1) : pattern == 3 ? ((i >> 2) + i) & 1 : rng() & 1;
        levels[i] = Ipp16s(negative ? -magnitude : magnitude);
      }
      if (pattern >= 8) levels[rng() % 16] = Ipp16s(magnitude == 32767 ? -32768 : -magnitude);  // one of the other sign
      const Plane src = extreme_or_random_plane(rng, pattern % 3);
      expect_levels_agree(src, [&](Plane& p) {
        Ipp16s c[16];
        std::memcpy(c, levels, sizeof c);
        Ipp16s* cp = c;
        ASSERT_EQ(ippiReconstructLumaInter4x4MB_H264_16s8u_C1R(&cp, p.at(0, 0), kStep, 1u << 4, 24, ones.data(), 0), 0);
      }, "4x4 transform");
    }
  }
}

// The vector sets transform 8x8 blocks in 16-bit lanes while the levels stay within +-4160 and
// the first pass's results within +-4156, others in 32-bit ones: blocks of every level at and
// around both limits, past them and at the 16-bit extremes, a DC alone (whose first pass gives
// it back unchanged, so it meets the second limit exactly), all signs alike, alternating by
// row, column or checkerboard, and random, over samples at 0, 255 and random, give the portable
// transform's samples at every kernel level.
TEST(IppKernels, Transform8x8AroundThe16BitLimitsAgreesWithPortable) {
  const int magnitudes[] = {1, 520, 530, 1000, 2100, 4155, 4156, 4157, 4160, 4161, 9000, 16000, 32767};
  std::mt19937 rng(31);
  for (const int magnitude : magnitudes) {
    for (int pattern = 0; pattern < 14; ++pattern) {
      Ipp16s levels[64] = {};
      for (int i = 0; i < 64; ++i) {
        const int x = i & 7, y = i >> 3;
        bool negative = false;
        switch (pattern) {
          case 1: negative = true; break;
          case 2: negative = x & 1; break;
          case 3: negative = y & 1; break;
          case 4: negative = (x + y) & 1; break;
          case 5: negative = x >= 4; break;
          default: negative = rng() & 1; break;
        }
        levels[i] = Ipp16s(negative ? -magnitude : magnitude);
        if (pattern >= 10) levels[i] = Ipp16s(int(rng() % (2 * magnitude + 1)) - magnitude);
      }
      if (pattern == 6) {  // the DC alone, positive or negative
        std::fill(levels + 1, levels + 64, Ipp16s(0));
        if (rng() & 1) levels[0] = Ipp16s(-magnitude);
      }
      if (pattern == 7) levels[rng() % 64] = Ipp16s(magnitude == 32767 ? -32768 : -magnitude);
      const Plane src = extreme_or_random_plane(rng, pattern % 3);
      expect_levels_agree(src, [&](Plane& p) {
        Ipp16s c[64];
        std::memcpy(c, levels, sizeof c);
        platform_ipp::active_kernels().idct8x8_add(p.at(0, 0), kStep, c);
      }, "8x8 transform");
    }
  }
}

// The levels of a 4x4 or 8x8 block are scaled as (level * scale) << (qp / 6 - bits) from
// qp / 6 = bits on (4 for 4x4, 6 for 8x8), else rounded and shifted right, and cut to 16 bits,
// before the transform: random levels, scales and QPs on both sides of that switch, products
// near and past the 16-bit range among them, against that arithmetic done coefficient by
// coefficient and the portable transform.
TEST(IppKernels, LevelScalingMatchesThePerCoefficientModel) {
  std::mt19937 rng(29);
  for (int round = 0; round < 200; ++round) {
    const int size = round & 1 ? 8 : 4, n = size * size, bits = size == 4 ? 4 : 6;
    const int qp = int(rng() % 52);
    std::vector<Ipp16s> levels(n), scales(n);
    for (int i = 0; i < n; ++i) {
      const int kind = int(rng() % 4);
      levels[i] = Ipp16s(kind == 0 ? 0 : kind == 1 ? int(rng() % 7) - 3 : kind == 2 ? int(rng() % 601) - 300
                                                                          : int(rng() % 65536) - 32768);
      scales[i] = Ipp16s(rng() % 4096);
    }
    levels[1] = Ipp16s(levels[1] | 1);  // not a block of coefficient 0 alone
    const int shift = qp / 6;
    std::vector<Ipp16s> model(n);
    for (int i = 0; i < n; ++i) {
      const int product = levels[i] * scales[i];
      model[i] = Ipp16s(shift >= bits ? product << (shift - bits)
                                      : (product + (1 << (bits - shift - 1))) >> (bits - shift));
    }
    Plane src = random_plane(rng, 40), want = src, got = src;
    std::vector<Ipp16s> stored = levels;
    Ipp16s* cp = stored.data();
    if (size == 4) {  // block 3 of the macroblock lies at (4, 4)
      platform_ipp::portable_kernels().idct4x4_add(want.at(4, 4), kStep, model.data());
      ASSERT_EQ(ippiReconstructLumaInter4x4MB_H264_16s8u_C1R(&cp, got.at(0, 0), kStep, 1u << 4, qp, scales.data(), 0), 0);
    } else {  // block 1 at (8, 0)
      platform_ipp::portable_kernels().idct8x8_add(want.at(8, 0), kStep, model.data());
      ASSERT_EQ(ippiReconstructLumaInter8x8MB_H264_16s8u_C1R(&cp, got.at(0, 0), kStep, 1u << 1, qp, scales.data(), 0), 0);
    }
    ASSERT_EQ(got.bytes, want.bytes) << "round " << round << " size " << size << " qp " << qp;
  }
}

TEST(IppKernels, ReconstructionPrimitivesRefuseBadArguments) {
  Ipp16s coeffs[64] = {};
  Ipp16s* cp = coeffs;
  Ipp16s ls[64] = {};
  Ipp8u block[32 * 32] = {};
  const Ipp32s modes[16] = {};
  Ipp32s bad[16] = {9};
  EXPECT_EQ(ippiReconstructLumaIntra4x4MB_H264_16s8u_C1R(&cp, block + 33, 32, modes, 0, 52, 0, ls, 0), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiReconstructLumaIntra4x4MB_H264_16s8u_C1R(&cp, block + 33, 32, bad, 0, 10, 0, ls, 0), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiReconstructLumaIntra_16x16MB_H264_16s8u_C1R(&cp, block + 33, 32, 4, 0, 10, 0, ls, 0),
            ippStsOutOfRangeErr);
  EXPECT_EQ(ippiReconstructLumaIntra8x8MB_H264_16s8u_C1R(nullptr, block, 32, modes, 0, 10, 0, ls, 0), ippStsNullPtrErr);
  EXPECT_EQ(ippiReconstructLumaInter8x8MB_H264_16s8u_C1R(&cp, block, 32, 0, 10, ls, 1), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiPredictIntra_8x8_H264_8u_C1IR(block + 33, 32, 9, 0), ippStsOutOfRangeErr);
}

// The half forms over both halves of a macroblock give the whole-macroblock result when the
// halves' edge flags say what the macroblock's do (the lower half: upper usable, upper-right not,
// upper-left as the left).
TEST(IppKernels, HalfReconstructionsMakeTheWholeMacroblock) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Plane src = random_plane(rng, 30);
    const auto coeffs = random_levels(rng, 27 * 64, 60);
    const auto ls4 = level_scale(rng, 16), ls8 = level_scale(rng, 64);
    const Ipp32u cbp = Ipp32u(rng());
    const int qp = int(rng() % 52);
    const Ipp8u edge = round % 2 ? Ipp8u(IPP_EDGE_LEFT) : Ipp8u(0);
    // The lower half's upper-left neighbour is in the left macroblock.
    const Ipp8u lowerEdge = Ipp8u(edge | IPP_EDGE_UPPER_RIGHT | (edge & IPP_EDGE_LEFT ? IPP_EDGE_UPPER_LEFT : 0));
    Ipp32s modes4[16], modes8[4];
    for (auto& m : modes4) m = Ipp32s(edge ? (rng() % 2 ? 0 : 2) : rng() % 9);
    for (auto& m : modes8) m = Ipp32s(edge ? (rng() % 2 ? 0 : 2) : rng() % 9);
    const int chromaMode = edge ? int(rng() % 2) * 2 : int(rng() % 4);
    Plane whole = src, halves = src;
    std::vector<Ipp16s> c1 = coeffs, c2 = coeffs;
    Ipp16s* p1 = c1.data();
    Ipp16s* p2 = c2.data();
    if (round % 4 < 2) {
      ASSERT_EQ(ippiReconstructLumaIntra4x4MB_H264_16s8u_C1R(&p1, whole.at(0, 0), kStep, modes4, cbp, qp, edge,
                                                             ls4.data(), 0), 0);
      ASSERT_EQ(ippiReconstructLumaIntraHalf4x4MB_H264_16s8u_C1R(&p2, halves.at(0, 0), kStep, modes4, cbp >> 1, qp,
                                                                 edge, ls4.data(), 0), 0);
      ASSERT_EQ(ippiReconstructLumaIntraHalf4x4MB_H264_16s8u_C1R(&p2, halves.at(0, 8), kStep, modes4 + 8, cbp >> 9,
                                                                 qp, lowerEdge, ls4.data(), 0), 0);
    } else {
      ASSERT_EQ(ippiReconstructLumaIntra8x8MB_H264_16s8u_C1R(&p1, whole.at(0, 0), kStep, modes8, cbp & 15, qp, edge,
                                                             ls8.data(), 0), 0);
      ASSERT_EQ(ippiReconstructLumaIntraHalf8x8MB_H264_16s8u_C1R(&p2, halves.at(0, 0), kStep, modes8, cbp & 3, qp,
                                                                 edge, ls8.data(), 0), 0);
      ASSERT_EQ(ippiReconstructLumaIntraHalf8x8MB_H264_16s8u_C1R(&p2, halves.at(0, 8), kStep, modes8 + 2,
                                                                 (cbp >> 2) & 3, qp, lowerEdge, ls8.data(), 0), 0);
    }
    EXPECT_EQ(p1, c1.data() + (p2 - c2.data()));
    ASSERT_EQ(ippiReconstructChromaIntra4x4MB_H264_16s8u_P2R(&p1, whole.at(20, 0), whole.at(30, 0), kStep, chromaMode,
                                                             cbp, qp, qp, edge, ls4.data(), ls4.data(), 0), 0);
    ASSERT_EQ(ippiReconstructChromaIntraHalfs4x4MB_H264_16s8u_P2R(&p2, halves.at(20, 0), halves.at(30, 0), kStep,
                                                                  chromaMode, cbp, qp, qp, edge, edge, ls4.data(),
                                                                  ls4.data(), 0), 0);
    ASSERT_EQ(whole.bytes, halves.bytes) << round;
  }
}

namespace {

Ipp32u vector_of(int x, int y) { return Ipp32u(uint16_t(int16_t(x))) | Ipp32u(uint16_t(int16_t(y))) << 16; }

// Every block of the grid with the same motion: list 0 picture 7 with (0, 0), list 1 none.
IppiEdgeMotion_H264 uniform_motion() {
  IppiEdgeMotion_H264 m{};
  for (int i = 0; i < 25; ++i) m.ref[0][i] = 7;
  return m;
}

}  // namespace

// The model on hand-made pairs: block (1, 1) (entry 12) against its left (11) and upper (7)
// neighbours, which stay as they are while block (1, 1) changes.
TEST(IppKernels, EdgeMotionDiffersOnTheRules) {
  struct Case {
    const char* what;
    Ipp64u ref0, ref1;
    int x0, y0, x1, y1;
    int mvLimit;
    bool differs;
  };
  // The neighbours: list 0 picture 7 at (0, 0), list 1 none (picture 0, vector 0).
  const Case cases[] = {
      {"same", 7, 0, 0, 0, 0, 0, 4, false},
      {"x apart by 3", 7, 0, 3, 0, 0, 0, 4, false},
      {"x apart by 4", 7, 0, -4, 0, 0, 0, 4, true},
      {"y apart by 3, limit 4", 7, 0, 0, -3, 0, 0, 4, false},
      {"y apart by 2, limit 2", 7, 0, 0, 2, 0, 0, 2, true},
      {"y apart by 1, limit 2", 7, 0, 0, 1, 0, 0, 2, false},
      {"other picture", 8, 0, 0, 0, 0, 0, 4, true},
      {"the same picture from list 1 (crossed)", 0, 7, 0, 0, 0, 0, 4, false},
      {"crossed, vector apart", 0, 7, 0, 0, 0, 4, 4, true},
      {"a second picture", 7, 9, 0, 0, 0, 0, 4, true},
      {"a vector of an unused list counts", 7, 0, 0, 0, 4, 0, 4, true},
      {"extremes do not wrap", 7, 0, -32768, 0, 0, 0, 32767, true},
      {"largest limit", 7, 0, 0, 32766, 0, 0, 32767, false},
  };
  for (int level = 0; level <= 2; ++level) {
    if (ippSetKernelLevel(level) != level) continue;
    for (const Case& c : cases) {
      IppiEdgeMotion_H264 m = uniform_motion();
      m.ref[0][12] = c.ref0;
      m.ref[1][12] = c.ref1;
      m.mv[0][12] = vector_of(c.x0, c.y0);
      m.mv[1][12] = vector_of(c.x1, c.y1);
      Ipp32u v = 0, h = 0;
      ASSERT_EQ(ippiEdgeMotionDiffers_H264(&m, c.mvLimit, &v, &h), ippStsNoErr);
      // Block (1, 1) against its left and upper neighbours; blocks (2, 1) and (1, 2) against it.
      const Ipp32u expected = c.differs ? 1u << 5 : 0u;
      EXPECT_EQ(v, expected | (c.differs ? 1u << 6 : 0u)) << c.what << " at kernel level " << level;
      EXPECT_EQ(h, expected | (c.differs ? 1u << 9 : 0u)) << c.what << " at kernel level " << level;
    }
  }
  ippSetKernelLevel(-1);
}

// Random grids over a few pictures (0 and ~0 among them) and vectors near the limits and at the
// 16-bit extremes: every kernel set agrees with the portable one.
TEST(IppKernels, EdgeMotionDiffersAgreesWithPortable) {
  std::mt19937 rng(11);
  const Ipp64u pictures[] = {0, 1, 2, ~Ipp64u(0), 0x7F0000001000ull};
  const int extremes[] = {-32768, 32767, -32767, 16384, -16385};
  for (int round = 0; round < 3000; ++round) {
    IppiEdgeMotion_H264 m{};
    const int spread = round % 3 == 0 ? 1 : 5;  // mostly alike blocks, or mostly different
    for (int l = 0; l < 2; ++l)
      for (int i = 0; i < 25; ++i) {
        m.ref[l][i] = pictures[rng() % unsigned(spread)];
        const auto component = [&] {
          return rng() % 16 == 0 ? extremes[rng() % 5] : int(rng() % 13) - 6;
        };
        const int x = component(), y = component();
        m.mv[l][i] = vector_of(x, y);
      }
    const int mvLimit = round % 7 == 0 ? int(rng() % 32767) + 1 : (round % 2 ? 2 : 4);
    ippSetKernelLevel(0);
    Ipp32u v0 = 0, h0 = 0;
    ASSERT_EQ(ippiEdgeMotionDiffers_H264(&m, mvLimit, &v0, &h0), ippStsNoErr);
    for (int level = 1; level <= 2; ++level) {
      if (ippSetKernelLevel(level) != level) continue;
      Ipp32u v = ~0u, h = ~0u;
      ASSERT_EQ(ippiEdgeMotionDiffers_H264(&m, mvLimit, &v, &h), ippStsNoErr);
      ASSERT_EQ(v, v0) << "round " << round << " level " << level;
      ASSERT_EQ(h, h0) << "round " << round << " level " << level;
    }
  }
  ippSetKernelLevel(-1);
  IppiEdgeMotion_H264 m = uniform_motion();
  Ipp32u v, h;
  EXPECT_EQ(ippiEdgeMotionDiffers_H264(nullptr, 4, &v, &h), ippStsNullPtrErr);
  EXPECT_EQ(ippiEdgeMotionDiffers_H264(&m, 4, nullptr, &h), ippStsNullPtrErr);
  EXPECT_EQ(ippiEdgeMotionDiffers_H264(&m, 0, &v, &h), ippStsOutOfRangeErr);
  EXPECT_EQ(ippiEdgeMotionDiffers_H264(&m, 32768, &v, &h), ippStsOutOfRangeErr);
}
