/*
 * Gives C callers threads, locks, conditions, a ring queue, an event queue and a guard on top of
 * POSIX threads, and a log file. Each object is a heap record with a tag, which calls check before
 * using the rest and disposal zeroes before freeing. Functions that create such an object clear
 * the caller's pointer first and set it only once the record is complete. The event queue is built
 * from the ring queue, single lock and condition found here, while the guard has a mutex of its
 * own and remembers its owner. Timed waits use monotonic deadlines, so their conditions must come
 * from init_monotonic_cond.
 */
#include "tv-app/shell/qy.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/foundation/paths.h"

struct QyThread_tag {
  int32_t tag;
  pthread_t thread;
  QyThreadStart start;
  void* user_data;
  int32_t state;  // 0 created, 1 running, 2 finished
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t result;
};

// Recursive mutexes and single locks share this record. Only the tag tells them apart, and lock_op
// and dispose_lock refuse one kind where the other is expected.
struct QyMutex_tag {
  int32_t tag;
  pthread_mutex_t mutex;
};

struct QyCondition_tag {
  int32_t tag;
  pthread_cond_t cond;
};

struct QyQueue_tag {
  int32_t tag;
  void** slots;
  int32_t read;
  int32_t write;
  int32_t count;
  int32_t capacity;
  int32_t modulus;  // capacity + 1: one slot always stays free
  // Declared with one slot; QyNewQueue allocates the others directly behind it.
  void* storage[1];
};

namespace {

constexpr int kEventCount = 10;

struct QyEvent {
  int a, b, c;
  int marker;  // 1 once the pool is made
};

}  // namespace

// The events live in pool, and the two rings hold only pointers to them. An event moves from
// free_events to pending when sent and back when fetched, both under lock, so neither ring can
// hold more than kEventCount.
struct QyEventQueue_tag {
  int32_t tag;
  QyQueue pending;
  QyQueue free_events;
  QyEvent* pool;
  QySingleLock lock;
  QyCondition cond;
};

struct QyGuard_tag {
  int32_t tag;
  const char* name;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Compared by every locker, changed by the owner and by the one that takes the mutex.
  std::atomic<pthread_t> owner;
};

namespace {

int32_t resources_or_platform(int err) {
  return err == EAGAIN || err == ENOMEM ? kQyErrNoResources : kQyErrPlatform;
}

// Conditions wait on the monotonic clock: a change of the wall clock moves no deadline.
int init_monotonic_cond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  int err = pthread_condattr_init(&attr);
  if (err) return err;
  err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (!err) err = pthread_cond_init(cond, &attr);
  // The attributes are needed only for the init call and are released on success and failure
  // alike.
  pthread_condattr_destroy(&attr);
  return err;
}

// A timed wait of ms on a monotonic condition: 0, kQyErrTimeout or kQyErrPlatform.
int32_t timed_wait(pthread_cond_t* cond, pthread_mutex_t* mutex, long ms);

// At 10.7 s a wait of 2500 ms first gives 12 s and 1200000000 ns, which the carry turns into 13 s
// and 200000000 ns. The remainder is below one second, so one carry is enough.
timespec deadline_after_ms(long ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// The caller must hold the mutex. It is released during the wait and held again on return, after a
// timeout too.
int32_t timed_wait(pthread_cond_t* cond, pthread_mutex_t* mutex, long ms) {
  const timespec deadline = deadline_after_ms(ms);
  const int err = pthread_cond_timedwait(cond, mutex, &deadline);
  if (err == ETIMEDOUT) return kQyErrTimeout;
  return err ? kQyErrPlatform : kQyOk;
}

bool is_thread(QyThread t) { return t && t->tag == kQyTagThread; }
bool is_single(QySingleLock m) { return m && m->tag == kQyTagSingleLock; }
bool is_cond(QyCondition c) { return c && c->tag == kQyTagCondition; }
bool is_queue(QyQueue q) { return q && q->tag == kQyTagQueue; }
bool is_event_queue(QyEventQueue q) { return q && q->tag == kQyTagEventQueue; }
bool is_guard(QyGuard g) { return g && g->tag == kQyTagGuard; }

// May be asked without holding the mutex: a thread's own id is stored only by that thread, so
// other threads' changes cannot make this true for the caller. An empty pthread_t stands for no
// owner.
bool owns(QyGuard g) { return pthread_equal(g->owner.load(), pthread_self()); }

void* thread_main(void* arg) {
  auto* t = static_cast<QyThread>(arg);
  if (!is_thread(t)) return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
  pthread_mutex_lock(&t->mutex);
  t->state = 1;
  pthread_mutex_unlock(&t->mutex);
  // The caller's function runs with the record's mutex released; the mutex covers only the changes
  // of state and result.
  const int32_t r = t->start(t, t->user_data);
  pthread_mutex_lock(&t->mutex);
  t->state = 2;
  t->result = r;
  pthread_cond_broadcast(&t->cond);
  pthread_mutex_unlock(&t->mutex);
  return reinterpret_cast<void*>(static_cast<intptr_t>(r));
}

// Builds both lock kinds; the tag and the pthread type passed in are the only difference.
int32_t new_lock(QyMutex* out, int32_t tag, int type) {
  if (!out) return kQyErrBadArgument;
  *out = nullptr;
  auto* m = static_cast<QyMutex>(calloc(1, sizeof(QyMutex_tag)));
  if (!m) return kQyErrNoResources;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0 || pthread_mutexattr_settype(&attr, type) != 0) {
    free(m);
    return kQyErrPlatform;
  }
  const int err = pthread_mutex_init(&m->mutex, &attr);
  // Done before err is examined, so the attributes are released whichever way the init went.
  const int destroyed = pthread_mutexattr_destroy(&attr);
  if (err) {
    free(m);
    return resources_or_platform(err);
  }
  if (destroyed) {
    pthread_mutex_destroy(&m->mutex);
    free(m);
    return kQyErrNoResources;
  }
  m->tag = tag;
  *out = m;
  return kQyOk;
}

int32_t lock_op(QyMutex m, int32_t tag, int (*op)(pthread_mutex_t*)) {
  if (!m || m->tag != tag) return kQyErrBadArgument;
  return op(&m->mutex) == 0 ? kQyOk : kQyErrPlatform;
}

int32_t dispose_lock(QyMutex m, int32_t tag) {
  if (!m || m->tag != tag) return kQyErrBadArgument;
  m->tag = 0;
  pthread_mutex_destroy(&m->mutex);
  free(m);
  return kQyOk;
}

// Returns the plain pthread error number, which the two scheduling calls hand on unchanged instead
// of a kQyErr code.
int32_t read_sched(QyThread t, int* policy, sched_param* param) {
  const int err = pthread_getschedparam(t->thread, policy, param);
  if (err) printf("pthread_getschedparam err = %d\n", err);
  return err;
}

int32_t set_sched(QyThread t, int policy, const sched_param& param) {
  const int err = pthread_setschedparam(t->thread, policy, &param);
  if (err) printf("pthread_setschedparam err = %d\n", err);
  return err;
}

}  // namespace

extern "C" {

int32_t QyMalloc(void** out, unsigned size) {
  if (!out) return kQyErrBadArgument;
  *out = malloc(size);
  return *out ? kQyOk : kQyErrNoResources;
}

int32_t QyRealloc(void** p, unsigned size) {
  if (!p) return kQyErrBadArgument;
  void* n = realloc(*p, size);
  // On failure the caller's pointer is left alone, and the old block is still valid and still the
  // caller's to free.
  if (!n) return kQyErrNoResources;
  *p = n;
  return kQyOk;
}

int32_t QyFree(void* p) {
  // Unlike free(), a null pointer is reported as an error.
  if (!p) return kQyErrBadArgument;
  free(p);
  return kQyOk;
}

int32_t QyNewThread(QyThread* out, QyThreadStart start, void* user_data) {
  if (!out) return kQyErrBadArgument;
  *out = nullptr;
  if (!start) return kQyErrBadArgument;
  auto* t = static_cast<QyThread>(calloc(1, sizeof(QyThread_tag)));
  if (!t) return kQyErrNoResources;
  // The tag, start and user_data must be in place before pthread_create, because the new thread
  // may read them at once.
  t->tag = kQyTagThread;
  t->start = start;
  t->user_data = user_data;
  int err = pthread_mutex_init(&t->mutex, nullptr);
  if (err) {
    free(t);
    return resources_or_platform(err);
  }
  err = pthread_cond_init(&t->cond, nullptr);
  if (err) {
    pthread_mutex_destroy(&t->mutex);
    free(t);
    return resources_or_platform(err);
  }
  // Joinable: QyDisposeThread joins it, so the record outlives every use the thread makes.
  err = pthread_create(&t->thread, nullptr, thread_main, t);
  if (err) {
    pthread_cond_destroy(&t->cond);
    pthread_mutex_destroy(&t->mutex);
    free(t);
    return resources_or_platform(err);
  }
  *out = t;
  return kQyOk;
}

// Blocks until the thread's function has returned, so the caller must first make sure that it will
// end. The handle is invalid afterwards.
int32_t QyDisposeThread(QyThread t) {
  if (!is_thread(t)) return kQyErrBadArgument;
  pthread_join(t->thread, nullptr);
  t->tag = 0;
  pthread_cond_destroy(&t->cond);
  pthread_mutex_destroy(&t->mutex);
  free(t);
  return kQyOk;
}

int32_t QySetPolicyThread(QyThread t, int policy) {
  if (!is_thread(t)) return kQyErrBadArgument;
  int current = 0;
  sched_param param{};
  if (int err = read_sched(t, &current, &param)) return err;
  // An unchanged policy needs no call; otherwise the priority just read is kept with the new
  // policy.
  if (current == policy) return kQyOk;
  return set_sched(t, policy, param);
}

int32_t QySetPriorityThread(QyThread t, int priority) {
  if (!is_thread(t)) return kQyErrBadArgument;
  int policy = 0;
  sched_param param{};
  if (int err = read_sched(t, &policy, &param)) return err;
  // -1 asks for the highest priority that the thread's present policy allows.
  param.sched_priority = priority == -1 ? sched_get_priority_max(policy) : priority;
  return set_sched(t, policy, param);
}

int32_t QySleepMilliSec(int ms) {
  if (ms < 0) return kQyErrBadArgument;
  usleep(static_cast<useconds_t>(ms) * 1000);
  return kQyOk;
}

// Recursive: the holder may lock again and must unlock as many times.
int32_t QyNewMutex(QyMutex* out) { return new_lock(out, kQyTagMutex, PTHREAD_MUTEX_RECURSIVE); }
int32_t QyDisposeMutex(QyMutex m) { return dispose_lock(m, kQyTagMutex); }
int32_t QyMutexLock(QyMutex m) { return lock_op(m, kQyTagMutex, pthread_mutex_lock); }
int32_t QyMutexUnlock(QyMutex m) { return lock_op(m, kQyTagMutex, pthread_mutex_unlock); }
// Not recursive: a holder that locks again blocks itself for good.
int32_t QyNewSingleLock(QySingleLock* out) { return new_lock(out, kQyTagSingleLock, PTHREAD_MUTEX_NORMAL); }
int32_t QyDisposeSingleLock(QySingleLock m) { return dispose_lock(m, kQyTagSingleLock); }
int32_t QySingleLockLock(QySingleLock m) { return lock_op(m, kQyTagSingleLock, pthread_mutex_lock); }
int32_t QySingleLockUnlock(QySingleLock m) { return lock_op(m, kQyTagSingleLock, pthread_mutex_unlock); }

int32_t QyNewCondition(QyCondition* out) {
  if (!out) return kQyErrBadArgument;
  *out = nullptr;
  auto* c = static_cast<QyCondition>(calloc(1, sizeof(QyCondition_tag)));
  if (!c) return kQyErrNoResources;
  if (int err = init_monotonic_cond(&c->cond)) {
    free(c);
    return err == ENOMEM ? kQyErrNoResources : kQyErrPlatform;
  }
  c->tag = kQyTagCondition;
  *out = c;
  return kQyOk;
}

int32_t QyDisposeCondition(QyCondition c) {
  if (!is_cond(c)) return kQyErrBadArgument;
  c->tag = 0;
  pthread_cond_destroy(&c->cond);
  free(c);
  return kQyOk;
}

// The caller must hold the lock, which is released while waiting and held again on return. A wait
// can end without a notification, so the caller has to test its own state again. A recursive
// QyMutex is refused by the tag check.
int32_t QyConditionWait(QyCondition c, QySingleLock lock) {
  if (!is_cond(c) || !is_single(lock)) return kQyErrBadArgument;
  const int err = pthread_cond_wait(&c->cond, &lock->mutex);
  if (err == EINVAL) return kQyErrBadArgument;
  return err ? kQyErrPlatform : kQyOk;
}

int32_t QyConditionWaitDuration(QyCondition c, QySingleLock lock, int ms) {
  if (!is_cond(c) || !is_single(lock) || ms < 0) return kQyErrBadArgument;
  return timed_wait(&c->cond, &lock->mutex, ms);
}

int32_t QyConditionNotify(QyCondition c) {
  if (!is_cond(c)) return kQyErrBadArgument;
  return pthread_cond_signal(&c->cond) == 0 ? kQyOk : kQyErrPlatform;
}

int32_t QyConditionNotifyAll(QyCondition c) {
  if (!is_cond(c)) return kQyErrBadArgument;
  return pthread_cond_broadcast(&c->cond) == 0 ? kQyOk : kQyErrPlatform;
}

int32_t QyNewQueue(QyQueue* out, int capacity) {
  if (!out) return kQyErrBadArgument;
  *out = nullptr;
  if (capacity <= 0) return kQyErrBadArgument;
  // The record ends in capacity + 1 slots.
  auto* q = static_cast<QyQueue>(
      calloc(1, sizeof(QyQueue_tag) + sizeof(void*) * static_cast<size_t>(capacity)));
  if (!q) return kQyErrNoResources;
  q->tag = kQyTagQueue;
  // The slots are part of the record itself, so a single free() releases both.
  q->slots = q->storage;
  q->capacity = capacity;
  q->modulus = capacity + 1;
  *out = q;
  return kQyOk;
}

int32_t QyDisposeQueue(QyQueue q) {
  if (!is_queue(q)) return kQyErrBadArgument;
  q->tag = 0;
  free(q);
  return kQyOk;
}

// A bad handle also gives 0 and looks the same as an empty queue.
int32_t QyQueueGetNumElem(QyQueue q) { return is_queue(q) ? q->count : 0; }

// Does no locking of its own; callers on several threads must bring a lock, as the event queue
// does.
int32_t QyQueueAddElem(QyQueue q, void* element) {
  if (!is_queue(q)) return kQyErrBadArgument;
  // With capacity 3 the modulus is 4: after three adds write is 3 and the next index is 0, equal
  // to read, so a fourth is refused. Using that slot would make the indexes equal, which means
  // empty.
  const int32_t next = (q->write + 1) % q->modulus;
  if (next == q->read) return kQyErrQueueFull;
  q->slots[q->write] = element;
  q->write = next;
  ++q->count;
  return kQyOk;
}

int32_t QyQueueGetElem(QyQueue q, void** element) {
  if (!is_queue(q) || !element) return kQyErrBadArgument;
  if (q->read == q->write) return kQyErrQueueEmpty;
  *element = q->slots[q->read];
  q->read = (q->read + 1) % q->modulus;
  --q->count;
  return kQyOk;
}

// Forgets the elements without freeing them; what they point to remains the caller's.
int32_t QyQueueClear(QyQueue q) {
  if (!is_queue(q)) return kQyErrBadArgument;
  q->read = q->write = q->count = 0;
  return kQyOk;
}

int32_t QyNewEventQueue(QyEventQueue* out) {
  if (!out) return kQyErrBadArgument;
  *out = nullptr;
  // Zeroed memory matters here: the clean-up below tells by null pointers which parts were made.
  auto* q = static_cast<QyEventQueue>(calloc(1, sizeof(QyEventQueue_tag)));
  if (!q) return kQyErrNoResources;
  int32_t r = QyNewQueue(&q->pending, kEventCount);
  if (r == kQyOk) r = QyNewQueue(&q->free_events, kEventCount);
  if (r == kQyOk) {
    q->pool = static_cast<QyEvent*>(calloc(kEventCount, sizeof(QyEvent)));
    if (!q->pool) r = kQyErrNoResources;
  }
  if (r == kQyOk) {
    for (int i = 0; i < kEventCount; ++i) {
      q->pool[i].marker = 1;
      QyQueueAddElem(q->free_events, &q->pool[i]);
    }
    r = QyNewSingleLock(&q->lock);
  }
  if (r == kQyOk) r = QyNewCondition(&q->cond);
  // The condition is made last, so on any failure there is none to dispose of.
  if (r != kQyOk) {
    if (q->lock) QyDisposeSingleLock(q->lock);
    free(q->pool);
    if (q->free_events) QyDisposeQueue(q->free_events);
    if (q->pending) QyDisposeQueue(q->pending);
    free(q);
    return r;
  }
  q->tag = kQyTagEventQueue;
  *out = q;
  return kQyOk;
}

// Does not wait for room: with all ten events pending it returns kQyErrNoFreeEvent.
int32_t QySendEvent(QyEventQueue q, int a, int b, int c) {
  if (!is_event_queue(q)) return kQyErrBadArgument;
  QySingleLockLock(q->lock);
  void* slot = nullptr;
  int32_t r = QyQueueGetElem(q->free_events, &slot);
  if (r != kQyOk) {
    QySingleLockUnlock(q->lock);
    return kQyErrNoFreeEvent;
  }
  auto* e = static_cast<QyEvent*>(slot);
  e->a = a;
  e->b = b;
  e->c = c;
  // Must be read before the add, after which the count is no longer 0.
  const bool was_empty = QyQueueGetNumElem(q->pending) == 0;
  r = QyQueueAddElem(q->pending, e);
  if (r == kQyOk && was_empty) r = q->cond ? QyConditionNotify(q->cond) : kQyErrBadArgument;
  QySingleLockUnlock(q->lock);
  return r;
}

// Only a is required; b and c may be null. A wait of 0 polls, QY_WAIT_FOREVER waits without limit,
// and other positive values are milliseconds.
int32_t QyGetEvent(QyEventQueue q, int* a, int* b, int* c, int wait) {
  if (!is_event_queue(q) || !a || wait < 0) return kQyErrBadArgument;
  QySingleLockLock(q->lock);
  int32_t r = kQyOk;
  if (QyQueueGetNumElem(q->pending) == 0) {
    if (wait == 0) {
      r = kQyErrNoEvent;
    } else if (wait == QY_WAIT_FOREVER) {
      while (r == kQyOk && QyQueueGetNumElem(q->pending) == 0) r = QyConditionWait(q->cond, q->lock);
    } else {
      r = QyConditionWaitDuration(q->cond, q->lock, wait);
    }
  }
  // After a timeout or an empty poll the caller's variables are left untouched.
  if (r == kQyOk) {
    void* slot = nullptr;
    r = QyQueueGetElem(q->pending, &slot);
    if (r == kQyOk) {
      auto* e = static_cast<QyEvent*>(slot);
      *a = e->a;
      if (b) *b = e->b;
      if (c) *c = e->c;
      // Given back only after the values are copied out, since the next sender may overwrite the
      // event.
      QyQueueAddElem(q->free_events, e);
    }
  }
  QySingleLockUnlock(q->lock);
  return r;
}

// Events still pending are dropped.
int32_t QyDisposeEventQueue(QyEventQueue q) {
  if (!is_event_queue(q)) return kQyErrBadArgument;
  QySingleLockLock(q->lock);
  q->tag = 0;
  QyQueueClear(q->free_events);
  QyQueueClear(q->pending);
  QyDisposeQueue(q->free_events);
  QyDisposeQueue(q->pending);
  free(q->pool);
  // The lock has to be released before it is disposed of, because destroying a locked mutex is
  // undefined.
  QySingleLockUnlock(q->lock);
  QyDisposeSingleLock(q->lock);
  QyDisposeCondition(q->cond);
  free(q);
  return kQyOk;
}

int32_t QyGuardCreate(QyGuard* out, const char* name) {
  if (!out) return kQyErrBadArgument;
  *out = nullptr;
  void* memory = calloc(1, sizeof(QyGuard_tag));
  if (!memory) return kQyErrNoResources;
  // Placement new starts the life of the atomic owner in the raw memory; QyGuardDestroy ends it
  // with an explicit destructor call before free().
  auto* g = new (memory) QyGuard_tag{};
  if (pthread_mutex_init(&g->mutex, nullptr) != 0) {
    free(memory);
    return kQyErrNoResources;
  }
  if (init_monotonic_cond(&g->cond) != 0) {
    pthread_mutex_destroy(&g->mutex);
    free(memory);
    return kQyErrNoResources;
  }
  g->tag = kQyTagGuard;
  // Only the pointer is kept, so the text must live as long as the guard.
  g->name = name;
  g->owner.store(pthread_t{});
  *out = g;
  return kQyOk;
}

int32_t QyGuardDestroy(QyGuard g) {
  if (!is_guard(g)) return kQyErrBadArgument;
  g->tag = 0;
  pthread_cond_destroy(&g->cond);
  pthread_mutex_destroy(&g->mutex);
  g->~QyGuard_tag();
  free(g);
  return kQyOk;
}

// Returns 1 when this call took the guard and 0 when the thread already had it. No depth is
// counted: if an inner call that got 0 also unlocks, the outer holder loses the guard. Unlock only
// after a 1.
int32_t QyGuardLock(QyGuard g) {
  if (!is_guard(g)) return kQyErrBadArgument;
  if (owns(g)) return 0;
  pthread_mutex_lock(&g->mutex);
  g->owner.store(pthread_self());
  return 1;
}

int32_t QyGuardUnlock(QyGuard g) {
  if (!is_guard(g)) return kQyErrBadArgument;
  if (!owns(g)) return kQyOk;
  // Cleared while the mutex is still held; after the unlock it could wipe out the id of the next
  // owner.
  g->owner.store(pthread_t{});
  pthread_mutex_unlock(&g->mutex);
  return kQyOk;
}

// The took flag plays the part of QyGuardLock's 1: only a caller that finds it set should unlock.
int32_t QyGuardTryLock(QyGuard g, int* took) {
  if (!is_guard(g) || !took) return kQyErrBadArgument;
  *took = 0;
  if (owns(g)) return kQyOk;  // already ours: nothing more taken
  if (pthread_mutex_trylock(&g->mutex) != 0) return kQyErrGuardBusy;
  g->owner.store(pthread_self());
  *took = 1;
  return kQyOk;
}

int32_t QyGuardWait(QyGuard g) {
  if (!is_guard(g)) return kQyErrBadArgument;
  if (!owns(g)) return kQyErrNotOwner;
  // The wait gives the mutex up, so ownership is cleared first and set again once the wait has
  // taken the mutex back. Without this, the thread that locks meanwhile could have its id
  // overwritten.
  g->owner.store(pthread_t{});
  pthread_cond_wait(&g->cond, &g->mutex);
  g->owner.store(pthread_self());
  return kQyOk;
}

int32_t QyGuardWaitMilliSec(QyGuard g, int ms) {
  if (!is_guard(g) || ms < 0) return kQyErrBadArgument;
  if (!owns(g)) return kQyErrNotOwner;
  g->owner.store(pthread_t{});
  const int32_t r = timed_wait(&g->cond, &g->mutex, ms);
  // Also needed after a timeout, because the mutex is held again then too.
  g->owner.store(pthread_self());
  return r;
}

// The caller need not own the guard to notify.
int32_t QyGuardNotify(QyGuard g) {
  if (!is_guard(g)) return kQyErrBadArgument;
  return pthread_cond_signal(&g->cond) == 0 ? kQyOk : kQyErrPlatform;
}

int32_t QyGuardNotifyAll(QyGuard g) {
  if (!is_guard(g)) return kQyErrBadArgument;
  pthread_cond_broadcast(&g->cond);
  return kQyOk;
}

}  // extern "C"

namespace {

bool g_log_initialised = false;
pthread_mutex_t debugLock__ = PTHREAD_MUTEX_INITIALIZER;
char debugLine__[256];
FILE* g_log_file = nullptr;

// An empty home path falls back to the data directory; the log folder is requested with mode 0700,
// for the owner only.
std::string base_log_path() {
  std::string home = quarn::paths::quarn_home();
  if (home.empty()) home = quarn::paths::data_dir();
  const std::string dir = quarn::paths::join(home, "logs");
  quarn::paths::make_dirs(dir, 0700);
  return quarn::paths::join(dir, "QvxyLog.txt");
}

}  // namespace

extern "C" {

// A repeated call returns 1 as a mere non-null mark, so the result must not be used as a file.
void* QyBaseLogInitialize__(void) {
  if (g_log_initialised) return reinterpret_cast<void*>(1);
  // Set before the open, so a failed open is not tried again on each message; messages are dropped
  // until a finalize resets the flag.
  g_log_initialised = true;
  // Mode "w" empties the log of an earlier run.
  g_log_file = fopen(base_log_path().c_str(), "w");
  return g_log_file;
}

// A later print opens the log again and so empties it.
void QyBaseLogFinalize__(void) {
  if (!g_log_initialised) return;
  g_log_initialised = false;
  if (g_log_file) fclose(g_log_file);
  g_log_file = nullptr;
}

void QyBaseLogPrint__(const char* format, ...) {
  // Held to the end, since all threads format into the one static debugLine__.
  pthread_mutex_lock(&debugLock__);
  if (!g_log_initialised) QyBaseLogInitialize__();
  if (g_log_file && format) {
    time_t now = time(nullptr);
    char stamp[32] = {0};
    ctime_r(&now, stamp);
    // ctime_r ends its text with a newline, which would split the stamp from the message.
    stamp[strcspn(stamp, "\n")] = '\0';
    va_list args;
    va_start(args, format);
    // Longer messages are cut at 254 characters.
    vsnprintf(debugLine__, 255, format, args);
    va_end(args);
    // No newline is added, so the caller's format must end with one.
    fprintf(g_log_file, "[%s]\t%s", stamp, debugLine__);
    // Flushed for each message, so that lines already written survive a crash of the process.
    fflush(g_log_file);
  }
  pthread_mutex_unlock(&debugLock__);
}

}  // extern "C"
