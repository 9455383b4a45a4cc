// bdav-probe packetize as a user runs it: its clip and its lines for a recording with DITs, its
// events at the pause position and the split point.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disc-writer/bdav/testing/recording.h"
#include "platform/foundation/json_read.h"
#include "tools/bdav-probe/tests/probe_run.h"
#include "tools/testing/testing.h"

namespace {

using bdav_probe_test::ProbeRun;

TEST(BdavProbe, PacketizeWritesTheClipWithItsBlocksAndDiscontinuities) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 3;
  spec.dit_at = {400, 1500};
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::string in = quarn::testing::home() + "/dits.ts";
  ASSERT_TRUE(bdav_probe_test::write_file(in, r.packets));
  const ProbeRun run = bdav_probe_test::packetize(in, "--chunk 6016");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_FALSE(run.final_line.is<picojson::null>()) << run.output;
  const std::vector<uint8_t> clip = quarn::testing::read_bytes(run.clip);
  EXPECT_EQ(run.final_line.get("bytes").get<double>(), double(clip.size()));
  EXPECT_EQ(run.final_line.get("packets").get<double>(), double(clip.size() / 192));
  EXPECT_EQ(clip.size() % 6144, 0u);
  // Every recorded packet, then the null packets that fill the last unit.
  EXPECT_EQ(run.final_line.get("null_packets").get<double>(), double(clip.size() / 192 - r.count()));
  double blocks = 0;
  for (const picojson::value& b : run.lines("block")) blocks += b.get("bytes").get<double>();
  EXPECT_EQ(blocks, double(clip.size()));
  // Both DITs counted, each at its first packet's progress time, once.
  const std::vector<picojson::value> dits = run.lines("dit");
  ASSERT_EQ(dits.size(), 2u) << run.output;
  const picojson::array& times = run.final_line.get("dit_times").get<picojson::array>();
  ASSERT_EQ(times.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(times[i].get<double>(), dits[i].get("dit").get<double>());
    const size_t packet = spec.dit_at[i] + 2 * i;  // the pairs before it moved it on
    EXPECT_EQ(times[i].get<double>(), double(bdav_probe_test::ats(clip, packet) - bdav_probe_test::ats(clip, 0)));
  }
  EXPECT_TRUE(run.lines("event").empty());
}

TEST(BdavProbe, EventsAreAnsweredFromTheMainThread) {
  bdav_testing::RecordingSpec spec;
  spec.seconds = 3;
  const bdav_testing::Recording& r = bdav_testing::make_recording(spec);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const std::string in = quarn::testing::home() + "/rec.ts";
  ASSERT_TRUE(bdav_probe_test::write_file(in, r.packets));
  const ProbeRun whole = bdav_probe_test::packetize(in, "--chunk 188000");
  ASSERT_EQ(whole.status, 0) << whole.output;
  const std::vector<uint8_t> all = quarn::testing::read_bytes(whole.clip);
  // The pause position stops the clip before the chunk that would pass it; the event's time is
  // where the next disc begins: the first packet not written.
  const ProbeRun stopped = bdav_probe_test::packetize(in, "--chunk 188000 --pause 400000 --stop-at-event");
  ASSERT_EQ(stopped.status, 0) << stopped.output;
  const std::vector<picojson::value> pause = stopped.lines("event");
  ASSERT_EQ(pause.size(), 1u) << stopped.output;
  EXPECT_EQ(pause[0].get("event").get<std::string>(), "0x80080BBE");
  const std::vector<uint8_t> clip = quarn::testing::read_bytes(stopped.clip);
  ASSERT_GT(clip.size(), 0u);
  EXPECT_LE(clip.size(), 400000u);
  EXPECT_EQ(clip.size() % 196608, 0u);
  EXPECT_TRUE(std::equal(clip.begin(), clip.end(), all.begin()));
  EXPECT_EQ(pause[0].get("time").get<double>(),
            double(bdav_probe_test::ats(all, clip.size() / 192) - bdav_probe_test::ats(all, 0)));
  // A split point every second goes on: the clip is the recording whole.
  const ProbeRun split = bdav_probe_test::packetize(in, "--chunk 188000 --split 27000000");
  ASSERT_EQ(split.status, 0) << split.output;
  const std::vector<picojson::value> splits = split.lines("event");
  ASSERT_GE(splits.size(), 2u) << split.output;
  for (const picojson::value& e : splits) EXPECT_EQ(e.get("event").get<std::string>(), "0x80080B90");
  EXPECT_EQ(quarn::testing::read_bytes(split.clip).size() / 192 - split.final_line.get("null_packets").get<double>(),
            double(r.count()));
}

}  // namespace
