// The event dispatcher and the periodic timer, with managers whose flush answers what the test
// sets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tv-app/receiver/sections/tests/section_server_fixture.h"

using namespace sections_test;
using namespace std::chrono_literals;

namespace {

class FlushManager : public CSectionManager {
 public:
  explicit FlushManager(CEventDispatcher* d) : CSectionManager(d, 0, kSectionCat, 0) {}
  uint32_t flush(unsigned short, unsigned char) override { return answer.load(); }
  std::atomic<uint32_t> answer{0};

 protected:
  CSectionManager* createMirror() override { return nullptr; }
};

// An observer whose first delivery blocks until released, so that events queue up behind it.
class GateObserver : public Recorder {
 public:
  uint32_t update(ISectionManager* m, unsigned short k, unsigned char n) override {
    if (first_.exchange(false)) {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    return Recorder::update(m, k, n);
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::atomic<bool> first_{true};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false, open_ = false;
};

TEST(EventDispatcher, DeliversInPostingOrderOnItsThreadAndDropsWhatFlushHasNot) {
  CEventDispatcher d;
  ASSERT_EQ(d.initialize(), 0u);
  EXPECT_EQ(d.initialize(), kSectionAlreadySet);
  FlushManager a(&d), b(&d), empty(&d);
  empty.answer = kSectionNothing;
  Recorder o;
  GateObserver gate;
  ASSERT_EQ(d.stackEvent(CEventDispatcher::kUpdate, &gate, &a, 0, 0), 0u);
  gate.wait_entered();
  d.stackEvent(CEventDispatcher::kUpdate, &o, &a, 1, 0);
  d.stackEvent(CEventDispatcher::kTimeout, &o, &empty, 0, 0);  // dropped: nothing to flush
  d.stackEvent(CEventDispatcher::kPartial, &o, &b, 2, 7);
  d.stackEvent(CEventDispatcher::kRecovery, &o, &a, 3, 0);
  // A flush failing otherwise than "nothing" still delivers.
  b.answer = kSectionTooLong;
  d.stackEvent(CEventDispatcher::kUpdate, &o, &b, 4, 0);
  gate.open();
  d.removeEventAtEventObserver(&o);  // from this thread: a barrier
  const auto events = o.events();
  ASSERT_EQ(events.size(), 4u);
  const uint16_t keys[] = {1, 2, 3, 4};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].key, keys[i]);
    EXPECT_NE(events[i].thread, std::this_thread::get_id());
    EXPECT_EQ(events[i].thread, events[0].thread);
  }
  EXPECT_EQ(events[1].kind, CEventDispatcher::kPartial);
  EXPECT_EQ(events[1].section, 7);
  EXPECT_EQ(events[1].manager, &b);
  EXPECT_EQ(d.finalize(), 0u);
  EXPECT_EQ(d.finalize(), kSectionAlreadySet);
  EXPECT_EQ(d.stackEvent(CEventDispatcher::kUpdate, &o, &a, 0, 0), 0u);  // no queue: nothing done
}

TEST(EventDispatcher, BarrierFromAnotherThreadReturnsOnlyAfterEarlierEvents) {
  CEventDispatcher d;
  ASSERT_EQ(d.initialize(), 0u);
  FlushManager m(&d);
  GateObserver gate;
  Recorder o;
  d.stackEvent(CEventDispatcher::kUpdate, &gate, &m, 0, 0);
  gate.wait_entered();
  for (uint16_t k = 0; k < 50; ++k) d.stackEvent(CEventDispatcher::kUpdate, &o, &m, k, 0);
  std::atomic<bool> returned{false};
  // Two waiters at once: each returns only after the events queued before its own barrier.
  std::thread first([&] {
    d.removeEventAtEventObserver(&o);
    EXPECT_EQ(o.count(CEventDispatcher::kUpdate), 50u);
    returned = true;
  });
  std::thread second([&] {
    d.removeEventAtSectionMgr(&m);
    EXPECT_GE(o.count(CEventDispatcher::kUpdate), 50u);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  gate.open();
  first.join();
  second.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(d.finalize(), 0u);
}

TEST(EventDispatcher, RemovalOnItsOwnThreadDropsQueuedEventsAndFinalizeDropsTheRest) {
  CEventDispatcher d;
  ASSERT_EQ(d.initialize(), 0u);
  FlushManager m(&d), other(&d);
  Recorder o, kept;
  // Inside a delivery the queued events of the observer are removed at once.
  class Remover : public Recorder {
   public:
    CEventDispatcher* d = nullptr;
    IEventObserver* victim = nullptr;
    uint32_t update(ISectionManager* mg, unsigned short k, unsigned char n) override {
      d->removeEventAtEventObserver(victim);
      return Recorder::update(mg, k, n);
    }
  } remover;
  remover.d = &d;
  remover.victim = &o;
  GateObserver gate;
  d.stackEvent(CEventDispatcher::kUpdate, &gate, &m, 0, 0);
  gate.wait_entered();
  d.stackEvent(CEventDispatcher::kUpdate, &remover, &m, 0, 0);
  d.stackEvent(CEventDispatcher::kUpdate, &o, &m, 1, 0);
  d.stackEvent(CEventDispatcher::kUpdate, &kept, &other, 2, 0);
  gate.open();
  d.removeEventAtEventObserver(&kept);
  EXPECT_EQ(o.count(CEventDispatcher::kUpdate), 0u);
  EXPECT_EQ(kept.count(CEventDispatcher::kUpdate), 1u);

  // finalize while events wait behind a blocked delivery: those behind the stop are dropped.
  GateObserver gate2;
  d.stackEvent(CEventDispatcher::kUpdate, &gate2, &m, 0, 0);
  gate2.wait_entered();
  uint32_t result = 1;
  std::thread closer([&] { result = d.finalize(); });
  while (d.queuedEvents() == 0) std::this_thread::sleep_for(1ms);  // the stop is queued
  for (int i = 0; i < 5; ++i) d.stackEvent(CEventDispatcher::kUpdate, &kept, &m, 9, 0);
  gate2.open();
  closer.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(kept.count(CEventDispatcher::kUpdate), 1u);
}

TEST(LTimer, CallsBackAfterEachPeriodAndStopsAtOnce) {
  CLTimer timer;
  ASSERT_EQ(timer.initialize(), 0u);
  std::atomic<int> calls{0};
  auto callback = [](void* a) { static_cast<std::atomic<int>*>(a)->fetch_add(1); };
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(timer.start(20, callback, &calls), 0u);
  EXPECT_EQ(timer.start(20, callback, &calls), 0xC0060008u);
  EXPECT_EQ(timer.finalize(), 0xC0060008u);  // stops the active timer first
  EXPECT_FALSE(timer.isActive());
  ASSERT_EQ(timer.start(20, callback, &calls), 0u);
  while (calls.load() < 3) std::this_thread::sleep_for(5ms);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 60ms);  // fixed delay between calls
  // A long period: stop during the wait returns without waiting it out.
  EXPECT_EQ(timer.stop(), 0u);
  ASSERT_EQ(timer.start(60000, callback, &calls), 0u);
  const auto stop_at = std::chrono::steady_clock::now();
  EXPECT_EQ(timer.stop(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 5s);
  EXPECT_EQ(timer.stop(), 0u);
  EXPECT_EQ(timer.finalize(), 0u);
}

}  // namespace
