// The scheduled-recording adaptor.
#include "tuner-server/media-server/scheduled_recording_adaptor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "tuner-server/entry/start_options.h"
#include "tuner-server/media-server/adaptor_gates.h"
#include "tuner-server/media-server/dms_log.h"
#include "tuner-server/events/dms_peers.h"
#include "tuner-server/media-server/scheduled_recording_host_list.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/models/core/pref_block.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recScheduler/rec_scheduler.h"
#include "tuner-server/models/recorder/recScheduler/reservation_list.h"
#include "tuner-server/proxy/proxy_client.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_task.h"

namespace {

constexpr uint32_t kNotHandled = 0x80000001u;
constexpr size_t kCreateRequestSize = 488;
constexpr uint32_t kEventingPeriodMs = 200;

// One creation or deletion waiting for the recorder. The record stays with the adaptor until
// the recorder's reply came, even after the action gave up waiting, since the recorder reads
// it when it handles the request.
struct Request {
  uint16_t transaction = 0;
  bool done = false;
  bool abandoned = false;
  uint32_t answer = kDmsActionFailed;
  uint32_t recorder_result = 0;
  uint32_t update_value = 0;
  uint32_t cancel_id = 0;
  RecRequest record{};  // the recording request the recorder reads through its handle
};

struct Adaptor {
  std::mutex request_mutex;  // one creation or deletion at a time
  std::mutex reply_mutex;    // the waiting requests; the DMS task answers under it
  std::condition_variable reply_cond;
  std::map<uint16_t, std::unique_ptr<Request>> requests;
  uint16_t last_transaction = 0;

  std::mutex eventing_mutex;  // the pending event, the callback
  std::optional<_event_t> pending;
  X_ScheduledRecordingEventCallback callback = nullptr;
  std::condition_variable eventing_cond;  // wakes the task for its stop

  std::atomic<bool> initialised{false};
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> handled{0};
  std::atomic<uint32_t> timeout_ms{kSrsReplyTimeoutMs};
  int32_t task = -1;
  std::string host_dir;
};

// Never destroyed: a process that exits while the eventing task runs (a connection started it
// and nothing finalised it) would otherwise destroy the condition variable the task waits on,
// and that destruction waits for the waiter for ever. X_ScheduledRecordingAdaptor_Finalize
// stops the task and resets the state.
Adaptor& adaptor() {
  static Adaptor& a = *new Adaptor;
  return a;
}
std::mutex g_init_lock;  // initialisation and finalisation

// ---- Browser ----------------------------------------------------------------------------
// Every thread that browses (a connection thread, the eventing task) has its own item buffer
// and its own remembered nearest reservation: a conversion on one never overwrites an item
// another is still sending.
struct BrowseState {
  X_ScheduledRecordingItem item{};
  X_ScheduledRecordingItem otr{};
  ReservationList* list = nullptr;
  ReservationList* err_list = nullptr;
  uint32_t nearest_id = kReservationIdNone;
  uint32_t nearest_state = 0;
};
thread_local BrowseState t_browse;

bool on_instance_zero() { return g_options.procnum == 0; }
// The scheduler's lists exist only once the recorder model has started it and loaded them; a
// load that can be under way is waited for (at most the recorder's bound).
bool reservations_ready() { return dms_peers().recorder_reservations_ready() != 0; }

// scheduleState of a listed reservation; a reservation recorded by another instance shows the
// state that instance reports for its nearest reservation when that is the one.
uint32_t listed_state(const ReservationInfo* r) {
  if (on_instance_zero() && r->briscaXNo != 0) {
    uint32_t words[2] = {0xFFFF, 0};
    uint64_t out = 0xFFFF;
    if (TunerIFProxyClient_InvokeAPI(TUNER_IF_PROXY_P2P_BRISCA_GET_NEAREST_RESERVATION,
                                     static_cast<int32_t>(r->briscaXNo), nullptr, &out) != 0)
      return kSrsScheduleIdle;
    std::memcpy(words, &out, sizeof words);
    return words[0] == r->briscaXRsId ? X_ScheduledRecordingItem_StateOfRecording(words[1])
                                      : kSrsScheduleIdle;
  }
  return X_ScheduledRecordingItem_ListedState(r, t_browse.nearest_id, t_browse.nearest_state);
}

uint32_t acquire_otr_info(const X_ScheduledRecordingItem** item) {
  if (item) *item = nullptr;
  ReservationInfo r{};
  if (dms_peers().recorder_acquire_otr_info(&r) != 0) return kDmsActionFailed;
  X_ScheduledRecordingItem& out = t_browse.otr;
  X_ScheduledRecordingItem_FromReservation(&r, 0, &out);
  out.id = kSrsItemOtrId;
  out.scheduleState = ReservationInfo_GetEndTime(&r) == kReservationTimeUndetermined
                          ? kSrsScheduleRecordingOpenEnd
                          : kSrsScheduleRecording;
  out.kind = kSrsKindOneTouch;
  if (item) *item = &out;
  return 0;
}
void release_otr_info() { dms_peers().recorder_release_otr_info(); }

uint32_t list_acquire() {
  ReservationList* list = nullptr;
  if (!reservations_ready() || RecScheduler_AcquireList(&list) != 0 || !list) {
    t_browse.list = nullptr;
    return kDmsActionFailed;
  }
  t_browse.list = list;
  ReservationInfo* nearest = nullptr;
  ReservationInfo* second = nullptr;
  if (ReservationList_GetNearest(list, &nearest, &second) && nearest) {
    t_browse.nearest_id = nearest->reservationId;
    uint32_t state = 0;
    if (RecScheduler_GetRecReservationStateNoLock(nearest->reservationId, &state) != 0) state = 0;
    t_browse.nearest_state = state;
  } else {
    t_browse.nearest_id = kReservationIdNone;
    t_browse.nearest_state = 0;
  }
  return 0;
}
// Releases what the acquire took; the scheduler's lock is only held when the acquire got it.
void list_release() {
  if (!t_browse.list) return;
  t_browse.list = nullptr;
  RecScheduler_ReleaseList();
}
void* list_begin() { return t_browse.list ? ReservationList_Begin(t_browse.list) : nullptr; }
void* list_end() {
  return t_browse.list ? const_cast<ReservationListNode*>(ReservationList_End(t_browse.list))
                       : nullptr;
}
void* list_next(void* it) {
  return ReservationListIterator_Next(static_cast<ReservationListIterator>(it));
}
const X_ScheduledRecordingItem* list_dereference(void* it) {
  const ReservationInfo* r =
      it ? ReservationListIterator_Dereference(static_cast<ReservationListIterator>(it)) : nullptr;
  if (!r) return nullptr;
  X_ScheduledRecordingItem_FromReservation(r, listed_state(r), &t_browse.item);
  return &t_browse.item;
}

uint32_t err_list_acquire() {
  ReservationList* list = nullptr;
  if (!reservations_ready() || RecScheduler_AcquireErrList(&list) != 0 || !list) {
    t_browse.err_list = nullptr;
    return kDmsActionFailed;
  }
  t_browse.err_list = list;
  return 0;
}
void err_list_release() {
  if (!t_browse.err_list) return;
  t_browse.err_list = nullptr;
  RecScheduler_ReleaseErrList();
}
void* err_list_begin() {
  return t_browse.err_list ? ReservationList_Begin(t_browse.err_list) : nullptr;
}
void* err_list_end() {
  return t_browse.err_list
             ? const_cast<ReservationListNode*>(ReservationList_End(t_browse.err_list))
             : nullptr;
}
const X_ScheduledRecordingItem* err_list_dereference(void* it) {
  const ReservationInfo* r =
      it ? ReservationListIterator_Dereference(static_cast<ReservationListIterator>(it)) : nullptr;
  if (!r) return nullptr;
  X_ScheduledRecordingItem_FromReservation(r, kSrsScheduleFailed, &t_browse.item);
  return &t_browse.item;
}

const X_ScheduledRecordingBrowserInterface kBrowser = {
    acquire_otr_info, release_otr_info,
    list_acquire,     list_release,     list_begin,     list_end,     list_next, list_dereference,
    err_list_acquire, err_list_release, err_list_begin, err_list_end, list_next,
    err_list_dereference,
};

// ---- Requests to the recorder -------------------------------------------------------------

// Puts an internal request into the DMS queue and waits for the recorder's reply, at most the
// bound. The caller holds the request mutex.
uint32_t send_and_wait(uint32_t internal_type, std::unique_ptr<Request> owned, Request** out) {
  Adaptor& a = adaptor();
  const int32_t queue = gDmsQueue.load();
  Request* req = owned.get();
  {
    std::lock_guard<std::mutex> lock(a.reply_mutex);
    a.last_transaction = drtpfevent_next_transaction(a.last_transaction);
    req->transaction = a.last_transaction;
    a.requests[req->transaction] = std::move(owned);
  }
  _event_t e;
  drtpfevent_initialize(&e, internal_type, req->transaction, 0, req->transaction, 0, 0, 0, 0);
  // No free slot: the request is not sent and nothing waits for it.
  if (!model_queue_routable(static_cast<uint32_t>(queue)) || pmo_msgq_is_full(queue) != 0 ||
      drtpfevent_post(queue, e) != 0) {
    std::lock_guard<std::mutex> lock(a.reply_mutex);
    a.requests.erase(req->transaction);
    return kDmsNoQueueSlot;
  }
  std::unique_lock<std::mutex> lock(a.reply_mutex);
  const bool done = a.reply_cond.wait_for(lock, std::chrono::milliseconds(a.timeout_ms.load()),
                                          [&] { return req->done || a.stop.load(); });
  if (!done || !req->done) {
    // The recorder may still read the record: it stays until its reply (or the stop).
    DMS_LOG(1, "no reply from the recorder\n");
    req->abandoned = true;
    *out = nullptr;
    return kDmsActionFailed;
  }
  *out = req;
  return req->answer;
}

// Forgets a request that was answered (the caller copied what it needs).
void forget(Request* req) {
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> lock(a.reply_mutex);
  a.requests.erase(req->transaction);
}

// The DMS task's half of a request: the recorder gets the reservation record (a creation) or
// the id (a deletion) of the waiting request the internal event names.
void send_to_recorder(const _event_t* event, uint32_t type) {
  uint64_t p0 = 0;
  {
    Adaptor& a = adaptor();
    std::lock_guard<std::mutex> lock(a.reply_mutex);
    auto it = a.requests.find(event->header.transactionId);
    if (it == a.requests.end()) return;
    Request* req = it->second.get();
    p0 = type == M_RECORDER_REQUEST_ADD_RESERVATION_EX ? reinterpret_cast<uintptr_t>(&req->record)
                                                       : req->cancel_id;
  }
  const int32_t dispatcher = gModelQueue.load();
  const int32_t dms = gDmsQueue.load();
  _event_t out;
  drtpfevent_initialize(&out, type, event->header.transactionId,
                        static_cast<uint16_t>(dms), p0, 0, 0, 0, 0);
  if (!model_queue_routable(static_cast<uint32_t>(dispatcher)) ||
      drtpfevent_post(dispatcher, out) != 0) {
    // Answer the waiting action at once.
    Adaptor& a = adaptor();
    std::lock_guard<std::mutex> lock(a.reply_mutex);
    auto it = a.requests.find(event->header.transactionId);
    if (it == a.requests.end()) return;
    it->second->answer = kDmsActionFailed;
    it->second->done = true;
    if (it->second->abandoned) a.requests.erase(it);
    a.reply_cond.notify_all();
  }
}

// A reply of the recorder: answers the request of its transaction, or is dropped when no
// action waits for it any more.
void take_reply(const _event_t* event, bool add) {
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> lock(a.reply_mutex);
  auto it = a.requests.find(event->header.transactionId);
  if (it == a.requests.end()) {
    DMS_LOG(1, "reply 0x%08x without a waiting request dropped\n", event->header.type);
    return;
  }
  Request* req = it->second.get();
  if (req->abandoned) {
    DMS_LOG(1, "late reply 0x%08x dropped\n", event->header.type);
    a.requests.erase(it);
    return;
  }
  req->recorder_result = static_cast<uint32_t>(event->params[0]);
  req->answer = req->recorder_result != 0 ? kDmsActionFailed : 0;
  if (add) req->update_value = static_cast<uint32_t>(event->params[2]);
  if (req->recorder_result != 0) DMS_LOG(1, "result = 0x%08x\n", req->recorder_result);
  req->done = true;
  a.reply_cond.notify_all();
}

uint8_t stored_detachable() {
  uint8_t v = 0;
  if (DRTPF_Model_Pref_GetData(offsetof(preferencesData_t, detachable_rec_param), &v, 1) != 0)
    v = 0;
  return v;
}

// A creation or modification: the item in, the item as created out (its id, and for a timer
// reservation the low 16 bits of the event id it was sent). The recorder's own result goes
// to *error. gate: the media server's request (another instance's hand-over is not gated).
uint32_t create_reservation(X_ScheduledRecordingItem* item, uint32_t* update, uint32_t* error,
                            bool gate) {
  if (!item) return kDmsBadArgument;
  DMS_LOG(1, "inputSource=%d, serviceId=0x%04x, eventId=0x%04x\n",
          static_cast<int>(item->inputSource), item->serviceId, item->eventId);
  if (gate) {
    const uint32_t purpose =
        item->kind == kSrsKindOneTouch ? 258 : item->kind == kSrsKindTimer ? 259 : 260;
    const uint32_t busy = DmsQueryState_For_X_ScheduledRecording(purpose);
    if (busy != 0) {
      DMS_LOG(1, "invalid state\n");
      return busy;
    }
  }
  ReservationInfo r{};
  if (X_ScheduledRecordingItem_ToReservation(item, stored_detachable(), &r) != kRsvOk)
    return kDmsBadArgument;
  // A request that comes before the recorder has read its lists waits for their load (bounded);
  // lists that are still not loaded then have the recorder refuse it with its own answer.
  reservations_ready();
  DMS_LOG(1, "item->detachableRec = %d, detachableRec = %d\n", item->detachableRec,
          r.detachableRec);
  // The recorder reads a recording request, not a reservation record: the kind is its class,
  // and no device-command account goes with it.
  auto owned = std::make_unique<Request>();
  RecRequest& q = owned->record;
  q.reservationId = r.reservationId;
  q.recClass = item->kind;
  q.inputSource = r.source;
  q.serviceId = r.serviceId;
  q.eventId = r.eventId == kReservationEventNone ? -1 : static_cast<int32_t>(r.eventId);
  q.startTime = r.startTime;
  q.endTime = r.endTime;
  q.tracksEpg = r.tracksEpg;
  q.repeat = r.repeat;
  q.xsrsInfo = r.xsrsInfo;
  ReservationOmbrelInfo_InitializeWithoutCUID(&q.ombrelInfo);
  q.detachable = r.detachableRec;
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> serial(a.request_mutex);
  Request* req = nullptr;
  const uint32_t answer =
      send_and_wait(DMS_INTERNAL_REQUEST_ADD_RESERVATION, std::move(owned), &req);
  if (!req) return answer;
  *error = req->recorder_result;
  if (update) *update = req->update_value;
  item->id = req->record.reservationId;
  if (item->kind == kSrsKindTimer) item->eventId &= 0xFFFF;
  forget(req);
  return answer;
}

uint32_t delete_reservation(uint32_t id, uint32_t* error, bool gate) {
  DMS_LOG(1, "recordScheduleId=0x%x\n", id);
  if (gate) {
    const uint32_t busy = DmsQueryState_For_X_ScheduledRecording(261);
    if (busy != 0) return busy;
  }
  reservations_ready();  // as for a creation
  auto owned = std::make_unique<Request>();
  owned->cancel_id = id;
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> serial(a.request_mutex);
  Request* req = nullptr;
  const uint32_t answer =
      send_and_wait(DMS_INTERNAL_REQUEST_CANCEL_RESERVATION, std::move(owned), &req);
  if (req) {
    *error = req->recorder_result;
    forget(req);
  }
  return answer;
}

// ---- Eventing task ------------------------------------------------------------------------

quarn::Array mirrored_list() {
  quarn::Array out;
  if (list_acquire() == 0) {
    for (void* it = list_begin(); it != list_end(); it = list_next(it))
      if (const X_ScheduledRecordingItem* item = list_dereference(it))
        out.push_back(quarn::Value(SrsHostList_Entry(*item)));
  }
  list_release();
  return out;
}

void eventing_task_main(_pmo_taskinfo_t* task) {
  Adaptor& a = adaptor();
  while (!a.stop.load()) {
    for (int32_t s; (s = task->state.load()) != PMO_TASK_STATE_RUNNING && !a.stop.load();)
      pmo_task_wait_while(task, s);
    std::optional<_event_t> event;
    X_ScheduledRecordingEventCallback callback = nullptr;
    std::string host_dir;
    {
      std::lock_guard<std::mutex> lock(a.eventing_mutex);
      callback = a.callback;
      host_dir = a.host_dir;
      event = a.pending;
      a.pending.reset();
    }
    if (event && event->header.type == NOTIFY_X_SRS_STATE_CHANGE && callback) {
      const std::string id = std::to_string(static_cast<uint32_t>(event->params[0]));
      callback(kSrsEventingTypeStateChange, id.c_str());
      quarn::Array list = mirrored_list();
      if (!SrsHostList_Store(list, host_dir)) DMS_LOG(1, "the host's list was not written\n");
      quarn::NotificationCenter::default_center().post(
          kSrsStateChangeNotification, nullptr,
          quarn::Value(quarn::Dictionary{{kSrsHostListKey, quarn::Value(list)}}));
      a.handled++;
    }
    std::unique_lock<std::mutex> lock(a.eventing_mutex);
    a.eventing_cond.wait_for(lock, std::chrono::milliseconds(kEventingPeriodMs),
                             [&] { return a.stop.load(); });
  }
}

uint32_t get_udn(char*) { return kDmsNotImplemented; }

}  // namespace

extern "C" {

uint32_t X_ScheduledRecordingAdaptor_InitializeAdaptor(void) {
  std::lock_guard<std::mutex> guard(g_init_lock);
  Adaptor& a = adaptor();
  if (a.initialised) return 0;
  {
    std::lock_guard<std::mutex> lock(a.eventing_mutex);
    a.pending.reset();
  }
  a.stop = false;
  a.task = pmo_task_create("X_SRS_EventingTask", eventing_task_main, PMO_TASK_STATE_RUNNING, 0,
                           1024);
  a.initialised = true;
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_Initialize(X_ScheduledRecordingAdaptorTable* table,
                                                X_ScheduledRecordingEventCallback callback,
                                                X_ScheduledRecordingEventCallback) {
  X_ScheduledRecordingAdaptor_InitializeAdaptor();
  if (table) {
    table->GetStateUpdateID = X_ScheduledRecordingAdaptor_GetStateUpdateID;
    table->GetBrowser = X_ScheduledRecordingAdaptor_GetBrowser;
    table->CreateRecordSchedule = X_ScheduledRecordingAdaptor_CreateRecordSchedule;
    table->DeleteRecordSchedule = X_ScheduledRecordingAdaptor_DeleteRecordSchedule;
    table->GetUDN = get_udn;
    table->GetRecordState = X_ScheduledRecordingAdaptor_GetRecordState;
  }
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> lock(a.eventing_mutex);
  if (callback) a.callback = callback;
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_GetStateUpdateID(uint32_t* id) {
  const uint32_t gate = DmsQueryState_For_X_ScheduledRecording(256);
  if (gate != 0) return gate;
  uint32_t value = 0;
  if (!reservations_ready() || RecScheduler_GetStateUpdateId(&value) != 0) return kDmsActionFailed;
  if (id) *id = value;
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_GetBrowser(const X_ScheduledRecordingBrowserInterface** browser) {
  const uint32_t gate = DmsQueryState_For_X_ScheduledRecording(257);
  if (gate != 0) return gate;
  if (browser) *browser = &kBrowser;
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_CreateRecordSchedule(void* request, uint32_t* update) {
  if (!request) return kDmsBadArgument;
  X_ScheduledRecordingItem item;
  std::memcpy(&item, request, sizeof item);
  uint32_t value = 0, error = 0;
  const uint32_t answer = create_reservation(&item, &value, &error, true);
  if (answer != 0) return answer;
  if (update) *update = value;
  std::memcpy(request, &item, sizeof item);
  std::memcpy(static_cast<uint8_t*>(request) + sizeof item, &value, 4);
  static_assert(kCreateRequestSize == sizeof(X_ScheduledRecordingItem) + 8);
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_DeleteRecordSchedule(uint32_t id) {
  uint32_t error = 0;
  return delete_reservation(id, &error, true);
}

uint32_t X_ScheduledRecordingAdaptor_CreateRecordScheduleInternal(X_ScheduledRecordingItem* item,
                                                                  uint32_t* out, uint32_t* error) {
  uint32_t e = 0;
  const uint32_t r = create_reservation(item, out, &e, false);
  if (error) *error = e;
  return r;
}

uint32_t X_ScheduledRecordingAdaptor_DeleteRecordScheduleInternal(uint32_t id, uint32_t* error) {
  uint32_t e = 0;
  const uint32_t r = delete_reservation(id, &e, false);
  if (error) *error = e;
  return r;
}

uint32_t X_ScheduledRecordingAdaptor_GetRecordState(uint32_t* recording, uint32_t* moving,
                                                    uint32_t* wave, uint32_t* service_id) {
  const bool is_moving = dms_peers().recorder_is_moving_playout() != 0;
  uint8_t source = 0;
  uint16_t service = 0;
  const uint32_t status = dms_peers().recorder_status_with_service(&source, &service);
  X_ScheduledRecordingRecordState s{};
  const uint32_t r = X_ScheduledRecordingItem_RecordState(status, source, service, is_moving, &s);
  if (recording) *recording = static_cast<uint32_t>(s.recording);
  if (moving) *moving = s.moving;
  if (wave) *wave = static_cast<uint32_t>(s.wave);
  if (service_id) *service_id = s.serviceId;
  return r;
}

uint32_t X_ScheduledRecording_ReceiveEvent(const _event_t* event) {
  if (!event) return kNotHandled;
  Adaptor& a = adaptor();
  switch (event->header.type) {
    case DMS_INTERNAL_REQUEST_ADD_RESERVATION:
      send_to_recorder(event, M_RECORDER_REQUEST_ADD_RESERVATION_EX);
      return 0;
    case DMS_INTERNAL_REQUEST_CANCEL_RESERVATION:
      send_to_recorder(event, M_RECORDER_REQUEST_CANCEL_RESERVATION_EX);
      return 0;
    case M_RECORDER_REPLY_ADD_RESERVATION_EX:
      take_reply(event, true);
      return 0;
    case M_RECORDER_REPLY_CANCEL_RESERVATION_EX:
      take_reply(event, false);
      return 0;
    case NOTIFY_X_SRS_STATE_CHANGE: {
      // Changes that follow closely are handled once, with the latest.
      std::lock_guard<std::mutex> lock(a.eventing_mutex);
      a.pending = *event;
      return 0;
    }
    default:
      return kNotHandled;
  }
}

void RESERVATION_INFO_T2X_ScheduledRecordingItem(const RESERVATION_INFO_T* in,
                                                 X_ScheduledRecordingItem* out) {
  if (!in || !out) return;
  X_ScheduledRecordingItem_FromReservation(in, listed_state(in), out);
}

uint32_t X_ScheduledRecordingAdaptor_CreateCopiedReservationList(RESERVATION_INFO_T** records,
                                                                 uint32_t* count) {
  if (!records || !count) return kDmsBadArgument;
  *records = nullptr;
  *count = 0;
  ReservationList* list = nullptr;
  if (!reservations_ready() || RecScheduler_AcquireList(&list) != 0 || !list)
    return kDmsActionFailed;
  const uint32_t n = ReservationList_Count(list);
  RESERVATION_INFO_T* copy =
      n ? static_cast<RESERVATION_INFO_T*>(std::malloc(n * sizeof(RESERVATION_INFO_T))) : nullptr;
  uint32_t i = 0;
  if (copy)
    for (ReservationListIterator it = ReservationList_Begin(list);
         it != ReservationList_End(list) && i < n; it = ReservationListIterator_Next(it))
      copy[i++] = *ReservationListIterator_Dereference(it);
  RecScheduler_ReleaseList();
  if (n && !copy) return kDmsActionFailed;
  *records = copy;
  *count = i;
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_RaiseStateChange(void) {
  if (!reservations_ready()) return kDmsActionFailed;
  RecScheduler_RaiseStateChange();
  return 0;
}

uint32_t X_ScheduledRecordingAdaptor_GetNearestReservation(uint64_t* out) {
  if (!out) return kDmsBadArgument;
  uint32_t words[2] = {0xFFFF, 0};
  RecScheduler_NearestStatus(&words[0], &words[1]);
  std::memcpy(out, words, sizeof words);
  return 0;
}

}  // extern "C"

void X_ScheduledRecordingAdaptor_Finalize() {
  std::lock_guard<std::mutex> guard(g_init_lock);
  Adaptor& a = adaptor();
  if (!a.initialised) return;
  {
    std::lock_guard<std::mutex> lock(a.eventing_mutex);
    a.stop = true;
    a.eventing_cond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(a.reply_mutex);
    a.reply_cond.notify_all();
  }
  if (a.task >= 0) pmo_task_join(a.task);
  a.task = -1;
  // Waiting actions see the stop and answer 501; then nothing refers to the requests.
  std::lock_guard<std::mutex> serial(a.request_mutex);
  std::lock_guard<std::mutex> lock(a.reply_mutex);
  a.requests.clear();
  std::lock_guard<std::mutex> elock(a.eventing_mutex);
  a.pending.reset();
  a.callback = nullptr;
  a.handled = 0;
  a.initialised = false;
}

void X_ScheduledRecordingAdaptor_SetReplyTimeoutForTest(uint32_t ms) {
  adaptor().timeout_ms = ms ? ms : kSrsReplyTimeoutMs;
}

void X_ScheduledRecordingAdaptor_SetHostListDirForTest(const char* dir) {
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> lock(a.eventing_mutex);
  a.host_dir = dir ? dir : "";
}

uint32_t X_ScheduledRecordingAdaptor_HandledChanges() { return adaptor().handled.load(); }
