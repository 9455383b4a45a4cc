// From outside, as a new user would: quarn-server records two titles on the simulated tuner (a
// 1440x1080 interlaced MPEG-2 broadcast, and an H.264 one whose recording then gets a PCR
// jump), bdav-probe packetize makes them clips as the move path receives them, and bdav-probe
// database writes the disc's database. A layout reader of the test's own finds in the files
// what the analysis and ffprobe's key frames give, and bdav-probe load reads them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "tools/bdav-probe/tests/database_check.h"
#include "tools/bdav-probe/tests/recorded.h"
#include "tools/testing/testing.h"

namespace {

using namespace database_check;

using bdav_probe_test::record;

std::string packetize(const std::vector<uint8_t>& packets, const std::string& name, std::string* error) {
  return bdav_probe_test::packetize_packets(packets, name, error);
}

TEST(RecordedTitles, BecomeADatabaseThatDescribesThem) {
  bdav_testing::RecordingSpec mpeg2;
  mpeg2.width = 1440, mpeg2.height = 1080, mpeg2.interlaced = true;
  bdav_testing::RecordingSpec h264 = mpeg2;
  h264.codec = quarn::tsgen::VideoCodec::kH264;
  std::string error;
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(record(mpeg2, &first, &error)) << error;
  ASSERT_TRUE(record(h264, &second, &error)) << error;

  const std::string a = packetize(first, "mpeg2", &error);
  ASSERT_FALSE(a.empty()) << error;
  // The H.264 recording's PCR, PTS and DTS jump 30 s on from a key frame 2 s in.
  const Clip plain = read_clip(packetize(second, "h264-plain", &error));
  ASSERT_EQ(plain.analysis.sequences.size(), 1u) << error;
  const uint16_t video_pid = static_cast<uint16_t>(field(plain.analysis.sequences[0], "main_video_pid"));
  const uint16_t pcr_pid = static_cast<uint16_t>(field(plain.analysis.sequences[0], "pcr_pid"));
  ASSERT_TRUE(bdav_testing::apply_pcr_jump(second, 188, video_pid, pcr_pid, bdav_testing::PcrJump{2, 30}));
  const std::string b = packetize(second, "h264", &error);
  ASSERT_FALSE(b.empty()) << error;

  const std::vector<Clip> clips = {read_clip(a), read_clip(b)};
  ASSERT_EQ(clips[0].analysis.sequences.size(), 1u);
  ASSERT_FALSE(clips[0].avc);
  ASSERT_EQ(clips[1].analysis.sequences.size(), 2u);
  ASSERT_TRUE(clips[1].avc);

  quarn::testing::TempDir dir("bdav-database");
  int status = -1;
  const std::string out = run("database --out '" + dir.path() + "' '" + a + "' '" + b + "'", &status);
  ASSERT_EQ(status, 0) << out;
  // Two playlists, the table at 320, no menu thumbnail: 346 bytes.
  EXPECT_EQ(quarn::testing::read_bytes(dir.path() + "/BDAV/info.bdav").size(), 346u);
  expect_database(dir.path(), clips, 0, false);
}

}  // namespace
