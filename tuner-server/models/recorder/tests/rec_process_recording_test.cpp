// Recording in the running tuner server: a reservation made with rec-client records on the
// simulated tuner, and its title's stream file opens in ffprobe.
#include <gtest/gtest.h>

#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

TEST(RecProcessRecording, AReservationMadeWithRecClientRecordsItsTitle) {
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  rec_test::ProcessTitle t;
  ASSERT_TRUE(rec_test::record_short_title(p, &t, &error)) << error << p.log();
  const rec_test::Probe probe = rec_test::probe(t.file);
  EXPECT_TRUE(probe.video && probe.audio) << t.file;
  EXPECT_NEAR(probe.duration, t.length, 1.5);
  std::printf("uid %u length %.1f probe %.2f\n", t.uid, t.length, probe.duration);
}

}  // namespace
