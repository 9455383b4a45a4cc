// Reservation requests through the recorder's queue, the adaptor's timers with the wake-up
// and their re-arming after a clock step, on the injected clock (no tuner needed).
#include <cstring>

#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/models/live/tests/live_fixture.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recScheduler/rec_timer.h"
#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/models/recorder/tests/recorder_fixture.h"

namespace rec_test {
namespace {

constexpr uint16_t kService = 0x0400;

std::vector<RecSchedWakeRequest> wakes() {
  RecSchedWakeRequest buf[64];
  const uint32_t n = rec_sched_adaptor_wake_requests(buf, 64);
  return std::vector<RecSchedWakeRequest>(buf, buf + std::min<uint32_t>(n, 64));
}

// Whether a running timer has about that many seconds left.
bool timer_near(int64_t seconds, int64_t tolerance = 3) {
  for (uint32_t id = kRecTimerFirstId; id <= kRecTimerLastId; ++id) {
    const int64_t r = rec_timer_remaining(id);
    if (r >= 0 && r >= seconds - tolerance && r <= seconds + tolerance) return true;
  }
  return false;
}

class RecorderRequests : public RecorderHarness {
 protected:
  void SetUp() override {
    RecorderHarness::SetUp();
    lists_wave() = 1;
    lists().set(0x7FE1, 0x7FE1, 557, 1, {{kService, 1, "\x1b\x24\x42\x25\x46"}});
  }
};

TEST_F(RecorderRequests, EveryRequestKindWithItsReplyWakeUpAndClockStep) {
  if (getenv("REC_LOG")) RecSchedLog_SetLevel(3);
  start_recorder();
  const uint32_t key = DRTPF_Model_Recorder_Compose(1, kService);
  const int64_t start = now() + 3600, end = start + 600;
  _event_t r{};

  // Add: the new id comes back; the select-channel timer wakes the machine at start - 300.
  ASSERT_TRUE(request(M_RECORDER_REQUEST_ADD_TIMER_RESERVATION, &r, key, start, end, 0));
  EXPECT_EQ(r.params[0], 0u);
  const uint32_t id = static_cast<uint32_t>(r.params[1]);
  EXPECT_NE(id, 0u);
  auto w = wakes();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back().enable, 1u);
  EXPECT_EQ(w.back().time, start - 300);
  EXPECT_TRUE(live_test::eventually([] { return timer_near(3600 - 15); }, 2000));

  // An overlapping add is refused with service, no event and the source.
  ASSERT_TRUE(request(M_RECORDER_REQUEST_ADD_TIMER_RESERVATION, &r, key, start + 60, end + 60, 0));
  EXPECT_EQ(r.params[0], DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP);
  EXPECT_EQ(r.params[1], kService);
  EXPECT_EQ(r.params[2], 0xFFFFFFFFu);
  EXPECT_EQ(r.params[3], 1u);

  // Modify moves it; the wake-up follows.
  ASSERT_TRUE(request(M_RECORDER_REQUEST_MODIFY_RESERVATION, &r, key, start + 1200, end + 1200, 0, id));
  EXPECT_EQ(r.params[0], 0u);
  EXPECT_EQ(wakes().back().time, start + 1200 - 300);
  EXPECT_TRUE(timer_near(3600 + 1200 - 15));

  // The host clock steps 1,000 s forward (a late time sync): the timer is re-armed to its
  // reservation's time, without any date notice.
  const int64_t select_at = start + 1200 - 15;
  pmo_clock_set_utc(now() - PMO_TIME_JST_OFFSET + 1000);
  EXPECT_TRUE(live_test::eventually([&] { return timer_near(select_at - now()); }, 5000));
  // A later date notice re-arms as well (a step back this time).
  pmo_clock_set_utc(now() - PMO_TIME_JST_OFFSET - 500);
  _event_t date;
  drtpfevent_initialize(&date, NOTIFY_DATE_UPDATED_FOR_REC, 0, 0, 0, 0, 0, 0, 0);
  drtpfevent_post(gRecorderQueue.load(), date);
  EXPECT_TRUE(live_test::eventually([&] { return timer_near(select_at - now()); }, 5000));

  // The saved list holds it; cancel empties it and disables the wake-up.
  uint32_t count = 0;
  EXPECT_EQ(DRTPF_Model_Recorder_GetListCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(request(M_RECORDER_REQUEST_CANCEL_RESERVATION, &r, id));
  EXPECT_EQ(r.params[0], 0u);
  EXPECT_EQ(wakes().back().enable, 0u);
  EXPECT_EQ(DRTPF_Model_Recorder_GetListCount(&count), 0u);
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(request(M_RECORDER_REQUEST_CANCEL_RESERVATION, &r, id));
  EXPECT_NE(r.params[0], 0u);

  // Recording requests from the media-server back end.
  RecRequest* rr = DRTPF_Model_Recorder_AllocateRecRequest();
  ASSERT_NE(rr, nullptr);
  struct Case {
    uint32_t recClass;
    uint16_t service;
    uint32_t result;
  } cases[] = {
      {4, kService, 0x80000001},  // no such class
      {2, 0x0999, 0x80000001},    // not in the channel list
      {2, kService, 0},           // a timer reservation
  };
  for (const Case& c : cases) {
    RecRequest_Initialize(rr, kReservationIdNone, c.recClass, 1, c.service, -1,
                          static_cast<int32_t>(now() + 7200), static_cast<int32_t>(now() + 7800), 0, 0,
                          0, 0, "t", 1, "label", 5, 0, 0, 1, nullptr, 0, 0);
    ASSERT_TRUE(request(M_RECORDER_REQUEST_ADD_RESERVATION_EX, &r, reinterpret_cast<uintptr_t>(rr)));
    EXPECT_EQ(r.params[0], c.result) << c.recClass << " " << c.service;
    EXPECT_EQ(r.params[1], reinterpret_cast<uintptr_t>(rr));
  }
  // The added one carries the channel's network and stream ids and is cancelled by id.
  ReservationInfo* copy = nullptr;
  ASSERT_EQ(DRTPF_Model_Recorder_CreateCopiedReservationList(&copy, &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(copy[0].xsrsInfo.networkId, 0x7FE1);
  EXPECT_EQ(copy[0].reservationId, rr->reservationId);
  EXPECT_EQ(std::string(copy[0].xsrsInfo.label), "label");
  std::free(copy);
  ASSERT_TRUE(request(M_RECORDER_REQUEST_CANCEL_RESERVATION_EX, &r, rr->reservationId));
  EXPECT_EQ(r.params[0], 0u);
  DRTPF_Model_Recorder_FreeRecRequest(rr);

  // More than 100 ids for a later cancel are refused.
  std::vector<uint32_t> ids(101, 1);
  EXPECT_EQ(DRTPF_Model_Recorder_SetReservationIdsForCancel(ids.data(), 101), 0x80000001u);
}

TEST_F(RecorderRequests, DisabledRecorderAnswersAtOnce) {
  DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(1);
  std::string err;
  quarn::probe::LiveHarness::Options o;
  o.recorder = true;
  ASSERT_TRUE(harness_.start([](const _event_t&) {}, &err, o)) << err;
  install_list_peers();
  ASSERT_TRUE(live_test::eventually([] { return recorder_model_disabled() == 1; }, 5000));
  // More requests than the queue has slots: every one is answered, refused.
  for (int i = 0; i < 25; ++i) {
    _event_t r{};
    ASSERT_TRUE(request(M_RECORDER_REQUEST_CANCEL_RESERVATION, &r, 1, 0, 0, 0, 0, 3000)) << i;
    EXPECT_EQ(r.params[0], 0x80000002u);
  }
  DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(0);
}

// The watched service comes from the live player's current event, with the player's result.
TEST_F(RecorderRequests, TheWatchedServiceIsTheLivePlayers) {
  start_recorder();
  uint16_t service = 0xFFFF;
  const DtvCurrentEventInfo* info = nullptr;
  const uint32_t player = DRTPF_Model_DtvPlayer_GetCurrentEventInfo(&info);
  const uint16_t watched = player == 0 && info ? info->service_id : 0;
  if (player == 0) DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo();
  EXPECT_EQ(DRTPF_Model_Recorder_GetWatchCurrentServiceId(&service), player);
  EXPECT_EQ(service, watched);
  EXPECT_EQ(DRTPF_Model_Recorder_GetWatchCurrentServiceId(nullptr), player) << "no out";
}

}  // namespace
}  // namespace rec_test
