// The timed waits of the move chain's queue and events on the disc writer's clock, and a
// thread handle waited for through CAMEvent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/stream/data_buffer.h"
#include "disc-writer/base/stream/event.h"
#include "disc-writer/base/stream/sync_queue.h"

namespace {

using namespace std::chrono;

milliseconds fake_ms(tolva::FakeClock& clock) { return duration_cast<milliseconds>(clock.steady().time_since_epoch()); }

TEST(ChainWaits, EmptyQueueTimesOutOnTheClockInForce) {
  tolva::FakeClock clock;
  tolva::ScopedClock installed(clock);
  CSyncQueue<QVST_DATA_BUFFER> queue("waits", ReleaseDataBuffer);
  const auto real_start = steady_clock::now();
  EXPECT_EQ(queue.Get(0), nullptr);
  EXPECT_EQ(fake_ms(clock), milliseconds(0));
  EXPECT_EQ(queue.Get(1000), nullptr);
  EXPECT_EQ(fake_ms(clock), milliseconds(1000));
  EXPECT_LT(steady_clock::now() - real_start, milliseconds(500)) << "the wait took real time";

  // A buffer queued before the wait comes at once, and the clock stays where it was.
  QVST_DATA_BUFFER* buffer = NewDataBuffer(16);
  ASSERT_TRUE(queue.Put(buffer));
  EXPECT_EQ(queue.Get(1000), buffer);
  EXPECT_EQ(fake_ms(clock), milliseconds(1000));
  ReleaseDataBuffer(buffer);
}

TEST(ChainWaits, EventDeadlinesAreWholeMillisecondsAcrossSeconds) {
  tolva::FakeClock clock;
  tolva::ScopedClock installed(clock);
  CEvent event;
  EXPECT_EQ(event.Wait(1500), WAIT_TIMEOUT);
  EXPECT_EQ(fake_ms(clock), milliseconds(1500)) << "1.5 s, not 1 s and 500 microseconds";
  clock.advance(milliseconds(200));  // 1.7 s: the next deadline lies in the following second
  EXPECT_EQ(event.Wait(500), WAIT_TIMEOUT);
  EXPECT_EQ(fake_ms(clock), milliseconds(2200));
  event.Signal();
  EXPECT_EQ(event.Wait(1000), 0);
  EXPECT_EQ(fake_ms(clock), milliseconds(2200));
}

std::atomic<bool> g_finished{false};
uint32_t slow_thread(void*) {
  std::this_thread::sleep_for(milliseconds(50));
  g_finished = true;
  return 0;
}

TEST(ChainWaits, AThreadHandleIsWaitedForByJoiningIt) {
  g_finished = false;
  QvHandle* handle = CreateThread(slow_thread, nullptr, nullptr);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->kind, QV_HANDLE_THREAD);
  {
    CAMEvent thread(handle);
    EXPECT_TRUE(thread.Wait(0));  // the time-out is not used
    EXPECT_TRUE(g_finished);
  }  // closes the handle: the joined thread's object goes (a leak shows under AddressSanitizer)
  CAMEvent nothing(static_cast<QvHandle*>(nullptr));
  EXPECT_TRUE(nothing.Wait(0));
}

}  // namespace
