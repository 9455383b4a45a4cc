// Delivery of model events into model queues without waiting on a full queue.
//
// The runtime's claim waits while a queue is full. A dispatcher that waited there could
// deadlock: the model behind the full queue may itself be waiting to post into the
// dispatcher's own full queue. So the dispatcher side parks an event for a full queue in a
// backlog of that queue and goes on; the dispatcher task moves parked events in, oldest
// first, as room appears. Events for one queue keep their order: while a queue has a
// backlog, every new event for it joins the backlog.
//
// The check for room and the claim are not one step: a third task writing into the same
// queue between them makes the claim wait until the queue's reader frees a slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tuner-server/events/model_event.h"

enum class model_delivery_result { delivered, deferred, dropped };

// Most events parked for one queue; beyond that an event is dropped with an error line.
inline constexpr size_t kModelDeliveryBacklogMax = 1024;

// Copies the event into the queue at once when it has room and no backlog, else parks it.
// Dropped: the id names no queue of model events, or the queue's backlog is full.
model_delivery_result model_delivery_send(int32_t queue, const _event_t& event);
// Moves parked events into their queues while they have room; the number still parked.
size_t model_delivery_flush();
size_t model_delivery_pending();
// Forgets every parked event.
void model_delivery_reset();
