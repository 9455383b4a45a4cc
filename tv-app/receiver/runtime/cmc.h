// The receiver library's portable runtime, flat layer: recursive mutexes, condition signals,
// the clock and Japan-time calendar conversions, and the fixed-record message queue.
// Every operation answers 0 on success, -1 for a null argument or a failed system call, and
// the other negative values given beside it.
//
// Timed waits (cmc_signal_receive, cmc_queue_receive) run on CLOCK_MONOTONIC, so a change of
// the wall clock neither stretches nor cuts them; conditions must come from cmc_signal_init,
// which binds them to that clock. Calendar conversions use Japan time (UTC+9, no daylight
// saving) whatever the host's time zone, as the broadcast does.
#pragma once

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t cmc_mutex_t;
typedef pthread_cond_t cmc_signal_t;

// The answer of a timed wait whose time ran out.
#define CMC_TIMEOUT (-100)

int cmc_mutex_init(cmc_mutex_t* m);  // recursive
int cmc_mutex_lock(cmc_mutex_t* m);
int cmc_mutex_unlock(cmc_mutex_t* m);
int cmc_mutex_term(cmc_mutex_t* m);  // -2 when it cannot be destroyed (still locked)

int cmc_signal_init(cmc_signal_t* c);
int cmc_signal_send(cmc_signal_t* c);  // wakes one waiter; a send nobody waits for is lost
// Waits once on c with m held (m is released while waiting). ms read as signed 32-bit and
// negative (0xFFFFFFFF) waits without limit. CMC_TIMEOUT when the time ran out, 0 when woken
// (also on a spurious wake-up: callers test their own condition).
int cmc_signal_receive(cmc_signal_t* c, cmc_mutex_t* m, uint32_t ms);
int cmc_signal_term(cmc_signal_t* c);

typedef struct cmc_time_t {
  int64_t sec;   // since 1970-01-01 00:00:00 UTC
  int32_t msec;  // 0-999
} cmc_time_t;

enum { CMC_DATETIME_TEXT_SIZE = 32 };

// Calendar time in Japan time.
typedef struct cmc_datetime_t {
  int32_t year;  // full year
  int32_t month, day, hour, minute, second, millisecond;
  char text[CMC_DATETIME_TEXT_SIZE];
} cmc_datetime_t;

// Text formats: 1 "YYYY/MM/DD hh:mm:ss.mmm", 2 "YYYYMMDD_hhmmss_mmm", 3 "YYYY-MM-DDThh:mm:ss";
// any other value leaves the text empty.
enum { CMC_TEXT_NONE = 0, CMC_TEXT_SLASHED = 1, CMC_TEXT_COMPACT = 2, CMC_TEXT_ISO = 3 };

// Sleeps ms milliseconds; a signal that interrupts the sleep does not shorten it. The sleep's
// status (0, or -1 for a negative time).
int cmc_time_sleep(int32_t ms);
// With null: the current millisecond stamp of the monotonic clock (wraps at 32 bits);
// otherwise the milliseconds elapsed since the stamp stored there (unsigned difference).
uint32_t cmc_time_elaps(const uint32_t* since);
int cmc_time_get(cmc_time_t* t);  // wall clock
int cmc_datetime_get(cmc_datetime_t* d, int text_format);
int cmc_time_to_datetime(cmc_datetime_t* d, const cmc_time_t* t, int text_format);
int cmc_datetime_to_time(cmc_time_t* t, const cmc_datetime_t* d);

// The present Japan time as text of format 1, from a ring of 8 records per thread: the text
// stays valid until the same thread has made 8 further calls.
const char* getStrTime(void);

// Message queue: fixed-size records from any number of senders to one receiver, first in,
// first out. Null when a size or the capacity is not positive, their product overflows or
// memory is short.
typedef struct cmc_queue cmc_queue;
cmc_queue* cmc_queue_create(int item_size, int capacity);
// Copies one record in; blocks without limit while the queue is full.
int cmc_queue_send(cmc_queue* q, const void* item);
// Copies one record in, waiting up to timeout ms while the queue is full (0: not at all);
// CMC_TIMEOUT when no room came, and the record is not queued.
int cmc_queue_send_timed(cmc_queue* q, const void* item, uint32_t timeout);
// Copies the oldest record out, waiting up to timeout ms (negative: without limit) while the
// queue is empty; CMC_TIMEOUT when none came.
int cmc_queue_receive(cmc_queue* q, void* out, int timeout);
// Frees the queue; no thread may be blocked in it. The mutex's destroy result (0 or -2).
int cmc_queue_destroy(cmc_queue* q);

#ifdef __cplusplus
}
#endif
