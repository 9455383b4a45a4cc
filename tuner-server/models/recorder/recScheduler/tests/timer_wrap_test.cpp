// Timer ids after a wrap: a timer that runs while hundreds of others come and go keeps its
// id to itself, so killing or modifying the newer timers never reaches it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <set>

#include "tuner-server/models/recorder/recScheduler/rec_timer.h"
#include "tuner-server/runtime/core/pmo.h"

namespace {

std::atomic<uint32_t> g_fired_id{0};
void on_fire(void*, uint32_t id, uint32_t, uint32_t) { g_fired_id = id; }

class TimerWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pmo_libinit(), 0);
    pmo_clock_inject(1800000000, 0);
    g_fired_id = 0;
    rec_timer_init();
    ASSERT_EQ(rec_timer_spawn(), 0);
  }
  void TearDown() override {
    rec_timer_stop();
    pmo_runtime_reset();
  }
};

TEST_F(TimerWrap, SixHundredTimersNeverReuseAnIdStillRunning) {
  // Nine long timers hold ids 256 .. 264, as reservations waiting for their start do.
  std::set<uint32_t> held;
  uint32_t first = 0;
  for (int i = 0; i < 9; ++i) {
    const uint32_t id = rec_timer_set(on_fire, nullptr, 7, 3600 + i, 1);
    ASSERT_NE(id, 0u);
    if (i == 0) first = id;
    held.insert(id);
  }
  ASSERT_EQ(first, kRecTimerFirstId);
  // 600 short timers set and killed in the tenth slot, as the clock observer does each cycle:
  // the ids wrap past 768 once and skip the held ones.
  uint32_t wraps = 0, previous = 0;
  for (int i = 0; i < 600; ++i) {
    const uint32_t id = rec_timer_set(on_fire, nullptr, 1, 10, kRecTransactionNone);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(held.count(id), 0u) << "id " << id << " is held by a running timer";
    ASSERT_GE(id, kRecTimerFirstId);
    ASSERT_LE(id, kRecTimerLastId);
    if (id < previous) ++wraps;
    previous = id;
    ASSERT_EQ(rec_timer_kill(id), 0u);
  }
  EXPECT_EQ(wraps, 1u);
  // 265 .. 768 are the first 504; after the wrap 256 .. 264 are skipped, so the last is 360.
  EXPECT_EQ(previous, 360u);
  // The held timers are untouched: all still run with their own waits.
  EXPECT_EQ(rec_timer_count(), 9u);
  int64_t wait = 3600;
  for (uint32_t id : held) EXPECT_EQ(rec_timer_remaining(id), wait++);
  // A modify of the first held timer reaches it alone, and it fires under its own id.
  ASSERT_EQ(rec_timer_modify(first, on_fire, nullptr, 7, 1), 0u);
  const uint64_t passes = rec_timer_passes();
  while (pmo_clock_waiters() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pmo_clock_advance_ms(1000);
  for (int i = 0; i < 5000 && (g_fired_id.load() == 0 || rec_timer_passes() < passes + 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(g_fired_id.load(), first);
  EXPECT_EQ(rec_timer_count(), 8u);
}

}  // namespace
