// Trick play of a recording fetched from quarn-dms, beside the set the launcher's run script
// starts (every wave scanned, the setup done), on an X server of the test's own: a 10 s direct
// recording made through Control (tv-probe), fetched over HTTP as quarn-dms publishes it (as
// fast as it is read), plays through the stream player (stream-probe play) from its URL at the
// AV player's play rates, from seek positions forward and back in it (its URL asked from a
// position), and as single pictures of a skip decode run. Positions are checked against the
// recording's own time stamps (FFmpeg's reading of the whole recording fetched over HTTP): the
// presented pictures' time stamps advance at the rate asked for against the clock, a seek's
// first picture is where the seek asked, and the AV player's position follows.
#include <algorithm>
#include <cstdio>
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

constexpr int64_t kTicksPerMs = 27000;

class TrickPlaySet : public BesideTheLauncherSet {
 protected:
  static void SetUpTestSuite() { startSet(30); }
};

// The time stamps (27 MHz) of the video pictures of a transport-stream file, in decode order.
std::vector<int64_t> pictureTimes(const std::string& ts) {
  int status = -1;
  const std::string out = command_output("ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 '" +
                                             ts + "'",
                                         &status);
  std::vector<int64_t> times;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') times.push_back(std::atoll(line.c_str()) * 300);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return times;
}

struct Played {
  quarn::Dictionary summary;
  std::vector<int64_t> times;    // presented pictures' time stamps
  std::vector<int64_t> shownUs;  // and when each was presented (monotonic)
};

Played play(const std::string& input, const std::string& dir, const std::string& options) {
  Played p;
  std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  int status = -1;
  const std::string out = command_output("'" + bin_dir() + "/stream-probe' play '" + input +
                                             "' --seconds 5 --full-hd --service 1024 " + options + " --out '" + dir +
                                             "' 2>'" + dir + ".err'",
                                         &status);
  for (const quarn::Dictionary& line : quarn::testing::json_lines(out))
    if (line.count("threads_left")) p.summary = line;
  for (const quarn::Dictionary& t : quarn::testing::json_lines(read_text(dir + "/timing.jsonl")))
    if (*t.at("kind").string() == "video") {
      p.times.push_back(t.at("time").to_integer());
      p.shownUs.push_back(t.at("monotonic_us").to_integer());
    }
  return p;
}

TEST_F(TrickPlaySet, ARecordingPlaysAtTheRatesAndFromThePositionsAsked) {
  QUARN_ENTER_LAUNCHER_SET();
  const std::string home = BesideTheLauncherSet::home();
  std::string recorded;
  const quarn::Dictionary made = directRecording(10, &recorded);
  ASSERT_FALSE(made.empty()) << recorded;
  const std::string url = *made.at("res").string();
  ASSERT_EQ(url.rfind("http://", 0), 0u) << recorded;
  // The whole recording, for its own time stamps.
  const std::string whole = home + "/recording.ts";
  ASSERT_EQ(std::system(("'" + bin_dir() + "/stream-probe' fetch '" + url + "' --seconds 20 --out '" + whole +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // Its pictures in file order (a recording may hold the broadcast's loop, where the time
  // stamps go back), and sorted, to find a picture's time among them.
  const std::vector<int64_t> recording = pictureTimes(whole);
  ASSERT_GT(recording.size(), 100u) << "a 10 s recording";
  std::vector<int64_t> sorted = recording;
  std::sort(sorted.begin(), sorted.end());
  // Where in the recording a picture of this time is, in seconds from its first.
  auto secondsIn = [&](int64_t t) {
    const auto at = std::find(recording.begin(), recording.end(), t);
    return at == recording.end() ? -1.0 : static_cast<double>(at - recording.begin()) * 1001 / 30000;
  };

  quarn::testing::Xvfb x;
  ASSERT_TRUE(x.ok());
  setenv("QUARN_AUDIO_SINK", "null", 1);
  // Every case on the recording's URL, as a player asks the server for it (a seek: from a
  // position); the server sends it faster than it plays, so a faster rate finds it there.
  struct Case {
    const char* name;
    std::string options;
    uint32_t rate;       // the rate in force afterwards (tenths)
    int offsetSeconds;   // where the play starts in the recording
  } cases[] = {
      {"normal speed", "", 10, 0},
      {"one and a half times", "--rate 15", 15, 0},
      {"twice", "--rate 20", 20, 0},
      {"a rate the audio cannot take is refused", "--rate 30", 10, 0},
      {"a seek forward", "--offset 6", 10, 6},
      {"a seek back", "--offset 2", 10, 2},
  };
  for (const Case& c : cases) {
    const Played p = play(url, home + "/trick", c.options);
    ASSERT_FALSE(p.summary.empty()) << c.name << read_text(home + "/trick.err");
    ASSERT_GT(p.times.size(), 20u) << c.name;
    EXPECT_EQ(p.summary.at("rate").to_integer(), c.rate) << c.name;
    // Where the play starts: within a second (a GOP and the server's time index) of the
    // position asked, the recording's start when none is.
    const double startS = secondsIn(p.times.front());
    ASSERT_GE(startS, 0) << c.name << ": the first picture is none of the recording's";
    EXPECT_NEAR(startS, c.offsetSeconds, 1.0) << c.name;
    // The pictures' time stamps against the clock, from the second on (after the rate is set).
    size_t from = 0;
    while (from < p.shownUs.size() && p.shownUs[from] - p.shownUs.front() < 1000000) ++from;
    ASSERT_LT(from + 10, p.times.size()) << c.name;
    const double stream = static_cast<double>(p.times.back() - p.times[from]) / kTicksPerMs;
    const double clock = static_cast<double>(p.shownUs.back() - p.shownUs[from]) / 1000;
    std::fprintf(stderr, "%s: from %.2f s, %.0f ms of the recording in %.0f ms, position %lld ms\n", c.name, startS,
                 stream, clock, static_cast<long long>(p.summary.at("position_ms").to_integer()));
    EXPECT_NEAR(stream / clock, c.rate / 10.0, 0.15 * c.rate / 10.0) << c.name;
    // The AV player's position: the seek's, and what played since, within a second and a half
    // (it follows the clock reference, which runs ahead of the pictures).
    const double played = static_cast<double>(p.times.back() - p.times.front()) / kTicksPerMs;
    if (c.offsetSeconds > 0) {
      EXPECT_NEAR(static_cast<double>(p.summary.at("position_ms").to_integer()), c.offsetSeconds * 1000 + played, 1500)
          << c.name;
    }
    // Every picture shown is the recording's.
    for (int64_t t : p.times)
      ASSERT_TRUE(std::binary_search(sorted.begin(), sorted.end(), t)) << c.name << ": no picture at " << t;
  }

  // Frame steps: a skip decode run of five steps 300 ms apart, then normal play.
  const Played p = play(url, home + "/steps", "--step 5");
  ASSERT_GT(p.times.size(), 10u);
  // Each step shows the one picture that comes next, and never more. The stream flows on
  // through the run (the stream player has no playback mode of its own to hold it), in bursts of
  // its transport, so a step can pass before the next picture comes and show none.
  ASSERT_TRUE(p.summary.count("steps") && p.summary.at("steps").array());
  const quarn::Array& steps = *p.summary.at("steps").array();
  ASSERT_EQ(steps.size(), 5u);
  // Counted as the steps go: a picture that a slow decode (an instrumented build) shows after
  // the next step was asked counts in that step's span, so no more pictures than steps so far.
  // The first step's span also holds the pictures the output had queued before the step mode
  // took hold (a few, when the decode runs ahead on a quiet machine): the count runs from the
  // second step on.
  int shown = 0, asked = 0, first = -1;
  for (const quarn::Value& n : steps) {
    if (first < 0) {
      first = static_cast<int>(n.to_integer());
      continue;
    }
    shown += static_cast<int>(n.to_integer());
    EXPECT_LE(shown, ++asked) << "the steps showed more pictures than were asked: "
                              << quarn::to_json(p.summary.at("steps"));
  }
  EXPECT_GE(shown + first, 1) << "no step showed a picture";
  for (int64_t t : p.times) ASSERT_TRUE(std::binary_search(sorted.begin(), sorted.end(), t));
  unsetenv("QUARN_AUDIO_SINK");
}

}  // namespace
