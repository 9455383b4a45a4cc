// Two timer recordings of two channels that start at the same minute, beside the set the
// launcher's run script starts (both tuner servers, quarn-dms, every wave scanned), in a private
// network namespace, on a fast test clock: rec-client reserves both through tuner server 0, one
// records on each server, and quarn-dms's recordings container, as a GUPnP control point
// browses it, then holds both new titles with durations within 2 s of the reserved length (the
// stream's own seconds: the reserved minute of the fast clock lasts 6 s of stream).
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

// The tuner takes recordings of a minute at the least; on a clock ten times as fast they last
// a few seconds of wall time.
constexpr int kClockRate = 10;
constexpr int kReservedSeconds = 60;

class SameStartSet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(30, kClockRate); }

  static std::string text(const quarn::Value& item, const char* key) {
    const quarn::Value* v = item.find(key);
    return v && v->string() ? *v->string() : "";
  }
};

TEST_F(SameStartSet, TwoChannelsReservedAtTheSameMinuteBothRecordTheirLength) {
  QUARN_ENTER_LAUNCHER_SET();
  quarn::Value before = gupnpRecordings();
  ASSERT_TRUE(before.array()) << read_text(home() + "/gupnp.err");
  std::set<std::string> old;
  for (const quarn::Value& item : *before.array()) old.insert(text(item, "id"));

  // Two channels of the terrestrial wave, the same start and end: 30 s of the fast clock after
  // the adds, so that a loaded machine's slow add still reaches the recorder before the start.
  const std::string start = "+30", end = "+" + std::to_string(30 + kReservedSeconds);
  for (const char* service : {"0x0400", "0x0408"}) {
    std::string out;
    ASSERT_TRUE(quarn::testing::wait_for([&] {
      int added = -1;
      out = command_output("'" + bin_dir() + "/rec-client' add --wave 1 --service " + std::string(service) +
                               " --start " + start + " --end " + end + " 2>&1",
                           &added);
      // The recorder answers "not initialized" for a while after the set comes up.
      if (added != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return added == 0;
    }, 60)) << out;
  }

  // Both new titles listed with a duration: finished recordings.
  quarn::Value items;
  std::set<std::string> fresh;
  const bool both = quarn::testing::wait_for([&] {
    items = gupnpRecordings();
    if (!items.array()) return false;
    fresh.clear();
    for (const quarn::Value& item : *items.array()) {
      const quarn::Value* d = item.find("duration");
      if (!old.count(text(item, "id")) && d && d->is_number() && d->to_real() > 0) fresh.insert(text(item, "id"));
    }
    return fresh.size() == 2;
  }, 120);
  ASSERT_TRUE(both) << quarn::to_json(items) << read_text(home() + "/gupnp.err");
  for (const quarn::Value& item : *items.array()) {
    if (!fresh.count(text(item, "id"))) continue;
    SCOPED_TRACE(text(item, "title"));
    EXPECT_NEAR(item.find("duration")->to_real(), double(kReservedSeconds) / kClockRate, 2.0) << quarn::to_json(items);
    EXPECT_FALSE(text(item, "url").empty());
  }
}

}  // namespace
