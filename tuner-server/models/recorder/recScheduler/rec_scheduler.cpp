#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "tuner-server/entry/start_options.h"
#include "tuner-server/models/recorder/recScheduler/epg_track_manager.h"
#include "tuner-server/models/recorder/recScheduler/otr_info.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recScheduler/rec_util.h"
#include "tuner-server/proxy/models/model_services.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/proxy/proxy_records.h"
#include "tuner-server/runtime/core/pmo_mzone.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kNoPassword = 0xFEFEFEFE;

// What the lock-free queries read: written under the list lock, read under its own mutex.
struct Snapshot {
  struct Entry {
    uint32_t id;
    uint16_t serviceId;
    uint32_t eventId;
  };
  std::vector<Entry> list;     // event id already 0xFFFFFFFF when not determinate
  std::vector<Entry> errList;  // event id as stored
  bool hasNearest = false;
  Entry nearest{};
  uint32_t state = 0;
};

struct Scheduler {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  bool initialized = false;
  RecSchedulerHostInterface host{};
  RecSchedulerOtrInterface otr{};
  RecSchedulerTimerOps timerOps{};
  int32_t zoneId = 0;
  ReservationList list{};
  ReservationList errList{};
  ManagedTimer mainTimer{};
  ManagedTimer activationTimer{};
  ManagedTimer checkTimer{};
  ManagedTimer watchTimer{};  // instance 0: are the handed-over copies still held?
  RecSchedulerTransaction transaction{};
  EpgTrackManager epg{};
  OtrInfo otrInfo{};
  uint32_t state = RecReservationState_IDLE;
  bool loaded = false;
  uint32_t stateUpdateId = 0;
  bool stopDeferred = false;
  bool stopWithError = false;
  std::mutex snapshotMutex;
  Snapshot snapshot;
  // Instance 0: set whenever another instance reports a result; a cancel of a handed-over
  // reservation polls it without the lock.
  std::atomic<bool> ack{false};
  // Instances 1 and up: instance 0's record from the last result reply (operation 23), the
  // record an error result (operation 24) is sent in.
  ReservationInfo resultBuffer{};
};

RecSchedulerInstanceOps g_instance_ops{};  // survives RecScheduler_Initialize

uint32_t invoke(int32_t api, int32_t target, const void* arg, void* out) {
  return (g_instance_ops.InvokeAPI ? g_instance_ops.InvokeAPI : TunerIFProxyClient_InvokeAPI)(
      api, target, arg, out);
}
uint32_t rec_quality() { return g_instance_ops.GetRecQuality ? g_instance_ops.GetRecQuality() : 1; }

Scheduler* s_sched = new Scheduler();  // reset by RecScheduler_Initialize

int32_t now32() { return static_cast<int32_t>(pmo_time_getsystem()); }
int32_t instance() { return g_options.procnum; }
bool handover_enabled() { return g_options.kq730w != 0; }
bool in_process_state(uint32_t st) {
  return st >= RecReservationState_SELECTING && st <= RecReservationState_STOPPING_REC;
}

void set_state(uint32_t st) {
  if (s_sched->state != st)
    REC_INFO("state %s -> %s", RecReservationState_toStr(s_sched->state), RecReservationState_toStr(st));
  s_sched->state = st;
}

void publish_snapshot_locked() {
  Scheduler& s = *s_sched;
  Snapshot snap;
  for (auto it = ReservationList_ConstBegin(&s.list); it != ReservationList_End(&s.list);
       it = ReservationListConstIterator_Next(it)) {
    const ReservationInfo* r = ReservationListConstIterator_Dereference(it);
    snap.list.push_back({r->reservationId, r->serviceId, r->determinate ? r->eventId : kReservationEventNone});
  }
  for (auto it = ReservationList_ConstBegin(&s.errList); it != ReservationList_End(&s.errList);
       it = ReservationListConstIterator_Next(it)) {
    const ReservationInfo* r = ReservationListConstIterator_Dereference(it);
    snap.errList.push_back({r->reservationId, r->serviceId, r->eventId});
  }
  ReservationInfo* n = nullptr;
  if (s.loaded && ReservationList_GetNearest(&s.list, &n, nullptr)) {
    snap.hasNearest = true;
    snap.nearest = {n->reservationId, n->serviceId, n->determinate ? n->eventId : kReservationEventNone};
  }
  snap.state = s.state;
  std::lock_guard<std::mutex> guard(s.snapshotMutex);
  s.snapshot = std::move(snap);
}

void lock() { pthread_mutex_lock(&s_sched->lock); }
void unlock() {
  publish_snapshot_locked();
  pthread_mutex_unlock(&s_sched->lock);
}

// After the lock is released: instance 0 tells the media-server side, and every instance
// tells instance 0 (a call that does nothing in instance 0 itself).
void announce_if_changed(uint32_t before) {
  uint32_t now_id;
  {
    pthread_mutex_lock(&s_sched->lock);
    now_id = s_sched->stateUpdateId;
    pthread_mutex_unlock(&s_sched->lock);
  }
  if (now_id == before) return;
  if (instance() == 0 && s_sched->host.NotifyStateChange) s_sched->host.NotifyStateChange(now_id);
  invoke(TUNER_IF_PROXY_P2P_BRISCA_RAISE_STATE_CHANGE, 0, nullptr, nullptr);
}

void count_update() { s_sched->stateUpdateId += 1; }

// ---- Saved lists ----

uint32_t save_list(ReservationList* list, uint32_t capacity, bool with_id,
                   uint32_t (*open)(uint32_t), uint32_t (*close)(uint32_t),
                   uint32_t (*write)(const void*, uint32_t), const char* what) {
  if (open(1) != 0) return 0xFFFFFFFF;
  // Only a complete save is committed: a failed step drops what was written so far, so the
  // blob saved before stays whole and loadable.
  auto fail = [&](const char* message) {
    if (message) REC_ERR("%s: %s", what, message);
    close(0);
    return 0xFFFFFFFFu;
  };
  const uint32_t count = ReservationList_Count(list);
  if (count > capacity) {
    REC_ERR("%scount(%lu) exceeds %d", with_id ? "" : "err ", static_cast<unsigned long>(count),
            static_cast<int>(capacity));
    return fail(nullptr);
  }
  if (write(&count, 4) != 0) return fail(with_id ? "count write fail" : nullptr);
  REC_INFO("count = %d", static_cast<int>(count));
  if (with_id) {
    const uint32_t next = ReservationList_GetNextReservationId(list);
    if (write(&next, 4) != 0) return fail("nearest reservation id write fail");
  }
  uint8_t buffer[kReservationStoredSize];
  for (auto it = ReservationList_ConstBegin(list); it != ReservationList_End(list);
       it = ReservationListConstIterator_Next(it)) {
    ReservationInfo_Serialize(ReservationListConstIterator_Dereference(it), buffer, sizeof buffer);
    if (write(buffer, sizeof buffer) != 0) return fail("record write fail");
  }
  if (close(1) != 0) {
    REC_ERR("%s: the saved list could not be written out", what);
    return 0xFFFFFFFF;
  }
  return 0;
}

// ---- Timers ----

void main_timer_set_or_change(uint32_t wait, uint32_t type, int64_t context) {
  Scheduler& s = *s_sched;
  if (ManagedTimer_IsValid(&s.mainTimer) &&
      ManagedTimer_Change(&s.mainTimer, &s.transaction, wait, type, context) == 0)
    return;
  ManagedTimer_Set(&s.mainTimer, &s.transaction, wait, type, context);
}
void timer_set_or_change(ManagedTimer* t, uint32_t wait, uint32_t type, int64_t context) {
  Scheduler& s = *s_sched;
  if (ManagedTimer_IsValid(t) && ManagedTimer_Change(t, &s.transaction, wait, type, context) == 0) return;
  ManagedTimer_Set(t, &s.transaction, wait, type, context);
}
void cancel_if_running(ManagedTimer* t, uint32_t type, uint32_t wake_off) {
  if (ManagedTimer_IsValid(t)) ManagedTimer_Cancel(t, &s_sched->transaction, type, wake_off);
}

// ---- Nearest reservation ----

struct Nearest {
  ReservationInfo* rec = nullptr;
  ReservationInfo* second = nullptr;
  int32_t start = 0;
  int32_t end = 0;
  uint32_t eventId = kReservationEventNone;
  bool adjacent = false;
};

bool nearest_reservation_exists(Nearest* n) {
  *n = Nearest{};
  if (!ReservationList_GetNearest(&s_sched->list, &n->rec, &n->second)) return false;
  n->start = n->rec->startTime;
  n->end = n->rec->tracksEpg ? ReservationInfo_GetEndTime(n->rec) : n->rec->endTime;
  n->eventId = n->rec->determinate ? n->rec->eventId : kReservationEventNone;
  n->adjacent = n->second && n->end != kReservationTimeUndetermined &&
                n->second->startTime == ReservationInfo_GetDeterminedEndTime(n->rec);
  return true;
}

void stop_next_reservation_timer() {
  if (instance() != 0) return;
  cancel_if_running(&s_sched->checkTimer, REC_TIMER_SCHED_TYPE_NEXT_RESERVATION_CHECK_CANCEL, 0);
}

void start_next_reservation_timer(bool recording_only) {
  if (instance() != 0) return;
  if (recording_only && !in_process_state(s_sched->state)) return;
  stop_next_reservation_timer();
  Nearest n;
  if (!nearest_reservation_exists(&n) || !n.second) return;
  const int64_t ahead = static_cast<int64_t>(n.second->startTime) - now32();
  const uint32_t wait = ahead > 25 ? static_cast<uint32_t>(ahead - 25) : 3;
  timer_set_or_change(&s_sched->checkTimer, wait, REC_TIMER_SCHED_TYPE_NEXT_RESERVATION_CHECK, 0);
}

void timeout_process_for_select_channel();
uint32_t stop_immediately(bool user, bool with_error);
int send_rec_to_briscaX(bool second, ReservationInfo* target_out, uint32_t* add_result);
void next_reservation_check();
void check_handed_over_copies();

// ---- Reporting to instance 0 (instances 1 and up) ----

// Sends the outcome of a reservation this instance recorded; instance 0's record comes back
// into the result buffer. Called with the lock held; released around the call.
void send_rec_result_to_brisca0(uint32_t own_id, uint32_t error_type) {
  if (instance() == 0) return;
  TunerIFProxyReservationResultArg arg{own_id, static_cast<uint32_t>(instance()), error_type};
  ReservationInfo reply{};
  unlock();
  REC_INFO("send result : rsId(0x%x), recErr(%lu)", own_id, static_cast<unsigned long>(error_type));
  const uint32_t r = invoke(TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_RESULT, 0, &arg, &reply);
  lock();
  if (r != 0) {
    REC_ERR("TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_RESULT : error(%lu)", static_cast<unsigned long>(r));
    return;
  }
  ReservationInfo_Sanitize(&reply);
  s_sched->resultBuffer = reply;
}

// Sends the error fields of a finished reservation on instance 0's record (the result buffer).
void send_rec_err_result_to_brisca0(const ReservationInfo* record) {
  if (instance() == 0) return;
  ReservationInfo out = s_sched->resultBuffer;
  out.xsrsInfo.failRecordCount = record->xsrsInfo.failRecordCount;
  out.xsrsInfo.recErr = record->xsrsInfo.recErr;
  out.xsrsInfo.recErrDate = record->xsrsInfo.recErrDate;
  unlock();
  const uint32_t r = invoke(TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_ERR_RESULT, 0, &out, nullptr);
  lock();
  if (r != 0)
    REC_ERR("TUNER_IF_PROXY_P2P_BRISCA_SET_RESERVATION_ERR_RESULT : error(%lu)", static_cast<unsigned long>(r));
}

void set_select_ch_timer_for_nearest_reservation() {
  Scheduler& s = *s_sched;
  Nearest n;
  if (!nearest_reservation_exists(&n)) {
    REC_INFO("nearest reservation doesn't exist!");
    cancel_if_running(&s.mainTimer, REC_TIMER_SCHED_TYPE_CANCEL, 1);
    cancel_if_running(&s.activationTimer, REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED_CANCEL, 0);
    set_state(RecReservationState_IDLE);
    return;
  }
  // A recording process owns the main timer; the reservation it runs stays nearest (it is the
  // favoured one), so there is nothing to arm until it has ended.
  if (s.state != RecReservationState_IDLE && n.rec->reservationId == ReservationList_GetFavouredId(&s.list))
    return;
  const int64_t ahead = static_cast<int64_t>(n.start) - now32();
  if (ahead > 20) {
    const uint32_t wait = static_cast<uint32_t>(std::max<int64_t>(ahead - 15, 0));
    char t[32];
    REC_INFO("start_time=%s, waitTime = %lu[sec]", RecUtil_pmo_time_toStr(n.start, t),
             static_cast<unsigned long>(wait));
    stop_next_reservation_timer();
    main_timer_set_or_change(wait, REC_TIMER_SCHED_TYPE_SELECT_CHANNEL, static_cast<int64_t>(n.start) - 300);
    if (ahead >= 331) {
      timer_set_or_change(&s.activationTimer, static_cast<uint32_t>(ahead - 330),
                          REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED, 0);
    } else {
      cancel_if_running(&s.activationTimer, REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED_CANCEL, 0);
      s.host.NotifyEvent(10, OtrInfo_IsPresent(&s.otrInfo) ? &s.otrInfo : nullptr);
    }
    return;
  }
  cancel_if_running(&s.mainTimer, REC_TIMER_SCHED_TYPE_CANCEL, 1);
  cancel_if_running(&s.activationTimer, REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED_CANCEL, 0);
  // The channel selection hands the reservation over first when it may.
  timeout_process_for_select_channel();
}

void send_sys_log(const ReservationInfo* r) {
  if (!s_sched->host.SendSysLog) return;
  char a[16], b[16];
  if (r->determinate) {
    const int la = std::snprintf(a, sizeof a, "%04x", r->serviceId);
    const int lb = std::snprintf(b, sizeof b, "%04x", r->eventId & 0xFFFF);
    s_sched->host.SendSysLog(r->serviceId, r->eventId, a, la, b, lb);
  } else {
    const int la = std::snprintf(a, sizeof a, "%d", r->serviceId);
    s_sched->host.SendSysLog(r->serviceId, kReservationEventNone, a, la, nullptr, 0);
  }
}

void timeout_process_for_select_channel() {
  Scheduler& s = *s_sched;
  Nearest n;
  if (!nearest_reservation_exists(&n)) {
    REC_WARN("can't find nearest reservation!!!!!");
    set_state(RecReservationState_IDLE);
    return;
  }
  if (s.otrInfo.state == OtrState_OTR_STOPPING) {
    REC_INFO("OTR is running, so stop OTR at first, but OTR is now stopping");
    set_state(RecReservationState_STOPPING_OTR);
    return;
  }
  if (s.otrInfo.state == OtrState_DURING_OTR) {
    REC_INFO("OTR is running, so stop OTR at first!!!!!");
    s.host.NotifyError(REC_ERR_NOTIFY_TYPE_ON_REC_RESV, 2, 1, &s.otrInfo.record);
    set_state(RecReservationState_STOPPING_OTR);
    stop_immediately(false, false);
    return;
  }
  if (handover_enabled() && instance() == 0) {
    ReservationInfo target{};
    uint32_t add_result = 0;
    if (send_rec_to_briscaX(false, &target, &add_result)) return;
    // The lock was released meanwhile: the nearest is read again.
    if (!nearest_reservation_exists(&n)) {
      REC_WARN("can't find nearest reservation!!!!!");
      set_state(RecReservationState_IDLE);
      return;
    }
  }
  set_state(RecReservationState_SELECTING);
  count_update();
  ReservationList_SetFavouredId(&s.list, n.rec->reservationId);
  start_next_reservation_timer(false);
  REC_INFO("try to select channel for rec ...");
  s.host.NotifyEvent(11, nullptr);
  const uint32_t r = s.host.SetTuner(n.rec->source, n.rec->serviceId, n.eventId, n.start,
                                     n.rec->xsrsInfo.protects, n.rec->xsrsInfo.label,
                                     n.rec->xsrsInfo.quality, n.rec->detachableRec);
  if (r != 0) REC_ERR("SetTuner failed (0x%08x)", r);
}

void start_recording() {
  Scheduler& s = *s_sched;
  const bool deferred = s.stopDeferred;
  s.stopDeferred = false;
  Nearest n;
  if (!nearest_reservation_exists(&n)) {
    REC_WARN("can't find nearest reservation!!!!!");
    set_state(RecReservationState_IDLE);
    return;
  }
  if (s.state != RecReservationState_WAIT_START_REC) {
    REC_INFO("probably rec reservation is aborted just before startTime, so do nothing (state=%s)",
             RecReservationState_toStr(s.state));
    return;
  }
  if (deferred) {
    stop_immediately(false, false);
    return;
  }
  REC_INFO("try to start recording ...");
  set_state(RecReservationState_STARTING_REC);
  count_update();
  const uint32_t r = s.host.RequestRecStart();
  if (r != 0) REC_ERR("RequestRecStart failed (0x%08x)", r);
  s.host.NotifyEvent(12, nullptr);
}

void check_event_extension_and_stop_recording(bool timed_out);
void check_otr_event_extension_and_stop_recording(bool timed_out);

void set_stop_recording_timer_for_nearest_reservation(bool exists, int32_t end, bool adjacent) {
  if (!exists) {
    REC_WARN("nearest reservation doesn't exist!");
    set_state(RecReservationState_IDLE);
    return;
  }
  const int64_t now = now32();
  int64_t wait;
  if (end == kReservationTimeUndetermined) {
    REC_INFO("undetermined end time when rec starts, so try to rec several minutes and re-check");
    wait = 60;
  } else if (now + 3 >= end) {
    ManagedTimer_Clear(&s_sched->mainTimer);
    REC_INFO("stop recording and prepare for next reservation ...");
    check_event_extension_and_stop_recording(false);
    return;
  } else if (adjacent) {
    REC_INFO("adjacent rec reservation exists, so stop rec slightly early");
    wait = end - now - 3;
  } else {
    wait = end - now + 2;
  }
  main_timer_set_or_change(static_cast<uint32_t>(wait), REC_TIMER_SCHED_TYPE_STOP_RECORDING, 0);
}

void check_event_extension_and_stop_recording(bool timed_out) {
  Scheduler& s = *s_sched;
  if (s.state != RecReservationState_REC) {
    REC_INFO("probably rec reservation is aborted just before endTime, so do nothing (state=%s)",
             RecReservationState_toStr(s.state));
    return;
  }
  Nearest n;
  if (!timed_out && nearest_reservation_exists(&n)) {
    if (n.rec->tracksEpg && n.rec->determinate) {
      ReservationInfo updated;
      const uint32_t id = n.rec->reservationId;
      const bool extended = EpgTrackManager_IsEventExtended(&s.epg, n.rec, &updated);
      if (extended) {
        if (ReservationInfo_HasUndeterminedEndTime(&updated)) {
          REC_INFO("extension of program end (undetermined) is detected, so try to detect end");
        } else {
          _pmo_datetime_t dt{};
          pmo_time_to_datetime(ReservationInfo_GetDeterminedEndTime(&updated), &dt);
          REC_INFO("extension of program end is detected, so reset stop-recording-timer. new endTime is "
                   "%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
        }
      } else {
        REC_INFO("extension of program end is NOT detected, so stop recording immediately");
      }
      ReservationList_Modify(&s.list, &updated, id);
      if (extended) {
        count_update();
        if (ReservationInfo_HasUndeterminedEndTime(&updated)) {
          s.host.RequestDetectEventEnd(1);
        } else {
          set_stop_recording_timer_for_nearest_reservation(true, ReservationInfo_GetDeterminedEndTime(&updated),
                                                           false);
        }
        return;
      }
    } else if (n.rec->tracksEpg) {
      REC_INFO("information of the repeating reservation could not be updated, so rec ends even "
               "if the program was extended");
    }
  }
  set_state(RecReservationState_STOPPING_REC);
  if (nearest_reservation_exists(&n)) EpgTrackManager_NotifyJustBeforeStopRecording(&s.epg, n.rec->serviceId);
  const uint32_t r = s.host.RequestRecStop();
  if (r != 0) REC_ERR("RequestRecStop failed (0x%08x)", r);
  if (nearest_reservation_exists(&n)) send_rec_result_to_brisca0(n.rec->reservationId, n.rec->xsrsInfo.recErr);
}

// The one-touch timer expired, or the recorder detected the programme's end.
void check_otr_event_extension_and_stop_recording(bool timed_out) {
  Scheduler& s = *s_sched;
  if (s.otrInfo.state != OtrState_DURING_OTR) return;
  if (timed_out || !OtrInfo_IsEventExtended(&s.otrInfo)) {
    REC_INFO("extension of program end is NOT detected, so stop recording immediately");
    if (ManagedTimer_IsValid(&s.otrInfo.timer)) OtrInfo_CancelTimer(&s.otrInfo);
    stop_immediately(false, false);
  } else {
    count_update();
  }
}

// Immediate stop with the lock held: 0 when a stop was started, 0x80000002 otherwise.
uint32_t stop_immediately(bool user, bool with_error) {
  Scheduler& s = *s_sched;
  if (!s.loaded) {
    REC_ERR("schedule list not loaded yet");
    return kRsvRefused;
  }
  if (OtrInfo_IsPresent(&s.otrInfo)) {
    if (s.otrInfo.state == OtrState_OTR_STOPPING) return kRsvRefused;
    Nearest near;
    const bool has_near = nearest_reservation_exists(&near);
    if (user && !OtrInfo_IsAbortable(&s.otrInfo, has_near ? near.rec : nullptr)) {
      REC_INFO("OTR-stop is rejected. probably OTR is already stopping or close to auto stopping ...");
      return kRsvRefused;
    }
    REC_INFO("OTR stop");
    s.otrInfo.state = OtrState_OTR_STOPPING;
    if (ManagedTimer_IsValid(&s.otrInfo.timer)) OtrInfo_CancelTimer(&s.otrInfo);
    const uint32_t r = s.host.RequestRecStop();
    if (r != 0) REC_ERR("RequestRecStop failed (0x%08x)", r);
    return 0;
  }
  if (!in_process_state(s.state)) {
    REC_INFO("rec reservation is NOT on recording process (state=%s)", RecReservationState_toStr(s.state));
    return kRsvRefused;
  }
  if (s.state == RecReservationState_STOPPING_REC) return kRsvRefused;
  Nearest n;
  const bool exists = nearest_reservation_exists(&n);
  const int64_t now = now32();
  if (user) {
    bool refuse = !exists || s.state == RecReservationState_STARTING_REC;
    if (!refuse && ReservationInfo_GetEndTime(n.rec) != kReservationTimeUndetermined) {
      const int64_t dend = ReservationInfo_GetDeterminedEndTime(n.rec);
      refuse = now >= dend - 5 && now <= dend + 4;
    }
    if (refuse) {
      REC_INFO("rec reservation-stop is rejected. probably rec reservation is already stopping or "
               "close to auto stopping ...");
      return kRsvRefused;
    }
    if (s.state == RecReservationState_WAIT_START_REC && n.start >= now && n.start <= now + 2) {
      REC_INFO("rec reservation-stop is acceptable, but too close to rec start, so stop lately");
      s.stopDeferred = true;
      return kRsvRefused;
    }
  } else if (!exists) {
    return kRsvRefused;
  }
  REC_INFO("rec reservation stop");
  set_state(RecReservationState_STOPPING_REC);
  s.stopWithError = with_error;
  const uint32_t own_id = n.rec->reservationId, rec_err = n.rec->xsrsInfo.recErr;
  cancel_if_running(&s.mainTimer, REC_TIMER_SCHED_TYPE_CANCEL, 0);
  EpgTrackManager_NotifyJustBeforeStopRecording(&s.epg, n.rec->serviceId);
  const uint32_t r = s.host.RequestRecStop();
  if (r != 0) REC_ERR("RequestRecStop failed (0x%08x)", r);
  send_rec_result_to_brisca0(own_id, rec_err);
  return 0;
}

void force_add_error_copy(const ReservationInfo* r, bool* err_added) {
  ReservationInfo copy = *r;
  ReservationInfo_IncrementCurrentRecordCount(&copy);
  if (ReservationList_ForceAdd(&s_sched->errList, &copy, nullptr) == kRsvOk) *err_added = true;
}

void remove_reservation(uint32_t id) {
  if (ReservationList_Remove(&s_sched->list, id) != kRsvOk) {
    REC_ERR("failed to ReservationList_Remove");
    return;
  }
  count_update();
  save_rec_reservation_list();
}

void modify_reservation_to_next_date(ReservationInfo* r, bool* moved) {
  bool err_added = false;
  const uint32_t id = r->reservationId;
  REC_INFO("modify reservation 0x%x to next date", id);
  if (ReservationList_ModifyToNextDate(&s_sched->list, id) != kRsvOk) {
    REC_INFO("failed to ReservationList_ModifyToNextDate. Probably currentRecordCount + 1 == maxRecordCount");
    if (r->xsrsInfo.recErrDate != 0) force_add_error_copy(r, &err_added);
    ReservationList_Remove(&s_sched->list, id);
    *moved = false;
  } else {
    *moved = true;
  }
  count_update();
  save_rec_reservation_list();
  if (err_added) save_rec_err_list();
}

void check_and_abandon_past_reservations() {
  Scheduler& s = *s_sched;
  bool ran = false, err_added = false;
  uint32_t first = 1;
  Nearest n;
  while (nearest_reservation_exists(&n) &&
         ReservationInfo_GetDeterminedEndTime(n.rec) <= static_cast<int64_t>(now32()) + 30) {
    ran = true;
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem(), &dt);
    REC_WARN("abandon reservation because of endTime (cur=%02d:%02d:%02d):", dt.hour, dt.minute, dt.second);
    if (RecSchedLog_Level() >= 2) ReservationInfo_ToText(n.rec, false);
    s.host.NotifyError(REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME, 3, first, n.rec);
    first = 0;
    const uint32_t id = n.rec->reservationId;
    if (n.rec->repeat != 0 && ReservationList_ModifyToNextDate(&s.list, id) == kRsvOk) {
      send_sys_log(n.rec);
      ReservationList_SetErrorInfo(&s.list, id, REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME);
    } else {
      ReservationInfo copy = *n.rec;
      ReservationList_Remove(&s.list, id);
      ReservationInfo_SetErrorInfo(&copy, REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME);
      ReservationInfo_IncrementCurrentRecordCount(&copy);
      if (ReservationList_ForceAdd(&s.errList, &copy, nullptr) == kRsvOk) err_added = true;
    }
  }
  if (ran) {
    count_update();
    save_rec_reservation_list();
    if (err_added) save_rec_err_list();
  }
}


// ---- Hand-over to other instances (instance 0) ----

bool is_free_state(uint32_t st) {
  return st == RecReservationState_IDLE || st == RecReservationState_STOPPING_REC ||
         st == RecReservationState_STOPPING_OTR;
}

// The instance to hand a reservation to, or -1. Lock held; released around each status call.
int get_empty_brisca_no() {
  if (instance() != 0) return -1;
  uint32_t count = 0;
  if (invoke(TUNER_IF_PROXY_P2P_BRISCA_GET_BRISCA_NUM, 0, nullptr, &count) != 0 || count < 2) return -1;
  int busy = s_sched->state == RecReservationState_REC ? 1 : 0;
  int first_free = -1, first_idle = -1;
  for (uint32_t i = 1; i < count && i <= 11; ++i) {
    uint32_t margin = 25;
    TunerIFProxyStatusReply reply{};
    unlock();
    const uint32_t r = invoke(TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS, static_cast<int32_t>(i), &margin, &reply);
    lock();
    if (r != 0) {
      REC_ERR("TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS : error(%lu)", static_cast<unsigned long>(r));
      break;
    }
    if (reply.has_value == 0 && reply.has_tuner != 0 && is_free_state(reply.status)) {
      if (first_free < 0) first_free = static_cast<int>(i);
      if (first_idle < 0 && reply.status == RecReservationState_IDLE) first_idle = static_cast<int>(i);
      continue;
    }
    if (reply.has_tuner != 0) {
      if (busy == 1) {
        REC_INFO("max rec num=%d", busy + 1);
        return -1;
      }
      busy = 1;
    }
  }
  return first_idle >= 0 ? first_idle : first_free;
}

void arm_handover_watch() {
  if (instance() != 0) return;
  bool any = false;
  for (auto it = ReservationList_ConstBegin(&s_sched->list); it != ReservationList_End(&s_sched->list) && !any;
       it = ReservationListConstIterator_Next(it))
    any = ReservationListConstIterator_Dereference(it)->briscaXNo != 0;
  if (!any) {
    cancel_if_running(&s_sched->watchTimer, REC_TIMER_SCHED_TYPE_HANDOVER_WATCH_CANCEL, 0);
    return;
  }
  if (!ManagedTimer_IsValid(&s_sched->watchTimer))
    ManagedTimer_Set(&s_sched->watchTimer, &s_sched->transaction, kRecHandOverWatchSeconds,
                     REC_TIMER_SCHED_TYPE_HANDOVER_WATCH, 0);
}

// Hands the nearest (or, with second, the second nearest) to a free instance: 1 handed over,
// 0 not. target_out receives the reservation chosen, add_result the receiver's add result
// (0 when nothing was sent). Lock held; released around the calls.
int send_rec_to_briscaX(bool second, ReservationInfo* target_out, uint32_t* add_result) {
  Scheduler& s = *s_sched;
  *add_result = 0;
  if (instance() != 0) return 0;
  Nearest n;
  if (!nearest_reservation_exists(&n)) {
    REC_INFO("nearestRes : not found");
    return 0;
  }
  if (second && !n.second) {
    REC_INFO("secondNearestRes : not found");
    return 0;
  }
  if (!second && in_process_state(s.state)) {
    REC_INFO("********** use nearestRes but brisca0 is in recording state **********");
    return 0;
  }
  const uint32_t own_id = (second ? n.second : n.rec)->reservationId;
  int no = -1;
  if (handover_enabled()) {
    if (rec_quality() != 0) {
      no = get_empty_brisca_no();
      if (no < 0) {
        REC_INFO("********** H264 Quality but no empty brisca **********");
        return 0;
      }
    } else if (in_process_state(s.state)) {
      no = get_empty_brisca_no();
    } else {
      REC_INFO("********** DR Quality and brisca0 is not recording **********");
      return 0;
    }
  } else {
    no = get_empty_brisca_no();
  }
  if (no < 0) {
    REC_INFO("********** all brisca is busy **********");
    return 0;
  }
  // The status calls released the lock: the reservation is taken again by its id.
  ReservationInfo* target = nullptr;
  if (!ReservationList_Search(&s.list, own_id, &target) || target->briscaXNo != 0) return 0;
  *target_out = *target;
  ReservationInfo copy = *target;
  copy.reservationId = kReservationIdNone;
  copy.repeat = 0;
  copy.briscaXRsId = 0;
  copy.briscaXNo = 0;
  uint32_t new_id = 0;
  unlock();
  REC_INFO("send reservation : targetBriscaNo(%d), originalRsId(%lu)", no, static_cast<unsigned long>(own_id));
  const uint32_t r = invoke(TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION, no, &copy, &new_id);
  lock();
  *add_result = r;
  if (r != 0) {
    REC_ERR("TUNER_IF_PROXY_P2P_BRISCA_ADD_RESERVATION : error(%lu)", static_cast<unsigned long>(r));
    return 0;
  }
  if (new_id == 0 || new_id == kReservationIdNone) return 0;  // accepted without an id: kept here
  if (!ReservationList_Search(&s.list, own_id, &target)) {
    // Cancelled while the copy was being made: the copy goes too.
    unlock();
    invoke(TUNER_IF_PROXY_P2P_BRISCA_DELETE_RESERVATION, no, &new_id, nullptr);
    lock();
    return 0;
  }
  ReservationList_SetBriscaXRsInfo(&s.list, own_id, new_id, static_cast<uint32_t>(no));
  count_update();
  arm_handover_watch();
  if (second) {
    start_next_reservation_timer(true);
  } else {
    cancel_if_running(&s.mainTimer, REC_TIMER_SCHED_TYPE_CANCEL, 1);
    cancel_if_running(&s.activationTimer, REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED_CANCEL, 0);
    set_select_ch_timer_for_nearest_reservation();
  }
  return 1;
}

// Finishes the own reservation another instance recorded: 1 when it stays (moved to its next
// date) or was not found, 0 when it was removed. record_out receives a copy of it.
int set_rec_result_from_briscaX(uint32_t own_id, uint32_t error_type, ReservationInfo* record_out) {
  Scheduler& s = *s_sched;
  ReservationInfo* r = nullptr;
  if (!ReservationList_Search(&s.list, own_id, &r)) {
    REC_WARN("reservation 0x%x not found", own_id);
    return 1;
  }
  if (error_type != REC_ERR_NOTIFY_TYPE_NOERR) ReservationList_SetErrorInfo(&s.list, own_id, error_type);
  ReservationList_SetBriscaXRsInfo(&s.list, own_id, 0, 0);
  ReservationList_Search(&s.list, own_id, &r);
  *record_out = *r;
  int result = 0;
  if (r->repeat != 0) {
    REC_INFO("try to modify reservation to next date");
    bool moved = false;
    modify_reservation_to_next_date(r, &moved);
    if (moved && ReservationList_Search(&s.list, own_id, &r)) send_sys_log(r);
    result = 1;
  } else {
    remove_reservation(own_id);
  }
  count_update();
  start_next_reservation_timer(true);
  arm_handover_watch();
  // A reservation moved to its next date is this instance's own again: armed like any other.
  if (result == 1 && s.state == RecReservationState_IDLE) set_select_ch_timer_for_nearest_reservation();
  return result;
}

// Next-reservation check: about 25 s before the second nearest starts while this instance
// records, that reservation goes to another instance; refused there, it is finished at once.
void next_reservation_check() {
  Scheduler& s = *s_sched;
  if (instance() != 0 || !in_process_state(s.state)) return;
  ReservationInfo target{};
  uint32_t add_result = 0;
  if (send_rec_to_briscaX(true, &target, &add_result)) return;
  if (add_result == 0) return;
  const uint32_t type = RecScheduler_HandOverErrorType(add_result);
  ReservationInfo finished{};
  const int stays = set_rec_result_from_briscaX(target.reservationId, type, &finished);
  if (type != REC_ERR_NOTIFY_TYPE_NOERR && stays == 0) {
    ReservationInfo_IncrementCurrentRecordCount(&finished);
    // Saved at once, as every other addition to the error list, so a restart keeps it.
    if (ReservationList_ForceAdd(&s.errList, &finished, nullptr) == kRsvOk) save_rec_err_list();
  }
}

void take_back(ReservationInfo* r) {
  REC_WARN("brisca%u no longer holds the copy (0x%x) of reservation 0x%x: taken back",
           r->briscaXNo, r->briscaXRsId, r->reservationId);
  ReservationList_SetBriscaXRsInfo(&s_sched->list, r->reservationId, 0, 0);
}

// An instance that died or restarted no longer holds the copies it was given: their
// reservations become this instance's own again and are armed, as a load does.
void check_handed_over_copies() {
  Scheduler& s = *s_sched;
  if (instance() != 0 || !s.loaded) return;
  std::vector<uint32_t> holders;
  for (auto it = ReservationList_ConstBegin(&s.list); it != ReservationList_End(&s.list);
       it = ReservationListConstIterator_Next(it)) {
    const uint32_t no = ReservationListConstIterator_Dereference(it)->briscaXNo;
    if (no != 0 && std::find(holders.begin(), holders.end(), no) == holders.end()) holders.push_back(no);
  }
  bool taken = false;
  for (uint32_t no : holders) {
    // The status call always answers while the instance runs: when it fails the instance is
    // gone. A list it cannot give proves nothing, so nothing is taken back then.
    uint32_t margin = 0;
    TunerIFProxyStatusReply status{};
    TunerIFProxyReservationListOut out{nullptr, 0};
    unlock();
    const uint32_t alive = invoke(TUNER_IF_PROXY_P2P_BRISCA_GET_STATUS, static_cast<int32_t>(no), &margin, &status);
    const uint32_t r = alive == 0 ? invoke(TUNER_IF_PROXY_P2P_BRISCA_GET_RESERVATION_LIST, static_cast<int32_t>(no),
                                           nullptr, &out)
                                  : alive;
    lock();
    std::vector<uint32_t> held;
    if (r == 0)
      for (uint32_t i = 0; i < out.count; ++i) {
        uint32_t id = 0;
        std::memcpy(&id, out.records + static_cast<size_t>(i) * kReservationInfoSize, 4);
        held.push_back(id);
      }
    std::free(out.records);
    if (alive != 0) REC_WARN("brisca%u does not answer (0x%08x)", no, alive);
    if (alive == 0 && r != 0) continue;
    for (auto it = ReservationList_Begin(&s.list); it != ReservationList_End(&s.list);
         it = ReservationListIterator_Next(it)) {
      ReservationInfo* rec = ReservationListIterator_Dereference(it);
      if (rec->briscaXNo != no) continue;
      if (alive == 0 && std::find(held.begin(), held.end(), rec->briscaXRsId) != held.end()) continue;
      take_back(rec);
      taken = true;
    }
  }
  if (taken) {
    count_update();
    if (s.state == RecReservationState_IDLE) set_select_ch_timer_for_nearest_reservation();
    start_next_reservation_timer(true);
  }
  arm_handover_watch();
}

// The end of the recording process: the recorder finalised the recording, or the tuner
// selection was refused.
void rcv_stop_recording_reply() {
  Scheduler& s = *s_sched;
  const bool was_otr_stop = s.state == RecReservationState_STOPPING_OTR;
  if (was_otr_stop) {
    REC_INFO("OTR is stopped because rec reservation process starts");
    OtrInfo_Clear(&s.otrInfo);
  } else if (s.state == RecReservationState_STOPPING_REC) {
    REC_INFO("rec reservation process finished");
    Nearest n;
    if (!s.stopWithError && nearest_reservation_exists(&n) &&
        (ReservationInfo_HasUndeterminedEndTime(n.rec) ||
         static_cast<int64_t>(ReservationInfo_GetDeterminedEndTime(n.rec)) >= now32() + 30))
      REC_INFO("rec reservation is aborted by user");
  } else if (s.otrInfo.state == OtrState_OTR_STOPPING) {
    REC_INFO("ignored because merely OTR is stopped. rec reservation is unrelated");
    OtrInfo_Clear(&s.otrInfo);
    count_update();
    return;
  } else {
    REC_WARN("logical error occurred!!! Suddenly 'rec-finalized event' received");
    if (in_process_state(s.state)) {
      REC_WARN("sudden 'rec-finalized event' during rec reservation, so treat as if it's normal rec "
               "reservation stopping. (%s)", RecReservationState_toStr(s.state));
    } else {
      if (OtrInfo_IsPresent(&s.otrInfo)) {
        REC_WARN("sudden 'rec-finalized event' during OTR, so treat as if it's normal OTR stopping");
        if (ManagedTimer_IsValid(&s.otrInfo.timer)) OtrInfo_CancelTimer(&s.otrInfo);
        OtrInfo_Clear(&s.otrInfo);
      } else {
        REC_INFO("no recording, so ignore sudden 'rec-finalized event'.");
      }
      count_update();
      return;
    }
  }
  s.stopWithError = false;
  Nearest n;
  if (!nearest_reservation_exists(&n)) {
    REC_WARN("can't find nearest reservation!!!!!");
    set_state(RecReservationState_IDLE);
    ReservationList_SetFavouredId(&s.list, 0);
    return;
  }
  if (!was_otr_stop) {
    const ReservationInfo finished = *n.rec;
    const bool has_error = ReservationInfo_HasErrorInfo(&finished);
    ReservationInfo* r = nullptr;
    if (finished.repeat != 0) {
      // Sending releases the lock: the record is looked up again afterwards.
      if (has_error) send_rec_err_result_to_brisca0(&finished);
      bool moved = false;
      if (ReservationList_Search(&s.list, finished.reservationId, &r)) modify_reservation_to_next_date(r, &moved);
      if (moved && ReservationList_Search(&s.list, finished.reservationId, &r)) send_sys_log(r);
    } else {
      bool err_added = false;
      if (has_error) {
        ReservationInfo copy = finished;
        ReservationInfo_IncrementCurrentRecordCount(&copy);
        if (ReservationList_ForceAdd(&s.errList, &copy, nullptr) == kRsvOk) err_added = true;
        if (err_added) save_rec_err_list();
        send_rec_err_result_to_brisca0(&copy);
      }
      if (ReservationList_Search(&s.list, finished.reservationId, nullptr)) remove_reservation(finished.reservationId);
    }
  }
  EpgTrackManager_NotifyAfterStopRecording(&s.epg);
  count_update();
  set_state(RecReservationState_IDLE);
  // The process has ended: its reservation (moved to its next date, or gone) is no longer
  // preferred, so a sooner reservation becomes the nearest again.
  ReservationList_SetFavouredId(&s.list, 0);
  check_and_abandon_past_reservations();
  if (handover_enabled()) count_update();
  set_select_ch_timer_for_nearest_reservation();
}

void tuner_notify_common(const RecSchedTunerNotification* t) {
  Scheduler& s = *s_sched;
  if (!s.loaded) return;
  if (t->kind != 0) {
    REC_WARN("unknown type(%d) ...", static_cast<int>(t->kind));
    return;
  }
  if (s.state != RecReservationState_SELECTING) {
    REC_INFO("tuner reply in state %s ignored", RecReservationState_toStr(s.state));
    return;
  }
  Nearest n;
  if (t->result != 0) {
    // A refused selection is a recording error of the reservation: it is noted on it and
    // reported before the process ends, so a one-off reservation lands in the error list.
    if (nearest_reservation_exists(&n)) {
      const uint32_t id = n.rec->reservationId;
      ReservationList_SetErrorInfo(&s.list, id, REC_ERR_NOTIFY_TYPE_SERVICE);
      s.host.NotifyError(REC_ERR_NOTIFY_TYPE_SERVICE, 1, 1, n.rec);
      // No recording stops here, so the instance that handed the reservation over hears the
      // outcome now, or it would wait for it for ever.
      send_rec_result_to_brisca0(id, REC_ERR_NOTIFY_TYPE_SERVICE);
    }
    rcv_stop_recording_reply();
    return;
  }
  set_state(RecReservationState_WAIT_START_REC);
  if (!nearest_reservation_exists(&n)) {
    REC_WARN("nearest reservation doesn't exist!");
    set_state(RecReservationState_IDLE);
    return;
  }
  const int64_t ahead = static_cast<int64_t>(n.start) - now32();
  if (ahead > 7) {
    REC_INFO("set timer for start recording");
    main_timer_set_or_change(static_cast<uint32_t>(ahead - 5), REC_TIMER_SCHED_TYPE_START_RECORDING, 0);
    return;
  }
  if (s.host.IsThumbNearestRec && !s.host.IsThumbNearestRec() && s.host.CanselThumb) s.host.CanselThumb();
  start_recording();
}

void recorder_notify_common(const RecSchedRecorderNotification* r) {
  Scheduler& s = *s_sched;
  if (!s.loaded) return;
  Nearest n;
  switch (r->kind) {
    case 0: {
      if (OtrInfo_IsPresent(&s.otrInfo) && !in_process_state(s.state)) {
        REC_INFO("OTR recording started");  // the one-touch timer runs since its start
        break;
      }
      // The media server lists the nearest reservation as recording from here on (as about to
      // record since STARTING_REC): the counted change is announced when the notification
      // returns, so the schedule's StateChange event brings the started recording to clients.
      if (s.state != RecReservationState_REC) count_update();
      set_state(RecReservationState_REC);
      const bool exists = nearest_reservation_exists(&n);
      set_stop_recording_timer_for_nearest_reservation(exists, n.end, n.adjacent);
      break;
    }
    case 1:
      rcv_stop_recording_reply();
      break;
    case 2: {
      const uint32_t type = r->values[0];
      const bool stop = r->values[1] != 0, during = r->values[2] != 0;
      REC_WARN("recorder internal error (%s). (stop=%s, rec=%s)", RecErrNotifyType_toStr(type),
               _Bool_in_toStr(stop), _Bool_in_toStr(during));
      if (OtrInfo_IsPresent(&s.otrInfo)) {
        s.host.NotifyError(type, during ? 2 : 1, 1, &s.otrInfo.record);
      } else if (s.state != RecReservationState_IDLE && s.state != RecReservationState_STOPPING_OTR) {
        const bool exists = nearest_reservation_exists(&n);
        if (stop && !during && exists) ReservationList_SetErrorInfo(&s.list, n.rec->reservationId, type);
        if (!exists)
          REC_WARN("recorder internal error during rec reservation, but can't find nearest reservation!!!");
        s.host.NotifyError(type, during ? 2 : 1, 1, exists ? n.rec : nullptr);
      }
      // A fatal recorder error ends the process in any state, a start in progress included
      // (a user's stop is refused while starting; this one must not be).
      if (stop) stop_immediately(false, true);
      break;
    }
    case 3:
      REC_INFO("detected end of extended event (timedOut=%lu)", static_cast<unsigned long>(r->values[0]));
      if (s.otrInfo.state == OtrState_DURING_OTR) {
        check_otr_event_extension_and_stop_recording(r->values[0] != 0);
      } else if (s.otrInfo.state == OtrState_IDLE) {
        check_event_extension_and_stop_recording(r->values[0] != 0);
      }
      break;
    default:
      REC_WARN("unknown type(%d) ...", static_cast<int>(r->kind));
  }
}

void timer_notify_locked(const RecSchedTimerNotification* t) {
  Scheduler& s = *s_sched;
  if (t->kind != 0) {
    REC_WARN("unknown type(%d) ...", static_cast<int>(t->kind));
    return;
  }
  ManagedTimer* owner = &s.mainTimer;
  if (t->timerType == 104 || t->timerType == 105) owner = &s.otrInfo.timer;
  if (t->timerType == 106 || t->timerType == 107) owner = &s.activationTimer;
  if (t->timerType == 108 || t->timerType == 109) owner = &s.checkTimer;
  if (t->timerType == 110 || t->timerType == 111) owner = &s.watchTimer;
  if (!ManagedTimer_IsValidTransaction(owner, t->transactionId)) {
    REC_INFO("invalid transactionId(0x%x). Current one is 0x%x. Probably associated timer was "
             "already canceled.", t->transactionId, owner->transactionId);
    return;
  }
  if (!s.loaded) return;
  switch (t->timerType) {
    case REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED:
      ManagedTimer_Clear(owner);
      s.host.NotifyEvent(10, OtrInfo_IsPresent(&s.otrInfo) ? &s.otrInfo : nullptr);
      return;
    case REC_TIMER_SCHED_TYPE_OTR:
      ManagedTimer_Clear(owner);
      check_otr_event_extension_and_stop_recording(false);
      return;
    case REC_TIMER_SCHED_TYPE_OTR_CANCEL:
      return;
    case REC_TIMER_SCHED_TYPE_NEXT_RESERVATION_CHECK:
      ManagedTimer_Clear(owner);
      next_reservation_check();
      return;
    case REC_TIMER_SCHED_TYPE_HANDOVER_WATCH:
      ManagedTimer_Clear(owner);
      check_handed_over_copies();
      return;
    case 107:
    case 109:
    case 111:
      return;
    default:
      break;
  }
  ManagedTimer_Clear(&s.mainTimer);
  switch (t->timerType) {
    case REC_TIMER_SCHED_TYPE_SELECT_CHANNEL:
      timeout_process_for_select_channel();
      break;
    case REC_TIMER_SCHED_TYPE_START_RECORDING:
      start_recording();
      break;
    case REC_TIMER_SCHED_TYPE_STOP_RECORDING:
      REC_INFO("stop recording and prepare for next reservation ...");
      check_event_extension_and_stop_recording(false);
      break;
    default:
      REC_WARN("unknown type(%d) ...", static_cast<int>(t->timerType));
  }
}

// A reservation EPG tracking may change: none, or one at least 20 s ahead while no recording
// process runs.
bool is_nearest_rsrv_modifiable(const ReservationInfo* r) {
  if (!r) return true;
  if (s_sched->state != RecReservationState_IDLE) return false;
  return static_cast<int64_t>(r->startTime) >= static_cast<int64_t>(now32()) + 20;
}

bool required_slots_present(const RecSchedulerHostInterface* h) {
  void* const* slots = reinterpret_cast<void* const*>(h);
  for (int i = 0; i < 38; ++i) {
    const bool required = (i <= 3) || (i >= 5 && i <= 25) || (i >= 30 && i <= 33);
    if (required && !slots[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t save_rec_reservation_list() {
  Scheduler& s = *s_sched;
  return save_list(&s.list, ReservationList_GetMaxLenght(&s.list), true, s.host.StorageOpen,
                   s.host.StorageClose, s.host.StorageWrite, "save_rec_reservation_list");
}
uint32_t save_rec_err_list() {
  Scheduler& s = *s_sched;
  return save_list(&s.errList, kRecErrListCapacity, false, s.host.ErrStorageOpen,
                   s.host.ErrStorageClose, s.host.ErrStorageWrite, "save_rec_err_list");
}

// ---- Lifecycle ----

uint32_t RecScheduler_Initialize(const RecSchedulerOtrInterface* otr, int32_t capacity,
                                 const RecSchedulerHostInterface* host) {
  if (!host || !required_slots_present(host)) {
    REC_ERR("invalid interface was given!!!");
    return kRsvBadArgument;
  }
  if (capacity < 0) {
    REC_ERR("invalid maxReservations was given!!!");
    return kRsvBadArgument;
  }
  if (s_sched->initialized) RecScheduler_Finalize();
  delete s_sched;
  s_sched = new Scheduler();
  Scheduler& s = *s_sched;
  s.host = *host;
  if (otr) s.otr = *otr;
  const int32_t bytes = static_cast<int32_t>(
      (ReservationList_GetMemorySize(static_cast<uint32_t>(capacity) + kRecErrListCapacity) + 4095) / 4096 * 4096);
  _pmo_mzone_config_t cfg{nullptr, PMO_MZONE_TYPE_HEAP, bytes, 0, bytes};
  if (pmo_mzone_create("recScheduler", &cfg, &s.zoneId) != PMO_MZONE_OK) {
    REC_ERR("fail to pmo_mzone_create");
    return kRsvNoRoom;
  }
  ReservationList_Initialize(&s.list, static_cast<uint32_t>(capacity), s.zoneId, instance());
  ReservationList_Initialize(&s.errList, kRecErrListCapacity, s.zoneId, instance());
  s.timerOps = {host->SetTimer, host->ChangeTimer, host->CancelTimer};
  RecSchedulerTransaction_Initialize(&s.transaction, &s.timerOps);
  ManagedTimer_Initialize(&s.mainTimer);
  ManagedTimer_Initialize(&s.activationTimer);
  ManagedTimer_Initialize(&s.checkTimer);
  ManagedTimer_Initialize(&s.watchTimer);
  EpgTrackManager_Initialize(&s.epg, &s.host, is_nearest_rsrv_modifiable);
  OtrInfo_Initialize(&s.otrInfo, &s.epg, &s.transaction, &s.host, &s.otr);
  s.initialized = true;
  publish_snapshot_locked();
  if (instance() != 0) RecScheduler_LoadRecReservationList();
  return 0;
}

void RecScheduler_Finalize() {
  Scheduler& s = *s_sched;
  if (!s.initialized) return;
  lock();
  ReservationList_Finalize(&s.list);
  ReservationList_Finalize(&s.errList);
  s.loaded = false;
  s.initialized = false;
  unlock();
  pmo_mzone_delete(s.zoneId);
  REC_INFO("finalized");
}

void RecScheduler_Clear() {
  Scheduler& s = *s_sched;
  lock();
  const uint32_t before = s.stateUpdateId;
  ReservationList_Clear(&s.list);
  ReservationList_Clear(&s.errList);
  ReservationList_SetFavouredId(&s.list, 0);
  save_rec_reservation_list();
  save_rec_err_list();
  cancel_if_running(&s.mainTimer, REC_TIMER_SCHED_TYPE_CANCEL, 1);
  cancel_if_running(&s.activationTimer, REC_TIMER_SCHED_TYPE_RESERVATION_ACTIVATED_CANCEL, 0);
  stop_next_reservation_timer();
  cancel_if_running(&s.watchTimer, REC_TIMER_SCHED_TYPE_HANDOVER_WATCH_CANCEL, 0);
  set_state(RecReservationState_IDLE);
  count_update();
  if (ManagedTimer_IsValid(&s.otrInfo.timer)) OtrInfo_CancelTimer(&s.otrInfo);
  OtrInfo_Initialize(&s.otrInfo, &s.epg, &s.transaction, &s.host, &s.otr);
  s.stopDeferred = false;
  s.loaded = true;
  unlock();
  s.host.NotifyListLoaded();
  announce_if_changed(before);
}

uint32_t RecScheduler_LoadRecReservationList() {
  Scheduler& s = *s_sched;
  lock();
  if (s.loaded) {
    REC_ERR("rec list was already loaded");
    unlock();
    return kRsvAlreadyLoaded;
  }
  const uint32_t before = s.stateUpdateId;
  bool save_err = false, changed = false;
  uint8_t buffer[kReservationStoredSize];

  // Error list.
  if (instance() != 0) {
    REC_INFO("load_rec_err_list skipped");
    save_err = true;
  } else if (s.host.ErrStorageOpen(0) != 0) {
    save_err = true;
  } else {
    uint32_t count = 0;
    if (s.host.ErrStorageRead(&count, 4) != 0 || count > kRecErrListCapacity) {
      REC_ERR("invalid count");
      save_err = true;
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        ReservationInfo r;
        if (s.host.ErrStorageRead(buffer, sizeof buffer) != 0 ||
            ReservationInfo_Deserialize(&r, buffer, sizeof buffer) != kRsvOk) {
          REC_ERR("read failed");
          save_err = true;
          break;
        }
        ReservationList_Add(&s.errList, &r, nullptr);
      }
    }
    s.host.ErrStorageClose(0);
  }

  // Reservation list.
  bool save_both = false;
  if (instance() != 0) {
    REC_INFO("load_rec_reservation_list skipped");
    save_both = true;
  } else if (s.host.StorageOpen(0) != 0) {
    save_both = true;
  } else {
    uint32_t count = 0, next_id = 0;
    if (s.host.StorageRead(&count, 4) != 0 || count > ReservationList_GetMaxLenght(&s.list)) {
      REC_ERR("invalid count");
      save_both = changed = true;
    } else if (s.host.StorageRead(&next_id, 4) != 0 || !ReservationList_IsValidReservationId(next_id)) {
      REC_ERR("invalid reservationId");
      save_both = changed = true;
    }
    if (save_both) {
      s.host.StorageClose(0);
      REC_ERR("load_rec_reservation_list failed");
    } else {
      REC_INFO("count = %d, nextReservationId = %d", static_cast<int>(count), static_cast<int>(next_id));
      ReservationList_SetNextReservationId(&s.list, next_id);
      const int64_t now = pmo_time_getsystem();
      for (uint32_t i = 0; i < count; ++i) {
        ReservationInfo r;
        if (s.host.StorageRead(buffer, sizeof buffer) != 0) {
          REC_ERR("read failed");
          changed = true;
          break;
        }
        if (ReservationInfo_Deserialize(&r, buffer, sizeof buffer) != kRsvOk) {
          REC_ERR("ReservationInfo_Deserialize failed");
          changed = true;
          break;
        }
        if (r.briscaXNo != 0) {
          REC_INFO("Reservation(reservationId=0x%08x) was assigned to brisca%d", r.reservationId,
                   static_cast<int>(r.briscaXNo));
          r.briscaXNo = 0;
          r.briscaXRsId = 0;
        }
        uint32_t first = 1;
        for (;;) {
          if (ReservationInfo_GetDeterminedEndTime(&r) > now + 30) {
            ReservationList_Add(&s.list, &r, nullptr);
            break;
          }
          changed = true;
          _pmo_datetime_t dt{};
          pmo_time_to_datetime(now, &dt);
          REC_WARN("fail to add reservation because of endTime (cur=%02d:%02d:%02d):", dt.hour,
                   dt.minute, dt.second);
          if (RecSchedLog_Level() >= 2) ReservationInfo_ToText(&r, false);
          s.host.NotifyError(REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME, 5, first, &r);
          first = 0;
          if (r.repeat != 0) {
            const uint32_t moved = ReservationInfo_ModifyToNextDate(&r);
            ReservationInfo_SetErrorInfo(&r, REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME);
            if (moved == kRsvOk) continue;
            ReservationInfo_IncrementCurrentRecordCount(&r);
          } else {
            ReservationInfo_SetErrorInfo(&r, REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME);
            ReservationInfo_IncrementCurrentRecordCount(&r);
          }
          ReservationList_ForceAdd(&s.errList, &r, nullptr);
          break;
        }
      }
      s.host.StorageClose(0);
      if (changed) save_both = true;
    }
  }
  if (save_both) {
    if (changed) count_update();
    save_rec_reservation_list();
    save_rec_err_list();
  } else if (save_err) {
    save_rec_err_list();
  }

  s.loaded = true;
  set_select_ch_timer_for_nearest_reservation();
  start_next_reservation_timer(true);
  unlock();
  REC_INFO("rec list load finished!");
  s.host.NotifyListLoaded();
  announce_if_changed(before);
  return 0;
}

// ---- Notifications ----

void RecScheduler_TimerNotify(const RecSchedTimerNotification* n) {
  lock();
  const uint32_t before = s_sched->stateUpdateId;
  timer_notify_locked(n);
  unlock();
  announce_if_changed(before);
}

void RecScheduler_TunerNotify(const RecSchedTunerNotification* n) {
  lock();
  const uint32_t before = s_sched->stateUpdateId;
  tuner_notify_common(n);
  unlock();
  announce_if_changed(before);
}

void RecScheduler_SynchronousTunerNotify(const RecSchedTunerNotification* n) {
  tuner_notify_common(n);
}

void RecScheduler_RecorderNotify(const RecSchedRecorderNotification* n) {
  lock();
  const uint32_t before = s_sched->stateUpdateId;
  recorder_notify_common(n);
  unlock();
  announce_if_changed(before);
}

void RecScheduler_SynchronousRecorderNotify(const RecSchedRecorderNotification* n) {
  recorder_notify_common(n);
}

uint32_t RecScheduler_StopRecImmediately() {
  lock();
  const uint32_t before = s_sched->stateUpdateId;
  const uint32_t r = stop_immediately(true, false);
  unlock();
  announce_if_changed(before);
  return r;
}

void RecScheduler_SetInstanceOps(const RecSchedulerInstanceOps* ops) {
  g_instance_ops = ops ? *ops : RecSchedulerInstanceOps{};
}

uint32_t RecScheduler_HandOverErrorType(uint32_t add_result) {
  switch (add_result) {
    case 0: return REC_ERR_NOTIFY_TYPE_NOERR;
    case DRTPF_RECORDER_RSRV_ERR_EVENT_OVER: return REC_ERR_NOTIFY_TYPE_TITLE_NUM_MAX;
    case DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP:
    case DRTPF_RECORDER_RSRV_ERR_PAST_END_TIME: return REC_ERR_NOTIFY_TYPE_RES_PAST_END_TIME;
    case 0x80020003:
    case 0x80020004: return 16;
    case 0x8002000F: return REC_ERR_NOTIFY_TYPE_HDD_FULL;
    default: return 0;
  }
}

uint32_t RecScheduler_SetReservationResult(uint32_t sender_id, uint32_t sender_instance,
                                           uint32_t error_type, ReservationInfo* record_out) {
  Scheduler& s = *s_sched;
  ReservationInfo out{};
  lock();
  const uint32_t before = s.stateUpdateId;
  s.ack = true;
  uint32_t own_id = 0;
  if (instance() != 0) {
    REC_INFO("not brisca0");
  } else if (sender_instance == 0 || !s.loaded ||
             ReservationList_GetBrisca0ReservationId(&s.list, sender_id, sender_instance, &own_id) != kRsvOk) {
    // Instance 0 itself never holds a copy: a sender calling itself 0 matches nothing.
    REC_WARN("no reservation handed to brisca%u as 0x%x", sender_instance, sender_id);
  } else {
    set_rec_result_from_briscaX(own_id, error_type, &out);
  }
  unlock();
  if (record_out) *record_out = out;
  announce_if_changed(before);
  return 0;
}

uint32_t RecScheduler_SetReservationErrResult(const ReservationInfo* record) {
  Scheduler& s = *s_sched;
  if (!record) return kRsvBadArgument;
  lock();
  const uint32_t before = s.stateUpdateId;
  if (instance() == 0 && s.loaded) {
    ReservationInfo copy = *record;
    ReservationInfo_Sanitize(&copy);
    copy.briscaXRsId = 0;
    copy.briscaXNo = 0;
    ReservationInfo_IncrementCurrentRecordCount(&copy);
    // Saved at once, as every other addition to the error list, so a restart keeps it.
    if (ReservationList_ForceAdd(&s.errList, &copy, nullptr) == kRsvOk) {
      count_update();
      save_rec_err_list();
    }
  }
  unlock();
  announce_if_changed(before);
  return 0;
}

void RecScheduler_RaiseStateChange() {
  lock();
  const uint32_t before = s_sched->stateUpdateId;
  count_update();
  unlock();
  announce_if_changed(before);
}

uint32_t RecScheduler_DebugState() {
  lock();
  const uint32_t st = s_sched->state;
  unlock();
  return st;
}

// ---- Requests ----

namespace {

// The reservation is the nearest and its process runs or is about to.
bool in_progress(const ReservationInfo* r) {
  Nearest n;
  if (!nearest_reservation_exists(&n) || n.rec != r) return false;
  return s_sched->state != RecReservationState_IDLE ||
         static_cast<int64_t>(r->startTime) < static_cast<int64_t>(now32()) + 20;
}

bool service_in_list(uint8_t source, uint16_t service_id) {
  const uint8_t* image = nullptr;
  if (DRTPF_Model_DtvScanner_GetServiceList(&image, source) != 0 || !image) {
    DRT_Model_DtvScanner_ReleaseServiceList();
    return false;
  }
  uint32_t count = 0;
  std::memcpy(&count, image, 4);
  bool found = false;
  for (uint32_t i = 0; i < count && i < 300 && !found; ++i) {
    uint16_t sid = 0;
    std::memcpy(&sid, image + 4 + i * kScannerListEntrySize + 2, 2);
    found = sid == service_id;
  }
  DRT_Model_DtvScanner_ReleaseServiceList();
  return found;
}

uint32_t add_reservation_common(uint8_t source, uint16_t service_id, uint32_t event_id,
                                int32_t start, int32_t end, uint32_t tracks_epg, uint32_t repeat,
                                uint32_t ignore_conflicts, const ReservationXSrsInfo* xsrs,
                                const char* cuid, uint8_t detachable, uint32_t* new_id) {
  Scheduler& s = *s_sched;
  *new_id = kReservationIdNone;
  if (!s.loaded) return DRTPF_RECORDER_RSRV_ERR_NOT_INITIALIZED;
  if (ReservationList_Count(&s.list) >= ReservationList_GetMaxLenght(&s.list))
    return DRTPF_RECORDER_RSRV_ERR_EVENT_OVER;
  Nearest before;
  const bool had_nearest = nearest_reservation_exists(&before);
  const int32_t before_start = before.start;
  const int64_t now = now32();
  ReservationOmbrelInfo ombrel;
  ReservationOmbrelInfo_InitializeWithoutCUID(&ombrel);
  const bool has_cuid = cuid && cuid[0];
  if (has_cuid) {
    std::strncpy(ombrel.cuid, cuid, sizeof ombrel.cuid - 1);
    REC_INFO("cuid=%s", ombrel.cuid);
  }
  ReservationInfo r;
  if (event_id == kReservationEventNone) {
    if (end <= start) {
      REC_INFO("add_timer_reservation: invalid times specified");
      return DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
    }
    if (now + 30 >= end) {
      REC_INFO("add_timer_reservation: curTime exceeds endTime");
      return DRTPF_RECORDER_RSRV_ERR_PAST_END_TIME;
    }
    if (!ignore_conflicts && ReservationList_HasOverlappedInfo(&s.list, start, end, nullptr)) {
      REC_INFO("add_timer_reservation: overlapped reservation exists");
      return DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP;
    }
    if (ReservationInfo_Initialize(&r, start, end, source, service_id, event_id, nullptr, 0, repeat,
                                   xsrs, has_cuid ? &ombrel : nullptr, detachable) != kRsvOk ||
        ReservationList_Add(&s.list, &r, new_id) != kRsvOk) {
      REC_INFO("failed to ReservationList_Add");
      return DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
    }
  } else {
    RecSchedEpgEvent ev{};
    uint32_t undetermined = 0;
    if (s.host.GetEpgEvent(source, service_id, static_cast<uint16_t>(event_id), &ev, &undetermined) == 0) {
      end = end != 0 ? end : ev.startTime + ev.duration;
      start = ev.startTime;
    } else {
      const bool times_ok = start != 0 && end != 0 && start < end;
      bool substitute = false;
      if (has_cuid && times_ok) {
        REC_INFO("try_to_supplement_epg_event: use informations given by Ombrel");
        substitute = true;
      } else if (!has_cuid && source >= 1 && source <= 3 && times_ok && service_in_list(source, service_id)) {
        REC_INFO("try_to_supplement_epg_event: use informations given by inputSource and serviceId.");
        substitute = true;
      }
      if (!substitute) return DRTPF_RECORDER_RSRV_ERR_CANNOT_GET_EPG;
      ev = RecSchedEpgEvent{};
      ev.startTime = start;
      ev.duration = end - start;
      ev.serviceId = service_id;
      ev.eventId = static_cast<uint16_t>(event_id);
      ev.videoComponentType = 0xFFFF;
      ev.audioComponentType = 0xFFFF;
      undetermined = 0;
    }
    REC_INFO("add_epg_reservation: start=%d end=%d%s repeat=%u", start, end,
             undetermined ? "(undetermined)" : "", repeat);
    if (start >= end) {
      REC_INFO("add_epg_reservation: invalid times specified");
      return DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
    }
    if (!undetermined && now + 30 >= end) return DRTPF_RECORDER_RSRV_ERR_PAST_END_TIME;
    if (!ignore_conflicts && ReservationList_HasOverlappedInfo(&s.list, start, end, nullptr))
      return DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP;
    ReservationEpgInfo epg;
    ReservationEpgInfo_Initialize(&epg, ev.name, ev.nameLength, ev.description, ev.descriptionLength,
                                  ev.content, ev.videoComponentType, ev.audioComponentType);
    if (ReservationInfo_Initialize(&r, start, end, source, ev.serviceId, ev.eventId, &epg, tracks_epg,
                                   repeat, xsrs, has_cuid ? &ombrel : nullptr, detachable) != kRsvOk)
      return DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
    if (undetermined) ReservationInfo_SetModifiedEndTime(&r, kReservationTimeUndetermined);
    if (ReservationList_Add(&s.list, &r, new_id) != kRsvOk) return DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
  }
  count_update();
  const uint32_t saved = save_rec_reservation_list();
  REC_INFO("save_rec_reservation_list: save_result=%d", static_cast<int>(saved));
  if (s.host.SendSysLog) s.host.SendSysLog(service_id, event_id, nullptr, 0, nullptr, 0);
  if (!had_nearest || start < before_start) set_select_ch_timer_for_nearest_reservation();
  start_next_reservation_timer(true);
  return DRTPF_RECORDER_RSRV_NOERR;
}

void add_and_notify(uint8_t source, uint16_t service_id, uint32_t event_id, int32_t start,
                    int32_t end, uint32_t tracks_epg, uint32_t repeat, uint32_t ignore_conflicts,
                    const ReservationXSrsInfo* xsrs, const char* cuid, uint8_t detachable) {
  REC_INFO("source=%u, serviceId=0x%04x, eventId=0x%08x", source, service_id, event_id);
  REC_INFO("startTime=%lu, endTime=%lu, tracksEpg=%lu, repeat=%d, ignoreConflict=%lu",
           static_cast<unsigned long>(start), static_cast<unsigned long>(end),
           static_cast<unsigned long>(tracks_epg), static_cast<int>(repeat),
           static_cast<unsigned long>(ignore_conflicts));
  if (event_id == kReservationEventNone) tracks_epg = 0;
  lock();
  const uint32_t before = s_sched->stateUpdateId;
  uint32_t id = kReservationIdNone;
  const uint32_t result = add_reservation_common(source, service_id, event_id, start, end, tracks_epg,
                                                 repeat, ignore_conflicts, xsrs, cuid, detachable, &id);
  const uint32_t counter = s_sched->stateUpdateId;
  unlock();
  s_sched->host.NotifyAddReservationResult(result, result == 0 ? id : kReservationIdNone, counter);
  announce_if_changed(before);
}

}  // namespace

void RecScheduler_AddReservation(uint8_t source, uint16_t service_id, uint32_t event_id,
                                 int32_t start, int32_t end, uint32_t tracks_epg, uint32_t repeat,
                                 uint32_t ignore_conflicts, const ReservationXSrsInfo* xsrs,
                                 const char* cuid, uint8_t detachable) {
  add_and_notify(source, service_id, event_id, start, end, tracks_epg, repeat, ignore_conflicts,
                 xsrs, cuid, detachable);
}

void RecScheduler_AddReservationWithPassword(uint8_t source, uint16_t service_id, uint32_t event_id,
                                             int32_t end, uint32_t /*password*/, uint32_t tracks_epg,
                                             uint32_t repeat, uint32_t ignore_conflicts,
                                             const ReservationXSrsInfo* xsrs, const char* cuid,
                                             uint8_t detachable) {
  // The password is neither checked nor logged here.
  add_and_notify(source, service_id, event_id, 0, end, tracks_epg, repeat, ignore_conflicts, xsrs,
                 cuid, detachable);
}

void RecScheduler_AddTimerReservation(uint8_t source, uint16_t service_id, int32_t start,
                                      int32_t end, uint32_t repeat, uint32_t ignore_conflicts,
                                      const ReservationXSrsInfo* xsrs, const char* cuid,
                                      uint8_t detachable) {
  add_and_notify(source, service_id, kReservationEventNone, start, end, 0, repeat, ignore_conflicts,
                 xsrs, cuid, detachable);
}

void RecScheduler_ModifyReservation(uint8_t source, uint16_t service_id, uint32_t event_id,
                                    int32_t start, int32_t end, uint32_t tracks_epg,
                                    uint32_t repeat, uint32_t ignore_conflicts,
                                    const ReservationXSrsInfo* xsrs, const char* cuid,
                                    uint32_t reservation_id, uint8_t detachable) {
  Scheduler& s = *s_sched;
  lock();
  const uint32_t before = s.stateUpdateId;
  uint32_t result = 0, value = kReservationEventNone;
  [&] {
    if (!s.loaded) {
      result = DRTPF_RECORDER_RSRV_ERR_NOT_INITIALIZED;
      return;
    }
    Nearest n;
    ReservationInfo* stored = nullptr;
    if (!nearest_reservation_exists(&n)) {
      REC_WARN("failed to ReservationList_GetNearest. something odd");
      result = DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
      return;
    }
    if (!ReservationList_Search(&s.list, reservation_id, &stored)) {
      REC_WARN("failed to ReservationList_Search");
      result = DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
      return;
    }
    const bool by_event = stored->eventId != kReservationEventNone;
    if (by_event) {
      if (source != stored->source || event_id != stored->eventId || service_id != stored->serviceId) {
        REC_WARN("trying to change to entirely different EPG reservation");
        result = DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
        return;
      }
      start = stored->startTime;
      end = stored->endTime;
    }
    const bool touches_nearest =
        stored == n.rec || ReservationInfo_InfoHasEqualPriority(start, source, service_id, n.rec) ||
        ReservationInfo_InfoIsPrior(start, source, service_id, n.rec);
    if (touches_nearest && in_progress(n.rec)) {
      REC_INFO("nearest reservation is on recording, so can't be modified");
      result = DRTPF_RECORDER_RSRV_ERR_ON_RECORDING;
      value = n.eventId;
      return;
    }
    if (start >= end) {
      result = DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
      return;
    }
    if (static_cast<int64_t>(now32()) + 30 >= end) {
      result = DRTPF_RECORDER_RSRV_ERR_PAST_END_TIME;
      return;
    }
    if (!ignore_conflicts &&
        ReservationList_HasOverlappedInfoWithException(&s.list, start, end, reservation_id, nullptr)) {
      result = DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP;
      return;
    }
    if (!by_event) tracks_epg = 0;
    ReservationXSrsInfo composed;
    if (xsrs) {
      composed = *xsrs;
      composed.currentRecordCount = stored->xsrsInfo.currentRecordCount;
      composed.failRecordCount = stored->xsrsInfo.failRecordCount;
      composed.recErr = stored->xsrsInfo.recErr;
      composed.recErrDate = stored->xsrsInfo.recErrDate;
    } else {
      composed = stored->xsrsInfo;
      composed.maxRecordCount = repeat == 0 ? 1 : 0;
    }
    if (composed.maxRecordCount != 0 && composed.maxRecordCount <= composed.currentRecordCount) {
      REC_INFO("maxRecordCount can't be less than or equal to currentRecordCount");
      result = DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
      return;
    }
    ReservationOmbrelInfo ombrel;
    ReservationOmbrelInfo_InitializeWithoutCUID(&ombrel);
    if (cuid && cuid[0]) std::strncpy(ombrel.cuid, cuid, sizeof ombrel.cuid - 1);
    ReservationInfo r;
    const ReservationEpgInfo epg = stored->epgInfo;
    if (ReservationInfo_Initialize(&r, start, end, source, service_id, stored->eventId,
                                   by_event ? &epg : nullptr, tracks_epg, repeat, &composed, &ombrel,
                                   detachable) != kRsvOk) {
      result = DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
      return;
    }
    if (by_event) r.determinate = stored->determinate;
    const int32_t nearest_start_before = n.start;
    const uint32_t stored_event = stored->eventId;
    if (ReservationList_Modify(&s.list, &r, reservation_id) != kRsvOk) {
      result = DRTPF_RECORDER_RSRV_ERR_CANNOT_SET;
      return;
    }
    count_update();
    save_rec_reservation_list();
    Nearest after;
    if (!nearest_reservation_exists(&after) || after.start != nearest_start_before)
      set_select_ch_timer_for_nearest_reservation();
    start_next_reservation_timer(true);
    value = stored_event;
  }();
  if (result != 0) REC_INFO("failed to modify_reservation. result=0x%08x", result);
  const uint32_t counter = s.stateUpdateId;
  unlock();
  s.host.NotifyModifyReservationResult(result, value, counter);
  announce_if_changed(before);
}

namespace {

// Asks the instance holding a copy to cancel it, with the lock released. true when it did.
bool cancel_copy_on_other_instance(uint32_t own_id, uint32_t other_id, uint32_t other_instance) {
  unlock();
  s_sched->ack = false;
  const uint32_t r = invoke(TUNER_IF_PROXY_P2P_BRISCA_DELETE_RESERVATION,
                            static_cast<int32_t>(other_instance), &other_id, nullptr);
  if (r == 0) {
    // A copy being recorded ends with a result from that instance: wait for it briefly.
    uint32_t waited = 0;
    while (!s_sched->ack && waited < 2000) {
      pmo_task_delay(100);
      waited += 100;
    }
    REC_INFO("Wait %lu msec %s", static_cast<unsigned long>(waited), s_sched->ack ? "" : "timeout...");
  }
  lock();
  if (r != 0) {
    REC_WARN("brisca%u could not cancel its copy of 0x%x (0x%08x)", other_instance, own_id, r);
    return false;
  }
  return true;
}

}  // namespace

uint32_t RecScheduler_CancelReservation(uint32_t reservation_id) {
  Scheduler& s = *s_sched;
  lock();
  const uint32_t before = s.stateUpdateId;
  uint32_t result = 0;
  [&] {
    if (!s.loaded) {
      REC_INFO("schedule list not loaded yet");
      result = DRTPF_RECORDER_RSRV_ERR_NOT_INITIALIZED;
      return;
    }
    ReservationInfo* r = nullptr;
    if (instance() == 0 && ReservationList_Search(&s.list, reservation_id, &r) && r->briscaXNo != 0) {
      // A copy is recorded by another instance: the own record goes only once that instance
      // has confirmed the cancel; otherwise both stay and the cancel is refused.
      const uint32_t other_id = r->briscaXRsId, other_instance = r->briscaXNo;
      if (!cancel_copy_on_other_instance(reservation_id, other_id, other_instance)) {
        result = DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL;
        return;
      }
      if (ReservationList_Search(&s.list, reservation_id, nullptr)) remove_reservation(reservation_id);
      REC_INFO("but target is found in other brisca, and removed");
      start_next_reservation_timer(true);
      return;
    }
    Nearest n;
    if (nearest_reservation_exists(&n) && ReservationList_Search(&s.list, reservation_id, &r)) {
      if (r == n.rec && in_progress(r)) {
        REC_INFO("nearest reservation is on recording, so can't be canceled");
        result = DRTPF_RECORDER_RSRV_ERR_ON_RECORDING;
        return;
      }
      const bool was_nearest = r == n.rec;
      remove_reservation(reservation_id);
      if (was_nearest) set_select_ch_timer_for_nearest_reservation();
      start_next_reservation_timer(true);
      return;
    }
    if (!n.rec) REC_WARN("failed to ReservationList_GetNearest. something odd");
    if (ReservationList_Remove(&s.errList, reservation_id) != kRsvOk) {
      result = DRTPF_RECORDER_RSRV_ERR_CANNOT_FIND;
      return;
    }
    count_update();
    save_rec_err_list();
    REC_INFO("but target is found in errList, and removed");
  }();
  unlock();
  if (result == 0) announce_if_changed(before);
  return result;
}

namespace {

uint32_t can_cancel_locked(const uint32_t* ids, uint32_t count) {
  Scheduler& s = *s_sched;
  if (!s.loaded) return kRsvRefused;
  if (count > ReservationList_GetMaxLenght(&s.list)) return kRsvBadArgument;
  Nearest n;
  if (!nearest_reservation_exists(&n)) return DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL;
  for (uint32_t i = 0; i < count; ++i) {
    ReservationInfo* r = nullptr;
    if (!ReservationList_Search(&s.list, ids[i], &r)) return DRTPF_RECORDER_RSRV_ERR_CANNOT_FIND;
    if (r == n.rec && in_progress(r)) return DRTPF_RECORDER_RSRV_ERR_ON_RECORDING;
  }
  return 0;
}

}  // namespace

bool RecScheduler_CanCancelReservations(const uint32_t* ids, uint32_t count) {
  lock();
  const bool ok = can_cancel_locked(ids, count) == 0;
  unlock();
  return ok;
}

uint32_t RecScheduler_CancelMultipleReservations(const uint32_t* ids, uint32_t count) {
  Scheduler& s = *s_sched;
  lock();
  const uint32_t before = s.stateUpdateId;
  uint32_t result = can_cancel_locked(ids, count);
  if (result == 0) {
    bool nearest_removed = false, removed_any = false;
    std::vector<uint32_t> wanted(ids, ids + count);
    for (uint32_t id : wanted) {
      Nearest n;
      ReservationInfo* r = nullptr;
      nearest_reservation_exists(&n);
      if (!ReservationList_Search(&s.list, id, &r)) continue;  // gone meanwhile
      if (r == n.rec && in_progress(r)) continue;
      if (instance() == 0 && r->briscaXNo != 0) {
        // The copy another instance records is cancelled there first; the own record stays
        // while that instance has not confirmed.
        const uint32_t other_id = r->briscaXRsId, other_instance = r->briscaXNo;
        if (!cancel_copy_on_other_instance(id, other_id, other_instance)) {
          result = DRTPF_RECORDER_RSRV_ERR_CANNOT_CANCEL;
          continue;
        }
        nearest_reservation_exists(&n);
        if (!ReservationList_Search(&s.list, id, &r)) continue;
      }
      if (r == n.rec) nearest_removed = true;
      if (ReservationList_Remove(&s.list, id) != kRsvOk) {
        REC_ERR("failed to ReservationList_Remove");
        continue;
      }
      removed_any = true;
      count_update();
    }
    if (removed_any) save_rec_reservation_list();
    if (nearest_removed) set_select_ch_timer_for_nearest_reservation();
    start_next_reservation_timer(true);
  }
  unlock();
  announce_if_changed(before);
  return result;
}

uint32_t RecScheduler_SetMultipleReservationsSyncedState(const uint32_t* ids, uint32_t count) {
  Scheduler& s = *s_sched;
  lock();
  uint32_t result = 0;
  if (!s.loaded) {
    result = kRsvRefused;
  } else if (count > ReservationList_GetMaxLenght(&s.list)) {
    result = kRsvBadArgument;
  } else {
    for (uint32_t i = 0; i < count; ++i)
      if (ReservationList_SetSyncedState(&s.list, ids[i]) != kRsvOk)
        REC_WARN("failed to ReservationList_SetSyncedState");
    save_rec_reservation_list();
  }
  unlock();
  return result;
}

uint32_t RecScheduler_UpdateReservations(uint8_t source) {
  Scheduler& s = *s_sched;
  lock();
  const uint32_t before = s.stateUpdateId;
  uint32_t result = 0;
  Nearest n;
  if (!s.loaded) {
    REC_INFO("schedule list not loaded yet");
    result = kRsvRefused;
  } else if (nearest_reservation_exists(&n)) {
    const int32_t start_before = n.start;
    bool changed = false;
    if (EpgTrackManager_UpdateReservations(&s.epg, &s.list, source, &changed) == 0 && changed) {
      count_update();
      save_rec_reservation_list();
      Nearest after;
      if (nearest_reservation_exists(&after)) {
        if (after.start != start_before && s.state == RecReservationState_IDLE)
          set_select_ch_timer_for_nearest_reservation();
        start_next_reservation_timer(true);
      } else {
        REC_ERR("nearest reservation MUST be found!!!");
        result = kRsvNotSupported;
      }
    }
  }
  unlock();
  announce_if_changed(before);
  return result;
}

uint32_t RecScheduler_SearchEpgSeries(uint32_t reservation_id) {
  Scheduler& s = *s_sched;
  lock();
  const uint32_t r = s.loaded ? EpgTrackManager_SearchEpgSeries(&s.epg, &s.list, reservation_id) : kRsvRefused;
  unlock();
  return r;
}

// ---- Queries ----

bool RecScheduler_IsNowOnOtrProcess() {
  lock();
  const bool on = OtrInfo_IsPresent(&s_sched->otrInfo);
  unlock();
  return on;
}

uint32_t RecScheduler_StartRecImmediately(uint8_t source, uint16_t service_id, uint32_t event_id,
                                          const ReservationXSrsInfo* schedule, uint8_t detachable) {
  Scheduler& s = *s_sched;
  lock();
  const uint32_t before = s.stateUpdateId;
  uint32_t result = kRecOtrStarted;
  [&] {
    if (!s.loaded) {
      result = kRecOtrNotLoaded;
      return;
    }
    Nearest n;
    if ((nearest_reservation_exists(&n) && static_cast<int64_t>(n.start) <= static_cast<int64_t>(now32()) + 30) ||
        s.state != RecReservationState_IDLE) {
      REC_INFO("during processing nearest reservation, so can't start OTR");
      result = kRecOtrReservationNear;
      return;
    }
    if (OtrInfo_IsPresent(&s.otrInfo)) {
      REC_INFO("OTR is already running: updating a running OTR is not supported");
      result = kRecOtrRefused;
      return;
    }
    uint32_t wait = 0;
    if (OtrInfo_Set(&s.otrInfo, source, service_id, event_id, schedule, &wait, detachable) != 0) {
      REC_INFO("OtrInfo_Set failed. Probably past event is specified");
      result = kRecOtrRefused;
      return;
    }
    const ReservationXSrsInfo& x = s.otrInfo.record.xsrsInfo;
    if (s.host.RequestOtrStart(s.otrInfo.record.eventId, x.protects, x.label, x.quality,
                               s.otrInfo.record.detachableRec) != 0) {
      OtrInfo_Clear(&s.otrInfo);
      result = kRecOtrRefused;
      return;
    }
    count_update();
    OtrInfo_SetTimerWhenStartRecording(&s.otrInfo, wait);
    s.host.NotifyOtrTimerChanged(static_cast<uint32_t>(s.otrInfo.timerType), wait);
  }();
  unlock();
  if (result == kRecOtrStarted) {
    announce_if_changed(before);
  } else {
    ReservationInfo blank{};
    blank.reservationId = kReservationIdNone;
    blank.eventId = kReservationEventNone;
    blank.startTime = now32();
    const uint32_t type = result == kRecOtrNotLoaded        ? uint32_t{REC_ERR_NOTIFY_TYPE_NO_TOT}
                          : result == kRecOtrReservationNear ? uint32_t{REC_ERR_NOTIFY_TYPE_REC_RSRV_START}
                                                             : 0u;
    s.host.NotifyError(type, 1, 1, &blank);
  }
  return result;
}

uint32_t RecScheduler_GetOtrTimer(int32_t* timer_type, uint32_t* remaining, uint32_t* stopping) {
  lock();
  const uint32_t r = OtrInfo_GetRemainingTime(&s_sched->otrInfo, timer_type, remaining, stopping);
  unlock();
  return r;
}

uint32_t RecScheduler_AcquireOtrInfo(const OtrInfo** info) {
  lock();
  if (!s_sched->loaded || !OtrInfo_IsPresent(&s_sched->otrInfo)) {
    unlock();
    return kRsvRefused;
  }
  if (info) *info = &s_sched->otrInfo;
  return 0;
}
void RecScheduler_ReleaseOtrInfo() { unlock(); }

void RecScheduler_EnableInfiniteOtr_DBG(bool on) {
  lock();
  OtrInfo_EnableInfiniteOtr_DBG(&s_sched->otrInfo, on);
  unlock();
}
bool RecScheduler_IsEnableInfiniteOtr_DBG() {
  lock();
  const bool on = OtrInfo_IsEnableInfiniteOtr_DBG(&s_sched->otrInfo);
  unlock();
  return on;
}

bool RecScheduler_IsNowOnRecordingProcess(uint32_t kind) {
  Scheduler& s = *s_sched;
  lock();
  bool on = false;
  Nearest n;
  if (s.loaded && nearest_reservation_exists(&n)) {
    const int64_t now = now32();
    const bool kind1 = s.state != RecReservationState_IDLE || n.rec->startTime < now + 20;
    switch (kind) {
      case 2: on = s.state == RecReservationState_REC || s.state == RecReservationState_STOPPING_REC; break;
      case 1: on = kind1; break;
      case 0: on = n.rec->startTime <= now + 330 || kind1; break;
      default: break;
    }
  }
  unlock();
  return on;
}

bool RecScheduler_IsSecondNearestOnRecordingProcessAfterSelectChannel() {
  lock();
  Nearest n;
  const bool on = nearest_reservation_exists(&n) && n.second &&
                  static_cast<int64_t>(n.second->startTime) < static_cast<int64_t>(now32()) + 20;
  unlock();
  return on;
}

uint32_t RecScheduler_GetRecReservationStateNoLock(uint32_t id, uint32_t* state) {
  Scheduler& s = *s_sched;
  if (!s.loaded) return kRsvRefused;
  if (!ReservationList_Search(&s.list, id, nullptr)) return kRsvBadArgument;
  Nearest n;
  if (!nearest_reservation_exists(&n)) return kRsvNotSupported;
  *state = n.rec->reservationId == id ? s.state : RecReservationState_IDLE;
  return 0;
}

uint32_t RecScheduler_GetRecReservationState(uint32_t id, uint32_t* state) {
  lock();
  const uint32_t r = RecScheduler_GetRecReservationStateNoLock(id, state);
  unlock();
  return r;
}

uint32_t RecScheduler_GetStateUpdateId(uint32_t* out) {
  lock();
  const bool loaded = s_sched->loaded;
  if (loaded) *out = s_sched->stateUpdateId;
  unlock();
  return loaded ? 0 : kRsvRefused;
}

uint32_t RecScheduler_AcquireList(ReservationList** list) {
  lock();
  if (!s_sched->loaded) {
    unlock();
    return kRsvRefused;
  }
  *list = &s_sched->list;
  return 0;
}
void RecScheduler_ReleaseList() { unlock(); }
uint32_t RecScheduler_AcquireErrList(ReservationList** list) {
  lock();
  if (!s_sched->loaded) {
    unlock();
    return kRsvRefused;
  }
  *list = &s_sched->errList;
  return 0;
}
void RecScheduler_ReleaseErrList() { unlock(); }

uint32_t RecScheduler_GetListCount(uint32_t* out) {
  lock();
  const bool loaded = s_sched->loaded;
  if (loaded) *out = ReservationList_Count(&s_sched->list);
  unlock();
  return loaded ? 0 : kRsvRefused;
}
uint32_t RecScheduler_GetErrListCount(uint32_t* out) {
  lock();
  const bool loaded = s_sched->loaded;
  if (loaded) *out = ReservationList_Count(&s_sched->errList);
  unlock();
  return loaded ? 0 : kRsvRefused;
}

int RecScheduler_GetEventIdAndServiceIdByReservationId(uint32_t id, uint16_t* service_id,
                                                       uint32_t* event_id) {
  if (!ReservationList_IsValidReservationId(id)) return 0;
  std::lock_guard<std::mutex> guard(s_sched->snapshotMutex);
  for (const auto* entries : {&s_sched->snapshot.list, &s_sched->snapshot.errList}) {
    for (const Snapshot::Entry& e : *entries) {
      if (e.id != id) continue;
      if (service_id) *service_id = e.serviceId;
      if (event_id) *event_id = e.eventId;
      return 1;
    }
  }
  return 0;
}

int RecScheduler_GetNearestServiceIdAndEventId(uint16_t* service_id, uint32_t* event_id) {
  std::lock_guard<std::mutex> guard(s_sched->snapshotMutex);
  if (!s_sched->snapshot.hasNearest) return 0;
  if (service_id) *service_id = s_sched->snapshot.nearest.serviceId;
  if (event_id) *event_id = s_sched->snapshot.nearest.eventId;
  return 1;
}

int RecScheduler_NearestStatus(uint32_t* id, uint32_t* state) {
  std::lock_guard<std::mutex> guard(s_sched->snapshotMutex);
  const Snapshot& snap = s_sched->snapshot;
  if (id) *id = snap.hasNearest ? (snap.nearest.id & 0xFFFF) : 0xFFFF;
  if (state) *state = snap.hasNearest ? snap.state : 0;
  return snap.hasNearest ? 1 : 0;
}

uint32_t RecScheduler_HasNearestReservation(uint32_t margin_seconds, uint32_t* flag) {
  lock();
  Nearest n;
  const int64_t now = now32();
  *flag = nearest_reservation_exists(&n) && n.rec->startTime <= now + margin_seconds &&
                  ReservationInfo_GetDeterminedEndTime(n.rec) > now
              ? 1
              : 0;
  unlock();
  return 0;
}
