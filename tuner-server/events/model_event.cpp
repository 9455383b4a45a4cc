#include "tuner-server/events/model_event.h"

#include <cstring>

#include "tuner-server/runtime/core/pmo_msgq.h"

void drtpfevent_initializeHeader(_event_t* event, uint32_t type, uint16_t transactionId,
                                 uint16_t responseMsq) {
    event->header.type = type;
    event->header.transactionId = transactionId;
    event->header.responseMsq = responseMsq;
    event->reserved = 0;
}

void drtpfevent_initialize(_event_t* event, uint32_t type, uint16_t transactionId,
                           uint16_t responseMsq, uint64_t p0, uint64_t p1, uint64_t p2,
                           uint64_t p3, uint64_t p4) {
    drtpfevent_initializeHeader(event, type, transactionId, responseMsq);
    event->params[0] = p0;
    event->params[1] = p1;
    event->params[2] = p2;
    event->params[3] = p3;
    event->params[4] = p4;
}

void drtpfevent_initialize_by_array(_event_t* event, uint32_t type, uint16_t transactionId,
                                    uint16_t responseMsq, const uint64_t params[5]) {
    drtpfevent_initializeHeader(event, type, transactionId, responseMsq);
    std::memcpy(event->params, params, sizeof(event->params));
}

void drtpfevent_make_reply(_event_t* reply, const _event_t& request, uint32_t result) {
    *reply = request;
    reply->header.type = drtpfevent_reply_type(request.header.type);
    reply->params[0] = result;
    reply->params[1] = reply->params[2] = reply->params[3] = reply->params[4] = 0;
}

namespace {
// A queue of smaller slots would be overrun by a model event.
bool holds_events(int queue) { return pmo_msgq_msgsize(queue) >= kModelEventSize; }
}  // namespace

uint32_t drtpfevent_send(int queue, uint32_t type, uint16_t responseMsq, const uint64_t params[5]) {
    if (!holds_events(queue)) return 0xFFFFFFFF;
    void* slot = pmo_msgq_claim_base(queue, 0);
    if (slot == nullptr) return 0xFFFFFFFF;
    auto* event = static_cast<_event_t*>(slot);
    drtpfevent_initialize_by_array(event, type, 0, responseMsq, params);
    pmo_msgq_send_base(queue, 0);
    return 0;
}

uint32_t drtpfevent_post_wake(int queue, const _event_t& event) {
    if (!holds_events(queue)) return 0xFFFFFFFF;
    void* slot = pmo_msgq_try_claim_base(queue, 0);
    if (slot == nullptr) return pmo_msgq_is_full(queue) != 0 ? 0 : 0xFFFFFFFF;
    std::memcpy(slot, &event, sizeof(event));
    pmo_msgq_send_base(queue, 0);
    return 0;
}

uint32_t drtpfevent_post(int queue, const _event_t& event) {
    if (!holds_events(queue)) return 0xFFFFFFFF;
    void* slot = pmo_msgq_claim_base(queue, 0);
    if (slot == nullptr) return 0xFFFFFFFF;
    std::memcpy(slot, &event, sizeof(event));
    pmo_msgq_send_base(queue, 0);
    return 0;
}
