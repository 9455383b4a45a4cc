// Runtime message queues; see pmo_msgq.h.
#include "tuner-server/runtime/core/pmo_msgq.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_sync.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"
#include "tuner-server/runtime/core/pmo_wait.h"

namespace {

// One queue. The ring is one block of capacity * msgSize bytes; readPos and writePos are
// equal both when the queue is empty and when it is full, count tells them apart. The
// figures read by the lock-free queries are atomic.
struct Queue {
    pthread_mutex_t mutex;  // held from claim to send and from receive to release
    pthread_cond_t cond;    // claimers waiting for room and the receiver waiting for a message
    uint8_t *bufStart = nullptr;
    uint8_t *bufEnd = nullptr;
    int32_t msgSize = 0;
    int32_t capacity = 0;
    std::atomic<int32_t> count{0};
    uint8_t *readPos = nullptr;
    uint8_t *writePos = nullptr;
    char name[32] = {0};
    std::atomic<int32_t> qstat{PMO_MSGQ_IDLE};
    std::atomic<int32_t> taskId{-1};
    std::atomic<int32_t> peak{0};

    uint8_t *next(uint8_t *p) const { return p + msgSize >= bufEnd ? bufStart : p + msgSize; }
    uint8_t *prev(uint8_t *p) const { return p == bufStart ? bufEnd - msgSize : p - msgSize; }
    // Address of the i-th queued message, 0 the oldest.
    uint8_t *at(int32_t i) const {
        const int64_t first = (readPos - bufStart) / msgSize;
        return bufStart + ((first + i) % capacity) * msgSize;
    }
};

struct QueueTable {
    Queue q[PMO_MSGQ_MAX + 1];  // index = id; id 0 is never given
    std::atomic<int32_t> count{0};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<int32_t> debugFlag{0};
    std::atomic<int32_t> debugQid{0};
};
QueueTable g_qt;

Queue *lookup(const char *op, int32_t id) {
    if (id < 0 || id > PMO_MSGQ_MAX) {
        pmo_printf("%s: illegal qid(%d) was given\n", op, id);
        return nullptr;
    }
    if (id == 0 || id > g_qt.count.load(std::memory_order_acquire)) return nullptr;
    Queue *q = &g_qt.q[id];
    return __atomic_load_n(&q->bufStart, __ATOMIC_ACQUIRE) ? q : nullptr;
}

bool tracing(int32_t id) { return (g_qt.debugFlag.load() & 1) && g_qt.debugQid.load() == id; }

void enter(Queue *q, int32_t step) {
    q->qstat = step;
    q->taskId = pmo_task_selfid();
}

void leave(Queue *q) {
    q->qstat = PMO_MSGQ_IDLE;
    q->taskId = -1;
}

}  // namespace

namespace pmo {
// Frees every queue and empties the table (used by pmo_runtime_reset).
void msgq_reset() {
    pthread_mutex_lock(&g_qt.mutex);
    const int32_t n = g_qt.count.load();
    for (int32_t id = 1; id <= n; id++) {
        Queue *q = &g_qt.q[id];
        if (!q->bufStart) continue;
        free(q->bufStart);
        pthread_mutex_destroy(&q->mutex);
        pthread_cond_destroy(&q->cond);
        q->bufStart = q->bufEnd = q->readPos = q->writePos = nullptr;
    }
    g_qt.count = 0;
    g_qt.debugFlag = 0;
    g_qt.debugQid = 0;
    pthread_mutex_unlock(&g_qt.mutex);
}
}  // namespace pmo

extern "C" {

int32_t pmo_msgq_libinit(void) {
    pthread_mutex_lock(&g_qt.mutex);
    g_qt.count = 0;
    g_qt.debugFlag = 0;
    g_qt.debugQid = 0;
    pthread_mutex_unlock(&g_qt.mutex);
    return 0;
}

int32_t pmo_msgq_create(int32_t msg_size, int32_t capacity, const char *name) {
    if (!name || strlen(name) > PMO_MSGQ_NAME_MAX) return PMO_MSGQ_ERR_NAME;
    pthread_mutex_lock(&g_qt.mutex);
    const int32_t id = g_qt.count.load() + 1;
    if (id > PMO_MSGQ_MAX) {
        pthread_mutex_unlock(&g_qt.mutex);
        return PMO_MSGQ_ERR_FULL;
    }
    Queue *q = &g_qt.q[id];
    q->bufStart = q->bufEnd = q->readPos = q->writePos = nullptr;
    memset(q->name, 0, sizeof q->name);
    // The id is used up even when the ring cannot be had; its descriptor stays empty.
    g_qt.count.store(id, std::memory_order_release);
    const size_t bytes = static_cast<size_t>(msg_size) * static_cast<size_t>(capacity);
    uint8_t *ring = (msg_size > 0 && capacity > 0) ? static_cast<uint8_t *>(calloc(1, bytes)) : nullptr;
    if (!ring) {
        pthread_mutex_unlock(&g_qt.mutex);
        return PMO_MSGQ_ERR_FULL;
    }
    pthread_mutex_init(&q->mutex, nullptr);
    pmo_cond_init(&q->cond);
    q->msgSize = msg_size;
    q->capacity = capacity;
    q->count = 0;
    q->bufEnd = ring + bytes;
    q->readPos = q->writePos = ring;
    q->qstat = PMO_MSGQ_IDLE;
    q->taskId = -1;
    q->peak = 0;
    memcpy(q->name, name, strlen(name));
    // Published last: lookups treat a queue without a ring as no queue.
    __atomic_store_n(&q->bufStart, ring, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_qt.mutex);
    return id;
}

void *pmo_msgq_claim_base(int32_t id, int32_t front) {
    Queue *q = lookup("pmo_msgq_claim_base", id);
    if (!q) return nullptr;
    pthread_mutex_lock(&q->mutex);
    enter(q, PMO_MSGQ_CLAIMING);
    const bool trace = tracing(id);
    if (trace) pmo_printf("(%d", q->count.load());
    while (q->count.load() == q->capacity) pthread_cond_wait(&q->cond, &q->mutex);
    if (trace) pmo_printf(")");
    q->qstat = PMO_MSGQ_CLAIMED;
    if (!front) return q->writePos;
    // At the front the new message becomes the oldest.
    q->readPos = q->prev(q->readPos);
    return q->readPos;
}

void *pmo_msgq_try_claim_base(int32_t id, int32_t front) {
    Queue *q = lookup("pmo_msgq_try_claim_base", id);
    if (!q) return nullptr;
    pthread_mutex_lock(&q->mutex);
    if (q->count.load() == q->capacity) {
        pthread_mutex_unlock(&q->mutex);
        return nullptr;
    }
    enter(q, PMO_MSGQ_CLAIMING);
    q->qstat = PMO_MSGQ_CLAIMED;
    if (!front) return q->writePos;
    q->readPos = q->prev(q->readPos);
    return q->readPos;
}

void pmo_msgq_send_base(int32_t id, int32_t front) {
    Queue *q = lookup("pmo_msgq_send_base", id);
    if (!q) return;
    if (!front) q->writePos = q->next(q->writePos);
    const int32_t n = q->count.load() + 1;
    q->count = n;
    if (q->peak.load() < n) q->peak = n;
    if (n == 1) pthread_cond_signal(&q->cond);
    const bool trace = tracing(id);
    if (trace) pmo_printf("[%d", n);
    leave(q);
    pthread_mutex_unlock(&q->mutex);
    if (trace) pmo_printf("]");
}

void *pmo_msgq_receive_timed(int32_t id, int32_t timeout_ms) {
    Queue *q = lookup("pmo_msgq_receive_timed", id);
    if (!q) return nullptr;
    pthread_mutex_lock(&q->mutex);
    enter(q, PMO_MSGQ_RECEIVING);
    const bool trace = tracing(id);
    if (trace) pmo_printf("<%d", q->count.load());
    if (timeout_ms < 0) {
        while (q->count.load() == 0) pthread_cond_wait(&q->cond, &q->mutex);
    } else {
        const int64_t deadline = pmo_clock_mono_ns() + static_cast<int64_t>(timeout_ms) * 1000000;
        while (q->count.load() == 0) {
            if (pmo::wait_until(&q->cond, &q->mutex, deadline) == ETIMEDOUT && q->count.load() == 0) {
                leave(q);
                pthread_mutex_unlock(&q->mutex);
                if (trace) pmo_printf(">");
                return nullptr;
            }
        }
    }
    if (trace) pmo_printf(">");
    q->qstat = PMO_MSGQ_RECEIVED;
    return q->readPos;
}

void pmo_msgq_release(int32_t id) {
    Queue *q = lookup("pmo_msgq_release", id);
    if (!q) return;
    const bool was_full = q->count.load() == q->capacity;
    q->readPos = q->next(q->readPos);
    const int32_t n = q->count.load() - 1;
    q->count = n;
    if (was_full) pthread_cond_broadcast(&q->cond);
    const bool trace = tracing(id);
    if (trace) pmo_printf("{%d", n);
    leave(q);
    pthread_mutex_unlock(&q->mutex);
    if (trace) pmo_printf("}");
}

static int32_t write_at(int32_t id, const void *src, int32_t front) {
    void *slot = pmo_msgq_claim_base(id, front);
    if (!slot) return -1;
    memcpy(slot, src, static_cast<size_t>(g_qt.q[id].msgSize));
    pmo_msgq_send_base(id, front);
    return 0;
}

int32_t pmo_msgq_write(int32_t id, const void *src) { return write_at(id, src, 0); }
int32_t pmo_msgq_write_front(int32_t id, const void *src) { return write_at(id, src, 1); }

int32_t pmo_msgq_read(int32_t id, void *dst) {
    return pmo_msgq_read_timed(id, dst, PMO_MSGQ_WAIT_FOREVER) == 1 ? 0 : -1;
}

int32_t pmo_msgq_read_timed(int32_t id, void *dst, int32_t timeout_ms) {
    void *slot = pmo_msgq_receive_timed(id, timeout_ms);
    if (!slot) return 0;
    memcpy(dst, slot, static_cast<size_t>(g_qt.q[id].msgSize));
    pmo_msgq_release(id);
    return 1;
}

int32_t pmo_msgq_delete(int32_t id, const void *data, const void *mask) {
    Queue *q = lookup("pmo_msgq_delete", id);
    if (!q || !data || !mask) return 0;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    const uint8_t *m = static_cast<const uint8_t *>(mask);
    pthread_mutex_lock(&q->mutex);
    int32_t len = q->msgSize;
    while (len > 0 && m[len - 1] == 0) len--;
    if (len == 0) {
        pmo_printf("%s: illegal mask data was given\n", "pmo_msgq_delete");
        pthread_mutex_unlock(&q->mutex);
        return 0;
    }
    const int32_t n = q->count.load();
    const bool was_full = n == q->capacity;
    // Walk from the newest to the oldest, moving each kept message towards the back over
    // the removed ones, so that the kept messages stay in order and writePos stays put.
    int32_t keep = n;  // logical slot the next kept message goes to, plus one
    for (int32_t i = n - 1; i >= 0; i--) {
        uint8_t *msg = q->at(i);
        bool match = true;
        for (int32_t b = 0; b < len && match; b++)
            if (m[b] && (msg[b] & m[b]) != (d[b] & m[b])) match = false;
        if (match) continue;
        keep--;
        if (keep != i) memcpy(q->at(keep), msg, static_cast<size_t>(q->msgSize));
    }
    const int32_t removed = keep;
    for (int32_t i = 0; i < removed; i++) q->readPos = q->next(q->readPos);
    q->count = n - removed;
    if (removed > 0 && was_full) pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    return removed;
}

int32_t pmo_msgq_clear(int32_t id) {
    Queue *q = lookup("pmo_msgq_clear", id);
    if (!q) return -1;
    pthread_mutex_lock(&q->mutex);
    q->count = 0;
    q->readPos = q->writePos = q->bufStart;
    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    return 0;
}

int32_t pmo_msgq_count(int32_t id) {
    Queue *q = lookup("pmo_msgq_count", id);
    return q ? q->count.load() : 0;
}

int32_t pmo_msgq_is_full(int32_t id) {
    Queue *q = lookup("pmo_msgq_is_full", id);
    return q && q->count.load() == q->capacity ? 1 : 0;
}

int32_t pmo_msgq_is_empty(int32_t id) {
    Queue *q = lookup("pmo_msgq_is_empty", id);
    return q && q->count.load() == 0 ? 1 : 0;
}

const char *pmo_msgq_get_name(int32_t id) {
    Queue *q = lookup("pmo_msgq_get_name", id);
    return q ? q->name : nullptr;
}

int32_t pmo_msgq_msgmax(int32_t id) {
    Queue *q = lookup("pmo_msgq_msgmax", id);
    return q ? q->capacity : 0;
}

int32_t pmo_msgq_msgsize(int32_t id) {
    Queue *q = lookup("pmo_msgq_msgsize", id);
    return q ? q->msgSize : 0;
}

int32_t pmo_msgq_peak(int32_t id) {
    Queue *q = lookup("pmo_msgq_peak", id);
    return q ? q->peak.load() : 0;
}

int32_t pmo_msgq_qstat(int32_t id) {
    Queue *q = lookup("pmo_msgq_qstat", id);
    return q ? q->qstat.load() : PMO_MSGQ_IDLE;
}

int32_t pmo_msgq_taskid(int32_t id) {
    Queue *q = lookup("pmo_msgq_taskid", id);
    return q ? q->taskId.load() : -1;
}

int32_t pmo_msgq_nfull_check(void) {
    int32_t result = 0;
    pmo_printf("\n");
    const int32_t n = g_qt.count.load(std::memory_order_acquire);
    for (int32_t id = 1; id <= n; id++) {
        Queue *q = lookup("pmo_msgq_nfull_check", id);
        if (!q || q->capacity <= 10) continue;
        if (q->count.load() == q->capacity * 9 / 10) {
            pmo_printf("[%02d]msgq nfull\n", id);
            result = -1;
        }
    }
    return result;
}

void msgqshow(void) {
    static const char *const kStep[] = {"NOP ", "CLM ", "WSND", "RECV", "WRLS"};
    pmo_printf("\n");
    pmo_printf("qid qname                               num stat  buf       rxCma     txCma     "
               "qstat task hld/ MAX\n");
    pmo_printf("%.99s\n", "----------------------------------------------------------------"
                          "-----------------------------------");
    const int32_t n = g_qt.count.load(std::memory_order_acquire);
    for (int32_t id = 1; id <= n; id++) {
        Queue *q = lookup("msgqshow", id);
        if (!q) continue;
        const int32_t count = q->count.load();
        const int32_t st = q->qstat.load();
        pmo_printf("%3d %-32s  %4d  %s  %p  %p  %p  %s  %4d %3d/%4d\n", id, q->name, count,
                   count == q->capacity ? "FULL" : count == 0 ? "EMPT" : "    ",
                   static_cast<void *>(q->bufStart), static_cast<void *>(q->readPos),
                   static_cast<void *>(q->writePos), (st >= 0 && st <= 4) ? kStep[st] : kStep[0],
                   q->taskId.load(), q->peak.load(), q->capacity);
    }
}

void msgq_signal(int32_t id) {
    Queue *q = lookup("msgq_signal", id);
    if (q) pthread_cond_signal(&q->cond);
}

void msgq_setdebugqid(int32_t id) { g_qt.debugQid = id; }
void msgq_setdebugflag(int32_t flag) { g_qt.debugFlag = flag; }

}  // extern "C"
