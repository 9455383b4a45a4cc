// A first-in first-out queue of element pointers between threads: a list under a recursive
// lock, an auto-reset event that is signalled while the queue holds elements, a closed flag
// and the release function of the elements it still holds when destroyed. The queue owns what
// it holds: Get hands an element to the caller, Put takes one back. Put signals the event
// under the queue lock (lock order: queue lock, then the event's mutex); Get waits outside it.
// The destructor must not run while another thread is inside Get or Put.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/stream/event.h"

// The move engine's lock: the disc library's recursive lock.
typedef ODFS::CMyLock CCritSec;
typedef ODFS::CAutoLock CAutoLock;

template <class T>
class CSyncQueue {
 public:
  typedef void (*ReleaseFunction)(T* element);

  // The name labels the queue for a reader of the code only.
  CSyncQueue(const char* name, ReleaseFunction release) : m_release(release) {
    (void)name;
    m_event.Reset();
  }
  // Closes the queue and gives every element still queued to the release function, in
  // arrival order.
  ~CSyncQueue() {
    CAutoLock hold(m_lock);
    m_closed = 1;
    while (!m_list.IsEmpty()) {
      T* element = m_list.RemoveHead();
      m_count.fetch_sub(1);
      if (m_release) m_release(element);
    }
  }
  CSyncQueue(const CSyncQueue&) = delete;
  CSyncQueue& operator=(const CSyncQueue&) = delete;

  // Appends the element and signals the event; false (the element stays with the caller) once
  // the queue is closing or when memory runs out.
  bool Put(T* element) {
    CAutoLock hold(m_lock);
    if (m_closed || !m_list.AddTail(element)) return false;
    m_count.fetch_add(1);
    m_event.Signal();
    return true;
  }

  // The oldest element, waiting up to `milliseconds` (INFINITE: without limit) while the queue
  // is empty; null when none came in time or the queue is closed. A consumer woken for an element another consumer
  // took waits on for the time left, and one that leaves elements behind keeps the event
  // signalled, so that with several consumers every waiting one finds the elements. The time
  // is the disc writer's clock (tolva::steady_now).
  T* Get(uint32_t milliseconds) {
    const auto deadline = tolva::steady_now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      {
        CAutoLock hold(m_lock);
        if (m_closed) {
          m_event.Signal();  // wakes the next waiter too
          return nullptr;
        }
        if (!m_list.IsEmpty()) {
          T* element = m_list.RemoveHead();
          m_count.fetch_sub(1);
          if (m_list.IsEmpty())
            m_event.Reset();
          else
            m_event.Signal();
          return element;
        }
      }
      uint32_t wait = INFINITE;
      if (milliseconds != INFINITE) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - tolva::steady_now());
        if (left.count() <= 0) return nullptr;
        wait = static_cast<uint32_t>(left.count());
      }
      if (!m_event.Wait(wait)) return nullptr;
    }
  }

  // Closes the queue: Put refuses from now on and every Get, waiting or not, gives null (the
  // queued elements stay for the destructor). Lets a producer waiting without limit end when
  // its consumer has gone.
  void Close() {
    CAutoLock hold(m_lock);
    m_closed = 1;
    m_event.Signal();
  }

  // The elements queued, read without the lock (a waiter watching the queue drain).
  uint32_t GetCount() const { return m_count.load(); }

 private:
  CCritSec m_lock;
  ODFS::CMyList<T*> m_list;
  std::atomic<uint32_t> m_count{0};
  CAMEvent m_event;
  int32_t m_closed = 0;
  ReleaseFunction m_release;
};
