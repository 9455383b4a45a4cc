// P pictures bit-exact with FFmpeg's h264 decoder: libx264 CAVLC streams without B frames or
// loop filter, with and without explicit weights, decoded through the handle and compared frame by frame
// with the yuv420p frames FFmpeg decodes from the same stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv-app/decoders/h264/hp/tests/decode_compare.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace {

using hp_test::expect_bit_exact;

const char* kPOnly = "cabac=0:no-deblock=1:bframes=0:weightp=0:keyint=60";

TEST(InterP, SmallPictureOneReference) {
  expect_bit_exact(hp_test::make_stream("testsrc=size=352x288:rate=25", 6,
                                        std::string("-profile:v high -x264-params ") + kPOnly + ":8x8dct=0:ref=1"));
}

// A scrolling picture, its content entering at the edges (where vectors may point outside the
// references), the smallest partitions, several references, one and several workers.
TEST(InterP, ScrollingPictureSubPartitionsSeveralReferences) {
  const auto stream = hp_test::make_stream("testsrc=size=352x288:rate=25,scroll=horizontal=0.02:vertical=0.015", 8,
                                           std::string("-profile:v high -x264-params ") + kPOnly +
                                               ":8x8dct=0:ref=3:partitions=all:subme=7");
  expect_bit_exact(stream, 1);
  expect_bit_exact(stream, 3);
}

// Explicit weights (libx264 weights fades and adds duplicated references with other weights).
TEST(InterP, WeightedPredictionOnAFade) {
  expect_bit_exact(hp_test::make_stream("testsrc=size=352x288:rate=25,fade=in:0:10", 10,
                                        "-profile:v high -x264-params cabac=0:no-deblock=1:bframes=0:weightp=2:ref=3"));
}

TEST(InterP, Progressive1080Transform8x8SeveralSlices) {
  expect_bit_exact(hp_test::make_stream("testsrc=size=1920x1080:rate=25,scroll=horizontal=0.003", 4,
                                        std::string("-profile:v high -x264-params ") + kPOnly +
                                            ":8x8dct=1:ref=2:slices=4:partitions=all"));
}

}  // namespace

namespace {

// MBAFF frames (libx264's interlaced coding): frame and field macroblock pairs side by side,
// field macroblocks predicted from fields with the neighbours' indices and vertical components
// brought to their units, P_Skip from the field lists.
TEST(InterP, MbaffFramesFrameAndFieldPairs) {
  const auto stream = hp_test::make_stream("testsrc=size=352x288:rate=50,scroll=horizontal=0.02:vertical=0.01,tinterlace=4",
                                           8, std::string("-profile:v high -x264-params ") + kPOnly +
                                                  ":tff=1:8x8dct=1:ref=3:partitions=all");
  expect_bit_exact(stream, 1);
  expect_bit_exact(stream, 3);
}

}  // namespace
