// Broadcast text as receivers show it: the programme marks, additional kanji and symbols of
// rows 85 to 94 reach Unicode through both the 8-unit to UTF-8 converter and the Shift-JIS text
// entries, and harmless control codes in the middle of a text do not cut it short. The expected
// characters are those of the broadcast standard's table and Unicode's ARIB additions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/broadcast/aribtext/arib_text.h"
#include "platform/broadcast/aribtext_tables.h"
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"
#include "tuner-server/broadcast/aribtext/sjis_unicode.h"
#include "tuner-server/broadcast/aribtext/tests/aribtext_test_util.h"

#ifdef ARIBTEXT_HAVE_ARIBB24
// The library's headers declare C functions without extern "C".
extern "C" {
#include <aribb24/aribb24.h>
#include <aribb24/decoder.h>
}
#endif

namespace {

using aribtext_test::Bytes;

std::string utf8_of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string utf16_to_utf8(const std::vector<uint16_t>& units) {
  std::string s;
  for (size_t k = 0; k < units.size(); ++k) {
    char32_t cp = units[k];
    if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < units.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
    }
    s += utf8_of(cp);
  }
  return s;
}

std::string eight_unit_to_utf8(const Bytes& in, int capacity = 256) {
  std::vector<char> out(static_cast<size_t>(capacity) + 1, 'X');
  const int n = EightUnitCodeToUTF8(out.data(), capacity, in.data(), static_cast<int>(in.size()));
  return n > 0 ? std::string(out.data(), static_cast<size_t>(n)) : std::string();
}

std::vector<uint16_t> sjis_to_utf16(const Bytes& in, size_t capacity = 64) {
  std::vector<uint16_t> out(capacity / 2 + 2, 0xAAAA);
  size_t count = 99;
  EXPECT_EQ(DRTPF_GFX_SJIS2Unicode(in.data(), in.size(), out.data(), capacity, &count), 0);
  EXPECT_LE(count * 2, capacity);
  out.resize(count);
  return out;
}

// PSI/SI text through the Shift-JIS text entries, then to Unicode as a consumer of the entries
// does: Shift-JIS text through DRTPF_GFX_SJIS2Unicode, symbol runs through the symbol table.
std::string through_text_entries(const Bytes& in) {
  std::vector<uint8_t> out(4096);
  size_t count = 0;
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(ARIBTEXT_TYPE_PSISI, 0x20, in.data(), in.size(), out.data(),
                                       out.size(), &count),
            ARIBTEXT_OK);
  bool ok = false;
  std::string s;
  for (const auto& e : aribtext_test::entries_of(out.data(), count, &ok)) {
    if (e.info.flags_b & TEXTINFO_B_SYMBOLS) {
      for (size_t k = 0; k + 1 < e.text.size(); k += 2) {
        s += utf8_of(quarn::broadcast::aribtext::entry_symbol_unicode(uint16_t(e.text[k] | e.text[k + 1] << 8)));
      }
    } else {
      s += utf16_to_utf8(sjis_to_utf16(e.text, 2 * e.text.size() + 2));
    }
  }
  EXPECT_TRUE(ok);
  return s;
}

// ESC $ + ; designates the additional symbols into G3, LS3R invokes G3 into GR.
Bytes in_symbol_set(int row, int cell) {
  return {0x1B, 0x24, 0x2B, 0x3B, 0x1B, 0x7C, uint8_t(row + 0xA0), uint8_t(cell + 0xA0)};
}
// The kanji set is G0, invoked into GL: how broadcasters write these characters.
Bytes in_kanji_set(int row, int cell) { return {uint8_t(row + 0x20), uint8_t(cell + 0x20)}; }

// Runs before anything initialises a slot: the uses start from their defaults (kanji in G0,
// hiragana in GR), not from a zeroed state.
TEST(BroadcastTextState, UsesStartFromTheirDefaults) {
  const uint8_t text[] = {0x30, 0x21, 0xA2};  // 亜 in GL, あ in GR
  for (uint32_t slot : {2u, 3u}) {
    SCOPED_TRACE(slot);
    uint8_t out[256];
    size_t count = 0;
    ASSERT_EQ(text_parse(slot, text, sizeof text, out, sizeof out, &count), ARIBTEXT_OK);
    const auto entries = aribtext_test::entries_of(out, count);
    EXPECT_EQ(aribtext_test::hex(aribtext_test::all_text(entries)), "88 9F 82 A0");
  }
}

struct TextCase {
  const char* what;
  Bytes in;
  const char* text;
};

TEST(BroadcastText, AdditionalSymbolsAndKanjiInBothPaths) {
  const TextCase cases[] = {
      {"[字] in the kanji set", in_kanji_set(90, 54), "🈑"},
      {"[字] in the symbol set", in_symbol_set(90, 54), "🈑"},
      {"[デ]", in_kanji_set(90, 56), "🈓"},
      {"[解]", in_kanji_set(90, 60), "🈖"},
      {"[再]", in_kanji_set(90, 74), "🈞"},
      {"[双]", in_kanji_set(90, 55), "🈒"},
      {"[新]", in_kanji_set(90, 75), "🈟"},
      {"[HV]", in_kanji_set(90, 48), "🅊"},
      {"[SS]", in_symbol_set(90, 61), "🅍"},
      {"[PPV]", in_kanji_set(90, 82), "🅎"},
      {"ほか", in_kanji_set(90, 84), "🈀"},
      {"beamed notes", in_kanji_set(93, 90), "♬"},
      {"sun", in_kanji_set(93, 64), "☀"},
      {"parenthesised A", in_symbol_set(94, 33), "🄐"},
      {"circled one", in_kanji_set(94, 65), "①"},
      {"Roman one", in_kanji_set(94, 1), "Ⅰ"},
      {"parenthesised stock", in_kanji_set(92, 45), "㈱"},
      {"square metre", in_kanji_set(92, 11), "㎡"},
      {"numero", in_symbol_set(93, 13), "№"},
      {"additional kanji saki", in_kanji_set(85, 32), "﨑"},
      {"additional kanji yoshi", in_kanji_set(85, 15), "𠮷"},
      {"additional kanji kuzu", in_symbol_set(86, 13), "葛"},
      {"ordinary kanji umi", {0x33, 0x24}, "海"},
      {"ordinary kanji kado", {0x33, 0x51}, "角"},
      {"a title with its marks", {0x46, 0x7C, 0x4B, 0x5C, 0x7A, 0x56, 0x7A, 0x6A}, "日本🈑🈞"},
      // 90-7 has no Unicode character: it keeps its private-use code point.
      {"symbol without a Unicode character", in_kanji_set(90, 7), "\xEE\x83\x8F"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(eight_unit_to_utf8(c.in), c.text);
  }
}

// The same texts through the Shift-JIS text entries and back to Unicode.
TEST(BroadcastText, TextEntriesGiveTheSameCharacters) {
  const TextCase cases[] = {
      {"[字] in the kanji set (a Shift-JIS code)", in_kanji_set(90, 54), "🈑"},
      {"[字] in the symbol set (a symbol run)", in_symbol_set(90, 54), "🈑"},
      {"circled one", in_kanji_set(94, 65), "①"},
      {"circled one in the symbol set", in_symbol_set(94, 65), "①"},
      {"Roman one", in_kanji_set(94, 1), "Ⅰ"},
      {"parenthesised stock", in_kanji_set(92, 45), "㈱"},
      {"additional kanji saki", in_kanji_set(85, 32), "﨑"},
      {"ordinary kanji umi", {0x33, 0x24}, "海"},
      {"ordinary kanji kado", {0x33, 0x51}, "角"},
      {"a title with its marks", {0x46, 0x7C, 0x4B, 0x5C, 0x7A, 0x56, 0x7A, 0x6A}, "日本🈑🈞"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(through_text_entries(c.in), c.text);
  }
}

// Rows 85 to 94 of the kanji set are the additional symbols and kanji, cell for cell.
TEST(BroadcastText, KanjiSetRowsFrom85AreTheAdditionalSymbols) {
  int characters = 0;
  for (int row = 85; row <= 94; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      const std::string symbol = eight_unit_to_utf8(in_symbol_set(row, cell));
      EXPECT_EQ(eight_unit_to_utf8(in_kanji_set(row, cell)), symbol) << row << "-" << cell;
      if (!symbol.empty()) ++characters;
    }
  }
  EXPECT_EQ(characters, 7 * 94);  // rows 87 to 89 emit nothing
}

struct Utf16Case {
  const char* what;
  Bytes in;
  std::vector<uint16_t> units;
};

TEST(BroadcastText, ShiftJisKeepsOrdinaryCharactersAndDecodesSymbolCodes) {
  const Utf16Case cases[] = {
      {"海", {0x8A, 0x43}, {0x6D77}},
      {"角", {0x8A, 0x70}, {0x89D2}},
      {"辻", {0x92, 0xD2}, {0x8FBB}},
      {"塚", {0x92, 0xCB}, {0x585A}},
      {"葛", {0x8A, 0x8B}, {0x845B}},
      {"琢", {0x91, 0xF4}, {0x7422}},
      {"① (NEC row 13)", {0x87, 0x40}, {0x2460}},
      {"⑳", {0x87, 0x53}, {0x2473}},
      {"Ⅰ (NEC row 13)", {0x87, 0x54}, {0x2160}},
      {"Ⅹ (IBM extension)", {0xFA, 0x53}, {0x2169}},
      {"㈱", {0x87, 0x8A}, {0x3231}},
      {"㎡", {0x87, 0x75}, {0x33A1}},
      {"﨑 (NEC-selected IBM extension)", {0xED, 0x95}, {0xFA11}},
      {"﨑 (code of row 85)", {0xEB, 0x5F}, {0xFA11}},
      {"① (code of row 94)", {0xEF, 0xDF}, {0x2460}},
      {"[字] (code of row 90)", {0xED, 0xD4}, {0xD83C, 0xDE11}},
      {"symbol without a Unicode character", {0xED, 0xA5}, {uint16_t(0xE05E + 5 * 94 + 6)}},
  };
  for (const Utf16Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sjis_to_utf16(c.in), c.units);
  }
  // A surrogate pair is written whole or not at all.
  EXPECT_EQ(sjis_to_utf16({0x41, 0xED, 0xD4}, 4), (std::vector<uint16_t>{0x41}));
}

TEST(BroadcastText, FourByteCharactersNeedRoomForTheirNul) {
  EXPECT_EQ(eight_unit_to_utf8(in_kanji_set(90, 54), 5), "🈑");
  EXPECT_EQ(eight_unit_to_utf8(in_kanji_set(90, 54), 4), "");
  const Bytes two = {0x7A, 0x56, 0x7A, 0x6A};
  EXPECT_EQ(EightUnitCodeToUTF8(nullptr, 0, two.data(), int(two.size())), 8);
}

TEST(BroadcastText, HarmlessControlsInTheMiddleAreSkipped) {
  const TextCase cases[] = {
      {"BEL", {0xA2, 0x07, 0xA4}, "あい"},
      {"CAN", {0xA2, 0x18, 0xA4}, "あい"},
      {"RS", {0xA2, 0x1E, 0xA4}, "あい"},
      {"US", {0xA2, 0x1F, 0xA4}, "あい"},
      {"CDC P", {0xA2, 0x92, 0x40, 0xA4, 0x92, 0x4F, 0xA6}, "あいう"},
      {"CDC 0x20 P", {0xA2, 0x92, 0x20, 0x41, 0xA4}, "あい"},
      {"WMM", {0xA2, 0x94, 0x44, 0xA4}, "あい"},
      {"MACRO definition", {0xA2, 0x95, 0x40, 0x61, 0x1B, 0x28, 0x4A, 0x95, 0x4F, 0xA4}, "あい"},
      {"MACRO define and execute", {0xA2, 0x95, 0x41, 0x62, 0x0E, 0x95, 0x4F, 0xA4}, "あい"},
      // A sequence cut short still ends the text.
      {"CDC cut", {0xA2, 0x92}, "あ"},
      {"CDC 0x20 cut", {0xA2, 0x92, 0x20}, "あ"},
      {"WMM cut", {0xA2, 0x94}, "あ"},
      {"MACRO without its end", {0xA2, 0x95, 0x40, 0x61, 0xA4}, "あ"},
      {"MACRO with an unknown parameter", {0xA2, 0x95, 0x42, 0xA4}, "あ"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(eight_unit_to_utf8(c.in), c.text);
  }
}

#ifdef ARIBTEXT_HAVE_ARIBB24
class Aribb24 {
 public:
  Aribb24() : instance_(arib_instance_new(nullptr)), decoder_(arib_get_decoder(instance_)) {}
  ~Aribb24() { arib_instance_destroy(instance_); }
  Aribb24(const Aribb24&) = delete;
  Aribb24& operator=(const Aribb24&) = delete;

  std::string decode(const Bytes& in) {
    char out[256] = {};
    arib_initialize_decoder(decoder_);
    const size_t n = arib_decode_buffer(decoder_, in.data(), in.size(), out, sizeof out - 1);
    arib_finalize_decoder(decoder_);
    return std::string(out, n);
  }

 private:
  arib_instance_t* instance_;
  arib_decoder_t* decoder_;
};

// libaribb24 as a second opinion on every symbol cell. Where the two differ, the characters
// here are those of the broadcast standard's table (its kanji of rows 85 and 86 as the unified
// ideographs, ® and ©) or of Unicode 5.2's ARIB additions; libaribb24 gives later emoji or
// nothing there.
TEST(BroadcastText, Aribb24AgreesWhereItHasTheTable) {
  struct Known {
    int row, cell;
    char32_t cp;
  };
  const Known differ[] = {
      {85, 26, 0x585A}, {85, 37, 0x5FB7}, {85, 59, 0x6D77}, {85, 63, 0x6E1A}, {85, 78, 0x7422},
      {90, 3, 0x2757},  {90, 32, 0x2B55}, {91, 2, 0x2B56},  {91, 3, 0x2B57},  {91, 4, 0x2B58},
      {91, 5, 0x2B59},  {91, 27, 0x26F4}, {92, 86, 0x00AE}, {92, 87, 0x00A9}, {93, 61, 0x215B},
  };
  Aribb24 ref;
  int agreed = 0, private_use = 0;
  for (int row : {85, 86, 90, 91, 92, 93, 94}) {
    for (int cell = 1; cell <= 94; ++cell) {
      SCOPED_TRACE(std::to_string(row) + "-" + std::to_string(cell));
      const char32_t ours = quarn::broadcast::aribtext::symbol_unicode(row, cell);
      const std::string mine = eight_unit_to_utf8(in_kanji_set(row, cell));
      ASSERT_EQ(mine, utf8_of(ours));
      ASSERT_EQ(eight_unit_to_utf8(in_symbol_set(row, cell)), mine);
      const Known* known = nullptr;
      for (const Known& k : differ) {
        if (k.row == row && k.cell == cell) known = &k;
      }
      const std::string theirs = ref.decode(in_kanji_set(row, cell));
      if (known != nullptr) {
        EXPECT_EQ(uint32_t(ours), uint32_t(known->cp));
      } else if (theirs.empty()) {
        EXPECT_TRUE(ours >= 0xE000 && ours <= 0xF8FF) << std::hex << uint32_t(ours);
        ++private_use;
      } else {
        EXPECT_EQ(mine, theirs);
        ++agreed;
      }
    }
  }
  EXPECT_GE(agreed, 470);
  EXPECT_EQ(agreed + private_use + int(std::size(differ)), 7 * 94);
}
#endif

}  // namespace
