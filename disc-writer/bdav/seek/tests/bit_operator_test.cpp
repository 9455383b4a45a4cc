// The bit writer and reader of the BDAV files and the stream analysis.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "disc-writer/bdav/seek/bit_operator.h"

namespace {

TEST(BitOperator, WritesBigEndianFieldsMostSignificantBitFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> fields;
    std::vector<uint8_t> bytes;
    int32_t index, bits_left;
  } cases[] = {
      {"M2TS as one word", {{32, 0x4D325453}}, {'M', '2', 'T', 'S'}, 4, 8},
      {"1, seven zeros, a byte", {{1, 1}, {7, 0}, {8, 0xAB}}, {0x80, 0xAB}, 2, 8},
      {"fields across bytes", {{4, 0xA}, {12, 0xBCD}, {3, 0x5}}, {0xAB, 0xCD, 0xA0}, 2, 5},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer(8, 0);
    _QV_BIT_STREAM_STRUC cursor;
    CBitOperator::InitBitWrite(&cursor, buffer.data(), static_cast<int32_t>(buffer.size()));
    int64_t bits = 0;
    for (const auto& f : c.fields) CBitOperator::Putbits(&cursor, f.first, f.second), bits += f.first;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes) << c.name;
    EXPECT_EQ(cursor.write_index, c.index) << c.name;
    EXPECT_EQ(cursor.bits_left, c.bits_left) << c.name;
    EXPECT_EQ(CBitOperator::Sstell(&cursor), bits) << c.name;
  }
}

TEST(BitOperator, AWriteNeverTouchesTheByteAtItsLimit) {
  // Exactly four bytes on the heap, so that AddressSanitizer sees a write behind them.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[4]());
  _QV_BIT_STREAM_STRUC cursor;
  CBitOperator::InitBitWrite(&cursor, exact.get(), 4);
  CBitOperator::Putbits(&cursor, 32, 0x01020304);
  CBitOperator::Putbits(&cursor, 8, 0xFF);
  EXPECT_EQ(0, std::memcmp(exact.get(), "\x01\x02\x03\x04", 4));

  // A limit inside a larger buffer leaves the byte behind it alone, mid-field too.
  std::vector<uint8_t> buffer(5, 0);
  buffer[4] = 0xEE;
  CBitOperator::InitBitWrite(&cursor, buffer.data(), 4);
  CBitOperator::Putbits(&cursor, 28, 0x0ABCDEF1);
  CBitOperator::Putbits(&cursor, 12, 0xFFF);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xAB, 0xCD, 0xEF, 0x1F, 0xEE}));
  EXPECT_EQ(cursor.write_index, 4);
}

TEST(BitOperator, ReadsFieldsAndStopsAtABoundedEnd) {
  const uint8_t bytes[] = {0x00, 0x00, 0x40, 0x05};
  _QV_BIT_STREAM_STRUC cursor;
  CBitOperator::InitBitSearch(&cursor, bytes, 4);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 18, 1), 1u);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 14, 1), 5u);
  EXPECT_EQ(CBitOperator::Sstell(&cursor), 32);
  EXPECT_EQ(cursor.end_flag, 0);

  // Past a 2-byte buffer: 0 with the end flag, and every later read 0 too.
  const uint8_t two[] = {0xFF, 0xFF, 0x5A};  // the third byte lies outside the cursor
  CBitOperator::InitBitSearch(&cursor, two, 2);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 12, 1), 0xFFFu);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 8, 1), 0u);
  EXPECT_EQ(cursor.end_flag, 1);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 8, 1), 0u);
  EXPECT_EQ(CBitOperator::Get1bit(&cursor, 1), 0u);

  // A zero-length cursor reads nothing at all.
  CBitOperator::InitBitSearch(&cursor, two, 0);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 8, 1), 0u);
  EXPECT_EQ(cursor.end_flag, 1);
}

TEST(BitOperator, NextStartCodeAlignsTheCursor) {
  const uint8_t bytes[] = {0xA5, 0x3C};
  _QV_BIT_STREAM_STRUC cursor;
  CBitOperator::InitBitSearch(&cursor, bytes, 2);
  // On a byte boundary: 0, nothing moves.
  EXPECT_EQ(CBitOperator::NextStartCode(&cursor), 0u);
  EXPECT_EQ(CBitOperator::Sstell(&cursor), 0);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 3, 1), 0x5u);
  // Inside a byte: the rest of it.
  EXPECT_EQ(CBitOperator::NextStartCode(&cursor), 0x05u);
  EXPECT_EQ(CBitOperator::Sstell(&cursor), 8);
  EXPECT_EQ(CBitOperator::Getbits(&cursor, 8, 1), 0x3Cu);
}

TEST(BitOperator, FillModeAllocatesOnce) {
  CBitOperator bits;
  EXPECT_EQ(bits.fill_mode(), 0);
  EXPECT_EQ(bits.SetFillMode(1), 0);
  EXPECT_EQ(bits.SetFillMode(1), 0);
  EXPECT_EQ(bits.fill_mode(), 1);
}

}  // namespace
