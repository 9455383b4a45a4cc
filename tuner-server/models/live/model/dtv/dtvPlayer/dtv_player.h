// The live player (model "DtvPlayer", module 0x01): turns a select-channel request into a
// tuned, decoded service. It stops what plays (companion models, filters, decoders, tuner),
// tunes, finds the service's PMT through the PAT, starts decoding and the companions, and
// announces the selection; while a service plays it follows PAT and PMT changes and keeps the
// current-event record. It also keeps the remote-control key lists and the up/down lists of
// the three waves, saved whole in store partition 41.
//
// The player is a task on its own queue "DtvPlayer"; all its requests go through the DTV
// dispatcher and their replies come back to its queue. Other tasks read its lists and the
// current-event record between a Get and the matching Release. Lock order: the current-event
// record's write lock, then the remote-key lists' read lock; never the other way.
//
// DtvPlayer_Stop ends the task and must come before the runtime is reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuner-server/events/model_event.h"

inline constexpr int32_t kDtvPlayerQueueSlots = 20;
inline constexpr uint32_t kDtvPlayerRemoconKeys = 12;
inline constexpr uint32_t kDtvPlayerUpDownEntries = 300;
inline constexpr uint32_t kDtvPlayerComponents = 13;     // audio and video lists
inline constexpr uint32_t kDtvPlayerSubComponents = 16;  // subtitle and superimpose
inline constexpr uint32_t kDtvPlayerSaveDataPartition = 41;

// Play phase (bits 0-3 of the status word) and the other marks.
inline constexpr uint32_t kDtvPlayerPhaseStopped = 0, kDtvPlayerPhaseSelecting = 1,
                          kDtvPlayerPhaseSelected = 2;
inline constexpr uint32_t DRTPF_DPLAYER_EMERGENCY_WARNING = 0x10;
inline constexpr uint32_t DRTPF_DPLAYER_EMERGENCY_WARNING_TEST = 0x20;
inline constexpr uint32_t kDtvPlayerPatTimeout = 0x100, kDtvPlayerPmtTimeout = 0x200,
                          kDtvPlayerPatError = 0x400, kDtvPlayerPmtError = 0x800;

// Results of the player's replies beyond the common ones.
inline constexpr uint32_t kDtvPlayerSelectFailed = 0x8000000Au;
inline constexpr uint32_t kDtvPlayerSuperseded = 0x00020001u;
inline constexpr uint32_t ERR_ARIB_E203_PAT = 0x8002e231u;
inline constexpr uint32_t ERR_ARIB_E203_PMT = 0x8002e233u;
inline constexpr uint32_t ERR_ARIB_E203_NULL = 0x8002e234u;

// Selection types (first parameter of M_DTVPLAYER_REQUEST_SELECT_CHANNEL).
enum dtv_select_type_t : uint32_t {
    DRTPF_DPLAYER_STOPPLAY = 0,
    DRTPF_DPLAYER_DIRECTSELECT = 1,
    DRTPF_DPLAYER_REMOCONSELECT = 2,
    DRTPF_DPLAYER_SERVICEIDSELECT = 3,
    DRTPF_DPLAYER_CAALTERNATIVE = 4,
    DRTPF_DPLAYER_UPSELLECT = 5,
    DRTPF_DPLAYER_DOWNSELLECT = 6,
    DRTPF_DPLAYER_AUTOSELECT = 7,
    DRTPF_DPLAYER_EXPLICITSELECT = 8,
};

// Up/down list entry.
struct DPlayerUpDownEntry {
    uint16_t service_id;
    uint16_t channelInfoIndex;
    uint8_t service_type;
    uint8_t reserved[3];  // 0xFF
};
static_assert(sizeof(DPlayerUpDownEntry) == 8);

struct DPlayerUpDownList {
    uint32_t count;
    DPlayerUpDownEntry entries[kDtvPlayerUpDownEntries];
};
static_assert(sizeof(DPlayerUpDownList) == 2404);

// The saved record, also the lists' in-memory form: written whole (7,284 bytes, little-endian).
struct DPlayerSaveData {
    DPlayerUpDownList upDown[3];                        // terrestrial, BS, CS
    uint16_t remoconKey[3][kDtvPlayerRemoconKeys];      // service ids, 0xFFFF none
};
static_assert(sizeof(DPlayerSaveData) == 7284 && offsetof(DPlayerSaveData, remoconKey) == 7212);

// One component of the current-event record.
struct DtvComponentInfo {
    uint16_t pid;  // 0x1FFF in a placeholder
    uint8_t component_tag;
    uint8_t es_index;
    uint8_t indication_number;
    uint8_t quality_level;       // 255: no hierarchy
    uint8_t referComponent_tag;  // 255: none
    uint8_t reserved;
    uint16_t referPid;
};
static_assert(sizeof(DtvComponentInfo) == 10);

// What is on air now.
struct DtvCurrentEventInfo {
    uint16_t service_id;
    uint16_t remoconKey;  // position 0-11 of the key holding the service; 12 none
    DtvComponentInfo audio_component[kDtvPlayerComponents];
    DtvComponentInfo video_component[kDtvPlayerComponents];
    DtvComponentInfo subtitle_component[kDtvPlayerSubComponents];
    DtvComponentInfo superimpose_component[kDtvPlayerSubComponents];
    uint8_t audio_component_num;
    uint8_t current_audio_component_idx;  // 13 none
    uint8_t video_component_num;
    uint8_t current_video_component_idx;  // 13 none
    uint8_t subtitle_component_num;
    uint8_t current_subtitle_component_idx;
    uint8_t superimpose_component_num;
    uint8_t current_superimpose_component_idx;
    uint16_t original_network_id;
    uint16_t transport_stream_id;
    uint32_t parental_restricted;
};

// ---- Model entry points (the DTV dispatcher's registration) ----------------------------
uint32_t DtvPlayer_Initialize();
uint32_t DtvPlayer_Spawn();
uint32_t DtvPlayer_Finalize();
uint32_t DtvPlayer_Clear();
uint32_t DtvPlayer_SendEvent(const _event_t* event);
uint32_t DtvPlayer_GetStatus(uint32_t* status);
uint32_t DtvPlayer_GetSizeOfCommonBuffer();
void DtvPlayer_Stop();

extern "C" {
// Remote-key lists: wave 1..3 (low byte), else 0x80000001 and no lock.
uint32_t DRTPF_Model_DtvPlayer_GetRemoconKeyList(const uint16_t** list, uint32_t wave);
uint32_t DRTPF_Model_DtvPlayer_GetAllRemoconKeyList(const uint16_t** tr, const uint16_t** bs,
                                                    const uint16_t** cs);
uint32_t DRTPF_Model_DtvPlayer_ReleaseRemoconKeyList(void);
uint32_t DRTPF_Model_DtvPlayer_GetLastRemoconKey(int* key);
uint32_t DRTPF_Model_DtvPlayer_GetUpDownList(const DPlayerUpDownList** list);
uint32_t DRTPF_Model_DtvPlayer_ReleaseUpDownList(void);
uint32_t DRTPF_Model_DtvPlayer_ReloadSaveList(void);
// The current-event record: 0 with the read lock held; 0x80000002 (no lock held, address
// written all the same) while a skipped temporary service waits for its first PMT.
uint32_t DRTPF_Model_DtvPlayer_GetCurrentEventInfo(const DtvCurrentEventInfo** info);
uint32_t DRTPF_Model_DtvPlayer_ReleaseCurrentEventInfo(void);
}

// The player's debug console rows ("eventinfo", "service", "remocon", "setrc",
// "injectdtvemerg"); the table's result.
int32_t DbgSh_RegisterDtvPlayerRows();

// Lists (also called by the channel lists' reset).
void DtvPlayer_SetRemocon();
void DtvPlayer_InitBsCsRemoconList(uint8_t wave);
uint32_t DtvPlayer_SetUpDownChannelList(uint8_t wave);
bool LoadMTDSaveList();
int32_t SaveMTDList();
void PrintUpDownList(uint8_t wave);
void PrintCurrentEventInfo();

// ---- Seams for neighbours not built yet -------------------------------------------------
// Component choice before decoding starts: gets the record just updated from a PMT and may
// move its chosen audio and video indexes (the audio/video selection model installs its own).
// The default keeps the record's default components. Called under the record's write lock.
using DtvPlayerComponentChooser = void (*)(DtvCurrentEventInfo* info);
void DtvPlayer_SetComponentChooser(DtvPlayerComponentChooser chooser);  // null: the default
// Parental judgement of a rating (non-zero: restricted) and the PIN check (0: right).
// Default: nothing restricted, every PIN refused.
void DtvPlayer_SetParentalControl(uint32_t (*judge)(uint8_t rating),
                                  uint32_t (*check_password)(uint32_t pin));
// Whether two services show the same programme now (result 0 same); default: different.
void DtvPlayer_SetEpgCompare(uint32_t (*compare)(uint16_t a, uint16_t b, uint32_t* result));
