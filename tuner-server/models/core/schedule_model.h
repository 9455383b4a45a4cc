// The schedule model: the timers that switch the tuner server off or on by themselves (sleep
// timer, power-off without operation or without signal, the on-timer kept by the
// sub-microcontroller, the power-off after an on-timer or emergency start nobody operates,
// the automatic programme-guide collection twice a day, and the fast-boot setting). It counts
// seconds with the timer model, announces an imminent power-off with a notice and finally
// asks the system model to shut down.
//
// One task ("ScheduleManagerMain") handles every event; the controls are read from other
// tasks under the model's lock. The task runs from Spawn until DRTPF_Model_Schedule_Stop,
// which must come before the runtime is reset.
#pragma once

#include <cstdint>

#include "tuner-server/runtime/core/pmo_time.h"

inline constexpr uint32_t kModelLogSchedule = 0x88;
inline constexpr int32_t kScheduleQueueSlots = 20;
inline constexpr int kScheduleKinds = 9;

// Timer kinds (params[0] of M_SCHEDULE_REQUEST_SET_TIMER and the timers' user value).
inline constexpr uint32_t DRTPF_SCHEDULE_SLEEPTIMER = 0;
inline constexpr uint32_t DRTPF_SCHEDULE_NONOPERATION = 1;
inline constexpr uint32_t DRTPF_SCHEDULE_NONSIGNAL = 2;
inline constexpr uint32_t DRTPF_SCHEDULE_ONTIMER = 3;
inline constexpr uint32_t DRTPF_SCHEDULE_ONTIMER_NAND = 4;
inline constexpr uint32_t DRTPF_SCHEDULE_FASTBOOT = 5;
inline constexpr uint32_t DRTPF_SCHEDULE_EPG = 6;
inline constexpr uint32_t DRTPF_SCHEDULE_ONTIMER_PMO = 7;
inline constexpr uint32_t DRTPF_SCHEDULE_EMERG_PMO = 8;
inline constexpr uint32_t DRTPF_SCHEDULE_ENABLE = 1;

// Control states.
inline constexpr uint8_t kScheduleIdle = 0;
inline constexpr uint8_t kScheduleSet = 1;
inline constexpr uint8_t kSchedulePoff = 2;
inline constexpr uint8_t kScheduleNote = 3;

uint32_t DRTPF_Model_Schedule_Initialize();
uint32_t DRTPF_Model_Schedule_Spawn();
uint32_t DRTPF_Model_Schedule_Finalize();
uint32_t DRTPF_Model_Schedule_Clear();
void DRTPF_Model_Schedule_Stop();

// Seconds left on the sleep timer; 0x80000001 when out is null or it is off.
uint32_t DRTPF_Model_Schedule_GetSleepTimer(uint32_t* out);
// Seconds from `now` (runtime seconds, Japan time) to the next guide collection, 04:37:00 or
// 16:37:00.
uint32_t DRTPF_Model_Schedule_GetRemainSecForNextEpgTime(uint32_t* out, pmo_time_t now);
// Arms the guide-collection timer once the date is valid (from the clock model's task).
void DRTPF_Schedule_InitEpgAutoCollectTimer();
void DRTPF_Schedule_ClearEpgAutoCollectTimer();

// Debug-shell words.
void scheduleshow();
void DBG_SendEvent_setFastBootInfo(uint32_t value);
void DBG_getFastBootInfo();

// ---- For tests ----
// The wake time (runtime seconds) an on-timer {time, mode} programs at `now`, and the
// sub-microcontroller mode; false for a mode nibble other than 0, 1, 2 and 4.
bool schedule_ontimer_wake_time(uint32_t time, uint32_t mode, pmo_time_t now, pmo_time_t* wake,
                                uint32_t* submode);
struct schedule_control_view_t {
    uint32_t timerId;
    uint8_t status;
    uint32_t ctrl, fire, notice;
};
schedule_control_view_t schedule_control_view(uint32_t kind);
// Number of requests waiting in the wait list.
int schedule_wait_list_size();
