// B pictures with spatial and temporal direct prediction bit-exact with FFmpeg's h264 decoder: libx264
// CAVLC streams without bi-predictive weighting, B_Skip, B_Direct_16x16 and
// direct 8x8 sub-macroblocks among the other partitions.
#include <gtest/gtest.h>

#include <string>

#include "tv-app/decoders/h264/hp/direct_prediction.h"
#include "tv-app/decoders/h264/hp/tests/decode_compare.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace {

const char* kSpatialB = "-profile:v high -x264-params cabac=0:no-deblock=1:bframes=2:b-pyramid=none:weightb=0:"
                        "weightp=0:direct=spatial:keyint=60";

TEST(InterB, SpatialDirectSmallPicture) {
  hp_test::expect_bit_exact(
      hp_test::make_stream("testsrc=size=352x288:rate=25", 7, std::string(kSpatialB) + ":8x8dct=0:ref=1"));
}

// Motion entering at the edges, the smallest partitions beside direct 8x8 sub-macroblocks,
// several references in both lists, the 8x8 transform, four slices, one and several workers.
TEST(InterB, SpatialDirectScrollingSeveralReferencesSlices) {
  const auto stream = hp_test::make_stream("testsrc=size=352x288:rate=25,scroll=horizontal=0.02:vertical=0.015", 10,
                                           std::string(kSpatialB) + ":8x8dct=1:ref=3:partitions=all:subme=7:slices=4");
  hp_test::expect_bit_exact(stream, 1);
  hp_test::expect_bit_exact(stream, 3);
}

}  // namespace

namespace {

const char* kTemporalB = "-profile:v high -x264-params cabac=0:bframes=3:weightb=0:weightp=0:direct=temporal:keyint=60";

// Temporal direct over P and B co-located pictures (B-pyramid: a reference B is list 1's first
// for the others), several references, all partitions, the 8x8 transform, slices, the loop
// filter on; one and several workers.
TEST(InterB, TemporalDirectPyramidSeveralReferences) {
  const auto stream = hp_test::make_stream(
      "testsrc=size=352x288:rate=25,scroll=horizontal=0.02:vertical=0.015", 12,
      std::string(kTemporalB) + ":b-pyramid=normal:ref=3:partitions=all:subme=7:8x8dct=1:slices=2");
  hp_test::expect_bit_exact(stream, 1);
  hp_test::expect_bit_exact(stream, 3);
}

TEST(TemporalDirect, ScaleFactorAndVectors) {
  // tb = 2, td = 4: factor 128, half the co-located vector into list 0.
  EXPECT_EQ(DirectDistScaleFactor(2, 0, 4), 128);
  EXPECT_EQ(DirectDistScaleFactor(2, 2, 2), 9999);  // td 0
  EXPECT_EQ(DirectDistScaleFactor(-100, 100, 101), -1024);  // clipped
  EXPECT_EQ(DirectDistScaleFactor(127, -1, 0), 1023);
  const int16_t col[2] = {-9, 7};
  int16_t l0[2], l1[2];
  TemporalDirectBlockVectors(128, false, col, l0, l1);
  EXPECT_EQ(l0[0], -4);  // (128 * -9 + 128) >> 8
  EXPECT_EQ(l0[1], 4);
  EXPECT_EQ(l1[0], 5);
  EXPECT_EQ(l1[1], -3);
  for (bool copy : {true, false}) {
    TemporalDirectBlockVectors(copy ? 128 : 9999, copy, col, l0, l1);
    EXPECT_EQ(l0[0], -9);
    EXPECT_EQ(l0[1], 7);
    EXPECT_EQ(l1[0], 0);
    EXPECT_EQ(l1[1], 0);
  }
}

}  // namespace

namespace {

// Implicit bi-predictive weights (libx264's weightb) with both direct modes, a B-pyramid and a
// fade, where the weights differ from the plain average; explicit P weights in the same stream.
TEST(InterB, ImplicitWeightsOnAFade) {
  for (const char* direct : {"spatial", "temporal"}) {
    SCOPED_TRACE(direct);
    const auto stream = hp_test::make_stream(
        "testsrc=size=352x288:rate=25,scroll=horizontal=0.02,fade=in:0:12", 14,
        std::string("-profile:v high -x264-params cabac=0:bframes=3:b-pyramid=normal:weightb=1:weightp=2:ref=3:"
                    "keyint=60:8x8dct=1:direct=") +
            direct);
    hp_test::expect_bit_exact(stream, 1);
    hp_test::expect_bit_exact(stream, 3);
  }
}

}  // namespace

namespace {

// B pictures of MBAFF frames: spatial direct with the co-located block of a frame or field pair
// (the pair of list 1's first picture, whose field-ness may differ), implicit weights of field
// macroblocks from field POCs, the loop filter on.
TEST(InterB, MbaffSpatialDirectImplicitWeights) {
  const std::string source = "testsrc=size=352x288:rate=50,scroll=horizontal=0.02:vertical=0.01,tinterlace=4";
  for (const char* opts : {"cabac=0:tff=1:bframes=2:b-pyramid=none:weightb=0:weightp=0:direct=spatial:ref=2:no-deblock=1",
                           "cabac=0:tff=1:bframes=3:b-pyramid=normal:weightb=1:weightp=0:direct=spatial:ref=3:"
                           "8x8dct=1:partitions=all"}) {
    SCOPED_TRACE(opts);
    const auto stream = hp_test::make_stream(source, 10, std::string("-profile:v high -x264-params ") + opts);
    hp_test::expect_bit_exact(stream, 1);
    hp_test::expect_bit_exact(stream, 3);
  }
}

}  // namespace

namespace {

// Temporal direct in MBAFF frames: frame macroblocks over field pairs and field macroblocks
// over frame pairs (references matched through the frame of a field or the field of a frame,
// vertical components doubled or halved), the field scale factors, implicit weights.
TEST(InterB, MbaffTemporalDirect) {
  const auto stream = hp_test::make_stream(
      "testsrc=size=352x288:rate=50,scroll=horizontal=0.02:vertical=0.01,tinterlace=4", 10,
      "-profile:v high -x264-params cabac=0:tff=1:bframes=3:b-pyramid=normal:weightb=1:weightp=0:direct=temporal:"
      "ref=3:8x8dct=1:partitions=all");
  hp_test::expect_bit_exact(stream, 1);
  hp_test::expect_bit_exact(stream, 3);
}

}  // namespace

namespace {

// A CABAC stream with a B-pyramid, temporal direct and weights at one and several workers (also
// run under ThreadSanitizer: the CABAC parse reads the per-block arrays of its own picture only).
TEST(InterB, CabacPyramidWorkers) {
  const auto stream = hp_test::make_stream(
      "testsrc=size=176x144:rate=25,scroll=horizontal=0.02,fade=in:0:6", 7,
      "-profile:v high -x264-params cabac=1:bframes=3:b-pyramid=normal:direct=temporal:weightb=1:weightp=2:ref=2:"
      "8x8dct=1:slices=2:keyint=30");
  hp_test::expect_bit_exact(stream, 1);
  hp_test::expect_bit_exact(stream, 3);
}

}  // namespace
