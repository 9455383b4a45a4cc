// The guide of a new set, as a new user meets it: the set the launcher's run script starts on a
// blank home (its first start scans every wave and collects the guide), the setup wizard gone
// through with `ui-probe setup`, then quarn-tv alone on an X server of the test's own, for at
// most 6 minutes, with nothing asking it for a guide. The guide it saved ("epgItems", read by
// a probe without a network, so from that copy alone) lists at least one programme for every
// scanned terrestrial service, and each is the EIT schedule tsgen wrote (ids, start, length,
// title by libaribb24).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.h"
#include "tools/testing/broadcast_map.h"
#include "tools/testing/eit_schedule.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

class GuideOfANewSet : public BesideTheLauncherSet {
 protected:
  // A broadcast of the suite's own, so that its set starts on a blank home and scans.
  static void SetUpTestSuite() { startSet(4, 1, "--time @" + std::to_string(std::time(nullptr))); }
};

// The saved guide's programmes, read by a probe with no network (and so no tuner).
quarn::testing::Schedule savedGuide(const std::string& home, std::string* lines) {
  int status = -1;
  *lines = command_output("unshare -n '" + bin_dir() + "/ui-probe' guide --dump --offline --seconds 20 2>>'" + home +
                              "/offline.err'",
                          &status);
  return status == 0 ? quarn::testing::programmesOf(*lines) : quarn::testing::Schedule{};
}

TEST_F(GuideOfANewSet, QuarnTvAloneSavesTheGuideOfEveryScannedTerrestrialService) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  ASSERT_TRUE(useIdleHelper());
  {
    quarn::UserDefaults app("tavrel.Kelvane");
    app.set("EasySettingIsDone", quarn::Value(false));
    ASSERT_TRUE(app.synchronize());
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int status = -1;
  const std::string setup = command_output(
      "'" + bin_dir() + "/ui-probe' setup --area 13 --types 7 --seconds 200 2>'" + home + "/setup.err'", &status);
  ASSERT_EQ(status, 0) << setup << read_text(home + "/setup.err");

  const std::vector<int64_t> inMap = quarn::testing::full_segment_services(home + "/broadcast/channels.json", "terrestrial");
  const std::set<int64_t> terrestrial(inMap.begin(), inMap.end());
  ASSERT_FALSE(terrestrial.empty());
  const quarn::testing::Schedule broadcast = quarn::testing::terrestrialSchedule(home + "/broadcast");

  // quarn-tv alone: nothing asks it for a guide.
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const pid_t tv = quarn::testing::spawn_program(bin_dir() + "/quarn-tv", nullptr, home + "/quarn-tv.log");
  ASSERT_GT(tv, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto everyServiceListed = [&](const quarn::testing::Schedule& held) {
    for (int64_t sid : terrestrial)
      if (!held.count(sid) || held.at(sid).empty()) return false;
    return true;
  };
  std::string lines;
  quarn::testing::Schedule held;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(6);
  while (std::chrono::steady_clock::now() < until) {
    held = savedGuide(home, &lines);
    if (everyServiceListed(held)) break;
    sleep(5);
  }
  EXPECT_EQ(quarn::testing::stop_program(tv, 30), 0) << read_text(home + "/quarn-tv.log");
  ASSERT_TRUE(everyServiceListed(held)) << lines << read_text(home + "/offline.err");
  for (int64_t sid : terrestrial) {
    SCOPED_TRACE("service " + std::to_string(sid));
    ASSERT_EQ(broadcast.count(sid), 1u);
    for (const auto& [id, p] : held.at(sid)) {
      ASSERT_EQ(broadcast.at(sid).count(id), 1u) << "event " << id;
      EXPECT_EQ(p, broadcast.at(sid).at(id)) << "event " << id;
    }
  }
}

}  // namespace
