// Classes over the threading layer, used by the stream player, the demultiplexer and the
// codecs' worker pools.
// Results: 0, -1 no memory, -2 no work function, -3 null argument, -5 not initialised,
// -6 the lower level failed or timed out.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "platform/threads/qvxdsl_thread.h"

namespace QvxThreadLib {

class QvxEvent {
 public:
  QvxEvent(bool manualReset, bool initialState);
  ~QvxEvent();
  QvxEvent(const QvxEvent&) = delete;
  QvxEvent& operator=(const QvxEvent&) = delete;

  int Set();
  int Reset();
  // Waits up to ms milliseconds for the event (negative: without a limit).
  int Wait(int ms);
  // The codecs' form: 0xFFFFFFFF (kInfinite), or any count above the signed range, waits
  // without a limit.
  int Wait(uint32_t ms);
  // Waits up to ms milliseconds for any (or all) of the events (negative: without a limit).
  static int Wait(QvxEvent** events, int count, int ms, bool waitAll, int* index);
  static int Wait(QvxEvent** events, int count, uint32_t ms, bool waitAll, int* index);

  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  bool valid() const { return event_ != nullptr; }

 private:
  QVXDSL_EVENT event_;
};

class QvxRecursiveMutex {
 public:
  QvxRecursiveMutex() = default;
  ~QvxRecursiveMutex();
  QvxRecursiveMutex(const QvxRecursiveMutex&) = delete;
  QvxRecursiveMutex& operator=(const QvxRecursiveMutex&) = delete;

  int Initialize();
  int Lock();
  int Unlock();

 private:
  QVXDSL_RECURSIVE_MUTEX mutex_ = nullptr;
};

// A thread that runs its work function once per Start(argument); a Start while the work runs
// is remembered and runs it once more afterwards. After each run it sets its done event
// (set from the start, auto-reset). Destruction stops and joins the thread.
class QvxThread {
 public:
  typedef void (*WorkFunction)(void* argument);
  // The codecs' entry form, taking and returning an untyped pointer (the result is dropped).
  typedef void* (*Entry)(void* argument);

  QvxThread() = default;
  ~QvxThread();
  QvxThread(const QvxThread&) = delete;
  QvxThread& operator=(const QvxThread&) = delete;

  int Initialize(WorkFunction work);
  int Initialize(Entry entry);
  int Start(void* argument);
  int Stop();
  int Complete();
  int SetName(const char* name);
  // Waits for the complete event (set after each run of the work function).
  int WaitComplete(int ms);
  // The done event itself, for a pool that waits on several workers at once (null before
  // Initialize made it).
  QvxEvent* DoneEvent() const { return complete_; }

 private:
  static void* thread_proc(void* self);
  int make_events();
  int start_thread();

  QVXDSL_THREAD thread_ = nullptr;
  void* argument_ = nullptr;
  WorkFunction work_ = nullptr;
  Entry entry_ = nullptr;
  QvxEvent* start_ = nullptr;
  QvxEvent* stop_ = nullptr;
  QvxEvent* complete_ = nullptr;
  pthread_mutex_t argumentMutex_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace QvxThreadLib

// A recursive critical section and its scope guard.
class QvCritSec {
 public:
  QvCritSec();
  ~QvCritSec();
  QvCritSec(const QvCritSec&) = delete;
  QvCritSec& operator=(const QvCritSec&) = delete;
  void Lock();
  void Unlock();

 private:
  pthread_mutexattr_t attr_;
  pthread_mutex_t mutex_;
};

class QvAutoLock {
 public:
  explicit QvAutoLock(QvCritSec* section) : section_(section) {
    if (section_) section_->Lock();
  }
  ~QvAutoLock() {
    if (section_) section_->Unlock();
  }
  QvAutoLock(const QvAutoLock&) = delete;
  QvAutoLock& operator=(const QvAutoLock&) = delete;

 private:
  QvCritSec* section_;
};
