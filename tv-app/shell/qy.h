/* The Qy layer: a small portable C interface over the platform's threads. Threads, recursive
 * mutexes, non-recursive single locks, conditions, an event queue of small integer events, a
 * ring queue of pointers, guards (owner-tracking locks with a condition), memory functions, a
 * millisecond sleep and a plain-text base log ($QUARN_HOME/logs/QvxyLog.txt).
 *
 * Every object is an opaque handle to a record whose first 32-bit field is its type tag; every
 * function checks the tag (and null handles) and answers kQyErrBadArgument when it does not
 * match. Results are 0 or one of the codes below. Timed waits run on the monotonic clock.
 * Every facility is thread-safe by its own lock except the ring queue, which its user protects.
 * A thread made here is joined by QyDisposeThread, which waits for its start function to end.
 */
#ifndef QUARN_TV_APP_SHELL_QY_H
#define QUARN_TV_APP_SHELL_QY_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kQyTagThread = 10000,
  kQyTagMutex = 10001,
  kQyTagSingleLock = 10002,
  kQyTagCondition = 10003,
  kQyTagGuard = 10004,
  kQyTagQueue = 20000,
  kQyTagEventQueue = 20001,
};

enum {
  kQyOk = 0,
  kQyErrBadArgument = -5000,
  kQyErrNoResources = -5001,
  kQyErrPlatform = -5002,
  kQyErrGuardBusy = -5003,
  kQyErrTimeout = -5005,
  kQyErrNoEvent = -5006,
  kQyErrNoFreeEvent = -5007,
  kQyErrNotOwner = -5008,
  kQyErrQueueFull = -6000,
  kQyErrQueueEmpty = -6001,
};

/* A QyGetEvent wait without limit. */
#define QY_WAIT_FOREVER 2147483647

typedef struct QyThread_tag* QyThread;
typedef struct QyMutex_tag* QyMutex;           /* recursive */
typedef struct QyMutex_tag* QySingleLock;      /* normal (not recursive) */
typedef struct QyCondition_tag* QyCondition;
typedef struct QyQueue_tag* QyQueue;
typedef struct QyEventQueue_tag* QyEventQueue;
typedef struct QyGuard_tag* QyGuard;

typedef int32_t (*QyThreadStart)(QyThread thread, void* user_data);

int32_t QyMalloc(void** out, unsigned size);
int32_t QyRealloc(void** p, unsigned size);
int32_t QyFree(void* p);

int32_t QyNewThread(QyThread* out, QyThreadStart start, void* user_data);
/* Waits until the start function has returned, joins the thread and frees the record. */
int32_t QyDisposeThread(QyThread thread);
int32_t QySetPolicyThread(QyThread thread, int policy);
/* priority -1: the maximum of the thread's policy. */
int32_t QySetPriorityThread(QyThread thread, int priority);
int32_t QySleepMilliSec(int ms);

int32_t QyNewMutex(QyMutex* out);
int32_t QyDisposeMutex(QyMutex mutex);
int32_t QyMutexLock(QyMutex mutex);
int32_t QyMutexUnlock(QyMutex mutex);
int32_t QyNewSingleLock(QySingleLock* out);
int32_t QyDisposeSingleLock(QySingleLock lock);
int32_t QySingleLockLock(QySingleLock lock);
int32_t QySingleLockUnlock(QySingleLock lock);

int32_t QyNewCondition(QyCondition* out);
int32_t QyDisposeCondition(QyCondition cond);
/* lock must be a single lock (a mutex is refused). */
int32_t QyConditionWait(QyCondition cond, QySingleLock lock);
int32_t QyConditionWaitDuration(QyCondition cond, QySingleLock lock, int ms);
int32_t QyConditionNotify(QyCondition cond);
int32_t QyConditionNotifyAll(QyCondition cond);

/* Ten event records; each event is three ints. */
int32_t QyNewEventQueue(QyEventQueue* out);
int32_t QySendEvent(QyEventQueue queue, int a, int b, int c);
/* wait: 0 = do not wait, QY_WAIT_FOREVER = no limit, else milliseconds. b and c may be null. */
int32_t QyGetEvent(QyEventQueue queue, int* a, int* b, int* c, int wait);
int32_t QyDisposeEventQueue(QyEventQueue queue);

int32_t QyNewQueue(QyQueue* out, int capacity);
int32_t QyDisposeQueue(QyQueue queue);
int32_t QyQueueGetNumElem(QyQueue queue);
int32_t QyQueueAddElem(QyQueue queue, void* element);
int32_t QyQueueGetElem(QyQueue queue, void** element);
int32_t QyQueueClear(QyQueue queue);

/* name is kept as given, not copied. */
int32_t QyGuardCreate(QyGuard* out, const char* name);
int32_t QyGuardDestroy(QyGuard guard);
/* 1 when the caller took the guard, 0 when it already owned it (no nesting count). */
int32_t QyGuardLock(QyGuard guard);
int32_t QyGuardUnlock(QyGuard guard);
int32_t QyGuardTryLock(QyGuard guard, int* took);
int32_t QyGuardWait(QyGuard guard);
int32_t QyGuardWaitMilliSec(QyGuard guard, int ms);
int32_t QyGuardNotify(QyGuard guard);
int32_t QyGuardNotifyAll(QyGuard guard);

/* The base log: (void*)1 when already initialised, else the open FILE* (null when it cannot
 * be opened). */
void* QyBaseLogInitialize__(void);
void QyBaseLogFinalize__(void);
void QyBaseLogPrint__(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}

/* The scoped lock of a guard: releases it at the end of the scope only when it took it. */
class CQyAutoLock {
 public:
  explicit CQyAutoLock(QyGuard guard) : guard_(guard), took_(QyGuardLock(guard)) {}
  ~CQyAutoLock() {
    if (took_ == 1) QyGuardUnlock(guard_);
  }
  CQyAutoLock(const CQyAutoLock&) = delete;
  CQyAutoLock& operator=(const CQyAutoLock&) = delete;

 private:
  QyGuard guard_;
  int32_t took_;
};
#endif

#endif
