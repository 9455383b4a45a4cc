// The engine thread's loop: a GLib main context (libnice's agents and timers run on it), descriptor
// watches of our own, and a message queue with delays that any thread may post to (woken through
// an eventfd). A hook runs after every turn (libstrophe's xmpp_run_once). Objects that post to a
// thread are created on it and live no longer than it; a MessageHandler drops its pending
// messages when it goes.
#pragma once

#include <glib.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qvjf {

// A signal with any number of slots, each keyed on its owner so that the owner can leave. The
// slots run on the emitting thread, in the order they were connected; a slot may disconnect
// itself or others while the signal is emitted.
template <typename... Args>
class Signal {
 public:
  void connect(const void* owner, std::function<void(Args...)> slot) {
    slots_.push_back(std::make_shared<Entry>(Entry{owner, std::move(slot), true}));
  }
  void disconnect(const void* owner) {
    for (auto& e : slots_)
      if (e->owner == owner) e->live = false;
    std::erase_if(slots_, [owner](const auto& e) { return e->owner == owner; });
  }
  void disconnect_all() {
    for (auto& e : slots_) e->live = false;
    slots_.clear();
  }
  void operator()(Args... args) {
    auto copy = slots_;
    for (auto& e : copy)
      if (e->live) e->slot(args...);
  }
  bool empty() const { return slots_.empty(); }

 private:
  struct Entry {
    const void* owner;
    std::function<void(Args...)> slot;
    bool live;
  };
  std::vector<std::shared_ptr<Entry>> slots_;
};

struct MessageData {
  virtual ~MessageData() = default;
};

template <typename T>
struct TypedData : MessageData {
  explicit TypedData(T v) : value(std::move(v)) {}
  T value;
};

class MessageThread;

class MessageHandler {
 public:
  // The handler's messages go to `thread` (the current thread's loop when null).
  explicit MessageHandler(MessageThread* thread = nullptr);
  virtual ~MessageHandler();
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
  virtual void OnMessage(int id, std::unique_ptr<MessageData> data) = 0;
  MessageThread* thread() const { return thread_; }

 protected:
  MessageThread* thread_;
};

class MessageThread {
 public:
  MessageThread();
  ~MessageThread();
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  // Runs the loop on a thread of its own until Stop; on_stop runs on that thread after the last
  // turn (tear-down of what lives there). False when no thread could be made.
  bool Start(std::function<void()> on_start = {}, std::function<void()> on_stop = {});
  // Ends the loop and joins its thread; safe from any other thread, and more than once.
  void Stop();
  bool running() const { return thread_.joinable(); }
  bool IsCurrent() const;
  // The loop running on the calling thread, or null.
  static MessageThread* Current();

  // Thread-safe. A message of `handler` with `id`, delivered on the loop after delay_ms.
  void Post(MessageHandler* handler, int id, std::unique_ptr<MessageData> data = {}, int delay_ms = 0);
  // Thread-safe. Drops the handler's pending messages of that id (every id for -1).
  void Clear(MessageHandler* handler, int id = -1);
  bool Pending(MessageHandler* handler, int id);
  // Deletes the object on a later turn of the loop (never synchronously).
  template <typename T>
  void Dispose(T* object) {
    if (object) Post(&disposer_, 0, std::make_unique<Owned<T>>(object));
  }

  GMainContext* context() const { return context_; }

  // Descriptor watches of the loop's thread: callback(revents) when poll reports any of events.
  int Watch(int fd, short events, std::function<void(short)> callback);
  void ModifyWatch(int id, short events);
  void Unwatch(int id);
  // Runs after every turn of the loop; the loop then waits at most max_wait_ms (-1: no limit).
  void SetTurnHook(std::function<void()> hook, int max_wait_ms);

  // Runs the loop on the calling thread until pred() holds or timeout_ms passed (the
  // probe's main thread, tests); true when pred() held.
  bool RunUntil(const std::function<bool()>& pred, int timeout_ms);
  // One turn of the loop on the calling thread, waiting at most wait_ms.
  void Turn(int wait_ms);

  static int64_t NowMs();

  // Makes this loop the calling thread's current one for the holder's life (objects made then
  // post to it), with its context acquired: the probe's main thread and tests, before RunUntil.
  class Scope {
   public:
    explicit Scope(MessageThread* loop);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    MessageThread* previous_;
    MessageThread* loop_;
    bool acquired_;
  };

 private:
  template <typename T>
  struct Owned : MessageData {
    explicit Owned(T* p) : p(p) {}
    ~Owned() override { delete p; }
    T* p;
  };
  struct Disposer : MessageHandler {
    explicit Disposer(MessageThread* t) : MessageHandler(t) {}
    void OnMessage(int, std::unique_ptr<MessageData>) override {}
  };
  struct Pending_ {
    int64_t due;
    uint64_t seq;
    MessageHandler* handler;
    int id;
    std::unique_ptr<MessageData> data;
  };
  struct WatchEntry {
    int fd;
    short events;
    std::shared_ptr<std::function<void(short)>> callback;
  };

  void Loop(const std::function<void()>& on_start, const std::function<void()>& on_stop);
  void DispatchMessages();
  void Wake();

  GMainContext* context_;
  int wake_fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> owner_{};

  std::mutex mutex_;
  std::multimap<std::pair<int64_t, uint64_t>, Pending_> queue_;
  uint64_t seq_ = 0;

  std::map<int, WatchEntry> watches_;
  int next_watch_ = 1;
  std::function<void()> hook_;
  int hook_wait_ms_ = -1;
  std::vector<GPollFD> gfds_;
  Disposer disposer_;
};

}  // namespace qvjf
