#include "tv-app/remote/qvjf/message_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace qvjf {

namespace {
thread_local MessageThread* t_current = nullptr;

// Makes `loop` the current loop of the calling thread for a scope, with its context acquired.
class CurrentScope {
 public:
  explicit CurrentScope(MessageThread* loop) : previous_(t_current), loop_(loop) {
    t_current = loop;
    g_main_context_push_thread_default(loop->context());
  }
  ~CurrentScope() {
    g_main_context_pop_thread_default(loop_->context());
    t_current = previous_;
  }

 private:
  MessageThread* previous_;
  MessageThread* loop_;
};
}  // namespace

MessageThread::Scope::Scope(MessageThread* loop)
    : previous_(t_current), loop_(loop), acquired_(g_main_context_acquire(loop->context())) {
  t_current = loop;
  g_main_context_push_thread_default(loop->context());
}

MessageThread::Scope::~Scope() {
  g_main_context_pop_thread_default(loop_->context());
  if (acquired_) g_main_context_release(loop_->context());
  t_current = previous_;
}

MessageHandler::MessageHandler(MessageThread* thread) : thread_(thread ? thread : MessageThread::Current()) {}

MessageHandler::~MessageHandler() {
  if (thread_) thread_->Clear(this);
}

MessageThread::MessageThread()
    : context_(g_main_context_new()), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), disposer_(this) {}

MessageThread::~MessageThread() {
  Stop();
  // What is still queued goes outside the lock: a disposed object's handler clears itself.
  for (;;) {
    std::multimap<std::pair<int64_t, uint64_t>, Pending_> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      left.swap(queue_);
    }
    if (left.empty()) break;
  }
  watches_.clear();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  g_main_context_unref(context_);
}

int64_t MessageThread::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

MessageThread* MessageThread::Current() { return t_current; }

bool MessageThread::IsCurrent() const { return t_current == this; }

bool MessageThread::Start(std::function<void()> on_start, std::function<void()> on_stop) {
  if (thread_.joinable() || wake_fd_ < 0) return false;
  stop_ = false;
  try {
    thread_ = std::thread([this, on_start = std::move(on_start), on_stop = std::move(on_stop)] { Loop(on_start, on_stop); });
  } catch (...) {
    return false;
  }
  return true;
}

void MessageThread::Stop() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) return;  // never joins itself
  stop_ = true;
  Wake();
  thread_.join();
}

void MessageThread::Loop(const std::function<void()>& on_start, const std::function<void()>& on_stop) {
  g_main_context_acquire(context_);
  {
    CurrentScope scope(this);
    if (on_start) on_start();
    while (!stop_) Turn(-1);
    if (on_stop) on_stop();
    // What the tear-down disposed of goes now.
    DispatchMessages();
  }
  g_main_context_release(context_);
}

void MessageThread::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void MessageThread::Post(MessageHandler* handler, int id, std::unique_ptr<MessageData> data, int delay_ms) {
  const int64_t due = NowMs() + std::max(0, delay_ms);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t seq = seq_++;
    queue_.emplace(std::make_pair(due, seq), Pending_{due, seq, handler, id, std::move(data)});
  }
  if (!IsCurrent()) Wake();
}

void MessageThread::Clear(MessageHandler* handler, int id) {
  std::vector<std::unique_ptr<MessageData>> dropped;  // destroyed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->second.handler == handler && (id < 0 || it->second.id == id)) {
      dropped.push_back(std::move(it->second.data));
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
}

bool MessageThread::Pending(MessageHandler* handler, int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(queue_.begin(), queue_.end(),
                     [&](const auto& e) { return e.second.handler == handler && e.second.id == id; });
}

int MessageThread::Watch(int fd, short events, std::function<void(short)> callback) {
  const int id = next_watch_++;
  watches_[id] = WatchEntry{fd, events, std::make_shared<std::function<void(short)>>(std::move(callback))};
  return id;
}

void MessageThread::ModifyWatch(int id, short events) {
  if (auto it = watches_.find(id); it != watches_.end()) it->second.events = events;
}

void MessageThread::Unwatch(int id) { watches_.erase(id); }

void MessageThread::SetTurnHook(std::function<void()> hook, int max_wait_ms) {
  hook_ = std::move(hook);
  hook_wait_ms_ = max_wait_ms;
}

void MessageThread::DispatchMessages() {
  // Only what is due now and was posted before this pass: a handler that posts again waits for
  // the next turn, so descriptors are never starved.
  uint64_t last_seq;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_seq = seq_;
  }
  for (;;) {
    Pending_ message;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t now = NowMs();
      auto it = std::find_if(queue_.begin(), queue_.end(),
                             [&](const auto& e) { return e.second.due <= now && e.second.seq < last_seq; });
      if (it == queue_.end() || it->second.due > now) break;
      message = std::move(it->second);
      queue_.erase(it);
    }
    message.handler->OnMessage(message.id, std::move(message.data));
  }
}

void MessageThread::Turn(int wait_ms) {
  gint max_priority = 0;
  g_main_context_prepare(context_, &max_priority);
  gint glib_timeout = -1;
  if (gfds_.size() < 16) gfds_.resize(16);
  int n;
  while ((n = g_main_context_query(context_, max_priority, &glib_timeout, gfds_.data(),
                                   static_cast<gint>(gfds_.size()))) > static_cast<int>(gfds_.size()))
    gfds_.resize(static_cast<size_t>(n));

  std::vector<pollfd> fds;
  fds.reserve(static_cast<size_t>(n) + watches_.size() + 1);
  for (int i = 0; i < n; ++i) fds.push_back(pollfd{gfds_[i].fd, static_cast<short>(gfds_[i].events), 0});
  fds.push_back(pollfd{wake_fd_, POLLIN, 0});
  std::vector<std::pair<int, size_t>> watched;
  for (const auto& [id, w] : watches_) {
    if (!w.events) continue;
    watched.emplace_back(id, fds.size());
    fds.push_back(pollfd{w.fd, w.events, 0});
  }

  int64_t timeout = wait_ms;
  auto shorten = [&timeout](int64_t t) {
    if (t >= 0 && (timeout < 0 || t < timeout)) timeout = t;
  };
  shorten(glib_timeout);
  shorten(hook_ ? hook_wait_ms_ : -1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty()) shorten(std::max<int64_t>(0, queue_.begin()->first.first - NowMs()));
  }
  if (stop_) timeout = 0;

  int rc;
  do {
    rc = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(timeout, 1 << 30)));
  } while (rc < 0 && errno == EINTR);

  for (int i = 0; i < n; ++i) gfds_[i].revents = static_cast<gushort>(rc > 0 ? fds[i].revents : 0);
  if (g_main_context_check(context_, max_priority, gfds_.data(), n)) g_main_context_dispatch(context_);

  if (rc > 0 && (fds[static_cast<size_t>(n)].revents & POLLIN)) {
    uint64_t count;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  for (const auto& [id, index] : watched) {
    const short revents = fds[index].revents;
    if (!revents) continue;
    auto it = watches_.find(id);
    if (it == watches_.end()) continue;  // removed by an earlier callback of this turn
    auto callback = it->second.callback;
    (*callback)(revents);
  }
  DispatchMessages();
  if (hook_) hook_();
}

bool MessageThread::RunUntil(const std::function<bool()>& pred, int timeout_ms) {
  const bool acquired = g_main_context_acquire(context_);
  bool held = false;
  {
    CurrentScope scope(this);
    const int64_t end = NowMs() + timeout_ms;
    for (;;) {
      if (pred()) {
        held = true;
        break;
      }
      const int64_t left = end - NowMs();
      if (left <= 0) break;
      Turn(static_cast<int>(std::min<int64_t>(left, 50)));
    }
  }
  if (acquired) g_main_context_release(context_);
  return held;
}

}  // namespace qvjf
