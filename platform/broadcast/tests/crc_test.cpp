#include "platform/broadcast/crc.h"

#include <gtest/gtest.h>

#include <cstring>

using quarn::broadcast::crc16_xmodem;
using quarn::broadcast::crc32_mpeg2;

TEST(BroadcastCrc, CheckValuesOfTheCatalogue) {
  const char* check = "123456789";
  EXPECT_EQ(crc32_mpeg2(check, 9), 0x0376E6E7u);
  EXPECT_EQ(crc16_xmodem(check, 9), 0x31C3u);
}

TEST(BroadcastCrc, EmptyAndNullGiveTheSeed) {
  EXPECT_EQ(crc32_mpeg2(nullptr, 5), 0xFFFFFFFFu);
  EXPECT_EQ(crc32_mpeg2("x", 0), 0xFFFFFFFFu);
  EXPECT_EQ(crc16_xmodem(nullptr, 5), 0u);
}

TEST(BroadcastCrc, PiecesContinueAndASealedSectionGivesZero) {
  const uint8_t pat[] = {0x00, 0xB0, 0x0D, 0x7F, 0xE1, 0xC1, 0x00, 0x00, 0x04, 0x00, 0xE1, 0xF0};
  uint8_t sealed[sizeof pat + 4];
  std::memcpy(sealed, pat, sizeof pat);
  const uint32_t c = crc32_mpeg2(pat, sizeof pat);
  sealed[12] = uint8_t(c >> 24); sealed[13] = uint8_t(c >> 16);
  sealed[14] = uint8_t(c >> 8);  sealed[15] = uint8_t(c);
  EXPECT_EQ(crc32_mpeg2(sealed, sizeof sealed), 0u);
  EXPECT_EQ(crc32_mpeg2(pat + 5, sizeof pat - 5, crc32_mpeg2(pat, 5)), c);
  EXPECT_EQ(crc16_xmodem("6789", 4, crc16_xmodem("12345", 5)), 0x31C3u);
}
