#include "tv-app/stream/source/ts_queue.h"

#include <time.h>

#include <cstring>

int64_t TsQueue::monotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

TsQueue::TsQueue(int unitSize, int count, SecondsClock clock)
    : unit_size_(unitSize > 0 ? unitSize : 1), count_(count > 0 ? count : 1), clock_(clock) {
  units_ = new Unit[count_];
  for (int i = 0; i < count_; ++i) units_[i] = Unit{new uint8_t[unit_size_], 0};
  data_signal_.reset();
  space_signal_.reset();
  reset();
}

TsQueue::~TsQueue() {
  for (int i = 0; i < count_; ++i) delete[] units_[i].bytes;
  delete[] units_;
}

void TsQueue::reset() {
  CLLocker hold(&mutex_);
  for (int i = 0; i < count_; ++i) units_[i].fill = 0;
  write_index_ = read_index_ = 0;
  full_ = false;
  end_of_stream_ = false;
  last_get_time_ = 0;
  last_level_report_ = 0;
  level_reported_ = false;
  // A blocked producer resumes into the empty ring; a waiting consumer wakes and finds nothing.
  data_signal_.set();
  space_signal_.set();
}

int TsQueue::freeUnits_locked() const {
  if (write_index_ == read_index_) return full_ ? 0 : count_;
  return ((read_index_ - write_index_) % count_ + count_) % count_;
}

void TsQueue::addDataQueue() {
  write_index_ = (write_index_ + 1) % count_;
  if (write_index_ == read_index_) full_ = true;
  space_signal_.reset();
  data_signal_.set();
}

void TsQueue::deleteDataQueue() {
  units_[read_index_].fill = 0;
  read_index_ = (read_index_ + 1) % count_;
  full_ = false;
  space_signal_.set();
  data_signal_.reset();
}

uint32_t TsQueue::addData(const uint8_t* bytes, int length, bool dropOldest) {
  if (!bytes || length <= 0) return kBadArgument;
  CLLocker hold(&mutex_);
  if (finished_) return kNothing;
  while (length > 0) {
    while (full_) {
      if (dropOldest) {
        deleteDataQueue();  // the unit about to be written is the one just discarded
        break;
      }
      hold.unlock();
      space_signal_.wait(CLSignal::kInfinite);
      hold.lock();
      if (finished_) return kNothing;
    }
    Unit& unit = units_[write_index_];
    int n = unit_size_ - unit.fill;
    if (n > length) n = length;
    std::memcpy(unit.bytes + unit.fill, bytes, static_cast<size_t>(n));
    unit.fill += n;
    bytes += n;
    length -= n;
    if (unit.fill == unit_size_) addDataQueue();
  }
  return kOk;
}

bool TsQueue::deliverTail_locked(uint8_t* dst, unsigned long* outLength) {
  Unit& unit = units_[write_index_];
  if (!end_of_stream_ || unit.fill <= 0 || unit.fill >= unit_size_) return false;
  std::memcpy(dst, unit.bytes, static_cast<size_t>(unit.fill));
  *outLength = static_cast<unsigned long>(unit.fill);
  unit.fill = 0;
  return true;
}

uint32_t TsQueue::getData(uint8_t* dst, int capacity, unsigned long* outLength, bool wait, int timeoutMs) {
  if (!dst || !outLength || capacity < unit_size_) return kBadArgument;
  CLLocker hold(&mutex_);
  if (finished_) return kNothing;
  if (empty_locked()) {
    if (deliverTail_locked(dst, outLength)) return kOk;
    if (end_of_stream_) return kEndOfStream;
    if (!wait) return kNothing;
    hold.unlock();
    bool woken = data_signal_.wait(timeoutMs < 0 ? 0u : static_cast<unsigned>(timeoutMs));
    if (!woken) return kNothing;
    hold.lock();
    if (finished_) return kNothing;
    if (empty_locked()) {
      if (deliverTail_locked(dst, outLength)) return kOk;
      return end_of_stream_ ? kEndOfStream : kNothing;
    }
  }
  std::memcpy(dst, units_[read_index_].bytes, static_cast<size_t>(unit_size_));
  *outLength = static_cast<unsigned long>(unit_size_);
  deleteDataQueue();

  const int64_t now = clock_();
  const int free_units = freeUnits_locked();
  uint32_t result = kOk;
  const bool report_old = !level_reported_ || now - last_level_report_ >= 3;
  if (now - last_get_time_ <= 1 && report_old && free_units < 100) {
    result = kLevelHigh;
  } else if (level_reported_ && report_old && (free_units > 500 || empty_locked())) {
    result = kLevelLow;
  }
  if (result != kOk) {
    last_level_report_ = now;
    level_reported_ = true;
  }
  last_get_time_ = now;
  return result;
}

bool TsQueue::hasTsStream() {
  CLLocker hold(&mutex_);
  return !empty_locked();
}

bool TsQueue::hasSpace() {
  CLLocker hold(&mutex_);
  return !full_;
}

void TsQueue::finish() {
  CLLocker hold(&mutex_);
  finished_ = true;
  data_signal_.set();
  space_signal_.set();
}

void TsQueue::setEofFlag() {
  CLLocker hold(&mutex_);
  end_of_stream_ = true;
  data_signal_.set();
}

bool TsQueue::isEof() {
  CLLocker hold(&mutex_);
  return end_of_stream_;
}

bool TsQueue::isNearToDrop() {
  CLLocker hold(&mutex_);
  return freeUnits_locked() < 100;
}

bool TsQueue::isSafeToDrop() {
  CLLocker hold(&mutex_);
  return freeUnits_locked() > 500 || empty_locked();
}
