// Dispatch queues: a serial queue runs its work items one at a time in order on its own
// thread; the global queue runs them on a pool of threads; the main queue runs them on the
// main run loop. Every queue also takes work to run after a delay. A queue's destructor
// stops its threads and joins them; work not yet started is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quarn {

class DispatchQueue {
 public:
  using Work = std::function<void()>;

  virtual ~DispatchQueue() = default;
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  virtual void async(Work work) = 0;
  // Runs work once `delay` has passed (at the earliest).
  virtual void after(std::chrono::milliseconds delay, Work work) = 0;
  // Runs work and waits for it. Called from the queue's own thread (or, for the main queue,
  // from the thread running the main loop) it runs the work at once instead of deadlocking.
  void sync(Work work);
  // True when the calling thread is running work of this queue.
  virtual bool is_current() const = 0;
  const std::string& label() const { return label_; }

  // A new serial queue with its own thread.
  static std::unique_ptr<DispatchQueue> serial(std::string label);
  // A new concurrent queue with `threads` workers (0 = one per core).
  static std::unique_ptr<DispatchQueue> concurrent(std::string label, unsigned threads = 0);
  // The process's shared queues, created on first use. The main queue runs its work on
  // RunLoop::main(), so work only runs while something runs that loop.
  static DispatchQueue& global();
  static DispatchQueue& main();
  // Destroys the shared global queue (tests; nothing may be using it).
  static void reset_shared();

 protected:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

 private:
  std::string label_;
};

}  // namespace quarn
