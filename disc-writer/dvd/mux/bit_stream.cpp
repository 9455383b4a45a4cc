#include "disc-writer/dvd/mux/bit_stream.h"

#include <cstdlib>
#include <cstring>

#include "disc-writer/dvd/mux/mux_types.h"

CWriteBitStream::~CWriteBitStream() { std::free(storage_); }

// Closes the byte being filled; the storage grows when the index reaches its capacity.
int32_t CWriteBitStream::CloseByte() {
  ++byte_index_;
  bit_count_ = 0;
  if (byte_index_ < capacity_) return kMuxOk;
  if (uint64_t{capacity_} + kGrowth > UINT32_MAX) return kMuxNoMemory;
  auto* grown = static_cast<uint8_t*>(std::realloc(storage_, capacity_ + kGrowth));
  if (!grown) return kMuxNoMemory;
  std::memset(grown + capacity_, 0, kGrowth);
  storage_ = grown;
  capacity_ += kGrowth;
  return kMuxOk;
}

int32_t CWriteBitStream::Write(uint32_t value, uint32_t bits) {
  if (bits == 0) return kMuxOk;
  if (bits > 32) return kMuxParamErr;
  if (!storage_) {
    storage_ = static_cast<uint8_t*>(std::calloc(kGrowth, 1));
    if (!storage_) return kMuxNoMemory;
    capacity_ = kGrowth;
  }
  uint64_t rest = bits == 32 ? value : value & ((uint32_t{1} << bits) - 1);
  while (bits > 0) {
    const uint32_t free_bits = 8 - bit_count_;
    if (bits < free_bits) {
      storage_[byte_index_] |= static_cast<uint8_t>(rest << (free_bits - bits));
      bit_count_ += bits;
      return kMuxOk;
    }
    storage_[byte_index_] |= static_cast<uint8_t>(rest >> (bits - free_bits));
    bits -= free_bits;
    rest &= (uint64_t{1} << bits) - 1;
    const int32_t r = CloseByte();
    if (r != kMuxOk) return r;
  }
  return kMuxOk;
}

int32_t CWriteBitStream::WriteMulti(const _BITSTREAM_DATA* items, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t r = Write(items[i].value, items[i].bits);
    if (r != kMuxOk) return r;
  }
  return kMuxOk;
}

int32_t CWriteBitStream::Finalize() { return bit_count_ == 0 ? kMuxOk : CloseByte(); }

void CWriteBitStream::Clear() {
  byte_index_ = 0;
  bit_count_ = 0;
  if (storage_) std::memset(storage_, 0, capacity_);
}

uint32_t CReadBitStream::Get(uint32_t bits) {
  if (bits == 0) return 0;
  if (bits > 32) bits = 32;
  const uint64_t start = position_;
  position_ = static_cast<uint32_t>(start + bits);
  if (start / 8 >= length_) return 0;
  uint64_t value = 0;
  for (uint64_t bit = start; bit < start + bits; ++bit) {
    const uint64_t byte = bit / 8;
    const uint32_t b = byte < length_ ? (data_[byte] >> (7 - bit % 8)) & 1 : 0;
    value = value << 1 | b;
  }
  return static_cast<uint32_t>(value);
}
