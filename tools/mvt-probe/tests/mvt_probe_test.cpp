// mvt-probe from outside, as its usage gives it: decode writes the same file on all processors
// and under taskset -c 0, which FFmpeg's and mpeg2dec's decodes agree with; scale writes the
// front end's pictures at the size asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "tools/testing/testing.h"

namespace {

// The slow scroll and the temporal noise make each picture differ from the one before, so P and B
// pictures carry vectors and residuals. setfield=tff marks the source top field first, matching
// -top 1 in the encoder arguments.
const std::string kBroadcast =
    "testsrc2=s=1440x1080:r=30000/1001,scroll=horizontal=0.0013:vertical=0.0021,noise=alls=12:allf=t,setfield=tff";
const std::string kBroadcastArgs =
    "-frames:v 30 -c:v mpeg2video -profile:v 4 -level:v 4 -flags +ildct+ilme+cgop -sc_threshold 1000000000 -top 1 "
    "-g 15 -bf 2 -intra_vlc 1 -non_linear_quant 1 -alternate_scan 1 -qmax 28 -b:v 18M -maxrate 18M -bufsize 9781248 "
    "-f mpeg2video";

std::string probe() { return quarn::testing::bin_dir() + "/mvt-probe"; }

// Counts newlines, so an unterminated last line would not count.
int lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

TEST(MvtProbe, DecodeOnAllProcessorsAndOneAgreesWithFfmpegAndMpeg2dec) {
  const std::string in = mvt_test::ffmpeg_stream(kBroadcast, kBroadcastArgs);
  ASSERT_FALSE(in.empty());
  const std::string home = quarn::testing::home();
  int status = -1;
  // Standard output is kept as well as the picture file: the two runs must agree in their records
  // too.
  const std::string all = quarn::testing::command_output(
      "'" + probe() + "' decode '" + in + "' '" + home + "/all.yuv' --records", &status);
  ASSERT_EQ(status, 0);
  const std::string one = quarn::testing::command_output(
      "taskset -c 0 '" + probe() + "' decode '" + in + "' '" + home + "/one.yuv' --records", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(all, one);
  EXPECT_EQ(lines(all), 30);
  EXPECT_NE(all.find("\"type\":\"I\",\"temporal_reference\":0,"), std::string::npos);
  // 1080 is no multiple of 16, so the coded height is 1088: 90 x 68 macroblocks = 6120.
  EXPECT_NE(all.find("\"field_pair\":0,\"macroblocks\":6120,"), std::string::npos);
  const std::vector<uint8_t> a = quarn::testing::read_bytes(home + "/all.yuv");
  // The file holds the 1080 displayed rows, not the 1088 coded ones: 2,332,800 bytes a picture.
  ASSERT_EQ(a.size(), size_t(30) * 1440 * 1080 * 3 / 2);
  // A plain boolean check, so that a mismatch does not print both 70 MB vectors.
  EXPECT_TRUE(a == quarn::testing::read_bytes(home + "/one.yuv"));
  const mvt_test::Frames ours = mvt_test::yuv_file(home + "/all.yuv", 1440, 1080);
  for (const mvt_test::Frames& reference :
       {mvt_test::ffmpeg_frames(in, 1440, 1080), mvt_test::mpeg2dec_frames(in, 1440, 1080)}) {
    ASSERT_EQ(reference.frames.size(), ours.frames.size());
    const mvt_test::Agreement agreement = mvt_test::compare(ours, reference);
    // Decoders may round the inverse DCT differently, so closeness is asked for, not equality. The
    // limit on the worst picture catches a single bad one that the mean would hide.
    EXPECT_GE(agreement.mean, 45);
    EXPECT_GE(agreement.worst, 40);
  }
}

TEST(MvtProbe, ScaleWritesTheTargetSize) {
  const std::string in = mvt_test::ffmpeg_stream("testsrc2=s=720x480:r=30000/1001",
                                                 "-frames:v 6 -c:v mpeg2video -b:v 6M -g 6 -f mpeg2video");
  ASSERT_FALSE(in.empty());
  const std::string home = quarn::testing::home();
  for (const char* fields : {"one", "separate", "frame"}) {
    int status = -1;
    const std::string out = quarn::testing::command_output(
        "'" + probe() + "' scale '" + in + "' '" + home + "/s.yuv' --size 352x240 --fields " + fields, &status);
    ASSERT_EQ(status, 0) << fields;
    EXPECT_EQ(lines(out), 6) << fields;
    // A 4:2:0 picture takes 352 x 240 x 3/2 = 126,720 bytes, so six take 760,320 whatever the
    // field mode.
    EXPECT_EQ(quarn::testing::read_bytes(home + "/s.yuv").size(), size_t(6) * 352 * 240 * 3 / 2) << fields;
  }
  int status = -1;
  quarn::testing::command_output("'" + probe() + "' scale '" + in + "' '" + home + "/s.yuv' 2>/dev/null", &status);
  EXPECT_EQ(status, 2);  // no --size
  // An unreadable input ends with 1, distinct from the 2 of a wrong command line.
  quarn::testing::command_output("'" + probe() + "' decode '" + home + "/missing.m2v' '" + home + "/x.yuv' 2>/dev/null",
                                 &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
