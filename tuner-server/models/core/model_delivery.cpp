#include "tuner-server/models/core/model_delivery.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_printf.h"

namespace {

std::mutex g_lock;
std::map<int32_t, std::deque<_event_t>> g_backlog;  // only queues with parked events
std::atomic<size_t> g_pending{0};

bool holds_events(int32_t queue) { return pmo_msgq_msgsize(queue) >= kModelEventSize; }

}  // namespace

model_delivery_result model_delivery_send(int32_t queue, const _event_t& event) {
    if (!holds_events(queue)) return model_delivery_result::dropped;
    std::lock_guard<std::mutex> hold(g_lock);
    auto parked = g_backlog.find(queue);
    if (parked == g_backlog.end() && pmo_msgq_is_full(queue) == 0) {
        return drtpfevent_post(queue, event) == 0 ? model_delivery_result::delivered
                                                  : model_delivery_result::dropped;
    }
    std::deque<_event_t>& backlog = parked != g_backlog.end() ? parked->second : g_backlog[queue];
    if (backlog.size() >= kModelDeliveryBacklogMax) {
        pmo_printf("Delivery: msgq:%s(%d) backlog full => drop event %08x\n",
                   pmo_msgq_get_name(queue), queue, event.header.type);
        return model_delivery_result::dropped;
    }
    backlog.push_back(event);
    g_pending.fetch_add(1, std::memory_order_relaxed);
    return model_delivery_result::deferred;
}

size_t model_delivery_flush() {
    if (g_pending.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto it = g_backlog.begin(); it != g_backlog.end();) {
        std::deque<_event_t>& backlog = it->second;
        while (!backlog.empty() && pmo_msgq_is_full(it->first) == 0) {
            drtpfevent_post(it->first, backlog.front());
            backlog.pop_front();
            g_pending.fetch_sub(1, std::memory_order_relaxed);
        }
        it = backlog.empty() ? g_backlog.erase(it) : std::next(it);
    }
    return g_pending.load(std::memory_order_relaxed);
}

size_t model_delivery_pending() { return g_pending.load(std::memory_order_relaxed); }

void model_delivery_reset() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_backlog.clear();
    g_pending.store(0, std::memory_order_relaxed);
}
