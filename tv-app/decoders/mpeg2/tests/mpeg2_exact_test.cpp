// Motion-compensated pictures against FFmpeg's decoder (IDCT xvid) on streams with motion: the
// decoders may differ only by the inverse transforms' rounding, which predicted pictures carry
// along (mismatch control keeps it from drifting), so every picture stays at 60 dB luma PSNR
// or more and the mean at 65 dB or more (about 70 dB today; without mismatch control the
// means fell to 64-65 dB and the lowest pictures near 60). A
// fault in vector decoding or in any interpolation case costs far more (a wrong diagonal
// half-sample mean alone gives about 45 dB). FFmpeg's encoder writes frame pictures only
// (field DCT and field prediction with +ildct+ilme, never dual prime); esgen writes the field
// pictures and the dual-prime macroblocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "tv-app/decoders/mpeg2/tests/mpeg2_fixtures.h"

namespace mpeg2_test {
namespace {

void expect_exact(const std::vector<uint8_t>& es, const std::string& name, int width, int height,
                  size_t frames, double mean_bound = 65.0) {
  ASSERT_FALSE(es.empty());
  Frames ref = reference_frames(stream_path(name), width, height);
  Frames got = decode(es, width, height);
  ASSERT_EQ(ref.planes.size(), frames);
  ASSERT_EQ(got.planes.size(), ref.planes.size());
  double sum = 0, low = 99;
  for (size_t i = 0; i < ref.planes.size(); ++i) {
    const double y = luma_psnr(ref.planes[i], got.planes[i], width, height);
    EXPECT_GE(y, 60.0) << name << " frame " << i;
    sum += y;
    low = std::min(low, y);
  }
  const double mean = sum / double(ref.planes.size());
  EXPECT_GE(mean, mean_bound) << name;
  ::testing::Test::RecordProperty("lowest_db", std::to_string(low));
  ::testing::Test::RecordProperty("mean_db", std::to_string(mean));
}

struct EncodedCase {
  const char* name;
  int width, height, frames;
  const char* filter;
  const char* args;
  double mean_bound = 65.0;
};
void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

// A moving picture: the test pattern scrolled by a fraction of a sample per frame in both
// directions, so the motion search picks vectors with every half-sample combination.
constexpr const char* kScroll = "scroll=horizontal=0.0013:vertical=0.0021";
// Fast motion (about 14 and 6 samples a frame): f_code 3 to 5, so the vectors' residuals and
// their wrap into the range are exercised.
constexpr const char* kFastScroll = "scroll=horizontal=0.02:vertical=0.013";

const EncodedCase kEncoded[] = {
    // P pictures only, with the encoder's defaults otherwise (GOP 12, its motion search):
    // eleven P pictures in a row carry the rounding furthest.
    {"ponly720.m2v", 720, 480, 16, kScroll, "-c:v mpeg2video -bf 0 -f mpeg2video"},
    // 720x480 progressive, IBBP, GOP 15.
    {"ibbp720.m2v", 720, 480, 17, kScroll, "-c:v mpeg2video -g 15 -bf 2 -b:v 6M -f mpeg2video"},
    {"ibbp720fast.m2v", 720, 480, 17, kFastScroll, "-c:v mpeg2video -g 15 -bf 2 -b:v 6M -f mpeg2video"},
    // 720x480 interlaced frame pictures, bottom field first, fast motion: field DCT and field
    // prediction in P pictures only, then IBBP.
    {"ponly720i.m2v", 720, 480, 16, kFastScroll, "-c:v mpeg2video -bf 0 -flags +ildct+ilme -top 0 -f mpeg2video"},
    {"ibbp720i.m2v", 720, 480, 17, kFastScroll,
     "-c:v mpeg2video -g 15 -bf 2 -flags +ildct+ilme -top 0 -b:v 8M -f mpeg2video"},
    // 1440x1080 interlaced frame pictures as broadcast: MP@H-14, field DCT and field
    // prediction, IBBP GOP 15, non-linear quantiser, alternate scan.
    {"ibbp1440i.m2v", 1440, 1080, 17, kScroll,
     "-c:v mpeg2video -profile:v 4 -level:v 6 -flags +ildct+ilme -top 1 -g 15 -bf 2 -intra_vlc 1 "
     "-alternate_scan 1 -non_linear_quant 1 -qmax 28 -b:v 18M -maxrate 18M -bufsize 9M -f mpeg2video"},
};

// The field order the encoder is told (-top) as a filter on the source frames.
std::string field_order(const std::string& args) {
  if (args.find("-top 1") != std::string::npos) return ",setfield=tff";
  if (args.find("-top 0") != std::string::npos) return ",setfield=bff";
  return "";
}

class Encoded : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(Encoded, MatchesFfmpegFromFirstPredictedPictureOn) {
  const EncodedCase& c = GetParam();
  const std::string args = std::string("-vf ") + c.filter + field_order(c.args) + " " + c.args;
  std::vector<uint8_t> es = make_stream(c.name, c.width, c.height, c.frames, args);
  expect_exact(es, c.name, c.width, c.height, size_t(c.frames), c.mean_bound);
}

INSTANTIATE_TEST_SUITE_P(Streams, Encoded, ::testing::ValuesIn(kEncoded), [](const auto& info) {
  std::string n = info.param.name;
  return n.substr(0, n.find('.'));
});

// Field pictures (I, P and B fields; field, 16x8 and dual-prime prediction; vectors with every
// half-sample combination) at the broadcast size, and frame pictures with dual prime. esgen's
// open-loop pictures are P pictures after the first field, without the reset of an I picture
// in a GOP, so the transforms' rounding adds up over all of them: the same bounds hold.
TEST(Generated, FieldPictures1440x1088) {
  std::vector<uint8_t> es = esgen_stream("mpeg2-fields", "fields1440.m2v", 1440, 1088, 4);
  expect_exact(es, "fields1440.m2v", 1440, 1088, 4);
}

TEST(Generated, FrameDualPrime) {
  std::vector<uint8_t> es = esgen_stream("mpeg2-dual-prime", "dual_prime_exact.m2v", 720, 480, 4);
  expect_exact(es, "dual_prime_exact.m2v", 720, 480, 3);
}

}  // namespace
}  // namespace mpeg2_test
