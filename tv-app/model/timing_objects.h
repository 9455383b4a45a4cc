// The on-screen displays' timing objects, on the main thread's scheduler:
//
// AutoRestoreObject, a value that falls back to its initial value a fixed time after it was
// last set to another one (the end of a run of skip presses, the fade-out's mouse step);
// TransientDelay, a first-order smoothing filter stepped every 0.1 s that settles on its
// input in steps of 0.05 (the fade-out's opacity).
//
// Both are used on the scheduler's thread; AutoRestoreObject also locks itself (re-entrant),
// so its value may be read from anywhere. Each object must outlive nothing it scheduled: its
// destructor cancels its timer.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/ui/observable.h"
#include "platform/ui/scheduler.h"

namespace mirsk {

class AutoRestoreObject {
 public:
  AutoRestoreObject(double initial, double interval, quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~AutoRestoreObject();
  AutoRestoreObject(const AutoRestoreObject&) = delete;
  AutoRestoreObject& operator=(const AutoRestoreObject&) = delete;

  double value() const;
  // Stores v unless it equals the value and equal values are not allowed; a value other than
  // the initial one (re)starts the fall-back, the initial one cancels it. Observers of value()
  // see every store.
  void setValue(double v);
  // Cancels the fall-back; the value stays.
  void stop();
  bool allowEqualValue() const { return allowEqualValue_; }
  void setAllowEqualValue(bool allow) { allowEqualValue_ = allow; }
  double initValue() const { return initValue_; }
  double interval() const { return interval_; }

  // Observers of "value" (old, new), called with the object's lock held.
  int observeValue(quarn::ui::Observable<double>::Observer fn);
  void removeObserver(int id);

 private:
  void timerEllapsed(uint64_t generation);

  quarn::ui::Scheduler& scheduler_;
  mutable std::recursive_mutex lock_;
  const double initValue_;
  quarn::ui::Observable<double> value_;
  const double interval_;
  quarn::ui::Scheduler::TimerId timer_ = 0;
  uint64_t generation_ = 0;  // of the armed timer
  bool allowEqualValue_ = false;
};

class TransientDelay {
 public:
  static constexpr double kDt = 0.1;

  explicit TransientDelay(quarn::ui::Scheduler& scheduler = quarn::ui::Scheduler::main());
  ~TransientDelay();
  TransientDelay(const TransientDelay&) = delete;
  TransientDelay& operator=(const TransientDelay&) = delete;

  double input() const { return input_; }
  void setInput(double input) { input_ = input; }
  double transientValue() const { return transientValue_.get(); }
  // Every tick writes the output, also when unchanged; observers see each write.
  void setTransientValue(double v) { transientValue_.set(v); }
  int observeTransientValue(quarn::ui::Observable<double>::Observer fn) { return transientValue_.observe(std::move(fn)); }
  void removeObserver(int id) { transientValue_.remove(id); }
  // Stops the stepping for good.
  void invalidate();

 private:
  void timerEllapsed();

  quarn::ui::Scheduler& scheduler_;
  quarn::ui::Scheduler::TimerId timer_ = 0;
  double internalValue_ = 0;
  quarn::ui::Observable<double> transientValue_{0.0};
  double input_ = 0;
};

}  // namespace mirsk
