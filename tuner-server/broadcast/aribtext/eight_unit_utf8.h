// ARIB STD-B24 8-unit coded text to UTF-8, without attributes: programme, service, title and
// message texts. All state lives on the caller's stack, so any number of tasks may convert at
// once.
#pragma once

#include <cstddef>
#include <cstdint>

// One thing to emit.
struct EightUnitCodeEntity {
  enum Kind : int { kCharacter = 1, kSpace = 2, kLineBreak = 7 };
  int kind;
  int set;  // code-set number of the converter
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
class EUCTOUTF8_EightUnitCodeConverter {
 public:
  EUCTOUTF8_EightUnitCodeConverter(char* buffer, size_t capacity)
      : buffer_(buffer), capacity_(capacity) {}
  // 1 appended, 0 no room, 2 counted only (no buffer) or nothing to emit.
  int AddTextEntry(const EightUnitCodeEntity& entity);
  size_t length() const { return length_; }
  // NUL at the current length when it lies below the capacity.
  void Terminate();

 private:
  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

extern "C" {

// Code-set numbers of the UTF-8 converter.
enum : uint32_t {
  EUC_SET_KANJI = 0,
  EUC_SET_KANJI_PLANE2 = 1,
  EUC_SET_ALNUM = 2,
  EUC_SET_HIRAGANA = 3,
  EUC_SET_KATAKANA = 4,
  EUC_SET_JIS_KANA = 5,
  EUC_SET_SYMBOLS = 6,
  EUC_SET_DRCS1 = 7,  // DRCS-1 .. DRCS-15 are 7 .. 21
  EUC_SET_DRCS15 = 21,
  EUC_SET_DRCS0 = 23,
  EUC_SET_MOSAIC_A = 24,  // mosaic A .. D are 24 .. 27
  EUC_SET_MOSAIC_D = 27,
  EUC_SET_MACRO = 28,
};

// Converts `length` bytes of 8-unit code into `out` (capacity bytes, NUL-terminated when
// anything fits) and returns the UTF-8 bytes produced without the NUL; with no buffer it only
// counts. -1 for a negative length or a missing source with a positive length.
int EightUnitCodeToUTF8(char* out, int capacity, const uint8_t* src, int length);

// Stores the code-set number of a designation's final byte (byte_count 1 or 2) in `cell`:
// 0, or 1 for a final byte of no set.
int IndicateControl(uint8_t final_byte, int byte_count, CharSet* cell);

// 1 for the seven non-spacing UTF-16 characters.
int is_no_spacing_charset(uint16_t value);

}  // extern "C"
