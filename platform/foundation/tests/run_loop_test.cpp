/*
 * Exercises RunLoop's timers, descriptor sources, cross-thread posting and stopping. Most tests
 * have a callback call stop() so that run() returns, which means a lost event shows as a hang
 * rather than as a failed expectation. Where the loop runs on a second thread, results are read
 * only after that thread is joined.
 */
#include "platform/foundation/run_loop.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quarn::RunLoop;

TEST(RunLoop, TimersFireInDueOrderAndRepeatUntilCancelled) {
  RunLoop loop;
  std::vector<int> order;
  int ticks = 0;
  RunLoop::TimerId repeating = 0;
  loop.add_timer(30ms, 0ms, [&] { order.push_back(30); });
  loop.add_timer(5ms, 0ms, [&] { order.push_back(5); });
  auto cancelled = loop.add_timer(10ms, 0ms, [&] { order.push_back(-1); });
  loop.cancel_timer(cancelled);
  // The id is assigned before run() starts, so the callback finds it valid when it cancels itself.
  // Ticks are due at 1, 3 and 5 ms; without the cancel there would be about 20 before the stop at
  // 40 ms.
  repeating = loop.add_timer(1ms, 2ms, [&] {
    if (++ticks == 3) loop.cancel_timer(repeating);  // cancelling itself from its callback
  });
  loop.add_timer(40ms, 0ms, [&] { loop.stop(); });
  loop.run();
  // The 30 ms timer was added first yet comes last, so order follows the due time, not the
  // insertion.
  EXPECT_EQ(order, (std::vector<int>{5, 30}));
  EXPECT_EQ(ticks, 3);
}

TEST(RunLoop, FdSourceSeesReadinessAndCanRemoveItself) {
  RunLoop loop;
  int efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  int calls = 0;
  ASSERT_TRUE(loop.add_fd(efd, EPOLLIN, [&](uint32_t ev) {
    EXPECT_TRUE(ev & EPOLLIN);
    uint64_t v;
    // Reading an eventfd returns its counter and resets it to 0, so the 7 is consumed here.
    ASSERT_EQ(read(efd, &v, sizeof v), 8);
    EXPECT_EQ(v, 7u);
    ++calls;
    loop.remove_fd(efd);
    loop.stop();
  }));
  EXPECT_FALSE(loop.add_fd(efd, EPOLLIN, [](uint32_t) {}));  // one callback per descriptor
  EXPECT_FALSE(loop.add_fd(-1, EPOLLIN, [](uint32_t) {}));
  // The write may land before or after run() begins; the counter stays readable until the callback
  // reads it.
  std::thread writer([&] {
    uint64_t v = 7;
    ASSERT_EQ(write(efd, &v, sizeof v), 8);
  });
  loop.run();
  writer.join();
  // Still readable afterwards, but no longer watched.
  uint64_t v = 1;
  // The descriptor must still be open here: remove_fd ends the watch but leaves closing to the
  // caller.
  ASSERT_EQ(write(efd, &v, sizeof v), 8);
  EXPECT_FALSE(loop.run_once(0));
  EXPECT_EQ(calls, 1);
  close(efd);
}

TEST(RunLoop, PostFromManyThreadsRunsEverythingOnTheLoopInPerThreadOrder) {
  RunLoop loop;
  constexpr int kThreads = 4, kEach = 500;
  // Sized up front and filled only by callbacks on the loop thread, so it needs no lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  std::atomic<bool> off_loop{false};
  std::thread runner([&] { loop.run(); });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop.post([&, t, i] {
          if (!loop.is_current()) off_loop = true;
          seen[t].push_back(i);
          // The callback that brings the count to 4 * 500 = 2000 is the last one, so stopping here
          // loses nothing.
          if (++done == kThreads * kEach) loop.stop();
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  runner.join();
  EXPECT_FALSE(off_loop);
  EXPECT_FALSE(loop.is_current());
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<size_t>(kEach));
    // Order is promised within one posting thread; how the four threads interleave is left open.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(s[i], i);
  }
}

TEST(RunLoop, TimerAddedFromAnotherThreadWakesABlockedLoop) {
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  std::atomic<bool> fired{false};
  // The runner may already be blocked with nothing due, so add_timer has to wake it or the join
  // below hangs.
  loop.add_timer(1ms, 0ms, [&] {
    fired = true;
    loop.stop();
  });
  runner.join();
  EXPECT_TRUE(fired);
}

TEST(RunLoop, StopBeforeRunIsNotLostAndMainIsResettable) {
  RunLoop& first = RunLoop::main();
  first.stop();
  first.run();  // returns at once
  RunLoop::reset_main();
  RunLoop& second = RunLoop::main();
  int n = 0;
  second.post([&] { ++n; });
  // The stop() given to the first main loop must not carry over to its replacement.
  EXPECT_TRUE(second.run_once(0));
  EXPECT_EQ(n, 1);
  RunLoop::reset_main();
}

}  // namespace
