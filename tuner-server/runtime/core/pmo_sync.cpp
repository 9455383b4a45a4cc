// Reader-writer locks and condition wrappers; see pmo_sync.h.
#include "tuner-server/runtime/core/pmo_sync.h"

#include <errno.h>
#include <time.h>

#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/core/pmo_wait.h"

extern "C" {

int32_t pmo_rwl_init(_pmo_rwl_t *rwl) {
    pmo_cond_init(&rwl->cond);
    pthread_mutex_init(&rwl->mutex, nullptr);
    rwl->readers = 0;
    rwl->writer = 0;
    rwl->waitingWriters = 0;
    return 0;
}

int32_t pmo_rwl_destroy(_pmo_rwl_t *rwl) {
    pthread_cond_destroy(&rwl->cond);
    pthread_mutex_destroy(&rwl->mutex);
    return 0;
}

int32_t pmo_rwl_read_lock(_pmo_rwl_t *rwl) {
    pthread_mutex_lock(&rwl->mutex);
    // A waiting writer stops new readers, so a stream of readers cannot starve it.
    while (rwl->writer || rwl->waitingWriters > 0) pthread_cond_wait(&rwl->cond, &rwl->mutex);
    rwl->readers++;
    pthread_mutex_unlock(&rwl->mutex);
    return 0;
}

int32_t pmo_rwl_read_unlock(_pmo_rwl_t *rwl) {
    // The reader count is only ever looked at under the mutex: a check outside it could see
    // a stale count and skip the decrement or the wake-up of a waiting writer.
    pthread_mutex_lock(&rwl->mutex);
    if (rwl->readers > 0 && --rwl->readers == 0) pthread_cond_broadcast(&rwl->cond);
    pthread_mutex_unlock(&rwl->mutex);
    return 0;
}

int32_t pmo_rwl_write_lock(_pmo_rwl_t *rwl) {
    pthread_mutex_lock(&rwl->mutex);
    while (rwl->writer || rwl->readers != 0) {
        rwl->waitingWriters++;
        pthread_cond_wait(&rwl->cond, &rwl->mutex);
        rwl->waitingWriters--;
    }
    rwl->writer = 1;
    pthread_mutex_unlock(&rwl->mutex);
    return 0;
}

int32_t pmo_rwl_write_unlock(_pmo_rwl_t *rwl) {
    pthread_mutex_lock(&rwl->mutex);
    if (rwl->writer) {
        rwl->writer = 0;
        pthread_cond_broadcast(&rwl->cond);
    }
    pthread_mutex_unlock(&rwl->mutex);
    return 0;
}

int32_t pmo_cond_init(pthread_cond_t *cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return 0;
}

int32_t pmo_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex) {
    pthread_cond_wait(cond, mutex);
    return 0;
}

int32_t pmo_cond_signal(pthread_cond_t *cond) {
    pthread_cond_signal(cond);
    return 0;
}

int32_t pmo_cond_broadcast(pthread_cond_t *cond) {
    pthread_cond_broadcast(cond);
    return 0;
}

int32_t pmo_cond_wait_timed(pthread_cond_t *cond, pthread_mutex_t *mutex, uint32_t msec) {
    const int64_t deadline = pmo_clock_mono_ns() + static_cast<int64_t>(msec) * 1000000;
    return pmo::wait_until(cond, mutex, deadline) == ETIMEDOUT ? PMO_COND_TIMEDOUT : 0;
}

}  // extern "C"
