// MSB-first bit reader over one element. The word fetches are aligned to 4 bytes: Initialize
// fetches the aligned word holding the first byte and drops the bits before it (those bytes
// lie inside the decoder's input area, or any 4-aligned buffer). The 64-bit buffer keeps its
// valid bits at the top and is refilled whenever 32 or fewer remain: whole words while more
// than 4 bytes remain, then byte by byte. Past the end it reads 00 00 01 B7 (a sequence end
// code) over and over, so reading beyond an element always meets a start code.
#pragma once

#include <stdint.h>
#include <string.h>

namespace Pelkin {

class BitstreamManager {
 public:
  int Initialize(const uint8_t* data, uint32_t length) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    base_ = reinterpret_cast<const uint8_t*>(at & ~uintptr_t(3));
    lead_ = uint32_t(at & 3);
    pos_ = 0;
    end_ = lead_ + length;
    buffer_ = 0;
    count_ = 0;
    refill();
    if (lead_) Flush(int(8 * lead_));
    return 0;
  }

  // n from 1 to 32.
  uint32_t GetBits(int n) {
    const uint32_t v = uint32_t(buffer_ >> (64 - n));
    Flush(n);
    return v;
  }
  int32_t GetBitsS(int n) {
    const uint32_t v = GetBits(n);
    return int32_t(v << (32 - n)) >> (32 - n);
  }
  uint32_t GetBit1() { return GetBits(1); }
  uint32_t ShowBits32() const { return uint32_t(buffer_ >> 32); }
  // n from 1 to 32.
  uint32_t ShowBits(int n) const { return uint32_t(buffer_ >> (64 - n)); }
  void Flush(int n) {
    buffer_ <<= n;
    count_ -= uint32_t(n);
    if (count_ <= 32) refill();
  }
  uint8_t readByte() { return uint8_t(GetBits(8)); }

  // The word pointer (the next byte to fetch, past the end once the filler is read) and the
  // valid bits buffered: the bit position is pointer x 8 - bit count.
  void GetCurrentPosition(const uint8_t** pointer, uint32_t* bitCount) const {
    *pointer = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base_) + pos_);
    *bitCount = count_;
  }
  // Bits consumed since the start of the element.
  uint64_t BitPosition() const { return uint64_t(pos_) * 8 - count_ - uint64_t(lead_) * 8; }
  // Whether the reader has gone past the element's last byte.
  bool PastEnd() const { return uint64_t(pos_) * 8 - count_ > uint64_t(end_) * 8; }
  // Drops bits up to the next byte boundary of the element.
  void ByteAlign() {
    const uint32_t r = uint32_t(BitPosition() & 7);
    if (r) Flush(int(8 - r));
  }

  // Takes the read position of a copy of this reader (the fields reading changes, one by one:
  // a whole-object copy goes through the stack in wide moves that wait on narrow stores).
  void Resume(const BitstreamManager& copy) {
    pos_ = copy.pos_;
    buffer_ = copy.buffer_;
    count_ = copy.count_;
  }

 private:
  void refill() {
    while (count_ <= 32) {
      if (end_ > pos_ && end_ - pos_ > 4) {
        uint32_t w;
        memcpy(&w, base_ + pos_, 4);
        buffer_ |= uint64_t(__builtin_bswap32(w)) << (32 - count_);
        pos_ += 4;
        count_ += 32;
      } else {
        static constexpr uint8_t kFiller[4] = {0x00, 0x00, 0x01, 0xB7};
        const uint8_t b = pos_ < end_ ? base_[pos_] : kFiller[(pos_ - end_) & 3];
        buffer_ |= uint64_t(b) << (56 - count_);
        ++pos_;
        count_ += 8;
      }
    }
  }

  const uint8_t* base_ = nullptr;
  uint32_t lead_ = 0;  // bytes of the first aligned word before the element
  uint32_t pos_ = 0;   // next byte to fetch, from base_
  uint32_t end_ = 0;
  uint64_t buffer_ = 0;
  uint32_t count_ = 0;
};

}  // namespace Pelkin
