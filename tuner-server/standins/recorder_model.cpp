// stands in for: tuner-server/models/recorder/recorder_model.cpp
// The recorder model: idle, every request "not available" (its forwarders into the HDD title
// store are in tuner-server/models/recorder/recorder_hddfs.cpp).
#include "tuner-server/device/submicom/submicom_board.h"
#include "tuner-server/proxy/models/model_services.h"

uint32_t DRTPF_Model_Recorder_GetStatus() { return 0; }

extern "C" {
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

// After a scan: there are no recorder reservations to cancel.
uint32_t DRTPF_Model_Recorder_CancelNonExistingServiceReservation(uint8_t) { return 0; }
