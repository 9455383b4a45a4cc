// Programme-guide notifications held back while their queue is nearly full.
//
// The section manager and the programme-guide model shed EIT update notifications while the
// queue they post to is nearly full, so that the guide cannot fill the DTV dispatcher's queue.
// The demux has by then marked the section as received and refuses its repeats, and the section
// store already holds what the notification announces: a notification that is simply dropped is
// lost for good, and a guide waiting for that segment never completes. Each shed notification is
// kept here instead (one per filter id, service and segment, the latest one) and posted once
// the queue has room again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tuner-server/events/model_event.h"

namespace section {

class ShedNotices {
   public:
    static constexpr size_t kCapacity = 512;

    // Keeps the update notification (params: result, filter id, service id, user data, section
    // number); it replaces a kept one of the same filter id, service and segment. false when
    // the store is full (the caller then queues it, waiting for room).
    bool keep(const _event_t &event);
    // Moves up to max kept notifications, oldest first, into out; their number.
    size_t take(_event_t *out, size_t max);
    bool empty() const;
    void clear();

   private:
    mutable std::mutex lock_;
    _event_t events_[kCapacity];
    size_t count_ = 0;
};

}  // namespace section
