#include "tuner-server/models/core/system_model.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "tuner-server/events/init_setting.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/core/timer_model.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/runtime/store/pmo_mtd.h"
#include "tuner-server/entry/startup_registry.h"

#define SYS_LOG(fmt, ...) pmo_printf("SystemManager %s[%4d]: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define SYS_EWS_LOG(fmt, ...)                                                   \
    do {                                                                       \
        if (g_model_log[kModelLogSystem] == 15) pmo_printf(fmt, ##__VA_ARGS__); \
    } while (0)

namespace {

// Finalisation modes.
constexpr uint8_t FINALIZE_CHECK_FASTBOOT = 0;
constexpr uint8_t FINALIZE_IGNORE_FASTBOOT = 1;

// Start types.
constexpr uint8_t START_TYPE_DEFAULT = 0;
constexpr uint8_t START_TYPE_NORMAL = 1;
constexpr uint8_t START_TYPE_ONTIMER = 2;
constexpr uint8_t START_TYPE_RESERVATION = 3;
constexpr uint8_t START_TYPE_PARAMS = 4;
constexpr uint8_t START_TYPE_PARAMS_EX = 5;

// Preference offsets.
constexpr uint32_t kPrefLastInput = 256;
constexpr uint32_t kPrefBaseVolume = 257;
constexpr uint32_t kPrefLastService[4] = {0, 261, 265, 269};  // service id, index at +2
constexpr uint32_t kPrefLastBroadcast = 274;
constexpr uint32_t kPrefFastBoot = 2308;
constexpr uint32_t kPrefOnTimerFlag = 2341;
constexpr uint32_t kPrefOnTimerKind = 2342;
constexpr uint32_t kPrefOnTimerSource = 2347;
constexpr uint32_t kPrefOnTimerService = 2348;
constexpr uint32_t kPrefOnTimerVolume = 2350;
constexpr uint32_t kPrefEpgSkip = 3586;
constexpr uint32_t kPrefInvalidDateWarn = 3590;

// Private-configuration items.
constexpr uint32_t kPrivCfgForcedInput = 517;
constexpr uint32_t kPrivCfgAnalogChannel = 518;
constexpr uint32_t kPrivCfgStartVolume = 522;

// Errors announced to the views.
constexpr uint32_t kErrNoAnalogChannel = 0x8002D003;
constexpr uint32_t kErrNoDigitalChannel = 0x8002E240;
constexpr uint32_t kErrInvalidDateTime = 0x8002F015;

// The reply wait of the timer model's answer is bounded, where the model used to wait for
// ever: a timer model that never answers would otherwise hold the caller's task.
constexpr int32_t kTimerReplyWaitMs = 2000;
constexpr uint32_t kStopTimerSeconds = 10;
constexpr uint32_t kStopTimerUser = 11;

using Handler = void (*)(const _event_t&);

struct SystemModel {
    std::shared_mutex rwl;  // _state, _inputSource, _nextInputSource, _waitCond, _sysClkState
    uint8_t state = 255;
    uint8_t inputSource = 255;
    uint8_t nextInputSource = 255;
    uint8_t waitCond = 0;
    uint8_t sysClkState = 0;

    // Only the system task touches these.
    uint8_t startType = 0;
    uint8_t shutDownState = 15;
    _event_t reqEvent{};
    uint32_t repErr = 0xFFFFFFFF;
    uint32_t causeType = 0;
    uint32_t waitOAD = 0;
    uint32_t peripheralOn = 0xFFFFFFFF;
    uint32_t isShutDownNotified = 0;
    uint8_t panelColdBoot = 0;
    uint32_t lastError = 0;
    uint64_t params[5] = {};
    uint32_t clearType = 0;
    uint16_t lastTransactionId = 0;

    // Written from other tasks as well.
    std::atomic<uint32_t> isOAD{0};
    std::atomic<uint32_t> isEPG{0};
    std::atomic<uint32_t> epgSelect1Wave{0};
    std::atomic<uint32_t> scanFromDmp{0};
    std::atomic<int32_t> fastBoot{0};
    std::atomic<uint32_t> noTraceSelectChannel{0};
    std::atomic<uint32_t> timerIdForFalling2Standby{0};
    // Live starts posted from the media-server side that the system task has not taken yet:
    // until it takes one, the state still reads as before the start.
    std::atomic<uint32_t> liveStartsQueued{0};

    std::mutex mountMutex;
    uint8_t isMounted = 0;
    std::mutex updateStateMutex;
    std::mutex systemCmdLock;  // the reply queue "SystemManagerCmd" and the stop timer id
    int32_t cmdQueue = 0;
    uint16_t cmdTransaction = 0;  // under systemCmdLock

    int32_t task = -1;
    std::atomic<bool> stop{false};
    std::atomic<void (*)(uint8_t)> finalHandler{nullptr};
};

SystemModel g_sys;

// ---- fields ------------------------------------------------------------------------------

uint8_t __get_state() {
    std::shared_lock<std::shared_mutex> hold(g_sys.rwl);
    return g_sys.state;
}
uint8_t __get_inputSource() {
    std::shared_lock<std::shared_mutex> hold(g_sys.rwl);
    return g_sys.inputSource;
}
uint8_t __get_nextInputSource() {
    std::shared_lock<std::shared_mutex> hold(g_sys.rwl);
    return g_sys.nextInputSource;
}
uint8_t __get_waitCond() {
    std::shared_lock<std::shared_mutex> hold(g_sys.rwl);
    return g_sys.waitCond;
}

void set_field(uint8_t SystemModel::*field, const char* name, uint8_t value) {
    std::unique_lock<std::shared_mutex> hold(g_sys.rwl);
    pmo_printf("SystemManager %s[%4d]: __set_%s %x->%x\n", "__set", __LINE__, name,
               g_sys.*field, value);
    g_sys.*field = value;
}
void __set_state(uint8_t v) { set_field(&SystemModel::state, "state", v); }
void __set_inputSource(uint8_t v) { set_field(&SystemModel::inputSource, "inputSource", v); }
void __set_nextInputSource(uint8_t v) {
    set_field(&SystemModel::nextInputSource, "nextInputSource", v);
}
void __set_waitCond(uint8_t v) { set_field(&SystemModel::waitCond, "waitCond", v); }
void __set_sysClkState(uint8_t v) { set_field(&SystemModel::sysClkState, "sysClkState", v); }

bool has_request() { return g_sys.reqEvent.header.type != 0; }
void clear_request() { g_sys.reqEvent = _event_t{}; }
bool is_request(const _event_t& e) { return drtpfevent_kind(e.header.type) == kEventKindRequest; }
bool is_dtv(uint32_t source) { return source >= 1 && source <= 3; }
bool is_scan_request(uint32_t type) {
    return type == M_SYSTEM_REQUEST_START_CH_SCAN || type == M_SYSTEM_REQUEST_START_EPG_SCAN ||
           type == M_SYSTEM_REQUEST_START_BOARD_SCAN;
}

template <typename T>
T pref(uint32_t offset) {
    T v{};
    DRTPF_Model_Pref_GetData(offset, &v, sizeof v);
    return v;
}
uint32_t privcfg(uint32_t item, uint32_t fallback) {
    uint32_t v = 0;
    return drtpf_model_peers().privcfg_get_effective(item, &v) == 0 ? v : fallback;
}

void print_time() {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    pmo_printf("[%04d/%02d/%02d %02d:%02d:%02d] ", dt.year, dt.month, dt.day, dt.hour, dt.minute,
               dt.second);
}
void record_time(const char* what) {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    flight_record_printf("[%04d/%02d/%02d %02d:%02d:%02d] %s\n", dt.year, dt.month, dt.day,
                         dt.hour, dt.minute, dt.second, what);
}

// ---- sending -----------------------------------------------------------------------------

// Builds the event in a record of its own: the exported functions send from their callers'
// tasks while the system task sends too, so one shared record would mix their events.
void __sendEventWithTransactionId(int32_t queue, uint32_t type, uint16_t transactionId,
                                  uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
                                  uint64_t p3 = 0, uint64_t p4 = 0) {
    const bool request = drtpfevent_kind(type) == kEventKindRequest;
    _event_t event;
    drtpfevent_initialize(&event, type, request ? transactionId : 0,
                          request ? uint16_t(gSystemQueue.load()) : 0, p0, p1, p2, p3, p4);
    SYS_LOG("__sendEvent %s %04x (%d)\n", dbg_print_event_str(type), event.header.transactionId,
            queue);
    if (queue < 1) {
        if (!request) return;
        _event_t reply;
        drtpfevent_make_reply(&reply, event, 0);
        if (gSystemQueue > 0) drtpfevent_post(gSystemQueue, reply);
        return;
    }
    drtpfevent_post(queue, event);
}
void send(int32_t queue, uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
          uint64_t p3 = 0, uint64_t p4 = 0) {
    __sendEventWithTransactionId(queue, type, 0, p0, p1, p2, p3, p4);
}

void __sendReplyEvent(const _event_t& request, uint64_t p0, uint64_t p1 = 0, uint64_t p2 = 0,
                      uint64_t p3 = 0, uint64_t p4 = 0) {
    _event_t reply;
    drtpfevent_make_reply(&reply, request, uint32_t(p0));
    reply.params[0] = p0;
    reply.params[1] = p1;
    reply.params[2] = p2;
    reply.params[3] = p3;
    reply.params[4] = p4;
    SYS_LOG("__sendReplyEvent %s (%d)\n", dbg_print_event_str(reply.header.type),
            reply.header.responseMsq);
    if (gModelQueue > 0) drtpfevent_post(gModelQueue, reply);
}
void reply_own(const _event_t& request) {
    __sendReplyEvent(request, request.params[0], request.params[1], request.params[2],
                     request.params[3], request.params[4]);
}
// Answers the pending request with p0 and empties it.
void answer_pending(uint64_t p0, uint64_t p1 = 0) {
    if (!has_request()) return;
    __sendReplyEvent(g_sys.reqEvent, p0, p1);
    clear_request();
}
void make_pending(const _event_t& request) {
    if (is_request(request)) g_sys.reqEvent = request;
}

void __sendError(uint32_t code) {
    SYS_LOG("occur error %08x\n", code);
    send(gModelQueue, M_NOTIFY_ERROR_EVENT, 0, code);
    g_sys.lastError = code;
}
void __checkError() {
    if (g_sys.lastError == 0) return;
    SYS_LOG("recover error %08x\n", g_sys.lastError);
    send(gModelQueue, M_NOTIFY_ERROR_EVENT, 1, g_sys.lastError);
    g_sys.lastError = 0;
}

// ---- peripherals, tuner power, emergency ---------------------------------------------

void emergency_stop_watching() {
    const model_peers_t& p = drtpf_model_peers();
    uint8_t on = 0;
    if (p.emergency_is_activated(&on) != 0 || on) {
        p.emergency_stop_watching();
        SYS_EWS_LOG("DRTPF_Model_Emergency_StopWatching (%lu)\n", 0ul);
    }
}
void emergency_start_watching(uint32_t mode) {
    const model_peers_t& p = drtpf_model_peers();
    uint8_t on = 0;
    if (p.emergency_is_activated(&on) == 0 && on) {
        p.emergency_start_watching(mode);
        SYS_EWS_LOG("DRTPF_Model_Emergency_StartWatching (%lu)\n", 0ul);
    }
}

void __setPeripheral(uint32_t on) {
    SYS_LOG("__setPeripheral flag = %d _peripheralOn = %d\n", on, g_sys.peripheralOn);
    if (on == g_sys.peripheralOn) return;
    if (on && (g_sys.fastBoot.load() || g_sys.panelColdBoot)) {
        pmo_task_delay(500);
        uint8_t info[2048] = {};
        if (const uint8_t* block = DRTPF_PD_InitSet_Block()) std::memcpy(info, block, sizeof info);
        uint32_t wait = 0;
        std::memcpy(&wait, info + 24, sizeof wait);
        pmo_task_delay(wait * 10 + 100);
    }
    const model_peers_t& p = drtpf_model_peers();
    p.io_set_panel_backlight(on);
    p.pd_speaker_amp_power(on);
    if (on) send(gModelQueue, M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, 2);
    g_sys.peripheralOn = on;
}

void panel_off() {
    g_sys.panelColdBoot = 1;
    __setPeripheral(0);
}

// ---- forward declarations of the procedures --------------------------------------------

void startPlay(const _event_t* event);
void FuncS02E07(const _event_t& reply);
bool stopPlay(const _event_t* event, uint8_t waitCond);
void FuncS01E06(const _event_t* reply);
void finalize(const _event_t* event, uint8_t mode);
void handleShutDown(const _event_t* event);
void handleShutDownEvent(const _event_t* event);
void clearSettings(const _event_t& event);
void __completeOAD();
void cancelStopTimer();

void observe() { drtpf_model_peers().recorder_start_tot_observing(); }

bool recorder_busy() {
    const model_peers_t& p = drtpf_model_peers();
    const uint32_t status = p.recorder_get_status();
    return (status != 0 && status != 5) || p.recorder_is_on_recording_process(0);
}

// ---- launch by cause and clock set ---------------------------------------------------

const char* cause_name(uint32_t cause) {
    switch (cause) {
        case DRTPF_SM_CAUSE_NORMAL: return "DRTPF_SM_CAUSE_NORMAL";
        case DRTPF_SM_CAUSE_OAD: return "DRTPF_SM_CAUSE_OAD";
        case DRTPF_SM_CAUSE_EPG: return "DRTPF_SM_CAUSE_EPG";
        case DRTPF_SM_CAUSE_ONTIMER: return "DRTPF_SM_CAUSE_ONTIMER";
        case DRTPF_SM_CAUSE_FIRMUP: return "DRTPF_SM_CAUSE_FIRMUP";
        case DRTPF_SM_CAUSE_FIRMUP_SM: return "DRTPF_SM_CAUSE_FIRMUP_SM";
        case DRTPF_SM_CAUSE_FIRMUP_DONE: return "DRTPF_SM_CAUSE_FIRMUP_DONE";
        case DRTPF_SM_CAUSE_BURNING: return "DRTPF_SM_CAUSE_BURNING";
        case DRTPF_SM_CAUSE_INIT_TIMER: return "DRTPF_SM_CAUSE_INIT_TIMER";
        default: return nullptr;
    }
}

void launch(const _event_t& event) {
    const model_peers_t& p = drtpf_model_peers();
    send(gModelQueue, M_SUBMICOM_REQUEST_GET_SYSCLK);
    g_sys.causeType = uint32_t(event.params[0]);
    if (const char* name = cause_name(g_sys.causeType)) SYS_LOG("cause = %s \n", name);
    if (g_model_log[kModelLogSystem] == 15) pmo_printf("------------------ cause=%lu\n", (unsigned long)g_sys.causeType);
    switch (g_sys.causeType) {
        case DRTPF_SM_CAUSE_NORMAL:
            g_sys.startType = START_TYPE_NORMAL;
            startPlay(nullptr);
            if (__get_state() != DRTPF_SYSTEM_STATE_IDLE) observe();
            break;
        case DRTPF_SM_CAUSE_OAD:
            panel_off();
            system_transition_in_quick(1);
            g_sys.isOAD = 1;
            send(gDtvQueue, M_DOWNLOAD_REQUEST_START_DOWNLOAD, 0);
            print_time();
            pmo_printf("start download SW\n");
            __set_state(DRTPF_SYSTEM_STATE_DOWNLOAD);
            observe();
            break;
        case DRTPF_SM_CAUSE_EPG:
            panel_off();
            pmo_printf("start scan\n");
            flight_record_printf("SCAN:sys[%4d]\n", __LINE__);
            send(gDtvQueue, M_DTVSCANNER_REQUEST_START_SCAN, 3);
            __set_state(DRTPF_SYSTEM_STATE_SCAN);
            observe();
            break;
        case DRTPF_SM_CAUSE_ONTIMER:
            pmo_printf("on timer\n");
            g_sys.startType = START_TYPE_ONTIMER;
            startPlay(nullptr);
            observe();
            break;
        case DRTPF_SM_CAUSE_FIRMUP:
            panel_off();
            pmo_printf("firmware up phase2 %d\n", g_options.fwup);
            if (g_options.fwup == 0) {
                __set_state(DRTPF_SYSTEM_STATE_POWERED_DOWN);
                send(gModelQueue, M_SUBMICOM_REQUEST_STARTUP, 1);
            } else {
                DRTPF_Model_System_MountPartition();
                g_sys.shutDownState = p.download_is_oad_phase() ? 18 : 15;
                finalize(nullptr, FINALIZE_IGNORE_FASTBOOT);
            }
            break;
        case DRTPF_SM_CAUSE_FIRMUP_SM:
            panel_off();
            pmo_printf("firmware up phase3\n");
            __set_state(DRTPF_SYSTEM_STATE_FIRM_UPDATE);
            DRTPF_Model_System_MountPartition();
            send(gModelQueue, M_SUBMICOM_REQUEST_FIRM_UPDATE, 0);
            break;
        case DRTPF_SM_CAUSE_FIRMUP_DONE: {
            panel_off();
            DRTPF_Model_System_MountPartition();
            const bool oad_phase = p.download_is_oad_phase() != 0;
            flight_record_init();
            pmo_printf("check FILE_LAN_UPDATE\n");
            const bool from_lan = pmo_mtd_file_exist("setting/lan.txt") == 1;
            if (from_lan) {
                pmo_mtd_delete_file("setting/lan.txt");
                flight_record_printf("Update Complete from LAN\n");
            } else {
                flight_record_printf("Update Complete from USB\n");
            }
            flight_record_finalize();
            pmo_printf("firmware up phase4\n");
            if (from_lan || oad_phase) {
                p.download_clear_oad_phase();
                pmo_printf("firmware up finished (wait set system clock)\n");
            } else {
                __set_state(DRTPF_SYSTEM_STATE_POWERED_DOWN);
                send(gModelQueue, M_SUBMICOM_REQUEST_TIMER, 1);
            }
            break;
        }
        case DRTPF_SM_CAUSE_BURNING:
            send(gModelQueue, M_DEMO_REQUEST_START, 1);
            g_sys.startType = START_TYPE_NORMAL;
            startPlay(nullptr);
            break;
        case DRTPF_SM_CAUSE_INIT_TIMER:
            panel_off();
            SYS_LOG("start adjust clock\n");
            send(gDtvQueue, M_DATETIME_REQUEST_START_ADJUST);
            __set_state(DRTPF_SYSTEM_STATE_CLOCK_ADJUST);
            observe();
            break;
        case DRTPF_SM_CAUSE_REC_STANDBY:
            panel_off();
            __set_state(DRTPF_SYSTEM_STATE_REC_STANDBY);
            observe();
            break;
        default:
            pmo_printf("invalid DRTPF_SM_CAUSE_??? 0x%x\n", g_sys.causeType);
            break;
    }
}

void clock_set() {
    const model_peers_t& p = drtpf_model_peers();
    print_time();
    pmo_printf("set system clock\n");
    record_time("set system clock");
    __set_sysClkState(1);
    p.submicom_poll_keep_alive();
    const bool valid = p.datetime_is_valid_date() != 0;
    if (__get_state() == 255 && g_sys.causeType == DRTPF_SM_CAUSE_FIRMUP_DONE) {
        if (valid) {
            __completeOAD();
        } else {
            pmo_printf("start adjust clock\n");
            send(gDtvQueue, M_DATETIME_REQUEST_START_ADJUST);
            __set_state(DRTPF_SYSTEM_STATE_CLOCK_ADJUST);
        }
    }
    if (!is_dtv(__get_inputSource()) && !valid &&
        (pref<uint8_t>(kPrefInvalidDateWarn) != 0 || pref<uint8_t>(kPrefOnTimerFlag) != 0)) {
        pmo_printf("Fire! DRTPF_ERR_INVALID_DATETIME\n");
        send(gModelQueue, M_NOTIFY_ERROR_EVENT, 0, kErrInvalidDateTime);
    }
    p.download_update_clk();
    const uint32_t c = g_sys.causeType;
    if (valid && (c == DRTPF_SM_CAUSE_NORMAL || c == DRTPF_SM_CAUSE_EPG ||
                  c == DRTPF_SM_CAUSE_ONTIMER || c == DRTPF_SM_CAUSE_REC_STANDBY))
        send(gRecorderQueue, M_NOTIFY_SYSCLK_UPDATED);
}

// ---- live play -----------------------------------------------------------------------

// The initial channel of a source: the first used one-touch key whose service is in the
// channel list.
bool __searchInitialChannel(uint8_t source, uint16_t* serviceId, uint16_t* index) {
    if (!is_dtv(source)) return false;
    const model_peers_t& p = drtpf_model_peers();
    const uint16_t* keys = nullptr;
    if (p.player_get_remocon_key_list(&keys, source) != 0 || keys == nullptr) {
        SYS_LOG("list is empty\n");
        return false;
    }
    bool found = false;
    for (uint32_t k = 0; k < kRemoconKeys && !found; ++k) {
        SYS_LOG("%d : %x (%d)\n", k, keys[k], source);
        if (keys[k] == kRemoconKeyNone) continue;
        const uint32_t i = DRTPF_Model_SearchChannelIndex(keys[k], source);
        if (i == kModelSearchNotFound) break;
        *serviceId = keys[k];
        *index = uint16_t(i);
        found = true;
        break;
    }
    p.player_release_remocon_key_list();
    return found;
}

// The service on one-touch key `key` (1..12) of the source; false for a key outside 1..12
// or a key with no channel.
bool remocon_key_service(uint8_t source, uint64_t key, uint16_t* serviceId) {
    if (key < 1 || key > kRemoconKeys) return false;
    const model_peers_t& p = drtpf_model_peers();
    const uint16_t* keys = nullptr;
    if (p.player_get_remocon_key_list(&keys, source) != 0 || keys == nullptr) return false;
    const uint16_t id = keys[key - 1];
    p.player_release_remocon_key_list();
    if (id == kRemoconKeyNone) return false;
    if (serviceId) *serviceId = id;
    return true;
}

void announce_no_channel() {
    __checkError();
    __sendError(kErrNoDigitalChannel);
}

void startPlay(const _event_t* event) {
    SYS_LOG("%s\n", "startPlay");
    g_sys.isEPG = 0;
    if (g_options.fwup == 0 || g_options.fwup == 1) {
        pmo_printf("fwup mode, ignore startPlay\n");
        return;
    }
    const model_peers_t& p = drtpf_model_peers();
    send(gModelQueue, M_NOTIFY_SYSTEM__PLAYING_STATUS, 1);
    send(gModelQueue, M_NOTIFY_FORCE_POWER_ON, p.submicom_force_power_on_mode() == 1 ? 1 : 0);
    __setPeripheral(1);
    g_sys.panelColdBoot = 0;
    g_sys.isShutDownNotified = 0;
    __checkError();
    answer_pending(0);

    uint8_t source = 0;
    _event_t request{};
    if (event != nullptr) {
        SYS_LOG("%s\n", "startPlay_with_event");
        request = *event;
        const uint32_t type = event->header.type;
        if (type == M_SYSTEM_REQUEST_FORCED_START) {
            source = uint8_t(event->params[1]);
            for (int i = 0; i < 5; ++i) g_sys.params[i] = event->params[i];
            g_sys.startType = START_TYPE_PARAMS_EX;
            make_pending(*event);
        } else if (type == M_SYSTEM_REQUEST_FIRE_RESERVATION) {
            source = uint8_t(event->params[0]);
            const uint16_t sid = uint16_t(event->params[1]);
            const uint32_t index = DRTPF_Model_SearchChannelIndex(sid, source);
            if (index == kModelSearchNotFound) {
                SYS_LOG("reservation : not found service 0x%04x\n", sid);
                return;
            }
            g_sys.params[0] = 3;
            g_sys.params[1] = sid;
            g_sys.params[2] = index;
            pmo_printf("\n********* RESERVATION *********\n");
            print_time();
            static const char* const kNames[] = {"", "TR", "BS", "CS"};
            pmo_printf("  source     = %s\n", is_dtv(source) ? kNames[source] : "");
            pmo_printf("  service id = 0x%04x\n", sid);
            pmo_printf("*******************************\n");
            g_sys.startType = START_TYPE_RESERVATION;
            make_pending(*event);
        } else if (type == M_SYSTEM_REQUEST_START) {
            SYS_LOG("REQUEST_START\n");
            make_pending(*event);
            source = uint8_t(event->params[0]);
            const int64_t p0 = int64_t(int32_t(uint32_t(event->params[0])));
            const uint32_t p1 = uint32_t(event->params[1]);
            if (p0 < 0 || (source == 0 && pref<uint8_t>(kPrefLastInput) == 0)) {
                SYS_LOG("initial play %d\n", int(p0));
                uint16_t sid = 0, index = 0;
                bool found = false;
                if (is_dtv(source)) {
                    found = __searchInitialChannel(source, &sid, &index);
                } else {
                    for (uint8_t s = 1; s <= 3 && !found; ++s)
                        if (__searchInitialChannel(s, &sid, &index)) {
                            source = s;
                            found = true;
                        }
                }
                if (found) {
                    g_sys.startType = START_TYPE_PARAMS;
                    g_sys.params[0] = 3;
                    g_sys.params[1] = sid;
                    g_sys.params[2] = index;
                    SYS_LOG("source=%d, para1=%x, para2=%x\n", source, sid, index);
                } else if (is_dtv(source)) {
                    answer_pending(DRTPF_ERR_BAD_ARGUMENT);
                    announce_no_channel();
                    return;
                } else {
                    source = 1;
                    g_sys.startType = START_TYPE_NORMAL;
                }
            } else if (p1 == 0xFFFFFFFF) {
                SYS_LOG("play last channel\n");
                g_sys.startType = START_TYPE_DEFAULT;
            } else {
                // Kind 2 selects one-touch key p2; a key outside 1..12 has no channel.
                if (p1 == 2 && is_dtv(source) &&
                    !remocon_key_service(source, event->params[2], nullptr)) {
                    const _event_t pending = g_sys.reqEvent;
                    clear_request();
                    const uint8_t current = __get_inputSource();
                    if (current == 4) {
                        __sendError(kErrNoAnalogChannel);
                    } else if (is_dtv(current)) {
                        const uint8_t* info = nullptr;
                        uint16_t first = 0;
                        if (p.player_get_current_event_info(&info) == 0 && info != nullptr) {
                            std::memcpy(&first, info, sizeof first);
                            p.player_release_current_event_info();
                        }
                        if (first == 0 || first == 0xFFFF) __sendError(kErrNoDigitalChannel);
                    }
                    __sendReplyEvent(pending, M_DTVPLAYER_REQUEST_SELECT_CHANNEL,
                                     DRTPF_ERR_BAD_ARGUMENT);
                    return;
                }
                g_sys.startType = START_TYPE_PARAMS;
                g_sys.params[0] = p1;
                g_sys.params[1] = event->params[2];
            }
        } else {
            SYS_LOG("unknown event (0x%08x) is passed startPlay()\n", type);
        }
    } else {
        SYS_LOG("%s\n", "startPlay_without_event");
        const uint8_t base = pref<uint8_t>(kPrefBaseVolume);
        if (g_sys.startType == START_TYPE_ONTIMER) {
            source = pref<uint8_t>(kPrefOnTimerSource);
            send(gModelQueue, M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, 1,
                 uint32_t(pref<uint8_t>(kPrefOnTimerVolume) - base));
            send(gModelQueue, M_SCHEDULE_REQUEST_SET_TIMER, 7, 1);
        } else {
            source = uint8_t(privcfg(kPrivCfgForcedInput, 0));
            if (source == 0) source = pref<uint8_t>(kPrefLastInput);
            const uint32_t volume = privcfg(kPrivCfgStartVolume, 255);
            if (volume != 255)
                send(gModelQueue, M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, 1,
                     uint32_t(volume - base));
            const uint8_t last = pref<uint8_t>(kPrefLastBroadcast);
            SYS_LOG("last source %d, last broadcast %d\n", source, last);
            if (g_options.input > 0) source = uint8_t(g_options.input);
            if (last == 0 && source == 0) {
                SYS_LOG("last source & last broadcast is invalid\n");
                uint16_t sid = 0, index = 0;
                if (!__searchInitialChannel(1, &sid, &index)) {
                    pmo_printf("*******************************************\n");
                    pmo_printf("this is first launch? : please do scan channels\n");
                    pmo_printf("*******************************************\n");
                    send(gModelQueue, M_NOTIFY_UNINITIALIZED);
                    __set_state(DRTPF_SYSTEM_STATE_IDLE);
                    return;
                }
                source = 1;
            }
            if (g_options.input > 0) source = uint8_t(g_options.input);
        }
    }

    const uint8_t state = __get_state();
    if (state == DRTPF_SYSTEM_STATE_SELECTING_CHANNEL || state == DRTPF_SYSTEM_STATE_PLAYING) {
        if (source > 3 || source != __get_inputSource()) {
            request.params[0] = source;
            stopPlay(&request, WAIT_COND_SELECT_INPUT);
        } else {
            __set_waitCond(WAIT_COND_NONE);
            __set_nextInputSource(source);
            __set_state(DRTPF_SYSTEM_STATE_SELECTING_INPUT);
            _event_t made{};
            drtpfevent_initialize(&made, M_IO_REPLY_SELECT_INPUT_SOURCE, 0, 0, 0, source, 0, 0, 0);
            FuncS02E07(made);
        }
        return;
    }
    __set_waitCond(WAIT_COND_NONE);
    __set_nextInputSource(source);
    send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, source);
    __set_state(DRTPF_SYSTEM_STATE_SELECTING_INPUT);
}

void select_channel_sid(uint16_t sid, uint32_t index) {
    send(gModelQueue, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 3, sid, index);
}

// Start types 0 and 1: the last channel of the source, or the initial one. Returns the state.
uint8_t handle_start_type_default(uint8_t source) {
    SYS_LOG("%s\n", "__handleStartTypeDefault");
    const uint32_t rt = g_sys.reqEvent.header.type;
    const bool last_channel =
        g_sys.startType == START_TYPE_NORMAL || rt == M_IO_REQUEST_SELECT_INPUT_SOURCE ||
        (is_scan_request(rt) && g_sys.reqEvent.params[1] != 0) ||
        (rt == M_SYSTEM_REQUEST_START && uint32_t(g_sys.reqEvent.params[1]) == 0xFFFFFFFF);
    const uint8_t state = __get_state();
    if (!last_channel) {
        SYS_LOG("epg or oad or scan?\n");
        return state >= 5 ? state : DRTPF_SYSTEM_STATE_IDLE;
    }
    SYS_LOG("last channel\n");
    if (is_dtv(source)) {
        SYS_LOG("DTV\n");
        uint16_t sid = pref<uint16_t>(kPrefLastService[source]);
        uint16_t index = pref<uint16_t>(kPrefLastService[source] + 2);
        bool have = sid != 0;
        if (have) {
            const uint32_t found = DRTPF_Model_SearchChannelIndex(sid, source);
            if (found == kModelSearchNotFound || found != index) {
                SYS_LOG("channel list does NOT contain channel info corresponding to last channel\n");
            }
        } else {
            SYS_LOG("not found last channel -> search initial channel\n");
            if (!__searchInitialChannel(source, &sid, &index)) {
                announce_no_channel();
                return DRTPF_SYSTEM_STATE_PLAYING;
            }
        }
        if (g_sys.startType == START_TYPE_NORMAL && g_options.channel > 0) {
            send(gModelQueue, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, 1, uint32_t(g_options.channel));
            return DRTPF_SYSTEM_STATE_SELECTING_CHANNEL;
        }
        const uint32_t found = DRTPF_Model_SearchChannelIndex(sid, source);
        if (found == kModelSearchNotFound) {
            SYS_LOG("not scanned\n");
            announce_no_channel();
            return DRTPF_SYSTEM_STATE_PLAYING;
        }
        index = uint16_t(found);
        SYS_LOG("DTV(%d) select channel (serviceId=0x%04x)\n", source, sid);
        select_channel_sid(sid, index);
        return DRTPF_SYSTEM_STATE_SELECTING_CHANNEL;
    }
    if (source == 4) {
        SYS_LOG("ATV\n");
        if (g_sys.startType == START_TYPE_NORMAL && privcfg(kPrivCfgForcedInput, 0) == 4) {
            const uint32_t ch = privcfg(kPrivCfgAnalogChannel, 255);
            if (ch != 255) {
                SYS_LOG("hotel mode analog ch = %d\n", ch);
                drtpf_model_peers().privcfg_set_data(kPrivCfgAnalogChannel, 255);
            }
        }
        SYS_LOG("not found last channel -> search initial channel\n");
        SYS_LOG("not scanned\n");
        __checkError();
        __sendError(kErrNoAnalogChannel);
        return DRTPF_SYSTEM_STATE_PLAYING;
    }
    if (source == 5) {
        announce_no_channel();
        return DRTPF_SYSTEM_STATE_PLAYING;
    }
    pmo_printf("invalid parameters!! source=%d\n", source);
    return DRTPF_SYSTEM_STATE_IDLE;
}

void FuncS02E07(const _event_t& reply) {
    const uint32_t result = uint32_t(reply.params[0]);
    if (result != 0) {
        __set_state(DRTPF_SYSTEM_STATE_IDLE);
        __set_inputSource(0);
        answer_pending(result);
        return;
    }
    const uint8_t waitCond = __get_waitCond();
    if (waitCond != WAIT_COND_FIN) {
        __setPeripheral(1);
        g_sys.panelColdBoot = 0;
        g_sys.isShutDownNotified = 0;
    }
    const uint8_t source = uint8_t(reply.params[1]);
    SYS_LOG("changed %x, next %x\n", source, __get_nextInputSource());
    if (source >= 1 && source <= 4 && g_sys.noTraceSelectChannel.load() == 0) {
        DRTPF_Model_Pref_SetData(kPrefLastBroadcast, &source, 1);
        if (g_options.procnum > 0) SYS_LOG("Send Last Broadcast to Brisca0 (%d)\n", source);
    }
    __set_inputSource(source);
    switch (waitCond) {
        case WAIT_COND_FIN:
            send(gModelQueue, M_NOTIFY_INPUT_SOURCE_CHANGED, source);
            handleShutDown(&reply);
            return;
        case WAIT_COND_CLEAR:
            clearSettings(reply);
            return;
        case WAIT_COND_STOP:
            answer_pending(0);
            __set_state(DRTPF_SYSTEM_STATE_IDLE);
            break;
        case WAIT_COND_NONE:
        case WAIT_COND_SELECT_INPUT: {
            SYS_LOG("%s\n", "__handleWaitCondNone");
            const uint8_t next = __get_nextInputSource();
            if (source != next) {
                SYS_LOG("select input source again\n");
                send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, next);
                return;
            }
            if (has_request() && is_scan_request(g_sys.reqEvent.header.type) &&
                g_sys.reqEvent.header.type != M_SYSTEM_REQUEST_START_EPG_SCAN &&
                g_sys.reqEvent.params[1] == 0) {
                // A media-server channel or board scan came while a play start selected its
                // input: the scan took that start's place (it was answered), so no play
                // starts with the start's channel. The scan is answered idle, as from state 0;
                // playing, the live view would hold the tuner the scan tunes, and the scan's
                // completion would be dropped in state 4, the media server waiting for it
                // forever. A guide collection gives way to the live view instead: the play
                // starts and the collection is answered once it plays, where the media
                // server's start of the update is refused, so the live stream flows (run
                // idle, the collection tuned away and the live view got no stream at all).
                g_sys.startType = START_TYPE_DEFAULT;
                __set_state(DRTPF_SYSTEM_STATE_IDLE);
                reply_own(g_sys.reqEvent);
                clear_request();
                break;
            }
            send(gModelQueue, M_NOTIFY_INPUT_SOURCE_CHANGED, source);
            uint8_t state = DRTPF_SYSTEM_STATE_SELECTING_CHANNEL;
            const uint64_t* prm = g_sys.params;
            if (source > 4) {
                state = DRTPF_SYSTEM_STATE_PLAYING;
            } else if (g_sys.startType == START_TYPE_ONTIMER) {
                SYS_LOG("%s\n", "__handleStartTypeOnTimer");
                uint16_t sid = pref<uint16_t>(kPrefOnTimerService);
                uint32_t index = DRTPF_Model_SearchChannelIndex(sid, source);
                if (index == kModelSearchNotFound) {
                    SYS_LOG("ontimer : not found service 0x%04x\n", sid);
                    const model_peers_t& p = drtpf_model_peers();
                    const uint8_t* list = nullptr;
                    if (p.scanner_get_service_list(&list, source) == 0 && list != nullptr) {
                        uint32_t count = 0;
                        std::memcpy(&count, list, 4);
                        if (count > 0) {
                            uint16_t first[2];
                            std::memcpy(first, list + 4, 4);
                            index = first[0];
                            sid = first[1];
                        }
                        p.scanner_release_service_list();
                    }
                }
                select_channel_sid(sid, index == kModelSearchNotFound ? 0 : index);
            } else if (g_sys.startType == START_TYPE_RESERVATION) {
                SYS_LOG("%s\n", "__handleStartTypeReservation");
                send(gModelQueue, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, prm[0], prm[1], prm[2]);
            } else if (g_sys.startType == START_TYPE_PARAMS) {
                SYS_LOG("%s\n", "__handleStartTypeParams");
                const bool atv = source == 4;
                SYS_LOG("  %s %08x %08x %08x %08x %08x\n", atv ? "ATV" : "DTV", uint32_t(prm[0]),
                        uint32_t(prm[1]), uint32_t(prm[2]), uint32_t(prm[3]), uint32_t(prm[4]));
                send(gModelQueue, atv ? M_ATVPLAYER_REQUEST_SELECT_CHANNEL
                                      : M_DTVPLAYER_REQUEST_SELECT_CHANNEL,
                     prm[0], prm[1], prm[2], prm[3]);
            } else if (g_sys.startType == START_TYPE_PARAMS_EX) {
                SYS_LOG("%s\n", "__handleStartTypeParamsEx");
                send(gModelQueue, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, prm[0], prm[1], prm[2],
                     prm[3], prm[4]);
            } else {
                state = handle_start_type_default(source);
            }
            if (state == DRTPF_SYSTEM_STATE_SELECTING_CHANNEL || state == DRTPF_SYSTEM_STATE_PLAYING)
                drtpf_model_peers().io_load_output_configuration();
            g_sys.startType = START_TYPE_DEFAULT;
            __set_state(state);
            if (state != DRTPF_SYSTEM_STATE_SELECTING_CHANNEL && has_request()) {
                if (is_scan_request(g_sys.reqEvent.header.type)) {
                    reply_own(g_sys.reqEvent);
                    clear_request();
                } else {
                    answer_pending(0, __get_inputSource());
                }
            }
            break;
        }
        default:
            pmo_printf("no wait?\n");
            break;
    }
    __set_waitCond(WAIT_COND_NONE);
}

void answer_play_request(const _event_t& reply) {
    const uint64_t result = g_sys.repErr != 0xFFFFFFFF ? g_sys.repErr : reply.params[0];
    __sendReplyEvent(g_sys.reqEvent, reply.header.type, result, reply.params[1], reply.params[2],
                     reply.params[3]);
}

void FuncS03E06(const _event_t& reply) {
    __set_state(DRTPF_SYSTEM_STATE_PLAYING);
    const bool atv = reply.header.type == M_ATVPLAYER_REPLY_SELECT_CHANNEL;
    const uint32_t result = uint32_t(reply.params[0]);
    if (has_request()) {
        const uint32_t rt = g_sys.reqEvent.header.type;
        if (is_scan_request(rt)) {
            reply_own(g_sys.reqEvent);
        } else if (rt == M_IO_REQUEST_SELECT_INPUT_SOURCE) {
            uint64_t r = result;
            if (atv && result != 0) {
                __sendError(kErrNoAnalogChannel);
                r = 0;
            }
            __sendReplyEvent(g_sys.reqEvent, r, __get_inputSource());
        } else if (rt == M_SYSTEM_REQUEST_FIRE_RESERVATION) {
            __sendReplyEvent(g_sys.reqEvent, 0, __get_inputSource());
        } else {
            if (rt != M_SYSTEM_REQUEST_START && rt != M_SYSTEM_REQUEST_SELECT_CHANNEL)
                pmo_printf("unexpected request event! (%s)(0x%08x)\n", dbg_print_event_str(rt), rt);
            answer_play_request(reply);
        }
    } else if (atv && result != 0) {
        __sendError(kErrNoAnalogChannel);
    }
    g_sys.repErr = 0xFFFFFFFF;
    clear_request();
}

void FuncS04E06(const _event_t& reply) {
    const uint32_t type = reply.header.type;
    if (type == M_PHOTO_REPLY_OPEN || type == M_PHOTO_REPLY_CLOSE || type == M_RECORDER_REPLY_CLOSE)
        pmo_printf("why?\n");
    if (!has_request()) return;
    const uint32_t rt = g_sys.reqEvent.header.type;
    const uint32_t result = uint32_t(reply.params[0]);
    if (is_scan_request(rt)) {
        reply_own(g_sys.reqEvent);
    } else if (rt == M_IO_REQUEST_SELECT_INPUT_SOURCE) {
        __sendReplyEvent(g_sys.reqEvent, result, __get_inputSource());
    } else {
        answer_play_request(reply);
        g_sys.repErr = 0xFFFFFFFF;
        if (g_sys.reqEvent.params[0] == 2) {
            if (type == M_DTVPLAYER_REPLY_SELECT_CHANNEL && result != 0 && result != 0x20001)
                __sendError(kErrNoDigitalChannel);
            if (type == M_ATVPLAYER_REPLY_SELECT_CHANNEL && result != 0)
                __sendError(kErrNoAnalogChannel);
        }
    }
    clear_request();
}

void selectChannel(const _event_t& request) {
    uint8_t source = __get_inputSource();
    bool need_switch = false;
    if ((source & 0x80) != 0 || source == 5) {
        source = pref<uint8_t>(kPrefLastBroadcast);
        need_switch = true;
        SYS_LOG("select last broadcast %x\n", source);
    }
    __checkError();
    if (!is_dtv(source)) return;
    uint64_t sel[5] = {};
    const uint64_t kind = request.params[0];
    if (kind == 2) {
        sel[0] = request.params[1] != 0 ? 6 : 5;
    } else if (kind == 1) {
        // A key outside 1..12 is taken as a key with no channel.
        if (need_switch && !remocon_key_service(source, request.params[1], nullptr)) {
            const uint16_t sid = pref<uint16_t>(kPrefLastService[source]);
            const uint16_t index = pref<uint16_t>(kPrefLastService[source] + 2);
            sel[0] = 3;
            sel[1] = sid;
            sel[2] = index;
            g_sys.repErr = DRTPF_ERR_BAD_ARGUMENT;
        } else if (request.params[1] < 1 || request.params[1] > kRemoconKeys) {
            __sendReplyEvent(request, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, DRTPF_ERR_BAD_ARGUMENT);
            return;
        } else {
            sel[0] = 2;
            sel[1] = request.params[1];
        }
    } else {
        __sendReplyEvent(request, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, DRTPF_ERR_BAD_ARGUMENT);
        return;
    }
    make_pending(request);
    if (!need_switch) {
        send(gModelQueue, M_DTVPLAYER_REQUEST_SELECT_CHANNEL, sel[0], sel[1], sel[2], sel[3], sel[4]);
        return;
    }
    g_sys.startType = START_TYPE_PARAMS;
    for (int i = 0; i < 5; ++i) g_sys.params[i] = sel[i];
    __set_waitCond(WAIT_COND_NONE);
    __set_nextInputSource(source);
    send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, source);
    __set_state(DRTPF_SYSTEM_STATE_SELECTING_INPUT);
}

bool stopPlay(const _event_t* event, uint8_t waitCond) {
    __checkError();
    const uint8_t source = __get_inputSource();
    bool sent = false;
    if (is_dtv(source)) {
        g_sys.lastTransactionId = drtpfevent_next_transaction(g_sys.lastTransactionId);
        __sendEventWithTransactionId(gDtvQueue, M_DTVPLAYER_REQUEST_SELECT_CHANNEL,
                                     g_sys.lastTransactionId, 0);
        sent = true;
    } else if (source == 5) {
        send(gModelQueue, M_RECORDER_REQUEST_CLOSE);
        sent = true;
    }
    __set_state(DRTPF_SYSTEM_STATE_STOPPING);
    __set_waitCond(waitCond);
    if (event != nullptr && is_request(*event)) {
        SYS_LOG("request event %x\n", event->header.type);
        g_sys.reqEvent = *event;
    }
    __set_nextInputSource(waitCond == WAIT_COND_SELECT_INPUT && event ? uint8_t(event->params[0]) : 0);
    if (!sent) FuncS01E06(nullptr);
    return sent;
}

void FuncS01E06(const _event_t* reply) {
    if (reply != nullptr) {
        SYS_LOG("  transactionId=%04x\n", reply->header.transactionId);
        if (reply->header.transactionId != 0 &&
            reply->header.transactionId != g_sys.lastTransactionId)
            return;
        const uint32_t t = reply->header.type;
        if (t != M_PHOTO_REPLY_CLOSE && t != M_RECORDER_REPLY_CLOSE &&
            uint32_t(reply->params[0]) == 0x20001) {
            pmo_printf("%s %s %d skip dplayer cancel reply\n", "SystemManager", __func__, __LINE__);
            return;
        }
    }
    send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, __get_nextInputSource());
    __set_state(DRTPF_SYSTEM_STATE_SELECTING_INPUT);
}

void sendSelectInputReqExceptNormal(const _event_t& request) {
    answer_pending(0);
    __set_nextInputSource(uint8_t(request.params[0]));
    make_pending(request);
    send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, request.params[0]);
}

void receiveSelectInputRepExceptNormal(const _event_t& reply) {
    if (reply.params[0] == 0) __set_inputSource(uint8_t(reply.params[1]));
    if (!has_request()) return;
    const uint32_t rt = g_sys.reqEvent.header.type;
    SYS_LOG("_reqEvent.header.type = %s\n", dbg_print_event_str(rt));
    if (is_scan_request(rt) || rt == M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT)
        reply_own(g_sys.reqEvent);
    else
        __sendReplyEvent(g_sys.reqEvent, reply.params[0], reply.params[1], reply.params[2],
                         reply.params[3], reply.params[4]);
    clear_request();
}

// ---- shut-down, finalisation, clearing -------------------------------------------------

void announce_shutdown() {
    if (g_sys.isShutDownNotified) return;
    send(gModelQueue, M_SCHEDULE_REQUEST_SET_TIMER, 0);
    send(gModelQueue, M_NOTIFY_SYSTEM__PLAYING_STATUS, 0);
    g_sys.isShutDownNotified = 1;
}

void handleShutDown(const _event_t* event) {
    SYS_LOG("%s\n", "handleShutDown");
    announce_shutdown();
    __setPeripheral(0);
    if (g_sys.shutDownState == 16) {
        finalize(event, FINALIZE_IGNORE_FASTBOOT);
        return;
    }
    if (pref<uint8_t>(kPrefLastInput) >= 4) {
        finalize(event, FINALIZE_CHECK_FASTBOOT);
        return;
    }
    DRTPF_Model_Pref_Flush();
    drtpf_model_peers().emergency_restore_last_channel();
    SYS_EWS_LOG("DRTPF_Model_Emergency_RestoreLastChannel (%lu)\n", 0ul);
    finalize(event, FINALIZE_CHECK_FASTBOOT);
}

uint32_t dtv_state() {
    uint32_t s = 0;
    drtpf_model_peers().dtv_dispatcher_get_state(&s);
    return s;
}

void handleShutDownEvent(const _event_t* event) {
    SYS_LOG("%s\n", "handleShutDownEvent");
    announce_shutdown();
    __setPeripheral(0);
    const uint8_t source = __get_inputSource();
    if (source <= 3 || source == 255) {
        const uint32_t dtv = dtv_state();
        SYS_LOG("  dtvState = %x\n", dtv);
        if (dtv < 5) {
            stopPlay(event, WAIT_COND_FIN);
            return;
        }
        __set_waitCond(WAIT_COND_FIN);
        __set_state(DRTPF_SYSTEM_STATE_STOPPING);
        uint32_t stop = M_BOARD_REQUEST_STOP;
        if (dtv <= 7) stop = M_DTVSCANNER_REQUEST_STOP_SCAN;
        else if (dtv <= 10) stop = M_EPG_REQUEST_STOP_UPDATE_ALL;
        else if (dtv <= 13) stop = M_DOWNLOAD_REQUEST_STOP_DOWNLOAD;
        else if (dtv <= 16) stop = M_ANTENNA_REQUEST_STOP;
        send(gDtvQueue, stop);
    } else if (source == 4) {
        __set_waitCond(WAIT_COND_FIN);
        __set_state(DRTPF_SYSTEM_STATE_STOPPING);
        send(gModelQueue, M_ATVPLAYER_REQUEST_STOP_SCAN);
    } else {
        stopPlay(event, WAIT_COND_FIN);
    }
}

void finalize(const _event_t* event, uint8_t mode) {
    SYS_LOG("%s\n", "finalize");
    SYS_LOG("cond=%s\n", mode == FINALIZE_IGNORE_FASTBOOT ? "FINALIZE_IGNORE_FASTBOOT"
                                                           : "FINALIZE_CHECK_FASTBOOT");
    __set_state(DRTPF_SYSTEM_STATE_FINALIZING);
    if (event != nullptr && is_request(*event)) __sendReplyEvent(*event, 0);
    const model_peers_t& p = drtpf_model_peers();
    if (mode == FINALIZE_IGNORE_FASTBOOT) {
        p.emergency_restore_last_channel();
        DRTPF_Model_Finalize();
        flight_record_finalize();
        pmo_printf("shutdown (state %d)\n", g_sys.shutDownState);
        __set_state(g_sys.shutDownState);
        if (auto handler = g_sys.finalHandler.load()) handler(g_sys.shutDownState);
        return;
    }
    send(gModelQueue, M_NOTIFY_SYSTEM__PLAYING_STATUS, 0);
    if (recorder_busy()) {
        __set_state(DRTPF_SYSTEM_STATE_REC_STANDBY);
        SYS_LOG("status: -> %s\n", "STANDBY (rec)");
        p.recorder_stop_tot_observing();
    } else {
        __set_state(DRTPF_SYSTEM_STATE_FASTBOOT_STANDBY);
        SYS_LOG("status: -> %s\n", "STANDBY (quick start)");
    }
    system_transition_in_quick(0);
}

void __completeOAD() {
    SYS_LOG("%s\n", "__completeOAD");
    drtpf_model_peers().download_send_soft_update_mail();
    g_sys.shutDownState = 15;
    g_sys.causeType = DRTPF_SM_CAUSE_INIT_TIMER;
    print_time();
    pmo_printf("firmware up finished! (sent mail)\n");
    finalize(nullptr, FINALIZE_CHECK_FASTBOOT);
}

void rebootForEPGComplete() {
    const model_peers_t& p = drtpf_model_peers();
    const uint32_t status = p.recorder_get_status();
    if (status != 0 && status != 5) {
        SYS_LOG("cannot reboot by during rec\n");
        return;
    }
    if (p.recorder_is_on_recording_process(0)) {
        SYS_LOG("cannot reboot by prepare rec\n");
        return;
    }
    const uint8_t state = __get_state();
    if (state != DRTPF_SYSTEM_STATE_FASTBOOT_STANDBY) {
        SYS_LOG("cannot reboot   state = %u\n", state);
        return;
    }
    uint32_t connecting = 0;
    if (p.wifi_is_connected(&connecting) == 0 && connecting == 1) {
        SYS_LOG("cannot reboot by connecting wlan\n");
        return;
    }
    record_time("exec reboot after auto epg scan");
    g_sys.shutDownState = DRTPF_SYSTEM_STATE_REBOOT_INIT_TIMER;
    SYS_LOG("_shutDownState -> DRTPF_SYSTEM_STATE_REBOOT_INIT_TIMER (for rebooting)\n");
    finalize(nullptr, FINALIZE_IGNORE_FASTBOOT);
}

void clearSettings(const _event_t& event) {
    const _event_t stockEvent = g_sys.reqEvent;
    SYS_LOG("%s\n", "clearSettings");
    const uint32_t result = DRTPF_Model_Clear(g_sys.clearType);
    drtpf_model_peers().tuner_attenuator_initialize();
    if (event.header.type == M_SYSTEM_REQUEST_CLEAR_FOR_DMS) {
        SYS_LOG("M_SYSTEM_REQUEST_CLEAR_FOR_DMS\n");
        _event_t reply = event;
        reply.header.type = drtpfevent_reply_type(event.header.type);
        reply.params[0] = result;
        if (gDmsQueue > 0) drtpfevent_post(gDmsQueue, reply);
    } else if (stockEvent.header.type != 0) {
        SYS_LOG("stockEvent = %s\n", dbg_print_event_str(stockEvent.header.type));
        __sendReplyEvent(stockEvent, result);
        clear_request();
    } else if (is_request(event)) {
        __sendReplyEvent(event, result);
    }
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
}

// ---- stop timer ------------------------------------------------------------------------

// One request to the timer model and its reply, on the shared reply queue under
// _systemCmdLock. The request carries a transaction id of its own and the wait takes only
// the reply with that id: a late reply of an earlier, timed-out call is dropped, not taken
// as this call's. 0 with *out, or -1 (no timer model, no reply in time, other event).
int processEventSync_locked(uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3, _event_t* out) {
    if (gTimerQueue < 1 || g_sys.cmdQueue < 1) return -1;
    // Replies left over from earlier calls are stale by now.
    _event_t stale;
    while (pmo_msgq_read_timed(g_sys.cmdQueue, &stale, 0) == 1) {
    }
    g_sys.cmdTransaction = drtpfevent_next_transaction(g_sys.cmdTransaction);
    _event_t request;
    drtpfevent_initialize(&request, M_TIMER_REQUEST_WATCH_TIMER, g_sys.cmdTransaction,
                          uint16_t(g_sys.cmdQueue), p0, p1, p2, p3, kStopTimerUser);
    if (drtpfevent_post(gTimerQueue, request) != 0) return -1;
    const uint32_t deadline = pmo_time_get_msec() + kTimerReplyWaitMs;
    for (;;) {
        const int32_t left = int32_t(deadline - pmo_time_get_msec());
        if (left <= 0) return -1;
        _event_t reply;
        if (pmo_msgq_read_timed(g_sys.cmdQueue, &reply, left) != 1) return -1;
        if (reply.header.transactionId != g_sys.cmdTransaction) continue;
        if (reply.header.type != M_TIMER_REPLY_WATCH_TIMER) return -1;
        *out = reply;
        return 0;
    }
}

void cancelStopTimer() {
    std::lock_guard<std::mutex> hold(g_sys.systemCmdLock);
    const uint32_t id = g_sys.timerIdForFalling2Standby.load();
    if (id == 0) return;
    SYS_LOG("Canceling shutdown request.\n");
    _event_t reply;
    processEventSync_locked(kTimerDelete, 0, 0, id, &reply);
    g_sys.timerIdForFalling2Standby = 0;
    _event_t pattern{};
    pattern.header.type = M_SYSTEM_REQUEST_STOP;
    _event_t mask{};
    mask.header.type = 0xFFFFFFFF;
    const int32_t n = gSystemQueue > 0 ? pmo_msgq_delete(gSystemQueue, &pattern, &mask) : 0;
    if (n > 0) SYS_LOG("Canceling M_SYSTEM_REQUEST_STOP x %d in gSystemQueue\n", n);
}

// ---- state table -------------------------------------------------------------------------

bool is_ontimer_power(const _event_t& e) {
    return e.header.type == M_NOTIFY_MICOM_ANN_POWER_EVENT && e.params[0] == 1;
}

// (c) on-timer housekeeping; `check_second` tests the on-timer flag too.
void ontimer_housekeeping(bool check_second) {
    const uint8_t kind = pref<uint8_t>(kPrefOnTimerKind);
    const uint8_t flag = pref<uint8_t>(kPrefOnTimerFlag);
    if (kind <= 15 && (!check_second || flag == 1)) {
        SYS_LOG("OnTimer Flag is changed FALSE from TRUE\n");
        const uint8_t zero = 0;
        DRTPF_Model_Pref_SetData(kPrefOnTimerFlag, &zero, 1);
        DRTPF_Model_Pref_Flush();
    }
}

// (h) stops the running activity of state 5, 6, 8 or 9.
void stop_activity(uint8_t state, bool clear_epg_flag, bool date_stop = false) {
    switch (state) {
        case 5:
            send(gDtvQueue, M_EPG_REQUEST_STOP_UPDATE_ALL);
            if (clear_epg_flag) g_sys.epgSelect1Wave = 0;
            break;
        case 6: send(gDtvQueue, M_DOWNLOAD_REQUEST_STOP_DOWNLOAD); break;
        case 8: send(gDtvQueue, M_DTVSCANNER_REQUEST_STOP_SCAN); break;
        case 9: send(gDtvQueue, date_stop ? DATETIME_REQUEST_STOP : M_DATETIME_REQUEST_STOP_ADJUST); break;
        default: break;
    }
}

// (e) wake from standby.
void wake(const _event_t& e, uint8_t state) {
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
    system_transition_in_quick(1);
    if (e.header.type == M_SYSTEM_REQUEST_FORCED_START) {
        SYS_LOG("status: fastboot_standby -> normal (woke up from dms)\n");
        startPlay(&e);
        return;
    }
    if (is_ontimer_power(e)) {
        ontimer_housekeeping(false);
        SYS_LOG("status: fastboot_standby -> normal (ontimer from submicom)\n");
        g_sys.startType = START_TYPE_ONTIMER;
    } else {
        if (state == DRTPF_SYSTEM_STATE_REC_STANDBY)
            SYS_LOG("status: rec_standby -> normal (power_btn)\n");
        else
            SYS_LOG("status: fastboot_standby -> normal (power_btn)\n");
        g_sys.startType = START_TYPE_NORMAL;
    }
    if (state == DRTPF_SYSTEM_STATE_REC_STANDBY) g_sys.panelColdBoot = 1;
    startPlay(nullptr);
}

// E00
void FuncS00E00(const _event_t& e) { SYS_LOG("E00 %s\n", dbg_print_event_str(e.header.type)); }

// E01 power on
void FuncS00E01(const _event_t& e) {
    if (is_ontimer_power(e)) return;
    if (g_sys.isOAD.load() == 1) {
        __set_waitCond(__get_waitCond() == WAIT_COND_NONE ? WAIT_COND_FIN : WAIT_COND_NONE);
        return;
    }
    const uint8_t source = __get_inputSource();
    if (((source <= 3 || source == 255) && dtv_state() >= 5) || source == 4)
        handleShutDownEvent(&e);
    else
        handleShutDown(&e);
}
void FuncS01E01(const _event_t& e) {
    if (is_ontimer_power(e)) return;
    if (__get_waitCond() == WAIT_COND_FIN) {
        g_sys.startType = START_TYPE_NORMAL;
        __set_waitCond(WAIT_COND_NONE);
        __set_nextInputSource(__get_inputSource());
    } else {
        __set_waitCond(WAIT_COND_FIN);
    }
}
void FuncS02E01(const _event_t& e) {
    if (is_ontimer_power(e)) {
        ontimer_housekeeping(true);
        return;
    }
    __set_waitCond(WAIT_COND_FIN);
}
void FuncS03E01(const _event_t& e) {
    if (is_ontimer_power(e)) return;
    handleShutDownEvent(&e);
}
void FuncBgE01(const _event_t& e) {
    const uint8_t state = __get_state();
    switch (state) {
        case 5:
            pmo_printf("cancel update EPG\n");
            send(gDtvQueue, M_EPG_REQUEST_STOP_UPDATE_ALL);
            g_sys.epgSelect1Wave = 0;
            break;
        case 6:
            pmo_printf("cancel download\n");
            __set_waitCond(WAIT_COND_NONE);
            send(gDtvQueue, M_DOWNLOAD_REQUEST_STOP_DOWNLOAD);
            send(gModelQueue, M_SUBMICOM_REQUEST_STARTUP, 5);
            break;
        case 8: send(gDtvQueue, M_DTVSCANNER_REQUEST_STOP_SCAN); break;
        case 9: send(gDtvQueue, M_DATETIME_REQUEST_STOP_ADJUST); break;
        default: break;
    }
    if (is_ontimer_power(e)) {
        ontimer_housekeeping(false);
        g_sys.startType = START_TYPE_ONTIMER;
    } else {
        g_sys.startType = START_TYPE_NORMAL;
        if (e.header.type == M_NOTIFY_MICOM_ANN_POWER_EVENT && e.params[0] == 2 && e.params[1] == 2)
            __set_waitCond(WAIT_COND_FIN);
    }
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
}
void FuncS11E01(const _event_t& e) { wake(e, DRTPF_SYSTEM_STATE_FASTBOOT_STANDBY); }
void FuncS12E01(const _event_t& e) { wake(e, DRTPF_SYSTEM_STATE_REC_STANDBY); }

// E02 shut-down
bool timeup_other_than_stop(const _event_t& e) {
    return e.header.type == M_NOTIFY_TIMER_TIMEUP && e.params[2] != kStopTimerUser;
}
void announce_g(const _event_t& e) {
    if (timeup_other_than_stop(e)) return;
    send(gModelQueue, M_NOTIFY_SYSTEM_SHUTDOWN);
}
void FuncS00E02(const _event_t& e) {
    send(gModelQueue, M_NOTIFY_SYSTEM_SHUTDOWN);
    const uint32_t t = e.header.type;
    if (t == M_SYSTEM_REQUEST_SHUTDOWN || (t == M_NOTIFY_TIMER_TIMEUP && e.params[2] == kStopTimerUser)) {
        const uint8_t source = __get_inputSource();
        if (((source <= 3 || source == 255) && dtv_state() >= 5) || source == 4)
            handleShutDownEvent(&e);
        else
            handleShutDown(&e);
        return;
    }
    if (t == M_NOTIFY_TIMER_TIMEUP) return;
    handleShutDown(&e);
}
void FuncS01E02(const _event_t& e) {
    announce_g(e);
    __set_waitCond(WAIT_COND_FIN);
}
void FuncS03E02(const _event_t& e) {
    announce_g(e);
    if (timeup_other_than_stop(e)) return;
    handleShutDownEvent(&e);
}
void FuncBgE02(const _event_t& e) {
    const uint8_t state = __get_state();
    const uint32_t t = e.header.type;
    SYS_LOG("event = %s\n", dbg_print_event_str(t));
    if (state == 9) {
        if (g_sys.causeType == DRTPF_SM_CAUSE_FIRMUP_DONE) {
            __completeOAD();
            return;
        }
        if (t != M_NOTIFY_DATE_UPDATED && t != M_SYSTEM_REQUEST_START_FWUP) return;
        stop_activity(9, false, true);
        __set_waitCond(WAIT_COND_FIN);
        return;
    }
    if (t != M_SYSTEM_REQUEST_START_FWUP) return;
    stop_activity(state, false);
    __set_waitCond(WAIT_COND_FIN);
}
void FuncS11E02(const _event_t& e) {
    if (e.header.type != M_SYSTEM_REQUEST_START_FWUP) return;
    announce_g(e);
    handleShutDownEvent(&e);
}

// E03 completion
void FuncS00E03(const _event_t& e) {
    if (e.header.type != M_NOTIFY_DTV_SCAN_COMPLETED && e.header.type != M_NOTIFY_BOARD_COMPLETED)
        return;
    if (gDmsQueue > 0) drtpfevent_post(gDmsQueue, e);
    finalize(&e, FINALIZE_CHECK_FASTBOOT);
}
void FuncBgE03(const _event_t& e) {
    const uint8_t state = __get_state();
    const model_peers_t& p = drtpf_model_peers();
    switch (state) {
        case 8:
            pmo_printf("complete scan\n");
            if (p.datetime_is_valid_date()) {
                send(gDtvQueue, M_EPG_REQUEST_START_UPDATE_ALL, 1);
                pmo_printf("start update EPG\n");
                __set_state(DRTPF_SYSTEM_STATE_EPG_UPDATE);
                return;
            }
            pmo_printf("ignore update EPG (system clock is invalid)\n");
            pmo_printf("start download BS/CS LOGO\n");
            g_sys.isOAD = 0;
            g_sys.isEPG = 1;
            send(gDtvQueue, M_DOWNLOAD_REQUEST_START_DOWNLOAD, 1);
            __set_state(DRTPF_SYSTEM_STATE_DOWNLOAD);
            return;
        case 5:
            pmo_printf("complete update EPG\n");
            if (g_sys.epgSelect1Wave.exchange(0) == 1) {
                if (gDmsQueue > 0) {
                    _event_t fwd;
                    drtpfevent_initialize(&fwd, e.header.type, 0, 0, e.params[0], e.params[1],
                                          e.params[2], e.params[3], e.params[4]);
                    drtpfevent_post(gDmsQueue, fwd);
                }
                finalize(&e, FINALIZE_CHECK_FASTBOOT);
                return;
            }
            pmo_printf("start download BS/CS LOGO\n");
            g_sys.isOAD = 0;
            g_sys.isEPG = 1;
            send(gDtvQueue, M_DOWNLOAD_REQUEST_START_DOWNLOAD, 1);
            __set_state(DRTPF_SYSTEM_STATE_DOWNLOAD);
            return;
        case 6:
            pmo_printf("complete download\n");
            if (g_sys.isOAD.load() == 1 && e.header.type == M_NOTIFY_DOWNLOAD_PROGRESS &&
                e.params[0] == 4)
                g_sys.shutDownState = 16;
            if (recorder_busy()) {
                finalize(&e, FINALIZE_CHECK_FASTBOOT);
            } else if (g_sys.isEPG.load() == 1 && g_sys.fastBoot.load()) {
                g_sys.isEPG = 0;
                __set_state(DRTPF_SYSTEM_STATE_FASTBOOT_STANDBY);
            } else {
                finalize(&e, FINALIZE_IGNORE_FASTBOOT);
            }
            return;
        case 9:
            SYS_LOG("complete adjust\n");
            if (g_sys.causeType == DRTPF_SM_CAUSE_FIRMUP_DONE) {
                __completeOAD();
                return;
            }
            pmo_task_delay(4000);
            finalize(&e, FINALIZE_CHECK_FASTBOOT);
            return;
        default: return;
    }
}

// E04 stopped
void FuncS00E04(const _event_t& e) {
    switch (__get_waitCond()) {
        case WAIT_COND_FIN: handleShutDown(nullptr); return;
        case WAIT_COND_CLEAR:
            SYS_LOG("event = %s\n", dbg_print_event_str(e.header.type));
            clearSettings(e);
            return;
        case WAIT_COND_SCAN: {
            SYS_LOG("WAIT_COND_SCAN\n");
            const uint8_t source = uint8_t(g_sys.reqEvent.params[0]);
            __set_nextInputSource(source);
            send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, source);
            __set_waitCond(WAIT_COND_NONE);
            return;
        }
        case WAIT_COND_PREP_SHUTDOWN:
            SYS_LOG("WAIT_COND_PREP_SHUTDOWN\n");
            send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, 0);
            return;
        default: break;
    }
    if (g_sys.reqEvent.header.type == M_SYSTEM_REQUEST_FORCED_START) {
        const _event_t copy = g_sys.reqEvent;
        startPlay(&copy);
    } else if (g_sys.waitOAD == 1) {
        g_sys.waitOAD = 0;
        g_sys.isOAD = 1;
        send(gDtvQueue, M_DOWNLOAD_REQUEST_START_DOWNLOAD, 0);
        pmo_printf("start download SW\n");
        __set_state(DRTPF_SYSTEM_STATE_DOWNLOAD);
    } else {
        if (e.header.type == M_DOWNLOAD_REPLY_STOP_DOWNLOAD) {
            drtpf_model_peers().download_clear_oad_phase();
            g_sys.isOAD = 0;
        }
        startPlay(nullptr);
    }
}
void FuncS01E04(const _event_t& e) {
    if (__get_waitCond() != WAIT_COND_FIN) {
        startPlay(nullptr);
        return;
    }
    if (e.header.type == M_ATVPLAYER_REPLY_STOP_SCAN) {
        stopPlay(&e, WAIT_COND_FIN);
        return;
    }
    send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, 0);
    __set_state(DRTPF_SYSTEM_STATE_SELECTING_INPUT);
}
void FuncBgE04(const _event_t& e) {
    static constexpr struct {
        uint8_t state;
        uint32_t reply;
    } kMatching[] = {{5, M_EPG_REPLY_STOP_UPDATE_ALL},
                     {6, M_DOWNLOAD_REPLY_STOP_DOWNLOAD},
                     {8, M_DTVSCANNER_REPLY_STOP_SCAN},
                     {9, DATETIME_REPLY_STOP}};
    const uint8_t state = __get_state();
    for (const auto& m : kMatching)
        if (m.state == state && m.reply == e.header.type) {
            send(gModelQueue, M_NOTIFY_SYSTEM_SHUTDOWN);
            handleShutDownEvent(&e);
        }
}

// E05 input request (also E17 in states 0 to 4)
void FuncS00E05(const _event_t& e) {
    if (e.params[1] == 0) {
        sendSelectInputReqExceptNormal(e);
        return;
    }
    __set_nextInputSource(uint8_t(e.params[0]));
    __set_state(DRTPF_SYSTEM_STATE_STOPPING);
    __set_waitCond(WAIT_COND_SELECT_INPUT);
    make_pending(e);
    FuncS01E06(nullptr);
}
void FuncS01E05(const _event_t& e) {
    answer_pending(0);
    make_pending(e);
    __set_nextInputSource(uint8_t(e.params[0]));
}
void FuncS03E05(const _event_t& e) {
    FuncS01E05(e);
    g_sys.startType = START_TYPE_DEFAULT;
    SYS_LOG("%s\n", "stopPlayForSelectInput");
    stopPlay(&e, WAIT_COND_SELECT_INPUT);
}
void FuncS04E05(const _event_t& e) {
    g_sys.startType = START_TYPE_DEFAULT;
    answer_pending(0);
    stopPlay(&e, WAIT_COND_SELECT_INPUT);
}
void FuncBgE05(const _event_t& e) { sendSelectInputReqExceptNormal(e); }

// E06 player reply
void FuncS00E06(const _event_t& e) {
    if (has_request() && e.header.type == M_ATVPLAYER_REPLY_SELECT_CHANNEL)
        send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, __get_nextInputSource());
}
void FuncS01E06Handler(const _event_t& e) { FuncS01E06(&e); }

// E07 input reply
void FuncS00E07(const _event_t& e) { receiveSelectInputRepExceptNormal(e); }

// E08 clear
void FuncS00E08(const _event_t& e) {
    g_sys.clearType = uint32_t(e.params[0]);
    clearSettings(e);
}
void FuncS01E08(const _event_t& e) {
    g_sys.clearType = uint32_t(e.params[0]);
    // The clear is answered when the running stop completes; it waits as the pending
    // request unless an earlier one already does.
    if (!has_request()) make_pending(e);
    __set_waitCond(WAIT_COND_CLEAR);
}
void FuncS03E08(const _event_t& e) {
    g_sys.clearType = uint32_t(e.params[0]);
    stopPlay(&e, WAIT_COND_CLEAR);
}
void FuncBgE08(const _event_t& e) {
    const uint8_t state = __get_state();
    g_sys.clearType = uint32_t(e.params[0]);
    if (state == 5) pmo_printf("cancel update EPG\n");
    if (state == 6) pmo_printf("cancel download\n");
    stop_activity(state, true);
    make_pending(e);
    __set_waitCond(WAIT_COND_CLEAR);
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
}
void FuncS11E08(const _event_t& e) {
    g_sys.clearType = uint32_t(e.params[0]);
    clearSettings(e);
    __set_state(DRTPF_SYSTEM_STATE_FASTBOOT_STANDBY);
}

// E09 start
void FuncS00E09(const _event_t& e) {
    if (g_sys.scanFromDmp.load() && e.header.type == M_SYSTEM_REQUEST_FORCED_START) {
        g_sys.scanFromDmp = 0;
        SYS_LOG("stop channel scan from dms\n");
        send(gDtvQueue, M_DTVSCANNER_REQUEST_STOP_SCAN);
        make_pending(e);
        return;
    }
    startPlay(&e);
}
void FuncS01E09(const _event_t& e) {
    if (__get_waitCond() == WAIT_COND_FIN && e.header.type != M_SYSTEM_REQUEST_FORCED_START) {
        SYS_LOG("can't startPlay [WAIT_COND_FIN]\n");
        return;
    }
    startPlay(&e);
}
void FuncS03E09(const _event_t& e) { startPlay(&e); }
void FuncBgE09(const _event_t& e) {
    if (e.header.type != M_SYSTEM_REQUEST_FORCED_START) return;
    const uint8_t state = __get_state();
    stop_activity(state, false);
    make_pending(e);
    // The activity's stop reply starts the kept request, whatever wait an earlier shut-down
    // left: a standby entered after the start-up's clock adjustment keeps FIN, and with it the
    // reply of an EPG update or scan begun from that standby would shut down again instead of
    // playing the channel asked for.
    __set_waitCond(WAIT_COND_NONE);
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
}
void FuncS11E09(const _event_t& e) {
    if (e.header.type != M_SYSTEM_REQUEST_FORCED_START) return;
    wake(e, __get_state());
}

// E10 stop
void FuncS00E10(const _event_t& e) { __sendReplyEvent(e, 0); }
void FuncS01E10(const _event_t& e) { stopPlay(&e, WAIT_COND_STOP); }

// E11 select channel
void FuncS03E11(const _event_t& e) { selectChannel(e); }

// E12 standby time-up
void FuncS11E12(const _event_t& e) {
    system_transition_in_quick(1);
    if (e.params[0] != 6) return;
    SYS_LOG("epg timer: fastboot_standby -> epg collection...\n");
    flight_record_printf("SCAN:sys[%4d]\n", __LINE__);
    send(gDtvQueue, M_DTVSCANNER_REQUEST_START_SCAN, 3);
    __set_state(DRTPF_SYSTEM_STATE_SCAN);
}

// E13 emergency
void FuncS04E13(const _event_t& e) {
    const uint8_t source = uint8_t(e.params[0]);
    const uint16_t sid = uint16_t(e.params[1]);
    const uint8_t state = __get_state();
    SYS_EWS_LOG("handle M_NOTIFY_DETECT_EMERGENCY (status=%d) (source=%u, service_id=0x%04x)\n",
                state, source, sid);
    flight_record_printf("[system] handle M_NOTIFY_DETECT_EMERGENCY (status=%d) (source=%u, "
                         "service_id=0x%04x)\n", state, source, sid);
    const uint8_t* entry = nullptr;
    const uint8_t* channel = nullptr;
    if (DRTPF_Model_SearchServiceAndChannelInfo(sid, source, &entry, &channel) == 0 && entry) {
        // The direct-selection number follows the channel index and the service id.
        uint16_t number = 0;
        std::memcpy(&number, entry + 4, sizeof number);
        SYS_EWS_LOG("direct_selection_number=%03u\n", number);
        send(gModelQueue, M_NOTIFY_EMERGENCY_DURING_EPG_COLLECT, number);
    } else {
        SYS_EWS_LOG("fail to get_direct_selection_number\n");
    }
}
void power_on_by_EWS_notification(const _event_t&) {
    const uint8_t state = __get_state();
    flight_record_printf("[system] handle M_NOTIFY_DETECT_EMERGENCY (status=%d)\n", state);
    SYS_EWS_LOG("handle M_NOTIFY_DETECT_EMERGENCY (status=%d)\n", state);
    send(gModelQueue, M_NOTIFY_MICOM_ANN_IR_EVENT, 0x5A, 1);
    send(gModelQueue, M_SCHEDULE_REQUEST_SET_TIMER, 8, 1);
}
void FuncS05E13(const _event_t& e) {
    if (__get_state() == 5) power_on_by_EWS_notification(e);
}
void FuncS12E13(const _event_t& e) {
    SYS_EWS_LOG("handle M_NOTIFY_DETECT_EMERGENCY (status=%d)\n", __get_state());
    (void)e;
}

// E14 USB notice
void FuncS04E14(const _event_t& e) {
    static constexpr struct {
        uint32_t sub;
        const char* name;
        uint32_t code;
    } kUsb[] = {{2, "USB_EVENT_SUB_TYPE_UNKNOWN_DEV", 0x8002F016},
                {3, "USB_EVENT_SUB_TYPE_HUB_OVER_STEP", 0x8002F017},
                {4, "USB_EVENT_SUB_TYPE_USB_ERROR_OVER_CURRENT", 0x8002F018}};
    for (const auto& u : kUsb)
        if (u.sub == e.params[0]) {
            SYS_LOG("%s occurred=%lu\n", u.name, (unsigned long)e.params[1]);
            send(gModelQueue, M_NOTIFY_ERROR_EVENT, e.params[1] == 0 ? 1 : 0, u.code);
            return;
        }
    SYS_LOG("unknown USB notify sub-type %lu\n", (unsigned long)e.params[0]);
}

// E15, E16 recording
void FuncS11E15(const _event_t&) { __set_state(DRTPF_SYSTEM_STATE_REC_STANDBY); }
void FuncS12E16(const _event_t&) {
    if (!drtpf_model_peers().recorder_is_on_recording_process(0))
        finalize(nullptr, FINALIZE_CHECK_FASTBOOT);
}

// E17 media-server scan
void FuncBgE17(const _event_t& e) {
    stop_activity(__get_state(), true);
    make_pending(e);
    __set_waitCond(WAIT_COND_SCAN);
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
}
void FuncS11E17(const _event_t& e) {
    system_transition_in_quick(1);
    answer_pending(0);
    __set_nextInputSource(uint8_t(e.params[0]));
    make_pending(e);
    send(gIoQueue, M_IO_REQUEST_SELECT_INPUT_SOURCE, e.params[0]);
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
}

// E18 prepare reboot
void FuncBgE18(const _event_t& e) {
    stop_activity(__get_state(), true);
    make_pending(e);
    __set_waitCond(WAIT_COND_PREP_SHUTDOWN);
    __set_state(DRTPF_SYSTEM_STATE_IDLE);
}
void FuncS11E18(const _event_t& e) { reply_own(e); }

#define BG(f) f, f, nullptr, f, f  // states 5, 6, 7, 8, 9
#define NONE5 nullptr, nullptr, nullptr, nullptr, nullptr

// Rows are event columns E00 to E18, entries states 0 to 14; null: not available.
constexpr Handler _funcTbl[kSystemColumns][kSystemTableStates] = {
    /*E00*/ {FuncS00E00, nullptr, nullptr, nullptr, nullptr, NONE5, nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E01*/ {FuncS00E01, FuncS01E01, FuncS02E01, FuncS03E01, FuncS03E01, BG(FuncBgE01), nullptr, FuncS11E01, FuncS12E01, nullptr, nullptr},
    /*E02*/ {FuncS00E02, FuncS01E02, FuncS01E02, FuncS03E02, FuncS03E02, BG(FuncBgE02), nullptr, FuncS11E02, nullptr, nullptr, nullptr},
    /*E03*/ {FuncS00E03, nullptr, nullptr, nullptr, nullptr, BG(FuncBgE03), nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E04*/ {FuncS00E04, FuncS01E04, nullptr, nullptr, nullptr, BG(FuncBgE04), nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E05*/ {FuncS00E05, FuncS01E05, FuncS01E05, FuncS03E05, FuncS04E05, BG(FuncBgE05), nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E06*/ {FuncS00E06, FuncS01E06Handler, nullptr, FuncS03E06, FuncS04E06, NONE5, nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E07*/ {FuncS00E07, nullptr, FuncS02E07, nullptr, nullptr, BG(FuncS00E07), nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E08*/ {FuncS00E08, FuncS01E08, FuncS01E08, FuncS03E08, FuncS03E08, BG(FuncBgE08), nullptr, FuncS11E08, FuncS11E08, nullptr, nullptr},
    /*E09*/ {FuncS00E09, FuncS01E09, FuncS01E09, FuncS03E09, FuncS03E09, BG(FuncBgE09), nullptr, FuncS11E09, FuncS11E09, nullptr, nullptr},
    /*E10*/ {FuncS00E10, FuncS01E10, FuncS01E10, FuncS01E10, FuncS01E10, NONE5, nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E11*/ {nullptr, nullptr, nullptr, FuncS03E11, FuncS03E11, NONE5, nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E12*/ {nullptr, nullptr, nullptr, nullptr, nullptr, NONE5, nullptr, FuncS11E12, nullptr, nullptr, nullptr},
    /*E13*/ {nullptr, nullptr, nullptr, nullptr, FuncS04E13, FuncS05E13, nullptr, nullptr, nullptr, nullptr, nullptr, power_on_by_EWS_notification, FuncS12E13, nullptr, nullptr},
    /*E14*/ {nullptr, nullptr, nullptr, nullptr, FuncS04E14, NONE5, nullptr, nullptr, nullptr, nullptr, nullptr},
    /*E15*/ {nullptr, nullptr, nullptr, nullptr, nullptr, NONE5, nullptr, FuncS11E15, nullptr, nullptr, nullptr},
    /*E16*/ {nullptr, nullptr, nullptr, nullptr, nullptr, NONE5, nullptr, nullptr, FuncS12E16, nullptr, nullptr},
    /*E17*/ {FuncS00E05, FuncS01E05, FuncS01E05, FuncS03E05, FuncS04E05, BG(FuncBgE17), nullptr, FuncS11E17, nullptr, nullptr, nullptr},
    /*E18*/ {nullptr, nullptr, nullptr, nullptr, nullptr, BG(FuncBgE18), nullptr, FuncS11E18, nullptr, nullptr, nullptr},
};
#undef BG
#undef NONE5

// ---- classification --------------------------------------------------------------------

void power_banner(const _event_t& e) {
    const uint32_t t = e.header.type;
    const char* banner = "\n**** POWER BTN PRESS ****\n";
    const char* rec = "POWBTN\n";
    if (t == M_NOTIFY_MICOM_ANN_IR_EVENT) {
        banner = "\n**** POWER IR PRESS ****\n";
        rec = "POW IR\n";
    } else if (t == M_NOTIFY_MICOM_ANN_POWER_EVENT) {
        banner = e.params[0] == 2 ? "\n**** POWER FROM EXT SERIAL ****\n" : "ontimer\n";
        rec = "POW EXT\n";
    }
    pmo_printf("%s", banner);
    print_time();
    pmo_printf("\n");
    flight_record_printf("%s", rec);
}

// The column of an event in the state, or -1 when it is dropped; handles the events that
// bypass the table (returns -2 then).
int classify(const _event_t& e, uint8_t state) {
    const uint32_t t = e.header.type;
    switch (t) {
        case M_NOTIFY_EPG_UPDATE_PROGRESS:
            if (e.params[0] != 3) {
                pmo_printf("M_NOTIFY_EPG_UPDATE_PROGRESS\n");
                if (gDmsQueue > 0) {
                    _event_t fwd = e;
                    fwd.header.transactionId = 0;
                    drtpfevent_post(gDmsQueue, fwd);
                }
                return -2;
            }
            return 3;
        case M_NOTIFY_MICOM_ANN_CAUSE_EVENT:
            if (state == 255 || state == 11) {
                launch(e);
                return -2;
            }
            if (state == 5 || state == 8 || state == 9 || (state == 6 && g_sys.isOAD.load() == 0)) {
                g_sys.waitOAD = 1;
                return 1;
            }
            return -1;
        case DATETIME_REPLY_SET_SYSCLK: clock_set(); return -2;
        case M_NOTIFY_TIMER_TIMEUP:
            if (e.params[2] == 10) {
                SYS_LOG("reboot timer timeup!!!\n");
                rebootForEPGComplete();
                return -2;
            }
            if (e.params[2] == kStopTimerUser) {
                g_sys.timerIdForFalling2Standby = 0;
                SYS_LOG("shutdown timer timeup!!!\n");
            }
            break;
        case kSystemRequestRebootTimer:
            SYS_LOG("reboot timer timeup!!!\n");
            rebootForEPGComplete();
            __sendReplyEvent(e, e.params[0]);
            return -2;
        case M_SYSTEM_REQUEST_SET_FASTBOOTFLG:
            g_sys.fastBoot = e.params[0] != 0 ? 1 : 0;
            SYS_LOG("_FastBootFlg -> %s \n", g_sys.fastBoot.load() ? "ON" : "OFF");
            __sendReplyEvent(e, 0);
            return -2;
        case M_SYSTEM_REQUEST_TIMEUP_STANDBY:
            if (state != 11) {
                __sendReplyEvent(e, 0);
                return -2;
            }
            return 12;
        case M_SYSTEM_REQUEST_USB_ACCESS:
            send(gModelQueue, M_NOTIFY_ERROR_EVENT, 0, 0x8002F01C);
            __sendReplyEvent(e, e.params[0]);
            return -2;
        case kSystemRequestDownloadUpdater:
            SYS_LOG("M_SYSTEM_REQUEST_DOWNLOAD_UPDATER\n");
            __sendReplyEvent(e, e.params[0]);
            return -2;
        case M_SUBMICOM_REPLY_TIMER: send(gModelQueue, M_SUBMICOM_REQUEST_FU_LED); return -2;
        case M_SUBMICOM_REPLY_GET_SYSCLK:
            send(gModelQueue, DATETIME_REQUEST_SET_SYSCLK, e.params[0]);
            return -2;
        case M_SUBMICOM_REPLY_STARTUP:
        case M_SUBMICOM_REPLY_IR_FORMAT:
            if (state == 13) {
                g_sys.shutDownState = 17;
                finalize(nullptr, FINALIZE_IGNORE_FASTBOOT);
            } else if (t == M_SUBMICOM_REPLY_IR_FORMAT) {
                SYS_LOG("M_SUBMICOM_REPLY_IR_FORMAT invalid state %d\n", state);
            }
            return -2;
        case M_SUBMICOM_REPLY_FIRM_UPDATE:
            if (state != 10) {
                SYS_LOG("M_SUBMICOM_REPLY_FIRM_UPDATE invalid state %d\n", state);
            } else if (e.params[0] == 1) {
                send(gModelQueue, M_SUBMICOM_REQUEST_RESET);
            } else {
                g_sys.shutDownState = 18;
                finalize(nullptr, FINALIZE_IGNORE_FASTBOOT);
            }
            return -2;
        default: break;
    }
    switch (t) {
        case M_NOTIFY_MICOM_ANN_IR_EVENT:
        case M_NOTIFY_MICOM_ANN_KEY_EVENT:
            if (e.params[0] != 0x5A) return -1;
            if (state >= 1 && state <= 3) {
                SYS_LOG("ignore pwr press\n");
                return -1;
            }
            power_banner(e);
            return 1;
        case M_NOTIFY_MICOM_ANN_POWER_EVENT:
            if (e.params[0] != 1 && e.params[0] != 2) return -1;
            power_banner(e);
            return 1;
        case M_SYSTEM_REQUEST_SHUTDOWN:
        case M_NOTIFY_TIMER_TIMEUP:
        case M_NOTIFY_DATE_UPDATED:
        case M_SYSTEM_REQUEST_START_FWUP:
            if (t == M_NOTIFY_DATE_UPDATED && state != 9) return -1;
            if (t == M_SYSTEM_REQUEST_START_FWUP) {
                g_sys.shutDownState = 16;
                if (e.params[0] != 0) {
                    pmo_printf("M_SYSTEM_REQUEST_START_FWUP wait\n");
                    pmo_task_delay(2000);
                }
            }
            pmo_printf("\n**** SHUTDOWN REQUEST ****\n");
            print_time();
            pmo_printf("\n");
            flight_record_printf("SHUTDOWN\n");
            SYS_LOG("event.params[2] = %u\n", uint32_t(e.params[2]));
            return 2;
        case M_NOTIFY_DTV_SCAN_COMPLETED:
        case M_NOTIFY_BOARD_COMPLETED: return 3;
        case M_NOTIFY_DOWNLOAD_PROGRESS: return e.params[0] == 1 || e.params[0] == 4 ? 3 : -1;
        case M_DTVSCANNER_REPLY_START_SCAN:
        case M_DATETIME_REPLY_START_ADJUST: return e.params[0] != 0 ? 3 : -1;
        case M_DOWNLOAD_REPLY_START_DOWNLOAD:
            if (e.params[0] == 0) return -1;
            g_sys.isOAD = 0;
            return 3;
        case M_DTVSCANNER_REPLY_STOP_SCAN:
        case M_EPG_REPLY_STOP_UPDATE_ALL:
        case M_DATETIME_REPLY_STOP_ADJUST:
        case M_DOWNLOAD_REPLY_STOP_DOWNLOAD:
        case M_ATVPLAYER_REPLY_STOP_SCAN:
        case DATETIME_REPLY_STOP:
        case M_BOARD_REPLY_STOP:
        case M_ANTENNA_REPLY_STOP: return 4;
        case M_IO_REQUEST_SELECT_INPUT_SOURCE: return 5;
        case M_DTVPLAYER_REPLY_SELECT_CHANNEL:
        case M_ATVPLAYER_REPLY_SELECT_CHANNEL:
        case M_PHOTO_REPLY_OPEN:
        case M_PHOTO_REPLY_CLOSE:
        case M_RECORDER_REPLY_CLOSE: return 6;
        case M_IO_REPLY_SELECT_INPUT_SOURCE: return 7;
        case M_SYSTEM_REQUEST_CLEAR:
        case M_SYSTEM_REQUEST_CLEAR_FOR_DMS: return 8;
        case M_SYSTEM_REQUEST_START:
        case M_SYSTEM_REQUEST_FIRE_RESERVATION:
        case M_SYSTEM_REQUEST_FORCED_START: return 9;
        case M_SYSTEM_REQUEST_STOP: return 10;
        case M_SYSTEM_REQUEST_SELECT_CHANNEL: return 11;
        case M_NOTIFY_DETECT_EMERGENCY: return 13;
        case kSystemUsbNotice: return 14;
        case NOTIFY_REC_INITIATED: return 15;
        case NOTIFY_REC_FINALIZED: return 16;
        case M_SYSTEM_REQUEST_START_CH_SCAN:
        case M_SYSTEM_REQUEST_START_EPG_SCAN:
        case M_SYSTEM_REQUEST_START_BOARD_SCAN:
            cancelStopTimer();
            return 17;
        case M_SYSTEM_REQUEST_PREPARE_FOR_REBOOT:
            cancelStopTimer();
            return 18;
        default:
            SYS_LOG("ignore event %s\n", dbg_print_event_str(t));
            return -1;
    }
}

void system_task(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_sys.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_sys.stop.load()) {
        void* slot = pmo_msgq_receive_timed(gSystemQueue, PMO_MSGQ_WAIT_FOREVER);
        if (slot == nullptr) continue;
        _event_t event;
        std::memcpy(&event, slot, sizeof(event));
        pmo_msgq_release(gSystemQueue);
        if (g_sys.stop.load()) break;
        system_model_handle_event(event);
    }
}

}  // namespace

// ---- public -------------------------------------------------------------------------------

void system_model_handle_event(const _event_t& event) {
    // A live start counts as queued until its handler has run: on the way (a wake from standby
    // passes through state 0) the state does not show it yet.
    struct TakenLiveStart {
        bool live_start;
        ~TakenLiveStart() {
            if (!live_start) return;
            uint32_t queued = g_sys.liveStartsQueued.load();
            while (queued > 0 &&
                   !g_sys.liveStartsQueued.compare_exchange_weak(queued, queued - 1)) {
            }
        }
    } taken{event.header.type == M_SYSTEM_REQUEST_FORCED_START};
    const uint8_t state = __get_state();
    SYS_LOG("receiveEvent: %s, [%08x][%08x][%08x][%08x][%08x]\n",
            dbg_print_event_str(event.header.type), uint32_t(event.params[0]),
            uint32_t(event.params[1]), uint32_t(event.params[2]), uint32_t(event.params[3]),
            uint32_t(event.params[4]));
    SYS_LOG("current state: %d\n", state);
    const int column = classify(event, state);
    if (column < 0) return;
    const Handler h = state < kSystemTableStates ? _funcTbl[column][state] : nullptr;
    SYS_LOG("funcS%02dE%02d : %s \n", state, column, h ? "not NULL" : "NULL");
    if (h != nullptr) {
        h(event);
        return;
    }
    SYS_LOG("not available event=%s (%d), state=%d\n", dbg_print_event_str(event.header.type),
            column, state);
    if (is_request(event)) __sendReplyEvent(event, DRTPF_ERR_WRONG_STATE);
}

bool system_model_has_handler(int column, uint8_t state) {
    if (column < 0 || column >= kSystemColumns || state >= kSystemTableStates) return false;
    return _funcTbl[column][state] != nullptr;
}

void system_model_set_state_for_test(uint8_t state, uint8_t inputSource, uint8_t waitCond,
                                     uint8_t nextInputSource) {
    std::unique_lock<std::shared_mutex> hold(g_sys.rwl);
    g_sys.state = state;
    g_sys.inputSource = inputSource;
    g_sys.nextInputSource = nextInputSource;
    g_sys.waitCond = waitCond;
    g_sys.reqEvent = _event_t{};
}

system_model_view_t system_model_view() {
    std::shared_lock<std::shared_mutex> hold(g_sys.rwl);
    return {g_sys.state,
            g_sys.inputSource,
            g_sys.nextInputSource,
            g_sys.waitCond,
            g_sys.startType,
            g_sys.shutDownState,
            g_sys.causeType,
            g_sys.reqEvent.header.type,
            g_sys.repErr,
            g_sys.timerIdForFalling2Standby.load(),
            g_sys.isOAD.load(),
            g_sys.isEPG.load(),
            g_sys.epgSelect1Wave.load()};
}

static void reset_fields() {
    std::unique_lock<std::shared_mutex> hold(g_sys.rwl);
    g_sys.state = 255;
    g_sys.inputSource = 255;
    g_sys.nextInputSource = 255;
    g_sys.waitCond = 0;
    g_sys.sysClkState = 0;
    g_sys.startType = 0;
    g_sys.shutDownState = 15;
    g_sys.reqEvent = _event_t{};
    g_sys.repErr = 0xFFFFFFFF;
    g_sys.isOAD = 0;
    g_sys.isEPG = 0;
    g_sys.liveStartsQueued = 0;
}

uint32_t DRTPF_Model_System_Initialize() {
    reset_fields();
    g_sys.causeType = 0;
    g_sys.waitOAD = 0;
    g_sys.peripheralOn = 0xFFFFFFFF;
    g_sys.isShutDownNotified = 0;
    g_sys.panelColdBoot = 0;
    g_sys.lastError = 0;
    for (uint64_t& p : g_sys.params) p = 0;
    g_sys.clearType = 0;
    g_sys.lastTransactionId = 0;
    g_sys.epgSelect1Wave = 0;
    g_sys.scanFromDmp = 0;
    g_sys.noTraceSelectChannel = 0;
    g_sys.timerIdForFalling2Standby = 0;
    g_sys.cmdTransaction = 0;
    {
        std::lock_guard<std::mutex> hold(g_sys.mountMutex);
        g_sys.isMounted = 0;
    }
    g_sys.stop = false;
    g_sys.task = -1;
    gSystemQueue = pmo_msgq_create(kModelEventSize, kSystemQueueSlots, kSystemQueueName);
    const uint32_t fast = pref<uint32_t>(kPrefFastBoot);
    g_sys.fastBoot = (fast & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
    SYS_LOG("SystemManager InitSet (FastBootFlag : %s) \n", g_sys.fastBoot.load() ? "ON" : "OFF");
    g_sys.cmdQueue = pmo_msgq_create(kModelEventSize, kSystemCmdQueueSlots, "SystemManagerCmd");
    if (gSystemQueue < 1 || g_sys.cmdQueue < 1) {
        gSystemQueue = 0;
        g_sys.cmdQueue = 0;
        return DRTPF_ERR_NO_MEMORY;
    }
    model_peers_t peers{};
    peers.system_get_state = DRTPF_Model_System_GetState;
    peers.system_get_input_source = DRTPF_Model_System_GetInputSource;
    peers.system_get_next_input_source = DRTPF_Model_System_GetNextInputSource;
    peers.system_get_no_trace_select_channel = DRTPF_Model_System_GetNoTraceSelectChannel;
    peers.system_is_shutdown_phase = DRTPF_Model_System_IsShutDownPhase;
    peers.system_is_mounted_partition = DRTPF_Model_System_IsMountedPartition;
    DRTPF_Model_SetPeers(peers);
    return 0;
}

uint32_t DRTPF_Model_System_Spawn() {
    if (gSystemQueue < 1) return DRTPF_ERR_WRONG_STATE;
    drtpf_model_peers().emergency_set_detect_callback(NotifyEWSDetect);
    drtpf_model_peers().epg_set_internal_callback(NotifyEpgInternalEvent);
    // Created running: the start-up waits for this task to leave state 255 before it
    // releases the held tasks.
    g_sys.task = pmo_task_create("SystemManager", system_task, 1, -18, 1024);
    return g_sys.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_System_Finalize() { return 0; }

uint32_t DRTPF_Model_System_Clear() {
    reset_fields();
    return 0;
}

void DRTPF_Model_System_Stop() {
    if (g_sys.task < 0) return;
    g_sys.stop = true;
    const _event_t wake{};
    drtpfevent_post_wake(gSystemQueue, wake);
    pmo_task_join(g_sys.task);
    g_sys.task = -1;
}

uint32_t DRTPF_Model_System_GetState(uint8_t* out) {
    if (out) *out = __get_state();
    return 0;
}
uint32_t DRTPF_Model_System_GetInputSource(uint8_t* out) {
    const uint8_t s = __get_inputSource();
    if (out) *out = s == 255 ? 0 : s;
    return 0;
}
uint32_t DRTPF_Model_System_GetNextInputSource(uint8_t* out) {
    if (out) *out = __get_nextInputSource();
    return 0;
}
int DRTPF_Model_System_IsSysClkSet() {
    std::shared_lock<std::shared_mutex> hold(g_sys.rwl);
    return g_sys.sysClkState != 0 ? 1 : 0;
}
int DRTPF_Model_System_IsShutDownPhase() { return __get_waitCond() == WAIT_COND_FIN ? 1 : 0; }
uint32_t DRTPF_Model_System_MountPartition() {
    std::lock_guard<std::mutex> hold(g_sys.mountMutex);
    if (!g_sys.isMounted) {
        g_sys.isMounted = 1;
        drtpf_model_peers().submicom_unmount_flag_clr();
    }
    return 0;
}
int DRTPF_Model_System_IsMountedPartition() {
    std::lock_guard<std::mutex> hold(g_sys.mountMutex);
    return g_sys.isMounted;
}
uint32_t DRTPF_Model_System_SetScanFlag(uint32_t flag) {
    SYS_LOG("DRTPF_Model_System_SetScanFlag is_scan = %d\n", flag);
    g_sys.scanFromDmp = flag;
    return 0;
}
uint32_t DRTPF_Model_System_setFastBootFlg(int32_t on) {
    g_sys.fastBoot = on;
    return 0;
}
int32_t DRTPF_Model_System_getFastBootFlg() { return g_sys.fastBoot.load(); }
int DRTPF_Model_System_IsStopTimerRunning() {
    return g_sys.timerIdForFalling2Standby.load() != 0 ? 1 : 0;
}
uint32_t DRTPF_Model_System_GetNoTraceSelectChannel() { return g_sys.noTraceSelectChannel.load(); }

uint32_t DRTPF_Model_System_StartDtvPlayWithSelectChannel(int32_t source, int32_t serviceId,
                                                          int32_t frequency, int32_t tsId,
                                                          uint32_t noTrace, uint32_t,
                                                          uint16_t responseQueue) {
    SYS_LOG("Play start (timer=%d).\n", g_sys.timerIdForFalling2Standby.load());
    g_sys.noTraceSelectChannel = noTrace;
    cancelStopTimer();
    _event_t event;
    drtpfevent_initialize(&event, M_SYSTEM_REQUEST_FORCED_START, 0, responseQueue, 8,
                          uint64_t(int64_t(source)), uint64_t(int64_t(serviceId)),
                          uint64_t(int64_t(frequency)), uint64_t(int64_t(tsId)));
    // Counted before the post: the system task may take the start before the post returns.
    ++g_sys.liveStartsQueued;
    const uint32_t posted = drtpfevent_post(gModelQueue, event);
    if (posted != 0) --g_sys.liveStartsQueued;
    return posted;
}

uint32_t DRTPF_Model_System_LiveStartsQueued() { return g_sys.liveStartsQueued.load(); }

uint32_t DRTPF_Model_System_StopDtvPlay() {
    std::lock_guard<std::mutex> hold(g_sys.systemCmdLock);
    // Tested and set under the lock, so two stops never set two timers and a play start's
    // cancel never misses the id.
    if (g_sys.timerIdForFalling2Standby.load() != 0) return 0;
    _event_t reply{};
    const int r = processEventSync_locked(kTimerAdd, uint32_t(gSystemQueue.load()),
                                          kStopTimerSeconds, 0, &reply);
    if (r == 0 && reply.params[0] == 0) {
        g_sys.timerIdForFalling2Standby = uint32_t(reply.params[1]);
        SYS_LOG("Falling to stand by mode in %d sec timer=%d\n", kStopTimerSeconds,
                g_sys.timerIdForFalling2Standby.load());
        send(gSystemQueue, M_SYSTEM_REQUEST_STOP);
    } else {
        SYS_LOG("Stop timer set failed! Finalizing immediately.\n");
        g_sys.timerIdForFalling2Standby = 1;
        send(gSystemQueue, M_NOTIFY_TIMER_TIMEUP, uint32_t(gModelQueue.load()), 1, kStopTimerUser);
    }
    return 0;
}

uint32_t DRTPF_Model_System_StartEpgScan(uint32_t wave) {
    if (wave > 3) {
        pmo_printf("%s[%4d]: \033[31m[ERR]\033[0mwave %d is not dtv\n", __FILE__, __LINE__, wave);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    {
        // Checked and written in one step: an EPG update started while a play runs would
        // strand the player's replies in a state that has no handler for them.
        std::unique_lock<std::shared_mutex> hold(g_sys.rwl);
        if (g_sys.state != 0 && g_sys.state != 11 && g_sys.state != 12)
            return DRTPF_ERR_WRONG_STATE;
        g_sys.state = DRTPF_SYSTEM_STATE_EPG_UPDATE;
        g_sys.epgSelect1Wave = 1;
    }
    system_transition_in_quick(1);
    if (wave != 0) {
        SYS_LOG("start update EPG EPG_UPDATE_SELECT_1_WAVE\n");
        send(gDtvQueue, M_EPG_REQUEST_START_UPDATE_ALL, 2, wave);
    } else {
        SYS_LOG("start update EPG EPG_UPDATE_ALL_3_WAVE\n");
        send(gDtvQueue, M_EPG_REQUEST_START_UPDATE_ALL, 1, 0);
    }
    return 0;
}

void DRTPF_Model_System_StartLogoDownloadDebug() {
    {
        std::unique_lock<std::shared_mutex> hold(g_sys.rwl);
        if (g_sys.state != DRTPF_SYSTEM_STATE_FASTBOOT_STANDBY) {
            pmo_printf("_state(0x%x) != FASTBOOT_STANDBY(0xB)\n", g_sys.state);
            return;
        }
        g_sys.state = DRTPF_SYSTEM_STATE_DOWNLOAD;
    }
    g_sys.isOAD = 0;
    g_sys.isEPG = 1;
    send(gDtvQueue, M_DOWNLOAD_REQUEST_START_DOWNLOAD, 1);
}

void forceepg() {
    system_transition_in_quick(1);
    print_time();
    pmo_printf("start forceepg (auto epg collect)\n");
    flight_record_printf("forceepg:sys[%4d]\n", __LINE__);
    send(gDtvQueue, M_DTVSCANNER_REQUEST_START_SCAN, 3);
    __set_state(DRTPF_SYSTEM_STATE_SCAN);
}

uint32_t epgskip(int32_t on) {
    const model_peers_t& p = drtpf_model_peers();
    if (on) return p.submicom_skip_epg_collection(1);
    const uint32_t zero = 0;
    DRTPF_Model_Pref_SetData(kPrefEpgSkip, &zero, sizeof zero);
    DRTPF_Model_Pref_Flush();
    return p.submicom_skip_epg_collection(0);
}

void NotifyEWSDetect(uint32_t source, uint32_t serviceId) {
    SYS_EWS_LOG("post M_NOTIFY_DETECT_EMERGENCY\n");
    send(gSystemQueue, M_NOTIFY_DETECT_EMERGENCY, source & 0xFF, serviceId & 0xFFFF);
}

void NotifyEpgInternalEvent(int32_t code) {
    if (code == 1) emergency_stop_watching();
    else if (code == 0) emergency_start_watching(0);
}

void system_transition_in_quick(uint32_t quick) {
    if (quick == 1) {
        emergency_stop_watching();
        SYS_LOG("tuner power on (quick standby)\n");
        pmo_task_delay(100);
        send(gModelQueue, M_SUBMICOM_REQUEST_AMP, 3, 0);
        send(gModelQueue, M_NOTIFY_CHECK_FREQUENCY_LIST_UPDATE_TIME);
        send(gModelQueue, NOTIFY_FASTBOOTED);
        return;
    }
    SYS_LOG("keep tuner power on(quick standby)\n");
    send(gModelQueue, M_SUBMICOM_REQUEST_AMP, 3, 1);
    pmo_task_delay(400);
    emergency_start_watching(1);
}

uint32_t DRTPF_Model_System_USB_DetectUpdater() {
    return drtpf_model_peers().online_storage_start();
}
uint32_t DRTPF_Model_System_LAN_SpiderUpdater(const char*) {
    std::lock_guard<std::mutex> hold(g_sys.updateStateMutex);
    SYS_LOG("cmd_result = 0x%08x\n", 22);
    return 22;
}
uint32_t DRTPF_Model_System_LAN_DetectUpdater() {
    std::lock_guard<std::mutex> hold(g_sys.updateStateMutex);
    return 0;
}
uint32_t DRTPF_Model_System_InitUpdateState() {
    std::lock_guard<std::mutex> hold(g_sys.updateStateMutex);
    return 0;
}
uint32_t DRTPF_Model_System_Get_UpdateState() { return 0; }
uint32_t DRTPF_Model_System_Trigger_Fwup() {
    pmo_printf("DRTPF_Model_System_Trigger_Fwup\n");
    return DRTPF_ERR_WRONG_STATE;
}

void DRTPF_Model_System_SetFinalStateHandler(void (*handler)(uint8_t kind)) {
    g_sys.finalHandler = handler;
}
