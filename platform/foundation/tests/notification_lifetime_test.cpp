// Removing an observer while other threads post to it: once remove_observer returns the
// callback never runs again, so what it reaches may be freed at once (AddressSanitizer sees any
// later call); a removal from inside the observer's own delivery does not wait for itself.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"

namespace {

using quarn::Notification;
using quarn::NotificationCenter;

struct Target {
  std::atomic<bool> removed{false};
  std::atomic<int> calls{0};
};

TEST(NotificationLifetime, AnObserverRemovedWhilePostedToIsNeverCalledAfterwards) {
  NotificationCenter c;
  constexpr int kPosts = 10000;
  std::atomic<bool> done{false};
  std::atomic<int> late{0};
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) c.post("Tick");
    done = true;
  });
  int rounds = 0;
  while (!done.load()) {
    auto* target = new Target;
    const auto id = c.add_observer("Tick", nullptr, [target, &late](const Notification&) {
      if (target->removed.load()) ++late;
      ++target->calls;
      // A little work, so that removals often meet a delivery in flight.
      for (volatile int spin = 0; spin < 200; spin = spin + 1) {
      }
    });
    std::this_thread::yield();
    c.remove_observer(id);
    target->removed = true;
    delete target;  // a delivery after the removal would touch freed memory
    ++rounds;
  }
  poster.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_GT(rounds, 0);
}

TEST(NotificationLifetime, RemovalFromInsideItsOwnDeliveryDoesNotWaitForItself) {
  NotificationCenter c;
  NotificationCenter::ObserverId id = 0;
  int calls = 0;
  id = c.add_observer("N", nullptr, [&](const Notification&) {
    ++calls;
    c.remove_observer(id);
  });
  std::thread other([&] { c.post("N"); });
  other.join();
  c.post("N");
  EXPECT_EQ(calls, 1);
}

TEST(NotificationLifetime, RemovalWaitsForADeliveryRunningOnAnotherThread) {
  NotificationCenter c;
  std::atomic<bool> entered{false}, finished{false};
  const auto id = c.add_observer("Slow", nullptr, [&](const Notification&) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  });
  std::thread poster([&] { c.post("Slow"); });
  while (!entered.load()) std::this_thread::yield();
  c.remove_observer(id);
  EXPECT_TRUE(finished.load());
  poster.join();
}

}  // namespace
