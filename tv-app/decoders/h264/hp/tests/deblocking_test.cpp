// The in-loop deblocking filter bit-exact with FFmpeg's h264 decoder on libx264 CAVLC streams
// with the loop filter on (intra, P and B pictures, filter offsets, the 8x8 transform, several
// slices), the deblocking modes against FFmpeg's -skip_loop_filter, and the motion comparison
// of two blocks as a table.
#include <gtest/gtest.h>

#include <string>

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
