// Streams of every level libx264 writes decode bit-exact with FFmpeg's h264 decoder: the
// decoded picture buffer takes its size from the level and the stream's own buffering need, so
// no level_idc of the standard's table is refused. Small interlaced pictures (MBAFF, CABAC,
// B pyramid, six references) keep the runs short; the level only sizes the buffer.
#include <gtest/gtest.h>

#include <string>

#include "tv-app/decoders/h264/hp/tests/decode_compare.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace {

class Levels : public ::testing::TestWithParam<const char*> {};

TEST_P(Levels, BitExactWithSixReferences) {
  const auto stream = hp_test::make_stream(
      "testsrc2=size=352x288:rate=50,tinterlace=4", 10,
      std::string("-profile:v high -level ") + GetParam() +
          " -x264-params cabac=1:tff=1:bframes=3:b-pyramid=normal:ref=6:keyint=30:weightp=2");
  ASSERT_FALSE(stream.empty());
  hp_test::expect_bit_exact(stream, 1);
  hp_test::expect_bit_exact(stream, 4);
}

INSTANTIATE_TEST_SUITE_P(X264, Levels, ::testing::Values("3.0", "4.0", "4.2", "5.1", "6.2"),
                         [](const auto& info) {
                           std::string n = std::string("L") + info.param;
                           n.erase(n.find('.'), 1);
                           return n;
                         });

}  // namespace
