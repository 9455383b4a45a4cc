// The private configuration (hotel mode): typed access to the hotel-mode items of the
// preference block, addressed by their preference offsets (514 to 526 and 543, one byte each).
// A write is range-checked and saved at once; switching hotel mode, the start-up state or the
// start-up logo also tells the sub-microcontroller (a start-up request through the model
// dispatcher) and the device layer (the start-up logo display). While hotel mode is off the
// effective values are fixed ones.
//
// The model "PrivCfg" (module 0x8b) serves M_PRIVCFG_REQUEST_SETDATA on its own task;
// DRTPF_Model_PrivCfg_Stop ends it and must come before the runtime is reset.
#pragma once

#include <cstdint>

inline constexpr uint32_t kModelLogPrivCfg = 0x8b;
inline constexpr int32_t kPrivCfgQueueSlots = 10;

inline constexpr uint32_t kPrivCfgHotelEnabled = 514;
inline constexpr uint32_t kPrivCfgDefaultInput = 517;
inline constexpr uint32_t kPrivCfgDefaultAChannel = 518;
inline constexpr uint32_t kPrivCfgMaxVolume = 521;
inline constexpr uint32_t kPrivCfgDefaultVolume = 522;
inline constexpr uint32_t kPrivCfgStartupState = 523;
inline constexpr uint32_t kPrivCfgStartupLogo = 524;
inline constexpr uint32_t kPrivCfgEnableRec = 543;

extern "C" {
uint32_t DRTPF_Model_PrivCfg_Initialize(void);
uint32_t DRTPF_Model_PrivCfg_Spawn(void);
uint32_t DRTPF_Model_PrivCfg_Finalize(void);
uint32_t DRTPF_Model_PrivCfg_Clear(void);
// 0 with the stored value; 0x8000003f for an unsupported item, 0x8000000a when the
// preference block cannot be read.
uint32_t DRTPF_Model_PrivCfg_GetData(uint32_t item, uint32_t* out);
// The value that applies now (the stored one while hotel mode is on).
uint32_t DRTPF_Model_PrivCfg_GetEffectiveValue(uint32_t item, uint32_t* out);
// Writes and saves; 0x8000003f for an unsupported item or a value that does not fit (or a
// start-up state above 2), 0x8000000a when reading, writing or saving fails.
uint32_t DRTPF_Model_PrivCfg_SetData(uint32_t item, uint32_t value);
uint32_t DRTPF_Model_PrivCfg_EnableHotelMode(uint32_t on);
}

// Posts M_SUBMICOM_REQUEST_STARTUP with mode + 1 for a mode of 0 to 2; refuses others.
void SendSubmicomRequestStartup(uint32_t mode);
// The device layer's start-up logo display switch; null (the default) calls nothing.
void DRTPF_Model_PrivCfg_SetLogoDisplay(uint32_t (*set_startup_logo_display)(uint32_t on));
// Ends the task and waits for it.
void DRTPF_Model_PrivCfg_Stop(void);
