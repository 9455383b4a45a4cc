#include "platform/broadcast/aribtext_convert.h"
#include "platform/broadcast/aribtext_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace aribtext = quarn::broadcast::aribtext;

TEST(BroadcastAribText, CodeSetCharactersToShiftJis) {
  struct Case {
    uint16_t (*convert)(uint8_t);
    uint8_t code;
    uint16_t sjis;
  };
  const Case cases[] = {
      {aribtext::hiragana_to_sjis, 0x21, 0x829F},  // small a
      {aribtext::hiragana_to_sjis, 0x73, 0x82F1},  // n, the last one
      {aribtext::hiragana_to_sjis, 0x74, 0x8140},  // no character: the space
      {aribtext::hiragana_to_sjis, 0x7E, 0x8145},  // middle dot
      {aribtext::katakana_to_sjis, 0x21, 0x8340},
      {aribtext::katakana_to_sjis, 0x60, 0x8380},  // Shift-JIS skips trail byte 0x7F
      {aribtext::katakana_to_sjis, 0x77, 0x8152},
      {aribtext::alnum_to_sjis, 0x41, 0x8260},
      {aribtext::alnum_to_sjis, 0x61, 0x8281},
      {aribtext::alnum_to_sjis, 0x5C, 0x818F},  // yen sign
      {aribtext::hiragana_to_sjis, 0x7F, 0},  // outside the set
  };
  for (const Case& c : cases) EXPECT_EQ(c.convert(c.code), c.sjis) << std::hex << int(c.code);
  EXPECT_EQ(aribtext::jis_kana_to_sjis(0x21), 0xA1);
  EXPECT_EQ(aribtext::jis_kana_to_sjis(0x60), 0x20);
  uint8_t out[2] = {};
  size_t written = 0;
  ASSERT_EQ(aribtext::kanji_to_sjis(0x30, 0x21, out, &written), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(out[0] << 8 | out[1], 0x889F);
  EXPECT_EQ(aribtext::kanji_to_sjis(0x7F, 0x21, out, &written), 1);
  EXPECT_TRUE(aribtext::is_non_spacing_sjis(0x814C));
  EXPECT_FALSE(aribtext::is_non_spacing_sjis(0x8140));
}

TEST(BroadcastAribText, EightUnitTextToUtf8AndShiftJisToUtf16) {
  // G0 kanji, GR on G2 hiragana: "亜あ", then a line break.
  const uint8_t text[] = {0x30, 0x21, 0xA2, 0x0D};
  char out[16];
  const int n = aribtext::to_utf8(out, sizeof out, text, sizeof text);
  EXPECT_EQ(std::string(out, n), "\xE4\xBA\x9C\xE3\x81\x82\r\n");
  EXPECT_EQ(aribtext::to_utf8(nullptr, 0, text, sizeof text), n);  // counting only
  EXPECT_EQ(aribtext::to_utf8(out, 4, text, sizeof text), 3);  // whole characters with the NUL
  EXPECT_EQ(aribtext::to_utf8(out, sizeof out, nullptr, 1), -1);

  const uint8_t sjis[] = {0x88, 0x9F, 'A', 0x00, 'B'};
  uint16_t units[4] = {};
  size_t count = 0;
  ASSERT_EQ(aribtext::sjis_to_utf16(sjis, sizeof sjis, units, sizeof units, &count), 0);
  ASSERT_EQ(count, 2u);  // stops at the NUL
  EXPECT_EQ(units[0], 0x4E9C);
  EXPECT_EQ(units[1], u'A');
  EXPECT_EQ(aribtext::sjis_to_utf16(nullptr, 1, units, sizeof units, &count), 1);
}

TEST(BroadcastAribText, AdditionalSymbolsOfTheSharedTable) {
  EXPECT_EQ(aribtext::symbol_unicode(87, 1), 0u);  // rows 87 to 89 carry nothing
  EXPECT_EQ(aribtext::symbol_unicode(90, 0), 0u);
  EXPECT_NE(aribtext::symbol_unicode(90, 1), 0u);
  // A text entry's private value of a symbol comes back as the symbol's character.
  const uint16_t entry = aribtext::kEntrySymbolFirst + (90 - 85) * 94;
  EXPECT_EQ(aribtext::entry_symbol_unicode(entry), aribtext::symbol_unicode(90, 1));
  EXPECT_EQ(aribtext::entry_symbol_unicode(0x3042), 0x3042u);
}
