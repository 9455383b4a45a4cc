// move-probe as a user runs it, each command a process of its own, on QUARN_SIM_DRIVES with
// QUARN_SIM_DRIVES_ONLY=1: drive 0 a blank BD-RE, drive 1 a blank DVD-RW.
#include <gtest/gtest.h>
#include <udfread/udfread.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "platform/foundation/value.h"
#include "tools/testing/json_text.h"
#include "tools/testing/testing.h"

namespace {

using quarn::Dictionary;

using quarn::testing::json_number;
using quarn::testing::json_object;
using quarn::testing::json_string;

// The clip file read whole from the disc image by libudfread; empty when it is not there.
std::vector<char> read_clip(const std::string& image, const std::string& path) {
  std::vector<char> clip;
  udfread* u = udfread_init();
  if (udfread_open(u, image.c_str()) < 0) {
    udfread_close(u);
    return clip;
  }
  if (UDFFILE* f = udfread_file_open(u, path.c_str())) {
    const int64_t size = udfread_file_size(f);
    clip.resize(static_cast<size_t>(size > 0 ? size : 0));
    int64_t got = 0;
    for (ssize_t n; got < size && (n = udfread_file_read(f, clip.data() + got, static_cast<size_t>(size - got))) > 0;)
      got += n;
    clip.resize(static_cast<size_t>(got));
    udfread_file_close(f);
  }
  udfread_close(u);
  return clip;
}

// ffprobe's duration of a file, -1 when it has none.
double probed_duration(const std::string& probed) {
  const size_t at = probed.find("format.duration=\"");
  return at == std::string::npos ? -1.0 : std::atof(probed.c_str() + at + 17);
}

// The playlist lines of a `bdav` listing, and its totals.
struct BdavListing {
  std::vector<Dictionary> playlists;
  const Dictionary* disc = nullptr;
};
BdavListing bdav_listing(const std::vector<Dictionary>& lines) {
  BdavListing out;
  for (const Dictionary& d : lines) {
    if (d.count("playlist")) out.playlists.push_back(d);
    if (const Dictionary* disc = json_object(d, "disc")) out.disc = disc;
  }
  return out;
}

class MoveProbe : public ::testing::Test {
 protected:
  void SetUp() override { home_ = quarn::testing::home(); }
  // bd_mib: the capacity of the BD-RE's blank discs (0: the kind's).
  std::vector<Dictionary> probe(const std::string& args, int* status, unsigned bd_mib = 0) {
    const std::string bd = bd_mib ? ":" + std::to_string(bd_mib) : "";
    const std::string env = "LC_ALL=C.UTF-8 QUARN_SIM_DRIVES_ONLY=1 QUARN_SIM_DRIVES='bd-re:" + home_ + "/bd.img" + bd +
                            ",dvd-rw:" + home_ + "/rw.img' QUARN_HOME='" + home_ + "' ";
    return quarn::testing::json_lines(quarn::testing::command_output(
        env + "'" + quarn::testing::bin_dir() + "/move-probe' " + args + " 2>>'" + home_ + "/probe.err'", status));
  }
  // The recording's 188-byte packets as the file home_/name; its path.
  std::string write_recording(const bdav_testing::Recording& rec, const std::string& name) {
    const std::string path = home_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rec.packets.data()),
                                                static_cast<std::streamsize>(rec.packets.size()));
    return path;
  }
  // The result of the named call's last line.
  static std::string result(const std::vector<Dictionary>& lines, const char* call) {
    std::string r;
    for (const Dictionary& d : lines)
      if (json_string(d, "call") == call) r = json_string(d, "result");
    return r;
  }
  std::string home_;
};

TEST_F(MoveProbe, DrivesAndMedia) {
  int status = -1;
  auto lines = probe("drives --format 4", &status);
  EXPECT_EQ(status, 0);
  int named = 0;
  for (const Dictionary& d : lines) named += !json_string(d, "name").empty();
  EXPECT_EQ(named, 2);
  lines = probe("media 0 --format 4", &status);
  EXPECT_EQ(status, 0);
  const Dictionary* media = nullptr;
  for (const Dictionary& d : lines)
    if (const Dictionary* m = json_object(d, "media")) media = m;
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(json_number(*media, "disc_type"), 13);  // BD-RE
  EXPECT_EQ(json_number(*media, "needs_format"), 1);
  EXPECT_GT(json_number(*media, "free_bytes"), 0);
  for (const Dictionary& d : lines)
    if (d.count("t")) EXPECT_GE(json_number(d, "t"), 0);
}

// A DVD-VR move on a blank DVD-RW is refused at its start and leaves the disc as it was.
TEST_F(MoveProbe, DvdVrMoveOnABlankDvdRwIsRefused) {
  int status = -1;
  probe("media 1 --format 1", &status);  // makes the images
  const std::string image = home_ + "/rw.img";
  struct stat before {}, after {};
  ASSERT_EQ(stat(image.c_str(), &before), 0);
  const auto state = quarn::testing::read_bytes(image + ".state");
  {
    std::ofstream ts(home_ + "/in.ts", std::ios::binary);
    ts << std::string(188 * 100, '\0');
  }
  const auto lines = probe("move 1 --format 1 '" + home_ + "/in.ts'", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(result(lines, "QVMC_StartMove"), "0x80004005");
  ASSERT_EQ(stat(image.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_blocks, before.st_blocks);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(quarn::testing::read_bytes(image + ".state"), state);
}

// Closing a blank BD-RE answers through event 151.
TEST_F(MoveProbe, CloseRaisesItsResult) {
  int status = -1;
  const auto lines = probe("close 0", &status);
  bool closed = false;
  for (const Dictionary& d : lines) closed = closed || json_number(d, "event") == 151;
  EXPECT_TRUE(closed);
  EXPECT_EQ(result(lines, "QVMC_CloseDisc"), "0x00000000");
}

// Two recordings (MPEG-2 and H.264, each with AAC) moved one after the other as BDAV onto a
// blank BD-RE, which the first move formats: the disc's BDAV folder as 7zz lists and extracts it
// (the clips too: their files end on their last recorded extent, which 7zz needs), each clip
// as libudfread reads it the same bytes, and to ffprobe 192-byte-packet MPEG-TS with the
// recording's codecs and about its length.
TEST_F(MoveProbe, TwoBdavMovesOntoABlankBdRe) {
  bdav_testing::RecordingSpec h264;
  h264.codec = quarn::tsgen::VideoCodec::kH264;
  const bdav_testing::Recording* recs[2] = {&bdav_testing::make_recording({}), &bdav_testing::make_recording(h264)};
  std::string files;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(recs[i]->error.empty()) << recs[i]->error;
    const std::string in = write_recording(*recs[i], "rec" + std::to_string(i) + ".ts");
    files += " '" + in + "'";
  }
  int status = -1;
  const auto lines = probe("move 0 --format 4 --format-disc --service " + std::to_string(recs[0]->service_id) +
                               " --title MOVE" + files,
                           &status);
  EXPECT_EQ(status, 0) << quarn::testing::read_text(home_ + "/probe.err");
  int started = 0, ended = 0;
  for (const Dictionary& d : lines) {
    started += json_string(d, "call") == "QVMC_StartMove" && json_string(d, "result") == "0x00000000";
    ended += json_string(d, "call") == "QVMC_EndMove" && json_string(d, "result") == "0x00000000";
  }
  EXPECT_EQ(started, 2);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(result(lines, "QVMC_CloseDisc"), "0x00000000");
  const std::string image = home_ + "/bd.img";
  const std::string listing = quarn::testing::command_output("7zz l -tUdf '" + image + "' 2>&1", &status);
  for (const char* name : {"BDAV/info.bdav", "BDAV/PLAYLIST/00001.rpls", "BDAV/CLIPINF/00001.clpi",
                           "BDAV/CLIPINF/00002.clpi", "BDAV/STREAM/00001.m2ts", "BDAV/STREAM/00002.m2ts"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  // The disc summary: two real playlists of the title, each over its own clip.
  const auto lines_bdav = probe("bdav 0", &status);
  EXPECT_EQ(status, 0);
  const BdavListing bdav = bdav_listing(lines_bdav);
  ASSERT_EQ(bdav.playlists.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(json_string(bdav.playlists[i], "kind"), "real");
    EXPECT_EQ(json_string(bdav.playlists[i], "name"), "MOVE");
    EXPECT_EQ(json_number(bdav.playlists[i], "first_clip"), static_cast<int64_t>(i + 1));
    EXPECT_EQ(json_number(bdav.playlists[i], "play_items"), 1);
  }
  ASSERT_NE(bdav.disc, nullptr);
  EXPECT_EQ(json_number(*bdav.disc, "real_playlists"), 2);
  EXPECT_EQ(json_number(*bdav.disc, "user_playlists"), 0);
  EXPECT_EQ(json_number(*bdav.disc, "play_items"), 2);
  const std::string out = home_ + "/x";
  const std::string extracted =
      quarn::testing::command_output("7zz x -tUdf -y '-o" + out + "' '" + image + "' BDAV 2>&1", &status);
  EXPECT_EQ(extracted.find("Unsupported Method"), std::string::npos) << extracted;
  const auto info = quarn::testing::read_bytes(out + "/BDAV/info.bdav");
  ASSERT_GE(info.size(), 8u);
  EXPECT_EQ(std::string(info.begin(), info.begin() + 4), "BDAV");
  const char* codecs[2] = {"mpeg2video", "h264"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(codecs[i]);
    const std::vector<char> clip = read_clip(image, "/BDAV/STREAM/0000" + std::to_string(i + 1) + ".m2ts");
    const int64_t size = static_cast<int64_t>(clip.size()), got = size;
    ASSERT_GT(size, 0);
    EXPECT_EQ(size % 6144, 0);  // aligned units of 32 source packets of 192 bytes
    const auto by_7zz = quarn::testing::read_bytes(out + "/BDAV/STREAM/0000" + std::to_string(i + 1) + ".m2ts");
    EXPECT_TRUE(by_7zz.size() == clip.size() && std::equal(clip.begin(), clip.end(), by_7zz.begin(),
                                                            [](char a, uint8_t b) { return uint8_t(a) == b; }))
        << by_7zz.size() << " bytes extracted by 7zz";
    const std::string m2ts = home_ + "/clip" + std::to_string(i) + ".m2ts";
    std::ofstream(m2ts, std::ios::binary).write(clip.data(), static_cast<std::streamsize>(got));
    const std::string probed = quarn::testing::command_output(
        "ffprobe -v error -show_entries stream=codec_name -show_entries format=duration,format_name -of flat '" + m2ts +
            "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << probed;
    EXPECT_NE(probed.find("format.format_name=\"mpegts\""), std::string::npos) << probed;
    EXPECT_NE(probed.find(std::string("codec_name=\"") + codecs[i] + "\""), std::string::npos) << probed;
    EXPECT_NE(probed.find("codec_name=\"aac\""), std::string::npos) << probed;
    const size_t at = probed.find("format.duration=\"");
    ASSERT_NE(at, std::string::npos) << probed;
    EXPECT_NEAR(std::atof(probed.c_str() + at + 17), 4.0, 0.5) << probed;
  }
}

// A recording larger than the pause room of a small BD-RE moved onto it and on to a further
// blank disc: the first disc fills (event 5), the probe pauses, changes the disc and resumes
// (event 6); each disc then holds the BDAV database and one clip, every clip is MPEG-TS to
// ffprobe, and the clips together are as long as the recording. The discs hold 192 MiB: the
// formatted volume of a 160 MiB disc has less free space than a move needs to start (130 MiB),
// 192 MiB leaves a pause room of about 11 MiB.
TEST_F(MoveProbe, ARecordingOverTwoDiscs) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 12;
  spec.bitrate_kbps = 10000;
  spec.constant_rate = true;
  const bdav_testing::Recording& rec = bdav_testing::make_recording(spec);
  ASSERT_TRUE(rec.error.empty()) << rec.error;
  const std::string in = write_recording(rec, "big.ts");
  const std::string images[2] = {home_ + "/bd.img", home_ + "/bd2.img"};
  int status = -1;
  const auto lines = probe("move 0 --format 4 --format-disc --service " + std::to_string(rec.service_id) +
                               " --title LONG --next-disc '" + images[1] + "' '" + in + "'",
                           &status, 192);
  EXPECT_EQ(status, 0) << quarn::testing::read_text(home_ + "/probe.err");
  std::vector<int64_t> events;
  for (const Dictionary& d : lines)
    if (d.count("event") && (json_number(d, "event") == 5 || json_number(d, "event") == 6))
      events.push_back(json_number(d, "event"));
  EXPECT_EQ(events, (std::vector<int64_t>{6, 5, 6}));
  EXPECT_EQ(result(lines, "QVMC_PauseMove"), "0x00000000");
  EXPECT_EQ(result(lines, "QVMC_ResumeMove"), "0x00000000");
  EXPECT_EQ(result(lines, "QVMC_EndMove"), "0x00000000");
  EXPECT_EQ(result(lines, "QVMC_CloseDisc"), "0x00000000");
  const std::string ffprobe = "ffprobe -v error -show_entries format=duration,format_name -of flat '";
  const double source = probed_duration(quarn::testing::command_output(ffprobe + in + "' 2>&1", &status));
  ASSERT_GT(source, 0);
  double total = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(images[i]);
    const std::string listing = quarn::testing::command_output("7zz l -tUdf '" + images[i] + "' 2>&1", &status);
    for (const char* name : {"BDAV/info.bdav", "BDAV/PLAYLIST/00001.rpls", "BDAV/CLIPINF/00001.clpi",
                             "BDAV/STREAM/00001.m2ts"})
      EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    EXPECT_EQ(listing.find("00002."), std::string::npos) << listing;
    // The summary of the disc image as it stands (the image itself untouched by the reading).
    struct stat before {}, after {};
    ASSERT_EQ(stat(images[i].c_str(), &before), 0);
    const BdavListing bdav = bdav_listing(probe("bdav --image '" + images[i] + "'", &status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(bdav.playlists.size(), 1u);
    EXPECT_EQ(json_string(bdav.playlists[0], "kind"), "real");
    EXPECT_EQ(json_string(bdav.playlists[0], "name"), "LONG");
    EXPECT_EQ(json_number(bdav.playlists[0], "first_clip"), 1);
    ASSERT_EQ(stat(images[i].c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    const std::vector<char> clip = read_clip(images[i], "/BDAV/STREAM/00001.m2ts");
    ASSERT_GT(clip.size(), 0u);
    const std::string m2ts = home_ + "/part" + std::to_string(i) + ".m2ts";
    std::ofstream(m2ts, std::ios::binary).write(clip.data(), static_cast<std::streamsize>(clip.size()));
    const std::string probed = quarn::testing::command_output(ffprobe + m2ts + "' 2>&1", &status);
    EXPECT_NE(probed.find("format.format_name=\"mpegts\""), std::string::npos) << probed;
    total += std::max(probed_duration(probed), 0.0);
  }
  EXPECT_NEAR(total, source, 1.0);
}

// A recording (AAC as broadcasts carry it) moved as DVD-VR onto the blank DVD-RW, which the
// move formats: udfinfo counts the disc's files (the three of DVD_RTAV and the formatting's
// space bitmap); the movie file and the IFO, read back with udf-probe (7zz and libudfread do not
// read a DVD-RW's sparable partition), are an MPEG program stream with MPEG-2 video and the AC-3
// the graph made, as long as the recording, and management information with one programme.
TEST_F(MoveProbe, DvdVrMoveOntoABlankDvdRw) {
  bdav_testing::RecordingSpec spec;
  spec.adts_crc = true;
  const bdav_testing::Recording& rec = bdav_testing::make_recording(spec);
  ASSERT_TRUE(rec.error.empty()) << rec.error;
  const std::string in = write_recording(rec, "dvd.ts");
  int status = -1;
  const auto lines = probe("move 1 --format 1 --format-disc --service " + std::to_string(rec.service_id) +
                               " --title NEWS '" + in + "'",
                           &status);
  EXPECT_EQ(status, 0) << quarn::testing::read_text(home_ + "/probe.err");
  EXPECT_EQ(result(lines, "QVMC_StartMove"), "0x00000000");
  EXPECT_EQ(result(lines, "QVMC_EndMove"), "0x00000000");
  const std::string image = home_ + "/rw.img";
  const std::string info = quarn::testing::command_output("udfinfo '" + image + "' 2>/dev/null", &status);
  EXPECT_NE(info.find("\nnumfiles=4\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nnumdirs=2\n"), std::string::npos) << info;
  const std::string udf = "'" + quarn::testing::bin_dir() + "/udf-probe' get '" + image + "' ";
  const std::string vro = home_ + "/VR_MOVIE.VRO", ifo = home_ + "/VR_MANGR.IFO";
  quarn::testing::command_output(udf + "/DVD_RTAV/VR_MOVIE.VRO --out '" + vro + "' --profile 0x13 2>&1", &status);
  ASSERT_EQ(status, 0);
  quarn::testing::command_output(udf + "/DVD_RTAV/VR_MANGR.IFO --out '" + ifo + "' --profile 0x13 2>&1", &status);
  ASSERT_EQ(status, 0);
  auto duration = [](const std::string& probed) {
    const size_t at = probed.find("format.duration=\"");
    return at == std::string::npos ? -1.0 : std::atof(probed.c_str() + at + 17);
  };
  const std::string ffprobe = "ffprobe -v error -show_entries stream=codec_name,codec_type "
                              "-show_entries format=duration,format_name -of flat '";
  const std::string source = quarn::testing::command_output(ffprobe + in + "' 2>&1", &status);
  const std::string probed = quarn::testing::command_output(ffprobe + vro + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << probed;
  EXPECT_NE(probed.find("format.format_name=\"mpeg\""), std::string::npos) << probed;
  EXPECT_NE(probed.find("codec_name=\"mpeg2video\""), std::string::npos) << probed;
  EXPECT_NE(probed.find("codec_name=\"ac3\""), std::string::npos) << probed;
  EXPECT_NE(probed.find("codec_type=\"audio\""), std::string::npos) << probed;
  ASSERT_GT(duration(source), 0) << source;
  EXPECT_NEAR(duration(probed), duration(source), 0.5) << probed << source;
  const auto records = quarn::testing::json_lines(
      quarn::testing::command_output("'" + quarn::testing::bin_dir() + "/dvd-probe' ifo '" + ifo + "'", &status));
  EXPECT_EQ(status, 0);
  const Dictionary* programmes = nullptr;
  for (const Dictionary& d : records)
    if (const Dictionary* p = json_object(d, "org_pgci")) programmes = p;
  ASSERT_NE(programmes, nullptr);
  EXPECT_EQ(json_number(*programmes, "pg_ns"), 1);
}

// A pull of a recording onto a blank BD-RE (formatted by it): event 6 at the start, progress
// (event 15) at most once a second until its 100, the end of the move, and the clip on the disc.
TEST_F(MoveProbe, PullOfARecording) {
  const bdav_testing::Recording& rec = bdav_testing::make_recording({});
  ASSERT_TRUE(rec.error.empty()) << rec.error;
  const std::string in = write_recording(rec, "pull.ts");
  int status = -1;
  const auto lines = probe("pull 0 --format 4 --format-disc --service " + std::to_string(rec.service_id) + " '" + in + "'",
                           &status);
  EXPECT_EQ(status, 0) << quarn::testing::read_text(home_ + "/probe.err");
  EXPECT_EQ(result(lines, "QVMC_StartMove"), "0x00000000");
  EXPECT_EQ(result(lines, "QVMC_PullMoveStream"), "0x00000000");
  EXPECT_EQ(result(lines, "QVMC_EndMove"), "0x00000000");
  bool started = false, done = false;
  int64_t last = -1;
  for (const Dictionary& d : lines) {
    if (!d.count("event")) continue;
    const int64_t event = json_number(d, "event"), t = json_number(d, "t");
    started = started || event == 6;
    if (event != 15) continue;
    EXPECT_TRUE(started) << "progress before the start";
    if (json_number(d, "param1") == 100) {
      done = true;
    } else {
      if (last >= 0) EXPECT_GE(t - last, 990) << "progress twice within a second";
      last = t;
    }
  }
  EXPECT_TRUE(done);
  const std::string listing = quarn::testing::command_output("7zz l -tUdf '" + home_ + "/bd.img' 2>&1", &status);
  EXPECT_NE(listing.find("BDAV/STREAM/00001.m2ts"), std::string::npos) << listing;
  EXPECT_NE(listing.find("BDAV/CLIPINF/00001.clpi"), std::string::npos) << listing;
}

}  // namespace
