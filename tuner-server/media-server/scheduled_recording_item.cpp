// Conversion between the recorder's reservation record and the scheduled-recording item.
#include "tuner-server/media-server/scheduled_recording_item.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/models/recorder/recScheduler/reservation_list.h"

namespace {

// Copies at most kSrsItemTextMax bytes (and never more than either field holds) and zeroes
// the rest of the destination, so the copy is always terminated.
template <size_t N, size_t M, typename D, typename S>
uint8_t copy_text(D (&dst)[N], const S (&src)[M], uint32_t length) {
  static_assert(N > kSrsItemTextMax && M > kSrsItemTextMax);
  const uint32_t n = std::min<uint32_t>(length, kSrsItemTextMax);
  std::memset(dst, 0, N);
  std::memcpy(dst, src, n);
  return static_cast<uint8_t>(n);
}

}  // namespace

uint32_t X_ScheduledRecordingItem_FailRecordState(uint32_t rec_err) {
  switch (rec_err) {
    case 0:
    case REC_ERR_NOTIFY_TYPE_NOERR: return 0;
    case REC_ERR_NOTIFY_TYPE_NO_HDD:
    case REC_ERR_NOTIFY_TYPE_HDD_FAILURE:
    case REC_ERR_NOTIFY_TYPE_HDD_DETECTING: return 0x4;
    case REC_ERR_NOTIFY_TYPE_HDD_FULL: return 0x2;
    case REC_ERR_NOTIFY_TYPE_TITLE_NUM_MAX: return 0x8;
    case REC_ERR_NOTIFY_TYPE_NO_SYNC:
    case REC_ERR_NOTIFY_TYPE_NO_TOT: return 0x80;
    case REC_ERR_NOTIFY_TYPE_SERVICE: return 0x20;
    case REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME:
    case REC_ERR_NOTIFY_TYPE_RES_MIDDLE_OF_PERIOD: return 0x1;
    case REC_ERR_NOTIFY_TYPE_RES_ABORTED: return 0x400;
    default: return 0x80000000;  // ON_REC_RESV, REC_RSRV_START and anything unknown
  }
}

uint32_t X_ScheduledRecordingItem_StateOfRecording(uint32_t recording_state) {
  switch (recording_state) {
    case 100:  // selecting
    case 101:  // waiting for the start
    case 102:  // starting
    case 105:  // stopping a one-touch recording
      return kSrsScheduleAboutToRecord;
    case 103:  // recording
    case 104:  // stopping
      return kSrsScheduleRecording;
    default: return kSrsScheduleIdle;
  }
}

uint32_t X_ScheduledRecordingItem_FromReservation(const ReservationInfo* r,
                                                  uint32_t schedule_state,
                                                  X_ScheduledRecordingItem* out) {
  std::memset(out, 0, sizeof(*out));
  const ReservationXSrsInfo& x = r->xsrsInfo;
  out->id = r->reservationId;
  out->scheduleState = schedule_state;
  out->kind = r->eventId != kReservationEventNone ? kSrsKindProgramme : kSrsKindTimer;
  out->titleLength = copy_text(out->title, x.title, x.titleLength);
  out->labelLength = copy_text(out->label, x.label, x.labelLength);
  out->inputSource = r->source >= 1 && r->source <= 3 ? r->source : 1;
  out->networkId = x.networkId;
  out->tsId = x.tsId;
  out->serviceId = r->serviceId;
  out->eventId = r->eventId;
  out->startTime = r->startTime;
  out->duration = static_cast<uint32_t>(static_cast<int64_t>(r->endTime) - r->startTime);
  out->timeMigration = r->tracksEpg != 0 ? 1 : 0;
  out->repeatDayOfTheWeek = r->repeat;
  out->protects = x.protects != 0 ? 1 : 0;
  out->quality = x.quality;
  out->totalDesiredRecordCount = x.maxRecordCount;
  out->currentRecordCount = x.currentRecordCount;
  out->failRecordCount = x.failRecordCount;
  out->failRecordState = X_ScheduledRecordingItem_FailRecordState(x.recErr);
  out->failRecordTime = x.recErrDate;
  out->detachableRec = r->detachableRec != 0 ? 1 : 0;
  return static_cast<uint32_t>(out->detachableRec);
}

uint32_t X_ScheduledRecordingItem_ToReservation(const X_ScheduledRecordingItem* item,
                                                uint8_t stored_detachable, ReservationInfo* out) {
  if (!item || !out) return kRsvBadArgument;
  // The record keeps 32-bit times; a request outside that range would wrap into another date.
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  const int64_t end = item->startTime + static_cast<int64_t>(item->duration);
  if (item->startTime < lo || item->startTime > hi || end > hi) return kRsvBadArgument;

  std::memset(out, 0, sizeof(*out));
  out->reservationId =
      ReservationList_IsValidReservationId(item->id) ? item->id : kReservationIdNone;
  out->startTime = static_cast<int32_t>(item->startTime);
  out->endTime = static_cast<int32_t>(end);
  out->source = static_cast<uint8_t>(item->inputSource & 0xFF);
  out->serviceId = item->serviceId;
  out->eventId = item->kind == kSrsKindTimer || item->eventId == 0 ||
                         item->eventId == kSrsItemEventNone
                     ? kReservationEventNone
                     : item->eventId;
  out->tracksEpg = item->timeMigration != 0 ? 1 : 0;
  out->repeat = item->repeatDayOfTheWeek;
  ReservationXSrsInfo& x = out->xsrsInfo;
  x.networkId = item->networkId;
  x.tsId = item->tsId;
  x.titleLength = copy_text(x.title, item->title, item->titleLength);
  x.labelLength = copy_text(x.label, item->label, item->labelLength);
  x.protects = item->protects != 0 ? 1 : 0;
  x.quality = item->quality <= 3 ? item->quality : kSrsQualityKeepSetting;
  x.maxRecordCount = item->totalDesiredRecordCount;
  // A new request carries no recording error yet: "none" is type 1, not 0, which the scheduler
  // would take for an error type (a handed-over recording would land in the error list).
  x.recErr = REC_ERR_NOTIFY_TYPE_NOERR;
  if (item->detachableRec == kSrsItemDetachableFromSetting)
    out->detachableRec = stored_detachable != 0 ? 1 : 0;
  else
    out->detachableRec = item->detachableRec == 1 ? 1 : 0;
  return kRsvOk;
}

uint32_t X_ScheduledRecordingItem_ListedState(const ReservationInfo* r, uint32_t nearest_id,
                                              uint32_t nearest_recording_state) {
  if (r->reservationId != nearest_id) return kSrsScheduleIdle;
  if (ReservationInfo_GetEndTime(r) == kReservationTimeUndetermined)
    return kSrsScheduleRecordingOpenEnd;
  return X_ScheduledRecordingItem_StateOfRecording(nearest_recording_state);
}

uint32_t X_ScheduledRecordingItem_RecordState(uint32_t status, uint32_t wave,
                                              uint32_t service_id, bool moving,
                                              X_ScheduledRecordingRecordState* out) {
  out->moving = moving ? 1 : 0;
  if (status == 0 || status == 5) {
    out->recording = 0;
    out->wave = -1;
    out->serviceId = 0;
    return 0;
  }
  if (status >= 1 && status <= 4 && wave >= 1 && wave <= 3) {
    out->recording = 1;
    out->wave = static_cast<int32_t>(wave);
    out->serviceId = service_id;
    return 0;
  }
  out->recording = -1;
  out->wave = -1;
  out->serviceId = 0;
  return kDmsActionFailed;
}
