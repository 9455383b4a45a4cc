// One chunk of stream data between the translator, the seeker and the writer of a move.
#pragma once

#include <cstdint>

struct QVST_DATA_BUFFER {
  // A flag word the producer may set for the seeker (the DVD chain marks the first buffer of a
  // new VOB with 1; the BDAV chain does not read it).
  struct Ext {
    uint32_t flags;
  };
  uint8_t* data;      // owned by the buffer, allocated as an array
  uint32_t capacity;  // bytes the array holds
  uint32_t length;    // bytes in use, 0 to capacity
  Ext ext;
};

// A buffer with a new zeroed array of `capacity` bytes; null when memory runs out.
QVST_DATA_BUFFER* NewDataBuffer(uint32_t capacity);
// The release function of stream-buffer queues: frees the array, then the buffer (null ignored).
void ReleaseDataBuffer(QVST_DATA_BUFFER* buffer);
