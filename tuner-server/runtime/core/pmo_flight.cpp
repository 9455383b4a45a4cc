// Flight recorder; see pmo_flight.h.
#include "tuner-server/runtime/core/pmo_flight.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr int32_t kFree = 0, kWriting = 1, kWritten = 2;
constexpr uint32_t kMask = PMO_FLIGHT_ENTRIES - 1;

struct Entry {
    int32_t time;                 // monotonic milliseconds, wrapping
    std::atomic<int32_t> state;
    uint8_t length;               // low byte of the formatted length
    char text[PMO_FLIGHT_TEXT];
    uint8_t end;                  // 0: a zero after the text even for a cut line
};

struct Recorder {
    Entry *entries = nullptr;
    std::atomic<uint32_t> pos{0};
    std::atomic<int32_t> lost{0};      // lines dropped or stored cut
    std::atomic<bool> full{false};      // the ring has no free entry left
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int32_t> writers{0};    // lines being written right now
    _pmo_stopwatch_t stopwatch;
    bool logMounted = false;
    int32_t task = -1;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;  // start, reset and the task's idling
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    bool stop = false;
};
Recorder g_fr;

// Body of the "FlightRec" task: it idles until the recorder is reset.
void idle_body(_pmo_taskinfo_t *) {
    pthread_mutex_lock(&g_fr.mutex);
    while (!g_fr.stop) pthread_cond_wait(&g_fr.wake, &g_fr.mutex);
    pthread_mutex_unlock(&g_fr.mutex);
}

void record(const char *fmt, va_list ap) {
    // Counted before looking at the flags, so that finalize can wait for this line.
    g_fr.writers.fetch_add(1);
    if (!g_fr.started.load() || g_fr.finished.load()) {
        g_fr.writers.fetch_sub(1);
        return;
    }
    if (g_fr.full.load()) {
        g_fr.lost.fetch_add(1);
        g_fr.writers.fetch_sub(1);
        return;
    }
    const uint32_t p = g_fr.pos.fetch_add(1);
    Entry *e = nullptr;
    for (uint32_t k = 0; k < 3 && !e; k++) {
        Entry *c = &g_fr.entries[(p + k) & kMask];
        int32_t expect = kFree;
        if (c->state.compare_exchange_strong(expect, kWriting)) e = c;
    }
    if (!e) {
        // Nothing frees a written entry: the ring keeps the first lines and counts the rest.
        g_fr.full.store(true);
        g_fr.lost.fetch_add(1);
        g_fr.writers.fetch_sub(1);
        return;
    }
    const int n = vsnprintf(e->text, sizeof e->text, fmt, ap);
    if (n < 0) {
        pmo_printf("wng : %s() err vsnprintf() ret=%d\n", "flight_record_printf", n);
        // This line is lost; its entry goes back to the ring for the next one.
        e->text[0] = '\0';
        e->state.store(kFree);
        g_fr.lost.fetch_add(1);
        g_fr.writers.fetch_sub(1);
        return;
    }
    if (n >= PMO_FLIGHT_TEXT + 1) {
        // Stored cut and counted as lost; unlike a full ring this does not stop the
        // recorder, so one over-long line never costs every later line.
        g_fr.lost.fetch_add(1);
        pmo_printf("wng : %s() Length of log strings is TOO LONG!!!\n", "flight_record_printf");
        pmo_printf("[%s...]\n", e->text);
    }
    e->end = 0;
    e->length = static_cast<uint8_t>(n);
    e->time = static_cast<int32_t>(pmo_time_get_msec());
    e->state.store(kWritten);
    g_fr.writers.fetch_sub(1);
}

void record_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record(fmt, ap);
    va_end(ap);
}

}  // namespace

extern "C" {

void flight_record_init(void) {
    pthread_mutex_lock(&g_fr.mutex);
    if (g_fr.started.load() || g_fr.entries) {
        pthread_mutex_unlock(&g_fr.mutex);
        pmo_printf("wng : %s() already initialized or error occurred\n", "flight_record_init");
        return;
    }
    Entry *entries = new (std::nothrow) Entry[PMO_FLIGHT_ENTRIES];
    if (!entries) {
        pthread_mutex_unlock(&g_fr.mutex);
        pmo_printf("wng : %s() Can't malloc\n", "flight_record_init");
        return;
    }
    for (uint32_t i = 0; i < PMO_FLIGHT_ENTRIES; i++) {
        entries[i].time = 0;
        entries[i].state = kFree;
        entries[i].length = 0;
        entries[i].text[0] = '\0';
        entries[i].end = 0;
    }
    g_fr.entries = entries;
    g_fr.pos = 0;
    g_fr.lost = 0;
    g_fr.full = false;
    g_fr.finished = false;
    pmo_stopwatch_init(&g_fr.stopwatch, 30000);
    pmo_stopwatch_stop(&g_fr.stopwatch);
    g_fr.stop = false;
    g_fr.task = pmo_task_create("FlightRec", idle_body, 1, 20, 1024);
    if (g_fr.task < 0) {
        pthread_mutex_unlock(&g_fr.mutex);
        pmo_printf("wng : %s() Can't create task\n", "flight_record_init");
        return;
    }
    g_fr.started = true;
    pthread_mutex_unlock(&g_fr.mutex);
    record_line("-------- Start flight recording --------\n");
}

void flight_record_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record(fmt, ap);
    va_end(ap);
}

void flight_record_finalize(void) {
    if (!g_fr.started.load() || g_fr.finished.load()) return;
    _pmo_datetime_t dt;
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    record_line("-------- Finish flight recording @ %02d%02d%02d %02d:%02d:%02d --------\n",
                dt.year % 100, dt.month % 100, dt.day % 100, dt.hour % 100, dt.minute % 100,
                dt.second % 100);
    g_fr.finished = true;
    // Lines already under way finish within a few steps; wait for them, boundedly.
    int cnt = 0;
    while (g_fr.writers.load() != 0 && cnt < 41) {
        pmo_task_yield();
        cnt++;
    }
    if (g_fr.writers.load() != 0)
        pmo_printf("wng : %s() Can't complete writing cnt=[%d]\n", "flight_record_finalize", cnt);
}

void flight_record_fmt(void) {
    flight_record_finalize();
    pmo_printf("Please, Power off!\n");
}

void flight_record_ls(void) {
    // This build keeps no recorder files: the command only mounts the log partition once.
    if (!g_fr.logMounted) pmo_printf("Mouting /tmp/frlog\n");
    g_fr.logMounted = true;
}

void flight_record_cat(int32_t file_number) {
    if (file_number < 0 || file_number >= 60) {
        pmo_printf("Please set file number\n");
        return;
    }
    flight_record_ls();
}

int32_t flight_record_count(void) {
    if (!g_fr.entries) return 0;
    int32_t written = 0;
    for (uint32_t i = 0; i < PMO_FLIGHT_ENTRIES; i++)
        if (g_fr.entries[i].state.load() == kWritten) written++;
    return written;
}

int32_t flight_record_line(int32_t index, char *buf, size_t len, int32_t *msec) {
    if (!g_fr.entries || index < 0) return 0;
    // The index counts written entries in ring order.
    int32_t seen = 0;
    for (uint32_t i = 0; i < PMO_FLIGHT_ENTRIES; i++) {
        const Entry &e = g_fr.entries[i];
        if (e.state.load() != kWritten) continue;
        if (seen++ != index) continue;
        if (buf && len) snprintf(buf, len, "%s", e.text);
        if (msec) *msec = e.time;
        return 1;
    }
    return 0;
}

int32_t flight_record_lost(void) { return g_fr.lost.load(); }

void flight_record_reset(void) {
    pthread_mutex_lock(&g_fr.mutex);
    g_fr.finished = true;
    g_fr.stop = true;
    pthread_cond_broadcast(&g_fr.wake);
    const int32_t task = g_fr.task;
    g_fr.task = -1;
    pthread_mutex_unlock(&g_fr.mutex);
    if (task >= 0) pmo_task_join(task);
    while (g_fr.writers.load() != 0) pmo_task_yield();
    pthread_mutex_lock(&g_fr.mutex);
    delete[] g_fr.entries;
    g_fr.entries = nullptr;
    g_fr.started = false;
    g_fr.finished = false;
    g_fr.pos = 0;
    g_fr.lost = 0;
    g_fr.full = false;
    g_fr.logMounted = false;
    g_fr.stop = false;
    pthread_mutex_unlock(&g_fr.mutex);
}

}  // extern "C"
