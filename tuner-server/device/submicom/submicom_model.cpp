// Sub-microcontroller model: start cause, spawn, the local responder that answers every
// request on this host, and the down-event task that turns requests into link messages and
// completes the factory commands when the models they drove reply.
#include <cstring>

#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/device/submicom/submicom_internal.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace submicom {
extern std::atomic<bool> g_up_stop;
namespace {

std::atomic<bool> g_stop{false};
int32_t g_tasks[4] = {-1, -1, -1, -1};
int g_task_count = 0;
bool g_serial_stack = false;
bool g_responder_idle = false;

bool exists(const char* name) { return pmo_mtd_file_exist(name) == 1; }

void decide_start_cause() {
    EvtState& s = evt();
    int32_t fw = submicom_option_fwup_result();
    if (fw != -1 && exists("setting/update_mode.txt")) {
        if (exists("flashDev/tmp_update/start_update.txt")) DRTPF_PD_IO_SelfReset();
        pmo_printf("1 : ファームアップ起動(EMMA)\n");
        s.start_cause = 16;
        pmo_mtd_create_file(fw == 1 ? "setting/sm_cause_firmup_done_fail.txt"
                                    : "setting/sm_cause_firmup_done.txt");
        pmo_mtd_delete_file("setting/update_mode.txt");
        return;
    }
    bool done = exists("setting/sm_cause_firmup_done.txt");
    bool fail = exists("setting/sm_cause_firmup_done_fail.txt");
    bool lan = exists("setting/lan.txt");
    if (done || fail || lan) {
        bool success = true;
        if (done) {
            pmo_mtd_delete_file("setting/sm_cause_firmup_done.txt");
            pmo_printf("2 : ファームアップ起動(完了)\n");
        } else if (fail) {
            pmo_mtd_delete_file("setting/sm_cause_firmup_done_fail.txt");
            pmo_printf("2 : ファームアップ起動(失敗)\n");
            success = false;
        } else {
            pmo_printf("2 : ファームアップ起動(？？)\n");
        }
        if (lan) {
            pmo_printf("2.1 ファームアップ起動\n");
            DRTPF_Model_Io_SetLedPatternCouse(768);
            DRTPF_Model_Io_SetLedPatternCouse(2);
        } else {
            pmo_printf("2.2 ファームアップ起動\n");
            DRTPF_Model_Io_SetLedPatternCouse(success ? 770 : 771);
        }
        s.start_cause = 64;
        return;
    }
    pmo_printf("3 : 通常起動\n");
    DRTPF_Model_Io_SetLedPatternCouse(2);
    s.start_cause = 256;
}

void send_reply(const _event_t& req, uint64_t p1 = 0) { reply_to(req, p1); }

// Copies of the reply texts and data messages handed to the link: a reply stays intact until
// the link has sent it, even when the next command reuses its sender's buffer. The link's
// queue holds at most 20 requests, so a ring of 32 is never overtaken.
constexpr size_t kHeldLen = 17;
uint8_t g_held[32][kHeldLen];
std::atomic<uint32_t> g_held_next{0};

uint64_t hold_copy(uint64_t addr, bool text) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(uintptr_t(addr));
    if (src == nullptr) return 0;
    uint8_t* dst = g_held[g_held_next.fetch_add(1) % 32];
    std::memset(dst, 0, kHeldLen);
    if (text) {
        for (size_t i = 0; i < 16 && src[i]; i++) dst[i] = src[i];
    } else {
        std::memcpy(dst, src, 14);
    }
    return uint64_t(uintptr_t(dst));
}

void queue_link(uint8_t id, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t data = 0) {
    SubmicomComMsg_t m{};
    m.id = id;
    m.param1 = p1;
    m.param2 = p2;
    m.data = data;
    SubmicomComRx_SendEvent(&m);
}

void responder_main(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_stop.load()) {
        int32_t q = submicomQueue;
        _event_t e{};
        bool got = q > 0 && pmo_msgq_read_timed(q, &e, 1000) == 1;
        if (g_stop.load()) break;
        if (g_responder_idle) continue;
        if (got) SubmicomManagerDummyAnswer(e);
        if (!SubmicomManagerDummyPass()) g_responder_idle = true;
    }
}

void down_main(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    while (!g_stop.load()) {
        if (evt().rev_flag.load()) {
            pmo_task_yield();
            continue;
        }
        int32_t q = submicomQueue;
        _event_t e{};
        if (q <= 0 || pmo_msgq_read_timed(q, &e, 100) != 1) continue;
        if (g_stop.load()) break;
        SubmicomEvtDown(e);
    }
}

void link_main(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    SubmicomManagerComStart();
    while (!g_stop.load()) {
        SubmicomManagerComPoll();
        pmo_task_yield();
    }
}

void arg_error() {
    evt().evt_flag |= 1;
    pmo_printf("%s [%4d]: " PMO_TAG_ERR "引数エラー %s\n", __FILE__, __LINE__, "SubmicomEvtDown");
}

bool rec_timer_supported() {
    const uint8_t* r = evt().rev;
    return r[0] > 6 || (r[0] == 6 && (r[1] != 0 || r[2] != 0));
}

}  // namespace
}  // namespace submicom

using namespace submicom;

uint32_t DRTPF_Model_Submicom_Initialize() {
    if (SubmicomManagerComInitialize() != 0) pmo_printf("SubmicomManagerComInitialize()エラー\n");
    if (SubmicomManagerEvtDownInitialize() != 0)
        pmo_printf("SubmicomManagerEvtDownInitialize()エラー\n");
    if (SubmicomManagerEvtUpInitialize() != 0)
        pmo_printf("SubmicomManagerEvtUpInitialize()エラー\n");
    decide_start_cause();
    return 0;
}

uint32_t DRTPF_Model_Submicom_Spawn() {
    _SendEventDispatcher(M_NOTIFY_MICOM_ANN_CAUSE_EVENT, evt().start_cause, 0, 0, 0);
    if (g_serial_stack) return 0;
    g_stop = false;
    int32_t tid = pmo_task_create("SubmicomManagerEvtUp", responder_main, 0, -12, 1024);
    if (tid < 0 || pmo_task_setstat(tid, 1) != 0) {
        pmo_printf("pmo_task_setstat(subMgmtDummyTid)エラー\n");
        return 0;
    }
    g_tasks[g_task_count++] = tid;
    return 0;
}

uint32_t SubmicomManagerStartSerialStack(int fd) {
    g_serial_stack = true;
    g_stop = false;
    g_up_stop = false;
    SubmicomManagerComSetUart(fd);
    int32_t ids[3] = {
        pmo_task_create("SubmicomManagerCom", link_main, 1, -12, 1024),
        pmo_task_create("SubmicomManagerEvtUp", SubmicomManagerEvtUpMain, 1, -12, 1024),
        pmo_task_create("SubmicomManagerEvtDown", down_main, 1, -12, 1024),
    };
    for (int32_t id : ids) {
        if (id < 0) return 0x8000000Au;
        g_tasks[g_task_count++] = id;
    }
    return 0;
}

uint32_t DRTPF_Model_Submicom_Finalize() { return 0; }

uint32_t DRTPF_Model_Submicom_Clear() {
    SubmicomManagerEvtClear();
    SubmicomManagerComClear();
    return 0;
}

void DRTPF_Model_Submicom_Stop() {
    g_stop = true;
    g_up_stop = true;
    // Wake the waits: a stop marker on the up queue, an empty request on the down queue.
    if (g_up_queue.load() > 0) {
        uint8_t marker[kSubmicomUpMsgSize] = {0xFF};
        pmo_msgq_write(g_up_queue.load(), marker);
    }
    if (submicomQueue > 0) {
        _event_t e{};
        pmo_msgq_write(submicomQueue, &e);
    }
    for (int i = 0; i < g_task_count; i++) pmo_task_join(g_tasks[i]);
    g_task_count = 0;
    g_serial_stack = false;
}

void SubmicomManagerResetState() {
    evt_reset();
    input_reset();
    timer_reset();
    ir_reset();
    extserial_reset();
    link_reset();
    g_up_queue = 0;
    submicomQueue = 0;
    g_responder_idle = false;
    g_serial_stack = false;
    g_task_count = 0;
}

void SubmicomManagerDummyAnswer(const _event_t& e) {
    switch (e.header.type) {
    case M_SUBMICOM_REQUEST_AMP:
    case M_SUBMICOM_REQUEST_TIMER:
    case M_SUBMICOM_REQUEST_STARTUP:
    case M_SUBMICOM_REQUEST_LNB:
    case M_SUBMICOM_REQUEST_EDID_SELECT:
    case M_SUBMICOM_REQUEST_UART_MSG:
    case M_SUBMICOM_REQUEST_SET_SYSCLK:
        send_reply(e);
        break;
    case M_SUBMICOM_REQUEST_GET_SYSCLK: {
        _pmo_datetime_t dt{2000, 1, 1, 0, 0, 0, 0};
        pmo_time_t t = 0;
        pmo_datetime_to_time(&dt, &t);
        pmo_printf("%s[%4u]:M_SUBMICOM_REPLY_GET_SYSCLK [%u-%u-%u]\n", __FILE__, __LINE__, 2000u,
                   1u, 1u);
        send_reply(e, uint64_t(t));
        break;
    }
    default:
        pmo_printf("%s[%4u] : Unknown event [0x%08x]\n", __FILE__, __LINE__, e.header.type);
        send_reply(e);
        break;
    }
}

bool SubmicomManagerDummyPass() {
    uint8_t code = SubmicomStateCode(model_peer_system_state());
    if (evt().need_reboot.load() == 1) {
        pmo_printf("%s[%d]:ERROR!\n", __FILE__, __LINE__);
        flight_record_printf("Shutdown !!\n");
        flight_record_finalize();
        return false;
    }
    DRTPF_PD_IO_WatchDog_Reset();
    if (code == 9) {
        if (pmo_mtd_create_file("setting/update_mode.txt") != 0) {
            pmo_printf("%s[%4d] error : can't create update_mode.txt\n", __FILE__, __LINE__);
            return true;
        }
        DRTPF_PD_IO_SelfReset();
    } else if (code == 10 || code == 11 || code == 12 || code == 15) {
        DRTPF_PD_IO_SelfReset();
    }
    return true;
}

void SubmicomEvtDown(const _event_t& e) {
    EvtState& s = evt();
    const uint64_t* p = e.params;  // p[0] is p1
    uint32_t t = e.header.type;
    if (t == 0) return;  // the stop marker
    if (s.phase == 2) {
        if (t == M_SUBMICOM_REQUEST_FU_CANCEL) {
            s.tmp_fu_cancel = e;
            SUBM_LOG(0x01, "FU CANCEL\n");
            queue_link(27);
        } else {
            arg_error();
        }
        return;
    }
    switch (t) {
    case M_SUBMICOM_REQUEST_AMP:
        send_reply(e);
        if (p[0] == 1) queue_link(1, p[1]);
        else if (p[0] == 2) queue_link(2, p[1]);
        else if (p[0] == 3) queue_link(16, p[1]);
        else arg_error();
        return;
    case M_SUBMICOM_REQUEST_PANEL:
        send_reply(e);
        if (p[0] == 1) queue_link(3, p[1]);
        else if (p[0] == 2) queue_link(4, p[1]);
        else arg_error();
        return;
    case M_SUBMICOM_REQUEST_TIMER: {
        send_reply(e);
        uint64_t time = p[1];
        auto onoff = [&](uint64_t* bits) {
            if (p[2] == 1) *bits = 64;
            else if (p[2] == 0) *bits = 0;
            else return false;
            return true;
        };
        uint64_t bits = 0;
        switch (p[0]) {
        case 1:
            if (!onoff(&bits) || p[3] > 3) return arg_error();
            bits |= p[3] << 4;
            SubmicomSetGetTimerFlag(1);
            queue_link(8, time, bits);
            return;
        case 2:
            if (!onoff(&bits)) return arg_error();
            if (p[4] == 3) {
                s.oad_stack = 0;
                s.timer_init_flag &= uint8_t(~0x04);
            }
            SubmicomSetGetTimerFlag(2);
            queue_link(9, time, bits);
            return;
        case 3:
            if (time > 43200) {
                pmo_printf("引数エラー params[1] > 12時間の秒数\n");
                time = 16620;
            }
            queue_link(18, time, 0);
            return;
        case 4:
            if (!rec_timer_supported()) {
                pmo_printf("submicom not support cmd[rec timer]\n");
                queue_link(0);
                return;
            }
            if (!onoff(&bits)) return arg_error();
            SubmicomSetGetTimerFlag(8);
            queue_link(25, time, bits);
            return;
        default: return arg_error();
        }
    }
    case M_SUBMICOM_REQUEST_SET_SYSCLK:
        send_reply(e);
        queue_link(7, p[0]);
        return;
    case M_SUBMICOM_REQUEST_GET_SYSCLK:
        s.tmp_sysclk = e;
        queue_link(10);
        return;
    case M_SUBMICOM_REQUEST_GET_SUB_REVISION:
        s.tmp_rev = e;
        s.rev_flag = 1;
        queue_link(11);
        return;
    case M_SUBMICOM_REQUEST_STARTUP:
        send_reply(e);
        if (p[0] < 1 || p[0] > 16) return arg_error();
        queue_link(5, p[0]);
        return;
    case M_SUBMICOM_REQUEST_LNB:
        send_reply(e);
        if (p[0] == 1) queue_link(6, 1);
        else if (p[0] == 2) queue_link(6, 0);
        else arg_error();
        return;
    case M_SUBMICOM_REQUEST_FIRM_UPDATE:
        if (pmo_mtd_file_exist("flashDev/SUBM_FIRM.data") == 1) {
            s.phase = 2;
            s.tmp_firm = e;
            pmo_printf("ファームアップデートイベント受信\n");
            queue_link(26);
        } else {
            pmo_printf("\nERROR : %s() Nothing [%s]\n", __func__, "flashDev/SUBM_FIRM.data");
            send_reply(e, 2);
        }
        return;
    case M_SUBMICOM_REQUEST_RESET:
        send_reply(e);
        pmo_printf("サブマイコンリセット\n");
        queue_link(12);
        return;
    case M_SUBMICOM_REQUEST_IR_FORMAT:
        s.tmp_ir_format = e;
        SubmicomEvtUpIrFormat();
        queue_link(13, p[1], (p[0] & 0xFFFFFFFFu) | (p[2] << 32));
        return;
    case M_SUBMICOM_REQUEST_EDID_SELECT:
        send_reply(e);
        queue_link(14, (p[0] >= 1 && p[0] <= 4) ? p[0] - 1 : 0);
        return;
    case M_SUBMICOM_REQUEST_FU_LED:
        send_reply(e);
        queue_link(15);
        return;
    case M_SUBMICOM_REQUEST_UART_MSG:
        send_reply(e);
        if (p[1] == 0) queue_link(17, hold_copy(p[0], true));
        else if (p[1] == 1) queue_link(23, hold_copy(p[0], false));
        else if (p[1] == 2) queue_link(24, hold_copy(p[0], false));
        else queue_link(0);
        return;
    case M_SUBMICOM_REQUEST_GET_CLK:
        s.tmp_clk = e;
        queue_link(19, p[0]);
        return;
    case M_SUBMICOM_REQUEST_EMMA_REBOOT:
        send_reply(e);
        queue_link(20);
        return;
    case M_SUBMICOM_REQUEST_LNB_MODE:
        send_reply(e);
        pmo_printf("M_SUBMICOM_REQUEST_LNB_MODE is not supported yet\n");
        queue_link(0);
        return;
    case M_SUBMICOM_REQUEST_SET_EEPROM:
        send_reply(e);
        queue_link(22, p[0], p[1]);
        return;
    default:
        if (factory_answer(e)) return;
        arg_error();
        return;
    }
}

// ---- Factory answers ------------------------------------------------------------------------

namespace submicom {
namespace {
char g_text_answer[5];

bool take(std::atomic<uint32_t>& word, uint32_t bit) {
    if (!(word.load() & bit)) return false;
    word.fetch_and(~bit);
    return true;
}
void status_poll() { queue_link(0); }
}  // namespace

void send_text_answer(const char* text4) {
    std::memcpy(g_text_answer, text4, 4);
    g_text_answer[4] = 0;
    queue_link(17, hold_copy(uint64_t(uintptr_t(g_text_answer)), true));
}

void send_data_answer(uint8_t ok) {
    std::memset(evt().answer, 0, sizeof evt().answer);
    evt().answer[0] = ok;
    queue_link(23, hold_copy(uint64_t(uintptr_t(evt().answer)), false));
}

}  // namespace submicom

// Flag bits shared with the external serial command set.
#include "tuner-server/device/submicom/submicom_factory.h"

bool submicom::factory_answer(const _event_t& e) {
    EvtState& s = evt();
    auto& f1 = s.factory_flag;
    auto& f2 = s.factory_flag_selvik;
    const uint64_t* p = e.params;
    uint32_t t = e.header.type;
    if (t == M_NOTIFY_MODEM_TEST_COMPLETED) {
        if (take(f1, SUBM_FACTORY_FLAG_MODEM_TEST_WAIT)) send_text_answer(p[1] == 0 ? "MMOK" : "MMNG");
        else status_poll();
        return true;
    }
    if (t == M_MODEM_REPLY_START_TEST) {
        if (take(f1, SUBM_FACTORY_FLAG_MODEM_TEST)) {
            if (p[0] != 0) send_text_answer("MMNG");
            else f1.fetch_or(SUBM_FACTORY_FLAG_MODEM_TEST_WAIT), status_poll();
        } else {
            status_poll();
        }
        return true;
    }
    if (t == M_IO_REPLY_SET_OUTPUT_CONFIGURATION) {
        if (take(f1, SUBM_FACTORY_FLAG_DYN_CONT)) send_text_answer("WBOK");
        else if (take(f1, SUBM_FACTORY_FLAG_VMODE)) send_text_answer("WBOK");
        else if (take(f2, SUBM_FACTORY_FLAG_VMODE)) send_data_answer(1);
        else if (take(f1, SUBM_FACTORY_FLAG_WBST_P1)) {
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, 33, 0, 0, 0, 0);
            f1.fetch_or(SUBM_FACTORY_FLAG_WBST_P2);
            status_poll();
        } else if (take(f1, SUBM_FACTORY_FLAG_WBST_P2)) send_text_answer("WBOK");
        else if (take(f2, SUBM_FACTORY_FLAG_WBST_P1)) {
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PQC_DISABLE, 1, 0, 0, 0, 0);
            f2.fetch_or(SUBM_FACTORY_FLAG_WBST_P2);
            status_poll();
        } else if (take(f2, SUBM_FACTORY_FLAG_WB_END)) {
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PQC_DISABLE, 0, 0, 0, 0, 0);
            f2.fetch_or(SUBM_FACTORY_FLAG_RESET_WB);
            status_poll();
        } else if (take(f2, SUBM_FACTORY_FLAG_VOL)) {
            if (s.vol_direction == 1) key_press_release(0x20);
            else if (s.vol_direction == 2) key_press_release(0x21);
            send_data_answer(1);
        } else {
            static constexpr struct {
                uint32_t bit;
                uint16_t key;
            } kKeys[] = {{SUBM_FACTORY_FLAG_TREBLE, 553},   {SUBM_FACTORY_FLAG_BASS, 554},
                         {SUBM_FACTORY_FLAG_BALANCE, 555},  {SUBM_FACTORY_FLAG_CONTRAST, 546},
                         {SUBM_FACTORY_FLAG_BRIGHTNESS, 556}, {SUBM_FACTORY_FLAG_SATURATION, 557},
                         {SUBM_FACTORY_FLAG_HUE, 558}};
            for (const auto& k : kKeys) {
                if (take(f2, k.bit)) {
                    key_press_release(k.key);
                    send_data_answer(1);
                    return true;
                }
            }
            if (take(f2, SUBM_FACTORY_FLAG_COLOR_TEMP) || take(f2, SUBM_FACTORY_FLAG_BACK_LIGHT)) {
                send_data_answer(1);
            } else if (take(f2, SUBM_FACTORY_FLAG_PC_POSI_RESET1)) {
                uint8_t pc[4];
                DRTPF_Model_Io_GetPCParameters(pc);
                SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, 26,
                                               uint64_t(int64_t(-int8_t(pc[2]))), 0, 0, 0);
                f2.fetch_or(SUBM_FACTORY_FLAG_PC_POSI_RESET2);
                status_poll();
            } else if (take(f2, SUBM_FACTORY_FLAG_PC_POSI_RESET2)) {
                int stable = 0;
                bool ok = false;
                for (int i = 0; i < 10 && !ok; i++) {
                    DRTPF_PD_InputSrcStatus_t st{};
                    DRTPF_PD_Input_GetSrcStatus(&st);
                    if (st.signal != 0 && st.signal != 90 && ++stable == 5) ok = true;
                    else pmo_task_delay(200);
                }
                send_data_answer(ok ? 1 : 0);
            } else {
                status_poll();
            }
        }
        return true;
    }
    if (t == M_IO_REPLY_SET_PRESET) {
        if (take(f1, SUBM_FACTORY_FLAG_NL_CONT)) send_text_answer("WBOK");
        else if (take(f1, SUBM_FACTORY_FLAG_WB_END)) {
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PRESET, 0, 0, 0, 0, 0);
            f1.fetch_or(SUBM_FACTORY_FLAG_WB_END_FLUSH);
            status_poll();
        } else if (take(f1, SUBM_FACTORY_FLAG_WB_END_FLUSH)) send_text_answer("WBOK");
        else if (take(f2, SUBM_FACTORY_FLAG_WB_END_FLUSH)) {
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, 33, 1, 0, 0, 0);
            f2.fetch_or(SUBM_FACTORY_FLAG_WB_END);
            status_poll();
        } else status_poll();
        return true;
    }
    if (t == M_IO_REPLY_SET_PQC_DISABLE) {
        if (take(f1, SUBM_FACTORY_FLAG_RESET_WB)) send_text_answer(p[0] == 0 ? "RSOK" : "RSNG");
        else if (take(f2, SUBM_FACTORY_FLAG_RESET_WB)) send_data_answer(p[0] == 0 ? 1 : 0);
        else if (take(f2, SUBM_FACTORY_FLAG_WBST_P2)) send_data_answer(1);
        else status_poll();
        return true;
    }
    if (t == M_IO_REPLY_RESET) {
        if (take(f1, SUBM_FACTORY_FLAG_RESET)) send_text_answer("RSOK");
        else if (take(f1, SUBM_FACTORY_FLAG_RESET_CTEMP)) send_text_answer("RSOK");
        else if (take(f2, SUBM_FACTORY_FLAG_RESET)) send_data_answer(1);
        else if (take(f2, SUBM_FACTORY_FLAG_RESET_CTEMP)) {
            DRTPF_ColorTemp_t rec{};
            uint8_t src = 0;
            DRTPF_Model_Io_GetPresetColorTemp(s.ctemp_target, &rec, &src);
            std::memcpy(s.ctemp_tmp, rec.v, sizeof s.ctemp_tmp);
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PRESET, 1, s.ctemp_target,
                                           uint64_t(uintptr_t(s.ctemp_tmp)), 0, 0);
            send_data_answer(1);
        } else status_poll();
        return true;
    }
    if (t == M_DEMO_REPLY_START || t == M_DEMO_REPLY_STOP) {
        uint32_t bit = t == M_DEMO_REPLY_START ? SUBM_FACTORY_FLAG_BURNING_IN
                                               : SUBM_FACTORY_FLAG_BURNING_STOP;
        if (take(f1, bit)) send_text_answer("BNOK");
        else if (take(f2, bit)) send_data_answer(1);
        else status_poll();
        return true;
    }
    if (t == M_RECORDER_REPLY_FORMAT_HDD) {
        if (take(f2, SUBM_FACTORY_FLAG_HDD_FORMAT)) send_data_answer(p[0] == 131772 ? 1 : 0);
        else status_poll();
        return true;
    }
    return false;
}
