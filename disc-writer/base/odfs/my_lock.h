// The disc library's lock: a recursive mutex (locked operations of one object call other
// locked operations of the same object), passed by reference where several objects share one
// lock. The move engine's CCritSec is this class.
#pragma once

#include <mutex>

namespace ODFS {

class CMyLock {
 public:
  CMyLock() = default;
  CMyLock(const CMyLock&) = delete;
  CMyLock& operator=(const CMyLock&) = delete;
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds a lock for the life of a block, released on every way out.
class CAutoLock {
 public:
  explicit CAutoLock(CMyLock& lock) : m_lock(lock) { m_lock.Lock(); }
  ~CAutoLock() { m_lock.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CMyLock& m_lock;
};

}  // namespace ODFS
