/*
 * Runs a fixed table of one-shot timers with waits in whole seconds, served by one task that wakes
 * about every 100 ms and calls the callback of each slot that is due. The expected order is
 * rec_timer_init, rec_timer_spawn, then rec_timer_stop to end the task; one mutex guards the
 * slots. On top sit a record that pairs a timer id with a transaction number, so a stale expiry
 * can be told from a current one, and a lock that lapses by itself. That record reaches timers
 * through an ops table, not by calling the functions here.
 */
#include "tuner-server/models/recorder/recScheduler/rec_timer.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "tuner-server/models/recorder/recScheduler/rec_log.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

struct Slot {
  uint32_t inUse;
  rec_timer_callback_t callback;
  void* argument;
  uint32_t type;
  uint32_t transactionId;
  _pmo_stopwatch_t stopwatch;
  uint32_t wait;
  uint32_t timerId;
};

struct Table {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  // Negative while no task runs. Init, spawn and stop test it without the mutex, so they must not
  // run at the same time as each other.
  int32_t taskId = -1;
  uint32_t nextId = kRecTimerFirstId;
  Slot slots[kRecTimerSlots]{};
};

Table s_table;
std::atomic<bool> s_stop{false};
std::atomic<uint64_t> s_passes{0};
// The task's 100 ms pause is a timed wait on this condition, so a stop wakes it at once
// (also on a test clock that stands still).
pthread_mutex_t s_stop_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_stop_cond = PTHREAD_COND_INITIALIZER;

// The flag is tested under the mutex that rec_timer_stop sets it under, so the broadcast cannot
// fall between test and wait. An early wake only brings the next pass forward, since expiry is
// judged by elapsed time.
void pause_100ms() {
  pthread_mutex_lock(&s_stop_mutex);
  if (!s_stop.load()) pmo_cond_wait_timed(&s_stop_cond, &s_stop_mutex, 100);
  pthread_mutex_unlock(&s_stop_mutex);
}

// Milliseconds since the slot's stopwatch started, in 64 bits.
int64_t elapsed_ms(const Slot& s) {
  uint64_t sec = 0, nsec = 0;
  pmo_osx_clock_gettime(&sec, &nsec);
  // The microsecond part may be negative, hence the signed casts: from 10 s 900000 us to 12 s
  // 100000 us gives 2000 - 800 = 1200 ms.
  return (static_cast<int64_t>(sec) - static_cast<int64_t>(s.stopwatch.startSec)) * 1000 +
         (static_cast<int64_t>(nsec / 1000) - static_cast<int64_t>(s.stopwatch.startUsec)) / 1000;
}

void free_slot(Slot& s) {
  pmo_stopwatch_stop(&s.stopwatch);
  s.inUse = 0;
  s.callback = nullptr;
  s.argument = nullptr;
  s.type = 0;
  s.transactionId = kRecTransactionNone;
  s.wait = 0;
  s.timerId = 0;
}

// The caller holds the table mutex. Id 0 marks a free slot and is never found.
Slot* find(uint32_t id) {
  if (id == 0) return nullptr;
  for (Slot& s : s_table.slots)
    if (s.inUse && s.timerId == id) return &s;
  return nullptr;
}

void timer_task(_pmo_taskinfo_t*) {
  while (!s_stop.load()) {
    pause_100ms();
    if (s_stop.load()) break;
    pthread_mutex_lock(&s_table.mutex);
    for (Slot& s : s_table.slots) {
      if (!s.inUse) continue;
      // Whole seconds are compared: at 1999 ms a 2-second timer still waits, and a wait of 0 is
      // due on the next pass.
      if (elapsed_ms(s) / 1000 < static_cast<int64_t>(s.wait)) continue;
      // The callback runs with the table mutex held, so it must not call back into the rec_timer
      // functions that take it, and a slow one delays the other timers. The slot is freed only
      // after it returns.
      if (s.callback) s.callback(s.argument, s.timerId, s.type, s.transactionId);
      free_slot(s);
    }
    pthread_mutex_unlock(&s_table.mutex);
    s_passes += 1;
  }
}

}  // namespace

void rec_timer_init() {
  if (s_table.taskId >= 0) return;  // the task runs: its table and condition stay
  pmo_cond_init(&s_stop_cond);
  pthread_mutex_lock(&s_table.mutex);
  s_table.nextId = kRecTimerFirstId;
  s_table.taskId = -1;
  for (Slot& s : s_table.slots) {
    std::memset(&s, 0, sizeof s);
    pmo_stopwatch_init(&s.stopwatch, 0x7FFFFFFF);
    s.transactionId = kRecTransactionNone;
  }
  pthread_mutex_unlock(&s_table.mutex);
}

int32_t rec_timer_spawn() {
  if (s_table.taskId >= 0) return 0;
  // Cleared before the task exists; a flag left over from an earlier stop would end the new task
  // at once.
  s_stop = false;
  const int32_t id = pmo_task_create("timer task", timer_task, PMO_TASK_STATE_RUNNING, 0, 1024,
                                     0, 0, 0, 0, 0, 0, 0, 0);
  if (id < 0) return id;
  s_table.taskId = id;
  return 0;
}

void rec_timer_stop() {
  if (s_table.taskId < 0) return;
  pthread_mutex_lock(&s_stop_mutex);
  s_stop = true;
  pthread_cond_broadcast(&s_stop_cond);
  pthread_mutex_unlock(&s_stop_mutex);
  // Joined with neither mutex held, because the task needs both to reach its exit. Running timers
  // stay in the table, and a later spawn without init serves them again.
  pmo_task_join(s_table.taskId);
  s_table.taskId = -1;
}

// Returns the new timer's id, or 0 when every slot is taken.
uint32_t rec_timer_set(rec_timer_callback_t callback, void* argument, uint32_t type,
                       uint32_t wait_seconds, uint32_t transaction_id) {
  pthread_mutex_lock(&s_table.mutex);
  uint32_t id = 0;
  for (Slot& s : s_table.slots) {
    if (s.inUse) continue;
    // The next id not held by a running timer: after a wrap, a long-running timer keeps its id
    // and a kill or modify of it must never reach a newer one. Ten slots against 513 ids, so
    // a free id is always found.
    do {
      id = s_table.nextId;
      s_table.nextId = id + 1 >= kRecTimerLastId + 1 ? kRecTimerFirstId : id + 1;
    } while (find(id) != nullptr);
    s.inUse = 1;
    if (callback) {
      s.callback = callback;
      s.argument = argument;
    }
    s.type = type;
    if (transaction_id != kRecTransactionNone) s.transactionId = transaction_id;
    s.wait = wait_seconds;
    s.timerId = id;
    pmo_stopwatch_start(&s.stopwatch);
    break;
  }
  pthread_mutex_unlock(&s_table.mutex);
  return id;
}

// Restarts the wait from now under the same id and transaction number. A null callback keeps the
// old callback and its argument.
uint32_t rec_timer_modify(uint32_t timer_id, rec_timer_callback_t callback, void* argument,
                          uint32_t type, uint32_t wait_seconds) {
  pthread_mutex_lock(&s_table.mutex);
  Slot* s = find(timer_id);
  if (s) {
    pmo_stopwatch_stop(&s->stopwatch);
    if (callback) {
      s->callback = callback;
      s->argument = argument;
    }
    s->type = type;
    s->wait = wait_seconds;
    pmo_stopwatch_start(&s->stopwatch);
  }
  pthread_mutex_unlock(&s_table.mutex);
  return s ? 0 : 0x80000001;
}

uint32_t rec_timer_kill(uint32_t timer_id) {
  pthread_mutex_lock(&s_table.mutex);
  Slot* s = find(timer_id);
  if (s) free_slot(*s);
  pthread_mutex_unlock(&s_table.mutex);
  return s ? 0 : 0x80000001;
}

int64_t rec_timer_remaining(uint32_t timer_id) {
  pthread_mutex_lock(&s_table.mutex);
  Slot* s = find(timer_id);
  // Started seconds count in full: a 5-second timer 1200 ms in reports 4. An unknown id gives -1.
  const int64_t r = s ? static_cast<int64_t>(s->wait) - elapsed_ms(*s) / 1000 : -1;
  pthread_mutex_unlock(&s_table.mutex);
  return r;
}

uint64_t rec_timer_passes() { return s_passes.load(); }

uint32_t rec_timer_count() {
  pthread_mutex_lock(&s_table.mutex);
  uint32_t n = 0;
  for (const Slot& s : s_table.slots) n += s.inUse ? 1 : 0;
  pthread_mutex_unlock(&s_table.mutex);
  return n;
}

void rec_timer_show() {
  pmo_printf("No. id  stat  user  remain  estimated time\n");
  pmo_printf("------------------------------------\n");
  pthread_mutex_lock(&s_table.mutex);
  for (uint32_t i = 0; i < kRecTimerSlots; ++i) {
    Slot& s = s_table.slots[i];
    if (!s.inUse) continue;
    const uint32_t st = pmo_stopwatch_ask(&s.stopwatch);
    const char* stat = st == PMO_STOPWATCH_RUNNING ? "RUN " : st == PMO_STOPWATCH_EXPIRED ? "TMUP" : "HALT";
    int64_t remain = static_cast<int64_t>(s.wait) - elapsed_ms(s) / 1000;
    if (remain < 0) remain = 0;
    _pmo_datetime_t dt{};
    pmo_time_to_datetime(pmo_time_getsystem() + remain, &dt);
    pmo_printf("%2d %03x  %s   %3lu  %6lu  (%4d/%02d/%02d %02d:%02d:%02d)\n", static_cast<int>(i),
               s.timerId, stat, static_cast<unsigned long>(s.type), static_cast<unsigned long>(remain),
               dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
  }
  pthread_mutex_unlock(&s_table.mutex);
}

void RecSchedulerTransaction_Initialize(RecSchedulerTransaction* counter, const RecSchedulerTimerOps* ops) {
  counter->nextId = 1;
  counter->ops = ops;
}

// Hands out 1 to 0xFFFF and then 1 again, so 0 is never issued. The counter has no lock of its
// own; callers must serialise.
uint32_t RecSchedulerTransaction_GetNewId(RecSchedulerTransaction* counter) {
  const uint32_t id = counter->nextId;
  counter->nextId = id >= 0xFFFF ? 1 : id + 1;
  return id;
}

void ManagedTimer_Initialize(ManagedTimer* timer) { ManagedTimer_Clear(timer); }
void ManagedTimer_Clear(ManagedTimer* timer) {
  timer->type = 0;
  timer->timerId = 0;
  timer->transactionId = kRecTransactionNone;
}
bool ManagedTimer_IsValid(const ManagedTimer* timer) { return timer->timerId != 0; }
// An expiry of a timer since cancelled or replaced carries an older number and fails here.
bool ManagedTimer_IsValidTransaction(const ManagedTimer* timer, uint32_t transaction_id) {
  return timer->transactionId == transaction_id;
}

// Overwrites the record without cancelling a timer it already holds, so cancel or change that one
// first. A failure leaves the record cleared.
uint32_t ManagedTimer_Set(ManagedTimer* timer, RecSchedulerTransaction* counter, uint32_t wait,
                          uint32_t type, int64_t context) {
  const uint32_t transaction = RecSchedulerTransaction_GetNewId(counter);
  const uint32_t id = counter->ops->SetTimer(wait, type, context, transaction);
  if (id == 0) {
    ManagedTimer_Clear(timer);
    return 0x80000004;
  }
  timer->type = type;
  timer->timerId = id;
  timer->transactionId = transaction;
  return 0;
}

// On failure the record stays as it was; on success the timer id and transaction number are kept.
uint32_t ManagedTimer_Change(ManagedTimer* timer, RecSchedulerTransaction* counter, uint32_t wait,
                             uint32_t type, int64_t context) {
  const uint32_t r = counter->ops->ChangeTimer(timer->timerId, wait, type, context);
  if (r == 0) timer->type = type;
  return r;
}

uint32_t ManagedTimer_Cancel(ManagedTimer* timer, RecSchedulerTransaction* counter, uint32_t type,
                             uint32_t wake_off) {
  counter->ops->CancelTimer(timer->timerId, type, wake_off);
  ManagedTimer_Clear(timer);
  return 0;
}

uint32_t TimedLock::Lock() {
  const int64_t now = pmo_time_getsystem();
  // The last second is included: taken at 100 with an expiry of 30, the lock is refused up to 130
  // and granted from 131, even if never released.
  if (locked_at_ != 0 && locked_at_ + expiry_ >= now) return 0xFFFFFFFF;
  locked_at_ = now;
  if (lock_id_ == 0xFFFFFFFF) lock_id_ = 0;
  lock_id_ += 1;
  return lock_id_;
}

bool TimedLock::IsLocked() const {
  return locked_at_ != 0 && locked_at_ + expiry_ >= pmo_time_getsystem();
}

bool TimedLock::UnLock(uint32_t lock_id) {
  if (locked_at_ == 0) return false;
  if (locked_at_ + expiry_ < pmo_time_getsystem()) return false;
  // A holder whose lock lapsed and was taken again has an older id, so it cannot release the new
  // holder's lock.
  if (lock_id != lock_id_) return false;
  locked_at_ = 0;
  return true;
}
