// The live player's state shared by its three sources (state machine, selection requests and
// lists, stream monitoring). Everything here is the player task's own unless a lock is named.
#pragma once

#include <atomic>
#include <cstdint>

#include "tuner-server/models/live/model/dtv/dtvPlayer/dtv_player.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"

inline constexpr uint32_t kModelLogDtvPlayer = 0x01;

// The level is tested before the call, so arguments are not evaluated when the level is off and
// must have no side effects. The do/while form makes it one statement, usable in an unbraced
// if/else. fmt must be a string literal, because it is joined to the prefix.
#define DPLAYER_LOG(level, fmt, ...)                                                      \
    do {                                                                                  \
        if (model_log_level(kModelLogDtvPlayer) >= (level))                               \
            pmo_printf("%s_%4d: " fmt, __func__, __LINE__, ##__VA_ARGS__);                \
    } while (0)
#define DPLAYER_ERR(fmt, ...) DPLAYER_LOG(1, "\33[31m[ERROR]\33[0m" fmt, ##__VA_ARGS__)
#define DPLAYER_WNG(fmt, ...) DPLAYER_LOG(2, "\33[31m[WARNING]\33[0m" fmt, ##__VA_ARGS__)
#define DPLAYER_INF(fmt, ...) DPLAYER_LOG(3, fmt, ##__VA_ARGS__)
#define DPLAYER_TRC(fmt, ...) DPLAYER_LOG(4, fmt, ##__VA_ARGS__)

namespace dtv_player {

inline constexpr uint32_t kPatPrograms = 27;
inline constexpr uint32_t kPmtStreams = 16;
inline constexpr uint32_t kEmergencyAreas = 53;
inline constexpr uint8_t kFilterPat = 2, kFilterPmt = 4, kFilterNit = 5, kFilterSdt = 7,
                         kFilterBit = 10;
// The highest 13-bit PID, reserved for null packets in a transport stream; the video toggle passes
// over entries that carry it.
inline constexpr uint16_t kNullPid = 0x1FFF;

// kStates is the number of states, not a state. It must stay one above the highest value when a
// state is added.
enum state_t : uint32_t {
    IDLE = 0,
    WAIT_STOP_PERIPHERAL = 1,
    WAIT_STOP_ALL_FILTER = 2,
    WAIT_STOP_DECODER = 3,
    WAIT_STOP_TUNER = 4,
    WAIT_START_TUNER = 5,
    WAIT_UPDATE_PAT = 6,
    WAIT_UPDATE_PMT = 7,
    WAIT_START_DECODER = 8,
    WAIT_START_REPLY = 9,
    WAIT_STOP_FILTER = 10,
    kStates = 11,
};

struct PatInfo {
    uint8_t versionNumber;
    uint16_t serviceNumber;
    struct {
        uint16_t serviceId;
        uint16_t pmtPID;
    } services[kPatPrograms];
};

struct PmtEs {
    uint8_t stream_type;
    uint8_t component_tag;  // 255 without a stream identifier descriptor
    uint16_t elementary_PID;
    bool hierarchy;
    uint8_t quality_level;
    // The partner is named by PID here. The current-event record also holds its component tag,
    // which is what ServeChangeHierarchy searches for.
    uint16_t referPid;
};

// Has room for 16 streams, while the record's audio and video lists hold 13 each, so filling those
// lists needs its own bound.
struct PmtInfo {
    uint16_t service_id;
    uint8_t version_number;
    uint16_t emergency_service_id;
    uint8_t startEndFlag;  // 0 none, 0x10 start_end_flag 1, 0x20 start_end_flag 0
    uint8_t signal_lebel;
    uint8_t area_code_length;
    uint16_t area_code[kEmergencyAreas];
    uint16_t PCR_PID;
    uint8_t esNumber;
    PmtEs es[kPmtStreams];
    uint8_t parental_rating;
};

struct EmergAutoSelect {
    bool active;
    uint8_t source;
    uint16_t returnServiceId;
    uint32_t statusBits;
};

// The atomic member makes this type neither copyable nor assignable, so g_player cannot be reset
// by assigning a fresh Player; fields have to be reset one by one.
struct Player {
    // Task.
    int32_t queue = 0;
    int32_t task = -1;
    // Atomic because the order to end the task can come from another task, while the plain fields
    // around it belong to the player's task.
    std::atomic<bool> stop{false};
    uint16_t txn = 0;

    // State machine (Part of the select sequence).
    uint32_t internalStatus = IDLE;
    uint32_t playerStatus = 0;  // under playerStatus_lock
    _event_t currentEvent{};
    bool isNeedReply = false;
    uint32_t replyStopPeripheralFlag = 0;
    uint32_t replyStartFlag = 0;
    bool stopPeripheralErr = false;
    bool started = false;
    uint16_t tunerTransactionId = 0;
    uint16_t filterTransactionId = 0;
    uint16_t currentPmtPid = 0;
    uint32_t pmtRepeat = 0;
    // The selection handlers pass real PIDs to the demux only when this is 2, so the initial 0
    // keeps them withheld until a judgement allows the service.
    uint32_t parentalControlStatus = 0;
    // A start failure after the select answer that is raised to the view; withdrawn by the
    // next all-clear.
    uint32_t startErrCode = 0;

    // Selection.
    uint32_t selectType = 0;
    uint16_t selectServiceId = 0xFFFF;
    uint16_t selectFrequency = 0;
    uint16_t selectTsId = 0;
    uint16_t selectNetworkId = 0;
    uint16_t currentChannelInfoIndex = 0;
    uint8_t selectWave = 0;
    bool isStopPlayingRequest = false;
    bool autoSelectFlag = false;
    uint32_t chSelectDirection = 0;
    bool needAutoChSkip = false;
    bool pmtReceived = false;
    int lastRemoconKey = 0;
    uint32_t currentUpDownListIdx = 0;

    // Stream monitoring.
    PatInfo patInfo{};
    PmtInfo pmtInfo{};
    uint32_t errCntPAT = 0, errCntPMT = 0;
    bool patErrFlag = false, pmtErrFlag = false, muteByE203 = false;
    // Written by audio choices and hierarchy changes, and read when the last audio is asked for.
    // The initial 0xFF is also the tag of a stream without an identifier, so AudioTagQualifies is
    // asked before the tag is searched for.
    uint8_t last_tv_audio_component_tag = 0xFF;

    EmergAutoSelect emerg{};
    uint32_t emergencyNotified = 0;  // the startEndFlag last notified (0 none)
};

extern Player g_player;
// The record is saved whole, so a save covers members under both locks.
extern DPlayerSaveData g_saveData;  // under remoconKeyList_lock (keys) and upDownList_lock
extern DtvCurrentEventInfo g_currentEventInfo;  // under currentEventInfo_lock
extern _pmo_rwl_t remoconKeyList_lock, upDownList_lock, currentEventInfo_lock,
    playerStatus_lock;

// Events.
uint16_t SendRequestEvent(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
                          uint64_t p3 = 0, uint64_t p4 = 0);
// p1 carries a second answer beside the result: the dual-mono channel for an audio choice, or the
// new level (255 for no change) for a hierarchy change.
void SendReplyEvent(const _event_t& request, uint32_t result, uint64_t p1 = 0);
void SendNotifyEvent(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0,
                     uint64_t p3 = 0);
uint16_t SendPatFilterStart();
uint16_t SendPmtFilterStart(uint16_t pid, uint32_t repeat);
uint16_t SendFilterStop(uint16_t pid, uint8_t filterId);

// Status word.
void SetPhase(uint32_t phase);
// These marks share one word with the phase in bits 0-3: a selected service with a PAT timeout
// reads 0x102.
void SetErrStatus(uint32_t bits);
void ClearErrStatus(uint32_t bits);
uint32_t Status();

// Selection (requests and lists).
bool ParseSelectChannelEvent(_event_t* request);
uint8_t CurrentWave();
int CheckTempServiceSkip();
void InitSelectionState();
void InitLists();
void SetCurrentUpDownIdx(uint16_t serviceId, uint8_t wave);
void HandleSetRemoconKey(const _event_t& e);

// Stream monitoring.
bool GetPATSection();
bool SearchPidFromPAT(uint16_t serviceId, uint16_t* pmtPid);
bool GetPMTSection();
int PATUpdateStatusCheckAndNotify(const _event_t& e);
int PMTUpdateStatusCheckAndNotify(const _event_t& e);
void InitCurrentEventEnfoForSelecting();
void UpdateCurrentEventInfo();
void ChosenComponents(uint16_t* audioPid, uint16_t* videoPid, uint8_t* audioTag,
                      uint8_t* videoTag);
void SetPidOtherAudioComponents(uint16_t audioPid);
void SendAllClearErrNotifyEvent();
void MonitorSection(const _event_t& e);
// Gates three things in the selection code: which components the audio toggle may leave or enter,
// whether the remembered tag is searched for, and whether a hierarchy change updates it. Changing
// its range changes them all.
bool AudioTagQualifies(uint8_t tag);
void RememberLastTvAudioTag();
uint32_t JudgeParental(uint8_t rating);
uint32_t CheckPassword(uint32_t pin);
bool SelectAudio(uint8_t tag, uint16_t* pid);
bool SelectVideo(uint8_t tag, uint16_t* pid);
void SelectDefaultAudio(uint16_t* pid);

// Emergency check.
void CheckEmergencyAndNotify();
void OwnSelectAnswered();
void ResetEmergency();

}  // namespace dtv_player
