// The mutex and scoped-lock helpers of the router's port mapping.
#pragma once

#include <mutex>

// A lock that can be taken and given back.
class IThreadMutexLock {
 public:
  virtual ~IThreadMutexLock() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// A non-recursive mutex. native() is the mutex itself, for condition waits.
class CQvLockObject : public IThreadMutexLock {
 public:
  CQvLockObject() = default;
  CQvLockObject(const CQvLockObject&) = delete;
  CQvLockObject& operator=(const CQvLockObject&) = delete;
  void Lock() override { mutex_.lock(); }
  void Unlock() override { mutex_.unlock(); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

// Holds a lock for its scope.
class CQvScopedLock {
 public:
  explicit CQvScopedLock(IThreadMutexLock& lock) : lock_(lock) { lock_.Lock(); }
  ~CQvScopedLock() { lock_.Unlock(); }
  CQvScopedLock(const CQvScopedLock&) = delete;
  CQvScopedLock& operator=(const CQvScopedLock&) = delete;

 private:
  IThreadMutexLock& lock_;
};
