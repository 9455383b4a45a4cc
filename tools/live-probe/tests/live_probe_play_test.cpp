// live-probe play across processes, against a separately running UsbOstraDriver on the small
// tsgen broadcast: lists from a scan, a reservation recorded on a fast test clock, then a second
// probe plays the title out and writes what the TS output handed it, which is the title file.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/json_read.h"
#include "tools/testing/end_of_data.h"
#include "tools/testing/testing.h"

namespace {

std::string g_home;

std::string probe(const std::string& args, int* rc) {
  return quarn::testing::command_output("QUARN_HOME='" + g_home + "' " + quarn::testing::bin_dir() +
                                        "/live-probe " + args + " 2>/dev/null", rc);
}

// The summary line of that kind in a probe's output, parsed.
bool summary(const std::string& out, const std::string& kind, picojson::value* v) {
  const size_t at = out.find("{\"summary\":\"" + kind + "\"");
  if (at == std::string::npos) return false;
  return quarn::json_parse(out.substr(at, out.find('\n', at) - at), v);
}

TEST(LiveProbePlay, ARecordedTitlePlaysOutWholeIntoTheFile) {
  g_home = quarn::testing::home();
  ASSERT_TRUE(quarn::testing::use_test_broadcast(g_home + "/broadcast"));
  const pid_t driver = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
  ASSERT_GT(driver, 0);
  int rc = -1;
  std::string out = probe("input 1 scan --mode 1", &rc);
  ASSERT_EQ(rc, 0) << out;

  // A minute's reservation 40 s ahead, on a clock ten times real speed.
  out = probe("--clock-rate 10 reserve --class 2 --wave 1 --service 1032 --start +40 --end +100 "
              "wait NOTIFY_REC_FINALIZED --seconds 40 titles",
              &rc);
  ASSERT_EQ(rc, 0) << out;
  picojson::value titles;
  ASSERT_TRUE(summary(out, "titles", &titles)) << out;
  const auto& list = titles.get("titles").get<picojson::array>();
  ASSERT_EQ(list.size(), 1u) << out;
  const uint32_t uid = uint32_t(list[0].get("uid").get<double>());
  const std::vector<uint8_t> title = quarn::testing::read_bytes(list[0].get("file").get<std::string>());
  ASSERT_GT(title.size(), 0u) << out;

  const std::string file = g_home + "/played.m2ts";
  out = probe("play " + std::to_string(uid) + " --out '" + file + "'", &rc);
  EXPECT_EQ(rc, 0) << out;
  picojson::value play;
  ASSERT_TRUE(summary(out, "play", &play)) << out;
  EXPECT_EQ(play.get("result").get<double>(), 0) << out;
  EXPECT_EQ(play.get("status").get<double>(), 10) << "the title's end" << out;
  // The title byte for byte, then the two DIT packets that mark the end of the data.
  EXPECT_EQ(play.get("bytes").get<double>(), double(title.size() + quarn::testing::kEndOfDataBytes)) << out;
  EXPECT_TRUE(quarn::testing::played_then_end(quarn::testing::read_bytes(file), title.data(), title.size()));

  // A title the driver does not hold is refused at open.
  out = probe("play " + std::to_string(uid + 100) + " --out '" + file + "'", &rc);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("\"result\":2147483658"), std::string::npos) << out;
  // And the command lines it refuses.
  for (const char* args : {"play", "play 0 --out x", "play 1", "play 1 --out"}) {
    probe(args, &rc);
    EXPECT_EQ(rc, 2) << args;
  }
  quarn::testing::stop_program(driver);
}

}  // namespace
