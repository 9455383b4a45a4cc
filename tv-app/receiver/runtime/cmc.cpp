#include "tv-app/receiver/runtime/cmc.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

constexpr int64_t kJapanOffsetSeconds = 9 * 3600;

// Absolute monotonic deadline ms milliseconds from now, nanoseconds carried into seconds.
timespec monotonic_deadline(uint32_t ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec at{};
  at.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
  long ns = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
  if (ns >= 1000000000L) {
    ns -= 1000000000L;
    at.tv_sec += 1;
  }
  at.tv_nsec = ns;
  return at;
}

void fill_text(cmc_datetime_t* d, int text_format) {
  // Formatted in a buffer that holds any field values, then cut to the record's text.
  char text[128];
  switch (text_format) {
    case CMC_TEXT_SLASHED:
      snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", d->year, d->month, d->day, d->hour,
               d->minute, d->second, d->millisecond);
      break;
    case CMC_TEXT_COMPACT:
      snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d_%03d", d->year, d->month, d->day, d->hour,
               d->minute, d->second, d->millisecond);
      break;
    case CMC_TEXT_ISO:
      snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", d->year, d->month, d->day, d->hour,
               d->minute, d->second);
      break;
    default:
      text[0] = '\0';
      break;
  }
  const size_t n = strnlen(text, sizeof d->text - 1);
  memcpy(d->text, text, n);
  d->text[n] = '\0';
}

}  // namespace

extern "C" {

int cmc_mutex_init(cmc_mutex_t* m) {
  if (!m) return -1;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

int cmc_mutex_lock(cmc_mutex_t* m) { return m && pthread_mutex_lock(m) == 0 ? 0 : -1; }

int cmc_mutex_unlock(cmc_mutex_t* m) { return m && pthread_mutex_unlock(m) == 0 ? 0 : -1; }

int cmc_mutex_term(cmc_mutex_t* m) {
  if (!m) return -1;
  return pthread_mutex_destroy(m) == 0 ? 0 : -2;
}

int cmc_signal_init(cmc_signal_t* c) {
  if (!c) return -1;
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return -1;
  int rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(c, &attr);
  pthread_condattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

int cmc_signal_send(cmc_signal_t* c) { return c && pthread_cond_signal(c) == 0 ? 0 : -1; }

int cmc_signal_receive(cmc_signal_t* c, cmc_mutex_t* m, uint32_t ms) {
  if (!c || !m) return -1;
  if (static_cast<int32_t>(ms) < 0) {
    pthread_cond_wait(c, m);
    return 0;
  }
  const timespec at = monotonic_deadline(ms);
  return pthread_cond_timedwait(c, m, &at) == ETIMEDOUT ? CMC_TIMEOUT : 0;
}

int cmc_signal_term(cmc_signal_t* c) { return c && pthread_cond_destroy(c) == 0 ? 0 : -1; }

int cmc_time_sleep(int32_t ms) {
  if (ms < 0) return -1;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal handler interrupting the sleep does not shorten it: sleep on for what is left.
  int rc;
  while ((rc = nanosleep(&left, &left)) != 0 && errno == EINTR) {
  }
  return rc;
}

uint32_t cmc_time_elaps(const uint32_t* since) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint32_t stamp =
      static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  return since ? stamp - *since : stamp;
}

int cmc_time_get(cmc_time_t* t) {
  if (!t) return -1;
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
  t->sec = now.tv_sec;
  t->msec = static_cast<int32_t>(now.tv_nsec / 1000000L);
  return 0;
}

int cmc_time_to_datetime(cmc_datetime_t* d, const cmc_time_t* t, int text_format) {
  if (!d || !t) return -1;
  // Japan time is UTC+9 throughout the year; gmtime_r reads no time zone.
  const time_t japan = static_cast<time_t>(t->sec + kJapanOffsetSeconds);
  tm fields{};
  if (!gmtime_r(&japan, &fields)) return -1;
  d->year = fields.tm_year + 1900;
  d->month = fields.tm_mon + 1;
  d->day = fields.tm_mday;
  d->hour = fields.tm_hour;
  d->minute = fields.tm_min;
  d->second = fields.tm_sec;
  d->millisecond = t->msec;
  fill_text(d, text_format);
  return 0;
}

int cmc_datetime_get(cmc_datetime_t* d, int text_format) {
  if (!d) return -1;
  cmc_time_t now;
  if (cmc_time_get(&now) != 0) return -1;
  return cmc_time_to_datetime(d, &now, text_format);
}

int cmc_datetime_to_time(cmc_time_t* t, const cmc_datetime_t* d) {
  if (!t || !d) return -1;
  tm fields{};
  fields.tm_year = d->year - 1900;
  fields.tm_mon = d->month - 1;
  fields.tm_mday = d->day;
  fields.tm_hour = d->hour;
  fields.tm_min = d->minute;
  fields.tm_sec = d->second;
  // timegm reads the fields as UTC, whatever TZ says; Japan time is 9 hours ahead of it.
  const time_t utc = timegm(&fields);
  t->sec = static_cast<int64_t>(utc) - kJapanOffsetSeconds;
  t->msec = d->millisecond;
  return 0;
}

const char* getStrTime(void) {
  // One ring per thread, so callers on different threads never share a record.
  thread_local cmc_datetime_t ring[8];
  thread_local unsigned next = 0;
  cmc_datetime_t* d = &ring[next];
  next = (next + 1) % 8;
  if (cmc_datetime_get(d, CMC_TEXT_SLASHED) != 0) d->text[0] = '\0';
  return d->text;
}

}  // extern "C"

// The queue: one record with its slot block, guarded by one recursive cmc mutex; senders wait
// on `room` while it is full, the receiver on `items` while it is empty.
struct cmc_queue {
  uint8_t* slots;
  uint8_t* end;
  uint8_t* write;
  uint8_t* read;
  int capacity;
  int count;
  int item_size;
  cmc_signal_t room;
  cmc_signal_t items;
  cmc_mutex_t mutex;
};

extern "C" {

cmc_queue* cmc_queue_create(int item_size, int capacity) {
  int bytes = 0;
  if (item_size <= 0 || capacity <= 0 || __builtin_mul_overflow(item_size, capacity, &bytes)) return nullptr;
  cmc_queue* q = static_cast<cmc_queue*>(calloc(1, sizeof(cmc_queue)));
  if (!q) return nullptr;
  q->slots = static_cast<uint8_t*>(malloc(static_cast<size_t>(bytes)));
  if (!q->slots) {
    free(q);
    return nullptr;
  }
  if (cmc_mutex_init(&q->mutex) != 0) {
    free(q->slots);
    free(q);
    return nullptr;
  }
  if (cmc_signal_init(&q->room) != 0) {
    cmc_mutex_term(&q->mutex);
    free(q->slots);
    free(q);
    return nullptr;
  }
  if (cmc_signal_init(&q->items) != 0) {
    cmc_signal_term(&q->room);
    cmc_mutex_term(&q->mutex);
    free(q->slots);
    free(q);
    return nullptr;
  }
  q->end = q->slots + bytes;
  q->write = q->read = q->slots;
  q->capacity = capacity;
  q->item_size = item_size;
  return q;
}

int cmc_queue_send(cmc_queue* q, const void* item) {
  if (!q) return -1;
  cmc_mutex_lock(&q->mutex);
  while (q->count >= q->capacity) cmc_signal_receive(&q->room, &q->mutex, 0xFFFFFFFFu);
  memcpy(q->write, item, static_cast<size_t>(q->item_size));
  q->write += q->item_size;
  if (q->write >= q->end) q->write = q->slots;
  q->count++;
  cmc_signal_send(&q->items);
  cmc_mutex_unlock(&q->mutex);
  return 0;
}

int cmc_queue_send_timed(cmc_queue* q, const void* item, uint32_t timeout) {
  if (!q) return -1;
  cmc_mutex_lock(&q->mutex);
  if (q->count >= q->capacity) {
    timespec at = monotonic_deadline(timeout);
    while (q->count >= q->capacity) {
      if (timeout == 0 || (pthread_cond_timedwait(&q->room, &q->mutex, &at) == ETIMEDOUT && q->count >= q->capacity)) {
        cmc_mutex_unlock(&q->mutex);
        return CMC_TIMEOUT;
      }
    }
  }
  memcpy(q->write, item, static_cast<size_t>(q->item_size));
  q->write += q->item_size;
  if (q->write >= q->end) q->write = q->slots;
  q->count++;
  cmc_signal_send(&q->items);
  cmc_mutex_unlock(&q->mutex);
  return 0;
}

int cmc_queue_receive(cmc_queue* q, void* out, int timeout) {
  if (!q) return -1;
  cmc_mutex_lock(&q->mutex);
  if (q->count == 0 && timeout >= 0) {
    // One deadline for the whole wait, so a spurious wake-up does not restart it.
    timespec at = monotonic_deadline(static_cast<uint32_t>(timeout));
    while (q->count == 0) {
      if (pthread_cond_timedwait(&q->items, &q->mutex, &at) == ETIMEDOUT && q->count == 0) {
        cmc_mutex_unlock(&q->mutex);
        return CMC_TIMEOUT;
      }
    }
  }
  while (q->count == 0) cmc_signal_receive(&q->items, &q->mutex, 0xFFFFFFFFu);
  memcpy(out, q->read, static_cast<size_t>(q->item_size));
  q->read += q->item_size;
  if (q->read >= q->end) q->read = q->slots;
  q->count--;
  cmc_signal_send(&q->room);
  cmc_mutex_unlock(&q->mutex);
  return 0;
}

int cmc_queue_destroy(cmc_queue* q) {
  if (!q) return -1;
  free(q->slots);
  cmc_signal_term(&q->room);
  cmc_signal_term(&q->items);
  const int rc = cmc_mutex_term(&q->mutex);
  free(q);
  return rc;
}

}  // extern "C"
