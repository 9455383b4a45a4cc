// The disc writer's one clock and sleep. Every wait of the disc writer (drive retries, polls,
// the stages' checks) reads the time and sleeps through here, so that a test can install a
// clock that moves on at once instead of waiting. Waits on a condition (events, queues) keep
// the host's monotonic clock: they end when another thread signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace tolva {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady() = 0;
  virtual std::chrono::system_clock::time_point wall() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The clock in force: the host's, or the one installed.
std::chrono::steady_clock::time_point steady_now();
std::chrono::system_clock::time_point wall_now();
void sleep_for(std::chrono::nanoseconds duration);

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
