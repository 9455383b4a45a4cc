// Local notifications within one process. NotificationCenter delivers a posted notification
// synchronously on the posting thread to every observer of its name (and sender, when the
// observer named one). NotificationQueue is the coalescing form: enqueued notifications are
// posted on a run loop at its next turn, and an equal one already waiting absorbs a new one.
// The centre must outlive its queues; observers may be added and removed during delivery.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

namespace quarn {

class RunLoop;

struct Notification {
  std::string name;
  const void* sender = nullptr;  // identity only; never dereferenced
  Value user_info;               // a Dictionary, or null
};

class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;
  using ObserverId = uint64_t;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process's default centre; reset_default() replaces it with a fresh one (tests).
  static NotificationCenter& default_center();
  static void reset_default();

  // Observes `name` ("" = every name) from `sender` (null = any sender).
  ObserverId add_observer(std::string name, const void* sender, Callback cb);
  // Once it returns, the callback is not called again and no delivery to it runs on another
  // thread: a removal waits for those in flight, so the objects the callback reaches may go
  // right after it. Called from inside a delivery to that observer (on the delivering thread),
  // it does not wait for that delivery. The caller must not hold a lock the callback takes.
  void remove_observer(ObserverId id);

  void post(const Notification& n);
  void post(std::string name, const void* sender = nullptr, Value user_info = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class NotificationQueue {
 public:
  enum Coalesce : unsigned { kNone = 0, kOnName = 1, kOnSender = 2 };

  // Posts into `center` on `loop`'s thread.
  NotificationQueue(NotificationCenter& center, RunLoop& loop);
  // Drops notifications still waiting.
  ~NotificationQueue();
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // Queues n for the loop's next turn. With kOnName (and kOnSender) it is dropped when a
  // waiting notification has the same name (and sender). Thread-safe.
  void enqueue(Notification n, unsigned coalesce = kOnName | kOnSender);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quarn
