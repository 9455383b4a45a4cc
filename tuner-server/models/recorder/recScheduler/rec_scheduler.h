// The reservation scheduler: turns the reservation list into recordings, one reservation at a
// time (the nearest). A passive module: the recorder model's task calls its entry points with
// requests, timer expiries and tuner and recorder notifications, and everything the
// scheduler needs of the system goes through the host interface given at initialisation.
//
// One list lock guards both lists, the timers' records and every scheduler variable. Result
// notifications, the state-change announcement and calls to another instance run with the
// lock released. The lists survive restarts through the host's storage slots.
#pragma once

#include <cstdint>

#include "tuner-server/models/recorder/recScheduler/rec_timer.h"
#include "tuner-server/models/recorder/recScheduler/reservation_info.h"
#include "tuner-server/models/recorder/recScheduler/reservation_list.h"

// Reservation results.
inline constexpr uint32_t DRTPF_RECORDER_RSRV_NOERR = 0;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_EVENT_OVER = 0x80020001;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP = 0x80020002;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_CANNOT_SET = 0x80020008;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_NOT_INITIALIZED = 0x80020009;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_PAST_END_TIME = 0x8002000B;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_CANNOT_GET_EPG = 0x8002000C;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_ON_RECORDING = 0x80020020;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL = 0x80020021;
inline constexpr uint32_t DRTPF_RECORDER_RSRV_ERR_CANNOT_FIND = 0x80020022;

inline constexpr uint32_t kRecErrListCapacity = 20;

enum RecReservationState : uint32_t {
  RecReservationState_IDLE = 0,
  RecReservationState_SELECTING = 100,
  RecReservationState_WAIT_START_REC = 101,
  RecReservationState_STARTING_REC = 102,
  RecReservationState_REC = 103,
  RecReservationState_STOPPING_REC = 104,
  RecReservationState_STOPPING_OTR = 105,
};

enum RecSchedTimerType : uint32_t {
  REC_TIMER_SCHED_TYPE_SELECT_CHANNEL = 100,
  REC_TIMER_SCHED_TYPE_START_RECORDING = 101,
  REC_TIMER_SCHED_TYPE_STOP_RECORDING = 102,
  REC_TIMER_SCHED_TYPE_CANCEL = 103,
  REC_TIMER_SCHED_TYPE_OTR = 104,
  REC_TIMER_SCHED_TYPE_OTR_CANCEL = 105,
  REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED = 106,
  REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED_CANCEL = 107,
  REC_TIMER_SCHED_TYPE_NEXT_RESERVATION_CHECK = 108,
  REC_TIMER_SCHED_TYPE_NEXT_RESERVATION_CHECK_CANCEL = 109,
  // Instance 0 checks now and then that the instances holding its reservations still hold
  // their copies.
  REC_TIMER_SCHED_TYPE_HANDOVER_WATCH = 110,
  REC_TIMER_SCHED_TYPE_HANDOVER_WATCH_CANCEL = 111,
};

// Seconds between two checks of the copies held by other instances.
inline constexpr uint32_t kRecHandOverWatchSeconds = 10;

// A programme of the EPG as the host hands it over.
struct RecSchedEpgEvent {
  int32_t startTime;
  int32_t duration;
  uint16_t serviceId;
  uint16_t eventId;
  uint8_t name[96];
  uint8_t nameLength;
  uint8_t description[192];
  uint8_t descriptionLength;
  uint8_t content[3];
  uint16_t videoComponentType;  // 0xFFFF: the event has no video component
  uint16_t audioComponentType;  // 0xFFFF: none
};

// The host interface, in slot order. Slots 0-3, 5-25 and 30-33 must be present.
struct RecSchedulerHostInterface {
  void (*NotifyAddReservationResult)(uint32_t result, uint32_t id, uint32_t state_update_id);
  void (*NotifyModifyReservationResult)(uint32_t result, uint32_t value, uint32_t state_update_id);
  uint32_t (*GetCurrentServiceId)(uint16_t* service_id);
  uint32_t (*GetEpgEvent)(uint8_t source, uint16_t service_id, uint16_t event_id,
                          RecSchedEpgEvent* event, uint32_t* end_undetermined);
  uint32_t (*GetEpgPfEvent)(uint8_t source, uint16_t service_id, RecSchedEpgEvent* present,
                            RecSchedEpgEvent* following);
  uint32_t (*GetCurrentRecEpgEvent)(uint16_t service_id, RecSchedEpgEvent* event);
  uint32_t (*GetLatestRecEpgPfEvent)(uint16_t service_id, RecSchedEpgEvent* present,
                                     RecSchedEpgEvent* following);
  uint32_t (*EpgSearchStart)();
  void* (*EpgSearchBegin)(uint8_t source, uint16_t service_id, int32_t from);
  void* (*EpgSearchEnd)();
  void* (*EpgSearchNext)(void* iterator);
  void* (*EpgSearchPrev)(void* iterator);
  uint32_t (*EpgSearchDereference)(void* iterator, RecSchedEpgEvent* event);
  void (*EpgSearchFinish)();
  uint32_t (*SetTimer)(uint32_t seconds, uint32_t type, int64_t context, uint32_t transaction_id);
  uint32_t (*ChangeTimer)(uint32_t timer_id, uint32_t seconds, uint32_t type, int64_t context);
  void (*CancelTimer)(uint32_t timer_id, uint32_t type, uint32_t wake_off);
  uint32_t (*SetTuner)(uint8_t source, uint16_t service_id, uint32_t event_id, int32_t start,
                       uint32_t protects, const char* label, uint32_t quality, uint8_t detachable);
  uint32_t (*RequestRecStart)();
  uint32_t (*RequestOtrStart)(uint32_t event_id, uint32_t protects, const char* label,
                              uint32_t quality, uint8_t detachable);
  uint32_t (*RequestRecStop)();
  uint32_t (*RequestDetectEventEnd)(uint32_t on);
  // Storage of the reservation list (mode 1 write, 0 read). Close with commit 0 drops what a
  // writer holds; with commit 1 it writes it out and answers non-zero when that failed.
  uint32_t (*StorageOpen)(uint32_t mode);
  uint32_t (*StorageClose)(uint32_t commit);
  uint32_t (*StorageWrite)(const void* bytes, uint32_t length);
  uint32_t (*StorageRead)(void* bytes, uint32_t length);
  uint32_t (*ErrStorageOpen)(uint32_t mode);
  uint32_t (*ErrStorageClose)(uint32_t commit);
  uint32_t (*ErrStorageWrite)(const void* bytes, uint32_t length);
  uint32_t (*ErrStorageRead)(void* bytes, uint32_t length);
  void (*NotifyListLoaded)();
  void (*NotifyEvent)(uint32_t kind, const void* otr_info);
  void (*NotifyError)(uint32_t error_type, uint32_t situation, uint32_t flag, const ReservationInfo* record);
  void (*NotifyOtrTimerChanged)(uint32_t type, uint32_t seconds);
  void (*NotifyStateChange)(uint32_t state_update_id);
  bool (*IsThumbNearestRec)();
  void (*CanselThumb)();
  void (*SendSysLog)(uint16_t service_id, uint32_t event_id, const char* text1, uint32_t length1,
                     const char* text2, uint32_t length2);
};
static_assert(sizeof(RecSchedulerHostInterface) == 38 * sizeof(void*));

// The one-touch host operations.
struct RecSchedulerOtrInterface {
  void* GetCurrentEventInfo;
  void* GetInputSource;
  void* GetRemoconKeyList;
  bool (*IsInfiniteOtrEnable)();
  void (*EnableInfiniteOtr)(bool on);
};

// Notifications received.
struct RecSchedTimerNotification {
  uint32_t kind;  // 0 timer expired
  uint32_t transactionId;
  uint32_t timerId;
  uint32_t timerType;
};
struct RecSchedTunerNotification {
  uint32_t kind;    // 0 reply to SetTuner
  uint32_t result;  // 0 success
  uint8_t source;
};
struct RecSchedRecorderNotification {
  uint32_t kind;  // 0 started, 1 finished, 2 internal error, 3 end of extended programme
  uint32_t values[3];
};

// How the scheduler reaches the other instances and the recording quality. A null member
// (or a null ops) means the default: the instance-to-instance proxy, and quality 1
// (transcoded). Kept across RecScheduler_Initialize; tests put a stand-in peer here.
struct RecSchedulerInstanceOps {
  uint32_t (*InvokeAPI)(int32_t api, int32_t target, const void* arg, void* out);
  uint32_t (*GetRecQuality)();
};
void RecScheduler_SetInstanceOps(const RecSchedulerInstanceOps* ops);

uint32_t RecScheduler_Initialize(const RecSchedulerOtrInterface* otr, int32_t capacity,
                                 const RecSchedulerHostInterface* host);
void RecScheduler_Finalize();
void RecScheduler_Clear();
uint32_t RecScheduler_LoadRecReservationList();
// Write a list out whole through the storage slots; the caller holds the list lock. 0 saved,
// 0xFFFFFFFF when any step failed or the written list did not reach the saved data (nothing
// partial is ever committed).
uint32_t save_rec_reservation_list();
uint32_t save_rec_err_list();

// The plain forms take the lock and announce a change after releasing it; the synchronous
// forms run inside a caller that holds the lock (RecScheduler_AcquireList), which announces
// by calling RecScheduler_RaiseStateChange after its release when it needs to.
void RecScheduler_TimerNotify(const RecSchedTimerNotification* n);
void RecScheduler_TunerNotify(const RecSchedTunerNotification* n);
void RecScheduler_SynchronousTunerNotify(const RecSchedTunerNotification* n);
void RecScheduler_RecorderNotify(const RecSchedRecorderNotification* n);
void RecScheduler_SynchronousRecorderNotify(const RecSchedRecorderNotification* n);
uint32_t RecScheduler_StopRecImmediately();
void RecScheduler_RaiseStateChange();

// Hand-over results from another instance (proxy operations 23 and 24, instance 0 only).
// record_out receives instance 0's record after finishing, all zero when it has none.
uint32_t RecScheduler_SetReservationResult(uint32_t sender_id, uint32_t sender_instance,
                                           uint32_t error_type, ReservationInfo* record_out);
uint32_t RecScheduler_SetReservationErrResult(const ReservationInfo* record);
// The error type a refused hand-over leaves on the reservation, from the receiver's add result.
uint32_t RecScheduler_HandOverErrorType(uint32_t add_result);

// Requests.
void RecScheduler_AddReservation(uint8_t source, uint16_t service_id, uint32_t event_id,
                                 int32_t start, int32_t end, uint32_t tracks_epg, uint32_t repeat,
                                 uint32_t ignore_conflicts, const ReservationXSrsInfo* xsrs,
                                 const char* cuid, uint8_t detachable);
void RecScheduler_AddReservationWithPassword(uint8_t source, uint16_t service_id, uint32_t event_id,
                                             int32_t end, uint32_t password, uint32_t tracks_epg,
                                             uint32_t repeat, uint32_t ignore_conflicts,
                                             const ReservationXSrsInfo* xsrs, const char* cuid,
                                             uint8_t detachable);
void RecScheduler_AddTimerReservation(uint8_t source, uint16_t service_id, int32_t start,
                                      int32_t end, uint32_t repeat, uint32_t ignore_conflicts,
                                      const ReservationXSrsInfo* xsrs, const char* cuid,
                                      uint8_t detachable);
void RecScheduler_ModifyReservation(uint8_t source, uint16_t service_id, uint32_t event_id,
                                    int32_t start, int32_t end, uint32_t tracks_epg,
                                    uint32_t repeat, uint32_t ignore_conflicts,
                                    const ReservationXSrsInfo* xsrs, const char* cuid,
                                    uint32_t reservation_id, uint8_t detachable);
uint32_t RecScheduler_CancelReservation(uint32_t reservation_id);
bool RecScheduler_CanCancelReservations(const uint32_t* ids, uint32_t count);
uint32_t RecScheduler_CancelMultipleReservations(const uint32_t* ids, uint32_t count);
uint32_t RecScheduler_SetMultipleReservationsSyncedState(const uint32_t* ids, uint32_t count);
uint32_t RecScheduler_UpdateReservations(uint8_t source);
// Debug: lists the guide's programmes of a reservation's series from now on (under the lock).
// 0x80000002 before loading; otherwise EpgTrackManager_SearchEpgSeries's result.
uint32_t RecScheduler_SearchEpgSeries(uint32_t reservation_id);

// One-touch recording of the received service: event 0xFFFFFFFF records without limit.
// 0x20064 started; 0x8002006B lists not loaded; 0x80020071 a reservation is being processed or
// starts within 30 s; 0x800200C7 refused or failed.
inline constexpr uint32_t kRecOtrStarted = 0x20064;
inline constexpr uint32_t kRecOtrNotLoaded = 0x8002006B;
inline constexpr uint32_t kRecOtrReservationNear = 0x80020071;
inline constexpr uint32_t kRecOtrRefused = 0x800200C7;
uint32_t RecScheduler_StartRecImmediately(uint8_t source, uint16_t service_id, uint32_t event_id,
                                          const ReservationXSrsInfo* schedule, uint8_t detachable);
uint32_t RecScheduler_GetOtrTimer(int32_t* timer_type, uint32_t* remaining, uint32_t* stopping);
struct OtrInfo;
// 0 with the lock held (release with RecScheduler_ReleaseOtrInfo), or 0x80000002 (lists not
// loaded, or no one-touch recording) with the lock released.
uint32_t RecScheduler_AcquireOtrInfo(const OtrInfo** info);
void RecScheduler_ReleaseOtrInfo();
void RecScheduler_EnableInfiniteOtr_DBG(bool on);
bool RecScheduler_IsEnableInfiniteOtr_DBG();

// Queries.
bool RecScheduler_IsNowOnOtrProcess();
bool RecScheduler_IsNowOnRecordingProcess(uint32_t kind);
bool RecScheduler_IsSecondNearestOnRecordingProcessAfterSelectChannel();
uint32_t RecScheduler_GetRecReservationState(uint32_t id, uint32_t* state);
uint32_t RecScheduler_GetRecReservationStateNoLock(uint32_t id, uint32_t* state);
uint32_t RecScheduler_GetStateUpdateId(uint32_t* out);
uint32_t RecScheduler_AcquireList(ReservationList** list);
void RecScheduler_ReleaseList();
uint32_t RecScheduler_AcquireErrList(ReservationList** list);
void RecScheduler_ReleaseErrList();
uint32_t RecScheduler_GetListCount(uint32_t* out);
uint32_t RecScheduler_GetErrListCount(uint32_t* out);
// These three never wait for the list lock: they read a copy of the facts they need that the
// scheduler writes under the lock whenever it releases it.
int RecScheduler_GetEventIdAndServiceIdByReservationId(uint32_t id, uint16_t* service_id,
                                                       uint32_t* event_id);
int RecScheduler_GetNearestServiceIdAndEventId(uint16_t* service_id, uint32_t* event_id);
int RecScheduler_NearestStatus(uint32_t* id, uint32_t* state);
uint32_t RecScheduler_HasNearestReservation(uint32_t margin_seconds, uint32_t* flag);

// The reservation state now (tests and the debug listing).
uint32_t RecScheduler_DebugState();
