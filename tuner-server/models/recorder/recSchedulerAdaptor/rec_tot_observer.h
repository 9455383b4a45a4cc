// The TOT observer: while the date is unknown after start-up, the recording tuner receives the
// time table of one service after another (terrestrial, then BS, then CS; one service per
// transport stream in a row), 10 seconds each on the scheduler adaptor's timer, pass after
// pass, until the adaptor stops it when a valid date arrives. Its finish makes the scheduler
// load its lists when the date is known by then.
//
// The observer runs on its own task ("recSchedAdaptorTotTask", queue "totTask"); its mutex
// guards the state, the cursor and the first services.
#pragma once

#include <cstdint>

inline constexpr uint32_t M_NOTIFY_INTERNAL_START_TOT_OBSERVING = 0xF0220001;
inline constexpr uint32_t M_NOTIFY_INTERNAL_TOT_OBSERVING_TIMEOUT = 0xF0220002;
inline constexpr uint32_t M_NOTIFY_INTERNAL_NEXT_TOT_OBSERVING = 0xF0220003;
inline constexpr uint32_t M_NOTIFY_INTERNAL_CANCEL_TOT_OBSERVING = 0xF0220004;
inline constexpr uint32_t kRecTimerWaitTot = 210;
inline constexpr uint32_t kRecTimerWaitTotCancel = 211;
inline constexpr uint32_t kTotObservingSeconds = 10;

enum : uint32_t {
  TOT_OBSERVER_IDLE = 0,
  TOT_OBSERVER_READY = 1,
  TOT_OBSERVER_RECEIVING = 2,
  TOT_OBSERVER_STOPPING = 3,
  TOT_OBSERVER_FINALIZING = 4,
};

// Creates the queue and clears the record (the adaptor's initialisation).
void TotObserver_Initialize();
// The timer of type 210 ran out (from the adaptor, on the recorder's task).
void TotObserver_TimerNotify(uint32_t type);
// Finishes a running observation (nothing when idle or finishing already).
void TotObserver_Stop();
// Ends the observer's task and waits for it (the process stop).
void TotObserver_Shutdown();
// 1 unless idle.
uint32_t TotObserver_IsActive();
// 1 when the service list of some wave is not empty.
uint32_t TotObserver_AnyServiceList();

// Starts the observer when a service list of a wave is not empty, the date is not known yet
// and its task does not exist yet; 0.
uint32_t RecSchedAdaptor_StartTotObservingTask();
uint32_t RecSchedAdaptor_StopTotObservingTask();

// Tests: the state and the services observed so far ({source, service id}, in order).
struct TotObservedService {
  uint8_t source;
  uint16_t serviceId;
};
uint32_t tot_observer_state();
uint32_t tot_observer_observed(TotObservedService* out, uint32_t capacity);
