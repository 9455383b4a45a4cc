// Weak defaults of the neighbours' calls: what this host answers until the owning module
// links its own definition.
#include "tuner-server/device/submicom/submicom_board.h"

#include <cstring>

#include "tuner-server/device/submicom/submicom.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"

#define SUBM_WEAK __attribute__((weak))

namespace {
void not_support(const char* name) { pmo_printf("not support. %s()\n", name); }
const uint8_t g_zero_init_setting[4096] = {};
}  // namespace

SUBM_WEAK uint32_t DRTPF_PD_IO_SelfReset() {
    not_support(__func__);
    return 0;
}
SUBM_WEAK uint32_t DRTPF_PD_IO_WatchDog_Reset() { return 0; }
SUBM_WEAK uint32_t DRTPF_PD_IO_WatchDog_Stop() { return 0; }
SUBM_WEAK uint32_t DRTPF_PD_Input_GetSrcStatus(DRTPF_PD_InputSrcStatus_t* status) {
    not_support(__func__);
    if (status) status->signal = 0;
    return 0;
}
SUBM_WEAK uint32_t DRTPF_PD_Input_DoCalibrationForAnalogRGB() {
    not_support(__func__);
    return 0;
}
SUBM_WEAK uint32_t DRTPF_PD_Input_GetCalibrationForAnalogRGB(uint32_t, uint32_t* value) {
    not_support(__func__);
    if (value) *value = 0;
    return 0;
}
SUBM_WEAK uint32_t DRTPF_PD_Output_DrawPattern(uint32_t) {
    not_support(__func__);
    return 0;
}
SUBM_WEAK uint32_t DRTPF_PD_Output_DrawStop() {
    not_support(__func__);
    return 0;
}

SUBM_WEAK uint32_t DRTPF_PD_GetMainVersion(uint8_t out[5]) {
    if (out) std::memset(out, 0, 5);
    return 0;
}
SUBM_WEAK uint32_t DRTPF_PD_GetSubmicomVersion(uint8_t out[4]) {
    return DRTPF_Model_Subm_GetRev(out);
}
SUBM_WEAK uint32_t DRTPF_PD_GetProductInfoString(char* buf) {
    if (buf) std::strcpy(buf, "Unknown");
    return 0;
}
SUBM_WEAK uint32_t DRTPF_PD_Communication_GetMacAddress(uint8_t*) { return 0x80000001u; }
SUBM_WEAK uint32_t DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(uint32_t) { return 0; }
SUBM_WEAK uint32_t DRTPF_PD_InitSet_GetInitialSettingPointer(const uint8_t** out) {
    if (out) *out = g_zero_init_setting;
    return 0;
}

SUBM_WEAK int32_t submicom_option_fwup_result() { return -1; }
SUBM_WEAK uint32_t submicom_option_start_type() { return 0; }

SUBM_WEAK uint32_t DRTPF_Model_Recorder_GetStatus() { return 0; }
SUBM_WEAK uint32_t DRTPF_Model_Io_SetLedPatternCouse(uint32_t) { return 0; }
SUBM_WEAK uint32_t DRTPF_Model_Io_GetPCParameters(uint8_t out[4]) {
    if (out) std::memset(out, 0, 4);
    return 0;
}
SUBM_WEAK uint32_t DRTPF_Model_Io_GetPresetColorTemp(uint8_t, DRTPF_ColorTemp_t*, uint8_t*) {
    return 0x80000002u;
}
SUBM_WEAK uint32_t DRTPF_Model_Io_GetVideoParameters(uint8_t, uint8_t*) { return 0x8000003Fu; }
SUBM_WEAK uint32_t DRTPF_Model_Io_GetAudioParameters(uint8_t, uint8_t*) { return 0x8000003Fu; }
SUBM_WEAK uint32_t DRTPF_Model_Io_GetPresetColorTemp_FactOffset(uint8_t, DRTPF_ColorTemp_t* rec,
                                                                uint8_t) {
    if (rec) *rec = DRTPF_ColorTemp_t{};
    return 0;
}
SUBM_WEAK uint32_t DRTPF_Model_Io_SetPresetColorTemp_FactOffset(uint8_t, uint8_t, uint8_t, int16_t) {
    return 0;
}
SUBM_WEAK uint32_t DRTPF_Model_Io_GetPresetVideoNonlinear(uint32_t, uint32_t, uint8_t*, uint8_t*) {
    return 0x80000002u;
}
SUBM_WEAK uint32_t DRTPF_Model_Io_SetPresetNlContStep5_FactOffset(uint32_t, int8_t) { return 0; }
SUBM_WEAK uint32_t DRTPF_Io_Set_display_mode(uint32_t) { return 0; }
SUBM_WEAK uint32_t DRTPF_Model_Antenna_SetLNBPower(uint32_t) { return 0; }
SUBM_WEAK int32_t DRTPF_Model_Antenna_GetLNBShortDetected(int32_t* detected) {
    if (detected) *detected = 0;
    return 0;
}
SUBM_WEAK int32_t DRTPF_Model_DateTime_IsValidDate() {
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    return dt.year != 2000;
}
SUBM_WEAK uint32_t DRTPF_Model_Tuner_GetWatchUnitNo() { return 0; }
SUBM_WEAK uint32_t DRTPF_Model_Pref_GetData(uint32_t offset, void* buf, uint32_t len) {
    if (buf == nullptr || uint64_t(offset) + len >= 8187) {
        pmo_printf("Arg error\n");
        return 0x80000001u;
    }
    std::memset(buf, 0, len);
    return 0;
}
