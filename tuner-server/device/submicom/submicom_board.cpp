// The start options as the sub-microcontroller stack reads them, and weak defaults of the
// models outside the model core: what this host answers until the owning model links its own
// definition.
#include "tuner-server/device/submicom/submicom_board.h"

#include <cstring>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/entry/start_options.h"

#define SUBM_WEAK __attribute__((weak))

// The start options as read by the host: fwup 0 or 1 when given, 2 (normal start) otherwise.
int32_t submicom_option_fwup_result() {
    return g_options.fwup == 0 || g_options.fwup == 1 ? g_options.fwup : -1;
}
uint32_t submicom_option_start_type() {
    return g_options.start > 0 ? static_cast<uint32_t>(g_options.start) : 0;
}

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
