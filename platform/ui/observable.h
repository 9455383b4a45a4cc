// An observable value, for the controllers' properties that views observe instead of polling:
// every assignment tells each observer the old and the new value, also when they are equal.
// Observers are called on the assigning thread, after the value is stored, in the order they
// were added; one may remove itself (or another) while being called. Not locked: an owner used
// from several threads locks around it.
#pragma once

#include <functional>
#include <map>
#include <utility>

namespace quarn::ui {

template <typename T>
class Observable {
 public:
  using Observer = std::function<void(const T& old_value, const T& new_value)>;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }
  operator const T&() const { return value_; }

  void set(T value) {
    T old = std::exchange(value_, std::move(value));
    // A copy: an observer may add or remove observers.
    const auto observers = observers_;
    for (const auto& [id, fn] : observers) {
      if (observers_.count(id)) fn(old, value_);
    }
  }

  // An id above 0 for remove().
  int observe(Observer fn) {
    observers_[++last_id_] = std::move(fn);
    return last_id_;
  }
  void remove(int id) { observers_.erase(id); }

 private:
  T value_{};
  int last_id_ = 0;
  std::map<int, Observer> observers_;
};

}  // namespace quarn::ui
