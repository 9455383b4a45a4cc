// The HDD recording task: the recording engine that writes a service's timestamped TS into a
// title of the HDD title store (hddFs). It tunes the recording unit through the tuner manager,
// runs the device recorder (pd_recorder.h), describes the title from the service's EIT, tells
// the recorder model when the programme's end is known or the EIT stops, pauses the data while
// the tuner has no signal, marks the periods without data and reports failures through the
// error callback (at most one stop per recording) and model events.
//
// Two tasks: the pump "HddRecPump" reads the device recorder's messages into a ring of 32;
// the task "HddRec" handles them under the context lock and writes the data to the store,
// keeping up to 20 messages while a write is in flight. Every write, open and finish acts on
// this instance's own recording title of the shared title table, never on "the last title of
// the list", which may be another instance's recording.
//
// Nothing on this host starts the engine: the recorder model drives the recorded-contents
// index instead. It is complete and driven by its tests.
// Results: 0, 0x80000001 bad argument or no context, 0x80000002 wrong state, or the store's.
#pragma once

#include <cstdint>

#include "tuner-server/broadcast/psi/psi_analyze.h"

// Error callback: (reason, stop flag, during-recording flag). Reasons: 1 longest recording
// reached, 2 storage not connected, 3 device error (busy, already open, unknown), 4 storage
// full, 6 title count limit, 7 recording started without signal.
using HddRecErrorCallback = void (*)(uint32_t reason, uint32_t stop, uint32_t during);

inline constexpr uint32_t kHddRecStatusStopped = 0;
inline constexpr uint32_t kHddRecStatusStopping = 1;
inline constexpr uint32_t kHddRecStatusPrepared = 2;
inline constexpr uint32_t kHddRecStatusLocked = 3;
inline constexpr uint32_t kHddRecStatusRecording = 4;
inline constexpr uint32_t kHddRecStatusTotFilter = 5;

// M_NOTIFY_RECORDER_REC_NONE_TS: the no-data reasons changed (parameter 1: the reasons, 0 when
// data flows again). The title's description sends M_NOTIFY_REC_TITLE_EIT_UPDATED
// (kRecContentsEventTitleEitUpdated).
inline constexpr uint32_t kHddRecEventNoneTs = 0x2021009Cu;

// No-data reasons (the value of a no-data mark and of M_NOTIFY_RECORDER_REC_NONE_TS).
inline constexpr uint32_t kHddRecNoDataUnlocked = 0x01;
inline constexpr uint32_t kHddRecNoDataOther = 0x02;
inline constexpr uint32_t kHddRecNoDataStill = 0x20;
inline constexpr uint32_t kHddRecNoDataNearFull = 0x40;

uint32_t DRTPF_Model_HddRec_Initialize();
uint32_t DRTPF_Model_HddRec_Finalize();
uint32_t DRTPF_Model_HddRec_Prepare(uint8_t source, uint16_t service_id, uint16_t event_id,
                                    uint32_t start_requested, uint32_t scheduled_start,
                                    uint8_t protect, const char* label, uint32_t label_length,
                                    uint8_t quality);
uint32_t DRTPF_Model_HddRec_Start(uint32_t flag, HddRecErrorCallback callback);
uint32_t DRTPF_Model_HddRec_Stop();
uint32_t DRTPF_Model_HddRec_StartTotFilter(uint8_t source, uint16_t service_id);
uint32_t DRTPF_Model_HddRec_StopTotFilter();
uint32_t DRTPF_Model_HddRec_GetRecStatus();
uint32_t DRTPF_Model_HddRec_GetRecordingServiceInfo(uint8_t* source, uint16_t* service_id);
uint32_t DRTPF_Model_HddRec_GetRecStatusWithServiceInfo(uint8_t* source, uint16_t* service_id,
                                                        uint32_t* quality);
uint32_t DRTPF_Model_HddRec_RcvTunerLocked(uint32_t locked);
uint32_t DRTPF_Model_HddRec_ChgTunerLocked(uint32_t locked);
uint32_t DRTPF_Model_HddRec_ChgTunerHierarchyLow(uint32_t low);
uint32_t DRTPF_Model_HddRec_RcvHddMounted();
uint32_t DRTPF_Model_HddRec_GetTotInfo(psi_analyze_tot_t* out);
uint32_t DRTPF_Model_HddRec_SetTotInfo(const psi_analyze_tot_t* in);
uint32_t DRTPF_Model_HddRec_GetEitInfo(psi_analyze_eit_t* first, psi_analyze_eit_t* latest);
uint32_t DRTPF_Model_HddRec_GetLatestEitPfInfo(psi_analyze_eit_t* present,
                                               psi_analyze_eit_t* following);
uint32_t DRTPF_Model_HddRec_GetEitFollowingInfo(psi_analyze_eit_t* following);
uint32_t DRTPF_Model_HddRec_SetEndTimeDetection(uint32_t on);
uint32_t DRTPF_Model_HddRec_CacheError(uint32_t code);

// The debug shell's "showrecevent": the first, latest and following EIT records.
int64_t DRTPF_Model_HddRec_ShowRecEvent();

// Tests: the unique id of the title the last finish closed (and gave the thumbnail task), and
// the troubles cached for the recording's recordedState.
uint32_t HddRec_LastFinishedUid();
uint32_t HddRec_Troubles();

// Ends both tasks, waits for them and forgets the context (tests; the engine has no way back).
void HddRec_ResetForTests();
