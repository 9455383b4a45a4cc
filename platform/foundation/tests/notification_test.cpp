/*
 * Tests NotificationCenter, which calls its observers from inside post(), and NotificationQueue,
 * which holds notifications back until a RunLoop turns. Observers count or record what reaches
 * them in locals captured by reference, and the expectations compare those with the posts made.
 * The queue tests drain the loop by calling run_once(0) until it returns false.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace {

using quarn::Notification;
using quarn::NotificationCenter;
using quarn::NotificationQueue;
using quarn::RunLoop;

TEST(Notifications, SynchronousDeliveryByNameAndSender) {
  NotificationCenter c;
  int a = 0, b = 0, any = 0, from_b = 0;
  // Both senders hold 0, so only their addresses tell them apart.
  const int sender_a = 0, sender_b = 0;
  c.add_observer("A", nullptr, [&](const Notification&) { ++a; });
  c.add_observer("B", nullptr, [&](const Notification& n) {
    EXPECT_EQ(n.user_info.find("k")->to_integer(), 3);
    ++b;
  });
  c.add_observer("", nullptr, [&](const Notification&) { ++any; });
  c.add_observer("A", &sender_b, [&](const Notification&) { ++from_b; });
  c.post("A", &sender_a);
  c.post("B", nullptr, quarn::Dictionary{{"k", 3}});
  // Reaches the plain "A" observer a second time and is the one post from_b accepts, hence a == 2
  // and from_b == 1.
  c.post("A", &sender_b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(any, 3);
  EXPECT_EQ(from_b, 1);
}

TEST(Notifications, ObserverRemovedDuringDeliveryIsNotCalled) {
  NotificationCenter c;
  int second_calls = 0;
  // The first lambda reads this by reference, because the id exists only after the second
  // registration.
  NotificationCenter::ObserverId second = 0;
  c.add_observer("N", nullptr, [&](const Notification&) { c.remove_observer(second); });
  second = c.add_observer("N", nullptr, [&](const Notification&) { ++second_calls; });
  c.post("N");
  // The first observer now removes an id that is already gone, which must do no harm.
  c.post("N");
  EXPECT_EQ(second_calls, 0);
}

TEST(Notifications, QueueCoalescesUntilTheLoopTurns) {
  NotificationCenter c;
  RunLoop loop;
  NotificationQueue q(c, loop);
  std::vector<std::string> got;
  std::thread::id delivered_on;
  c.add_observer("", nullptr, [&](const Notification& n) {
    got.push_back(n.name);
    delivered_on = std::this_thread::get_id();
  });
  const int s1 = 0, s2 = 0;
  std::thread poster([&] {
    q.enqueue({"Changed", &s1, {}});
    q.enqueue({"Changed", &s1, {}});                               // absorbed
    q.enqueue({"Changed", &s2, {}});                               // other sender
    q.enqueue({"Changed", &s2, {}}, NotificationQueue::kOnName);   // same name: absorbed
    q.enqueue({"Other", nullptr, {}}, NotificationQueue::kNone);
    q.enqueue({"Other", nullptr, {}}, NotificationQueue::kNone);   // never coalesced
  });
  poster.join();
  EXPECT_TRUE(got.empty());  // nothing until the loop runs
  while (loop.run_once(0)) {
  }
  // Of six enqueued, the second and fourth are absorbed; one "Changed" per sender and both "Other"
  // remain, in queue order.
  EXPECT_EQ(got, (std::vector<std::string>{"Changed", "Changed", "Other", "Other"}));
  // Delivery belongs to the thread that turns the loop, not the one that enqueued, so got needs no
  // lock.
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
  // After delivery the same notification is queued again.
  q.enqueue({"Changed", &s1, {}});
  while (loop.run_once(0)) {
  }
  // Would stay at 4 if the queue still counted the delivered notification as pending.
  EXPECT_EQ(got.size(), 5u);
}

TEST(Notifications, QueueDestroyedBeforeTheLoopTurnsDeliversNothing) {
  NotificationCenter c;
  RunLoop loop;
  int n = 0;
  c.add_observer("X", nullptr, [&](const Notification&) { ++n; });
  {
    NotificationQueue q(c, loop);
    q.enqueue({"X", nullptr, {}});
  }
  // The loop outlives the queue, so whatever work enqueue left in it runs here and must not reach
  // the destroyed queue.
  while (loop.run_once(0)) {
  }
  EXPECT_EQ(n, 0);
}

}  // namespace
