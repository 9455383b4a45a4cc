// What the tuner-interface proxy calls in the tuner server's models and media-server back end,
// as those subsystems give it. The proxy only declares these; the subsystems define them.
// Until a module is written, its stand-in in tuner-server/standins answers "not available"
// (0x8000000A, a null table or a negative descriptor). What it calls in the device layer is in
// device_services.h; the preference items it writes go through the device layer's preference
// access (tuner-server/events/pd_pref_access.h).
#pragma once

#include <cstdint>

#include "tuner-server/proxy/proxy_records.h"

struct _event_t;  // the model event (tuner-server/events/model_event.h)

extern "C" {

// "Failure or not available on this host", the stand-ins' answer.
inline constexpr uint32_t kModelNotAvailable = 0x8000000Au;

// ---- Live reception: channel scanner lists ----
uint32_t DRTPF_Model_DtvScanner_SaveList(const void* data, uint32_t length, uint32_t extra);
// *list: u32 count, then count 36-byte entries; held until the matching release.
uint32_t DRTPF_Model_DtvScanner_GetServiceList(const uint8_t** list, uint8_t wave);
uint32_t DRTPF_Model_DtvScanner_GetChannelList(const uint8_t** list, uint8_t wave);
void DRT_Model_DtvScanner_ReleaseServiceList(void);
void DRT_Model_DtvScanner_ReleaseChannelList(void);

// ---- Programme guide ----
// Queues a model event; for the forwarded EIT (type 0x80220905) the receiver owns the record
// of params[1] (free it with TunerIFProxy_FreeEitRecord).
uint32_t DRTPF_Model_EPG_SendEvent(const _event_t* event);

// ---- Recorder ----
int32_t DRTPF_Model_Recorder_GetTitleDataSmFd(void);
int32_t DRTPF_Model_Recorder_GetMapRecDataSmFd(void);
uint32_t DRTPF_Model_Recorder_CopyMapRecBuf2MapPlayBuf(void);
uint32_t DRTPF_Model_Recorder_AddUsrDataPlay(uint32_t a, uint32_t length, const void* data);
uint32_t DRTPF_Model_Recorder_AddUsrDataTblPlay(const void* data);
uint32_t DRTPF_Model_Recorder_UpdatePTitleNumPlay(void);
uint32_t DRTPF_Model_Recorder_UpdateTitleUseTtsPktNum(void);
uint32_t DRTPF_Model_Recorder_ReadFsRevData(void* buffer, uint32_t a, uint32_t b);
uint32_t DRTPF_Model_Recorder_WriteFsRevData(const void* data, uint32_t a, uint32_t b,
                                             uint32_t c);
uint32_t DRTPF_Model_Recorder_SaveUidLast(uint32_t value);
uint32_t DRTPF_Model_Recorder_MountHdd(void);
uint32_t DRTPF_Model_Recorder_NearestStatus(uint32_t* inout, uint32_t* status);
uint32_t DRTPF_Model_Recorder_HasNearestReservation(uint32_t value, uint32_t* has_value);
uint32_t DRTPF_Model_Recorder_SetReservationResult(uint32_t reservation_id, uint32_t instance,
                                                   uint32_t rec_error, RESERVATION_INFO_T* out);
uint32_t DRTPF_Model_Recorder_SetReservationErrResult(const RESERVATION_INFO_T* record);
uint32_t DRTPF_Model_Recorder_SyncTitleInfoWithDB(uint32_t value);

// ---- Media-server back end: scheduled recordings ----
void RESERVATION_INFO_T2X_ScheduledRecordingItem(const RESERVATION_INFO_T* in,
                                                 X_ScheduledRecordingItem* out);
uint32_t X_ScheduledRecordingAdaptor_CreateRecordScheduleInternal(
    X_ScheduledRecordingItem* item, uint32_t* out, uint32_t* error);
uint32_t X_ScheduledRecordingAdaptor_DeleteRecordScheduleInternal(uint32_t reservation_id,
                                                                  uint32_t* error);
// On 0, *records is a malloc'd array of *count 808-byte records that the caller frees.
uint32_t X_ScheduledRecordingAdaptor_CreateCopiedReservationList(RESERVATION_INFO_T** records,
                                                                 uint32_t* count);
uint32_t X_ScheduledRecordingAdaptor_RaiseStateChange(void);
uint32_t X_ScheduledRecordingAdaptor_GetNearestReservation(uint64_t* out);

// ---- Media-server back end: contents controller ----
struct TunerIFProxyStreamAttribute {
  uint32_t word1;
  uint32_t word2;
};
static_assert(sizeof(TunerIFProxyStreamAttribute) == 8);

// The contents-controller adaptor's nine operations; the first argument is a null context.
struct ContentsControllerAdaptorInterface {
  uint32_t (*TryLock)(void* context, bool flag, uint32_t* value);
  uint32_t (*CanOpenContents)(void* context, const char* url, uint32_t priority,
                              uint8_t* can_open, uint8_t* can_yield, int64_t* time_stamp);
  uint32_t (*OpenContents)(void* context, const char* url, uint32_t contents_type,
                           uint32_t priority, uint32_t* handle, int32_t w4, int32_t w5,
                           uint32_t w6);
  uint32_t (*SeekContents)(void* context, uint32_t* position_ms);
  uint32_t (*ReadContents)(void* context, TunerIFProxyChunk* chunk, uint32_t* size,
                           uint32_t* value, TunerIFProxyStreamAttribute* attribute,
                           uint32_t priority);
  uint32_t (*CloseContents)(void* context, uint32_t handle, uint32_t priority);
  uint32_t (*StallTSIn)(void* context);
  uint32_t (*ResumeTSIn)(void* context);
  uint32_t (*ParseURL)(void* context, const char* url, void* url_information);
};
const ContentsControllerAdaptorInterface* ContentsControllerAdaptor_GetInterface(void);

}  // extern "C"
