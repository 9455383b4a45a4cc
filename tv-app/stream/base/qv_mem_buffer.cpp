#include "tv-app/stream/base/qv_mem_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

QvMemBuffer::QvMemBuffer(uint32_t size) { MemReAlloc(size); }

QvMemBuffer::QvMemBuffer(const QvMemBuffer& other) : QvMemBuffer(0) { *this += other; }

QvMemBuffer& QvMemBuffer::operator=(const QvMemBuffer& other) {
  if (this == &other) return *this;
  // Copy the other's data under its own lock first, so that no two buffer locks are held at once.
  std::vector<uint8_t> copy;
  {
    QvAutoLock lock(const_cast<QvCritSec*>(&other.section_));
    copy.assign(other.start_, other.start_ + other.length_);
  }
  QvAutoLock lock(&section_);
  Reset();
  Push(copy.data(), static_cast<uint32_t>(copy.size()));
  return *this;
}

QvMemBuffer::~QvMemBuffer() { free(alloc_); }

int QvMemBuffer::MemReAlloc(uint32_t size) {
  QvAutoLock lock(&section_);
  const uint64_t wanted64 = static_cast<uint64_t>(size) + size / 8;
  if (wanted64 > UINT32_MAX) return 12;
  const uint32_t wanted = static_cast<uint32_t>(wanted64);
  if (wanted <= capacity_) return 0;
  auto* fresh = static_cast<uint8_t*>(calloc(wanted, 1));
  if (!fresh) return 12;
  if (length_) memcpy(fresh, start_, length_);
  free(alloc_);
  alloc_ = fresh;
  start_ = fresh;
  capacity_ = wanted;
  return 0;
}

int QvMemBuffer::makeRoom(uint32_t n) {
  if (static_cast<uint64_t>(length_) + n > capacity_) {
    if (static_cast<uint64_t>(length_) + n > UINT32_MAX) return 12;
    return MemReAlloc(length_ + n);
  }
  if (start_ + length_ + n > alloc_ + capacity_) {
    memmove(alloc_, start_, length_);
    start_ = alloc_;
  }
  return 0;
}

int QvMemBuffer::Push(const void* data, uint32_t n) {
  QvAutoLock lock(&section_);
  if (n == 0) return 0;
  int r = makeRoom(n);
  if (r != 0) return r;
  memcpy(start_ + length_, data, n);
  length_ += n;
  return 0;
}

int QvMemBuffer::BuffAlloc(uint32_t n) {
  QvAutoLock lock(&section_);
  if (n == 0) return 0;
  int r = makeRoom(n);
  if (r != 0) return r;
  length_ += n;
  return 0;
}

void QvMemBuffer::Pop(uint32_t n) {
  QvAutoLock lock(&section_);
  if (n == 0) return;
  if (n >= length_) {
    length_ = 0;
    start_ = alloc_;
    return;
  }
  start_ += n;
  length_ -= n;
}

void QvMemBuffer::PopWithMove(uint32_t n) {
  QvAutoLock lock(&section_);
  if (n == 0) return;
  if (n >= length_) {
    length_ = 0;
    return;
  }
  memmove(start_, start_ + n, length_ - n);
  length_ -= n;
}

void QvMemBuffer::CutTail(uint32_t n) {
  QvAutoLock lock(&section_);
  length_ = n >= length_ ? 0 : length_ - n;
}

void QvMemBuffer::Reset() {
  QvAutoLock lock(&section_);
  length_ = 0;
  start_ = alloc_;
}

void QvMemBuffer::MemFree() {
  QvAutoLock lock(&section_);
  free(alloc_);
  alloc_ = nullptr;
  start_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

QvMemBuffer& QvMemBuffer::operator+=(const QvMemBuffer& other) {
  std::vector<uint8_t> copy;
  {
    QvAutoLock lock(const_cast<QvCritSec*>(&other.section_));
    copy.assign(other.start_, other.start_ + other.length_);
  }
  Push(copy.data(), static_cast<uint32_t>(copy.size()));
  return *this;
}

uint8_t* QvMemBuffer::Data() {
  QvAutoLock lock(&section_);
  return start_;
}

uint32_t QvMemBuffer::Length() {
  QvAutoLock lock(&section_);
  return length_;
}

uint32_t QvMemBuffer::Capacity() {
  QvAutoLock lock(&section_);
  return capacity_;
}
