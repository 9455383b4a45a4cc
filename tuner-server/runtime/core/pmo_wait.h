// Timed waits on the runtime's monotonic clock, shared by the runtime's own modules.
#pragma once

#include <pthread.h>
#include <stdint.h>

namespace pmo {

// Waits on cond (mutex held) until woken or until deadline_ns of the runtime monotonic
// clock; 0 when woken, ETIMEDOUT when the deadline passed. Works with a condition set up
// for any clock. Under a test clock the wait looks at the clock every real millisecond.
int wait_until(pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t deadline_ns);

// Sleeps until deadline_ns of the runtime monotonic clock.
void sleep_until(int64_t deadline_ns);

}  // namespace pmo
