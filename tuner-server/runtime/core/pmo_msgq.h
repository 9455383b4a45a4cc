// Runtime message queues: named rings of fixed-size slots, ids 1 to 1,024. Messages are
// written and read in place: a sender claims a slot, fills it and sends it; a receiver
// receives a slot, reads it and releases it. The queue stays locked from claim to send and
// from receive to release, so between the two calls of a pair the caller only fills or
// copies the slot: it neither waits on anything nor takes a step of another queue.
// Lock order: a queue's lock before the console lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PMO_MSGQ_MAX 1024
#define PMO_MSGQ_NAME_MAX 31
#define PMO_MSGQ_ERR_NAME (-1)
#define PMO_MSGQ_ERR_FULL (-4)
#define PMO_MSGQ_WAIT_FOREVER (-1)

// Step of a queue's current user, as the listing shows it.
#define PMO_MSGQ_IDLE 0
#define PMO_MSGQ_CLAIMING 1
#define PMO_MSGQ_CLAIMED 2
#define PMO_MSGQ_RECEIVING 3
#define PMO_MSGQ_RECEIVED 4

int32_t pmo_msgq_libinit(void);
// The new id (1..1024); -1 for a name longer than 31 characters; -4 when 1,024 queues exist,
// the size or capacity is not positive, or the ring cannot be allocated.
int32_t pmo_msgq_create(int32_t msg_size, int32_t capacity, const char *name);

// Slot to fill (at the back, or at the front when front is non-zero); waits while the queue
// is full and returns with the queue locked. Null for an id that names no queue.
void *pmo_msgq_claim_base(int32_t id, int32_t front);
// As pmo_msgq_claim_base, but a full queue gives null at once (and stays unlocked).
void *pmo_msgq_try_claim_base(int32_t id, int32_t front);
// Publishes the slot claimed with the same front flag, wakes a receiver, unlocks.
void pmo_msgq_send_base(int32_t id, int32_t front);
// Oldest message, locked until pmo_msgq_release; null when timeout_ms (-1 waits for ever)
// passed first on the runtime clock, or for an id that names no queue.
void *pmo_msgq_receive_timed(int32_t id, int32_t timeout_ms);
// Frees the oldest slot, wakes waiting claimers when the queue was full, unlocks.
void pmo_msgq_release(int32_t id);

// Copying forms: 0 on success, -1 for an id that names no queue.
int32_t pmo_msgq_write(int32_t id, const void *src);
int32_t pmo_msgq_write_front(int32_t id, const void *src);
int32_t pmo_msgq_read(int32_t id, void *dst);
// 1 after a message was copied out; 0 when the time-out passed (or a bad id).
int32_t pmo_msgq_read_timed(int32_t id, void *dst, int32_t timeout_ms);

// Removes every queued message whose bytes, ANDed with the mask, equal data AND mask (over
// the mask up to its last non-zero byte); returns how many. Both are msg_size bytes.
int32_t pmo_msgq_delete(int32_t id, const void *data, const void *mask);
int32_t pmo_msgq_clear(int32_t id);

// Queries; an id that names no queue gives 0 (null for the name).
int32_t pmo_msgq_count(int32_t id);
int32_t pmo_msgq_is_full(int32_t id);
int32_t pmo_msgq_is_empty(int32_t id);
const char *pmo_msgq_get_name(int32_t id);
int32_t pmo_msgq_msgmax(int32_t id);
int32_t pmo_msgq_msgsize(int32_t id);
// Highest count ever reached.
int32_t pmo_msgq_peak(int32_t id);
// Current step (PMO_MSGQ_IDLE..PMO_MSGQ_RECEIVED) and the task in it (-1 when idle).
int32_t pmo_msgq_qstat(int32_t id);
int32_t pmo_msgq_taskid(int32_t id);

// -1 when at least one queue holds exactly 90 % of its capacity (printing it), else 0.
int32_t pmo_msgq_nfull_check(void);
void msgqshow(void);
void msgq_signal(int32_t id);
void msgq_setdebugqid(int32_t id);
void msgq_setdebugflag(int32_t flag);

#ifdef __cplusplus
}
#endif
