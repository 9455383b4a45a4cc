// Up-event task: turns each packet of the sub-microcontroller into model events
// (notifications, replies to forwarded requests, external serial commands), the wake-up
// timer check and the query and request operations over that state.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tuner-server/device/services/pd_neighbours.h"
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/device/submicom/submicom_internal.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace submicom {

std::atomic<int32_t> g_up_queue{0};

namespace {
EvtState* g_evt = new EvtState();
pthread_mutex_t g_sem = PTHREAD_MUTEX_INITIALIZER;


uint32_t clock_value(const uint8_t* b) {
    return (uint32_t(b[0] & 0x0F) << 28) | (uint32_t(b[1] & 0x7F) << 21) |
           (uint32_t(b[2] & 0x7F) << 14) | (uint32_t(b[3] & 0x7F) << 7) | uint32_t(b[4] & 0x7F);
}

uint32_t packet_length(const uint8_t* m) {
    uint32_t n = 0;
    while (n < 40 && m[1 + n] != 0) n++;
    return n;
}

// Cause of a firmware cause code 1 to 5 (bits 6..4 of cause byte A); 0 for none.
uint32_t firm_cause(uint32_t byte_a) {
    static constexpr uint32_t kFirm[8] = {0, 0x010, 0x020, 0x080, 0x040, 0x100, 0, 0};
    return kFirm[(byte_a >> 4) & 7];
}

uint32_t wake_cause(uint32_t a, uint32_t b) {
    uint32_t opt = submicom_option_start_type();
    if (opt != 0) return opt;
    if (uint32_t f = firm_cause(a)) return f;
    if (a & 0x01) return 0x001;
    if (a & 0x08) return 0x008;
    if (b & 0x01) return 0x200;
    if (a & 0x02) return 0x002;
    if (a & 0x04) return 0x004;
    pmo_printf("起動要因不明 -> normal wakeup(fail-safe)\n");
    return 0x001;
}

// Length check of a status packet and its two cause bytes; false for a wrong length.
bool status_causes(const uint8_t* m, uint32_t* a, uint32_t* b) {
    if (SubmicomEvtUpIllegalPacketCheck(36, m) != 0) {
        SUBM_LOG(0x02, "packet contain 0x00\n");
        return false;
    }
    *a = m[2] & 0x7F;
    *b = m[30] & 0x7F;
    return true;
}

void status_phase0(const uint8_t* m) {
    EvtState& s = evt();
    uint32_t a, b;
    if (!status_causes(m, &a, &b)) return;
    s.cause = (b << 8) | a;
    s.cause_firm = a & 0x70;
    s.pre_cause = s.cause;
    _SendEventDispatcher(M_NOTIFY_MICOM_ANN_CAUSE_EVENT, wake_cause(a, b), 0, 0, 0);
    input_first(m);
    s.phase = 1;
}

void status_phase1(const uint8_t* m) {
    EvtState& s = evt();
    uint32_t a, b;
    if (!status_causes(m, &a, &b)) return;
    uint32_t cause = (b << 8) | a;
    uint32_t fresh = cause & ~s.pre_cause;
    if (fresh & 0x008) {
        SUBM_LOG(0x02, "on timer fired\n");
        _SendEventDispatcher(M_NOTIFY_MICOM_ANN_POWER_EVENT, 1, 1, 0, 0);
    } else if (fresh & 0x100) {
        SUBM_LOG(0x02, "rec timer fired\n");
        _SendEventDispatcher(M_NOTIFY_MICOM_ANN_POWER_EVENT, 4, 1, 0, 0);
    } else if (fresh & 0x002) {
        SUBM_LOG(0x02, "oad timer fired\n");
        _SendEventDispatcher(M_NOTIFY_MICOM_ANN_CAUSE_EVENT, 2, 0, 0, 0);
    }
    if (cause != s.pre_cause) {
        SUBM_LOG(0x04, "tmp_cause = %04X\n", cause);
        SUBM_LOG(0x04, "pre_subm_cause = %04X\n", s.pre_cause);
    }
    s.pre_cause = cause;
    input_status(m);
    extserial_run(m);
    s.volt_key1 = int32_t(((m[32] & 0x07) << 7) | (m[31] & 0x7F));
    s.volt_key2 = int32_t(((m[33] & 0x3F) << 4) | ((m[32] >> 3) & 0x0F));
    SUBM_LOG(0x10, "--->[KEY1(include pwr btn)] KEY1 = 0x%x, %d(mV)\n", s.volt_key1 << 6,
             s.volt_key1 * 3300 / 1023);
    SUBM_LOG(0x10, "--->[KEY2(  no pwr btn   )] KEY2 = 0x%x, %d(mV)\n", s.volt_key2 << 6,
             s.volt_key2 * 3300 / 1023);
    static constexpr struct {
        uint8_t bit;
        uint64_t kind;
    } kReadBack[3] = {{0x01, 2}, {0x02, 4}, {0x08, 16}};
    for (const auto& r : kReadBack) {
        if (s.get_timer_flag & r.bit) {
            s.get_timer_flag &= uint8_t(~r.bit);
            _Submicom_sendEvent(M_SUBMICOM_REQUEST_GET_CLK, r.kind, 0, 0, 0);
        }
    }
}

void clock_packet(const uint8_t* m) {
    EvtState& s = evt();
    uint8_t kind = 0, ena = 0;
    uint32_t value = 0;
    bool ok = SubmicomEvtUpIllegalPacketCheck(9, m) == 0;
    if (ok) {
        value = clock_value(m + 2);
        kind = m[7] & 0x7F;
        ena = m[8] & 0x7F;
        timer_store(kind, value, ena);
    }
    uint8_t bit = 0;
    switch (kind) {
    case 2: bit = ena & 0x01; break;
    case 4: bit = (ena >> 1) & 1; break;
    case 8: bit = (ena >> 2) & 1; break;
    case 16: bit = (ena >> 4) & 1; break;
    default: break;
    }
    reply_to(s.tmp_clk, kind, value, bit);
}

}  // namespace

EvtState& evt() { return *g_evt; }
void evt_reset() {
    delete g_evt;
    g_evt = new EvtState();
}
pthread_mutex_t& evtup_sem() { return g_sem; }

int32_t model_queue() { return gModelQueue; }

// Reply to a stored request: its reply type and ids, the given parameters.
void reply_to(const _event_t& stored, uint64_t p1, uint64_t p2, uint64_t p3) {
    _event_t e{};
    drtpfevent_initialize(&e, drtpfevent_reply_type(stored.header.type), stored.header.transactionId, stored.header.responseMsq, p1,
                          p2, p3, 0, 0);
    int32_t q = model_queue();
    if (q > 0) drtpfevent_post(q, e);
}



}  // namespace submicom

using namespace submicom;

uint32_t _Submicom_sendEvent(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p5) {
    const uint64_t params[5] = {p1, p2, p3, 0, p5};
    int32_t q = submicomQueue;
    if (q <= 0) return 0xFFFFFFFFu;
    return drtpfevent_send(q, type, 0, params);
}

uint32_t _SendEventDispatcher(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4) {
    const uint64_t params[5] = {p1, p2, p3, p4, 0};
    int32_t q = model_queue();
    if (q <= 0) return 0xFFFFFFFFu;
    return drtpfevent_send(q, type, 0, params);
}

uint32_t SendEventDispatcher_ResEvtDown(uint32_t type, uint64_t p1, uint64_t p2, uint64_t p3,
                                        uint64_t p4, uint64_t p5) {
    const uint64_t params[5] = {p1, p2, p3, p4, p5};
    int32_t q = model_queue();
    if (q <= 0) return 0xFFFFFFFFu;
    return drtpfevent_send(q, type, uint16_t(submicomQueue), params);
}

int32_t SubmicomEvtUpIllegalPacketCheck(uint32_t design, const uint8_t msg[kSubmicomUpMsgSize]) {
    uint32_t len = packet_length(msg);
    if (len == design) return 0;
    char line[PMO_FLIGHT_TEXT * 2];
    flight_record_printf("length get=%2d, design=%d :", int(len), int(design));
    std::string bytes;
    for (int i = 0; i < 40; i++) {
        snprintf(line, sizeof line, "%02x ", msg[1 + i]);
        bytes += line;
    }
    flight_record_printf("%s\n", bytes.c_str());
    pmo_printf("%s [%4d]: " PMO_TAG_ERR "length get = %d, design = %d\n", __FILE__, __LINE__,
               int(len), int(design));
    return -1;
}

void SubmicomSetGetTimerFlag(uint8_t bits) {
    EvtState& s = evt();
    // Firmware before 6.0.6 cannot read timers back.
    uint32_t rev = (uint32_t(s.rev[0]) << 16) | (uint32_t(s.rev[1]) << 8) | s.rev[2];
    if (rev < 0x060006) return;
    s.get_timer_flag |= bits;
}

int32_t SubmicomManagerEvtUpInitialize() {
    if (g_up_queue.load() <= 0) {
        int32_t q = pmo_msgq_create(kSubmicomUpMsgSize, 100, "SubmicomMgmtEvtUp");
        if (q <= 0) return -1;
        g_up_queue = q;
    }
    const uint8_t* init = nullptr;
    DRTPF_PD_InitSet_GetInitialSettingPointer(&init);
    int32_t fmt = 0;
    if (init) std::memcpy(&fmt, init, 4);
    SubmicomManagerEvtUpIrTblReload(fmt);
    g_rcFormat = fmt;
    SUBM_LOG(0x02, "KEY PATTERN default\n");
    return 0;
}

int32_t SubmicomManagerEvtDownInitialize() {
    if (submicomQueue <= 0) {
        int32_t q = pmo_msgq_create(kModelEventSize, 20, "Submicom");
        if (q <= 0) return -1;
        submicomQueue = q;
    }
    EvtState& s = evt();
    s.tmp_sysclk = s.tmp_rev = s.tmp_clk = s.tmp_firm = s.tmp_fu_cancel = _event_t{};
    return 0;
}

int32_t SubmicomManagerEvtClear() {
    std::memset(evt().plug_past, 0, sizeof evt().plug_past);
    const uint8_t* init = nullptr;
    DRTPF_PD_InitSet_GetInitialSettingPointer(&init);
    if (init) {
        uint32_t present = 0;
        std::memcpy(&present, init + 2792, 4);
        if (present == 1) DRTPF_Submicom_SendEvent_PwrLEDCtrl(init[2796]);
    }
    return 0;
}

void SubmicomEvtDebugPrint() { pmo_printf("sub_mgmt_evt_phs = %d\n", evt().phase); }
uint8_t SubmicomEvtPhase() { return evt().phase; }

void SubmicomEvtUpHandle(const uint8_t msg[kSubmicomUpMsgSize]) {
    EvtState& s = evt();
    const uint8_t* m = msg;
    uint8_t cmd = m[1];
    if (s.phase == 0) {
        if (cmd == 0x60) status_phase0(m);
        return;
    }
    if (s.phase == 1) {
        switch (cmd) {
        case 0x60: status_phase1(m); break;
        case 0x61: {
            uint32_t v = 0;
            if (SubmicomEvtUpIllegalPacketCheck(7, m) == 0) v = clock_value(m + 2);
            SUBM_LOG(0x01, "get sysclk %08X\n", v);
            reply_to(s.tmp_sysclk, v);
            break;
        }
        case 0x62: {
            uint32_t v = 0;
            if (SubmicomEvtUpIllegalPacketCheck(6, m) == 0) {
                for (int i = 0; i < 4; i++) s.rev[i] = m[2 + i] & 0x7F;
                v = (uint32_t(s.rev[0]) << 24) | (uint32_t(s.rev[1]) << 16) |
                    (uint32_t(s.rev[2]) << 8) | s.rev[3];
                SUBM_LOG(0x01, "major : %02X\n", s.rev[0]);
                SUBM_LOG(0x01, "minor : %02X\n", s.rev[1]);
                SUBM_LOG(0x01, "bugfix: %02X\n", s.rev[2]);
                SUBM_LOG(0x01, "stage : %02X\n", s.rev[3]);
            }
            reply_to(s.tmp_rev, v);
            s.rev_flag = 0;
            break;
        }
        case 0x63: clock_packet(m); break;
        default: break;
        }
        return;
    }
    // Phase 2: firmware update running; by message kind.
    switch (m[0]) {
    case 28: {
        uint8_t r = m[2] & 0x30;
        if (r == 0x20) reply_to(s.tmp_firm, 2);
        else if (r == 0x10) reply_to(s.tmp_firm, 1);
        else pmo_printf("%s:不定状態突入\n", "SubmicomEvtUpFirmUpdate");
        s.phase = 1;
        break;
    }
    case 27:
        reply_to(s.tmp_fu_cancel, 0);
        s.phase = 1;
        break;
    case 26:
        if (s.ir_enable == 0) input_firmware_ir(m);
        SUBM_LOG(0x02, "SUBMICOM_COM_MSG_ID_FIRM_UPDATE\n");
        if (log_on(0x20)) {
            for (int i = 1; i <= 40 && m[i] != 0x03; i++) pmo_printf("%02X", m[i]);
            pmo_printf("\n");
        }
        break;
    default: break;
    }
}

bool SubmicomEvtUp() {
    int32_t q = g_up_queue.load();
    if (q <= 0) return false;
    uint8_t msg[kSubmicomUpMsgSize];
    if (pmo_msgq_read(q, msg) != 0) return false;
    if (msg[0] == 0xFF) return false;  // the stop marker
    SubmicomEvtUpHandle(msg);
    return true;
}

// ---- Wake-up timer check -------------------------------------------------------------------

namespace submicom {
void print_timer_mirror() {
    const EvtState& s = evt();
    pmo_printf("ontimer  :%08X\n", s.ontimer);
    pmo_printf("oadtimer :%08X\n", s.oadtimer);
    pmo_printf("rectimer :%08X\n", s.rectimer);
    pmo_printf((s.timer_ena & 0x01) ? "ontimer  :enable\n" : "ontimer  :disable\n");
    pmo_printf((s.timer_ena & 0x02) ? "oadtimer :enable\n" : "oadtimer :disable\n");
    pmo_printf((s.timer_ena & 0x10) ? "rectimer :enable\n" : "rectimer :disable\n");
}

namespace {
bool close_to(uint32_t t, uint32_t o) {
    uint32_t d = t - o;
    return d >= 1 && d <= 1499;
}
bool clear_of(uint32_t t, uint32_t saved) { return uint32_t(t - saved) >= 1500; }

void oad_disable(const char* line) {
    EvtState& s = evt();
    SUBM_LOG(0x01, "%s", line);
    s.oad_stack = s.oadtimer;
    s.timer_init_flag |= 0x04;
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 2, 0, 0, 1);
}
void oad_restore() {
    EvtState& s = evt();
    SUBM_LOG(0x01, "oadtimer is reconfigured\n");
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 2, s.oad_stack, 1, 1);
    s.oad_stack = 0;
    s.timer_init_flag &= uint8_t(~0x04);
}
const char* kOnLine = "ontimer is close to oadtimer, so set oad disabled\n";
const char* kRecLine = "rectimer is close to oadtimer, so set oad disabled\n";

// The disabling rows; true when one applied.
bool disable_rows(uint32_t e) {
    EvtState& s = evt();
    if (e == 0x03) {
        if (close_to(s.ontimer, s.oadtimer)) oad_disable(kOnLine);
        return true;
    }
    if (e == 0x12) {
        if (close_to(s.rectimer, s.oadtimer)) oad_disable(kRecLine);
        return true;
    }
    if (e == 0x13) {
        if (close_to(s.ontimer, s.oadtimer)) oad_disable(kOnLine);
        else if (close_to(s.rectimer, s.oadtimer)) oad_disable(kRecLine);
        return true;
    }
    return false;
}
}  // namespace

void timer_check_ontimer() {
    EvtState& s = evt();
    if ((s.timer_init_flag & 0x0B) != 0x0B) return;
    if (log_on(0x01)) {
        print_timer_mirror();
        pmo_printf("tmp_time_def  = %d\n", int32_t(s.ontimer - s.oadtimer));
        pmo_printf("tmp_time_def2 = %d\n", int32_t(s.rectimer - s.oadtimer));
    }
    uint32_t e = s.timer_ena & 0x13;
    if (disable_rows(e)) return;
    bool saved = (s.timer_init_flag & 0x04) != 0;
    if (!saved) return;
    switch (e) {
    case 0x11:
        if (clear_of(s.ontimer, s.oad_stack) && clear_of(s.rectimer, s.oad_stack)) oad_restore();
        break;
    case 0x01:
        if (clear_of(s.ontimer, s.oad_stack)) oad_restore();
        break;
    case 0x10:
        if (clear_of(s.rectimer, s.oad_stack)) oad_restore();
        break;
    case 0x00: oad_restore(); break;
    default: break;
    }
}

void timer_store(uint8_t kind, uint32_t value, uint8_t ena) {
    EvtState& s = evt();
    s.timer_ena = ena;
    switch (kind) {
    case 1: s.sysclk = value; break;
    case 2:
        s.ontimer = value;
        s.timer_init_flag |= 0x01;
        timer_check_ontimer();
        break;
    case 4:
        s.oadtimer = value;
        s.timer_init_flag |= 0x02;
        if ((s.timer_init_flag & 0x09) == 0x09) disable_rows(s.timer_ena & 0x13);
        break;
    case 8: s.epgtimer = value; break;
    case 16:
        s.rectimer = value;
        s.timer_init_flag |= 0x08;
        s.rec_timer_ena = (ena & 0x10) ? 1 : 0;
        timer_check_ontimer();
        break;
    default: break;
    }
}

void timer_reset() {
    EvtState& s = evt();
    s.ontimer = s.oadtimer = s.epgtimer = s.rectimer = 0;
    s.timer_ena = 0;
    s.timer_init_flag = 0;
    s.oad_stack = 0;
    s.rec_timer_ena = 255;
}

}  // namespace submicom

// ---- Up-event task --------------------------------------------------------------------------

namespace submicom {
std::atomic<bool> g_up_stop{false};
}

void SubmicomManagerEvtUpMain(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_up_stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    SUBM_LOG(0x40, "SubmicomManagerEvtUpMain Running\n");
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_GET_SUB_REVISION, 0, 0, 0, 0);
    if (std::getenv("SAVE_CORE")) Submicom_SendEvent_StartUp(15);
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 3, 16620, 0, 0);
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_GET_CLK, 2, 0, 0, 0);
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_GET_CLK, 4, 0, 0, 0);
    while (!g_up_stop.load()) {
        if (task->state.load() == 0) {
            pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
            continue;
        }
        SubmicomEvtUp();
    }
}

// ---- Queries --------------------------------------------------------------------------------

uint32_t DRTPF_Model_Subm_GetCause() {
    EvtState& s = evt();
    if (uint32_t f = firm_cause(s.cause_firm)) return f;
    if (s.cause & 0x001) return 0x001;
    if (s.cause & 0x002) return 0x002;
    if (s.cause & 0x004) return 0x004;
    if (s.cause & 0x008) return 0x008;
    if (s.cause & 0x100) return 0x200;
    return 0;
}

uint32_t DRTPF_Model_Subm_GetDAspect() { return kAspect[evt().vmode_d_aspect & 3]; }
uint32_t DRTPF_Model_Subm_GetDScan() { return kScan[evt().vmode_d_scan & 7]; }
uint32_t DRTPF_Model_Subm_GetSAspect() { return kAspect[evt().vmode_s_aspect & 3]; }

uint32_t DRTPF_Model_Subm_GetKeyVolt(int32_t* key1, uint32_t* key2) {
    if (key1) *key1 = evt().volt_key1;
    if (key2) *key2 = uint32_t(evt().volt_key2);
    return 0;
}

uint32_t DRTPF_Model_Subm_GetRev(uint8_t out[4]) {
    if (out) std::memcpy(out, evt().rev, 4);
    return 0;
}

uint32_t SubmicomGetRecTimerStatus(uint32_t* out) {
    uint32_t v = evt().rec_timer_ena;
    if (out) *out = v;
    return v;
}

namespace {
struct SemLock {
    SemLock() { pthread_mutex_lock(&evtup_sem()); }
    ~SemLock() { pthread_mutex_unlock(&evtup_sem()); }
};
}  // namespace

uint32_t DRTPF_SubmicomGetForcePowerOnMode(uint8_t* out) {
    SemLock l;
    if (out) *out = evt().force_power_on;
    return 0;
}

uint32_t DRTPF_SubmicomGetPwrLEDCtrl(uint8_t* out) {
    SemLock l;
    uint8_t v = evt().pwr_led_ctrl;
    if (out) *out = v;
    SUBM_LOG(0x02, v ? "subm_pwr_led_ctrl get blackout\n" : "subm_pwr_led_ctrl get lighton\n");
    return 0;
}

uint32_t DRTPF_SubmicomGetFirstUserAction(uint8_t* out) {
    SemLock l;
    if (out) *out = evt().first_user_action;
    return 0;
}

uint32_t DRTPF_SubmicomGetKeepAliveStatus() {
    SemLock l;
    uint8_t k = evt().keepalive;
    SUBM_LOG(0x02, "%s", k == 1   ? "submicom keep alive is disable\n"
                         : k == 2 ? "submicom keep alive is long\n"
                                  : "submicom keep alive is enable\n");
    return 0;
}

uint32_t DRTPF_Model_Subm_GetStartCause() { return evt().start_cause; }

// ---- Requests -------------------------------------------------------------------------------

uint32_t Submicom_SendEvent(const _event_t* event) {
    int32_t q = submicomQueue;
    if (event == nullptr || q <= 0) return 0xFFFFFFFFu;
    drtpfevent_post(q, *event);
    return 0;
}

uint32_t Submicom_SendEvent_StartUp(uint32_t code) {
    static const char* const kLabels[17] = {
        nullptr,
        "スタートアップ FORCE ON\n",
        "スタートアップ FORCE OFF\n",
        "スタートアップ LAST STATE\n",
        "スタートアップ BURNING\n",
        "スタートアップ FU NONE\n",
        "スタートアップ oad run\n",
        "スタートアップ emma fu run\n",
        "スタートアップ sm fu run\n",
        "スタートアップ all done\n",
        "ホテルモード IR有効\n",
        "ホテルモード IR無効\n",
        "ホテルモード ADキー有効\n",
        "ホテルモード ADキー無効\n",
        "キープアライブ有効\n",
        "キープアライブ無効\n",
        "キープアライブ長時間化\n",
    };
    if (code < 1 || code > 16) return 0;
    SUBM_LOG(0x02, "%s", kLabels[code]);
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_STARTUP, code, 0, 0, 0);
}

uint32_t Submicom_SendEvent_GetTimer(uint32_t kind) {
    static constexpr uint64_t kKinds[6] = {0, 1, 2, 4, 8, 16};
    EvtState& s = evt();
    if (kind == 0) {
        pmo_printf("subm_sysclk         = %08X\n", s.sysclk);
        pmo_printf("subm_ontimer_value  = %08X\n", s.ontimer);
        pmo_printf("subm_oadtimer_value = %08X\n", s.oadtimer);
        pmo_printf("subm_epgtimer_value = %08X\n", s.epgtimer);
        pmo_printf("subm_timer_ena      = %02X\n", s.timer_ena);
        pmo_printf("subm_timer_oad_value_stack = %08X\n", s.oad_stack);
        pmo_printf("subm_timer_init_flag       =       %02X\n", s.timer_init_flag);
        return 0;
    }
    if (kind > 5) return 0;
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_GET_CLK, kKinds[kind], 0, 0, 0);
}

uint32_t DRTPF_Submicom_SendEvent_ForcePowerON_TGL() {
    SemLock l;
    uint32_t mode = evt().force_power_on == 1 ? 0 : 1;
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_SET_EEPROM, 16, mode, 0, 0);
    return mode;
}

uint32_t DRTPF_Submicom_SendEvent_ForcePowerON_OFF() {
    SemLock l;
    if (evt().force_power_on == 1) _Submicom_sendEvent(M_SUBMICOM_REQUEST_SET_EEPROM, 16, 0, 0, 0);
    return 0;
}

uint32_t DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_ON() {
    SemLock l;
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_SET_EEPROM, 21, 1, 0, 0);
    return 0;
}

uint32_t DRTPF_Submicom_SendEvent_SkipEPGAutoCollection_OFF() {
    SemLock l;
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_SET_EEPROM, 21, 0, 0, 0);
    return 0;
}

uint32_t DRTPF_Submicom_SendEvent_PwrLEDCtrl(uint32_t value) {
    SemLock l;
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_SET_EEPROM, 22, value, 0, 0);
    SUBM_LOG(0x02, value ? "subm_pwr_led_ctrl set blackout\n" : "subm_pwr_led_ctrl set lighton\n");
    return 0;
}

uint32_t Submicom_SendEvent_Uart(const char* text) {
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_UART_MSG, uint64_t(uintptr_t(text)), 0, 0, 0);
}

uint32_t Submicom_SendEvent_UartBinaryTx(const uint8_t* data, uint32_t format) {
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_UART_MSG, uint64_t(uintptr_t(data)), format, 0,
                               0);
}

uint32_t Submicom_SendEvent_EmmaReboot() {
    SubmicomComMsg_t m{};
    m.id = 20;
    SUBM_LOG(0x01, "EMMA REBOOT\n");
    return uint32_t(SubmicomComRx_SendEvent(&m));
}

uint32_t Submicom_SendEvent_PWMCtrl(uint32_t value) {
    SUBM_LOG(0x01, "PWM ctrl %d\n", int(value));
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_PANEL, 2, value, 0, 0);
}

namespace {
bool valid_date() {
    if (drtpf_model_peers().datetime_is_valid_date()) return true;
    pmo_printf("Current Time hasn't been set.\n");
    return false;
}
uint32_t local_time() { return uint32_t(pmo_time_getsystem()); }
}  // namespace

uint32_t Submicom_SendEvent_OadTimerSetDebug(uint32_t action, int32_t offset) {
    if (!valid_date()) return 0;
    uint32_t t = local_time() + uint32_t(offset);
    switch (action) {
    case 0:
        print_timer_mirror();
        return 0;
    case 1: return _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 2, t, 1, 1);
    case 2: return _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 2, t, 1, 3);
    case 3: return _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 2, 0, 0, 1);
    case 4: return _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 2, 0, 0, 3);
    default: return 0;
    }
}

uint32_t Submicom_SendEvent_EpgTimerSetDebug(uint32_t seconds) {
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 3, seconds, 0, 0);
}

uint32_t Submicom_SendEvent_EpgTimerSetOffsetDebug(int32_t offset) {
    if (!valid_date()) return 0;
    int64_t v = int64_t(offset) + int64_t(local_time() % 86400);
    if (v >= 43200) v -= 43200;
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 3, uint64_t(v), 0, 0);
}

uint32_t Submicom_SendEvent_RecTimerSetOffsetDebug(int32_t offset, uint32_t on) {
    if (!valid_date()) return 0;
    uint32_t now = local_time();
    uint32_t t = now + uint32_t(offset);
    pmo_printf("0x%08x\n", now);
    pmo_printf("0x%08x\n", t);
    return _Submicom_sendEvent(M_SUBMICOM_REQUEST_TIMER, 4, t, on, 0);
}

uint32_t Submicom_SetIrctrl(uint32_t on) {
    if (on == 1) {
        evt().ir_enable = 0;
        pmo_printf("irctrl is enabled\n");
    } else if (on == 0) {
        evt().ir_enable = 1;
        pmo_printf("irctrl is disabled\n");
    } else {
        pmo_printf("arg error\n");
    }
    return 0;
}

uint32_t Submicom_InspectMode(int32_t flag) {
    evt().key_inspecting = flag;
    return 0;
}

uint32_t Submicom_DirectOSD_DBG(uint32_t item) {
    uint16_t key;
    switch (item) {
    case 2: key = 0x222; break;
    case 9: key = 0x229; break;
    case 10: key = 0x22A; break;
    case 11: key = 0x22B; break;
    case 12: key = 0x22C; break;
    case 13: key = 0x22D; break;
    case 14: key = 0x22E; break;
    default:
        pmo_printf("usage: submosd. Emulate Jig_Key of OSD_Direct_Display. \n"
                   "  2: contrast, 9: treble, 10: bass, 11: balance, 12: brightness,"
                   " 13: color chroma, 14: hue\n");
        return 0;
    }
    key_press_release(key);
    return 0;
}

uint32_t Submicom_JIG_DBG(uint32_t jig) {
    if (jig >= 1 && jig <= 3) {
        key_press_release(uint16_t(0x200 + jig));
        return 0;
    }
    pmo_printf("usage: submjig. Emulate Jig_Key. \n  1: inspection 1, 2: inspection 2,"
               " 3: inspection 3\n");
    return 0;
}

uint32_t DRTPF_Model_Subm_SetReboot(const char* reason) {
    if (pmo_mtd_file_exist("setting/watchdog_disable.txt") == 1) return 0;
    pmo_printf("%s[%4d] %s() %s\n", __FILE__, __LINE__, "DRTPF_Model_Subm_SetReboot",
               reason ? reason : "");
    flight_record_printf("%s", reason ? reason : "");
    evt().need_reboot = 1;
    return 0;
}

uint32_t SubmicomEvtUpIrFormat() {
    reply_to(evt().tmp_ir_format, 0);
    return 0;
}
