// Front-panel and remote-control input of the status packets: remote-control keys with the
// release filter, key groups, connectors, video mode and the versatile flags.
#include <cstring>

#include "tuner-server/device/submicom/submicom_internal.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/runtime/core/pmo.h"

namespace submicom {
namespace {

struct KeyEntry {
    uint8_t mask;
    uint8_t code;
};
constexpr KeyEntry kKeyTbl[7] = {{0x01, 0}, {0x02, 5}, {0x04, 6}, {0x08, 3},
                                 {0x10, 4}, {0x20, 1}, {0x40, 2}};
constexpr KeyEntry kKeyTbl2[7] = {{0x01, 0xFF}, {0x02, 0xFF}, {0x04, 0xFF}, {0x08, 0xFF},
                                  {0x10, 0xFF}, {0x20, 0xFF}, {0x40, 0xFF}};
constexpr const char* kInspLetters = "ilmnojk";

uint8_t ir_code(const uint8_t* m) { return uint8_t(((m[3] & 1) << 7) | (m[4] & 0x7F)); }
uint8_t ir_custom(const uint8_t* m) { return uint8_t(((m[5] & 1) << 7) | (m[6] & 0x7F)); }
bool ir_held(const uint8_t* m) { return (m[3] & 0x02) != 0; }

// The link sends 14 data bytes for an inspection reply: the three reply bytes, zero-padded.
uint8_t g_insp_reply[14];

void inspection_reply(uint8_t letter) {
    g_insp_reply[0] = 0x01;
    g_insp_reply[1] = 0x01;
    g_insp_reply[2] = letter;
    Submicom_SendEvent_UartBinaryTx(g_insp_reply, 2);
}

void ir_press(uint16_t key, bool record) {
    EvtState& s = evt();
    _SendEventDispatcher(M_NOTIFY_MICOM_ANN_IR_EVENT, key, 1, 0, 0);
    s.ir_past = key;
    s.ir_past_status = 1;
    SUBM_LOG(0x02, "IR %04X pushed\n", key);
    if (record) flight_record_printf("IR@subm pushed   :%04x\n", key);
}

void ir_release(bool record) {
    EvtState& s = evt();
    _SendEventDispatcher(M_NOTIFY_MICOM_ANN_IR_EVENT, s.ir_past, 0, 0, 0);
    SUBM_LOG(0x02, "IR %04X released\n", s.ir_past);
    if (record) flight_record_printf("IR@subm released :%04x\n", s.ir_past);
}

void unsupported(uint8_t code) { pmo_printf("未対応IRコード取得:%02X(src)\n", code); }

void remote_control(const uint8_t* m) {
    EvtState& s = evt();
    bool inspect_reply = (s.ir_keypad_reply & 1) != 0;
    if (s.ir_enable == 1 && !inspect_reply) return;
    uint8_t code = ir_code(m);
    uint8_t ctr = uint8_t((m[3] >> 2) & 0x1F);
    if (ctr) SUBM_LOG(0x40, "tmp_ir_ctr = %d\n", ctr);
    bool held = ir_held(m);
    uint16_t key = SubmicomIrLookup(code, ir_custom(m));
    if (!s.ir_past_status) {
        if (!held) return;
        if (key == 0xFFFF) {
            unsupported(code);
        } else if (s.ir_enable == 1 && inspect_reply) {
            inspection_reply(0x7F);
        } else {
            ir_press(key, true);
        }
        return;
    }
    if (!held) {
        s.ir_zero_ctr++;
        int32_t fmt = g_rcFormat.load();
        uint8_t threshold = 1;
        if ((fmt == 5 || fmt == 6) && s.ir_repeat_ctr <= 4) threshold = 0;
        if (link_unmounted() || s.ir_zero_ctr > threshold) {
            if (s.ir_first_status == 1) {
                s.ir_first_status = 0;
                SUBM_LOG(0x02, "IR %04X ignored\n", s.ir_past);
            } else {
                ir_release(true);
            }
            s.ir_past = key;
            s.ir_past_status = 0;
            s.ir_zero_ctr = 0;
            s.ir_repeat_ctr = 0;
        }
        return;
    }
    if (key == s.ir_past) {
        s.ir_zero_ctr = 0;
        s.ir_first_status = 0;
        if (s.ir_repeat_ctr < 255) s.ir_repeat_ctr++;
    } else if (key == 0) {
        // a code without a key value while another key is held: nothing
    } else if (key == 0xFFFF) {
        unsupported(code);
        s.ir_repeat_ctr = 0;
    } else {
        ir_release(true);
        s.ir_first_status = 0;
        ir_press(key, true);
        s.ir_repeat_ctr = 0;
    }
}

int bits_set(uint8_t v) { return __builtin_popcount(v); }

int lowest_bit(uint8_t v) { return v ? __builtin_ctz(v) : -1; }

// A key pressed during the production-line key inspection: console line and, with
// inspection replies on, its letter on the inspection port.
void inspect_key(const KeyEntry* table, int i, const char* label) {
    int j = lowest_bit(table[i].mask);
    if (j < 0) {
        pmo_printf("%s ERROR\n", label);
        return;
    }
    pmo_printf("%s K%d\n", label, j + 1);
    uint8_t kc = table[j].code;
    if (evt().ir_keypad_reply == 1 && kc <= 6) inspection_reply(uint8_t(kInspLetters[kc]));
}

void key_group1(const uint8_t* m) {
    EvtState& s = evt();
    uint8_t byte = m[8];
    if (bits_set(byte) > 2) return;
    for (int i = 0; i < 7; i++) {
        uint8_t masked = byte & kKeyTbl[i].mask;
        if (masked == s.key_past[i]) continue;
        if (s.key_inspecting.load()) {
            if (masked) inspect_key(kKeyTbl, i, "inspKeyDetected");
        } else if (kKeyTbl[i].code != 0xFF) {
            uint8_t kc = kKeyTbl[i].code;
            const char* what = masked ? "pushed" : "released";
            _SendEventDispatcher(M_NOTIFY_MICOM_ANN_KEY_EVENT, kc, masked ? 1 : 0, 0, 0);
            SUBM_LOG(0x02, "KEY1 %02X(%d) %s\n", kc, i, what);
            flight_record_printf("KEY1@subm %02X(%d) %02X %s\n", kc, i, byte, what);
        }
        s.key_past[i] = masked;
    }
}

void key_group2(const uint8_t* m) {
    EvtState& s = evt();
    uint8_t byte = m[35];
    if (bits_set(byte) > 2) return;
    for (int i = 0; i < 7; i++) {
        uint8_t masked = byte & kKeyTbl2[i].mask;
        if (masked && masked != s.key_past2[i] && s.key_inspecting.load())
            inspect_key(kKeyTbl2, i, "inspKey2Detected");
        s.key_past2[i] = masked;
    }
}

void connectors(const uint8_t* m, bool initial) {
    EvtState& s = evt();
    for (int i = 0; i < 7; i++) {
        uint8_t id = uint8_t(1 << i);
        uint8_t bit = m[9] & id;
        if (initial || bit != s.plug_past[i]) {
            _SendEventDispatcher(M_NOTIFY_MICOM_ANN_PLUG_EVENT, id, bit ? 1 : 0, 0, 0);
            if (initial) SUBM_LOG(0x02, bit ? "INIT PLUG %02X DETECT\n" : "INIT PLUG %02X UNDETECT\n", id);
            else SUBM_LOG(0x02, bit ? "PLUG %02X DETECT\n" : "PLUG %02X UNDETECT\n", id);
        }
        s.plug_past[i] = bit;
    }
}


void video_mode(const uint8_t* m, bool initial) {
    EvtState& s = evt();
    uint8_t sa = (m[10] >> 5) & 3, da = (m[10] >> 3) & 3, ds = m[10] & 7;
    if (initial || sa != s.vmode_s_aspect) {
        _SendEventDispatcher(M_NOTIFY_MICOM_ANN_VMODE_EVENT, 1, kAspect[sa], 0, 0);
        SUBM_LOG(0x02, initial ? "VMODE S INIT %02X\n" : "VMODE S changed to %02X\n", kAspect[sa]);
    }
    if (initial || da != s.vmode_d_aspect || ds != s.vmode_d_scan) {
        _SendEventDispatcher(M_NOTIFY_MICOM_ANN_VMODE_EVENT, 2, kAspect[da], kScan[ds], 0);
        SUBM_LOG(0x02, initial ? "VMODE D INIT %02X, %02X\n" : "VMODE D changed to %02X, %02X\n",
                 kAspect[da], kScan[ds]);
    }
    s.vmode_s_aspect = sa;
    s.vmode_d_aspect = da;
    s.vmode_d_scan = ds;
}

void versatile(const uint8_t* m, bool initial) {
    EvtState& s = evt();
    uint8_t v = m[11];
    uint8_t fp;
    pthread_mutex_lock(&evtup_sem());
    s.force_power_on = fp = v & 1;
    s.keepalive = (v & 0x08) ? 1 : (v & 0x10) ? 2 : 0;
    s.first_user_action = (v >> 5) & 1;
    s.pwr_led_ctrl = (v >> 6) & 1;
    pthread_mutex_unlock(&evtup_sem());
    if (initial) _SendEventDispatcher(M_NOTIFY_FORCE_POWER_ON, fp, 0, 0, 0);
}

}  // namespace

void input_first(const uint8_t* m) {
    EvtState& s = evt();
    s.ir_first_status = s.ir_past_status = ir_held(m) ? 1 : 0;
    s.ir_past = ir_code(m);
    SUBM_LOG(0x02, "ir initialized status %d\n", s.ir_past_status);
    SUBM_LOG(0x02, "ir initialized %02X\n", s.ir_past);
    for (int i = 0; i < 7; i++) {
        s.key_past[i] = m[8] & kKeyTbl[i].mask;
        s.key_past2[i] = m[35] & kKeyTbl2[i].mask;
    }
    connectors(m, true);
    video_mode(m, true);
    versatile(m, true);
}

void input_status(const uint8_t* m) {
    remote_control(m);
    key_group1(m);
    key_group2(m);
    connectors(m, false);
    video_mode(m, false);
    versatile(m, false);
}

void input_firmware_ir(const uint8_t* m) {
    EvtState& s = evt();
    bool held = ir_held(m);
    uint8_t fmt[6];
    SubmicomIrFormatBytes(fmt);
    // The main table whatever the custom code.
    uint16_t key = SubmicomIrLookup(ir_code(m), fmt[0] == 1 ? fmt[2] : 0);
    if (!s.ir_past_status) {
        if (held && key != 0xFFFF) ir_press(key, false);
        return;
    }
    if (!held) {
        if (++s.ir_zero_ctr >= 2) {
            ir_release(false);
            s.ir_past_status = 0;
            s.ir_zero_ctr = 0;
        }
        return;
    }
    s.ir_zero_ctr = 0;
    if (key != s.ir_past && key != 0xFFFF && key != 0) {
        ir_release(false);
        ir_press(key, false);
    }
}

void input_reset() {
    EvtState& s = evt();
    s.ir_past = 0;
    s.ir_past_status = s.ir_first_status = s.ir_zero_ctr = s.ir_repeat_ctr = 0;
    s.ir_enable = 0;
    s.ir_keypad_reply = 0;
    s.key_inspecting = 0;
    std::memset(s.key_past, 0, 7);
    std::memset(s.key_past2, 0, 7);
    std::memset(s.plug_past, 0, 7);
    s.vmode_s_aspect = s.vmode_d_aspect = s.vmode_d_scan = 0;
    s.force_power_on = s.keepalive = s.first_user_action = s.pwr_led_ctrl = 0;
}

void key_press_release(uint16_t key) {
    _SendEventDispatcher(M_NOTIFY_MICOM_ANN_IR_EVENT, key, 1, 0, 0);
    _SendEventDispatcher(M_NOTIFY_MICOM_ANN_IR_EVENT, key, 0, 0, 0);
}

}  // namespace submicom
