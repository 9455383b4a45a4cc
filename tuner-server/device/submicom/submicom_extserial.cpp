// External serial command set: the text that the sub-microcontroller relays from the set's
// service port, run as a short command, a text command line or a packed production-line
// command, answered through the UART-message request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/services/communication_controller.h"
#include "tuner-server/device/services/io_main.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/device/submicom/submicom_factory.h"
#include "tuner-server/device/submicom/submicom_internal.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/runtime/core/pmo.h"

namespace submicom {
namespace {

constexpr uint32_t kBad = 0x80000001u;
constexpr uint32_t kWrong = 0x80000002u;

struct Args {
    uint32_t form;  // 1 text line, 2 packed command
    uint32_t p[9];
};

void reply_text(const char* text) {
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_UART_MSG, uint64_t(uintptr_t(text)), 0, 0, 0);
}
// The reply buffer as a zero-terminated text.
void reply_buffer_text(const char* text) {
    uint8_t* b = evt().wb_reply;
    std::memset(b, 0, sizeof evt().wb_reply);
    snprintf(reinterpret_cast<char*>(b), sizeof evt().wb_reply, "%s", text);
    reply_text(reinterpret_cast<const char*>(b));
}
void reply_packed() {
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_UART_MSG, uint64_t(uintptr_t(evt().wb_reply)), 1, 0, 0);
}
void packed(uint8_t ok, std::initializer_list<uint8_t> data = {}) {
    uint8_t* b = evt().wb_reply;
    std::memset(b, 0, sizeof evt().wb_reply);
    b[0] = ok;
    b[1] = uint8_t(data.size());
    size_t i = 2;
    for (uint8_t d : data)
        if (i < sizeof evt().wb_reply) b[i++] = d;
}

void flag_for(uint32_t form, uint32_t bit) {
    if (form == 2) evt().factory_flag_selvik.fetch_or(bit);
    else evt().factory_flag.fetch_or(bit);
}

uint32_t io_item(uint64_t item, int64_t value) {
    return SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_OUTPUT_CONFIGURATION, item,
                                          uint64_t(value), 0, 0, 0);
}

bool read_target(uint8_t target) {
    EvtState& s = evt();
    DRTPF_ColorTemp_t rec{};
    uint8_t src = 0;
    if (DRTPF_Model_Io_GetPresetColorTemp(target, &rec, &src) != 0) return false;
    std::memcpy(s.ctemp_tmp, rec.v, sizeof s.ctemp_tmp);
    s.ctemp_source = src;
    return true;
}

// ---- Input, wave and channel (shared by short and packed commands) -----------------------

uint32_t input_source(uint32_t v) {
    static constexpr uint16_t kKeys[7] = {0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x49};
    static constexpr uint8_t kExpect[7] = {9, 8, 13, 3, 4, 10, 5};
    static constexpr uint8_t kAlt[7] = {6, 7, 13, 13, 13, 13, 13};
    if (v > 6 || v == 2) return kBad;
    key_press_release(kKeys[v]);
    pmo_task_delay(2000);
    bool selected = false;
    for (int i = 0; i <= 20 && !selected; i++) {
        DRTPF_ColorTemp_t rec{};
        uint8_t src = 0xFF;
        DRTPF_Model_Io_GetPresetColorTemp(2, &rec, &src);
        if (src == kExpect[v] || src == kAlt[v]) selected = true;
        else if (i < 20) pmo_task_delay(100);
    }
    if (!selected) {
        pmo_printf("can't input select\n");
        return kWrong;
    }
    int stable_need = (v == 3 || v == 4) ? 15 : v == 5 ? 10 : 20;
    int unstable_limit = (v >= 3 && v <= 5) ? 40 : 20;
    int stable = 0, unstable = 0;
    for (;;) {
        DRTPF_PD_InputSrcStatus_t st{};
        DRTPF_PD_Input_GetSrcStatus(&st);
        if (st.signal == 0 || st.signal == 90) {
            if (++unstable > unstable_limit) break;
        } else if (++stable >= stable_need) {
            return 0;
        }
        pmo_task_delay(100);
    }
    pmo_printf("input unstable\n");
    return kWrong;
}

uint32_t broadband(uint32_t v) {
    static constexpr uint16_t kKeys[4] = {0x48, 0x49, 0x4A, 0x4B};
    if (v > 3) return kBad;
    key_press_release(kKeys[v]);
    return 0;
}

uint32_t channel(uint32_t n, const char* text) {
    if (text && std::strcmp(text, "UP") == 0) n = 13;
    if (text && std::strcmp(text, "DW") == 0) n = 14;
    if (n < 1 || n > 14) return kBad;
    key_press_release(uint16_t(n));
    return 0;
}

// ---- Hotel settings ------------------------------------------------------------------------

constexpr uint8_t kSerialToCfg[12] = {0, 1, 2, 3, 4, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0};

uint8_t serial_of_cfg(uint32_t cfg) {
    for (uint8_t i = 1; i <= 11; i++)
        if (kSerialToCfg[i] == cfg) return i;
    return 0xFE;
}

bool cfg_get(uint32_t item, uint32_t* v) {
    *v = 0;
    return drtpf_model_peers().privcfg_get_effective(item, v) == 0;
}
bool cfg_set(uint32_t item, uint32_t v) { return drtpf_model_peers().privcfg_set_data(item, v) == 0; }

char g_hotel_reply[8];

void hotel_read(char g) {
    char* r = g_hotel_reply;
    std::memset(r, 0, sizeof g_hotel_reply);
    r[0] = 'Y';
    r[1] = '@';
    uint8_t a = 0x40, b = 0x40;
    uint32_t v[12] = {};
    if (g >= '1' && g <= '4') {
        r[1] = g;
        for (uint32_t i = 0; i < 12; i++) cfg_get(514 + i, &v[i]);
        auto V = [&](uint32_t item) { return v[item - 514]; };
        switch (g) {
        case '1':
            a |= uint8_t((V(514) & 1) | ((V(515) & 1) << 1) | ((V(516) & 1) << 2) |
                         ((V(519) << 3) & 0x18) | ((V(520) & 1) << 5));
            b |= uint8_t((V(523) & 3) | ((V(524) & 1) << 2) | ((V(525) & 1) << 3));
            break;
        case '2':
            a |= uint8_t(V(518) & 0x3F);
            b |= uint8_t((V(518) >> 6) | ((uint32_t(serial_of_cfg(V(517))) << 2) & 0x3C));
            break;
        case '3':
            a |= uint8_t(V(521) & 0x3F);
            b |= uint8_t(V(521) >> 6);
            break;
        case '4':
            if (V(522) == 0xFF) {
                a = b = 0x7F;
            } else {
                a |= uint8_t(V(522) & 0x3F);
                b |= uint8_t(V(522) >> 6);
            }
            break;
        }
    }
    r[2] = char(a);
    r[3] = char(b);
    reply_text(r);
}

void hotel_write(char g, uint8_t A, uint8_t B) {
    char* r = g_hotel_reply;
    std::memset(r, 0, sizeof g_hotel_reply);
    r[0] = 'K';
    r[1] = (g >= '1' && g <= '4') ? g : '@';
    std::vector<std::pair<uint32_t, uint32_t>> w;
    switch (g) {
    case '1':
        w = {{514, A & 1u},        {515, (A >> 1) & 1u}, {516, (A >> 2) & 1u},
             {519, (A >> 3) & 3u}, {520, (A >> 5) & 1u}, {523, B & 3u},
             {524, (B >> 2) & 1u}, {525, (B >> 3) & 1u}};
        break;
    case '2': {
        uint32_t in = (B >> 2) & 0x0F;
        w = {{518, (uint32_t(B) << 6 | (A & 0x3F)) & 0xFF}, {517, in <= 11 ? kSerialToCfg[in] : 0}};
        break;
    }
    case '3': w = {{521, (uint32_t(B) << 6 | (A & 0x3F)) & 0xFF}}; break;
    case '4': w = {{522, (uint32_t(B) << 6 | (A & 0x3F)) & 0xFF}}; break;
    default: break;
    }
    bool ok = true;
    for (auto& [item, value] : w) {
        if (!cfg_set(item, value)) {
            ok = false;
            break;
        }
    }
    std::memcpy(r + 2, ok ? "OK" : "NG", 2);
    reply_text(r);
}

// ---- Short commands ------------------------------------------------------------------------

bool is_digits(const char* s, int n, bool hex) {
    for (int i = 0; i < n; i++)
        if (!(hex ? isxdigit(uint8_t(s[i])) : isdigit(uint8_t(s[i])))) return false;
    return true;
}

void short_command(const char* t) {
    char c[3] = {t[0], t[1], 0};
    char d[3] = {t[2], t[3], 0};
    int n10 = is_digits(d, 2, false) ? atoi(d) : -1;
    int n16 = is_digits(d, 2, true) ? int(strtol(d, nullptr, 16)) : -1;
    auto is = [&](const char* two) { return std::strcmp(c, two) == 0; };
    if (std::strncmp(t, "PW00", 4) == 0) {
        SUBM_LOG(0x02, "PW00 received\n");
        _SendEventDispatcher(M_NOTIFY_MICOM_ANN_POWER_EVENT, 2, 2, 0, 0);
    } else if (is("SI") && n10 >= 0) {
        reply_text(input_source(uint32_t(n10)) == 0 ? "ISOK" : "ISNG");
    } else if (is("BI") && n10 >= 0) {
        reply_text(broadband(uint32_t(n10)) == 0 ? "IBOK" : "IBNG");
    } else if (is("CH")) {
        reply_text(channel(uint32_t(n10 < 0 ? 0 : n10), d) == 0 ? "CHOK" : "CHNG");
    } else if (is("VL")) {
        if (std::strcmp(d, "UP") == 0) key_press_release(0x20), reply_text("VLOK");
        else if (std::strcmp(d, "DW") == 0) key_press_release(0x21), reply_text("VLOK");
        else if (std::strcmp(d, "MT") == 0) key_press_release(0x22), reply_text("VLOK");
        else if (std::strcmp(d, "00") == 0) {
            SUBM_LOG(0x02, "vol direct 0\n");
            reply_text("VLOK");
        } else if (n16 >= 1 && n16 <= 99) {
            SUBM_LOG(0x02, "vol direct %d\n", n16);
            reply_text("VLOK");
        }
        else reply_text("VLNG");
    } else if (std::strncmp(t, "ADCC", 4) == 0) {
        pmo_printf("PC calibrate\n");
        DRTPF_PD_Input_DoCalibrationForAnalogRGB();
        reply_text("ADOK");
    } else if (std::strncmp(t, "ADC", 3) == 0 && (t[3] == 'R' || t[3] == 'G' || t[3] == 'B')) {
        uint32_t type = t[3] == 'R' ? 1 : t[3] == 'G' ? 2 : 3;
        pmo_printf("Get PC calibrate %c gain\n", t[3]);
        uint32_t v = 0;
        DRTPF_PD_Input_GetCalibrationForAnalogRGB(type, &v);
        char buf[8];
        snprintf(buf, sizeof buf, "%c%3.3x", "stu"[type - 1], v & 0xFFF);
        reply_buffer_text(buf);
    } else if (std::strncmp(t, "RSTU", 4) == 0 || std::strncmp(t, "RSTA", 4) == 0) {
        bool all = t[3] == 'A';
        SUBM_LOG(0x02, all ? "ALL RESET 受信\n" : "RESET 受信\n");
        SendEventDispatcher_ResEvtDown(M_IO_REQUEST_RESET, all ? 1 : 0, 0, 0, 0, 0);
        flag_for(1, SUBM_FACTORY_FLAG_RESET);
    } else if (std::strncmp(t, "RSTW", 4) == 0) {
        SUBM_LOG(0x02, "RESET WB 受信\n");
        SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PQC_DISABLE, 0, 0, 0, 0, 0);
        flag_for(1, SUBM_FACTORY_FLAG_RESET_WB);
    } else if (std::strncmp(t, "BNON", 4) == 0) {
        SUBM_LOG(0x02, "バーニング突入 受信\n");
        SendEventDispatcher_ResEvtDown(M_DEMO_REQUEST_START, 1, 0, 0, 0, 0);
        flag_for(1, SUBM_FACTORY_FLAG_BURNING_IN);
    } else if (std::strncmp(t, "BNOF", 4) == 0) {
        SUBM_LOG(0x02, "バーニング解除 受信\n");
        SendEventDispatcher_ResEvtDown(M_DEMO_REQUEST_STOP, 0, 0, 0, 0, 0);
        flag_for(1, SUBM_FACTORY_FLAG_BURNING_STOP);
    } else if (is("VT") && n10 >= 0) {
        reply_text(n10 < 12 ? "VTOK" : "VTNG");
    } else if (is("FH") && n10 >= 0) {
        bool ok = true;
        if (n10 == 0) {
            pmo_printf("hotel mode off\n");
            drtpf_model_peers().privcfg_set_data(514, 0);
        } else if (n10 >= 1 && n10 <= 4) {
            Submicom_SendEvent_StartUp(uint32_t(9 + n10));
        } else if (n10 == 5) {
            pmo_printf("hotel mode on\n");
            drtpf_model_peers().privcfg_set_data(514, 1);
        } else {
            ok = false;
        }
        reply_text(ok ? "FHOK" : "FHNG");
    } else if (is("IR") && n16 >= 0) {
        uint16_t code = uint16_t(n16 & 0xFF);
        if (code == 0x5A) {
            SUBM_LOG(0x02, "ircode match %02X\n", code);
            reply_text("IRNG");
        } else if (SubmicomIrIsVocabularyKey(code)) {
            SUBM_LOG(0x02, "ircode match %02X\n", code);
            key_press_release(code);
            SUBM_LOG(0x02, "ircode emulate\n");
            reply_text("IROK");
        } else {
            reply_text("IRNG");
        }
    } else if (t[0] == 'Y' && isdigit(uint8_t(t[1]))) {
        hotel_read(t[1]);
    } else if (t[0] == 'K' && isdigit(uint8_t(t[1]))) {
        hotel_write(t[1], uint8_t(t[2] & 0x7F), uint8_t(t[3] & 0x7F));
    }
}

// ---- Text command lines --------------------------------------------------------------------

int color_index(const std::string& name, size_t at) {
    // "rg" .. "bo": R gain, G gain, B gain, R offset, G offset, B offset.
    static const char* const kNames[6] = {"rg", "gg", "bg", "ro", "go", "bo"};
    for (int i = 0; i < 6; i++)
        if (name.compare(at, 2, kNames[i]) == 0) return i;
    return -1;
}

constexpr uint8_t kGroupFirst[4] = {0, 5, 9, 10};

uint32_t text_line(const std::string& cmd, const Args& a) {
    EvtState& s = evt();
    int32_t P1 = int32_t(a.p[1]), P2 = int32_t(a.p[2]), P3 = int32_t(a.p[3]);
    char buf[17];
    auto ok_ng = [&](bool ok) {
        reply_text(ok ? "WBOK" : "WBNG");
        return 1u;
    };
    if (cmd == "irctrl") {
        if (P1 != 0 && P1 != 1) return ok_ng(false);
        s.ir_enable = P1 == 1 ? 0 : 1;
        s.key_inspecting = 0;
        s.ir_keypad_reply = 0;
        return ok_ng(true);
    }
    if (cmd == "vmode") {
        if (uint32_t(P1) > 3) return ok_ng(false);
        s.ctemp_target = P1 == 0 ? 2 : P1 == 2 ? 0 : 1;
        read_target(s.ctemp_target);
        io_item(4, P1);
        flag_for(1, SUBM_FACTORY_FLAG_VMODE);
        return 1;
    }
    if (cmd == "vwide") return ok_ng(DRTPF_Io_Set_display_mode(3) == 0);
    if (cmd == "dcont") {
        if (uint32_t(P1) > 5) return ok_ng(false);
        io_item(33, P1);
        flag_for(1, SUBM_FACTORY_FLAG_DYN_CONT);
        return 1;
    }
    if (cmd == "nlcont") {
        if (uint32_t(P1) > 127) return ok_ng(false);
        static uint8_t preset[8];
        uint8_t src = 0;
        DRTPF_Model_Io_GetPresetVideoNonlinear(0, 5, preset, &src);
        preset[4] = uint8_t(P1);
        SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PRESET, 2, 0, 5,
                                       uint64_t(uintptr_t(preset)), 2);
        flag_for(1, SUBM_FACTORY_FLAG_NL_CONT);
        return 1;
    }
    if (cmd == "nlconto") {
        static const std::vector<std::vector<uint32_t>> kGroups = {
            {0, 1, 2}, {3, 4}, {5}, {6, 7}, {8}, {9}, {10}};
        if (uint32_t(P1) > 6 || P2 < -127 || P2 > 127) return ok_ng(false);
        for (uint32_t pos : kGroups[size_t(P1)])
            DRTPF_Model_Io_SetPresetNlContStep5_FactOffset(pos, int8_t(P2));
        return ok_ng(true);
    }
    if (cmd == "wbst") {
        if (P1 != 0 || DRTPF_Io_Set_display_mode(3) != 0) return ok_ng(false);
        s.ctemp_target = 2;
        read_target(2);
        io_item(4, 0);
        flag_for(1, SUBM_FACTORY_FLAG_WBST_P1);
        return 1;
    }
    if (cmd == "wbend") {
        if (P1 != 0) return ok_ng(false);
        SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PRESET, 1, 3, s.ctemp_target, 0, 0);
        flag_for(1, SUBM_FACTORY_FLAG_WB_END);
        return 1;
    }
    if (cmd.size() == 5 && cmd.compare(0, 3, "get") == 0 && color_index(cmd, 3) >= 0) {
        read_target(s.ctemp_target);
        snprintf(buf, sizeof buf, "%s %d", cmd.c_str() + 3, s.ctemp_tmp[color_index(cmd, 3)]);
        reply_buffer_text(buf);
        return 1;
    }
    if (cmd.size() == 5 && cmd.compare(0, 3, "set") == 0 && color_index(cmd, 3) >= 0) {
        int i = color_index(cmd, 3);
        bool gain = i < 3;
        if (gain ? (P1 < -4095 || P1 > 4096) : (P1 < -4096 || P1 > 4095)) return ok_ng(false);
        read_target(s.ctemp_target);
        s.ctemp_tmp[i] = int16_t(P1);
        _SendEventDispatcher(M_IO_REQUEST_SET_PRESET, 1, 0, s.ctemp_target,
                             uint64_t(uintptr_t(s.ctemp_tmp)));
        return ok_ng(true);
    }
    if (cmd.size() == 6 && cmd.back() == 'o' && color_index(cmd, 3) >= 0) {
        int i = color_index(cmd, 3);
        if (cmd.compare(0, 3, "get") == 0) {
            if (uint32_t(P1) > 3 || uint32_t(P2) > 2) return ok_ng(false);
            DRTPF_ColorTemp_t rec{};
            DRTPF_Model_Io_GetPresetColorTemp_FactOffset(uint8_t(P2), &rec, kGroupFirst[P1]);
            snprintf(buf, sizeof buf, "%.3s %d", cmd.c_str() + 3, rec.v[i]);
            reply_buffer_text(buf);
            return 1;
        }
        if (cmd.compare(0, 3, "set") == 0) {
            static const std::vector<std::vector<uint8_t>> kInputs = {
                {0, 1, 2, 3, 4, 11}, {5, 6, 7, 8}, {9}, {10}};
            if (uint32_t(P1) > 3) return ok_ng(false);
            for (uint8_t in : kInputs[size_t(P1)])
                DRTPF_Model_Io_SetPresetColorTemp_FactOffset(uint8_t(P2), in, uint8_t(i),
                                                             int16_t(P3));
            return ok_ng(true);
        }
    }
    return 1;
}

void run_text_line(const char* text) {
    std::vector<std::string> words;
    std::string w;
    for (const char* p = text; *p; p++) {
        if (*p == ' ' || *p == '\r' || *p == '\n') {
            if (!w.empty()) words.push_back(w), w.clear();
        } else {
            w += *p;
        }
    }
    if (!w.empty()) words.push_back(w);
    if (words.empty()) return;
    Args a{1, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};
    SUBM_LOG(0x01, "cmd : %s\n", words[0].c_str());
    for (size_t i = 1; i < words.size() && i <= 3; i++) {
        a.p[i] = uint32_t(strtol(words[i].c_str(), nullptr, 10));
        SUBM_LOG(0x01, "param%d : %d\n", int(i), int32_t(a.p[i]));
    }
    uint32_t r = text_line(words[0].substr(0, 16), a);
    if (r != 0) SUBM_LOG(0x01, "ret = %d\n", int(r));
}

// ---- Packed production-line commands -------------------------------------------------------

int16_t& gain_or_offset(int i) { return evt().ctemp_tmp[i]; }

uint8_t target_of(uint32_t p1, bool* ok) {
    *ok = p1 >= 1 && p1 <= 3;
    return p1 == 1 ? 1 : p1 == 2 ? 0 : 2;
}

uint32_t packed_command(uint8_t cmd, uint8_t sub, const Args& a) {
    EvtState& s = evt();
    uint32_t P1 = a.p[1], P2 = a.p[2];
    auto later = [&](uint32_t bit) {
        flag_for(2, bit);
        return 1u;
    };
    switch (cmd) {
    case 0x20:
        if (sub == 0) {
            uint8_t mv[5] = {}, sv[4] = {};
            DRTPF_PD_GetMainVersion(mv);
            DRTPF_PD_GetSubmicomVersion(sv);
            uint8_t stage = mv[3] == 'a' ? 0x40 : mv[3] == 'b' ? 0x80 : mv[3] == 'r' ? 0x00 : 0xC0;
            packed(1, {mv[0], mv[1], mv[2], uint8_t(stage | mv[4]), sv[0], sv[1], sv[2], sv[3]});
            return 0;
        }
        break;
    case 0x22: {
        if (sub > 3) break;
        if (sub == 0) {
            if (P1 > 100) return packed(0), 0;
            uint8_t last = 0;
            DRTPF_PD_Pref_GetData(257, &last, 1);
            int64_t change = P1 == 100 ? 100 - last : P1 == 0 ? -int64_t(last) : int64_t(P1) - last - 1;
            s.vol_direction = P1 > 0 ? 1 : 2;
            io_item(1, change);
            return later(SUBM_FACTORY_FLAG_VOL);
        }
        uint8_t src = model_peer_input_source();
        uint8_t audio[8] = {};
        uint32_t limit = sub == 3 ? 100 : 50;
        if (P1 > limit || DRTPF_Model_Io_GetAudioParameters(src, audio) != 0) return packed(0), 0;
        if (sub == 1) io_item(19, int64_t(P1) - audio[5]);
        if (sub == 2) io_item(20, int64_t(P1) - audio[6]);
        if (sub == 3) io_item(21, int64_t(P1) - 50 - int8_t(audio[7]));
        return later(sub == 1 ? SUBM_FACTORY_FLAG_TREBLE
                              : sub == 2 ? SUBM_FACTORY_FLAG_BASS : SUBM_FACTORY_FLAG_BALANCE);
    }
    case 0xF0: {
        uint32_t r;
        switch (sub) {
        case 0x10: r = input_source(6); break;
        case 0x12: r = broadband(0); break;
        case 0x13: r = broadband(2); break;
        case 0x14: r = broadband(3); break;
        case 0x20: r = input_source(0); break;
        case 0x21: r = input_source(1); break;
        case 0x60: r = input_source(3); break;
        case 0x61: r = input_source(4); break;
        case 0x70: r = input_source(5); break;
        case 0x80: r = P1 == 1 ? channel(13, nullptr) : P1 == 2 ? channel(14, nullptr) : kBad; break;
        case 0x81: r = channel(P1, nullptr); break;
        default: return packed(0), 0;
        }
        packed(r == 0 ? 1 : 0);
        return 0;
    }
    case 0xF1: {
        static constexpr uint8_t kModes[6] = {0, 1, 0, 3, 4, 2};
        if (sub < 1 || sub > 5) break;
        io_item(4, kModes[sub]);
        return later(SUBM_FACTORY_FLAG_VMODE);
    }
    case 0xF2: {
        if (sub < 1 || sub > 4) break;
        static constexpr uint8_t kByte[5] = {0, 10, 6, 7, 8};
        uint8_t vp[29] = {};
        if (DRTPF_Model_Io_GetVideoParameters(model_peer_input_source(), vp) != 0) return packed(0), 0;
        packed(1, {vp[kByte[sub]]});
        return 0;
    }
    case 0xF3: {
        if (sub < 1 || sub > 4) break;
        static constexpr uint8_t kByte[5] = {0, 10, 6, 7, 8};
        static constexpr uint8_t kItem[5] = {0, 10, 6, 7, 8};
        static constexpr uint32_t kBit[5] = {0, SUBM_FACTORY_FLAG_CONTRAST,
                                             SUBM_FACTORY_FLAG_BRIGHTNESS,
                                             SUBM_FACTORY_FLAG_SATURATION, SUBM_FACTORY_FLAG_HUE};
        uint8_t vp[29] = {};
        if (P1 > (sub == 4 ? 100u : 50u) ||
            DRTPF_Model_Io_GetVideoParameters(model_peer_input_source(), vp) != 0)
            return packed(0), 0;
        io_item(kItem[sub], int64_t(P1) - vp[kByte[sub]]);
        return later(kBit[sub]);
    }
    case 0xF4:
        if (sub == 0) {
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_RESET, 2, 0, 0, 0, 0);
            return later(SUBM_FACTORY_FLAG_RESET_CTEMP);
        }
        if (sub <= 3) {
            static constexpr uint8_t kCt[4] = {0, 4, 3, 5};
            io_item(11, kCt[sub]);
            return later(SUBM_FACTORY_FLAG_COLOR_TEMP);
        }
        break;
    case 0xF5:
        if (sub == 7) {
            bool ok;
            uint8_t t = target_of(P1, &ok);
            if (!ok || !read_target(t)) return packed(0), 0;
            std::vector<uint8_t> d;
            for (int i = 0; i < 6; i++) {
                uint16_t v = uint16_t(s.ctemp_tmp[i] + (i < 3 ? 4095 : 4096));
                d.push_back(uint8_t(v >> 8));
                d.push_back(uint8_t(v));
            }
            uint8_t* b = s.wb_reply;
            std::memset(b, 0, sizeof s.wb_reply);
            b[0] = 1;
            b[1] = 12;
            std::memcpy(b + 2, d.data(), 12);
            return 0;
        }
        break;
    case 0xF6:
        if (sub >= 1 && sub <= 6) {
            uint32_t v = ((P1 << 8) | P2) & 0xFFFF;
            if (v >= 8192) return packed(0), 0;
            read_target(s.ctemp_target);
            gain_or_offset(sub - 1) = int16_t(int32_t(v) - (sub <= 3 ? 4095 : 4096));
            _SendEventDispatcher(M_IO_REQUEST_SET_PRESET, 1, 4, s.ctemp_target,
                                 uint64_t(uintptr_t(s.ctemp_tmp)));
            packed(1);
            return 0;
        }
        break;
    case 0xF7:
        switch (sub) {
        case 1: packed(1, {28, 28, 28}); return 0;
        case 2: {
            if (model_peer_input_source() != 0x83) return packed(0), 0;
            uint8_t pc[4] = {};
            DRTPF_Model_Io_GetPCParameters(pc);
            if (pc[1] != 0 || pc[2] != 0) {
                io_item(25, -int64_t(int8_t(pc[1])));
                return later(SUBM_FACTORY_FLAG_PC_POSI_RESET1);
            }
            s.factory_flag_selvik.fetch_and(~SUBM_FACTORY_FLAG_PC_POSI_RESET2);
            int stable = 0;
            for (int i = 0; i < 10; i++) {
                DRTPF_PD_InputSrcStatus_t st{};
                DRTPF_PD_Input_GetSrcStatus(&st);
                if (st.signal != 0 && st.signal != 90 && ++stable == 5) return packed(1), 0;
                pmo_task_delay(200);
            }
            packed(0);
            return 0;
        }
        case 3:
            if (P1 != 1 && P1 != 2) return packed(0), 0;
            io_item(27, P1 == 2 ? 1 : 0);
            return later(SUBM_FACTORY_FLAG_BACK_LIGHT);
        case 4:
            pmo_printf("---> [Auto Program]\n");
            key_press_release(0x201);
            packed(1);
            return 0;
        case 5:
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_RESET, 0, 0, 0, 0, 0);
            return later(SUBM_FACTORY_FLAG_RESET);
        default: break;
        }
        break;
    case 0xF8:
        if (sub <= 1) {
            if (P1 == 1) {
                SendEventDispatcher_ResEvtDown(M_DEMO_REQUEST_START, 1, 0, 0, 0, 0);
                return later(SUBM_FACTORY_FLAG_BURNING_IN);
            }
            if (P1 == 0 && model_peer_demo_active()) {
                SendEventDispatcher_ResEvtDown(M_DEMO_REQUEST_STOP, 0, 0, 0, 0, 0);
                return later(SUBM_FACTORY_FLAG_BURNING_STOP);
            }
            return packed(0), 0;
        }
        break;
    case 0xF9:
        if (sub == 0) {
            DRTPF_PD_InputSrcStatus_t st{};
            if (model_peer_input_source() != 4) {
                SUBM_LOG(0x02, "  ---> [Change Audio] Err : No Analog\n");
                return packed(0), 0;
            }
            DRTPF_PD_Input_GetSrcStatus(&st);
            if (st.signal == 0 || st.signal == 90) {
                SUBM_LOG(0x02, "  ---> [Change Audio] Err : No Sync\n");
                return packed(0), 0;
            }
            key_press_release(0x42);
            pmo_task_delay(1000);
            DRTPF_PD_Input_GetSrcStatus(&st);
            uint8_t mode = 0;
            if (st.audio_kind == 1) mode = 1;
            else if (st.audio_kind == 2) mode = 2;
            else if (st.audio_kind == 3) {
                uint8_t dm = 0;
                DRTPF_PD_Pref_GetData(2051, &dm, 1);
                mode = uint8_t(3 + (dm <= 2 ? dm : 0));
            }
            if (mode == 0) return packed(0), 0;
            packed(1, {mode});
            return 0;
        }
        break;
    case 0xFC:
        if (sub <= 1) {
            s.ir_enable = sub == 1 ? 0 : 1;
            s.key_inspecting = sub == 1 ? 0 : 1;
            s.ir_keypad_reply = sub == 1 ? 0 : 1;
            packed(1);
            return 0;
        }
        break;
    case 0xFF:
        if (sub == 1) {
            SendEventDispatcher_ResEvtDown(M_RECORDER_REQUEST_FORMAT_HDD, 0, 0, 0, 0, 0);
            return later(SUBM_FACTORY_FLAG_HDD_FORMAT);
        }
        break;
    case 0xE7:
        if (sub == 0) return packed(DRTPF_Io_Set_display_mode(3) == 0 ? 1 : 0), 0;
        break;
    case 0xE8:
        if (sub == 0) {
            if (drtpf_model_peers().system_is_mounted_partition() == 1) {
                if (model_peer_system_state() < 5) return packed(0), 0;
                _SendEventDispatcher(M_NOTIFY_MICOM_ANN_POWER_EVENT, 2, 1, 0, 0);
                packed(1);
                return 0;
            }
            SUBM_LOG(0x02, "-----> power on ignore\n");
            pmo_printf("%d %d\n", int(DRTPF_Model_Subm_GetCause()), int(model_peer_system_state()));
            if (DRTPF_Model_Subm_GetCause() == 256) {
                subm_set_pwon_flag(1);
                _SendEventDispatcher(M_NOTIFY_MICOM_ANN_POWER_EVENT, 2, 1, 0, 0);
            }
            return 1;
        }
        if (sub == 1) {
            SUBM_LOG(0x02, "PowerOff received\n");
            _SendEventDispatcher(M_NOTIFY_MICOM_ANN_POWER_EVENT, 2, 2, 0, 0);
            return 1;
        }
        break;
    case 0xE9:
        if (sub == 0) {
            bool ok;
            uint8_t t = target_of(P1, &ok);
            if (!ok || DRTPF_PD_Output_DrawPattern(1) != 0 || DRTPF_Io_Set_display_mode(3) != 0)
                return packed(0), 0;
            s.ctemp_target = t;
            read_target(t);
            io_item(33, 0);
            return later(SUBM_FACTORY_FLAG_WBST_P1);
        }
        if (sub == 1) {
            DRTPF_PD_Output_DrawStop();
            SendEventDispatcher_ResEvtDown(M_IO_REQUEST_SET_PRESET, 0, 0, 0, 0, 0);
            return later(SUBM_FACTORY_FLAG_WB_END_FLUSH);
        }
        break;
    case 0xEB:
        if (sub == 1) {
            if (P1 < 1 || P1 > 6) return packed(0), 0;
            DRTPF_PD_Output_DrawPattern(P1);
            return packed(1), 0;
        }
        if (sub == 0) {
            DRTPF_PD_Output_DrawStop();
            return packed(1), 0;
        }
        break;
    case 0xEC:
        if (sub == 0) {
            uint8_t mac[6] = {};
            DRTPF_PD_Communication_GetMacAddress(mac);
            packed(1, {mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
            return 0;
        }
        break;
    case 0xED:
        if (sub <= 1) {
            DRTPF_Model_Antenna_SetLNBPower(sub);
            return packed(1), 0;
        }
        break;
    case 0xEE:
        if (sub == 0) {
            int32_t d = 0;
            DRTPF_Model_Antenna_GetLNBShortDetected(&d);
            return packed(1, {uint8_t(d ? 1 : 0)}), 0;
        }
        break;
    case 0xEF:
        if (sub == 0) {
            char info[64] = "Unknown";
            DRTPF_PD_GetProductInfoString(info);
            info[63] = 0;
            size_t n = std::strlen(info);
            if (n > 12) n = 12;
            packed(1);
            s.wb_reply[1] = uint8_t(n);
            std::memcpy(s.wb_reply + 2, info, n);
            return 0;
        }
        break;
    case 0xD0:
        if (sub == 0) return packed(1), 0;
        break;
    case 0xD1:
        if (sub == 1 && P1 <= 3) {
            DRTPF_SubmicomInspRecLED(1, uint8_t(P1));
            return packed(1), 0;
        }
        if (sub == 0 && P1 == 0) {
            DRTPF_SubmicomInspRecLED(1, 0);
            pmo_task_delay(150);
            DRTPF_SubmicomInspRecLED(0, 0);
            return packed(1), 0;
        }
        if (sub <= 1) return packed(0), 0;
        break;
    case 0xD2:
        if (sub == 0) {
            uint32_t u = DRTPF_Model_Tuner_GetWatchUnitNo();
            if (u > 1) return packed(0), 0;
            return packed(1, {uint8_t(u + 1)}), 0;
        }
        if (sub == 1) {
            if (P1 != 1 && P1 != 2) return packed(0), 0;
            return packed(DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(P1 == 2 ? 1 : 0) == 0 ? 1 : 0), 0;
        }
        break;
    default: break;
    }
    packed(0);
    return 0;
}

void run_packed(const char* text) {
    uint8_t c[16] = {};
    for (int i = 0; i < 16; i++) c[i] = uint8_t(text[i] & 0x7F);
    uint8_t b[12];
    bool sum_ok = SubmicomExtSerialUnpack(c + 2, b);
    std::memset(evt().wb_reply, 0, sizeof evt().wb_reply);
    if (!sum_ok) {
        uint8_t sum = 0;
        for (uint8_t x : b) sum = uint8_t(sum + x);
        pmo_printf("err : %s (line = %d) : selvik factory test checksum error (checksum = 0x%02x)\n",
                   __FILE__, __LINE__, sum);
        reply_packed();
        return;
    }
    if (log_on(0x02)) {
        for (int i = 0; i < 16; i++) pmo_printf("%02X ", c[i]);
        pmo_printf("\n");
        for (int i = 0; i < 12; i++) pmo_printf("%02X ", b[i]);
        pmo_printf("\n");
    }
    Args a{2, {}};
    for (int i = 0; i < 9; i++) a.p[i] = b[2 + i];
    uint8_t cmd = b[1], sub = b[2];
    if (model_peer_demo_active() && !(cmd == 0xF8 && a.p[0] == 1 && a.p[1] == 0)) {
        SUBM_LOG(0x01, "ret = %d\n", 1);
        return;
    }
    uint32_t r = packed_command(cmd, sub, a);
    if (r == 0) reply_packed();
    else SUBM_LOG(0x01, "ret = %d\n", int(r));
}

}  // namespace

void extserial_run(const uint8_t* m) {
    uint8_t text[16];
    for (int i = 0; i < 16; i++) text[i] = m[12 + i] & 0x7F;
    SubmicomExtSerialRun(text);
}

void extserial_reset() {}

}  // namespace submicom

using namespace submicom;

bool SubmicomExtSerialUnpack(const uint8_t* c, uint8_t out[12]) {
    // c[0..13] are the characters c[2]..c[15] of the line.
    uint8_t sum = 0;
    for (int j = 0; j < 12; j++) {
        int k = j % 7;
        int i = j + j / 7;  // index relative to c[2]
        out[j] = uint8_t(((c[i] & 0x7F) << (k + 1)) | ((c[i + 1] & 0x7F) >> (6 - k)));
        sum = uint8_t(sum + out[j]);
    }
    return sum == 0;
}

void SubmicomExtSerialRun(const uint8_t text[16]) {
    char t[17] = {};
    for (int i = 0; i < 16; i++) t[i] = char(text[i] & 0x7F);
    if (t[0] == 0 && t[1] == 0 && t[2] == 0 && t[3] == 0) return;
    size_t L = std::strlen(t);
    bool f_prefix = t[0] == 'f' && t[1] == ' ';
    if (L == 5 && !f_prefix) {
        short_command(t);
        return;
    }
    if (L < 2) return;
    if (f_prefix) {
        run_packed(t);
        return;
    }
    run_text_line(t);
}

uint32_t SubmicomFactoryFlag() { return evt().factory_flag.load(); }
uint32_t SubmicomFactoryFlagSelvik() { return evt().factory_flag_selvik.load(); }
