// The multiplexer's output: the core writes its packs into the pin's memory stream, and the
// handle takes them out as one block per call (DeliverBytes). The delivered block stays valid
// until the next call on the pin; the delivery buffer is reused and only grows.
#pragma once

#include <cstdint>

#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/file_wrapper.h"

class CMuxOutputFileWrapper : public CMemStreamWrapper {
 public:
  explicit CMuxOutputFileWrapper(CBufferUtil* buffer) : CMemStreamWrapper(buffer) {}

  // The held bytes and their count (read under Lock() when another thread writes).
  const uint8_t* Buffer() const { return buffer_->Data(); }
  uint32_t Valid() const { return buffer_->Length(); }
  std::recursive_mutex& Lock() { return buffer_->Lock(); }
  // Replaces the held bytes by a copy of data; the running size follows. 0 or -108.
  int32_t SwapBuffer(const void* data, uint32_t length);
};

class CPSMuxOutputPin {
 public:
  // *status: the activation of the pin's stream.
  explicit CPSMuxOutputPin(int32_t* status = nullptr);
  virtual ~CPSMuxOutputPin();
  CPSMuxOutputPin(const CPSMuxOutputPin&) = delete;
  CPSMuxOutputPin& operator=(const CPSMuxOutputPin&) = delete;

  // Zeroes the previous block, then moves every byte the stream holds into the delivery
  // buffer: *data and *length (0 when nothing was produced). 0 or -108.
  virtual int32_t DeliverBytes(const uint8_t** data, uint32_t* length);
  // Zeroes the delivery buffer and its count.
  void RefreshOutputData();
  // Copies data into the delivery buffer, grown to exactly length when too small. 0 or -108.
  int32_t SetOutputData(const void* data, uint32_t length);
  int32_t HasNV_PCKorRDI_PCK(const void*, uint32_t) const { return 1; }
  // Drops every byte the stream holds.
  void FlushStream();

  CMuxOutputFileWrapper* Stream() { return &stream_; }
  uint32_t DeliveryCapacity() const { return capacity_; }

 private:
  CBufferUtil buffer_;
  CMuxOutputFileWrapper stream_;
  uint8_t* delivery_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t valid_ = 0;
};
