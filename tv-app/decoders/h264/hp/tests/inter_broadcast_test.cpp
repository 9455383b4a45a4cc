// Broadcast-form streams bit-exact with FFmpeg's h264 decoder: libx264 CAVLC at 1440x1080 MBAFF
// with the features of broadcast encoders, and a stream entered at an open GOP's recovery
// point. Kept out of the ThreadSanitizer target, where the large pictures are slow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tv-app/decoders/h264/hp/tests/decode_compare.h"
#include "tv-app/decoders/h264/hp/tests/hp_fixtures.h"

namespace {

// The broadcast form in CAVLC: High@L4.0 1440x1080 MBAFF (top field first, 4:3 samples), three B
// frames with a pyramid, weighted P and implicit B, both direct modes, four slices, several
// references, the loop filter on, at 1 and 4 workers.
TEST(InterB, Broadcast1440x1080Mbaff) {
  for (const char* direct : {"spatial", "temporal"}) {
    SCOPED_TRACE(direct);
    const auto stream = hp_test::make_stream(
        "testsrc2=size=1440x1080:rate=60000/1001,tinterlace=4,fade=in:0:6", 8,
        std::string("-profile:v high -level 4.0 -aspect 16:9 -x264-params cabac=0:tff=1:bframes=3:b-pyramid=normal:"
                    "weightb=1:weightp=2:ref=3:slices=4:keyint=30:direct=") +
            direct);
    hp_test::expect_bit_exact(stream, 1);
    hp_test::expect_bit_exact(stream, 4);
  }
}

// The same broadcast form in CABAC, a few frames.
TEST(InterB, Broadcast1440x1080MbaffCabac) {
  const auto stream = hp_test::make_stream(
      "testsrc2=size=1440x1080:rate=60000/1001,tinterlace=4,fade=in:0:6", 5,
      "-profile:v high -level 4.0 -aspect 16:9 -x264-params cabac=1:tff=1:bframes=3:b-pyramid=normal:"
      "weightb=1:weightp=2:ref=3:slices=4:keyint=30:direct=auto");
  hp_test::expect_bit_exact(stream, 1);
  hp_test::expect_bit_exact(stream, 4);
}

}  // namespace

namespace {

// An open GOP entered at its recovery point: the stream cut at the second sequence parameter
// set (its I picture carries a recovery point; the B pictures before it in output order refer
// to the GOP cut away). Output from the recovery point on, as FFmpeg gives it.
TEST(InterB, OpenGopEnteredAtRecoveryPoint) {
  const auto stream = hp_test::make_stream(
      "testsrc=size=352x288:rate=50,scroll=horizontal=0.02:vertical=0.01,tinterlace=4", 20,
      "-profile:v high -x264-params cabac=0:tff=1:bframes=3:b-pyramid=normal:open-gop=1:keyint=8:min-keyint=8:"
      "scenecut=0:repeat-headers=1:ref=3");
  ASSERT_FALSE(stream.empty());
  size_t cut = 0;
  int seen = 0;
  for (size_t i = 0; i + 4 < stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0x1f) == 7 && ++seen == 2) {
      cut = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
      break;
    }
  ASSERT_GT(cut, 0u);
  hp_test::expect_bit_exact(std::vector<uint8_t>(stream.begin() + long(cut), stream.end()), 2);
}

}  // namespace
