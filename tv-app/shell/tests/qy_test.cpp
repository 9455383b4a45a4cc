// The Qy layer's edge cases, run under ThreadSanitizer too: bad handles, the ring queue's
// capacity, the event queue's waits and pool, guards across threads, conditions on the
// monotonic clock, threads joined at disposal.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tools/testing/testing.h"
#include "tv-app/shell/qy.h"

namespace {

using Clock = std::chrono::steady_clock;

// Drives the Qy objects through their handles and compares result codes and out values, with
// helper threads where a rule concerns who owns, wakes or waits for what. Those threads are joined
// before the object they use is disposed of. The timing checks measure from a steady clock point
// in whole milliseconds, and their lower bounds sit a little under the nominal wait, such as 45
// for a wait of 50.
long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(QyTest, BadHandlesAndArgumentsAnswerMinus5000) {
  QyMutex mutex = nullptr;
  ASSERT_EQ(QyNewMutex(&mutex), kQyOk);
  QyCondition cond = nullptr;
  ASSERT_EQ(QyNewCondition(&cond), kQyOk);
  QyQueue queue = nullptr;
  // A handle of another type is refused by its tag: a mutex is no single lock.
  const struct {
    const char* what;
    // The calls run while the table is being filled, from the first row to the last, so `cond` and
    // `mutex` must exist before it.
    int32_t result;
  } cases[] = {
      {"wait with a recursive mutex", QyConditionWait(cond, reinterpret_cast<QySingleLock>(mutex))},
      {"single-lock lock of a mutex", QySingleLockLock(reinterpret_cast<QySingleLock>(mutex))},
      {"null mutex", QyMutexLock(nullptr)},
      {"null out", QyNewMutex(nullptr)},
      {"queue of capacity 0", QyNewQueue(&queue, 0)},
      {"negative sleep", QySleepMilliSec(-1)},
      {"negative wait", QyConditionWaitDuration(cond, nullptr, -1)},
      {"null free", QyFree(nullptr)},
      {"guard without out", QyGuardCreate(nullptr, "g")},
      {"dispose of a condition as a thread", QyDisposeThread(reinterpret_cast<QyThread>(cond))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, kQyErrBadArgument) << c.what;
  // The refused creation left the out handle null, so there is no queue to dispose of.
  EXPECT_EQ(queue, nullptr);
  // The condition still disposes normally: its refused disposal as a thread in the table did not
  // use it up.
  EXPECT_EQ(QyDisposeCondition(cond), kQyOk);
  EXPECT_EQ(QyDisposeMutex(mutex), kQyOk);
}

TEST(QyTest, RingQueueHoldsItsCapacity) {
  QyQueue q = nullptr;
  ASSERT_EQ(QyNewQueue(&q, 3), kQyOk);
  // The queue carries addresses; the tests compare pointers and never read the ints.
  int items[5] = {};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QyQueueAddElem(q, &items[i]), kQyOk);
  EXPECT_EQ(QyQueueAddElem(q, &items[3]), kQyErrQueueFull);
  EXPECT_EQ(QyQueueGetNumElem(q), 3);
  void* got = nullptr;
  EXPECT_EQ(QyQueueGetElem(q, &got), kQyOk);
  EXPECT_EQ(got, &items[0]);
  EXPECT_EQ(QyQueueAddElem(q, &items[3]), kQyOk);  // one more after one get
  EXPECT_EQ(QyQueueAddElem(q, &items[4]), kQyErrQueueFull);
  // First in, first out holds across the refill: item 0 left earlier, and item 3, added after that
  // get, comes last.
  for (int expect : {1, 2, 3}) {
    ASSERT_EQ(QyQueueGetElem(q, &got), kQyOk);
    EXPECT_EQ(got, &items[expect]);
  }
  EXPECT_EQ(QyQueueGetElem(q, &got), kQyErrQueueEmpty);
  EXPECT_EQ(QyQueueGetElem(q, nullptr), kQyErrBadArgument);
  // A null queue counts as 0 elements rather than giving an error code, so the count alone does
  // not tell null from empty.
  EXPECT_EQ(QyQueueGetNumElem(nullptr), 0);
  EXPECT_EQ(QyDisposeQueue(q), kQyOk);
}

TEST(QyTest, EventQueueWaitsAndPool) {
  QyEventQueue q = nullptr;
  ASSERT_EQ(QyNewEventQueue(&q), kQyOk);
  int a = 0, b = 0, c = 0;
  // A wait of 0 on an empty queue answers "no event", while a positive wait that runs out answers
  // "timeout"; callers must handle both codes.
  EXPECT_EQ(QyGetEvent(q, &a, &b, &c, 0), kQyErrNoEvent);
  auto start = Clock::now();
  EXPECT_EQ(QyGetEvent(q, &a, &b, &c, 50), kQyErrTimeout);
  EXPECT_GE(elapsed_ms(start), 45);
  EXPECT_LT(elapsed_ms(start), 1000);
  // The first out value is required, unlike the other two.
  EXPECT_EQ(QyGetEvent(q, nullptr, &b, &c, 0), kQyErrBadArgument);
  EXPECT_EQ(QyGetEvent(q, &a, &b, &c, -1), kQyErrBadArgument);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(QySendEvent(q, i, i * 2, i * 3), kQyOk);
  EXPECT_EQ(QySendEvent(q, 10, 0, 0), kQyErrNoFreeEvent);  // the eleventh
  ASSERT_EQ(QyGetEvent(q, &a, nullptr, nullptr, 0), kQyOk);  // oldest first; b, c optional
  EXPECT_EQ(a, 0);
  EXPECT_EQ(QySendEvent(q, 10, 20, 30), kQyOk);  // the record went back to the pool
  // The event sent into the freed record was 10, 20, 30, so it fits the same i, 2i, 3i pattern and
  // must come out last.
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(QyGetEvent(q, &a, &b, &c, 0), kQyOk);
    EXPECT_EQ(a, i);
    EXPECT_EQ(b, i * 2);
    EXPECT_EQ(c, i * 3);
  }
  // A waiter without limit is woken by a send from another thread.
  std::thread sender([q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QySendEvent(q, 7, 8, 9);
  });
  // The endless wait has a constant of its own; a plain -1 is refused above.
  EXPECT_EQ(QyGetEvent(q, &a, &b, &c, QY_WAIT_FOREVER), kQyOk);
  EXPECT_EQ(a, 7);
  sender.join();
  EXPECT_EQ(QyDisposeEventQueue(q), kQyOk);
}

TEST(QyTest, GuardOwnershipAcrossThreads) {
  QyGuard g = nullptr;
  ASSERT_EQ(QyGuardCreate(&g, "caption"), kQyOk);
  // 1 means that this call took the guard, 0 that the thread already owned it.
  EXPECT_EQ(QyGuardLock(g), 1);
  EXPECT_EQ(QyGuardLock(g), 0);  // already ours, no nesting count
  // The start values differ from the expected results, so the checks pass only if the thread has
  // written both.
  std::atomic<int> try_result{1}, took{-1};
  std::thread other([&] {
    int t = -1;
    try_result = QyGuardTryLock(g, &t);
    took = t;
    EXPECT_EQ(QyGuardWait(g), kQyErrNotOwner);
    QyGuardUnlock(g);  // not the owner: nothing happens
  });
  other.join();
  EXPECT_EQ(try_result.load(), kQyErrGuardBusy);
  EXPECT_EQ(took.load(), 0);
  QyGuardUnlock(g);  // the one unlock releases it
  // Another thread has to try: on the owner's own thread a lock would succeed whether or not the
  // guard had been released.
  std::thread taker([&] {
    int t = 0;
    EXPECT_EQ(QyGuardTryLock(g, &t), kQyOk);
    EXPECT_EQ(t, 1);
    QyGuardUnlock(g);
  });
  taker.join();
  {
    CQyAutoLock outer(g);
    {
      CQyAutoLock inner(g);  // took nothing: releases nothing
    }
    // Runs after `inner` is gone but while `outer` lives: busy here shows that the inner scope did
    // not release the outer one's guard.
    std::thread probe([&] {
      int t = 0;
      EXPECT_EQ(QyGuardTryLock(g, &t), kQyErrGuardBusy);
    });
    probe.join();
  }
  // A timed wait gives the guard up meanwhile and owns it again on return.
  ASSERT_EQ(QyGuardLock(g), 1);
  auto start = Clock::now();
  std::thread during([&] {
    // 20 ms puts the attempt well inside the 200 ms wait, when the guard should be free.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int t = 0;
    EXPECT_EQ(QyGuardTryLock(g, &t), kQyOk);
    EXPECT_EQ(t, 1);
    // The waiter can own the guard again only once this thread has let it go. An unlock is no
    // notification, so the wait still runs to its timeout.
    QyGuardUnlock(g);
  });
  EXPECT_EQ(QyGuardWaitMilliSec(g, 200), kQyErrTimeout);
  EXPECT_GE(elapsed_ms(start), 190);
  EXPECT_EQ(QyGuardLock(g), 0);  // owner again
  during.join();
  // One unlock is enough, because the lock call just above answered 0 and added no count.
  QyGuardUnlock(g);
  EXPECT_EQ(QyGuardDestroy(g), kQyOk);
}

TEST(QyTest, ConditionWaitDurationTimesOutOnTheMonotonicClock) {
  QyCondition cond = nullptr;
  QySingleLock lock = nullptr;
  ASSERT_EQ(QyNewCondition(&cond), kQyOk);
  ASSERT_EQ(QyNewSingleLock(&lock), kQyOk);
  // The wait is called with the lock held and returns with it held, also on a timeout, hence the
  // unlock afterwards.
  QySingleLockLock(lock);
  auto start = Clock::now();
  EXPECT_EQ(QyConditionWaitDuration(cond, lock, 40), kQyErrTimeout);
  EXPECT_GE(elapsed_ms(start), 35);
  QySingleLockUnlock(lock);
  EXPECT_EQ(QyConditionNotifyAll(cond), kQyOk);
  QyDisposeSingleLock(lock);
  QyDisposeCondition(cond);
}

TEST(QyTest, DisposeThreadWaitsForTheStartFunctionAndJoins) {
  struct Data {
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    // Not atomic: the thread writes it, and the test reads it only after the disposal has joined
    // that thread.
    QyThread self = nullptr;
  } data;
  QyThread t = nullptr;
  ASSERT_EQ(QyNewThread(&t, [](QyThread thread, void* user) -> int32_t {
              auto* d = static_cast<Data*>(user);
              d->self = thread;
              while (!d->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              d->ended = true;
              return 42;
            }, &data), kQyOk);
  // The release must come from a third thread, since QyDisposeThread blocks the test's thread
  // until the start function returns; a release placed after it would never be reached.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    data.release = true;
  });
  // Answers kQyOk for the disposal itself, not the 42 that the start function returned.
  EXPECT_EQ(QyDisposeThread(t), kQyOk);
  EXPECT_TRUE(data.ended);
  EXPECT_EQ(data.self, t);
  releaser.join();
  // Threads made and disposed back to back leave nothing running.
  for (int i = 0; i < 20; ++i) {
    QyThread quick = nullptr;
    ASSERT_EQ(QyNewThread(&quick, [](QyThread, void*) -> int32_t { return 0; }, nullptr), kQyOk);
    EXPECT_EQ(QyDisposeThread(quick), kQyOk);
  }
}

TEST(QyTest, BaseLogWritesStampedLinesBelowTheHome) {
  ASSERT_NE(QyBaseLogInitialize__(), nullptr);
  // The second call gives the value 1 as a marker, not an address to use.
  EXPECT_EQ(QyBaseLogInitialize__(), reinterpret_cast<void*>(1));  // already initialised
  QyBaseLogPrint__("line %d\n", 1);
  QyBaseLogPrint__("%s\n", std::string(400, 'x').c_str());  // cut at 254 characters
  QyBaseLogFinalize__();
  const std::string text = quarn::testing::read_text(quarn::testing::home() + "/logs/QvxyLog.txt");
  ASSERT_EQ(text.front(), '[');
  EXPECT_NE(text.find("]\tline 1\n"), std::string::npos) << text;
  // Together these two checks fix the cut: a run of exactly 254 of the 400 letters remains, so the
  // stamp in front is not counted in the limit.
  EXPECT_NE(text.find(std::string(254, 'x')), std::string::npos);
  EXPECT_EQ(text.find(std::string(255, 'x')), std::string::npos);
}

}  // namespace
