// A direct recording through Control beside the set the launcher's run script starts (every
// wave scanned, on a 30 s broadcast so that the recording holds no loop of its streams), in
// a private network namespace: tv-probe records the current channel for 6 s and stops it; the
// recording is listed as finished with its length in Control's content list and in quarn-dms's
// recordings container as a GUPnP control point reads it (same object id, same length); it
// carries the name of the programme its service broadcast when it began, as tsgen's guide
// gives it (the tuner server that records it, server 1 while server 0 shows the channel,
// reads it from the recorded stream), and a start date within that programme; it
// plays through the recorded-playback controller; ffprobe reads its resource URL with video,
// audio and its length; deleting it through Control removes it from both lists.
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
#include "tools/tsgen/broadcast.h"
#include "tools/tsgen/jst.h"

namespace {

using quarn::testing::bin_dir;
using quarn::testing::command_output;
using quarn::testing::read_text;

constexpr int kRecordSeconds = 6;

class DirectRecordSet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(30); }

  // tv-probe recordings with args: its output lines (its errors in home/<name>.err).
  static std::string probe(const std::string& name, const std::string& args, int* status) {
    return command_output("'" + bin_dir() + "/tv-probe' recordings --seconds 60 " + args + " 2>'" + home() + "/" +
                              name + ".err'",
                          status);
  }
  static const quarn::Dictionary* itemWithId(const quarn::Value& items, const std::string& id) {
    for (const quarn::Value& v : *items.array())
      if (v.dictionary() && v.find("id") && v.find("id")->string() && *v.find("id")->string() == id)
        return v.dictionary();
    return nullptr;
  }
};

TEST_F(DirectRecordSet, AStoppedDirectRecordingIsFinishedPlayableAndDeletedInBothLists) {
  QUARN_ENTER_LAUNCHER_SET();
  int status = -1;
  // A first connection lists the recordings; the direct recording is asked right after it (the
  // recorder waits for its lists to load when they have not yet).
  const std::string listed = probe("first", "", &status);
  ASSERT_EQ(status, 0) << listed << read_text(home() + "/first.err");
  const std::string recorded = probe("record", "--direct-record " + std::to_string(kRecordSeconds), &status);
  ASSERT_EQ(status, 0) << recorded << read_text(home() + "/record.err");
  // The list after the stop: the new recording finished (not recording, its length written).
  std::string objectId, title;
  int64_t listedSeconds = -1, startDate = -1;
  for (const quarn::Dictionary& line : quarn::testing::json_lines(recorded)) {
    if (line.count("directRecord")) EXPECT_EQ(line.at("directRecord").to_integer(), 0) << recorded;
    if (line.count("stop")) EXPECT_EQ(line.at("stop").to_integer(), 0) << recorded;
    if (!line.count("after")) continue;
    for (const quarn::Value& v : *line.at("after").array()) {
      if (v.find("recordingState")->to_integer() == 1 || v.find("res_duration")->to_integer() <= 0) continue;
      objectId = *v.find("object_id")->string();
      listedSeconds = v.find("res_duration")->to_integer();
      title = v.find("dc_title")->string() ? *v.find("dc_title")->string() : "";
      startDate = v.find("startDate")->to_integer();
    }
  }
  ASSERT_FALSE(objectId.empty()) << recorded;
  EXPECT_NEAR(double(listedSeconds), kRecordSeconds, 3.0) << recorded;

  // The programme of service 1024 that the broadcast carried: its name and start.
  quarn::Value map;
  ASSERT_TRUE(quarn::from_json(read_text(home() + "/broadcast/channels.json"), &map) && map.find("jst_start"));
  int64_t generated = 0;
  ASSERT_TRUE(quarn::tsgen::parse_time(*map.find("jst_start")->string(), generated));
  quarn::tsgen::ServiceSpec service;
  service.service_id = 1024;
  bool named = false;
  const int64_t now = quarn::tsgen::jst_seconds(generated);
  std::vector<quarn::tsgen::Programme> guide = quarn::tsgen::programme_guide(generated, service);
  quarn::tsgen::hold_present(&guide, now, kPresentHoldSeconds);
  for (const quarn::tsgen::Programme& p : guide) {
    if (p.name != title || p.start_jst > now + 30 || p.start_jst + p.duration <= now) continue;
    named = true;
    // Listed by its start, which lies in the programme.
    const int64_t start = p.start_jst - quarn::tsgen::kJstOffsetSeconds;
    EXPECT_GE(startDate, start) << title;
    EXPECT_LT(startDate, start + p.duration) << title;
  }
  EXPECT_TRUE(named) << "recorded as \"" << title << "\": " << recorded;

  // quarn-dms's container as another control point sees it: the same object, the same length.
  const quarn::Value items = gupnpRecordings();
  ASSERT_TRUE(items.array()) << read_text(home() + "/gupnp.err");
  const quarn::Dictionary* item = itemWithId(items, objectId);
  ASSERT_TRUE(item) << quarn::to_json(items) << " has no " << objectId;
  ASSERT_TRUE(item->at("duration").is_number()) << quarn::to_json(items);
  EXPECT_NEAR(item->at("duration").to_real(), double(listedSeconds), 2.0) << quarn::to_json(items);
  const std::string url = item->at("url").string() ? *item->at("url").string() : "";

  // Played through the recorded-playback controller: the selection is answered without error.
  const std::string played = probe("play", "--play '" + objectId + "'", &status);
  EXPECT_EQ(status, 0) << played << read_text(home() + "/play.err");
  bool selected = false;
  for (const quarn::Dictionary& line : quarn::testing::json_lines(played)) {
    if (line.count("select")) {
      EXPECT_EQ(line.at("select").to_integer(), 0) << played;
      EXPECT_EQ(*line.at("url").string(), url) << played;
    }
    if (line.count("note") && *line.at("note").string() == "DidSelectMediaContentNotification") {
      selected = true;
      EXPECT_EQ(line.at("err").to_integer(), 0) << played;
    }
  }
  EXPECT_TRUE(selected) << played;

  // FFmpeg's reading of the resource, in one pass (the server sends it at its own pace): a
  // video and an audio stream, the video's time stamps spanning the recording's length (the
  // stream is served without a size, so ffprobe's format gives no duration of its own).
  const std::string probed = command_output("ffprobe -v error -show_entries stream=index,codec_type:packet="
                                            "stream_index,pts_time -of json '" + url + "' 2>'" + home() +
                                            "/ffprobe.err'");
  quarn::Value media;
  ASSERT_TRUE(quarn::from_json(probed, &media) && media.find("streams") && media.find("streams")->array() &&
              media.find("packets") && media.find("packets")->array())
      << probed.substr(0, 2000) << read_text(home() + "/ffprobe.err");
  std::vector<std::string> kinds;
  int64_t video = -1;
  for (const quarn::Value& s : *media.find("streams")->array()) {
    if (!s.find("codec_type") || !s.find("codec_type")->string()) continue;
    kinds.push_back(*s.find("codec_type")->string());
    if (kinds.back() == "video" && video < 0 && s.find("index")) video = s.find("index")->to_integer();
  }
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "video"), kinds.end()) << probed.substr(0, 2000);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "audio"), kinds.end()) << probed.substr(0, 2000);
  double first = -1, last = -1;
  for (const quarn::Value& p : *media.find("packets")->array()) {
    if (!p.find("stream_index") || p.find("stream_index")->to_integer() != video || !p.find("pts_time") ||
        !p.find("pts_time")->string())
      continue;
    char* stop = nullptr;
    const std::string& field = *p.find("pts_time")->string();
    const double t = std::strtod(field.c_str(), &stop);
    if (stop != field.c_str()) {
      first = first < 0 ? t : std::min(first, t);
      last = std::max(last, t);
    }
  }
  ASSERT_GE(first, 0.0) << read_text(home() + "/ffprobe.err");
  EXPECT_NEAR(last - first, kRecordSeconds, 3.0) << "video time stamps from " << first << " to " << last;

  // Deleted through Control: gone from Control's list and from quarn-dms's container.
  const std::string deleted = probe("delete", "--delete '" + objectId + "'", &status);
  EXPECT_EQ(status, 0) << deleted << read_text(home() + "/delete.err");
  const quarn::Value after = gupnpRecordings();
  ASSERT_TRUE(after.array()) << read_text(home() + "/gupnp.err");
  EXPECT_EQ(itemWithId(after, objectId), nullptr) << quarn::to_json(after);
}

}  // namespace
