// The thread runtime on its own: threads, interrupts, mutexes, semaphores, events and the
// QvxThreadLib classes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/threads/qvx_thread_lib.h"
#include "platform/threads/qvxdsl_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

void* count_entry(void* p) {
  static_cast<std::atomic<int>*>(p)->fetch_add(1);
  return nullptr;
}

TEST(ThreadRuntime, StartTwiceJoinAndRestart) {
  std::atomic<int> runs{0};
  QVXDSL_THREAD h = QVXDSL_THREAD_CreateHandle(count_entry, &runs);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(QVXDSL_THREAD_Start(h), 0);
  EXPECT_EQ(QVXDSL_THREAD_Start(h), -1);
  EXPECT_EQ(QVXDSL_THREAD_Join(h), 0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(QVXDSL_THREAD_Join(h), 0);  // nothing to join
  EXPECT_EQ(QVXDSL_THREAD_Start(h), 0);
  EXPECT_EQ(QVXDSL_THREAD_Close(h), 0);
  EXPECT_EQ(runs.load(), 2);
  QVXDSL_THREAD_DestroyHandle(h);
  QVXDSL_THREAD_DestroyHandle(nullptr);
  EXPECT_EQ(QVXDSL_THREAD_Start(nullptr), -1);
  EXPECT_EQ(QVXDSL_THREAD_Join(nullptr), -1);
  EXPECT_EQ(QVXDSL_THREAD_Wait(nullptr), -1);
  EXPECT_EQ(QVXDSL_THREAD_Interrupt(nullptr), -1);
}

struct Waiter {
  QVXDSL_THREAD self = nullptr;
  std::atomic<int> woken{0};
  std::atomic<bool> stop{false};
};

void* wait_loop(void* p) {
  auto* w = static_cast<Waiter*>(p);
  while (!w->stop.load()) {
    QVXDSL_THREAD_Wait(w->self);
    w->woken.fetch_add(1);
  }
  return nullptr;
}

TEST(ThreadRuntime, WaitInterruptAndJoinWhileTheThreadWaits) {
  // Not started: Wait returns at once, Interrupt is ignored.
  Waiter idle;
  idle.self = QVXDSL_THREAD_CreateHandle(wait_loop, &idle);
  EXPECT_EQ(QVXDSL_THREAD_Interrupt(idle.self), 0);
  EXPECT_EQ(QVXDSL_THREAD_Wait(idle.self), 0);
  QVXDSL_THREAD_DestroyHandle(idle.self);

  Waiter w;
  w.self = QVXDSL_THREAD_CreateHandle(wait_loop, &w);
  ASSERT_EQ(QVXDSL_THREAD_Start(w.self), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(w.woken.load(), 0);  // blocked in Wait
  EXPECT_EQ(QVXDSL_THREAD_Interrupt(w.self), 0);
  for (int i = 0; i < 500 && w.woken.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(w.woken.load(), 1);
  // Join while the thread waits: it is no longer started, so its Wait returns and it ends.
  w.stop = true;
  EXPECT_EQ(QVXDSL_THREAD_Join(w.self), 0);
  QVXDSL_THREAD_DestroyHandle(w.self);
}

TEST(ThreadRuntime, InterruptBeforeWaitIsKept) {
  struct Pending {
    QVXDSL_THREAD self = nullptr;
    QVXDSL_SEMAPHORE go = nullptr;
    std::atomic<int> done{0};
  } p;
  p.go = QVXDSL_SEMAPHORE_Create(0);
  p.self = QVXDSL_THREAD_CreateHandle(
      [](void* a) -> void* {
        auto* q = static_cast<Pending*>(a);
        QVXDSL_SEMAPHORE_WaitOne(q->go);  // the interrupt arrives before this thread waits
        QVXDSL_THREAD_Wait(q->self);
        q->done = 1;
        QVXDSL_THREAD_Wait(q->self);  // cleared: this one blocks until the join
        q->done = 2;
        return nullptr;
      },
      &p);
  ASSERT_EQ(QVXDSL_THREAD_Start(p.self), 0);
  QVXDSL_THREAD_Interrupt(p.self);
  QVXDSL_SEMAPHORE_Release(p.go);
  for (int i = 0; i < 500 && p.done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(p.done.load(), 1);
  EXPECT_EQ(QVXDSL_THREAD_Join(p.self), 0);
  EXPECT_EQ(p.done.load(), 2);
  QVXDSL_THREAD_DestroyHandle(p.self);
  QVXDSL_SEMAPHORE_Delete(p.go);
}

TEST(ThreadRuntime, JoinWaitsForAThreadThatEndsLater) {
  struct Slow {
    std::atomic<bool> finished{false};
  } s;
  QVXDSL_THREAD h = QVXDSL_THREAD_CreateHandle(
      [](void* a) -> void* {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        static_cast<Slow*>(a)->finished = true;
        return nullptr;
      },
      &s);
  ASSERT_EQ(QVXDSL_THREAD_Start(h), 0);
  std::atomic<bool> joined{false};
  std::thread other([&] {
    EXPECT_EQ(QVXDSL_THREAD_Join(h), 0);
    EXPECT_TRUE(s.finished.load());
    joined = true;
  });
  other.join();
  EXPECT_TRUE(joined.load());
  QVXDSL_THREAD_DestroyHandle(h);
}

TEST(ThreadRuntime, NamesAndChecks) {
  std::atomic<int> runs{0};
  QVXDSL_THREAD h = QVXDSL_THREAD_CreateHandle(count_entry, &runs);
  EXPECT_EQ(QVXDSL_THREAD_SetName(h, "worker"), 0);
  EXPECT_EQ(QVXDSL_THREAD_SetName(h, nullptr), 0);
  int out = 0;
  EXPECT_EQ(QVXDSL_THREAD_CheckThreadFunction(h, [](QVXDSL_THREAD_ENTRY e) { return e == count_entry ? 7 : 0; }, &out), 0);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(QVXDSL_THREAD_CheckThreadFunction(h, nullptr, nullptr), -1);
  pthread_t t;
  EXPECT_EQ(QVXDSL_THREAD_GetThreadHandle(h, &t), 0);
  EXPECT_EQ(QVXDSL_THREAD_GetThreadHandle(nullptr, &t), -1);
  QVXDSL_THREAD_DestroyHandle(h);
}

TEST(ThreadRuntime, MutexTimeLimit) {
  QVXDSL_MUTEX m = QVXDSL_MUTEX_Create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(QVXDSL_MUTEX_LockTimelimit(nullptr, 5), -3);
  QVXDSL_MUTEX_Lock(nullptr);
  EXPECT_EQ(QVXDSL_MUTEX_Unlock(nullptr), 0);
  QVXDSL_MUTEX_Lock(m);
  std::thread other([&] {
    auto t0 = Clock::now();
    EXPECT_EQ(QVXDSL_MUTEX_LockTimelimit(m, 0), -1);
    EXPECT_LT(elapsed_ms(t0), 5);
    EXPECT_EQ(QVXDSL_MUTEX_LockTimelimit(m, 5), -1);
    EXPECT_GE(elapsed_ms(t0), 5);
  });
  other.join();
  EXPECT_EQ(QVXDSL_MUTEX_Unlock(m), 0);
  EXPECT_EQ(QVXDSL_MUTEX_LockTimelimit(m, 0), 0);
  QVXDSL_MUTEX_Unlock(m);
  QVXDSL_MUTEX_Delete(m);

  QVXDSL_RECURSIVE_MUTEX r = QVXDSL_RECURSIVE_MUTEX_Create();
  QVXDSL_RECURSIVE_MUTEX_Lock(r);
  EXPECT_EQ(QVXDSL_RECURSIVE_MUTEX_LockTimelimit(r, 0), 0);  // the owner may lock again
  std::thread foreign([&] { EXPECT_EQ(QVXDSL_RECURSIVE_MUTEX_LockTimelimit(r, 2), -1); });
  foreign.join();
  QVXDSL_RECURSIVE_MUTEX_Unlock(r);
  QVXDSL_RECURSIVE_MUTEX_Unlock(r);
  QVXDSL_RECURSIVE_MUTEX_Delete(r);
}

TEST(ThreadRuntime, SemaphoreCountsAndTimeOut) {
  EXPECT_EQ(QVXDSL_SEMAPHORE_Create(-1), nullptr);
  EXPECT_EQ(QVXDSL_SEMAPHORE_WaitOne(nullptr), -3);
  EXPECT_EQ(QVXDSL_SEMAPHORE_WaitOneTimelimit(nullptr, 1), -3);
  QVXDSL_SEMAPHORE_Release(nullptr);
  QVXDSL_SEMAPHORE s = QVXDSL_SEMAPHORE_Create(0);
  QVXDSL_SEMAPHORE_Release(s);
  EXPECT_EQ(QVXDSL_SEMAPHORE_WaitOne(s), 0);  // does not block
  auto t0 = Clock::now();
  EXPECT_EQ(QVXDSL_SEMAPHORE_WaitOneTimelimit(s, 10), -1);
  EXPECT_GE(elapsed_ms(t0), 9);
  // The timed-out waiter left the queue: a release is taken at once by the next waiter.
  QVXDSL_SEMAPHORE_Release(s);
  EXPECT_EQ(QVXDSL_SEMAPHORE_WaitOneTimelimit(s, 0), 0);
  QVXDSL_SEMAPHORE_Delete(s);
}

TEST(ThreadRuntime, SemaphoreServesWaitersInArrivalOrder) {
  QVXDSL_SEMAPHORE s = QVXDSL_SEMAPHORE_Create(0);
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  std::atomic<int> queued{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      queued.fetch_add(1);
      EXPECT_EQ(QVXDSL_SEMAPHORE_WaitOne(s), 0);
      std::lock_guard<std::mutex> lock(orderMutex);
      order.push_back(i);
    });
    // Each waiter is queued before the next one starts (the pause lets it reach the wait even
    // on a loaded machine).
    while (queued.load() <= i) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One unit at a time: the woken waiter records itself before the next unit is released, so
  // the order seen is the semaphore's, not the order in which woken threads reach orderMutex.
  for (size_t i = 0; i < 4; ++i) {
    QVXDSL_SEMAPHORE_Release(s);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(orderMutex);
        if (order.size() > i) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  QVXDSL_SEMAPHORE_Delete(s);
}

TEST(ThreadRuntime, Events) {
  EXPECT_EQ(QVXDSL_EVENT_Set(nullptr), -2);
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(nullptr, 1), -2);
  QVXDSL_EVENT manual = QVXDSL_EVENT_Create(1, 1);
  QVXDSL_EVENT autoEv = QVXDSL_EVENT_Create(0, 1);
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(manual, 0), 0);
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(manual, 0), 0);  // stays set
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(autoEv, 0), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(autoEv, 10), -5);  // cleared by the first waiter
  EXPECT_GE(elapsed_ms(t0), 9);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QVXDSL_EVENT_Set(autoEv);
  });
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(autoEv, 5000), 0);
  setter.join();

  QVXDSL_EVENT list[2] = {autoEv, manual};
  int index = -1;
  QVXDSL_EVENT_Reset(manual);
  EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(list, 2, 0, 0, &index), -5);  // polls 0 checks once
  EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(nullptr, 2, 0, 0, &index), -2);
  QVXDSL_EVENT_Set(manual);
  EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(list, 2, 0, 0, &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(list, 2, 3, 1, &index), -5);  // not all set
  QVXDSL_EVENT_Set(autoEv);
  EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(list, 2, 0, 1, &index), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(autoEv, 0), -5);  // the auto-reset one was cleared
  EXPECT_EQ(QVXDSL_EVENT_WaitSingle(manual, 0), 0);
  EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(list, 0, 0, 1, &index), 0);
  QVXDSL_EVENT_Delete(manual);
  QVXDSL_EVENT_Delete(autoEv);
}

// Voluntary context switches of the calling thread so far.
long own_switches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// A wait without a limit on one event sleeps until another thread sets it; a wait on several
// sleeps until one is set (the one set is named), and a wait for all of them until the last
// one is; a wait that runs out sleeps through its time instead of looking every millisecond.
TEST(ThreadRuntime, WaitsSleepUntilASet) {
  QVXDSL_EVENT a = QVXDSL_EVENT_Create(0, 0);
  QVXDSL_EVENT b = QVXDSL_EVENT_Create(1, 0);
  QVXDSL_EVENT list[2] = {a, b};
  int index = -1;

  {
    std::atomic<bool> set{false};
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      set = true;
      QVXDSL_EVENT_Set(a);
    });
    EXPECT_EQ(QVXDSL_EVENT_WaitSingle(a, -1), 0);
    EXPECT_TRUE(set.load());  // not a time-out at once
    setter.join();
  }

  const long before = own_switches();
  auto t0 = Clock::now();
  EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(list, 2, 200, 0, &index), -5);
  EXPECT_GE(elapsed_ms(t0), 199);
  EXPECT_LT(own_switches() - before, 20);  // polling would switch about 200 times

  for (int waitAll : {0, 1}) {
    SCOPED_TRACE(waitAll);
    QVXDSL_EVENT_Reset(b);
    if (waitAll) QVXDSL_EVENT_Set(a);  // only the second is missing
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      QVXDSL_EVENT_Set(b);
    });
    index = -1;
    t0 = Clock::now();
    EXPECT_EQ(QVXDSL_EVENT_WaitMultiple(list, 2, -1, waitAll, &index), 0);
    EXPECT_LT(elapsed_ms(t0), 5000);
    EXPECT_EQ(index, waitAll ? 0 : 1);
    setter.join();
    EXPECT_EQ(QVXDSL_EVENT_WaitSingle(a, 0), -5);  // the auto-reset one is clear either way
  }

  // Several threads waiting on the same event all wake when the manual-reset one is set.
  QVXDSL_EVENT_Reset(b);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      int at = -1;
      if (QVXDSL_EVENT_WaitMultiple(list, 2, 10000, 0, &at) == 0 && at == 1) woken.fetch_add(1);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  QVXDSL_EVENT_Set(b);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  QVXDSL_EVENT_Delete(a);
  QVXDSL_EVENT_Delete(b);
}

TEST(ThreadLib, ThreadRunsItsWorkOncePerStart) {
  static std::atomic<int> runs;
  runs = 0;
  int argument = 1;
  {
    QvxThreadLib::QvxThread t;
    EXPECT_EQ(t.Start(&argument), -5);
    EXPECT_EQ(t.Initialize(static_cast<QvxThreadLib::QvxThread::WorkFunction>(nullptr)), -2);
    ASSERT_EQ(t.Initialize([](void*) { runs.fetch_add(1); }), 0);
    ASSERT_EQ(t.WaitComplete(0), 0);  // complete starts signalled
    EXPECT_EQ(t.Start(nullptr), 0);   // a null argument does nothing
    EXPECT_EQ(t.WaitComplete(50), -6);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(t.Start(&argument), 0);
    EXPECT_EQ(t.WaitComplete(5000), 0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(t.SetName("demux"), 0);
  }  // destruction stops and joins
  EXPECT_EQ(runs.load(), 1);

  QvxThreadLib::QvxRecursiveMutex m;
  EXPECT_EQ(m.Lock(), -5);
  EXPECT_EQ(m.Initialize(), 0);
  EXPECT_EQ(m.Initialize(), 0);
  EXPECT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.Unlock(), 0);
  EXPECT_EQ(m.Unlock(), 0);

  QvxThreadLib::QvxEvent a(false, false), b(true, true);
  QvxThreadLib::QvxEvent* both[2] = {&a, &b};
  int index = -1;
  EXPECT_EQ(QvxThreadLib::QvxEvent::Wait(both, 2, 0, false, &index), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(QvxThreadLib::QvxEvent::Wait(both, 2, 0, true, &index), -6);
  EXPECT_EQ(QvxThreadLib::QvxEvent::Wait(nullptr, 2, 0, true, &index), -3);
  EXPECT_EQ(a.Wait(1), -6);
}

// The codecs' forms: an entry returning an untyped pointer, and 0xFFFFFFFF as the unlimited
// wait (single and multiple), which returns as soon as the event is set.
TEST(ThreadLib, EntryFormAndUnlimitedWait) {
  static std::atomic<int> runs;
  runs = 0;
  QvxThreadLib::QvxThread t;
  EXPECT_EQ(t.Initialize(static_cast<QvxThreadLib::QvxThread::Entry>(nullptr)), -2);
  ASSERT_EQ(t.Initialize([](void*) -> void* {
              runs.fetch_add(1);
              return nullptr;
            }),
            0);
  ASSERT_NE(t.DoneEvent(), nullptr);
  ASSERT_EQ(t.DoneEvent()->Wait(QvxThreadLib::QvxEvent::kInfinite), 0);  // done starts set
  int argument = 0;
  ASSERT_EQ(t.Start(&argument), 0);
  QvxThreadLib::QvxEvent* done[1] = {t.DoneEvent()};
  int index = -1;
  EXPECT_EQ(QvxThreadLib::QvxEvent::Wait(done, 1, 0xFFFFFFFFu, true, &index), 0);
  EXPECT_EQ(runs.load(), 1);

  QvxThreadLib::QvxEvent e(false, false);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
  });
  EXPECT_EQ(e.Wait(0xFFFFFFFFu), 0);
  setter.join();
  EXPECT_EQ(e.Wait(5u), -6);  // an ordinary unsigned limit still times out
}

}  // namespace
