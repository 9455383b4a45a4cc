// From outside, as a new user would: quarn-server records two titles on the simulated tuner (a
// 1440x1080 interlaced MPEG-2 broadcast, then an H.264 one), bdav-probe packetize makes them
// clips, and bdav-probe author puts the first on an empty disc folder with two marks and one
// user playlist, then appends the second. A reader of the test's own checks the files against
// the clips' analysis and ffprobe, and bdav-probe summary reports what the disc has left.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/bdav-probe/tests/database_check.h"
#include "tools/bdav-probe/tests/recorded.h"
#include "tools/testing/testing.h"

namespace {

using namespace database_check;
namespace fs = std::filesystem;

TEST(RecordedTitles, AuthoredOntoADiscAndAppended) {
  bdav_testing::RecordingSpec mpeg2;
  mpeg2.width = 1440, mpeg2.height = 1080, mpeg2.interlaced = true;
  bdav_testing::RecordingSpec h264 = mpeg2;
  h264.codec = quarn::tsgen::VideoCodec::kH264;
  std::string error;
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(bdav_probe_test::record(mpeg2, &first, &error)) << error;
  ASSERT_TRUE(bdav_probe_test::record(h264, &second, &error)) << error;
  const std::string a = bdav_probe_test::packetize_packets(first, "author-mpeg2", &error);
  ASSERT_FALSE(a.empty()) << error;
  const std::string b = bdav_probe_test::packetize_packets(second, "author-h264", &error);
  ASSERT_FALSE(b.empty()) << error;
  const Clip ca = read_clip(a), cb = read_clip(b);
  ASSERT_FALSE(ca.analysis.sequences.empty());
  ASSERT_TRUE(cb.avc);

  quarn::testing::TempDir dir("bdav-author-recorded");
  int status = -1;
  const std::string out1 = run("author --disc '" + dir.path() + "' --clip '" + a +
                                   "' --title First --marks 1000,3000 --user-playlist 500-4000",
                               &status);
  ASSERT_EQ(status, 0) << out1;
  const auto disc1 = tree(dir.path());
  EXPECT_EQ(disc1.at("BDAV/info.bdav").size(), 346u);
  const std::string out2 = run("author --disc '" + dir.path() + "' --clip '" + b + "' --title Second", &status);
  ASSERT_EQ(status, 0) << out2;
  const auto disc2 = tree(dir.path());
  EXPECT_EQ(disc2.at("BDAV/info.bdav").size(), 356u);
  EXPECT_EQ(bdav_layout::read_info_bdav(disc2.at("BDAV/info.bdav")).playlists,
            (std::vector<std::string>{"00001.rpls", "00002.vpls", "00003.rpls"}));
  for (const auto& [path, bytes] : disc1)
    if (path != "BDAV/info.bdav") EXPECT_EQ(disc2.at(path), bytes) << path << " changed";

  // The marks and the user playlist at the 45 kHz times the clip information's presentation
  // start gives.
  const bdav_layout::Clpi c1 = bdav_layout::read_clpi(disc2.at("BDAV/CLIPINF/00001.clpi"));
  ASSERT_FALSE(c1.atc.empty());
  ASSERT_FALSE(c1.atc[0].stc.empty());
  const uint32_t start = c1.atc[0].stc[0].start;
  const bdav_layout::Playlist rpls = bdav_layout::read_playlist(disc2.at("BDAV/PLAYLIST/00001.rpls"));
  ASSERT_EQ(rpls.marks.size(), 2u);
  EXPECT_EQ(rpls.marks[0].time, start + 1000 * 45);
  EXPECT_EQ(rpls.marks[1].time, start + 3000 * 45);
  const bdav_layout::Playlist vpls = bdav_layout::read_playlist(disc2.at("BDAV/PLAYLIST/00002.vpls"));
  ASSERT_EQ(vpls.items.size(), 1u);
  EXPECT_EQ(vpls.items[0].in, start + 500 * 45);
  EXPECT_EQ(vpls.items[0].out, start + 4000 * 45);

  // ffprobe reads both stream files; each EP map holds ffprobe's key frames.
  const Clip s1 = read_clip(dir.path() + "/BDAV/STREAM/00001.m2ts"), s2 = read_clip(dir.path() + "/BDAV/STREAM/00002.m2ts");
  ASSERT_FALSE(s1.runs.empty());
  ASSERT_FALSE(s2.runs.empty());
  expect_ep_map(c1, s1);
  expect_ep_map(bdav_layout::read_clpi(disc2.at("BDAV/CLIPINF/00002.clpi")), s2);

  const std::vector<picojson::value> lines = json_lines(run("summary '" + dir.path() + "'", &status));
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(lines.back().contains("limits"));
  const picojson::value& limits = lines.back().get("limits");
  EXPECT_EQ(num(limits, "playlists_left"), 197);
  EXPECT_EQ(num(limits, "clips_left"), 198);
  EXPECT_EQ(text(limits, "next_stream_file"), "00003.m2ts");
}

}  // namespace
