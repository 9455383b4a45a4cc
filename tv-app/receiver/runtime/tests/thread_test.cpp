// Threads, signals and locks of the receiver runtime, as their owners use them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/cmc.h"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The standard owner: an alive flag, a wake-up signal, a loop counting wake-ups.
class Worker : public CLThread {
 public:
  Worker() { wake.reset(); }
  unsigned task() override {
    while (alive.load()) {
      if (wake.wait(CLSignal::kInfinite)) wakes.fetch_add(1);
    }
    return 42;
  }
  void stop() {
    alive.store(false);
    wake.set();
    terminate(0);
  }
  std::atomic<bool> alive{true};
  std::atomic<int> wakes{0};
  CLSignal wake;
};

// A task that returns at once with a value, or waits for `release` first.
class Once : public CLThread {
 public:
  explicit Once(unsigned value) : value_(value) { release.reset(); }
  unsigned task() override {
    if (hold) release.wait(CLSignal::kInfinite);
    runs.fetch_add(1);
    same_context.store(isSameContext());
    return value_;
  }
  bool hold = false;
  CLSignal release;
  std::atomic<int> runs{0};
  std::atomic<bool> same_context{false};

 private:
  unsigned value_;
};

TEST(ReceiverThread, OwnerSequenceRunStopAndTerminatedState) {
  Worker w;
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(w.getTerminatedState(), 0u);
  ASSERT_TRUE(w.run(CLThread::kPriority4));
  EXPECT_TRUE(w.isRunning());
  EXPECT_FALSE(w.run(CLThread::kPriorityDefault));  // running: starts nothing
  EXPECT_FALSE(w.isSameContext());
  EXPECT_EQ(w.getPriority(), 4);
  w.stop();
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(w.getTerminatedState(), 42u);
}

TEST(ReceiverThread, RunAgainAfterTaskReturnedWithoutJoin) {
  Once t(7);
  ASSERT_TRUE(t.run(CLThread::kPriorityDefault));
  while (t.isRunning()) std::this_thread::yield();
  EXPECT_EQ(t.getTerminatedState(), 7u);
  // Never joined: the next run joins the finished thread first and starts a new one.
  ASSERT_TRUE(t.run(CLThread::kPriorityDefault));
  EXPECT_EQ(t.terminate(0), 0u);
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_TRUE(t.same_context.load());
}

TEST(ReceiverThread, TerminateOfANeverStartedThreadReturnsAtOnce) {
  Once t(1);
  EXPECT_EQ(t.terminate(100), 0u);
  EXPECT_TRUE(t.setPriority(CLThread::kPriorityDefault));  // 8: nothing changes
  EXPECT_EQ(t.getPriority(), 0);
  t.setStackSize(65536);
  EXPECT_EQ(t.getStackSize(), 65536u);
}

TEST(ReceiverThread, PrioritiesApplyUnderTheDefaultPolicy) {
  Once t(0);
  t.hold = true;
  ASSERT_TRUE(t.run(CLThread::kPriority7));
  EXPECT_TRUE(t.setPriority(CLThread::kPriority1));
  EXPECT_EQ(t.getPriority(), 1);
  EXPECT_TRUE(t.setPriority(CLThread::kPriorityDefault));
  EXPECT_EQ(t.getPriority(), 1);
  t.release.set();
  t.terminate(0);
}

TEST(ReceiverThread, ExitCancelsARunningThread) {
  Worker w;
  ASSERT_TRUE(w.run(CLThread::kPriorityDefault));
  w.exit();
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(w.terminate(0), 0u);  // joins the cancelled thread
  EXPECT_EQ(w.getTerminatedState(), 0u);
}

TEST(ReceiverSignal, NewSetResetAndTimeOuts) {
  CLSignal s;
  EXPECT_TRUE(s.wait(0));   // a new signal starts set
  EXPECT_FALSE(s.wait(0));  // and resets itself
  s.set();
  EXPECT_TRUE(s.wait(0));
  s.set();
  s.reset();
  auto t0 = Clock::now();
  EXPECT_FALSE(s.wait(50));
  EXPECT_GE(ms_since(t0), 45);
  s.set();  // nobody waiting: the next wait answers at once, the one after waits
  t0 = Clock::now();
  EXPECT_TRUE(s.wait(5000));
  EXPECT_LT(ms_since(t0), 1000);
  EXPECT_FALSE(s.wait(10));
}

TEST(ReceiverSignal, OneSetReleasesEveryWaiter) {
  CLSignal s;
  s.reset();
  std::atomic<int> waiting{0}, released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      waiting.fetch_add(1);
      if (s.wait(CLSignal::kInfinite)) released.fetch_add(1);
    });
  }
  while (waiting.load() < 3) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let all three block
  s.set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_FALSE(s.wait(0));  // the first to return cleared the flag
}

TEST(ReceiverSignal, ASetRacingTheTimeOutAnswersTrue) {
  // Waiters with a short time-out against sets at the same moment: a waiter answers false
  // only when no set() came while it waited, and never blocks past its deadline for long.
  for (int round = 0; round < 50; ++round) {
    CLSignal s;
    s.reset();
    std::atomic<bool> answer{false};
    std::atomic<bool> started{false};
    std::thread waiter([&] {
      started.store(true);
      answer.store(s.wait(2));
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(1500 + (50 * round) % 1000));
    s.set();
    waiter.join();
    if (!answer.load()) {
      EXPECT_TRUE(s.wait(0));  // a set() after the time-out stays pending
    }
  }
}

TEST(ReceiverLocks, RecursiveMutexesAndLockers) {
  CLMutex m;
  ASSERT_TRUE(m.lock());
  EXPECT_TRUE(m.lock());  // the holder locks again without blocking
  EXPECT_TRUE(m.tryLock());
  EXPECT_TRUE(m.isLocked());  // the probe from the holder succeeds and gives back what it took
  std::atomic<bool> other_took{true};
  std::thread([&] { other_took.store(m.tryLock()); }).join();
  EXPECT_FALSE(other_took.load());
  m.unlock();
  m.unlock();
  m.unlock();
  std::thread([&] {
    other_took.store(m.tryLock());
    if (other_took.load()) m.unlock();
  }).join();
  EXPECT_TRUE(other_took.load());

  {
    CLLocker none(nullptr, true);  // a null object: every operation does nothing
    none.lock();
    none.unlock();
  }
  {
    CLLocker guard(&m);
    std::thread([&] { other_took.store(m.tryLock()); }).join();
    EXPECT_FALSE(other_took.load());
    guard.unlock();
    guard.lock();
  }
  std::thread([&] {
    other_took.store(m.tryLock());
    if (other_took.load()) m.unlock();
  }).join();
  EXPECT_TRUE(other_took.load());

  // A guard that never locked leaves an outer hold of the same thread in place.
  ASSERT_TRUE(m.lock());
  { CLLocker later(&m, false); }
  std::thread([&] { other_took.store(m.tryLock()); }).join();
  EXPECT_FALSE(other_took.load());
  m.unlock();

  Mutex plain;
  {
    Lock a(plain);
    Lock b(plain);  // recursive
  }
  auto shared = std::make_shared<Mutex>();
  std::weak_ptr<Mutex> alive = shared;
  {
    SharedPtrMutexLock guard(shared);
    shared.reset();
    EXPECT_FALSE(alive.expired());  // the guard keeps the mutex alive
  }
  EXPECT_TRUE(alive.expired());
}

TEST(ReceiverLocks, CountersStayExactUnderContention) {
  CLMutex m;
  Mutex plain;
  long a = 0, b = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5000; ++k) {
        {
          CLLocker g(&m);
          ++a;
        }
        Lock l(plain);
        ++b;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(a, 20000);
  EXPECT_EQ(b, 20000);
}

TEST(CmcMutexSignal, ResultsAndTimedReceive) {
  EXPECT_EQ(cmc_mutex_init(nullptr), -1);
  EXPECT_EQ(cmc_mutex_lock(nullptr), -1);
  EXPECT_EQ(cmc_mutex_unlock(nullptr), -1);
  EXPECT_EQ(cmc_mutex_term(nullptr), -1);
  EXPECT_EQ(cmc_signal_init(nullptr), -1);
  EXPECT_EQ(cmc_signal_send(nullptr), -1);
  EXPECT_EQ(cmc_signal_term(nullptr), -1);
  cmc_mutex_t m;
  cmc_signal_t c;
  ASSERT_EQ(cmc_mutex_init(&m), 0);
  ASSERT_EQ(cmc_signal_init(&c), 0);
  EXPECT_EQ(cmc_signal_receive(nullptr, &m, 0), -1);
  EXPECT_EQ(cmc_signal_receive(&c, nullptr, 0), -1);
  ASSERT_EQ(cmc_mutex_lock(&m), 0);
  EXPECT_EQ(cmc_mutex_lock(&m), 0);  // recursive
  auto t0 = Clock::now();
  EXPECT_EQ(cmc_signal_receive(&c, &m, 1100), CMC_TIMEOUT);  // carries into the next second
  EXPECT_GE(ms_since(t0), 1090);
  std::atomic<bool> woke{false};
  std::thread sender([&] {
    while (!woke.load()) {
      cmc_mutex_lock(&m);
      cmc_signal_send(&c);
      cmc_mutex_unlock(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Without limit: a send wakes it (0), never CMC_TIMEOUT. The wait releases one level of the
  // recursive mutex, so it is held once here.
  cmc_mutex_unlock(&m);
  EXPECT_EQ(cmc_signal_receive(&c, &m, 0xFFFFFFFFu), 0);
  woke.store(true);
  cmc_mutex_unlock(&m);
  sender.join();
  EXPECT_EQ(cmc_mutex_term(&m), 0);
  EXPECT_EQ(cmc_signal_term(&c), 0);
}

}  // namespace
