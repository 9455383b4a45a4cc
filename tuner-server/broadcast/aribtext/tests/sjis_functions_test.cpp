// Shift-JIS string functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/broadcast/sjis_string.h"

namespace {

TEST(SjisString, InitialiseCutsAt128BytesAndDropsCutLeadByte) {
  char buf[256];
  std::memset(buf, 'a', 200);
  buf[200] = '\0';
  SjisString s;
  EXPECT_EQ(Sjis_Initialize(&s, buf, 200), 128);
  EXPECT_EQ(buf[128], '\0');
  EXPECT_EQ(Sjis_Size(&s), 128);

  std::memset(buf, 'a', 127);
  buf[127] = '\x82';
  buf[128] = '\xA0';
  buf[129] = '\0';
  EXPECT_EQ(Sjis_Initialize(&s, buf, 129), 127);
  EXPECT_EQ(Sjis_Size(&s), 127);
  EXPECT_EQ(buf[127], '\0');

  EXPECT_EQ(Sjis_Initialize(&s, buf, 0), 0);
  EXPECT_EQ(Sjis_Empty(&s), 1);
  EXPECT_EQ(s.offsets[0], 0);
}

TEST(SjisString, AtFindAndReplace) {
  char buf[16] = "a\x88\x9F" "b";
  SjisString s;
  Sjis_Initialize(&s, buf, 4);
  EXPECT_EQ(Sjis_Size(&s), 3);
  EXPECT_EQ(Sjis_Empty(&s), 0);
  char c[3];
  EXPECT_EQ(Sjis_At(&s, 1, c), 0x9F);
  EXPECT_STREQ(c, "\x88\x9F");
  EXPECT_EQ(Sjis_At(&s, 2, c), 0);
  EXPECT_STREQ(c, "b");
  EXPECT_EQ(Sjis_At(&s, 3, c), 0);
  EXPECT_STREQ(c, "");
  // Searching for the second byte alone lands inside the two-byte character.
  EXPECT_EQ(Sjis_Find(&s, "\x9F", 0), -1);
  EXPECT_EQ(Sjis_Find(&s, "b", 0), 2);
  EXPECT_EQ(Sjis_Find(&s, "a", 1), -1);
  EXPECT_EQ(Sjis_Find(&s, "\x88\x9F", 1), 1);
  EXPECT_EQ(Sjis_Find(&s, "a", 9), -1);

  // Two bytes by one: later characters keep their indexes, the text shrinks by a byte.
  Sjis_ReplaceAt(&s, 1, "x");
  EXPECT_STREQ(buf, "axb");
  EXPECT_EQ(Sjis_Size(&s), 3);
  EXPECT_EQ(Sjis_At(&s, 2, c), 0);
  EXPECT_STREQ(c, "b");
  EXPECT_EQ(s.offsets[3], 3);
  // Same size, too long, two bytes for one: copied, ignored, ignored.
  Sjis_ReplaceAt(&s, 0, "y");
  Sjis_ReplaceAt(&s, 0, "abc");
  Sjis_ReplaceAt(&s, 0, "\x82\xA0");
  EXPECT_STREQ(buf, "yxb");
  // Empty: erased.
  Sjis_ReplaceAt(&s, 1, "");
  EXPECT_STREQ(buf, "yb");
  EXPECT_EQ(Sjis_Size(&s), 2);
}

TEST(SjisString, EraseAndSubstr) {
  char buf[32] = "\x82\xA0\x82\xA2x\x82\xA4yz";
  SjisString s;
  Sjis_Initialize(&s, buf, static_cast<int>(std::strlen(buf)));
  ASSERT_EQ(Sjis_Size(&s), 6);
  char part[16];
  SjisString t;
  EXPECT_EQ(Sjis_Substr(&s, 1, 3, &t, part, sizeof part), 5);
  EXPECT_STREQ(part, "\x82\xA2x\x82\xA4");
  EXPECT_EQ(Sjis_Size(&t), 3);
  // Truncated on a character boundary when the buffer is small.
  EXPECT_EQ(Sjis_Substr(&s, 0, 6, nullptr, part, 4), 2);
  EXPECT_STREQ(part, "\x82\xA0");
  EXPECT_EQ(Sjis_Substr(&s, 4, 10, nullptr, part, sizeof part), 2);
  EXPECT_STREQ(part, "yz");

  EXPECT_EQ(Sjis_Erase(&s, 1, 2), 2);
  EXPECT_STREQ(buf, "\x82\xA0\x82\xA4yz");
  EXPECT_EQ(Sjis_Size(&s), 4);
  EXPECT_EQ(Sjis_Find(&s, "y", 0), 2);
  EXPECT_EQ(Sjis_Erase(&s, 0, Sjis_Size(&s)), 4);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Sjis_Size(&s), 0);
  EXPECT_EQ(Sjis_Erase(&s, 0, 1), 0);
}

}  // namespace
