// The buffer queue between the stages of a move, and its data buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "disc-writer/base/stream/data_buffer.h"
#include "disc-writer/base/stream/sync_queue.h"

namespace {

using namespace std::chrono;

// Checks the queue's order, time-outs, closing and wake-ups on real time and real threads, then
// the making and release of a data buffer. The queues hold pointers to integers owned by the
// tests, so a release function here only records and frees nothing. The globals carry results out
// of that function, which is a plain function pointer and cannot capture a test's locals.
std::vector<int> g_released;
CSyncQueue<int>* g_closing = nullptr;
// Starts as true so that only a refused Put can turn it false.
bool g_put_while_closing = true;
void record_release(int* element) {
  g_released.push_back(*element);
  // Runs inside the queue's destructor, which holds the lock; the Put gets through because the
  // lock is recursive and the thread is the same. Were it accepted, the destructor would find a
  // new element after each release and never finish.
  if (g_closing) g_put_while_closing = g_closing->Put(element);
}

TEST(SyncQueue, TimesOutEmptyAndReleasesWhatItHoldsInOrder) {
  CSyncQueue<int> queue("test", record_release);
  auto start = steady_clock::now();
  EXPECT_EQ(queue.Get(0), nullptr);
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 50);
  start = steady_clock::now();
  EXPECT_EQ(queue.Get(120), nullptr);
  // Get rounds the time left up to whole milliseconds, so a remainder of 0.4 ms is still waited
  // for instead of ending the wait early.
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 120);

  int values[] = {1, 2, 3, 4};
  for (int& v : values) ASSERT_TRUE(queue.Put(&v));
  EXPECT_EQ(queue.GetCount(), 4u);
  EXPECT_EQ(queue.Get(0), &values[0]);  // oldest first, without waiting
  EXPECT_EQ(queue.GetCount(), 3u);

  g_released.clear();
  {
    CSyncQueue<int> closing("closing", record_release);
    for (int& v : values) closing.Put(&v);
    g_closing = &closing;
    g_put_while_closing = true;
  }  // every element released in arrival order; a Put meanwhile is refused
  // The closing queue is gone, so record_release must not reach it through this pointer any more.
  g_closing = nullptr;
  EXPECT_EQ(g_released, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(g_put_while_closing);
  g_released.clear();
}

TEST(SyncQueue, FourProducersTwoConsumersEveryElementOnce) {
  constexpr int kPerProducer = 3000;
  CSyncQueue<int> queue("many", nullptr);
  std::vector<int> elements(4 * kPerProducer);
  for (size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<int>(i);
  std::vector<std::atomic<int>> seen(elements.size());
  int stop = -1;
  std::atomic<int> timeouts{0};

  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c)
    consumers.emplace_back([&] {
      for (;;) {
        int* element = queue.Get(10000);  // a lost wake-up would leave elements queued here
        if (!element) {
          ++timeouts;
          return;
        }
        // Recognised by address, before its value of -1 could be used as an index.
        if (element == &stop) return;
        ++seen[static_cast<size_t>(*element)];
      }
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(queue.Put(&elements[static_cast<size_t>(p * kPerProducer + i)]));
    });
  for (auto& t : producers) t.join();
  // One stop for each consumer, queued after the producers have been joined, so that first-in
  // first-out order puts both behind all 12,000 elements.
  queue.Put(&stop);
  queue.Put(&stop);
  for (auto& t : consumers) t.join();
  EXPECT_EQ(timeouts, 0);
  // A lost element would show as 0 and one handed out twice as 2.
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1) << i;
}

TEST(SyncQueue, TwoElementsWakeTwoWaitingConsumers) {
  // Both consumers wait before the two elements come back to back: the one woken first must
  // leave the event signalled for the second element.
  CSyncQueue<int> queue("pair", nullptr);
  int x = 1, y = 2;
  std::atomic<int> got{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c)
    consumers.emplace_back([&] {
      if (queue.Get(3000)) ++got;
    });
  // Gives both consumers time to start waiting; otherwise the elements could be taken without any
  // wake-up.
  std::this_thread::sleep_for(milliseconds(50));
  queue.Put(&x);
  queue.Put(&y);
  for (auto& t : consumers) t.join();
  EXPECT_EQ(got, 2);
}

TEST(DataBuffer, MadeAndReleased) {
  QVST_DATA_BUFFER* buffer = NewDataBuffer(188);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->capacity, 188u);
  EXPECT_EQ(buffer->length, 0u);
  EXPECT_EQ(buffer->data[187], 0);
  ReleaseDataBuffer(buffer);
  ReleaseDataBuffer(nullptr);
}

}  // namespace
