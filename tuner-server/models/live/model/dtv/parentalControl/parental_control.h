// The parental-control model (module 0x0F): keeps the viewer's parental level and four-digit
// PIN in the preference block, serves the setting request, checks a PIN for the live player
// and the recorder before they lift a lock, and judges a programme's rating.
//
// The judgement allows every programme on this host; it sits behind a replaceable function
// (ParentalControl_SetJudgement) so that the restricted path can be exercised. A tried PIN is
// never written to a log, and event traces show PIN parameters masked.
//
// The task runs from ParentalControl_Spawn until ParentalControl_Stop, before the runtime
// reset. Judge, CheckPassword, GetParentalLevel and HasPassword run on their callers' tasks
// and only read the preference block, which has its own lock.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kParentalQueueSlots = 10;
inline constexpr const char* kParentalQueueName = "ParentalControl";
// Preference items.
inline constexpr uint32_t kPrefParentalLevel = 2574;     // one byte: 0..17, 0xFF cleared
inline constexpr uint32_t kPrefParentalPassword = 2575;  // two bytes: 0..9999, 0xFFFF none
inline constexpr uint8_t kParentalLevelMax = 17;
inline constexpr uint8_t kParentalLevelCleared = 0xFF;
inline constexpr uint16_t kParentalPinNone = 0xFFFF;
inline constexpr uint32_t kParentalPinLimit = 10000;  // PINs are 0..9999
// Kinds of the setting request (p0).
inline constexpr uint32_t kParentalKindPin = 0;
inline constexpr uint32_t kParentalKindLevel = 1;

uint32_t ParentalControl_Initialize();
uint32_t ParentalControl_Spawn();
uint32_t ParentalControl_Finalize();
uint32_t ParentalControl_Clear();
void ParentalControl_Stop();
// Copies the event into the model's queue; 0, 0x80000001 without an event.
uint32_t ParentalControl_SendEvent(const _event_t* event);

uint32_t DRTPF_Model_ParentalControl_SetParentalLevel(uint32_t clear, uint32_t level);
uint32_t DRTPF_Model_ParentalControl_GetParentalLevel(uint8_t* level);
uint32_t DRTPF_Model_ParentalControl_HasPassword();
// 0 allowed; non-zero restricted (0x80000001 when the settings cannot be read).
uint32_t DRTPF_Model_ParentalControl_Judge(uint32_t rating);
// 0 when pin is the stored PIN, else 0x80000001.
uint32_t DRTPF_Model_ParentalControl_CheckPassword(uint32_t pin);

// The judgement behind DRTPF_Model_ParentalControl_Judge, called once the level (0xFF when
// cleared) and the PIN item have been read: 0 allows. Default: always allows. Null restores it.
using parental_judgement_t = uint32_t (*)(uint32_t rating, uint8_t level);
void ParentalControl_SetJudgement(parental_judgement_t judgement);

// ---- For tests ----
void parental_handle_event(const _event_t& event);
