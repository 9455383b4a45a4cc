/*
 * Delivers notifications to matching observers on the posting thread, and offers a queue that
 * defers posts to a run loop. post() copies the list of matching observers under the centre's
 * mutex, then calls them with no lock held, so a callback may post, add or remove. Each observer's
 * own mutex, alive flag and running count let remove_observer() wait out deliveries on other
 * threads. NotificationQueue collects notifications and hands them to the centre in one batch from
 * a function posted to its loop.
 */
#include "platform/foundation/notification_center.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace quarn {

namespace {

// One observer. A delivery enters (alive, counted in `running`) under `mutex` and leaves
// under it; removal clears `alive` under it and then waits until no delivery of another
// thread runs.
struct Observer {
  NotificationCenter::ObserverId id;
  std::string name;
  // Null matches any sender, as an empty name matches any name.
  const void* sender;
  NotificationCenter::Callback cb;
  std::mutex mutex;
  std::condition_variable idle;
  bool alive = true;
  int running = 0;
};

// The observers whose callbacks run on this thread now, innermost last: a removal from inside
// a delivery (of the observer itself, or of one whose delivery this thread is inside) cannot
// wait for it.
thread_local std::vector<const Observer*> t_delivering;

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
  // Declared after `old`, the lock is released first, so the centre is destroyed with
  // g_default_mutex free.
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
  // Ids count up from 1 and are not reused, so a stale id cannot remove a later observer.
  o->id = impl_->next_id++;
  impl_->observers.push_back(o);
  return o->id;
}

void NotificationCenter::remove_observer(ObserverId id) {
  std::shared_ptr<Observer> o;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& v = impl_->observers;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if ((*it)->id == id) {
        o = *it;
        v.erase(it);
        break;
      }
    }
  }
  if (!o) return;
  // Deliveries on this thread cannot finish while it waits here, so they are left out of the wait.
  // If a callback removes its own observer while another thread also runs it, own is 1 and running
  // is 2: the wait ends once running falls to 1.
  const int own = static_cast<int>(std::count(t_delivering.begin(), t_delivering.end(), o.get()));
  std::unique_lock<std::mutex> lock(o->mutex);
  o->alive = false;
  o->idle.wait(lock, [&] { return o->running <= own; });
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
    {
      std::lock_guard<std::mutex> lock(o->mutex);
      // The observer may have been removed after the list was copied.
      if (!o->alive) continue;
      ++o->running;
    }
    t_delivering.push_back(o.get());
    // A destructor does the leaving, so the count also drops when the callback throws; otherwise a
    // later removal would wait forever.
    struct Leave {
      Observer& o;
      ~Leave() {
        t_delivering.pop_back();
        std::lock_guard<std::mutex> lock(o.mutex);
        // A remover inside its own callback waits for a count above zero, so once alive is false
        // each departure must wake it.
        if (--o.running == 0 || !o.alive) o.idle.notify_all();
      }
    } leave{*o};
    o->cb(n);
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
      // Cleared before delivery, so a notification enqueued by a callback posts a new flush
      // instead of being stranded.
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
  // A flush still pending on the loop then finds alive false and posts nothing.
  impl_->alive = false;
  impl_->waiting.clear();
}

void NotificationQueue::enqueue(Notification n, unsigned coalesce) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The earlier waiting notification stays and the new one is dropped, its user info included.
  // kOnSender narrows the match only together with kOnName; alone it merges nothing.
  if (coalesce & kOnName) {
    for (const auto& w : impl_->waiting) {
      if (w.name == n.name && (!(coalesce & kOnSender) || w.sender == n.sender)) return;
    }
  }
  impl_->waiting.push_back(std::move(n));
  // Three notifications enqueued before the loop runs cause one posted flush, which delivers them
  // in order.
  if (!impl_->flush_posted) {
    impl_->flush_posted = true;
    // The posted function keeps the queue's state alive, so destroying the queue first is safe.
    impl_->loop->post([impl = impl_] { impl->flush(); });
  }
}

}  // namespace quarn
