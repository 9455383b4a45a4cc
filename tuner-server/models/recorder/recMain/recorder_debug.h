// The recording side's rows of the debug shell: the recorder model's, the recorded-stream
// output's, the thumbnail builder's and the reservation scheduler's commands.
#pragma once

#include <cstdint>

#include "tuner-server/runtime/core/pmo_time.h"

int32_t DbgSh_RegisterRecorderRows();

// A debug time argument: "year/month/day_hour:minute" or "hour:minute" of today (seconds 0)
// as runtime time; false for any other form.
bool RecDebug_ParseTime(const char* text, pmo_time_t* out);

// Prints where a title's stream data lies on the volume (`first` sector, `count` sectors, the
// last holding `last_bytes`) and the four lines that copy it off the raw disk; false, printing
// nothing, for a position that holds no data.
bool RecDebug_PrintTtsDataSectors(uint32_t first, uint32_t count, uint32_t last_bytes);

// One-touch recording for the console: the watched service now, without a programme.
uint32_t DRTPF_Model_Recorder_StartOtrForDbg();
// The scheduler's debug option that keeps a one-touch recording going without limit.
void DRTPF_Model_Recorder_EnableInfiniteOtr_DBG(bool on);
bool DRTPF_Model_Recorder_IsEnableInfiniteOtr_DBG();
