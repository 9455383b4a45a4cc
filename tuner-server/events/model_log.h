// Per-module log levels of the models: one byte per module number (0x71 the model
// dispatcher, 0x89 the timer model, ...), set from the log settings at start-up. Bit 7 traces
// every event a model receives or sends; the low four bits are the model's console level.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kModelLogModules = 256;
extern uint8_t g_model_log[kModelLogModules];

inline constexpr uint32_t kModelLogDispatcher = 0x71;
inline constexpr uint8_t kModelLogTrace = 0x80;

inline bool model_log_on(uint32_t module, uint8_t mask) {
    return (g_model_log[module & 0xFF] & mask) != 0;
}
inline uint32_t model_log_level(uint32_t module) { return g_model_log[module & 0xFF] & 0x0F; }

// Trace of one event: "%-16s %s \n\t%04x %04x %08x %08x %08x %08x %08x (%02x)\n" with the
// label, the event's name, transaction id, response queue, the five parameters and the
// calling task's id.
void model_log_trace_event(const char* label, const _event_t& event);

// Sets every level back to 0.
void DRTPF_Model_ResetLogLevels();
