// The two queues of a burn: packet buffers handed from the reader (the caller of Burn) to the
// writer thread and back. Each queue is its own mutex, condition variable and list, so two
// burns never share anything, and a wait lasts the milliseconds it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "disc-writer/base/odfs/sector_buffer.h"

// One packet on its way to the disc.
struct BURNING_BUFFER {
  uint32_t uLBA = 0xFFFFFFFFu;  // destination; 0xFFFFFFFF while the buffer is free
  std::unique_ptr<CSectorBuffer> data;
};

// The writer's state word.
constexpr uint32_t BURNING_STATE_IDLE = 0;     // between packets
constexpr uint32_t BURNING_STATE_WRITING = 1;
constexpr uint32_t BURNING_STATE_WAITING = 2;  // for data
constexpr uint32_t BURNING_STATE_ENDED = 4;

template <class T>
class SharedBuffer {
 public:
  static constexpr uint32_t kForever = 0xFFFFFFFFu;

  SharedBuffer() = default;
  ~SharedBuffer() { reset(); }
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;

  // Appends the buffer (the queue takes over its data) and wakes a waiting taker.
  void set(T&& item) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_items.push_back(std::move(item));
    }
    m_ready.notify_one();
  }

  // The head of the queue, waiting up to `milliseconds` (kForever: until there is one or the
  // queue is interrupted) while it is empty; false when none came. With a state word, the
  // taker is marked waiting while it waits and writing once it has a buffer, both under the
  // queue's lock, so that IsDrained never sees a taker between the two.
  bool get(T& item, uint32_t milliseconds, std::atomic<uint32_t>* state = nullptr) {
    std::unique_lock<std::mutex> hold(m_lock);
    if (state) state->store(BURNING_STATE_WAITING);
    const auto ready = [this] { return !m_items.empty() || m_interrupted; };
    if (milliseconds == kForever) m_ready.wait(hold, ready);
    else m_ready.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
    if (m_items.empty()) return false;
    item = std::move(m_items.front());
    m_items.pop_front();
    if (state) state->store(BURNING_STATE_WRITING);
    return true;
  }

  // Every wait, present and to come, ends at once without a buffer.
  void interrupt() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_interrupted = true;
    }
    m_ready.notify_all();
  }

  void reset() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_items.clear();
  }

  uint32_t count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<uint32_t>(m_items.size());
  }

  // The queue is empty and its taker waits for more.
  bool IsDrained(const std::atomic<uint32_t>& state) {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items.empty() && state.load() == BURNING_STATE_WAITING;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_ready;
  std::deque<T> m_items;
  bool m_interrupted = false;
};
