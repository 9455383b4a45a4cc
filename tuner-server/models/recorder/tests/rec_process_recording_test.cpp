// Recording in the running tuner server: a reservation made with rec-client records on the
// simulated tuner, and its title's stream file opens in ffprobe.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tuner-server/models/recorder/tests/process_recording.h"

namespace {

TEST(RecProcessRecording, AReservationMadeWithRecClientRecordsItsTitle) {
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  // Shorter than a reservation may be: refused as one that cannot be set, nothing listed.
  std::string raw;
  EXPECT_EQ(rec_test::reserve(p, p.now() + 15, p.now() + 45, &raw), 0u);
  EXPECT_NE(raw.find("\"result\":2147614728"), std::string::npos) << raw;
  const auto listed = p.answer("list");
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->get("reservations").get<picojson::array>().empty());
  rec_test::ProcessTitle t;
  ASSERT_TRUE(rec_test::record_short_title(p, &t, &error)) << error << p.log();
  // The index lists it with the length recorded; ffprobe finds video and audio that long.
  uint32_t length = 0, service = 0;
  EXPECT_TRUE(p.index_title(t.uid, &length, &service));
  EXPECT_EQ(length, uint32_t(t.length));
  EXPECT_EQ(service, 0x0400u);
  const rec_test::Probe probe = rec_test::probe(t.file);
  EXPECT_TRUE(probe.video && probe.audio) << t.file;
  EXPECT_NEAR(probe.duration, t.length, 1.5);
}

// quarn-server killed with SIGKILL while it records: the driver records on until the next run
// stops what its previous run left recording, so that title is finished with the length
// recorded; the reservation, still in the saved list, records its rest as a second title.
TEST(RecProcessRecording, AKillDuringARecordingLeavesAFinishedTitleAndTheRestRecordsAfterTheRestart) {
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  // Long enough that its end stays more than 30 s (of the server's clock) ahead after the
  // restart: 11 s of real time, the restart coming about 5 s in (the recording's start, 3 s of
  // it and the restart), which leaves 5 s of real time to spare.
  const int64_t start = p.now() + 20, end = start + 110;
  std::string raw;
  const uint32_t id = rec_test::reserve(p, start, end, &raw);
  ASSERT_NE(id, 0u) << raw;
  struct stat st{};
  std::vector<rec_test::StoredTitle> titles;
  ASSERT_TRUE(quarn::testing::wait_for([&] {
    titles = rec_test::stored_titles(p);
    return titles.size() == 1 && !titles[0].finished && stat(titles[0].title.file.c_str(), &st) == 0 &&
           st.st_size > 0;
  }, 30)) << p.log();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  p.kill_server();
  ASSERT_TRUE(p.start_server(&error)) << error << p.log();

  const int seconds = int((end - p.now()) / p.rate()) + 30;
  const bool done = quarn::testing::wait_for([&] {
    titles = rec_test::stored_titles(p);
    if (titles.size() != 2 || !titles[0].finished || !titles[1].finished || !p.index_title(titles[0].title.uid) ||
        !p.index_title(titles[1].title.uid))
      return false;
    const auto v = p.answer("list");
    return v && v->get("reservations").is<picojson::array>() && v->get("reservations").get<picojson::array>().empty();
  }, seconds);
  // The index of the restarted server lists both, with the lengths recorded.
  std::vector<uint32_t> listed_lengths;
  for (const rec_test::StoredTitle& t : titles) {
    uint32_t length = 0;
    listed_lengths.push_back(p.index_title(t.title.uid, &length) ? length : 0xFFFFFFFFu);
  }
  const std::string log = p.log();
  p.stop();
  ASSERT_TRUE(done) << titles.size() << " titles\n" << log;
  EXPECT_NE(log.find("a recording of a previous run is still running: stopped"), std::string::npos) << log;
  for (size_t i = 0; i < titles.size(); i++) {
    const rec_test::StoredTitle& t = titles[i];
    SCOPED_TRACE("title " + std::to_string(t.title.uid));
    EXPECT_EQ(listed_lengths[i], uint32_t(t.title.length));
    const rec_test::Probe probe = rec_test::probe(t.title.file);
    EXPECT_TRUE(probe.video && probe.audio);
    EXPECT_GT(t.title.length, 0);
    EXPECT_NEAR(probe.duration, t.title.length, 1.5);
  }
  EXPECT_NE(titles[0].title.uid, titles[1].title.uid);
}

}  // namespace
