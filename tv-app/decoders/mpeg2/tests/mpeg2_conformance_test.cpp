// Decoded pictures against FFmpeg's decoder (IDCT xvid) on streams its encoder makes: frame
// counts equal, then per-frame quality bounds. The pictures differ only by the transforms'
// rounding, which predicted pictures carry along; the tight bounds are in the exactness tests.
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "tools/testing/testing.h"
#include "tv-app/decoders/mpeg2/mpv_context.h"
#include "tv-app/decoders/mpeg2/tests/mpeg2_fixtures.h"

namespace mpeg2_test {
namespace {

struct StreamCase {
  const char* name;
  int width, height, frames;
  const char* args;
  bool intra_only;
};

// 1440x1080i as broadcast (MP@H-14, field DCT and field prediction, GOP 15 with two B,
// intra_vlc, alternate scan, non-linear quantiser, SAR 4:3), SD, MPEG-1, intra-only.
const StreamCase kStreams[] = {
    {"hd1440i.m2v", 1440, 1080, 17,
     "-vf setfield=tff -c:v mpeg2video -profile:v 4 -level:v 6 -flags +ildct+ilme -top 1 -g 15 -bf 2 "
     "-intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -qmax 28 -aspect 16:9 -b:v 15M -f mpeg2video",
     false},
    {"sd720.m2v", 720, 480, 12, "-c:v mpeg2video -g 6 -bf 2 -q:v 4 -f mpeg2video", false},
    {"mpeg1.m1v", 352, 288, 10, "-c:v mpeg1video -g 5 -bf 2 -q:v 5 -f mpeg1video", false},
    {"intra720.m2v", 720, 480, 4, "-c:v mpeg2video -g 1 -bf 0 -q:v 3 -dc 10 -f mpeg2video", true},
    // 4:2:2 (the extra coded_block_pattern bits and chroma block placement); the texture keeps
    // the 4:2:0 chroma geometry, so only luma is compared for predicted streams.
    {"s422.m2v", 720, 480, 8,
     "-vf setfield=tff -pix_fmt yuv422p -c:v mpeg2video -flags +ildct+ilme -g 6 -bf 2 -q:v 4 -f mpeg2video", false},
};

class Conformance : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Conformance, MatchesFfmpegFrameByFrame) {
  const StreamCase& c = GetParam();
  std::vector<uint8_t> es = make_stream(c.name, c.width, c.height, c.frames, c.args);
  ASSERT_FALSE(es.empty());
  Frames ref = reference_frames(stream_path(c.name), c.width, c.height);
  Frames got = decode(es, c.width, c.height);
  ASSERT_EQ(ref.planes.size(), size_t(c.frames));
  ASSERT_EQ(got.planes.size(), ref.planes.size());
  double sum = 0;
  for (size_t i = 0; i < ref.planes.size(); ++i) {
    double y = luma_psnr(ref.planes[i], got.planes[i], c.width, c.height);
    sum += y;
    if (c.intra_only) {
      EXPECT_LE(max_abs_diff(ref.planes[i], got.planes[i]), 2) << "frame " << i;
      EXPECT_GE(frame_psnr(ref.planes[i], got.planes[i]), 50.0) << "frame " << i;
    } else {
      EXPECT_GE(y, 35.0) << "frame " << i;
    }
  }
  EXPECT_GE(sum / double(ref.planes.size()), 40.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, ::testing::ValuesIn(kStreams),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

// Output in display order: item 33 gives the temporal_reference of each frame written.
TEST(Conformance, FramesLeaveInDisplayOrder) {
  const StreamCase& c = kStreams[1];
  std::vector<uint8_t> es = make_stream(c.name, c.width, c.height, c.frames, c.args);
  Frames got = decode(es, c.width, c.height);
  ASSERT_EQ(got.temporal_reference.size(), size_t(c.frames));
  // Temporal references count up by one within a GOP and restart at 0 with the next.
  EXPECT_EQ(got.temporal_reference[0], 0);
  for (size_t i = 1; i < got.temporal_reference.size(); ++i) {
    int tr = got.temporal_reference[i];
    EXPECT_TRUE(tr == 0 || tr == got.temporal_reference[i - 1] + 1) << "frame " << i << ": " << tr;
  }
  EXPECT_EQ(got.picture_coding_type[0], 1);
}

// Half-size paths: the top field (vertical halving), and the half-width top field of the
// reduced-size transforms, against FFmpeg's frames cut to the top field and halved.
struct HalfCase {
  bool half_width;
  const char* filter;
};
class HalfSize : public ::testing::TestWithParam<HalfCase> {};

TEST_P(HalfSize, MatchesFfmpegTopField) {
  const StreamCase& c = kStreams[0];
  std::vector<uint8_t> es = make_stream(c.name, c.width, c.height, c.frames, c.args);
  const HalfCase& h = GetParam();
  const int w = h.half_width ? c.width / 2 : c.width, ht = c.height / 2;
  Frames ref = reference_frames(stream_path(c.name), w, ht, h.filter);
  DecodeOptions o;
  o.half_height = true;
  o.half_width = h.half_width;
  Frames got = decode(es, c.width, c.height, o);
  ASSERT_EQ(ref.planes.size(), size_t(c.frames));
  ASSERT_EQ(got.planes.size(), ref.planes.size());
  for (size_t i = 0; i < ref.planes.size(); ++i)
    EXPECT_GE(luma_psnr(ref.planes[i], got.planes[i], w, ht), 30.0) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Paths, HalfSize,
                         ::testing::Values(HalfCase{false, "field=top"},
                                           HalfCase{true, "field=top,scale=720:540:flags=area"}),
                         [](const auto& info) { return info.param.half_width ? "HalfWidth" : "TopField"; });

// The portable kernel set (transforms, prediction, writers) decodes the same pictures as the
// SSE2 set, up to the transforms' rounding.
TEST(Conformance, PortableKernelsMatchSse2Kernels) {
  const StreamCase& c = kStreams[1];
  std::vector<uint8_t> es = make_stream(c.name, c.width, c.height, c.frames, c.args);
  Frames simd = decode(es, c.width, c.height);
  mpv_set_cpu_override(0);
  Frames portable = decode(es, c.width, c.height);
  DecodeOptions half;
  half.half_width = true;
  Frames portable_half = decode(es, c.width, c.height, half);
  mpv_set_cpu_override(-1);
  Frames simd_half = decode(es, c.width, c.height, half);
  ASSERT_EQ(portable.planes.size(), simd.planes.size());
  ASSERT_EQ(portable_half.planes.size(), simd_half.planes.size());
  for (size_t i = 0; i < simd.planes.size(); ++i) {
    EXPECT_GE(frame_psnr(simd.planes[i], portable.planes[i]), 45.0) << i;
    EXPECT_GE(frame_psnr(simd_half.planes[i], portable_half.planes[i]), 45.0) << i;
  }
}

// Streams written by esgen from four frames of the test pattern: FFmpeg is the reference.
std::vector<uint8_t> field_stream() { return esgen_stream("mpeg2-fields", "fields.m2v"); }

// Frame pictures with dual-prime macroblocks (the decoders differ only by the transforms'
// rounding).
TEST(Conformance, FrameDualPrime) {
  std::vector<uint8_t> es = esgen_stream("mpeg2-dual-prime", "dual_prime.m2v");
  ASSERT_FALSE(es.empty());
  Frames ref = reference_frames(stream_path("dual_prime.m2v"), 720, 480);
  Frames got = decode(es, 720, 480);
  ASSERT_EQ(ref.planes.size(), 3u);
  ASSERT_EQ(got.planes.size(), ref.planes.size());
  for (size_t i = 0; i < ref.planes.size(); ++i) EXPECT_GE(luma_psnr(ref.planes[i], got.planes[i], 720, 480), 55.0) << i;
}

TEST(Conformance, FieldPicturePairs) {
  std::vector<uint8_t> es = field_stream();
  ASSERT_FALSE(es.empty());
  Frames ref = reference_frames(stream_path("fields.m2v"), 720, 480);
  Frames got = decode(es, 720, 480);
  ASSERT_EQ(ref.planes.size(), 4u);
  ASSERT_EQ(got.planes.size(), ref.planes.size());
  // The decoders differ only by the transforms' rounding; a fault in 16x8 or dual-prime
  // prediction costs more than 10 dB.
  for (size_t i = 0; i < ref.planes.size(); ++i) EXPECT_GE(luma_psnr(ref.planes[i], got.planes[i], 720, 480), 55.0) << i;
  // The top field alone, as the half-height output takes it.
  Frames top = reference_frames(stream_path("fields.m2v"), 720, 240, "field=top");
  DecodeOptions o;
  o.half_height = true;
  Frames half = decode(es, 720, 480, o);
  ASSERT_EQ(half.planes.size(), top.planes.size());
  for (size_t i = 0; i < top.planes.size(); ++i) EXPECT_GE(luma_psnr(top.planes[i], half.planes[i], 720, 240), 30.0) << i;
}

// The decode tool writes every frame, planar at the sequence size, drained at the end.
TEST(Conformance, DecodeToolWritesPlanarFrames) {
  const StreamCase& c = kStreams[1];
  make_stream(c.name, c.width, c.height, c.frames, c.args);
  const std::string out = stream_path("tool_out.yuv");
  const std::string decoder = tool("mpeg2-decode");
  std::ostringstream cmd, bad;
  cmd << "'" << decoder << "' '" << stream_path(c.name) << "' '" << out << "' 2>/dev/null";
  bad << "'" << decoder << "' /nonexistent '" << out << "' 2>/dev/null";
  ASSERT_EQ(run(cmd.str()), 0);
  std::vector<uint8_t> bytes = quarn::testing::read_bytes(out);
  const size_t fs = size_t(c.width) * c.height * 3 / 2;
  ASSERT_EQ(bytes.size(), fs * size_t(c.frames));
  Frames ref = reference_frames(stream_path(c.name), c.width, c.height);
  for (size_t i = 0; i < ref.planes.size(); ++i) {
    std::vector<uint8_t> frame(bytes.begin() + i * fs, bytes.begin() + (i + 1) * fs);
    EXPECT_GE(frame_psnr(ref.planes[i], frame), 35.0) << i;
  }
  EXPECT_NE(run(bad.str()), 0);
}

}  // namespace
}  // namespace mpeg2_test
