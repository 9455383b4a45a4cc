// The scheduler adaptor: the reservation scheduler's view of the tuner server. It fills the
// scheduler's 38-slot host interface (timers with the sub-microcontroller wake-up, the EPG,
// the saved lists, the recorder's tuning, start and stop, the notifications leaving the
// recording side) and turns the reservation request events that reach the recorder's task
// into scheduler calls and reply events.
//
// Everything runs on the recorder's task except the pass-through queries, the clock-step
// watcher, a thread that only posts an event to the recorder's queue, and the TOT observer
// (rec_tot_observer.h), whose task the adaptor owns.
//
// Timers count on the runtime's clock. The adaptor keeps each running timer's deadline in
// runtime (wall) seconds; on every date notice and whenever the wall clock steps against the
// monotonic one (a late time sync, detected by a CLOCK_REALTIME timerfd with
// TFD_TIMER_CANCEL_ON_SET for the host clock and by comparing the two clocks for an injected
// one), every running timer is re-armed to its deadline.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"

inline constexpr uint32_t M_NOTIFY_INTERNAL_UPDATE_RESERVATIONS = 0xF0220100;
inline constexpr uint32_t M_NOTIFY_INTERNAL_REC_TIMER_TIMEOUT = 0xF0220200;
// The clock-step watcher's notice (internal, own queue).
inline constexpr uint32_t M_NOTIFY_INTERNAL_CLOCK_STEPPED = 0xF0220300;
// The TOT observer finished with the date known: the lists load on the recorder's task.
inline constexpr uint32_t M_NOTIFY_INTERNAL_LOAD_RESERVATIONS = 0xF0220400;
inline constexpr uint32_t kRecSchedAdaptorIdListMax = 100;
inline constexpr uint32_t kRecSchedWakeTimerType104 = 104;  // never programs a wake-up
inline constexpr uint32_t kRecSchedWakeTimerType105 = 105;  // never disables one

uint32_t RecSchedAdaptor_Initialize(int32_t queue_id);
uint32_t RecSchedAdaptor_Spawn();
// Ends the timer task and the clock-step watcher.
void RecSchedAdaptor_Stop();
void RecSchedAdaptor_Finalize();
void RecSchedAdaptor_Clear();
// 0 handled; 0x80000001 for an event the adaptor does not know.
uint32_t RecSchedAdaptor_ReceiveEvent(const _event_t* event);
uint32_t RecSchedAdaptor_GetSystemTimeUpdated();
void RecSchedAdaptor_NotifyHddMounted();
uint32_t RecSchedAdaptor_SetReservationIdsForCancel(const uint32_t* ids, uint32_t count);
uint32_t RecSchedAdaptor_SetReservationIdsForSetSyncedState(const uint32_t* ids, uint32_t count);
uint32_t RecSchedAdaptor_CancelNonExistingServiceReservation(uint8_t source);
uint32_t RecSchedAdaptor_UpdateReservations(uint8_t source);
uint32_t RecSchedAdaptor_CreateCopiedReservationList(ReservationInfo** out, uint32_t* count);
// One-touch recording of the watched service now (no programme, so without limit), with the
// detachable flag of the settings; the scheduler's result.
uint32_t RecSchedAdaptor_StartRecImmediately();
// The scheduler's immediate stop.
uint32_t RecSchedAdaptor_StopRecImmediately();
// Forwarders to the scheduler's functions of the same meaning, same arguments and results.
uint32_t RecSchedAdaptor_GetOtrTimer(int32_t* timer_type, uint32_t* remaining, uint32_t* stopping);
uint32_t RecSchedAdaptor_AcquireOtrInfo(const OtrInfo** info);
void RecSchedAdaptor_ReleaseOtrInfo();
bool RecSchedAdaptor_IsNowOnOtrProcess();
bool RecSchedAdaptor_IsNowOnRecordingProcess(uint32_t kind);
bool RecSchedulerAdaptor_IsSecondNearestOnRecordingProcessAfterSelectChannel();
uint32_t RecSchedAdaptor_GetRecReservationState(uint32_t id, uint32_t* state);
uint32_t RecSchedAdaptor_GetRecReservationStateNoLock(uint32_t id, uint32_t* state);
uint32_t RecSchedAdaptor_GetStateUpdateId(uint32_t* out);
uint32_t RecSchedAdaptor_AcquireList(ReservationList** list);
void RecSchedAdaptor_ReleaseList();
uint32_t RecSchedAdaptor_GetListCount(uint32_t* out);
uint32_t RecSchedAdaptor_AcquireErrList(ReservationList** list);
void RecSchedAdaptor_ReleaseErrList();
uint32_t RecSchedAdaptor_GetErrListCount(uint32_t* out);
int RecSchedAdaptor_GetEventIdAndServiceId(uint32_t id, uint16_t* service_id, uint32_t* event_id);
bool RecSchedAdaptor_CanCancelReservations(const uint32_t* ids, uint32_t count);
// The recording index reached its recording status: the scheduler hears "started".
void RecSchedAdaptor_NotifyRecStarted();
// The recording timers (runtime seconds; the wake-up as the scheduler's own timers have it),
// for the TOT observer.
uint32_t RecSchedAdaptor_SetTimer(uint32_t seconds, uint32_t type, int64_t wake_time, uint32_t transaction);
void RecSchedAdaptor_CancelTimer(uint32_t id, uint32_t type, uint32_t disable_wake);
// Has the scheduler load its lists on the recorder's task (once per initialisation).
void RecSchedAdaptor_RequestListLoad();
// The scheduler's lists, for a caller that needs them (the media server's actions): 1 when
// they are loaded. Lists not loaded yet are asked of the recorder's task when the channel lists
// and a valid date allow it (or left to a TOT observation under way, whose end loads them), and
// the caller waits for the list-loaded notice, at most wait_ms; without channel lists (a blank
// home before its first scan) it is answered 0 at once.
uint32_t RecSchedAdaptor_EnsureListsLoaded(uint32_t wait_ms);
// Re-arms every running timer to its deadline (the date notice and the step watcher).
void RecSchedAdaptor_RearmTimers();

// The host interface the adaptor hands the scheduler (the debug rows look up the EPG with it).
const RecSchedulerHostInterface* RecSchedAdaptor_HostInterface();

// Tests: the wake-up requests sent ({enable, time}), in order.
struct RecSchedWakeRequest {
  uint32_t enable;
  int64_t time;
};
uint32_t rec_sched_adaptor_wake_requests(RecSchedWakeRequest* out, uint32_t capacity);
