// parts-probe create from outside: tsgen HD broadcasts (MPEG-2 on terrestrial service 1024,
// H.264 on BS service 101, 1440x1080 interlaced) made into partial streams, read by psi-check
// (libdvbpsi), ffprobe and ffmpeg: the rebuilt PAT with program 0 on PID 0x001F and the kept
// program only, the PMT, the SIT and the DIT without CRC errors, no foreign PID, every kept
// elementary packet as it came in, one program that decodes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/parts-probe/tests/probe_lines.h"
#include "tools/testing/testing.h"

namespace {

using parts_probe_test::Lines;
using parts_probe_test::run;
using quarn::testing::bin_dir;

std::vector<uint8_t> read_file(const std::string& path) {
  const std::string s = quarn::testing::read_text(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

uint16_t pid_of(const uint8_t* p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// The packets of the PIDs in `keep`, in order.
std::vector<std::string> packets_of(const std::vector<uint8_t>& ts, const std::set<uint16_t>& keep) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188)
    if (keep.count(pid_of(ts.data() + at))) out.emplace_back(reinterpret_cast<const char*>(ts.data() + at), 188);
  return out;
}

TEST(PartsProbeCreate, PartialStreamsOfHdBroadcasts) {
  struct Case {
    const char* video;
    const char* file;
    int service;
    const char* codec;
  } cases[] = {{"mpeg2", "terrestrial-ch27.ts", 1024, "mpeg2video"}, {"h264", "bs-01.ts", 101, "h264"}};
  quarn::testing::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    const std::string in = parts_probe_test::hd_broadcast(std::string("--video ") + c.video) + "/" + c.file;
    const std::string out = tmp.path() + "/" + c.video + ".ts";
    int status = -1;
    const Lines end = run(bin_dir() + "/parts-probe create '" + in + "' --out '" + out + "' --service " +
                              std::to_string(c.service) + " --chunk 188000 --dit-at 3",
                          &status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end.back().get("result").get<double>(), 0);

    const Lines check = run(bin_dir() + "/psi-check '" + out + "'", &status);
    ASSERT_EQ(status, 0);
    std::map<std::string, Lines> by;
    for (const auto& l : check) by[l.get("t").to_str()].push_back(l);
    ASSERT_EQ(by["pat"].size(), 1u);
    const auto& programs = by["pat"][0].get("programs").get<picojson::array>();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].serialize(), "[0,31]");
    EXPECT_EQ(programs[1].get(0).get<double>(), c.service);
    const uint16_t pmt_pid = static_cast<uint16_t>(programs[1].get(1).get<double>());
    ASSERT_EQ(by["pmt"].size(), 1u);
    const auto& pmt = by["pmt"][0];
    std::set<uint16_t> streams, allowed = {0x0000, 0x001E, 0x001F, pmt_pid,
                                           static_cast<uint16_t>(pmt.get("pcr_pid").get<double>())};
    for (const auto& s : pmt.get("streams").get<picojson::array>()) streams.insert(static_cast<uint16_t>(s.get(1).get<double>()));
    allowed.insert(streams.begin(), streams.end());
    std::set<int> raw;
    for (const auto& l : by["raw"]) raw.insert(static_cast<int>(l.get("pid").get<double>()) << 8 | static_cast<int>(l.get("table_id").get<double>()));
    EXPECT_TRUE(raw.count(31 << 8 | 0x7F));  // the SIT
    EXPECT_TRUE(raw.count(30 << 8 | 0x7E));  // the DIT of chunk 3
    ASSERT_EQ(by["end"].size(), 1u);
    EXPECT_EQ(by["end"][0].get("crc_errors").get<double>(), 0);

    const std::vector<uint8_t> input = read_file(in), output = read_file(out);
    ASSERT_EQ(output.size() % 188, 0u);
    std::set<uint16_t> seen;
    for (size_t at = 0; at < output.size(); at += 188) seen.insert(pid_of(output.data() + at));
    for (uint16_t pid : seen) EXPECT_TRUE(allowed.count(pid)) << pid;
    // Every kept elementary packet unchanged: the input's from the first PMT on.
    const auto kept_in = packets_of(input, streams), kept_out = packets_of(output, streams);
    ASSERT_FALSE(kept_out.empty());
    ASSERT_LE(kept_out.size(), kept_in.size());
    EXPECT_TRUE(std::equal(kept_out.begin(), kept_out.end(), kept_in.end() - static_cast<long>(kept_out.size())));

    const std::string programs_seen = quarn::testing::command_output(
        "ffprobe -v error -show_entries program=program_id -of default=nw=1 '" + out + "' | grep program_id");
    EXPECT_EQ(programs_seen, "program_id=" + std::to_string(c.service) + "\n");
    const std::string kinds = quarn::testing::command_output(
        "ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 '" + out + "'");
    EXPECT_NE(kinds.find(std::string(c.codec) + ",video"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("aac,audio"), std::string::npos) << kinds;
    EXPECT_EQ(quarn::testing::command_output("ffmpeg -v error -i '" + out + "' -f null - 2>&1"), "");
  }
}

}  // namespace
