// CBitOperator: the big-endian, most-significant-bit-first bit writer and reader of the BDAV
// database files and of the stream-analysis library. It works on a caller's buffer through a
// separate cursor (_QV_BIT_STREAM_STRUC), so one operator serves any number of cursors; the
// buffer must outlive the cursor. A bounded read (InitBitSearch) never reads at or past its
// length when called with stop flag 1; a write never touches a byte at or past its limit.
#pragma once

#include <cstdint>

struct _QV_BIT_STREAM_STRUC {
  uint8_t* buffer;
  int64_t bit_count;          // bits written or read since initialisation
  int32_t write_limit;        // write mode: the buffer's size in bytes; 0 otherwise
  int32_t write_index;        // write mode: byte being filled (-1 first); reading: readable bytes (0 unbounded)
  int32_t bits_left;          // bits still free (write) or unread (read) in the current byte
  int32_t read_index;         // byte being read, -1 after initialisation (0 in write mode)
  uint8_t spare;
  uint8_t end_flag;           // a bounded read ran past its end
};

class CBitOperator {
 public:
  CBitOperator() = default;
  ~CBitOperator();
  CBitOperator(const CBitOperator&) = delete;
  CBitOperator& operator=(const CBitOperator&) = delete;

  // The buffer must be zero-filled: writing only sets bits.
  static void InitBitWrite(_QV_BIT_STREAM_STRUC* cursor, uint8_t* buffer, int32_t size);
  // Writes the low n bits of value, most significant first.
  static void Putbits(_QV_BIT_STREAM_STRUC* cursor, int32_t n, uint32_t value);
  // Bounded reading of length bytes.
  static void InitBitSearch(_QV_BIT_STREAM_STRUC* cursor, const uint8_t* buffer, int32_t length);
  // Unbounded reading: the caller guarantees the bytes (stop flag 0).
  static void InitBitRead(_QV_BIT_STREAM_STRUC* cursor, const uint8_t* buffer);
  // n of 1 to 32 bits, right-aligned; 0 with the end flag set past a bounded end (stop flag 1).
  static uint32_t Getbits(_QV_BIT_STREAM_STRUC* cursor, int32_t n, int stop);
  static uint32_t Get1bit(_QV_BIT_STREAM_STRUC* cursor, int stop) { return Getbits(cursor, 1, stop); }
  static int64_t Sstell(const _QV_BIT_STREAM_STRUC* cursor) { return cursor->bit_count; }
  // Reads the bits left in the current byte (0 on a byte boundary): the cursor is then aligned.
  static uint32_t NextStartCode(_QV_BIT_STREAM_STRUC* cursor);
  static int32_t RefillBuffer(_QV_BIT_STREAM_STRUC*) { return 0; }
  // Whole-byte blocks of a byte-aligned reading cursor: the index of the next unread byte, and
  // a skip of n bytes (false, and the cursor at its end with the end flag, when fewer remain).
  static int32_t NextByte(const _QV_BIT_STREAM_STRUC* cursor) { return cursor->read_index + 1; }
  static int32_t BytesLeft(const _QV_BIT_STREAM_STRUC* cursor) { return cursor->write_index - cursor->read_index - 1; }
  static bool SkipBytes(_QV_BIT_STREAM_STRUC* cursor, int32_t n);
  // Mode 1 allocates the 65,536-byte fill buffer; -20000 when that fails.
  int32_t SetFillMode(uint8_t mode);

  uint8_t fill_mode() const { return fill_mode_; }

 private:
  uint8_t fill_mode_ = 0;
  uint8_t* fill_buffer_ = nullptr;
};
