// Read-ahead of a stream into the two halves of its segment, against a library stand-in that
// numbers its packets: the client copies each part while the worker fills the other half (a
// fill that touched the part being copied shows as a race under ThreadSanitizer, and as
// numbers out of order otherwise), and the parts in order are the stream, whatever the
// lengths asked, the empty fills and the plain reads in between.
#include <atomic>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "usb-driver-proxy/driver/read_ahead.h"

namespace {

using usb_driver::StreamReadAhead;

constexpr uint64_t kPacket = 192;
constexpr uint64_t kHalf = 64 * kPacket;

// The library stand-in: fill number i delivers sizes[i % size] packets (cut to the length),
// each carrying its serial number in its first four bytes.
struct NumberedSource {
  std::vector<uint64_t> sizes;
  uint32_t next = 0;
  uint64_t fills = 0;
  int32_t fill(uint8_t* dst, uint64_t length, uint64_t* count) {
    const uint64_t want = std::min(sizes[fills++ % sizes.size()], length / kPacket);
    for (uint64_t i = 0; i < want; ++i) {
      std::memcpy(dst + i * kPacket, &next, 4);
      std::memset(dst + i * kPacket + 4, 0x47, kPacket - 4);
      ++next;
    }
    *count = want * kPacket;
    return 0;
  }
};

struct Reader {
  std::vector<uint8_t> segment = std::vector<uint8_t>(2 * kHalf);
  uint32_t expected = 0;
  // Takes count bytes at offset as the client does and checks their numbers.
  void take(uint64_t offset, uint64_t count) {
    ASSERT_EQ(count % kPacket, 0u);
    ASSERT_LE(offset + count, segment.size());
    if (count) ASSERT_EQ(offset / kHalf, (offset + count - 1) / kHalf) << "a part spans both halves";
    std::vector<uint8_t> copy(segment.begin() + long(offset), segment.begin() + long(offset + count));
    for (uint64_t at = 0; at < count; at += kPacket) {
      uint32_t n;
      std::memcpy(&n, &copy[at], 4);
      ASSERT_EQ(n, expected) << "packet at " << offset + at;
      ++expected;
    }
  }
};

TEST(StreamReadAhead, PartsInOrderAreTheStreamWhateverTheFillsAndLengths) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;  // packets per fill
    std::vector<uint64_t> lengths;  // bytes asked per read, in turn
  } cases[] = {
      {"full fills", {64}, {kHalf}},
      {"short and empty fills", {5, 0, 1, 0, 0, 17, 64}, {kHalf}},
      {"reads shorter than the fills", {40}, {7 * kPacket, 3 * kPacket + 5, kHalf}},
      {"lengths past the half", {64, 10}, {4 * kHalf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedSource source{c.sizes};
    Reader reader;
    {
      StreamReadAhead ahead(reader.segment.data(), kHalf);
      const StreamReadAhead::Fill fill = [&](uint8_t* dst, uint64_t n, uint64_t* got) {
        return source.fill(dst, n, got);
      };
      for (int i = 0; i < 300; ++i) {
        const uint64_t length = c.lengths[size_t(i) % c.lengths.size()];
        uint64_t offset = 0, count = 0;
        ASSERT_EQ(ahead.Read(fill, length, &offset, &count), 0);
        ASSERT_LE(count, std::min(length, kHalf));
        reader.take(offset, count);
        if (HasFatalFailure()) return;
      }
      // A plain read takes what was read ahead first, at the start of the segment.
      uint64_t count = 0;
      int32_t result = -1;
      if (ahead.TakeAtStart(kHalf, &count, &result)) {
        EXPECT_EQ(result, 0);
        reader.take(0, count);
      }
      // Nothing is left once it said so.
      EXPECT_FALSE(ahead.TakeAtStart(kHalf, &count, &result));
    }
    EXPECT_GT(reader.expected, 300u);
    // One fill per read (and one more for a read that found its fill empty): a stream nobody
    // reads pulls nothing from the library.
    EXPECT_LE(source.fills, 2u * 300 + 2);
  }
}

TEST(StreamReadAhead, AFailedFillIsAnsweredWithItsResultAndNoBytes) {
  std::vector<uint8_t> segment(2 * kHalf);
  // The counter and the fill outlive the read-ahead, whose worker may still run the fill.
  std::atomic<int> calls{0};
  const StreamReadAhead::Fill fail = [&](uint8_t*, uint64_t, uint64_t* got) {
    ++calls;
    *got = 0;
    return -300;
  };
  StreamReadAhead ahead(segment.data(), kHalf);
  uint64_t offset = 1, count = 1;
  EXPECT_EQ(ahead.Read(fail, kHalf, &offset, &count), -300);
  EXPECT_EQ(count, 0u);
  // The read ahead after it failed as well: the next read asks again rather than answer that.
  EXPECT_EQ(ahead.Read(fail, kHalf, &offset, &count), -300);
  EXPECT_EQ(count, 0u);
  EXPECT_LE(calls.load(), 4);
}

}  // namespace

// A fill that reached a played title's end answers -501 with its last bytes: handed over in
// parts (reads shorter than the fill), only the last part carries the end, so a reader that
// stops there takes them all.
TEST(StreamReadAhead, ATitlesEndComesWithTheLastPartOfItsFill) {
  std::vector<uint8_t> segment(2 * kHalf);
  std::atomic<int> fills{0};
  // The first fill finds nothing yet; the one read ahead after it ends the title.
  const StreamReadAhead::Fill last = [&](uint8_t*, uint64_t length, uint64_t* got) {
    const int n = fills++;
    *got = n == 1 ? std::min<uint64_t>(length, 10 * kPacket) : 0;
    return n == 0 ? 0 : -501;
  };
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain reads" : "read-ahead reads");
    fills = 0;
    StreamReadAhead ahead(segment.data(), kHalf);
    uint64_t offset = 0, count = 0;
    ASSERT_EQ(ahead.Read(last, 10 * kPacket, &offset, &count), 0);
    ASSERT_EQ(count, 0u);
    std::vector<int32_t> results;
    uint64_t total = 0;
    for (int i = 0; i < 6 && (results.empty() || results.back() == 0); ++i) {
      int32_t r = 0;
      if (plain) {
        ASSERT_TRUE(ahead.TakeAtStart(4 * kPacket, &count, &r));
      } else {
        r = ahead.Read(last, 4 * kPacket, &offset, &count);
      }
      results.push_back(r);
      total += count;
    }
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, -501}));
    EXPECT_EQ(total, 10 * kPacket) << "every byte before the end";
    if (!plain) {
      EXPECT_EQ(ahead.Read(last, 4 * kPacket, &offset, &count), -501);
      EXPECT_EQ(count, 0u);
    }
  }
}
