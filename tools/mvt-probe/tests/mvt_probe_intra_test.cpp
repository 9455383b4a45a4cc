// mvt-probe intra from outside, as its usage gives it: 61 pictures of a 720x480 source become a
// stream that FFmpeg (-xerror) and mpeg2dec decode without errors, every picture an I picture,
// whose luma PSNR against the source is at least that of FFmpeg's intra-only mpeg2video at the
// same rate less 0.5 dB (FFmpeg run at our rate x 0.9 and x 1.1, interpolated in log rate).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "tools/testing/testing.h"

namespace {

constexpr int kW = 720, kH = 480, kPictures = 61;
constexpr double kFrameRate = 30000.0 / 1001.0;

std::string probe() { return quarn::testing::bin_dir() + "/mvt-probe"; }

std::string source() {
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x480:r=30000/1001 -frames:v " +
                          std::to_string(kPictures) + " -f rawvideo -pix_fmt yuv420p '@OUT@'";
  const std::string path = quarn::testing::tool_fixture_path("dw-transcoder", cmd, ".yuv");
  return quarn::testing::make_fixture(path, cmd) ? path : "";
}

double bits_per_second(const std::string& path) {
  return double(quarn::testing::read_bytes(path).size()) * 8 * kFrameRate / kPictures;
}

TEST(MvtProbeIntra, SixtyOnePicturesDecodeAsIPicturesAtFfmpegsQuality) {
  const std::string src = source();
  ASSERT_FALSE(src.empty());
  const std::string home = quarn::testing::home();
  const std::string out = home + "/intra.m2v";
  int status = -1;
  // Every picture is coded as the I picture of a 15-picture GOP's budget, so the stream runs
  // at about three times the configured rate; at 3 Mbit/s neither encoder sits at its
  // smallest quantiser and FFmpeg's rates bracket ours.
  const std::string lines = quarn::testing::command_output(
      "'" + probe() + "' intra '" + src + "' 720x480 '" + out + "' --bitrate 3000000", &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), kPictures);
  EXPECT_NE(lines.find("{\"picture\":0,\"bytes\":"), std::string::npos);
  EXPECT_NE(lines.find(",\"quantiser\":"), std::string::npos);

  quarn::testing::command_output("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string types = quarn::testing::command_output(
      "ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + out + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), 'I'), kPictures);
  // Each frame's line gives its type (side data adds empty fields and lines).
  EXPECT_EQ(types.find_first_not_of("I,\n"), std::string::npos) << types;
  const mvt_test::Frames reference = mvt_test::yuv_file(src, kW, kH);
  ASSERT_EQ(reference.frames.size(), size_t(kPictures));
  const mvt_test::Frames byMpeg2dec = mvt_test::mpeg2dec_frames(out, kW, kH);
  EXPECT_EQ(byMpeg2dec.frames.size(), size_t(kPictures));
  const mvt_test::Frames ours = mvt_test::ffmpeg_frames(out, kW, kH);
  ASSERT_EQ(ours.frames.size(), size_t(kPictures));
  const double ourPsnr = mvt_test::compare(ours, reference).mean;
  EXPECT_GE(mvt_test::compare(byMpeg2dec, ours).mean, 45.0);  // the two decoders agree

  // FFmpeg's intra-only encoder at 0.9 and 1.1 times our rate, interpolated at our rate in log
  // rate between the rates it produced.
  const double rate = bits_per_second(out);
  double ffRate[2], ffPsnr[2];
  for (int i = 0; i < 2; ++i) {
    const std::string m2v = home + "/ffmpeg" + std::to_string(i) + ".m2v";
    const long target = long(rate * (i ? 1.1 : 0.9));
    quarn::testing::command_output("ffmpeg -nostdin -v error -y -s 720x480 -pix_fmt yuv420p -f rawvideo -r 30000/1001 -i '" +
                                       src + "' -c:v mpeg2video -g 1 -b:v " + std::to_string(target) +
                                       " -threads 1 -f mpeg2video '" + m2v + "'",
                                   &status);
    ASSERT_EQ(status, 0);
    ffRate[i] = bits_per_second(m2v);
    const mvt_test::Frames theirs = mvt_test::ffmpeg_frames(m2v, kW, kH);
    ASSERT_EQ(theirs.frames.size(), size_t(kPictures));
    ffPsnr[i] = mvt_test::compare(theirs, reference).mean;
  }
  ASSERT_GT(ffRate[1], ffRate[0]);
  const double t = std::log(rate / ffRate[0]) / std::log(ffRate[1] / ffRate[0]);
  const double expected = ffPsnr[0] + t * (ffPsnr[1] - ffPsnr[0]);
  EXPECT_GE(ourPsnr, expected - 0.5) << "ours " << ourPsnr << " dB at " << rate << " bit/s; FFmpeg " << ffPsnr[0]
                                     << " dB at " << ffRate[0] << ", " << ffPsnr[1] << " dB at " << ffRate[1];
  // Bad arguments.
  quarn::testing::command_output("'" + probe() + "' intra '" + src + "' 720 '" + out + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  quarn::testing::command_output("'" + probe() + "' intra '" + home + "/missing.yuv' 720x480 '" + out + "' 2>/dev/null",
                                 &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
