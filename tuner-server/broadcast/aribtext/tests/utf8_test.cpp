// 8-unit code to UTF-8, and Shift-JIS to UTF-16.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/broadcast/aribtext/sjis_unicode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the 8-unit and Shift-JIS converters with short byte strings and compares whole results.
// The table cases go through to_utf8 and sjis_to_utf16, which put guard values past the stated
// capacity, call the converter, and fail the test if a guard changed or the reported length does
// not fit. Each case is a conversion of its own and starts from the initial state. Argument
// errors, counting without a buffer and single entries are checked by direct calls.
std::string to_utf8(const Bytes& in, int capacity = 512) {
  std::vector<char> out(static_cast<size_t>(capacity) + 8, 'X');
  const int n = EightUnitCodeToUTF8(out.data(), capacity, in.data(), static_cast<int>(in.size()));
  EXPECT_GE(n, 0);
  EXPECT_LT(n, capacity);
  EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  for (size_t k = static_cast<size_t>(capacity); k < out.size(); ++k) EXPECT_EQ(out[k], 'X');
  return std::string(out.data(), static_cast<size_t>(n));
}

// No state carries over between cases, so the plain ones show the starting set-up: 0x30 0x21
// without a shift is a kanji, 0xA2 is hiragana, and 0x0E brings in alphanumerics. Size matters
// too: 0x41 after 0x0E gives a full-width letter, but an ASCII one with 0x89 in front.
TEST(EightUnitToUtf8, ControlsAndCharacterSets) {
  struct Case {
    const char* what;
    Bytes in;
    const char* utf8;
  } cases[] = {
      {"hiragana in GR", {0xA4, 0xA2}, "いあ"},
      {"kanji in GL", {0x30, 0x21}, "亜"},
      {"JIS X 0213 plane-1 addition", {0x4F, 0x7E}, "\xE5\x90\x9E"},  // 47-94
      {"kanji cell without a BMP character", {0x24, 0x77}, "・"},     // 4-87 is a sequence
      {"alphanumeric normal size", {0x0E, 0x41, 0x61, 0x30, 0x21, 0x5C, 0x7E}, "Ａａ０！￥￣"},
      {"alphanumeric middle size", {0x89, 0x0E, 0x41, 0x61, 0x30, 0x21, 0x5C, 0x7E}, "Aa0!¥‾"},
      {"alphanumeric small size", {0x88, 0x0E, 0x41, 0x21}, "A！"},
      {"kanji digits and letters in middle size", {0x89, 0x23, 0x30, 0x23, 0x41, 0x23, 0x61}, "0Aa"},
      {"kanji row 1 in middle size", {0x89, 0x21, 0x23, 0x21, 0x2A, 0x21, 0x4A, 0x21, 0x6F}, "｡!(¥"},
      {"kanji row 1 in normal size", {0x21, 0x23, 0x21, 0x2A}, "。！"},
      {"combining marks in every size", {0x21, 0x2D, 0x89, 0x21, 0x2D, 0x22, 0x7E},
       "\xCC\x81\xCC\x81\xE2\x83\x9D"},
      {"hiragana specials", {0xF7, 0xF8, 0xF9, 0xFE}, "ゝゞー・"},
      {"katakana by LS3R", {0x1B, 0x7C, 0xA2, 0xF7, 0xFA}, "アヽ。"},
      {"JIS X 0201 katakana", {0x1B, 0x28, 0x49, 0x31, 0x21, 0x60}, "ｱ｡ "},
      {"space in normal and middle size", {0x20, 0x89, 0x20}, "\xE3\x80\x80 "},
      {"line break", {0xA2, 0x0D, 0xA4}, "あ\r\nい"},
      {"single shifts", {0x19, 0x22, 0x1D, 0x22, 0xA2}, "あアあ"},
      {"LS1 and LS0", {0x0E, 0x41, 0x0F, 0x30, 0x21}, "Ａ亜"},
      {"LS2 and LS3", {0x1B, 0x6E, 0x22, 0x1B, 0x6F, 0x22}, "あア"},
      {"LS1R and LS2R", {0x1B, 0x7E, 0xC1, 0x1B, 0x7D, 0xA2}, "Ａあ"},
      {"designation into G1 by ESC )", {0x1B, 0x29, 0x31, 0x0E, 0x22}, "ア"},
      {"two-byte designation into G1", {0x1B, 0x24, 0x29, 0x42, 0x0E, 0x30, 0x21}, "亜"},
      {"proportional finals", {0x1B, 0x28, 0x37, 0x22, 0x1B, 0x28, 0x38, 0x22, 0x1B, 0x28, 0x36, 0x41},
       "あアＡ"},
      {"plane-2 kanji emit nothing", {0x1B, 0x24, 0x3A, 0x21, 0x21, 0x1B, 0x24, 0x42, 0x30, 0x21}, "亜"},
      {"DRCS and mosaic emit nothing", {0x1B, 0x28, 0x20, 0x41, 0x21, 0x1B, 0x28, 0x32, 0x21, 0xA2}, "あ"},
      {"DRCS-0 skips two bytes", {0x1B, 0x24, 0x28, 0x20, 0x40, 0x21, 0x22, 0xA2}, "あ"},
      {"macro set: default macros skipped, others a space", {0x1B, 0x28, 0x70, 0x60, 0x21, 0xA2}, " あ"},
      {"skipped controls", {0x00, 0x0C, 0x7F, 0x08, 0x0B, 0x80, 0x87, 0x99, 0x9A, 0xA2}, "あ"},
      {"skipped two- and three-byte controls",
       {0x91, 0x40, 0x93, 0x41, 0x97, 0x41, 0x98, 0x42, 0x16, 0x41, 0x90, 0x41, 0x90, 0x20, 0x41,
        0x1C, 0x41, 0x42, 0x9D, 0x20, 0x41, 0xA2},
       "あ"},
      {"SZX sizes", {0x8B, 0x41, 0x0E, 0x41, 0x8B, 0x42, 0x41}, "AＡ"},
      {"CSI skipped to its final", {0x9B, 0x31, 0x3B, 0x32, 0x20, 0x57, 0xA2}, "あ"},
      {"CSI 0x6F block skipped", {0x9B, 0x6F, 0xA2, 0x9B, 0x6F, 0xA4}, "い"},
      {"ACS blocks skipped", {0x9B, 0x30, 0x20, 0x69, 0xA2, 0x9B, 0x31, 0x20, 0x69, 0x9B, 0x32, 0x20,
                              0x69, 0xA2, 0x9B, 0x33, 0x20, 0x69, 0xA4},
       "い"},
      {"symbol with replacement text", {0x1B, 0x24, 0x2B, 0x3B, 0x1D, 0x7A, 0x21, 0x9B, 0x30, 0x20,
                                        0x66, 0xA2, 0xA4, 0x9B, 0x31, 0x20, 0x66, 0xA6},
       "\xE2\x9B\x8Cう"},
      {"listed additional symbol", {0x1B, 0x24, 0x2B, 0x3B, 0x1D, 0x7E, 0x21}, "Ⅰ"},
      {"additional symbol rows 87 to 89 emit nothing", {0x1B, 0x24, 0x2B, 0x3B, 0x1D, 0x77, 0x21, 0xA2},
       "あ"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_utf8(c.in), c.utf8) << c.what;
}

// A bad or cut sequence is not reported as an error: the text before it is returned and the rest
// is dropped. In 0xA2 0x01 0xA4 the first byte gives its kana, 0x01 ends the run and 0xA4 is not
// converted.
TEST(EightUnitToUtf8, ConversionEndsAtAnUnknownOrCutSequence) {
  struct Case {
    Bytes in;
    const char* utf8;
  } cases[] = {
      {{0xA2, 0x01, 0xA4}, "あ"},                      // unknown C0
      {{0xA2, 0xA0, 0xA4}, "あ"},                      // 0xA0
      {{0xA2, 0x1B, 0x28, 0x39, 0xA4}, "あ"},          // two-byte final in a one-byte form
      {{0xA2, 0x1B, 0x24, 0x28, 0x42, 0xA4}, "あ"},    // ESC $ ( F without 0x20
      {{0xA2, 0x1B, 0x24}, "あ"},                      // cut
      {{0xA2, 0x30}, "あ"},                            // half a kanji
      {{0xA2, 0x1C, 0x41, 0x20}, "あ"},                // APS parameter out of range
      {{0xA2, 0x9D, 0x41, 0x41}, "あ"},                // TIME in another form
      {{0xA2, 0x9B, 0x31, 0x32}, "あ"},                // CSI without a final
      {{0xA2, 0x9B, 0x6F, 0xA4}, "あ"},                // CSI 0x6F without its end
      {{0x30, 0x21, 0x9B, 0x30, 0x20, 0x66, 0xA4}, "亜"},  // XCS 0 without XCS 1
  };
  for (const Case& c : cases) EXPECT_EQ(to_utf8(c.in), c.utf8);
}

// In the line-break case the letter takes three of the five bytes; CR, LF and the NUL would need
// three more, so neither half of the break is written.
TEST(EightUnitToUtf8, CapacityAndArguments) {
  // Three kana into four bytes: one character and the NUL.
  EXPECT_EQ(to_utf8({0xA2, 0xA4, 0xA6}, 4), "あ");
  EXPECT_EQ(to_utf8({0xA2, 0xA4, 0xA6}, 3), "");
  // A line break is appended whole or not at all.
  EXPECT_EQ(to_utf8({0x0E, 0x41, 0x0F, 0x0D}, 5), "Ａ");
  // Counting without a buffer.
  const uint8_t text[] = {0xA2, 0xA4, 0x0D};
  // Two kana of three bytes each and CR LF make 8; the NUL is not counted.
  EXPECT_EQ(EightUnitCodeToUTF8(nullptr, 0, text, sizeof text), 8);
  char out[8] = "xxxxxxx";
  EXPECT_EQ(EightUnitCodeToUTF8(out, sizeof out, text, -1), -1);
  // A null input is refused only when a length comes with it; with length 0 it is an empty text
  // and gives 0.
  EXPECT_EQ(EightUnitCodeToUTF8(out, sizeof out, nullptr, 3), -1);
  EXPECT_EQ(EightUnitCodeToUTF8(out, sizeof out, nullptr, 0), 0);
  EXPECT_EQ(EightUnitCodeToUTF8(out, sizeof out, text, 0), 0);
  EXPECT_EQ(out[0], '\0');
  // Only a null buffer asks for a count; a real buffer with capacity 0 gives 0, not the 8 from
  // above.
  EXPECT_EQ(EightUnitCodeToUTF8(out, 0, text, sizeof text), 0);
}

TEST(EightUnitToUtf8, EntitiesAndDesignations) {
  char out[8];
  EUCTOUTF8_EightUnitCodeConverter conv(out, sizeof out);
  // The result is 1 when a character was stored, 2 when nothing was, and 0 when it does not fit.
  // Two kana fill 6 of the 8 bytes; a third would need 9 and the NUL, hence the final 0. The
  // entries that return 2 use no space.
  EXPECT_EQ(conv.AddTextEntry({EightUnitCodeEntity::kCharacter, EUC_SET_HIRAGANA, 0x22, 0, 0}), 1);
  EXPECT_EQ(conv.AddTextEntry({EightUnitCodeEntity::kCharacter, EUC_SET_KANJI, 95, 1, 0}), 2);
  EXPECT_EQ(conv.AddTextEntry({EightUnitCodeEntity::kCharacter, EUC_SET_SYMBOLS, 88, 1, 0}), 2);
  EXPECT_EQ(conv.AddTextEntry({EightUnitCodeEntity::kCharacter, EUC_SET_MOSAIC_A, 0x21, 0, 0}), 2);
  EXPECT_EQ(conv.AddTextEntry({EightUnitCodeEntity::kCharacter, EUC_SET_HIRAGANA, 0x22, 0, 0}), 1);
  EXPECT_EQ(conv.AddTextEntry({EightUnitCodeEntity::kCharacter, EUC_SET_HIRAGANA, 0x22, 0, 0}), 0);
  EUCTOUTF8_EightUnitCodeConverter counter(nullptr, 0);
  // Without a buffer nothing is stored, so the result is 2, yet the length grows by the three
  // bytes of a full-width space.
  EXPECT_EQ(counter.AddTextEntry({EightUnitCodeEntity::kSpace, -1, 0, 0, 0}), 2);
  EXPECT_EQ(counter.length(), 3u);

  // None of the checks below expects 99, so a call that left the cell alone would show. The second
  // argument is the number of bytes per character: 0x39 is refused for 1 and 0x4A for 2.
  CharSet cell{99};
  EXPECT_EQ(IndicateControl(0x42, 2, &cell), 0);
  EXPECT_EQ(cell.cell, EUC_SET_KANJI);
  EXPECT_EQ(IndicateControl(0x4F, 1, &cell), 0);
  EXPECT_EQ(cell.cell, EUC_SET_DRCS15);
  EXPECT_EQ(IndicateControl(0x35, 1, &cell), 0);
  EXPECT_EQ(cell.cell, EUC_SET_MOSAIC_D);
  EXPECT_EQ(IndicateControl(0x39, 1, &cell), 1);
  EXPECT_EQ(IndicateControl(0x4A, 2, &cell), 1);
  EXPECT_EQ(cell.cell, EUC_SET_MOSAIC_D);  // unchanged on refusal

  EXPECT_EQ(is_no_spacing_charset(0x25EF), 1);
  EXPECT_EQ(is_no_spacing_charset(0x3042), 0);
}

// capacity is in bytes while the vector holds 16-bit units, four of them guards. count starts at
// 99 so that a call which does not set it fails the capacity check, as 198 exceeds 64.
std::vector<uint16_t> sjis_to_utf16(const Bytes& in, size_t capacity = 64) {
  std::vector<uint16_t> out(capacity / 2 + 4, 0xAAAA);
  size_t count = 99;
  EXPECT_EQ(DRTPF_GFX_SJIS2Unicode(in.data(), in.size(), out.data(), capacity, &count), 0);
  EXPECT_LE(count * 2, capacity);
  for (size_t k = capacity / 2; k < out.size(); ++k) EXPECT_EQ(out[k], 0xAAAA);
  out.resize(count);
  return out;
}

// Rows start at 85, have 94 cells each and lie end to end from U+E05E: row 90, cell 7 is 5 * 94 +
// 6 = 476 places on, at U+E23A.
uint16_t symbol_private(int row, int cell) { return uint16_t(0xE05E + (row - 85) * 94 + (cell - 1)); }

// One lead byte covers two rows, so the second byte decides the mapping: 0xED 0x40 is in row 89
// and stays CP932, while 0xED 0x9F is row 90, cell 1 and becomes U+26CC.
TEST(SjisToUtf16, Mapping) {
  struct Case {
    const char* what;
    Bytes in;
    std::vector<uint16_t> units;
  } cases[] = {
      {"ASCII and half-width katakana", {0x41, 0xB1}, {0x0041, 0xFF71}},
      {"JIS X 0208", {0x88, 0x9F, 0x82, 0xA0}, {0x4E9C, 0x3042}},
      {"NEC row 13 circled digit stays CP932", {0x87, 0x40}, {0x2460}},
      {"IBM Roman numeral stays CP932", {0xFA, 0x4A}, {0x2160}},
      {"additional-symbol row 90", {0xED, 0x9F}, {0x26CC}},
      {"additional-symbol row 85", {0xEB, 0x40}, {0x3402}},
      {"additional symbol without a Unicode character", {0xED, 0xA5}, {symbol_private(90, 7)}},
      {"NEC-selected row 89 stays CP932", {0xED, 0x40}, {0x7E8A}},
      {"user-defined area is unmapped", {0xF0, 0x40}, {0x30FB}},
      {"lead byte alone maps to 0", {0x41, 0xA0}, {0x0041, 0x0000}},
      {"stops at NUL", {0x41, 0x00, 0x42}, {0x0041}},
      {"cut lead byte", {0x41, 0x88}, {0x0041}},
  };
  for (const Case& c : cases) EXPECT_EQ(sjis_to_utf16(c.in), c.units) << c.what;
  // Output capacity in bytes: whole units only.
  EXPECT_EQ(sjis_to_utf16({0x41, 0x42, 0x43}, 5), (std::vector<uint16_t>{0x41, 0x42}));
  size_t count = 0;
  uint16_t out[4];
  const uint8_t a[] = {0x41};
  EXPECT_EQ(DRTPF_GFX_SJIS2Unicode(nullptr, 1, out, sizeof out, &count), 1);
  EXPECT_EQ(DRTPF_GFX_SJIS2Unicode(a, 1, nullptr, sizeof out, &count), 1);
  EXPECT_EQ(DRTPF_GFX_SJIS2Unicode(a, 1, out, sizeof out, nullptr), 1);
  // The conversions above ran before this call, so they do not depend on it.
  EXPECT_EQ(DRTPF_GFX_FontDecodeInitialize(), 0);
  EXPECT_EQ(DRTPF_GFX_FontDecodeFinalize(), 0);
}

}  // namespace
