// The main thread's scheduler: the manual clock's order and cancels (what every controller's
// timing test stands on), and the product's scheduler over the main run loop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/run_loop.h"
#include "platform/ui/scheduler.h"

namespace {

using quarn::ui::ManualScheduler;
using quarn::ui::Scheduler;

TEST(ManualSchedulerTest, RunsTimersInDueOrderAtTheirTimes) {
  ManualScheduler s;
  std::vector<std::string> seen;
  s.after(1.5, [&] { seen.push_back("a@" + std::to_string(s.now())); });
  s.after(0.5, [&] { seen.push_back("b@" + std::to_string(s.now())); });
  // Same due time: in the order they were set.
  s.after(1.5, [&] { seen.push_back("c@" + std::to_string(s.now())); });
  s.advance(1.0);
  EXPECT_EQ(seen, (std::vector<std::string>{"b@0.500000"}));
  EXPECT_DOUBLE_EQ(s.now(), 1.0);
  s.advance(0.5);
  EXPECT_EQ(seen, (std::vector<std::string>{"b@0.500000", "a@1.500000", "c@1.500000"}));
  EXPECT_EQ(s.pendingTimers(), 0u);
}

TEST(ManualSchedulerTest, RepeatsAndCancelsFromItsOwnCallback) {
  ManualScheduler s;
  int ticks = 0;
  Scheduler::TimerId tick = 0;
  tick = s.every(0.1, [&] {
    if (++ticks == 10) s.cancel(tick);  // cancelled from its own callback
  });
  // Tenths added up fall a little short of their sum: the tenth tick still belongs to 1.0.
  for (int i = 0; i < 10; ++i) s.advance(0.1);
  EXPECT_EQ(ticks, 10);
  s.advance(5);
  EXPECT_EQ(ticks, 10);

}

TEST(ManualSchedulerTest, RunsWhatCallbacksSetWithinTheStep) {
  ManualScheduler s;
  std::vector<double> at;
  s.after(1, [&] {
    // Set within the step and due within it: runs in the same advance.
    s.after(0.5, [&] { at.push_back(s.now()); });
    s.post([&] { at.push_back(-s.now()); });
  });
  const auto cancelled = s.after(0.2, [&] { at.push_back(99); });
  s.cancel(cancelled);
  s.cancel(cancelled);  // twice: nothing
  s.cancel(0);
  s.advance(2);
  EXPECT_EQ(at, (std::vector<double>{-1.0, 1.5}));
}

TEST(ManualSchedulerTest, TimerHandleCancelsWhenItGoes) {
  ManualScheduler s;
  int fired = 0;
  {
    quarn::ui::TimerHandle h(s, s.after(1, [&] { ++fired; }));
    EXPECT_TRUE(h.active());
  }
  quarn::ui::TimerHandle kept(s, s.after(1, [&] { ++fired; }));
  quarn::ui::TimerHandle moved = std::move(kept);
  EXPECT_FALSE(kept.active());
  s.advance(2);
  EXPECT_EQ(fired, 1);
}

TEST(MainSchedulerTest, RunsOnTheMainRunLoopAndCancels) {
  quarn::RunLoop::reset_main();
  Scheduler& s = Scheduler::main();
  std::vector<int> order;
  s.post([&] { order.push_back(1); });
  const auto dropped = s.after(0, [&] { order.push_back(99); });
  s.cancel(dropped);
  s.after(0.02, [&] { order.push_back(3); });
  s.after(0, [&] { order.push_back(2); });
  const double start = s.now();
  for (int i = 0; i < 100 && order.size() < 3; ++i) quarn::RunLoop::main().run_once(50);
  // The posted work and the timer due now come in either order; the later timer last.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), 3);
  EXPECT_EQ(order[0] + order[1], 3);
  EXPECT_GE(s.now() - start, 0.02 - 1e-3);
  quarn::RunLoop::reset_main();
}

}  // namespace
