// Disc titles as 8-unit code: the encoder's escapes and sizes, its cut at a limit, both
// external-character tables, titles read back by libaribb24, and titles decoded back through
// the receiver library's Shift-JIS decoders (stringWith8UnitCode, stringWith8UnitCodeSJIS).
#include "disc-writer/app/util/eight_unit_code.h"

#include <gtest/gtest.h>

extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const std::string& text, int limit = 0) {
  const auto out = tolva::eightUnitCode(text, limit);
  EXPECT_TRUE(out.has_value()) << text;
  return out.value_or(Bytes{});
}

std::string aribb24Decode(const Bytes& bytes) {
  arib_instance_t* inst = arib_instance_new(nullptr);
  arib_decoder_t* dec = arib_get_decoder(inst);
  char out[4096] = {};
  arib_initialize_decoder(dec);
  const size_t n = arib_decode_buffer(dec, bytes.data(), bytes.size(), out, sizeof out - 1);
  arib_finalize_decoder(dec);
  arib_instance_destroy(inst);
  return std::string(out, n);
}

TEST(EightUnitCode, EscapesAndSizes) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"ABC", {0x0E, 0x89, 0x41, 0x42, 0x43}},  // G1 holds the alphanumerics: LS1 and MSZ once
      {"漢", {0x34, 0x41}},                     // G0 = Kanji in GL at NSZ from the start
      {"あ", {0xA2}},                           // G2 = hiragana in GR
      {"ア", {0x1B, 0x7C, 0xA2}},               // katakana: LS3R
      {"¥", {0x0E, 0x5C}},                      // "\" of the alphanumeric set, NSZ
      {"a\r\nb", {0x0E, 0x89, 0x61, 0x8A, 0x0D, 0x89, 0x62}},
      {"ｶﾞﾊﾟｳﾞ", {0x25, 0x2C, 0x25, 0x51, 0x25, 0x74}},  // marks merged into the kana
      {"\xEE\x88\x8B", {0x1B, 0x24, 0x2B, 0x3B, 0x1D, 0x7A, 0x56}},  // row 90 cell 54 of the user area
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.text), c.bytes) << c.text;
  // Without the special converter the external character is no JIS character: dropped.
  EXPECT_EQ(tolva::eightUnitCodeIgnoringSpecialCode("\xEE\x88\x8B", 0), Bytes{});
}

TEST(EightUnitCode, PositiveLimitCutsOnAWholeCharacter) {
  // "A" takes 3 bytes; "漢" then needs LS0, NSZ and its two bytes: 7 does not fit below 5.
  EXPECT_EQ(encode("A漢", 5), (Bytes{0x0E, 0x89, 0x41}));
  EXPECT_EQ(encode("漢字漢字", 6).size(), 4u);
  EXPECT_EQ(encode("漢字漢字", 9).size(), 8u);
  // A negative limit gives nothing once 2 × length + 32 is too small; 0 grows until it fits.
  const std::string many(200, 'A');
  EXPECT_EQ(encode(many, 0).size(), 202u);
}

TEST(EightUnitCode, EncodeDirectionTableRowByRow) {
  struct Range {
    uint8_t lead, first, last;
    int row;
  };
  const std::vector<Range> accepted = {
      {0xF0, 0x40, 0x7E, 85}, {0xF0, 0x80, 0x9E, 85}, {0xF0, 0x9F, 0xC9, 86}, {0xF2, 0x9F, 0xA9, 90},
      {0xF2, 0xAE, 0xAF, 90}, {0xF2, 0xB2, 0xC6, 90}, {0xF2, 0xCB, 0xF2, 90}, {0xF3, 0x40, 0x70, 91},
      {0xF3, 0x9F, 0xF9, 92}, {0xF4, 0x40, 0x6C, 93}, {0xF4, 0x6F, 0x7E, 93}, {0xF4, 0x80, 0x9B, 93},
      {0xF4, 0x9F, 0xFB, 94},
  };
  int mapped = 0;
  for (int lead = 0xF0; lead <= 0xF4; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const uint8_t pair[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      int expected_row = 0;
      for (const Range& r : accepted)
        if (r.lead == lead && trail >= r.first && trail <= r.last) expected_row = r.row;
      int row = 0, cell = 0;
      const int result = RariVazad_SjisEightUnitCodeEncoder_convertSpecial(pair, 2, &row, &cell);
      SCOPED_TRACE(testing::Message() << std::hex << lead << " " << trail);
      if (expected_row == 0) {
        EXPECT_EQ(result, 1);
        continue;
      }
      ASSERT_EQ(result, 0);
      EXPECT_EQ(row, expected_row);
      ++mapped;
      // The decode direction of the receiver library's converter gives the pair back.
      const int back_lead = 0xF0 + (row - 85) / 2;
      const int back_trail = row % 2 == 1 ? cell + 0x3F + (cell + 0x3F >= 0x7F ? 1 : 0) : cell + 0x9E;
      EXPECT_EQ(back_lead, lead);
      EXPECT_EQ(back_trail, trail);
      EXPECT_GE(cell, 1);
      EXPECT_LE(cell, 94);
    }
  }
  EXPECT_EQ(mapped, 94 + 43 + 11 + 2 + 21 + 40 + 49 + 91 + 45 + 16 + 28 + 93);
  int row = 0, cell = 0;
  const uint8_t pair[2] = {0xF0, 0x40};
  EXPECT_EQ(RariVazad_SjisEightUnitCodeEncoder_convertSpecial(pair, 1, &row, &cell), 1);
}

TEST(EightUnitCode, DecodeDirectionTable) {
  struct Case {
    int row, cell;
    int result;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {90, 54, 0, "[字]"}, {90, 48, 0, "[HD]"}, {90, 83, 0, "（秘）"}, {90, 84, 0, "他"}, {90, 64, 0, "■"},
      {94, 65, 0, "(1)"},  {94, 73, 0, "(9)"},  {90, 1, 0, ""},        {85, 1, 0, ""},   {93, 94, 0, ""},
      {94, 74, 0, ""},     {87, 1, 1, ""},      {90, 0, 1, ""},        {90, 95, 1, ""},  {84, 10, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "/" << c.cell);
    uint8_t out[16];
    int count = -1;
    EXPECT_EQ(ReZed_SjisEightUnitCodeConverter_convertSpecial(c.row, c.cell, out, &count), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(count)), tolva::utf8ToSjisLossy(c.utf8));
  }
}

// libaribb24 shows the alphanumeric set and spaces full-width.
std::string fullWidth(const std::string& ascii) {
  std::string out;
  for (unsigned char c : ascii) {
    const unsigned u = c == ' ' ? 0x3000 : 0xFF00 + (c - 0x20);
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

TEST(EightUnitCode, TitlesReadBackByLibaribb24) {
  struct Case {
    std::string title, expected;
  };
  const std::vector<Case> cases = {
      {"ニュースウオッチ", "ニュースウオッチ"},
      {"日本の歴史　第三回", "日本の歴史　第三回"},
      {"ひらがなとカタカナ", "ひらがなとカタカナ"},
      {"２０２６年 12月", "２０２６年" + fullWidth(" 12") + "月"},
      {"ｶﾞｯｺｳﾉ ﾊﾟﾝ", "ガッコウノ" + fullWidth(" ") + "パン"},
      // libaribb24 writes nothing for the line break (APR), so the lines run together.
      {"一行目\n二行目", "一行目二行目"},
  };
  for (const Case& c : cases) EXPECT_EQ(aribb24Decode(encode(c.title)), c.expected) << c.title;
  // An external character of row 90 reads back as libaribb24's form of that symbol.
  const std::string ji = aribb24Decode(encode("\xEE\x88\x8B"));
  EXPECT_FALSE(ji.empty());
  EXPECT_EQ(ji, aribb24Decode({0x1B, 0x24, 0x2B, 0x3B, 0x1D, 0x7A, 0x56}));
}

// What a DVD-VR program title reads back as: the title encoded (as a move does, 64 bytes) and
// decoded with the readable texts of the external characters.
TEST(EightUnitCode, TitlesDecodedBackAsProgramTitles) {
  struct Case {
    std::string title, expected;
  };
  const std::vector<Case> cases = {
      {"ニュースウオッチ", "ニュースウオッチ"},
      {"日本の歴史　第三回", "日本の歴史　第三回"},
      // Letters and digits at middle size come back as ASCII; the space, encoded as the
      // ideographic space at middle size, comes back as the decoder gives that: full-width.
      {"ABC 123", "ABC　123"},
      {"２０２６年", "２０２６年"},           // full-width digits stay full-width (normal size)
      {"ｶﾞｯｺｳﾉ ﾊﾟﾝ", "ガッコウノ　パン"},    // half-width kana with their marks: full-width
      {"¥100", "￥100"},                     // "¥" is the alphanumeric "\" at normal size
      {"一行目\n二行目", "一行目\r\n二行目"},
      {"\xEE\x88\x8B天気", "[字]天気"},      // row 90 cell 54 of the caption font
      {"\xEE\x87\x92X", "X"},                // row 90 cell 1: no text, dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const auto back = tolva::stringWith8UnitCodeSJIS(encode(c.title, 64));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.expected);
  }
  // The Part's bytes: row 90 cell 54 of the additional symbols, and cell 1.
  EXPECT_EQ(tolva::stringWith8UnitCodeSJIS(Bytes{0x1B, 0x24, 0x2B, 0x3B, 0x1D, 0x7A, 0x56}), "[字]");
  EXPECT_EQ(tolva::stringWith8UnitCodeSJIS(Bytes{0x1B, 0x24, 0x2B, 0x3B, 0x1D, 0x7A, 0x21}), "");
}

TEST(EightUnitCode, ExternalCharactersKeptAsTheCaptionFontsCodes) {
  // The first decoder gives the user-area character back, which encodes to the same bytes.
  const Bytes bytes = encode("\xEE\x88\x8B" "ニュース");
  const auto back = tolva::stringWith8UnitCode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "\xEE\x88\x8B" "ニュース");
  EXPECT_EQ(encode(*back), bytes);
  EXPECT_EQ(tolva::stringWith8UnitCode(bytes.data(), static_cast<int>(bytes.size())), back);
}

TEST(EightUnitCode, NoDataGivesNoText) {
  const uint8_t one = 0x41;
  EXPECT_EQ(tolva::stringWith8UnitCode(Bytes{}), std::nullopt);
  EXPECT_EQ(tolva::stringWith8UnitCodeSJIS(Bytes{}), std::nullopt);
  EXPECT_EQ(tolva::stringWith8UnitCode(nullptr, 4), std::nullopt);
  EXPECT_EQ(tolva::stringWith8UnitCodeSJIS(&one, 0), std::nullopt);
  EXPECT_EQ(tolva::stringWith8UnitCodeSJIS(&one, -1), std::nullopt);
  // Bytes the parser cannot read (a lone ESC) still decode what was read: a warning only.
  EXPECT_EQ(tolva::stringWith8UnitCodeSJIS(Bytes{0x0E, 0x89, 0x41, 0x1B}), "A");
}

// The two shared decoders from two threads at once: each call sees only its own text.
TEST(EightUnitCode, SharedDecodersFromTwoThreads) {
  const Bytes first = encode("\xEE\x88\x8B" "ひらがな");
  const Bytes second = encode("カタカナ42");
  auto work = [&](int* wrong) {
    for (int i = 0; i < 200; ++i) {
      if (tolva::stringWith8UnitCodeSJIS(first) != "[字]ひらがな") ++*wrong;
      if (tolva::stringWith8UnitCode(second) != "カタカナ42") ++*wrong;
    }
  };
  int wrong_a = 0, wrong_b = 0;
  std::thread a(work, &wrong_a), b(work, &wrong_b);
  a.join();
  b.join();
  EXPECT_EQ(wrong_a + wrong_b, 0);
}

}  // namespace
