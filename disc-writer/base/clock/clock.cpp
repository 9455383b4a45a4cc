/*
 * Sends every time reading and sleep made through the free functions to the clock that g_clock
 * points to, loaded anew on each call. The host's clock asks the system and inherits Clock's real
 * condition waits; FakeClock replaces them with sleeps that only add to a counter. set_clock swaps
 * the pointer, and ScopedClock does so for a scope.
 */
#include "disc-writer/base/clock/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace tolva {
namespace {

timespec monotonic_timespec(std::chrono::steady_clock::time_point at) {
  // The host's steady clock is CLOCK_MONOTONIC; the nanoseconds stay below one second.
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  // Zero or less becomes the clock's origin, a deadline long past; a negative remainder would be
  // no valid nanosecond count.
  if (ns <= 0) return timespec{0, 0};
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

class HostClock : public Clock {
 public:
  std::chrono::steady_clock::time_point steady() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    if (duration.count() <= 0) return;
    timespec left{static_cast<time_t>(duration.count() / 1000000000),
                  static_cast<long>(duration.count() % 1000000000)};
    // A signal's handler cuts nanosleep short; the rest is slept.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

HostClock g_host;
// Never null, as set_clock turns null into the host's clock, so callers use it unchecked.
std::atomic<Clock*> g_clock{&g_host};

}  // namespace

std::chrono::steady_clock::time_point steady_now() { return g_clock.load()->steady(); }
std::chrono::system_clock::time_point wall_now() { return g_clock.load()->wall(); }
void sleep_for(std::chrono::nanoseconds duration) { g_clock.load()->sleep_for(duration); }

void wait_on(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration) {
  g_clock.load()->wait_on(condition, lock, duration);
}

void Clock::wait_on(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                    std::chrono::nanoseconds duration) {
  // Waits once without a loop, so the caller must check its state again. With no time left the
  // lock is not released.
  if (duration.count() > 0) condition.wait_for(lock, duration);
}

int wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, std::chrono::steady_clock::time_point deadline) {
  return g_clock.load()->wait_until(cond, mutex, deadline);
}

int Clock::wait_until(pthread_cond_t* cond, pthread_mutex_t* mutex, std::chrono::steady_clock::time_point deadline) {
  const timespec at = monotonic_timespec(deadline);
  return pthread_cond_timedwait(cond, mutex, &at);
}

void set_clock(Clock* clock) { g_clock.store(clock ? clock : &g_host); }

FakeClock::FakeClock(std::chrono::system_clock::time_point wall_start) : wall_start_(wall_start) {}

std::chrono::steady_clock::time_point FakeClock::steady() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::chrono::steady_clock::time_point(elapsed_);
}

std::chrono::system_clock::time_point FakeClock::wall() {
  std::lock_guard<std::mutex> hold(lock_);
  // Both times come from the same elapsed_, so they move together.
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

void FakeClock::sleep_for(std::chrono::nanoseconds duration) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (duration.count() > 0) elapsed_ += duration;
    // Adds the request as asked, while only a positive one moves the time.
    slept_ += duration;
  }
  // Outside the block, so that lock_ is free while other threads run.
  std::this_thread::yield();
}

void FakeClock::wait_on(std::condition_variable&, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration) {
  // Released so that another thread can change the awaited state meanwhile; the condition itself
  // is not used.
  lock.unlock();
  sleep_for(duration);
  lock.lock();
}

int FakeClock::wait_until(pthread_cond_t*, pthread_mutex_t* mutex, std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - steady();
  if (left.count() > 0) {
    pthread_mutex_unlock(mutex);
    sleep_for(left);
    pthread_mutex_lock(mutex);
  }
  // Returned even if a signal came during the sleep, so the caller must look at its own state.
  return ETIMEDOUT;
}

void FakeClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard<std::mutex> hold(lock_);
  // Leaves slept_ alone, as no one asked for a sleep.
  elapsed_ += duration;
}

std::chrono::nanoseconds FakeClock::slept() {
  std::lock_guard<std::mutex> hold(lock_);
  return slept_;
}

// The previous clock is read before the new one goes in. Nested scopes must end in reverse order,
// or an older clock comes back.
ScopedClock::ScopedClock(Clock& clock) : previous_(g_clock.load()) { set_clock(&clock); }
ScopedClock::~ScopedClock() { set_clock(previous_); }

}  // namespace tolva
