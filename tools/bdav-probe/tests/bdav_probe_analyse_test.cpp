// bdav-probe analyse from outside: clips made by ffmpeg (two runs of 1440x1080 interlaced
// video joined by a PCR jump, with arrival time stamps as source packets carry them) are
// analysed as a user runs the command, and the sequences, entry points and video properties
// are compared with ffprobe's reading of the same clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/bdav-probe/tests/analyse_compare.h"
#include "tools/testing/testing.h"

namespace {

using namespace analyse_compare;
using Bytes = std::vector<uint8_t>;

// Two seconds of video at 29.97 Hz with its audio, as ffmpeg writes a transport stream,
// presentation times from `offset` seconds.
std::string segment(const std::string& codec, int offset) {
  std::string video = codec == "h264"
                          ? "-c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                            "-x264-params aud=1:keyint=15:min-keyint=15:scenecut=0:bframes=0:interlaced=1:tff=1"
                          : "-c:v mpeg2video -flags +ilme+ildct -top 1 -g 15 -bf 0 -b:v 10M -maxrate 10M -bufsize 5M";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1440x1080:rate=30000/1001 "
                          "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 " + video +
                          " -c:a aac -b:a 128k -output_ts_offset " + std::to_string(offset) + " -f mpegts @OUT@";
  const std::string path = quarn::testing::tool_fixture_path("bdav-seek", cmd, ".ts");
  return quarn::testing::make_fixture(path, cmd) ? path : "";
}

uint16_t pid_of(const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }
bool has_pcr(const uint8_t* p) { return (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x10); }
int64_t pcr_of(const uint8_t* p) {
  return static_cast<int64_t>(p[6]) << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7;
}

// Segment a, then two adaptation-only PCR packets of b's time base (the first with the
// discontinuity indicator), then b; each packet behind a 4-byte arrival time stamp,
// `step` ticks of 27 MHz apart.
Bytes joined_clip(const Bytes& a, const Bytes& b, uint32_t step) {
  Bytes ts = a;
  uint16_t pcr_pid = 0x1FFF;
  int64_t next_pcr = -1;
  for (size_t at = 0; at + 188 <= b.size(); at += 188)
    if (has_pcr(b.data() + at)) {
      pcr_pid = pid_of(b.data() + at);
      next_pcr = pcr_of(b.data() + at);
      break;
    }
  for (int k = 0; k < 2; ++k) {
    Bytes p(188, 0xFF);
    const int64_t base = next_pcr - 2 + k;
    p[0] = 0x47, p[1] = static_cast<uint8_t>(pcr_pid >> 8), p[2] = static_cast<uint8_t>(pcr_pid), p[3] = 0x20;
    p[4] = 183, p[5] = static_cast<uint8_t>(0x10 | (k == 0 ? 0x80 : 0));
    p[6] = static_cast<uint8_t>(base >> 25), p[7] = static_cast<uint8_t>(base >> 17), p[8] = static_cast<uint8_t>(base >> 9);
    p[9] = static_cast<uint8_t>(base >> 1), p[10] = static_cast<uint8_t>((base & 1) << 7 | 0x7E), p[11] = 0;
    ts.insert(ts.end(), p.begin(), p.end());
  }
  ts.insert(ts.end(), b.begin(), b.end());
  Bytes clip;
  uint32_t t = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188, t += step) {
    const uint32_t ats = t & 0x3FFFFFFF;
    const uint8_t head[4] = {static_cast<uint8_t>(ats >> 24), static_cast<uint8_t>(ats >> 16),
                             static_cast<uint8_t>(ats >> 8), static_cast<uint8_t>(ats)};
    clip.insert(clip.end(), head, head + 4);
    clip.insert(clip.end(), ts.begin() + static_cast<std::ptrdiff_t>(at), ts.begin() + static_cast<std::ptrdiff_t>(at + 188));
  }
  return clip;
}

class AnalyseTest : public ::testing::TestWithParam<std::string> {};

TEST_P(AnalyseTest, SequencesAndEntryPointsAreFfprobesRunsAndKeyFrames) {
  const std::string a = segment(GetParam(), 1), b = segment(GetParam(), 60);
  ASSERT_FALSE(a.empty() || b.empty()) << "ffmpeg could not make the segments";
  quarn::testing::TempDir dir("bdav-analyse");
  const std::string clip = dir.path() + "/00001.m2ts";
  {
    const Bytes bytes = joined_clip(quarn::testing::read_bytes(a), quarn::testing::read_bytes(b), 1200);
    std::ofstream(clip, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  const Reading r = analyse(clip);
  ASSERT_EQ(r.status, 0);
  const auto runs = ffprobe_runs(clip);
  ASSERT_EQ(runs.size(), 2u);
  expect_runs(r, runs);
  EXPECT_EQ(field(r.summary, "sequences"), 2);

  // The video properties are ffprobe's size and frame rate: its frame duration (ffprobe's
  // guess of a rate is thrown by the jump), and 1088 is the coded height of 1080.
  const VideoSize size = ffprobe_video(clip, runs);
  EXPECT_EQ(size.duration, 3003);  // 90 kHz ticks of a frame at 29.97 Hz
  for (const std::string& v : r.videos) {
    EXPECT_EQ(field(v, "width"), size.width);
    const int64_t lines = field(v, "height");
    EXPECT_TRUE(lines == size.height || (lines == 1088 && size.height == 1080)) << lines;
    EXPECT_EQ(field(v, "frame_rate"), 4);  // the BD code of 29.97 Hz
    EXPECT_EQ(field(v, "progressive"), 0);
    // H.264 tells its format from the SPS (1080i); MPEG-2 leaves it to the clip writer.
    EXPECT_EQ(field(v, "format"), GetParam() == "h264" ? 4 : 0);
    EXPECT_EQ(field(v, "type"), GetParam() == "h264" ? 0x1B : 0x02);
  }
  // The real rate of 188 bytes a 1,200 ticks of 27 MHz.
  EXPECT_EQ(field(r.sequences[0], "rate"), 3525000);

  // Any chunk size reads the same.
  const Reading small = analyse(clip, "--chunk 191");
  EXPECT_EQ(small.entries, r.entries);
  EXPECT_EQ(small.sequences, r.sequences);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AnalyseTest, ::testing::Values("mpeg2", "h264"));

TEST(AnalyseCommand, FailuresAndBadCommandLines) {
  quarn::testing::TempDir dir("bdav-analyse");
  const std::string clip = dir.path() + "/garbage.m2ts";
  std::ofstream(clip, std::ios::binary) << std::string(4000, '\x11');
  int status = 0;
  const std::string out = quarn::testing::command_output(probe() + " analyse '" + clip + "'", &status);
  EXPECT_EQ(status, 3);
  EXPECT_NE(out.find("\"code\":-20200"), std::string::npos) << out;
  EXPECT_EQ(analyse(clip, "--mode 7").status, 2);
  EXPECT_EQ(analyse(dir.path() + "/missing.m2ts").status, 2);
}

}  // namespace
