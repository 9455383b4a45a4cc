#include <cstdlib>
#include <ctime>
#include <thread>

#include "tuner-server/runtime/tests/runtime_fixture.h"

namespace {

using TimeTest = Runtime;

// 2016-04-01 00:00:00 UTC, which is 09:00:00 in Japan.
constexpr int64_t kUtc20160401 = 1459468800;

TEST_F(TimeTest, RuntimeTimeIsJapanTimeWhateverTheHostZone) {
    setenv("TZ", "America/New_York", 1);
    tzset();
    pmo_clock_inject(kUtc20160401, 0);
    EXPECT_EQ(pmo_time_getsystem(), kUtc20160401 + 32400);
    _pmo_datetime_t dt{};
    EXPECT_EQ(pmo_time_to_datetime(pmo_time_getsystem(), &dt), 5);  // a Friday
    EXPECT_EQ(dt.year, 2016);
    EXPECT_EQ(dt.month, 4);
    EXPECT_EQ(dt.day, 1);
    EXPECT_EQ(dt.hour, 9);
    EXPECT_EQ(dt.minute, 0);
    EXPECT_EQ(dt.second, 0);
    pmo_time_t back = 0;
    pmo_datetime_to_time(&dt, &back);
    EXPECT_EQ(back, pmo_time_getsystem());
    // pmo_time_setsystem never moves the clock.
    EXPECT_EQ(pmo_time_setsystem(0), 0);
    EXPECT_EQ(pmo_time_getsystem(), kUtc20160401 + 32400);
    unsetenv("TZ");
    tzset();
}

TEST_F(TimeTest, HostClockPlusNineHours) {
    // time() reads a coarse clock that may lag a tick behind; compare with the clock itself.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t before = ts.tv_sec;
    const pmo_time_t t = pmo_time_getsystem();
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t after = ts.tv_sec;
    EXPECT_GE(t, before + 32400);
    EXPECT_LE(t, after + 32400);
}

TEST_F(TimeTest, DateConversions) {
    struct Case {
        _pmo_datetime_t dt;
        pmo_time_t t;
    };
    const Case cases[] = {
        {{1970, 1, 1, 1, 2, 3, 4}, 3723},                 // a time of day only
        {{1970, 1, 1, 0, 0, 0, 4}, 0},
        {{1970, 1, 2, 0, 0, 0, 5}, 86400},
        {{2000, 1, 1, 0, 0, 0, 6}, 946684800},
        {{2016, 2, 29, 23, 59, 59, 1}, 1456790399},
        {{2038, 1, 19, 12, 14, 8, 2}, 2147516048LL},      // past the 32-bit end in Japan time
        {{2106, 2, 7, 6, 28, 16, 0}, 4294967296LL},
    };
    for (const Case &c : cases) {
        pmo_time_t t = -1;
        pmo_datetime_to_time(&c.dt, &t);
        EXPECT_EQ(t, c.t) << c.dt.year << "-" << c.dt.month << "-" << c.dt.day;
        if (c.t < 86400) continue;  // the time-of-day form does not round-trip
        _pmo_datetime_t dt{};
        EXPECT_EQ(pmo_time_to_datetime(c.t, &dt), c.dt.weekday);
        EXPECT_EQ(dt.year, c.dt.year);
        EXPECT_EQ(dt.month, c.dt.month);
        EXPECT_EQ(dt.day, c.dt.day);
        EXPECT_EQ(dt.hour, c.dt.hour);
        EXPECT_EQ(dt.minute, c.dt.minute);
        EXPECT_EQ(dt.second, c.dt.second);
    }
    // A day past the month's end carries into the next month.
    const _pmo_datetime_t over{2016, 4, 31, 0, 0, 0, 0};
    const _pmo_datetime_t may1{2016, 5, 1, 0, 0, 0, 0};
    pmo_time_t a = 0, b = 0;
    pmo_datetime_to_time(&over, &a);
    pmo_datetime_to_time(&may1, &b);
    EXPECT_EQ(a, b);
}

TEST_F(TimeTest, StopwatchFollowsTheTestClock) {
    pmo_clock_inject(kUtc20160401, 0);
    _pmo_stopwatch_t sw;
    pmo_stopwatch_init(&sw, 1000);
    EXPECT_EQ(pmo_stopwatch_ask(&sw), 0u);
    EXPECT_EQ(pmo_stopwatch_elapse(&sw), 0);
    EXPECT_EQ(pmo_stopwatch_elapse_msec(&sw), 0);
    pmo_stopwatch_start(&sw);
    pmo_clock_advance_ms(999);
    EXPECT_EQ(pmo_stopwatch_ask(&sw), 1u);
    EXPECT_EQ(pmo_stopwatch_elapse_msec(&sw), 999);
    EXPECT_EQ(pmo_stopwatch_elapse(&sw), 999000);
    pmo_clock_advance_ms(1);
    EXPECT_EQ(pmo_stopwatch_ask(&sw), 2u);
    pmo_stopwatch_change_timeup(&sw, 5000);
    EXPECT_EQ(pmo_stopwatch_get_timeup_msec(&sw), 5000);
    EXPECT_EQ(pmo_stopwatch_ask(&sw), 1u);
    pmo_clock_advance_ms(3999);
    EXPECT_EQ(pmo_stopwatch_ask(&sw), 1u);
    pmo_clock_advance_ms(1);
    EXPECT_EQ(pmo_stopwatch_ask(&sw), 2u);
    pmo_stopwatch_stop(&sw);
    EXPECT_EQ(pmo_stopwatch_ask(&sw), 0u);
    EXPECT_EQ(pmo_stopwatch_elapse(&sw), 0);
}

TEST_F(TimeTest, TestClockCanRunFasterAndBeReleased) {
    pmo_clock_inject(kUtc20160401, 1000);
    const uint32_t m0 = pmo_time_get_msec();
    const pmo_time_t t0 = pmo_time_getsystem();
    // 20 real ms are 20 s of the test clock.
    ASSERT_TRUE(eventually([&] { return pmo_time_getsystem() >= t0 + 20; }));
    EXPECT_GE(pmo_time_get_msec() - m0, 20000u);
    // Timed waits end by the running test clock too: 5 s of it pass in a few real ms.
    const int32_t q = pmo_msgq_create(4, 1, "fast");
    EXPECT_EQ(pmo_msgq_receive_timed(q, 5000), nullptr);
    pmo_task_delay(5000);
    pmo_clock_set_utc(0);
    EXPECT_LT(pmo_time_getsystem(), 32400 + 100);
    EXPECT_EQ(pmo_clock_injected(), 1);
    pmo_clock_release();
    EXPECT_EQ(pmo_clock_injected(), 0);
    EXPECT_GE(pmo_time_getsystem(), static_cast<pmo_time_t>(time(nullptr)) + 32400);
}

TEST_F(TimeTest, TimedConditionWaitOnTheTestClock) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;  // set up for the real-time clock on purpose
    pthread_mutex_lock(&m);
    EXPECT_EQ(pmo_cond_wait_timed(&c, &m, 0), 9);
    pthread_mutex_unlock(&m);

    pmo_clock_inject(kUtc20160401, 0);
    std::atomic<int> state{0};
    int32_t result = -1;
    std::thread waiter([&] {
        pthread_mutex_lock(&m);
        state = 1;
        result = pmo_cond_wait_timed(&c, &m, 60000);
        pthread_mutex_unlock(&m);
    });
    ASSERT_TRUE(eventually([&] { return state == 1 && pmo_clock_waiters() == 1; }));
    pmo_clock_advance_ms(60000);
    waiter.join();
    EXPECT_EQ(result, 9);

    pthread_cond_t c2;
    pmo_cond_init(&c2);
    bool flag = false;
    std::thread signaller([&] {
        pthread_mutex_lock(&m);
        flag = true;
        pmo_cond_signal(&c2);
        pthread_mutex_unlock(&m);
    });
    pthread_mutex_lock(&m);
    while (!flag) EXPECT_EQ(pmo_cond_wait_timed(&c2, &m, 100000), 0);
    pthread_mutex_unlock(&m);
    signaller.join();
}

TEST_F(TimeTest, TrackLine) {
    const char *a = pmo_time_track();
    EXPECT_EQ(std::string(a).rfind("[TRACK] ", 0), 0u);
    EXPECT_NE(std::string(a).find(" : "), std::string::npos);
}

}  // namespace
