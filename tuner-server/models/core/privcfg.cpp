/*
 * Keeps the stored hotel-mode items and the outside world (sub-microcontroller and start-up logo
 * display) in step. Writes, whether called directly or requested through the queue, go through one
 * routine that compares, checks, signals outward and then stores and flushes. The task first
 * replays the stored start-up state and logo, then serves requests one at a time and answers
 * through the model queue. Initialize creates the queue that Spawn requires, and Stop ends the
 * task.
 */
#include "tuner-server/models/core/privcfg.h"

#include <atomic>
#include <cstring>

#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"

// The do/while wrapper makes the macro a single statement, so it can follow an unbraced if. The
// arguments are evaluated only when the level is enabled, so they must not have side effects.
#define PRIVCFG_LOG(level, fmt, ...)                                                \
    do {                                                                            \
        if (model_log_level(kModelLogPrivCfg) >= (level)) {                         \
            pmo_printf("%s [%4d]  ", "privcfg.cpp", __LINE__);                      \
            pmo_printf(fmt, ##__VA_ARGS__);                                         \
        }                                                                           \
    } while (0)

namespace {

std::atomic<uint32_t (*)(uint32_t)> g_logo{nullptr};
int32_t g_task = -1;
std::atomic<bool> g_stop{false};

void set_logo(uint32_t on) {
    // The pointer is loaded once into a local, so a concurrent change to null cannot fall between
    // the test and the call.
    if (auto f = g_logo.load()) f(on);
}

// Width of a supported item, 0 for the others.
int width_of(uint32_t item) {
    // Both ends are included: 514 and 526 give 1, while 513 and 527 give 0, which GetData turns
    // into a refusal before it touches the block.
    if (item >= 514 && item <= 526) return 1;
    if (item == kPrivCfgEnableRec) return 1;
    return 0;
}

// The value an item has while hotel mode is off; false for items without one.
bool hotel_off_value(uint32_t item, uint32_t* out) {
    // 514 and 518 are absent on purpose of the callers' rules: the effective-value lookup refuses
    // 514 outright, and 518 depends on an input of 4 while the fixed value of 517 is 0.
    switch (item) {
        case 515: case 516: case 520: case 525: case 526: case 543: *out = 1; return true;
        case 517: case 519: case 523: case 524: *out = 0; return true;
        case 521: *out = 100; return true;
        case 522: *out = 255; return true;
        default: return false;
    }
}

// Items whose values are limited beyond their width.
bool value_allowed(uint32_t item, uint32_t value, int width) {
    // The value is compared at full 32 bits before it is narrowed, so 256 for a one-byte item is
    // refused and not stored as 0.
    const uint32_t max = width == 1 ? 0xFF : 0xFFFF;
    if (value > max) return false;
    // The sub-microcontroller knows start-up states 0 to 2 only.
    if (item == kPrivCfgStartupState && value > 2) return false;
    return true;
}

// On failure the output is left untouched; callers that go on afterwards set their own fallback.
uint32_t read_byte(uint32_t item, uint32_t* out) {
    uint8_t b = 0;
    if (DRTPF_Model_Pref_GetData(item, &b, 1) != 0) return DRTPF_ERR_DEPENDENCY;
    *out = b;
    return 0;
}

void privcfg_task(_pmo_taskinfo_t* task) {
    // Bring the outside world in line with what is stored.
    uint32_t enabled = 0;
    // If the hotel flag cannot be read, neither the start-up request nor the logo call is made,
    // but the task still goes on to serve requests.
    if (read_byte(kPrivCfgHotelEnabled, &enabled) != 0) {
        PRIVCFG_LOG(1, "%s(%d): failed to synchronize settings\n", __func__, __LINE__);
    } else {
        uint32_t state = 0, logo = 1;
        if (read_byte(kPrivCfgStartupState, &state) != 0) state = 0;
        // With hotel mode off the stored state is ignored and 0 is requested. For example, a
        // stored state of 2 is sent as mode 2 when enabled and as mode 0 otherwise.
        SendSubmicomRequestStartup(enabled ? state : 0);
        if (read_byte(kPrivCfgStartupLogo, &logo) != 0) logo = 1;
        // The logo is switched off only when hotel mode is on and the stored byte is 0; an
        // unreadable byte counts as 1.
        set_logo(enabled ? (logo != 0 ? 1 : 0) : 1);
    }
    while (task->state.load() == 0 && !g_stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_stop.load()) {
        _event_t e;
        if (pmo_msgq_read_timed(gPrivCfgQueue.load(), &e, -1) != 1) continue;
        // Tested before the type, because the event that Stop posts is all zero and would
        // otherwise be logged as an invalid type.
        if (g_stop.load()) break;
        // These answers arrive here because SendSubmicomRequestStartup names this queue as the
        // sender; nothing waits for them.
        if (e.header.type == M_SUBMICOM_REPLY_STARTUP) continue;
        if (e.header.type != M_PRIVCFG_REQUEST_SETDATA) {
            PRIVCFG_LOG(1, "%s(%d): invalid event type (0x%08x)\n", __func__, __LINE__,
                        e.header.type);
            continue;
        }
        const uint32_t item = uint32_t(e.params[0]);
        const uint32_t value = uint32_t(e.params[1]);
        PRIVCFG_LOG(3, "%s(%d): receive M_PRIVCFG_REQUEST_SETDATA (type=0x%08x, data=%u)\n",
                    __func__, __LINE__, item, value);
        const uint32_t result = DRTPF_Model_PrivCfg_SetData(item, value);
        // Starting from a copy keeps the remaining header fields and parameters of the request;
        // only the type, the item and the result are set.
        _event_t reply = e;
        reply.header.type = M_PRIVCFG_REPLY_SETDATA;
        reply.params[0] = item;
        reply.params[1] = result;
        drtpfevent_post(gModelQueue.load(), reply);
    }
}

}  // namespace

void SendSubmicomRequestStartup(uint32_t mode) {
    if (mode > 2) {
        PRIVCFG_LOG(1, "ASSERT\n");
        return;
    }
    _event_t e;
    // The mode travels one higher, so 0, 1 and 2 are sent as 1, 2 and 3.
    drtpfevent_initialize(&e, M_SUBMICOM_REQUEST_STARTUP, 1, uint16_t(gPrivCfgQueue.load()),
                          mode + 1, 0, 0, 0, 0);
    drtpfevent_post(gModelQueue.load(), e);
}

void DRTPF_Model_PrivCfg_SetLogoDisplay(uint32_t (*set_startup_logo_display)(uint32_t on)) {
    // Only stores the pointer. The current logo setting is not replayed, so a function registered
    // after the task has synchronized is first called at the next relevant change.
    g_logo.store(set_startup_logo_display);
}

extern "C" {

uint32_t DRTPF_Model_PrivCfg_Initialize(void) {
    // Clearing the flag lets the model run again after a Stop; otherwise a new task would leave
    // its loop at once.
    g_stop = false;
    g_task = -1;
    const int32_t q = pmo_msgq_create(kModelEventSize, kPrivCfgQueueSlots, kPrivCfgQueueName);
    // A failed creation is stored as 0, which Spawn recognizes. The peer functions are registered
    // either way, since they work on the preference block and not on the queue.
    gPrivCfgQueue = q > 0 ? q : 0;
    model_peers_t peers{};
    peers.privcfg_get_effective = DRTPF_Model_PrivCfg_GetEffectiveValue;
    peers.privcfg_set_data = DRTPF_Model_PrivCfg_SetData;
    DRTPF_Model_SetPeers(peers);
    return q > 0 ? 0 : DRTPF_ERR_NO_MEMORY;
}

uint32_t DRTPF_Model_PrivCfg_Spawn(void) {
    if (gPrivCfgQueue.load() < 1) return DRTPF_ERR_WRONG_STATE;
    g_task = pmo_task_create("PrivCfg", privcfg_task, 1, 0, 1024);
    return g_task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_PrivCfg_Finalize(void) { return 0; }
uint32_t DRTPF_Model_PrivCfg_Clear(void) { return 0; }

// Returns the stored value whether hotel mode is on or off. The output is written only on success.
uint32_t DRTPF_Model_PrivCfg_GetData(uint32_t item, uint32_t* out) {
    if (!out) return DRTPF_ERR_BAD_ARGUMENT;
    PRIVCFG_LOG(3, "DRTPF_Model_PrivCfg_GetData: type=%d\n", int(item));
    const int width = width_of(item);
    if (width == 0) {
        PRIVCFG_LOG(1, "%s(%d): unsupported preference 0x%08x\n", __func__, __LINE__, item);
        return DRTPF_ERR_REFUSED;
    }
    uint8_t b[2] = {};
    if (DRTPF_Model_Pref_GetData(item, b, uint32_t(width)) != 0) return DRTPF_ERR_DEPENDENCY;
    *out = width == 1 ? b[0] : uint32_t(b[0]) << 8 | b[1];  // two bytes: first byte high
    PRIVCFG_LOG(3, "DRTPF_Model_PrivCfg_GetData: type=%d, value=%u\n", int(item), *out);
    return 0;
}

uint32_t DRTPF_Model_PrivCfg_GetEffectiveValue(uint32_t item, uint32_t* out) {
    if (!out) return DRTPF_ERR_BAD_ARGUMENT;
    PRIVCFG_LOG(3, "DRTPF_Model_PrivCfg_GetEffectiveValue: type=%d\n", int(item));
    if (item == kPrivCfgHotelEnabled) {
        PRIVCFG_LOG(1, "DRTPF_Model_PrivCfg_GetEffectiveValue: type=HOTEL_ENABLED is not supported\n");
        return DRTPF_ERR_REFUSED;
    }
    // The channel has a meaning only while the effective default input is 4. The nested call asks
    // for a different item, so the recursion ends after one level. With hotel mode off the input
    // is 0 and the channel is refused.
    if (item == kPrivCfgDefaultAChannel) {
        uint32_t input = 0;
        if (DRTPF_Model_PrivCfg_GetEffectiveValue(kPrivCfgDefaultInput, &input) != 0) {
            PRIVCFG_LOG(1, "DRTPF_Model_PrivCfg_GetEffectiveValue(DEFAULT_INPUT) failed\n");
            return DRTPF_ERR_DEPENDENCY;
        }
        if (input != 4) {
            PRIVCFG_LOG(1, "DRTPF_Model_PrivCfg_GetEffectiveValue(DEFAULT_ACHANNEL), default input %d is not ATV\n",
                        int(input));
            return DRTPF_ERR_REFUSED;
        }
    }
    uint32_t enabled = 0;
    if (read_byte(kPrivCfgHotelEnabled, &enabled) != 0) return DRTPF_ERR_DEPENDENCY;
    if (enabled) {
        const uint32_t r = DRTPF_Model_PrivCfg_GetData(item, out);
        if (r == 0) PRIVCFG_LOG(3, "DRTPF_Model_PrivCfg_GetEffectiveValue: data=%d\n", int(*out));
        return r;
    }
    PRIVCFG_LOG(3, "DRTPF_Model_PrivCfg_GetEffectiveValue: hotel mode is not enabled\n");
    if (!hotel_off_value(item, out)) return DRTPF_ERR_REFUSED;
    PRIVCFG_LOG(3, "GetValueForHotelModeOff: %d\n", int(*out));
    return 0;
}

uint32_t DRTPF_Model_PrivCfg_SetData(uint32_t item, uint32_t value) {
    uint32_t current = 0;
    uint32_t r = DRTPF_Model_PrivCfg_GetData(item, &current);
    if (r != 0) {
        PRIVCFG_LOG(1, "%s(%d): GetData failed 0x%08x, bug\n", __func__, __LINE__, r);
        return r;
    }
    // Writing the present value is a success without a save, a start-up request or a logo call.
    if (current == value) return 0;
    // The checks come before the side effects: a refused value must not reach the
    // sub-microcontroller or the logo display.
    const int width = width_of(item);
    if (!value_allowed(item, value, width)) {
        PRIVCFG_LOG(1, "%s(%s): data %u is too large for size %d\n", __func__, "privcfg", value,
                    width);
        return DRTPF_ERR_REFUSED;
    }
    // While hotel mode is off these two items are only stored; the branch that switches the mode
    // on passes them outward later.
    if (item == kPrivCfgStartupLogo || item == kPrivCfgStartupState) {
        uint32_t enabled = 0;
        if (read_byte(kPrivCfgHotelEnabled, &enabled) != 0) return DRTPF_ERR_DEPENDENCY;
        if (enabled) {
            if (item == kPrivCfgStartupLogo) set_logo(value != 0 ? 1 : 0);
            else SendSubmicomRequestStartup(value);
        }
    } else if (item == kPrivCfgHotelEnabled) {
        // Switching off puts back the same outside state the task sets up for a disabled mode:
        // start-up state 0 and logo on.
        if (value == 0) {
            SendSubmicomRequestStartup(0);
            set_logo(1);
        } else {
            // Both bytes are read before anything is sent, so a failed read changes nothing
            // outside. Only differences from the disabled state (state 0, logo on) need sending.
            uint32_t state = 0, logo = 0;
            if (read_byte(kPrivCfgStartupState, &state) != 0 ||
                read_byte(kPrivCfgStartupLogo, &logo) != 0)
                return DRTPF_ERR_DEPENDENCY;
            if (state != 0) SendSubmicomRequestStartup(state);
            if (logo == 0) set_logo(0);
        }
    }
    uint8_t b[2];
    if (width == 1) {
        b[0] = uint8_t(value);
    } else {
        b[0] = uint8_t(value >> 8);
        b[1] = uint8_t(value);
    }
    if (DRTPF_Model_Pref_SetData(item, b, uint32_t(width)) != 0) return DRTPF_ERR_DEPENDENCY;
    if (DRTPF_Model_Pref_Flush() != 0) return DRTPF_ERR_DEPENDENCY;
    return 0;
}

uint32_t DRTPF_Model_PrivCfg_EnableHotelMode(uint32_t on) {
    // Any nonzero argument becomes 1, so a repeated call compares equal to the stored byte and
    // does nothing.
    return DRTPF_Model_PrivCfg_SetData(kPrivCfgHotelEnabled, on ? 1 : 0);
}

}  // extern "C"

void DRTPF_Model_PrivCfg_Stop(void) {
    if (g_task < 0) return;
    // The flag must be set before the wake event is posted; otherwise the task could consume the
    // event, see no stop and block again while the join waits. Resetting the task id makes a
    // second call harmless.
    g_stop = true;
    const _event_t wake{};
    drtpfevent_post_wake(gPrivCfgQueue.load(), wake);
    pmo_task_join(g_task);
    g_task = -1;
}
