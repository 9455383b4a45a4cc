// ui-probe recordings beside the set the launcher's run script starts (every wave scanned, the
// setup done, a 30 s broadcast), in a private network namespace, on an X server of its own: a
// 10 s direct recording made through Control (tv-probe) is announced to the recordings tab as
// added, plays from the tab's first row through the real player (the selection answered
// without error), and the player's framebuffer then holds the recording's picture, whose luma
// varies, not the black of an empty player. Beside a set of its own on a fast test clock, two
// timer recordings made on tuner server 0 with rec-client are announced to the list as added;
// one deleted through the list is gone from the list after the refresh the tuner's change event
// brings, and from the tuner's own list.
#include <algorithm>
#include <chrono>
#include <set>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/value_json.h"
#include "tools/testing/json_text.h"
#include "tools/testing/launcher_set.h"
#include "tools/testing/testing.h"
#include "tools/testing/xvfb.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

class RecordingsTabSet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(30); }
};

bool lists(const quarn::Dictionary& line, const std::string& objectId) {
  if (!line.count("recordings") || !line.at("recordings").array()) return false;
  for (const quarn::Value& r : *line.at("recordings").array())
    if (r.find("object_id") && r.find("object_id")->string() && *r.find("object_id")->string() == objectId)
      return true;
  return false;
}

TEST_F(RecordingsTabSet, ARecordingIsAnnouncedToTheTabAndPlaysItsPictureFromTheFirstRow) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the TV application's windows under AddressSanitizer are not ready for the grab checks";
#endif
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  int status = -1;
  std::string recorded;
  const quarn::Dictionary recording = directRecording(10, &recorded);
  ASSERT_FALSE(recording.empty()) << recorded;
  const std::string objectId = *recording.at("object_id").string();

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(useIdleHelper());
  const std::string shot = home + "/rec.png";
  const std::string out = command_output("'" + bin_dir() + "/ui-probe' recordings --wait-added 1 --play-first --grab '" +
                                             shot + "' --seconds 90 2>'" + home + "/ui-probe.err'",
                                         &status);
  ASSERT_EQ(status, 0) << out << read_text(home + "/ui-probe.err");
  bool added = false, selected = false, grabbed = false;
  for (const quarn::Dictionary& line : quarn::testing::json_lines(out)) {
    const std::string event = *line.at("event").string();
    if (event == "added" && lists(line, objectId)) added = true;
    if (event == "selected") {
      selected = true;
      EXPECT_EQ(*line.at("object_id").string(), objectId) << out;
      EXPECT_EQ(line.at("err").to_integer(), 0) << out;
    }
    if (event == "grab") grabbed = true;
  }
  EXPECT_TRUE(added) << out;
  EXPECT_TRUE(selected) << out;
  ASSERT_TRUE(grabbed) << out;

  // The grab's luma, as FFmpeg reads the PNG: a picture varies, the black insert does not.
  const std::string gray = home + "/rec.gray";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + shot + "' -f rawvideo -pix_fmt gray '" + gray + "'").c_str()), 0);
  const std::vector<uint8_t> luma = quarn::testing::read_bytes(gray);
  ASSERT_FALSE(luma.empty());
  double sum = 0, squares = 0;
  for (uint8_t y : luma) {
    sum += y;
    squares += double(y) * y;
  }
  const double mean = sum / double(luma.size());
  const double deviation = std::sqrt(std::max(0.0, squares / double(luma.size()) - mean * mean));
  EXPECT_GT(deviation, 5.0) << "mean luma " << mean;
}

// The object ids of the tuner's finished recordings, as tv-probe (Control alone) reads them.
std::set<std::string> finishedOnTheTuner(const std::string& home, std::string* out) {
  int status = -1;
  const std::string err = home + "/tv-probe-list.err";
  *out = command_output("'" + bin_dir() + "/tv-probe' recordings --seconds 60 2>'" + err + "'", &status);
  std::set<std::string> ids;
  quarn::Value v;
  if (status != 0 || !quarn::from_json(*out, &v) || !v.find("contents") || !v.find("contents")->array()) {
    *out += "(tv-probe status " + std::to_string(status) + ")\n" + read_text(err);
    return ids;
  }
  for (const quarn::Value& c : *v.find("contents")->array())
    if (c.find("recordingState")->to_integer() != 1) ids.insert(*c.find("object_id")->string());
  return ids;
}

// The timer recordings' set runs on a test clock kClockRate times as fast: the tuner takes
// recordings of a minute at the least, which then last a few seconds (the two below about 14 s
// of wall time together).
constexpr int kClockRate = 10;

class TimerRecordingsSet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(30, kClockRate); }
};

TEST_F(TimerRecordingsSet, TwoTimerRecordingsAreAnnouncedAndOneDeletedIsGoneAfterTheRefresh) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  std::string listed;
  const std::set<std::string> before = finishedOnTheTuner(home, &listed);
  // Two programmes of the first stream one after the other, a minute each (the shortest the
  // tuner takes); the recorder answers "not initialized" for a while after the set comes up.
  // The first starts 20 s of the fast clock after its add (2 s of wall time), so that a loaded
  // machine's slow add still reaches the recorder before the start.
  // (Two that start at the same instant of the fast clock fail the second's start in the
  // recorder's store.)
  struct Timer {
    const char* service;
    const char* start;
    const char* end;
  };
  for (const Timer& timer : {Timer{"0x0400", "+20", "+80"}, Timer{"0x0401", "+82", "+142"}}) {
    std::string out;
    ASSERT_TRUE(quarn::testing::wait_for([&] {
      int added = -1;
      out = command_output("'" + bin_dir() + "/rec-client' add --wave 1 --service " + timer.service +
                               " --start " + timer.start + " --end " + timer.end,
                           &added);
      if (added != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return added == 0;
    }, 60)) << out;
  }
  std::set<std::string> made;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    made.clear();
    for (const std::string& id : finishedOnTheTuner(home, &listed))
      if (!before.count(id)) made.insert(id);
    return made.size() == 2;
  }, 180)) << listed;

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(useIdleHelper());
  const std::string gone = *made.begin(), kept = *made.rbegin();
  int status = -1;
  const std::string out = command_output("'" + bin_dir() + "/ui-probe' recordings --wait-added 2 --delete '" + gone +
                                             "' --seconds 90 2>'" + home + "/ui-probe-delete.err'",
                                         &status);
  ASSERT_EQ(status, 0) << out << read_text(home + "/ui-probe-delete.err");
  bool addedGone = false, addedKept = false, removed = false, refreshed = false;
  for (const quarn::Dictionary& line : quarn::testing::json_lines(out)) {
    const std::string event = *line.at("event").string();
    if (event == "added") {
      addedGone = addedGone || lists(line, gone);
      addedKept = addedKept || lists(line, kept);
    }
    if (event == "removed") removed = line.at("result").to_integer() == 0;
    if (event == "refreshed") {
      refreshed = true;
      EXPECT_FALSE(lists(line, gone)) << out;
      EXPECT_TRUE(lists(line, kept)) << out;
    }
  }
  EXPECT_TRUE(addedGone && addedKept) << out;
  EXPECT_TRUE(removed) << out;
  EXPECT_TRUE(refreshed) << out;
  // The tuner's own list, read by another client (again when a read fails).
  std::set<std::string> after;
  quarn::testing::wait_for([&] { return !(after = finishedOnTheTuner(home, &listed)).empty(); }, 60);
  EXPECT_FALSE(after.count(gone)) << listed;
  EXPECT_TRUE(after.count(kept)) << listed;
}

}  // namespace
