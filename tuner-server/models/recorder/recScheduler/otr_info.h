// One-touch recording: records the programme received now without a reservation, until that
// programme ends (following its extensions), until the user stops it, or without limit when no
// programme is given. At most one per instance, guarded by the scheduler's list lock.
#pragma once

#include <cstdint>

#include "tuner-server/models/recorder/recScheduler/epg_track_manager.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/rec_timer.h"

inline constexpr uint32_t kOtrReservationId = 0xFEFEFEFE;  // the record while one is set up
inline constexpr uint32_t kOtrWaitInfinite = 0x7FFFFFFF;
inline constexpr uint32_t kOtrWaitUndetermined = 0xFFFFFFFF;

enum OtrState : uint32_t {
  OtrState_IDLE = 0,
  OtrState_DURING_OTR = 1000,
  OtrState_OTR_STOPPING = 1001,
};

enum RecOtrTimerType : int32_t {
  RecOtrTimerType_CURRENT_EVENT = -2,  // until the current programme ends
  RecOtrTimerType_INFINITE = 0,
  RecOtrTimerType_SHORT = 1,
  RecOtrTimerType_MIDDLE = 2,
  RecOtrTimerType_LONG = 3,
  RecOtrTimerType_LONG2 = 4,
  RecOtrTimerType_LONG3 = 5,
  RecOtrTimerType_LONG4 = 6,
};

struct OtrInfo {
  ReservationInfo record;
  uint32_t state;
  int32_t timerType;
  uint32_t setupTime;
  ManagedTimer timer;  // types 104 (expiry) and 105 (cancel)
  EpgTrackManager* epg;
  RecSchedulerTransaction* transaction;
  const RecSchedulerHostInterface* host;
  const RecSchedulerOtrInterface* otr;
  uint32_t infinite;
};

void OtrInfo_Initialize(OtrInfo* info, EpgTrackManager* epg, RecSchedulerTransaction* transaction,
                        const RecSchedulerHostInterface* host, const RecSchedulerOtrInterface* otr);
void OtrInfo_Clear(OtrInfo* info);
// Sets a recording up: event 0xFFFFFFFF records without limit, else the event must be the
// present or the following programme of the service received. 0, or 0x80000002.
uint32_t OtrInfo_Set(OtrInfo* info, uint8_t source, uint16_t service_id, uint32_t event_id,
                     const ReservationXSrsInfo* schedule, uint32_t* wait, uint8_t detachable);
void OtrInfo_CancelTimer(OtrInfo* info);
void OtrInfo_SetTimerWhenStartRecording(OtrInfo* info, uint32_t wait);
uint32_t OtrInfo_GetRemainingTime(OtrInfo* info, int32_t* timer_type, uint32_t* remaining, uint32_t* stopping);
// Whether a user stop may be accepted now (not when an automatic stop or a reservation's
// channel selection is imminent).
bool OtrInfo_IsAbortable(const OtrInfo* info, const ReservationInfo* nearest);
// true when the programme was extended; the timer is re-armed (or end detection requested).
bool OtrInfo_IsEventExtended(OtrInfo* info);
bool OtrInfo_IsPresent(const OtrInfo* info);
// Seconds of a fixed timer type; 0x7FFFFFFF for any other.
uint32_t OtrInfo_GetWaitTime(int32_t timer_type);
void OtrInfo_EnableInfiniteOtr_DBG(OtrInfo* info, bool on);
bool OtrInfo_IsEnableInfiniteOtr_DBG(const OtrInfo* info);
