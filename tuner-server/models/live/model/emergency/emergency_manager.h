// The emergency-warning model: where the television design watches for ARIB emergency
// warning broadcasts. On this host it is inert: it keeps the user's enable setting
// (preference fastboot_emergency_info), accepts the system model's detection callback while
// its watch state is 0 (it never changes here), prepares its records at initialisation and
// answers start, stop and restore with success. No task is created; the callback is never
// called.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr uint32_t kModelLogEmergency = 0x8F;
inline constexpr uint32_t kPrefFastbootEmergencyInfo = 2307;

using emergency_callback_t = void (*)(uint8_t source, uint16_t serviceId);

// 0, or 0x80000002 ("not initialized") for all but Initialize.
uint32_t DRTPF_Model_Emergency_Initialize();
uint32_t DRTPF_Model_Emergency_Spawn();
uint32_t DRTPF_Model_Emergency_Finalize();
uint32_t DRTPF_Model_Emergency_Clear();
// Writes 1 (enable non-zero) or 0 to the preference item (no flush); the write's result.
uint32_t DRTPF_Model_Emergency_Activate(uint32_t enable);
// 1 when the item is non-zero, else 0; the read's result.
uint32_t DRTPF_Model_Emergency_IsActivated(uint8_t* enabled);
// 0 while the watch state is 0; 0x80000002 otherwise or before initialisation.
uint32_t DRTPF_Model_Emergency_SetCallback(emergency_callback_t callback);
// Nothing to do on this host: 0, whatever the initialised flag.
uint32_t DRTPF_Model_Emergency_SendEvent(const _event_t* event);
uint32_t DRTPF_Model_Emergency_StartWatching(uint32_t mode);
uint32_t DRTPF_Model_Emergency_StopWatching();
uint32_t DRTPF_Model_Emergency_RestoreLastChannel();
int isInputSourceDtv(uint8_t source);

// Debug-shell commands "setemerg", "getemerg", "injectemerg", "emergdebug".
uint32_t setemerg(uint32_t enable);
uint32_t getemerg();
uint32_t injectemerg();
uint32_t emergdebug(uint32_t on);
// Enters the four in the console's table; the table's result.
int32_t DbgSh_RegisterEmergencyRows();
