// A byte buffer that takes bytes from the front without moving the rest and grows by an eighth
// beyond each request. Every operation holds the buffer's own recursive critical section.
// Results: 0, or 12 when memory runs out (the buffer is left as it was).
#pragma once

#include <stdint.h>

#include "tv-app/stream/base/qvx_thread_lib.h"

class QvMemBuffer {
 public:
  explicit QvMemBuffer(uint32_t size = 0);
  QvMemBuffer(const QvMemBuffer& other);
  QvMemBuffer& operator=(const QvMemBuffer& other);
  ~QvMemBuffer();

  int Push(const void* data, uint32_t n);
  // Extends the valid data by n bytes at the end without writing them; the caller fills them.
  int BuffAlloc(uint32_t n);
  void Pop(uint32_t n);
  void PopWithMove(uint32_t n);
  void CutTail(uint32_t n);
  void Reset();
  void MemFree();
  int MemReAlloc(uint32_t size);
  QvMemBuffer& operator+=(const QvMemBuffer& other);

  // The valid data; stable only while no other thread changes the buffer.
  uint8_t* Data();
  uint32_t Length();
  uint32_t Capacity();

 private:
  int makeRoom(uint32_t n);

  QvCritSec section_;
  uint8_t* alloc_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  uint8_t* start_ = nullptr;
};
