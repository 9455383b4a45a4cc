// TimeInfo: the playback times of one recording and their apparent forms, under the object's
// lock, with observers told after each update.
#include "tv-app/model/time_info.h"

#include <cmath>
#include <cstdio>

namespace mirsk {

namespace {

// A negative result, or one that is not a number, becomes 0.
double atLeastZero(double v) { return std::isnan(v) || v < 0 ? 0.0 : v; }

}  // namespace

// The update takes position before duration, the reverse of this parameter list. With offset 10,
// duration 110 and position 35, the apparent duration is 100, the position 25, the normalised
// position 0.25 and the remaining time 75.
TimeInfo::TimeInfo(double offset, double actualDuration, double actualPosition) : offset_(offset) {
  updateActualPosition(actualPosition, actualDuration);
}

// Observers do not carry over. The derived values are computed afresh, so with no apparent
// duration the copy has 0 where this object may still hold earlier values.
std::shared_ptr<TimeInfo> TimeInfo::copy() const {
  double offset, duration, position;
  {
    std::lock_guard<std::mutex> g(lock_);
    offset = offset_;
    duration = actualDuration_;
    position = actualPosition_;
  }
  return std::make_shared<TimeInfo>(offset, duration, position);
}

void TimeInfo::updateActualPosition(double position, double duration) {
  {
    std::lock_guard<std::mutex> g(lock_);
    actualDuration_ = duration;
    apparentDuration_ = atLeastZero(duration - offset_);
    actualPosition_ = position;
    apparentPosition_ = atLeastZero(position - offset_);
    // With no apparent duration the normalised position and the remaining time keep their
    // previous values.
    if (apparentDuration_ != 0) {
      // A position past the end is not capped: 120 of 100 gives 1.2, while the remaining time
      // stops at 0.
      apparentNormalizedPosition_ = apparentPosition_ / apparentDuration_;
      apparentRemaining_ = atLeastZero(apparentDuration_ - apparentPosition_);
    }
  }
  // Must stay outside the locked block: notify takes the same non-recursive mutex, and observers
  // may call the getters.
  notify();
}

// Leaves both durations alone. With offset 10 and apparent duration 100, x = 50 sets the actual
// position to 60 and the remaining time to 50.
void TimeInfo::updateApparentPosition(double x) {
  {
    std::lock_guard<std::mutex> g(lock_);
    apparentPosition_ = x;
    actualPosition_ = x + offset_;
    if (apparentDuration_ != 0) {
      apparentNormalizedPosition_ = x / apparentDuration_;
      apparentRemaining_ = atLeastZero(apparentDuration_ - x);
    }
  }
  notify();
}

// Each getter locks by itself, so two calls in a row can straddle an update; copy() reads its
// values under one lock.
#define MIRSK_TIME_INFO_GETTER(name, field) \
  double TimeInfo::name() const {            \
    std::lock_guard<std::mutex> g(lock_);    \
    return field;                            \
  }
MIRSK_TIME_INFO_GETTER(offset, offset_)
MIRSK_TIME_INFO_GETTER(actualPosition, actualPosition_)
MIRSK_TIME_INFO_GETTER(actualDuration, actualDuration_)
MIRSK_TIME_INFO_GETTER(apparentPosition, apparentPosition_)
MIRSK_TIME_INFO_GETTER(apparentDuration, apparentDuration_)
MIRSK_TIME_INFO_GETTER(apparentRemaining, apparentRemaining_)
MIRSK_TIME_INFO_GETTER(apparentNormalizedPosition, apparentNormalizedPosition_)
#undef MIRSK_TIME_INFO_GETTER

std::string TimeInfo::debugDescription() const {
  char text[64];
  std::snprintf(text, sizeof text, "apN=%f", apparentNormalizedPosition());
  return text;
}

// Ids count up from 1 and are not reused after removal, so 0 can stand for "no observer".
int TimeInfo::observe(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(lock_);
  observers_[++lastObserver_] = std::move(fn);
  return lastObserver_;
}

// An unknown id is ignored. A notification that has already copied the list can still call the
// removed observer once more.
void TimeInfo::removeObserver(int id) {
  std::lock_guard<std::mutex> g(lock_);
  observers_.erase(id);
}

// Calls a copy of the list in order of registration, so an observer may add or remove observers,
// itself included, without deadlock or a broken iteration; such changes count from the next
// update.
void TimeInfo::notify() {
  std::map<int, std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> g(lock_);
    observers = observers_;
  }
  for (auto& [id, fn] : observers) fn();
}

}  // namespace mirsk
