// ui-probe guide --dump beside the set the launcher's run script starts (every wave scanned,
// the setup done), in a private network namespace: once the terrestrial guide is collected,
// the guide store holds every terrestrial full-segment service of the broadcast with eight day
// lists and programmes on days 0 to 6, and each service's programmes (id, start, length,
// title) are the EIT schedule tsgen wrote, read here from the streams with the titles decoded
// by libaribb24 (medium-size characters half-width); the saved copy ("epgItems"), loaded by a probe that has no network at all and
// so no tuner, holds the same services with the same counts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/broadcast_map.h"
#include "tools/testing/eit_schedule.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;
using quarn::testing::Programme;
using quarn::testing::Schedule;
using quarn::testing::programmesOf;
using quarn::testing::terrestrialSchedule;

// Programmes per day of each service line of a dump; -1 as a key when the dump did not end.
std::map<int64_t, std::vector<int64_t>> daysOf(const std::string& lines) {
  std::map<int64_t, std::vector<int64_t>> out;
  bool done = false;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(lines)) {
    const std::string name = *e.at("event").string();
    done = done || name == "done";
    if (name != "service") continue;
    std::vector<int64_t>& days = out[e.at("service_id").to_integer()];
    for (const quarn::Value& n : *e.at("days").array()) days.push_back(n.to_integer());
  }
  if (!done) out[-1] = {};
  return out;
}

TEST_F(BesideTheLauncherSet, TheGuideHoldsEveryTerrestrialServicesWeekAndItsSavedCopyReloadsOffline) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  // A failed run keeps the probes' output (online.err, offline.err) with the set's logs: they
  // show where the guide stopped.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());
  const std::vector<int64_t> inMap = quarn::testing::full_segment_services(home + "/broadcast/channels.json", "terrestrial");
  const std::set<int64_t> terrestrial(inMap.begin(), inMap.end());
  ASSERT_FALSE(terrestrial.empty());

  int status = -1;
  // The broadcast day the dump's lists open with (05:00 Japan time), read on both sides of it.
  const auto dayStart = [] {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    return now - quarn::testing::seconds_into_broadcast_day(now);
  };
  const int64_t dayBefore = dayStart();
  const std::string online = command_output(
      "'" + bin_dir() + "/ui-probe' guide --dump --wait-days 7 --seconds 45 2>'" + home + "/online.err'", &status);
  ASSERT_EQ(status, 0) << online << read_text(home + "/online.err");
  const int64_t dayAfter = dayStart();
  const auto days = daysOf(online);
  ASSERT_EQ(days.count(-1), 0u) << online;
  for (int64_t sid : terrestrial) {
    SCOPED_TRACE("service " + std::to_string(sid));
    ASSERT_EQ(days.count(sid), 1u) << online;
    const std::vector<int64_t>& perDay = days.at(sid);
    ASSERT_EQ(perDay.size(), 8u) << online;
    for (size_t d = 0; d < 7; ++d) EXPECT_GT(perDay[d], 0) << "day " << d << "\n" << online;
  }

  // Each service's programmes are the broadcast's: every one the store holds is tsgen's, and
  // every one of tsgen's within the span the store covers is held.
  const Schedule broadcast = terrestrialSchedule(home + "/broadcast");
  const Schedule held = programmesOf(online);
  for (int64_t sid : terrestrial) {
    SCOPED_TRACE("service " + std::to_string(sid));
    ASSERT_EQ(broadcast.count(sid), 1u);
    ASSERT_EQ(held.count(sid), 1u);
    const std::map<int64_t, Programme>& sent = broadcast.at(sid);
    const std::map<int64_t, Programme>& kept = held.at(sid);
    ASSERT_FALSE(kept.empty());
    int64_t from = INT64_MAX, to = 0;
    for (const auto& [id, p] : kept) {
      from = std::min(from, p.start);
      to = std::max(to, p.start + p.duration);
      ASSERT_EQ(sent.count(id), 1u) << "event " << id;
      EXPECT_EQ(p, sent.at(id)) << "event " << id;
    }
    for (const auto& [id, p] : sent)
      if (p.start >= from && p.start + p.duration <= to) EXPECT_EQ(kept.count(id), 1u) << "event " << id;
    // A channel's programme list opens with the broadcast day: its first programme is the
    // broadcast's first one of the day, wherever the guide starts within the window the
    // application asks the tuner for (the day's first hours may lie before the guide's start).
    if (dayBefore == dayAfter) {
      int64_t firstSent = INT64_MAX;
      for (const auto& [id, p] : sent)
        if (p.start >= dayBefore) firstSent = std::min(firstSent, p.start);
      EXPECT_EQ(from, firstSent) << online;
    }
  }

  // Without any network the probe finds no tuner: what it shows is the saved copy alone.
  const std::string offline = command_output("unshare -n '" + bin_dir() +
                                                 "/ui-probe' guide --dump --offline --seconds 20 2>'" + home +
                                                 "/offline.err'",
                                             &status);
  ASSERT_EQ(status, 0) << offline << read_text(home + "/offline.err");
  EXPECT_EQ(daysOf(offline), days) << offline;
}

}  // namespace
