/*
 * Steps the recorder's filter through the television services of three waves, driven by events
 * that its own thread reads from its queue. A start event picks the first service; a time-out
 * reported through TotObserver_TimerNotify stops the filter and posts the next event, which picks
 * another. TotObserver_Stop, or a walk that finds nothing, leads through finalise to finish, which
 * sets the state back to idle and asks for the lists if the date is known. The state decides
 * whether an event still counts. The filter and the timer are started and stopped with the mutex
 * released.
 */
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_tot_observer.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tuner-server/models/core/model_common.h"
#include "tuner-server/events/model_event.h"
#include "tuner-server/events/model_peers.h"
#include "tuner-server/models/recorder/recMain/recorder_model.h"
#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/models/recorder/recSchedulerAdaptor/rec_scheduler_adaptor.h"
#include "tuner-server/runtime/core/pmo_flight.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// Ends the task (the process stop); not one of the observer's own events.
constexpr uint32_t kQuit = 0xF02200FF;
constexpr int32_t kQueueSlots = 10;
constexpr uint8_t kServiceTypeTv = 0x01;

struct Service {
  uint8_t source;
  uint16_t serviceId;
};

// One instance serves the process. A timerId of 0 means no timer to cancel, and a queue of 0 turns
// post and the start into no-ops. cursorIndex is the entry taken last, so the walk resumes one
// after it. The state is atomic because TotObserver_IsActive and tot_observer_state read it
// without the mutex.
struct Observer {
  std::thread task;
  bool taskExists = false;
  int32_t queue = 0;
  uint32_t timerId = 0;
  Service first[3]{};
  uint8_t cursorSource = 1;
  uint16_t cursorIndex = 0;
  uint16_t lastTsId = 0;
  std::atomic<uint32_t> state{TOT_OBSERVER_IDLE};
  std::mutex mutex;
  std::vector<Service> observed;
};

Observer& O() {
  static Observer o;
  return o;
}

uint16_t u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint32_t u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A wave's service and channel lists, held for the object's life.
class Lists {
 public:
  // A list the scanner refuses stays null and counts as empty; the destructor releases just the
  // lists that were obtained, so gets and releases stay paired.
  explicit Lists(uint8_t wave) {
    const model_peers_t& p = drtpf_model_peers();
    if (p.scanner_get_service_list(&services_, wave) != 0) services_ = nullptr;
    if (p.scanner_get_channel_list(&channels_, wave) != 0) channels_ = nullptr;
  }
  ~Lists() {
    const model_peers_t& p = drtpf_model_peers();
    if (services_) p.scanner_release_service_list();
    if (channels_) p.scanner_release_channel_list();
  }
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;
  bool services_ok() const { return services_ != nullptr; }
  bool ok() const { return services_ && channels_; }
  uint32_t service_count() const { return services_ ? u32(services_) : 0; }
  uint32_t channel_count() const { return channels_ ? u32(channels_) : 0; }
  // A list is a 32-bit count followed by fixed-size entries. A service entry holds its channel
  // index at byte 0, its id at 2 and its type at 8; a channel entry holds its transport stream id
  // at 2. The index is not checked here, so callers compare it with the count first.
  const uint8_t* service(uint32_t i) const { return services_ + 4 + i * kModelListEntrySize; }
  const uint8_t* channel(uint32_t i) const { return channels_ + 4 + i * kModelListEntrySize; }

 private:
  const uint8_t* services_ = nullptr;
  const uint8_t* channels_ = nullptr;
};

void post(uint32_t type) {
  const int32_t q = O().queue;
  if (q <= 0) return;
  _event_t e;
  drtpfevent_initialize(&e, type, 0, 0, 0, 0, 0, 0, 0);
  if (pmo_msgq_write(q, &e) != 0) REC_ERR("failed to post 0x%08x to totTask", type);
}

bool system_time_updated() { return RecSchedAdaptor_GetSystemTimeUpdated() != 0; }

// Under the mutex.
void clear_locked() {
  Observer& o = O();
  o.cursorSource = 1;
  o.cursorIndex = 0;
  o.lastTsId = 0;
  // Slot wave - 1 receives the first television service of that wave; source 0 marks a wave
  // without one.
  for (uint8_t wave = 1; wave <= 3; ++wave) {
    Service& f = o.first[wave - 1];
    f = {0, 0};
    Lists l(wave);
    for (uint32_t i = 0; i < l.service_count(); ++i)
      if (l.service(i)[8] == kServiceTypeTv) {
        f = {wave, u16(l.service(i) + 2)};
        break;
      }
  }
}

// Under the mutex: the first services first, then the walk over the lists from the cursor.
bool next_service_locked(Service* out) {
  Observer& o = O();
  for (Service& f : o.first)
    if (f.source != 0) {
      *out = f;
      // Emptying the slot makes each first service come up once; later passes consist of the walk
      // alone.
      f = {0, 0};
      return true;
    }
  for (;;) {
    const uint8_t wave = o.cursorSource;
    {
      Lists l(wave);
      if (l.ok()) {
        // The walk starts at cursorIndex + 1, so entry 0 is not visited. With streams A, A, A, B,
        // A at entries 0 to 4 it takes 1, skips 2 as the same stream, then takes 3 and 4: only
        // neighbours are compared, so a stream can return within a pass.
        for (uint32_t i = o.cursorIndex + 1u; i < l.service_count(); ++i) {
          const uint8_t* s = l.service(i);
          const uint16_t ch = u16(s);
          if (s[8] != kServiceTypeTv || ch >= l.channel_count()) continue;
          const uint16_t ts = u16(l.channel(ch) + 2);
          if (ts == o.lastTsId) continue;
          o.cursorIndex = static_cast<uint16_t>(i);
          o.lastTsId = ts;
          *out = {wave, u16(s + 2)};
          return true;
        }
      }
    }
    // Index and stream id belong to one wave's lists and must not carry over into the next.
    o.cursorIndex = 0;
    o.lastTsId = 0;
    if (wave < 3) {
      o.cursorSource = static_cast<uint8_t>(wave + 1);
      continue;
    }
    o.cursorSource = 1;
    return false;
  }
}

// Entered without the mutex.
void finalise() {
  Observer& o = O();
  uint32_t timer = 0;
  {
    // Taking the id and zeroing it in one locked step keeps a second caller from cancelling the
    // same timer.
    std::lock_guard<std::mutex> l(o.mutex);
    timer = o.timerId;
    o.timerId = 0;
  }
  if (timer != 0) {
    REC_INFO("cancel timer for TOT observing");
    RecSchedAdaptor_CancelTimer(timer, kRecTimerWaitTotCancel, 0);
  }
  o.state = TOT_OBSERVER_FINALIZING;
  post(M_NOTIFY_INTERNAL_CANCEL_TOT_OBSERVING);
}

// Returns 0 with the state untouched when the date is known; otherwise the state becomes ready,
// which lock_tuner requires.
uint32_t ready() {
  std::lock_guard<std::mutex> l(O().mutex);
  if (system_time_updated()) return 0;
  O().state = TOT_OBSERVER_READY;
  return 1;
}

void lock_tuner() {
  Observer& o = O();
  std::unique_lock<std::mutex> l(o.mutex);
  // A next event may still be queued when a stop comes in; it ends here and no filter is started.
  if (o.state != TOT_OBSERVER_READY) {
    REC_INFO("TOT observing already idle or finalizing(%u), so do nothing", o.state.load());
    return;
  }
  Service s{};
  // At the end of a pass the cursor is back at its start: asking again begins the next pass.
  if (!next_service_locked(&s) && !next_service_locked(&s)) {
    // finalise locks the same non-recursive mutex, so it has to be free by now.
    l.unlock();
    REC_INFO("no more service to observe ...");
    finalise();
    return;
  }
  o.state = TOT_OBSERVER_RECEIVING;
  o.observed.push_back(s);
  REC_INFO("try StartTotFilter (source=%u, service_id=0x%04x)", s.source, s.serviceId);
  l.unlock();
  // Posted to the recorder's task without the mutex: that task takes it for the time-out.
  DRTPF_Model_Recorder_StartTotFilter(s.source, s.serviceId);
  const uint32_t id = RecSchedAdaptor_SetTimer(kTotObservingSeconds, kRecTimerWaitTot, 0, 0xFFFFFFFF);
  // The id is stored under the mutex because finalise reads and clears it there.
  l.lock();
  o.timerId = id;
}

void unlock_tuner() {
  Observer& o = O();
  std::unique_lock<std::mutex> l(o.mutex);
  if (o.state != TOT_OBSERVER_RECEIVING) {
    REC_INFO("TOT observing already stopped or stopping(%u), so do nothing", o.state.load());
    return;
  }
  o.state = TOT_OBSERVER_STOPPING;
  l.unlock();
  DRTPF_Model_Recorder_StopTotFilter();
  l.lock();
  // A stop meanwhile has the observer finishing: no next service then.
  if (o.state != TOT_OBSERVER_STOPPING) return;
  // Ready has to be set before the event is handled, since lock_tuner ignores it in any other
  // state.
  o.state = TOT_OBSERVER_READY;
  post(M_NOTIFY_INTERNAL_NEXT_TOT_OBSERVING);
}

void finalize_state() {
  Observer& o = O();
  std::lock_guard<std::mutex> l(o.mutex);
  if (o.state != TOT_OBSERVER_FINALIZING) REC_WARN("non expected state (%u)", o.state.load());
  o.state = TOT_OBSERVER_IDLE;
}

// Runs on the observer's thread for a stop as well as for a walk without a result. In the second
// case the date may still be unknown, and then no list load is requested.
void finish() {
  DRTPF_Model_Recorder_StopTotFilter();
  _pmo_datetime_t d{};
  pmo_time_to_datetime(pmo_time_getsystem(), &d);
  flight_record_printf("[rsrvList] (%4d/%02d/%02d %02d:%02d:%02d) ", d.year, d.month, d.day, d.hour, d.minute,
                       d.second);
  flight_record_printf("TOT監視が完了しました。\n");
  finalize_state();
  if (system_time_updated()) {
    REC_INFO("load rec reservation list");
    RecSchedAdaptor_RequestListLoad();
  }
  REC_INFO("M_NOTIFY_INTERNAL_CANCEL_TOT_OBSERVING received, so leave totTask");
}

// Finishing an observation does not end this loop; kQuit or a failed read does. taskExists
// therefore stays set until TotObserver_Shutdown, and a further start does nothing before that.
void run() {
  REC_INFO("enter totTask");
  for (;;) {
    _event_t e{};
    if (pmo_msgq_read(O().queue, &e) != 0) return;
    switch (e.header.type) {
      case M_NOTIFY_INTERNAL_START_TOT_OBSERVING:
        {
          std::lock_guard<std::mutex> l(O().mutex);
          // Read again at the start, so the first services come from the lists as they are now
          // rather than at initialisation.
          clear_locked();
        }
        if (ready() == 0) {
          REC_INFO("already system time updated! so leave totTask");
          break;
        }
        lock_tuner();
        break;
      case M_NOTIFY_INTERNAL_NEXT_TOT_OBSERVING:
        lock_tuner();
        break;
      case M_NOTIFY_INTERNAL_TOT_OBSERVING_TIMEOUT:
        unlock_tuner();
        break;
      case M_NOTIFY_INTERNAL_CANCEL_TOT_OBSERVING:
        finish();
        break;
      case kQuit:
        return;
      default:
        break;
    }
  }
}

bool any_service_list() {
  for (uint8_t wave = 1; wave <= 3; ++wave) {
    Lists l(wave);
    if (l.service_count() != 0) return true;
  }
  return false;
}

}  // namespace

void TotObserver_Initialize() {
  Observer& o = O();
  // Must come before the lock: the thread being joined may need the mutex to finish its current
  // event.
  if (o.taskExists) TotObserver_Shutdown();
  std::lock_guard<std::mutex> l(o.mutex);
  o.queue = pmo_msgq_create(kModelEventSize, kQueueSlots, "totTask");
  if (o.queue <= 0) {
    REC_ERR("failed to create totTask queue");
    o.queue = 0;
  }
  o.timerId = 0;
  o.state = TOT_OBSERVER_IDLE;
  o.observed.clear();
  clear_locked();
}

void TotObserver_TimerNotify(uint32_t type) {
  Observer& o = O();
  std::lock_guard<std::mutex> l(o.mutex);
  const uint32_t s = o.state;
  if (s == TOT_OBSERVER_IDLE || s == TOT_OBSERVER_FINALIZING) {
    REC_INFO("TOT observing already idle or finalizing(%u), so do nothing (type=%u)", s, type);
    return;
  }
  if (type == kRecTimerWaitTot) {
    // The timer has run out, so a later finalise has nothing to cancel.
    o.timerId = 0;
    post(M_NOTIFY_INTERNAL_TOT_OBSERVING_TIMEOUT);
  }
}

void TotObserver_Stop() {
  Observer& o = O();
  {
    std::lock_guard<std::mutex> l(o.mutex);
    const uint32_t s = o.state;
    if (s == TOT_OBSERVER_IDLE || s == TOT_OBSERVER_FINALIZING) {
      REC_INFO("TOT observing already idle or finalizing(%u), so do nothing", s);
      return;
    }
  }
  finalise();
}

void TotObserver_Shutdown() {
  Observer& o = O();
  if (!o.taskExists) return;
  // The caller must not hold the mutex, because join waits until the thread has handled its
  // current event and read kQuit.
  post(kQuit);
  if (o.task.joinable()) o.task.join();
  o.taskExists = false;
  o.state = TOT_OBSERVER_IDLE;
}

uint32_t TotObserver_AnyServiceList() { return any_service_list() ? 1 : 0; }

uint32_t TotObserver_IsActive() { return O().state.load() != TOT_OBSERVER_IDLE ? 1 : 0; }

uint32_t RecSchedAdaptor_StartTotObservingTask() {
  REC_INFO("RecSchedAdaptor_StartTotObservingTask");
  Observer& o = O();
  if (!any_service_list() || system_time_updated() || o.taskExists || o.queue <= 0) return 0;
  REC_INFO("サービスリストある");
  // The event waits in the queue until the thread exists. The thread needs this mutex for its
  // first step, so it cannot go on before taskExists is set.
  std::lock_guard<std::mutex> l(o.mutex);
  post(M_NOTIFY_INTERNAL_START_TOT_OBSERVING);
  o.task = std::thread(run);
  o.taskExists = true;
  return 0;
}

uint32_t RecSchedAdaptor_StopTotObservingTask() {
  TotObserver_Stop();
  return 0;
}

uint32_t tot_observer_state() { return O().state.load(); }

// Returns the full number of observations even when it exceeds capacity; a caller must limit its
// reading to the smaller of the two.
uint32_t tot_observer_observed(TotObservedService* out, uint32_t capacity) {
  std::lock_guard<std::mutex> l(O().mutex);
  const uint32_t n = static_cast<uint32_t>(O().observed.size());
  for (uint32_t i = 0; i < n && i < capacity; ++i) out[i] = {O().observed[i].source, O().observed[i].serviceId};
  return n;
}
