// Trace lines of the live path: "[Y/MM/DD_hh:mm:ss.mmm] <file>#L<line>, <func>(), ..." on the
// runtime console, stamped in Japan time. They can be switched off (benchmarks, noisy tests);
// failure lines are never switched off.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void DRTPF_PD_Live_SetTraceLines(int32_t on);
// Sends the trace lines to sink instead of the console, whether or not they are switched on
// (tests watch for them); null restores the console.
typedef void (*pd_live_trace_sink_t)(const char *line);
void DRTPF_PD_Live_SetTraceSink(pd_live_trace_sink_t sink);
int32_t DRTPF_PD_Live_TraceLinesOn(void);
void pd_live_trace(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif

#define PD_LIVE_TRACE(...) pd_live_trace(__FILE_NAME__, __LINE__, __func__, __VA_ARGS__)
