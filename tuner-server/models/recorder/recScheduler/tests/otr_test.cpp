// One-touch recording: of the present programme, of the following one, without a programme;
// refusals; a due reservation stops it with error 13; user stops near an automatic stop.
#include <gtest/gtest.h>

#include <cstring>

#include "tuner-server/models/recorder/recScheduler/otr_info.h"
#include "tuner-server/models/recorder/recScheduler/tests/scheduler_double.h"

namespace resv_test {
namespace {

constexpr int32_t kStartOfTest = 1797102000;  // 2026-12-12 19:00:00 Japan time

int32_t now() { return static_cast<int32_t>(pmo_time_getsystem()); }

struct Air {
  RecSchedEpgEvent present{}, following{};
  bool known = true;
  bool recorderRefuses = false;  // the recorder's checks refuse the start
  std::vector<uint32_t> otrStarts;  // event ids
  std::vector<uint32_t> detectEnd;
};
Air& air() {
  static Air a;
  return a;
}

uint32_t PfEvent(uint8_t, uint16_t, RecSchedEpgEvent* p, RecSchedEpgEvent* f) {
  if (!air().known) return 1;
  *p = air().present;
  *f = air().following;
  return 0;
}
uint32_t LatestPf(uint16_t, RecSchedEpgEvent* p, RecSchedEpgEvent* f) { return PfEvent(0, 0, p, f); }
uint32_t CurrentRec(uint16_t, RecSchedEpgEvent* e) {
  *e = air().present;
  return air().known ? 0 : 1;
}
uint32_t OtrStart(uint32_t event_id, uint32_t, const char*, uint32_t, uint8_t) {
  air().otrStarts.push_back(event_id);
  return air().recorderRefuses ? 0x80000002 : 0;
}
uint32_t DetectEnd(uint32_t on) {
  air().detectEnd.push_back(on);
  return 0;
}

RecSchedEpgEvent event(uint16_t id, int32_t start, int32_t duration) {
  RecSchedEpgEvent e{};
  e.startTime = start;
  e.duration = duration;
  e.serviceId = 0x400;
  e.eventId = id;
  e.videoComponentType = e.audioComponentType = 0xFFFF;
  return e;
}

class Otr : public ::testing::Test {
 protected:
  void SetUp() override {
    start_scheduler_test(kStartOfTest - PMO_TIME_JST_OFFSET);
    ASSERT_FALSE(HasFatalFailure());
    air() = Air{};
    air().present = event(0x10, now() - 600, 1800);
    air().following = event(0x11, now() + 1200, 1800);
    host_ = host_interface();
    host_.GetEpgPfEvent = PfEvent;
    host_.GetLatestRecEpgPfEvent = LatestPf;
    host_.GetCurrentRecEpgEvent = CurrentRec;
    host_.RequestOtrStart = OtrStart;
    host_.RequestDetectEventEnd = DetectEnd;
    ASSERT_EQ(RecScheduler_Initialize(nullptr, 100, &host_), 0u);
    ASSERT_EQ(RecScheduler_LoadRecReservationList(), 0u);
  }
  void TearDown() override { end_scheduler_test(); }
  void advance(int64_t seconds) {
    tick(seconds);
    deliver();
  }
  static TimerSet last_timer(uint32_t type) {
    std::lock_guard<std::mutex> lock(d().mutex);
    for (auto it = d().timersSet.rbegin(); it != d().timersSet.rend(); ++it)
      if (it->type == type) return *it;
    return {0, 0, 0, 0};
  }
  static void finalized() {
    RecSchedRecorderNotification r{1, {0, 0, 0}};
    RecScheduler_RecorderNotify(&r);
  }

  RecSchedulerHostInterface host_{};
};

// The present programme: stopped 2 s after its end unless it runs longer.
TEST_F(Otr, PresentProgrammeStopsAfterItsEnd) {
  ASSERT_EQ(RecScheduler_StartRecImmediately(1, 0x400, 0x10, nullptr, 0), kRecOtrStarted);
  EXPECT_EQ(air().otrStarts, std::vector<uint32_t>{0x10});
  EXPECT_TRUE(RecScheduler_IsNowOnOtrProcess());
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_OTR).seconds, 1202u);
  int32_t type = 0;
  uint32_t remaining = 0, stopping = 1;
  ASSERT_EQ(RecScheduler_GetOtrTimer(&type, &remaining, &stopping), 0u);
  EXPECT_EQ(type, RecOtrTimerType_CURRENT_EVENT);
  EXPECT_EQ(remaining, 1200u);
  EXPECT_EQ(stopping, 0u);
  // A second one-touch recording is refused while this one runs.
  EXPECT_EQ(RecScheduler_StartRecImmediately(1, 0x400, 0x10, nullptr, 0), kRecOtrRefused);

  // The programme is extended by 5 minutes: the timer follows.
  air().present.duration = 1800 + 300;
  advance(1202);
  EXPECT_EQ(d().recStops, 0);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_OTR).seconds, 300u);
  // A user stop is refused within 2 s of that end.
  advance(299);
  EXPECT_EQ(RecScheduler_StopRecImmediately(), kRsvRefused);
  advance(1);
  EXPECT_EQ(d().recStops, 1);
  finalized();
  EXPECT_FALSE(RecScheduler_IsNowOnOtrProcess());
}

TEST_F(Otr, FollowingOpenAndNoProgramme) {
  struct Case {
    const char* name;
    uint32_t event;
    int32_t presentDuration;
    uint32_t timer;  // 0: none
    int32_t type;
    uint32_t remaining;
  } cases[] = {
      {"following programme", 0x11, 1800, 1200 + 1800 + 2, RecOtrTimerType_CURRENT_EVENT, 0xFFFFFFFF},
      {"present with an open end", 0x10, -1, 60, RecOtrTimerType_CURRENT_EVENT, 0},
      {"no programme", kReservationEventNone, 1800, 0, RecOtrTimerType_INFINITE, kOtrWaitInfinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecScheduler_Clear();
    reset_double();
    air().present.duration = c.presentDuration;
    ASSERT_EQ(RecScheduler_StartRecImmediately(1, 0x400, c.event, nullptr, 0), kRecOtrStarted);
    EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_OTR).seconds, c.timer);
    int32_t type = 0;
    uint32_t remaining = 0, stopping = 0;
    ASSERT_EQ(RecScheduler_GetOtrTimer(&type, &remaining, &stopping), 0u);
    EXPECT_EQ(type, c.type);
    if (c.remaining != 0xFFFFFFFF) EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(RecScheduler_StopRecImmediately(), 0u);
    finalized();
    EXPECT_FALSE(RecScheduler_IsNowOnOtrProcess());
  }
  // A programme that is neither present nor following is refused.
  EXPECT_EQ(RecScheduler_StartRecImmediately(1, 0x400, 0x33, nullptr, 0), kRecOtrRefused);
  EXPECT_FALSE(RecScheduler_IsNowOnOtrProcess());
}

// The recorder refuses the start (its volume, title-count or service check): nothing runs, no
// timer is armed, and the scheduler's own report carries no error type of its own.
TEST_F(Otr, RecorderRefusalLeavesNoRecording) {
  air().recorderRefuses = true;
  EXPECT_EQ(RecScheduler_StartRecImmediately(1, 0x400, 0x10, nullptr, 0), kRecOtrRefused);
  EXPECT_EQ(air().otrStarts, std::vector<uint32_t>{0x10});
  EXPECT_FALSE(RecScheduler_IsNowOnOtrProcess());
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_OTR).seconds, 0u);
  ASSERT_EQ(d().errors.size(), 1u);
  EXPECT_EQ(d().errors[0].type, 0u);
  EXPECT_EQ(d().errors[0].situation, 1u);
  EXPECT_EQ(d().errors[0].reservationId, kReservationIdNone);
  // Once the recorder accepts, a start goes through.
  air().recorderRefuses = false;
  EXPECT_EQ(RecScheduler_StartRecImmediately(1, 0x400, 0x10, nullptr, 0), kRecOtrStarted);
  EXPECT_TRUE(RecScheduler_IsNowOnOtrProcess());
}

// A reservation due within 30 s refuses a start (error 14); one that becomes due stops the
// running recording with error 13 and then records.
TEST_F(Otr, ReservationsComeFirst) {
  RecScheduler_AddTimerReservation(1, 0x401, now() + 30, now() + 600, 0, 0, nullptr, nullptr, 0);
  EXPECT_EQ(RecScheduler_StartRecImmediately(1, 0x400, kReservationEventNone, nullptr, 0), kRecOtrReservationNear);
  ASSERT_FALSE(d().errors.empty());
  EXPECT_EQ(d().errors.back().type, uint32_t(REC_ERR_NOTIFY_TYPE_REC_RSRV_START));
  EXPECT_EQ(d().errors.back().reservationId, kReservationIdNone);
  RecScheduler_Clear();
  reset_double();

  ASSERT_EQ(RecScheduler_StartRecImmediately(1, 0x400, kReservationEventNone, nullptr, 0), kRecOtrStarted);
  const int32_t s = now() + 120;
  RecScheduler_AddTimerReservation(1, 0x401, s, s + 600, 0, 0, nullptr, nullptr, 0);
  // Between 17 and 13 s before its start a user stop is refused.
  advance(s - 16 - now());
  EXPECT_EQ(RecScheduler_StopRecImmediately(), kRsvRefused);
  advance(1);  // the channel selection at start - 15
  ASSERT_FALSE(d().errors.empty());
  EXPECT_EQ(d().errors.back().type, uint32_t(REC_ERR_NOTIFY_TYPE_ON_REC_RESV));
  EXPECT_EQ(d().errors.back().situation, 2u);
  EXPECT_EQ(d().errors.back().reservationId, kOtrReservationId);
  EXPECT_EQ(d().recStops, 1);
  EXPECT_EQ(RecScheduler_DebugState(), RecReservationState_STOPPING_OTR);
  EXPECT_TRUE(d().tunerServices.empty());
  finalized();
  EXPECT_FALSE(RecScheduler_IsNowOnOtrProcess());
  EXPECT_EQ(d().tunerServices, std::vector<uint16_t>{0x401});
  EXPECT_EQ(RecScheduler_DebugState(), RecReservationState_SELECTING);
}

}  // namespace
}  // namespace resv_test
