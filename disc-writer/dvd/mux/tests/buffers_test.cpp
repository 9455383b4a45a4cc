// Byte buffers, bit streams and the memory streams: the growth and consumption of a buffer,
// bit layouts, reads past the end of a reader's data, and a feeder thread against a reader.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "disc-writer/dvd/mux/audio_params.h"
#include "disc-writer/dvd/mux/bit_stream.h"
#include "disc-writer/dvd/mux/buffer_util.h"
#include "disc-writer/dvd/mux/file_io.h"
#include "disc-writer/dvd/mux/file_wrapper.h"
#include "disc-writer/dvd/mux/mux_types.h"

namespace {

std::vector<uint8_t> held(const CBufferUtil& b) { return {b.Data(), b.Data() + b.Length()}; }

TEST(BufferUtil, AddAdvanceAndGrowth) {
  CBufferUtil b;
  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(b.Add(ten, 8), 0);
  EXPECT_EQ(b.Capacity(), 9u);  // n + n / 8 for the first block
  const uint8_t* storage = b.Data();
  // Advance past the length empties the buffer and the cursor goes back to the start.
  ASSERT_EQ(b.Advance(3), 0);
  EXPECT_EQ(b.Advance(100), 0);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Data(), storage);

  // Room only before the cursor: the held bytes move to the start, nothing grows.
  ASSERT_EQ(b.Add(ten, 8), 0);
  ASSERT_EQ(b.Advance(5), 0);
  ASSERT_EQ(b.Add(ten, 5), 0);
  EXPECT_EQ(b.Capacity(), 9u);
  EXPECT_EQ(b.Data(), storage);
  EXPECT_EQ(held(b), (std::vector<uint8_t>{5, 6, 7, 0, 1, 2, 3, 4}));

  // Too small altogether: length + n + 10,240 bytes, the held bytes first.
  ASSERT_EQ(b.Add(ten, 10), 0);
  EXPECT_EQ(b.Capacity(), 8u + 10 + 10240);
  EXPECT_EQ(b.Length(), 18u);
  EXPECT_EQ(b.Data()[8], 0);
  EXPECT_EQ(b.Data()[17], 9);

  // Expand counts bytes the caller fills; the copy constructor takes the held bytes.
  ASSERT_EQ(b.Expand(2), 0);
  b.Data()[18] = 0xAA;
  b.Data()[19] = 0xBB;
  int32_t status = -1;
  CBufferUtil copy(b, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(held(copy), held(b));
  b.Release();
  EXPECT_EQ(b.Capacity(), 0u);
  EXPECT_EQ(b.Length(), 0u);
}

TEST(BufferUtil, GrowthPastFourGibibytesIsRefused) {
  CBufferUtil b;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(b.Add(five, 5), 0);
  // 5 + (2^32 - 5) passes 2^32 - 1: refused, the buffer as it was (no wrapped capacity).
  EXPECT_EQ(b.Expand(UINT32_MAX - 4), kMuxNoMemory);
  EXPECT_EQ(b.Add(five, UINT32_MAX - 4), kMuxNoMemory);
  EXPECT_EQ(held(b), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // A first block whose slack would pass the bound is refused too.
  CBufferUtil empty;
  EXPECT_EQ(empty.Add(five, UINT32_MAX), kMuxNoMemory);
  EXPECT_EQ(empty.Length(), 0u);
}

TEST(BitStream, WriterLayouts) {
  struct Case {
    std::vector<_BITSTREAM_DATA> fields;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {{{0x5, 3}, {0x1F, 5}}, {0xBF}},
      {{{1, 1}}, {0x80}},  // Finalize closes the partial byte
      {{{0, 0}, {0xABC, 12}}, {0xAB, 0xC0}},
      {{{0x000001BA, 32}, {1, 2}, {0, 6}}, {0x00, 0x00, 0x01, 0xBA, 0x40}},
  };
  for (const Case& c : cases) {
    CWriteBitStream w;
    ASSERT_EQ(w.WriteMulti(c.fields.data(), static_cast<uint32_t>(c.fields.size())), 0);
    w.Finalize();
    EXPECT_EQ(std::vector<uint8_t>(w.Data(), w.Data() + w.ByteIndex()), c.bytes);
  }
  // Growth past the first 1,024 bytes keeps the new bytes zero-filled; Clear starts over.
  CWriteBitStream w;
  for (int i = 0; i < 1030; ++i) ASSERT_EQ(w.Write(0xFF, 8), 0);
  w.Write(1, 1);
  w.Finalize();
  EXPECT_EQ(w.ByteIndex(), 1031u);
  EXPECT_EQ(w.Data()[1030], 0x80);
  EXPECT_EQ(w.Data()[1031], 0x00);
  w.Clear();
  EXPECT_EQ(w.ByteIndex(), 0u);
  EXPECT_EQ(w.Data()[0], 0);
}

TEST(BitStream, ReaderStaysInsideItsData) {
  const uint8_t sync[] = {0x0B, 0x77};
  CReadBitStream r(sync, 2);
  EXPECT_EQ(r.Get(16), 0x0B77u);
  EXPECT_EQ(r.GetErrors(), 0);

  // Five bytes in a larger buffer whose tail must never be read: 32 bits in range, then a read
  // that starts inside the data and runs past it gets zeros for the missing bits.
  const uint8_t bytes[9] = {0xF0, 0x0F, 0xAA, 0x55, 0xC3, 0xFF, 0xFF, 0xFF, 0xFF};
  CReadBitStream five(bytes, 5);
  EXPECT_EQ(five.Get(4), 0xFu);
  EXPECT_EQ(five.Get(28), 0x00FAA55u);
  EXPECT_EQ(five.GetErrors(), 0);
  EXPECT_EQ(five.Get(16), 0xC300u);  // 8 bits of data, 8 past the end read as 0
  EXPECT_EQ(five.GetErrors(), -1);    // 48 bits read from 40
  EXPECT_EQ(five.Get(8), 0u);         // starts at the end
  EXPECT_EQ(five.Get(0), 0u);

  // The AC-3 parser over a header cut inside its fields: more data needed, not garbage.
  const uint8_t ac3[7] = {0x0B, 0x77, 0x12, 0x34, 0x1C, 0x40, 0xE1};
  _MPB_ST_DOLBY_AC3_INFO info{};
  EXPECT_EQ(info.SetFromStream(ac3, 7), kMuxMoreData);
}

TEST(MemStream, ReadsAtOffsetsAndDrops) {
  CBufferUtil buffer;
  CMemStreamWrapper s(&buffer);
  ASSERT_EQ(s.Active(), 0);
  uint32_t n = 0;
  const uint8_t data[6] = {10, 11, 12, 13, 14, 15};
  ASSERT_EQ(s.Write(data, 6, &n, 999), 0);
  EXPECT_EQ(n, 6u);
  uint8_t out[6] = {};
  EXPECT_EQ(s.Read(out, 4, 1, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(s.DisposeBuffer(3), 0);
  EXPECT_EQ(s.Consumed(), 3);
  // Bytes before the consumed count are gone; a read needing more than is held gets nothing.
  EXPECT_EQ(s.Read(out, 1, 2, &n), -1);
  EXPECT_EQ(s.Read(out, 4, 3, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(s.Read(out, 3, 3, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(out[0], 13);

  int64_t size = 0;
  EXPECT_EQ(s.FileSize(&size), 0);
  EXPECT_EQ(size, kMuxUnknownSize);
  EXPECT_EQ(s.FileSize(nullptr), kMuxNullArgument);
  s.NotifyEndOfStream(6);
  EXPECT_EQ(s.FileSize(&size), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(s.AwayCurrentCache(), 0);
  EXPECT_EQ(s.FileSize(&size), 0);
  EXPECT_EQ(size, 3);  // the three held bytes left the written total
  EXPECT_EQ(s.ClearStream(), 0);
  EXPECT_EQ(s.FileSize(&size), 0);
  EXPECT_EQ(size, kMuxUnknownSize);
  // Not active: no reads or writes.
  s.Inactive();
  EXPECT_EQ(s.Write(data, 1, &n, 0), -1);
  EXPECT_EQ(s.Read(out, 1, 0, &n), -1);
}

// A pin's feeder thread appends while the core's thread reads through a reader and lets the
// stream drop what it has taken: every byte arrives once, in order.
TEST(MemStream, FeederThreadAndReader) {
  CBufferUtil buffer;
  CMemStreamWrapper stream(&buffer);
  ASSERT_EQ(stream.Active(), 0);
  int32_t error = -1;
  CFileReader reader(&stream, &error);
  ASSERT_EQ(error, 0);
  constexpr uint32_t kTotal = 1 << 20;
  std::thread feeder([&] {
    std::vector<uint8_t> chunk;
    for (uint32_t at = 0; at < kTotal;) {
      const uint32_t n = std::min<uint32_t>(1 + at % 3001, kTotal - at);
      chunk.resize(n);
      for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((at + i) * 7 + (at + i) / 251);
      uint32_t written = 0;
      ASSERT_EQ(stream.Write(chunk.data(), n, &written, -1), 0);
      at += n;
      if (at % 7 == 0) std::this_thread::yield();
    }
    stream.NotifyEndOfStream(kTotal);
  });
  uint32_t position = 0;
  bool in_order = true;
  std::vector<uint8_t> got(4096);
  while (position < kTotal) {
    int64_t size = 0;
    stream.FileSize(&size);
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(1 + position % 4093, size - position));
    uint32_t n = 0;
    ASSERT_EQ(reader.Read(got.data(), want, &n), 0);
    if (n == 0) {
      std::this_thread::yield();
      reader.SetFilePointer(position);  // a short read left nothing remaining; go on from here
      continue;
    }
    for (uint32_t i = 0; i < n; ++i)
      in_order = in_order && got[i] == static_cast<uint8_t>((position + i) * 7 + (position + i) / 251);
    ASSERT_EQ(reader.Advance(n), 0);
    position += n;
  }
  feeder.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(position, kTotal);
  EXPECT_EQ(stream.Consumed(), kTotal);
  EXPECT_EQ(buffer.Length(), 0u);
}

}  // namespace
