#include "tuner-server/events/init_setting.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "tuner-server/events/console_pause.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/macpd/macpd_host.h"

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'X', ' '};

struct InitSet {
    alignas(4) uint8_t block[kInitSetSize] = {};
    _pmo_rwl_t lock{};
};
InitSet g_init;

// Makes the block's lock once per process: Initialize calls it first, and an entry point
// reached before Initialize finds the same lock. The one-time initialisation is thread-safe,
// so two first callers never both make it, and the lock is never made again while in use.
void ensure_lock() {
    static const bool made = (pmo_rwl_init(&g_init.lock), true);
    (void)made;
}

void put(uint32_t offset, uint32_t value) { std::memcpy(g_init.block + offset, &value, 4); }
uint32_t word(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, g_init.block + offset, 4);
    return v;
}
// Consecutive words from `offset`.
void put_words(uint32_t offset, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) {
        put(offset, v);
        offset += 4;
    }
}
void put_repeat(uint32_t offset, int count, uint32_t value) {
    for (int i = 0; i < count; ++i) put(offset + 4 * uint32_t(i), value);
}

void write_defaults() {
    std::memset(g_init.block, 0, sizeof g_init.block);
    // Platform half.
    put(12, 1);   // panelSize
    put(56, 1);   // lvdsFormat
    put(80, 4);   // resourcePath
    put(84, 40);  // maker id
    std::memcpy(g_init.block + 96, "NTX-M100", 9);
    std::memcpy(g_init.block + 160, "NOT USE A PANEL", 16);
    put_words(224, {5, 48, 41, 10000, 39000, 45, 30, 30, 20, 500, 2000, 10000, 39000});
    put(476, 1);  // validFeConfig
    put(480, 9);  // selectDemod1
    put(488, 18); // selectTuner1
    put_words(512, {2, 3, 1, 1, 1});  // use_demod_model .. use_ofdm
    // Initial-value half.
    put_words(2052, {7, 7, 7, 7, 7, 7, 3, 1, 7, 7, 7, 6, 3, 3, 3, 3});  // displayMode_HD
    put_repeat(2116, 16, 1);                                            // displayMode_SD
    put(2244 + 4 * 11, 11);                                             // set_displayObjectMode
    put_repeat(2308, 16, 1);                                            // video_auto_wide
    put(2308 + 4 * 11, 0);
    put(2384, 1);  // enableQuickStart
    put_repeat(2388, 4, 2);  // hdmiNativeFormat
    put_words(2404, {1, 1, 1, 0, 1, 3, 0, 1});  // beep .. mylinePlus
    put(2468, 2);  // initialization_getIP
    put_words(2476, {1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1});  // video_dynamic_gamma
    put_words(2540, {1, 0, 1, 0, 5, 2, 0, 0, 7});  // hdmiLineNum .. videncMainOutputFormat
    put_words(2576, {40, 40, 1366, 1500, 0, 5, 45, 768, 825, 1});  // h*, v*, clockRate
    put_words(2632, {1, 1, 0, 1, 21, 1, 94, 189, 1, 0, 0, 0, 0, 0, 6, 0, 2, 2, 1, 0, 255});
    put_words(2720, {0, 0, 0, 1, 0, 1, 156, 56, 1, 1, 7, 1, 53, 53, 68, 68, 3});
    put(2800, 255);  // selSoundMultiplex
    put_words(2804, {1500, 3000, 2500, 5000, 2500, 10000, 5000});  // slide show
    put_words(2836, {1, 1, 2103829, 0, 1});  // invSpeakerLR .. antenaLna
    put(2864, 1);   // selTessimClosedGOP
    put(2888, 1);   // enableRecordingLivePlay
    put_words(2896, {1, 1, 2});  // usbPortPathForServiceMan, ForWLAN, selTessimPwrCtrl
    put(2912, 2);   // selLedLightGroup
}

bool record_valid(const InitSetRecord& r) {
    return std::memcmp(r.magic, kMagic, 4) == 0 && std::memcmp(r.magic_end, kMagic, 4) == 0;
}

uint32_t save_record(const uint8_t* block) {
    static InitSetRecord record;  // 4 KiB: kept off the caller's stack; guarded by the lock
    std::memcpy(record.magic, kMagic, 4);
    std::memcpy(record.block, block, kInitSetSize);
    std::memset(record.zero, 0, sizeof record.zero);
    std::memcpy(record.magic_end, kMagic, 4);
    return MacPD_SaveData(kInitSetSavedName, &record, sizeof record) ? 0 : DRTPF_ERR_DEPENDENCY;
}

// The overwrite table: initial-setting offset, preference offset, size.
struct Overwrite {
    uint16_t from, to;
    uint8_t size;
};
struct OverwriteTable {
    Overwrite e[112];
    int n = 0;
    constexpr void add(uint16_t from, uint16_t to, uint8_t size = 1) { e[n++] = {from, to, size}; }
};
constexpr OverwriteTable make_table() {
    OverwriteTable t{};
    t.add(2048, 2049);
    for (uint16_t i = 0; i < 16; ++i) t.add(2052 + 4 * i, 1792 + i);
    for (uint16_t i = 0; i < 16; ++i) t.add(2116 + 4 * i, 1808 + i);
    for (uint16_t i = 0; i < 16; ++i) t.add(2180 + 4 * i, 853 + 20 * i);
    for (uint16_t i = 0; i < 16; ++i) t.add(2244 + 4 * i, 800 + i);
    for (uint16_t i = 0; i < 16; ++i) t.add(2308 + 4 * i, 852 + 20 * i);
    t.add(2372, 2312);
    t.add(2376, 2314);
    t.add(2380, 2323);
    for (uint16_t i = 0; i < 4; ++i) t.add(2388 + 4 * i, 1827 + i);
    t.add(2404, 2578);
    t.add(2408, 2573);
    t.add(2412, 2048);
    t.add(2416, 2574);
    t.add(2420, 2577);
    for (uint16_t i = 0; i < 16; ++i) t.add(2476 + 4 * i, 851 + 20 * i);
    t.add(2756, 3585);
    t.add(2852, 3322);
    t.add(2876, 3355, 4);
    return t;
}
constexpr OverwriteTable kOverwrite = make_table();
static_assert(kOverwrite.n == 112);

}  // namespace

extern "C" {

uint32_t DRTPF_PD_InitSet_Initialize(void) {
    ensure_lock();
    pmo_rwl_write_lock(&g_init.lock);
    uint32_t length = 0;
    bool loaded = false;
    if (MacPD_isExistSavedData(kInitSetSavedName, &length) && length == kInitSetRecordSize) {
        static InitSetRecord record;
        uint32_t got = 0;
        MacPD_LoadData(kInitSetSavedName, &record, sizeof record, &got);
        if (got == kInitSetRecordSize && record_valid(record)) {
            std::memcpy(g_init.block, record.block, kInitSetSize);
            loaded = true;
        }
    }
    // No record, or one of another length or without its magics: the defaults.
    if (!loaded) write_defaults();
    pmo_rwl_write_unlock(&g_init.lock);
    return 0;
}

uint32_t DRTPF_PD_InitSet_InitInstance(void) {
    ensure_lock();
    pmo_rwl_write_lock(&g_init.lock);
    write_defaults();
    pmo_rwl_write_unlock(&g_init.lock);
    return 0;
}

uint32_t DRTPF_PD_InitSet_Save(void) {
    ensure_lock();
    pmo_rwl_write_lock(&g_init.lock);
    const uint32_t r = save_record(g_init.block);
    pmo_rwl_write_unlock(&g_init.lock);
    if (r != 0) pmo_printf("DRTPF_PD_InitSet_Save: save of %s failed\n", kInitSetSavedName);
    return r;
}

uint32_t DRTPF_PD_InitSet_GetInitialSettingPointer(const uint8_t** out) {
    if (!out) return DRTPF_ERR_BAD_ARGUMENT;
    ensure_lock();
    pmo_rwl_read_lock(&g_init.lock);
    *out = g_init.block;
    pmo_rwl_read_unlock(&g_init.lock);
    return 0;
}

void DRTPF_PD_InitSet_GetInitialSetting(uint8_t* dst) {
    if (!dst) return;
    ensure_lock();
    pmo_rwl_read_lock(&g_init.lock);
    std::memcpy(dst, g_init.block, kInitSetSize);
    pmo_rwl_read_unlock(&g_init.lock);
}

void DRTPF_PD_InitSet_GetPfInfo(uint8_t* dst) {
    if (!dst) return;
    ensure_lock();
    pmo_rwl_read_lock(&g_init.lock);
    std::memcpy(dst, g_init.block, kInitSetPfInfoSize);
    pmo_rwl_read_unlock(&g_init.lock);
}

void DRTPF_PD_InitSet_SetInitialSetting(const uint8_t* src) {
    if (!src) return;
    ensure_lock();
    pmo_rwl_write_lock(&g_init.lock);
    std::memcpy(g_init.block, src, kInitSetSize);
    pmo_rwl_write_unlock(&g_init.lock);
}

void DRTPF_PD_InitSet_SetPfInfo(const uint8_t* src) {
    if (!src) return;
    ensure_lock();
    pmo_rwl_write_lock(&g_init.lock);
    std::memcpy(g_init.block, src, kInitSetPfInfoSize);
    pmo_rwl_write_unlock(&g_init.lock);
}

void DRTPF_PD_InitSet_WriteLock(void) {
    ensure_lock();
    pmo_rwl_write_lock(&g_init.lock);
}

void DRTPF_PD_InitSet_WriteUnlock(void) { pmo_rwl_write_unlock(&g_init.lock); }

uint32_t DRTPF_PD_InitSet_OverWrite_Preference(uint8_t* pref) {
    if (!pref) return DRTPF_ERR_BAD_ARGUMENT;
    // Read without the initial-setting lock: the block changes only rarely, after start-up.
    for (int i = 0; i < kOverwrite.n; ++i) {
        const Overwrite& o = kOverwrite.e[i];
        std::memcpy(pref + o.to, g_init.block + o.from, o.size);  // size 1: the low byte
    }
    const uint32_t fastboot = word(kInitSetEnableQuickStart) != 0 ? 0x00FFFFFFu : 0u;
    std::memcpy(pref + 2308, &fastboot, 4);
    return 0;
}

uint32_t DRTPF_PD_InitSet_OverWrite_HotelMode(void) { return 0; }
uint32_t DRTPF_PD_InitSet_OverWrite_IoPreset(uint32_t) { return 0; }

}  // extern "C"

const uint8_t* DRTPF_PD_InitSet_Block(void) {
    const uint8_t* p = nullptr;
    DRTPF_PD_InitSet_GetInitialSettingPointer(&p);
    return p;
}

void show_init_set(void) {
    ensure_lock();
    static uint8_t copy[kInitSetSize];
    pmo_rwl_read_lock(&g_init.lock);
    std::memcpy(copy, g_init.block, sizeof copy);
    pmo_rwl_read_unlock(&g_init.lock);
    auto w = [&](uint32_t off) {
        uint32_t v;
        std::memcpy(&v, copy + off, 4);
        return v;
    };
    auto line = [&](const char* name, uint32_t off, int words = 1) {
        std::string text;
        char buf[16];
        for (int i = 0; i < words; ++i) {
            std::snprintf(buf, sizeof buf, i ? " %x" : "%x", w(off + 4 * uint32_t(i)));
            text += buf;
        }
        pmo_printf("%s = %s\n", name, text.c_str());
    };
    auto bytes20 = [&](const char* name, uint32_t off) {
        for (int row = 0; row < 5; ++row) {
            std::string text;
            char buf[8];
            for (int i = 0; i < 20; ++i) {
                std::snprintf(buf, sizeof buf, i ? " %x" : "%x", copy[off + 20 * row + i]);
                text += buf;
            }
            pmo_printf("%s = %s\n", name, text.c_str());
            if (row == 2 && off == 276) model_console_pause();
        }
    };
    line("pfInfo.rcFormat", 0);
    line("pfInfo.swPos", 4);
    line("pfInfo.startupLogoOn", 8);
    line("pfInfo.panelSize", 12);
    line("pfInfo.panelTiming", 16, 8);
    line("pfInfo.d_termHsyncThresholdPlus", 48);
    line("pfInfo.d_termHsyncThresholdAbs", 52);
    line("pfInfo.lvdsFormat", 56);
    line("pfInfo.pdlog", 60);
    line("pfInfo.modellog", 64);
    line("pfInfo.viewlog", 68);
    line("pfInfo.ddlog", 72);
    line("pfInfo.alllog", 76);
    line("pfInfo.resourcePath", 80);
    static const char* const kThresholds[] = {
        "pfInfo.timeHierarchy", "pfInfo.levelHierarchy", "pfInfo.levelNothing",
        "pfInfo.berHierarchy",  "pfInfo.berNothing",     "pfInfo.satLevelUp2High",
        "pfInfo.satLevelDn2Low", "pfInfo.satLevelUp2Low", "pfInfo.satLevelDn2NG",
        "pfInfo.satBerUp2High", "pfInfo.satBerDn2Low",   "pfInfo.satBerUp2Low",
        "pfInfo.satBerDn2NG"};
    for (int i = 0; i < 13; ++i) line(kThresholds[i], 224 + 4 * uint32_t(i));
    bytes20("pfInfo.pdlogEach", 276);
    bytes20("pfInfo.modellogEach", 376);
    static const char* const kFrontEnd[] = {
        "pfInfo.validFeConfig", "pfInfo.selectDemod1", "pfInfo.selectDemod2",
        "pfInfo.selectTuner1",  "pfInfo.selectTuner2", "pfInfo.selectTuner3",
        "pfInfo.selectTuner4",  "pfInfo.TS0Config",    "pfInfo.TS1Config",
        "pfInfo.use_demod_model", "pfInfo.use_output_ts", "pfInfo.i2c_port",
        "pfInfo.use_psk",       "pfInfo.use_ofdm",     "pfInfo.reserved"};
    for (int i = 0; i < 15; ++i) line(kFrontEnd[i], 476 + 4 * uint32_t(i));
    struct Field {
        const char* name;
        uint32_t off;
        int words;
    };
    static const Field kFields[] = {
        {"audio_surround", 2048, 1}, {"displayMode_HD", 2052, 16}, {"displayMode_SD", 2116, 16},
        {"video_film_mode", 2180, 16}, {"set_displayObjectMode", 2244, 16},
        {"video_auto_wide", 2308, 16}, {"other_electric_power", 2372, 1},
        {"other_autoOff_nosignal", 2376, 1}, {"other_autoOff_noOperation", 2380, 1},
        {"enableQuickStart", 2384, 1}, {"hdmiNativeFormat", 2388, 4},
        {"initialization_beep", 2404, 1}, {"download_permission", 2408, 1},
        {"audio_digital_output", 2412, 1}, {"parental_level", 2416, 1},
        {"antenna_electrity_power", 2420, 1}, {"lineType", 2424, 1}, {"numberDisplay", 2428, 1},
        {"mylinePlus", 2432, 1}, {"carrierPhoneNo", 2436, 8}, {"initialization_getIP", 2468, 1},
        {"initialization_proxy_enabled", 2472, 1}, {"video_dynamic_gamma", 2476, 16},
        {"hdmiLineNum", 2540, 1}, {"modelSelect", 2544, 1}, {"sydfmd1_0", 2548, 1},
        {"grgain2_0", 2552, 1}, {"gripklv6_4", 2556, 1}, {"gropklv2_0", 2560, 1},
        {"groff6", 2564, 1}, {"useVIDENC_SetOutputDetailFormat", 2568, 1},
        {"videncMainOutputFormat", 2572, 1}, {"hSync", 2576, 1}, {"hBack", 2580, 1},
        {"hActive", 2584, 1}, {"hTotal", 2588, 1}, {"vStart", 2592, 1}, {"vSync", 2596, 1},
        {"vBack", 2600, 1}, {"vActive", 2604, 1}, {"vTotal", 2608, 1}, {"clockRate", 2612, 1},
        {"ipSel", 2616, 1}, {"hsoPol", 2620, 1}, {"vsoPol", 2624, 1}, {"srcSel", 2628, 1},
        {"openLdi", 2632, 1}, {"psMode", 2636, 1}, {"dualEnable", 2640, 1}, {"hdsetM1", 2644, 1},
        {"hdsetN1", 2648, 1}, {"hdsetP1", 2652, 1}, {"ussetM2", 2656, 1}, {"ussetN2", 2660, 1},
        {"ussetP2", 2664, 1}, {"ussetDiv2", 2668, 1}, {"ussetPc2", 2672, 1},
        {"ussetAdj2", 2676, 1}, {"ussetMdl2", 2680, 1}, {"ussetS2", 2684, 1},
        {"lvdssetN3", 2688, 1}, {"lvdssetPa3", 2692, 1}, {"lvdssetLvdsinSel", 2696, 1},
        {"lvdssetDmclkSel", 2700, 1}, {"adcAdj", 2704, 1}, {"selModem", 2708, 1},
        {"selSoundAmp", 2712, 1}, {"isCoupledHpSpeaker", 2716, 1}, {"disableExtInput1", 2720, 1},
        {"disableDcon", 2724, 1}, {"isCoupledD_ExtInput1", 2728, 1},
        {"disableExtInput2", 2732, 1}, {"disableScon", 2736, 1},
        {"isCoupledS_ExtInput2", 2740, 1}, {"pwmFrequency", 2744, 1}, {"submTMHMD0", 2748, 1},
        {"isCoupledD_ExtInput1Sound", 2752, 1}, {"epgFontSize", 2756, 1},
        {"wbAdjInputSource", 2760, 1}, {"useSTA333WDetail", 2764, 1}, {"C1vol", 2768, 1},
        {"C2vol", 2772, 1}, {"C1PS", 2776, 1}, {"C2PS", 2780, 1}, {"selAudioDac", 2784, 1},
        {"isCoupledD_ExtInput2Sound", 2788, 1}, {"pwrLedCtrlFunction", 2792, 1},
        {"pwrLedCtrlDefault", 2796, 1}, {"selSoundMultiplex", 2800, 1},
        {"photo_slideshow_fade_fast", 2804, 1}, {"photo_slideshow_display_fast", 2808, 1},
        {"photo_slideshow_fade_normal", 2812, 1}, {"photo_slideshow_display_normal", 2816, 1},
        {"photo_slideshow_fade_slow", 2820, 1}, {"photo_slideshow_display_slow", 2824, 1},
        {"photo_slideshow_wait_decode", 2828, 1}, {"disableEther", 2832, 1},
        {"invSpeakerLR", 2836, 1}, {"useHDMI1atSingleHDMI", 2840, 1},
        {"enableInfiniteOTR", 2848, 1}, {"antenaLna", 2852, 1},
        {"selUSBhighsideSwitchPwrCtrl", 2856, 1}, {"selParentalControlMethod", 2860, 1},
        {"selTessimClosedGOP", 2864, 1}, {"selectServiceList", 2868, 1},
        {"selectServiceListBySharedEvent", 2872, 1}, {"defaultRecQuality", 2876, 1},
        {"wifiAutoModeType", 2880, 1}, {"enableAutoIP", 2884, 1},
        {"enableRecordingLivePlay", 2888, 1}, {"usbPortPathForHDD", 2892, 1},
        {"usbPortPathForServiceMan", 2896, 1}, {"usbPortPathForWLAN", 2900, 1},
        {"selTessimPwrCtrl", 2904, 1}, {"selLedLightGroup", 2912, 1},
        {"isCoupledHDDUsbPortWithTABPort", 2916, 1}, {"reserved", 2920, 1},
    };
    for (const Field& f : kFields) {
        line(f.name, f.off, f.words);
        if (f.off == 2472 || f.off == 2652 || f.off == 2772) model_console_pause();
    }
}

uint32_t init_set_write_nor(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        pmo_printf("can't open '%s'\n", path ? path : "");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    static uint8_t block[kInitSetSize + 1];
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (size != long(kInitSetSize)) {
        std::fclose(f);
        pmo_printf("invalid file ('%s') expected size is %u byte\n", path, kInitSetSize);
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    const size_t n = std::fread(block, 1, kInitSetSize, f);
    std::fclose(f);
    if (n < kInitSetSize) {
        pmo_printf("fread failed\n");
        return DRTPF_ERR_BAD_ARGUMENT;
    }
    ensure_lock();
    pmo_rwl_write_lock(&g_init.lock);
    const uint32_t r = save_record(block);
    pmo_rwl_write_unlock(&g_init.lock);
    return r;
}

void init_set_read_nor(void) { pmo_printf("_io_ctrl_read_nor_data failed\n"); }
