#include "tuner-server/models/recorder/recScheduler/otr_info.h"

#include <algorithm>
#include <cstring>

#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

int64_t now64() { return pmo_time_getsystem(); }

void set_or_change_timer(OtrInfo* info, uint32_t seconds) {
  if (ManagedTimer_IsValid(&info->timer) &&
      ManagedTimer_Change(&info->timer, info->transaction, seconds, REC_TIMER_SCHED_TYPE_OTR, 0) == 0)
    return;
  ManagedTimer_Set(&info->timer, info->transaction, seconds, REC_TIMER_SCHED_TYPE_OTR, 0);
}

}  // namespace

uint32_t OtrInfo_GetWaitTime(int32_t type) {
  switch (type) {
    case RecOtrTimerType_SHORT: return 900;
    case RecOtrTimerType_MIDDLE: return 1800;
    case RecOtrTimerType_LONG: return 3600;
    case RecOtrTimerType_LONG2: return 5400;
    case RecOtrTimerType_LONG3: return 7200;
    case RecOtrTimerType_LONG4: return 10800;
    default: return kOtrWaitInfinite;
  }
}

void OtrInfo_Initialize(OtrInfo* info, EpgTrackManager* epg, RecSchedulerTransaction* transaction,
                        const RecSchedulerHostInterface* host, const RecSchedulerOtrInterface* otr) {
  std::memset(&info->record, 0, sizeof info->record);
  ManagedTimer_Initialize(&info->timer);
  info->epg = epg;
  info->transaction = transaction;
  info->host = host;
  info->otr = otr;
  info->infinite = otr && otr->IsInfiniteOtrEnable && otr->IsInfiniteOtrEnable() ? 1 : 0;
  OtrInfo_Clear(info);
}

void OtrInfo_Clear(OtrInfo* info) {
  ReservationInfo& r = info->record;
  std::memset(&r, 0, sizeof r);
  r.eventId = kReservationEventNone;
  r.reservationId = kReservationIdNone;
  info->state = OtrState_IDLE;
  ManagedTimer_Clear(&info->timer);
  info->timerType = info->infinite ? RecOtrTimerType_INFINITE : RecOtrTimerType_LONG4;
  info->setupTime = 0;
}

bool OtrInfo_IsPresent(const OtrInfo* info) { return info->state != OtrState_IDLE; }

uint32_t OtrInfo_Set(OtrInfo* info, uint8_t source, uint16_t service_id, uint32_t event_id,
                     const ReservationXSrsInfo* schedule, uint32_t* wait, uint8_t detachable) {
  const int64_t now = now64();
  OtrInfo_Clear(info);
  info->setupTime = static_cast<uint32_t>(now);
  ReservationInfo& r = info->record;
  r.reservationId = kOtrReservationId;
  r.startTime = static_cast<int32_t>(now);
  if (event_id == kReservationEventNone) {
    info->timerType = RecOtrTimerType_INFINITE;
    r.source = source;
    r.serviceId = service_id;
    r.endTime = static_cast<int32_t>(kOtrWaitInfinite);
    if (schedule) r.xsrsInfo = *schedule;
    r.detachableRec = detachable;
    info->state = OtrState_DURING_OTR;
    *wait = kOtrWaitInfinite;
    return 0;
  }
  uint16_t received = 0;
  RecSchedEpgEvent present{}, following{};
  const RecSchedulerHostInterface& h = *info->host;
  if (h.GetCurrentServiceId(&received) != 0 || !h.GetEpgPfEvent ||
      h.GetEpgPfEvent(source, received, &present, &following) != 0) {
    REC_INFO("can't get EIT[p/f]");
    OtrInfo_Clear(info);
    return kRsvRefused;
  }
  const RecSchedEpgEvent* ev = nullptr;
  if (present.eventId == (event_id & 0xFFFF) && present.startTime != 0) {
    REC_INFO("OTR for EIT[p] : undeterminedEndTime=%s", present.duration == -1 ? "TRUE" : "FALSE");
    ev = &present;
  } else if (following.eventId == (event_id & 0xFFFF) && following.startTime != 0) {
    REC_INFO("OTR for EIT[f]");
    ev = &following;
  } else {
    REC_INFO("can't get EIT[p/f]");
    OtrInfo_Clear(info);
    return kRsvRefused;
  }
  info->timerType = RecOtrTimerType_CURRENT_EVENT;
  r.source = source;
  r.serviceId = received;
  r.eventId = event_id & 0xFFFF;
  r.tracksEpg = 1;
  r.determinate = 1;
  ReservationEpgInfo_Initialize(&r.epgInfo, ev->name, ev->nameLength, ev->description, ev->descriptionLength,
                                ev->content, ev->videoComponentType, ev->audioComponentType);
  uint32_t w = 60;  // an open end is checked again after a minute
  if (ev->duration != -1) {
    const int64_t end = static_cast<int64_t>(ev->startTime) + ev->duration;
    w = end <= now ? 1 : static_cast<uint32_t>(end - now + 2);
  }
  r.endTime = static_cast<int32_t>(now + w);
  r.modifiedEndTime = 0;
  if (schedule) r.xsrsInfo = *schedule;
  info->state = OtrState_DURING_OTR;
  *wait = w;
  r.detachableRec = detachable;
  return 0;
}

void OtrInfo_CancelTimer(OtrInfo* info) {
  REC_INFO("cancel OTR timer");
  if (ManagedTimer_IsValid(&info->timer))
    ManagedTimer_Cancel(&info->timer, info->transaction, REC_TIMER_SCHED_TYPE_OTR_CANCEL, 0);
}

void OtrInfo_SetTimerWhenStartRecording(OtrInfo* info, uint32_t wait) {
  if (wait == kOtrWaitInfinite) {
    REC_INFO("OTR will continue infinitely");
    if (ManagedTimer_IsValid(&info->timer)) OtrInfo_CancelTimer(info);
    info->host->RequestDetectEventEnd(0);
  } else if (wait == kOtrWaitUndetermined) {
    REC_INFO("undetermined duration, so request to detect event end");
    if (ManagedTimer_IsValid(&info->timer)) OtrInfo_CancelTimer(info);
    info->host->RequestDetectEventEnd(1);
  } else {
    REC_INFO("OTR will stop after %lu sec", static_cast<unsigned long>(wait));
    set_or_change_timer(info, wait);
    info->host->RequestDetectEventEnd(0);
  }
}

uint32_t OtrInfo_GetRemainingTime(OtrInfo* info, int32_t* timer_type, uint32_t* remaining, uint32_t* stopping) {
  if (!OtrInfo_IsPresent(info)) {
    REC_INFO("No OTR");
    return kRsvRefused;
  }
  const int64_t now = now64();
  if (timer_type) *timer_type = info->timerType;
  if (stopping) *stopping = info->state == OtrState_OTR_STOPPING ? 1 : 0;
  uint32_t left = 0;
  if (info->state == OtrState_OTR_STOPPING) {
    left = 0;
  } else if (info->timerType == RecOtrTimerType_CURRENT_EVENT) {
    RecSchedEpgEvent present{}, following{};
    if (info->host->GetLatestRecEpgPfEvent(info->record.serviceId, &present, &following) != 0) return kRsvRefused;
    const RecSchedEpgEvent* ev = present.eventId == (info->record.eventId & 0xFFFF)     ? &present
                                 : following.eventId == (info->record.eventId & 0xFFFF) ? &following
                                                                                         : nullptr;
    if (!ev) return kRsvRefused;
    if (ev->duration != -1)
      left = static_cast<uint32_t>(std::max<int64_t>(static_cast<int64_t>(ev->startTime) + ev->duration - now, 0));
  } else if (info->timerType == RecOtrTimerType_INFINITE) {
    left = kOtrWaitInfinite;
  } else {
    const int64_t l = static_cast<int64_t>(info->setupTime) + OtrInfo_GetWaitTime(info->timerType) - now;
    left = l > 10800 || l < 0 ? 0 : static_cast<uint32_t>(l);
  }
  if (remaining) *remaining = left;
  return 0;
}

bool OtrInfo_IsAbortable(const OtrInfo* info, const ReservationInfo* nearest) {
  if (info->state != OtrState_DURING_OTR) return false;
  const int64_t now = now64();
  const int32_t end = ReservationInfo_GetEndTime(&info->record);
  if (end != kReservationTimeUndetermined) {
    const int64_t d = ReservationInfo_GetDeterminedEndTime(&info->record);
    if (now >= d - 2 && now <= d + 2) return false;
  }
  if (nearest && now >= static_cast<int64_t>(nearest->startTime) - 17 &&
      now <= static_cast<int64_t>(nearest->startTime) - 13)
    return false;
  return true;
}

bool OtrInfo_IsEventExtended(OtrInfo* info) {
  if (info->timerType != RecOtrTimerType_CURRENT_EVENT) return false;
  uint32_t ext = 0;
  if (!EpgTrackManager_IsOtrEventExtended(info->epg, info->record.serviceId, ReservationInfo_GetEndTime(&info->record),
                                          &ext))
    return false;
  if (ext == kOtrWaitUndetermined) {
    REC_INFO("extension of program end (undetermined) is detected, so try to detect end");
    ReservationInfo_SetModifiedEndTime(&info->record, kReservationTimeUndetermined);
    info->host->RequestDetectEventEnd(1);
    return true;
  }
  const int64_t end = now64() + ext;
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(end, &dt);
  REC_INFO("extension of program end is detected, so reset stop-recording-timer. new endTime is %02d:%02d:%02d",
           dt.hour, dt.minute, dt.second);
  info->record.endTime = static_cast<int32_t>(end);
  info->record.modifiedEndTime = 0;
  set_or_change_timer(info, ext);
  REC_INFO("timer for OTR is set");
  return true;
}

void OtrInfo_EnableInfiniteOtr_DBG(OtrInfo* info, bool on) {
  REC_INFO("infinite OTR %s", on ? "on" : "off");
  info->infinite = on ? 1 : 0;
  if (info->otr && info->otr->EnableInfiniteOtr) info->otr->EnableInfiniteOtr(on);
}

bool OtrInfo_IsEnableInfiniteOtr_DBG(const OtrInfo* info) { return info->infinite != 0; }
