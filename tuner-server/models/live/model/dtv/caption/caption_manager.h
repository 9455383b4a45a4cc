// The caption manager (module 0x0A): receives the subtitle (kind 0) and superimposed-text
// (kind 1) streams of the current service from PES filters, parses their PES packets, data
// groups, management and statement data (ARIB STD-B24 volume 1 part 3), converts every data
// unit with the data-unit parser and hands one transfer record per data group to the view with
// V_MANAGER_REQUEST_UPDATE_CAPTION. It keeps the announced languages and the user's language
// selection (saved in the preferences) and reports its status.
//
// On this host the view answers every update at once and gives the transfer record back, so
// records are parsed, sent and released again; the TV application decodes captions from the
// stream itself. Playback mode reads the recorder's sources (caption_set_playback_sources),
// which the recorder model installs at its initialisation.
//
// Each record runs a cell table indexed by its state and the event; transfer records and data
// units come from pools in the model's memory zones, and oversized data-unit buffers are
// swapped with a stack of spare 64 KiB buffers. A transfer record and its data units belong to
// the view from the update until its reply, and must not be touched in between.
//
// One task ("CaptionManagerMain") owns both records and the pools, from Caption_Spawn until
// Caption_Stop (before the runtime reset); other tasks only read the status and languages
// under the records' reader-writer locks.
#pragma once

#include <cstdint>
#include <string>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kCaptionQueueSlots = 10;
inline constexpr const char* kCaptionQueueName = "CaptionManagerMain";
inline constexpr uint16_t kCaptionNoPid = 0x1FFF;
inline constexpr uint32_t kCaptionBufferSize = 65536;
inline constexpr uint32_t kCaptionPesMax = 32768;
inline constexpr uint32_t kCaptionSpareBuffers = 28;
inline constexpr uint32_t kCaptionInitialTransfers = 4;
inline constexpr uint32_t kCaptionInitialDataUnits = 12;
inline constexpr int32_t kCaptionManagementTimeoutMs = 180000;
inline constexpr uint32_t kCaptionLanguageEntries = 2;
inline constexpr uint32_t kCaptionLanguageOff = 0x6F6666;  // "off"
inline constexpr uint32_t kPrefCaptionLanguage = 2304;     // + kind
inline constexpr uint8_t kCaptionFilterSection = 4;        // the PMT's filter id

// Update kinds of a transfer record.
enum caption_update_kind_t : uint8_t {
    CAPTION_UPDATE_PRESENT = 0,
    CAPTION_UPDATE_CLEAR = 1,
    CAPTION_UPDATE_NEW_MANAGEMENT = 3,
    CAPTION_UPDATE_FIRST = 4,
    CAPTION_UPDATE_STOP = 5,
};

// One data unit converted by the data-unit parser.
struct CaptionDataUnit {
    CaptionDataUnit* link;
    uint8_t data_unit_parameter;
    uint32_t bufferLength;  // normally 65536
    uint32_t dataLength;    // written by the parser
    uint8_t* buffer;
};

// What the view gets for one data group (params[1] of the update and of its reply).
struct CaptionTransfer {
    CaptionTransfer* link;
    uint8_t TMD;
    uint8_t DMF;
    uint8_t format;
    uint8_t rollup_mode;
    uint8_t updateKind;
    uint8_t STM[8];  // hour, minute, second, pad, millisecond (u16), pad
    uint32_t PTS[2];  // bit 32, bits 31..0
    CaptionDataUnit* chain;
    uint32_t playback;
};

// The current programme's caption components, from the live player's current event info (or
// the recorder's in playback mode).
struct caption_current_t {
    uint32_t restricted;  // the restriction word: non-zero suppresses captions
    uint16_t subtitle_pid, superimpose_pid;  // 0x1FFF none
    uint8_t subtitle_tag, superimpose_tag;
    uint8_t subtitle_es_index, superimpose_es_index;  // index in the PMT
};

// Where a mode reads from: the current components, PES data and the PMT.
struct caption_sources_t {
    uint32_t (*get_current)(caption_current_t* out);             // 0 or a failure
    uint32_t (*get_data)(void* handle, uint8_t** out, uint32_t* length);
    uint32_t (*release_data)(void* handle);
    uint32_t (*get_section)(uint16_t pid, uint8_t filter, void** out);
    void (*release_section)(uint16_t pid, uint8_t filter);
};
// Live mode: the current-event source the live player installs (default none), the demux's
// data and the section manager. Null restores the default.
void caption_set_live_current_source(uint32_t (*get_current)(caption_current_t* out));
// Playback mode: the recorder's sources. Default: every call answers 0x8000000A.
void caption_set_playback_sources(const caption_sources_t* sources);

uint32_t Caption_Initialize();
uint32_t CaptionManagerInitialize();
uint32_t Caption_Spawn();
uint32_t Caption_Finalize();
uint32_t Caption_Clear();
void Caption_Stop();
// Copies the event into the caption queue; 0, 0x80000001 without an event. A PES record the
// queue does not take (half of it is busy) is given back unread, after the PES queued before it.
// Caption_Stop gives back the PES records still queued or held; PES sent after it are left alone.
uint32_t Caption_SendEvent(const _event_t* event);
// Gives back, unread, the record of a PES notice that is not sent to the model (the DTV
// dispatcher drops it in its state): after the PES records queued before it, as a dropped one
// of Caption_SendEvent; left alone after Caption_Stop. 0x80000001 for another event.
uint32_t Caption_GiveBack(const _event_t* event);
// 1 when either record is not idle.
uint32_t Caption_GetStatus(uint32_t* state);

uint32_t DRTPF_Model_Caption_GetLanguageCode(uint32_t kind, uint32_t index);
uint32_t DRTPF_Model_Caption_GetLanguage(uint32_t kind);
uint32_t DRTPF_Model_Caption_GetLanguageEx(uint32_t kind);
uint32_t DRTPF_Model_Caption_GetLanguageNum(uint32_t kind);

// The text of a transfer record's data units as UTF-8 (statement text; control-only entries
// add nothing). For probes and tests; the record must be in the caller's hands.
std::string caption_transfer_text_utf8(const CaptionTransfer* transfer);

// Called with every update the model sends, before it is sent (probes and tests); null: none.
using caption_update_observer_t = void (*)(uint32_t kind, const CaptionTransfer* transfer, void* user);
void caption_set_update_observer(caption_update_observer_t observer, void* user);

// ---- For tests ----
// Runs one event as the task does, and the management-data time-out of the records whose
// timer ran out.
void caption_handle_event(const _event_t& event);
void caption_handle_timeout(bool subtitle, bool superimpose);
struct caption_record_view_t {
    uint8_t state, language, languageCount, groupId, timing;
    uint16_t pid;
    uint32_t managementInPes;
};
caption_record_view_t caption_record(uint32_t kind);
// Free elements of the pools and the spare stack's depth.
struct caption_pool_view_t {
    uint32_t freeTransfers, freeDataUnits, spareBuffers;
};
caption_pool_view_t caption_pools();
