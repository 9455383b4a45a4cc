#include "tv-app/receiver/sections/event_dispatcher.h"

#include <new>
#include <vector>

#include "tv-app/receiver/sections/section_manager.h"

namespace {
constexpr uint32_t kDispatcherAlreadySet = 0xC0020023;
constexpr uint32_t kDispatcherSystem = 0xC002F000;
constexpr uint32_t kTimerNoMemory = 0xC006000A;
constexpr uint32_t kTimerActive = 0xC0060008;
constexpr uint32_t kTimerNoThread = 0xC006F001;
}  // namespace

bool CEventDispatcher::CEvent::operator==(const IUContainerContent& other) const {
  if (this == &other) return true;
  const auto* e = dynamic_cast<const CEvent*>(&other);
  return e && *this == *e;
}

bool CEventDispatcher::CEvent::operator==(const CEvent& other) const {
  return this == &other || (observer == other.observer && manager == other.manager && kind == other.kind);
}

CEventDispatcher::CEventDispatcher() { event_signal_.reset(); }

CEventDispatcher::~CEventDispatcher() {
  if (queue_) {
    queue_->initialize(true);  // owning from here: the leftovers are deleted with the list
    delete queue_;
  }
}

uint32_t CEventDispatcher::initialize() {
  {
    CLLocker guard(&queue_lock_);
    if (queue_) return kDispatcherAlreadySet;
    queue_ = new (std::nothrow) CUList();
    if (!queue_) return kDispatcherSystem;
    queue_->initialize(false);
    stopping_ = ended_ = false;
  }
  if (!run(kPriority4)) {
    CLLocker guard(&queue_lock_);
    delete queue_;
    queue_ = nullptr;
    return kDispatcherSystem;
  }
  return 0;
}

uint32_t CEventDispatcher::finalize() {
  {
    CLLocker guard(&queue_lock_);
    if (!queue_) return kDispatcherAlreadySet;
  }
  const uint32_t posted = stackEvent(kStop, nullptr, nullptr, 0, 0);
  if (section_failed(posted)) return posted;
  terminate(0xFFFFFFFFu);
  CLLocker guard(&queue_lock_);
  if (queue_->getSize() != 0) return kDispatcherSystem;
  delete queue_;
  queue_ = nullptr;
  return 0;
}

uint32_t CEventDispatcher::stackEvent(eEventType kind, IEventObserver* observer, ISectionManager* manager, uint16_t key,
                                      uint8_t sectionNumber) {
  CLLocker guard(&queue_lock_);
  if (!queue_) return 0;
  auto* event = new (std::nothrow) CEvent(kind, observer, manager, key, sectionNumber);
  if (!event) return kDispatcherSystem;
  if (kind == kBarrier) event->ticket = ++next_ticket_;
  const uint32_t added = queue_->addObjectAtLast(event);
  if (added != 0) {
    delete event;
    return added;
  }
  event_signal_.set();
  return 0;
}

uint32_t CEventDispatcher::queuedEvents() {
  CLLocker guard(&queue_lock_);
  return queue_ ? queue_->getSize() : 0;
}

uint32_t CEventDispatcher::stackDeleteEvent() { return stackEvent(kBarrier, nullptr, nullptr, 0, 0); }

template <typename Match>
void CEventDispatcher::remove_locked(Match match) {
  std::vector<CEvent*> doomed;
  IUIteratorHandle* it = queue_->createIterator();
  for (IUIteratorHandle* h = it; h;) {
    auto* e = static_cast<CEvent*>(queue_->getIteratorObject(h));
    if (e && e->kind != kBarrier && e->kind != kStop && match(*e)) doomed.push_back(e);
    if (queue_->iteratorNext(&h) != 0) break;
  }
  if (it) queue_->disposeIterator(it);
  for (CEvent* e : doomed) {
    queue_->removeObjectAt(e);
    delete e;
  }
}

template <typename Match>
uint32_t CEventDispatcher::remove_or_wait(Match match) {
  uint64_t ticket = 0;
  {
    CLLocker guard(&queue_lock_);
    if (!queue_) return 0;
    // On the dispatcher thread, or once the thread has ended, nobody would pass a barrier.
    if (isSameContext() || ended_) {
      remove_locked(match);
      return 0;
    }
    auto* event = new (std::nothrow) CEvent(kBarrier, nullptr, nullptr, 0, 0);
    if (!event) {
      remove_locked(match);  // without memory, drop the events instead of waiting for them
      return 0;
    }
    event->ticket = ticket = ++next_ticket_;
    if (queue_->addObjectAtLast(event) != 0) {
      delete event;
      remove_locked(match);
      return 0;
    }
    event_signal_.set();
  }
  std::unique_lock<std::mutex> lock(barrier_mutex_);
  barrier_cv_.wait(lock, [&] { return barriers_done_ >= ticket; });
  return 0;
}

uint32_t CEventDispatcher::removeEventAtSectionMgr(ISectionManager* manager) {
  return remove_or_wait([manager](const CEvent& e) { return e.manager == manager; });
}

uint32_t CEventDispatcher::removeEventAtEventObserver(IEventObserver* observer) {
  return remove_or_wait([observer](const CEvent& e) { return e.observer == observer; });
}

void CEventDispatcher::barrier_done(uint64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(barrier_mutex_);
    if (ticket > barriers_done_) barriers_done_ = ticket;
  }
  barrier_cv_.notify_all();
}

unsigned CEventDispatcher::task() {
  bool stopping = false;
  for (;;) {
    event_signal_.wait(CLSignal::kInfinite);
    for (;;) {
      CEvent* event = nullptr;
      {
        CLLocker guard(&queue_lock_);
        event = static_cast<CEvent*>(queue_->getFirstObject());
        if (event) queue_->removeObjectAt(event);
        if (!event && stopping) {
          ended_ = true;
          return 0;
        }
        if (event && event->kind == kStop) stopping = stopping_ = true;
      }
      if (!event) break;
      if (event->kind == kBarrier) {
        barrier_done(event->ticket);
        delete event;
        continue;  // events behind a barrier follow at once
      }
      if (event->kind == kStop || stopping) {
        delete event;
        continue;
      }
      ISectionManager* manager = event->manager;
      const uint32_t flushed = manager ? manager->flush(event->key, event->sectionNumber) : kSectionNothing;
      if ((flushed & 0xC000FFFFu) != 0xC0000028u && event->observer) {
        IEventObserver* o = event->observer;
        switch (event->kind) {
          case kUpdate: o->update(manager, event->key, event->sectionNumber); break;
          case kTimeout: o->timeout(manager, event->key, event->sectionNumber); break;
          case kRecovery: o->recovery(manager, event->key, event->sectionNumber); break;
          case kPartial: o->partial(manager, event->key, event->sectionNumber); break;
          default: break;
        }
      }
      delete event;
    }
  }
}

// ---- CLTimer ----

CLTimer::CLTimer() { wake_.reset(); }

CLTimer::~CLTimer() {
  stop();
  delete loop_;
}

uint32_t CLTimer::initialize() {
  if (!loop_) loop_ = new (std::nothrow) CLTimerLoop(this);
  return loop_ ? 0 : kTimerNoMemory;
}

uint32_t CLTimer::start(unsigned periodMs, void (*callback)(void*), void* argument) {
  {
    CLLocker guard(&lock_);
    if (active_) return kTimerActive;
    if (!loop_) return kTimerNoThread;
    period_ = periodMs;
    callback_ = callback;
    argument_ = argument;
    active_ = true;
  }
  // A loop that ended by itself is joined before it runs again.
  loop_->terminate(0xFFFFFFFFu);
  if (!loop_->run(CLThread::kPriorityDefault)) {
    CLLocker guard(&lock_);
    active_ = false;
    return kTimerNoThread;
  }
  return 0;
}

uint32_t CLTimer::stop() {
  {
    CLLocker guard(&lock_);
    if (!active_) return 0;
    active_ = false;
    wake_.set();  // the loop re-checks active after any wake
  }
  if (loop_) loop_->terminate(0xFFFFFFFFu);
  return 0;
}

bool CLTimer::isActive() {
  CLLocker guard(&lock_);
  return active_;
}

void CLTimer::activate() {
  CLLocker guard(&lock_);
  active_ = true;
}

void CLTimer::deactivate() {
  CLLocker guard(&lock_);
  active_ = false;
}

uint32_t CLTimer::finalize() {
  if (isActive()) {
    stop();
    return kTimerActive;
  }
  if (loop_) loop_->terminate(0xFFFFFFFFu);
  delete loop_;
  loop_ = nullptr;
  return 0;
}

unsigned CLTimer::CLTimerLoop::task() {
  timer_->wake_.reset();
  for (;;) {
    unsigned period;
    {
      CLLocker guard(&timer_->lock_);
      if (!timer_->active_) return 0;
      timer_->waiting_ = true;
      period = timer_->period_;
    }
    timer_->wake_.wait(period);
    void (*callback)(void*);
    void* argument;
    {
      CLLocker guard(&timer_->lock_);
      timer_->waiting_ = false;
      if (!timer_->active_) return 0;
      callback = timer_->callback_;
      argument = timer_->argument_;
    }
    if (callback) callback(argument);
  }
}
