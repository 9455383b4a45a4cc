// ui-probe reserve beside the set the launcher's run script starts (every wave scanned, the
// setup done), in a private network namespace: a programme reservation and a time reservation,
// each stored through its window as a user fills it, come back in the reservation manager's
// reload, and tuner server 0's own list (tools/rec-client list, an independent reader) holds
// each on the window's service with the window's start and length.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/broadcast_map.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

// The tuner server keeps reservation times as seconds of Japan time.
constexpr int64_t kJapanOffset = 9 * 3600;

struct Reservation {
  std::string objectId;
  int64_t serviceId = -1, eventId = -1, start = 0, duration = 0;
};

// The reservation that the probe stored, as its reload lists it; none (empty object id) when
// the probe stored nothing or the reload did not list it.
Reservation storedAndReloaded(const std::string& out) {
  std::string stored;
  Reservation r;
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out)) {
    const std::string name = *e.at("event").string();
    if (name == "stored") stored = *e.at("object_id").string();
    if (name != "reload" || stored.empty()) continue;
    for (const quarn::Value& v : *e.at("reservations").array()) {
      const quarn::Dictionary& d = *v.dictionary();
      if (*d.at("object_id").string() != stored) continue;
      r.objectId = stored;
      r.serviceId = d.at("service_id").to_integer();
      r.eventId = d.at("event_id").to_integer();
      r.start = d.count("start") ? static_cast<int64_t>(d.at("start").to_real()) : 0;
      r.duration = static_cast<int64_t>(d.at("duration").to_real());
    }
  }
  return r;
}

// The ui-probe run of one reservation: its output lines (its errors in home/<name>.err).
std::string reserve(const std::string& home, const std::string& name, const std::string& args, int* status) {
  return command_output("'" + bin_dir() + "/ui-probe' reserve " + args + " --seconds 40 2>'" + home + "/" + name +
                            ".err'",
                        status);
}

TEST_F(BesideTheLauncherSet, ProgrammeAndTimeReservationsReachTheTunerServersList) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());

  // The first terrestrial service of the broadcast.
  const std::vector<int64_t> terrestrial =
      quarn::testing::full_segment_services(home + "/broadcast/channels.json", "terrestrial");
  ASSERT_FALSE(terrestrial.empty());
  const int64_t sid = terrestrial.front();
  ASSERT_GT(sid, 0);

  int status = -1;
  const std::string timeOut =
      reserve(home, "time", "--time " + std::to_string(sid) + " --start +7200 --minutes 30", &status);
  ASSERT_EQ(status, 0) << timeOut << read_text(home + "/time.err");
  const Reservation timed = storedAndReloaded(timeOut);
  ASSERT_FALSE(timed.objectId.empty()) << timeOut;
  EXPECT_EQ(timed.serviceId, sid);
  EXPECT_EQ(timed.duration, 30 * 60);

  const std::string programOut = reserve(home, "program", "--program " + std::to_string(sid) + ":next", &status);
  ASSERT_EQ(status, 0) << programOut << read_text(home + "/program.err");
  const Reservation programme = storedAndReloaded(programOut);
  ASSERT_FALSE(programme.objectId.empty()) << programOut;
  EXPECT_EQ(programme.serviceId, sid);
  EXPECT_GE(programme.eventId, 0);

  // Tuner server 0's own list: both, on the service, at the windows' start for their length.
  const std::string listed = command_output("'" + bin_dir() + "/rec-client' list", &status);
  ASSERT_EQ(status, 0) << listed;
  quarn::Value list;
  ASSERT_TRUE(quarn::from_json(listed, &list)) << listed;
  for (const Reservation* r : {&programme, &timed}) {
    bool found = false;
    for (const quarn::Value& e : *list.find("reservations")->array()) {
      const int64_t start = e.find("start")->to_integer(), end = e.find("end")->to_integer();
      if (e.find("service")->to_integer() == r->serviceId && start == r->start + kJapanOffset &&
          end - start == r->duration && (r != &programme || e.find("event")->to_integer() == r->eventId))
        found = true;
    }
    EXPECT_TRUE(found) << "reservation " << r->objectId << " of service " << r->serviceId << " at " << r->start
                       << " for " << r->duration << " s is not in the tuner server's list\n"
                       << listed;
  }
}

}  // namespace
