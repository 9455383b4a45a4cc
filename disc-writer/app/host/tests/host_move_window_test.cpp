// quarn-disc-writer on an X server of the test's own, as a viewer meets it: its move window
// appears and is announced, lists the BD drive, takes the TV application's hand-over (dw-post),
// refuses a recording still being recorded with an alert that Return closes (and again when
// the same hand-over comes again, the list staying as it was), follows the disc out and back in, and quits with Ctrl+W, keeping the disc title typed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value_json.h"
#include "platform/ipc/notifications.h"
#include "tools/testing/dw_events.h"
#include "tools/testing/testing.h"
#include "tools/testing/x_windows.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::command_output;
using quarn::testing::read_text;
using quarn::testing::wait_for;

using quarn::testing::dw::events;
using quarn::testing::dw::last;
using quarn::testing::dw::text;

bool driveStateIs(const std::string& path, const std::string& key, size_t from = 0) {
  return wait_for([&] {
    const auto e = last(path, "drive_state", from);
    return e && text(*e, "key") == key;
  }, 30);
}

quarn::Dictionary recording(const std::string& id, bool recordingNow) {
  return {{"Url", "http://192.0.2.1/rec/" + id + ".ts"},
          {"Title", "Programme " + id},
          {"ServiceName", "Service"},
          {"FileBytes", int64_t{1} << 30},
          {"RecordStartTime", 1.7e9},
          {"RecordEndTime", 1.7e9 + 1800},
          {"VideoQuality", "DR"},
          {"IsRecording", recordingNow}};
}

TEST(DiscWriterMoveWindow, ShowsTakesTheHandOverFollowsTheDiscAndQuits) {
  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  const std::string home = quarn::testing::home();
  const std::string log = home + "/events.jsonl";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QUARN_SIM_DRIVES", ("bd-re:" + home + "/BD,dvd-rw:" + home + "/DVD").c_str(), 1);
  setenv("QUARN_SIM_DRIVES_ONLY", "1", 1);
  setenv("QUARN_DW_EVENTS", log.c_str(), 1);

  // The announcement of the shown window, as the TV application waits for it.
  quarn::RunLoop loop;
  quarn::ipc::DistributedNotificationCenter center(loop);
  bool announced = false;
  ASSERT_NE(center.add_observer("tavrel.Tolva.didShowMainWindowNotification", "",
                                [&](const quarn::ipc::DistributedNotification&) { announced = true; }),
            0u);

  const pid_t pid = quarn::testing::spawn_program(quarn::testing::bin_dir() + "/quarn-disc-writer", nullptr,
                                                  home + "/out.txt");
  ASSERT_GT(pid, 0);
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = quarn::testing::windowWithRole(pid, "MoveWindowController")).empty(); }, 60))
      << read_text(home + "/out.txt");
  EXPECT_TRUE(wait_for([&] {
    loop.run_once(10);
    return announced;
  }));
  // The BD drive is listed and its blank BD-RE must be formatted.
  ASSERT_TRUE(wait_for([&] {
    const auto e = last(log, "drives");
    return e && e->at("names").array() && !e->at("names").array()->empty();
  }, 30)) << read_text(log);
  EXPECT_TRUE(driveStateIs(log, "MSG_MOVE_DRIVE_STATE_NEED_FORMATTED")) << read_text(log);

  // Three recordings and one still being recorded.
  const std::string contents = home + "/contents.json";
  std::ofstream(contents) << quarn::to_json(quarn::Value(quarn::Array{
      recording("a", false), recording("b", false), recording("now", true), recording("c", false)}));
  const std::string post = "'" + quarn::testing::bin_dir() + "/dw-post' contents '" + contents + "'";
  int status = -1;
  command_output(post, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(wait_for([&] {
    const auto e = last(log, "list");
    return e && e->at("titles") == quarn::Value(quarn::Array{"Programme a", "Programme b", "Programme c"});
  })) << read_text(log);
  ASSERT_TRUE(wait_for([&] {
    const auto e = last(log, "alert");
    return e && text(*e, "message") == "ERR_MOVE_CONTENTS_INVALID" &&
           text(*e, "information") == "ERR_MOVE_CONTENTS_INVALID_INFO";
  })) << read_text(log);
  // The alert comes up; Return closes it.
  const auto closeAlert = [&] {
    std::string alert;
    if (!wait_for([&] { return !(alert = quarn::testing::windowWithRole(pid, "DiscWriterAlert")).empty(); })) return false;
    command_output("timeout 20 xdotool windowfocus --sync " + alert + " key Return");
    return wait_for([&] { return quarn::testing::windowWithRole(pid, "DiscWriterAlert").empty(); });
  };
  ASSERT_TRUE(closeAlert());

  // The same hand-over again leaves the list as it is (the recording still being recorded is
  // refused again).
  const size_t before = events(log).size();
  command_output(post, &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(wait_for([&] { return last(log, "alert", before).has_value(); })) << read_text(log);
  ASSERT_TRUE(closeAlert());
  EXPECT_FALSE(last(log, "list", before));
  std::ofstream(home + "/BD.ctl", std::ios::app) << R"({"eject":true})" "\n";
  EXPECT_TRUE(driveStateIs(log, "MSG_MOVE_DRIVE_STATE_NO_DISC", before)) << read_text(log);
  EXPECT_FALSE(last(log, "list", before));
  const size_t ejected = events(log).size();
  std::ofstream(home + "/BD.ctl", std::ios::app) << R"({"insert":"bd-re"})" "\n";
  EXPECT_TRUE(driveStateIs(log, "MSG_MOVE_DRIVE_STATE_NEED_FORMATTED", ejected)) << read_text(log);

  // A title typed, then Ctrl+W: the application quits with status 0 and keeps the title.
  command_output("timeout 20 xdotool windowfocus --sync " + window + " type Summer");
  command_output("timeout 20 xdotool windowfocus --sync " + window + " key --clearmodifiers ctrl+w");
  const int end = quarn::testing::wait_program(pid, 30);
  EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end << read_text(home + "/out.txt");
  EXPECT_TRUE(last(log, "terminate"));
  quarn::UserDefaults defaults("tavrel.Quarn-Disk-Writer", home + "/defaults");
  EXPECT_EQ(defaults.string("DISC_TITLE").value_or(""), "Summer");
}

}  // namespace
