// Big-endian, most-significant-bit-first bit writer and reader: the writer lays out pack,
// system, packet and navigation headers, the reader serves the AC-3 header parser.
#pragma once

#include <cstdint>

// One field for CWriteBitStream::WriteMulti: the low `bits` bits of value.
struct _BITSTREAM_DATA {
  uint32_t value;
  uint32_t bits;
};

class CWriteBitStream {
 public:
  CWriteBitStream() = default;
  ~CWriteBitStream();
  CWriteBitStream(const CWriteBitStream&) = delete;
  CWriteBitStream& operator=(const CWriteBitStream&) = delete;

  // Appends the low `bits` bits of value (at most 32), most significant first; the storage
  // (1,024 zero-filled bytes) comes with the first write and grows by 1,024 zero-filled bytes.
  // 0, or -108 when the storage cannot grow.
  int32_t Write(uint32_t value, uint32_t bits);
  // Write for each item in order, up to the first non-zero result.
  int32_t WriteMulti(const _BITSTREAM_DATA* items, uint32_t count);
  // Closes a partly filled byte (its remaining bits stay 0).
  int32_t Finalize();
  // Back to no bytes written, the storage zero-filled.
  void Clear();

  const uint8_t* Data() const { return storage_; }
  // Bytes completed.
  uint32_t ByteIndex() const { return byte_index_; }
  uint32_t BitCount() const { return bit_count_; }

 private:
  int32_t CloseByte();

  uint32_t byte_index_ = 0;
  uint32_t bit_count_ = 0;
  uint8_t* storage_ = nullptr;
  uint32_t capacity_ = 0;
  static constexpr uint32_t kGrowth = 1024;
};

class CReadBitStream {
 public:
  // The data is not owned; it must outlive the reader.
  CReadBitStream(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}

  // Advances by `bits` (at most 32) and returns those bits, most significant first. Bits past
  // the end of the data read as 0 (nothing beyond it is touched); 0 for bits 0.
  uint32_t Get(uint32_t bits);
  // -1 once the bit position has passed the end of the data, else 0.
  int32_t GetErrors() const { return uint64_t{position_} > uint64_t{length_} * 8 ? -1 : 0; }
  uint32_t Position() const { return position_; }

 private:
  const uint8_t* data_;
  uint32_t length_;
  uint32_t position_ = 0;
};
