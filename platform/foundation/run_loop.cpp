#include "platform/foundation/run_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

// A watched descriptor. The loop keeps a reference while it calls the callback, so
// remove_fd() from inside the callback is safe; `alive` stops later calls.
struct Source {
  RunLoop::FdCallback cb;
  std::atomic<bool> alive{true};
};

struct Timer {
  Clock::time_point due;
  std::chrono::milliseconds repeat;
  std::shared_ptr<std::function<void()>> cb;
};

std::mutex g_main_mutex;
std::unique_ptr<RunLoop> g_main;

}  // namespace

struct RunLoop::Impl {
  int epfd = -1;
  int wakefd = -1;
  std::atomic<bool> stopping{false};
  std::atomic<std::thread::id> runner{};
  std::atomic<std::thread::id> adopted{};

  std::mutex mutex;  // guards everything below
  std::unordered_map<int, std::shared_ptr<Source>> sources;
  std::map<TimerId, Timer> timers;
  std::set<std::pair<Clock::time_point, TimerId>> due_order;
  TimerId next_timer = 1;
  std::vector<std::function<void()>> posted;

  void wake() {
    uint64_t one = 1;
    while (::write(wakefd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void drain_wake() {
    uint64_t n;
    while (::read(wakefd, &n, sizeof n) < 0 && errno == EINTR) {
    }
  }

  // Milliseconds until the first timer is due, capped by `limit` (-1 = none).
  int timeout_locked(int limit) {
    if (!posted.empty()) return 0;
    if (due_order.empty()) return limit;
    auto now = Clock::now();
    auto first = due_order.begin()->first;
    long long ms = 0;
    if (first > now) {
      ms = std::chrono::ceil<std::chrono::milliseconds>(first - now).count();
    }
    if (limit >= 0 && ms > limit) return limit;
    return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
  }

  bool run_timers() {
    bool any = false;
    for (;;) {
      std::shared_ptr<std::function<void()>> cb;
      TimerId id;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (due_order.empty() || due_order.begin()->first > Clock::now()) break;
        id = due_order.begin()->second;
        due_order.erase(due_order.begin());
        auto it = timers.find(id);
        if (it == timers.end()) continue;
        cb = it->second.cb;
        if (it->second.repeat.count() > 0) {
          // Rescheduled before the call so the callback may cancel it.
          it->second.due += it->second.repeat;
          auto now = Clock::now();
          if (it->second.due < now) it->second.due = now;
          due_order.emplace(it->second.due, id);
        } else {
          timers.erase(it);
        }
      }
      (*cb)();
      any = true;
    }
    return any;
  }

  bool run_posted() {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(posted);
    }
    for (auto& fn : batch) fn();
    return !batch.empty();
  }
};

RunLoop& RunLoop::main() {
  std::lock_guard<std::mutex> lock(g_main_mutex);
  if (!g_main) g_main = std::make_unique<RunLoop>();
  return *g_main;
}

void RunLoop::reset_main() {
  std::unique_ptr<RunLoop> old;
  {
    std::lock_guard<std::mutex> lock(g_main_mutex);
    old = std::move(g_main);
  }
}

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {
  impl_->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  impl_->wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->epfd < 0 || impl_->wakefd < 0) std::abort();  // out of descriptors at start-up
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = impl_->wakefd;
  ::epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, impl_->wakefd, &ev);
}

RunLoop::~RunLoop() {
  // A stop() from another thread may still be inside its critical section although run()
  // has already seen its flag and returned; wait for it before the descriptors go.
  { std::lock_guard<std::mutex> lock(impl_->mutex); }
  ::close(impl_->wakefd);
  ::close(impl_->epfd);
}

void RunLoop::run() {
  // A stop() that came before run() makes it return at once rather than be lost.
  for (;;) {
    {
      // Read under the mutex: once run() sees the flag, the stop() that set it has finished
      // with the loop, so the owner may destroy it as soon as run() returns.
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (impl_->stopping.load()) {
        impl_->stopping = false;
        return;
      }
    }
    run_once(-1);
  }
}

bool RunLoop::run_once(int timeout_ms) {
  auto previous = impl_->runner.exchange(std::this_thread::get_id());
  int timeout;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    timeout = impl_->timeout_locked(timeout_ms);
  }
  if (impl_->stopping.load()) timeout = 0;

  epoll_event events[32];
  int n = ::epoll_wait(impl_->epfd, events, 32, timeout);
  bool any = false;
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == impl_->wakefd) {
      impl_->drain_wake();
      continue;
    }
    std::shared_ptr<Source> src;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      auto it = impl_->sources.find(fd);
      if (it != impl_->sources.end()) src = it->second;
    }
    if (src && src->alive.load()) {
      src->cb(events[i].events);
      any = true;
    }
  }
  any |= impl_->run_timers();
  any |= impl_->run_posted();
  impl_->runner.store(previous);
  return any;
}

void RunLoop::stop() {
  // The flag and the wake-up are one step under the mutex, so a run() that sees the flag and
  // returns cannot let the loop be destroyed before the wake-up is written.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->stopping = true;
  impl_->wake();
}

bool RunLoop::add_fd(int fd, uint32_t events, FdCallback cb) {
  if (fd < 0 || !cb) return false;
  auto src = std::make_shared<Source>();
  src->cb = std::move(cb);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->sources.count(fd)) return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (::epoll_ctl(impl_->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  impl_->sources.emplace(fd, std::move(src));
  return true;
}

void RunLoop::remove_fd(int fd) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->sources.find(fd);
  if (it == impl_->sources.end()) return;
  it->second->alive = false;
  impl_->sources.erase(it);
  ::epoll_ctl(impl_->epfd, EPOLL_CTL_DEL, fd, nullptr);
}

RunLoop::TimerId RunLoop::add_timer(std::chrono::milliseconds delay,
                                    std::chrono::milliseconds repeat,
                                    std::function<void()> cb) {
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    id = impl_->next_timer++;
    Timer t{Clock::now() + delay, repeat,
            std::make_shared<std::function<void()>>(std::move(cb))};
    impl_->due_order.emplace(t.due, id);
    impl_->timers.emplace(id, std::move(t));
  }
  // Inside run_once the loop recomputes its timeout itself; anywhere else (another thread, or
  // the adopting thread between two passes) the driver must hear of the new deadline.
  if (impl_->runner.load() != std::this_thread::get_id()) impl_->wake();
  return id;
}

void RunLoop::cancel_timer(TimerId id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  impl_->due_order.erase({it->second.due, id});
  impl_->timers.erase(it);
}

void RunLoop::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->posted.push_back(std::move(fn));
  }
  impl_->wake();
}

bool RunLoop::is_current() const {
  const auto self = std::this_thread::get_id();
  return impl_->runner.load() == self || impl_->adopted.load() == self;
}

int RunLoop::descriptor() const { return impl_->epfd; }

int RunLoop::next_timer_ms() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->timeout_locked(-1);
}

void RunLoop::adopt_current_thread() { impl_->adopted.store(std::this_thread::get_id()); }

}  // namespace quarn
