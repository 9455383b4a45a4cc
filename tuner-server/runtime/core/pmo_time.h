// Runtime clock, dates and stopwatches.
//
// Runtime time is Japan time: seconds since 1970-01-01 00:00:00 counted in Japan local time,
// that is UTC seconds plus 32,400 (UTC+9, no daylight saving), computed explicitly whatever
// the host's time zone. It is 64-bit, so it does not wrap in 2038.
//
// The monotonic clock (time since boot) drives the stopwatches, the millisecond counter,
// the flight recorder and every timed wait of the runtime (queues, conditions, delays).
//
// Test clock: pmo_clock_inject replaces both the wall clock and the monotonic clock by a
// test clock that stands still (rate 0) or runs at rate times real speed, and that
// pmo_clock_advance_ms moves forward at once; every timed wait, delay and stopwatch of the
// runtime follows it. pmo_clock_release returns to the host clocks.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t pmo_time_t;

// Seconds that Japan time is ahead of UTC.
#define PMO_TIME_JST_OFFSET 32400
// Runtime time set by pmo_time_libinit: 2000-01-01 00:00:00.
#define PMO_TIME_EPOCH_2000 946684800

typedef struct _pmo_datetime_t {
    int32_t year;     // for example 2016
    int32_t month;    // 1..12
    int32_t day;      // 1..31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t weekday;  // 0 Sunday .. 6 Saturday; ignored by pmo_datetime_to_time
} _pmo_datetime_t;

#define PMO_STOPWATCH_STOPPED 0
#define PMO_STOPWATCH_RUNNING 1
#define PMO_STOPWATCH_EXPIRED 2

// One owner polls it; nothing fires by itself and nothing locks it.
typedef struct _pmo_stopwatch_t {
    uint32_t state;
    int32_t timeup_msec;
    uint64_t startSec;
    uint64_t startUsec;
} _pmo_stopwatch_t;

int32_t pmo_time_libinit(void);
// Runtime time: UTC seconds plus 32,400.
pmo_time_t pmo_time_getsystem(void);
// Accepted and ignored: the runtime never sets the host clock, so the runtime time keeps
// following it. Always 0.
int32_t pmo_time_setsystem(pmo_time_t t);
// Breaks runtime seconds down (no further zone conversion); returns the weekday.
int32_t pmo_time_to_datetime(pmo_time_t t, _pmo_datetime_t *dt);
// Runtime seconds of a date; a record on 1970-01-01 or earlier is a time of day only and
// gives hour * 3600 + minute * 60 + second. Returns 0.
int32_t pmo_datetime_to_time(const _pmo_datetime_t *dt, pmo_time_t *out);

// Monotonic milliseconds, 32-bit, wrapping.
uint32_t pmo_time_get_msec(void);
// Monotonic seconds and nanoseconds; 0.
int32_t pmo_osx_clock_gettime(uint64_t *sec, uint64_t *nsec);
// "[TRACK] %10ld.%03ld  %10ld.%03ld : " with the monotonic time and the time since the
// previous call, in a shared buffer that the next call overwrites.
const char *pmo_time_track(void);

int32_t pmo_stopwatch_init(_pmo_stopwatch_t *sw, int32_t timeup_msec);
int32_t pmo_stopwatch_start(_pmo_stopwatch_t *sw);
int32_t pmo_stopwatch_stop(_pmo_stopwatch_t *sw);
// The state; a running stopwatch whose time-out has passed turns expired (2).
uint32_t pmo_stopwatch_ask(_pmo_stopwatch_t *sw);
// A longer time-out makes an expired stopwatch run again from its old start.
int32_t pmo_stopwatch_change_timeup(_pmo_stopwatch_t *sw, int32_t timeup_msec);
// Microseconds since the start (0 when stopped); wraps after about 35 minutes.
int32_t pmo_stopwatch_elapse(const _pmo_stopwatch_t *sw);
// Whole milliseconds since the start (0 when stopped).
int32_t pmo_stopwatch_elapse_msec(const _pmo_stopwatch_t *sw);
int32_t pmo_stopwatch_get_timeup_msec(const _pmo_stopwatch_t *sw);

// Test clock. utc_sec is the wall clock in UTC seconds (runtime time minus 32,400); the
// monotonic clock goes on from its value at the call. rate 0 stands still, N runs N times
// faster than real time.
void pmo_clock_inject(int64_t utc_sec, uint32_t rate);
// Moves the test clock (wall and monotonic) forward; ignored without a test clock.
void pmo_clock_advance_ms(int64_t msec);
// Sets the test wall clock alone, as a change of the host clock would.
void pmo_clock_set_utc(int64_t utc_sec);
// Back to the host clocks.
void pmo_clock_release(void);
// Test clock shared by processes, for process tests only: "<origin>,<rate>" (origin in UTC
// seconds, rate 1 to 1000) makes runtime time origin + rate x (host time - origin), and every
// wait and stopwatch follows it. 1 in force, 0 for no text, -1 for a text it cannot read
// (nothing changes).
int32_t pmo_clock_from_text(const char *text);
// The same from the environment variable QUARN_TEST_CLOCK (unset: the host clocks stay).
int32_t pmo_clock_from_environment(void);
// 1 while a test clock is in force.
int32_t pmo_clock_injected(void);
// Number of threads now in a timed wait or delay of the runtime (queues, conditions,
// pmo_task_delay) whose deadline is fixed: a test waits for it before advancing the clock.
int32_t pmo_clock_waiters(void);

// Monotonic nanoseconds of the runtime clock (test clock included), for timed waits.
int64_t pmo_clock_mono_ns(void);

#ifdef __cplusplus
}
#endif
