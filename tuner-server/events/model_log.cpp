#include "tuner-server/events/model_log.h"

#include <cstring>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

uint8_t g_model_log[kModelLogModules] = {};

namespace {

// Index of the parameter that carries a parental PIN, or -1: a trace never shows a PIN.
int pin_parameter(const _event_t& e) {
    switch (e.header.type) {
        case M_PARENTALCONTROL_REQUEST_SET_VALUE: return e.params[0] == 0 ? 2 : -1;  // kind 0: PIN
        case M_DTVPLAYER_REQUEST_CANCEL_PARENTAL_CONTROL:
        case M_RECORDER_REQUEST_CANCEL_PARENTAL: return 0;
        default: return -1;
    }
}

}  // namespace

void model_log_trace_event(const char* label, const _event_t& event) {
    uint32_t p[5];
    for (int i = 0; i < 5; ++i) p[i] = static_cast<uint32_t>(event.params[i]);
    const int pin = pin_parameter(event);
    if (pin >= 0) p[pin] = 0xFFFFFFFFu;  // masked
    pmo_printf("%-16s %s \n\t%04x %04x %08x %08x %08x %08x %08x (%02x)\n", label,
               dbg_print_event_str(event.header.type), event.header.transactionId,
               event.header.responseMsq, p[0], p[1], p[2], p[3], p[4],
               static_cast<uint32_t>(pmo_task_selfid()) & 0xFF);
}

void DRTPF_Model_ResetLogLevels() { std::memset(g_model_log, 0, sizeof(g_model_log)); }
