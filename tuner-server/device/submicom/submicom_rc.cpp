// Remote-control code tables: the key vocabulary, the per-format code files below the store
// root, and the format selection that also tells the sub-microcontroller how to decode.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/device/submicom/submicom_internal.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/runtime/core/pmo.h"
#include "tuner-server/runtime/store/pmo_mtd.h"

namespace submicom {

std::atomic<int32_t> g_rcFormat{0};

namespace {

struct IrName {
    const char* name;
    uint16_t key;
};

#define RC_NUM12(prefix, base)                                                                  \
    {prefix "1", base + 0}, {prefix "2", base + 1}, {prefix "3", base + 2}, {prefix "4", base + 3}, \
    {prefix "5", base + 4}, {prefix "6", base + 5}, {prefix "7", base + 6}, {prefix "8", base + 7}, \
    {prefix "9", base + 8}, {prefix "10", base + 9}, {prefix "11", base + 10}, {prefix "12", base + 11}

// sub_mgmt_evt_ir_init_tbl: 154 names, closed by TBL_END.
const IrName kVocabulary[] = {
    RC_NUM12("RC_", 0x01),
    {"RC_CH_UP", 0x0D}, {"RC_CH_DOWN", 0x0E}, {"RC_CH_DIRECT", 0x0F},
    {"RC_VOL_UP", 0x20}, {"RC_VOL_DOWN", 0x21}, {"RC_MUTE", 0x22},
    {"RC_UP", 0x30}, {"RC_DOWN", 0x31}, {"RC_RIGHT", 0x32}, {"RC_LEFT", 0x33},
    {"RC_UPRIGHT", 0x34}, {"RC_DOWNRIGHT", 0x35}, {"RC_UPLEFT", 0x36}, {"RC_DOWNLEFT", 0x37},
    {"RC_ENTER", 0x38}, {"RC_BACK", 0x39}, {"RC_UP_SUB", 0x3A}, {"RC_DOWN_SUB", 0x3B},
    {"RC_RIGHT_SUB", 0x3C}, {"RC_LEFT_SUB", 0x3D}, {"RC_GLOBAL_BACK", 0x3E},
    {"RC_CHG_SIZE", 0x40}, {"RC_CHG_VIDEO", 0x41}, {"RC_CHG_AUDIO", 0x42},
    {"RC_CHG_CAPTION", 0x43}, {"RC_CHG_INPUT", 0x44}, {"RC_CHG_SERVICE", 0x46},
    {"RC_CHG_SUPER", 0x47}, {"RC_CHG_TER", 0x48}, {"RC_CHG_ANA", 0x49}, {"RC_CHG_BS", 0x4A},
    {"RC_CHG_CS", 0x4B}, {"RC_CHG_EPGPAGE", 0x4C}, {"RC_CHG_CATV", 0x4D},
    {"RC_POWER", 0x5A}, {"RC_POWER_ON", 0x5B}, {"RC_POWER_OFF", 0x5C}, {"RC_ECO", 0x5D},
    {"RC_MENU", 0x60}, {"RC_MENU2", 0x62}, {"RC_PROGINFO", 0x6A}, {"RC_EPG", 0x64},
    {"RC_CHINFO", 0x65}, {"RC_PROGLIST", 0x66}, {"RC_STOCKLIST", 0x67},
    {"RC_EPG_COUNTER", 0x68}, {"RC_STILL", 0x69}, {"RC_DISPLAY", 0x63}, {"RC_SLEEP", 0x6B},
    {"RC_GENRE", 0x6C}, {"RC_DATA", 0x70}, {"RC_BLUE", 0x71}, {"RC_RED", 0x72},
    {"RC_GREEN", 0x73}, {"RC_YELLOW", 0x74}, {"RC_INPUT_VIDEO1", 0x76},
    {"RC_INPUT_VIDEO2", 0x77}, {"RC_INPUT_VIDEO3", 0x78}, {"RC_INPUT_HDMI1", 0x79},
    {"RC_INPUT_HDMI2", 0x7A}, {"RC_INPUT_VGA", 0x7B}, {"RC_INPUT_PHOTO", 0x7C},
    {"RC_PLAY", 0x80}, {"RC_PAUSE", 0x81}, {"RC_STOP", 0x82}, {"RC_REC", 0x83},
    {"RC_RECSTOP", 0x84}, {"RC_FORWARD", 0x85}, {"RC_REWIND", 0x86},
    {"RC_FORWARD_SKIP", 0x87}, {"RC_REWIND_SKIP", 0x88},
    RC_NUM12("RC_A_", 0x191), RC_NUM12("RC_D_", 0x1A1), RC_NUM12("RC_BS_", 0x1B1),
    RC_NUM12("RC_CS_", 0x1C1),
    {"RC_JIG_RESET", 0x200}, {"RC_JIG_INSPECTION1", 0x201}, {"RC_JIG_INSPECTION2", 0x202},
    {"RC_JIG_INSPECTION3", 0x203}, {"RC_JIG_FORCE_PWRON", 0x204}, {"RC_JIG_FORCE_FULL", 0x205},
    {"RC_JIG_TRACKBAR_TGL", 0x206}, {"RC_JIG_INIT_PASS", 0x207}, {"RC_FACTORY", 0xF0},
    {"RC_FACTORY_INFO", 0x221}, {"RC_OSD_CONTRAST", 0x222}, {"RC_OSD_LANTEST", 0x223},
    {"RC_OSD_MODEMTEST", 0x224}, {"RC_OSD_FE_STATUS", 0x225}, {"RC_FACT_INITIALIZE", 0x226},
    {"RC_OSD_CALIBRATION", 0x228}, {"RC_HOTEL", 0x227}, {"RC_OSD_TREBLE", 0x229},
    {"RC_OSD_BASS", 0x22A}, {"RC_OSD_BALANCE", 0x22B}, {"RC_OSD_BRIGHTNESS", 0x22C},
    {"RC_OSD_COLOR_CHROMA", 0x22D}, {"RC_OSD_HUE", 0x22E},
    {"TBL_END", 0xFFFF},
};
#undef RC_NUM12
static_assert(sizeof(kVocabulary) / sizeof(kVocabulary[0]) == 155, "154 keys and the end row");

struct Pair {
    uint16_t code;
    uint16_t key;
};

// The built-in default table: only the closing pair, so every lookup finds no key.
const Pair kDefault[1] = {{0xFFFF, 0xFFFF}};

struct Tables {
    std::vector<Pair> main, sub;  // empty = the default table
    uint8_t format[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    char rc_type[20] = "illegal";
};
Tables g_tables;

const Pair* table_of(const std::vector<Pair>& t) { return t.empty() ? kDefault : t.data(); }

// One line's name and hexadecimal value; false for a skipped line.
bool parse_line(const std::string& line, std::string* name, std::string* value) {
    if (line.size() <= 2) return false;
    if (line.compare(0, 2, "//") == 0 || line[0] == ' ' || line[0] == '#') return false;
    char n[20] = {}, v[128] = {};
    int got = sscanf(line.c_str(), "%19s %127s", n, v);
    if (got < 1) return false;
    *name = n;
    *value = got == 2 ? v : "";
    return true;
}

// Reads a table file below the store root; false when it cannot be read.
bool read_table(const char* path, bool main_file, std::vector<Pair>* out) {
    int32_t h = pmo_mtd_file_open(path, PMO_MTD_FILE_READ);
    if (h < 0) {
        if (main_file) pmo_printf("ERR:Nothing[%s]\n", path);
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        int32_t r = pmo_mtd_file_read(h, buf, sizeof buf);
        if (r <= 0) break;
        text.append(buf, size_t(r));
        if (text.size() > (1u << 20)) break;
    }
    pmo_mtd_file_close(h);

    // Lines of at most 127 characters, each with its line end counted.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t stop = end == std::string::npos ? text.size() : end + 1;
        if (stop - pos > 127) stop = pos + 127;
        lines.push_back(text.substr(pos, stop - pos));
        pos = stop;
    }
    size_t counted = 0;
    std::string name, value;
    for (const auto& l : lines)
        if (parse_line(l, &name, &value)) counted++;
    SUBM_LOG(0x40, "%s() rc_num = %d\n", main_file ? "SubmicomManagerEvtUpIrTblInitialize"
                                                   : "SubmicomManagerEvtUpIrTblInitializeSub",
             int(counted));
    std::vector<Pair> t;
    t.reserve(counted + 1);
    uint16_t terminate = 0;
    static const char* const kFormatNames[6] = {"RC_USAGE",    "RC_FORMAT",  "RC_CUSTOM_L",
                                                "RC_CUSTOM_H", "RC_MACHINE", "RC_CUSTOM_SUB"};
    for (const auto& l : lines) {
        if (!parse_line(l, &name, &value)) continue;
        unsigned long v = strtoul(value.c_str(), nullptr, 16);
        SUBM_LOG(0x40, "rcname : %s\n", name.c_str());
        SUBM_LOG(0x40, "rccode : 0x%02X\n", unsigned(v & 0xFF));
        if (name == "RC_TYPE") {
            if (main_file) {
                snprintf(g_tables.rc_type, sizeof g_tables.rc_type, "%s", value.c_str());
                SUBM_LOG(0x01, "RC_TYPE : %s", g_tables.rc_type);
            }
            continue;
        }
        if (name == "RC_TERMINATE") {
            terminate = uint16_t(v & 0xFF);
            continue;
        }
        bool format_name = false;
        for (int i = 0; main_file && i < 6; i++) {
            if (name == kFormatNames[i]) {
                g_tables.format[i] = uint8_t(v);
                format_name = true;
            }
        }
        if (format_name) continue;
        uint16_t key = SubmicomIrKeyOfName(name.c_str());
        if (key != 0xFFFF) t.push_back({uint16_t(v & 0xFF), key});
    }
    t.push_back({terminate, 0xFFFF});
    if (main_file) {
        const uint8_t* f = g_tables.format;
        SUBM_LOG(0x04, "usage    : 0x%02X\n", f[0]);
        SUBM_LOG(0x04, "format   : 0x%02X\n", f[1]);
        SUBM_LOG(0x04, "custom_l : 0x%02X\n", f[2]);
        SUBM_LOG(0x04, "custom_h : 0x%02X\n", f[3]);
        SUBM_LOG(0x04, "machine  : 0x%02X\n", f[4]);
        SUBM_LOG(0x04, "sub      : 0x%02X\n", f[5]);
    }
    *out = std::move(t);
    return true;
}

uint16_t lookup(const Pair* t, uint8_t code) {
    for (; t->key != 0xFFFF; t++)
        if (t->code == code) return t->key;
    return 0xFFFF;
}

constexpr const char* kSubFile = "app/rc_code/drtpf_rccode_sub.rc";

const char* main_file_of(int32_t format) {
    switch (format) {
    case 0: return "app/rc_code/drtpf_rccode0.rc";
    case 6: return "app/rc_code/drtpf_rccode6.rc";
    default: return "app/rc_code/drtpf_rccode5.rc";
    }
}

void load_main_locked(const char* path) {
    std::vector<Pair> t;
    if (read_table(path, true, &t)) g_tables.main = std::move(t);
    else g_tables.main.clear();
}

void load_sub_locked() {
    std::vector<Pair> t;
    if (read_table(kSubFile, false, &t)) g_tables.sub = std::move(t);
    else g_tables.sub.clear();
}

}  // namespace

void ir_reset() {
    pthread_mutex_lock(&evtup_sem());
    g_tables = Tables{};
    pthread_mutex_unlock(&evtup_sem());
    g_rcFormat = 0;
}

}  // namespace submicom

using namespace submicom;

uint16_t SubmicomIrKeyOfName(const char* name) {
    for (const auto& r : kVocabulary) {
        if (r.key == 0xFFFF) break;
        if (std::strcmp(r.name, name) == 0) return r.key;
    }
    return 0xFFFF;
}

bool SubmicomIrIsVocabularyKey(uint16_t key) {
    for (const auto& r : kVocabulary) {
        if (r.key == 0xFFFF) break;
        if (r.key == key) return true;
    }
    return false;
}

void SubmicomManagerEvtUpIrTblReload(int32_t format) {
    pthread_mutex_lock(&evtup_sem());
    g_tables.main.clear();
    g_tables.sub.clear();
    load_main_locked(main_file_of(format));
    if (format != 0 && format != 5 && format != 6) load_sub_locked();
    pthread_mutex_unlock(&evtup_sem());
}

void SubmicomManagerEvtUpIrTblInitialize(const char* path) {
    pthread_mutex_lock(&evtup_sem());
    load_main_locked(path);
    pthread_mutex_unlock(&evtup_sem());
}

void SubmicomManagerEvtUpIrTblInitializeSub() {
    pthread_mutex_lock(&evtup_sem());
    load_sub_locked();
    pthread_mutex_unlock(&evtup_sem());
}

uint16_t SubmicomIrLookup(uint8_t code, uint8_t custom) {
    pthread_mutex_lock(&evtup_sem());
    SUBM_LOG(0x04, "ir chanre root\n");
    uint16_t key;
    const uint8_t* f = g_tables.format;
    if (f[0] == 1) {
        if (custom == f[2]) key = lookup(table_of(g_tables.main), code);
        else if (custom == f[5]) key = lookup(table_of(g_tables.sub), code);
        else key = 0xFFFF;
    } else {
        key = lookup(table_of(g_tables.main), code);
    }
    pthread_mutex_unlock(&evtup_sem());
    return key;
}

void SubmicomIrFormatBytes(uint8_t out[6]) {
    pthread_mutex_lock(&evtup_sem());
    std::memcpy(out, g_tables.format, 6);
    pthread_mutex_unlock(&evtup_sem());
}

int32_t SubmicomIrFormat() { return g_rcFormat.load(); }

void Submicom_SendEvent_IrFormat(uint32_t format) {
    struct Row {
        uint32_t protocol, word, extra;
    };
    static constexpr Row kRows[7] = {
        {0, 0x31675A02, 0},          {0, 0x02203DEE, 0}, {1, 0xF10E08EE, 0},
        {1, 0x778880EE, 0},          {1, 0x50AF17EE, 0x013E0000},
        {2, 0x80630FEE, 0x48D7},     {2, 0x718E4AEE, 0x5300},
    };
    uint8_t f = uint8_t(format & 0xFF);
    if (f > 6) return;
    _Submicom_sendEvent(M_SUBMICOM_REQUEST_IR_FORMAT, kRows[f].protocol, kRows[f].word,
                        kRows[f].extra, 0);
    if (f == 0 || f == 5 || f == 6) SubmicomManagerEvtUpIrTblReload(f);
    g_rcFormat = f;
}
