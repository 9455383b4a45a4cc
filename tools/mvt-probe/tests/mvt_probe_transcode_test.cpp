// mvt-probe transcode from outside, as its usage gives it: a 1440x1080 interlaced broadcast-like
// stream (field DCT, closed 15-picture GOPs with two B pictures, 18 Mbit/s, 16:9) at
// 6,000,000 bit/s. Every call succeeds; FFmpeg (-xerror) and mpeg2dec decode 720 x 480 and as
// many pictures as the source, close to the scaled source (mean luma PSNR 40 dB or more), at
// the target bit rate within 8 %; one picture a chunk and 4096-byte chunks give the same bytes;
// an independent VBV model over the pictures finds no underflow.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "tools/testing/testing.h"

namespace {

// Two GOPs (one in a sanitizer build, where the instrumented probe is several times slower).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kPictures = 15;
#else
constexpr int kPictures = 30;
#endif

std::string probe() { return quarn::testing::bin_dir() + "/mvt-probe"; }

// The probe's run: its exit status and the result of every call it printed.
struct ProbeRun {
  int status = -1;
  std::vector<int> results;
  long output = 0;  // bytes, summed over the calls
};

ProbeRun transcode(const std::string& in, const std::string& out, const std::string& chunk) {
  ProbeRun r;
  std::istringstream lines(quarn::testing::command_output(
      "'" + probe() + "' transcode '" + in + "' '" + out + "' --bitrate 6000000 --chunk " + chunk, &r.status));
  for (std::string line; std::getline(lines, line);) {
    int input = 0, result = -1;
    long output = 0;
    if (sscanf(line.c_str(), "{\"input\":%d,\"result\":%d,\"output\":%ld}", &input, &result, &output) == 3) {
      r.results.push_back(result);
      r.output += output;
    }
  }
  return r;
}

TEST(MvtProbeTranscode, BroadcastHdToDvdSize) {
  const std::string source = mvt_test::ffmpeg_stream(
      "testsrc2=size=1440x1080:rate=30000/1001",
      "-frames:v " + std::to_string(kPictures) +
          " -c:v mpeg2video -b:v 18M -maxrate 18M -bufsize 9781248 -g 15 -bf 2 -flags +ildct+ilme+cgop"
          " -sc_threshold 1000000000 -top 1 -aspect 16:9 -f mpeg2video");
  ASSERT_FALSE(source.empty());
  const std::string byPicture = mvt_test::write_temp({}, "transcode_picture.m2v");
  const std::string byBytes = mvt_test::write_temp({}, "transcode_4096.m2v");
  const ProbeRun a = transcode(source, byPicture, "picture");
  ASSERT_EQ(a.status, 0);
  ASSERT_FALSE(a.results.empty());
  for (int r : a.results) EXPECT_EQ(r, 0);
  const std::vector<uint8_t> es = mvt_test::bytes_of(byPicture);
  EXPECT_EQ(long(es.size()), a.output);
  const ProbeRun b = transcode(source, byBytes, "4096");
  ASSERT_EQ(b.status, 0);
  EXPECT_TRUE(mvt_test::bytes_of(byBytes) == es);

  int status = -1;
  const std::string size = quarn::testing::command_output(
      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + byPicture + "'", &status);
  EXPECT_EQ(size.substr(0, 7), "720,480");
  quarn::testing::command_output("ffmpeg -v error -nostdin -xerror -i '" + byPicture + "' -f null -", &status);
  EXPECT_EQ(status, 0);
  const mvt_test::Frames ours = mvt_test::ffmpeg_frames(byPicture, 720, 480);
  EXPECT_EQ(ours.frames.size(), size_t(kPictures));
  // The pictures are those the encoder was given: `mvt-probe scale` crops and scales as the front
  // end does (a source rectangle taller or shorter by a few rows puts every edge off by a
  // sample and the PSNR near 30 dB).
  const std::string scaled = mvt_test::write_temp({}, "transcode_scaled.yuv");
  quarn::testing::command_output("'" + probe() + "' scale '" + source + "' '" + scaled + "' --size 720x480", &status);
  ASSERT_EQ(status, 0);
  const mvt_test::Agreement agreement = mvt_test::compare(ours, mvt_test::yuv_file(scaled, 720, 480));
  EXPECT_EQ(agreement.frames, size_t(kPictures));
  EXPECT_GE(agreement.mean, 40.0);
  EXPECT_EQ(mvt_test::mpeg2dec_frames(byPicture, 720, 480).frames.size(), size_t(kPictures));

  // The bit rate over ffprobe's packets is within 8 % of the target (it came out 10 to 15 %
  // under it while the rate control left the bits of easy pictures to the buffer's padding).
  const std::string packets = quarn::testing::command_output(
      "ffprobe -v error -show_entries packet=size -of csv=p=0 '" + byPicture + "'", &status);
  ASSERT_EQ(status, 0);
  std::istringstream sizes(packets);
  double packetBytes = 0;
  size_t packetCount = 0;
  for (double n = 0; sizes >> n; ++packetCount) packetBytes += n;
  ASSERT_EQ(packetCount, size_t(kPictures));
  const double bitRate = packetBytes * 8 * (30000.0 / 1001.0) / double(packetCount);
  EXPECT_NEAR(bitRate, 6000000, 480000);

  double rate = 0, buffer = 0;
  ASSERT_TRUE(mvt_test::sequence_rate_and_buffer(es, &rate, &buffer));
  std::string why;
  EXPECT_TRUE(mvt_test::vbv_holds(mvt_test::picture_bits(es), rate, buffer, 30000.0 / 1001.0, &why)) << why;
}

}  // namespace
