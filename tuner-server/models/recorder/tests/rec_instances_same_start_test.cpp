// Two timer reservations that start at the same instant, reserved through instance 0 while
// quarn-server -p 0 and -p 1 run beside UsbOstraDriver on one fast test clock: the nearest goes
// to instance 1 at its selection and instance 0 records the other, so both recorders set up and
// start their recording on the one simulated tuner within the same moment. Both record: two
// finished titles under two unique ids, one of each service, each playable (ffprobe) and named
// after a programme its service broadcast, and no recorder reports a failed start.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/foundation/json_read.h"
#include "tools/tsgen/broadcast.h"
#include "tuner-server/models/recorder/recScheduler/reservation_info.h"
#include "tuner-server/models/recorder/tests/broadcast_programmes.h"
#include "tuner-server/models/recorder/tests/instances_client.h"
#include "tuner-server/models/recorder/tests/process_recording.h"
#include "tuner-server/models/recorder/tests/saved_lists.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_options.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

using rec_test::find;
using rec_test::list_of;
using rec_test::reserve;

TEST(RecInstancesSameStart, TwoReservationsStartingAtTheSameInstantBothRecord) {
  ASSERT_EQ(pmo_libinit(), 0);
  rec_test::ProcessRecorder p;
  std::string error;
  ASSERT_TRUE(p.start(&error)) << error << p.log();
  picojson::value map;
  ASSERT_TRUE(quarn::json_parse(quarn::testing::read_text(p.home() + "/broadcast/channels.json"), &map));
  int64_t generated = 0;
  ASSERT_TRUE(quarn::tsgen::parse_time(map.get("jst_start").to_str(), generated));
  const int64_t seconds = int64_t(map.get("seconds").get<double>());
  ASSERT_TRUE(rec_test::save_instance_lists(1));
  rec_test::SecondInstance server1(p.clock());
  ASSERT_GT(server1.pid, 0);
  TunerIFProxy_SetStartOptions(2, 1);
  auto log1 = [&] { return server1.log(); };

  std::vector<ReservationInfo> list0, list1;
  ASSERT_TRUE(quarn::testing::wait_for(
      [&] { return TunerIFProxyClient_GetBriscaNum() == 2 && list_of(0, &list0) && list_of(1, &list1); }, 30))
      << p.log() << log1();

  // The same start and end, two services of one channel: selected 15 s before the start, both
  // start their recordings 5 s before it.
  const int64_t s = p.now() + 30, e = s + rec_test::kShortestReservation;
  const uint32_t first = reserve(s, e, 0x0400);
  const uint32_t second = reserve(s, e, 0x0401);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  bool handed = false;
  std::vector<rec_test::StoredTitle> titles;
  const bool done = quarn::testing::wait_for([&] {
    if (!list_of(0, &list0) || !list_of(1, &list1)) return false;
    const ReservationInfo* r = find(list0, first);
    if (r && r->briscaXNo == 1) handed = true;
    titles = rec_test::stored_titles(p);
    return list0.empty() && list1.empty() && titles.size() == 2 && titles[0].finished && titles[1].finished;
  }, int((e - p.now()) / p.rate()) + 30);
  TunerIFProxyClient_Reset();
  TunerIFProxy_SetStartOptions(0, 1);
  const std::string log0 = p.log(), log_1 = log1();
  EXPECT_TRUE(handed) << log0 << log_1;
  ASSERT_TRUE(done) << list0.size() << " " << list1.size() << " reservations, " << titles.size() << " titles\n"
                    << log0 << log_1;
  EXPECT_EQ(log0.find("StartRecording failed"), std::string::npos) << log0;
  EXPECT_EQ(log_1.find("StartRecording failed"), std::string::npos) << log_1;
  std::set<uint32_t> services;
  for (const auto& t : titles) {
    SCOPED_TRACE(t.title.file);
    services.insert(t.service);
    const rec_test::Probe pr = rec_test::probe(t.title.file);
    EXPECT_TRUE(pr.video && pr.audio);
    // 60 s of the fast clock from 5 s before the start: about 6.5 s of stream.
    EXPECT_GT(pr.duration, 4.0);
    // Named after a programme of its own service (each server reads the programme of the
    // stream it records).
    const rec_test::StoredProgramme got =
        rec_test::stored_programme(p.title_dir() + "/" + std::to_string(t.title.uid) + ".rec");
    bool named = false;
    for (const quarn::tsgen::Programme& on : rec_test::present_between(generated, generated + seconds, uint16_t(t.service)))
      named = named || on.name == got.title;
    EXPECT_TRUE(named) << "service " << t.service << " recorded as \"" << got.title << "\"";
  }
  EXPECT_NE(titles[0].title.uid, titles[1].title.uid);
  EXPECT_EQ(services, (std::set<uint32_t>{0x0400, 0x0401}));
  p.stop();
  pmo_clock_release();
  pmo_runtime_reset();
}

}  // namespace
