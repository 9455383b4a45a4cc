// stands in for: tv-app/model/time_info.cpp
// TimeInfo, the playback time model of the recordings interface: the times and their apparent
// forms as its module will keep them, with one change observer, until that module lands.
#include "tv-app/model/time_info.h"

#include <algorithm>

namespace mirsk {

// Deriving the apparent values through updateActualPosition keeps one set of rules for new and
// updated objects.
TimeInfo::TimeInfo(double offset, double actualDuration, double actualPosition) : offset_(offset) {
  updateActualPosition(actualPosition, actualDuration);
}

// Rebuilt from three values read under one lock, so they belong together; observers are not
// carried over.
std::shared_ptr<TimeInfo> TimeInfo::copy() const {
  std::lock_guard<std::mutex> g(lock_);
  return std::make_shared<TimeInfo>(offset_, actualDuration_, actualPosition_);
}

// With offset 10, duration 100 and position 40, the apparent duration is 90, the position 30 and
// the remaining time 60; a position of 4 gives apparent position 0.
void TimeInfo::updateActualPosition(double position, double duration) {
  {
    std::lock_guard<std::mutex> g(lock_);
    actualPosition_ = position;
    actualDuration_ = duration;
    apparentDuration_ = std::max(0.0, duration - offset_);
    apparentPosition_ = std::max(0.0, position - offset_);
    // Guards the division; with a zero apparent duration the normalized position and remaining
    // time keep their last values.
    if (apparentDuration_ != 0) {
      apparentNormalizedPosition_ = apparentPosition_ / apparentDuration_;
      apparentRemaining_ = std::max(0.0, apparentDuration_ - apparentPosition_);
    }
  }
  // Runs after the block has released lock_, because notify takes the same non-recursive mutex.
  notify();
}

// x counts from the offset: 30 with offset 10 stores actual position 40.
void TimeInfo::updateApparentPosition(double x) {
  {
    std::lock_guard<std::mutex> g(lock_);
    apparentPosition_ = x;
    actualPosition_ = x + offset_;
    if (apparentDuration_ != 0) {
      apparentNormalizedPosition_ = apparentPosition_ / apparentDuration_;
      apparentRemaining_ = std::max(0.0, apparentDuration_ - apparentPosition_);
    }
  }
  notify();
}

#define MIRSK_TIME_INFO_GETTER(name, field)  \
  double TimeInfo::name() const {             \
    std::lock_guard<std::mutex> g(lock_);     \
    return field;                             \
  }
MIRSK_TIME_INFO_GETTER(offset, offset_)
MIRSK_TIME_INFO_GETTER(actualPosition, actualPosition_)
MIRSK_TIME_INFO_GETTER(actualDuration, actualDuration_)
MIRSK_TIME_INFO_GETTER(apparentPosition, apparentPosition_)
MIRSK_TIME_INFO_GETTER(apparentDuration, apparentDuration_)
MIRSK_TIME_INFO_GETTER(apparentRemaining, apparentRemaining_)
MIRSK_TIME_INFO_GETTER(apparentNormalizedPosition, apparentNormalizedPosition_)
#undef MIRSK_TIME_INFO_GETTER

int TimeInfo::observe(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(lock_);
  observers_[++lastObserver_] = std::move(fn);
  return lastObserver_;
}

void TimeInfo::removeObserver(int id) {
  std::lock_guard<std::mutex> g(lock_);
  observers_.erase(id);
}

// Calls a copy of the observers with the lock free, so an observer may read the times or add and
// remove observers; one removed meanwhile can still get this call.
void TimeInfo::notify() {
  std::map<int, std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> g(lock_);
    observers = observers_;
  }
  for (auto& [id, fn] : observers) fn();
}

}  // namespace mirsk
