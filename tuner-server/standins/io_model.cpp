// stands in for: tuner-server/models/live/io_model.cpp
// The Io model (presets, LED cause, display mode): this host's fixed answers.
#include <cstring>

#include "tuner-server/device/submicom/submicom_board.h"

uint32_t DRTPF_Model_Io_SetLedPatternCouse(uint32_t) { return 0; }
uint32_t DRTPF_Model_Io_GetPCParameters(uint8_t out[4]) {
    if (out) std::memset(out, 0, 4);
    return 0;
}
uint32_t DRTPF_Model_Io_GetPresetColorTemp(uint8_t, DRTPF_ColorTemp_t*, uint8_t*) {
    return 0x80000002u;
}
uint32_t DRTPF_Model_Io_GetVideoParameters(uint8_t, uint8_t*) { return 0x8000003Fu; }
uint32_t DRTPF_Model_Io_GetAudioParameters(uint8_t, uint8_t*) { return 0x8000003Fu; }
uint32_t DRTPF_Model_Io_GetPresetColorTemp_FactOffset(uint8_t, DRTPF_ColorTemp_t* rec, uint8_t) {
    if (rec) *rec = DRTPF_ColorTemp_t{};
    return 0;
}
uint32_t DRTPF_Model_Io_SetPresetColorTemp_FactOffset(uint8_t, uint8_t, uint8_t, int16_t) {
    return 0;
}
uint32_t DRTPF_Model_Io_GetPresetVideoNonlinear(uint32_t, uint32_t, uint8_t*, uint8_t*) {
    return 0x80000002u;
}
uint32_t DRTPF_Model_Io_SetPresetNlContStep5_FactOffset(uint32_t, int8_t) { return 0; }
uint32_t DRTPF_Io_Set_display_mode(uint32_t) { return 0; }
