// Board inputs and outputs; see io_main.h.
#include "tuner-server/device/services/io_main.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "tuner-server/device/av/pd_small.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/device/services/pd_neighbours.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr const char* kSrc = "io_main";

struct IoState {
    uint8_t pf_info[PD_INITSET_PFINFO_SIZE] = {};
    _pmo_stopwatch_t panel_timer{};
    uint32_t product_fwid = 0;
    uint32_t usb_switch_type = 0;
    int32_t video_source = 0;
    int32_t audio_source = 0;
    uint32_t video_mute = 1;
    int32_t panel[4] = {1366, 768, 0, 0};
    bool backlight_line = false;
    bool unmute_line = false;
};

std::mutex g_av_lock;  // the AV-control mutex
IoState g_io;
std::string g_sys_root;

#define IO_NOT_SUPPORT() pmo_printf("%s[%4d]: not support. %s()\n", kSrc, __LINE__, __func__)

// Video-mute trace, on while bit value 8 of the model level byte 148 is set.
#define IO_VMUTE(fmt, ...)                                                              \
    do {                                                                                \
        if (model_log_on(148, 0x08))                                                    \
            pmo_printf("%s [%4d] VMUTE:" fmt "\n", kSrc, __LINE__, ##__VA_ARGS__);      \
    } while (0)

bool emma_val_on() { return g_pd_log[PD_ID_EMMA_VAL] != 0; }

void power_on_lines(const char* what) {
    uint32_t ms = pmo_time_get_msec() + 1610;
    pmo_printf("****************************************\n");
    pmo_printf("* PowerOn -> %s : %2u.%03u[sec] *\n", what, ms / 1000, ms % 1000);
    pmo_printf("****************************************\n");
}

}  // namespace

// ---- Initialisation, sources and status -----------------------------------------------------

uint32_t DRTPF_PD_IO_Initialize(void) {
    DRTPF_PD_InitSet_GetPfInfo(g_io.pf_info);
    if (PD_WatchDog_Initialize() != 0) {
        pmo_printf("%s %d %s() : [Error] can't PD_WatchDog_Initialize()\n", kSrc, __LINE__, __func__);
    }
    uint32_t panel_time = 0;
    std::memcpy(&panel_time, g_io.pf_info + 20, sizeof panel_time);
    pmo_stopwatch_init(&g_io.panel_timer, static_cast<int32_t>(panel_time * 10));
    _initialize_minimum(nullptr);
    std::lock_guard<std::mutex> lock(g_av_lock);
    g_io.video_source = 0;
    g_io.audio_source = 0;
    return 0;
}

uint32_t DRTPF_PD_IO_Finalize(void) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    return 0;
}

void _initialize_minimum(uint32_t* out) {
    g_io.product_fwid = pd_initset_word(80);
    g_io.usb_switch_type = pd_initset_word(2856);
    if (out) *out = pd_initset_word(2744);
}

uint32_t DRTPF_PD_Input_SelectSrcVideo(int32_t source) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (source != g_io.video_source) {
        IO_NOT_SUPPORT();
        IO_VMUTE("TRUE");
        g_io.video_source = source;
    }
    return 0;
}

uint32_t DRTPF_PD_Input_SelectSrcAudio(int32_t source) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (source != g_io.audio_source) {
        IO_NOT_SUPPORT();
        g_io.audio_source = source;
    }
    return 0;
}

int32_t _io_ctrl_get_current_input_source(int32_t* video, int32_t* audio, int32_t* flag) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (video) *video = g_io.video_source;
    if (audio) *audio = g_io.audio_source;
    if (flag) *flag = 1;
    return g_io.audio_source;
}

uint32_t DRTPF_PD_Input_GetSrcStatus(DRTPF_PD_InputSrcStatus_t* status) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    IO_NOT_SUPPORT();
    if (status) status->signal = 0;
    return 0;
}

uint32_t DRTPF_PD_Input_GetCurrentStatus(DRTPF_PD_InputSrcStatus_t* status) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    IO_NOT_SUPPORT();
    if (status) status->signal = 0;
    return 0;
}

uint32_t DRTPF_PD_IO_ChangeEeTs(void* av_handle) {
    std::unique_lock<std::mutex> lock(g_av_lock);
    if (av_handle) {
        IO_VMUTE("TRUE");
        return 0;
    }
    IO_NOT_SUPPORT();
    IO_VMUTE("TRUE");
    lock.unlock();
    DRTPF_PD_InputSrcStatus_t status{};
    DRTPF_PD_Input_GetSrcStatus(&status);
    return 0;
}

uint32_t DRTPF_PD_Input_GetResetSwStatus(uint32_t* out) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (out) *out = 0;
    return 0;
}

#define IO_LOCKED_NOT_SUPPORT_0(decl)              \
    decl {                                         \
        std::lock_guard<std::mutex> lock(g_av_lock); \
        IO_NOT_SUPPORT();                          \
        return 0;                                  \
    }
IO_LOCKED_NOT_SUPPORT_0(uint32_t DRTPF_PD_Input_SetForceMono(uint32_t))
IO_LOCKED_NOT_SUPPORT_0(uint32_t DRTPF_PD_Input_NotifyAtvTurnerFreqChange(uint32_t))
IO_LOCKED_NOT_SUPPORT_0(uint32_t DRTPF_PD_IO_StartEeThrough(uint32_t))
IO_LOCKED_NOT_SUPPORT_0(uint32_t DRTPF_PD_IO_StopEeThrough(uint32_t))

void DRTPF_PD_Input_SetGetSrcStatusModeForAtvScan(void) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    IO_NOT_SUPPORT();
}
void DRTPF_PD_Input_GetHDMIStatus(void) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    IO_NOT_SUPPORT();
}

#define IO_LOCK_ONLY(decl, result)                 \
    decl {                                         \
        std::lock_guard<std::mutex> lock(g_av_lock); \
        return result;                             \
    }
IO_LOCK_ONLY(uint32_t DRTPF_PD_Input_SetDualMono(uint32_t), 0)
void DRTPF_PD_Input_SetTsSerialInputPinNum(uint32_t) {}

// ---- Outputs ----------------------------------------------------------------------------------

uint32_t DRTPF_PD_Output_SetVideoMute(uint32_t mute) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (mute == g_io.video_mute) {
        IO_VMUTE("fromIo mute but ignore");
        return 0;
    }
    IO_VMUTE("fromIo gl_video_mute=%d->mute=%d", g_io.video_mute, mute);
    if (mute == 0) {
        if (!g_io.unmute_line) {
            g_io.unmute_line = true;
            power_on_lines("VideoUnmute");
        }
        if (emma_val_on()) pmo_printf("%s[%4d]: Unmute! \n", kSrc, __LINE__);
    }
    g_io.video_mute = mute;
    return 0;
}

uint32_t DRTPF_PD_Output_SetPanelBackLight(uint32_t on) {
    if (on != 0 && !g_io.backlight_line) {
        g_io.backlight_line = true;
        power_on_lines("BackLightOn");
    }
    return 0;
}

void DRTPF_PD_Output_GetPanelBackLight(uint32_t* out) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (out) *out = 0;
}

void DRTPF_PD_Output_SetPanelSize(int32_t width, int32_t height, int32_t third, int32_t fourth) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    g_io.panel[0] = width;
    g_io.panel[1] = height;
    g_io.panel[2] = third;
    g_io.panel[3] = fourth;
}

void DRTPF_PD_Output_GetPanelSize(int32_t* width, int32_t* height, int32_t* third, int32_t* fourth) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    int32_t* out[4] = {width, height, third, fourth};
    for (int i = 0; i < 4; i++) {
        if (out[i]) *out[i] = g_io.panel[i];
    }
}

uint32_t DRTPF_PD_Output_SetPictureScaling(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                           int32_t f, int32_t g, int32_t h, int32_t k, int32_t m) {
    bool valid = static_cast<int64_t>(a) * b != 0 && c < d && e < f && g < h && k < m;
    if (valid) {
        std::lock_guard<std::mutex> lock(g_av_lock);
    } else if (emma_val_on()) {
        pmo_printf("%s[%4d]: wng : %s() bad range is set | %d, %d | %d, %d, %d, %d | \n", kSrc,
                   __LINE__, __func__, a, b, c, d, e, f);
        pmo_printf("%s[%4d]: %d, %d, %d, %d\n", kSrc, __LINE__, g, h, k, m);
    }
    return 0;
}

uint32_t DRTPF_PD_Output_SetPicturePosition(int32_t x_start, int32_t x_end, int32_t y_start,
                                            int32_t y_end) {
    if (x_start == 0 && x_end == 0 && y_start == 0 && y_end == 0) {
        x_end = 1919;
        y_end = 1079;
    }
    if (x_start < x_end && y_start < y_end) {
        std::lock_guard<std::mutex> lock(g_av_lock);
    } else if (emma_val_on()) {
        pmo_printf("%s[%4d]: wng : %s() bad range is set %d, %d, %d, %d\n", kSrc, __LINE__,
                   __func__, x_start, x_end, y_start, y_end);
    }
    return 0;
}

void DRTPF_PD_Output_GetRealPicturePosition(int32_t* x_start, int32_t* x_end, int32_t* y_start,
                                            int32_t* y_end) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (x_start) *x_start = 0;
    if (x_end) *x_end = 1920;
    if (y_start) *y_start = 0;
    if (y_end) *y_end = 1080;
}

uint32_t DRTPF_PD_Output_FreezePicture(uint32_t) {
    IO_NOT_SUPPORT();
    return PD_RET_NOT_NOW;
}

uint32_t DRTPF_PD_Output_SetUSBportPower(uint32_t on) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    if (g_io.usb_switch_type == 1) {
        pmo_task_delay(1);
        if (on != 0) pmo_task_delay(2);
    }
    return 0;
}

void DRTPF_PD_Output_SelUSBPowerCircuitType_DBG(uint32_t type) {
    pmo_printf("%s %d %s(). circuitType = %d\n", kSrc, __LINE__, __func__, static_cast<int>(type));
    if (type == 1 || type == 2) {
        uint8_t block[PD_INITSET_SIZE];
        DRTPF_PD_InitSet_GetInitialSetting(block);
        uint32_t value = type == 1 ? 0 : 1;
        std::memcpy(block + 2856, &value, sizeof value);
        DRTPF_PD_InitSet_SetInitialSetting(block);
        DRTPF_PD_InitSet_Save();
        return;
    }
    pmo_printf("usage:\n");
    pmo_printf("    -> selusbpower [circuitType]\n");
    pmo_printf("          circuitType = 1 : 1-lineControl(for SR0), \n");
    pmo_printf("                        2 : 2-lineControl(for SR1 and later)\n");
}

uint32_t DRTPF_PD_Output_SetStartUpLogoDisplay(uint32_t) {
    if (g_pd_log[PD_ID_IO_CONTROLLER] != 0) pmo_printf("io_main [%4d]: not support. %s()\n", __LINE__, __func__);
    return 0;
}
uint32_t DRTPF_PD_Output_DrawColour(uint32_t) {
    if (g_pd_log[PD_ID_IO_CONTROLLER] != 0) pmo_printf("io_main [%4d]: not support. %s()\n", __LINE__, __func__);
    return 0;
}
uint32_t DRTPF_PD_Output_DrawPattern(uint32_t) {
    IO_NOT_SUPPORT();
    return 0;
}
uint32_t DRTPF_PD_Output_DrawStop() {
    IO_NOT_SUPPORT();
    return 0;
}
uint32_t DRTPF_PD_Output_SwitchTsOutPath(void) { return PD_RET_FAILURE; }

IO_LOCK_ONLY(uint32_t DRTPF_PD_Output_SetLEDPattern(uint32_t), 0)
IO_LOCK_ONLY(uint32_t DRTPF_PD_Output_IsUSBOverCurrent(uint32_t*), 0)
IO_LOCK_ONLY(uint32_t DRTPF_PD_Output_SetWiFiUSBportPower(uint32_t), 0)
void DRTPF_PD_Output_SetLEDPattern_DBG(void) { std::lock_guard<std::mutex> lock(g_av_lock); }

uint32_t DRTPF_PD_Output_EnableLVDS(uint32_t) { return 0; }
uint32_t DRTPF_PD_PanelControll(uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_ConnectAudio(uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_SetAudioVolume(uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_SetAudioBalance(uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_SetAudioBassTreble(uint32_t, uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_SetAudioTypeHeadphone(uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_SetAudioSurround(uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_SetTsSpdifCopyLevel(uint32_t) { return 0; }
uint32_t DRTPF_PD_Output_SetTsSpdifAacBitstream(uint32_t) { return 0; }
void DRTPF_PD_Output_SetAudioSpeakerAmpPowerOn(uint32_t) {}
void DRTPF_PD_Output_SetAudioFsForTs(uint32_t) {}
void DRTPF_PD_Output_SetAudioChannelNumForTs(uint32_t) {}
void DRTPF_PD_Output_SetTsSpdifAacBitstreamRunning(uint32_t) {}
void DRTPF_PD_Output_Reset3DNR_4_CVBS_YC(void) {}

void DRTPF_PD_Output_EnableVssw(uint32_t) { IO_NOT_SUPPORT(); }
void DRTPF_PD_Input_ResetCalibrationForDterminal(void) { IO_NOT_SUPPORT(); }
uint32_t DRTPF_PD_Input_GetCalibrationForAnalogRGB(uint32_t, uint32_t*) {
    IO_NOT_SUPPORT();
    return 0;
}
void DRTPF_PD_Input_SetHsyncThresholdForDTerminal(uint32_t) { IO_NOT_SUPPORT(); }
void DRTPF_PD_Input_GetHsyncThresholdForDTerminal(uint32_t*) { IO_NOT_SUPPORT(); }
void DRTPF_PD_Input_ResetHsyncThresholdForDTerminal(void) { IO_NOT_SUPPORT(); }
void DRTPF_PD_Input_GetPCSignalInfo(void*) { IO_NOT_SUPPORT(); }
uint32_t DRTPF_PD_Input_DoCalibrationForDterminal(void) {
    IO_NOT_SUPPORT();
    return 0;
}
uint32_t DRTPF_PD_Input_DoCalibrationForAnalogRGB() {
    IO_NOT_SUPPORT();
    return 0;
}
uint32_t DRTPF_PD_Input_SetAdjustIFVCOMode(void) {
    IO_NOT_SUPPORT();
    return 0;
}
void DRTPF_PD_Input_GetCalibrationForDterminal(uint32_t, uint32_t* a, uint32_t* b, uint32_t* c) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
    IO_NOT_SUPPORT();
}

// ---- Buses, watchdog, reset and temperature ---------------------------------------------------

// No bus on this host; the self tests rely on the reads failing.
uint32_t _io_ctrl_gpio_read(uint32_t, uint32_t*) { return PD_RET_FAILURE; }
uint32_t _io_ctrl_i2c_write(uint32_t, uint32_t, uint32_t, uint8_t) { return PD_RET_FAILURE; }
uint32_t _io_ctrl_i2c_read(uint32_t, uint32_t, uint32_t, uint8_t*) { return PD_RET_FAILURE; }
uint32_t _io_ctrl_i2c_read_regs(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) {
    return PD_RET_FAILURE;
}
uint32_t DRTPF_PD_IO_I2C_Read_ForPD(uint32_t, uint32_t, uint32_t, uint8_t*) { return PD_RET_FAILURE; }
uint32_t DRTPF_PD_IO_I2C_Write_ForPD(uint32_t, uint32_t, uint32_t, uint8_t) { return PD_RET_FAILURE; }
uint32_t _io_ctrl_mem_read(uint32_t, uint32_t*) { return PD_RET_FAILURE; }
IO_LOCK_ONLY(uint32_t DRTPF_PD_IO_GPIO_READ_ForPD(uint32_t, uint32_t*), PD_RET_FAILURE)
IO_LOCK_ONLY(uint32_t DRTPF_PD_IO_GPIO_WRITE_ForPD(uint32_t, uint32_t), 0)
uint32_t _io_ctrl_gpio_write(uint32_t, uint32_t) { return 0; }
uint32_t _io_ctrl_mem_write(uint32_t, uint32_t) { return 0; }
uint32_t _io_ctrl_kernel_malloc(uint32_t) { return 0; }
void _io_ctrl_kernel_free(uint32_t) {}
void _io_ctrl_gpio_write_dbg(uint32_t, uint32_t) {}
void _io_ctrl_i2c_write_dbg(uint32_t, uint32_t, uint32_t, uint32_t) {}
void _io_ctrl_i2c_write_extention_dbg(uint32_t, uint32_t, uint32_t, uint32_t) {}
void _io_ctrl_i2c_read_dbg(uint32_t, uint32_t, uint32_t) {}
void _io_ctrl_gpio_read_dbg(uint32_t) { pmo_printf("err : Can't get GPIO Level\n"); }

void _io_ctrl_mem_write_dbg(uint32_t address, uint32_t value) {
    if (address % 4 != 0) pmo_printf("0x%08x 0x%08x\n", address & ~3u, value);
}

void _io_ctrl_mem_read_dbg(uint32_t address) { pmo_printf("0x%08x 0x%08x\n", address & ~3u, 0u); }

uint32_t DRTPF_PD_IO_WatchDog_Start(void) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    return static_cast<uint32_t>(PD_WatchDog_Start());
}
uint32_t DRTPF_PD_IO_WatchDog_Reset() {
    std::lock_guard<std::mutex> lock(g_av_lock);
    return static_cast<uint32_t>(PD_WatchDog_Reset());
}
uint32_t DRTPF_PD_IO_WatchDog_Stop() {
    std::lock_guard<std::mutex> lock(g_av_lock);
    return static_cast<uint32_t>(PD_WatchDog_Stop());
}

uint32_t DRTPF_PD_IO_SelfReset() {
    _initialize_minimum(nullptr);
    pmo_printf("%s[%4d]: not implemented self reset\n", kSrc, __LINE__);
    pmo_printf("\n");
    pmo_printf("################################\n");
    pmo_printf("## Please, Push Reset Button! ##\n");
    pmo_printf("################################\n");
    pmo_task_delay(3000);
    return static_cast<uint32_t>(bltin_quit());
}

uint32_t DRTPF_PD_GetChipTemperature(int32_t* out) {
    if (!out) return PD_RET_BAD_ARG;
    std::string path = g_sys_root + "/sys/class/thermal/thermal_zone0/temp";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return PD_RET_FAILURE;
    int value = 0;
    int n = std::fscanf(f, "%d", &value);
    std::fclose(f);
    if (n != 1) return PD_RET_FAILURE;
    *out = value;
    return 0;
}

void DRTPF_PD_IO_SetSysRoot(const char* root) { g_sys_root = root ? root : ""; }

void DRTPF_PD_IO_ResetForTests(void) {
    std::lock_guard<std::mutex> lock(g_av_lock);
    g_io = IoState{};
    g_sys_root.clear();
}
