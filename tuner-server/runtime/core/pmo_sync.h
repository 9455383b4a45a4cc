// Runtime reader-writer locks and condition wrappers: the synchronisation primitives of the
// tuner server's models. The reader-writer lock prefers writers (a waiting writer stops new
// readers), is not recursive (a reader asking again while a writer waits blocks for good)
// and keeps no owner: any thread may unlock, and an unlock without a holder does nothing.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _pmo_rwl_t {
    pthread_cond_t cond;
    pthread_mutex_t mutex;       // guards the three counters
    int32_t readers;
    int32_t writer;              // 1 while a writer holds the lock
    int32_t waitingWriters;
} _pmo_rwl_t;

// Result of pmo_cond_wait_timed when the time-out passed.
#define PMO_COND_TIMEDOUT 9

int32_t pmo_rwl_init(_pmo_rwl_t *rwl);
// Frees the host primitives of a lock nobody holds or waits on.
int32_t pmo_rwl_destroy(_pmo_rwl_t *rwl);
int32_t pmo_rwl_read_lock(_pmo_rwl_t *rwl);
int32_t pmo_rwl_read_unlock(_pmo_rwl_t *rwl);
int32_t pmo_rwl_write_lock(_pmo_rwl_t *rwl);
int32_t pmo_rwl_write_unlock(_pmo_rwl_t *rwl);

// Conditions over a mutex of the caller. Timed waits run on the runtime's monotonic clock
// (an injected test clock included), whatever clock the condition was set up with.
int32_t pmo_cond_init(pthread_cond_t *cond);
int32_t pmo_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex);
int32_t pmo_cond_signal(pthread_cond_t *cond);
int32_t pmo_cond_broadcast(pthread_cond_t *cond);
// 0 after a wake-up, 9 when msec passed first.
int32_t pmo_cond_wait_timed(pthread_cond_t *cond, pthread_mutex_t *mutex, uint32_t msec);

#ifdef __cplusplus
}
#endif
