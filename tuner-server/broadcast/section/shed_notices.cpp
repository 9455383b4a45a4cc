#include "tuner-server/broadcast/section/shed_notices.h"

#include <cstring>

namespace section {
namespace {

constexpr uint64_t kPresentFollowingId = 28;

// Two notifications announce the same stored record when filter id, service and segment agree
// (the present/following id keeps one record per section).
bool same_record(const _event_t &a, const _event_t &b) {
    if (a.params[1] != b.params[1] || a.params[2] != b.params[2]) return false;
    if (a.params[1] == kPresentFollowingId) return a.params[4] == b.params[4];
    return (a.params[4] >> 3) == (b.params[4] >> 3);
}

}  // namespace

bool ShedNotices::keep(const _event_t &event) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < count_; i++) {
        if (same_record(events_[i], event)) {
            events_[i] = event;
            return true;
        }
    }
    if (count_ == kCapacity) return false;
    events_[count_++] = event;
    return true;
}

size_t ShedNotices::take(_event_t *out, size_t max) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t n = max < count_ ? max : count_;
    for (size_t i = 0; i < n; i++) out[i] = events_[i];
    std::memmove(events_, events_ + n, (count_ - n) * sizeof(_event_t));
    count_ -= n;
    return n;
}

bool ShedNotices::empty() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_ == 0;
}

void ShedNotices::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    count_ = 0;
}

}  // namespace section
