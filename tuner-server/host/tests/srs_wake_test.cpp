// The host's wake-ups from the scheduled-recording adaptor's copy of the reservation list:
// the list as the adaptor writes it, read back by the power events, places a power-on before
// the reservation's start.
#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "platform/power/wakeward.h"
#include "tools/testing/testing.h"
#include "tuner-server/host/power_events.h"
#include "tuner-server/media-server/scheduled_recording_host_list.h"

namespace {

constexpr int64_t kJapan = 32400;

TEST(SrsWake, TheAdaptorsListGivesAPowerOnBeforeTheStart) {
  const std::string dir = quarn::testing::make_temp_dir("srs-wake");
  // A start two hours ahead, on the runtime's local-time scale (Japan).
  const double now = 1797102000.0;
  X_ScheduledRecordingItem item{};
  item.id = 3;
  item.scheduleState = kSrsScheduleIdle;
  item.startTime = static_cast<int64_t>(now) + 7200 + kJapan;
  item.duration = 1800;
  item.eventId = kSrsItemEventNone;
  ASSERT_TRUE(SrsHostList_Store(quarn::Array{quarn::Value(SrsHostList_Entry(item))}, dir));

  quarn::UserDefaults defaults(kSrsHostDomain, dir);
  quarn::power::Wakeward wakeward("Quarn", dir + "/events.json", quarn::power::make_file_backend());
  brisca::PowerEvents power(&wakeward, defaults);
  power.wakewardIsReady = true;
  power.set_clock([&] { return now; });
  power.scheduleChanged();
  bool before_start = false;
  for (const auto& e : wakeward.scheduled())
    if (e.time.seconds < now + 7200 && e.time.seconds > now) before_start = true;
  EXPECT_TRUE(before_start);
  quarn::testing::remove_tree(dir);
}

}  // namespace
