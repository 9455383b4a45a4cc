#include "platform/foundation/notification_center.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace quarn {

namespace {

struct Observer {
  NotificationCenter::ObserverId id;
  std::string name;
  const void* sender;
  NotificationCenter::Callback cb;
  std::atomic<bool> alive{true};
};

std::mutex g_default_mutex;
std::unique_ptr<NotificationCenter> g_default;

}  // namespace

struct NotificationCenter::Impl {
  std::mutex mutex;
  ObserverId next_id = 1;
  std::vector<std::shared_ptr<Observer>> observers;
};

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::default_center() {
  std::lock_guard<std::mutex> lock(g_default_mutex);
  if (!g_default) g_default = std::make_unique<NotificationCenter>();
  return *g_default;
}

void NotificationCenter::reset_default() {
  std::unique_ptr<NotificationCenter> old;
  std::lock_guard<std::mutex> lock(g_default_mutex);
  old = std::move(g_default);
}

NotificationCenter::ObserverId NotificationCenter::add_observer(std::string name,
                                                                const void* sender, Callback cb) {
  auto o = std::make_shared<Observer>();
  o->name = std::move(name);
  o->sender = sender;
  o->cb = std::move(cb);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  o->id = impl_->next_id++;
  impl_->observers.push_back(o);
  return o->id;
}

void NotificationCenter::remove_observer(ObserverId id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& v = impl_->observers;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if ((*it)->id == id) {
      (*it)->alive = false;
      v.erase(it);
      return;
    }
  }
}

void NotificationCenter::post(const Notification& n) {
  std::vector<std::shared_ptr<Observer>> targets;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (const auto& o : impl_->observers) {
      if ((o->name.empty() || o->name == n.name) && (!o->sender || o->sender == n.sender)) {
        targets.push_back(o);
      }
    }
  }
  for (const auto& o : targets) {
    if (o->alive.load()) o->cb(n);
  }
}

void NotificationCenter::post(std::string name, const void* sender, Value user_info) {
  post(Notification{std::move(name), sender, std::move(user_info)});
}

struct NotificationQueue::Impl {
  NotificationCenter* center;
  RunLoop* loop;
  std::mutex mutex;
  bool alive = true;
  bool flush_posted = false;
  std::vector<Notification> waiting;

  void flush() {
    std::vector<Notification> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      flush_posted = false;
      if (!alive) return;
      batch.swap(waiting);
    }
    for (const auto& n : batch) center->post(n);
  }
};

NotificationQueue::NotificationQueue(NotificationCenter& center, RunLoop& loop)
    : impl_(std::make_shared<Impl>()) {
  impl_->center = &center;
  impl_->loop = &loop;
}

NotificationQueue::~NotificationQueue() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->alive = false;
  impl_->waiting.clear();
}

void NotificationQueue::enqueue(Notification n, unsigned coalesce) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (coalesce & kOnName) {
    for (const auto& w : impl_->waiting) {
      if (w.name == n.name && (!(coalesce & kOnSender) || w.sender == n.sender)) return;
    }
  }
  impl_->waiting.push_back(std::move(n));
  if (!impl_->flush_posted) {
    impl_->flush_posted = true;
    // The posted function keeps the queue's state alive, so destroying the queue first is safe.
    impl_->loop->post([impl = impl_] { impl->flush(); });
  }
}

}  // namespace quarn
