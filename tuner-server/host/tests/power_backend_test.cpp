// The power-management framework's event list and its RTC and systemd backends.
#include <dirent.h>

#include <cmath>

#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "platform/foundation/paths.h"
#include "platform/power/wakeward.h"
#include "tools/testing/testing.h"

using quarn::Date;
namespace power = quarn::power;

namespace {

// Gives the first line only, without its newline, which suits a one-value file such as wakealarm.
// A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// A folder that cannot be opened looks the same as an empty one. Skipping names with a leading dot
// also drops "." and "..".
std::set<std::string> list_dir(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

TEST(Wakeward, KindsCredentialsAndEvents) {
  std::string dir = quarn::testing::home();
  power::Wakeward w("Quarn", dir + "/p/events.json", power::make_file_backend());
  EXPECT_EQ(w.setPasswordFromKeychain(), 0);
  EXPECT_EQ(w.setUsernameAndPassword("", "pw", true), power::kBadCredentials);
  EXPECT_EQ(w.setUsernameAndPassword("admin", "pw", true), 0);
  EXPECT_EQ(w.removeEventWithDate(Date{100}, power::kWake), power::kNotFound);
  // 0x84 is refused here, although registEventWithDate accepts it as a cancellation.
  for (uint32_t bad : {0u, 3u, 0x84u, 16u}) EXPECT_EQ(w.addEventWithDate(Date{1}, bad), power::kBadKind);
  EXPECT_EQ(w.addEventWithDate(Date{300}, power::kWakePowerOn), 0);
  EXPECT_EQ(w.addEventWithDate(Date{200}, power::kShutdown), 0);
  quarn::Array listed = w.scheduledEvents();
  ASSERT_EQ(listed.size(), 2u);
  // Added as 300 and then 200, but listed with 200 first: the list is ordered by time, not by
  // insertion.
  EXPECT_EQ(*listed[0].find("eventtype")->string(), "shutdown");
  EXPECT_EQ(listed[1].find("time")->date()->seconds, 300);
  // The list is the file's: a second object sees it.
  power::Wakeward other("Quarn", dir + "/p/events.json", power::make_file_backend());
  // Removal ignores the cancel bit and tolerates a small difference in time, so 330 matches the
  // event at 300. Only the shutdown at 200 is left, and w sees that although the other object
  // removed the event.
  EXPECT_EQ(other.removeEventWithDate(Date{330}, power::kWakePowerOn | power::kCancel), 0);
  EXPECT_EQ(w.scheduled().size(), 1u);
  EXPECT_EQ(read_file(dir + "/p/events.json").find("pw"), std::string::npos);
}

TEST(PowerBackend, RtcGetsEarliestFutureWake) {
  std::string root = quarn::testing::home() + "/root";
  ASSERT_TRUE(quarn::paths::make_dirs(root + "/sys/class/rtc/rtc0"));
  std::string alarm = root + "/sys/class/rtc/rtc0/wakealarm";
  double now = Date::now().seconds;
  power::Wakeward w("Quarn", quarn::testing::home() + "/events.json", power::make_rtc_backend(root));
  ASSERT_EQ(w.addEventWithDate(Date{now + 50}, power::kSleep), 0);  // does not wake
  // With no waking event in the list the file holds 0, which for the Linux RTC means no alarm.
  EXPECT_EQ(read_file(alarm), "0");
  ASSERT_EQ(w.addEventWithDate(Date{now + 900.2}, power::kWake), 0);
  ASSERT_EQ(w.addEventWithDate(Date{now + 600}, power::kPowerOn), 0);
  // The power-on at 600 s was added last but is earlier than the wake at 900.2 s, so it takes the
  // single alarm. Fractions are rounded up, so the alarm is never ahead of the event.
  EXPECT_EQ(read_file(alarm), std::to_string(static_cast<long long>(std::ceil(now + 600))));
  ASSERT_EQ(w.removeEventWithDate(Date{now + 600}, power::kPowerOn), 0);
  // Removing the earliest event must bring the alarm back to the next one still listed.
  EXPECT_EQ(read_file(alarm), std::to_string(static_cast<long long>(std::ceil(now + 900.2))));
}

TEST(PowerBackend, SystemdUnitsFollowTheList) {
  std::string units = quarn::testing::home() + "/units";
  double now = Date::now().seconds;
  power::Wakeward w("Quarn", quarn::testing::home() + "/events.json",
                    power::make_systemd_backend(units));
  // A whole second, so that the number in the unit names equals the scheduled time exactly.
  long long when = static_cast<long long>(std::ceil(now + 3600));
  ASSERT_EQ(w.addEventWithDate(Date{static_cast<double>(when)}, power::kWake), 0);
  std::string unit = "quarn-power-wake-" + std::to_string(when);
  EXPECT_EQ(list_dir(units), (std::set<std::string>{unit + ".service", unit + ".timer"}));
  std::ifstream timer(units + "/" + unit + ".timer");
  // Reads the whole file, since the setting looked for may be on any line.
  std::string text((std::istreambuf_iterator<char>(timer)), {});
  // This setting is what lets a systemd timer resume a suspended machine.
  EXPECT_NE(text.find("WakeSystem=true"), std::string::npos);
  EXPECT_NE(text.find("OnCalendar="), std::string::npos);
  ASSERT_EQ(w.removeEventWithDate(Date{static_cast<double>(when)}, power::kWake), 0);
  EXPECT_TRUE(list_dir(units).empty());
}

}  // namespace
