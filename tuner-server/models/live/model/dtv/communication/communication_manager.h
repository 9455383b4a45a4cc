// The communication manager (module 0x08): in the television design it applies network
// settings. Here it starts the network device layer once its task is released, then only
// receives and logs its events; the one request routed to it
// (COMMUNICATION_REQUEST_SET_NETWORK_CONFIG) is neither acted on nor answered.
//
// The task runs from Communication_Spawn until Communication_Stop, before the runtime reset.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kCommunicationQueueSlots = 10;
inline constexpr const char* kCommunicationQueueName = "CommunicationManagerMain";
// After a set-network-config request the task waits this long before waiting without limit.
inline constexpr int32_t kCommunicationConfigWaitMs = 3000;

uint32_t Communication_Initialize();
uint32_t Communication_Spawn();
uint32_t Communication_Finalize();
uint32_t Communication_Clear();
void Communication_Stop();
// Copies the event into the model's queue; 0, 0x80000001 without an event.
uint32_t Communication_SendEvent(const _event_t* event);
// Copies a 56-byte event into `queue`; 0x80000001 without an event.
uint32_t SendEventRequestMessage(int32_t queue, const _event_t* event);

// Events the task has received and logged, and its receive time-outs (tests).
uint32_t communication_received_count();
uint32_t communication_timeouts();
