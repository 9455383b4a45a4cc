// The alternative-service model (module 0x11): remembers, for the services of the current
// transport stream, the replacement service and message that the SDT's linkage descriptors
// announce, so that when the current service cannot be presented the live player can select
// the replacement (select-channel kind 4) and a message can be shown.
//
// The cache keeps 32 linkages ordered by recent use (the least recently used is replaced) and
// 60 message slots of at most 160 bytes; a longer message is cut at 160 bytes.
//
// One task ("CaAlternative") owns the caches, from CaAlternative_Spawn until CaAlternative_Stop
// (before the runtime reset). Message text is read by other tasks only between
// DRTPF_Model_CaAlternative_GetMessage and _ReleaseMessage, under the message mutex.
#pragma once

#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kCaAltQueueSlots = 20;
inline constexpr const char* kCaAltQueueName = "CaAlternative";
inline constexpr uint32_t kCaAltLinkages = 32;
inline constexpr uint32_t kCaAltMessages = 60;
inline constexpr uint32_t kCaAltMessageMax = 160;
inline constexpr uint16_t kCaAltSdtPid = 0x11;
inline constexpr uint8_t kCaAltSdtActualFilter = 7;
inline constexpr uint8_t kCaAltSdtOtherFilter = 8;

uint32_t CaAlternative_Initialize();
uint32_t CaAlternative_Spawn();
uint32_t CaAlternative_Finalize();
uint32_t CaAlternative_Clear();
void CaAlternative_Stop();
// Copies the event into the model's queue; 0, 0x80000001 without an event.
uint32_t CaAlternative_SendEvent(const _event_t* event);

// The announced replacement of the current service: 0, 0x80000001 for a null pointer,
// 0x8000000A while none is known.
uint32_t CaAlternative_GetAlternativeService(uint16_t* onid, uint16_t* tsid, uint16_t* sid);
// The message of the notified linkage; on 0 the message mutex stays locked until
// DRTPF_Model_CaAlternative_ReleaseMessage. 0x8000000A without a message, 0x80000001 for null.
uint32_t DRTPF_Model_CaAlternative_GetMessage(const uint8_t** text, uint32_t* length);
void DRTPF_Model_CaAlternative_ReleaseMessage();

// Where the current service comes from (the live player's current event info): 0 with its
// original_network_id, transport_stream_id and service_id, non-zero when none is selected.
// Default: none. The live player installs it.
using caalt_current_service_t = uint32_t (*)(uint16_t* onid, uint16_t* tsid, uint16_t* sid);
void CaAlternative_SetCurrentServiceSource(caalt_current_service_t source);

// ---- For tests ----
void caalt_handle_event(const _event_t& event);
uint32_t caalt_state();
struct caalt_linkage_view_t {
    uint16_t src_onid, src_tsid, src_sid;  // src_sid 0xFFFF: empty
    uint16_t dst_onid, dst_tsid, dst_sid;
    uint8_t message;
};
// Entries from the most recently used on, up to the first empty one.
uint32_t caalt_linkages(caalt_linkage_view_t* out, uint32_t max);
