// The Shift-JIS text engine and the data-unit parser.
#include <gtest/gtest.h>

#include "tuner-server/broadcast/aribtext/arib_text.h"
#include "tuner-server/broadcast/aribtext/tests/aribtext_test_util.h"

using namespace aribtext_test;

namespace {

// Feeds hand-built byte sequences to the text engine and the data-unit parser and checks the
// entries, counts and return codes they produce. The fixture initialises slots 0 and 1 before a
// test, then its convert helper picks the route by text type, guards the end of the output buffer
// and splits the output into entries. State kept in a slot outlives a call, so tests on carried
// formats, roll-up or slot 2 depend on the order of their calls. The later tests use no fixture:
// they call the parser directly for argument checks, DRCS units and bitmap units, and the
// Shift-JIS helpers on their own.
constexpr uint32_t kCaption = 0;
// Doubles as the slot number and as the switch in convert: this type goes through
// DRTPF_DataUnitParser_Parse, other values straight to text_parse. The two routes report errors
// differently, because the parser turns a partial text conversion into success.
constexpr uint32_t kPsiSi = 3;

// What one conversion gave. The entries are filled in even when code is an error, since the engine
// delivers what it converted before it stopped.
struct Result {
  uint32_t code;
  size_t count;
  std::vector<Entry> entries;
};

class SjisEngine : public ::testing::Test {
 protected:
  // Slots 0 and 1 keep a carried format and the roll-up mark between calls, so both are
  // initialised anew for each test. An ASSERT failing here stops the test body from running.
  void SetUp() override {
    ASSERT_EQ(DRTPF_DataUnitParser_Init(0), 0u);
    ASSERT_EQ(DRTPF_DataUnitParser_Init(1), 0u);
  }

  // Converts through text_parse; PSI/SI text goes through the data-unit parser, which
  // initialises slot 3 as its callers get it.
  Result convert(uint32_t type, const Bytes& in, size_t capacity = 4096) {
    Result r{};
    // Sixteen bytes beyond the stated capacity are filled with 0xEE as a guard, and the loop below
    // checks that they are untouched. The engine is told only the capacity, so a changed guard
    // byte means it wrote too far.
    out_.assign(capacity + 16, 0xEE);
    if (type == kPsiSi) {
      r.code = DRTPF_DataUnitParser_Parse(3, 0x20, in.data(), in.size(), out_.data(), capacity,
                                          &r.count);
    } else {
      r.code = text_parse(type, in.data(), in.size(), out_.data(), capacity, &r.count);
    }
    for (size_t k = capacity; k < out_.size(); ++k) {
      EXPECT_EQ(out_[k], 0xEE) << "written past the capacity at " << k;
    }
    bool ok = false;
    // The output is a chain of entries, each a header followed by its text. ok reports whether
    // walking that chain ends exactly at count, which is checked for failed conversions too.
    r.entries = entries_of(out_.data(), r.count, &ok);
    EXPECT_TRUE(ok) << "entries do not add up to the count";
    return r;
  }

  // Drops the entry boundaries and the return code, so it suits cases where only the converted
  // bytes matter.
  Bytes psisi_text(const Bytes& in) { return all_text(convert(kPsiSi, in).entries); }

  // A member, so that the buffer stays alive after convert returns. The next convert call
  // overwrites it.
  std::vector<uint8_t> out_;
};

// Each character set and the invocations that reach it, under the PSI/SI defaults
// (G0 kanji, G1 alphanumeric, G2 hiragana, G3 katakana, GL G0, GR G2).
TEST_F(SjisEngine, CharacterSetsToShiftJis) {
  // Kanji 0x30 0x21 shows the rule: the lead byte is 0x81 + (0x30 - 0x21) / 2 = 0x88, and an even
  // first byte puts the trail in the upper half, 0x21 + 0x7E = 0x9F. First byte 0x60 would give
  // 0xA0, so 0x40 is added to skip the single-byte katakana range, giving 0xE0. In GR the high bit
  // is dropped first: 0xA2 is hiragana cell 0x22.
  struct Case {
    const char* what;
    Bytes in;
    Bytes sjis;
  } cases[] = {
      {"kanji in GL", {0x30, 0x21}, {0x88, 0x9F}},
      {"kanji even row", {0x30, 0x7E}, {0x88, 0xFC}},
      {"kanji high row", {0x60, 0x21}, {0xE0, 0x9F}},
      {"hiragana in GR", {0xA2}, {0x82, 0xA0}},
      {"hiragana specials", {0xF4, 0xF7, 0xF9, 0xFE}, {0x81, 0x40, 0x81, 0x54, 0x81, 0x5B, 0x81, 0x45}},
      {"alphanumeric after LS1", {0x0E, 0x41, 0x61, 0x31, 0x21, 0x7E},
       {0x82, 0x60, 0x82, 0x81, 0x82, 0x50, 0x81, 0x49, 0x81, 0x50}},
      {"alphanumeric by SS2 after G2 designation", {0x1B, 0x2A, 0x4A, 0x19, 0x5A}, {0x82, 0x79}},
      {"katakana by LS3R", {0x1B, 0x7C, 0xA1, 0xE0, 0xF7}, {0x83, 0x40, 0x83, 0x80, 0x81, 0x52}},
      {"katakana by SS3", {0x1D, 0x21, 0x30, 0x21}, {0x83, 0x40, 0x88, 0x9F}},
      {"JIS X 0201 katakana", {0x1B, 0x28, 0x49, 0x31, 0x60}, {0xB1, 0x20}},
      {"space of PSI/SI text", {0x20}, {0x20}},
      {"LS2 invokes hiragana into GL", {0x1B, 0x6E, 0x30, 0x21}, {0x82, 0xAE, 0x82, 0x9F}},
      {"kanji designated into G2 by ESC $ *", {0x1B, 0x6E, 0x1B, 0x24, 0x2A, 0x42, 0x30, 0x21}, {0x88, 0x9F}},
      {"plane-2 kanji emit nothing", {0x1B, 0x24, 0x3A, 0x21, 0x21, 0x1B, 0x24, 0x42, 0x30, 0x21},
       {0x88, 0x9F}},
      {"plane-2 kanji in G1", {0x1B, 0x24, 0x29, 0x3A, 0x0E, 0x30, 0x21, 0x0F, 0x30, 0x21}, {0x88, 0x9F}},
      {"mosaic A by default macro 0x63", {0x95, 0x40, 0x63, 0x95, 0x4F, 0x21}, {0x8C, 0x40}},
      {"NUL skipped", {0x00, 0xA2, 0x00}, {0x82, 0xA0}},
  };
  // Each row must start from the PSI/SI defaults. The LS2 row expects hiragana in G2 although an
  // earlier row designated alphanumerics there, so designations must not survive from one Parse
  // call to the next.
  for (const Case& c : cases) {
    EXPECT_EQ(hex(psisi_text(c.in)), hex(c.sjis)) << c.what;
  }
}

// LS1 is a locking shift, so both 0x41 bytes are read from G1. Only the size differs: after 0x89
// the letter stays the single byte 0x41, and after 0x8A it is the full-width 0x82 0x60.
TEST_F(SjisEngine, MiddleSizeAlphanumericOfPsiSiIsOneByte) {
  EXPECT_EQ(hex(psisi_text({0x89, 0x0E, 0x41, 0x8A, 0x41})), hex({0x41, 0x82, 0x60}));
}

TEST_F(SjisEngine, CaptionSpaceIsFullWidthAndMacroSetRunsDefaultMacro) {
  // Caption G3 holds the macro set: SS3 0x6E loads macro 0x6E (G0 katakana, G1 hiragana).
  Result r = convert(kCaption, {0x20, 0x1D, 0x6E, 0x21});
  ASSERT_EQ(r.code, 0u);
  // The 0x20 became 0x81 0x40, where PSI/SI text keeps it as one byte. The macro byte itself emits
  // nothing, and the 0x21 after it is read from the new G0 as small katakana a, 0x83 0x40.
  EXPECT_EQ(hex(all_text(r.entries)), hex({0x81, 0x40, 0x83, 0x40}));
}

TEST_F(SjisEngine, ColourChangeSplitsEntries) {
  Result r = convert(kCaption, {0x30, 0x21, 0x81, 0x30, 0x22, 0x82});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 3u);
  // 0x07 is the foreground before any colour code. Codes 0x81 and 0x82 put their low bits into the
  // colour, giving 1 and 2.
  EXPECT_EQ(r.entries[0].info.foreground, 0x07);
  EXPECT_EQ(r.entries[1].info.foreground, 0x01);
  EXPECT_EQ(hex(r.entries[1].text), "88 A0");
  EXPECT_EQ(r.entries[2].info.foreground, 0x02);
  EXPECT_EQ(r.entries[2].info.text_length, 0u);  // the colour at the very end
  // These are the values of an entry whose text set none of them: size 36, no sound as 0xFF and no
  // active position as -1.
  EXPECT_EQ(r.entries[0].info.fixed32, 32u);
  EXPECT_EQ(r.entries[0].info.char_size, 36);
  EXPECT_EQ(r.entries[0].info.sound, 0xFF);
  EXPECT_EQ(r.entries[0].info.active_x, -1);
}

// C1 attribute codes: each closes the entry before it and applies to the next one.
TEST_F(SjisEngine, AttributeCodes) {
  struct Case {
    const char* what;
    Bytes in;
    // The lambdas capture nothing, so they convert to plain function pointers. Most compare a
    // flags field with ==, which also proves that no other bit of that field was set.
    bool (*check)(const TextInfo&);
  } cases[] = {
      {"SSZ", {0x88}, [](const TextInfo& t) { return t.size_mode == 5; }},
      {"MSZ", {0x89}, [](const TextInfo& t) { return t.size_mode == 4; }},
      {"SZX double height", {0x8B, 0x41}, [](const TextInfo& t) { return t.size_mode == 1; }},
      {"SZX both", {0x8B, 0x45}, [](const TextInfo& t) { return t.size_mode == 3; }},
      {"COL palette then colours", {0x90, 0x20, 0x32, 0x90, 0x45, 0x90, 0x53, 0x90, 0x61, 0x90, 0x7F},
       [](const TextInfo& t) {
         // 0x90 0x20 0x32 selects palette 2, which becomes the high four bits of the colours that
         // follow. The parameter's high part picks the target and its low four bits the colour:
         // 0x45 is foreground 5, 0x53 background 3, 0x61 half foreground 1, and 0x7F half
         // background 15, stored as 0x2F.
         return t.foreground == 0x25 && t.background == 0x23 && t.half_foreground == 0x21 &&
                t.half_background == 0x2F;
       }},
      {"palette applies to colour codes", {0x90, 0x20, 0x31, 0x83},
       [](const TextInfo& t) { return t.foreground == 0x13; }},
      {"FLC normal", {0x91, 0x40}, [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_FLASHING; }},
      {"FLC inverted", {0x91, 0x47},
       [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_FLASHING_INVERTED; }},
      {"POL inverted", {0x93, 0x41}, [](const TextInfo& t) { return t.flags_c == TEXTINFO_C_INVERTED; }},
      {"HLC enclosure", {0x97, 0x45},
       [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_ENCLOSURE && t.enclosure == 5; }},
      {"STL underline", {0x9A}, [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_UNDERLINE; }},
      {"STL then SPL", {0x9A, 0x99}, [](const TextInfo& t) { return t.flags_a == 0; }},
  };
  for (const Case& c : cases) {
    Bytes in = c.in;
    // An attribute shows on the text that follows it, so one hiragana is appended to carry it. The
    // check then reads the last entry, whatever precedes it.
    in.push_back(0xA2);
    Result r = convert(kCaption, in);
    ASSERT_EQ(r.code, 0u) << c.what;
    ASSERT_FALSE(r.entries.empty()) << c.what;
    const Entry& e = r.entries.back();
    EXPECT_EQ(hex(e.text), "82 A0") << c.what;
    EXPECT_TRUE(c.check(e.info)) << c.what;
  }
}

TEST_F(SjisEngine, PersistentAttributesCarryIntoLaterEntries) {
  // Underline and ornament stay on across a colour change.
  Result r = convert(kCaption, {0x9A, 0x9B, 0x31, 0x3B, 0x30, 0x31, 0x30, 0x32, 0x20, 0x63, 0xA2,
                                0x83, 0xA2});
  ASSERT_EQ(r.code, 0u);
  // Underline and ornament come before any text and leave no empty entry behind, so the colour
  // change is the only split. The ornament parameters "1;0102" mean on, palette 1, colour 2, hence
  // 0x12.
  ASSERT_EQ(r.entries.size(), 2u);
  for (const Entry& e : r.entries) {
    EXPECT_TRUE(e.info.flags_a & TEXTINFO_A_UNDERLINE);
    EXPECT_TRUE(e.info.flags_b & TEXTINFO_B_ORNAMENT);
    EXPECT_EQ(e.info.ornament_colour, 0x12);
  }
}

TEST_F(SjisEngine, RefusedAttributeForms) {
  // The first five have a parameter value the engine does not accept for that code, and the last
  // ends before its parameter. The leading 0xA2 gives the engine something to deliver before it
  // refuses.
  const Bytes cases[] = {{0xA2, 0x8B, 0x42}, {0xA2, 0x90, 0x30}, {0xA2, 0x91, 0x41},
                         {0xA2, 0x93, 0x42}, {0xA2, 0x97, 0x50}, {0xA2, 0x8B}};
  for (const Bytes& in : cases) {
    Result r = convert(kCaption, in);
    EXPECT_EQ(r.code, ARIBTEXT_E_MALFORMED) << hex(in);
    ASSERT_EQ(r.entries.size(), 1u) << hex(in);  // the text before is delivered
    EXPECT_EQ(hex(r.entries[0].text), "82 A0");
  }
}

// Control functions yield one entry without text each, after closing the one being built.
TEST_F(SjisEngine, ControlFunctions) {
  struct Case {
    const char* what;
    Bytes in;
    bool (*check)(const TextInfo&);
  } cases[] = {
      {"APB", {0x08}, [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_APB; }},
      {"APF", {0x09}, [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_APF; }},
      {"APD", {0x0A}, [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_APD; }},
      {"APU", {0x0B}, [](const TextInfo& t) { return t.flags_a == TEXTINFO_A_APU; }},
      {"APR", {0x0D}, [](const TextInfo& t) { return t.flags_b == TEXTINFO_B_APR; }},
      {"PAPF", {0x16, 0x45},
       [](const TextInfo& t) { return t.flags_b == TEXTINFO_B_PAPF && t.papf_count == 5; }},
      {"APS", {0x1C, 0x41, 0x42},
       [](const TextInfo& t) { return t.flags_b == TEXTINFO_B_APS && t.aps_position == 0x4142; }},
      {"DEL", {0x7F}, [](const TextInfo& t) { return t.flags_b == TEXTINFO_B_DEL; }},
      {"TIME", {0x9D, 0x20, 0x45}, [](const TextInfo& t) { return t.wait_ms == 500; }},
      {"CS", {0x0C}, [](const TextInfo& t) { return t.flags_b == TEXTINFO_B_CS; }},
  };
  for (const Case& c : cases) {
    // Text is placed on both sides so that the function has to produce exactly the middle one of
    // three entries. This also shows that conversion goes on normally after it.
    Bytes in = {0xA2};
    in.insert(in.end(), c.in.begin(), c.in.end());
    in.push_back(0xA4);
    Result r = convert(kCaption, in);
    ASSERT_EQ(r.code, 0u) << c.what;
    ASSERT_EQ(r.entries.size(), 3u) << c.what;
    EXPECT_EQ(hex(r.entries[0].text), "82 A0") << c.what;
    EXPECT_EQ(r.entries[1].info.text_length, 0u) << c.what;
    // Parameters are decoded in different ways: PAPF 0x45 counts 5 from 0x40, APS keeps both raw
    // bytes with the first one high, and TIME 0x45 is 5 units of 100 ms, so 500.
    EXPECT_TRUE(c.check(r.entries[1].info)) << c.what;
    EXPECT_EQ(hex(r.entries[2].text), "82 A2") << c.what;
  }
  // Cut short, or TIME in another form: refused.
  for (const Bytes& in : {Bytes{0x16}, Bytes{0x1C, 0x41}, Bytes{0x9D, 0x20}, Bytes{0x9D, 0x28, 0x41}}) {
    EXPECT_EQ(convert(kCaption, in).code, ARIBTEXT_E_MALFORMED) << hex(in);
  }
}

// CS closes the current entry even when nothing has been written. Attribute codes at the start of
// the data leave no such empty entry, so entry indexes after a leading CS are one higher than
// might be expected.
TEST_F(SjisEngine, ClearScreenGivesEmptyEntryThenCsEntry) {
  Result r = convert(kCaption, {0x0C, 0xA2});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].info.text_length, 0u);
  EXPECT_EQ(r.entries[0].info.flags_b, 0);
  EXPECT_EQ(r.entries[1].info.flags_b, TEXTINFO_B_CS);
}

TEST_F(SjisEngine, ClearScreenKeepsAttributesOfTextBeforeIt) {
  // The text written in red before CS keeps red; CS then starts again from the defaults.
  Result r = convert(kCaption, {0x81, 0xA2, 0x0C, 0xA4});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].info.foreground, 0x01);
  EXPECT_EQ(r.entries[2].info.foreground, 0x07);
}

TEST_F(SjisEngine, EscapeDesignations) {
  // ESC 0x2B 0x20 0x70 designates set 0x70 into G3, whose characters are refused.
  Result r = convert(kCaption, {0xA2, 0x1B, 0x2B, 0x20, 0x70, 0x1D, 0x21});
  // The designation itself is valid. The call fails only when SS3 reads 0x21 from that set, by
  // which time the first hiragana has been converted and is delivered.
  EXPECT_EQ(r.code, ARIBTEXT_E_MALFORMED);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(hex(r.entries[0].text), "82 A0");
  // Mosaic and proportional sets, unknown finals, unknown escapes and cut sequences.
  const Bytes refused[] = {{0x1B, 0x28, 0x32}, {0x1B, 0x29, 0x38}, {0x1B, 0x24, 0x36},
                           {0x1B, 0x28, 0x41}, {0x1B, 0x40},       {0x1B},
                           {0x1B, 0x24},       {0x1B, 0x24, 0x29}, {0x1B, 0x24, 0x28, 0x20}};
  for (const Bytes& in : refused) {
    // None of these inputs has text in front. This route goes through the parser, which reports
    // success once some text was converted, so a leading character here would hide the error.
    EXPECT_EQ(convert(kPsiSi, in).code, ARIBTEXT_E_MALFORMED) << hex(in);
  }
}

TEST_F(SjisEngine, DrcsCharactersBecomeEntriesOfTheirOwn) {
  // DRCS-1 into G0, then a character of it after some text.
  Result r = convert(kCaption, {0xA2, 0xA4, 0x1B, 0x28, 0x20, 0x41, 0x21});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(hex(r.entries[0].text), "82 A0 82 A2");
  EXPECT_EQ(r.entries[0].info.drcs_code, 0);
  EXPECT_EQ(r.entries[1].info.size, 60u);
  // For a one-byte DRCS set the high byte is the final byte of the designation, 0x41, and the low
  // byte is the character, 0x21. The entry is a bare 60-byte header with no text after it.
  EXPECT_EQ(r.entries[1].info.drcs_code, 0x4121);
  EXPECT_EQ(r.entries[1].info.drcs_kind, 0x30);
  // DRCS-0 is two-byte; text right before it in the same entry is closed first.
  r = convert(kCaption, {0x1B, 0x24, 0x28, 0x20, 0x40, 0x0E, 0x41, 0x0F, 0x21, 0x22});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(hex(r.entries[0].text), "82 60");
  EXPECT_EQ(r.entries[0].info.drcs_code, 0);
  EXPECT_EQ(r.entries[0].info.drcs_kind, 0);
  // The two-byte set uses both character bytes as the code, 0x2122, and has kind 0x31 instead of
  // 0x30. LS1 and LS0 around 0x41 put one ordinary letter before it, which must not pick up the
  // DRCS fields.
  EXPECT_EQ(r.entries[1].info.drcs_code, 0x2122);
  EXPECT_EQ(r.entries[1].info.drcs_kind, 0x31);
}

TEST_F(SjisEngine, AdditionalSymbolRunIsItsOwnEntry) {
  // Kanji, symbols of rows 90 and 91 (G2 = additional symbols, in GR), kanji.
  Result r = convert(kPsiSi, {0x30, 0x21, 0x1B, 0x24, 0x2A, 0x3B, 0xFA, 0xA1, 0xFB, 0xA2, 0x30, 0x22});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(hex(r.entries[0].text), "88 9F");
  EXPECT_EQ(r.entries[1].info.flags_b, TEXTINFO_B_SYMBOLS);
  // Codes count up from 0xE05E for row 85, 94 to a row. 0xFA 0xA1 is row 90 cell 1, so 5 rows on:
  // 0xE234. 0xFB 0xA2 is row 91 cell 2: 0xE293. They are stored low byte first, unlike the
  // Shift-JIS text around them, which is why such a run cannot share an entry with kanji.
  const uint16_t first = 0xE05E + 5 * 94 + 0, second = 0xE05E + 6 * 94 + 1;
  EXPECT_EQ(hex(r.entries[1].text),
            hex({uint8_t(first), uint8_t(first >> 8), uint8_t(second), uint8_t(second >> 8)}));
  EXPECT_EQ(r.entries[2].info.flags_b, 0);
  EXPECT_EQ(hex(r.entries[2].text), "88 A0");
}

TEST_F(SjisEngine, SymbolRunInterruptedByAttributeKeepsFlag) {
  // A colour change inside a run: both halves of the run are symbol entries.
  Result r = convert(kPsiSi, {0x1B, 0x24, 0x2A, 0x3B, 0xFA, 0xA1, 0x81, 0xFA, 0xA2});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].info.flags_b, TEXTINFO_B_SYMBOLS);
  // The colour code closes the first half, and the entry it opens must be flagged again, or its
  // two bytes would be read as Shift-JIS.
  EXPECT_EQ(r.entries[1].info.flags_b, TEXTINFO_B_SYMBOLS);
  EXPECT_EQ(r.entries[1].text.size(), 2u);
}

TEST_F(SjisEngine, AdditionalSymbolRangeIsChecked) {
  // Row 84 does not belong to the additional symbols.
  EXPECT_EQ(convert(kPsiSi, {0x1B, 0x24, 0x2A, 0x3B, 0xF4, 0xA1}).code, ARIBTEXT_E_MALFORMED);
}

TEST_F(SjisEngine, RepeatControl) {
  Result r = convert(kCaption, {0x98, 0x45, 0xA2, 0xA4});
  ASSERT_EQ(r.code, 0u);
  // 0x45 means five copies in total, not five more. The count is used up by one character, so the
  // next one appears once.
  EXPECT_EQ(hex(all_text(r.entries)), "82 A0 82 A0 82 A0 82 A0 82 A0 82 A2");
  // RPC 0: repeat to the end of the line; the entry closes after the character.
  r = convert(kCaption, {0x98, 0x40, 0xA2, 0xA4});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_TRUE(r.entries[0].info.flags_c & TEXTINFO_C_REPEAT_TO_EOL);
  EXPECT_EQ(hex(r.entries[0].text), "82 A0");
  EXPECT_EQ(hex(r.entries[1].text), "82 A2");
}

TEST_F(SjisEngine, RepeatedCharacterTakesItsNonSpacingMark) {
  // RPC 3, the acute mark (row 1 cell 13), a kanji: the mark precedes every copy.
  Result r = convert(kCaption, {0x98, 0x43, 0x21, 0x2D, 0x30, 0x21, 0x30, 0x22});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 1u);
  // The mark neither uses up the repeat count nor is written at once. It is held until the kanji
  // arrives and then goes out with each of the three copies, 4 bytes a time, while the last kanji
  // gets none.
  EXPECT_EQ(hex(r.entries[0].text), "81 4C 88 9F 81 4C 88 9F 81 4C 88 9F 88 A0");
  EXPECT_TRUE(r.entries[0].info.flags_d & TEXTINFO_D_NON_SPACING);
}

TEST_F(SjisEngine, NonSpacingMarkDoesNotLeakIntoNextConversion) {
  // A mark remembered at the end of one conversion is gone in the next, in any slot.
  ASSERT_EQ(convert(kCaption, {0x98, 0x43, 0x21, 0x2D}).code, 0u);
  Result r = convert(1, {0x98, 0x43, 0xA2});
  EXPECT_EQ(hex(all_text(r.entries)), "82 A0 82 A0 82 A0");
  r = convert(kPsiSi, {0x98, 0x42, 0xA2});
  EXPECT_EQ(hex(all_text(r.entries)), "82 A0 82 A0");
}

TEST_F(SjisEngine, NonSpacingKanjiSetsFlagD) {
  Result r = convert(kCaption, {0x21, 0x2E, 0x30, 0x21});
  ASSERT_EQ(r.entries.size(), 1u);
  // The flag belongs to the whole entry, so it is set whether the mark comes before the kanji, as
  // here, or after it, as in the next call.
  EXPECT_TRUE(r.entries[0].info.flags_d & TEXTINFO_D_NON_SPACING);
  r = convert(kCaption, {0x30, 0x21, 0x21, 0x2E});
  EXPECT_TRUE(r.entries[0].info.flags_d & TEXTINFO_D_NON_SPACING);
  // The same Shift-JIS code from the alphanumeric set is no non-spacing character.
  r = convert(kCaption, {0x0E, 0x27});
  ASSERT_EQ(hex(r.entries[0].text), "81 4C");
  EXPECT_FALSE(r.entries[0].info.flags_d & TEXTINFO_D_NON_SPACING);
}

TEST_F(SjisEngine, CsiFunctions) {
  struct Case {
    const char* what;
    // The type varies by row because CFS is accepted in PSI/SI text and refused in captions.
    uint32_t type;
    Bytes in;
    bool (*check)(const TextInfo&);
  } cases[] = {
      {"SSM", kCaption, {0x9B, 0x32, 0x34, 0x3B, 0x32, 0x34, 0x20, 0x57},
       [](const TextInfo& t) { return t.char_size == 24; }},
      {"SHS", kCaption, {0x9B, 0x34, 0x20, 0x58},
       [](const TextInfo& t) { return t.horizontal_spacing == 4 && (t.flags_c & TEXTINFO_C_HSPACE); }},
      {"SVS", kCaption, {0x9B, 0x31, 0x32, 0x20, 0x59},
       [](const TextInfo& t) { return t.vertical_spacing == 12 && (t.flags_c & TEXTINFO_C_VSPACE); }},
      {"SDF", kCaption, {0x9B, 0x39, 0x36, 0x30, 0x3B, 0x35, 0x34, 0x30, 0x20, 0x56},
       [](const TextInfo& t) { return t.display_width == 960 && t.display_height == 540; }},
      {"SDP", kCaption, {0x9B, 0x31, 0x30, 0x3B, 0x32, 0x30, 0x20, 0x5F},
       [](const TextInfo& t) {
         return t.display_x == 10 && t.display_y == 20 && (t.flags_c & TEXTINFO_C_NEW_POSITION);
       }},
      {"SWF", kCaption, {0x9B, 0x37, 0x20, 0x53}, [](const TextInfo& t) { return t.writing_format == 7; }},
      {"ORN", kCaption, {0x9B, 0x31, 0x3B, 0x30, 0x32, 0x31, 0x35, 0x20, 0x63},
       [](const TextInfo& t) { return (t.flags_b & TEXTINFO_B_ORNAMENT) && t.ornament_colour == 0x2F; }},
      {"CFS", kPsiSi, {0x9B, 0x33, 0x20, 0x65}, [](const TextInfo& t) { return t.font == 3; }},
      {"XCS", kCaption, {0x9B, 0x30, 0x20, 0x66},
       [](const TextInfo& t) { return t.flags_b == TEXTINFO_B_EXTERNAL_SET; }},
      {"SCR", kCaption, {0x9A, 0x9B, 0x32, 0x3B, 0x35, 0x20, 0x67},
       [](const TextInfo& t) { return t.scroll_mode == 2 && t.scroll_speed == 5 && t.flags_a == 0; }},
  };
  // A CSI sequence is 0x9B, decimal digits in ASCII with 0x3B between parameters, then 0x20 and a
  // final byte. In the SSM row 0x32 0x34 0x3B 0x32 0x34 reads as "24;24". The ornament colour
  // "0215" is palette 2, colour 15, so 2 * 16 + 15 = 0x2F. The SCR row turns underline on first to
  // show that scrolling clears it.
  for (const Case& c : cases) {
    Bytes in = c.in;
    in.push_back(0xA2);
    Result r = convert(c.type, in);
    ASSERT_EQ(r.code, 0u) << c.what;
    ASSERT_FALSE(r.entries.empty()) << c.what;
    EXPECT_EQ(hex(r.entries.back().text), "82 A0") << c.what;
    EXPECT_TRUE(c.check(r.entries.back().info)) << c.what;
  }
}

TEST_F(SjisEngine, CsiFunctionsGivingTextlessEntries) {
  Result r = convert(kCaption, {0xA2, 0x9B, 0x31, 0x30, 0x3B, 0x32, 0x30, 0x20, 0x61, 0x9B, 0x33,
                                0x20, 0x68, 0x9B, 0x35, 0x20, 0x6E, 0xA4});
  ASSERT_EQ(r.code, 0u);
  // One entry for each of the two characters and one for each of the three functions between them.
  // Unlike the functions in the table above, these do not wait for the next text to carry their
  // values.
  ASSERT_EQ(r.entries.size(), 5u);
  EXPECT_EQ(r.entries[1].info.active_x, 10);
  EXPECT_EQ(r.entries[1].info.active_y, 20);
  EXPECT_EQ(r.entries[2].info.sound, 3);
  EXPECT_EQ(r.entries[3].info.raster_colour, 5);
  EXPECT_TRUE(r.entries[3].info.flags_c & TEXTINFO_C_RASTER);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(r.entries[k].info.text_length, 0u);
}

TEST_F(SjisEngine, RefusedCsiForms) {
  const Bytes refused[] = {
      {0x9B, 0x31, 0x32, 0x33, 0x34, 0x35, 0x20, 0x57},  // five-digit parameter
      {0x9B, 0x31, 0x20, 0x54},                          // CCC
      {0x9B, 0x31, 0x3B, 0x32},                          // no 0x20
      {0x9B, 0x33, 0x20, 0x65},                          // CFS in captions
      {0x9B, 0x32, 0x34, 0x3B, 0x33, 0x36, 0x20, 0x57},  // SSM with different sizes
      {0x9B, 0x32, 0x20, 0x63},                          // ORN 2
      {0x9B, 0x31, 0x20, 0x66},                          // XCS 1 while off
      {0x9B, 0x30, 0x20, 0x67},                          // SCR 0 while off
      {0x9B, 0x20, 0x70},                                // final out of range
  };
  for (const Bytes& body : refused) {
    Bytes in = {0xA2};
    // Text goes in front so that the test can also check that a refused sequence adds no entry and
    // leaves the one before it intact. This works because captions go through text_parse, which
    // still returns the error.
    in.insert(in.end(), body.begin(), body.end());
    Result r = convert(kCaption, in);
    EXPECT_EQ(r.code, ARIBTEXT_E_MALFORMED) << hex(body);
    ASSERT_EQ(r.entries.size(), 1u) << hex(body);
    EXPECT_EQ(hex(r.entries[0].text), "82 A0");
  }
}

// Each call begins with SCR "1;1", because slot 0 drops its scrolling mode between calls. Only the
// code is compared, since the question is whether a control is accepted while scrolling is on.
TEST_F(SjisEngine, ScrollingRefusesMostControls) {
  const Bytes scr = {0x9B, 0x31, 0x3B, 0x31, 0x20, 0x67};
  auto with_scr = [&](Bytes tail) {
    Bytes in = scr;
    in.insert(in.end(), tail.begin(), tail.end());
    return convert(kCaption, in).code;
  };
  EXPECT_EQ(with_scr({0x88, 0xA2}), 0u);  // sizes and colours stay allowed
  EXPECT_EQ(with_scr({0x0C, 0x7F, 0xA2}), 0u);
  EXPECT_EQ(with_scr({0x91, 0x40}), ARIBTEXT_E_MALFORMED);
  EXPECT_EQ(with_scr({0x0D}), ARIBTEXT_E_MALFORMED);
  EXPECT_EQ(with_scr({0x9B, 0x31, 0x20, 0x6E}), ARIBTEXT_E_MALFORMED);
  // SCR 0 is accepted here because scrolling is on, while RefusedCsiForms shows it refused when
  // off. The APR after it proves that the restriction is lifted within the same call.
  EXPECT_EQ(with_scr({0x9B, 0x30, 0x20, 0x67, 0x0D}), 0u);  // scrolling off again
}

TEST_F(SjisEngine, MacroForms) {
  // MACRO 0x40 0x6E MACRO 0x4F: G0 katakana.
  EXPECT_EQ(hex(psisi_text({0x95, 0x40, 0x6E, 0x95, 0x4F, 0x21})), "83 40");
  // In turn: the closing MACRO lacks its parameter, the opening parameter is 0x42, the body 0x50
  // is no accepted macro, and the closing parameter is 0x40 where 0x4F is needed.
  for (const Bytes& in : {Bytes{0x95, 0x40, 0x6E, 0x95}, Bytes{0x95, 0x42, 0x6E, 0x95, 0x4F},
                          Bytes{0x95, 0x40, 0x50, 0x95, 0x4F}, Bytes{0x95, 0x40, 0x6E, 0x95, 0x40}}) {
    EXPECT_EQ(convert(kPsiSi, in).code, ARIBTEXT_E_MALFORMED) << hex(in);
  }
}

TEST_F(SjisEngine, OtherControlCodesAreRefused) {
  // The list includes 0xA0 and 0xFF, the two bytes just outside the 94 printable positions of GR.
  for (uint8_t b : {0x01, 0x07, 0x10, 0x1E, 0x1F, 0x8C, 0x92, 0x94, 0x96, 0x9C, 0x9E, 0x9F, 0xA0, 0xFF}) {
    Result r = convert(kCaption, {0xA2, b});
    EXPECT_EQ(r.code, ARIBTEXT_E_MALFORMED) << int(b);
    EXPECT_EQ(r.entries.size(), 1u) << int(b);
  }
}

TEST_F(SjisEngine, FormatKeepingCallCarriesFormat) {
  // Management data: SSM 24 and SDP, carried into the statement calls that follow.
  Result r = convert(kCaption | ARIBTEXT_TYPE_FORMAT_KEEPING,
                     {0x9B, 0x32, 0x34, 0x3B, 0x32, 0x34, 0x20, 0x57, 0x9B, 0x35, 0x3B, 0x36, 0x20,
                      0x5F});
  ASSERT_EQ(r.code, 0u);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_TRUE(r.entries[0].info.flags_c & TEXTINFO_C_FORMAT_KEEPING);
  EXPECT_FALSE(r.entries[0].info.flags_c & TEXTINFO_C_NEW_POSITION);
  r = convert(kCaption, {0xA2});
  ASSERT_EQ(r.entries.size(), 1u);
  // This call sets no format itself, so 24 and the position 5, 6 can only come from the call
  // before. The order of the calls in this test matters.
  EXPECT_EQ(r.entries[0].info.char_size, 24);
  EXPECT_EQ(r.entries[0].info.display_x, 5);
  EXPECT_EQ(r.entries[0].info.display_y, 6);
  EXPECT_FALSE(r.entries[0].info.flags_c & TEXTINFO_C_FORMAT_KEEPING);
  // Superimposed text keeps a record of its own.
  r = convert(1, {0xA2});
  EXPECT_EQ(r.entries[0].info.char_size, 36);
  // A reset call drops the carried format.
  r = convert(kCaption | ARIBTEXT_TYPE_FORMAT_RESET, {0xA2});
  EXPECT_EQ(r.entries[0].info.char_size, 36);
  // -1 stands for a display position that has not been set.
  EXPECT_EQ(r.entries[0].info.display_x, -1);
}

TEST_F(SjisEngine, RollUpMarksFirstEntryOnce) {
  const uint32_t rollup = kCaption | ARIBTEXT_TYPE_ROLLUP;
  // The mark is spent by the first roll-up call and stays spent for the next one. Any reordering
  // of these four calls changes the expected flags.
  EXPECT_TRUE(convert(rollup, {0xA2}).entries[0].info.flags_c & TEXTINFO_C_ROLLUP_FIRST);
  EXPECT_FALSE(convert(rollup, {0xA2}).entries[0].info.flags_c & TEXTINFO_C_ROLLUP_FIRST);
  convert(kCaption, {0xA2});  // leaving roll-up mode
  EXPECT_TRUE(convert(rollup, {0xA2}).entries[0].info.flags_c & TEXTINFO_C_ROLLUP_FIRST);
}

TEST_F(SjisEngine, RollUpSizeChangeInManagementDataMarksOnce) {
  const uint32_t managed = kCaption | ARIBTEXT_TYPE_ROLLUP | ARIBTEXT_TYPE_FORMAT_KEEPING;
  const Bytes ssm = {0x9B, 0x33, 0x36, 0x3B, 0x33, 0x36, 0x20, 0x57, 0xA2};
  convert(kCaption | ARIBTEXT_TYPE_ROLLUP, {0xA2});  // the roll-up mark is now set
  // The mark was already spent by the call above, yet this SSM brings it back once, even though 36
  // is also the default size. Repeating the very same bytes does not bring it back.
  Result r = convert(managed, ssm);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_TRUE(r.entries[0].info.flags_c & TEXTINFO_C_ROLLUP_FIRST);
  r = convert(managed, ssm);
  EXPECT_FALSE(r.entries[0].info.flags_c & TEXTINFO_C_ROLLUP_FIRST);
}

TEST_F(SjisEngine, SlotTwoKeepsItsStateBetweenCalls) {
  ASSERT_EQ(convert(2, {0x1B, 0x28, 0x31}).code, 0u);  // G0 katakana
  // A lone 0x21 would be half a kanji under the PSI/SI defaults. Here it converts to one katakana
  // because G0 is still as the call before left it.
  EXPECT_EQ(hex(all_text(convert(2, {0x21}).entries)), "83 40");
  // Slots 0 and 1 start every call from the defaults.
  ASSERT_EQ(convert(kCaption, {0x1B, 0x28, 0x31}).code, 0u);
  EXPECT_EQ(hex(all_text(convert(kCaption, {0x30, 0x21}).entries)), "88 9F");
}

TEST_F(SjisEngine, OutputCapacity) {
  // Below one header: nothing at all.
  Result r = convert(kCaption, {0xA2}, 59);
  EXPECT_EQ(r.code, ARIBTEXT_E_NO_ROOM);
  EXPECT_EQ(r.count, 0u);
  // Room for one character of three: it is delivered, on a character boundary.
  r = convert(kCaption, {0xA2, 0xA4, 0xA6}, 64);
  EXPECT_EQ(r.code, ARIBTEXT_E_NO_ROOM);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(hex(r.entries[0].text), "82 A0");
  // Repeats are written while they fit.
  r = convert(kCaption, {0x98, 0x45, 0xA2}, 67);
  EXPECT_EQ(r.code, ARIBTEXT_E_NO_ROOM);
  EXPECT_EQ(hex(all_text(r.entries)), "82 A0 82 A0 82 A0");
  // A text-less entry that needs a header of its own.
  r = convert(kCaption, {0xA2, 0x0D}, 62 + 59);
  EXPECT_EQ(r.code, ARIBTEXT_E_NO_ROOM);
  EXPECT_EQ(r.entries.size(), 1u);
  // No data: nothing to do.
  size_t count = 7;
  uint8_t out[64];
  EXPECT_EQ(text_parse(0, nullptr, 5, out, sizeof out, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST(DataUnitParser, ArgumentsAndInit) {
  uint8_t out[256];
  size_t count = 0;
  const uint8_t text[] = {0xA2};
  EXPECT_EQ(DRTPF_DataUnitParser_Init(5), ARIBTEXT_E_ARGUMENT);
  EXPECT_EQ(DRTPF_DataUnitParser_Init(2), 0u);
  // A capacity of 0, a slot outside 0 to 3, a null output and a null count are each refused as
  // arguments, with the other parameters kept valid so that only one can be the cause.
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(3, 0x20, text, 1, out, 0, &count), ARIBTEXT_E_ARGUMENT);
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(-1, 0x20, text, 1, out, sizeof out, &count), ARIBTEXT_E_ARGUMENT);
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(4, 0x20, text, 1, out, sizeof out, &count), ARIBTEXT_E_ARGUMENT);
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(3, 0x20, text, 1, nullptr, sizeof out, &count), ARIBTEXT_E_ARGUMENT);
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(3, 0x20, text, 1, out, sizeof out, nullptr), ARIBTEXT_E_ARGUMENT);
  // A partial text conversion counts as success.
  const uint8_t partial[] = {0xA2, 0x9B, 0x31, 0x20, 0x54};
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(3, 0x20, partial, sizeof partial, out, sizeof out, &count), 0u);
  // One 60-byte header and one two-byte character came out before the refused sequence. With
  // nothing converted first, as in the next call, the same sequence returns the error.
  EXPECT_EQ(count, 62u);
  const uint8_t bad[] = {0x9B, 0x31, 0x20, 0x54};
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(3, 0x20, bad, sizeof bad, out, sizeof out, &count),
            ARIBTEXT_E_MALFORMED);
}

TEST(DataUnitParser, DrcsUnits) {
  std::vector<uint8_t> unit(100);
  for (size_t k = 0; k < unit.size(); ++k) unit[k] = static_cast<uint8_t>(k);
  // Exactly the 12-byte header plus the 100 bytes of data. The call with 111 fails, which pins the
  // limit to the byte.
  std::vector<uint8_t> out(112);
  size_t count = 0;
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(0, 0x31, unit.data(), unit.size(), out.data(), 111, &count),
            ARIBTEXT_E_NO_ROOM);
  ASSERT_EQ(DRTPF_DataUnitParser_Parse(0, 0x31, unit.data(), unit.size(), out.data(), 112, &count), 0u);
  EXPECT_EQ(count, 112u);
  DrcsUnitInfo h;
  // Copied out instead of cast, because a byte buffer need not be aligned for the struct.
  std::memcpy(&h, out.data(), sizeof h);
  EXPECT_EQ(h.kind, 0x31u);
  EXPECT_EQ(h.size, 112u);
  EXPECT_EQ(h.data_length, 100u);
  // The unit follows the header unchanged; its content is not interpreted.
  EXPECT_EQ(0, std::memcmp(out.data() + 12, unit.data(), unit.size()));
}

TEST(DataUnitParser, BitmapUnits) {
  ASSERT_EQ(DRTPF_DataUnitParser_Init(0), 0u);
  // SDP 5;6 in a caption call: the bitmap header takes the slot's display position.
  uint8_t out[128];
  size_t count = 0;
  const uint8_t sdp[] = {0x9B, 0x35, 0x3B, 0x36, 0x20, 0x5F};
  ASSERT_EQ(text_parse(0, sdp, sizeof sdp, out, sizeof out, &count), 0u);
  // Two big-endian words give x 0x0102 and y 0x0010, then comes the number of flashing colours, 2,
  // their indexes 0x05 and 0x45, and what is left is the bitmap data, three bytes.
  const uint8_t unit[] = {0x01, 0x02, 0x00, 0x10, 0x02, 0x05, 0x45, 0xAA, 0xBB, 0xCC};
  ASSERT_EQ(DRTPF_DataUnitParser_Parse(0, 0x35, unit, sizeof unit, out, sizeof out, &count), 0u);
  EXPECT_EQ(count, 44u + 3);
  BitmapUnitInfo h;
  std::memcpy(&h, out, sizeof h);
  EXPECT_EQ(h.kind, 0x35u);
  EXPECT_EQ(h.size, 47u);
  EXPECT_EQ(h.x, 0x0102);
  EXPECT_EQ(h.y, 0x0010);
  // The position was set by text_parse, not by this unit, so both calls have to use the same slot,
  // in this order.
  EXPECT_EQ(h.display_x, 5);
  EXPECT_EQ(h.display_y, 6);
  EXPECT_EQ(h.flashing_colours[0], 1u << 5);
  // The flashing colours form a bit set of 32-bit words. Index 0x45 is 69 = 2 * 32 + 5, so it sets
  // bit 5 of word 2, and index 5 sets the same bit of word 0.
  EXPECT_EQ(h.flashing_colours[2], 1u << 5);
  EXPECT_EQ(h.raster_colour, 8u);
  EXPECT_EQ(h.data_length, 3u);
  EXPECT_EQ(out[44], 0xAA);
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(0, 0x35, unit, sizeof unit, out, 46, &count), ARIBTEXT_E_NO_ROOM);
  // Four bytes end before the count of flashing colours. Six bytes, in the next call, promise two
  // indexes but hold one.
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(0, 0x35, unit, 4, out, sizeof out, &count), ARIBTEXT_E_MALFORMED);
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(0, 0x35, unit, 6, out, sizeof out, &count), ARIBTEXT_E_MALFORMED);
  // One flashing colour with index 0x80, which would fall in word 4 of the bit set.
  const uint8_t bad_index[] = {0, 0, 0, 0, 1, 0x80};
  EXPECT_EQ(DRTPF_DataUnitParser_Parse(0, 0x35, bad_index, sizeof bad_index, out, sizeof out, &count),
            ARIBTEXT_E_MALFORMED);
}

TEST(SjisHelpers, KanjiRuleAndNonSpacingCodes) {
  uint8_t o[2];
  size_t n = 0;
  EXPECT_EQ(kanji1_to_sjis(0x21, 0x21, o, &n), 0);
  EXPECT_EQ(o[0], 0x81);
  EXPECT_EQ(o[1], 0x40);
  EXPECT_EQ(kanji1_to_sjis(0x21, 0x60, o, &n), 0);
  // An odd first byte takes the lower half of the trail range: 0x60 + 0x1F = 0x7F. Shift-JIS
  // leaves 0x7F out, so trails from there on move up by one to 0x80.
  EXPECT_EQ(o[1], 0x80);
  EXPECT_EQ(kanji1_to_sjis(0x7E, 0x7E, o, &n), 0);
  EXPECT_EQ(o[0], 0xEF);
  EXPECT_EQ(o[1], 0xFC);
  // Return value 1 means refused. Both bytes must lie between 0x21 and 0x7E, and each is tested
  // just above that range.
  EXPECT_EQ(kanji1_to_sjis(0x7F, 0x21, o, &n), 1);
  EXPECT_EQ(kanji1_to_sjis(0x30, 0x7F, o, &n), 1);
  EXPECT_EQ(is_no_spacing_charset_sjis(0x81FC), 1);
  // 0x814B is the code right before the acute mark 0x814C, so this checks the lower edge of that
  // group.
  EXPECT_EQ(is_no_spacing_charset_sjis(0x814B), 0);
}

}  // namespace
