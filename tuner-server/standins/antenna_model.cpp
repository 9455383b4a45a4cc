// stands in for: tuner-server/models/live/antenna_model.cpp
// The antenna model: LNB power accepted, no short circuit detected.
#include "tuner-server/device/submicom/submicom_board.h"

uint32_t DRTPF_Model_Antenna_SetLNBPower(uint32_t) { return 0; }
int32_t DRTPF_Model_Antenna_GetLNBShortDetected(int32_t* detected) {
    if (detected) *detected = 0;
    return 0;
}
