/*
 * Writes and reads bit fields of up to 32 bits, most significant bit first, over a caller's bytes.
 * The position lives in the cursor, so an Init call must come before the others; it also picks the
 * direction, since write_index is the byte being filled when writing and the readable length when
 * reading. A bounded read past that length gives 0 and sets end_flag, which stays set until the
 * cursor is initialised again.
 */
#include "disc-writer/bdav/seek/bit_operator.h"

#include <cstdlib>
#include <new>

namespace {

// (1 << k) - 1 for k = 0 to 8.
constexpr uint32_t kLowMask[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

void clear(_QV_BIT_STREAM_STRUC* c) {
  c->buffer = nullptr;
  c->bit_count = 0;
  c->write_limit = 0;
  c->write_index = 0;
  c->bits_left = 0;
  c->read_index = -1;
  c->spare = 0;
  c->end_flag = 0;
}

}  // namespace

CBitOperator::~CBitOperator() {
  std::free(fill_buffer_);
  fill_buffer_ = nullptr;
}

void CBitOperator::InitBitWrite(_QV_BIT_STREAM_STRUC* c, uint8_t* buffer, int32_t size) {
  clear(c);
  c->buffer = buffer;
  c->write_limit = size;
  c->write_index = -1;
  c->read_index = 0;
}

void CBitOperator::Putbits(_QV_BIT_STREAM_STRUC* c, int32_t n, uint32_t value) {
  c->bit_count += n;
  if (n <= 0) return;
  if (n > 32) n = 32;
  int32_t remaining = n;
  int32_t free_bits = c->bits_left;
  // A fresh cursor has write_index -1 and no free bits, so the first pass writes nothing and steps
  // to byte 0. Putbits with 12 bits of 0xABC then stores 0xAB and, shifted up by four, 0xC0.
  while (remaining > 0) {
    if (c->write_index >= c->write_limit) break;  // the rest of the call is dropped
    const int32_t m = free_bits < remaining ? free_bits : remaining;
    remaining -= m;
    if (m > 0 && c->write_index >= 0) {
      const uint32_t bits = remaining >= 32 ? 0 : (value >> remaining) & kLowMask[m];
      c->buffer[c->write_index] = static_cast<uint8_t>(c->buffer[c->write_index] | (bits << (free_bits - m)));
    }
    free_bits -= m;
    if (free_bits == 0) {
      free_bits = 8;
      ++c->write_index;
    }
  }
  c->bits_left = free_bits;
}

void CBitOperator::InitBitSearch(_QV_BIT_STREAM_STRUC* c, const uint8_t* buffer, int32_t length) {
  clear(c);
  // Readers never write through the cursor.
  c->buffer = const_cast<uint8_t*>(buffer);
  c->write_index = length < 0 ? 0 : length;
}

void CBitOperator::InitBitRead(_QV_BIT_STREAM_STRUC* c, const uint8_t* buffer) { InitBitSearch(c, buffer, 0); }

uint32_t CBitOperator::Getbits(_QV_BIT_STREAM_STRUC* c, int32_t n, int stop) {
  const int32_t end = c->write_index;  // the read end in read modes
  if (stop && c->read_index >= end) {
    c->end_flag = 1;
    return 0;
  }
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  uint32_t v = 0;
  int32_t want = n;
  while (want > 0) {
    if (c->bits_left == 0) {
      ++c->read_index;
      // An unbounded cursor has end 0, so without stop the end must not be tested or its first
      // byte would be refused. A field that straddles a bounded end gives 0, not its leading bits.
      if (c->read_index >= end && (stop || c->end_flag)) {
        if (stop) c->end_flag = 1;
        c->bits_left = 8;
        return 0;
      }
      c->bits_left = 8;
    }
    const uint8_t byte = c->buffer[c->read_index];
    if (want >= 8 && c->bits_left == 8) {
      v = (v << 8) | byte;
      want -= 8;
      c->bits_left = 0;
    } else {
      const int32_t take = want < c->bits_left ? want : c->bits_left;
      v = (v << take) | ((static_cast<uint32_t>(byte) >> (c->bits_left - take)) & kLowMask[take]);
      c->bits_left -= take;
      want -= take;
    }
  }
  c->bit_count += n;
  return v;
}

uint32_t CBitOperator::NextStartCode(_QV_BIT_STREAM_STRUC* c) {
  // 0 unread bits and 8 both mean a byte boundary; 8 is what a failed read leaves.
  if (c->bits_left > 0 && c->bits_left < 8) return Getbits(c, c->bits_left, 1);
  return 0;
}

bool CBitOperator::SkipBytes(_QV_BIT_STREAM_STRUC* c, int32_t n) {
  if (n <= 0) return n == 0;
  if (n > BytesLeft(c)) {
    const int32_t left = BytesLeft(c) > 0 ? BytesLeft(c) : 0;
    // Stops on the last byte, so the next bounded read fails too.
    c->read_index += left;
    c->bit_count += 8 * static_cast<int64_t>(left);
    c->end_flag = 1;
    return false;
  }
  c->read_index += n;
  c->bit_count += 8 * static_cast<int64_t>(n);
  return true;
}

int32_t CBitOperator::SetFillMode(uint8_t mode) {
  fill_mode_ = mode;
  if (mode == 1 && !fill_buffer_) {
    fill_buffer_ = static_cast<uint8_t*>(std::calloc(0x10000, 1));
    if (!fill_buffer_) return -20000;
  }
  return 0;
}
