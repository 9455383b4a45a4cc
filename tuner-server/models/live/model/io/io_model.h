// The Io model: the selected input, the picture, sound and PC settings with their presets, the
// output configuration, the front-panel LED causes, the audio and video mutes, the panel
// backlight and the power-on and backlight minute counters. One task ("IoManager", on
// gIoQueue) runs the input-select table and the Io requests; the direct functions below may be
// called from any task and take the model's locks themselves.
//
// Lock nesting: change-source mutex, input lock, then the video, display or audio lock; the
// state lock only inside the input lock; the preset lock innermost. The control mutex (mutes,
// volume, backlight switch, LED causes, video-quality modes) is taken inside those locks and
// never held while one of them is taken. The control mutex and the LED causes exist before
// Initialize: the sub-microcontroller model sets LED causes during its own initialisation, and
// in a firmware-update start the Io model is never initialised at all.
//
// The task runs from Spawn until DRTPF_Model_Io_Stop, which must come before the runtime is
// reset.
#pragma once

#include <cstdint>

#include "tuner-server/device/submicom/submicom_board.h"  // the getters the serial protocol calls
#include "tuner-server/events/model_event.h"

inline constexpr int32_t kIoQueueSlots = 20;

// Input source codes.
inline constexpr uint8_t kIoInputNone = 0;
inline constexpr uint8_t kIoInputTr = 1;
inline constexpr uint8_t kIoInputBs = 2;
inline constexpr uint8_t kIoInputCs = 3;
inline constexpr uint8_t kIoInputAtv = 4;
inline constexpr uint8_t kIoInputR1 = 5;
inline constexpr uint8_t kIoInputLine1 = 129;
inline constexpr uint8_t kIoInputLine2 = 130;
inline constexpr uint8_t kIoInputPc = 131;
inline constexpr uint8_t kIoInputHdmi1 = 132;
inline constexpr uint8_t kIoInputHdmi2 = 133;
inline constexpr uint8_t kIoInputLine3 = 134;
inline constexpr uint8_t kIoInputPhoto = 135;

// The input error an external input without signal reports.
inline constexpr uint32_t kIoInputError = 0x8002D000u;

// Parameter records as the getters copy them out.
struct IoVideoParameters {
    uint8_t target;
    uint8_t reserved0[3];
    uint8_t pictureMode;
    uint8_t backlight, blackLevel, colour, hue, sharpness, contrast, colourTemperature;
    uint8_t baseMode;
    uint8_t reserved1[7];
    uint8_t mpegNr;
    uint8_t nr3d;
    uint8_t reserved2[2];
    uint8_t filmModeTarget;
    uint8_t filmMode;
    uint8_t dynamicGammaTarget;
    uint8_t reserved3[2];
};
static_assert(sizeof(IoVideoParameters) == 29);

struct IoDisplayParameters {
    uint8_t target;
    uint8_t autoWide;
    uint8_t displayMode;
    uint8_t reserved;
};
static_assert(sizeof(IoDisplayParameters) == 4);

// Same layout as the device layer's picture information.
struct IoPictureInfo {
    uint8_t kind, sizeClass, scan, reserved;
    uint32_t width, height, displayWidth, displayHeight;
};
static_assert(sizeof(IoPictureInfo) == 20);

struct IoAudioParameters {
    uint8_t target;
    uint8_t reserved[3];
    uint8_t soundMode;
    uint8_t treble, bass;
    int8_t balance;
};
static_assert(sizeof(IoAudioParameters) == 8);

struct IoPcParameters {
    uint8_t reserved0;
    int8_t horizontal, vertical;
    uint8_t reserved1;
};
static_assert(sizeof(IoPcParameters) == 4);

// Lifecycle.
uint32_t DRTPF_Model_Io_Initialize();
uint32_t DRTPF_Model_Io_Spawn();
uint32_t DRTPF_Model_Io_Finalize();
uint32_t DRTPF_Model_Io_Clear();
void DRTPF_Model_Io_Stop();

// Mutes, backlight and counters.
uint32_t DRTPF_Model_Io_SetAudioMute(uint32_t mute);
uint32_t DRTPF_Model_Io_SetVideoMute(uint32_t mute);
// The selected input source (kIoInput*).
uint8_t DRTPF_Model_Io_GetCurrentInput();
uint32_t DRTPF_Model_Io_SetPanelBackLight(uint32_t on);
uint32_t DRTPF_Model_Io_CheckBacklight();
// 1 while the panel backlight is switched on (the backlight control state).
uint32_t DRTPF_Model_Io_IsPanelBackLightOn();
uint32_t DRTPF_Model_Io_GetTotalBackLightTime();
uint32_t DRTPF_Model_Io_GetTotalOnTime();  // saves the totals
uint32_t DRTPF_Model_Io_SaveTotalTime();
uint32_t DRTPF_Model_Io_Get_IsQvjfClientLogon();
uint32_t DRTPF_Model_Io_SetAudioAmp();
uint32_t DRTPF_Model_Io_GetPresetSum();
uint32_t DRTPF_Model_Io_SetPanelBackLightTemp();
void DRTPF_Model_Io_EnableResetSwitchTestDB();

// Parameters and inputs.
uint32_t DRTPF_Model_Io_GetDisplayParameters(uint8_t input, uint8_t out[4]);
uint32_t DRTPF_Model_Io_IsInserted(uint8_t input);
uint32_t DRTPF_Model_Io_IsHwInserted(uint32_t hwInput);
uint8_t DRTPF_Model_Io_ConvertHwToSystemInput(uint32_t hwInput);
uint32_t DRTPF_Model_Io_ConvertDTunerSource(uint32_t code, uint32_t* out);

// Presets (the rest are declared with the serial protocol's calls in submicom_board.h).
uint32_t DRTPF_Model_Io_GetPresetColorTempForSettingSource(uint8_t level, DRTPF_ColorTemp_t* entry,
                                                           uint8_t input);
uint32_t DRTPF_Model_Io_SetPresetColorTempForSettingSource(uint8_t level, const DRTPF_ColorTemp_t* entry,
                                                           uint8_t input);
uint32_t DRTPF_Model_Io_GetPresetNlContStep5_FactOffset(uint32_t source, int8_t* value);
uint32_t DRTPF_Model_Io_GetPresetAudioNonlinear(uint32_t mode, uint32_t item, uint8_t out[8],
                                                uint8_t* source);
uint32_t DRTPF_Model_Io_GetPresetVolumeNonlinear(uint8_t out[8]);
uint32_t DRTPF_Model_Io_GetPresetVideoPreset(uint32_t mode, int8_t out[7], uint8_t* source);
uint32_t DRTPF_Model_Io_GetPresetAudioPreset(uint32_t mode, int8_t out[2], uint8_t* source);
uint32_t DRTPF_Model_Io_GetPresetBacklightEcoNonlinear(uint32_t index, uint8_t out[8]);
uint32_t DRTPF_Model_Io_IsPqcDisable();
uint32_t DRTPF_Model_Io_IsAutoContrastDisable();
uint32_t DRTPF_Model_Io_SetPanelBackLightValue(int32_t value);

// Output configuration, picture information, LEDs, video-quality modes.
uint32_t DRTPF_Model_Io_LoadOutputConfiguration();
uint32_t DRTPF_Model_Io_GetPictureInfo(IoPictureInfo* out);
uint32_t DRTPF_Model_Io_GetDisplayReso(uint8_t input, char* text, uint32_t noCheck);
inline constexpr uint32_t kIoVideoQualityModes = 17;
uint32_t DRTPF_IO_GetVideoQualityMode(uint8_t modes[kIoVideoQualityModes]);
uint32_t DRTPF_IO_setVideoQualityMode(const uint8_t modes[kIoVideoQualityModes]);
uint32_t DRTPF_IO_CommitVideoQualityMode(uint32_t mode);
void DRTPF_Model_Io_ShowLedCause_DBG();

// The debug shell's rows of the Io model.
int32_t DbgSh_RegisterIoRows();

// ---- Tests ----

// Handles one event as the task does (the 200 ms tick is `io_model_tick`).
void io_model_handle_event(const _event_t& event);
void io_model_tick();
struct IoModelView {
    uint8_t input, tunerSource, pendingError;
    uint32_t state;
    int32_t errorCount;
    uint32_t userMute, autoMute;
    uint32_t totalBacklight, totalOn;
    uint8_t connector[8];
    uint32_t ledCause[11];
};
IoModelView io_model_view();
// Calls the model makes of its neighbours, replaced for tests (null entries: the real ones).
struct IoModelTestHooks {
    uint32_t (*set_audio_volume)(uint32_t volume);  // the device layer's volume
    void (*set_led)(uint32_t led, uint32_t pattern);  // the device layer's LED pattern
    uint32_t (*set_watch_source)(uint32_t source);  // the tuner manager's watch source
};
void io_model_set_test_hooks(const IoModelTestHooks& hooks);
void io_model_set_picture_for_tests(const IoPictureInfo& info);
// Forgets everything, the LED causes included (the state before any initialisation).
void io_model_reset_for_tests();
