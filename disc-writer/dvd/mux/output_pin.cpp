#include "disc-writer/dvd/mux/output_pin.h"

#include <cstdlib>
#include <cstring>

#include "disc-writer/dvd/mux/mux_types.h"

int32_t CMuxOutputFileWrapper::SwapBuffer(const void* data, uint32_t length) {
  std::lock_guard<std::recursive_mutex> hold(buffer_->Lock());
  const uint32_t held = buffer_->Length();
  CBufferUtil copy;
  if (copy.Add(data, length) != kMuxOk) return kMuxNoMemory;
  buffer_->Reset();
  if (buffer_->Add(copy.Data(), copy.Length()) != kMuxOk) return kMuxNoMemory;
  written_total_ = written_total_ - held + length;
  return kMuxOk;
}

CPSMuxOutputPin::CPSMuxOutputPin(int32_t* status) : stream_(&buffer_) {
  const int32_t r = stream_.Active();
  if (status) *status = r;
}

CPSMuxOutputPin::~CPSMuxOutputPin() { std::free(delivery_); }

void CPSMuxOutputPin::RefreshOutputData() {
  if (delivery_) std::memset(delivery_, 0, capacity_);
  valid_ = 0;
}

int32_t CPSMuxOutputPin::SetOutputData(const void* data, uint32_t length) {
  if (length > capacity_) {
    auto* grown = static_cast<uint8_t*>(std::realloc(delivery_, length));
    if (!grown) return kMuxNoMemory;
    delivery_ = grown;
    capacity_ = length;
  }
  if (length) std::memcpy(delivery_, data, length);
  valid_ = length;
  return kMuxOk;
}

int32_t CPSMuxOutputPin::DeliverBytes(const uint8_t** data, uint32_t* length) {
  RefreshOutputData();
  int32_t r = kMuxOk;
  {
    std::lock_guard<std::recursive_mutex> hold(stream_.Lock());
    const uint32_t held = stream_.Valid();
    if (held) {
      r = SetOutputData(stream_.Buffer(), held);
      if (r == kMuxOk) stream_.DisposeBuffer(held);
    }
  }
  if (data) *data = delivery_;
  if (length) *length = valid_;
  return r;
}

void CPSMuxOutputPin::FlushStream() { stream_.AwayCurrentCache(); }
