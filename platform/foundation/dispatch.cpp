#include "platform/foundation/dispatch.h"

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

thread_local const DispatchQueue* t_current_queue = nullptr;

// A pool of worker threads over one list of ready work and one list of delayed work; with
// one thread it is a serial queue.
class PoolQueue final : public DispatchQueue {
 public:
  PoolQueue(std::string label, unsigned threads) : DispatchQueue(std::move(label)) {
    if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work_loop(); });
  }

  ~PoolQueue() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cond_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void async(Work work) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.emplace(std::make_pair(Clock::time_point::min(), seq_++), std::move(work));
    }
    cond_.notify_one();
  }

  void after(std::chrono::milliseconds delay, Work work) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.emplace(std::make_pair(Clock::now() + delay, seq_++), std::move(work));
    }
    // Every worker re-evaluates its wait deadline.
    cond_.notify_all();
  }

  bool is_current() const override { return t_current_queue == this; }

 private:
  void work_loop() {
    t_current_queue = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (ready_.empty()) {
        cond_.wait(lock);
        continue;
      }
      auto first = ready_.begin();
      if (first->first.first > Clock::now()) {
        // A copy of the deadline: wait_until reads it again after waking, when another worker
        // may have run and erased that entry.
        const Clock::time_point due = first->first.first;
        cond_.wait_until(lock, due);
        continue;
      }
      Work work = std::move(first->second);
      ready_.erase(first);
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  bool stopping_ = false;
  uint64_t seq_ = 0;
  // Ordered by (due time, arrival); immediate work is due at time_point::min().
  std::map<std::pair<Clock::time_point, uint64_t>, Work> ready_;
  std::vector<std::thread> workers_;
};

class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue("main") {}
  void async(Work work) override { RunLoop::main().post(std::move(work)); }
  void after(std::chrono::milliseconds delay, Work work) override {
    RunLoop::main().add_timer(delay, std::chrono::milliseconds(0), std::move(work));
  }
  bool is_current() const override { return RunLoop::main().is_current(); }
};

std::mutex g_shared_mutex;
std::unique_ptr<DispatchQueue> g_global;

}  // namespace

void DispatchQueue::sync(Work work) {
  if (is_current()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    work();
    done.set_value();
  });
  finished.wait();
}

std::unique_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::make_unique<PoolQueue>(std::move(label), 1);
}

std::unique_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label, unsigned threads) {
  return std::make_unique<PoolQueue>(std::move(label), threads);
}

DispatchQueue& DispatchQueue::global() {
  std::lock_guard<std::mutex> lock(g_shared_mutex);
  if (!g_global) {
    g_global = concurrent("global");
    // The pool stops at exit before the program's static objects go (the user defaults, the
    // notification centre): work still running then finishes with them alive, work not yet
    // begun is dropped. Left to the static destructors, the pool could go after them and its
    // work meet freed objects.
    static const bool registered = std::atexit([] { DispatchQueue::reset_shared(); }) == 0;
    (void)registered;
  }
  return *g_global;
}

DispatchQueue& DispatchQueue::main() {
  static MainQueue queue;  // stateless: the loop it feeds is RunLoop::main()
  return queue;
}

void DispatchQueue::reset_shared() {
  std::unique_ptr<DispatchQueue> old;
  {
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    old = std::move(g_global);
  }
}

}  // namespace quarn
