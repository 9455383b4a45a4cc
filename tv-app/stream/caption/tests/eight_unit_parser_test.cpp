// The 8-unit code parser over byte strings: each case names the entities the bytes must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/broadcast/eight_unit_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A parser in a heap block of exactly the size it asks for.
class Parser {
 public:
  // The block is exactly as large as getMemorySize asks, so a create that needs more shows up as a
  // null parser here. `variant` is handed on as it is; 1 gives the Latin start state tested below.
  // Nothing else in this class releases the block, so EightUnitCodeParser_delete in the destructor
  // is its one release and copying is disabled.
  explicit Parser(bool caption, int variant = 0) {
    const uint32_t size = caption ? EightUnitCodeParser_Caption_getMemorySize() : EightUnitCodeParser_PSISI_getMemorySize();
    MemoryResource m;
    EXPECT_EQ(MemoryResource_allocMemory(&m, size), 0);
    p_ = caption ? EightUnitCodeParser_Caption_create(variant, m) : EightUnitCodeParser_PSISI_create(variant, m);
    EXPECT_NE(p_, nullptr);
  }
  ~Parser() { EightUnitCodeParser_delete(p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The entities as a compact text, "kind:v0,v1,v2" for value kinds and "C<set>:<code>[,cell]@size"
  // for characters; the result code first.
  std::string parse(const Bytes& b) {
    // Starts as null because a parse may return no entities; describe then gives an empty string
    // and the text is just "0|" or "1|".
    EightUnitCodeEntity* list = nullptr;
    const int32_t r = EightUnitCodeParser_parse(p_, b.data(), static_cast<uint32_t>(b.size()), &list);
    std::string s = std::to_string(r) + "|" + describe(list);
    // Runs after a failure too: the entities read before an error still come back, as in "1|SP@0",
    // and the parser refuses the next parse while a list is outstanding. A null list has to clear
    // with 0 as well, since several cases produce one.
    EXPECT_EQ(EightUnitCodeParser_clear(p_, list), 0);
    return s;
  }

  EightUnitCodeParser* get() { return p_; }

  // Follows next along one level and calls itself for nested lists, which print inside braces. A
  // null list gives an empty string, so an absent part of an ACS block prints as nothing between
  // its bars.
  static std::string describe(const EightUnitCodeEntity* e) {
    std::string s;
    for (; e != nullptr; e = e->next) {
      if (!s.empty()) s += " ";
      switch (e->kind) {
        case kEightUnitCharacter:
          // value[0] is the set, value[1] the code. For kanji the two bytes become row and cell,
          // each less 0x20: 0x30 0x21 prints as C0:16,1. One-byte sets keep the 7-bit code, so
          // 0xA4 prints as C3:36, and the two-byte DRCS-0 keeps both bytes, 0x21 0x22 giving
          // C23:33,34.
          s += "C" + std::to_string(e->u.value[0]) + ":" + std::to_string(e->u.value[1]);
          if (e->u.value[2] != 0) s += "," + std::to_string(e->u.value[2]);
          s += "@" + std::to_string(e->size);
          // A list under a character is its XCS alternative: C6:85,1@0{C2:65@0} is the row 85
          // symbol with the letter A as its replacement.
          if (e->u.list[0] != nullptr) s += "{" + describe(e->u.list[0]) + "}";
          break;
        case kEightUnitSpace: s += "SP@" + std::to_string(e->size); break;
        case kEightUnitDelete: s += "DEL@" + std::to_string(e->size); break;
        // Prints the length alone, so the cases check how a block is split, not what its bytes
        // hold.
        case kEightUnitBinaryChunk: s += "B" + std::to_string(e->length); break;
        case kEightUnitBinaryBlock: s += "BIN{" + describe(e->u.list[0]) + "}"; break;
        case kEightUnitAcsBlock:
          // The parts print by their place in the entity, not by arrival. In the ACS case the
          // one-byte part (parameters 4 and 5) comes before the two-byte part (2 and 3) in the
          // input, yet the text ends in B2|B1.
          s += "ACS{" + describe(e->u.list[0]) + "|" + describe(e->u.list[1]) + "|" + describe(e->u.list[2]) + "}";
          break;
        default:
          // All three values print even when they are zero, so an unexpected value in an unused
          // slot fails the comparison.
          s += std::to_string(e->kind) + ":" + std::to_string(e->u.value[0]) + "," + std::to_string(e->u.value[1]) +
               "," + std::to_string(e->u.value[2]);
      }
    }
    return s;
  }

 private:
  EightUnitCodeParser* p_ = nullptr;
};

// `caption` picks the parser, because the same bytes can read differently: 0x75 0x21 is the symbol
// C6:85,1 for PSI/SI but the kanji C0:85,1 for captions.
struct Case {
  const char* what;
  bool caption;
  Bytes bytes;
  const char* want;
};

// Parameter bytes carry their value above 0x40: in TIME, 0x4A is 10 tenths of a second, hence 1000
// ms, and APS 0x45 0x4A gives 5 and 10. CSI parameters are decimal digits instead, so 0x31 0x30 in
// SWF is 10. A want of "0|" with nothing for a sequence means it is consumed silently, as with an
// unknown CSI final byte.
TEST(EightUnitParser, EntityTable) {
  const Case cases[] = {
      // Designations and invocations.
      {"kanji in G0", false, {0x30, 0x21}, "0|C0:16,1@0"},
      {"GR hiragana", false, {0xA4, 0xA2}, "0|C3:36@0 C3:34@0"},
      {"ESC $ B then kanji", false, {0x1B, 0x28, 0x4A, 0x1B, 0x24, 0x42, 0x30, 0x21}, "0|C0:16,1@0"},
      {"ESC ( J alnum into G0", false, {0x1B, 0x28, 0x4A, 0x41}, "0|C2:65@0"},
      {"ESC ( SP A DRCS-1 into G0", true, {0x1B, 0x28, 0x20, 0x41, 0x21}, "0|C7:33@0"},
      {"ESC $ ( SP @ DRCS-0 into G0", true, {0x1B, 0x24, 0x28, 0x20, 0x40, 0x21, 0x22}, "0|C23:33,34@0"},
      {"LS1 alnum", false, {0x0E, 0x41, 0x0F, 0x30, 0x21}, "0|C2:65@0 C0:16,1@0"},
      {"SS2 once, then G0", false, {0x19, 0x22, 0x30, 0x21}, "0|C3:34@0 C0:16,1@0"},
      {"SS3 katakana", false, {0x1D, 0x22}, "0|C4:34@0"},
      {"ESC n LS2 / ESC | LS3R", false, {0x1B, 0x6E, 0x22, 0x1B, 0x7C, 0xA2}, "0|C3:34@0 C4:34@0"},
      {"ESC ~ LS1R", false, {0x1B, 0x7E, 0xC1}, "0|C2:65@0"},
      {"JIS X 0201 katakana", false, {0x1B, 0x29, 0x49, 0x0E, 0x31}, "0|C5:49@0"},
      {"bad final byte", false, {0x1B, 0x28, 0x7A}, "1|"},
      // Rows of the additional symbols.
      {"PSI/SI row 85 symbol", false, {0x75, 0x21}, "0|C6:85,1@0"},
      {"PSI/SI row 84 kanji", false, {0x74, 0x21}, "0|C0:84,1@0"},
      {"caption row 85 kanji", true, {0x75, 0x21}, "0|C0:85,1@0"},
      {"caption row 90 symbol", true, {0x7A, 0x21}, "0|C6:90,1@0"},
      // Sizes.
      {"MSZ SP", false, {0x89, 0x20, 0x7F}, "0|39:1,0,0 SP@1 DEL@1"},
      {"SSZ NSZ", false, {0x88, 0x8A, 0x20}, "0|39:2,0,0 39:0,0,0 SP@0"},
      {"SZX double both", false, {0x8B, 0x45, 0x41, 0x21}, "0|39:5,0,0 C0:33,1@5"},
      {"SZX other", false, {0x8B, 0x42}, "0|39:0,0,0"},
      // Colours.
      {"foreground", true, {0x83}, "0|6:3,0,0"},
      {"COL palette", true, {0x90, 0x20, 0x45}, "0|16:5,0,0"},
      {"COL kinds", true, {0x90, 0x48, 0x90, 0x51, 0x90, 0x62, 0x90, 0x73}, "0|6:8,0,0 15:1,0,0 13:2,0,0 14:3,0,0"},
      {"COL other skipped", true, {0x90, 0x30, 0x83}, "0|6:3,0,0"},
      // Controls with parameters.
      {"TIME 1000 ms", true, {0x9D, 0x20, 0x4A}, "0|8:1000,0,0"},
      {"TIME other form", true, {0x9D, 0x28, 0x41}, "1|"},
      {"FLC", true, {0x91, 0x40, 0x91, 0x47, 0x91, 0x4F}, "0|9:0,0,0 9:1,0,0 9:2,0,0"},
      {"FLC bad", true, {0x91, 0x41}, "1|"},
      {"APS", true, {0x1C, 0x45, 0x4A}, "0|22:5,10,0"},
      {"APS out of range", true, {0x1C, 0x45, 0x3A}, "1|"},
      {"PAPF RPC POL HLC", true, {0x16, 0x43, 0x98, 0x42, 0x93, 0x40, 0x97, 0x41}, "0|21:3,0,0 24:2,0,0 23:64,0,0 26:65,0,0"},
      {"STL SPL", true, {0x9A, 0x99}, "0|25:1,0,0 25:0,0,0"},
      {"one-byte controls", true, {0x00, 0x0C, 0x0D, 0x08, 0x09, 0x0A, 0x0B}, "0|4:0,0,0 5:0,0,0 7:0,0,0 17:0,0,0 18:0,0,0 19:0,0,0 20:0,0,0"},
      // CSI.
      {"SWF 7", true, {0x9B, 0x37, 0x20, 0x53}, "0|27:960,540,0"},
      {"SWF 10", true, {0x9B, 0x31, 0x30, 0x20, 0x53}, "0|27:720,480,1"},
      {"SDF SDP", true, {0x9B, '9', '6', '0', 0x3B, '5', '4', '0', 0x20, 0x56, 0x9B, '1', 0x3B, '2', 0x20, 0x5F},
       "0|30:960,540,0 31:1,2,0"},
      {"ORN without colour", true, {0x9B, '1', 0x20, 0x63}, "0|36:1,0,0"},
      {"RCS 200 ignored", true, {0x9B, '2', '0', '0', 0x20, 0x6E}, "0|"},
      {"CSI malformed consumed", true, {0x9B, '1', 0x56, 0x83}, "0|6:3,0,0"},
      {"CSI unknown final", true, {0x9B, '1', 0x20, 0x54, 0x83}, "0|6:3,0,0"},
      {"CSI without final", true, {0x9B, '1', 0x20}, "1|"},
      // XCS, ACS and binary blocks.
      {"XCS alternative", false, {0x75, 0x21, 0x9B, 0x30, 0x20, 0x66, 0x0E, 0x41, 0x9B, 0x31, 0x20, 0x66, 0x42, 0x21},
       "0|C6:85,1@0{C2:65@0} C0:34,1@0"},
      {"XCS without end", false, {0x75, 0x21, 0x9B, 0x30, 0x20, 0x66, 0x41}, "1|C6:85,1@0"},
      {"binary block", true, {0x9B, 0x6F, 1, 2, 3, 0x9B, 0x6F}, "0|BIN{B3}"},
      {"binary block no end", true, {0x9B, 0x6F, 1, 2}, "1|"},
      {"ACS with parts", true,
       {0x9B, 0x30, 0x20, 0x69, 0x41, 0x21, 0x9B, 0x31, 0x20, 0x69, 0x9B, 0x34, 0x20, 0x69, 7, 0x9B, 0x35, 0x20, 0x69,
        0x9B, 0x32, 0x20, 0x69, 8, 9, 0x9B, 0x33, 0x20, 0x69},
       "0|ACS{C0:33,1@0|B2|B1}"},
      // Macros.
      {"macro 0x60 restores the default", true, {0x1B, 0x28, 0x4A, 0x1B, 0x7E, 0x1D, 0x60, 0x30, 0x21, 0xA2},
       "0|C28:96@0 C0:16,1@0 C3:34@0"},
      {"macro other byte is SP", true, {0x1D, 0x41}, "0|SP@0"},
      // Errors.
      {"BEL", true, {0x20, 0x07}, "1|SP@0"},
      {"CAN", true, {0x18}, "1|"},
      {"cut kanji", false, {0x30}, "1|"},
  };
  for (const Case& c : cases) {
    // A new parser for each row, so a failure in one row cannot disturb the next.
    Parser p(c.caption);
    EXPECT_EQ(p.parse(c.bytes), c.want) << c.what;
  }
}

// 70 payload bytes split into 32 + 32 + 6; the last chunk holds the remainder.
TEST(EightUnitParser, BinaryChunksAreAtMost32Bytes) {
  Parser p(true);
  Bytes b = {0x9B, 0x6F};
  // The filler must not contain 0x9B 0x6F, which would close the block early.
  b.insert(b.end(), 70, 0x55);
  b.push_back(0x9B);
  b.push_back(0x6F);
  EXPECT_EQ(p.parse(b), "0|BIN{B32 B32 B6}");
}

// Checks what plain bytes mean before any designation or shift. In one-seg mode 0x21 is already a
// DRCS-1 code, and 0xB0 0xA1 lose their high bit and read as kanji 0x30 0x21.
TEST(EightUnitParser, InitialStatesOfModesAndLatin) {
  Parser oneseg(true);
  ASSERT_EQ(EightUnitCodeParser_change_OnesegCaption(oneseg.get()), 0);
  // One-seg: GL is G2 (DRCS-1), GR is G0 (kanji).
  EXPECT_EQ(oneseg.parse({0x21, 0xB0, 0xA1}), "0|C7:33@0 C0:16,1@0");
  ASSERT_EQ(EightUnitCodeParser_change_Caption(oneseg.get()), 0);
  // Back in caption mode 0x1D 0x41 gives one space, as in the table's macro case, which shows that
  // the one-seg state is gone.
  EXPECT_EQ(oneseg.parse({0x1D, 0x41}), "0|SP@0");

  Parser psisi(false);
  // The one-seg state belongs to caption parsers; a PSI/SI parser refuses the switch.
  EXPECT_EQ(EightUnitCodeParser_change_OnesegCaption(psisi.get()), 1);

  Parser latin(false, 1);
  // Size 1 appears without any MSZ in the bytes, so it is the starting size of this variant. 0xC1
  // gives 65 from set 29 where 0x41 gives 65 from set 2.
  EXPECT_EQ(latin.parse({0x41, 0xC1, 0x1D, 0x22, 0x20}), "0|C2:65@1 C29:65@1 C30:34@1 SP@1");
}

TEST(EightUnitParser, OutstandingListMustBeClearedAndStateResetsPerParse) {
  Parser p(false);
  EightUnitCodeEntity* list = nullptr;
  // LS1, MSZ and 0x41: LS1 yields no entity, so the list is the size change followed by the
  // character.
  const Bytes first = {0x0E, 0x89, 0x41};
  ASSERT_EQ(EightUnitCodeParser_parse(p.get(), first.data(), 3, &list), 0);
  EightUnitCodeEntity* other = nullptr;
  // Refused because the first list has not been cleared yet.
  EXPECT_EQ(EightUnitCodeParser_parse(p.get(), first.data(), 3, &other), 1);
  // Only the head that parse returned is accepted; a later entity is refused and the list stays
  // outstanding, so the next clear still succeeds.
  EXPECT_EQ(EightUnitCodeParser_clear(p.get(), list->next), 1);
  EXPECT_EQ(EightUnitCodeParser_clear(p.get(), list), 0);
  EXPECT_EQ(EightUnitCodeParser_clear(p.get(), list), 1);
  // LS1 and MSZ of the previous text do not carry over.
  EXPECT_EQ(p.parse({0x41, 0x21}), "0|C0:33,1@0");
  // A text of zero bytes is an error, not an empty list.
  EXPECT_EQ(EightUnitCodeParser_parse(p.get(), first.data(), 0, &list), 1);
}

TEST(EightUnitParser, PoolExhaustionFailsAndEverythingReturns) {
  Parser p(false);
  Bytes many(2000, 0x20);  // 2000 spaces, twice the PSI/SI pool
  // parse also clears the partial list and expects that to succeed, which the second half of the
  // test depends on.
  const std::string r = p.parse(many);
  EXPECT_EQ(r.substr(0, 2), "1|");
  // Freed whole: the next text gets the full pool again.
  Bytes fits(1024, 0x20);
  // 1024 spaces need the whole pool, so even one entity lost by the failed parse would make this
  // fail.
  EXPECT_EQ(p.parse(fits).substr(0, 2), "0|");
}

TEST(EightUnitParser, CreationNeedsTheWholeBlock) {
  const uint32_t need = EightUnitCodeParser_PSISI_getMemorySize();
  // The two parsers differ only in the 1024 and 16384 given to the block manager.
  EXPECT_EQ(need, MemoryBlockManager_getMemorySize(59, 1024) + 99);
  EXPECT_EQ(EightUnitCodeParser_Caption_getMemorySize(), MemoryBlockManager_getMemorySize(59, 16384) + 99);
  std::vector<uint8_t> block(need);
  MemoryResource m;
  // One byte short of the need has to be refused, not accepted with a smaller pool.
  MemoryResource_set(&m, block.data(), need - 1, nullptr, nullptr);
  EXPECT_EQ(EightUnitCodeParser_PSISI_create(0, m), nullptr);
  // A block starting off alignment still fits.
  std::vector<uint8_t> big(need + 1);
  // The capacity is exactly `need` from an odd address, so the reported size has to include room
  // for alignment. The vector owns these bytes and must outlive the parser.
  MemoryResource_set(&m, big.data() + 1, need, nullptr, nullptr);
  EightUnitCodeParser* p = EightUnitCodeParser_PSISI_create(0, m);
  ASSERT_NE(p, nullptr);
  EightUnitCodeParser_delete(p);
}

TEST(EightUnitParser, NestingIsBounded) {
  Parser p(false);
  Bytes b;
  for (int k = 0; k < 20; ++k) {
    b.insert(b.end(), {0x75, 0x21, 0x9B, 0x30, 0x20, 0x66});
  }
  // Every opened XCS is closed again, so the error can come only from the depth and not from a
  // missing end.
  for (int k = 0; k < 20; ++k) b.insert(b.end(), {0x9B, 0x31, 0x20, 0x66});
  EXPECT_EQ(p.parse(b).substr(0, 2), "1|");
}

// Converter wrappers refuse a window below the converter's buffer size.
uint32_t size32() { return 32; }
// The one stub that succeeds. It sets the length to 1 so that the test can see the converter's own
// value come back through the wrapper.
int32_t kanji(uint8_t, uint8_t, uint8_t, uint8_t* out, uint8_t* len) {
  out[0] = 'K';
  *len = 1;
  return 0;
}
// This stub and those below only fill the other slots of the interface; the test never calls them.
int32_t sized(uint8_t, uint8_t, uint8_t*, uint8_t* len) {
  *len = 0;
  return 1;
}
int32_t special(uint8_t, uint8_t, uint8_t*, uint8_t*) { return 1; }
int32_t one(uint8_t, uint8_t*, uint8_t*) { return 1; }
int32_t ret(uint8_t*, uint8_t*) { return 1; }

TEST(EightUnitParser, ConverterInterfaceChecksTheWindow) {
  // With the kanji converter missing, creation fails as a whole.
  EXPECT_EQ(EightUnitCodeConverterInterface_create(size32, nullptr, sized, sized, sized, sized, special, one, ret,
                                                   one, one),
            nullptr);
  EightUnitCodeConverterInterface* c =
      EightUnitCodeConverterInterface_create(size32, kanji, sized, sized, sized, sized, special, one, ret, one, one);
  ASSERT_NE(c, nullptr);
  uint8_t out[32];
  // The length is the window size on the way in and the bytes written on the way out. 31 is one
  // below what size32 reports, so the call is refused; 32 passes and comes back as 1.
  uint8_t len = 31;
  EXPECT_EQ(EightUnitCodeConverterInterface_convertKanji1(c, 1, 1, 0, out, &len), -1);
  EXPECT_EQ(EightUnitCodeConverterInterface_convertKanji1(c, 1, 1, 0, out, nullptr), -1);
  len = 32;
  EXPECT_EQ(EightUnitCodeConverterInterface_convertKanji1(c, 1, 1, 0, out, &len), 0);
  EXPECT_EQ(len, 1);
  EightUnitCodeConverterInterface_delete(c);
}

}  // namespace
