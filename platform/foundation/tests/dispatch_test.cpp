#include "platform/foundation/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;
using quarn::DispatchQueue;
using quarn::RunLoop;

TEST(Dispatch, SerialQueueRunsInOrderOneAtATime) {
  auto q = DispatchQueue::serial("test.serial");
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    q->async([&, i] {
      if (++running > 1) overlapped = true;
      order.push_back(i);
      --running;
    });
  }
  q->sync([] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  // sync from the queue's own thread runs inline rather than deadlocking.
  bool inner = false;
  q->sync([&] { q->sync([&] { inner = q->is_current(); }); });
  EXPECT_TRUE(inner);
}

TEST(Dispatch, AfterRunsLaterWorkAfterImmediateWorkInDueOrder) {
  auto q = DispatchQueue::serial("test.after");
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  auto note = [&](int v) {
    std::lock_guard<std::mutex> lock(m);
    order.push_back(v);
    cv.notify_all();
  };
  auto start = std::chrono::steady_clock::now();
  q->after(40ms, [&] { note(40); });
  q->after(10ms, [&] { note(10); });
  q->async([&] { note(0); });
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return order.size() == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  EXPECT_EQ(order, (std::vector<int>{0, 10, 40}));
}

// Every worker of a pool waits for the same delayed work; the one that runs it erases it while
// the others are still waiting for its deadline (read again when they wake).
TEST(Dispatch, WorkersWaitingForOneDelayedWorkSurviveItsRemoval) {
  auto q = DispatchQueue::concurrent("test.delayed", 8);
  std::mutex m;
  std::condition_variable cv;
  int ran = 0;
  for (int round = 0; round < 20; ++round) {
    q->after(5ms, [&] {
      std::lock_guard<std::mutex> lock(m);
      ++ran;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return ran == round + 1; }));
  }
  q.reset();  // the workers stop and join
  EXPECT_EQ(ran, 20);
}

TEST(Dispatch, GlobalQueueRunsConcurrently) {
  auto& g = DispatchQueue::global();
  // Two items that each wait for the other can only finish on two threads.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    g.async([&] {
      std::unique_lock<std::mutex> lock(m);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(lock, 5s, [&] { return arrived == 2; })) ++finished;
    });
  }
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, 5s, [&] { return arrived == 2; });
  lock.unlock();
  DispatchQueue::reset_shared();  // joins the workers
  EXPECT_EQ(finished, 2);
}

std::atomic<bool> g_exiting{false};
std::atomic<bool> g_sentinel_gone{false};
struct Sentinel {
  ~Sentinel() { g_sentinel_gone = true; }
};

// A program that ends while global work runs: the work finishes before the static objects made
// before the pool are destroyed (exit status 4), not beside their destruction (3).
TEST(Dispatch, GlobalWorkRunningAtExitFinishesBeforeTheStaticObjectsGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the pool not yet made
  EXPECT_EXIT(
      {
        static Sentinel sentinel;  // made before the pool
        static std::atomic<bool> started{false};
        DispatchQueue::global().async([] {
          started = true;
          while (!g_exiting) std::this_thread::yield();
          // Exit goes on meanwhile unless it waits for this work.
          const auto until = std::chrono::steady_clock::now() + 300ms;
          while (!g_sentinel_gone && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
          std::_Exit(g_sentinel_gone ? 3 : 4);
        });
        while (!started) std::this_thread::yield();
        std::atexit([] { g_exiting = true; });
        std::exit(0);
      },
      testing::ExitedWithCode(4), "");
}

TEST(Dispatch, MainQueueRunsOnTheMainLoop) {
  RunLoop::reset_main();
  bool on_main = false;
  auto bg = DispatchQueue::serial("test.bg");
  bg->async([&] {
    DispatchQueue::main().after(5ms, [&] {
      on_main = DispatchQueue::main().is_current();
      RunLoop::main().stop();
    });
  });
  RunLoop::main().run();
  EXPECT_TRUE(on_main);
  RunLoop::reset_main();
}

}  // namespace
