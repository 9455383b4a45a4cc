// State shared by the files of the sub-microcontroller stack. Not for use outside it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdint>

#include "tuner-server/device/submicom/submicom.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace submicom {

// Diagnostic mask of the stack in the model log table.
inline constexpr uint32_t kLogModule = 0x82;
inline bool log_on(uint8_t bit) { return (g_model_log[kLogModule] & bit) != 0; }

#define SUBM_LOG(bit, fmt, ...)                                                  \
    do {                                                                        \
        if (::submicom::log_on(bit)) {                                          \
            char _subm_line[PMO_CON_LINE_MAX];                                  \
            snprintf(_subm_line, sizeof _subm_line, fmt, ##__VA_ARGS__);        \
            pmo_printf("%s [%4d]: %s", __FILE__, __LINE__, _subm_line);         \
        }                                                                       \
    } while (0)
#define SUBM_ERR(fmt, ...) PMO_ERR(__FILE__, fmt, ##__VA_ARGS__)

// Video-mode fields as the notifications and queries give them: aspect by its two-bit
// field, scan by its three-bit field.
inline constexpr uint8_t kAspect[4] = {0, 1, 2, 4};
inline constexpr uint8_t kScan[8] = {0, 1, 2, 4, 8, 16, 1, 0};

// ---- Event state (up events, input, timers, model) -----------------------------------------

struct EvtState {
    uint8_t phase = 0;                 // sub_mgmt_evt_phs
    std::atomic<uint8_t> rev_flag{0};  // sub_mgmt_rev_flag
    uint8_t evt_flag = 0;              // sub_mgmt_evt_flag (bit 0 argument error)
    uint32_t cause = 0;                // subm_cause
    uint32_t cause_firm = 0;           // subm_cause_firm
    uint32_t pre_cause = 0;            // pre_subm_cause
    uint32_t sysclk = 0;
    uint8_t rev[4] = {};
    int32_t volt_key1 = 0;
    int32_t volt_key2 = 0;
    uint8_t get_timer_flag = 0;
    _event_t tmp_sysclk{}, tmp_rev{}, tmp_clk{}, tmp_firm{}, tmp_fu_cancel{}, tmp_ir_format{};

    // Timer mirror.
    uint32_t ontimer = 0, oadtimer = 0, epgtimer = 0, rectimer = 0;
    uint32_t timer_ena = 0;
    uint8_t timer_init_flag = 0;
    uint32_t oad_stack = 0;
    uint32_t rec_timer_ena = 255;

    // Remote control and keys.
    uint16_t ir_past = 0;
    uint8_t ir_past_status = 0;
    uint8_t ir_first_status = 0;
    uint8_t ir_zero_ctr = 0;
    uint8_t ir_repeat_ctr = 0;
    uint8_t ir_enable = 0;            // 1 = remote control switched off
    uint8_t ir_keypad_reply = 0;      // inspection replies on (bit 0)
    std::atomic<int32_t> key_inspecting{0};
    uint8_t key_past[7] = {};
    uint8_t key_past2[7] = {};
    uint8_t plug_past[7] = {};
    uint8_t vmode_s_aspect = 0, vmode_d_aspect = 0, vmode_d_scan = 0;

    // Versatile values (under mutex).
    uint8_t force_power_on = 0;
    uint8_t keepalive = 0;
    uint8_t first_user_action = 0;
    uint8_t pwr_led_ctrl = 0;

    // Model.
    uint32_t start_cause = 0;          // sub_mgmt_sm_cause
    std::atomic<uint32_t> factory_flag{0};
    std::atomic<uint32_t> factory_flag_selvik{0};
    uint8_t vol_direction = 0;         // remembered volume direction (1 up, 2 down)
    std::atomic<uint32_t> need_reboot{0};

    // External serial: colour-temperature work state and the reply buffer.
    uint8_t ctemp_target = 2;
    int16_t ctemp_tmp[9] = {};
    uint8_t ctemp_source = 0;
    uint8_t wb_reply[17] = {};
    uint8_t answer[14] = {};
};

EvtState& evt();
void evt_reset();
pthread_mutex_t& evtup_sem();

// Queue ids (0 until created).
extern std::atomic<int32_t> g_up_queue;     // "SubmicomMgmtEvtUp"
extern std::atomic<int32_t> g_com_queue;    // "SubmicomMgmtComRx"

// Remote control (rc file).
void ir_reset();
extern std::atomic<int32_t> g_rcFormat;

// Input handling of a status packet (phase 1) and of the first one.
void input_first(const uint8_t* m);
void input_status(const uint8_t* m);
void input_firmware_ir(const uint8_t* m);
void input_reset();

// External serial text of a status packet.
void extserial_run(const uint8_t* m);
void extserial_reset();

// Clock packet: stores the value of its kind and runs the timer checks.
void timer_store(uint8_t kind, uint32_t value, uint8_t ena);
void timer_check_ontimer();
void timer_reset();
// The timer values and their enable states, one console line each.
void print_timer_mirror();

// Down-event side: answers of factory replies.
bool factory_answer(const _event_t& e);
void send_text_answer(const char* text4);
void send_data_answer(uint8_t ok);
void key_press_release(uint16_t key);

// The link's flag bit 5 (file store not mounted).
bool link_unmounted();
void link_reset();

// Posts the reply of a request (its reply type, transaction and response queue ids) with the
// given parameters to the model dispatcher.
void reply_to(const _event_t& request, uint64_t p1, uint64_t p2 = 0, uint64_t p3 = 0);

// Model-dispatcher queue id, 0 when it does not run.
int32_t model_queue();

}  // namespace submicom
