// ui-probe osd beside the set the launcher's run script starts (every wave scanned, the setup
// done), in a private network namespace: the live OSD's record button and its
// "UpToCurrentProgEnd" item, clicked as a user would, start a direct recording that posts
// "DirectRecordStarted" and shows in tuner server 0's own list (tools/rec-client list, an
// independent reader) on the service; and a service whose transport-stream file was taken away
// from the simulated tuner's channel map reports a reception error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

bool hasEvent(const std::string& out, const std::string& name, const std::string& code = "") {
  for (const quarn::Dictionary& e : quarn::testing::json_lines(out)) {
    if (*e.at("event").string() != name) continue;
    if (code.empty()) return true;
    auto c = e.find("code");
    if (c != e.end() && c->second.string() && *c->second.string() == code) return true;
  }
  return false;
}

// The reservations of tuner server 0 on that service.
int reservationsOn(int64_t service, std::string* listed) {
  int status = -1;
  *listed = command_output("'" + bin_dir() + "/rec-client' list", &status);
  quarn::Value list;
  if (status != 0 || !quarn::from_json(*listed, &list)) return -1;
  int n = 0;
  for (const quarn::Value& e : *list.find("reservations")->array())
    if (e.find("service")->to_integer() == service) ++n;
  return n;
}

std::string probeOsd(const std::string& home, const std::string& name, const std::string& args, int* status) {
  return command_output("'" + bin_dir() + "/ui-probe' osd " + args + " 2>'" + home + "/" + name + ".err'", status);
}

TEST_F(BesideTheLauncherSet, DirectRecordingFromTheLiveOsdAndASignalErrorOfAMissingStream) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(useIdleHelper());

  std::string before;
  const int already = reservationsOn(1024, &before);
  ASSERT_GE(already, 0) << before;
  int status = -1;
  const std::string out = probeOsd(home, "record", "--service 1024 --direct-record --seconds 40", &status);
  EXPECT_EQ(status, 0) << out << read_text(home + "/record.err");
  EXPECT_TRUE(hasEvent(out, "record-menu")) << out;
  EXPECT_TRUE(hasEvent(out, "DirectRecordStarted")) << out;
  std::string after;
  EXPECT_EQ(reservationsOn(1024, &after), already + 1) << before << "\n" << after;

  // The stream file of service 1032's transport stream taken away: the simulated tuner still
  // locks on the carrier but delivers nothing, which shows as a reception error (weak or no
  // signal, or not on air).
  quarn::Value map;
  ASSERT_TRUE(quarn::from_json(read_text(home + "/broadcast/channels.json"), &map));
  std::string file;
  for (const quarn::Value& ts : *map.find("transport_streams")->array())
    for (const quarn::Value& s : *ts.find("services")->array())
      if (s.find("service_id")->to_integer() == 1032) file = home + "/broadcast/" + *ts.find("file")->string();
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(std::rename(file.c_str(), (file + ".gone").c_str()), 0);
  if (::testing::Test::HasFailure()) return;
  const std::string lost = probeOsd(home, "lost", "--service 1032 --seconds 25 --until-error", &status);
  std::rename((file + ".gone").c_str(), file.c_str());
  EXPECT_EQ(status, 0) << lost << read_text(home + "/lost.err");
  EXPECT_TRUE(hasEvent(lost, "screen-error", "E201") || hasEvent(lost, "screen-error", "E202") ||
              hasEvent(lost, "screen-error", "E203"))
      << lost << read_text(home + "/lost.err");
}

}  // namespace
