// The byte container: its four modes, empty appends and a refused allocation.
#include <gtest/gtest.h>

#include <cstring>

#include "disc-writer/move/partial-ts/ume_utility.h"

namespace PARTS {
namespace {

// Each table row runs one CheckAndCopyData call on a fresh container, optionally filled
// beforehand, and checks capacity, length and bytes. The second test makes allocations fail
// through CUMEUtility's static switch and checks the error code and the emptied container.
struct ModeCase {
  const char* name;
  uint32_t initial;  // bytes put in first with a replace (0: a container without a buffer)
  uint8_t mode;
  uint32_t n;
  uint32_t capacity, length;
  const char* content;  // the first `length` bytes after the call
};

TEST(ByteContainer, ModesGrowAndCopyAsDescribed) {
  // Lower case here and upper case for the initial fill show where each byte came from: "ABCab" is
  // three kept bytes plus two appended. A row may use at most 8 for n and 4 for initial, the sizes
  // of the two arrays.
  const uint8_t src[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const ModeCase cases[] = {
      {"create allocates exactly n", 0, CUMEUtility::kCreate, 5, 5, 0, ""},
      {"replace on empty", 0, CUMEUtility::kReplace, 3, 3, 3, "abc"},
      {"append on empty is allocate + append", 0, CUMEUtility::kAppend, 4, 4, 4, "abcd"},
      {"append grows to exactly length + n", 3, CUMEUtility::kAppend, 2, 5, 5, "ABCab"},
      {"replace larger than capacity loses content", 2, CUMEUtility::kReplace, 6, 6, 6, "abcdef"},
      {"replace smaller keeps capacity", 4, CUMEUtility::kReplace, 2, 4, 2, "ab"},
      {"reserve grows and keeps length", 2, CUMEUtility::kReserve, 8, 8, 2, ""},
      {"append of 0 changes nothing", 3, CUMEUtility::kAppend, 0, 3, 3, "ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _dataCONTAINTER box;
    if (c.initial) {
      const uint8_t upper[] = {'A', 'B', 'C', 'D'};
      ASSERT_EQ(CUMEUtility::CheckAndCopyData(&box, c.initial, upper, CUMEUtility::kReplace), 0);
    }
    ASSERT_EQ(CUMEUtility::CheckAndCopyData(&box, c.n, src, c.mode), 0);
    EXPECT_EQ(box.capacity, c.capacity);
    EXPECT_EQ(box.length, c.length);
    ASSERT_NE(box.data, nullptr);
    EXPECT_EQ(0, std::memcmp(box.data, c.content, std::strlen(c.content)));
    // An empty content string compares nothing above, so reserve is checked here: the whole buffer
    // must be zero, including the two bytes that held "AB", although length stays 2.
    if (c.mode == CUMEUtility::kReserve)
      for (uint32_t i = 0; i < box.capacity; ++i) EXPECT_EQ(box.data[i], 0) << i;
  }
}

TEST(ByteContainer, RefusedAllocationLeavesNoBuffer) {
  _dataCONTAINTER box;
  const uint8_t src[16] = {1};
  ASSERT_EQ(CUMEUtility::CheckAndCopyData(&box, 4, src, CUMEUtility::kAppend), 0);
  CUMEUtility::FailAllocationsAfter(0);
  // The container already holds 4 bytes, so this append has to grow it; the failure must also give
  // up the old buffer and reset both sizes.
  EXPECT_EQ(CUMEUtility::CheckAndCopyData(&box, 16, src, CUMEUtility::kAppend), -20000);
  // The switch is static and outlives the container, so it is set back at once. EXPECT rather than
  // ASSERT above lets a failed check still reach this line.
  CUMEUtility::FailAllocationsAfter(-1);
  EXPECT_EQ(box.data, nullptr);
  EXPECT_EQ(box.capacity, 0u);
  EXPECT_EQ(box.length, 0u);
  int32_t error = 0;
  CUMEUtility::FailAllocationsAfter(0);
  EXPECT_EQ(CUMEUtility::MallocMem(nullptr, 8, &error), nullptr);
  CUMEUtility::FailAllocationsAfter(-1);
  EXPECT_EQ(error, -20000);
  CUMEUtility::DestroyBufManager(nullptr);  // ignored
}

}  // namespace
}  // namespace PARTS
