// The reservation scheduler against a test double of its host interface, on the runtime's
// test clock with the real timer table and its task.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tuner-server/models/recorder/recScheduler/tests/scheduler_double.h"

namespace resv_test {
namespace {

// 2026-12-12 (Saturday) 19:00:00 Japan time.
constexpr int32_t kStartOfTest = 1797102000;

int32_t now() { return static_cast<int32_t>(pmo_time_getsystem()); }

class Scheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    start_scheduler_test(kStartOfTest - PMO_TIME_JST_OFFSET);
    ASSERT_FALSE(HasFatalFailure());
    host_ = host_interface();
  }
  void TearDown() override {
    RecScheduler_Finalize();
    rec_timer_stop();
    TunerIFProxyClient_Reset();
    start_options_reset();
    pmo_runtime_reset();
  }
  void start(bool load = true) {
    ASSERT_EQ(RecScheduler_Initialize(nullptr, 100, &host_), 0u);
    if (load && g_options.procnum == 0) {
      ASSERT_EQ(RecScheduler_LoadRecReservationList(), 0u);
    }
  }

  // Moves the clock on and lets the timer task make one pass, then hands every expiry to the
  // scheduler as the recorder task would.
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
  uint32_t add_timer(int32_t start, int32_t end, uint16_t service = 0x400, uint32_t repeat = 0,
                     uint32_t ignore = 0) {
    RecScheduler_AddTimerReservation(1, service, start, end, repeat, ignore, nullptr, nullptr, 0);
    EXPECT_FALSE(d().addResults.empty());
    return d().addResults.back() == 0 ? d().addIds.back() : 0;
  }
  void tuner_reply(uint32_t result) {
    RecSchedTunerNotification t{0, result, 1};
    RecScheduler_TunerNotify(&t);
  }
  void recorder(uint32_t kind, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    RecSchedRecorderNotification r{kind, {a, b, c}};
    RecScheduler_RecorderNotify(&r);
  }
  static uint32_t state() { return RecScheduler_DebugState(); }
  static uint32_t count() {
    uint32_t n = 0;
    RecScheduler_GetListCount(&n);
    return n;
  }
  static uint32_t err_count() {
    uint32_t n = 0;
    RecScheduler_GetErrListCount(&n);
    return n;
  }
  // Runs the nearest reservation from its channel selection (already requested) to REC.
  void to_recording(int32_t start) {
    ASSERT_EQ(state(), RecReservationState_SELECTING);
    tuner_reply(0);
    if (start - now() > 7) advance(start - 5 - now());
    ASSERT_EQ(state(), RecReservationState_STARTING_REC);
    recorder(0);
    ASSERT_EQ(state(), RecReservationState_REC);
  }

  RecSchedulerHostInterface host_{};
};

TEST_F(Scheduler, TenMinutesAheadSelectsAtStartMinus15WithNoticeAt330) {
  start();
  const int32_t s = now() + 600;
  ASSERT_NE(add_timer(s, s + 1800), 0u);
  const TimerSet main = last_timer(REC_TIMER_SCHED_TYPE_SELECT_CHANNEL);
  EXPECT_EQ(main.seconds, 585u);
  EXPECT_EQ(main.context, s - 300);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED).seconds, 270u);
  advance(270);
  EXPECT_EQ(d().events, std::vector<uint32_t>{10});
  advance(314);
  EXPECT_TRUE(d().tunerServices.empty());
  advance(1);
  ASSERT_EQ(d().tunerServices.size(), 1u);
  EXPECT_EQ(state(), RecReservationState_SELECTING);
  // Tuner ready 15 s ahead: the start timer waits 10 s (start - 5).
  tuner_reply(0);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_START_RECORDING).seconds, 10u);
  advance(10);
  EXPECT_EQ(d().recStarts, 1);
  recorder(0);
  // Nothing follows: the stop timer fires 2 s after the end (the recording began at start - 5).
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_STOP_RECORDING).seconds, 1807u);  // from start - 5
  advance(1807);
  EXPECT_EQ(d().recStops, 1);
  EXPECT_EQ(state(), RecReservationState_STOPPING_REC);
  recorder(1);
  EXPECT_EQ(state(), RecReservationState_IDLE);
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(err_count(), 0u);
  EXPECT_EQ(d().events, (std::vector<uint32_t>{10, 11, 12}));
  // Every change was announced after the lock, with a counter that only grows.
  ASSERT_FALSE(d().stateChanges.empty());
  for (size_t i = 1; i < d().stateChanges.size(); ++i)
    EXPECT_GT(d().stateChanges[i], d().stateChanges[i - 1]);
}

TEST_F(Scheduler, NearStartsSelectAtOnceAndANoticeComesAtOnceWithin330) {
  start();
  const int32_t s = now() + 300;
  add_timer(s, s + 600);
  EXPECT_EQ(d().events, std::vector<uint32_t>{10});
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED).id, 0u);
  RecScheduler_Clear();
  reset_double();
  add_timer(now() + 20, now() + 620);
  EXPECT_EQ(d().tunerServices.size(), 1u);
  EXPECT_EQ(state(), RecReservationState_SELECTING);
  // A tuner reply 6 s ahead of... here 20 s ahead: the start timer at start - 5.
  tuner_reply(0);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_START_RECORDING).seconds, 15u);
}

TEST_F(Scheduler, TunerReplyWithin7SecondsStartsAtOnce) {
  start();
  const int32_t s = now() + 600;
  add_timer(s, s + 600);
  advance(585);
  advance(9);  // the tuner answers 6 s before the start
  tuner_reply(0);
  EXPECT_EQ(d().recStarts, 1);
  EXPECT_EQ(state(), RecReservationState_STARTING_REC);
}

// The media server lists the nearest reservation as about to record from the channel selection
// and as recording from the recorder's start: every step that changes what it lists is
// announced with a counter that grew (the media server's StateChange event follows each), the
// recorder's start among them; a step that changes nothing listed announces nothing.
TEST_F(Scheduler, EveryChangeOfTheListedRecordingStateIsAnnounced) {
  start();
  const int32_t s = now() + 10;
  ASSERT_NE(add_timer(s, s + 60), 0u);  // within 20 s: the channel is selected at once
  ASSERT_EQ(state(), RecReservationState_SELECTING);
  struct Step {
    const char* what;
    std::function<void()> run;
    uint32_t state;
    bool announced;
  };
  const Step steps[] = {
      {"tuner ready 10 s ahead", [&] { tuner_reply(0); }, RecReservationState_WAIT_START_REC, false},
      {"start timer", [&] { advance(5); }, RecReservationState_STARTING_REC, true},
      {"recorder started", [&] { recorder(0); }, RecReservationState_REC, true},
      {"recorder started again", [&] { recorder(0); }, RecReservationState_REC, false},
      {"stop timer", [&] { advance(67); }, RecReservationState_STOPPING_REC, false},
      {"recorder finished", [&] { recorder(1); }, RecReservationState_IDLE, true},
  };
  for (const Step& step : steps) {
    const std::vector<uint32_t> before = d().stateChanges;
    step.run();
    EXPECT_EQ(state(), step.state) << step.what;
    uint32_t counter = 0;
    ASSERT_EQ(RecScheduler_GetStateUpdateId(&counter), 0u);
    if (!step.announced) {
      EXPECT_EQ(d().stateChanges, before) << step.what;
      continue;
    }
    ASSERT_GT(d().stateChanges.size(), before.size()) << step.what;
    EXPECT_EQ(d().stateChanges.back(), counter) << step.what;
    if (!before.empty()) {
      EXPECT_GT(counter, before.back()) << step.what;
    }
  }
  EXPECT_EQ(count(), 0u);
}

TEST_F(Scheduler, StopTimersAdjacentUndeterminedAndWithin3Seconds) {
  start();
  const int32_t s = now() + 10;
  add_timer(s, s + 600, 0x400);
  add_timer(s + 600, s + 1200, 0x401);
  to_recording(s);
  const int32_t at = now();
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_STOP_RECORDING).seconds, uint32_t(s + 600 - at - 3));
  // The recorder reports the start when the end is 3 s away: the stop follows at once.
  RecScheduler_Clear();
  reset_double();
  const int32_t s2 = now() + 5;
  add_timer(s2, s2 + 60);
  tuner_reply(0);
  ASSERT_EQ(state(), RecReservationState_STARTING_REC);
  pmo_clock_advance_ms(int64_t(s2 + 60 - 3 - now()) * 1000);
  recorder(0);
  EXPECT_EQ(d().recStops, 1);
  EXPECT_EQ(state(), RecReservationState_STOPPING_REC);
}

TEST_F(Scheduler, UndeterminedEndRechecksAfter60Seconds) {
  start();
  const int32_t s = now() + 10;
  RecSchedEpgEvent ev{};
  ev.startTime = s;
  ev.duration = 600;
  ev.serviceId = 0x400;
  ev.eventId = 0x77;
  d().epg[0x77] = ev;
  RecScheduler_AddReservation(1, 0x400, 0x77, 0, 0, 1, 0, 0, nullptr, nullptr, 0);
  ASSERT_EQ(d().addResults.back(), 0u);
  ReservationList* list = nullptr;
  ASSERT_EQ(RecScheduler_AcquireList(&list), 0u);
  ReservationInfo* r = nullptr;
  ReservationList_Search(list, d().addIds.back(), &r);
  ReservationInfo_SetModifiedEndTime(r, kReservationTimeUndetermined);
  ReservationList_Modify(list, nullptr, r->reservationId);
  RecScheduler_ReleaseList();
  to_recording(s);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_STOP_RECORDING).seconds, 60u);
}

TEST_F(Scheduler, UserStopWindowsAroundTheEnd) {
  struct Case { int32_t before_end; uint32_t want; };
  const Case cases[] = {{6, 0u}, {5, kRsvRefused}, {-4, kRsvRefused}};
  bool first = true;
  for (const Case& c : cases) {
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    start();
    const int32_t s = now() + 10;
    add_timer(s, s + 600);
    to_recording(s);
    pmo_clock_advance_ms(int64_t(s + 600 - c.before_end - now()) * 1000);
    EXPECT_EQ(RecScheduler_StopRecImmediately(), c.want) << c.before_end;
  }
}

TEST_F(Scheduler, StopJustBeforeTheStartIsDeferredToTheStart) {
  start();
  const int32_t s = now() + 600;
  add_timer(s, s + 600);
  advance(585);
  tuner_reply(0);
  advance(9);  // start - 6; the start timer fires at start - 5
  tick(5);     // start - 1: the timer has fired, its expiry not yet handed over
  EXPECT_EQ(state(), RecReservationState_WAIT_START_REC);
  EXPECT_EQ(RecScheduler_StopRecImmediately(), kRsvRefused);
  deliver();
  EXPECT_EQ(d().recStarts, 0);
  EXPECT_EQ(d().recStops, 1);
  EXPECT_EQ(state(), RecReservationState_STOPPING_REC);
}

TEST_F(Scheduler, ReservationPassedWhileBusyLandsInTheErrorList) {
  start();
  const int32_t s = now() + 10;
  const uint32_t a = add_timer(s, s + 3600, 0x400);
  to_recording(s);
  // While A records, B (inside A's time) is added with conflicts ignored; A stays nearest.
  const uint32_t b = add_timer(now() + 600, now() + 1200, 0x401, 0, 1);
  ASSERT_NE(b, 0u);
  uint32_t id = 0, st = 0;
  RecScheduler_NearestStatus(&id, &st);
  EXPECT_EQ(id, a);
  EXPECT_EQ(st, RecReservationState_REC);
  advance(s + 3600 + 2 - now());
  recorder(1);
  EXPECT_EQ(count(), 0u);
  ASSERT_EQ(err_count(), 1u);
  ASSERT_FALSE(d().errors.empty());
  EXPECT_EQ(d().errors.back().type, 10u);
  EXPECT_EQ(d().errors.back().situation, 3u);
  EXPECT_EQ(d().errors.back().flag, 1u);
  ReservationList* errs = nullptr;
  ASSERT_EQ(RecScheduler_AcquireErrList(&errs), 0u);
  const ReservationInfo* r = ReservationListConstIterator_Dereference(ReservationList_ConstBegin(errs));
  EXPECT_EQ(r->reservationId, b);
  EXPECT_EQ(r->xsrsInfo.recErr, 10u);
  RecScheduler_ReleaseErrList();
}

TEST_F(Scheduler, RefusedSelectionIsReportedAndKeptInTheErrorList) {
  start();
  const uint32_t id = add_timer(now() + 10, now() + 610);
  ASSERT_EQ(state(), RecReservationState_SELECTING);
  tuner_reply(0x8000000A);
  EXPECT_EQ(state(), RecReservationState_IDLE);
  ASSERT_EQ(d().errors.size(), 1u);
  EXPECT_EQ(d().errors[0].type, 9u);
  EXPECT_EQ(d().errors[0].reservationId, id);
  EXPECT_EQ(count(), 0u);
  ASSERT_EQ(err_count(), 1u);
  uint16_t service = 0;
  uint32_t event = 0;
  EXPECT_EQ(RecScheduler_GetEventIdAndServiceIdByReservationId(id, &service, &event), 1);
  EXPECT_EQ(service, 0x400);
}

TEST_F(Scheduler, FavouredIdIsClearedWhenTheProcessEnds) {
  start();
  const int32_t s = now() + 10;
  const uint32_t daily = add_timer(s, s + 600, 0x400, 0x7F);
  to_recording(s);
  const uint32_t sooner = add_timer(s + 3600, s + 4200, 0x401);
  advance(s + 602 - now());
  recorder(1);
  // The daily one moved a day on; the one an hour ahead is nearest and armed.
  uint32_t id = 0, st = 0;
  ASSERT_EQ(RecScheduler_NearestStatus(&id, &st), 1);
  EXPECT_EQ(id, sooner);
  EXPECT_NE(id, daily);
  const TimerSet main = last_timer(REC_TIMER_SCHED_TYPE_SELECT_CHANNEL);
  EXPECT_EQ(main.context, s + 3600 - 300);
  EXPECT_EQ(count(), 2u);
}

TEST_F(Scheduler, StaleTransactionChangesNothing) {
  start();
  const int32_t s = now() + 600;
  add_timer(s, s + 600);
  const TimerSet main = last_timer(REC_TIMER_SCHED_TYPE_SELECT_CHANNEL);
  RecSchedTimerNotification stale{0, 0x1234, main.id, REC_TIMER_SCHED_TYPE_SELECT_CHANNEL};
  RecScheduler_TimerNotify(&stale);
  EXPECT_TRUE(d().tunerServices.empty());
  EXPECT_EQ(state(), RecReservationState_IDLE);
}

// ---- Requests ----

TEST_F(Scheduler, AddResultsAtTheirBoundaries) {
  start(false);
  add_timer(now() + 600, now() + 1200);
  EXPECT_EQ(d().addResults.back(), DRTPF_RECORDER_RSRV_ERR_NOT_INITIALIZED);
  ASSERT_EQ(RecScheduler_LoadRecReservationList(), 0u);
  struct Case { int32_t start, end; uint32_t ignore; uint32_t want; };
  const int32_t t = now();
  const Case cases[] = {
      {t - 600, t + 30, 0, DRTPF_RECORDER_RSRV_ERR_PAST_END_TIME},
      {t - 600, t + 31, 0, 0},
      {t + 3600, t + 3600, 0, DRTPF_RECORDER_RSRV_ERR_CANNOT_SET},
      {t + 3600, t + 4200, 0, 0},
      {t + 4199, t + 4800, 0, DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP},
      {t + 4199, t + 4800, 1, 0},
      {t + 4200, t + 4800, 0, DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP},  // overlaps the one above
  };
  for (const Case& c : cases) {
    RecScheduler_AddTimerReservation(2, 0x101, c.start, c.end, 0, c.ignore, nullptr, nullptr, 0);
    EXPECT_EQ(d().addResults.back(), c.want) << c.start - t << " " << c.end - t;
  }
  // An EPG reservation missing from the EPG needs a cuid (or a listed service) to be made.
  RecScheduler_AddReservation(1, 0x400, 0x99, t + 9000, t + 9600, 0, 0, 0, nullptr, nullptr, 0);
  EXPECT_EQ(d().addResults.back(), DRTPF_RECORDER_RSRV_ERR_CANNOT_GET_EPG);
  RecScheduler_AddReservation(1, 0x400, 0x99, t + 9000, t + 9600, 0, 0, 0, nullptr,
                              "2026121219000010001", 0);
  EXPECT_EQ(d().addResults.back(), 0u);
}

TEST_F(Scheduler, CancelRulesAndErrorListIds) {
  start();
  const int32_t s = now() + 1800;
  const uint32_t id = add_timer(s, s + 600);
  const uint32_t next = add_timer(s + 3600, s + 4200, 0x401);
  pmo_clock_advance_ms(int64_t(s - 19 - now()) * 1000);
  EXPECT_EQ(RecScheduler_CancelReservation(id), DRTPF_RECORDER_RSRV_ERR_ON_RECORDING);
  RecScheduler_Clear();
  reset_double();
  const int32_t s2 = now() + 1800;
  const uint32_t id2 = add_timer(s2, s2 + 600);
  const uint32_t next2 = add_timer(s2 + 3600, s2 + 4200, 0x401);
  pmo_clock_advance_ms(int64_t(s2 - 21 - now()) * 1000);
  EXPECT_EQ(RecScheduler_CancelReservation(id2), 0u);
  EXPECT_EQ(last_timer(REC_TIMER_SCHED_TYPE_SELECT_CHANNEL).context, s2 + 3600 - 300);
  EXPECT_EQ(RecScheduler_CancelReservation(0x4321), DRTPF_RECORDER_RSRV_ERR_CANNOT_FIND);
  (void)next;
  (void)next2;

  // An id that is only in the error list is removed there.
  reset_double();
  const uint32_t failed = add_timer(now() + 10, now() + 610, 0x402);
  tuner_reply(1);
  ASSERT_EQ(err_count(), 1u);
  EXPECT_EQ(RecScheduler_CancelReservation(failed), 0u);
  EXPECT_EQ(err_count(), 0u);
}

TEST_F(Scheduler, CopyOnAnUnreachableInstanceStaysUncancelled) {
  start();
  const uint32_t id = add_timer(now() + 3600, now() + 4200);
  const uint32_t other = add_timer(now() + 7200, now() + 7800, 0x401);
  ReservationList* list = nullptr;
  ASSERT_EQ(RecScheduler_AcquireList(&list), 0u);
  ReservationList_SetBriscaXRsInfo(list, id, 5, 1);
  RecScheduler_ReleaseList();
  EXPECT_EQ(RecScheduler_CancelReservation(id), DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL);
  EXPECT_EQ(count(), 2u);
  const uint32_t both[] = {id, other};
  EXPECT_EQ(RecScheduler_CancelMultipleReservations(both, 2), DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL);
  EXPECT_EQ(count(), 1u);  // the own one went, the held copy stays
  uint16_t service = 0;
  uint32_t event = 0;
  EXPECT_EQ(RecScheduler_GetEventIdAndServiceIdByReservationId(id, &service, &event), 1);
}

TEST_F(Scheduler, SyncedStateAndQueries) {
  start();
  uint32_t id = 0, st = 7;
  EXPECT_EQ(RecScheduler_NearestStatus(&id, &st), 0);
  EXPECT_EQ(id, 0xFFFFu);
  EXPECT_EQ(st, 0u);
  const uint32_t a = add_timer(now() + 3600, now() + 4200);
  uint32_t counter = 0;
  ASSERT_EQ(RecScheduler_GetStateUpdateId(&counter), 0u);
  EXPECT_EQ(RecScheduler_SetMultipleReservationsSyncedState(&a, 1), 0u);
  uint32_t after = 0;
  RecScheduler_GetStateUpdateId(&after);
  EXPECT_EQ(after, counter);
  ReservationList* list = nullptr;
  ASSERT_EQ(RecScheduler_AcquireList(&list), 0u);
  ReservationInfo* r = nullptr;
  ReservationList_Search(list, a, &r);
  EXPECT_EQ(r->ombrelInfo.updateState, 3u);
  RecScheduler_ReleaseList();
  EXPECT_EQ(RecScheduler_NearestStatus(&id, &st), 1);
  EXPECT_EQ(id, a);
  uint16_t service = 0;
  uint32_t event = 0;
  EXPECT_EQ(RecScheduler_GetNearestServiceIdAndEventId(&service, &event), 1);
  EXPECT_EQ(service, 0x400);
  EXPECT_EQ(event, kReservationEventNone);
  uint32_t flag = 9;
  RecScheduler_HasNearestReservation(3600, &flag);
  EXPECT_EQ(flag, 1u);
  RecScheduler_HasNearestReservation(3599, &flag);
  EXPECT_EQ(flag, 0u);
  EXPECT_FALSE(RecScheduler_IsNowOnRecordingProcess(1));
  EXPECT_EQ(RecScheduler_GetRecReservationState(0x999, &st), kRsvBadArgument);
}

}  // namespace
}  // namespace resv_test
