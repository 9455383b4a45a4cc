#include "tuner-server/models/core/model_dispatcher.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "tuner-server/models/core/dispatcher_log.h"
#include "tuner-server/models/core/headless_view.h"
#include "tuner-server/models/core/key_handler.h"
#include "tuner-server/models/core/key_tables.h"
#include "tuner-server/models/core/model_delivery.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

struct Dispatcher {
    int32_t keyQueue = 0;  // _keyHandleQueue
    int32_t dispatchTask = -1;
    int32_t keyTask = -1;
    std::atomic<bool> stop{false};
    std::unique_ptr<ModelKeyHandler> keys;
    uint8_t count = 0;           // hidden sequence that enables the remote control
    uint8_t s_burnExitCount = 0; // hidden sequence that ends the burning mode
};

Dispatcher g_disp;

// The test-only observer and its context, set together under the mutex.
std::mutex g_observer_mu;
model_dispatcher_observer_t g_observer = nullptr;
void* g_observer_context = nullptr;

void dispatch_key(const _event_t& event);

key_handler_env_t key_env() {
    return key_handler_env_t{
        [] { return pmo_time_get_msec(); },
        [](const _event_t& event) { dispatch_key(event); },
        [] { return drtpf_model_peers().system_is_mounted_partition() != 0; },
        [] { return pmo_msgq_count(gViewKeyQueue); },
        [] { return pmo_msgq_count(gModelQueue); },
    };
}

uint32_t param32(const _event_t& event, int i) { return static_cast<uint32_t>(event.params[i]); }

bool is_press(const _event_t& event) { return param32(event, 1) == kKeyStatePress; }

// Effective private-configuration permission; a configuration that cannot be read leaves
// the keys enabled.
bool privcfg_enabled(uint32_t item) {
    uint32_t value = 1;
    if (drtpf_model_peers().privcfg_get_effective(item, &value) != 0) return true;
    return value != 0;
}

// ---- key task ------------------------------------------------------------------------

void dispatch_key(const _event_t& event) {
    const key_kind kind = key_kind_of(event.header.type);
    const uint32_t code = param32(event, 0);
    const uint32_t state = param32(event, 1);
    DISP_INFO("submicom event %08x|%08x\n", code, state);
    if ((kind == key_kind::key1 || kind == key_kind::key2) && code != kKeyCodePower &&
        !privcfg_enabled(kPrivCfgEnableButton)) {
        DISP_KEY_LOG("ignore code 0x%02X\n", code);
        return;
    }
    if (state == kKeyStatePress) {
        if (code >= 256) {
            flight_record_printf("EXTKEY %04x\n", code);
        } else if (kind == key_kind::ir) {
            flight_record_printf("IR   %02x\n", code);
        } else if (kind == key_kind::key1) {
            flight_record_printf("KEY1 %02x\n", code);
        }
        if (code == kKeyCodePower || code == 0) {
            __sendEvent(gSystemQueue, event);
            return;
        }
    }
    _event_t out{};
    if (DRTPF_View_RegularizeKey(state, static_cast<uint16_t>(code), &out) != 0 ||
        out.header.type == 0) {
        return;
    }
    DISP_ERR("dispatch_key() type=0x%08x, resp=%d, para=0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x\n",
             out.header.type, out.header.responseMsq, param32(out, 0), param32(out, 1),
             param32(out, 2), param32(out, 3), param32(out, 4));
    if (drtpfevent_receiver_side(out.header.type) == kEventSideView) {
        __sendEvent(gViewQueue, out);
    } else if (pmo_msgq_is_full(gModelQueue) != 0) {
        DISP_ERR("msgq:%s(%d) is full => ignore key event\n", pmo_msgq_get_name(gModelQueue),
                 gModelQueue.load());
    } else {
        model_delivery_send(gModelQueue, out);
    }
}

void keyhandle_task(_pmo_taskinfo_t* task) {
    ModelKeyHandler& keys = *g_disp.keys;
    keys.start();
    while (!g_disp.stop.load()) {
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        DISP_INFO("timeout = %d\n", keys.timeout());
        void* slot = pmo_msgq_receive_timed(g_disp.keyQueue, keys.timeout());
        if (slot == nullptr) {
            if (!g_disp.stop.load()) keys.on_timeout();
            continue;
        }
        _event_t event;
        std::memcpy(&event, slot, sizeof(event));
        pmo_msgq_release(g_disp.keyQueue);
        if (g_disp.stop.load()) break;
        keys.on_event(event);
    }
}

// ---- notifications -------------------------------------------------------------------

// Hidden three-press sequence: the first press compared under first_mask, the others by
// their low four bits; a mismatch starts again. True when the third press matched.
bool advance_sequence(uint8_t& count, const uint32_t (&sequence)[3], uint32_t first_mask,
                      uint32_t code) {
    const uint32_t mask = count == 0 ? first_mask : 0x0F;
    if ((code & mask) != (sequence[count] & mask)) {
        count = 0;
        return false;
    }
    if (++count < 3) return false;
    count = 0;
    return true;
}

void hand_over_key(const _event_t& event) {
    DISP_ERR("handle_key(type=0x%08x, resp=%d, para=0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)\n",
             event.header.type, event.header.responseMsq, param32(event, 0), param32(event, 1),
             param32(event, 2), param32(event, 3), param32(event, 4));
    __sendEvent(g_disp.keyQueue, event);
    if (is_press(event)) {
        __sendEvent(gScheduleQueue, event);  // a key press counts as an operation
        drtpf_model_peers().emergency_send_event(&event);
        drtpf_model_peers().io_check_backlight();
    }
}

void handle_remote_control(const _event_t& event) {
    if (!__checkUserOperationEnable(event)) return;
    const uint32_t code = param32(event, 0);
    if (!privcfg_enabled(kPrivCfgEnableRemocon)) {
        if (is_press(event) &&
            advance_sequence(g_disp.count, kRemoconUnlockSequence, 0xFFFFFFFF, code)) {
            drtpf_model_peers().privcfg_set_data(kPrivCfgEnableRemocon, 1);
        }
        return;
    }
    if (model_peer_demo_active()) {
        if (is_press(event) &&
            advance_sequence(g_disp.s_burnExitCount, kBurnExitSequence, 0xFF, code)) {
            _event_t stop;
            drtpfevent_initialize(&stop, M_DEMO_REQUEST_STOP, 0, 0, 0, 0, 0, 0, 0);
            // Posted to our own queue: parked rather than waited for when it is full.
            model_delivery_send(gModelQueue, stop);
            DISP_INFO("Burning Off \n");
        }
        return;
    }
    hand_over_key(event);
}

void handle_button(const _event_t& event) {
    const uint32_t button = param32(event, 0);
    if (!__checkUserOperationEnable(event) || button >= kButtonCount) return;
    const bool menu = DRTPF_View_IsActive(13) || DRTPF_View_IsActive(21) || DRTPF_View_IsActive(26);
    const uint32_t code = menu ? key_to_ir_menu[button] : key_to_ir[button];
    DISP_INFO("button event %08x->%08x\n", button, code);
    _event_t translated = event;
    translated.params[0] = code;
    hand_over_key(translated);
}

bool is_schedule_signal_error(uint32_t code) {
    return code == 0x8002D000 || code == 0x8002D002 || (code >= 0x8002E200 && code <= 0x8002E2A0);
}

int32_t general_rule_queue(uint8_t state) {
    return (state > 4 || drtpf_model_peers().system_is_shutdown_phase() != 0) ? gSystemQueue
                                                                            : gDmsQueue;
}

// Notifications towards the view numbered below 0x80. False when the event is to go on
// to the second stage.
bool dispatch_view_notification(const _event_t& event) {
    const uint8_t state = model_peer_system_state();
    int32_t queue = 0;
    bool recorder_bound = false;
    switch (event.header.type) {
        case M_NOTIFY_DTV_SCAN_COMPLETED:
        case M_NOTIFY_BOARD_COMPLETED:
            queue = gSystemQueue;
            break;
        case M_NOTIFY_MAIL_RECEIVED:
        case M_NOTIFY_ANTENNA_UPDATE_STATUS:
        case M_NOTIFY_RECLIST_MESSAGE:
        case M_NOTIFY_REC_STATUS_CHANGE:
        case 0x20210049:
        case 0x2021004a:
            queue = gDmsQueue;
            break;
        case M_NOTIFY_ERROR_EVENT: {
            const uint32_t code = param32(event, 1);
            DISP_ERR("##############################\n");
            if (param32(event, 0) == 0) {
                DISP_ERR("ERROR event : %08x\n", code);
            } else {
                DISP_ERR("RECOVER from error : %08x\n", code);
            }
            DISP_ERR("##############################\n\n");
            if (is_schedule_signal_error(code)) {
                __sendEvent(gScheduleQueue, event);  // the schedule model's no-signal timer
                if (code == 0x8002D000 && model_peer_input_source() == 4) return true;
                queue = gDmsQueue;
            } else if (code == 0x8002F01D || code == 0x8002F01E) {
                queue = gRecorderQueue;
                recorder_bound = true;
            } else {
                queue = gDmsQueue;
            }
            break;
        }
        case M_NOTIFY_RESERVATION_CHANGE: {
            if (state < 1 || state > 4) {
                DISP_INFO("ignore reservation (not play status %d)\n", state);
                return true;
            }
            const uint8_t source = model_peer_input_source();
            if (source <= 3) {
                uint32_t dtv = 0;
                drtpf_model_peers().dtv_dispatcher_get_state(&dtv);
                if (dtv >= 5) {
                    DISP_INFO("ignore reservation (not dtv play status %d)\n", dtv);
                    return true;
                }
            } else if (source == 4) {
                DISP_INFO("ignore reservation (not atv play status)\n");
                return true;
            }
            queue = general_rule_queue(state);
            break;
        }
        case M_NOTIFY_PARENTAL_CONTROL_STATE_CHANGE:
            DISP_INFO("parental changed %d\n", param32(event, 0));
            queue = general_rule_queue(state);
            break;
        default:
            queue = general_rule_queue(state);
            break;
    }
    if (!model_queue_routable(queue) && recorder_bound) queue = gDmsQueue;
    if (!model_queue_routable(queue)) queue = general_rule_queue(state);
    if (!model_queue_routable(queue)) return false;
    __sendEvent(queue, event);
    return true;
}

void __dispatchNotifyEvent(const _event_t& event) {
    const uint32_t type = event.header.type;
    if (drtpfevent_direction(type) == 0x21 && drtpfevent_command(type) < 0x80 &&
        dispatch_view_notification(event)) {
        return;
    }
    switch (type) {
        case M_NOTIFY_MICOM_ANN_CAUSE_EVENT:
        case NOTIFY_REC_INITIATED:
        case NOTIFY_REC_FINALIZED:
            __sendEvent(gSystemQueue, event);
            break;
        case M_NOTIFY_MICOM_ANN_POWER_EVENT: {
            _event_t operation;
            drtpfevent_initialize(&operation, M_NOTIFY_MICOM_ANN_IR_EVENT, 0, 0, 0, 0, 0, 0, 0);
            __sendEvent(gScheduleQueue, operation);
            __sendEvent(gSystemQueue, event);
            break;
        }
        case M_NOTIFY_MICOM_ANN_IR_EVENT:
            handle_remote_control(event);
            break;
        case M_NOTIFY_MICOM_ANN_KEY_EVENT:
        case M_NOTIFY_MICOM_ANN_KEY2_EVENT:
            handle_button(event);
            break;
        case M_NOTIFY_MICOM_ANN_PLUG_EVENT:
        case M_NOTIFY_MICOM_ANN_VMODE_EVENT:
        case NOTIFY_DEMUX_VIDEO_INFO_CHANGED:
            __sendEvent(gIoQueue, event);
            break;
        case M_NOTIFY_TIMER_TIMEUP:
            __sendEvent(static_cast<int32_t>(param32(event, 0)), event);
            break;
        case M_NOTIFY_INPUT_SOURCE_CHANGED:
            __sendEvent(gDtvQueue, event);
            __sendEvent(gViewQueue, event);
            break;
        case V_NOTIFY_INPUT_SOURCE_OR_CHANNEL_CHANGED:
        case NOTIFY_DEMUX_UPDATE_PES:
        case NOTIFY_UPDATE_CURRENT_COMPONENT:
        case M_NOTIFY_CHECK_FREQUENCY_LIST_UPDATE_TIME:
            __sendEvent(gDtvQueue, event);
            break;
        case NOTIFY_DATE_UPDATED_FOR_REC:
        case NOTIFY_FASTBOOTED:
            __sendEvent(gRecorderQueue, event);
            break;
        default:
            __sendEvent(gDmsQueue, event);
            break;
    }
}

// ---- requests ------------------------------------------------------------------------

int32_t model_request_queue(const _event_t& event) {
    switch (drtpfevent_module(event.header.type)) {
        case DRTPF_MODULE_SYSTEM: return gSystemQueue;
        case DRTPF_MODULE_SUBMICOM: return submicomQueue;
        case DRTPF_MODULE_PREF: return g_pref_queue;
        case DRTPF_MODULE_IO:
            return event.header.type == M_IO_REQUEST_SELECT_INPUT_SOURCE ? gSystemQueue : gIoQueue;
        case DRTPF_MODULE_DEMO: return gDemoQueue;
        case DRTPF_MODULE_MAIL: return gMailQueue;
        case DRTPF_MODULE_SCHEDULE: return gScheduleQueue;
        case DRTPF_MODULE_TIMER: return gTimerQueue;
        case DRTPF_MODULE_STILLCAPTURE: return gStillCaptureQueue;
        case DRTPF_MODULE_PRIVCFG: return gPrivCfgQueue;
        case DRTPF_MODULE_RECORDER: return gRecorderQueue;
        default: return 0;  // no model serves it here: answered at once
    }
}

void dispatch_request(const _event_t& event) {
    const uint32_t type = event.header.type;
    if (drtpfevent_direction(type) == 0x21) {
        __sendEvent(gViewQueue, event);
        return;
    }
    if (drtpfevent_module(type) >= 0x80) {
        __sendEvent(model_request_queue(event), event);
        return;
    }
    if (type != M_DTVPLAYER_REQUEST_SELECT_CHANNEL) {
        __sendEvent(gDtvQueue, event);
        return;
    }
    _event_t selection = event;
    const uint32_t kind = param32(event, 0);
    if (kind == 10 || kind == 9) {
        selection.params[0] = kind == 10 ? 7 : 0;
        __sendEvent(gDtvQueue, selection);
        return;
    }
    const uint8_t state = model_peer_system_state();
    if ((model_queue_routable(gSystemQueue) && event.header.responseMsq == gSystemQueue) ||
        state == 3 || state == 4) {
        __sendEvent(gDtvQueue, selection);
        return;
    }
    DISP_INFO("select channel in invalid state\n");
    _event_t reply;
    drtpfevent_make_reply(&reply, event, DRTPF_ERR_WRONG_STATE);
    if (model_queue_routable(reply.header.responseMsq)) __sendEvent(reply.header.responseMsq, reply);
}

// ---- tasks ---------------------------------------------------------------------------

void dispatch_task(_pmo_taskinfo_t* task) {
    while (!g_disp.stop.load()) {
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        // While events wait for room in a full queue, look for new events without
        // blocking, so that the parked ones move on as soon as their queue has room.
        const bool parked = model_delivery_flush() > 0;
        void* slot = pmo_msgq_receive_timed(gModelQueue, parked ? 0 : PMO_MSGQ_WAIT_FOREVER);
        if (slot == nullptr) {
            if (parked) pmo_task_yield();
            continue;
        }
        _event_t event;
        std::memcpy(&event, slot, sizeof(event));
        pmo_msgq_release(gModelQueue);
        if (g_disp.stop.load()) break;
        model_dispatcher_route(event);
    }
}

}  // namespace

int __checkUserOperationEnable(const _event_t& event) {
    const uint8_t state = model_peer_system_state();
    const key_kind kind = key_kind_of(event.header.type);
    const uint32_t code = param32(event, 0);
    const bool release_in_repeat = g_disp.keys && g_disp.keys->is_release_during_repeat(event);
    auto demo_check = [&] {
        if (!model_peer_demo_active()) return 1;
        if (kind == key_kind::key1 || kind == key_kind::key2 || code == kKeyCodePower) return 0;
        return 1;
    };
    if (state == 255) return release_in_repeat ? 1 : 0;
    if (state == 14) {
        if (!release_in_repeat) return demo_check();
        DISP_KEY_LOG("_autoRepeating key1=%d key2=%d ir=%d\n",
                     g_disp.keys->repeating(key_kind::key1), g_disp.keys->repeating(key_kind::key2),
                     g_disp.keys->repeating(key_kind::ir));
        return 1;
    }
    if (state >= 5 && state <= 12) {
        if (kind == key_kind::ir && (code == kKeyCodePower || code == 0x204)) return 1;
        if (kind == key_kind::key1 && code == 0) return 1;
        return release_in_repeat ? 1 : 0;
    }
    if (state <= 4) return demo_check();
    return 0;  // powered down, or one of the shut-down states that follow finalisation
}

void __sendEvent(int32_t queue, const _event_t& event) {
    if (queue == gViewQueue) {
        DRTPF_View_SendEvent(&event);
        return;
    }
    if (!model_queue_routable(static_cast<uint32_t>(queue))) {
        if (drtpfevent_kind(event.header.type) != kEventKindRequest) return;
        _event_t reply = event;
        reply.header.type = drtpfevent_reply_type(event.header.type);
        reply.params[0] = 0;
        DISP_INFO("stub reply event %x\n", reply.header.type);
        if (model_queue_routable(reply.header.responseMsq)) {
            __sendEvent(reply.header.responseMsq, reply);
        }
        return;
    }
    DISP_INFO("__sendEvent %x (%d)\n", event.header.type, queue);
    model_delivery_send(queue, event);
}

void model_dispatcher_set_observer(model_dispatcher_observer_t observer, void* context) {
    std::lock_guard<std::mutex> lk(g_observer_mu);
    g_observer = observer;
    g_observer_context = context;
}

void model_dispatcher_route(const _event_t& event) {
    {
        std::lock_guard<std::mutex> lk(g_observer_mu);
        if (g_observer != nullptr) g_observer(event, g_observer_context);
    }
    if (model_log_on(kModelLogDispatcher, kModelLogTrace)) {
        model_log_trace_event("ModelDispatcher", event);
    }
    switch (drtpfevent_kind(event.header.type)) {
        case kEventKindReply:
            if (model_queue_routable(event.header.responseMsq)) {
                __sendEvent(event.header.responseMsq, event);
            }
            break;
        case kEventKindRequest:
            dispatch_request(event);
            break;
        case kEventKindNotify:
            __dispatchNotifyEvent(event);
            break;
        default:
            DISP_ERR("invalid event type 0x%08x\n", event.header.type);
            break;
    }
}

uint32_t DRTPF_Model_Dispatcher_Initialize() {
    g_disp.stop.store(false);
    g_disp.dispatchTask = g_disp.keyTask = -1;
    g_disp.count = g_disp.s_burnExitCount = 0;
    g_disp.keys = std::make_unique<ModelKeyHandler>(key_env());
    gModelQueue = pmo_msgq_create(kModelEventSize, kModelQueueSlots, kModelQueueName);
    g_disp.keyQueue = pmo_msgq_create(kModelEventSize, kKeyHandleQueueSlots, kKeyHandleQueueName);
    if (gModelQueue < 1 || g_disp.keyQueue < 1) {
        if (gModelQueue < 1) gModelQueue = 0;
        if (g_disp.keyQueue < 1) g_disp.keyQueue = 0;
        return DRTPF_ERR_NO_MEMORY;
    }
    return 0;
}

uint32_t DRTPF_Model_Dispatcher_Spawn() {
    if (!g_disp.keys || gModelQueue < 1) return DRTPF_ERR_WRONG_STATE;
    g_disp.dispatchTask = pmo_task_create("ModelDispatcher", dispatch_task, 1, -18, 1024);
    g_disp.keyTask = pmo_task_create("ModelDispatcher_keyhandle", keyhandle_task, 1, 0, 1024);
    return (g_disp.dispatchTask < 0 || g_disp.keyTask < 0) ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_Dispatcher_Finalize() { return 0; }
uint32_t DRTPF_Model_Dispatcher_Clear() { return 0; }

void DRTPF_Model_Dispatcher_Stop() {
    g_disp.stop.store(true);
    // An empty record wakes a task that waits for its next event.
    const _event_t wake{};
    if (g_disp.dispatchTask >= 0) {
        model_delivery_send(gModelQueue, wake);
        pmo_task_join(g_disp.dispatchTask);
    }
    if (g_disp.keyTask >= 0) {
        model_delivery_send(g_disp.keyQueue, wake);
        pmo_task_join(g_disp.keyTask);
    }
    g_disp.dispatchTask = g_disp.keyTask = -1;
}

int32_t DRTPF_Model_Dispatcher_KeyQueue() { return g_disp.keyQueue; }

uint32_t set_thinDownInterval(uint32_t ms) {
    const uint32_t interval = g_disp.keys ? g_disp.keys->set_thin_down_interval(ms) : 0;
    pmo_printf("thin down interval = %u msec\n", interval);
    return interval;
}
