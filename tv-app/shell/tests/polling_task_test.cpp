// PollingTask's edge cases (also under ThreadSanitizer): done at once runs once, stop during a
// pause returns at once and during a run right after it, a new start stops the old loop, an
// interval of 0 runs back to back.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tv-app/shell/polling_task.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a counting block on a PollingTask, lets some time pass, ends the loop and compares the
// count. The block runs beside the test's thread, so what both touch is atomic. Blocks capture the
// test's locals by reference, so the loop has to end, through stop() or the destructor, before
// those locals go.
TEST(PollingTaskTest, DoneOnTheFirstRunRunsOnce) {
  std::atomic<int> runs{0};
  mirsk::PollingTask task(0.01);
  task.startPollingWithBlock([&](void*, bool* done) {
    ++runs;
    *done = true;
  }, nullptr);
  // At an interval of 0.01 s, 100 ms leaves room for about ten runs, so a loop that ignored `done`
  // would show in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  task.stop();
  EXPECT_EQ(runs.load(), 1);
}

TEST(PollingTaskTest, StopIsPromptDuringAPauseAndRightAfterARun) {
  struct Case {
    const char* what;
    int run_ms;     // how long each run takes
    int stop_at_ms; // when stop() is called
    // In the second row stop() comes at 50 ms into a run that lasts 300 ms, so it may wait some
    // 250 ms; 800 leaves slack but stays far below the 10 s pause that follows the run.
    int max_stop_ms;
  } cases[] = {
      {"during a pause of 10 s", 0, 50, 500},
      {"during a run of 300 ms", 300, 50, 800},
  };
  for (const Case& c : cases) {
    std::atomic<int> runs{0};
    mirsk::PollingTask task(10.0);
    int param = 5;
    std::atomic<int> seen_param{0};
    task.startPollingWithBlock([&](void* p, bool*) {
      seen_param = *static_cast<int*>(p);
      ++runs;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.run_ms));
    }, &param);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_at_ms));
    const auto start = Clock::now();
    task.stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(took, c.max_stop_ms) << c.what;
    EXPECT_EQ(runs.load(), 1) << c.what;
    EXPECT_EQ(seen_param.load(), 5) << c.what;
  }
}

TEST(PollingTaskTest, StartingAgainStopsTheOldLoopFirst) {
  std::atomic<int> first{0}, second{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> inside{0};
  mirsk::PollingTask task(0.005);
  auto body = [&](std::atomic<int>& counter) {
    return [&](void*, bool*) {
      // Each run adds one on entry and takes it off at its end, so a value above 1 means that two
      // loops were in their blocks together.
      if (++inside > 1) overlap = true;
      ++counter;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --inside;
    };
  };
  task.startPollingWithBlock(body(first), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  task.startPollingWithBlock(body(second), nullptr);
  // Read once the second start has returned: from here on the old loop must not count, so the same
  // value is expected 50 ms later.
  const int first_after_restart = first.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  task.stop();
  EXPECT_GT(first_after_restart, 0);
  EXPECT_EQ(first.load(), first_after_restart);  // the old loop ran no more
  EXPECT_GT(second.load(), 0);
  EXPECT_FALSE(overlap.load());
}

TEST(PollingTaskTest, IntervalZeroRunsBackToBackUntilDone) {
  std::atomic<int> runs{0};
  mirsk::PollingTask task(0);
  // `done` is assigned on every run, false up to the 999th and true on the 1000th; one run too
  // many would leave 1001.
  task.startPollingWithBlock([&](void*, bool* done) { *done = ++runs == 1000; }, nullptr);
  const auto start = Clock::now();
  // The limit of 5 s turns a stuck loop into a failed count instead of a hanging test.
  while (runs.load() < 1000 && Clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  task.stop();
  EXPECT_EQ(runs.load(), 1000);
}

TEST(PollingTaskTest, DestructionStops) {
  std::atomic<int> runs{0};
  {
    // The first run comes at once and the pause is 10 s, so the scope ends during the pause and
    // the destructor has to cut it short.
    mirsk::PollingTask task(10.0);
    task.startPollingWithBlock([&](void*, bool*) { ++runs; }, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  const int at_end = runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(runs.load(), at_end);
  EXPECT_EQ(at_end, 1);
}

}  // namespace
