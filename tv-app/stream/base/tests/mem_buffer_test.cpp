// QvMemBuffer, the stream layer's growable byte buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "tv-app/stream/base/qv_mem_buffer.h"

namespace {

TEST(MemBuffer, GrowthPopAndAppend) {
  QvMemBuffer buf(0);
  EXPECT_EQ(buf.Capacity(), 0u);
  const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(buf.Push(ten, 10), 0);
  EXPECT_EQ(buf.Capacity(), 11u);
  buf.Pop(3);
  const uint8_t five[5] = {20, 21, 22, 23, 24};
  ASSERT_EQ(buf.Push(five, 5), 0);
  ASSERT_EQ(buf.Length(), 12u);
  const uint8_t want[12] = {3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24};
  EXPECT_EQ(std::memcmp(buf.Data(), want, 12), 0);

  buf.PopWithMove(2);
  EXPECT_EQ(buf.Data()[0], 5);
  buf.CutTail(3);
  EXPECT_EQ(buf.Length(), 7u);
  buf.Pop(0);
  EXPECT_EQ(buf.Length(), 7u);

  QvMemBuffer copy(buf);
  copy += buf;
  EXPECT_EQ(copy.Length(), 14u);
  EXPECT_EQ(copy.Data()[7], 5);
  copy = copy;
  EXPECT_EQ(copy.Length(), 14u);
  ASSERT_EQ(copy.BuffAlloc(2), 0);
  EXPECT_EQ(copy.Length(), 16u);
  buf.Pop(100);
  EXPECT_EQ(buf.Length(), 0u);
  buf.MemFree();
  EXPECT_EQ(buf.Capacity(), 0u);
  EXPECT_EQ(buf.MemReAlloc(80), 0);
  EXPECT_EQ(buf.Capacity(), 90u);
}

}  // namespace
