#include "usb-driver-proxy/driver/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace usb_driver {

namespace {

// The library hands out whole timestamped packets; a hand-over cut short keeps them whole.
constexpr uint64_t kPacketSize = 192;
// The library's answer for a played title's last bytes: it belongs to the last part handed
// over, so a reader that stops at it takes every byte before it.
constexpr int32_t kEndOfTitle = -501;

int32_t part_result(int32_t fill_result, bool bytes_left) {
  return fill_result == kEndOfTitle && bytes_left ? 0 : fill_result;
}

uint64_t cut(uint64_t left, uint64_t length) {
  uint64_t n = std::min(left, length);
  if (n < left && n >= kPacketSize) n -= n % kPacketSize;
  return n;
}

}  // namespace

StreamReadAhead::StreamReadAhead(uint8_t* base, uint64_t half_size)
    : base_(base), half_size_(half_size), thread_([this] { worker(); }) {}

StreamReadAhead::~StreamReadAhead() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StreamReadAhead::worker() {
  std::unique_lock<std::mutex> lk(mutex_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || pending_; });
    if (stop_) break;
    const Fill fill = fill_;
    const uint32_t half = fill_half_;
    const uint64_t length = fill_length_;
    lk.unlock();
    uint64_t got = 0;
    const int32_t r = fill(base_ + half * half_size_, length, &got);
    lk.lock();
    ready_ = true;
    ready_half_ = half;
    ready_count_ = std::min(got, length);  // never past the half
    ready_taken_ = 0;
    ready_result_ = r;
    pending_ = false;
    cv_.notify_all();
  }
  pending_ = false;
  cv_.notify_all();
}

void StreamReadAhead::wait_idle(std::unique_lock<std::mutex>& lk) {
  cv_.wait(lk, [&] { return stop_ || !pending_; });
}

void StreamReadAhead::schedule(std::unique_lock<std::mutex>& lk, const Fill& fill, uint32_t half,
                               uint64_t length) {
  pending_ = true;
  fill_ = fill;
  fill_half_ = half;
  fill_length_ = length;
  cv_.notify_all();
  wait_idle(lk);
}

int32_t StreamReadAhead::Read(const Fill& fill, uint64_t length, uint64_t* offset,
                              uint64_t* count) {
  *offset = 0;
  *count = 0;
  length = std::min(length, half_size_);
  std::unique_lock<std::mutex> lk(mutex_);
  wait_idle(lk);
  // A fill that found nothing (or failed) answered for its own moment, not for this read:
  // ask the library again rather than report stale emptiness.
  if (!ready_ || ready_taken_ >= ready_count_) {
    ready_ = false;
    schedule(lk, fill, fill_half_ ^ 1u, length);
    if (!ready_) return -1;  // stopped under us
  }
  const uint64_t n = cut(ready_count_ - ready_taken_, length);
  *offset = ready_half_ * half_size_ + ready_taken_;
  *count = n;
  ready_taken_ += n;
  const int32_t result = part_result(ready_result_, ready_taken_ < ready_count_);
  if (ready_taken_ >= ready_count_) {
    // This half is now the client's until its next read: fill the other one meanwhile.
    ready_ = false;
    pending_ = true;
    fill_ = fill;
    fill_half_ = ready_half_ ^ 1u;
    fill_length_ = length;
    cv_.notify_all();
  }
  return result;
}

bool StreamReadAhead::TakeAtStart(uint64_t length, uint64_t* count, int32_t* result) {
  *count = 0;
  std::unique_lock<std::mutex> lk(mutex_);
  wait_idle(lk);
  if (!ready_ || ready_taken_ >= ready_count_) {
    ready_ = false;
    return false;
  }
  const uint64_t from = ready_half_ * half_size_ + ready_taken_;
  const uint64_t n = cut(ready_count_ - ready_taken_, std::min(length, half_size_ * 2));
  // The bytes left behind the moved ones lie past n, so the move never overwrites them.
  std::memmove(base_, base_ + from, n);
  ready_taken_ += n;
  *result = part_result(ready_result_, ready_taken_ < ready_count_);
  if (ready_taken_ >= ready_count_) ready_ = false;
  *count = n;
  return true;
}

}  // namespace usb_driver
