// The receiver library's portable runtime, class layer: the thread base CLThread, the event
// signal CLSignal, the recursive library mutex CLMutex behind the lock interface ILockObject
// with its scoped guard CLLocker, and the plain recursive Mutex with its guards Lock and
// SharedPtrMutexLock. The classes are thin handles over implementation objects; when an
// implementation object could not be allocated, queries answer false or 0 and actions do
// nothing.
//
// Lifetime: a CLThread's owner terminates the thread (makes task() return, then terminate())
// before destroying it; destruction neither stops nor waits for the thread. Timed waits run on
// CLOCK_MONOTONIC.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <memory>

#include "tv-app/receiver/runtime/cmc.h"

class CLThread;

class CLThreadImpl {
 public:
  explicit CLThreadImpl(CLThread* owner);
  virtual ~CLThreadImpl();
  CLThreadImpl(const CLThreadImpl&) = delete;
  CLThreadImpl& operator=(const CLThreadImpl&) = delete;

  virtual bool run(int priority);
  virtual unsigned terminate(unsigned timeout);
  virtual void exit();

  bool isSameContext();
  bool setPriority(int priority);
  int getPriority();
  void setStackSize(unsigned size);
  unsigned getStackSize();
  bool getRunning();
  void setRunning(bool running);
  unsigned getTerminatedState();
  void setTerminatedState(unsigned state);

 private:
  static void* body(void* self);
  // Joins a thread whose task has returned but that nobody joined yet (mutex held).
  void reap_locked();

  CLThread* owner_;
  int priority_ = 0;
  unsigned stack_size_ = 0;
  bool running_ = false;
  unsigned terminated_state_ = 0;
  bool has_thread_ = false;  // a thread was created and not yet joined
  bool joining_ = false;     // terminate() is joining it outside the mutex
  pthread_t thread_{};
  cmc_mutex_t mutex_;
  cmc_signal_t ended_;  // broadcast when task() returns and when a join is done
};

class CLThread {
 public:
  // 1 (lowest) to 7 (highest) map onto the scheduling range of the thread's policy; 8 leaves
  // the thread at the priority it was created with.
  enum ePriority {
    kPriority1 = 1, kPriority2, kPriority3, kPriority4, kPriority5, kPriority6, kPriority7,
    kPriorityDefault = 8
  };

  CLThread();
  virtual bool run(ePriority priority);
  // Waits without limit until the thread has ended (the time-out is not used); 0.
  virtual unsigned terminate(unsigned timeout);
  // Cancels a running thread and clears the running flag.
  virtual void exit();
  // The body of the thread; its result becomes the terminated state.
  virtual unsigned task() = 0;
  virtual ~CLThread();
  CLThread(const CLThread&) = delete;
  CLThread& operator=(const CLThread&) = delete;

  bool isRunning();
  unsigned getTerminatedState();
  bool isSameContext();
  bool setPriority(ePriority priority);
  int getPriority();
  void setStackSize(unsigned size);
  unsigned getStackSize();

 private:
  CLThreadImpl* impl_;
};

class CLSignalImpl {
 public:
  CLSignalImpl();  // the flag starts set
  virtual ~CLSignalImpl();
  CLSignalImpl(const CLSignalImpl&) = delete;
  CLSignalImpl& operator=(const CLSignalImpl&) = delete;

  void set();
  bool wait(unsigned ms);
  void reset();

 private:
  cmc_mutex_t mutex_;
  cmc_signal_t condition_;
  bool flag_ = true;
  // Counts set() calls, so that a waiter tells a set() from a spurious wake-up and every
  // waiter present at one set() answers true even after the first has cleared the flag.
  uint64_t sets_ = 0;
};

// An event with one flag that resets itself when a wait returns. A new signal starts set, so
// owners reset() it before the first wait.
class CLSignal {
 public:
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  CLSignal();
  ~CLSignal();
  CLSignal(const CLSignal&) = delete;
  CLSignal& operator=(const CLSignal&) = delete;

  // Sets the flag and wakes every waiter.
  void set();
  // True when the flag was set, or set() was called, before ms milliseconds passed
  // (kInfinite: no limit); false on time-out. The flag is clear afterwards.
  bool wait(unsigned ms);
  void reset();

 private:
  CLSignalImpl* impl_;
};

class ILockObject {
 public:
  virtual bool lock() = 0;
  virtual void unlock() = 0;
  virtual bool tryLock() = 0;
  virtual bool isLocked() = 0;
  virtual ~ILockObject() = default;
};

// A recursive mutex: the holder may lock again and unlocks as often.
class CLMutexImpl {
 public:
  CLMutexImpl();
  virtual ~CLMutexImpl();
  CLMutexImpl(const CLMutexImpl&) = delete;
  CLMutexImpl& operator=(const CLMutexImpl&) = delete;

  bool lock();
  void unlock();
  bool tryLock();  // true also when the calling thread already holds it
  // Probes with tryLock and releases what it took; answers the probe's result.
  bool isLocked();

 private:
  cmc_mutex_t mutex_;
  bool ok_;
};

class CLMutex : public ILockObject {
 public:
  CLMutex();
  ~CLMutex() override;
  CLMutex(const CLMutex&) = delete;
  CLMutex& operator=(const CLMutex&) = delete;

  bool lock() override;
  void unlock() override;
  bool tryLock() override;
  bool isLocked() override;

 private:
  CLMutexImpl* impl_;
};

// Scoped holder of a lock object it does not own; a null object makes every operation do
// nothing. The destructor gives back the holds this guard took and not yet released, so a
// guard made with lockNow false that never locked leaves the object alone.
class CLLocker {
 public:
  CLLocker(ILockObject* object, bool lockNow = true);
  virtual ~CLLocker();
  CLLocker(const CLLocker&) = delete;
  CLLocker& operator=(const CLLocker&) = delete;

  virtual void lock() const;
  virtual void unlock() const;

 private:
  ILockObject* object_;
  mutable unsigned held_ = 0;
};

// A plain recursive mutex, a value object on the cmc mutex functions.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  bool lock();
  bool unlock();

 private:
  cmc_mutex_t mutex_;
};

// Holds a Mutex from construction to destruction.
class Lock {
 public:
  explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~Lock() { mutex_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds a shared Mutex; its reference keeps the mutex alive until the guard has unlocked it.
class SharedPtrMutexLock {
 public:
  explicit SharedPtrMutexLock(std::shared_ptr<Mutex> mutex) : mutex_(std::move(mutex)) {
    if (mutex_) mutex_->lock();
  }
  ~SharedPtrMutexLock() {
    if (mutex_) mutex_->unlock();
  }
  SharedPtrMutexLock(const SharedPtrMutexLock&) = delete;
  SharedPtrMutexLock& operator=(const SharedPtrMutexLock&) = delete;

 private:
  std::shared_ptr<Mutex> mutex_;
};
