// The model dispatcher: the task behind gModelQueue that forwards every model event to the
// queue of the model that serves it (requests by module, replies by their response queue,
// notifications by a fixed table), answers at once for models that do not run on this host
// and for the headless view, and a second task that repeats, thins and combines keys.
//
// Both tasks run until DRTPF_Model_Dispatcher_Stop, which must come before the runtime is
// reset. The models' queue ids (model_queues.h) and peers (model_peers.h) must be set before
// events arrive for them.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kModelQueueSlots = 200;
inline constexpr int32_t kKeyHandleQueueSlots = 20;

// Creates gModelQueue and the key queue, clears the repeat flags. 0, or 0x80000004 when the
// runtime refuses a queue.
uint32_t DRTPF_Model_Dispatcher_Initialize();
// Creates the two tasks, running. 0, or 0x80000004 when the runtime refuses a task.
uint32_t DRTPF_Model_Dispatcher_Spawn();
uint32_t DRTPF_Model_Dispatcher_Finalize();
uint32_t DRTPF_Model_Dispatcher_Clear();
// Stops both tasks and waits for them to end.
void DRTPF_Model_Dispatcher_Stop();

// Id of the key task's queue ("ModelDispatcher_keyhandle").
int32_t DRTPF_Model_Dispatcher_KeyQueue();

// A non-zero value becomes the key thinning interval; prints and returns the one in force.
uint32_t set_thinDownInterval(uint32_t ms);

// The one way the dispatcher delivers: 1016 to the headless view; an id outside 1..1023
// answers a request with success (other events are dropped); any other id gets a copy of
// the event, at once or, while that queue is full, as soon as it has room.
void __sendEvent(int32_t queue, const _event_t& event);

// Routes one event as the dispatcher task does with what it receives.
void model_dispatcher_route(const _event_t& event);

// Test-only observer: called with every event the dispatcher routes, before routing, on the
// dispatcher's task. Null removes it. The observer must not block.
using model_dispatcher_observer_t = void (*)(const _event_t& event, void* context);
void model_dispatcher_set_observer(model_dispatcher_observer_t observer, void* context);

// 1 when the system state lets this key event through, else 0.
int __checkUserOperationEnable(const _event_t& event);
