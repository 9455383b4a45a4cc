// The receiver library's locks that the disc writer's download code uses: CLMutex (a plain
// mutex, created and destroyed by its owner), Mutex (a recursive mutex; lock() says whether it
// was taken) and Lock (holds a Mutex for the life of a block).
#pragma once

#include <mutex>

class CLMutex {
 public:
  CLMutex() = default;
  CLMutex(const CLMutex&) = delete;
  CLMutex& operator=(const CLMutex&) = delete;
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  bool lock() {
    mutex_.lock();
    return true;
  }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class Lock {
 public:
  explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~Lock() { mutex_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& mutex_;
};
