// The schedule model with the real timer model on a test clock that stands still: the test
// plays the dispatcher (timer requests to the timer model, its replies and time-ups back to
// the schedule model) and moves the clock from one deadline to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/schedule_model.h"
#include "tuner-server/models/core/tests/models_fixture.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/entry/start_options.h"

namespace {

uint8_t g_system_state = 4;
uint32_t system_state(uint8_t* s) {
    *s = g_system_state;
    return 0;
}

// Runtime seconds (Japan time) of a day and time.
pmo_time_t jst(int year, int month, int day, int hour, int minute, int second) {
    _pmo_datetime_t dt{year, month, day, hour, minute, second, 0};
    pmo_time_t t = 0;
    pmo_datetime_to_time(&dt, &t);
    return t;
}

}  // namespace

class Schedule : public ModelCore {
protected:
    void SetUp() override {
        ModelCore::SetUp();
        start_options_reset();
        DRTPF_Model_Pref_Reset();
        // Wednesday 2026-12-16 10:00:00 Japan time.
        pmo_clock_inject(jst(2026, 12, 16, 10, 0, 0) - PMO_TIME_JST_OFFSET, 0);
        g_system_state = 4;
        model_peers_t peers{};
        peers.system_get_state = system_state;
        DRTPF_Model_SetPeers(peers);
        gModelQueue = fake_queue("ModelDispatcher", 200);
        ASSERT_EQ(DRTPF_Model_Timer_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Timer_Spawn(), 0u);
        ASSERT_EQ(DRTPF_Model_Schedule_Initialize(), 0u);
        ASSERT_EQ(DRTPF_Model_Schedule_Spawn(), 0u);
        pmo_taskset_setstat(0, 1);
        pump();
        seen.clear();
    }
    void TearDown() override {
        DRTPF_Model_Schedule_Stop();
        ModelCore::TearDown();
    }

    // A task's queue is empty and the task waits on it: it has handled what it took out and
    // sent what that made. An empty queue alone is not enough: a task that has taken a message
    // out and is held back by a loaded machine has not answered yet.
    static bool waiting_on(int32_t queue) {
        return pmo_msgq_count(queue) == 0 && pmo_msgq_qstat(queue) == PMO_MSGQ_RECEIVING;
    }
    // Routes what the models sent until nothing has moved for 100 ms of real time with the
    // schedule and timer tasks waiting on their empty queues.
    void pump() {
        for (int idle = 0; idle < 50;) {
            _event_t e;
            if (pmo_msgq_read_timed(gModelQueue, &e, 0) != 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const bool quiet = waiting_on(gScheduleQueue) && waiting_on(gTimerQueue);
                idle = quiet ? idle + 1 : 0;
                continue;
            }
            idle = 0;
            if (e.header.type == M_TIMER_REQUEST_WATCH_TIMER) {
                if (fail_timer) {
                    _event_t reply;
                    drtpfevent_make_reply(&reply, e, DRTPF_ERR_NO_MEMORY);
                    drtpfevent_post(gScheduleQueue, reply);
                } else {
                    drtpfevent_post(gTimerQueue, e);
                }
            } else if (e.header.type == M_TIMER_REPLY_WATCH_TIMER ||
                       e.header.type == M_NOTIFY_TIMER_TIMEUP) {
                drtpfevent_post(gScheduleQueue, e);
            } else {
                seen.push_back(e);
            }
        }
    }
    void post(const _event_t& e) {
        drtpfevent_post(gScheduleQueue, e);
        pump();
    }
    void advance(int64_t seconds) {
        pmo_clock_advance_ms(seconds * 1000);
        pump();
    }
    // The notices and shut-down requests seen since the last call.
    std::vector<std::vector<uint64_t>> offs() {
        std::vector<std::vector<uint64_t>> out;
        for (const _event_t& e : seen) {
            if (e.header.type == M_NOTIFY_SCHEDULE_NOTICE_OFF_TIMER)
                out.push_back({e.params[0], e.params[1]});
            if (e.header.type == M_SYSTEM_REQUEST_SHUTDOWN) out.push_back({999});
        }
        seen.clear();
        return out;
    }
    _event_t set_timer(uint64_t kind, uint64_t enable, uint64_t fire = 0, uint64_t notice = 0,
                       uint64_t p4 = 0) {
        return event(M_SCHEDULE_REQUEST_SET_TIMER, 3, 800, kind, enable, fire, notice, p4);
    }
    // The reply to the test's request (response queue 800), or -1.
    int64_t reply_result() {
        for (const _event_t& e : seen)
            if (e.header.type == M_SCHEDULE_REPLY_SET_TIMER && e.header.responseMsq == 800)
                return int64_t(e.params[0]);
        return -1;
    }

    std::vector<_event_t> seen;
    bool fail_timer = false;
};

using Offs = std::vector<std::vector<uint64_t>>;

TEST_F(Schedule, SleepTimerNoticeThenShutDown) {
    post(set_timer(DRTPF_SCHEDULE_SLEEPTIMER, 1, 1800, 1500));
    EXPECT_EQ(reply_result(), 0);
    EXPECT_EQ(schedule_control_view(0).status, kScheduleNote);
    seen.clear();
    advance(1000);
    uint32_t left = 0;
    ASSERT_EQ(DRTPF_Model_Schedule_GetSleepTimer(&left), 0u);
    EXPECT_EQ(left, 800u);
    advance(500);
    EXPECT_EQ(offs(), (Offs{{0, 300}}));
    // A key press leaves the sleep timer running.
    post(event(M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, 0x10, 1));
    advance(300);
    EXPECT_EQ(offs(), (Offs{{0, 0}, {999}}));
    EXPECT_EQ(schedule_control_view(0).status, kScheduleIdle);
}

TEST_F(Schedule, NonOperationIsArmedAgainByKeys) {
    post(set_timer(DRTPF_SCHEDULE_NONOPERATION, 1, 3600, 3300));
    EXPECT_EQ(reply_result(), 0);
    seen.clear();
    advance(3000);
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 1, 1));
    advance(300);
    EXPECT_TRUE(offs().empty());  // the key started the notice time again
    advance(3000);
    EXPECT_EQ(offs(), (Offs{{1, 300}}));
    // A press during the notice withdraws it; not playing, the time-up only re-arms.
    post(event(M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, 1, 1));
    EXPECT_EQ(offs(), (Offs{{1, 0}}));
    g_system_state = 11;
    advance(3300);
    EXPECT_TRUE(offs().empty());
    EXPECT_EQ(schedule_control_view(1).status, kScheduleNote);
}

TEST_F(Schedule, NonSignalDrivenByErrorCodes) {
    post(set_timer(DRTPF_SCHEDULE_NONSIGNAL, 1, 600, 500));
    EXPECT_EQ(reply_result(), 0);  // signal present: nothing armed
    EXPECT_EQ(schedule_control_view(2).status, kScheduleIdle);
    seen.clear();
    post(event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002E999));  // not a signal code
    EXPECT_EQ(schedule_control_view(2).status, kScheduleIdle);
    post(event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002E233));  // signal lost
    EXPECT_EQ(schedule_control_view(2).status, kScheduleNote);
    advance(500);
    EXPECT_EQ(offs(), (Offs{{2, 100}}));
    post(event(M_NOTIFY_ERROR_EVENT, 0, 0, 1, 0x8002E233));  // back
    EXPECT_EQ(offs(), (Offs{{2, 0}}));
    EXPECT_EQ(schedule_control_view(2).status, kScheduleIdle);
    advance(200);
    EXPECT_TRUE(offs().empty());
    // Lost again, and the time-up comes while the player is not playing: re-armed only.
    post(event(M_NOTIFY_ERROR_EVENT, 0, 0, 0, 0x8002D000));
    g_system_state = 11;
    advance(500);
    EXPECT_TRUE(offs().empty());
}

TEST_F(Schedule, FailedTimerReplyAnswersTheSavedRequest) {
    fail_timer = true;
    post(set_timer(DRTPF_SCHEDULE_SLEEPTIMER, 1, 1800, 1500));
    EXPECT_EQ(reply_result(), int64_t(DRTPF_ERR_NO_MEMORY));
}

TEST_F(Schedule, OnTimerWeekdays) {
    // Wednesday 06:00 (weekday 3).
    const pmo_time_t wed6 = jst(2026, 12, 16, 6, 0, 0);
    struct Case {
        uint32_t time, mode;
        pmo_time_t now, wake;
        uint32_t submode;
    } cases[] = {
        {25200, 0x03, wed6, jst(2026, 12, 16, 7, 0, 0), 0},                 // today 07:00
        {25200, 0x03, jst(2026, 12, 16, 8, 0, 0), jst(2026, 12, 23, 7, 0, 0), 0},  // next week
        {21600, 0x03, wed6, jst(2026, 12, 23, 6, 0, 0), 0},                 // now is not ahead
        {25200, 0x05, wed6, jst(2026, 12, 18, 7, 0, 0), 0},                 // Friday
        {25200, 0x00, wed6, jst(2026, 12, 20, 7, 0, 0), 0},                 // Sunday
        {25200, 0x02, wed6, jst(2026, 12, 22, 7, 0, 0), 0},                 // Tuesday
        {123456, 0x10, wed6, 123456, 1},
        {123456, 0x23, wed6, 123456 + 3 * 86400, 2},
        {123456, 0x40, wed6, 123456, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 1000000 + c.time);
        pmo_time_t wake = 0;
        uint32_t submode = 9;
        ASSERT_TRUE(schedule_ontimer_wake_time(c.time, c.mode, c.now, &wake, &submode));
        EXPECT_EQ(wake, c.wake);
        EXPECT_EQ(submode, c.submode);
    }
    pmo_time_t wake = 0;
    uint32_t submode = 0;
    EXPECT_FALSE(schedule_ontimer_wake_time(1, 0x30, wed6, &wake, &submode));

    // Through the model: the wake time 30 s early goes to the sub-microcontroller; a bad mode
    // nibble is answered 0x80000001.
    pmo_clock_set_utc(wed6 - PMO_TIME_JST_OFFSET);
    post(set_timer(DRTPF_SCHEDULE_ONTIMER, 1, 25200, 0x03));
    const _event_t* timer = nullptr;
    for (const _event_t& e : seen)
        if (e.header.type == M_SUBMICOM_REQUEST_TIMER) timer = &e;
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->params[1], uint64_t(jst(2026, 12, 16, 7, 0, 0) - 30));
    EXPECT_EQ(timer->params[2], 1u);
    seen.clear();
    post(set_timer(DRTPF_SCHEDULE_ONTIMER, 1, 25200, 0x30));
    EXPECT_EQ(reply_result(), int64_t(DRTPF_ERR_BAD_ARGUMENT));
}

TEST_F(Schedule, GuideCollectionTimesInJapanTimeWhateverTheHostZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    uint32_t remain = 0;
    DRTPF_Model_Schedule_GetRemainSecForNextEpgTime(&remain, jst(2026, 12, 16, 16, 36, 59));
    EXPECT_EQ(remain, 1u);
    DRTPF_Model_Schedule_GetRemainSecForNextEpgTime(&remain, jst(2026, 12, 16, 16, 37, 0));
    EXPECT_EQ(remain, 43200u);
    DRTPF_Model_Schedule_GetRemainSecForNextEpgTime(&remain, jst(2026, 12, 16, 3, 0, 0));
    EXPECT_EQ(remain, 5820u);

    // Armed once from the clock model: the collection at 16:37 asks the system model to
    // collect when it is in quick-start standby, and the next one follows 12 hours later.
    pmo_clock_set_utc(jst(2026, 12, 16, 16, 36, 0) - PMO_TIME_JST_OFFSET);
    DRTPF_Schedule_InitEpgAutoCollectTimer();
    DRTPF_Schedule_InitEpgAutoCollectTimer();
    pump();
    EXPECT_EQ(schedule_control_view(6).fire, 60u);
    g_system_state = 11;
    advance(60);
    int standby = 0;
    for (const _event_t& e : seen)
        if (e.header.type == M_SYSTEM_REQUEST_TIMEUP_STANDBY && e.params[0] == 6) ++standby;
    EXPECT_EQ(standby, 1);
    EXPECT_EQ(schedule_control_view(6).fire, 43200u);
    EXPECT_EQ(schedule_control_view(6).status, kScheduleSet);
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}
