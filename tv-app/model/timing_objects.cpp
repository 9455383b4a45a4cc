#include "tv-app/model/timing_objects.h"

#include <cmath>

namespace mirsk {

AutoRestoreObject::AutoRestoreObject(double initial, double interval, quarn::ui::Scheduler& scheduler)
    : scheduler_(scheduler), initValue_(initial), value_(initial), interval_(interval) {}

AutoRestoreObject::~AutoRestoreObject() { stop(); }

double AutoRestoreObject::value() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return value_.get();
}

void AutoRestoreObject::setValue(double v) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (!allowEqualValue_ && v == value_.get()) return;
  // The old timer goes before the observers hear of the change, so that one of them that sets
  // the value again arms a timer of its own.
  scheduler_.cancel(timer_);
  timer_ = 0;
  value_.set(v);
  if (value_.get() != initValue_ && timer_ == 0) {
    const uint64_t generation = ++generation_;
    timer_ = scheduler_.after(interval_, [this, generation] { timerEllapsed(generation); });
  }
}

void AutoRestoreObject::timerEllapsed(uint64_t generation) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (timer_ == 0 || generation != generation_) return;  // cancelled or replaced meanwhile
  timer_ = 0;
  setValue(initValue_);
}

void AutoRestoreObject::stop() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  scheduler_.cancel(timer_);
  timer_ = 0;
}

int AutoRestoreObject::observeValue(quarn::ui::Observable<double>::Observer fn) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return value_.observe(std::move(fn));
}

void AutoRestoreObject::removeObserver(int id) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  value_.remove(id);
}

TransientDelay::TransientDelay(quarn::ui::Scheduler& scheduler) : scheduler_(scheduler) {
  timer_ = scheduler_.every(kDt, [this] { timerEllapsed(); });
}

TransientDelay::~TransientDelay() { invalidate(); }

void TransientDelay::invalidate() {
  scheduler_.cancel(timer_);
  timer_ = 0;
}

void TransientDelay::timerEllapsed() {
  // Halves the distance between 10 x internal and the input on each tick, and reports 10 x
  // internal in steps of 0.05 (halves rounded away from zero).
  internalValue_ = (input_ * kDt + internalValue_) / (kDt * 10 + 1);
  setTransientValue(std::round(internalValue_ / 0.1 * 20) / 20);
}

}  // namespace mirsk
