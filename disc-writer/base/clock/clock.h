// The disc writer's one clock and sleep. Every wait of the disc writer (drive retries, polls,
// the stages' checks) reads the time and sleeps through here, so that a test can install a
// clock that moves on at once instead of waiting. A wait that is a sleep cut short by a signal
// (a polling interval that a stop ends at once) goes through wait_for below; the timed waits of
// the move chain's events and queues through wait_until. Waits without a time-out are the
// host's alone: they end when another thread signals.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tolva {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady() = 0;
  virtual std::chrono::system_clock::time_point wall() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
  // Waits on the condition (its lock held) for at most the duration; may return early. The
  // host's clock waits on the condition; a clock that moves on at once sleeps with the lock
  // released.
  virtual void wait_on(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       std::chrono::nanoseconds duration);
  // Waits on `cond` (made for the host's monotonic clock; the caller holds `mutex`) until it
  // is woken or this clock's steady time reaches `deadline`: 0 when woken (a condition may
  // wake without a signal), ETIMEDOUT at the deadline, another error number when the wait
  // failed. The host's clock waits on the condition; a clock that moves on at once sleeps to
  // the deadline with the mutex released.
  virtual int wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, std::chrono::steady_clock::time_point deadline);
};

// The clock in force: the host's, or the one installed.
std::chrono::steady_clock::time_point steady_now();
std::chrono::system_clock::time_point wall_now();
void sleep_for(std::chrono::nanoseconds duration);
void wait_on(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration);
int wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, std::chrono::steady_clock::time_point deadline);

// Waits on the condition (its lock held) until `done()` holds or the duration has passed on the
// clock in force; `done()` at the end. Another thread changes what `done()` reads under the lock
// and then notifies the condition.
template <class Done>
bool wait_for(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration,
              Done done) {
  const auto deadline = steady_now() + duration;
  while (!done()) {
    const auto now = steady_now();
    if (now >= deadline) return done();
    wait_on(condition, lock, deadline - now);
  }
  return true;
}

// Installs a clock (null: the host's again). The clock must outlive its installation; install
// and remove it while no other thread of the disc writer runs.
void set_clock(Clock* clock);

// A clock for tests: its sleeps move both times on at once (yielding the processor, so that a
// polling loop lets other threads run), and advance() moves them on by hand. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point wall_start = {});
  std::chrono::steady_clock::time_point steady() override;
  std::chrono::system_clock::time_point wall() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
  void wait_on(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               std::chrono::nanoseconds duration) override;
  int wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, std::chrono::steady_clock::time_point deadline) override;
  void advance(std::chrono::nanoseconds duration);
  // The sleeps asked of this clock so far, added up.
  std::chrono::nanoseconds slept();

 private:
  std::mutex lock_;
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::nanoseconds slept_{0};
  const std::chrono::system_clock::time_point wall_start_;
};

// Installs a clock for the life of the object, and the previous one again after it.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace tolva
