// stands in for: tuner-server/models/live/tuner_manager.cpp
// The tuner manager: the watching unit is always unit 0.
#include "tuner-server/device/submicom/submicom_board.h"

uint32_t DRTPF_Model_Tuner_GetWatchUnitNo() { return 0; }
