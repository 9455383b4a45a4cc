/*
 * Keeps one log-level byte per module, all zero at start and after a reset, and prints events for
 * callers that have found tracing switched on.
 */
#include "tuner-server/models/core/model_log.h"

#include <cstring>

#include "tuner-server/models/core/model_event_catalogue.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

uint8_t g_model_log[kModelLogModules] = {};

// Parameters are cut to their low 32 bits, so a 64-bit address shows only its lower half; task id
// 0x1a3 prints as a3.
void model_log_trace_event(const char* label, const _event_t& event) {
    pmo_printf("%-16s %s \n\t%04x %04x %08x %08x %08x %08x %08x (%02x)\n", label,
               dbg_print_event_str(event.header.type), event.header.transactionId,
               event.header.responseMsq, static_cast<uint32_t>(event.params[0]),
               static_cast<uint32_t>(event.params[1]), static_cast<uint32_t>(event.params[2]),
               static_cast<uint32_t>(event.params[3]), static_cast<uint32_t>(event.params[4]),
               static_cast<uint32_t>(pmo_task_selfid()) & 0xFF);
}

void DRTPF_Model_ResetLogLevels() { std::memset(g_model_log, 0, sizeof(g_model_log)); }
