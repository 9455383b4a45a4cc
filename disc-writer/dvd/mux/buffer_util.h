// CBufferUtil: a growable byte window, appended at the end and consumed from the front, with
// the lock that the memory streams hold around every access. Lengths are 32-bit: a growth past
// 2^32 - 1 bytes is refused (-108), as is any allocation that fails.
#pragma once

#include <cstdint>
#include <mutex>

class CBufferUtil {
 public:
  CBufferUtil();
  // Empty, then a copy of other's held bytes; *status the result of that Add.
  CBufferUtil(const CBufferUtil& other, int32_t* status);
  ~CBufferUtil();
  CBufferUtil(const CBufferUtil&) = delete;
  CBufferUtil& operator=(const CBufferUtil&) = delete;

  // Appends n bytes: 0, or -108 with the buffer unchanged.
  int32_t Add(const void* data, uint32_t n);
  // Makes room for n more bytes behind the held ones and counts them as held; the caller
  // writes them at Data() + old length. 0 or -108.
  int32_t Expand(uint32_t n);
  // Consumes n bytes from the front (cut to the length); the cursor returns to the storage's
  // start when the buffer becomes empty. 0.
  int32_t Advance(uint32_t n);
  // Keeps only the first `length` held bytes (a larger length changes nothing).
  void Truncate(uint32_t length);
  // Length 0, cursor to the storage's start.
  void Reset();
  // Frees the storage (the lock stays).
  void Release();

  uint8_t* Data() const { return cursor_; }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  // The buffer's critical region.
  std::recursive_mutex& Lock() { return lock_; }

 private:
  int32_t Grow(uint32_t n, bool slack);

  uint8_t* storage_ = nullptr;
  uint8_t* cursor_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  std::recursive_mutex lock_;
};
