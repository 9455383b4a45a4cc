// Main-thread timers of the settings and setup windows (the 2 s close of the connection window,
// the 0.1 s animation frames, the 5 s intensity reads): a work item runs once on the main thread
// after a number of seconds unless cancelled first. The product's timers run on the main run
// loop; tests install manual ones and move their clock by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace mirsk {

class UiTimers {
 public:
  using Id = uint64_t;  // 0 is no timer
  virtual ~UiTimers() = default;
  virtual Id after(double seconds, std::function<void()> work) = 0;
  // Nothing for 0 or a timer that has run.
  virtual void cancel(Id id) = 0;
  virtual double now() const = 0;
};

// The timers in force: the main run loop's, or those a test installed.
UiTimers& uiTimers();
// Tests: installs timers (not owned) or, with null, the main run loop's again.
void setUiTimersForTesting(UiTimers* timers);

// Timers whose clock moves only by advance(): due work runs there, in time order.
class ManualUiTimers : public UiTimers {
 public:
  Id after(double seconds, std::function<void()> work) override;
  void cancel(Id id) override;
  double now() const override { return now_; }
  void advance(double seconds);
  size_t pending() const { return items_.size(); }

 private:
  struct Item {
    double due;
    std::function<void()> work;
  };
  double now_ = 0;
  Id next_ = 1;
  std::map<Id, Item> items_;
};

}  // namespace mirsk
