/*
 * Formats a trace line in stack buffers and hands it to the installed sink, or to the runtime
 * console when there is none. The switch and the sink are separate atomics, so either can change
 * while other threads are tracing.
 */
#include "tuner-server/device/live/pd_live_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {
std::atomic<int32_t> g_trace_on{1};
std::atomic<pd_live_trace_sink_t> g_sink{nullptr};
}

extern "C" {

void DRTPF_PD_Live_SetTraceLines(int32_t on) { g_trace_on = on ? 1 : 0; }
void DRTPF_PD_Live_SetTraceSink(pd_live_trace_sink_t sink) { g_sink = sink; }
int32_t DRTPF_PD_Live_TraceLinesOn(void) { return g_trace_on.load(); }

void pd_live_trace(const char *file, int line, const char *func, const char *fmt, ...) {
    // Loaded once, so the test and the later call use the same pointer even if another thread
    // replaces the sink in between.
    const pd_live_trace_sink_t sink = g_sink.load();
    if (!g_trace_on.load() && !sink) return;
    // Japan time from the runtime's wall clock (the test clock included), never the host zone.
    const pmo_time_t jst = pmo_time_getsystem();
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(jst, &dt);
    const uint32_t ms = pmo_time_get_msec() % 1000;
    char body[PMO_CON_LINE_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(body, sizeof body, fmt, ap);
    va_end(ap);
    char text[PMO_CON_LINE_MAX];
    snprintf(text, sizeof text, "[%d/%02d/%02d_%02d:%02d:%02d.%03u] %s#L%d, %s(), %s", dt.year,
             dt.month, dt.day, dt.hour, dt.minute, dt.second, ms, file, line, func, body);
    // The text is passed as an argument because a percent sign in it would otherwise be read as a
    // conversion.
    if (sink)
        sink(text);
    else
        pmo_printf("%s", text);
}

}  // extern "C"
