// Runtime clock, dates and stopwatches; see pmo_time.h.
#include "tuner-server/runtime/core/pmo_time.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "platform/broadcast/civil_date.h"
#include "platform/foundation/test_clock.h"
#include "tuner-server/runtime/core/pmo_wait.h"

namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerMs = 1000000;

int64_t host_ns(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The test clock. Its readings are base + (real monotonic now - real_at) * rate; advancing
// moves both bases. `injected` is read without the mutex on the fast path of the host clock.
struct TestClock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;  // broadcast whenever the test clock moves by a call
    std::atomic<bool> injected{false};
    int64_t mono_base = 0;
    int64_t utc_base = 0;
    int64_t real_at = 0;
    uint32_t rate = 0;
    TestClock() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attr);
        pthread_condattr_destroy(&attr);
    }
    int64_t run_locked() const { return (host_ns(CLOCK_MONOTONIC) - real_at) * rate; }
};
TestClock g_clock;
std::atomic<int32_t> g_waiters{0};

// Timed condition waits under the test clock, so that moving the clock can wake the ones
// whose deadline it passed. Entries live on the waiters' stacks and are only touched under
// the registry mutex; a waiter removes its own entry before it returns.
struct TimedWaiter {
    pthread_cond_t *cond;
    pthread_mutex_t *mutex;
    int64_t deadline;
    bool woken;
    TimedWaiter *next;
};
pthread_mutex_t g_registry_mutex = PTHREAD_MUTEX_INITIALIZER;
TimedWaiter *g_registry = nullptr;

// Wakes every registered waiter whose deadline has passed (all of them with `all`). The
// waiter's mutex is only tried, never waited for, under the registry mutex (a waiter takes
// the two the other way round); a busy one is its waiter on the way into or out of the wait,
// so the walk is repeated, for a bounded time, until none is busy.
void wake_timed_waiters(bool all);

// Counts a thread as waiting for the lifetime of the object.
struct Waiting {
    Waiting() { g_waiters.fetch_add(1); }
    ~Waiting() { g_waiters.fetch_sub(1); }
};

int64_t utc_ns() {
    if (!g_clock.injected.load(std::memory_order_acquire)) return host_ns(CLOCK_REALTIME);
    pthread_mutex_lock(&g_clock.mutex);
    int64_t v = g_clock.injected ? g_clock.utc_base + g_clock.run_locked() : host_ns(CLOCK_REALTIME);
    pthread_mutex_unlock(&g_clock.mutex);
    return v;
}

pthread_mutex_t g_track_mutex = PTHREAD_MUTEX_INITIALIZER;
char g_track_buf[1024];
int64_t g_track_prev_ms = 0;

// Days since 1970-01-01 of a proleptic Gregorian date; out-of-range months and days carry.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y += floor_div(m - 1, 12);
    m = m - 1 - floor_div(m - 1, 12) * 12 + 1;
    return quarn::broadcast::days_from_civil(y, m, d);
}

}  // namespace

extern "C" int64_t pmo_clock_mono_ns(void);

namespace {
void wake_timed_waiters(bool all) {
    for (int round = 0; round < 20000; round++) {
        const int64_t now = pmo_clock_mono_ns();
        bool busy = false;
        pthread_mutex_lock(&g_registry_mutex);
        for (TimedWaiter *w = g_registry; w; w = w->next) {
            if (w->woken || (!all && w->deadline > now)) continue;
            if (pthread_mutex_trylock(w->mutex) != 0) {
                busy = true;
                continue;
            }
            w->woken = true;
            pthread_cond_broadcast(w->cond);
            pthread_mutex_unlock(w->mutex);
        }
        pthread_mutex_unlock(&g_registry_mutex);
        if (!busy) return;
        struct timespec pause = {0, 50000};
        nanosleep(&pause, nullptr);
    }
}
}  // namespace

extern "C" {

int64_t pmo_clock_mono_ns(void) {
    if (!g_clock.injected.load(std::memory_order_acquire)) return host_ns(CLOCK_MONOTONIC);
    pthread_mutex_lock(&g_clock.mutex);
    int64_t v = g_clock.injected ? g_clock.mono_base + g_clock.run_locked() : host_ns(CLOCK_MONOTONIC);
    pthread_mutex_unlock(&g_clock.mutex);
    return v;
}

void pmo_clock_inject(int64_t utc_sec, uint32_t rate) {
    int64_t mono = pmo_clock_mono_ns();
    pthread_mutex_lock(&g_clock.mutex);
    g_clock.real_at = host_ns(CLOCK_MONOTONIC);
    g_clock.mono_base = mono;
    g_clock.utc_base = utc_sec * kNsPerSec;
    g_clock.rate = rate;
    g_clock.injected.store(true, std::memory_order_release);
    pthread_cond_broadcast(&g_clock.changed);
    pthread_mutex_unlock(&g_clock.mutex);
}

void pmo_clock_advance_ms(int64_t msec) {
    pthread_mutex_lock(&g_clock.mutex);
    const bool moved = g_clock.injected && msec > 0;
    if (moved) {
        g_clock.mono_base += msec * kNsPerMs;
        g_clock.utc_base += msec * kNsPerMs;
        pthread_cond_broadcast(&g_clock.changed);
    }
    pthread_mutex_unlock(&g_clock.mutex);
    if (moved) wake_timed_waiters(false);
}

void pmo_clock_set_utc(int64_t utc_sec) {
    pthread_mutex_lock(&g_clock.mutex);
    if (g_clock.injected) {
        g_clock.utc_base = utc_sec * kNsPerSec - g_clock.run_locked();
        pthread_cond_broadcast(&g_clock.changed);
    }
    pthread_mutex_unlock(&g_clock.mutex);
}

void pmo_clock_release(void) {
    pthread_mutex_lock(&g_clock.mutex);
    g_clock.injected.store(false, std::memory_order_release);
    pthread_cond_broadcast(&g_clock.changed);
    pthread_mutex_unlock(&g_clock.mutex);
    wake_timed_waiters(true);
}

int32_t pmo_clock_from_text(const char *text) {
    int64_t origin = 0;
    unsigned rate = 0;
    const int parsed = quarn::test_clock::parse(text, &origin, &rate);
    if (parsed <= 0) return parsed;
    // Every process started with the same text reads the same time: the host's wall clock,
    // run `rate` times faster from `origin` on.
    const int64_t host = host_ns(CLOCK_REALTIME);
    const int64_t origin_ns = static_cast<int64_t>(origin) * kNsPerSec;
    const int64_t now = origin_ns + (host - origin_ns) * static_cast<int64_t>(rate);
    const int64_t mono = pmo_clock_mono_ns();
    pthread_mutex_lock(&g_clock.mutex);
    g_clock.real_at = host_ns(CLOCK_MONOTONIC);
    g_clock.mono_base = mono;
    g_clock.utc_base = now;
    g_clock.rate = rate;
    g_clock.injected.store(true, std::memory_order_release);
    pthread_cond_broadcast(&g_clock.changed);
    pthread_mutex_unlock(&g_clock.mutex);
    return 1;
}

int32_t pmo_clock_from_environment(void) {
    const int32_t r = pmo_clock_from_text(getenv("QUARN_TEST_CLOCK"));
    if (r < 0) fprintf(stderr, "QUARN_TEST_CLOCK is <origin>,<rate> (UTC seconds, rate 1-1000): ignored\n");
    if (r > 0) fprintf(stderr, "test clock in force: %s\n", getenv("QUARN_TEST_CLOCK"));
    return r;
}

int32_t pmo_clock_injected(void) { return g_clock.injected.load() ? 1 : 0; }

int32_t pmo_clock_waiters(void) { return g_waiters.load(); }

int32_t pmo_time_libinit(void) {
    pthread_mutex_lock(&g_track_mutex);
    g_track_prev_ms = 0;
    pthread_mutex_unlock(&g_track_mutex);
    pmo_time_setsystem(PMO_TIME_EPOCH_2000);
    return 0;
}

pmo_time_t pmo_time_getsystem(void) {
    return floor_div(utc_ns(), kNsPerSec) + PMO_TIME_JST_OFFSET;
}

int32_t pmo_time_setsystem(pmo_time_t) {
    // The tuner server has no right to set the host clock and the runtime never tries; the
    // models that set the clock from the broadcast only rely on the call returning.
    return 0;
}

int32_t pmo_time_to_datetime(pmo_time_t t, _pmo_datetime_t *dt) {
    const quarn::broadcast::CivilDateTime c = quarn::broadcast::split_seconds(t);
    const int32_t weekday = static_cast<int32_t>(c.weekday);
    if (dt) {
        dt->year = static_cast<int32_t>(c.date.year);
        dt->month = static_cast<int32_t>(c.date.month);
        dt->day = static_cast<int32_t>(c.date.day);
        dt->hour = static_cast<int32_t>(c.hour);
        dt->minute = static_cast<int32_t>(c.minute);
        dt->second = static_cast<int32_t>(c.second);
        dt->weekday = weekday;
    }
    return weekday;
}

int32_t pmo_datetime_to_time(const _pmo_datetime_t *dt, pmo_time_t *out) {
    if (!dt || !out) return 0;
    const int64_t hms = static_cast<int64_t>(dt->hour) * 3600 + static_cast<int64_t>(dt->minute) * 60 +
                        dt->second;
    if (dt->year > 1970 || dt->month > 1 || dt->day > 1) {
        // A Japan-time date: its seconds counted as if it were UTC are the runtime time.
        *out = days_from_civil(dt->year, dt->month, dt->day) * 86400 + hms;
    } else {
        // On 1970-01-01 or before the record is a time of day only (broadcast durations).
        *out = hms;
    }
    return 0;
}

uint32_t pmo_time_get_msec(void) {
    return static_cast<uint32_t>(static_cast<uint64_t>(pmo_clock_mono_ns() / kNsPerMs));
}

int32_t pmo_osx_clock_gettime(uint64_t *sec, uint64_t *nsec) {
    const int64_t ns = pmo_clock_mono_ns();
    if (sec) *sec = static_cast<uint64_t>(ns / kNsPerSec);
    if (nsec) *nsec = static_cast<uint64_t>(ns % kNsPerSec);
    return 0;
}

const char *pmo_time_track(void) {
    pthread_mutex_lock(&g_track_mutex);
    const int64_t now = pmo_clock_mono_ns() / kNsPerMs;
    const int64_t diff = g_track_prev_ms ? now - g_track_prev_ms : 0;
    g_track_prev_ms = now;
    snprintf(g_track_buf, sizeof g_track_buf, "[TRACK] %10ld.%03ld  %10ld.%03ld : ",
             static_cast<long>(now / 1000), static_cast<long>(now % 1000),
             static_cast<long>(diff / 1000), static_cast<long>(diff % 1000));
    pthread_mutex_unlock(&g_track_mutex);
    return g_track_buf;
}

int32_t pmo_stopwatch_init(_pmo_stopwatch_t *sw, int32_t timeup_msec) {
    sw->state = PMO_STOPWATCH_STOPPED;
    sw->timeup_msec = timeup_msec;
    sw->startSec = 0;
    sw->startUsec = 0;
    return 0;
}

int32_t pmo_stopwatch_start(_pmo_stopwatch_t *sw) {
    uint64_t s, ns;
    pmo_osx_clock_gettime(&s, &ns);
    sw->startSec = s;
    sw->startUsec = ns / 1000;
    sw->state = PMO_STOPWATCH_RUNNING;
    return 0;
}

int32_t pmo_stopwatch_stop(_pmo_stopwatch_t *sw) {
    sw->state = PMO_STOPWATCH_STOPPED;
    return 0;
}

static int64_t elapsed_usec(const _pmo_stopwatch_t *sw) {
    uint64_t s, ns;
    pmo_osx_clock_gettime(&s, &ns);
    return (static_cast<int64_t>(s) - static_cast<int64_t>(sw->startSec)) * 1000000 +
           (static_cast<int64_t>(ns / 1000) - static_cast<int64_t>(sw->startUsec));
}

uint32_t pmo_stopwatch_ask(_pmo_stopwatch_t *sw) {
    if (sw->state == PMO_STOPWATCH_RUNNING) {
        uint64_t s, ns;
        pmo_osx_clock_gettime(&s, &ns);
        const int64_t ms = (static_cast<int64_t>(s) - static_cast<int64_t>(sw->startSec)) * 1000 +
                           (static_cast<int64_t>(ns / 1000) - static_cast<int64_t>(sw->startUsec)) / 1000;
        if (ms >= sw->timeup_msec) sw->state = PMO_STOPWATCH_EXPIRED;
    }
    return sw->state;
}

int32_t pmo_stopwatch_change_timeup(_pmo_stopwatch_t *sw, int32_t timeup_msec) {
    if (sw->state == PMO_STOPWATCH_EXPIRED && timeup_msec > sw->timeup_msec)
        sw->state = PMO_STOPWATCH_RUNNING;
    sw->timeup_msec = timeup_msec;
    return 0;
}

int32_t pmo_stopwatch_elapse(const _pmo_stopwatch_t *sw) {
    if (sw->state == PMO_STOPWATCH_STOPPED) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(elapsed_usec(sw)));
}

int32_t pmo_stopwatch_elapse_msec(const _pmo_stopwatch_t *sw) {
    if (sw->state == PMO_STOPWATCH_STOPPED) return 0;
    return static_cast<int32_t>(elapsed_usec(sw) / 1000);
}

int32_t pmo_stopwatch_get_timeup_msec(const _pmo_stopwatch_t *sw) { return sw->timeup_msec; }

}  // extern "C"

namespace pmo {

namespace {
struct timespec to_timespec(int64_t ns) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
    return ts;
}
}  // namespace

int wait_until(pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t deadline_ns) {
    // A deadline already passed (a poll) is no wait: the thread is not counted as waiting, so
    // a test that moves the clock once a task waits never moves it under a task's poll.
    if (pmo_clock_mono_ns() >= deadline_ns) return ETIMEDOUT;
    Waiting waiting;
    for (;;) {
        if (!g_clock.injected.load(std::memory_order_acquire)) {
            struct timespec ts = to_timespec(deadline_ns);
            int r = pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &ts);
            if (r != ETIMEDOUT) return 0;
            // A test clock may have come in force while waiting: judge by the runtime clock.
            if (pmo_clock_mono_ns() >= deadline_ns) return ETIMEDOUT;
            continue;
        }
        // Under the test clock the wait is registered first and the clock read after, so an
        // advance either is seen here or finds the registration and wakes the condition.
        // A timed host wait that ends may have taken a signal with it, so it is used only
        // where the test clock runs by itself, and then ends at the deadline itself.
        TimedWaiter w{cond, mutex, deadline_ns, false, nullptr};
        pthread_mutex_lock(&g_registry_mutex);
        w.next = g_registry;
        g_registry = &w;
        pthread_mutex_unlock(&g_registry_mutex);
        int r = 0;
        const int64_t now = pmo_clock_mono_ns();
        if (now >= deadline_ns) {
            r = ETIMEDOUT;
        } else {
            pthread_mutex_lock(&g_clock.mutex);
            const uint32_t rate = g_clock.injected ? g_clock.rate : 0;
            pthread_mutex_unlock(&g_clock.mutex);
            if (rate == 0) {
                pthread_cond_wait(cond, mutex);
            } else {
                const int64_t real = (deadline_ns - now + rate - 1) / rate + kNsPerMs;
                struct timespec ts = to_timespec(host_ns(CLOCK_MONOTONIC) + real);
                r = pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &ts);
            }
        }
        pthread_mutex_lock(&g_registry_mutex);
        for (TimedWaiter **pp = &g_registry; *pp; pp = &(*pp)->next)
            if (*pp == &w) {
                *pp = w.next;
                break;
            }
        pthread_mutex_unlock(&g_registry_mutex);
        const bool expired = pmo_clock_mono_ns() >= deadline_ns;
        if (r != ETIMEDOUT) return expired ? ETIMEDOUT : 0;
        if (expired) return ETIMEDOUT;
    }
}

void sleep_until(int64_t deadline_ns) {
    if (pmo_clock_mono_ns() >= deadline_ns) return;
    Waiting waiting;
    for (;;) {
        if (!g_clock.injected.load(std::memory_order_acquire)) {
            struct timespec ts = to_timespec(deadline_ns);
            if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == 0 &&
                pmo_clock_mono_ns() >= deadline_ns)
                return;
            if (pmo_clock_mono_ns() >= deadline_ns) return;
            continue;
        }
        pthread_mutex_lock(&g_clock.mutex);
        while (g_clock.injected && g_clock.mono_base + g_clock.run_locked() < deadline_ns) {
            // Woken by every move of the test clock; a running test clock also moves by
            // itself, so look again every real millisecond.
            struct timespec ts = to_timespec(host_ns(CLOCK_MONOTONIC) + kNsPerMs);
            pthread_cond_timedwait(&g_clock.changed, &g_clock.mutex, &ts);
        }
        const bool still = g_clock.injected;
        pthread_mutex_unlock(&g_clock.mutex);
        if (still || pmo_clock_mono_ns() >= deadline_ns) return;
    }
}

}  // namespace pmo
