// Events per second through a runtime slot queue between two tasks (the sender fills the
// slot in place, the receiving task reads it in place), against a plain queue of copies
// under one mutex and condition variable. Events are 56 bytes, like the models' events.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "tuner-server/runtime/core/pmo.h"

namespace {

// The fields add up to 4 + 4 + 48 = 56 bytes with no padding, which the assertion below holds
// fixed.
struct Event {
    uint32_t type;
    uint32_t seq;
    uint8_t payload[48];
};
static_assert(sizeof(Event) == 56, "model events are 56 bytes");

constexpr uint32_t kStop = 0xFFFFFFFF;

// Runs as the receiving task: the first argument is the queue, the second the address of the
// sender's sum, which must stay alive until the task is joined.
void consumer_body(_pmo_taskinfo_t *t) {
    const int32_t q = static_cast<int32_t>(t->args[0]);
    uint64_t *sum = reinterpret_cast<uint64_t *>(t->args[1]);
    for (;;) {
        const Event *e = static_cast<const Event *>(pmo_msgq_receive_timed(q, PMO_MSGQ_WAIT_FOREVER));
        // The type is copied out before the release, because the sender may refill the slot
        // afterwards and the pointer must no longer be read.
        const uint32_t type = e->type;
        *sum += e->seq;
        pmo_msgq_release(q);
        if (type == kStop) return;
    }
}

void BM_SlotQueue(benchmark::State &state) {
    pmo_libinit();
    pmo_printf_delcon(PMO_CON_STDOUT);
    const int32_t q = pmo_msgq_create(sizeof(Event), static_cast<int32_t>(state.range(0)), "bench");
    uint64_t sum = 0;
    const int32_t task = pmo_task_create("BenchRx", consumer_body, 1, 0, 0, q, &sum);
    uint32_t seq = 0;
    for (auto _ : state) {
        auto *e = static_cast<Event *>(pmo_msgq_claim_base(q, 0));
        e->type = 1;
        e->seq = seq++;
        pmo_msgq_send_base(q, 0);
    }
    // The stop event follows the last timed one and its zero seq leaves the sum unchanged.
    auto *e = static_cast<Event *>(pmo_msgq_claim_base(q, 0));
    e->type = kStop;
    e->seq = 0;
    pmo_msgq_send_base(q, 0);
    // The join comes before the sum is read, since the task writes to it until it ends.
    pmo_task_join(task);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    pmo_runtime_reset();
}
// The argument is the queue's capacity in events. Real time is used because the work is shared
// between two threads.
BENCHMARK(BM_SlotQueue)->Arg(16)->Arg(256)->UseRealTime();

// A bounded queue of copies under one mutex and two conditions.
class PlainQueue {
public:
    explicit PlainQueue(size_t cap) : cap_(cap) {}
    void push(const Event &e) {
        std::unique_lock<std::mutex> lk(m_);
        // With a capacity of 16, the 17th unread event waits here until a pop makes room. The
        // predicate is tested again after each wake-up, so a spurious one does no harm.
        notFull_.wait(lk, [&] { return q_.size() < cap_; });
        q_.push_back(e);
        notEmpty_.notify_one();
    }
    Event pop() {
        std::unique_lock<std::mutex> lk(m_);
        notEmpty_.wait(lk, [&] { return !q_.empty(); });
        // The event is copied a second time here, after the copy in push, which is the cost the
        // slot queue avoids.
        Event e = q_.front();
        q_.pop_front();
        notFull_.notify_one();
        return e;
    }

private:
    size_t cap_;
    std::mutex m_;
    std::condition_variable notEmpty_, notFull_;
    std::deque<Event> q_;
};

void BM_MutexCondQueue(benchmark::State &state) {
    PlainQueue q(static_cast<size_t>(state.range(0)));
    uint64_t sum = 0;
    std::thread rx([&] {
        for (;;) {
            const Event e = q.pop();
            sum += e.seq;
            if (e.type == kStop) return;
        }
    });
    Event e{};
    for (auto _ : state) {
        e.type = 1;
        e.seq++;
        q.push(e);
    }
    e.type = kStop;
    q.push(e);
    // The thread holds references to the queue and the sum, so it must end before either goes out
    // of scope.
    rx.join();
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexCondQueue)->Arg(16)->Arg(256)->UseRealTime();

}  // namespace
