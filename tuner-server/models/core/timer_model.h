// The timer model: lends 16 one-shot timers in whole seconds to the other models. A model
// sends M_TIMER_REQUEST_WATCH_TIMER (add, change, delete) through the dispatcher and gets
// the timer's id in the reply; at time-up the model posts M_NOTIFY_TIMER_TIMEUP to the
// dispatcher, which delivers it to the queue named in the request. The task waits between
// events exactly until the nearest timer is due, on the runtime clock.
//
// The task runs from Spawn until DRTPF_Model_Timer_Stop, which must come before the runtime
// is reset.
#pragma once

#include <cstdint>

inline constexpr int32_t kTimerQueueSlots = 30;
inline constexpr int kTimerSlots = 16;
inline constexpr uint32_t kModelLogTimer = 0x89;

// Operations of M_TIMER_REQUEST_WATCH_TIMER (params[0]).
inline constexpr uint32_t kTimerAdd = 1;
inline constexpr uint32_t kTimerChange = 2;
inline constexpr uint32_t kTimerDelete = 3;

// Clears the table and creates gTimerQueue; 0, or 0x80000004 when the runtime refuses it.
uint32_t DRTPF_Model_Timer_Initialize();
// Creates the task, held until the start-up releases it; 0, or 0x80000004.
uint32_t DRTPF_Model_Timer_Spawn();
uint32_t DRTPF_Model_Timer_Finalize();
// Frees every timer, sets the time-up transaction counter back to 1.
uint32_t DRTPF_Model_Timer_Clear();
// Stops the task and waits for it to end.
void DRTPF_Model_Timer_Stop();

// Debug-shell words: list the timers; make the task work out its wait again; change the
// timer of a slot (0..15) to run `seconds` from now (the reply is not delivered).
void timermng_timershow();
void timermng_touch();
void timermng_change(int slot, int seconds);
