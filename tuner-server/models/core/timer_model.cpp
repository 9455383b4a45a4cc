/*
 * Runs one task that serves timer requests and waits for expiry in the same receive call. Each
 * pass of timer_task waits on gTimerQueue no longer than the nearest timer has left: a message
 * goes to handle_request_locked, a timeout means the timer noted in timerId is due and goes to
 * expire_locked. Either yields at most one event for the dispatcher, and next_wait_locked then
 * sets the next wait and timerId together. The table is shared with the clear and debug functions
 * under g_timer.lock. Initialize creates the queue that Spawn requires, and Stop ends the task
 * through that same queue.
 */
#include "tuner-server/models/core/timer_model.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_log.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"
#include "tuner-server/runtime/core/pmo_task.h"
#include "tuner-server/runtime/core/pmo_time.h"

#define TIMER_LOG(fmt, ...)                                                   \
    do {                                                                      \
        if (model_log_level(kModelLogTimer) >= 3)                             \
            pmo_printf("TIMER [%4d] " fmt, __LINE__, ##__VA_ARGS__);         \
    } while (0)

namespace {

struct TimerSlot {
    uint32_t id = 0;  // slot number 1..16, 0 while free
    _pmo_stopwatch_t watch{};
    uint32_t queue = 0;
    uint32_t seconds = 0;
    // Caller's own value, handed back in the add and change replies and in the time-up; nothing
    // here interprets it.
    uint32_t user = 0;
};

struct TimerModel {
    std::mutex lock;  // the table, timerId and transactionId
    TimerSlot timerManagements[kTimerSlots];
    // Id of the slot the current wait was computed for, 0 for none; expire_locked relies on it
    // when that wait runs out.
    uint32_t timerId = 0;
    uint16_t transactionId = 1;
    int32_t task = -1;
    std::atomic<bool> stop{false};
};

TimerModel g_timer;

// The caller holds the lock. Resetting timerId matters while the task is inside a wait: when that
// wait runs out, expire_locked finds no slot and posts nothing.
void clear_locked() {
    for (TimerSlot& slot : g_timer.timerManagements) {
        slot = TimerSlot{};
        pmo_stopwatch_init(&slot.watch, 0);
    }
    g_timer.timerId = 0;
    g_timer.transactionId = 1;
}

void trace(const char* label, const _event_t& event) {
    if (model_log_on(kModelLogTimer, kModelLogTrace)) model_log_trace_event(label, event);
}

void run_slot(TimerSlot& slot, uint32_t queue, uint32_t seconds, uint32_t user) {
    slot.queue = queue;
    slot.seconds = seconds;
    slot.user = user;
    // Multiplied in 64 bits because 5,000,000 s is already 5,000,000,000 ms, too big for 32. The
    // stopwatch gets at most INT32_MAX ms, while slot.seconds keeps the full request.
    const int64_t ms = int64_t(seconds) * 1000;
    pmo_stopwatch_init(&slot.watch, ms > INT32_MAX ? INT32_MAX : int32_t(ms));
    pmo_stopwatch_start(&slot.watch);
}

// Ids arrive in messages as 64-bit values, so the range is checked before indexing: 1..16 map to
// entries 0..15, while 0, 17 or the id of a free slot give nullptr.
TimerSlot* used_slot(uint64_t id) {
    if (id < 1 || id > uint64_t(kTimerSlots)) return nullptr;
    TimerSlot& slot = g_timer.timerManagements[id - 1];
    return slot.id != 0 ? &slot : nullptr;
}

// Handles one watch request; the reply to post, if any.
std::optional<_event_t> handle_request_locked(const _event_t& request) {
    _event_t reply = request;
    reply.header.type = drtpfevent_reply_type(request.header.type);
    // The error is preset and overwritten on success, so a full table on add, or an unknown id on
    // change or delete, answers with it and zeroed values.
    reply.params[0] = DRTPF_ERR_BAD_ARGUMENT;
    reply.params[1] = reply.params[2] = reply.params[3] = reply.params[4] = 0;
    const uint32_t queue = uint32_t(request.params[1]);
    const uint32_t seconds = uint32_t(request.params[2]);
    const uint32_t user = uint32_t(request.params[4]);
    switch (request.params[0]) {
        case kTimerAdd: {
            TIMER_LOG("AddTimer\n");
            // Takes the lowest free slot, so a freed id is soon lent again: with 1 and 3 in use,
            // the next add gets 2.
            for (int i = 0; i < kTimerSlots; ++i) {
                TimerSlot& slot = g_timer.timerManagements[i];
                if (slot.id != 0) continue;
                slot.id = uint32_t(i + 1);
                run_slot(slot, queue, seconds, user);
                reply.params[0] = 0;
                reply.params[1] = slot.id;
                reply.params[2] = user;
                break;
            }
            return reply;
        }
        case kTimerChange: {
            TIMER_LOG("ChangeTimer\n");
            if (TimerSlot* slot = used_slot(request.params[3])) {
                // A change restarts the full period from now and also replaces the queue and user
                // value; the id stays the same.
                run_slot(*slot, queue, seconds, user);
                reply.params[0] = 0;
                reply.params[1] = slot->id;
                reply.params[2] = user;
            }
            return reply;
        }
        case kTimerDelete: {
            TIMER_LOG("DelTimer\n");
            if (TimerSlot* slot = used_slot(request.params[3])) {
                pmo_stopwatch_stop(&slot->watch);
                *slot = TimerSlot{};
                reply.params[0] = 0;
                reply.params[1] = request.params[2];
                reply.params[2] = request.params[4];
            }
            return reply;
        }
        default:
            return std::nullopt;
    }
}

// The timer of the current wait is due: frees its slot and gives the time-up to post.
std::optional<_event_t> expire_locked() {
    TIMER_LOG("RcvTimeOut\n");
    TimerSlot* slot = used_slot(g_timer.timerId);
    if (slot == nullptr) return std::nullopt;
    pmo_stopwatch_stop(&slot->watch);
    // Advanced before use, so the first time-up after a clear carries the successor of 1, not 1
    // itself.
    g_timer.transactionId = drtpfevent_next_transaction(g_timer.transactionId);
    // Filled in before the slot is wiped, since the queue, id and user value come from it.
    _event_t timeup;
    drtpfevent_initialize(&timeup, M_NOTIFY_TIMER_TIMEUP, g_timer.transactionId, 0, slot->queue,
                          slot->id, slot->user, 0, 0);
    *slot = TimerSlot{};
    return timeup;
}

// Milliseconds until the nearest timer is due (the lowest slot among equals), -1 for none.
// The wait counts from the stopwatch in milliseconds, so a timer is never late by the part
// of a second that had passed when the wait was last worked out.
int32_t next_wait_locked() {
    int64_t best = INT64_MAX;
    g_timer.timerId = 0;
    for (const TimerSlot& slot : g_timer.timerManagements) {
        if (slot.id == 0) continue;
        const int64_t remaining =
            int64_t(slot.seconds) * 1000 - pmo_stopwatch_elapse_msec(&slot.watch);
        if (remaining < best) {
            best = remaining;
            g_timer.timerId = slot.id;
        }
    }
    if (g_timer.timerId == 0) {
        TIMER_LOG("ChoiceTimeUpTimer (nothing)\n");
        return -1;
    }
    TIMER_LOG("ChoiceTimeUpTimer ：%d----\n", g_timer.timerId);
    // An overdue timer gives 0, not a negative number, because -1 means waiting without limit.
    // Several overdue timers go out one per pass of the task: each expiry frees a slot and the
    // next wait is again 0.
    if (best <= 0) return 0;
    return best >= INT32_MAX ? INT32_MAX - 1 : int32_t(best);
}

void post_to_dispatcher(const char* label, const _event_t& event) {
    trace(label, event);
    drtpfevent_post(gModelQueue, event);  // waits while the dispatcher's queue is full
}

void timer_task(_pmo_taskinfo_t* task) {
    while (task->state.load() == 0 && !g_timer.stop.load())
        pmo_task_wait_while(task, PMO_TASK_STATE_HELD);
    int32_t wait = -1;
    while (!g_timer.stop.load()) {
        void* slot = pmo_msgq_receive_timed(gTimerQueue, wait);
        std::optional<_event_t> out;
        const char* label = "TimerM (Reply)";
        if (slot != nullptr) {
            _event_t event;
            std::memcpy(&event, slot, sizeof(event));
            // The event was copied out first, because the queue may reuse the slot's memory once
            // it is released.
            pmo_msgq_release(gTimerQueue);
            if (g_timer.stop.load()) break;
            trace("TimerM (Receive)", event);
            // Other event types get no reply but still reach the recalculation below, which is
            // what timermng_touch uses.
            if (event.header.type == M_TIMER_REQUEST_WATCH_TIMER) {
                std::lock_guard<std::mutex> hold(g_timer.lock);
                out = handle_request_locked(event);
            }
        } else {
            std::lock_guard<std::mutex> hold(g_timer.lock);
            out = expire_locked();
            label = "TimerM (Notify)";
        }
        // Posted without the lock: the call can block on a full queue, and holding the lock would
        // stall the clear and debug functions meanwhile.
        if (out) post_to_dispatcher(label, *out);
        std::lock_guard<std::mutex> hold(g_timer.lock);
        wait = next_wait_locked();
    }
}

}  // namespace

uint32_t DRTPF_Model_Timer_Initialize() {
    {
        std::lock_guard<std::mutex> hold(g_timer.lock);
        clear_locked();
    }
    g_timer.stop.store(false);
    g_timer.task = -1;
    gTimerQueue = pmo_msgq_create(kModelEventSize, kTimerQueueSlots, kTimerQueueName);
    if (gTimerQueue < 1) {
        gTimerQueue = 0;
        return DRTPF_ERR_NO_MEMORY;
    }
    return 0;
}

uint32_t DRTPF_Model_Timer_Spawn() {
    if (gTimerQueue < 1) return DRTPF_ERR_WRONG_STATE;
    g_timer.task = pmo_task_create("TimerManagerMain", timer_task, 0, 0, 1024);
    return g_timer.task < 0 ? DRTPF_ERR_NO_MEMORY : 0;
}

uint32_t DRTPF_Model_Timer_Finalize() { return 0; }

uint32_t DRTPF_Model_Timer_Clear() {
    std::lock_guard<std::mutex> hold(g_timer.lock);
    clear_locked();
    return 0;
}

void DRTPF_Model_Timer_Stop() {
    if (g_timer.task < 0) return;
    // The flag is set before the wake event, so the task sees it as soon as its receive returns;
    // in the other order it could go back to waiting and the join would hang.
    g_timer.stop.store(true);
    const _event_t wake{};
    drtpfevent_post_wake(gTimerQueue, wake);
    pmo_task_join(g_timer.task);
    g_timer.task = -1;
}

void timermng_timershow() {
    static const char* const kStates[] = {"HALT", "RUN ", "TMUP"};
    std::lock_guard<std::mutex> hold(g_timer.lock);
    pmo_printf("No. id  stat  timeup  remain  qid\n");
    pmo_printf("---------------------------------\n");
    for (int i = 0; i < kTimerSlots; ++i) {
        TimerSlot& slot = g_timer.timerManagements[i];
        if (slot.id == 0) continue;
        const uint32_t state = pmo_stopwatch_ask(&slot.watch);
        // Elapsed time is cut to whole seconds, so a 10 s timer shows 7 left after 3,999 ms.
        const int remain = int(slot.seconds) - pmo_stopwatch_elapse_msec(&slot.watch) / 1000;
        pmo_printf("%2d  %2d  %s  %6d  %6d  %3d\n", i, slot.id, kStates[state > 2 ? 0 : state],
                   slot.seconds, remain, slot.queue);
    }
}

void timermng_touch() {
    const _event_t touch{};
    drtpfevent_post(gTimerQueue, touch);
}

void timermng_change(int slot_number, int seconds) {
    if (slot_number < 0 || slot_number >= kTimerSlots || seconds < 0) return;
    _event_t change;
    {
        std::lock_guard<std::mutex> hold(g_timer.lock);
        // A free slot yields id 0, which used_slot rejects, so the request changes nothing.
        const TimerSlot& slot = g_timer.timerManagements[slot_number];
        drtpfevent_initialize(&change, M_TIMER_REQUEST_WATCH_TIMER, 0, 0, kTimerChange,
                              slot.queue, uint32_t(seconds), slot.id, slot.user);
    }
    // Sent after the lock is dropped: the task needs that lock to work through its queue, so a
    // post waiting on a full queue while holding it could block both.
    drtpfevent_post(gTimerQueue, change);
}
