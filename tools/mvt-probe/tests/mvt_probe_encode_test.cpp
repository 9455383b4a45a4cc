// mvt-probe encode from outside, as its usage gives it: 151 pictures (46 in a sanitizer build) of a static 720x480
// source with temporal noise at 6,000,000 bit/s average (maximum 9,600,000, VBV 112), in the
// standard GOP mode and through the picture-type entry. FFmpeg (-xerror) and mpeg2dec decode
// every picture; the rate over ffprobe's packets is within 5 % of the average; an independent
// VBV model over those packets finds no underflow (also with a 16-unit buffer); the luma PSNR
// is at least FFmpeg's mpeg2video (GOP 15, two B pictures, zero motion) at our rate less 0.5 dB.
// On a panning source both motion-estimation drivers beat that zero-motion figure by 1 dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "disc-writer/video-transcoder/tests/transcoder_test_support.h"
#include "tools/testing/testing.h"

namespace {

// In a sanitizer build the instrumented probe is several times slower: 46 pictures (three GOPs
// and the next I picture) on one processor there (the unit tests cover the workers), the whole
// 151 on every processor otherwise.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kPictures = 46, kProcessors = 1;
#else
constexpr int kPictures = 151, kProcessors = 0;
#endif
constexpr int kW = 720, kH = 480;
constexpr double kFrameRate = 30000.0 / 1001.0;

std::string probe() { return quarn::testing::bin_dir() + "/mvt-probe"; }

std::string source(const std::string& noise, int pictures) {
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                          "'smptebars=s=720x480:r=30000/1001,noise=alls=" +
                          noise + ":allf=t' -frames:v " + std::to_string(pictures) +
                          " -f rawvideo -pix_fmt yuv420p '@OUT@'";
  const std::string path = quarn::testing::tool_fixture_path("dw-transcoder", cmd, ".yuv");
  return quarn::testing::make_fixture(path, cmd) ? path : "";
}

// A panning source: testsrc2 seen through a 720x480 window moving 2 samples right and 1 down
// a picture.
std::string panning_source(int pictures) {
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'testsrc2=s=1024x640:r=30000/1001' "
                          "-vf \"crop=720:480:'2*n':'n'\" -frames:v " + std::to_string(pictures) +
                          " -f rawvideo -pix_fmt yuv420p '@OUT@'";
  const std::string path = quarn::testing::tool_fixture_path("dw-transcoder", cmd, ".yuv");
  return quarn::testing::make_fixture(path, cmd) ? path : "";
}

// ffprobe's packet sizes in bits (one packet per picture, the headers before it included).
std::vector<uint64_t> packet_bits(const std::string& path) {
  int status = -1;
  std::istringstream in(quarn::testing::command_output(
      "ffprobe -v error -show_entries packet=size -of csv=p=0 '" + path + "'", &status));
  std::vector<uint64_t> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(std::stoull(line) * 8);
  return out;
}

double rate_of(const std::vector<uint64_t>& bits) {
  double sum = 0;
  for (uint64_t b : bits) sum += double(b);
  return bits.empty() ? 0 : sum * kFrameRate / double(bits.size());
}

// The stream's packets against the VBV model with the sequence header's rate and buffer.
void expect_vbv_holds(const std::string& path) {
  double rate = 0, buffer = 0;
  ASSERT_TRUE(mvt_test::sequence_rate_and_buffer(quarn::testing::read_bytes(path), &rate, &buffer));
  std::string why;
  EXPECT_TRUE(mvt_test::vbv_holds(packet_bits(path), rate, buffer, kFrameRate, &why)) << path << ": " << why;
}

struct ProbeRun {
  std::string lines;
  int status = -1;
  int skipped = -1;
};

ProbeRun encode(const std::string& src, const std::string& out, const std::string& args) {
  ProbeRun r;
  // The probe inherits the processors this thread may use.
  std::unique_ptr<mvt_test::ScopedProcessors> narrowed;
  if (kProcessors) narrowed = std::make_unique<mvt_test::ScopedProcessors>(kProcessors);
  r.lines = quarn::testing::command_output("'" + probe() + "' encode '" + src + "' 720x480 '" + out + "' " + args,
                                           &r.status);
  const size_t at = r.lines.rfind("{\"skipped_pictures\":");
  if (at != std::string::npos) r.skipped = std::atoi(r.lines.c_str() + at + 20);
  return r;
}

// FFmpeg's mpeg2video luma PSNR at our rate: run at 0.9 and 1.1 times it, interpolated in log
// rate between the rates it produced.
double ffmpeg_psnr_at(const std::string& src, const mvt_test::Frames& reference, double rate) {
  double ffRate[2], ffPsnr[2];
  for (int i = 0; i < 2; ++i) {
    const std::string m2v = quarn::testing::home() + "/ffmpeg" + std::to_string(i) + ".m2v";
    const long target = long(rate * (i ? 1.1 : 0.9));
    int status = -1;
    quarn::testing::command_output(
        "ffmpeg -nostdin -v error -y -s 720x480 -pix_fmt yuv420p -f rawvideo -r 30000/1001 -i '" + src +
            "' -frames:v " + std::to_string(kPictures) + " -c:v mpeg2video -g 15 -bf 2 -motion_est zero -b:v " +
            std::to_string(target) + " -maxrate 9600000 -bufsize 1835008 -threads 1 -f mpeg2video '" + m2v + "'",
        &status);
    if (status != 0) return 1e9;
    ffRate[i] = rate_of(packet_bits(m2v));
    ffPsnr[i] = mvt_test::compare(mvt_test::ffmpeg_frames(m2v, kW, kH), reference).mean;
  }
  if (ffRate[1] <= ffRate[0]) return 1e9;
  const double t = std::log(rate / ffRate[0]) / std::log(ffRate[1] / ffRate[0]);
  return ffPsnr[0] + t * (ffPsnr[1] - ffPsnr[0]);
}

TEST(MvtProbeEncode, StaticNoisySourceInBothEntriesDecodesAtItsRateWithinTheBuffer) {
  const std::string src = source("10", 151);
  ASSERT_FALSE(src.empty());
  mvt_test::Frames reference = mvt_test::yuv_file(src, kW, kH);
  ASSERT_EQ(reference.frames.size(), 151u);
  reference.frames.resize(kPictures);
  const std::string frames = " --frames " + std::to_string(kPictures);
  const std::string home = quarn::testing::home();
  double psnr[2] = {0, 0}, rate[2] = {0, 0};
  const char* entries[2] = {"standard", "pict-type"};
  for (int e = 0; e < 2; ++e) {
    SCOPED_TRACE(entries[e]);
    const std::string out = home + "/" + entries[e] + ".m2v";
    const ProbeRun r =
        encode(src, out, "--bitrate 6000000 --max 9600000 --vbv 112 --entry " + std::string(entries[e]) + frames);
    ASSERT_EQ(r.status, 0) << r.lines;
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), '\n'), kPictures + 1);
    EXPECT_NE(r.lines.find("{\"type\":\"I\",\"temporal_reference\":0,\"bytes\":"), std::string::npos);
    EXPECT_NE(r.lines.find("\"overflow\":0}"), std::string::npos);
    EXPECT_EQ(r.skipped, 0);
    int status = -1;
    quarn::testing::command_output("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    const mvt_test::Frames byMpeg2dec = mvt_test::mpeg2dec_frames(out, kW, kH);
    EXPECT_EQ(byMpeg2dec.frames.size(), size_t(kPictures));
    const mvt_test::Frames ours = mvt_test::ffmpeg_frames(out, kW, kH);
    ASSERT_EQ(ours.frames.size(), size_t(kPictures));
    EXPECT_GE(mvt_test::compare(byMpeg2dec, ours).mean, 45.0);  // the two decoders agree
    psnr[e] = mvt_test::compare(ours, reference).mean;
    rate[e] = rate_of(packet_bits(out));
    EXPECT_NEAR(rate[e], 6000000, 300000);
    expect_vbv_holds(out);
  }
  // The front end's order gives the standard mode's stream.
  EXPECT_EQ(quarn::testing::read_bytes(home + "/standard.m2v"), quarn::testing::read_bytes(home + "/pict-type.m2v"));
  const double theirs = ffmpeg_psnr_at(src, reference, rate[0]);
  EXPECT_GE(psnr[0], theirs - 0.5) << "ours " << psnr[0] << " dB at " << rate[0] << " bit/s";

  // A 16-unit buffer: the rate control keeps this source's pictures within it.
  const std::string small = home + "/vbv16.m2v";
  const ProbeRun r16 = encode(src, small, "--bitrate 6000000 --max 9600000 --vbv 16" + frames);
  ASSERT_EQ(r16.status, 0);
  EXPECT_GE(r16.skipped, 0);
  expect_vbv_holds(small);
  // Heavy noise breaks it: the I picture is coded again coarsely, P and B pictures overflow
  // and are coded as skipped pictures (item 14 above 0), and the buffer still holds.
  const std::string hard = source("100", 31);
  ASSERT_FALSE(hard.empty());
  for (const char* entry : {"standard", "pict-type"}) {
    SCOPED_TRACE(entry);
    const std::string out = home + "/hard_" + entry + ".m2v";
    const ProbeRun r = encode(hard, out, std::string("--bitrate 6000000 --max 9600000 --vbv 16 --entry ") + entry);
    ASSERT_EQ(r.status, 0);
    EXPECT_GT(r.skipped, 0);
    expect_vbv_holds(out);
    EXPECT_EQ(mvt_test::ffmpeg_frames(out, kW, kH).frames.size(), 31u);
  }

  // Bad arguments: no rate, an unknown entry; a missing input.
  int status = -1;
  quarn::testing::command_output("'" + probe() + "' encode '" + src + "' 720x480 '" + small + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  quarn::testing::command_output(
      "'" + probe() + "' encode '" + src + "' 720x480 '" + small + "' --bitrate 6000000 --entry other 2>/dev/null",
      &status);
  EXPECT_EQ(status, 2);
  quarn::testing::command_output(
      "'" + probe() + "' encode '" + home + "/missing.yuv' 720x480 '" + small + "' --bitrate 6000000 2>/dev/null",
      &status);
  EXPECT_EQ(status, 1);
}

// A moving source: the motion search's vectors buy quality. Both drivers (the standard mode
// searches at coding time, the sub-GOP engine ahead of coding) beat FFmpeg without motion
// search at our rate, and both decoders take the stream.
TEST(MvtProbeEncode, PanningSourceBeatsZeroMotionAtItsRate) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "one processor in a sanitizer build: no threads for ThreadSanitizer to see";
#endif
  constexpr int kMoving = 46;  // three GOPs and the next I picture
  const std::string src = panning_source(kMoving + 1);
  ASSERT_FALSE(src.empty());
  mvt_test::Frames reference = mvt_test::yuv_file(src, kW, kH);
  ASSERT_EQ(reference.frames.size(), size_t(kMoving + 1));
  reference.frames.resize(kMoving);
  const std::string home = quarn::testing::home();
  for (const char* entry : {"standard", "sub-gop"}) {
    SCOPED_TRACE(entry);
    const std::string out = home + "/pan_" + entry + ".m2v";
    const ProbeRun r = encode(src, out, std::string("--bitrate 4000000 --max 9600000 --vbv 112 --frames ") +
                                                std::to_string(kMoving) + " --entry " + entry);
    ASSERT_EQ(r.status, 0) << r.lines;
    int status = -1;
    quarn::testing::command_output("ffmpeg -nostdin -v error -xerror -i '" + out + "' -f null - 2>&1", &status);
    EXPECT_EQ(status, 0);
    const mvt_test::Frames ours = mvt_test::ffmpeg_frames(out, kW, kH);
    // The sub-GOP engine leaves out the lone I picture after the last whole GOP.
    ASSERT_EQ(ours.frames.size(), size_t(std::string(entry) == "standard" ? kMoving : kMoving - 1));
    EXPECT_GE(mvt_test::compare(mvt_test::mpeg2dec_frames(out, kW, kH), ours).mean, 45.0);
    const double psnr = mvt_test::compare(ours, reference).mean, rate = rate_of(packet_bits(out));
    const double theirs = ffmpeg_psnr_at(src, reference, rate);
    EXPECT_GE(psnr, theirs + 1.0) << "ours " << psnr << " dB at " << rate << " bit/s, zero motion " << theirs;
  }
}

}  // namespace
