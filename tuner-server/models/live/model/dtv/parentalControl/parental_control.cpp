#include "tuner-server/models/live/model/dtv/parentalControl/parental_control.h"

#include <atomic>
#include <cstdio>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

#define PC_LOG(fmt, ...)                                                                         \
    do {                                                                                         \
        if (model_log_level(DRTPF_MODULE_PARENTALCONTROL) != 0)                                  \
            pmo_printf("%s(%d): " fmt, "parental_control.cpp", __LINE__, ##__VA_ARGS__);        \
    } while (0)
#define PC_ASSERT() pmo_printf("%s(%d): ASSERT\n", "parental_control.cpp", __LINE__)

namespace {

uint32_t always_allow(uint32_t rating, uint8_t level) {
    if ((rating & 0xFF) != 0) PC_LOG("%s: allowed (rating=0x%02x, level=0x%02x)\n", "Judge", rating & 0xFF, level);
    else PC_LOG("%s: no restriction\n", "Judge");
    return 0;
}

struct Parental {
    int32_t queue = 0;
    int32_t task = -1;
    std::atomic<bool> stop{false};
    std::atomic<parental_judgement_t> judgement{always_allow};
};
Parental g_pc;

uint32_t write_pin(uint16_t value) {
    uint32_t r = DRTPF_Model_Pref_SetData(kPrefParentalPassword, &value, sizeof value);
    if (r != 0) {
        PC_LOG("%s(%d): DRTPF_Model_Pref_SetData failed %u\n", __func__, __LINE__, r);
        return DRTPF_ERR_DEPENDENCY;
    }
    r = DRTPF_Model_Pref_Flush();
    if (r != 0) {
        PC_LOG("%s(%d): DRTPF_Model_Pref_Flush failed %u\n", __func__, __LINE__, r);
        return DRTPF_ERR_DEPENDENCY;
    }
    return 0;
}

bool read_pin(uint16_t* pin) { return DRTPF_Model_Pref_GetData(kPrefParentalPassword, pin, sizeof *pin) == 0; }
bool read_level(uint8_t* level) { return DRTPF_Model_Pref_GetData(kPrefParentalLevel, level, sizeof *level) == 0; }

void ParentalControlMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_pc.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_pc.stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(g_pc.queue, &e, PMO_MSGQ_WAIT_FOREVER) != 1) continue;
        if (g_pc.stop.load()) break;
        parental_handle_event(e);
    }
}

}  // namespace

void parental_handle_event(const _event_t& e) {
    if (e.header.type != M_PARENTALCONTROL_REQUEST_SET_VALUE) {
        PC_LOG("invalid event type (%d)\n", static_cast<int>(e.header.type));
        PC_ASSERT();
        return;
    }
    const uint64_t kind = e.params[0];
    const bool clear = e.params[1] != 0;
    uint32_t result = 0;
    if (kind == kParentalKindLevel) {
        result = DRTPF_Model_ParentalControl_SetParentalLevel(clear ? 1 : 0, static_cast<uint32_t>(e.params[2]));
    } else if (kind == kParentalKindPin) {
        if (clear) result = write_pin(kParentalPinNone);
        else if (e.params[2] < kParentalPinLimit) result = write_pin(static_cast<uint16_t>(e.params[2]));
        else result = DRTPF_ERR_BAD_ARGUMENT;
    } else {
        PC_LOG("M_PARENTAL_CONTROL_REQUEST_SET_VALUE: invalid params[0] (%d)\n", static_cast<int>(kind));
        PC_ASSERT();
        result = DRTPF_ERR_BAD_ARGUMENT;
    }
    _event_t r = e;
    r.header.type = drtpfevent_reply_type(e.header.type);
    r.params[0] = kind;
    r.params[1] = result;
    PC_LOG("send reply event, ret = 0x%08x\n", result);
    drtpfevent_post(gDtvQueue.load(), r);
}

uint32_t ParentalControl_Initialize() {
    g_pc.stop = false;
    g_pc.task = -1;
    const int32_t q = pmo_msgq_create(kModelEventSize, kParentalQueueSlots, kParentalQueueName);
    g_pc.queue = q > 0 ? q : 0;
    return 0;
}

uint32_t ParentalControl_Spawn() {
    g_pc.task = pmo_task_create("ParentalControl", ParentalControlMain, 1, 0, 1024);
    return 0;
}

uint32_t ParentalControl_Finalize() { return 0; }
uint32_t ParentalControl_Clear() { return 0; }

void ParentalControl_Stop() {
    g_pc.stop = true;
    if (g_pc.task >= 0) {
        const _event_t wake{};
        drtpfevent_post_wake(g_pc.queue, wake);
        pmo_task_join(g_pc.task);
    }
    g_pc.task = -1;
    // Nothing reads the queue any more: senders blocked on a full queue are let go, and later
    // events are dropped (see the SendEvent).
    pmo_msgq_clear(g_pc.queue);
}

uint32_t ParentalControl_SendEvent(const _event_t* event) {
    if (event == nullptr) return DRTPF_ERR_BAD_ARGUMENT;
    if (g_pc.stop.load()) return 0;  // stopped: nobody would read it
    // The PIN of a setting request (p2 of kind 0) stays out of the log.
    const bool pin = event->header.type == M_PARENTALCONTROL_REQUEST_SET_VALUE && event->params[0] == kParentalKindPin;
    char p2[16];
    if (pin) std::snprintf(p2, sizeof p2, "****");
    else std::snprintf(p2, sizeof p2, "0x%08x", static_cast<uint32_t>(event->params[2]));
    PC_LOG("ParentalControl_SendEvent: type=0x%08x, transactionId=0x%08x, responseMsq=0x%08x, "
           "params={0x%08x, 0x%08x, %s, 0x%08x, 0x%08x}\n",
           event->header.type, event->header.transactionId, event->header.responseMsq,
           static_cast<uint32_t>(event->params[0]), static_cast<uint32_t>(event->params[1]),
           p2, static_cast<uint32_t>(event->params[3]),
           static_cast<uint32_t>(event->params[4]));
    drtpfevent_post(g_pc.queue, *event);
    return 0;
}

uint32_t DRTPF_Model_ParentalControl_SetParentalLevel(uint32_t clear, uint32_t level) {
    uint8_t value = 0;
    if (clear != 0) {
        PC_LOG("SetParentalLevel(clear)\n");
        value = kParentalLevelCleared;
    } else if (level > kParentalLevelMax) {
        return DRTPF_ERR_BAD_ARGUMENT;
    } else {
        value = static_cast<uint8_t>(level);
    }
    uint32_t r = DRTPF_Model_Pref_SetData(kPrefParentalLevel, &value, sizeof value);
    if (r != 0) {
        PC_LOG("%s(%d): DRTPF_Model_Pref_SetData failed %u\n", __func__, __LINE__, r);
        return DRTPF_ERR_DEPENDENCY;
    }
    r = DRTPF_Model_Pref_Flush();
    if (r != 0) {
        PC_LOG("%s(%d): DRTPF_Model_Pref_Flush failed %u\n", __func__, __LINE__, r);
        return DRTPF_ERR_DEPENDENCY;
    }
    return 0;
}

uint32_t DRTPF_Model_ParentalControl_GetParentalLevel(uint8_t* level) {
    uint8_t v = 0;
    if (!read_level(&v)) return DRTPF_ERR_DEPENDENCY;
    if (v > kParentalLevelMax) {
        PC_LOG("invalid parental_level 0x%02x\n", v);
        return DRTPF_ERR_DEPENDENCY;
    }
    if (level != nullptr) *level = v;
    return 0;
}

uint32_t DRTPF_Model_ParentalControl_HasPassword() {
    uint16_t v = 0;
    if (!read_pin(&v)) return DRTPF_ERR_DEPENDENCY;
    if (v >= kParentalPinLimit) {
        PC_LOG("no password set\n");
        return DRTPF_ERR_DEPENDENCY;
    }
    return 0;
}

uint32_t DRTPF_Model_ParentalControl_Judge(uint32_t rating) {
    uint8_t level = 0;
    uint16_t pin = 0;
    if (!read_level(&level) || !read_pin(&pin)) {
        PC_ASSERT();
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    return g_pc.judgement.load()(rating, level);
}

uint32_t DRTPF_Model_ParentalControl_CheckPassword(uint32_t pin) {
    // The tried PIN is never logged, whether refused or wrong.
    if (pin >= kParentalPinLimit) {
        PC_LOG("CheckPassword, illegal password\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    uint16_t stored = 0;
    if (!read_pin(&stored)) {
        PC_ASSERT();
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    if (pin == stored) {
        PC_LOG("CheckPassword, correct password\n");
        return 0;
    }
    PC_LOG("CheckPassword, invalid password\n");
    return DRTPF_ERR_BAD_ARGUMENT;
}

void ParentalControl_SetJudgement(parental_judgement_t judgement) {
    g_pc.judgement = judgement != nullptr ? judgement : always_allow;
}
