// The stream layer's portable threading layer over POSIX threads: opaque handles for threads,
// mutexes, recursive mutexes, counting semaphores and events, with small negative results.
// The video decoders take their mutexes, semaphores and worker threads from here; the stream
// player and the demultiplexer use the classes of qvx_thread_lib.h on top.
// Every handle guards its own state with its own mutex. A handle must outlive every call on it;
// a semaphore or event is deleted only when nobody waits on it.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QVXDSL_THREAD_t* QVXDSL_THREAD;
typedef struct QVXDSL_MUTEX_t* QVXDSL_MUTEX;
typedef struct QVXDSL_RECURSIVE_MUTEX_t* QVXDSL_RECURSIVE_MUTEX;
typedef struct QVXDSL_SEMAPHORE_t* QVXDSL_SEMAPHORE;
typedef struct QVXDSL_EVENT_t* QVXDSL_EVENT;

typedef void* (*QVXDSL_THREAD_ENTRY)(void* argument);

// Threads: created (not started) -> Start -> entry returns -> Join; a joined handle may start again.
// Results: 0, or -1 (null handle, already started, join failed); Start answers minus the system
// error when the thread cannot be created.
QVXDSL_THREAD QVXDSL_THREAD_CreateHandle(QVXDSL_THREAD_ENTRY entry, void* argument);
int QVXDSL_THREAD_Start(QVXDSL_THREAD h);
int QVXDSL_THREAD_Join(QVXDSL_THREAD h);
int QVXDSL_THREAD_Close(QVXDSL_THREAD h);
void QVXDSL_THREAD_DestroyHandle(QVXDSL_THREAD h);
// Called by the handle's own thread: blocks until an interrupt is pending, then clears it; returns
// at once when one already is or the thread is not marked started.
int QVXDSL_THREAD_Wait(QVXDSL_THREAD h);
int QVXDSL_THREAD_Interrupt(QVXDSL_THREAD h);
int QVXDSL_THREAD_ResetInterrupted(QVXDSL_THREAD h);
int QVXDSL_THREAD_SetName(QVXDSL_THREAD h, const char* name);
int QVXDSL_THREAD_CheckThreadFunction(QVXDSL_THREAD h, int (*check)(QVXDSL_THREAD_ENTRY entry), int* out);
int QVXDSL_THREAD_GetThreadHandle(QVXDSL_THREAD h, pthread_t* out);

// Mutexes. Lock and Unlock ignore a null handle. LockTimelimit tries at once and then up to ms
// more times with a 1 ms sleep before each try: 0, -1 still held, -2 other error, -3 null handle.
QVXDSL_MUTEX QVXDSL_MUTEX_Create(void);
void QVXDSL_MUTEX_Lock(QVXDSL_MUTEX m);
int QVXDSL_MUTEX_Unlock(QVXDSL_MUTEX m);
int QVXDSL_MUTEX_LockTimelimit(QVXDSL_MUTEX m, int ms);
void QVXDSL_MUTEX_Delete(QVXDSL_MUTEX m);
QVXDSL_RECURSIVE_MUTEX QVXDSL_RECURSIVE_MUTEX_Create(void);
void QVXDSL_RECURSIVE_MUTEX_Lock(QVXDSL_RECURSIVE_MUTEX m);
int QVXDSL_RECURSIVE_MUTEX_Unlock(QVXDSL_RECURSIVE_MUTEX m);
int QVXDSL_RECURSIVE_MUTEX_LockTimelimit(QVXDSL_RECURSIVE_MUTEX m, int ms);
void QVXDSL_RECURSIVE_MUTEX_Delete(QVXDSL_RECURSIVE_MUTEX m);

// Counting semaphores; waiters are served strictly first come, first served.
// Results: 0, -1 time-out, -2 no memory for the waiter record or a wait error, -3 null handle.
QVXDSL_SEMAPHORE QVXDSL_SEMAPHORE_Create(int initial);
int QVXDSL_SEMAPHORE_WaitOne(QVXDSL_SEMAPHORE s);
int QVXDSL_SEMAPHORE_WaitOneTimelimit(QVXDSL_SEMAPHORE s, int ms);
void QVXDSL_SEMAPHORE_Release(QVXDSL_SEMAPHORE s);
void QVXDSL_SEMAPHORE_Delete(QVXDSL_SEMAPHORE s);

// Events, manual- or auto-reset. Results: 0, -2 null handle, -4 condition error, -5 time-out.
QVXDSL_EVENT QVXDSL_EVENT_Create(int manualReset, int initialState);
void QVXDSL_EVENT_Delete(QVXDSL_EVENT e);
int QVXDSL_EVENT_Set(QVXDSL_EVENT e);
int QVXDSL_EVENT_Reset(QVXDSL_EVENT e);
// WaitSingle waits up to ms milliseconds (0: checks once; negative: without a limit).
int QVXDSL_EVENT_WaitSingle(QVXDSL_EVENT e, int ms);
// Waits up to polls milliseconds for one event (waitAll: every event) to be set, sleeping
// until a Set of one of them; polls 0 checks once, a negative value never runs out in practice.
int QVXDSL_EVENT_WaitMultiple(QVXDSL_EVENT* events, int count, int polls, int waitAll, int* index);

#ifdef __cplusplus
}
#endif
