// The section-event dispatcher and the library's periodic timer.
//
// CEventDispatcher delivers section events one by one on its own thread (priority 4), in
// posting order: for each event it first lets the manager commit the named section into its
// mirror (flush), drops the event when the manager has nothing for it, then calls the
// observer. Managers and observers that go away call removeEventAtSectionMgr /
// removeEventAtEventObserver: on the dispatcher thread the queued events are removed at once;
// on another thread the call returns only after every event queued before it was delivered
// or dropped. An observer call must therefore never wait on another thread that is itself
// waiting for the dispatcher.
//
// CLTimer calls a callback on its own thread one period after the previous call returned.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>

#include "tv-app/receiver/runtime/cl_thread.h"
#include "tv-app/receiver/runtime/ucontainer.h"

class IEventObserver;
class ISectionManager;

class CEventDispatcher : public CLThread {
 public:
  enum eEventType : int32_t { kUpdate = 0, kTimeout = 1, kRecovery = 2, kPartial = 3, kStop = 4, kBarrier = 5 };

  class CEvent : public IUContainerContent {
   public:
    CEvent(eEventType kind, IEventObserver* observer, ISectionManager* manager, uint16_t key, uint8_t sectionNumber)
        : kind(kind), observer(observer), manager(manager), key(key), sectionNumber(sectionNumber) {}
    // Same object, or same observer, manager and kind (key and section number not compared).
    bool operator==(const IUContainerContent& other) const override;
    bool operator<(const IUContainerContent&) const override { return false; }
    bool operator>(const IUContainerContent&) const override { return false; }
    bool operator==(const CEvent& other) const;

    eEventType kind;
    IEventObserver* observer;
    ISectionManager* manager;
    uint16_t key;
    uint8_t sectionNumber;
    uint64_t ticket = 0;  // barriers: the waiter's number
  };

  CEventDispatcher();
  ~CEventDispatcher() override;

  // 0xC0020023 when initialised already; 0xC002F000 when the queue or the thread fails.
  uint32_t initialize();
  // Stops the thread after the events queued so far (those behind the stop are dropped);
  // 0xC002F000 when events were queued after the thread ended (the queue then remains).
  uint32_t finalize();
  // 0 also without a queue (nothing done); 0xC002F000 when memory is short.
  uint32_t stackEvent(eEventType kind, IEventObserver* observer, ISectionManager* manager, uint16_t key,
                      uint8_t sectionNumber);
  uint32_t stackDeleteEvent();
  uint32_t removeEventAtSectionMgr(ISectionManager* manager);
  uint32_t removeEventAtEventObserver(IEventObserver* observer);

  unsigned task() override;
  // Events waiting in the queue (0 without one).
  uint32_t queuedEvents();

 private:
  // Removes the queued events that `match` names (queue lock held).
  template <typename Match>
  void remove_locked(Match match);
  template <typename Match>
  uint32_t remove_or_wait(Match match);
  void barrier_done(uint64_t ticket);

  CUList* queue_ = nullptr;
  CLMutex queue_lock_;
  CLSignal event_signal_;
  bool stopping_ = false;  // the stop event was taken (queue lock)
  bool ended_ = false;     // task() returned (queue lock)
  uint64_t next_ticket_ = 0;
  // Barriers: the dispatcher marks each one done, so that several waiters each wait for their own.
  std::mutex barrier_mutex_;
  std::condition_variable barrier_cv_;
  uint64_t barriers_done_ = 0;
};

class CLTimer {
 public:
  CLTimer();
  virtual ~CLTimer();
  CLTimer(const CLTimer&) = delete;
  CLTimer& operator=(const CLTimer&) = delete;

  // 0, or 0xC006000A when memory is short.
  uint32_t initialize();
  // 0xC0060008 while active; 0xC006F001 when the thread does not start.
  uint32_t start(unsigned periodMs, void (*callback)(void*), void* argument);
  // Returns after the timer thread has ended; 0.
  uint32_t stop();
  bool isActive();
  void activate();
  void deactivate();
  // 0xC0060008 (after stopping) when active; otherwise deletes the thread object.
  uint32_t finalize();

 private:
  class CLTimerLoop : public CLThread {
   public:
    explicit CLTimerLoop(CLTimer* timer) : timer_(timer) {}
    unsigned task() override;

   private:
    CLTimer* timer_;
  };

  CLTimerLoop* loop_ = nullptr;
  unsigned period_ = 0xFFFFFFFFu;
  void (*callback_)(void*) = nullptr;
  void* argument_ = nullptr;
  CLSignal wake_;
  bool waiting_ = false;  // lock_
  bool active_ = false;   // lock_
  CLMutex lock_;
};
