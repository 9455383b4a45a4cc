// The in-loop deblocking filter bit-exact with FFmpeg's h264 decoder on libx264 CAVLC streams
// with the loop filter on (intra, P and B pictures, filter offsets, the 8x8 transform, several
// slices), the deblocking modes against FFmpeg's -skip_loop_filter, the motion comparison
// of two blocks as a table, and the strengths of random macroblocks against that comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ipp/ipp.h"
#include "tv-app/decoders/h264/hp/deblocking.h"
#include "tv-app/decoders/h264/hp/tests/decode_compare.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace {

using hp_test::expect_bit_exact;
using hp_test::make_stream;

const std::string kHigh = "-profile:v high -x264-params cabac=0:";

TEST(Deblocking, IntraPicturesWithOffsetsAndTransforms) {
  // Strong and normal filtering of intra edges, 4x4 and 8x8 transforms, negative and positive
  // offsets shifting the thresholds, the low-QP corner where alpha is 0.
  for (const char* opts : {"keyint=1:8x8dct=0:deblock=0,0", "keyint=1:8x8dct=1:deblock=-3,2:slices=3",
                           "keyint=1:8x8dct=1:deblock=6,6:qp=12", "keyint=1:8x8dct=0:deblock=-6,-6:qp=40"}) {
    SCOPED_TRACE(opts);
    expect_bit_exact(make_stream("testsrc=size=352x288:rate=25", 2, kHigh + opts), 1);
  }
}

// P pictures: coefficient and motion strengths, several references, sub-partitions, the 8x8
// transform (edges 1 and 3 left out), slice edges filtered across, one and several workers.
TEST(Deblocking, PPicturesSeveralReferencesSlices) {
  const auto stream = make_stream("testsrc=size=352x288:rate=25,scroll=horizontal=0.02:vertical=0.015", 8,
                                  kHigh + "bframes=0:weightp=0:ref=3:partitions=all:subme=7:8x8dct=1:slices=4:"
                                          "deblock=1,-1");
  expect_bit_exact(stream, 1);
  expect_bit_exact(stream, 3);
}

TEST(Deblocking, PPicturesWeightedFade) {
  expect_bit_exact(make_stream("testsrc=size=352x288:rate=25,fade=in:0:10", 10,
                               kHigh + "bframes=0:weightp=2:ref=3:8x8dct=0"));
}

// B pictures with spatial direct: bi-predicted blocks compared by picture, both pairings.
TEST(Deblocking, BPicturesSpatialDirect) {
  const auto stream = make_stream("testsrc=size=352x288:rate=25,scroll=horizontal=0.02:vertical=0.015", 10,
                                  kHigh + "bframes=2:b-pyramid=none:weightb=0:weightp=0:direct=spatial:ref=3:"
                                          "partitions=all:8x8dct=1:slices=2");
  expect_bit_exact(stream, 1);
  expect_bit_exact(stream, 3);
}

TEST(Deblocking, ModesAgainstSkipLoopFilter) {
  // A pyramid of B frames: the middle B is a reference (filtered in mode 1), the others not.
  const auto stream = make_stream("testsrc=size=352x288:rate=25,scroll=horizontal=0.02", 9,
                                  kHigh + "bframes=3:b-pyramid=strict:weightb=0:weightp=0:direct=spatial:ref=3");
  for (uint32_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    expect_bit_exact(stream, 2, mode);
  }
}

TEST(Deblocking, MotionStrengthTable) {
  const uint64_t A = 0x1000, B = 0x2000;
  struct Case {
    DeblockBlockMotion p, q;
    int limit;
    uint8_t bS;
  };
  const Case cases[] = {
      // One list each: same picture from different lists with close vectors.
      {{{A, 0}, {{1, 2}, {0, 0}}}, {{0, A}, {{0, 0}, {4, 5}}}, 4, 0},
      {{{A, 0}, {{1, 2}, {0, 0}}}, {{B, 0}, {{1, 2}, {0, 0}}}, 4, 1},
      {{{A, 0}, {{0, 0}, {0, 0}}}, {{A, 0}, {{4, 0}, {0, 0}}}, 4, 1},
      {{{A, 0}, {{0, 0}, {0, 0}}}, {{A, 0}, {{-3, 3}, {0, 0}}}, 4, 0},
      // The vertical limit of field pictures.
      {{{A, 0}, {{0, 0}, {0, 0}}}, {{A, 0}, {{0, 2}, {0, 0}}}, 2, 1},
      {{{A, 0}, {{0, 0}, {0, 0}}}, {{A, 0}, {{0, 1}, {0, 0}}}, 2, 0},
      // One bi-predicted, one not.
      {{{A, B}, {{0, 0}, {0, 0}}}, {{A, 0}, {{0, 0}, {0, 0}}}, 4, 1},
      // Both bi-predicted: straight, crossed, different pictures.
      {{{A, B}, {{0, 0}, {8, 8}}}, {{A, B}, {{1, 1}, {9, 9}}}, 4, 0},
      {{{A, B}, {{0, 0}, {8, 8}}}, {{B, A}, {{9, 9}, {1, 1}}}, 4, 0},
      {{{A, B}, {{0, 0}, {8, 8}}}, {{B, A}, {{1, 1}, {9, 9}}}, 4, 1},
      {{{A, A}, {{0, 0}, {8, 8}}}, {{B, A}, {{0, 0}, {8, 8}}}, 4, 1},
      // Both pictures the same: either pairing within the limits gives 0.
      {{{A, A}, {{0, 0}, {8, 8}}}, {{A, A}, {{8, 8}, {0, 0}}}, 4, 0},
      {{{A, A}, {{0, 0}, {8, 8}}}, {{A, A}, {{0, 0}, {8, 8}}}, 4, 0},
      {{{A, A}, {{0, 0}, {8, 8}}}, {{A, A}, {{4, 0}, {4, 8}}}, 4, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DeblockMotionStrength(cases[i].p, cases[i].q, cases[i].limit), cases[i].bS);
    EXPECT_EQ(DeblockMotionStrength(cases[i].q, cases[i].p, cases[i].limit), cases[i].bS);
  }
}

// A 2x2 macroblock frame (or field) whose macroblock 3 gets its strengths against its left (2)
// and upper (1) neighbours, with random motion, coefficients and partitions.
struct StrengthFixture {
  StorablePicture picture{};
  DecodeParam param{};
  Macroblock mbs[4]{};
  uint64_t ref[2][16]{};
  int16_t mv[2][128]{};
  uint8_t nz[64]{}, bv[64]{}, bh[64]{};
  uint32_t edges[8]{};

  StrengthFixture() {
    picture.refPicIdL0 = ref[0];
    picture.refPicIdL1 = ref[1];
    picture.mvL0 = mv[0];
    picture.mvL1 = mv[1];
    param.mbs = mbs;
    param.nzCountLuma = nz;
    param.bsVertical = bv;
    param.bsHorizontal = bh;
    param.edgeWords = edges;
    param.widthInMbs = param.heightInMbs = 2;
    param.picSizeInMbs = 4;
  }

  // The motion of block blk of macroblock addr as the strength rule sees it: the lists its
  // quadrant predicts from, the others 0.
  DeblockBlockMotion motion(int addr, int blk) const {
    const int q = ((blk >> 3) << 1) | ((blk & 3) >> 1), dir = mbs[addr].predDir[q];
    DeblockBlockMotion m{};
    for (int l = 0; l < 2; ++l)
      if (dir == PRED_BI || dir == l) {
        m.ref[l] = ref[l][addr * 4 + q];
        m.mv[l][0] = mv[l][(addr * 16 + blk) * 2];
        m.mv[l][1] = mv[l][(addr * 16 + blk) * 2 + 1];
      }
    return m;
  }

  // Non-zero coefficients at luma block blk, with the 8x8 transform anywhere in its 8x8 block.
  bool coded(int addr, int blk) const {
    if (!mbs[addr].transformSize8x8Flag) return nz[addr * 16 + blk] != 0;
    const int first = (blk & ~4) & ~1;
    return nz[addr * 16 + first] || nz[addr * 16 + first + 1] || nz[addr * 16 + first + 4] || nz[addr * 16 + first + 5];
  }
};

// The strengths of every segment of macroblock 3 from GetBSNonAff against the rule segment by
// segment (intra neighbours 4, or 3 above in a field; coefficients 2; else the motion
// comparison), with pictures among 0 (a lost reference), two others, and vectors about the
// limits and at the 16-bit extremes; at every kernel level.
TEST(Deblocking, StrengthsOfRandomMacroblocksFollowTheMotionComparison) {
  std::mt19937 rng(5);
  const uint64_t pictures[] = {0, 0x1000, 0x2000};
  const int extremes[] = {-32768, 32767, 4, -4, 2, -2};
  for (int level = 0; level <= 2; ++level) {
    if (ippSetKernelLevel(level) != level) continue;
    for (int round = 0; round < 1500; ++round) {
      SCOPED_TRACE(testing::Message() << "level " << level << " round " << round);
      StrengthFixture f;
      const bool field = round % 4 == 3;
      f.picture.structure = field ? STRUCTURE_TOP : STRUCTURE_FRAME;
      const int alike = round % 3;  // 0: random motion; 1, 2: mostly one motion per macroblock
      for (int a = 0; a < 4; ++a) {
        Macroblock& mb = f.mbs[a];
        mb.sliceId = 0;
        mb.mbType = a != 3 && rng() % 6 == 0 ? uint8_t(MB_I4x4) : uint8_t(MB_INTER);
        mb.availA = mb.availB = 1;
        mb.transformSize8x8Flag = uint8_t(rng() % 2);
        for (int q = 0; q < 4; ++q) {
          mb.predDir[q] = uint8_t(alike && q ? mb.predDir[0] : rng() % 3);
          mb.subMbType[q] = uint8_t(rng() % 8);
          for (int l = 0; l < 2; ++l)
            f.ref[l][a * 4 + q] = alike && q ? f.ref[l][a * 4] : pictures[rng() % 3];
        }
        for (int b = 0; b < 16; ++b) {
          f.nz[a * 16 + b] = rng() % 5 == 0 ? uint8_t(1 + rng() % 3) : 0;
          for (int l = 0; l < 2; ++l)
            for (int c = 0; c < 2; ++c) {
              int16_t& v = f.mv[l][(a * 16 + b) * 2 + c];
              v = alike && b ? f.mv[l][a * 32 + c] : int16_t(rng() % 12 == 0 ? extremes[rng() % 6] : int(rng() % 9) - 4);
              if (alike == 2 && rng() % 10 == 0) v = int16_t(v + int(rng() % 5) - 2);
            }
        }
      }
      GetBSNonAff(&f.picture, &f.param, 3);
      const int limit = field ? 2 : 4;
      const auto expected = [&](int pa, int pb, int qb, bool macroblockEdge, bool vertical) -> int {
        if (f.mbs[pa].mbType & 0x10) return macroblockEdge && (vertical || !field) ? 4 : 3;
        if (f.coded(pa, pb) || f.coded(3, qb)) return 2;
        return DeblockMotionStrength(f.motion(pa, pb), f.motion(3, qb), limit);
      };
      const bool t8 = f.mbs[3].transformSize8x8Flag;
      bool anyV = false, anyH = false;
      for (int e = 0; e < 4; ++e)
        for (int s = 0; s < 4; ++s) {
          const bool skipped = t8 && (e & 1);
          const int v = skipped ? 0 : e ? expected(3, 4 * s + e - 1, 4 * s + e, false, true)
                                        : expected(2, 4 * s + 3, 4 * s, true, true);
          const int h = skipped ? 0 : e ? expected(3, 4 * (e - 1) + s, 4 * e + s, false, false)
                                        : expected(1, 12 + s, s, true, false);
          ASSERT_EQ(f.bv[3 * 16 + 4 * e + s], v) << "vertical edge " << e << " segment " << s;
          ASSERT_EQ(f.bh[3 * 16 + 4 * e + s], h) << "horizontal edge " << e << " segment " << s;
          anyV = anyV || v;
          anyH = anyH || h;
        }
      ASSERT_EQ(f.edges[6], anyV ? 1u : 0u);
      ASSERT_EQ(f.edges[7], anyH ? 1u : 0u);
    }
  }
  ippSetKernelLevel(-1);
}

}  // namespace

namespace {

// MBAFF frames: field macroblocks filtered in their field's lines, left edges between pairs of
// different field-ness against both macroblocks of the left pair, a frame macroblock under a
// field pair against both field macroblocks above; intra and P pictures, offsets and slices.
TEST(Deblocking, MbaffFramesMixedEdges) {
  const std::string source = "testsrc=size=352x288:rate=50,scroll=horizontal=0.02:vertical=0.01,tinterlace=4";
  for (const char* opts : {"keyint=1:tff=1:8x8dct=1:deblock=1,1", "tff=1:bframes=0:weightp=0:ref=3:8x8dct=1:partitions=all:slices=2",
                           "tff=1:bframes=0:weightp=0:ref=2:8x8dct=0:deblock=-2,2"}) {
    SCOPED_TRACE(opts);
    const auto stream = make_stream(source, 8, kHigh + opts);
    expect_bit_exact(stream, 1);
    expect_bit_exact(stream, 3);
  }
}

}  // namespace

namespace {

// A picture is reconstructed, filtered and expanded band by band while the pictures predicting
// from it already run on other workers, each block waiting for the reference rows it reads:
// fast vertical motion up and down (blocks reading the rows the next band's filter still
// changes, and past the picture's bottom), frames and MBAFF frames with a pyramid of B
// references, filtered and not, at six workers against FFmpeg.
TEST(Deblocking, ReferencesReadWhileTheirBandsAreReconstructed) {
  struct Case {
    const char* source;
    const char* options;
  } cases[] = {
      {"testsrc2=size=1280x720:rate=25,scroll=vertical=0.04", "bframes=3:b-pyramid=normal:ref=3:8x8dct=1:slices=2"},
      {"testsrc2=size=1280x720:rate=25,scroll=vertical=-0.05:horizontal=0.01", "bframes=2:ref=2:deblock=-1,1:weightp=2"},
      {"testsrc2=size=1280x720:rate=25,scroll=vertical=0.04", "bframes=0:ref=3:no-deblock=1"},
      {"testsrc2=size=1280x720:rate=50,scroll=vertical=-0.04,tinterlace=4",
       "cabac=1:tff=1:bframes=3:b-pyramid=normal:ref=3:8x8dct=1:slices=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.options);
    const auto stream = make_stream(c.source, 12, kHigh + c.options);
    expect_bit_exact(stream, 6);
  }
}

}  // namespace
