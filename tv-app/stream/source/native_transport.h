// The native transport as the stream layer drives it: the stream source of every receiver,
// handed down untyped from the application model. The stream layer neither owns nor releases
// it; the network-tuner transport implements it. Answers: 0 success, else the transport's
// failure values.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tv-app/stream/source/ts_queue.h"

struct ErrorRate {
  double value;
  int32_t unit;
};

class INativeTransport {
 public:
  // The player queue's read side; the context is ignored. Null out: 0x80000002.
  virtual uint32_t getStreamQueue(iTsQueueOut** out, void* context) = 0;
  virtual uint32_t selectChannel(int32_t value, bool a, bool b, bool lowBand) = 0;
  // Null locked, cn or e1: 0xE002; a state that cannot be read: C/N 127 and 0xE001.
  virtual uint32_t GetTunerState(bool* locked, int8_t* cn, int16_t* level, ErrorRate* e1, ErrorRate* e2, bool flag,
                                 uint16_t value) = 0;
  virtual int32_t GetPacketSize() = 0;
  virtual uint32_t StartStreaming() = 0;
  virtual uint32_t StopStreaming() = 0;
  // Empties the player queue.
  virtual uint32_t PrepareToDecode(size_t size) = 0;

 protected:
  ~INativeTransport() = default;
};
