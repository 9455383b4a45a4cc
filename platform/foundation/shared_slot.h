// A shared pointer that several threads read and replace: each read copies it under a small lock.
// (libstdc++'s std::atomic<std::shared_ptr> ends a read with a relaxed unlock, so under
// ThreadSanitizer a read followed by a replacement on another thread shows as a data race.)
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace quarn {

template <typename T>
class SharedSlot {
 public:
  SharedSlot() = default;
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }
  // The value replaced goes (and may be destroyed) after the lock is released.
  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      value_.swap(value);
    }
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<T> value_;
};

}  // namespace quarn
