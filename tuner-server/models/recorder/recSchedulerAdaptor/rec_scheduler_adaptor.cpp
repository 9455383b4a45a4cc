#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tuner-server/entry/start_options.h"
#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/epg/epg_query.h"
#include "tuner-server/models/epg/epg_store.h"
#include "tuner-server/models/recorder/recContents/rec_contents.h"
#include "tuner-server/models/recorder/recErrNotify/rec_err_notify.h"
#include "tuner-server/models/recorder/recGlue/rec_storage.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recScheduler/rec_timer.h"
#include "tuner-server/models/recorder/recScheduler/rec_util.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_tot_observer.h"
#include "tuner-server/device/live/transcode_quality.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/macpd/macpd_persistence.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

constexpr uint32_t kBad = 0x80000001;
constexpr uint32_t kState = 0x80000002;
constexpr uint32_t kNoMemory = 0x80000004;
constexpr uint32_t kStorage = 0x8000000A;

struct TimerRecord {
  int64_t deadline;  // runtime seconds
  uint32_t type;
};

struct Adaptor {
  int32_t queue = 0;
  std::atomic<uint32_t> systemTimeUpdated{0};
  uint32_t detectionStarted = 0;
  uint32_t hddMounted = 0;
  _event_t pending{};
  bool hasPending = false;
  uint32_t cancelIds[kRecSchedAdaptorIdListMax]{};
  uint32_t cancelCount = 0;
  uint32_t syncedIds[kRecSchedAdaptorIdListMax]{};
  uint32_t syncedCount = 0;
  int32_t listHandle = -1;
  int32_t errHandle = -1;
  pthread_mutex_t updateMutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t updateCond;
  uint32_t updateResult = 0;
  bool updateDone = false;
  std::mutex timersMutex;
  std::map<uint32_t, TimerRecord> timers;
  std::vector<RecSchedWakeRequest> wakes;
  std::thread watcher;
  std::atomic<bool> watcherStop{true};
  std::atomic<bool> listsLoaded{false};
  std::atomic<bool> initialized{false};
  // The end of a load, for callers waiting on it (RecSchedAdaptor_EnsureListsLoaded): set by
  // NotifyListLoaded, or by the finalisation, which ends every wait.
  std::mutex loadMutex;
  std::condition_variable loadCond;
  bool loadNotice = false;
};

Adaptor& A() {
  static Adaptor a;
  return a;
}

std::string list_name(bool err) {
  const uint32_t n = g_options.procnum;
  std::string base = err ? "/data/RecReservationErr" : "/data/RecReservation";
  if (n != 0) base += "_" + std::to_string(n);
  return base + ".data";
}

void post_model(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0, uint64_t p3 = 0,
                uint64_t p4 = 0, uint16_t resp = 0) {
  const int32_t q = gModelQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q))) return;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, resp, p0, p1, p2, p3, p4);
  drtpfevent_post(q, e);
}

void post_own(uint32_t type, uint64_t p0 = 0, uint64_t p1 = 0, uint64_t p2 = 0) {
  if (!model_queue_routable(static_cast<uint32_t>(A().queue))) return;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, 0, p0, p1, p2, 0, 0);
  drtpfevent_post(A().queue, e);
}

bool lists_loaded() {
  uint32_t n = 0;
  return RecScheduler_GetListCount(&n) == 0;
}

// The scheduler loads its lists once: on the first valid date, at the TOT observer's finish,
// or when a caller needs them after channel lists arrived (RecSchedAdaptor_EnsureListsLoaded).
void load_lists_once() {
  if (lists_loaded() || A().listsLoaded.exchange(true)) return;
  REC_INFO("load rec reservation list");
  RecScheduler_LoadRecReservationList();
}

// The reply of a request event: kind 4, direction nibbles swapped, module, command,
// transaction and response queue kept; routed by the model dispatcher.
void send_reply(const _event_t& request, uint32_t p0, uint64_t p1 = 0, uint64_t p2 = 0,
                uint64_t p3 = 0) {
  _event_t r = request;
  r.header.type = drtpfevent_reply_type(request.header.type);
  r.params[0] = p0;
  r.params[1] = p1;
  r.params[2] = p2;
  r.params[3] = p3;
  r.params[4] = 0;
  REC_INFO("__sendReplyEvent %s (=0x%08x) (msq=%d); p0=0x%08x", dbg_print_event_str(r.header.type),
           r.header.type, r.header.responseMsq, p0);
  const int32_t q = gModelQueue.load();
  if (!model_queue_routable(static_cast<uint32_t>(q)) || drtpfevent_post(q, r) != 0)
    REC_ERR("failed to pmo_msgq_claim");
}

void wake(uint32_t enable, int64_t time) {
  REC_INFO("%s subm timer", enable ? "enable" : "disable");
  {
    std::lock_guard<std::mutex> l(A().timersMutex);
    A().wakes.push_back({enable, time});
  }
  post_model(M_SUBMICOM_REQUEST_TIMER, 4, enable ? static_cast<uint64_t>(time) : 0, enable ? 1 : 0, 0, 2,
             static_cast<uint16_t>(A().queue));
}

// ---- timers ----

void on_timer_expiry(void*, uint32_t timer_id, uint32_t type, uint32_t transaction) {
  // Called by the timer task with its table locked: the scheduler is entered on the
  // recorder's task.
  {
    std::lock_guard<std::mutex> l(A().timersMutex);
    A().timers.erase(timer_id);
  }
  post_own(M_NOTIFY_INTERNAL_REC_TIMER_TIMEOUT, timer_id, type, transaction);
}

uint32_t SetTimer(uint32_t seconds, uint32_t type, int64_t wake_time, uint32_t transaction) {
  if (type != kRecSchedWakeTimerType104 && wake_time != 0) wake(1, wake_time);
  REC_INFO("waitTime=%u (%uH%uM), type=%s", seconds, seconds / 3600, (seconds / 60) % 60,
           RecSchedTimerType_toStr(type));
  const uint32_t id = rec_timer_set(on_timer_expiry, nullptr, type, seconds, transaction);
  if (id != 0) {
    std::lock_guard<std::mutex> l(A().timersMutex);
    A().timers[id] = {pmo_time_getsystem() + seconds, type};
  }
  return id;
}

uint32_t ChangeTimer(uint32_t id, uint32_t seconds, uint32_t type, int64_t wake_time) {
  if (type != kRecSchedWakeTimerType104 && wake_time != 0) wake(1, wake_time);
  REC_INFO("timerId=%u, waitTime=%u (%uH%uM), type=%s", id, seconds, seconds / 3600,
           (seconds / 60) % 60, RecSchedTimerType_toStr(type));
  const uint32_t r = rec_timer_modify(id, on_timer_expiry, nullptr, type, seconds);
  if (r == 0) {
    std::lock_guard<std::mutex> l(A().timersMutex);
    A().timers[id] = {pmo_time_getsystem() + seconds, type};
  }
  return r;
}

void CancelTimer(uint32_t id, uint32_t type, uint32_t disable_wake) {
  if (type != kRecSchedWakeTimerType105 && disable_wake) wake(0, 0);
  if (id != 0) {
    rec_timer_kill(id);
    std::lock_guard<std::mutex> l(A().timersMutex);
    A().timers.erase(id);
  }
}

// ---- EPG (the programme guide's query interface) ----

void fill_from_entry(const epg::epgEventList_t* e, RecSchedEpgEvent* out) {
  std::memset(out, 0, sizeof *out);
  out->startTime = e->start;
  out->duration = e->duration;
  out->serviceId = e->service_id;
  out->eventId = e->event_id;
  out->videoComponentType = e->video_nums && e->video ? e->video[0].component_type : 0xFFFF;
  out->audioComponentType = e->audio_nums && e->audio ? e->audio[0].component_type : 0xFFFF;
  if (e->basic_present) {
    out->nameLength = std::min<uint8_t>(e->event_name_length, 96);
    std::memcpy(out->name, e->event_name, out->nameLength);
    out->descriptionLength = std::min<uint8_t>(e->event_description_length, 192);
    std::memcpy(out->description, e->event_description, out->descriptionLength);
    std::memcpy(out->content, e->genre, 3);
  }
}

uint32_t GetEpgEvent(uint8_t source, uint16_t service_id, uint16_t event_id, RecSchedEpgEvent* ev,
                     uint32_t* fallback) {
  EpgSourceRequest q{source, 1, service_id, event_id, 0};
  EpgEventResult res{};
  const uint32_t r = DRTPF_Model_EPG_GetEpgEventWithSource(&q, &res);
  if (r != 0 || !res.event) {
    REC_INFO("corresponding event is NOT found. serviceId=0x%04x, eventId=0x%04x", service_id, event_id);
    return r != 0 ? r : kBad;
  }
  uint32_t result = 0;
  if (res.event->state != 2) {
    result = kBad;
  } else {
    if (fallback) *fallback = (res.event->start == -1 || res.event->duration == -1) ? 1 : 0;
    fill_from_entry(res.event, ev);
  }
  DRTPF_Model_EPG_ReleaseEpgEvent();
  return result;
}

uint32_t GetEpgPfEvent(uint8_t source, uint16_t service_id, RecSchedEpgEvent* present,
                       RecSchedEpgEvent* following) {
  EpgSourceRequest q{source, 0, service_id, 0, 0};
  EpgEventResult res{};
  const uint32_t r = DRTPF_Model_EPG_GetEpgEventWithSource(&q, &res);
  if (r != 0 || !res.event) {
    REC_INFO("corresponding event is NOT found. serviceId=0x%04x", service_id);
    return r != 0 ? r : kBad;
  }
  uint32_t result = 0;
  if (res.event->state != 2) {
    result = kBad;
  } else {
    if (present) fill_from_entry(res.event, present);
    const epg::epgEventList_t* f = res.event->next;
    if (following) {
      std::memset(following, 0, sizeof *following);
      following->duration = -1;
      if (f && f != res.event && f->state == 2 && f->start != -1 && f->duration != -1)
        fill_from_entry(f, following);
    }
  }
  DRTPF_Model_EPG_ReleaseEpgEvent();
  return result;
}

uint32_t GetCurrentRecEpgEvent(uint16_t, RecSchedEpgEvent* out) {
  auto title = std::make_unique<psi_analyze_eit_t>();
  auto present = std::make_unique<psi_analyze_eit_t>();
  if (DRTPF_Model_RecContents_GetEitInfo(title.get(), present.get()) != 0) return kState;
  const int64_t d = RecContents_BcdDuration(title->duration);
  if (d < 0 && title->event_id != present->event_id) return 0x80000003;
  std::memset(out, 0, sizeof *out);
  out->startTime = static_cast<int32_t>(RecContents_MjdBcdToTime(title->start_time));
  out->duration = d < 0 ? -1 : static_cast<int32_t>(d);
  out->serviceId = title->service_id;
  out->eventId = title->event_id;
  return 0;
}

void fill_from_eit(const psi_analyze_eit_t& e, RecSchedEpgEvent* out) {
  std::memset(out, 0, sizeof *out);
  const int64_t t = RecContents_MjdBcdToTime(e.start_time);
  out->startTime = t < 0 ? 0 : static_cast<int32_t>(t);
  const int64_t d = RecContents_BcdDuration(e.duration);
  out->duration = d < 0 ? -1 : static_cast<int32_t>(d);
  out->serviceId = e.service_id;
  out->eventId = e.event_id;
  out->nameLength = std::min<uint8_t>(e.event_name_length, 96);
  std::memcpy(out->name, e.event_name, out->nameLength);
  out->descriptionLength = std::min<uint8_t>(e.text_length, 192);
  std::memcpy(out->description, e.text, out->descriptionLength);
  out->videoComponentType = 0xFFFF;
  out->audioComponentType = e.audio_count ? e.audio[0].component_type : 0xFFFF;
}

uint32_t GetLatestRecEpgPfEvent(uint16_t, RecSchedEpgEvent* present, RecSchedEpgEvent* following) {
  auto p = std::make_unique<psi_analyze_eit_t>();
  auto f = std::make_unique<psi_analyze_eit_t>();
  const uint32_t r = DRTPF_Model_RecContents_GetLatestEitPfInfo(p.get(), f.get());
  if (r != 0 && DRTPF_Model_RecContents_GetLatestEitPfInfo(p.get(), nullptr) != 0) return r;
  if (present) fill_from_eit(*p, present);
  if (following && r == 0) fill_from_eit(*f, following);
  return r;
}

uint32_t EpgSearchStart() { return DRTPF_Model_EPG_LockEpgData(); }
void* EpgSearchBegin(uint8_t source, uint16_t service_id, int32_t time) {
  EpgSourceRequest q{source, 2, service_id, 0, static_cast<uint32_t>(time)};
  EpgEventResult res{};
  if (DRTPF_Model_EPG_GetEpgEventWithSource_WithoutLock(&q, &res) != 0 || !res.event) return nullptr;
  return res.event->state == 2 ? res.event : nullptr;
}
void* EpgSearchEnd() { return nullptr; }
void* EpgSearchNext(void* it) {
  auto* e = static_cast<epg::epgEventList_t*>(it);
  if (!e || !e->next || e->next == e) return nullptr;
  epg::epgEventList_t* n = e->next;
  return n->start > e->start && n->state == 2 ? n : nullptr;
}
void* EpgSearchPrev(void* it) {
  auto* e = static_cast<epg::epgEventList_t*>(it);
  if (!e || !e->prev || e->prev == e) return nullptr;
  epg::epgEventList_t* p = e->prev;
  return p->start < e->start && p->state == 2 ? p : nullptr;
}
uint32_t EpgSearchDereference(void* it, RecSchedEpgEvent* out) {
  if (!it || !out) return kBad;
  fill_from_entry(static_cast<epg::epgEventList_t*>(it), out);
  return 0;
}
void EpgSearchFinish() { DRTPF_Model_EPG_UnLockEpgData(); }

// ---- recorder ----

uint32_t GetCurrentServiceId(uint16_t* service_id) {
  uint16_t s = 0;
  if (DRTPF_Model_Recorder_GetWatchCurrentServiceId(&s) != 0) return kState;
  *service_id = s;
  return 0;
}

uint32_t SetTuner(uint8_t source, uint16_t service_id, uint32_t event_id, int32_t start,
                  uint32_t protects, const char* label, uint32_t quality, uint8_t detachable) {
  REC_INFO("inputSource=%d, serviceId=0x%04x, eventId=0x%04x, startTime=%ld", source, service_id,
           event_id & 0xFFFF, static_cast<long>(start));
  flight_record_printf("inputSource=%d, serviceId=0x%04x, eventId=0x%04x, startTime=%ld\n", source,
                    service_id, event_id & 0xFFFF, static_cast<long>(start));
  uint32_t result = kBad;
  if (DRTPF_Model_ServiceExists(source, service_id)) {
    DRTPF_Model_Recorder_PrepareRec(source, service_id, static_cast<uint16_t>(event_id), 0, start,
                                    protects, label, quality & 0xF, detachable);
    result = 0;
  }
  RecSchedTunerNotification n{0, result, source};
  RecScheduler_SynchronousTunerNotify(&n);
  return 0;
}

uint32_t RequestRecStart() {
  flight_record_printf("録画を開始します。\n");
  // "Started" reaches the scheduler only once the index records (RecSchedAdaptor_NotifyRecStarted).
  DRTPF_Model_Recorder_StartRec();
  return 0;
}

uint32_t RequestOtrStart(uint32_t event_id, uint32_t protects, const char* label, uint32_t quality,
                         uint8_t detachable) {
  flight_record_printf("手動録画を試行します。(イベント情報不明)\n");
  const uint32_t r = DRTPF_Model_Recorder_StartOtr(static_cast<uint16_t>(event_id), protects, label,
                                                   quality & 0xF, detachable);
  if (r == 0) post_model(M_NOTIFY_OTR_REQUESTED_REC_START);
  return r;
}

uint32_t RequestRecStop() {
  flight_record_printf("録画を停止します。\n");
  DRTPF_Model_Recorder_StopRec();
  return 0;
}

uint32_t RequestDetectEventEnd(uint32_t on) {
  flight_record_printf(on ? "終了時間未定のため番組終了検出を要求します。\n" : "番組終了検出の停止を要求します。\n");
  DRTPF_Model_RecContents_SetEndTimeDetection(on);
  return 0;
}

// ---- storage ----

uint32_t open_blob(int32_t* handle, bool err, uint32_t mode) {
  if (mode > 1) return kBad;
  // Mode 1 writes, 0 reads; the persistence service counts the other way.
  if (MacPersistenceOpen(list_name(err).c_str(), mode == 1 ? 0 : 1, handle) < 0) {
    *handle = -1;
    return kStorage;
  }
  return 0;
}
uint32_t close_blob(int32_t* handle, uint32_t commit) {
  uint32_t r = 0;
  if (*handle < 0) return 0;
  if (commit) {
    r = MacPersistenceClose(*handle) < 0 ? kStorage : 0;
  } else {
    MacPersistenceDiscard(*handle);
  }
  *handle = -1;
  return r;
}
uint32_t write_blob(int32_t handle, const void* bytes, uint32_t length) {
  return MacPersistenceWrite(handle, bytes, length) < 0 ? kStorage : 0;
}
uint32_t read_blob(int32_t handle, void* bytes, uint32_t length) {
  uint32_t n = 0;
  return MacPersistenceRead(handle, bytes, length, &n) < 0 || n != length ? kStorage : 0;
}
uint32_t StorageOpen(uint32_t mode) { return open_blob(&A().listHandle, false, mode); }
uint32_t StorageClose(uint32_t commit) { return close_blob(&A().listHandle, commit); }
uint32_t StorageWrite(const void* b, uint32_t n) { return write_blob(A().listHandle, b, n); }
uint32_t StorageRead(void* b, uint32_t n) { return read_blob(A().listHandle, b, n); }
uint32_t ErrStorageOpen(uint32_t mode) { return open_blob(&A().errHandle, true, mode); }
uint32_t ErrStorageClose(uint32_t commit) { return close_blob(&A().errHandle, commit); }
uint32_t ErrStorageWrite(const void* b, uint32_t n) { return write_blob(A().errHandle, b, n); }
uint32_t ErrStorageRead(void* b, uint32_t n) { return read_blob(A().errHandle, b, n); }

// ---- notifications ----

void NotifyError(uint32_t type, uint32_t situation, uint32_t flag, const ReservationInfo* r);

void check_volume() {
  uint32_t count = 0;
  if (RecScheduler_GetListCount(&count) != 0 || count == 0) return;
  uint32_t detecting = 0;
  if (!DRTPF_Model_Recorder_HddConnectedNoLock(&detecting) && !detecting)
    NotifyError(REC_ERR_NOTIFY_TYPE_NO_HDD, REC_ERR_SITUATION_LOAD, 1, nullptr);
}

// Wakes every caller waiting for the lists' load.
void signal_load_end() {
  Adaptor& a = A();
  {
    std::lock_guard<std::mutex> l(a.loadMutex);
    a.loadNotice = true;
  }
  a.loadCond.notify_all();
}

void NotifyListLoaded() {
  if (A().detectionStarted) check_volume();
  post_model(M_NOTIFY_REC_SCHED_LIST_LOADED);
  signal_load_end();
}

void NotifyEvent(uint32_t kind, const void*) {
  switch (kind) {
    case 10:
      post_model(M_NOTIFY_REC_RESERVATION_ACTIVATED);
      flight_record_printf("予約録画の準備期間に入りました。\n");
      break;
    case 11:
      post_model(M_NOTIFY_REC_RSERVATION_STARTS_SOON);
      flight_record_printf("まもなく予約録画を開始します。\n");
      break;
    case 12:
      flight_record_printf("予約録画を開始します。\n");
      break;
    default:
      break;
  }
}

// The recording-error record of the notification: the reservation's times, place and name,
// or for none (a one-touch recording) the watched service and the recording's programme name.
void NotifyError(uint32_t type, uint32_t situation, uint32_t flag, const ReservationInfo* r) {
  REC_WARN("recording error %s (situation %u)", RecErrNotifyType_toStr(type), situation);
  RecErrNotifyInfo info;
  DRTPF_Model_RecErrNotify_InitRecErrNotifyInfo(&info);
  info.errorType = type;
  info.errorSituation = situation;
  info.suppress = flag == 0 ? 1 : 0;
  RecErrMailRequest& m = info.mail;
  if (r) {
    m.startTime = static_cast<uint32_t>(r->startTime);
    m.endTime = static_cast<uint32_t>(r->endTime);
    m.inputSource = r->source;
    m.serviceId = r->serviceId;
    // The one-touch recording's record counts as no reservation.
    m.reservationId = r->reservationId == kRecorderImmediateId ? kRecErrReservationNone : r->reservationId;
    if (r->eventId != kReservationEventNone) {
      m.eventNameLength = std::min<uint8_t>(r->epgInfo.eventNameLength, kEventNameMax);
      std::memcpy(m.eventName, r->epgInfo.eventName, m.eventNameLength);
    }
  } else {
    m.inputSource = model_peer_input_source();
    uint16_t service = 0;
    if (DRTPF_Model_Recorder_GetWatchCurrentServiceId(&service) != 0) service = 0;
    m.serviceId = service;
    m.reservationId = kRecErrReservationNone;
  }
  if (m.reservationId == kRecErrReservationNone && m.eventNameLength == 0) {
    auto title = std::make_unique<psi_analyze_eit_t>();
    auto present = std::make_unique<psi_analyze_eit_t>();
    if (DRTPF_Model_RecContents_GetEitInfo(title.get(), present.get()) == 0) {
      m.eventNameLength = std::min<uint8_t>(title->event_name_length, kEventNameMax);
      std::memcpy(m.eventName, title->event_name, m.eventNameLength);
    }
  }
  DRTPF_Model_RecErrNotify_NotifyRecErrorEvent(info);
  if (type == 11 && situation == 1) DRTPF_Model_RecContents_CacheError(11);
  if (type == 13 && situation == 2) DRTPF_Model_RecContents_CacheError(13);
}

void NotifyOtrTimerChanged(uint32_t type, uint32_t seconds) {
  if (type == 0) {
    REC_INFO("OTR timer: infinite");
  } else if (seconds == 0xFFFFFFFF) {
    REC_INFO("OTR timer: undetermined duration");
  } else {
    REC_INFO("OTR timer: %u minutes", seconds / 60);
  }
  post_model(M_NOTIFY_REC_OFFTIMER_CHANGE, type, seconds);
}

void NotifyStateChange(uint32_t id) { post_model(NOTIFY_X_SRS_STATE_CHANGE, id); }
bool IsThumbNearestRec() { return true; }
void CanselThumb() {}
void SendSysLog(uint16_t, uint32_t, const char*, uint32_t, const char*, uint32_t) {}

// ---- replies to add and modify ----

void answer_pending(uint32_t slot, uint32_t result, uint32_t value, uint32_t state_update_id) {
  Adaptor& a = A();
  if (!a.hasPending) return;
  const _event_t req = a.pending;
  a.hasPending = false;
  std::memset(&a.pending, 0, sizeof a.pending);
  const uint32_t type = req.header.type;
  uint32_t source = 0, service = 0;
  DRTPF_Model_Recorder_Decompose(static_cast<uint32_t>(req.params[0]), &source, &service);
  if (type == M_RECORDER_REQUEST_ADD_RESERVATION_EX) {
    auto* rr = reinterpret_cast<RecRequest*>(static_cast<uintptr_t>(req.params[0]));
    if (slot == 0 && rr) rr->reservationId = value;
    send_reply(req, result, req.params[0], state_update_id, 0);
    return;
  }
  if (result == DRTPF_RECORDER_RSRV_ERR_EVENT_OVERLAP) {
    if (slot == 0 && (type == M_RECORDER_REQUEST_ADD_EPG_RESERVATION ||
                      type == M_RECORDER_REQUEST_ADD_EPG_RESERVATION_WITH_PASSWORD)) {
      send_reply(req, result, service, static_cast<uint16_t>(req.params[1]), source);
    } else if (slot == 0 && type == M_RECORDER_REQUEST_ADD_TIMER_RESERVATION) {
      send_reply(req, result, service, 0xFFFFFFFFu, source);
    } else if (slot == 1 && type == M_RECORDER_REQUEST_MODIFY_RESERVATION) {
      send_reply(req, result, service, value, source);
    }
    return;
  }
  // The new reservation's id goes back with a successful add, so the requester can name it.
  send_reply(req, result, result == 0 && slot == 0 ? value : 0, 0, 0);
}

void NotifyAddReservationResult(uint32_t result, uint32_t id, uint32_t update_id) {
  REC_INFO("result=%s, reservationId=0x%x", RecSched_RsrvError_toStr(result), id);
  answer_pending(0, result, id, update_id);
}
void NotifyModifyReservationResult(uint32_t result, uint32_t value, uint32_t update_id) {
  REC_INFO("result=%s", RecSched_RsrvError_toStr(result));
  answer_pending(1, result, value, update_id);
}

bool IsInfiniteOtrEnable() { return false; }
uint32_t rec_quality() { return TranscodeQuality_GetRecQuality(nullptr); }
void EnableInfiniteOtr(bool) {}

RecSchedulerHostInterface host_interface() {
  return RecSchedulerHostInterface{
      NotifyAddReservationResult, NotifyModifyReservationResult, GetCurrentServiceId, GetEpgEvent,
      GetEpgPfEvent, GetCurrentRecEpgEvent, GetLatestRecEpgPfEvent, EpgSearchStart, EpgSearchBegin,
      EpgSearchEnd, EpgSearchNext, EpgSearchPrev, EpgSearchDereference, EpgSearchFinish, SetTimer,
      ChangeTimer, CancelTimer, SetTuner, RequestRecStart, RequestOtrStart, RequestRecStop,
      RequestDetectEventEnd, StorageOpen, StorageClose, StorageWrite, StorageRead, ErrStorageOpen,
      ErrStorageClose, ErrStorageWrite, ErrStorageRead, NotifyListLoaded, NotifyEvent, NotifyError,
      NotifyOtrTimerChanged, NotifyStateChange, IsThumbNearestRec, CanselThumb, SendSysLog};
}

bool date_is_valid() {
  _pmo_datetime_t dt{};
  pmo_time_to_datetime(pmo_time_getsystem(), &dt);
  return dt.year > 2000;
}

// ---- clock-step watcher ----

int64_t wall_minus_mono_ms() {
  return pmo_time_getsystem() * 1000 - pmo_clock_mono_ns() / 1000000;
}

void watch_steps() {
  Adaptor& a = A();
  int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  auto arm = [&] {
    if (fd < 0) return;
    itimerspec spec{};
    spec.it_value.tv_sec = 0x7FFFFFFF;  // never expires: only a clock step ends its wait
    timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
  };
  arm();
  int64_t offset = wall_minus_mono_ms();
  while (!a.watcherStop.load()) {
    bool stepped = false;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        uint64_t n = 0;
        if (read(fd, &n, sizeof n) < 0 && errno == ECANCELED) stepped = true;
        arm();
      }
    } else {
      usleep(200000);
    }
    const int64_t now = wall_minus_mono_ms();
    if (now - offset > 2000 || offset - now > 2000) stepped = true;
    offset = now;
    if (stepped && !a.watcherStop.load()) post_own(M_NOTIFY_INTERNAL_CLOCK_STEPPED);
  }
  if (fd >= 0) close(fd);
}

}  // namespace

uint32_t RecSchedAdaptor_Initialize(int32_t queue_id) {
  Adaptor& a = A();
  a.queue = queue_id;
  a.systemTimeUpdated = 0;
  a.detectionStarted = 0;
  a.hasPending = false;
  a.cancelCount = a.syncedCount = 0;
  a.listHandle = a.errHandle = -1;
  a.listsLoaded = false;
  {
    std::lock_guard<std::mutex> l(a.loadMutex);
    a.loadNotice = false;
  }
  {
    std::lock_guard<std::mutex> l(a.timersMutex);
    a.timers.clear();
    a.wakes.clear();
  }
  rec_timer_init();
  TotObserver_Initialize();
  static const RecSchedulerHostInterface host = host_interface();
  static const RecSchedulerOtrInterface otr{nullptr, nullptr, nullptr, IsInfiniteOtrEnable,
                                           EnableInfiniteOtr};
  static const RecSchedulerInstanceOps instances{TunerIFProxyClient_InvokeAPI, rec_quality};
  RecScheduler_SetInstanceOps(&instances);
  const uint32_t r = RecScheduler_Initialize(&otr, 100, &host);
  pmo_cond_init(&a.updateCond);
  a.initialized = true;
  return r;
}

uint32_t RecSchedAdaptor_Spawn() {
  Adaptor& a = A();
  const int32_t r = rec_timer_spawn();
  if (!a.watcher.joinable()) {
    a.watcherStop = false;
    a.watcher = std::thread(watch_steps);
  }
  return r < 0 ? kNoMemory : 0;
}

void RecSchedAdaptor_Stop() {
  Adaptor& a = A();
  TotObserver_Stop();
  TotObserver_Shutdown();
  a.watcherStop = true;
  if (a.watcher.joinable()) a.watcher.join();
  rec_timer_stop();
}

void RecSchedAdaptor_Finalize() {
  TotObserver_Stop();
  RecSchedAdaptor_Stop();
  REC_INFO("finalized");
  const bool was = A().initialized.exchange(false);
  signal_load_end();
  if (was) RecScheduler_Finalize();
}

void RecSchedAdaptor_Clear() {
  TotObserver_Stop();
  RecScheduler_Clear();
}

uint32_t RecSchedAdaptor_StartRecImmediately() {
  uint8_t detachable = 0;
  if (DRTPF_Model_Pref_GetData(3516, &detachable, 1) != 0) detachable = 0;
  return RecScheduler_StartRecImmediately(0, 0, kReservationEventNone, nullptr, detachable);
}

uint32_t RecSchedAdaptor_StopRecImmediately() { return RecScheduler_StopRecImmediately(); }

// ---- forwarders to the scheduler, same arguments and results ----
uint32_t RecSchedAdaptor_GetOtrTimer(int32_t* timer_type, uint32_t* remaining, uint32_t* stopping) {
  return RecScheduler_GetOtrTimer(timer_type, remaining, stopping);
}
uint32_t RecSchedAdaptor_AcquireOtrInfo(const OtrInfo** info) { return RecScheduler_AcquireOtrInfo(info); }
void RecSchedAdaptor_ReleaseOtrInfo() { RecScheduler_ReleaseOtrInfo(); }
bool RecSchedAdaptor_IsNowOnOtrProcess() { return RecScheduler_IsNowOnOtrProcess(); }
bool RecSchedAdaptor_IsNowOnRecordingProcess(uint32_t kind) { return RecScheduler_IsNowOnRecordingProcess(kind); }
bool RecSchedulerAdaptor_IsSecondNearestOnRecordingProcessAfterSelectChannel() {
  return RecScheduler_IsSecondNearestOnRecordingProcessAfterSelectChannel();
}
uint32_t RecSchedAdaptor_GetRecReservationState(uint32_t id, uint32_t* state) {
  return RecScheduler_GetRecReservationState(id, state);
}
uint32_t RecSchedAdaptor_GetRecReservationStateNoLock(uint32_t id, uint32_t* state) {
  return RecScheduler_GetRecReservationStateNoLock(id, state);
}
uint32_t RecSchedAdaptor_GetStateUpdateId(uint32_t* out) { return RecScheduler_GetStateUpdateId(out); }
uint32_t RecSchedAdaptor_AcquireList(ReservationList** list) { return RecScheduler_AcquireList(list); }
void RecSchedAdaptor_ReleaseList() { RecScheduler_ReleaseList(); }
uint32_t RecSchedAdaptor_GetListCount(uint32_t* out) { return RecScheduler_GetListCount(out); }
uint32_t RecSchedAdaptor_AcquireErrList(ReservationList** list) { return RecScheduler_AcquireErrList(list); }
void RecSchedAdaptor_ReleaseErrList() { RecScheduler_ReleaseErrList(); }
uint32_t RecSchedAdaptor_GetErrListCount(uint32_t* out) { return RecScheduler_GetErrListCount(out); }
int RecSchedAdaptor_GetEventIdAndServiceId(uint32_t id, uint16_t* service_id, uint32_t* event_id) {
  return RecScheduler_GetEventIdAndServiceIdByReservationId(id, service_id, event_id);
}
bool RecSchedAdaptor_CanCancelReservations(const uint32_t* ids, uint32_t count) {
  return RecScheduler_CanCancelReservations(ids, count);
}

uint32_t RecSchedAdaptor_SetTimer(uint32_t seconds, uint32_t type, int64_t wake_time, uint32_t transaction) {
  return SetTimer(seconds, type, wake_time, transaction);
}
void RecSchedAdaptor_CancelTimer(uint32_t id, uint32_t type, uint32_t disable_wake) {
  CancelTimer(id, type, disable_wake);
}
void RecSchedAdaptor_RequestListLoad() { post_own(M_NOTIFY_INTERNAL_LOAD_RESERVATIONS); }

uint32_t RecSchedAdaptor_EnsureListsLoaded(uint32_t wait_ms) {
  Adaptor& a = A();
  if (!a.initialized) return 0;
  if (lists_loaded()) return 1;
  // Right after start the load may not have been asked yet: it is asked of the recorder's
  // task here once the channel lists and a valid date allow it, and the caller waits for its
  // end (the list-loaded notice), at most wait_ms. Without channel lists there is nothing to
  // load for (a blank home before its first scan): the caller is answered at once.
  if (!date_is_valid() || TotObserver_AnyServiceList() == 0) return 0;
  // An observation under way finishes with the load itself; else the load is asked here.
  if (TotObserver_IsActive() == 0) RecSchedAdaptor_RequestListLoad();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::unique_lock<std::mutex> l(a.loadMutex);
  a.loadCond.wait_until(l, until, [&] { return a.loadNotice || !a.initialized; });
  l.unlock();
  return a.initialized && lists_loaded() ? 1 : 0;
}

uint32_t RecSchedAdaptor_GetSystemTimeUpdated() { return A().systemTimeUpdated.load(); }
void RecSchedAdaptor_NotifyHddMounted() { A().hddMounted = 1; }

uint32_t RecSchedAdaptor_SetReservationIdsForCancel(const uint32_t* ids, uint32_t count) {
  if (count > kRecSchedAdaptorIdListMax || (count && !ids)) return kBad;
  std::memcpy(A().cancelIds, ids, count * sizeof(uint32_t));
  A().cancelCount = count;
  return 0;
}
uint32_t RecSchedAdaptor_SetReservationIdsForSetSyncedState(const uint32_t* ids, uint32_t count) {
  if (count > kRecSchedAdaptorIdListMax || (count && !ids)) return kBad;
  std::memcpy(A().syncedIds, ids, count * sizeof(uint32_t));
  A().syncedCount = count;
  return 0;
}

uint32_t RecSchedAdaptor_CancelNonExistingServiceReservation(uint8_t source) {
  ReservationList* list = nullptr;
  if (RecScheduler_AcquireList(&list) != 0 || !list) return kState;
  std::vector<uint32_t> ids;
  for (auto it = ReservationList_ConstBegin(list);
       it != ReservationList_End(list) && ids.size() < kRecSchedAdaptorIdListMax;
       it = ReservationListConstIterator_Next(it)) {
    const ReservationInfo* r = ReservationListConstIterator_Dereference(it);
    if (r && r->source == source && !DRTPF_Model_ServiceExists(source, r->serviceId)) ids.push_back(r->reservationId);
  }
  RecScheduler_ReleaseList();
  if (ids.empty()) return 0;
  return RecScheduler_CancelMultipleReservations(ids.data(), static_cast<uint32_t>(ids.size()));
}

uint32_t RecSchedAdaptor_UpdateReservations(uint8_t source) {
  Adaptor& a = A();
  pthread_mutex_lock(&a.updateMutex);
  a.updateDone = false;
  if (!model_queue_routable(static_cast<uint32_t>(a.queue))) {
    pthread_mutex_unlock(&a.updateMutex);
    return kNoMemory;
  }
  _event_t e;
  drtpfevent_initialize(&e, M_NOTIFY_INTERNAL_UPDATE_RESERVATIONS, 0, 0, source, 0, 0, 0, 0);
  if (drtpfevent_post(a.queue, e) != 0) {
    pthread_mutex_unlock(&a.updateMutex);
    return kNoMemory;
  }
  while (!a.updateDone) pthread_cond_wait(&a.updateCond, &a.updateMutex);
  const uint32_t r = a.updateResult;
  pthread_mutex_unlock(&a.updateMutex);
  REC_INFO("ret=%u", r);
  return r;
}

uint32_t RecSchedAdaptor_CreateCopiedReservationList(ReservationInfo** out, uint32_t* count) {
  if (!out || !count) return kBad;
  ReservationList* list = nullptr;
  if (RecScheduler_AcquireList(&list) != 0 || !list) {
    flight_record_printf("can't acquire list. Probably list NOT loaded\n");
    return kState;
  }
  const uint32_t n = ReservationList_Count(list);
  auto* copy = static_cast<ReservationInfo*>(std::malloc(std::max<uint32_t>(n, 1) * sizeof(ReservationInfo)));
  if (!copy) {
    RecScheduler_ReleaseList();
    flight_record_printf("malloc failed\n");
    return kNoMemory;
  }
  uint32_t i = 0;
  for (auto it = ReservationList_ConstBegin(list); it != ReservationList_End(list) && i < n;
       it = ReservationListConstIterator_Next(it))
    copy[i++] = *ReservationListConstIterator_Dereference(it);
  RecScheduler_ReleaseList();
  *out = copy;
  *count = n;
  return 0;
}

void RecSchedAdaptor_NotifyRecStarted() {
  RecSchedRecorderNotification n{0, {0, 0, 0}};
  RecScheduler_RecorderNotify(&n);
}

void RecSchedAdaptor_RearmTimers() {
  Adaptor& a = A();
  std::vector<std::pair<uint32_t, TimerRecord>> running;
  {
    std::lock_guard<std::mutex> l(a.timersMutex);
    running.assign(a.timers.begin(), a.timers.end());
  }
  const int64_t now = pmo_time_getsystem();
  for (const auto& [id, t] : running) {
    const int64_t left = std::max<int64_t>(t.deadline - now, 0);
    REC_INFO("re-arm timerId=%u type=%s in %lld s", id, RecSchedTimerType_toStr(t.type),
             static_cast<long long>(left));
    rec_timer_modify(id, nullptr, nullptr, t.type, static_cast<uint32_t>(left));
  }
}

uint32_t RecSchedAdaptor_ReceiveEvent(const _event_t* event) {
  if (!event) return kBad;
  Adaptor& a = A();
  const _event_t& e = *event;
  const uint32_t p0 = static_cast<uint32_t>(e.params[0]);
  const uint32_t p1 = static_cast<uint32_t>(e.params[1]);
  const uint32_t p2 = static_cast<uint32_t>(e.params[2]);
  const uint32_t p3 = static_cast<uint32_t>(e.params[3]);
  const uint32_t p4 = static_cast<uint32_t>(e.params[4]);
  switch (e.header.type) {
    case M_NOTIFY_EPG_UPDATE_SCHEDULE:
      REC_INFO("RcvEPGChengeNotify");
      return 0;
    case NOTIFY_REC_FINALIZED: {
      REC_INFO("NOTIFY_REC_FINALIZED received");
      flight_record_printf("録画処理が完了しました。\n");
      RecSchedRecorderNotification n{1, {0, 0, 0}};
      RecScheduler_RecorderNotify(&n);
      post_model(NOTIFY_REC_FINALIZED, e.params[0], e.params[1], e.params[2], e.params[3], e.params[4]);
      return 0;
    }
    case NOTIFY_DATE_UPDATED_FOR_REC:
    case M_NOTIFY_SYSCLK_UPDATED:
      if (!date_is_valid()) return 0;
      if (a.systemTimeUpdated.load() == 0) {
        a.systemTimeUpdated = 1;
        if (TotObserver_IsActive()) {
          // Its finish loads the lists.
          REC_INFO("system time updated, so stop TOT observing task");
          TotObserver_Stop();
        } else {
          load_lists_once();
        }
      } else {
        // A later date notice follows a clock change: every running timer is taken again
        // from its deadline.
        RecSchedAdaptor_RearmTimers();
      }
      return 0;
    case M_NOTIFY_INTERNAL_LOAD_RESERVATIONS:
      load_lists_once();
      return 0;
    case M_NOTIFY_INTERNAL_CLOCK_STEPPED:
      RecSchedAdaptor_RearmTimers();
      return 0;
    case M_SUBMICOM_REPLY_TIMER:
      return 0;
    case NOTIFY_REC_EIT_UPDATED: {
      DRTPF_Model_RecContents_SetEndTimeDetection(0);
      RecSchedRecorderNotification n{3, {0, 0, 0}};
      RecScheduler_RecorderNotify(&n);
      return 0;
    }
    case NOTIFY_REC_EIT_TIMEOUT: {
      RecSchedRecorderNotification n{3, {1, 0, 0}};
      RecScheduler_RecorderNotify(&n);
      return 0;
    }
    case NOTIFY_RECORDER_INTERNAL_ERROR: {
      RecSchedRecorderNotification n{2, {p0, p1 != 0 ? 1u : 0u, p2 != 0 ? 1u : 0u}};
      RecScheduler_RecorderNotify(&n);
      return 0;
    }
    case NOTIFY_REC_USB_DETECTION_STARTED:
      a.detectionStarted = 1;
      check_volume();
      return 0;
    case NOTIFY_FASTBOOTED:
      if (a.detectionStarted) check_volume();
      return 0;
    case M_RECORDER_REQUEST_ADD_EPG_RESERVATION: {
      REC_INFO("########## M_RECORDER_REQUEST_ADD_EPG_RESERVATION received ##########");
      a.pending = e;
      a.hasPending = true;
      uint32_t src = 0, svc = 0, tracks = 0, repeat = 0, conflict = 0;
      DRTPF_Model_Recorder_Decompose(p0, &src, &svc);
      DRTPF_Model_Recorder_DecomposeAdditionalInfo(p3, &tracks, &repeat, &conflict);
      RecScheduler_AddReservation(static_cast<uint8_t>(src), static_cast<uint16_t>(svc), p1 & 0xFFFF, 0,
                                  static_cast<int32_t>(p2), tracks, repeat, conflict, nullptr, nullptr, 0);
      return 0;
    }
    case M_RECORDER_REQUEST_ADD_EPG_RESERVATION_WITH_PASSWORD: {
      a.pending = e;
      a.hasPending = true;
      uint32_t src = 0, svc = 0, tracks = 0, repeat = 0, conflict = 0;
      DRTPF_Model_Recorder_Decompose(p0, &src, &svc);
      DRTPF_Model_Recorder_DecomposeAdditionalInfo(p3, &tracks, &repeat, &conflict);
      RecScheduler_AddReservationWithPassword(static_cast<uint8_t>(src), static_cast<uint16_t>(svc),
                                              p1 & 0xFFFF, static_cast<int32_t>(p2), p4 & 0xFFFF,
                                              tracks, repeat, conflict, nullptr, nullptr, 0);
      return 0;
    }
    case M_RECORDER_REQUEST_ADD_TIMER_RESERVATION: {
      a.pending = e;
      a.hasPending = true;
      uint32_t src = 0, svc = 0, tracks = 0, repeat = 0, conflict = 0;
      DRTPF_Model_Recorder_Decompose(p0, &src, &svc);
      DRTPF_Model_Recorder_DecomposeAdditionalInfo(p3, &tracks, &repeat, &conflict);
      RecScheduler_AddTimerReservation(static_cast<uint8_t>(src), static_cast<uint16_t>(svc),
                                       static_cast<int32_t>(p1), static_cast<int32_t>(p2), repeat,
                                       conflict, nullptr, nullptr, 0);
      return 0;
    }
    case M_RECORDER_REQUEST_MODIFY_RESERVATION: {
      a.pending = e;
      a.hasPending = true;
      uint32_t src = 0, svc = 0, tracks = 0, repeat = 0, conflict = 0;
      DRTPF_Model_Recorder_Decompose(p0, &src, &svc);
      DRTPF_Model_Recorder_DecomposeAdditionalInfo(p3, &tracks, &repeat, &conflict);
      RecScheduler_ModifyReservation(static_cast<uint8_t>(src), static_cast<uint16_t>(svc),
                                     kReservationEventNone, static_cast<int32_t>(p1),
                                     static_cast<int32_t>(p2), tracks, repeat, conflict, nullptr,
                                     nullptr, p4, 0);
      return 0;
    }
    case M_RECORDER_REQUEST_CANCEL_RESERVATION:
      send_reply(e, RecScheduler_CancelReservation(p0));
      return 0;
    case M_RECORDER_REQUEST_CANCEL_MULTIPLE_RESERVATIONS: {
      const uint32_t r = RecScheduler_CancelMultipleReservations(a.cancelIds, a.cancelCount);
      a.cancelCount = 0;
      send_reply(e, r);
      return 0;
    }
    case M_RECORDER_REQUEST_SET_MULTIPLE_SYNCED_STATE: {
      const uint32_t r = RecScheduler_SetMultipleReservationsSyncedState(a.syncedIds, a.syncedCount);
      a.syncedCount = 0;
      send_reply(e, r);
      return 0;
    }
    case M_RECORDER_REQUEST_ADD_RESERVATION_EX: {
      REC_INFO("M_RECORDER_REQUEST_ADD_RESERVATION_EX received");
      auto* rr = reinterpret_cast<RecRequest*>(static_cast<uintptr_t>(e.params[0]));
      if (!rr) {
        send_reply(e, kBad, e.params[0], 0, 0);
        return 0;
      }
      if (rr->recClass != 1 && rr->inputSource != 0 && rr->serviceId != 0) {
        const uint8_t* svc = nullptr;
        const uint8_t* ch = nullptr;
        if (DRTPF_Model_SearchServiceAndChannelInfo(rr->serviceId, rr->inputSource, &svc, &ch) != 0 ||
            !svc || !ch || svc[8] == 0xA4) {
          REC_ERR("can't get service info. Probably CH list is empty! Please scan first.");
          send_reply(e, kBad, e.params[0], 0, 0);
          return 0;
        }
        rr->xsrsInfo.networkId = static_cast<uint16_t>(ch[0] | ch[1] << 8);
        rr->xsrsInfo.tsId = static_cast<uint16_t>(ch[2] | ch[3] << 8);
      }
      if (rr->recClass == 2 || rr->recClass == 3) {
        if (rr->reservationId != kReservationIdNone) {
          uint32_t state = 0;
          if (RecScheduler_GetRecReservationState(rr->reservationId, &state) != 0) {
            REC_ERR("invalid reservationId specified");
            send_reply(e, kBad, e.params[0], 0, 0);
            return 0;
          }
          a.pending = e;
          a.hasPending = true;
          RecScheduler_ModifyReservation(rr->inputSource, rr->serviceId, static_cast<uint32_t>(rr->eventId),
                                         rr->startTime, rr->endTime, rr->tracksEpg, rr->repeat, 1,
                                         &rr->xsrsInfo, rr->ombrelInfo.cuid, rr->reservationId,
                                         rr->detachable);
          return 0;
        }
        a.pending = e;
        a.hasPending = true;
        if (rr->eventId == -1) {
          RecScheduler_AddTimerReservation(rr->inputSource, rr->serviceId, rr->startTime, rr->endTime,
                                           rr->repeat, 1, &rr->xsrsInfo, rr->ombrelInfo.cuid, rr->detachable);
        } else {
          RecScheduler_AddReservation(rr->inputSource, rr->serviceId, static_cast<uint32_t>(rr->eventId),
                                      rr->startTime, rr->endTime, rr->tracksEpg, rr->repeat, 1,
                                      &rr->xsrsInfo, rr->ombrelInfo.cuid, rr->detachable);
        }
        return 0;
      }
      if (rr->recClass == 1) {
        // An immediate recording is not built on this host (the one-touch recording).
        rr->reservationId = 0xFEFEFEFE;
        uint32_t update = 0;
        RecScheduler_GetStateUpdateId(&update);
        send_reply(e, DRTPF_ERR_REFUSED, e.params[0], update, 0);
        return 0;
      }
      REC_ERR("invalid recClass specified");
      send_reply(e, kBad, e.params[0], 0, 0);
      return 0;
    }
    case M_RECORDER_REQUEST_CANCEL_RESERVATION_EX: {
      REC_INFO("M_RECORDER_REQUEST_CANCEL_RESERVATION_EX received");
      uint32_t state = 0;
      uint32_t r;
      if (p0 == 0xFEFEFEFE ||
          (RecScheduler_GetRecReservationState(p0, &state) == 0 && state != RecReservationState_IDLE)) {
        r = RecScheduler_StopRecImmediately();
      } else {
        r = RecScheduler_CancelReservation(p0);
      }
      send_reply(e, r);
      return 0;
    }
    case M_NOTIFY_INTERNAL_UPDATE_RESERVATIONS: {
      pthread_mutex_lock(&a.updateMutex);
      a.updateResult = RecScheduler_UpdateReservations(static_cast<uint8_t>(p0));
      a.updateDone = true;
      pthread_cond_broadcast(&a.updateCond);
      pthread_mutex_unlock(&a.updateMutex);
      return 0;
    }
    case M_NOTIFY_INTERNAL_REC_TIMER_TIMEOUT: {
      REC_INFO("timerId=%u, transactionId=0x%x, type=%s", p0, p2, RecSchedTimerType_toStr(p1));
      if (p1 == kRecTimerWaitTot) {
        TotObserver_TimerNotify(p1);
        return 0;
      }
      RecSchedTimerNotification n{0, p2, p0, p1};
      RecScheduler_TimerNotify(&n);
      return 0;
    }
    default:
      return kBad;
  }
}

uint32_t rec_sched_adaptor_wake_requests(RecSchedWakeRequest* out, uint32_t capacity) {
  std::lock_guard<std::mutex> l(A().timersMutex);
  const uint32_t n = static_cast<uint32_t>(A().wakes.size());
  for (uint32_t i = 0; i < n && i < capacity; ++i) out[i] = A().wakes[i];
  return n;
}

const RecSchedulerHostInterface* RecSchedAdaptor_HostInterface() {
  static const RecSchedulerHostInterface host = host_interface();
  return &host;
}
