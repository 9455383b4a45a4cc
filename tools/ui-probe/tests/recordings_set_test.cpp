// ui-probe recordings beside the set the launcher's run script starts (every wave scanned, the
// setup done, a 30 s broadcast), in a private network namespace, on an X server of its own: a
// 10 s direct recording made through Control (tv-probe) is announced to the recordings tab as
// added, plays from the tab's first row through the real player (the selection answered
// without error), and the player's framebuffer then holds the recording's picture, whose luma
// varies, not the black of an empty player.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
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
  const std::string recorded = command_output(
      "'" + bin_dir() + "/tv-probe' recordings --seconds 60 --direct-record 10 2>'" + home + "/record.err'", &status);
  ASSERT_EQ(status, 0) << recorded << read_text(home + "/record.err");
  std::string objectId;
  for (const quarn::Dictionary& line : quarn::testing::json_lines(recorded))
    if (line.count("after"))
      for (const quarn::Value& v : *line.at("after").array())
        if (v.find("recordingState")->to_integer() != 1 && v.find("res_duration")->to_integer() > 0)
          objectId = *v.find("object_id")->string();
  ASSERT_FALSE(objectId.empty()) << recorded;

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

}  // namespace
