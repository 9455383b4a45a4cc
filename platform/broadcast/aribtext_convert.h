// Conversions of ARIB STD-B24 8-unit coded text over the shared character tables
// (aribtext_tables.h), the one implementation every deliverable links (platform_broadcast):
//   - 8-unit text to UTF-8 without attributes (programme, service, title and message texts);
//   - Shift-JIS, as the tuner server's text entries carry it, to UTF-16;
//   - the characters of the 8-unit code sets to Shift-JIS.
// Every function keeps its state on the caller's stack, so any number of tasks may convert at
// once; nothing is written past the capacity a caller gives.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::broadcast::aribtext {

// Code-set numbers of the UTF-8 converter.
enum CodeSet : uint32_t {
  kSetKanji = 0,
  kSetKanjiPlane2 = 1,
  kSetAlnum = 2,
  kSetHiragana = 3,
  kSetKatakana = 4,
  kSetJisKana = 5,
  kSetSymbols = 6,
  kSetDrcs1 = 7,  // DRCS-1 .. DRCS-15 are 7 .. 21
  kSetDrcs15 = 21,
  kSetDrcs0 = 23,
  kSetMosaicA = 24,  // mosaic A .. D are 24 .. 27
  kSetMosaicD = 27,
  kSetMacro = 28,
};

// One thing to emit.
struct Entity {
  enum Kind : int { kCharacter = 1, kSpace = 2, kLineBreak = 7 };
  int kind;
  int set;  // a CodeSet
  uint8_t first;  // one-byte code, or row (1..94) of a two-byte set
  uint8_t second;  // cell (1..94) of a two-byte set
  int size;  // 0 normal, 1 middle, 2 small, 3 to 5 from SZX
};

// A G buffer: holds one code-set number.
struct CharSet {
  uint32_t cell;
};

// Appends UTF-8 to a caller's buffer (or only counts when there is none); never writes past
// the capacity and always keeps one byte for the terminating NUL.
class Utf8Writer {
 public:
  Utf8Writer(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  // 1 appended, 0 no room, 2 counted only (no buffer) or nothing to emit.
  int add(const Entity& entity);
  size_t length() const { return length_; }
  // NUL at the current length when it lies below the capacity.
  void terminate();

 private:
  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

// Converts `length` bytes of 8-unit code into `out` (capacity bytes, NUL-terminated when
// anything fits) and returns the UTF-8 bytes produced without the NUL; with no buffer it only
// counts. -1 for a negative length or a missing source with a positive length.
int to_utf8(char* out, int capacity, const uint8_t* src, int length);

// Stores the code-set number of a designation's final byte (byte_count 1 or 2) in `cell`:
// 0, or 1 for a final byte of no set.
int designated_set(uint8_t final_byte, int byte_count, CharSet* cell);

// The characters of the kana codes 0x77..0x7E (iteration marks, long vowel and punctuation),
// the auxiliary entries that follow JIS X 0208 in the kanji conversions.
extern const uint16_t HIRAGANA_AUXILIARY[8];
extern const uint16_t KATAKANA_AUXILIARY[8];

// Row 1 of the kanji set in middle size: the ASCII or half-width form of cell 1..94, or 0 when
// the cell has none.
uint16_t middle_row1_form(int cell);

// The character of kanji (row, cell), both 1..94, in character size `size` (0 normal, 1 middle,
// 2 small): the ASCII forms of row 3 and of row 1 in middle size, the combining marks of row 1
// cells 13..18 and the enclosing circle of row 2 cell 94 in every size, the additional symbols
// for rows 85 and up, JIS X 0208 otherwise (U+30FB for a position without a character). 0 for
// a row or cell out of range or a symbol position without a character.
char32_t kanji_code_point(int row, int cell, int size);

// True for the seven non-spacing UTF-16 characters.
bool is_non_spacing_utf16(uint16_t value);

// Shift-JIS to UTF-16. The codes of rows 85, 86 and 90 to 94, which carry the additional
// symbols and kanji, decode to those symbols' Unicode characters (a surrogate pair above
// U+FFFF; a private-use unit only where Unicode has none); every other code decodes as CP932.
// Decodes `length` bytes (stopping at a NUL) into at most `capacity` bytes of UTF-16 units;
// `*count` receives the units written; a character whose surrogate pair does not fit ends the
// text. Unmapped codes give U+30FB. 0, or 1 when the text, the output or the count is missing.
int sjis_to_utf16(const uint8_t* text, size_t length, uint16_t* out, size_t capacity,
                  size_t* count);

// The characters of the 8-unit code sets (7-bit codes 0x21..0x7E) as Shift-JIS codes, lead
// byte in the high half.
// JIS X 0208 row and cell bytes (0x21..0x7E; row 0x20 is accepted) to two Shift-JIS bytes.
// 0, or 1 for bytes out of range (nothing written).
int kanji_to_sjis(uint8_t row, uint8_t cell, uint8_t out[2], size_t* written);
// Alphanumeric set: full-width digits, letters and symbols; 0 for a code with none.
uint16_t alnum_to_sjis(uint8_t code);
// Hiragana and katakana sets (0x77 and up are the iteration marks, the long vowel and the
// punctuation both sets share; hiragana 0x74..0x76 have no character and give the space).
uint16_t hiragana_to_sjis(uint8_t code);
uint16_t katakana_to_sjis(uint8_t code);
// JIS X 0201 katakana set: the one-byte half-width katakana, the space above 0x5F.
uint8_t jis_kana_to_sjis(uint8_t code);
// True for the seven non-spacing Shift-JIS codes.
bool is_non_spacing_sjis(uint16_t code);

}  // namespace quarn::broadcast::aribtext
