/*
 * Provides two clocks behind one interface: the real one passes timers on to the main run loop,
 * and the manual one keeps its own queue. The manual scheduler holds each timer in three maps that
 * must change together under the lock: the timer by id, the id by due time, and the due key by id.
 * Callbacks run with the lock released, so they may set, cancel or post freely.
 */
#include "platform/ui/scheduler.h"

#include <chrono>
#include <cmath>

#include "platform/foundation/run_loop.h"

namespace quarn::ui {

namespace {

// A repeating timer of no period would never let the clock move.
constexpr double kShortestPeriod = 0.001;
// Steps of a tenth of a second add up to a little less than their sum in binary floating
// point: a timer due within this of the step's end belongs to the step.
constexpr double kDueSlack = 1e-9;

// Rounds up, so a timer is not asked for too early and a small positive delay doesn't become zero:
// 0.0015 s gives 2 ms. The negated test also sends NaN to 0.
std::chrono::milliseconds toMs(double seconds) {
  if (!(seconds > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000)));
}

class MainScheduler : public Scheduler {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  TimerId after(double seconds, std::function<void()> fn) override {
    return RunLoop::main().add_timer(toMs(seconds), std::chrono::milliseconds(0), std::move(fn));
  }
  TimerId every(double seconds, std::function<void()> fn) override {
    const auto period = toMs(std::max(seconds, kShortestPeriod));
    return RunLoop::main().add_timer(period, period, std::move(fn));
  }
  void cancel(TimerId id) override {
    if (id) RunLoop::main().cancel_timer(id);
  }
  void post(std::function<void()> fn) override { RunLoop::main().post(std::move(fn)); }
};

}  // namespace

Scheduler& Scheduler::main() {
  static MainScheduler scheduler;
  return scheduler;
}

// Cancels the timer held so far, then takes over the other's and clears its id, so that the
// source's destructor cancels nothing.
TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    scheduler_ = other.scheduler_;
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void TimerHandle::cancel() {
  if (scheduler_ && id_) scheduler_->cancel(id_);
  id_ = 0;
}

double ManualScheduler::now() const {
  std::lock_guard<std::mutex> g(lock_);
  return now_;
}

Scheduler::TimerId ManualScheduler::add(double seconds, double period, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(lock_);
  const TimerId id = next_id_++;
  const double due = now_ + std::max(seconds, 0.0);
  timers_[id] = Timer{due, period, std::make_shared<std::function<void()>>(std::move(fn))};
  // The rising order number keeps keys unique and puts timers with equal due times in the order
  // they were set.
  const auto key = std::make_pair(due, next_order_++);
  due_[key] = id;
  due_key_[id] = key;
  return id;
}

Scheduler::TimerId ManualScheduler::after(double seconds, std::function<void()> fn) {
  return add(seconds, 0, std::move(fn));
}

Scheduler::TimerId ManualScheduler::every(double seconds, std::function<void()> fn) {
  const double period = std::max(seconds, kShortestPeriod);
  return add(period, period, std::move(fn));
}

void ManualScheduler::cancel(TimerId id) {
  std::lock_guard<std::mutex> g(lock_);
  auto key = due_key_.find(id);
  if (key == due_key_.end()) return;
  due_.erase(key->second);
  due_key_.erase(key);
  timers_.erase(id);
}

void ManualScheduler::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(lock_);
  posted_.push_back(std::move(fn));
}

bool ManualScheduler::drainPosted() {
  bool ran = false;
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Takes the whole batch out, so its functions run unlocked; whatever they post is picked up
      // by the next pass.
      work.swap(posted_);
    }
    if (work.empty()) return ran;
    for (auto& fn : work) fn();
    ran = true;
  }
}

void ManualScheduler::runPosted() { drainPosted(); }

void ManualScheduler::advance(double seconds) {
  double target;
  {
    std::lock_guard<std::mutex> g(lock_);
    target = now_ + std::max(seconds, 0.0);
  }
  for (;;) {
    drainPosted();
    std::shared_ptr<std::function<void()>> fn;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (due_.empty() || due_.begin()->first.first > target + kDueSlack) break;
      const TimerId id = due_.begin()->second;
      due_.erase(due_.begin());
      Timer& t = timers_[id];
      now_ = std::max(now_, t.due);
      // Sharing the function keeps it alive during the call even if the callback cancels its own
      // timer.
      fn = t.fn;
      if (t.period > 0) {
        // Counts from the due time, so periods don't drift. The timer is queued again before its
        // callback runs, which lets cancel() from inside find it.
        t.due += t.period;
        const auto key = std::make_pair(t.due, next_order_++);
        due_[key] = id;
        due_key_[id] = key;
      } else {
        due_key_.erase(id);
        timers_.erase(id);
      }
    }
    (*fn)();
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // A timer taken in by the slack may have moved the clock just past target; the clock must not
    // go back.
    now_ = std::max(now_, target);
  }
  drainPosted();
}

size_t ManualScheduler::pendingTimers() const {
  std::lock_guard<std::mutex> g(lock_);
  return timers_.size();
}

double ManualScheduler::nextDue() const {
  std::lock_guard<std::mutex> g(lock_);
  return due_.empty() ? -1 : due_.begin()->first.first;
}

}  // namespace quarn::ui
