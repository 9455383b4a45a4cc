// A recording made through the running programs carries the name, start and duration of the
// programme its service broadcast, as tsgen's guide gives them: once through quarn-server
// (a reservation made with rec-client), once through live-probe's reserve after a scan. The
// title is read from the driver's title store and, for live-probe, from its own title listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "platform/records/driver_records.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/jst.h"
#include "tuner-server/models/recorder/tests/broadcast_programmes.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

namespace tsgen = quarn::tsgen;
using rec_test::present_between;

// The stored programme is one of the candidates, with its name, start and duration.
void expect_programme(const rec_test::StoredProgramme& got, const std::vector<tsgen::Programme>& candidates) {
  ASSERT_TRUE(got.found);
  ASSERT_FALSE(candidates.empty());
  bool matched = false;
  for (const tsgen::Programme& p : candidates) {
    if (got.title == p.name) {
      matched = true;
      EXPECT_EQ(got.start, p.start_jst) << p.name;
      EXPECT_EQ(got.length, p.duration) << p.name;
    }
  }
  EXPECT_TRUE(matched) << "title \"" << got.title << "\", expected \"" << candidates.front().name << "\"";
}

TEST(RecProgrammeName, ARecordingOfQuarnServerCarriesItsProgramme) {
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  picojson::value map;
  ASSERT_TRUE(quarn::json_parse(quarn::testing::read_text(p.home() + "/broadcast/channels.json"), &map));
  int64_t generated = 0;
  ASSERT_TRUE(tsgen::parse_time(map.get("jst_start").to_str(), generated));
  const int64_t seconds = int64_t(map.get("seconds").get<double>());
  rec_test::ProcessTitle t;
  ASSERT_TRUE(rec_test::record_short_title(p, &t, &error)) << error << p.log();
  const std::string record = p.title_dir() + "/" + std::to_string(t.uid) + ".rec";
  expect_programme(rec_test::stored_programme(record), present_between(generated, generated + seconds, 0x0400));
}

TEST(RecProgrammeName, ARecordingOfLiveProbeCarriesItsProgramme) {
  const std::string home = quarn::testing::home();
  const int64_t generated = int64_t(::time(nullptr));
  ASSERT_TRUE(quarn::testing::use_test_broadcast(home + "/broadcast", generated));
  unsetenv("QUARN_TUNER_FAST");  // paced, as a real tuner delivers
  const pid_t driver = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/UsbOstraDriver");
  ASSERT_GT(driver, 0);
  auto probe = [&](const std::string& args, int* rc) {
    return quarn::testing::command_output("QUARN_HOME='" + home + "' " + quarn::testing::bin_dir() + "/live-probe " +
                                              args + " 2>/dev/null",
                                          rc);
  };
  int rc = -1;
  // The scan on a clock five times as fast: its waits on the empty channels pass in a fifth of
  // their time.
  std::string out = probe("input 1 --clock-rate 5 scan --mode 1", &rc);
  ASSERT_EQ(rc, 0) << out;
  const int64_t reserved = int64_t(::time(nullptr));
  out = probe("--clock-rate 10 reserve --class 2 --wave 1 --service 1024 --start +40 --end +100 "
              "wait NOTIFY_REC_FINALIZED --seconds 40 titles",
              &rc);
  // The probe's clock runs ten times as fast from its start, so the recording began between the
  // broadcast's start and ten times the probe's real run after the probe's start: a programme
  // that changed in that span (a loaded machine's scan alone can take half a minute) is as
  // right as the one on air at the broadcast's start.
  const int64_t probeClockEnd = reserved + 10 * (int64_t(::time(nullptr)) - reserved + 1);
  quarn::testing::stop_program(driver);
  ASSERT_EQ(rc, 0) << out;
  const size_t at = out.find("{\"summary\":\"titles\"");
  picojson::value titles;
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_TRUE(quarn::json_parse(out.substr(at, out.find('\n', at) - at), &titles)) << out;
  const auto& list = titles.get("titles").get<picojson::array>();
  ASSERT_EQ(list.size(), 1u) << out;
  const auto candidates = present_between(generated, probeClockEnd, 1024);
  const rec_test::StoredProgramme stored =
      rec_test::stored_programme(home + "/Quarn Server/Rec/" + std::to_string(int64_t(list[0].get("uid").get<double>())) + ".rec");
  expect_programme(stored, candidates);
  // The probe's own index lists the same name.
  EXPECT_EQ(list[0].get("title").to_str(), stored.title) << out;
}

}  // namespace
