// The antenna model (module 0x14): the antenna-adjustment screen and the LNB power setting.
// It stops live playing, tunes one channel directly through the device layer, measures the
// reception level once a second, reports the level and its maximum, and plays a tone whose
// pitch tells whether the level is below or from 50 %; it also switches the LNB power,
// watches it for a short circuit, and keeps the beep and LNB settings in the preference block.
//
// Two tasks: "AntennaManagerMain" (the state machine and the measuring loop, queue
// "AntennaMain") and "AntennaManagerBeep" (the tone, queue "AntennaBeep"). They run from
// Antenna_Spawn until Antenna_Stop, which must come before the runtime is reset. The main task
// alone changes the state and the levels; the short-detected flag is one atomic word.
#pragma once

#include <cstdint>

#include "tuner-server/device/submicom/submicom_board.h"  // DRTPF_Model_Antenna_SetLNBPower, ...
#include "tuner-server/events/model_event.h"

inline constexpr int32_t kAntennaQueueSlots = 10;
inline constexpr const char* kAntennaMainQueueName = "AntennaMain";
inline constexpr const char* kAntennaBeepQueueName = "AntennaBeep";
inline constexpr uint32_t kAntennaMeasureMs = 1000;  // receive time-out of states 0 and 3
inline constexpr uint32_t kAntennaBeepHalfMs = 500;  // tone heard, then silent, this long
inline constexpr uint32_t kAntennaToneLowHz = 1000;  // level below 50 %
inline constexpr uint32_t kAntennaToneHighHz = 1400;  // level from 50 %
// The longest wait of the beep task for the tone's start or stop notification; the device
// may never send one, so the task goes on without it after this long.
inline constexpr uint32_t kAntennaToneNotifyWaitMs = 1000;
inline constexpr uint32_t kAntennaErrLnbShort = 0x8002E290;
inline constexpr uint8_t kAntennaLevelUnknown = 0xFF;

enum antenna_state_t : uint32_t {
    ANTENNA_MAIN_STATE_IDLE = 0,
    ANTENNA_MAIN_STATE_WAIT_PLAYER_STOP = 1,
    ANTENNA_MAIN_STATE_WAIT_BEEP = 2,
    ANTENNA_MAIN_STATE_LEVEL_MEASURING = 3,
    ANTENNA_MAIN_STATE_WAIT_TONE_STOP = 4,
    ANTENNA_MAIN_STATE_STOPPING = 5,
};

uint32_t Antenna_Initialize();
uint32_t Antenna_Spawn();
uint32_t Antenna_Finalize();
uint32_t Antenna_Clear();
// Copies the event into "AntennaMain"; 0x80000001 without an event.
uint32_t Antenna_SendEvent(const _event_t* event);
// Ends both tasks and waits for them.
void Antenna_Stop();

// The stored settings: 0 with the value, 0x80000001 without a pointer, 0x8000000A when the
// preference block cannot be read.
uint32_t DRTPF_Model_Antenna_GetLNB(int32_t* lnb);
uint32_t DRTPF_Model_Antenna_GetBeep(int32_t* beep);

// Level in percent of a C/N reading for an input source (2 BS and 3 CS: 5 x C/N; others
// 3 x C/N - 10, 0 up to C/N 3), capped at 100.
uint8_t antenna_level_from_cn(uint32_t cn, uint8_t source);
// The tone that a level change plays, or 0 for none: previous unknown, any level; otherwise
// only a crossing of 50 % in either direction.
uint32_t antenna_tone_for(uint8_t previous, uint8_t level);

// ---- For tests --------------------------------------------------------------------------
struct antenna_view_t {
    uint32_t state;
    uint8_t level, previous, maximum;
    uint32_t frequency;
    bool beeping, audible;
};
antenna_view_t antenna_view();
// Receive time-out of the main task in states 0 and 3 (default kAntennaMeasureMs).
void antenna_set_measure_interval_for_test(uint32_t ms);
