// wakeplan run as a process: argument checks, kinds, identifiers and the events it leaves in
// the file and RTC backends, under two time zones.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "helpers/wakeplan/wakeplan.h"
#include "platform/power/wakeward.h"
#include "tools/testing/testing.h"

extern char** environ;

namespace {

using quarn::testing::bin_dir;
using quarn::testing::home;

// Runs wakeplan with the arguments and extra environment; returns its exit status.
int wakeplan_run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::string prog = bin_dir() + "/wakeplan";
  std::vector<std::string> all{prog};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    bool overridden = false;
    for (const auto& x : env)
      if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) overridden = true;
    if (!overridden) envs.push_back(kv);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string events_file() { return home() + "/power/events.json"; }

std::vector<quarn::power::ScheduledEvent> events() {
  quarn::power::Wakeward w("reader", events_file(), quarn::power::make_file_backend());
  return w.scheduled();
}

// The epoch of a local date in a zone, as date(1) computes it.
long long date_epoch(const std::string& tz, const std::string& when) {
  std::string cmd = "TZ=" + tz + " date -d '" + when + "' +%s";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long long v = -1;
  if (fscanf(p, "%lld", &v) != 1) v = -1;
  pclose(p);
  return v;
}

struct Step {
  std::vector<std::string> args;
  int status;
  size_t events_after;
};

class WakeplanZone : public ::testing::TestWithParam<const char*> {};

TEST_P(WakeplanZone, TableOnTheFileBackend) {
  std::string tz = GetParam();
  ::unlink(events_file().c_str());
  std::vector<std::string> env{"TZ=" + tz, "QUARN_POWER_BACKEND=file"};
  const std::vector<Step> steps = {
      {{"2030", "5", "6", "7", "8", "8", "tv"}, 0, 1},             // schedule a wake
      {{"2030", "5", "6", "7", "8", "8", "tv"}, 0, 2},             // a duplicate is kept
      {{"2030", "5", "6", "7", "8", "136", "other"}, 2, 2},        // wrong identifier
      {{"2030", "5", "6", "7", "9", "136", "tv"}, 2, 2},           // another minute
      {{"2030", "5", "6", "7", "8", "132", "tv"}, 2, 2},           // another type
      {{"2030", "5", "6", "7", "8", "136", "tv"}, 0, 0},           // cancels both of "tv"
      {{"2030", "5", "6", "7", "8", "9", "tv"}, 0, 1},             // wake or power on
      {{"2030", "5", "6", "7", "8", "137", "tv"}, 0, 0},           // 137 cancels it
      {{"2030", "5", "6", "7", "8", "3", "tv"}, 1, 0},             // kind 3: no type
      {{"2030", "5", "6", "7", "8", "128", "tv"}, 1, 0},           // cancel with no type
      {{"2030", "5", "6", "7", "8", "0", "tv"}, 242, 0},           // kind 0
      {{"2030", "5", "6", "7", "8", "8"}, 240, 0},                 // six arguments
      {{"2030", "5", "6", "7", "8", "8", "tv", "x"}, 240, 0},      // eight arguments
      {{"2030", "13", "6", "7", "8", "8", "tv"}, 241, 0},          // month 13
      {{"2030", "2", "30", "7", "8", "8", "tv"}, 241, 0},          // 30 February
      {{"2030", "5", "6", "24", "0", "8", "tv"}, 241, 0},          // hour 24
      {{"2030", "May", "6", "7", "8", "8", "tv"}, 241, 0},         // not a number: month 0
      {{"2030", "5", "6", "7", "60", "8", "tv"}, 241, 0},          // minute 60
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(wakeplan_run(s.args, env), s.status) << "step " << i;
    EXPECT_EQ(events().size(), s.events_after) << "step " << i;
  }
  // The time kept is the host's local time of the date (not broadcast time).
  ASSERT_EQ(wakeplan_run({"2031", "1", "2", "3", "4", "2", "tv"}, env), 0);
  auto kept = events();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].type, "shutdown");
  EXPECT_EQ(kept[0].scheduler, "tv");
  EXPECT_EQ(static_cast<long long>(kept[0].time.seconds), date_epoch(tz, "2031-01-02 03:04:00"));
}

INSTANTIATE_TEST_SUITE_P(Zones, WakeplanZone, ::testing::Values("Asia/Tokyo", "UTC"));

TEST(Wakeplan, OldEventsBelongToTheFilesApplication) {
  ::mkdir((home() + "/power").c_str(), 0700);
  long long t = date_epoch("UTC", "2030-05-06 07:08:00");
  {
    std::ofstream out(events_file());
    out << "{\"application\": \"tavrel.Quarn-Server\", \"events\": [{\"time\": {\"$date\": "
        << t << "}, \"eventtype\": \"wake\"}]}\n";
  }
  auto before = events();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].scheduler, "tavrel.Quarn-Server");
  std::vector<std::string> env{"TZ=UTC", "QUARN_POWER_BACKEND=file"};
  EXPECT_EQ(wakeplan_run({"2030", "5", "6", "7", "8", "136", "tv"}, env), 2);
  EXPECT_EQ(wakeplan_run({"2030", "5", "6", "7", "8", "136", "tavrel.Quarn-Server"}, env), 0);
  EXPECT_TRUE(events().empty());
}

std::string read_alarm(const std::string& root) {
  std::ifstream in(root + "/sys/class/rtc/rtc0/wakealarm");
  std::string s;
  in >> s;
  return s;
}

TEST(Wakeplan, RtcBackendOnAFakeSysfs) {
  std::string root = home() + "/fake-sysfs";
  ASSERT_EQ(std::system(("mkdir -p " + root + "/sys/class/rtc/rtc0").c_str()), 0);
  ::unlink(events_file().c_str());
  std::vector<std::string> env{"TZ=Asia/Tokyo", "QUARN_POWER_BACKEND=rtc",
                               "QUARN_POWER_RTC_ROOT=" + root};
  ASSERT_EQ(wakeplan_run({"2035", "3", "4", "5", "6", "8", "tv"}, env), 0);
  ASSERT_EQ(wakeplan_run({"2034", "3", "4", "5", "6", "2", "tv"}, env), 0);  // no wake-up
  ASSERT_EQ(wakeplan_run({"2035", "1", "4", "5", "6", "9", "tv"}, env), 0);
  EXPECT_EQ(read_alarm(root), std::to_string(date_epoch("Asia/Tokyo", "2035-01-04 05:06")));
  ASSERT_EQ(wakeplan_run({"2035", "1", "4", "5", "6", "137", "tv"}, env), 0);
  EXPECT_EQ(read_alarm(root), std::to_string(date_epoch("Asia/Tokyo", "2035-03-04 05:06")));
  ASSERT_EQ(wakeplan_run({"2035", "3", "4", "5", "6", "136", "tv"}, env), 0);
  EXPECT_EQ(read_alarm(root), "0");
}

TEST(Wakeplan, SystemdUnitTimesAreAcceptedBySystemdAnalyze) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
  std::string dir = home() + "/units";
  ::unlink(events_file().c_str());
  std::vector<std::string> env{"TZ=Asia/Tokyo", "QUARN_POWER_BACKEND=systemd",
                               "XDG_CONFIG_HOME=" + dir};
  ASSERT_EQ(wakeplan_run({"2036", "7", "8", "9", "10", "8", "tv"}, env), 0);
  ASSERT_EQ(wakeplan_run({"2036", "7", "8", "9", "12", "4", "tv"}, env), 0);
  FILE* p = popen(("grep -h '^OnCalendar=' " + dir + "/systemd/user/*.timer").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  int checked = 0;
  while (fgets(line, sizeof line, p)) {
    std::string spec = std::string(line).substr(11);
    while (!spec.empty() && (spec.back() == '\n')) spec.pop_back();
    std::string cmd = "systemd-analyze calendar '" + spec + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << spec;
    ++checked;
  }
  pclose(p);
  EXPECT_EQ(checked, 2);
}

TEST(Wakeplan, LocalDateChecksTheCalendar) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_TRUE(wakeplan::local_date(2028, 2, 29, 23, 59));
  EXPECT_FALSE(wakeplan::local_date(2027, 2, 29, 0, 0));
  EXPECT_FALSE(wakeplan::local_date(2027, 4, 31, 0, 0));
  EXPECT_FALSE(wakeplan::local_date(2027, 0, 1, 0, 0));
  EXPECT_EQ(wakeplan::decimal("12abc"), 12);
  EXPECT_EQ(wakeplan::decimal("abc"), 0);
}

}  // namespace
