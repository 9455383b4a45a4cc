// The CRC wrappers, alignment, the terrestrial frequency table, memory blocks and the
// special-character hooks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/broadcast/memory_block.h"
#include "platform/broadcast/special_char.h"
#include "tv-app/receiver/runtime/frequency_tr.h"
#include "tv-app/receiver/runtime/qv_util.h"

namespace {

// Nine bytes with no terminating zero, so the length must go with the pointer at each use.
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The CRC functions take the running value first and return the new one, so calls can be chained;
// a null buffer asks for the start value.
TEST(QvCrc, CheckValuesAndEdgeCases) {
  const uint32_t init32 = QV_ComputeCrc32(0, nullptr, 0);
  EXPECT_EQ(init32, 0xFFFFFFFFu);
  EXPECT_EQ(QV_ComputeCrc32(init32, kCheck, 9), 0x0376E6E7u);  // CRC-32/MPEG-2
  // With a real buffer, a length of zero or below hands the running value back unchanged; only the
  // null buffer resets it.
  EXPECT_EQ(QV_ComputeCrc32(0x12345678u, kCheck, 0), 0x12345678u);
  EXPECT_EQ(QV_ComputeCrc32(0x12345678u, kCheck, -3), 0x12345678u);
  // Four bytes and then five give the same result as nine at once, which holds because the
  // returned value is the raw register with no final inversion.
  EXPECT_EQ(QV_ComputeCrc32(QV_ComputeCrc32(init32, kCheck, 4), kCheck + 4, 5), 0x0376E6E7u);
  // The seed 0x5555 is there to be ignored: a null buffer answers the start value 0 whatever is
  // passed in.
  const uint16_t init16 = QV_ComputeCrc16(0x5555, nullptr, 0);
  EXPECT_EQ(init16, 0u);
  EXPECT_EQ(QV_ComputeCrc16(init16, kCheck, 9), 0x31C3u);  // CRC-16/XMODEM
  EXPECT_EQ(QV_ComputeCrc16(0x1234, kCheck, 0), 0x1234u);
  // A data group with its CRC appended checks to 0.
  uint8_t group[11];
  std::memcpy(group, kCheck, 9);
  // High byte first, the order in which the CRC consumes bits; swapped bytes would not bring the
  // remainder to 0.
  group[9] = 0x31;
  group[10] = 0xC3;
  EXPECT_EQ(QV_ComputeCrc16(0, group, 11), 0u);
}

TEST(QvAlign, RoundsUpToFour) {
  // The buffer itself must start on a multiple of 4, or the expected offsets computed from k would
  // be wrong.
  alignas(8) uint8_t buf[16];
  for (int k = 0; k < 8; ++k) {
    void* aligned = getAlignedAddress(buf + k);
    // Offset 0 stays 0, offsets 1 to 4 give 4 and 5 to 7 give 8, so an aligned address is left
    // alone and the result never leaves the 16 bytes.
    EXPECT_EQ(static_cast<uint8_t*>(aligned), buf + ((k + 3) / 4) * 4) << k;
    EXPECT_TRUE(isAligedAddress(reinterpret_cast<uintptr_t>(aligned)));
  }
  EXPECT_FALSE(isAligedAddress(reinterpret_cast<uintptr_t>(buf + 1)));
}

TEST(FrequencyTable, EveryIndexTunesToAChannelItAnswers) {
  // Valid indices run from 1 to 107, and 0 as a frequency means that there is no such entry.
  for (uint32_t i = 1; i <= 107; ++i) {
    const uint32_t f = getFrequency(i);
    ASSERT_NE(f, 0u) << i;
    // Each centre lies one seventh of a megahertz above a whole megahertz, cut to whole hertz.
    EXPECT_EQ(f % 1000000u, 142857u) << i;
    if (i <= 103) {
      EXPECT_EQ(getChannelNumber(f), i) << i;
    } else {
      // 104 to 107 lie 2 MHz above 64 to 67, whose bands hold their centres; they answer only
      // for the top hertz of those bands, and that answer tunes back to their entry.
      const uint32_t top = getFrequency(i - 40) + 2857142u;
      // For 107: entry 67 is centred on 249142857, its top hertz is 251999999, and that one value
      // answers 107.
      EXPECT_EQ(getChannelNumber(top), i) << i;
      // The centre of 107, 251142857, still falls inside the band of 67, so the round trip from
      // 104 to 107 does not return the same index.
      EXPECT_EQ(getChannelNumber(f), i - 40) << i;
    }
  }
  EXPECT_EQ(getFrequency(0), 0u);
  EXPECT_EQ(getFrequency(108), 0u);
  EXPECT_EQ(getFrequency(107), 251142857u);  // answerable by getChannelNumber, so tunable
}

// An answer of 0xFFFFFFFF means no channel. Index 13 shows an ordinary band: its centre is
// 473142857, it answers from 470000000 to 475999998, the hertz 475999999 belongs to nobody and
// 476000000 is already 14. The ends of the table are tighter: index 1 starts at its centre and 52
// stops at its centre.
TEST(FrequencyTable, BoundaryTable) {
  const struct {
    uint32_t hz, index;
  } cases[] = {
      {93142857u, 1},   {93142856u, 0xFFFFFFFFu}, {92000000u, 0xFFFFFFFFu}, {707142857u, 52},
      {707142858u, 0xFFFFFFFFu}, {708000000u, 0xFFFFFFFFu}, {473142857u, 13}, {470000000u, 13},
      {475999998u, 13}, {475999999u, 0xFFFFFFFFu}, {476000000u, 14}, {232000000u, 64},
      {233999999u, 104}, {251999999u, 107}, {221999999u, 0xFFFFFFFFu}, {222000000u, 63},
      {300000000u, 76}, {195142857u, 8}, {219142857u, 12}, {167142857u, 62}, {159142857u, 61},
      {465142857u, 103},
  };
  for (const auto& c : cases) EXPECT_EQ(getChannelNumber(c.hz), c.index) << c.hz;
  EXPECT_EQ(getFrequency(1), 93142857u);
  EXPECT_EQ(getFrequency(52), 707142857u);
}

TEST(MemoryBlocks, SizesRefusalAndReuse) {
  // The payload of 59 is rounded up to 60 and each block costs 8 bytes more: 1024 x 68 = 69632,
  // plus a fixed 67 that the call with no blocks shows alone.
  EXPECT_EQ(MemoryBlockManager_getMemorySize(59, 1024), 69699u);
  EXPECT_EQ(MemoryBlockManager_getMemorySize(0xFFFFFFFFu, 2), 0u);  // beyond 32 bits: refused
  // 2^20 x 2^13 is 2^33, which would wrap to a small size in 32 bits; 0 reports the refusal
  // instead.
  EXPECT_EQ(MemoryBlockManager_getMemorySize(1u << 20, 1u << 13), 0u);
  EXPECT_EQ(MemoryBlockManager_getMemorySize(4, 0), 67u);

  MemoryResource r;
  ASSERT_EQ(MemoryResource_allocMemory(&r, MemoryBlockManager_getMemorySize(10, 3) - 1), 0);
  EXPECT_EQ(MemoryBlockManager_create(10, 3, r), nullptr);  // one byte too small
  // A refused create leaves the resource with the caller, so it is released here before the
  // variable is filled again.
  MemoryResource_release(r);

  ASSERT_EQ(MemoryResource_allocMemory(&r, MemoryBlockManager_getMemorySize(10, 3)), 0);
  MemoryBlockManager* m = MemoryBlockManager_create(10, 3, r);
  ASSERT_NE(m, nullptr);
  void* a = MemoryBlockManager_allocate(m);
  void* b = MemoryBlockManager_allocate(m);
  void* c = MemoryBlockManager_allocate(m);
  ASSERT_TRUE(a && b && c);
  // Three blocks were asked for, so the fourth allocation gets null rather than more memory.
  EXPECT_EQ(MemoryBlockManager_allocate(m), nullptr);
  EXPECT_GT(a, b);  // the block carved last is handed out first
  EXPECT_GT(b, c);
  // Writing the payloads to their full width would damage the neighbours or the bookkeeping if
  // blocks overlapped, and the calls below would then go wrong.
  std::memset(a, 0xAB, 10);
  std::memset(b, 0xCD, 12);  // the payload is rounded up to 12
  std::memset(c, 0xEF, 12);
  MemoryBlockManager_free(m, b);
  int foreign = 0;
  MemoryBlockManager_free(m, &foreign);  // not a block: nothing happens
  MemoryBlockManager_free(m, b);         // freed twice: nothing happens
  // One block comes back and then none: had the second free been counted, b would be handed out
  // twice.
  EXPECT_EQ(MemoryBlockManager_allocate(m), b);
  EXPECT_EQ(MemoryBlockManager_allocate(m), nullptr);
  MemoryBlockManager_delete(m);  // releases the heap memory with blocks in use
}

// Counts the calls of the release function and also lends its address as the context pointer; set
// it to 0 before each use.
int releases = 0;
// Really frees the memory, so a resource using it must point to a malloc block, and a second call
// for the same block would be a double free.
void count_release(void* context, void* data) {
  ++releases;
  EXPECT_EQ(context, &releases);
  std::free(data);
}

TEST(MemoryBlocks, ReferencesAndAlignment) {
  // 60 + 8 + 67 = 135 bytes; one more is allocated below so that the resource can start at raw + 1
  // and still have its full size.
  const uint32_t size = MemoryBlockManager_getMemorySize(59, 1);
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(size + 1));
  MemoryResource r;
  MemoryResource_set(&r, raw, size + 1, nullptr, nullptr);
  MemoryResource_release(r);  // no release function: nothing
  // A resource starting one byte off: the manager sits at the next multiple of 4.
  MemoryResource_set(&r, raw + 1, size, nullptr, nullptr);
  // The stated size must include the bytes lost to alignment: malloc's result is a multiple of 4,
  // so from raw + 1 three bytes are skipped.
  MemoryBlockManager* m = MemoryBlockManager_create(59, 1, r);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(isAligedAddress(reinterpret_cast<uintptr_t>(m)));
  void* block = MemoryBlockManager_allocate(m);
  ASSERT_NE(block, nullptr);
  // Uses the rounded payload of 60, not 59, to show that the last block ends inside the resource.
  EXPECT_LE(static_cast<uint8_t*>(block) + 60, raw + 1 + size);
  EXPECT_EQ(MemoryBlockManager_allocate(m), nullptr);
  MemoryBlockManager_free(m, block);
  EXPECT_EQ(MemoryBlockManager_allocate(m), block);
  MemoryBlockManager_delete(m);  // no release function: the memory stays ours
  std::free(raw);

  releases = 0;
  void* heap = std::malloc(MemoryBlockManager_getMemorySize(8, 4));
  MemoryResource_set(&r, heap, MemoryBlockManager_getMemorySize(8, 4), count_release, &releases);
  m = MemoryBlockManager_create(8, 4, r);
  ASSERT_NE(m, nullptr);
  // A new manager holds one reference. Adding one makes two, the first release leaves one and the
  // memory stays, and the second release hands the memory to count_release, after which m must not
  // be used.
  MemoryBlockManager_addReference(m);
  MemoryBlockManager_releaseReference(m);
  EXPECT_EQ(releases, 0);
  MemoryBlockManager_releaseReference(m);
  EXPECT_EQ(releases, 1);
}

// Hooks take a row and a cell, write UTF-16 with the high byte first and set the length in bytes,
// not units. A result of 0 means converted.
TEST(SpecialCharacters, Utf16Hooks) {
  uint8_t out[32];
  uint8_t len = 0;
  ASSERT_EQ(Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(94, 30, out, &len), 0);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(out[0], 0x32);
  EXPECT_EQ(out[1], 0x52);
  ASSERT_EQ(Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(85, 1, out, &len), 0);
  EXPECT_EQ(out[0] << 8 | out[1], 0x3402);
  // Not in the compatible table: the library's own conversion answers.
  for (const auto& rc : {std::make_pair(94, 33), std::make_pair(90, 1), std::make_pair(84, 1), std::make_pair(88, 5)}) {
    // Separate buffers and lengths keep one converter's output from passing for the other's.
    uint8_t own[32], own_len = 0, hook[32], hook_len = 0;
    const int32_t a = Arib_Utf16EightUnitCodeConverter_convertSpecial(uint8_t(rc.first), uint8_t(rc.second), own, &own_len);
    const int32_t b = Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(
        uint8_t(rc.first), uint8_t(rc.second), hook, &hook_len);
    // Only success or failure is compared, because the library's own failure code may differ; the
    // hook's must be 1.
    EXPECT_EQ(a == 0, b == 0) << rc.first << "," << rc.second;
    if (a == 0) {
      EXPECT_EQ(own_len, hook_len);
      EXPECT_EQ(std::memcmp(own, hook, own_len), 0);
    } else {
      EXPECT_EQ(b, 1);
    }
  }
  EXPECT_NE(Arib_Utf16EightUnitCodeConverter_convertSpecial(84, 1, out, &len), 0);
  EXPECT_NE(Arib_Utf16EightUnitCodeConverter_convertSpecial(88, 1, out, &len), 0);
  // Cells count from 1 to 94, so 0 and 95 lie just outside the row.
  EXPECT_NE(Arib_Utf16EightUnitCodeConverter_convertSpecial(90, 0, out, &len), 0);
  EXPECT_NE(Arib_Utf16EightUnitCodeConverter_convertSpecial(90, 95, out, &len), 0);
  EXPECT_EQ(Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(84, 1, out, &len), 1);

  // Every character of the table comes out as one unit or a well-formed surrogate pair.
  int pairs = 0, units = 0;
  for (int row = 85; row <= 94; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      // Positions without a character are skipped, which is why the totals are checked after the
      // loops.
      if (Arib_Utf16EightUnitCodeConverter_convertSpecial(uint8_t(row), uint8_t(cell), out, &len) != 0) continue;
      if (len == 4) {
        ++pairs;
        // A mask of 0xFC keeps the six bits that mark a surrogate: 0xD8 to 0xDB open a pair, 0xDC
        // to 0xDF close it.
        EXPECT_EQ(out[0] & 0xFC, 0xD8);
        EXPECT_EQ(out[2] & 0xFC, 0xDC);
      } else {
        ASSERT_EQ(len, 2);
        // Here 0xF8 covers both halves at once, so a lone surrogate from 0xD800 to 0xDFFF fails.
        EXPECT_NE(out[0] & 0xF8, 0xD8);
        ++units;
      }
    }
  }
  // Without these two the loops would also pass on an empty table.
  EXPECT_GT(units, 100);
  EXPECT_GT(pairs, 0);  // the table's characters above U+FFFF are kept
}

// Two rows share one first byte, from 0xF0 for 85 and 86 to 0xF4 for 93 and 94. The odd row's
// second bytes start at 0x40 and skip 0x7F, so cell 63 gives 0x7E and cell 64 gives 0x80; the even
// row's run from 0x9F to 0xFC.
TEST(SpecialCharacters, ShiftJisHook) {
  const struct {
    int row, cell;
    uint8_t first, second;
  } cases[] = {{85, 1, 0xF0, 0x40}, {85, 63, 0xF0, 0x7E}, {85, 64, 0xF0, 0x80}, {85, 94, 0xF0, 0x9E},
               {86, 1, 0xF0, 0x9F}, {86, 94, 0xF0, 0xFC}, {90, 1, 0xF2, 0x9F}, {94, 94, 0xF4, 0xFC}};
  for (const auto& c : cases) {
    uint8_t out[2] = {}, len = 0;
    ASSERT_EQ(RariVazad_SjisEightUnitCodeConverter_convertSpecial(uint8_t(c.row), uint8_t(c.cell), out, &len), 0);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(out[0], c.first) << c.row << "," << c.cell;
    EXPECT_EQ(out[1], c.second) << c.row << "," << c.cell;
  }
  uint8_t out[2], len = 0;
  EXPECT_EQ(RariVazad_SjisEightUnitCodeConverter_convertSpecial(95, 1, out, &len), 1);
  EXPECT_EQ(len, 2);  // set also when declining
  // Cleared so that the next check sees a fresh write and not the 2 left by the call before.
  len = 0;
  EXPECT_EQ(RariVazad_SjisEightUnitCodeConverter_convertSpecial(85, 0, out, &len), 1);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(RariVazad_SjisEightUnitCodeConverter_convertSpecial(85, 1, nullptr, &len), 1);
}

}  // namespace
