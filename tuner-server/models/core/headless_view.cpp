#include "tuner-server/models/core/headless_view.h"

#include <mutex>

#include "tuner-server/models/core/model_delivery.h"
#include "tuner-server/events/model_event_catalogue.h"
#include "tuner-server/events/model_queues.h"
#include "tuner-server/runtime/core/pmo_msgq.h"
#include "tuner-server/runtime/core/pmo_time.h"

namespace {

// A value no key state has, so that the first key is never taken for a repeat.
constexpr uint32_t kNoKeyStateYet = 1234;

std::mutex g_key_lock;         // guards the queued count and the drop flag
uint32_t g_queued_keys = 0;
bool g_drop_next = false;
uint32_t g_last_key_state = kNoKeyStateYet;  // touched by the key task only

}  // namespace

uint32_t DRTPF_View_PreInitialize() {
    int32_t queue = pmo_msgq_create(kModelEventSize, kViewKeyQueueSlots, kViewKeyQueueName);
    if (queue < 1) return DRTPF_ERR_REFUSED;
    gViewKeyQueue = queue;
    std::lock_guard<std::mutex> hold(g_key_lock);
    g_queued_keys = 0;
    g_drop_next = false;
    g_last_key_state = kNoKeyStateYet;
    return 0;
}

uint32_t DRTPF_View_SendEvent(const _event_t* event) {
    if (drtpfevent_kind(event->header.type) != kEventKindRequest) return 0;
    if (!model_queue_routable(event->header.responseMsq)) return 0;
    _event_t reply;
    drtpfevent_make_reply(&reply, *event, 0);
    reply.reserved = 0;
    if (reply.header.type == V_MANAGER_REPLY_UPDATE_CAPTION) {
        reply.params[0] = event->params[0];
        reply.params[1] = event->params[1];
    }
    model_delivery_send(event->header.responseMsq, reply);
    return 0;
}

uint32_t DRTPF_View_RegularizeKey(uint32_t keyState, uint16_t code, _event_t* out) {
    if (keyState == g_last_key_state) return DRTPF_ERR_REFUSED;
    bool queue_it = false;
    {
        std::lock_guard<std::mutex> hold(g_key_lock);
        if (g_drop_next) {
            g_drop_next = false;
        } else if (g_queued_keys >= 2 &&
                   (keyState == kKeyStatePress || keyState == kKeyStateRepeatFirst)) {
            g_drop_next = true;
        } else if (pmo_msgq_is_full(gViewKeyQueue) == 0) {
            // Nothing reads this queue on this host; once it is full a key is dropped
            // rather than left waiting for a slot that never comes free.
            ++g_queued_keys;
            queue_it = true;
        }
    }
    if (queue_it) {
        _event_t key;
        drtpfevent_initialize(&key, M_NOTIFY_MICOM_ANN_KEY_EVENT, 0, 0, keyState, code,
                              pmo_time_get_msec(), 0, 0);
        drtpfevent_post(gViewKeyQueue, key);
    }
    g_last_key_state = keyState;
    out->header.type = 0;
    return 0;
}

uint32_t DRTPF_View_IsActive(uint32_t) { return 0; }

uint32_t DRTPF_View_QueuedKeyCount() {
    std::lock_guard<std::mutex> hold(g_key_lock);
    return g_queued_keys;
}
