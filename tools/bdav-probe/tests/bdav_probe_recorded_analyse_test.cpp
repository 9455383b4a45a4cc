// From outside, as a user runs it: quarn-server records a title of the test broadcast on the
// simulated tuner (192-byte packets with the tuner's arrival time stamps), and bdav-probe
// analyse reads it as the move would: its sequence and entry points are ffprobe's reading of
// the same file, and its video properties ffprobe's size and frame rate.
#include <gtest/gtest.h>

#include "tools/bdav-probe/tests/analyse_compare.h"
#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

using namespace analyse_compare;

TEST(RecordedTitle, AnalysedAsFfprobeReadsIt) {
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error;
  rec_test::ProcessTitle title;
  ASSERT_TRUE(rec_test::record_short_title(p, &title, &error)) << error << p.log();
  p.stop();

  const Reading r = analyse(title.file);
  ASSERT_EQ(r.status, 0);
  const auto runs = ffprobe_runs(title.file);
  ASSERT_EQ(runs.size(), 1u);
  expect_runs(r, runs);

  const VideoSize size = ffprobe_video(title.file, runs);
  ASSERT_EQ(r.videos.size(), 1u);
  EXPECT_EQ(field(r.videos[0], "width"), size.width);
  EXPECT_EQ(field(r.videos[0], "height"), size.height);
  // The BD frame-rate code of ffprobe's frame duration.
  const std::map<int64_t, int64_t> codes = {{3754, 1}, {3750, 2}, {3600, 3}, {3003, 4}, {1800, 6}, {1502, 7}};
  ASSERT_TRUE(codes.count(size.duration)) << size.duration;
  EXPECT_EQ(field(r.videos[0], "frame_rate"), codes.at(size.duration));
  EXPECT_GT(field(r.sequences[0], "rate"), 0);
}

}  // namespace
