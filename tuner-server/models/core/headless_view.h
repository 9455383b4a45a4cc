// The headless view: this host shows no user interface, so every request addressed to the
// view (queue id 1016) is answered at once with success, and keys meant for the view are
// put in a queue of their own ("ViewManager Key").
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kViewKeyQueueSlots = 100;
// Key states (params[1] of the key notifications).
inline constexpr uint32_t kKeyStateRelease = 0;
inline constexpr uint32_t kKeyStatePress = 1;
inline constexpr uint32_t kKeyStateRepeatFirst = 0x80000000;
inline constexpr uint32_t kKeyStateRepeatSecond = 0x80000001;

// Creates the view key queue and resets the key state. 0, or 0x8000003F when the runtime
// refuses the queue. Called before the models are initialised.
uint32_t DRTPF_View_PreInitialize();

// Answers a request (kind 8) with its reply, result 0, into the request's response queue;
// ignores every other event. Never waits on a full response queue. Always 0.
uint32_t DRTPF_View_SendEvent(const _event_t* event);

// Hands a key to the view: 0, or 0x8000003F when keyState repeats the last state seen.
// `out` gets type 0: the headless view gives nothing back. Called by the dispatcher's key
// task only. Never waits: a key that finds the view key queue full is dropped.
uint32_t DRTPF_View_RegularizeKey(uint32_t keyState, uint16_t code, _event_t* out);

// No part of the view is ever shown on this host: always 0.
uint32_t DRTPF_View_IsActive(uint32_t viewId);

// Keys counted as queued in the view key queue.
uint32_t DRTPF_View_QueuedKeyCount();
