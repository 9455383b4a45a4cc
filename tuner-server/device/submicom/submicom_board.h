// What the sub-microcontroller stack calls of its neighbours that are not part of it: start
// options (read from the host's g_options) and the models outside the model core, each defined
// by its owning model (or, while that model is not written, by its stand-in in
// tuner-server/standins/). Board I/O and the device-layer services come from their own headers
// (services/io_main.h, services/pd_common.h, services/communication_controller.h,
// av/pd_small.h, services/pd_neighbours.h).
#pragma once

#include <cstdint>

#include "tuner-server/events/pd_pref_access.h"  // DRTPF_PD_Pref_GetData

// ---- Start options of the tuner server ----------------------------------------------------

// Firmware-result option: -1 not given, 0 success, 1 failure.
int32_t submicom_option_fwup_result();
// Start-type option (1, 2, 4, 8, 16, 32, 64), 0 when not given.
uint32_t submicom_option_start_type();

// ---- Models outside the model core ----------------------------------------------------------

uint32_t DRTPF_Model_Recorder_GetStatus();
uint32_t DRTPF_Model_Io_SetLedPatternCouse(uint32_t cause);
uint32_t DRTPF_Model_Io_GetPCParameters(uint8_t out[4]);
// Colour-temperature record: R, G, B gain, R, G, B offset and one more 16-bit field.
struct DRTPF_ColorTemp_t {
    int16_t v[9];
};
static_assert(sizeof(DRTPF_ColorTemp_t) == 18);
uint32_t DRTPF_Model_Io_GetPresetColorTemp(uint8_t target, DRTPF_ColorTemp_t* rec, uint8_t* source);
uint32_t DRTPF_Model_Io_GetVideoParameters(uint8_t source, uint8_t out[29]);
uint32_t DRTPF_Model_Io_GetAudioParameters(uint8_t source, uint8_t out[8]);
uint32_t DRTPF_Model_Io_GetPresetColorTemp_FactOffset(uint8_t ctemp, DRTPF_ColorTemp_t* rec,
                                                      uint8_t input);
uint32_t DRTPF_Model_Io_SetPresetColorTemp_FactOffset(uint8_t ctemp, uint8_t input,
                                                      uint8_t component, int16_t value);
uint32_t DRTPF_Model_Io_GetPresetVideoNonlinear(uint32_t mode, uint32_t item, uint8_t out[8],
                                                uint8_t* source);
uint32_t DRTPF_Model_Io_SetPresetNlContStep5_FactOffset(uint32_t position, int8_t value);
uint32_t DRTPF_Io_Set_display_mode(uint32_t mode);
uint32_t DRTPF_Model_Antenna_SetLNBPower(uint32_t on);
int32_t DRTPF_Model_Antenna_GetLNBShortDetected(int32_t* detected);
uint32_t DRTPF_Model_Tuner_GetWatchUnitNo();
