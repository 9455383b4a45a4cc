// ui-probe reserve --until-recording beside the launcher's set on a fast test clock that the
// set, the probe and this test share, in a private network namespace: a programme reservation
// stored through its window reaches tuner server 0, records when its programme starts
// (scheduleState 2) and is the new recording of the manager's
// "RecordingReservationItemIncreasedNotification".
//
// The broadcast's guide is laid out for the clock: the programmes after the one on air at the
// set's start move to two-minute slots, so that one starts soon after the probe has the guide,
// whatever the time of day.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/test_clock.h"
#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/jst.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;
namespace tsgen = quarn::tsgen;

// The clock's rate. The tuner server waits for the paced broadcast's tables on its own clock: a
// live channel's PMT (sent every 100 ms) must come within 1 s of it, or the picture and with it
// the guide collection do not start. At 60 that wait is 17 ms and never met; at 10 it is
// 100 ms and missed under load; at 5 it holds two PMTs.
constexpr unsigned kRate = 5;
// The short programmes (seconds of the clock; the recorder's shortest reservation) and how many
// follow the one on air: enough to cover the slowest start of the set on a loaded machine.
constexpr int64_t kSlot = 60;
constexpr int kSlots = 20;
// The first slot starts this long after the set's start.
constexpr int64_t kFirstSlot = 60;
// A programme is chosen at least this long before it starts: the probe's connection, its wait
// for the guide and the store (8 s of real time when the machine is loaded, here 30 s).
constexpr int64_t kLead = 150;
// Japan times of day the clock must not cross while the test runs: the day's end (the guide
// collection takes only the schedule of the day it runs in) and the tuner server's two daily
// guide collections, which would take the tuner.
constexpr int64_t kAvoided[] = {0, 86400, 16620, 59820};
constexpr int64_t kSpan = 3600;

struct Slot {
  uint16_t eventId = 0;
  int64_t startUtc = 0;
};

// What SetUpTestSuite laid out.
struct Layout {
  uint16_t serviceId = 0;
  std::vector<Slot> slots;
  std::string error;
};
Layout& layout() {
  static Layout l;
  return l;
}

// The clock at the set's start (UTC): now, or past the next avoided time of day when the test
// would cross one.
int64_t clockStart(int64_t now) {
  const int64_t day = tsgen::jst_seconds(now) % 86400;
  for (int64_t avoided : kAvoided)
    if (avoided > day && avoided <= day + kSpan) return now + (avoided - day) + 120;
  return now;
}

// The first terrestrial full-segment service's guide at `start`, with the programmes after the one
// on air in slots; the --eit-change options that say so.
std::string layOut(int64_t start) {
  const tsgen::BroadcastSpec spec = tsgen::default_preset(start);
  const tsgen::ServiceSpec* service = nullptr;
  for (const tsgen::TransportStreamSpec& ts : spec.streams)
    for (const tsgen::ServiceSpec& s : ts.services)
      if (!service && ts.wave == tsgen::Wave::kTerrestrial && !s.one_segment) service = &s;
  if (!service) return "";
  const std::vector<tsgen::Programme> guide = tsgen::programme_guide(start, *service);
  const int64_t now = tsgen::jst_seconds(start);
  size_t onAir = 0;
  while (onAir + 1 < guide.size() && guide[onAir + 1].start_jst <= now) ++onAir;
  if (onAir + kSlots >= guide.size()) return "";
  const std::string sid = std::to_string(service->service_id);
  const int64_t first = (now + kFirstSlot) / 60 * 60 + 60;  // on a minute
  auto change = [&](const tsgen::Programme& p, int64_t from, int64_t length) {
    return " --eit-change " + sid + ":" + std::to_string(p.event_id) + "@0=@" +
           std::to_string(from - tsgen::kJstOffsetSeconds) + "+" + std::to_string(length);
  };
  // The programme on air ends where the slots begin; each moved programme starts before the
  // next unmoved one would have, so none overlaps.
  std::string options = change(guide[onAir], guide[onAir].start_jst, first - guide[onAir].start_jst);
  layout().serviceId = service->service_id;
  for (int k = 0; k < kSlots; ++k) {
    const tsgen::Programme& p = guide[onAir + 1 + k];
    const int64_t from = first + k * kSlot;
    options += change(p, from, kSlot);
    layout().slots.push_back({p.event_id, from - tsgen::kJstOffsetSeconds});
  }
  return options;
}

class OnTheFastClock : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv(kInside)) return;
    const int64_t now = std::time(nullptr);
    const int64_t start = clockStart(now);
    // The clock reads origin + rate x (host time - origin): `start` now.
    const int64_t origin = (int64_t{kRate} * now - start) / (int64_t{kRate} - 1);
    const int64_t reached = origin + int64_t{kRate} * (now - origin);
    const std::string options = layOut(reached);
    if (options.empty()) {
      layout().error = "no guide to lay out";
      return;
    }
    setenv("QUARN_TEST_CLOCK", (std::to_string(origin) + "," + std::to_string(kRate)).c_str(), 1);
    startSet(4, 1, "--time @" + std::to_string(reached) + options);
  }
};

TEST_F(OnTheFastClock, AProgrammeReservationRecordsWhenItsProgrammeStarts) {
  QUARN_ENTER_LAUNCHER_SET();
  ASSERT_EQ(layout().error, "");
  const std::string home = OnTheFastClock::home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());
  ASSERT_EQ(quarn::test_clock::from_environment(), 1);

  // The first slot that starts far enough ahead on the clock.
  const double now = quarn::test_clock::utc_now();
  const Slot* chosen = nullptr;
  for (const Slot& s : layout().slots)
    if (!chosen && s.startUtc >= now + kLead) chosen = &s;
  ASSERT_NE(chosen, nullptr) << "the set came up too late for the slots, at " << now;

  int status = -1;
  const std::string out =
      command_output("'" + bin_dir() + "/ui-probe' reserve --program " + std::to_string(layout().serviceId) + ":" +
                         std::to_string(chosen->eventId) + " --until-recording --seconds 60 2>'" + home +
                         "/program.err'",
                     &status);
  EXPECT_EQ(status, 0) << out << read_text(home + "/program.err");
  std::string stored;
  int64_t start = 0, state = -1;
  bool increased = false;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out)) {
    const std::string name = *e.at("event").string();
    if (name == "stored") stored = *e.at("object_id").string();
    if (name == "reload")
      for (const quarn::Value& v : *e.at("reservations").array())
        if (*v.find("object_id")->string() == stored) start = static_cast<int64_t>(v.find("start")->to_real());
    if (name == "recording" && *e.at("object_id").string() == stored) state = e.at("scheduleState").to_integer();
    if (name == "increased" && *e.at("object_id").string() == stored) increased = true;
  }
  ASSERT_FALSE(stored.empty()) << out;
  EXPECT_EQ(start, chosen->startUtc) << out;
  EXPECT_EQ(state, 2) << out;
  EXPECT_TRUE(increased) << out;
}

}  // namespace
