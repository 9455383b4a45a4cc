// stands in for: tuner-server/media-server/scheduled_recording_adaptor.cpp
// The media-server back end's scheduled-recording adaptor: an all-null table, no reservations.
#include <cstring>

#include "tuner-server/proxy/models/media_server_adaptors.h"
#include "tuner-server/proxy/models/model_services.h"

extern "C" {
// Clears the caller's whole table before refusing, so a caller that looks into it after the
// failure finds null entries, not leftover memory. Neither callback is kept, so no event is raised
// through them from here.
uint32_t X_ScheduledRecordingAdaptor_Initialize(X_ScheduledRecordingAdaptorTable* table,
                                                X_ScheduledRecordingEventCallback,
                                                X_ScheduledRecordingEventCallback) {
    std::memset(table, 0, sizeof(*table));
    return kModelNotAvailable;
}
void RESERVATION_INFO_T2X_ScheduledRecordingItem(const RESERVATION_INFO_T*,
                                                 X_ScheduledRecordingItem* out) {
    // The length is kScheduledRecordingItemSize, not sizeof, so out must point to at least that
    // many writable bytes. The reservation itself is not read.
    std::memset(out, 0, kScheduledRecordingItemSize);
}
uint32_t X_ScheduledRecordingAdaptor_CreateRecordScheduleInternal(X_ScheduledRecordingItem*,
                                                                  uint32_t*, uint32_t* error) {
    *error = 0;
    return kModelNotAvailable;
}
uint32_t X_ScheduledRecordingAdaptor_DeleteRecordScheduleInternal(uint32_t, uint32_t* error) {
    *error = 0;
    return kModelNotAvailable;
}
// Both outputs are set although the call fails: with a null list and a count of 0, a caller that
// loops over the result does nothing.
uint32_t X_ScheduledRecordingAdaptor_CreateCopiedReservationList(RESERVATION_INFO_T** records,
                                                                 uint32_t* count) {
    *records = nullptr;
    *count = 0;
    return kModelNotAvailable;
}
uint32_t X_ScheduledRecordingAdaptor_RaiseStateChange(void) { return kModelNotAvailable; }
uint32_t X_ScheduledRecordingAdaptor_GetNearestReservation(uint64_t*) {
    return kModelNotAvailable;
}
}
