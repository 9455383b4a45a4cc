#include "disc-writer/dvd/mux/buffer_util.h"

#include <cstdlib>
#include <cstring>

#include "disc-writer/dvd/mux/mux_types.h"

CBufferUtil::CBufferUtil() = default;

CBufferUtil::CBufferUtil(const CBufferUtil& other, int32_t* status) {
  const int32_t r = Add(other.cursor_, other.length_);
  if (status) *status = r;
}

CBufferUtil::~CBufferUtil() { std::free(storage_); }

// Makes room for n bytes behind the held ones: a first block of n + n / 8 bytes (slack) or
// exactly n; later the held bytes move to the storage's start when the room lies before the
// cursor, else a block of length + n (+ 10,240 with slack) takes them.
int32_t CBufferUtil::Grow(uint32_t n, bool slack) {
  if (!storage_) {
    const uint64_t want = slack ? uint64_t{n} + n / 8 : n;
    if (want > UINT32_MAX) return kMuxNoMemory;
    if (want == 0) return kMuxOk;
    auto* block = static_cast<uint8_t*>(std::malloc(want));
    if (!block) return kMuxNoMemory;
    storage_ = cursor_ = block;
    capacity_ = static_cast<uint32_t>(want);
    length_ = 0;
    return kMuxOk;
  }
  const uint64_t need = uint64_t{length_} + n;
  if (need > UINT32_MAX) return kMuxNoMemory;
  const uint64_t behind = uint64_t{capacity_} - static_cast<uint64_t>(cursor_ - storage_) - length_;
  if (behind >= n) return kMuxOk;
  if (capacity_ < need) {
    const uint64_t want = slack ? need + 10240 : need;
    if (want > UINT32_MAX) return kMuxNoMemory;
    auto* block = static_cast<uint8_t*>(std::malloc(want));
    if (!block) return kMuxNoMemory;
    if (length_) std::memcpy(block, cursor_, length_);
    std::free(storage_);
    storage_ = cursor_ = block;
    capacity_ = static_cast<uint32_t>(want);
  } else {
    std::memmove(storage_, cursor_, length_);
    cursor_ = storage_;
  }
  return kMuxOk;
}

int32_t CBufferUtil::Add(const void* data, uint32_t n) {
  if (n == 0) return kMuxOk;
  const int32_t r = Grow(n, true);
  if (r != kMuxOk) return r;
  std::memcpy(cursor_ + length_, data, n);
  length_ += n;
  return kMuxOk;
}

int32_t CBufferUtil::Expand(uint32_t n) {
  if (n == 0) return kMuxOk;
  const int32_t r = Grow(n, false);
  if (r != kMuxOk) return r;
  length_ += n;
  return kMuxOk;
}

int32_t CBufferUtil::Advance(uint32_t n) {
  if (n > length_) n = length_;
  cursor_ += n;
  length_ -= n;
  if (length_ == 0) cursor_ = storage_;
  return kMuxOk;
}

void CBufferUtil::Truncate(uint32_t length) {
  if (length >= length_) return;
  length_ = length;
  if (length_ == 0) cursor_ = storage_;
}

void CBufferUtil::Reset() {
  length_ = 0;
  cursor_ = storage_;
}

void CBufferUtil::Release() {
  std::free(storage_);
  storage_ = cursor_ = nullptr;
  length_ = capacity_ = 0;
}
