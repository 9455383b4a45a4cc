// PollingTask: runs a caller's task again and again on the global queue, with a fixed pause
// between runs, until the task says it is done or the owner stops it. Stopping is prompt: a
// pause in progress ends at once, and stop() returns only when the loop has finished (right
// after a run in progress). One run at a time per object; the task must not wait for the
// thread that calls stop(), and must not start the same object again.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace mirsk {

class PollingTask {
 public:
  // The task gets the caller's parameter and a "done" flag, cleared before each run.
  using Task = std::function<void(void* param, bool* done)>;

  explicit PollingTask(double interval_seconds);
  ~PollingTask();
  PollingTask(const PollingTask&) = delete;
  PollingTask& operator=(const PollingTask&) = delete;

  // Stops any running loop, then starts a new one.
  void startPollingWithBlock(Task task, void* param);
  void stop();

 private:
  struct Loop;

  const double mInterval;
  std::shared_ptr<Loop> loop_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the work item's weak hold
};

}  // namespace mirsk
