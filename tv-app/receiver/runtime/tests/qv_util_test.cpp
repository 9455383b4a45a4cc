// The small string, bit, buffer and file helpers, and the video start-code record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/testing/testing.h"
#include "tv-app/receiver/runtime/qv_util.h"

namespace {

TEST(QvUtil, StringsAndBits) {
  const char hay[] = "abcdef";
  // The last argument bounds the text searched, so a match must end within it: "def" starts at 3
  // and needs a length of 6.
  EXPECT_EQ(memstr(hay, "abc", 3), hay);  // length equal to the needle: found at 0
  EXPECT_EQ(memstr(hay, "abc", 2), nullptr);
  EXPECT_EQ(memstr(hay, "def", 6), hay + 3);
  EXPECT_EQ(memstr(hay, "def", 5), nullptr);
  EXPECT_EQ(memstr(hay, "", 0), hay);

  char text[32] = "a-b-c";
  EXPECT_STREQ(StrReplace(text, "-", "--"), "a--b--c");  // scans on after the inserted text
  EXPECT_STREQ(StrReplace(text, "--", "+"), "a+b+c");
  // An empty search text changes nothing.
  EXPECT_STREQ(StrReplace(text, "", "x"), "a+b+c");
  char moved[16] = "xyz";
  // Shifts in place, so the buffer must have room for the text, its end and the shift: 3 + 1 + 2
  // bytes here.
  EXPECT_STREQ(StrShift(moved, 2), "xyz");
  EXPECT_STREQ(moved + 2, "xyz");

  char small[4];
  // The size includes the terminating zero, leaving three characters of four bytes.
  util_copyStringWithTruncation(small, "abcdef", sizeof small);
  EXPECT_STREQ(small, "abc");
  util_copyStringWithTruncation(small, "", sizeof small);
  EXPECT_STREQ(small, "");

  EXPECT_EQ(util_getBit(0x80000001u, 31), 1u);
  EXPECT_EQ(util_getBit(0x80000001u, 1), 0u);
  // Bit numbers start at the lowest bit; one past the top reads as 0.
  EXPECT_EQ(util_getBit(0xFFFFFFFFu, 32), 0u);
  uint8_t byte = 0xF0;
  EXPECT_EQ(util_setBit(&byte, 0, 1), 0);
  EXPECT_EQ(util_setBit(&byte, 7, 0), 0);
  // 0xF0 with bit 0 set is 0xF1, and clearing bit 7 leaves 0x71.
  EXPECT_EQ(byte, 0x71);
  EXPECT_EQ(util_setBit(&byte, 8, 1), -1);

  const uint8_t data[] = {1, 2, 3};
  const uint8_t* cursor = data;
  uint32_t remaining = 3;
  EXPECT_EQ(util_skipBuffer(&cursor, &remaining, 3), 0);
  EXPECT_EQ(remaining, 0u);
  // Skipping exactly to the end is allowed, one byte beyond is not.
  EXPECT_EQ(util_skipBuffer(&cursor, &remaining, 1), -1);
}

TEST(QvUtil, FilesAndTheErrorStream) {
  const std::string dir = quarn::testing::home();
  const std::string path = dir + "/data.bin";
  const uint8_t bytes[] = {9, 8, 7, 6, 5};
  ASSERT_EQ(util_writeToFile(path.c_str(), bytes, sizeof bytes), 0);
  EXPECT_EQ(util_writeToFile((dir + "/missing/x").c_str(), bytes, sizeof bytes), -1);
  uint8_t buffer[8] = {};
  EXPECT_EQ(util_readFromFile(buffer, sizeof buffer, path.c_str()), 5);
  EXPECT_EQ(std::memcmp(buffer, bytes, 5), 0);
  ::testing::internal::CaptureStdout();
  // A file larger than the buffer is not read in part: the answer is 0 and the reason goes to
  // standard output.
  EXPECT_EQ(util_readFromFile(buffer, 4, path.c_str()), 0);
  EXPECT_EQ(util_readFromFile(nullptr, 4, path.c_str()), 0);
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("buf length is not enough (buf length 4, data size 5)!\n"), std::string::npos) << said;
  EXPECT_NE(said.find("buf is NULL!"), std::string::npos);

  ::testing::internal::CaptureStderr();
  // 2^40 needs more than 32 bits, so reading %I64d as a narrower number would show.
  printf_stderr("%I64d|%s\n", static_cast<long long>(1) << 40, "x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "1099511627776|x\n");
}

}  // namespace
