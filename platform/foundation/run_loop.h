// An event loop on epoll and an eventfd: file-descriptor sources, one-shot and repeating
// timers, and functions posted from any thread. One loop is run by one thread at a time; the
// loop must outlive every callback registered with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quarn {

class RunLoop {
 public:
  // The process's main loop, created on first use. reset_main() destroys it (tests only, with
  // nothing running it) so the next main() starts afresh.
  static RunLoop& main();
  static void reset_main();

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs until stop() is called (from a callback or from another thread; a stop() that comes
  // while nothing runs the loop ends the next run() at once).
  void run();
  // Waits at most timeout_ms (-1 = no limit, 0 = poll) for events, then dispatches everything
  // that is ready. Returns true when anything was dispatched.
  bool run_once(int timeout_ms);
  // Makes run() return after the callback in progress. Thread-safe.
  void stop();

  // Watches fd for the given epoll events (EPOLLIN, EPOLLOUT, ...); the callback gets the
  // events seen. One callback per descriptor; returns false when fd is already watched or
  // epoll refuses it. May be called from any thread.
  using FdCallback = std::function<void(uint32_t epoll_events)>;
  bool add_fd(int fd, uint32_t events, FdCallback cb);
  // Stops watching fd; once it returns on the loop thread, the callback is not called again.
  void remove_fd(int fd);

  // Calls cb after delay, then every repeat (0 = once). Ids are never reused. Thread-safe.
  using TimerId = uint64_t;
  TimerId add_timer(std::chrono::milliseconds delay, std::chrono::milliseconds repeat,
                    std::function<void()> cb);
  // Cancels a timer; a cancelled timer's callback is not called again. Thread-safe.
  void cancel_timer(TimerId id);

  // Runs fn on the loop thread, in posting order. Thread-safe.
  void post(std::function<void()> fn);

  // True on the thread that is running this loop now, or on the thread that adopted it.
  bool is_current() const;

  // For a loop driven by another event loop (a toolkit's): the epoll descriptor, readable
  // whenever a source, a posted function or a wake-up is ready; the milliseconds until the
  // next timer is due (-1 = none, 0 = due now); and the thread that drives it, which then
  // counts as the loop's own thread between two run_once() calls as well (so work sent to it
  // synchronously from that thread runs at once instead of waiting for itself).
  int descriptor() const;
  int next_timer_ms() const;
  void adopt_current_thread();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn
