/*
 * Each start makes a new Loop record, shared by the owner and the queued work item; the stop
 * signal and the finished mark cross through its one mutex and condition.
 */
#include "tv-app/shell/polling_task.h"

#include <chrono>

#include "platform/foundation/dispatch.h"

namespace mirsk {

// The stop signal (the semaphore) and the end of the work item (the group) of one loop.
struct PollingTask::Loop {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool finished = false;
};

PollingTask::PollingTask(double interval_seconds) : mInterval(interval_seconds) {}

PollingTask::~PollingTask() { stop(); }

void PollingTask::startPollingWithBlock(Task task, void* param) {
  stop();
  auto loop = std::make_shared<Loop>();
  loop_ = loop;
  std::weak_ptr<int> alive = alive_;
  const double interval = mInterval;
  quarn::DispatchQueue::global().async([loop, alive, task = std::move(task), param, interval] {
    if (alive.lock()) {
      // The count is in microseconds: an interval of 0.5 gives 500000.
      const auto wait_ms = std::chrono::microseconds(static_cast<int64_t>(interval * 1e6));
      for (;;) {
        bool done = false;
        task(param, &done);
        if (done) break;
        std::unique_lock<std::mutex> lock(loop->mutex);
        // The predicate is tested before sleeping, so a stop signalled during the task ends the
        // loop without a pause.
        if (loop->changed.wait_for(lock, wait_ms, [&] { return loop->signalled; })) break;
      }
    }
    // Reached even when the task never ran, because stop() waits for this mark.
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->finished = true;
    loop->changed.notify_all();
  });
}

void PollingTask::stop() {
  std::shared_ptr<Loop> loop = std::move(loop_);
  if (!loop) return;
  std::unique_lock<std::mutex> lock(loop->mutex);
  loop->signalled = true;
  loop->changed.notify_all();
  loop->changed.wait(lock, [&] { return loop->finished; });
}

}  // namespace mirsk
