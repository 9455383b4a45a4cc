// The recorder model: the tuner server's recording front. One task, "Recorder", on its own
// queue of model events, drives the recording handshake (prepare → tuned → start → stop →
// NOTIFY_REC_FINALIZED) between the reservation scheduler (through its adaptor), the tuner
// manager's recording unit and the recorded-contents index, keeps the recording volume's
// state, and passes title and reservation queries through for the other subsystems.
//
// While viewing uses the recording tuner unit the recorder is disabled: its task keeps
// draining the queue and answers every request with 0x80000002, so no poster blocks on it.
#pragma once

#include <cstdint>

#include "tuner-server/broadcast/psi/psi_analyze.h"
#include "tuner-server/device/services/mac_contents.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/reservation_info.h"

inline constexpr int32_t kRecorderQueueSlots = 10;
inline constexpr uint32_t kRecorderImmediateId = 0xFEFEFEFE;
// A cluster of the recording volume's format: 32 MiB.
inline constexpr uint64_t kRecorderClusterBytes = 33554432;

// One entry of the recording-date list: a date on which titles were recorded; the rest of
// the entry is zero.
struct RecDateListEntry {
  uint32_t year;
  uint32_t month;
  uint32_t day;
  uint8_t reserved[16];
};
static_assert(sizeof(RecDateListEntry) == 28, "the recording-date entry its readers step by");

// The recording request of the media-server back end; the handle in events is its address.
struct RecRequest {
  uint32_t reservationId;  // 0xFFFF a new reservation; the new id is written back
  uint32_t recClass;       // 1 now, 2 timer, 3 programme
  uint8_t inputSource;
  uint16_t serviceId;
  int32_t eventId;  // -1 none
  int32_t startTime;
  int32_t endTime;
  uint32_t tracksEpg;
  uint32_t repeat;
  ReservationXSrsInfo xsrsInfo;
  ReservationOmbrelInfo ombrelInfo;
  uint8_t detachable;
};

// ---- life cycle ----
uint32_t DRTPF_Model_Recorder_Initialize();
uint32_t DRTPF_Model_Recorder_Spawn();
// Ends the recorder's tasks (the process stop); the model may be initialised again after
// DRTPF_Model_Recorder_Finalize.
void DRTPF_Model_Recorder_Stop();
uint32_t DRTPF_Model_Recorder_Finalize();
uint32_t DRTPF_Model_Recorder_Clear();
// Enters the recorder in the start-up's registration table.
void DRTPF_Model_Recorder_Register();

// ---- recording control ----
uint32_t DRTPF_Model_Recorder_PrepareRec(uint8_t source, uint16_t service_id, uint16_t event_id,
                                         uint32_t one_touch, int32_t start, uint32_t reservation_flag,
                                         const char* title, uint32_t value_a, uint32_t value_b);
uint32_t DRTPF_Model_Recorder_StartRec();
// TOT reception on the recording tuner, for the TOT observer.
uint32_t DRTPF_Model_Recorder_StartTotFilter(uint8_t source, uint16_t service_id);
uint32_t DRTPF_Model_Recorder_StopTotFilter();
// The TOT observer's start and stop (the system model's start-up and finalisation).
uint32_t DRTPF_Model_Recorder_StartTotObservingTask();
uint32_t DRTPF_Model_Recorder_StopTotObservingTask();
// The class of a recording result code (the recording-error notification's).
uint32_t DRTPF_Model_Recorder_TypeOfErrSituation(uint32_t code);
uint32_t DRTPF_Model_Recorder_StopRec();
uint32_t DRTPF_Model_Recorder_StartOtr(uint16_t event_id, uint32_t reservation_flag, const char* title,
                                       uint32_t value_a, uint32_t value_b);
uint32_t DRTPF_Model_Recorder_IsRecordableServiceType(uint8_t type);
uint32_t DRTPF_Model_Recorder_MountHdd_Internal();
// Start and stop of the recording now, through the scheduler on the recorder's task.
uint32_t DRTPF_Model_Recorder_RequestStartOtr();
uint32_t DRTPF_Model_Recorder_RequestStopRec();
// Marks the volume absent (mounted 0, value 0) and invalidates it at the storage; the
// storage's result (0x8000003F on this host).
uint32_t DRTPF_Model_Recorder_InvalidHdd();
uint32_t DRTPF_Model_Recorder_FormatHdd();

// ---- volume ----
uint32_t DRTPF_Model_Recorder_HddConnected(uint32_t* detecting);
uint32_t DRTPF_Model_Recorder_HddConnectedNoLock(uint32_t* detecting);
uint32_t DRTPF_Model_Recorder_Hdd_StateInfo(uint32_t* state);
uint32_t DRTPF_Model_Recorder_HaveEnoughSpace();
uint32_t DRTPF_Model_Recorder_GetHddSize(uint64_t* total, uint64_t* free_bytes);
uint32_t DRTPF_Model_Recorder_GetHddSizeByte(uint64_t* total, uint64_t* free_bytes);
// The two sizes in decimal megabytes, written only on success.
uint32_t DRTPF_Model_Recorder_GetHddSizeMb(uint32_t* total, uint32_t* free_mb);
uint32_t DRTPF_Model_Recorder_GetMaxRecTime();
// Bytes of a count of timestamped (192-byte) transport packets.
uint32_t DRTPF_Model_Recorder_Packet2Byte(uint32_t packets, uint64_t* bytes);
// Bytes of a count of 32 MiB clusters.
uint32_t DRTPF_Model_Recorder_Cluster2Byte(uint32_t clusters, uint64_t* bytes);
// Minutes of recording that a count of free clusters holds: at the broadcast rate (180 MB a
// minute), and at a recording quality (0 DR, 1-3 the AVC resolutions; other qualities 0).
uint32_t DRTPF_Model_Recorder_GetStorageRemainTime(uint32_t clusters, int32_t* minutes);
uint32_t DRTPF_Model_Recorder_GetStorageRemainTimeWithRecQuality(uint32_t quality, uint64_t clusters,
                                                                 int32_t* minutes);

// ---- titles ----
uint32_t DRTPF_Model_Recorder_GetTitleInfoByUid(uint32_t uid, rec_event_t* out);
uint32_t DRTPF_Model_Recorder_DeleteTitleByUid(uint32_t uid);
uint32_t DRTPF_Model_Recorder_GetTitleNum(uint32_t* count);
// Stores a title's edits: over the stored record go the given record's name, protection and
// viewed flags, label, title text, resume point, relation tag and relation site URI.
uint32_t DRTPF_Model_Recorder_UpdateTitleInfoByUidWithoutCopycnt(uint32_t uid, const rec_event_t* title);
// The largest resume point of a title: its recorded length in seconds (0 when there is no such
// title). Always 0.
uint32_t DRTPF_Model_Recorder_Get_ResumeOffsetMax(uint32_t uid, uint32_t* out);
uint32_t DRTPF_Model_Recorder_GetRecList(rec_event_t* out, uint32_t* count, uint32_t capacity,
                                         const char* date);
// min(capacity, dates) entries of the recording-date list; the first failure is returned at
// once and the count is then not written.
uint32_t DRTPF_Model_Recorder_GetRecDateList(RecDateListEntry* out, uint32_t* count, uint32_t capacity);
// Always 0x8000003F (not supported).
uint32_t DRTPF_Model_Recorder_UpdateTitleInfoByUid();
// The title at `index` takes the given record's protection and viewed flags.
uint32_t DRTPF_Model_Recorder_UpdateTitleInfo(uint32_t index, const rec_event_t* title);
// The recording's last TOT record (0x80000002 before the first one).
uint32_t DRTPF_Model_Recorder_GetTotInfo(psi_analyze_tot_t* out);
uint32_t DRTPF_Model_Recorder_SetTotInfo(const psi_analyze_tot_t* in);
uint32_t DRTPF_Model_Recorder_SetEndTimeDetection(uint32_t on);
uint32_t DRTPF_Model_Recorder_CacheError(uint32_t kind);
uint32_t DRTPF_Model_Recorder_GetRecordingServiceInfo(uint8_t* source, uint16_t* service_id);
uint32_t DRTPF_Model_Recorder_GetStatus();
// The recording status; the service and quality while recording, else zeros.
uint32_t DRTPF_Model_Recorder_GetStatusWithServiceInfo(uint8_t* source, uint16_t* service_id, uint32_t* quality);
uint32_t DRTPF_Model_Recorder_GetRecordingEitInfo(psi_analyze_eit_t* title, psi_analyze_eit_t* present);
uint32_t DRTPF_Model_Recorder_GetLatestRecordingEitPfInfo(psi_analyze_eit_t* present, psi_analyze_eit_t* following);
// No last-played title is kept: 0.
uint32_t DRTPF_Model_Recorder_GetLastPlayTitleUid();
uint32_t DRTPF_Model_Recorder_GetLastPlayTitleNum();
// The bit rate of the recording quality in use, in kbit/s.
uint32_t DRTPF_Model_Recorder_GetAssumedBitrate(double* kbps);

// ---- reservations ----
bool DRTPF_Model_Recorder_IsNowOnOtrProcess();
bool DRTPF_Model_Recorder_IsNowOnRecordingProcess(uint32_t kind);
uint32_t DRTPF_Model_Recorder_GetStateUpdateId(uint32_t* out);
uint32_t DRTPF_Model_Recorder_GetListCount(uint32_t* out);
uint32_t DRTPF_Model_Recorder_GetErrListCount(uint32_t* out);
// Locked access to the reservation list and the error list: every Acquire that answered 0 is
// matched by its Release.
uint32_t DRTPF_Model_Recorder_AcquireList(ReservationList** list);
void DRTPF_Model_Recorder_ReleaseList();
uint32_t DRTPF_Model_Recorder_AcquireErrList(ReservationList** list);
void DRTPF_Model_Recorder_ReleaseErrList();
bool DRTPF_Model_Recorder_CanCancelReservations(const uint32_t* ids, uint32_t count);
uint32_t DRTPF_Model_Recorder_GetRecReservationState(uint32_t id, uint32_t* state);
uint32_t DRTPF_Model_Recorder_GetRecReservationStateNoLock(uint32_t id, uint32_t* state);
bool DRTPF_Model_Recorder_IsSecondNearestOnRecordingProcessAfterSelectChannel();
// The reservation's event id and service id; the scheduler's result.
int DRTPF_Model_Recorder_GetEventIdAndServiceId(uint32_t id, uint32_t* event_id, uint16_t* service_id);
// The one-touch recording's timer and record (0 with the lock held; release it after).
uint32_t DRTPF_Model_Recorder_GetOtrTimer(int32_t* timer_type, uint32_t* remaining, uint32_t* stopping);
uint32_t DRTPF_Model_Recorder_AcquireOtrInfo(const OtrInfo** info);
void DRTPF_Model_Recorder_ReleaseOtrInfo();
void DRTPF_Model_Recorder_RaiseStateChange();
uint32_t DRTPF_Model_Recorder_CreateCopiedReservationList(ReservationInfo** out, uint32_t* count);
uint32_t DRTPF_Model_Recorder_SetReservationIdsForCancel(const uint32_t* ids, uint32_t count);
uint32_t DRTPF_Model_Recorder_UpdateReservations(uint8_t source);
uint32_t DRTPF_Model_Recorder_CancelNonExistingServiceReservation(uint8_t source);
uint32_t DRTPF_Model_Recorder_AsyncAddReservationEx(RecRequest* request, uint16_t response_queue);
uint32_t DRTPF_Model_Recorder_AsyncCancelReservationEx(uint32_t id, uint16_t response_queue);
uint32_t DRTPF_Model_Recorder_AsyncSetMultipleReservationsSyncedState(const uint32_t* ids, uint32_t count,
                                                                     uint16_t response_queue);
// The live player's current service (0x80000002 while no player runs here).
uint32_t DRTPF_Model_Recorder_GetWatchCurrentServiceId(uint16_t* out);
// The glue's name of the same entry: 0 in the out, then the live player's current event's
// service id; the live player's result.
uint32_t DRTPF_Model_RecGlue_GetWatchCurrentServiceId(uint16_t* out);

RecRequest* DRTPF_Model_Recorder_AllocateRecRequest();
void DRTPF_Model_Recorder_FreeRecRequest(RecRequest* request);
uint32_t RecRequest_Initialize(RecRequest* r, uint32_t id, uint32_t rec_class, uint8_t source,
                               uint16_t service_id, int32_t event_id, int32_t start, int32_t end,
                               uint32_t tracks_epg, uint32_t repeat, uint16_t network_id,
                               uint16_t ts_id, const char* title, uint32_t title_length,
                               const char* label, uint32_t label_length, uint32_t protects,
                               uint32_t quality, uint32_t max_record_count, const char* cuid,
                               uint32_t cuid_kind, uint8_t detachable);

// ---- packing ----
uint32_t DRTPF_Model_Recorder_Compose(uint32_t a, uint32_t b);
void DRTPF_Model_Recorder_Decompose(uint32_t value, uint32_t* a, uint32_t* b);
uint32_t DRTPF_Model_Recorder_ComposeAdditionalInfo(uint32_t tracks_epg, uint32_t repeat, uint32_t conflict);
void DRTPF_Model_Recorder_DecomposeAdditionalInfo(uint32_t value, uint32_t* tracks_epg, uint32_t* repeat,
                                                  uint32_t* conflict);

// Tests: 1 while the task runs disabled (viewing on the recording unit).
uint32_t recorder_model_disabled();
