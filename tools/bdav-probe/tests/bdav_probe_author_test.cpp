// bdav-probe author as a user runs it, twice onto one disc folder: a packetized MPEG-2 recording
// with two marks and a user playlist onto an empty disc, then a packetized H.264 recording
// appended. The files are read by the test's own layout reader and ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disc-writer/bdav/authoring/info_core.h"
#include "disc-writer/bdav/testing/recording.h"
#include "tools/bdav-probe/tests/database_check.h"
#include "tools/bdav-probe/tests/packetized.h"
#include "tools/testing/testing.h"

namespace {

using namespace database_check;
namespace fs = std::filesystem;

TEST(BdavProbeAuthor, ANewDiscThenAnAppendedRecording) {
  bdav_testing::RecordingSpec mpeg2;
  mpeg2.width = 1440, mpeg2.height = 1080, mpeg2.interlaced = true;
  bdav_testing::RecordingSpec h264 = mpeg2;
  h264.codec = quarn::tsgen::VideoCodec::kH264;
  std::string error;
  const std::string a = bdav_probe_test::packetized(mpeg2, "author-mpeg2", &error);
  ASSERT_FALSE(a.empty()) << error;
  const std::string b = bdav_probe_test::packetized(h264, "author-h264", &error);
  ASSERT_FALSE(b.empty()) << error;
  const Clip first = read_clip(a);
  ASSERT_EQ(first.analysis.sequences.size(), 1u);

  quarn::testing::TempDir dir("bdav-author");
  int status = -1;
  const std::string out1 = run("author --disc '" + dir.path() + "' --clip '" + a +
                                   "' --title News --channel 101 --start 1796000400 --marks 1000,2500 "
                                   "--user-playlist 500-3000",
                               &status);
  ASSERT_EQ(status, 0) << out1;
  const std::vector<picojson::value> l1 = json_lines(out1);
  ASSERT_EQ(l1.size(), 1u) << out1;
  EXPECT_EQ(num(l1[0], "clip"), 1);
  EXPECT_EQ(num(l1[0], "record_way"), 0);
  for (const picojson::value& f : list(l1[0], "files")) {
    std::string path = text(f, "path");
    for (char& c : path) c = c == '\\' ? '/' : c;
    EXPECT_EQ(num(f, "bytes"), static_cast<int64_t>(quarn::testing::read_bytes(dir.path() + path).size())) << path;
  }
  const auto disc1 = tree(dir.path());
  ASSERT_TRUE(disc1.count("BDAV/info.bdav"));
  EXPECT_EQ(disc1.at("BDAV/info.bdav").size(), 346u);
  const bdav_layout::Info info1 = bdav_layout::read_info_bdav(disc1.at("BDAV/info.bdav"));
  EXPECT_EQ(info1.playlists, (std::vector<std::string>{"00001.rpls", "00002.vpls"}));

  // The marks and the user playlist at the 45 kHz times the presentation start gives.
  const uint32_t start45 = static_cast<uint32_t>(field(first.analysis.sequences[0], "pts_start") / 2);
  const bdav_layout::Playlist rpls = bdav_layout::read_playlist(disc1.at("BDAV/PLAYLIST/00001.rpls"));
  EXPECT_EQ(rpls.name, "News");
  EXPECT_EQ(rpls.channel, 101u);
  ASSERT_EQ(rpls.marks.size(), 2u);
  EXPECT_EQ(rpls.marks[0].time, start45 + 1000 * 45);
  EXPECT_EQ(rpls.marks[1].time, start45 + 2500 * 45);
  const bdav_layout::Playlist vpls = bdav_layout::read_playlist(disc1.at("BDAV/PLAYLIST/00002.vpls"));
  ASSERT_EQ(vpls.items.size(), 1u);
  EXPECT_EQ(vpls.items[0].clip, "00001");
  EXPECT_EQ(vpls.items[0].in, start45 + 500 * 45);
  EXPECT_EQ(vpls.items[0].out, start45 + 3000 * 45);

  // The library's file mode, copying and analysing the same clip itself, writes the same clip
  // information as the move path's analysis gave.
  {
    _BDAV_AUTHORING_LIB::CLibFunc seek;
    ASSERT_EQ(seek.DyncLoadSeekLib(), 0);
    _BDAV_AUTHORING_PARAMS p;
    p.stream_mode = 0;
    p.other.output_folder = dir.path() + "/file-mode";
    fs::create_directory(p.other.output_folder);
    _BDAV_TITLE_INFO& t = p.titles.emplace_back();
    _BDAV_FILE_INFO& f = t.files.emplace_back();
    f.source_path = a;
    _BDAV_AUTHORING_LIB::CBDAVInfoCore core;
    core.SetAuthParams(&p);
    core.SetLibFunc(&seek);
    ASSERT_EQ(core.CreateBDAVInfo(), 0);
    EXPECT_EQ(quarn::testing::read_bytes(p.other.output_folder + "/BDAV/CLIPINF/00001.clpi"),
              disc1.at("BDAV/CLIPINF/00001.clpi"));
    EXPECT_EQ(quarn::testing::read_bytes(p.other.output_folder + "/BDAV/STREAM/00001.m2ts"), quarn::testing::read_bytes(a));
    fs::remove_all(p.other.output_folder);
  }

  const std::string out2 = run("author --disc '" + dir.path() + "' --clip '" + b + "' --title Later", &status);
  ASSERT_EQ(status, 0) << out2;
  const std::vector<picojson::value> l2 = json_lines(out2);
  ASSERT_EQ(l2.size(), 1u) << out2;
  EXPECT_EQ(num(l2[0], "clip"), 2);
  EXPECT_EQ(num(l2[0], "record_way"), 1);
  const auto disc2 = tree(dir.path());
  EXPECT_EQ(disc2.at("BDAV/info.bdav").size(), 356u);
  EXPECT_EQ(bdav_layout::read_info_bdav(disc2.at("BDAV/info.bdav")).playlists,
            (std::vector<std::string>{"00001.rpls", "00002.vpls", "00003.rpls"}));
  for (const auto& [path, bytes] : disc1)
    if (path != "BDAV/info.bdav") EXPECT_EQ(disc2.at(path), bytes) << path << " changed";
  for (const char* added : {"BDAV/PLAYLIST/00003.rpls", "BDAV/CLIPINF/00002.clpi", "BDAV/STREAM/00002.m2ts"})
    EXPECT_TRUE(disc2.count(added)) << added;
  for (const auto& [path, bytes] : disc2)
    EXPECT_TRUE(path.find(".tidx") == std::string::npos && path.find(".tdt") == std::string::npos) << path;
  // ffprobe reads both stream files as the clips they were.
  EXPECT_EQ(disc2.at("BDAV/STREAM/00001.m2ts"), quarn::testing::read_bytes(a));
  EXPECT_EQ(disc2.at("BDAV/STREAM/00002.m2ts"), quarn::testing::read_bytes(b));
  EXPECT_FALSE(analyse_compare::ffprobe_runs(dir.path() + "/BDAV/STREAM/00002.m2ts").empty());

  // The summary: the disc's three playlists, their marks, and what an appended recording has.
  const std::string sum = run("summary '" + dir.path() + "'", &status);
  ASSERT_EQ(status, 0) << sum;
  const std::vector<picojson::value> lines = json_lines(sum);
  ASSERT_FALSE(lines.empty()) << sum;
  EXPECT_EQ(num(lines.front(), "number_of_playlists"), 3);
  size_t playlistLines = 0;
  for (const picojson::value& v : lines)
    if (num(v, "query") == 33 && text(v, "file") == "00001.rpls") {
      ASSERT_EQ(list(v, "marks").size(), 2u);
      EXPECT_EQ(num(list(v, "marks")[0], "time"), start45 + 1000 * 45);
    }
  for (const picojson::value& v : lines) playlistLines += num(v, "query") == 30;
  EXPECT_EQ(playlistLines, 3u);
  const picojson::value& last = lines.back();
  ASSERT_TRUE(last.contains("limits")) << sum;
  const picojson::value& limits = last.get("limits");
  EXPECT_EQ(num(limits, "playlists_left"), 197);
  EXPECT_EQ(num(limits, "clips_left"), 198);
  EXPECT_EQ(text(limits, "next_stream_file"), "00003.m2ts");
  run("summary '" + dir.path() + "/none'", &status);
  EXPECT_EQ(status, 1);
}

TEST(BdavProbeAuthor, BadCommandLines) {
  for (const char* args : {"author", "author --disc /tmp", "author --clip x.m2ts", "author --disc /tmp --clip x --marks 1,,2",
                           "author --disc /tmp --clip x --user-playlist 5-1", "author --disc /tmp --clip x --bogus 1"}) {
    int status = -1;
    run(args, &status);
    EXPECT_EQ(status, 2) << args;
  }
}

}  // namespace
