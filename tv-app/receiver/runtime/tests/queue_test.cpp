// The cmc message queue: order across the wrap, blocking when full, time-outs on the
// monotonic clock, refused sizes, and the clock helpers beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "tv-app/receiver/runtime/cmc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot disturb it; fractions of a
// millisecond are dropped, so the result may read up to one low.
long ms_since(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The text sits inside the struct rather than behind a pointer, since the queue is told nothing
// about an item but its size.
struct Note {
  int seq;
  char text[16];
};

TEST(CmcQueue, RefusesSizesThatAreNotPositiveOrOverflow) {
  // 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits, and INT_MAX x 2 passes the int range;
  // both must be refused before memory is taken.
  const struct {
    int size, capacity;
  } refused[] = {{0, 4}, {4, 0}, {-1, 4}, {4, -8}, {INT_MIN, 1}, {65536, 65536}, {INT_MAX, 2}};
  for (const auto& r : refused) EXPECT_EQ(cmc_queue_create(r.size, r.capacity), nullptr) << r.size << "x" << r.capacity;
  cmc_queue* q = cmc_queue_create(1, 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(cmc_queue_destroy(q), 0);
}

TEST(CmcQueue, NullHandlesAnswerMinusOne) {
  int item = 0;
  EXPECT_EQ(cmc_queue_send(nullptr, &item), -1);
  EXPECT_EQ(cmc_queue_receive(nullptr, &item, 0), -1);
  EXPECT_EQ(cmc_queue_destroy(nullptr), -1);
}

// Rounds take one, two and three items in turn, 19 in all through 3 slots, so the wrap is met at
// different fill levels.
TEST(CmcQueue, FirstInFirstOutAcrossTheWrap) {
  cmc_queue* q = cmc_queue_create(sizeof(Note), 3);
  ASSERT_NE(q, nullptr);
  int next_in = 0, next_out = 0;
  // Fill, then alternate so that both positions wrap several times.
  for (int round = 0; round < 10; ++round) {
    // The difference is the number of items queued. One thread does everything here, so a send to
    // a full queue would never return.
    while (next_in - next_out < 3) {
      Note n{next_in, {}};
      snprintf(n.text, sizeof n.text, "n%d", next_in);
      ASSERT_EQ(cmc_queue_send(q, &n), 0);  // never blocks below the capacity
      ++next_in;
    }
    for (int k = 0; k < 1 + round % 3; ++k) {
      Note out{};
      // A time-out of 0 is enough: three items are queued and at most three are taken.
      ASSERT_EQ(cmc_queue_receive(q, &out, 0), 0);
      EXPECT_EQ(out.seq, next_out);
      char expected[16];
      snprintf(expected, sizeof expected, "n%d", next_out);
      EXPECT_STREQ(out.text, expected);
      ++next_out;
    }
  }
  // Two items are still queued after the last round; destroying a queue that is not empty must
  // succeed.
  EXPECT_EQ(cmc_queue_destroy(q), 0);
}

TEST(CmcQueue, EmptyReceiveTimesOutOnTime) {
  cmc_queue* q = cmc_queue_create(4, 2);
  ASSERT_NE(q, nullptr);
  // A marker value that shows whether a timed-out receive writes to the item.
  int out = 77;
  auto t0 = Clock::now();
  EXPECT_EQ(cmc_queue_receive(q, &out, 0), CMC_TIMEOUT);
  EXPECT_LT(ms_since(t0), 50);
  t0 = Clock::now();
  EXPECT_EQ(cmc_queue_receive(q, &out, 100), CMC_TIMEOUT);
  const long waited = ms_since(t0);
  // The lower bound leaves 5 ms for rounding, the upper one is wide so that a busy machine does
  // not fail the test.
  EXPECT_GE(waited, 95);
  EXPECT_LT(waited, 1000);
  EXPECT_EQ(out, 77);  // nothing copied
  cmc_queue_destroy(q);
}

TEST(CmcQueue, AFullQueueBlocksTheSenderUntilOneIsTaken) {
  cmc_queue* q = cmc_queue_create(sizeof(int), 2);
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(cmc_queue_send(q, &i), 0);
  std::atomic<int> sent{0};
  std::thread senders[2];
  for (int s = 0; s < 2; ++s) {
    // The index is captured by value because the loop changes it while the thread runs.
    senders[s] = std::thread([&, s] {
      const int v = 100 + s;
      cmc_queue_send(q, &v);
      sent.fetch_add(1);
    });
  }
  // Gives both senders time to reach the full queue; the counter rises only after a send returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), 0);
  int out = -1;
  ASSERT_EQ(cmc_queue_receive(q, &out, 1000), 0);
  EXPECT_EQ(out, 0);
  // Exactly one blocked sender gets in.
  const auto t0 = Clock::now();
  while (sent.load() < 1 && ms_since(t0) < 5000) std::this_thread::yield();
  // Time for the second sender to slip in wrongly, as only one slot was freed.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(sent.load(), 1);
  // This frees the slot the other sender waits for; joining before it would hang.
  ASSERT_EQ(cmc_queue_receive(q, &out, 1000), 0);
  EXPECT_EQ(out, 1);
  for (auto& t : senders) t.join();
  int a = 0, b = 0;
  ASSERT_EQ(cmc_queue_receive(q, &a, 1000), 0);
  ASSERT_EQ(cmc_queue_receive(q, &b, 1000), 0);
  // Either sender may have got in first, so the sum 100 + 101 is compared and not the order.
  EXPECT_EQ(a + b, 201);
  cmc_queue_destroy(q);
}

TEST(CmcQueue, ManySendersOneReceiver) {
  cmc_queue* q = cmc_queue_create(sizeof(int), 4);
  ASSERT_NE(q, nullptr);
  std::thread senders[4];
  for (int s = 0; s < 4; ++s) {
    senders[s] = std::thread([q, s] {
      for (int k = 0; k < 500; ++k) {
        // Sender and position share one number: 2499 is item 499 of sender 2. This needs fewer
        // than 1000 items per sender.
        const int v = s * 1000 + k;
        cmc_queue_send(q, &v);
      }
    });
  }
  int last[4] = {-1, -1, -1, -1};
  // Must match the 4 x 500 items sent, or a sender would stay blocked and the joins below would
  // hang.
  for (int n = 0; n < 2000; ++n) {
    int v = 0;
    // With -1 the receive has to wait for an item, however late the senders start.
    ASSERT_EQ(cmc_queue_receive(q, &v, -1), 0);
    const int s = v / 1000;
    EXPECT_GT(v % 1000, last[s]);  // each sender's items in its order
    last[s] = v % 1000;
  }
  for (auto& t : senders) t.join();
  cmc_queue_destroy(q);
}

// A null argument asks for the current stamp and a pointer for the time since that stamp. At stamp
// 10, 20 ms earlier is 0xFFFFFFF6, and the unsigned difference is still 20.
TEST(CmcClock, ElapsedStampsAndSleep) {
  // A stamp from 20 ms "before": the difference is unsigned, so it holds across the wrap too.
  const uint32_t earlier = cmc_time_elaps(nullptr) - 20u;
  const uint32_t elapsed = cmc_time_elaps(&earlier);
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 1000u);
  const uint32_t start = cmc_time_elaps(nullptr);
  EXPECT_EQ(cmc_time_sleep(30), 0);
  // One less than the 30 slept, since each stamp is in whole milliseconds.
  EXPECT_GE(cmc_time_elaps(&start), 29u);
  EXPECT_EQ(cmc_time_sleep(-1), -1);
  cmc_time_t t;
  EXPECT_EQ(cmc_time_get(nullptr), -1);
  ASSERT_EQ(cmc_time_get(&t), 0);
  EXPECT_GE(t.msec, 0);
  EXPECT_LT(t.msec, 1000);
}

// Does nothing, but must be installed: the default action of SIGUSR1 ends the process.
void on_signal(int) {}

TEST(CmcClock, SleepResumesAfterASignal) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = on_signal;  // no SA_RESTART: the signal interrupts the sleep
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    // At most five signals, about 20 ms apart, so several should fall within the 150 ms sleep.
    for (int i = 0; i < 5 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done.load()) pthread_kill(sleeper, SIGUSR1);
    }
  });
  const auto t0 = Clock::now();
  EXPECT_EQ(cmc_time_sleep(150), 0);
  EXPECT_GE(ms_since(t0), 145);  // the whole time, not cut at the first signal
  done.store(true);
  // Joined before the old handler is put back, so that no late signal meets the default action.
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
