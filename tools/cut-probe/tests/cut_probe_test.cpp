// cut-probe from outside, on the partial stream parts-probe makes of a tsgen 1440x1080 MPEG-2
// broadcast: the GOP starts are ffprobe's keyframes one for one; a cut to two ranges (the
// second shorter than a GOP) starts each segment, after its DIT block, PAT and PMT, with a
// keyframe, keeps exactly the GOPs that touch the ranges (the short one once), ends its kept
// units on GOP starts, and decodes without an error.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/parts-probe/tests/probe_lines.h"
#include "tools/testing/testing.h"

namespace {

using parts_probe_test::Lines;
using parts_probe_test::run;
using quarn::testing::bin_dir;
using quarn::testing::command_output;

std::vector<int64_t> keyframes(const std::string& file) {
  std::istringstream in(command_output("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 '" +
                                       file + "'"));
  std::vector<int64_t> k;
  for (std::string line; std::getline(in, line);)
    if (line.find(",K") != std::string::npos) k.push_back(std::stoll(line.substr(0, line.find(','))));
  return k;
}

TEST(CutProbe, GopsAndACutOfAPartialStream) {
  quarn::testing::TempDir tmp;
  const std::string partial = tmp.path() + "/partial.ts", cut = tmp.path() + "/cut.ts";
  int status = -1;
  run(bin_dir() + "/parts-probe create '" + parts_probe_test::hd_broadcast("--video mpeg2", 6) +
          "/terrestrial-ch27.ts' --out '" + partial + "' --service 1024",
      &status);
  ASSERT_EQ(status, 0);

  const Lines gops = run(bin_dir() + "/cut-probe gops '" + partial + "'", &status);
  ASSERT_EQ(status, 0);
  ASSERT_GE(gops.size(), 8u);
  std::vector<int64_t> starts;
  for (const auto& g : gops) {
    starts.push_back(static_cast<int64_t>(g.get("start").get<double>()));
    EXPECT_EQ(g.get("frame").get<double>(), 3003);
    EXPECT_TRUE(g.get("pat").get<bool>() && g.get("pmt").get<bool>());
  }
  std::vector<int64_t> keys = keyframes(partial);
  // The last GOP has no GOP start after it: the collector gives it only at the final call.
  ASSERT_GE(keys.size(), starts.size());
  keys.resize(starts.size());
  EXPECT_EQ(starts, keys);

  const Lines lines = run(bin_dir() + "/cut-probe cut '" + partial + "' --ranges 1000-2000,3100-3300 --out '" + cut +
                              "' --progress 6000,1200,71930 --chunk 500000",
                          &status);
  ASSERT_EQ(status, 0);
  ASSERT_GE(lines.size(), 2u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_LE(lines[i].get("progress").get<double>(), 99);
  const auto& end = lines.back();
  EXPECT_EQ(end.get("status").get<double>(), 3);
  EXPECT_EQ(end.get("dits").get<double>(), 1);
  // Kept units start and end on GOP starts (ms from the first).
  std::set<int64_t> gop_ms;
  for (int64_t s : starts) gop_ms.insert((s - starts[0]) / 90);
  const auto& kept = end.get("kept").get<picojson::array>();
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& u : kept) {
    EXPECT_TRUE(gop_ms.count(static_cast<int64_t>(u.get(0).get<double>())));
    EXPECT_TRUE(gop_ms.count(static_cast<int64_t>(u.get(1).get<double>())));
  }
  // The GOPs touching 1000-2000 (1, 2, 3) and the one holding 3100-3300 (6), once each.
  const std::vector<int64_t> expected = {starts[1], starts[2], starts[3], starts[6]};
  EXPECT_EQ(keyframes(cut), expected);
  // And exactly their pictures: 15 of 3003 ticks each.
  for (size_t g : {1, 2, 3, 6}) ASSERT_EQ(starts[g + 1] - starts[g], 15 * 3003);
  EXPECT_EQ(command_output("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + cut +
                           "' | grep -c ."),
            "60\n");
  // Every segment: DIT block (but the first), PCR, PAT, PMT, then the keyframe's GOP.
  const std::string bytes = quarn::testing::read_text(cut);
  std::string order;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    const char c = pid == 0x1E ? 'D' : pid == 0 ? 'A' : pid == 496 ? 'M' : pid == 257 && (p[1] & 0x40) ? 'V' : 0;
    if (c && (order.empty() || order.back() != c)) order += c;
  }
  EXPECT_EQ(order.substr(0, 3), "AMV");
  EXPECT_NE(order.find("DAMV"), std::string::npos) << order;
  EXPECT_EQ(command_output("ffmpeg -v error -i '" + cut + "' -f null - 2>&1"), "");
  const Lines check = run(bin_dir() + "/psi-check '" + cut + "'", &status);
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(check.back().get("crc_errors").get<double>(), 0);
}

}  // namespace
