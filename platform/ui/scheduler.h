// The main thread's timers, as the user interface's controllers use them: work after a number
// of seconds (once or repeating), cancelled by id, and a monotonic now() in seconds. In the
// product the scheduler runs on the main run loop (RunLoop::main(), which the application
// drives inside the toolkit's loop, modal runs included); a test gives its controllers a
// ManualScheduler and moves its clock by hand, so nothing waits on the wall clock.
//
// Timer callbacks run on the scheduler's thread (the main thread); after(), every(), cancel()
// and post() may be called from any thread. Cancelling a timer from inside a callback, its own
// included, is allowed; a cancelled timer's callback is not called again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn::ui {

class Scheduler {
 public:
  // 0 is never a timer.
  using TimerId = uint64_t;

  virtual ~Scheduler() = default;

  // Seconds of the scheduler's monotonic clock.
  virtual double now() const = 0;
  // Calls fn once, `seconds` from now (0 or less: at the next turn).
  virtual TimerId after(double seconds, std::function<void()> fn) = 0;
  // Calls fn every `seconds` (the first call one period from now).
  virtual TimerId every(double seconds, std::function<void()> fn) = 0;
  // Nothing for 0 or an id that has fired (once) or was cancelled.
  virtual void cancel(TimerId id) = 0;
  // Runs fn on the scheduler's thread at its next turn, in posting order.
  virtual void post(std::function<void()> fn) = 0;

  // The product's scheduler over RunLoop::main().
  static Scheduler& main();
};

// A timer that is cancelled when the handle goes or is given another timer; the handle must
// not outlive its scheduler.
class TimerHandle {
 public:
  TimerHandle() = default;
  TimerHandle(Scheduler& scheduler, Scheduler::TimerId id) : scheduler_(&scheduler), id_(id) {}
  ~TimerHandle() { cancel(); }
  TimerHandle(TimerHandle&& other) noexcept { *this = std::move(other); }
  TimerHandle& operator=(TimerHandle&& other) noexcept;
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;

  void cancel();
  // Forgets the timer without cancelling it (a one-shot timer calls this from its callback).
  void release() { id_ = 0; }
  bool active() const { return id_ != 0; }

 private:
  Scheduler* scheduler_ = nullptr;
  Scheduler::TimerId id_ = 0;
};

// A scheduler on a clock that moves only when the test says so. advance() runs the posted work
// and then every timer that falls due within the step, in due order (equal times in the order
// they were set), with now() reading each timer's due time while it runs; work posted or
// timers set by a callback run in the same step when they fall within it.
class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(double origin = 0) : now_(origin) {}

  double now() const override;
  TimerId after(double seconds, std::function<void()> fn) override;
  TimerId every(double seconds, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  void post(std::function<void()> fn) override;

  void advance(double seconds);
  // Runs the posted work only (the clock stays).
  void runPosted();
  // Timers still set.
  size_t pendingTimers() const;
  // Due time of the next timer, or a negative number when none is set.
  double nextDue() const;

 private:
  struct Timer {
    double due;
    double period;  // 0: once
    std::shared_ptr<std::function<void()>> fn;
  };
  TimerId add(double seconds, double period, std::function<void()> fn);
  // Runs the posted work; true when any ran.
  bool drainPosted();

  mutable std::mutex lock_;
  double now_;
  TimerId next_id_ = 1;
  uint64_t next_order_ = 0;
  std::map<TimerId, Timer> timers_;
  // Due order: (due, order) to id.
  std::map<std::pair<double, uint64_t>, TimerId> due_;
  std::map<TimerId, std::pair<double, uint64_t>> due_key_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace quarn::ui
