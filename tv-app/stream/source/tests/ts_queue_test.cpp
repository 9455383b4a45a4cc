// TsQueue: packing into units, blocking and dropping when full, the end-of-stream tail, the
// shutdown paths across threads and the fill-level reports on an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tv-app/stream/source/ts_queue.h"

namespace {

std::atomic<int64_t> g_now{1000};
int64_t fakeSeconds() { return g_now.load(); }

std::vector<uint8_t> unitsOf(int first, int n, int unitSize) {
  std::vector<uint8_t> v;
  for (int u = first; u < first + n; ++u) v.insert(v.end(), unitSize, static_cast<uint8_t>(u));
  return v;
}

TEST(TsQueueTest, ArgumentsAndPacking) {
  TsQueue q(3008, 4);
  uint8_t b[188] = {};
  EXPECT_EQ(q.addData(nullptr, 10, false), TsQueue::kBadArgument);
  EXPECT_EQ(q.addData(b, 0, false), TsQueue::kBadArgument);
  EXPECT_FALSE(q.hasTsStream());
  for (int i = 0; i < 15; ++i) ASSERT_EQ(q.addData(b, 188, false), 0u);
  EXPECT_FALSE(q.hasTsStream());
  ASSERT_EQ(q.addData(b, 188, false), 0u);
  EXPECT_TRUE(q.hasTsStream());
  std::vector<uint8_t> out(3008);
  unsigned long n = 0;
  EXPECT_EQ(q.getData(out.data(), 3007, &n, false, 0), TsQueue::kBadArgument);
  EXPECT_EQ(q.getData(out.data(), 3008, nullptr, false, 0), TsQueue::kBadArgument);
  EXPECT_EQ(q.getData(out.data(), 3008, &n, false, 0), 0u);
  EXPECT_EQ(n, 3008u);
  EXPECT_EQ(q.getData(out.data(), 3008, &n, false, 0), TsQueue::kNothing);
  EXPECT_EQ(q.getOutDataLength(), 3008);
}

TEST(TsQueueTest, WaitTimesOutExceptFirstAfterReset) {
  TsQueue q(188, 4);
  uint8_t out[188];
  unsigned long n = 0;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(q.getData(out, 188, &n, true, 5000), TsQueue::kNothing);  // set by reset: at once
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(q.getData(out, 188, &n, true, 60), TsQueue::kNothing);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));
}

TEST(TsQueueTest, DropOldestKeepsUnitsThreeToTen) {
  TsQueue q(100, 8);
  auto bytes = unitsOf(1, 10, 100);
  ASSERT_EQ(q.addData(bytes.data(), static_cast<int>(bytes.size()), true), 0u);
  EXPECT_FALSE(q.hasSpace());
  EXPECT_TRUE(q.isNearToDrop());
  uint8_t out[100];
  unsigned long n = 0;
  for (int u = 3; u <= 10; ++u) {
    ASSERT_LE(q.getData(out, 100, &n, false, 0), 2u);
    EXPECT_EQ(out[0], u);
    EXPECT_EQ(out[99], u);
  }
  EXPECT_TRUE(q.isSafeToDrop());
}

TEST(TsQueueTest, WithoutDroppingProducerBlocksUntilConsumerTakes) {
  TsQueue q(100, 8);
  auto bytes = unitsOf(1, 10, 100);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    EXPECT_EQ(q.addData(bytes.data(), static_cast<int>(bytes.size()), false), 0u);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  uint8_t out[100];
  unsigned long n = 0;
  for (int u = 1; u <= 10; ++u) {
    ASSERT_LE(q.getData(out, 100, &n, true, 2000), 2u) << u;
    EXPECT_EQ(out[0], u);
  }
  producer.join();
  EXPECT_TRUE(done.load());
}

TEST(TsQueueTest, FinishWakesBlockedProducerAndResetDoesNotRevive) {
  TsQueue q(100, 2);
  auto bytes = unitsOf(1, 3, 100);
  std::atomic<uint32_t> result{1};
  std::thread producer([&] { result = q.addData(bytes.data(), 300, false); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  q.finish();
  producer.join();
  EXPECT_EQ(result.load(), TsQueue::kNothing);
  q.reset();
  uint8_t out[100];
  unsigned long n = 0;
  EXPECT_EQ(q.addData(bytes.data(), 100, false), TsQueue::kNothing);
  EXPECT_EQ(q.getData(out, 100, &n, false, 0), TsQueue::kNothing);
}

// The last, partly filled unit of a recording is delivered once with its own length before
// the end of the stream is answered.
TEST(TsQueueTest, EndOfStreamDeliversQueuedUnitsThenTail) {
  TsQueue q(3008, 4);
  auto bytes = unitsOf(1, 2, 3008);
  bytes.resize(3008 + 1000);
  ASSERT_EQ(q.addData(bytes.data(), static_cast<int>(bytes.size()), false), 0u);
  q.setEofFlag();
  EXPECT_TRUE(q.isEof());
  std::vector<uint8_t> out(3008);
  unsigned long n = 0;
  ASSERT_EQ(q.getData(out.data(), 3008, &n, false, 0), 0u);
  EXPECT_EQ(n, 3008u);
  ASSERT_EQ(q.getData(out.data(), 3008, &n, false, 0), 0u);
  EXPECT_EQ(n, 1000u);
  EXPECT_EQ(out[999], 2);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(q.getData(out.data(), 3008, &n, true, 5000), TsQueue::kEndOfStream);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  q.reset();
  EXPECT_FALSE(q.isEof());
}

TEST(TsQueueTest, ConsumerWaitingWakesForTheTail) {
  TsQueue q(188, 4);
  uint8_t out[188];
  unsigned long n = 0;
  q.getData(out, 188, &n, true, 0);  // clear the signal left by reset
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint8_t b[50] = {7};
    q.addData(b, 50, false);
    q.setEofFlag();
  });
  EXPECT_EQ(q.getData(out, 188, &n, true, 3000), 0u);
  EXPECT_EQ(n, 50u);
  producer.join();
}

TEST(TsQueueTest, LevelReportsAtThreeSecondSpacing) {
  g_now = 1000;
  TsQueue q(10, 600, &fakeSeconds);
  std::vector<uint8_t> fill(10 * 599, 1);
  uint8_t out[10];
  unsigned long n = 0;
  ASSERT_EQ(q.addData(fill.data(), static_cast<int>(fill.size()), false), 0u);
  // The first delivery has no previous one within a second: no report.
  EXPECT_EQ(q.getData(out, 10, &n, false, 0), 0u);
  std::vector<uint32_t> seen;
  for (int second = 0; second < 7; ++second) {
    ++g_now;
    q.addData(out, 10, false);  // keep the ring nearly full
    seen.push_back(q.getData(out, 10, &n, false, 0));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 0, 0, 1, 0, 0, 1}));
  // Drain: a low report only at 3-second spacing after the last high one.
  std::vector<uint32_t> drained;
  while (q.getData(out, 10, &n, false, 0) != TsQueue::kNothing) {}
  for (int second = 0; second < 4; ++second) {
    ++g_now;
    q.addData(out, 10, false);
    drained.push_back(q.getData(out, 10, &n, false, 0));
  }
  EXPECT_EQ(drained, (std::vector<uint32_t>{0, 0, 2, 0}));
  // A clock that never moves never makes a low report without a high one first.
  TsQueue fresh(10, 600, &fakeSeconds);
  for (int i = 0; i < 5; ++i) {
    fresh.addData(out, 10, false);
    EXPECT_EQ(fresh.getData(out, 10, &n, false, 0), 0u);
  }
}

}  // namespace
