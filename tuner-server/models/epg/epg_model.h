// The programme-guide model (module 0x09): the task "EpgManager" waits on its queue of 300
// model events (10 s receive time-out), maps each event to a row of its state table and
// calls the handler of the current state. It starts and stops the EIT filters of collection
// while viewing, saves on request and when the input source changes, and owns the save/load
// task of the persistence. Every request, reply and notification goes to the DTV
// dispatcher's queue gDtvQueue.
//
// Lifetime: Epg_Initialize, Epg_Spawn, (tasks released by the start-up), Epg_Stop,
// Epg_Finalize; Epg_Finalize waits for a pending save and for the staged write to drain.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

// States.
inline constexpr int32_t kEpgIdle = 0;
inline constexpr int32_t kEpgCollecting = 1;
inline constexpr int32_t kEpgUpdateStarting = 2;
inline constexpr int32_t kEpgUpdateTuning = 3;
inline constexpr int32_t kEpgUpdateCollecting = 4;
inline constexpr int32_t kEpgUpdateStopping = 5;

inline constexpr int kEpgQueueSlots = 300;
inline constexpr int32_t kEpgReceiveTimeoutMs = 10000;

uint32_t Epg_Initialize();
uint32_t Epg_Spawn();
void Epg_Stop();
uint32_t Epg_Finalize();
// Queues an event; 0, or 0x80000001 without event. Section notices of the EIT filters (28 to
// 35) are held back while the queue is 95 % full, and handled by the task once it has room.
uint32_t Epg_SendEvent(const _event_t* event);
// The state, reported as 2 for every state of the update-all.
uint32_t Epg_GetStatus(int32_t* out);

uint32_t DRTPF_Model_EPG_SetCallback(void (*callback)(int32_t code));
uint16_t DRTPF_Model_EPG_GetResponseMsq();
extern "C" uint32_t DRTPF_Model_EPG_SendEvent(const _event_t* event);

// The intake stored a section: the next input change saves again.
void epg_model_section_stored();

// ---- For the update-all scan, on the EPG task ----
void epg_model_clear_saved();
void epg_model_set_status(int32_t state);
// Requests and replies to the DTV dispatcher's queue, with this model's transaction ids.
void epg_model_send_request(uint32_t type, uint64_t p0, uint64_t p1, uint64_t p2, uint64_t p3,
                            uint64_t p4);
void epg_model_send_reply(const _event_t& request, uint32_t result);
// The EIT filters of collection (the internal-event callback hears 0 in state 4, 1 at a stop).
void epg_model_start_filter();
void epg_model_stop_filter();

// ---- For tests ----
// Runs one received event as the task does.
void epg_model_handle_event(const _event_t& event);
int32_t epg_model_state();
// Whether notices held back while the queue was nearly full are still waiting.
bool epg_model_holds_notices();
void epg_model_set_state_for_test(int32_t state);
uint16_t epg_model_next_transaction();
bool epg_model_filter_start_deferred();
