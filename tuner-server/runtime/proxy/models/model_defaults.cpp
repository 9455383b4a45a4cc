// Weak stand-ins for what the proxy calls in subsystems that are not linked yet. Each answers
// "not available"; the subsystem's own definition replaces it at link time.
#include <cstdlib>
#include <cstring>

#include "tuner-server/device/services/online_storage.h"
#include "tuner-server/device/services/pd_common.h"
#include "tuner-server/models/core/model_log.h"
#include "tuner-server/runtime/proxy/eit_record.h"
#include "tuner-server/runtime/proxy/models/model_services.h"

#define WEAK __attribute__((weak))

// The models' log levels, all 0 (proxy trace off) until the model core provides them.
WEAK uint8_t g_model_log[kModelLogModules];

extern "C" {

WEAK uint32_t DRTPF_Model_DtvScanner_SaveList(const void*, uint32_t, uint32_t) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_DtvScanner_GetServiceList(const uint8_t** list, uint8_t) {
  *list = nullptr;
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_DtvScanner_GetChannelList(const uint8_t** list, uint8_t) {
  *list = nullptr;
  return kModelNotAvailable;
}
WEAK void DRT_Model_DtvScanner_ReleaseServiceList(void) {}
WEAK void DRT_Model_DtvScanner_ReleaseChannelList(void) {}

// The receiver owns a forwarded record; with no programme guide it is dropped here.
WEAK uint32_t DRTPF_Model_EPG_SendEvent(const _event_t* event) {
  if (event->header.type == kForwardedEitEventType)
    TunerIFProxy_FreeEitRecord(reinterpret_cast<_eit_t*>(event->params[1]));
  return kModelNotAvailable;
}

WEAK int32_t DRTPF_Model_Recorder_GetTitleDataSmFd(void) { return -1; }
WEAK int32_t DRTPF_Model_Recorder_GetMapRecDataSmFd(void) { return -1; }
WEAK uint32_t DRTPF_Model_Recorder_CopyMapRecBuf2MapPlayBuf(void) { return kModelNotAvailable; }
WEAK uint32_t DRTPF_Model_Recorder_AddUsrDataPlay(uint32_t, uint32_t, const void*) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_Recorder_AddUsrDataTblPlay(const void*) { return kModelNotAvailable; }
WEAK uint32_t DRTPF_Model_Recorder_UpdatePTitleNumPlay(void) { return kModelNotAvailable; }
WEAK uint32_t DRTPF_Model_Recorder_UpdateTitleUseTtsPktNum(void) { return kModelNotAvailable; }
WEAK uint32_t DRTPF_Model_Recorder_ReadFsRevData(void*, uint32_t, uint32_t) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_Recorder_WriteFsRevData(const void*, uint32_t, uint32_t, uint32_t) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_Recorder_SaveUidLast(uint32_t) { return kModelNotAvailable; }
WEAK uint32_t DRTPF_Model_Recorder_MountHdd(void) { return kModelNotAvailable; }
WEAK uint32_t DRTPF_Model_Recorder_NearestStatus(uint32_t*, uint32_t*) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_Recorder_HasNearestReservation(uint32_t, uint32_t*) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_Recorder_SetReservationResult(uint32_t, uint32_t, uint32_t,
                                                        RESERVATION_INFO_T*) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_Recorder_SetReservationErrResult(const RESERVATION_INFO_T*) {
  return kModelNotAvailable;
}
WEAK uint32_t DRTPF_Model_Recorder_SyncTitleInfoWithDB(uint32_t) { return kModelNotAvailable; }

WEAK void RESERVATION_INFO_T2X_ScheduledRecordingItem(const RESERVATION_INFO_T*,
                                                      X_ScheduledRecordingItem* out) {
  std::memset(out, 0, kScheduledRecordingItemSize);
}
WEAK uint32_t X_ScheduledRecordingAdaptor_CreateRecordScheduleInternal(
    X_ScheduledRecordingItem*, uint32_t*, uint32_t* error) {
  *error = 0;
  return kModelNotAvailable;
}
WEAK uint32_t X_ScheduledRecordingAdaptor_DeleteRecordScheduleInternal(uint32_t,
                                                                       uint32_t* error) {
  *error = 0;
  return kModelNotAvailable;
}
WEAK uint32_t X_ScheduledRecordingAdaptor_CreateCopiedReservationList(RESERVATION_INFO_T** records,
                                                                      uint32_t* count) {
  *records = nullptr;
  *count = 0;
  return kModelNotAvailable;
}
WEAK uint32_t X_ScheduledRecordingAdaptor_RaiseStateChange(void) { return kModelNotAvailable; }
WEAK uint32_t X_ScheduledRecordingAdaptor_GetNearestReservation(uint64_t*) {
  return kModelNotAvailable;
}

WEAK const ContentsControllerAdaptorInterface* ContentsControllerAdaptor_GetInterface(void) {
  return nullptr;
}

WEAK void DRTPF_PD_OnlineStorage_SetStoragePath(const char*) {}
WEAK void DRTPF_PD_OnlineStorage_GetStoragePath(char* path, uint32_t size) {
  if (size) path[0] = '\0';
}
WEAK int32_t DRTPF_PD_GetServerUniqueId(uint8_t id[kServerUniqueIdSize]) {
  std::memset(id, 0, kServerUniqueIdSize);
  return -1;
}

}  // extern "C"
