/*
 * Builds restartable, interruptible threads, time-limited mutex locks, first-come semaphores and
 * events on pthreads. A thread handle goes from Start through thread_internal_run to Join, and
 * `started` and `finished`, both under its mutex, tell the two sides where they stand. Semaphore
 * waiters queue with a condition variable each, so a release wakes just the one at the front. A
 * wait on one event sleeps on that event's condition; a wait on several hangs one MultiWaiter into
 * the events' watcher lists for Set to wake. Set takes an event's mutex first and a waiter's
 * second, so WaitMultiple never holds its waiter's mutex while it locks an event.
 */
#include "platform/threads/qvxdsl_thread.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

namespace {

// Absolute wall-clock time for pthread_cond_timedwait on conditions made with default attributes,
// which measure against CLOCK_REALTIME. The carry keeps tv_nsec below one second, as the call
// requires: 1500 ms added to 10 s and 700000000 ns gives 11 s and 1200000000 ns, which becomes 12
// s and 200000000 ns.
timespec deadline_after(int ms) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ms < 0) ms = 0;
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// When a signal cuts the sleep short, nanosleep writes the remaining time back into ts, so the
// loop sleeps just the rest.
void sleep_one_ms() {
  timespec ts{0, 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

struct QVXDSL_THREAD_t {
  pthread_t thread;
  // True from a successful Start until pthread_join has succeeded. A thread whose entry has
  // returned but which nobody joined therefore still makes Start answer -1.
  bool hasThread = false;
  QVXDSL_THREAD_ENTRY entry = nullptr;
  void* argument = nullptr;
  pthread_mutex_t mutex;
  pthread_cond_t finishedCond;
  pthread_cond_t interruptCond;
  // A flag, not a count: two interrupts before one Wait release that Wait once.
  int interrupted = 0;
  char* name = nullptr;
  // Cleared by Join (or a failed Start), not by the entry returning; Wait uses it to notice that a
  // Join is under way.
  int started = 0;
  // Begins as 1 because no entry is running yet.
  int finished = 1;
};

struct QVXDSL_MUTEX_t {
  pthread_mutex_t mutex;
};

struct QVXDSL_RECURSIVE_MUTEX_t {
  pthread_mutex_t mutex;
};

namespace {

// One blocked semaphore call. Its own condition lets a release wake exactly this thread; it is
// linked and unlinked under the semaphore's mutex.
struct Waiter {
  pthread_cond_t cond;
  Waiter* next = nullptr;
};

}  // namespace

struct QVXDSL_SEMAPHORE_t {
  pthread_mutex_t mutex;
  Waiter* head = nullptr;
  Waiter* tail = nullptr;
  int initial = 0;
  int count = 0;
};

namespace {

// One thread in QVXDSL_EVENT_WaitMultiple: Set on any of its events counts up `wakes` and
// signals `cond`, so the waiter sleeps until something changed instead of polling.
struct MultiWaiter {
  pthread_mutex_t mutex;
  pthread_cond_t cond;  // on CLOCK_MONOTONIC
  // Only ever grows during a wait, so comparing it with an earlier reading shows whether a Set
  // came in between.
  uint64_t wakes = 0;
};

// A MultiWaiter's entry in one event's list of watchers.
struct Watch {
  MultiWaiter* waiter = nullptr;
  Watch* prev = nullptr;
  Watch* next = nullptr;
};

}  // namespace

struct QVXDSL_EVENT_t {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int manualReset = 0;
  int signalled = 0;
  Watch* watchers = nullptr;  // under mutex
};

namespace {

// Runs on the new thread. The entry is called without the mutex held, so it may use Wait and the
// other calls on its own handle; `finished` is then published under the mutex for Join.
void* thread_internal_run(void* p) {
  auto* h = static_cast<QVXDSL_THREAD_t*>(p);
  void* result = h->entry(h->argument);
  pthread_mutex_lock(&h->mutex);
  h->finished = 1;
  pthread_cond_broadcast(&h->finishedCond);
  pthread_mutex_unlock(&h->mutex);
  return result;
}

}  // namespace

extern "C" {

QVXDSL_THREAD QVXDSL_THREAD_CreateHandle(QVXDSL_THREAD_ENTRY entry, void* argument) {
  auto* h = new (std::nothrow) QVXDSL_THREAD_t;
  if (!h) return nullptr;
  h->entry = entry;
  h->argument = argument;
  if (pthread_mutex_init(&h->mutex, nullptr) != 0) {
    delete h;
    return nullptr;
  }
  if (pthread_cond_init(&h->finishedCond, nullptr) != 0) {
    pthread_mutex_destroy(&h->mutex);
    delete h;
    return nullptr;
  }
  if (pthread_cond_init(&h->interruptCond, nullptr) != 0) {
    pthread_cond_destroy(&h->finishedCond);
    pthread_mutex_destroy(&h->mutex);
    delete h;
    return nullptr;
  }
  return h;
}

int QVXDSL_THREAD_Start(QVXDSL_THREAD h) {
  if (!h || !h->entry) return -1;
  pthread_mutex_lock(&h->mutex);
  if (h->hasThread || h->started) {
    pthread_mutex_unlock(&h->mutex);
    return -1;
  }
  // Both flags are set before the thread exists, since its entry may call Wait at once and would
  // return immediately if `started` were still 0. The mutex stays held over pthread_create, so
  // Join cannot read `thread` before it has been written.
  h->started = 1;
  h->finished = 0;
  int err = pthread_create(&h->thread, nullptr, thread_internal_run, h);
  if (err != 0) {
    h->started = 0;
    h->finished = 1;
    pthread_mutex_unlock(&h->mutex);
    return -err;
  }
  h->hasThread = true;
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

// Asks a thread blocked in Wait to come out, waits for its entry to return and then reaps it. An
// entry that loops needs its own stop flag, set beforehand, as only Wait reacts to `started`.
// Calling this from the handle's own thread would block forever, because `finished` is set only
// after the entry returns.
int QVXDSL_THREAD_Join(QVXDSL_THREAD h) {
  if (!h) return -1;
  pthread_mutex_lock(&h->mutex);
  if (!h->hasThread) {
    h->started = 0;
    pthread_mutex_unlock(&h->mutex);
    return 0;
  }
  h->started = 0;
  // A thread blocked in its own Wait sees that it is no longer started and returns.
  pthread_cond_broadcast(&h->interruptCond);
  while (!h->finished) pthread_cond_wait(&h->finishedCond, &h->mutex);
  pthread_t thread = h->thread;
  pthread_mutex_unlock(&h->mutex);
  // `finished` says only that the entry has returned; pthread_join waits for the thread itself to
  // exit and releases its resources. The entry's result is dropped.
  if (pthread_join(thread, nullptr) != 0) return -1;
  pthread_mutex_lock(&h->mutex);
  h->hasThread = false;
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

int QVXDSL_THREAD_Close(QVXDSL_THREAD h) { return QVXDSL_THREAD_Join(h) == 0 ? 0 : -1; }

void QVXDSL_THREAD_DestroyHandle(QVXDSL_THREAD h) {
  if (!h) return;
  QVXDSL_THREAD_Join(h);
  pthread_cond_destroy(&h->interruptCond);
  pthread_cond_destroy(&h->finishedCond);
  pthread_mutex_destroy(&h->mutex);
  free(h->name);
  delete h;
}

// The loop guards against spurious wake-ups. Both ways out give 0 and clear the flag, so the
// caller cannot tell an interrupt from a Join by the result.
int QVXDSL_THREAD_Wait(QVXDSL_THREAD h) {
  if (!h) return -1;
  pthread_mutex_lock(&h->mutex);
  while (h->started && !h->interrupted) pthread_cond_wait(&h->interruptCond, &h->mutex);
  h->interrupted = 0;
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

// An interrupt sent while the thread is busy stays pending for its next Wait; one sent to a handle
// that is not started is ignored, still with result 0.
int QVXDSL_THREAD_Interrupt(QVXDSL_THREAD h) {
  if (!h) return -1;
  pthread_mutex_lock(&h->mutex);
  if (h->started) {
    h->interrupted = 1;
    pthread_cond_broadcast(&h->interruptCond);
  }
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

// Start leaves the flag as it is, so an interrupt still pending from an earlier run would end the
// first Wait of the next one unless it is dropped here.
int QVXDSL_THREAD_ResetInterrupted(QVXDSL_THREAD h) {
  if (!h) return -1;
  pthread_mutex_lock(&h->mutex);
  h->interrupted = 0;
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

// The copy is made before the old name is freed, so running out of memory leaves the old name in
// place. A null name clears it.
int QVXDSL_THREAD_SetName(QVXDSL_THREAD h, const char* name) {
  if (!h) return -1;
  char* copy = nullptr;
  if (name) {
    copy = strdup(name);
    if (!copy) return -1;
  }
  pthread_mutex_lock(&h->mutex);
  free(h->name);
  h->name = copy;
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

// `check` runs with the handle's mutex held, so it must not call back into functions on the same
// handle.
int QVXDSL_THREAD_CheckThreadFunction(QVXDSL_THREAD h, int (*check)(QVXDSL_THREAD_ENTRY entry), int* out) {
  if (!h || !out || !check) return -1;
  pthread_mutex_lock(&h->mutex);
  *out = check(h->entry);
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

int QVXDSL_THREAD_GetThreadHandle(QVXDSL_THREAD h, pthread_t* out) {
  if (!h || !out) return -1;
  pthread_mutex_lock(&h->mutex);
  if (h->hasThread)
    *out = h->thread;
  else
    memset(out, 0, sizeof *out);
  pthread_mutex_unlock(&h->mutex);
  return 0;
}

QVXDSL_MUTEX QVXDSL_MUTEX_Create(void) {
  auto* m = new (std::nothrow) QVXDSL_MUTEX_t;
  if (!m) return nullptr;
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

void QVXDSL_MUTEX_Lock(QVXDSL_MUTEX m) {
  if (m) pthread_mutex_lock(&m->mutex);
}

int QVXDSL_MUTEX_Unlock(QVXDSL_MUTEX m) { return m ? pthread_mutex_unlock(&m->mutex) : 0; }

namespace {

// Polls with trylock. With ms = 5 there are six tries and five sleeps before -1; with ms = 0 or
// below there is one try and no sleep. The real time can exceed ms, since each sleep lasts at
// least 1 ms.
int lock_timelimit(pthread_mutex_t* mutex, int ms) {
  for (int tries = 0;; ++tries) {
    int err = pthread_mutex_trylock(mutex);
    if (err == 0) return 0;
    if (err != EBUSY) return -2;
    if (tries >= ms) return -1;
    sleep_one_ms();
  }
}

}  // namespace

int QVXDSL_MUTEX_LockTimelimit(QVXDSL_MUTEX m, int ms) { return m ? lock_timelimit(&m->mutex, ms) : -3; }

void QVXDSL_MUTEX_Delete(QVXDSL_MUTEX m) {
  if (!m) return;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}

QVXDSL_RECURSIVE_MUTEX QVXDSL_RECURSIVE_MUTEX_Create(void) {
  auto* m = new (std::nothrow) QVXDSL_RECURSIVE_MUTEX_t;
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With this type the owner may lock again, and the mutex is free once Unlock has been called as
  // often as Lock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int err = pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (err != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

void QVXDSL_RECURSIVE_MUTEX_Lock(QVXDSL_RECURSIVE_MUTEX m) {
  if (m) pthread_mutex_lock(&m->mutex);
}

int QVXDSL_RECURSIVE_MUTEX_Unlock(QVXDSL_RECURSIVE_MUTEX m) { return m ? pthread_mutex_unlock(&m->mutex) : 0; }

int QVXDSL_RECURSIVE_MUTEX_LockTimelimit(QVXDSL_RECURSIVE_MUTEX m, int ms) {
  return m ? lock_timelimit(&m->mutex, ms) : -3;
}

void QVXDSL_RECURSIVE_MUTEX_Delete(QVXDSL_RECURSIVE_MUTEX m) {
  if (!m) return;
  pthread_mutex_destroy(&m->mutex);
  delete m;
}

QVXDSL_SEMAPHORE QVXDSL_SEMAPHORE_Create(int initial) {
  if (initial < 0) return nullptr;
  auto* s = new (std::nothrow) QVXDSL_SEMAPHORE_t;
  if (!s) return nullptr;
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
    delete s;
    return nullptr;
  }
  s->initial = initial;
  s->count = initial;
  return s;
}

namespace {

// Takes the waiter out of the queue wherever it stands, correcting the tail.
void unlink_waiter(QVXDSL_SEMAPHORE_t* s, Waiter* w) {
  Waiter* prev = nullptr;
  for (Waiter* it = s->head; it; prev = it, it = it->next) {
    if (it != w) continue;
    if (prev)
      prev->next = it->next;
    else
      s->head = it->next;
    // If the last waiter leaves, the tail moves back to its predecessor, or to null when the queue
    // is now empty; the next arrival is appended through it.
    if (s->tail == it) s->tail = prev;
    return;
  }
}

// ms < 0: no time-out.
int semaphore_wait(QVXDSL_SEMAPHORE_t* s, int ms) {
  pthread_mutex_lock(&s->mutex);
  // A caller also queues when units are left but others are already waiting; otherwise it would
  // overtake them.
  if (s->count == 0 || s->head) {
    auto* w = new (std::nothrow) Waiter;
    if (!w || pthread_cond_init(&w->cond, nullptr) != 0) {
      delete w;
      pthread_mutex_unlock(&s->mutex);
      return -2;
    }
    if (s->tail)
      s->tail->next = w;
    else
      s->head = w;
    s->tail = w;
    // Fixed once before the loop, so repeated wake-ups do not lengthen the wait.
    const timespec deadline = deadline_after(ms);
    int result = 0;
    while (!(s->head == w && s->count > 0)) {
      int err = ms < 0 ? pthread_cond_wait(&w->cond, &s->mutex) : pthread_cond_timedwait(&w->cond, &s->mutex, &deadline);
      if (err == 0) continue;
      if (s->head == w && s->count > 0) break;  // woken and timed out at once: take the unit
      result = err == ETIMEDOUT ? -1 : -2;
      break;
    }
    const bool wasHead = s->head == w;
    unlink_waiter(s, w);
    pthread_cond_destroy(&w->cond);
    delete w;
    if (result != 0) {
      // A unit that was meant for this waiter goes to the next in line.
      if (wasHead && s->count > 0 && s->head) pthread_cond_signal(&s->head->cond);
      pthread_mutex_unlock(&s->mutex);
      return result;
    }
  }
  // Reached with the mutex held and at least one unit there, whether or not the caller had to
  // queue.
  --s->count;
  // Two quick releases may both signal the same head. With A and B queued and count 2, A takes one
  // unit and must wake B for the other, or B would sleep on beside a free unit.
  if (s->count > 0 && s->head) pthread_cond_signal(&s->head->cond);
  pthread_mutex_unlock(&s->mutex);
  return 0;
}

}  // namespace

int QVXDSL_SEMAPHORE_WaitOne(QVXDSL_SEMAPHORE s) { return s ? semaphore_wait(s, -1) : -3; }

int QVXDSL_SEMAPHORE_WaitOneTimelimit(QVXDSL_SEMAPHORE s, int ms) {
  // A negative limit becomes 0 here, as semaphore_wait would take it for no limit at all.
  return s ? semaphore_wait(s, ms < 0 ? 0 : ms) : -3;
}

void QVXDSL_SEMAPHORE_Release(QVXDSL_SEMAPHORE s) {
  if (!s) return;
  pthread_mutex_lock(&s->mutex);
  ++s->count;
  if (s->head) pthread_cond_signal(&s->head->cond);
  pthread_mutex_unlock(&s->mutex);
}

void QVXDSL_SEMAPHORE_Delete(QVXDSL_SEMAPHORE s) {
  if (!s) return;
  for (Waiter* w = s->head; w;) {
    Waiter* next = w->next;
    pthread_cond_destroy(&w->cond);
    delete w;
    w = next;
  }
  pthread_mutex_destroy(&s->mutex);
  delete s;
}

QVXDSL_EVENT QVXDSL_EVENT_Create(int manualReset, int initialState) {
  auto* e = new (std::nothrow) QVXDSL_EVENT_t;
  if (!e) return nullptr;
  if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
    delete e;
    return nullptr;
  }
  if (pthread_cond_init(&e->cond, nullptr) != 0) {
    pthread_mutex_destroy(&e->mutex);
    delete e;
    return nullptr;
  }
  e->manualReset = manualReset ? 1 : 0;
  e->signalled = initialState ? 1 : 0;
  return e;
}

void QVXDSL_EVENT_Delete(QVXDSL_EVENT e) {
  if (!e) return;
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  delete e;
}

int QVXDSL_EVENT_Set(QVXDSL_EVENT e) {
  if (!e) return -2;
  int result = 0;
  pthread_mutex_lock(&e->mutex);
  // Setting an event that is already set changes nothing and wakes nobody; sets do not add up.
  if (!e->signalled) {
    e->signalled = 1;
    // Wakes all single waiters. On an auto-reset event the first to get the mutex clears the
    // signal and the others go back to sleep.
    if (pthread_cond_broadcast(&e->cond) != 0) result = -4;
    // The event's mutex is held during the walk, which keeps the watches and their waiters alive:
    // WaitMultiple must take the same mutex to unlink them.
    for (Watch* w = e->watchers; w; w = w->next) {
      pthread_mutex_lock(&w->waiter->mutex);
      ++w->waiter->wakes;
      pthread_cond_signal(&w->waiter->cond);
      pthread_mutex_unlock(&w->waiter->mutex);
    }
  }
  pthread_mutex_unlock(&e->mutex);
  return result;
}

int QVXDSL_EVENT_Reset(QVXDSL_EVENT e) {
  if (!e) return -2;
  pthread_mutex_lock(&e->mutex);
  e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
  return 0;
}

int QVXDSL_EVENT_WaitSingle(QVXDSL_EVENT e, int ms) {
  if (!e) return -2;
  pthread_mutex_lock(&e->mutex);
  const timespec deadline = deadline_after(ms);
  int result = 0;
  while (!e->signalled) {
    // A negative limit waits for the Set however long it takes (the demuxer's worker sleeps
    // so between inputs; a deadline already past would make its loop spin).
    int err = ms < 0 ? pthread_cond_wait(&e->cond, &e->mutex) : pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
    // A set event wins over a time-out that arrives together with it; the loop condition then ends
    // the wait with result 0.
    if (err == 0 || e->signalled) continue;
    result = err == ETIMEDOUT ? -5 : -4;
    break;
  }
  if (result == 0 && !e->manualReset) e->signalled = 0;
  pthread_mutex_unlock(&e->mutex);
  return result;
}

namespace {

// One look at the events: takes the first signalled one (or, with waitAll, all of them at
// once), resetting what is auto-reset; true when the wait is over.
bool take_events(QVXDSL_EVENT* events, int count, int waitAll, int* index) {
  if (!waitAll) {
    // The lowest index wins when several are set, and the others keep their signal. Null entries
    // are skipped.
    for (int i = 0; i < count; ++i) {
      QVXDSL_EVENT e = events[i];
      if (!e) continue;
      pthread_mutex_lock(&e->mutex);
      const bool hit = e->signalled != 0;
      if (hit && !e->manualReset) e->signalled = 0;
      pthread_mutex_unlock(&e->mutex);
      if (hit) {
        *index = i;
        return true;
      }
    }
    return false;
  }
  bool all = true;
  // All the events are locked together, so no other waiter can take one between the check and the
  // reset. If a single one is missing, none is reset.
  for (int i = 0; i < count; ++i)
    if (events[i]) pthread_mutex_lock(&events[i]->mutex);
  for (int i = 0; i < count; ++i)
    if (events[i] && !events[i]->signalled) all = false;
  if (all)
    for (int i = 0; i < count; ++i)
      if (events[i] && !events[i]->manualReset) events[i]->signalled = 0;
  for (int i = count - 1; i >= 0; --i)
    if (events[i]) pthread_mutex_unlock(&events[i]->mutex);
  if (all) *index = 0;
  return all;
}

// Like deadline_after, but on the clock chosen for MultiWaiter's condition, so changing the
// wall-clock time does not stretch or cut the wait.
timespec monotonic_after(uint64_t ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

int QVXDSL_EVENT_WaitMultiple(QVXDSL_EVENT* events, int count, int polls, int waitAll, int* index) {
  if (!events || !index) return -2;
  if (waitAll && count <= 0) {
    *index = 0;
    return 0;
  }
  // A first look, which avoids setting up a waiter when the events are already set.
  if (take_events(events, count, waitAll, index)) return 0;
  // A negative polls value counts down from the top of the unsigned range (about 49 days).
  const uint64_t ms = static_cast<uint64_t>(static_cast<uint32_t>(polls));
  if (ms == 0) return -5;
  MultiWaiter waiter;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  const int condErr = pthread_cond_init(&waiter.cond, &attr);
  pthread_condattr_destroy(&attr);
  if (condErr != 0) return -4;
  pthread_mutex_init(&waiter.mutex, nullptr);
  // Watches on every event first, so that a Set after the look below wakes the wait.
  Watch* watches = new (std::nothrow) Watch[count > 0 ? count : 1];
  if (!watches) {
    pthread_cond_destroy(&waiter.cond);
    pthread_mutex_destroy(&waiter.mutex);
    return -4;
  }
  for (int i = 0; i < count; ++i) {
    QVXDSL_EVENT e = events[i];
    if (!e) continue;
    watches[i].waiter = &waiter;
    pthread_mutex_lock(&e->mutex);
    watches[i].next = e->watchers;
    if (e->watchers) e->watchers->prev = &watches[i];
    e->watchers = &watches[i];
    pthread_mutex_unlock(&e->mutex);
  }
  const timespec deadline = monotonic_after(ms);
  int result = -5;
  for (;;) {
    pthread_mutex_lock(&waiter.mutex);
    // Read before looking at the events. A Set that lands after the look makes `wakes` differ from
    // `seen`, so the wait below does not go to sleep on it.
    const uint64_t seen = waiter.wakes;
    pthread_mutex_unlock(&waiter.mutex);
    if (take_events(events, count, waitAll, index)) {
      result = 0;
      break;
    }
    pthread_mutex_lock(&waiter.mutex);
    int err = 0;
    while (waiter.wakes == seen && err == 0) err = pthread_cond_timedwait(&waiter.cond, &waiter.mutex, &deadline);
    const bool woken = waiter.wakes != seen;
    pthread_mutex_unlock(&waiter.mutex);
    // A wake-up only means that something changed: another thread may have taken the event, or
    // waitAll may still lack one, so look again against the same deadline.
    if (woken) continue;
    if (err != ETIMEDOUT) result = -4;
    else if (take_events(events, count, waitAll, index)) result = 0;
    break;
  }
  // The watches must be out of the lists before they are freed. Unlinking under each event's mutex
  // also waits for a Set still walking the list, so none can touch the waiter once it is
  // destroyed.
  for (int i = 0; i < count; ++i) {
    QVXDSL_EVENT e = events[i];
    if (!e) continue;
    pthread_mutex_lock(&e->mutex);
    Watch* w = &watches[i];
    // Without a predecessor this watch is the head of the list, so the event itself has to point
    // past it.
    if (w->prev) w->prev->next = w->next;
    else e->watchers = w->next;
    if (w->next) w->next->prev = w->prev;
    pthread_mutex_unlock(&e->mutex);
  }
  delete[] watches;
  pthread_cond_destroy(&waiter.cond);
  pthread_mutex_destroy(&waiter.mutex);
  return result;
}

}  // extern "C"
