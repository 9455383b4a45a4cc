// bdav-probe database and load as a user runs them, on packetized fixture clips (MPEG-2
// 1440x1080i, and H.264 with a PCR jump): the files hold what the clips' analysis and ffprobe's
// key frames give, read by a layout reader of the test's own and by `bdav-probe load`.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "tools/bdav-probe/tests/database_check.h"
#include "tools/bdav-probe/tests/packetized.h"
#include "tools/testing/testing.h"

namespace {

using namespace database_check;

TEST(BdavProbeDatabase, FixtureClipsGiveTheFilesTheirAnalysisAndKeyFramesDescribe) {
  bdav_testing::RecordingSpec mpeg2;
  mpeg2.width = 1440, mpeg2.height = 1080, mpeg2.interlaced = true;
  bdav_testing::RecordingSpec h264 = mpeg2;
  h264.codec = quarn::tsgen::VideoCodec::kH264;
  h264.pcr_jump = bdav_testing::PcrJump{2, 30};
  std::string error;
  const std::string a = bdav_probe_test::packetized(mpeg2, "mpeg2", &error);
  ASSERT_FALSE(a.empty()) << error;
  const std::string b = bdav_probe_test::packetized(h264, "h264", &error);
  ASSERT_FALSE(b.empty()) << error;
  const std::vector<Clip> clips = {read_clip(a), read_clip(b)};
  ASSERT_EQ(clips[0].analysis.sequences.size(), 1u);
  ASSERT_EQ(clips[1].analysis.sequences.size(), 2u);  // the PCR jump
  ASSERT_TRUE(clips[1].avc);

  quarn::testing::TempDir dir("bdav-database");
  const std::string thumb = dir.path() + "/disc.jpg";
  std::ofstream(thumb, std::ios::binary) << std::string(20000, 'j');
  int status = -1;
  const std::string out = run("database --out '" + dir.path() + "' '" + a + "' '" + b +
                                  "' --title News --disc-name 'A disc' --thumb '" + thumb + "' --vpls 2:0-90000",
                              &status);
  ASSERT_EQ(status, 0) << out;
  // A line per file, with its size.
  const std::vector<picojson::value> lines = json_lines(out);
  std::vector<std::string> files;
  for (const picojson::value& v : lines) {
    files.push_back(text(v, "file"));
    EXPECT_EQ(num(v, "bytes"), static_cast<int64_t>(quarn::testing::read_bytes(dir.path() + "/" + text(v, "file")).size()));
  }
  EXPECT_EQ(files, (std::vector<std::string>{"BDAV/menu.tidx", "BDAV/menu.tdt1", "BDAV/mark.tidx", "BDAV/mark.tdt1",
                                             "BDAV/PLAYLIST/00001.rpls", "BDAV/PLAYLIST/00002.rpls",
                                             "BDAV/PLAYLIST/00003.vpls", "BDAV/CLIPINF/00001.clpi",
                                             "BDAV/CLIPINF/00002.clpi", "BDAV/info.bdav"}));
  expect_database(dir.path(), clips, 1, true);

  // The disc's name and thumbnail; the user playlist's one play item of clip 2 from its first
  // presentation start.
  const bdav_layout::Info info = bdav_layout::read_info_bdav(quarn::testing::read_bytes(dir.path() + "/BDAV/info.bdav"));
  EXPECT_EQ(info.name, "A disc");
  EXPECT_EQ(quarn::testing::read_bytes(dir.path() + "/BDAV/menu.tdt1").size(), 16384u);
  const bdav_layout::Playlist user =
      bdav_layout::read_playlist(quarn::testing::read_bytes(dir.path() + "/BDAV/PLAYLIST/00003.vpls"));
  ASSERT_EQ(user.items.size(), 1u);
  const int64_t start = field(clips[1].analysis.sequences[0], "pts_start") / 2;
  EXPECT_EQ(user.items[0].clip, "00002");
  EXPECT_EQ(user.items[0].in, static_cast<uint32_t>(start));
  EXPECT_EQ(user.items[0].out, static_cast<uint32_t>(start + 90000));
  EXPECT_EQ(user.duration, "000002");
  EXPECT_EQ(bdav_layout::read_playlist(quarn::testing::read_bytes(dir.path() + "/BDAV/PLAYLIST/00001.rpls")).name, "News");

  // A damaged file: load names it and its code.
  std::vector<uint8_t> clpi = quarn::testing::read_bytes(dir.path() + "/BDAV/CLIPINF/00002.clpi");
  std::copy_n("BDAV", 4, clpi.begin());
  ASSERT_TRUE(bdav_probe_test::write_file(dir.path() + "/BDAV/CLIPINF/00002.clpi", clpi));
  const std::string refused = run("load '" + dir.path() + "'", &status);
  EXPECT_EQ(status, 3);
  EXPECT_NE(refused.find("{\"file\":\"BDAV/CLIPINF/00002.clpi\",\"call\":\"LoadClpi\",\"code\":-20601}"), std::string::npos)
      << refused;
}

TEST(BdavProbeDatabase, BadCommandLines) {
  quarn::testing::TempDir dir("bdav-database");
  const std::string clip = dir.path() + "/garbage.m2ts";
  std::ofstream(clip, std::ios::binary) << std::string(4000, '\x11');
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"database '" + clip + "'", 2},                                    // no --out
      {"database --out '" + dir.path() + "'", 2},                        // no clip
      {"database --out '" + dir.path() + "' '" + clip + "' --vpls 2:0-1", 2},  // no clip 2
      {"database --out '" + dir.path() + "' '" + clip + "' --vpls 1:5-1", 2},  // ends before it starts
      {"database --out '" + dir.path() + "' '" + clip + "' --stream-type 2", 2},
      {"database --out '" + dir.path() + "' '" + dir.path() + "/missing.m2ts'", 2},
      {"database --out '" + dir.path() + "' '" + clip + "'", 3},         // the analysis refuses it
      {"load '" + dir.path() + "/none'", 2},
  };
  for (const Case& c : cases) {
    int status = -1;
    run(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args;
  }
}

}  // namespace
