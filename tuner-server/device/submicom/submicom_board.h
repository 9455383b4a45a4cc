// What the sub-microcontroller stack calls of its neighbours that are not part of it: board
// inputs and outputs, device-layer services, start options and the models outside the model
// core. Each has a weak default here that answers this host's fixed value; the module that
// owns the call replaces it with its own definition.
#pragma once

#include <cstdint>

// ---- Board inputs and outputs --------------------------------------------------------------

// Signal status of the current input: signal 0 or 90 means no stable signal; audio_kind
// 1 mono, 2 stereo, 3 bilingual.
struct DRTPF_PD_InputSrcStatus_t {
    uint32_t source;
    uint32_t signal;
    uint32_t audio_kind;
    uint32_t reserved[5];
};

uint32_t DRTPF_PD_IO_SelfReset();
uint32_t DRTPF_PD_IO_WatchDog_Reset();
uint32_t DRTPF_PD_IO_WatchDog_Stop();
uint32_t DRTPF_PD_Input_GetSrcStatus(DRTPF_PD_InputSrcStatus_t* status);
uint32_t DRTPF_PD_Input_DoCalibrationForAnalogRGB();
uint32_t DRTPF_PD_Input_GetCalibrationForAnalogRGB(uint32_t type, uint32_t* value);
uint32_t DRTPF_PD_Output_DrawPattern(uint32_t pattern);
uint32_t DRTPF_PD_Output_DrawStop();

// ---- Device-layer services ------------------------------------------------------------------

// major, minor, subminor, release stage (a character), release number.
uint32_t DRTPF_PD_GetMainVersion(uint8_t out[5]);
uint32_t DRTPF_PD_GetSubmicomVersion(uint8_t out[4]);
// Copies the product information text (at least 64 bytes of room); "Unknown" without one.
uint32_t DRTPF_PD_GetProductInfoString(char* buf);
uint32_t DRTPF_PD_Communication_GetMacAddress(uint8_t out[6]);
uint32_t DRTPF_PD_Player_Set_WatchTvWithRecTunerUnit(uint32_t flag);
// The 4,096-byte initial-setting block (remote-control format at 0, power-LED flag at 2792,
// its mode byte at 2796).
uint32_t DRTPF_PD_InitSet_GetInitialSettingPointer(const uint8_t** out);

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
// Non-zero once the runtime clock's year is not 2000.
int32_t DRTPF_Model_DateTime_IsValidDate();
uint32_t DRTPF_Model_Tuner_GetWatchUnitNo();
uint32_t DRTPF_Model_Pref_GetData(uint32_t offset, void* buf, uint32_t len);
