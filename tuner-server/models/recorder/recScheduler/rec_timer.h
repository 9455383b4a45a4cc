// Scheduler timers: a table of ten second-timers checked every 100 ms by the runtime task
// "timer task", which calls each expired timer's callback with the table mutex held (so a
// callback only posts work elsewhere and never calls back into the table). Timer ids run 256
// to 768 and wrap to 256, skipping ids that running timers still hold. A wait of any length counts correctly: elapsed time is taken from
// the 64-bit monotonic clock, not from a 32-bit millisecond count.
//
// Beside it: the managed timer and transaction counter, which tell a current expiry from one
// of a timer that was cancelled or re-armed, and TimedLock, a lock that expires by itself.
#pragma once

#include <cstdint>

using rec_timer_callback_t = void (*)(void* argument, uint32_t timer_id, uint32_t type,
                                      uint32_t transaction_id);

inline constexpr uint32_t kRecTimerSlots = 10;
inline constexpr uint32_t kRecTimerFirstId = 256;
inline constexpr uint32_t kRecTimerLastId = 768;
inline constexpr uint32_t kRecTransactionNone = 0xFFFFFFFF;

// Zeroes the table; does nothing while the task runs.
void rec_timer_init();
// Starts "timer task" (once); 0, or the runtime's negative task result.
int32_t rec_timer_spawn();
// Stops "timer task" and joins it; the table keeps its slots.
void rec_timer_stop();
uint32_t rec_timer_set(rec_timer_callback_t callback, void* argument, uint32_t type,
                       uint32_t wait_seconds, uint32_t transaction_id);
uint32_t rec_timer_modify(uint32_t timer_id, rec_timer_callback_t callback, void* argument,
                          uint32_t type, uint32_t wait_seconds);
uint32_t rec_timer_kill(uint32_t timer_id);
// Remaining whole seconds of a running timer, -1 when no slot has that id.
int64_t rec_timer_remaining(uint32_t timer_id);
// Slots in use.
uint32_t rec_timer_count();
// Passes the timer task has completed (a test waits for the next one after moving the clock).
uint64_t rec_timer_passes();
// The "rsshowtimer" listing.
void rec_timer_show();

// Host operations the managed timer calls (the scheduler's host interface slots 14-16).
struct RecSchedulerTimerOps {
  uint32_t (*SetTimer)(uint32_t seconds, uint32_t type, int64_t context, uint32_t transaction_id);
  uint32_t (*ChangeTimer)(uint32_t timer_id, uint32_t seconds, uint32_t type, int64_t context);
  void (*CancelTimer)(uint32_t timer_id, uint32_t type, uint32_t wake_off);
};

struct RecSchedulerTransaction {
  uint32_t nextId;
  const RecSchedulerTimerOps* ops;
};

struct ManagedTimer {
  uint32_t type;
  uint32_t timerId;
  uint32_t transactionId;
};

void RecSchedulerTransaction_Initialize(RecSchedulerTransaction* counter, const RecSchedulerTimerOps* ops);
uint32_t RecSchedulerTransaction_GetNewId(RecSchedulerTransaction* counter);

void ManagedTimer_Initialize(ManagedTimer* timer);
void ManagedTimer_Clear(ManagedTimer* timer);
bool ManagedTimer_IsValid(const ManagedTimer* timer);
bool ManagedTimer_IsValidTransaction(const ManagedTimer* timer, uint32_t transaction_id);
uint32_t ManagedTimer_Set(ManagedTimer* timer, RecSchedulerTransaction* counter, uint32_t wait,
                          uint32_t type, int64_t context);
uint32_t ManagedTimer_Change(ManagedTimer* timer, RecSchedulerTransaction* counter, uint32_t wait,
                             uint32_t type, int64_t context);
uint32_t ManagedTimer_Cancel(ManagedTimer* timer, RecSchedulerTransaction* counter, uint32_t type,
                             uint32_t wake_off);

// A lock that stops counting as held expiry seconds after it was taken. No mutex of its own;
// its owner serialises access.
class TimedLock {
 public:
  explicit TimedLock(uint32_t expiry_seconds) : expiry_(expiry_seconds) {}
  uint32_t Lock();
  bool IsLocked() const;
  bool UnLock(uint32_t lock_id);

 private:
  int64_t locked_at_ = 0;
  uint32_t expiry_;
  uint32_t lock_id_ = 0;
};
