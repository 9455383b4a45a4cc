// stands in for: tuner-server/models/recorder/recorder_model.cpp
// The recorder model: idle, no title data, every request "not available".
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/proxy/models/model_services.h"

uint32_t DRTPF_Model_Recorder_GetStatus() { return 0; }

extern "C" {
int32_t DRTPF_Model_Recorder_GetTitleDataSmFd(void) { return -1; }
int32_t DRTPF_Model_Recorder_GetMapRecDataSmFd(void) { return -1; }
uint32_t DRTPF_Model_Recorder_CopyMapRecBuf2MapPlayBuf(void) { return kModelNotAvailable; }
uint32_t DRTPF_Model_Recorder_AddUsrDataPlay(uint32_t, uint32_t, const void*) {
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_Recorder_AddUsrDataTblPlay(const void*) { return kModelNotAvailable; }
uint32_t DRTPF_Model_Recorder_UpdatePTitleNumPlay(void) { return kModelNotAvailable; }
uint32_t DRTPF_Model_Recorder_UpdateTitleUseTtsPktNum(void) { return kModelNotAvailable; }
uint32_t DRTPF_Model_Recorder_ReadFsRevData(void*, uint32_t, uint32_t) {
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_Recorder_WriteFsRevData(const void*, uint32_t, uint32_t, uint32_t) {
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_Recorder_SaveUidLast(uint32_t) { return kModelNotAvailable; }
uint32_t DRTPF_Model_Recorder_MountHdd(void) { return kModelNotAvailable; }
uint32_t DRTPF_Model_Recorder_NearestStatus(uint32_t*, uint32_t*) { return kModelNotAvailable; }
uint32_t DRTPF_Model_Recorder_HasNearestReservation(uint32_t, uint32_t*) {
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_Recorder_SetReservationResult(uint32_t, uint32_t, uint32_t,
                                                   RESERVATION_INFO_T*) {
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_Recorder_SetReservationErrResult(const RESERVATION_INFO_T*) {
    return kModelNotAvailable;
}
uint32_t DRTPF_Model_Recorder_SyncTitleInfoWithDB(uint32_t) { return kModelNotAvailable; }
}
