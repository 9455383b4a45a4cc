/*
 * Each conversion checks the range of its code, maps it by a fixed offset, a small table or a
 * lookup in the aribtext functions, and mostly leaves the writing to put16, put_code_point or
 * put_sjis. Those store the bytes and the count and return 0, so a conversion can end with their
 * result. Nothing here keeps state or checks the room in `out`; the interface wrappers compare the
 * caller's capacity with window() before they call in. The two create functions at the end bind
 * one set each to the interface.
 */
#include "platform/broadcast/eight_unit_converters.h"

#include "platform/broadcast/aribtext_convert.h"
#include "platform/broadcast/aribtext_tables.h"

namespace {

namespace at = quarn::broadcast::aribtext;

// The wrappers refuse a call whose incoming *length is below this value, so the functions
// themselves write without a bound check.
uint32_t window() { return kEightUnitConverterWindow; }

int32_t put16(uint16_t unit, uint8_t* out, uint8_t* length) {
  out[0] = static_cast<uint8_t>(unit >> 8);
  out[1] = static_cast<uint8_t>(unit);
  *length = 2;
  return 0;
}

// One code point as UTF-16, high byte first: one unit, or a surrogate pair above U+FFFF.
int32_t put_code_point(char32_t cp, uint8_t* out, uint8_t* length) {
  // U+20BB7 leaves v = 0x10BB7: the upper bits, 0x42, give 0xD842 and the lower ten, 0x3B7, give
  // 0xDFB7.
  if (cp < 0x10000) return put16(static_cast<uint16_t>(cp), out, length);
  const char32_t v = cp - 0x10000;
  // Both put16 calls store a length of 2, so the total of 4 has to be stored after them.
  put16(static_cast<uint16_t>(0xD800 + (v >> 10)), out, length);
  put16(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)), out + 2, length);
  *length = 4;
  return 0;
}

// Codes below 0x100 take one byte and others two, high byte first: 0x5C goes out as 5C, 0x8140 as
// 81 40. Zero is not taken as missing; it would go out as one zero byte.
int32_t put_sjis(uint16_t code, uint8_t* out, uint8_t* length) {
  if (code < 0x100) {
    out[0] = static_cast<uint8_t>(code);
    *length = 1;
    return 0;
  }
  return put16(code, out, length);
}

// Rows and cells count from 1. The parser stores cell 0 for a bad second byte, and this test is
// what turns it away.
bool in_94(uint8_t v) { return v >= 1 && v <= 94; }
// The 94 graphic codes of a one-byte set; 0x20 and 0x7F lie outside.
bool in_gl(uint8_t code) { return code >= 0x21 && code <= 0x7E; }
bool digit_or_letter(uint8_t c) {
  return (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A);
}

// The symbols of the Latin special set (codes 0x21, 0x30..0x37 and 0x40..0x4B).
uint16_t latin_special(uint8_t code) {
  static constexpr uint16_t k30[8] = {0x00A4, 0x00A6, 0x00A8, 0x00B4, 0x00B8, 0x00BC, 0x00BD, 0x00BE};
  static constexpr uint16_t k40[12] = {0x2026, 0x2588, 0x2018, 0x2019, 0x201C, 0x201D,
                                       0x2022, 0x2122, 0x215B, 0x215C, 0x215D, 0x215E};
  if (code == 0x21) return 0x266A;
  if (code >= 0x30 && code <= 0x37) return k30[code - 0x30];
  if (code >= 0x40 && code <= 0x4B) return k40[code - 0x40];
  // Zero can stand for no symbol because neither table holds it.
  return 0;
}

}  // namespace

extern "C" {

int32_t Utf16EightUnitCodeConverter_convertKanji1(uint8_t row, uint8_t cell, uint8_t size, uint8_t* out,
                                                  uint8_t* length) {
  if (!in_94(row) || !in_94(cell)) return 1;
  // The size goes into the lookup because the same row and cell can have another form in middle
  // size. The result may lie above U+FFFF, hence put_code_point below.
  const char32_t cp = at::kanji_code_point(row, cell, size);
  if (cp == 0) return 1;
  return put_code_point(cp, out, length);
}

int32_t Utf16EightUnitCodeConverter_convertAlphabetNumber(uint8_t code, uint8_t size, uint8_t* out,
                                                          uint8_t* length) {
  if (!in_gl(code)) return 1;
  // Digits and letters keep their ASCII code in any size but normal; in normal size they become
  // full-width, as 0x41 + 0xFEE0 = U+FF21.
  if (digit_or_letter(code)) return put16(size != 0 ? code : static_cast<uint16_t>(code + 0xFEE0), out, length);
  // In JIS X 0201 this code is the yen sign, so it skips the offset, which would give the
  // full-width backslash U+FF3C.
  if (code == 0x5C) return put16(0xFFE5, out, length);
  if (code == 0x7E) return put16(0x007E, out, length);
  return put16(static_cast<uint16_t>(code + 0xFEE0), out, length);
}

int32_t Utf16EightUnitCodeConverter_convertKatakana(uint8_t code, uint8_t, uint8_t* out, uint8_t* length) {
  if (!in_gl(code)) return 1;
  // The offset maps 0x21..0x76 to U+30A1..U+30F6. The eight codes from 0x77 on do not follow it
  // and index the auxiliary table from 0 to 7.
  if (code <= 0x76) return put16(static_cast<uint16_t>(code + 0x3080), out, length);
  return put16(at::KATAKANA_AUXILIARY[code - 0x77], out, length);
}

int32_t Utf16EightUnitCodeConverter_convertHirakana(uint8_t code, uint8_t, uint8_t* out, uint8_t* length) {
  if (!in_gl(code)) return 1;
  // Same scheme as katakana, with 0x21 giving U+3041 and 0x76 giving U+3096.
  if (code <= 0x76) return put16(static_cast<uint16_t>(code + 0x3020), out, length);
  return put16(at::HIRAGANA_AUXILIARY[code - 0x77], out, length);
}

int32_t Utf16EightUnitCodeConverter_convertJIS_X0201(uint8_t code, uint8_t, uint8_t* out, uint8_t* length) {
  if (!in_gl(code)) return 1;
  // 0x21..0x5F become the half-width forms U+FF61..U+FF9F; the codes above hold no kana and give a
  // space instead of a failure.
  return put16(code <= 0x5F ? static_cast<uint16_t>(code + 0xFF40) : 0x0020, out, length);
}

int32_t Utf16EightUnitCodeConverter_convertSpace(uint8_t width, uint8_t* out, uint8_t* length) {
  if (width > 1) return 1;
  // Width 0 is the full-width space U+3000, width 1 the ASCII one.
  return put16(width == 0 ? 0x3000 : 0x0020, out, length);
}

int32_t Utf16EightUnitCodeConverter_convertReturn(uint8_t* out, uint8_t* length) {
  // CR and LF as two units; the length is set last because each put16 leaves it at 2.
  put16(0x000D, out, length);
  put16(0x000A, out + 2, length);
  *length = 4;
  return 0;
}

int32_t Utf16EightUnitCodeConverter_convertLatin(uint8_t code, uint8_t* out, uint8_t* length) {
  // Unlike the 94-code sets, this one takes 0x20 and 0x7F as well.
  if (code < 0x20 || code > 0x7F) return 1;
  switch (code) {
    // The offset of the default case gives the Latin-1 character. The codes listed differ: 0x24
    // would be U+00A4 but is the euro sign, as in ISO 8859-15, and 0x2D would be the soft hyphen.
    case 0x24: return put16(0x20AC, out, length);
    case 0x26: return put16(0x0160, out, length);
    case 0x28: return put16(0x0161, out, length);
    case 0x2D: return put16(0x00FF, out, length);
    case 0x34: return put16(0x017D, out, length);
    case 0x38: return put16(0x017E, out, length);
    case 0x3C: return put16(0x0152, out, length);
    case 0x3D: return put16(0x0153, out, length);
    case 0x3E: return put16(0x0178, out, length);
    default: return put16(static_cast<uint16_t>(code + 0x80), out, length);
  }
}

int32_t Utf16EightUnitCodeConverter_convertLatin_special(uint8_t code, uint8_t* out, uint8_t* length) {
  const uint16_t v = latin_special(code);
  return v == 0 ? 1 : put16(v, out, length);
}

int32_t convertEightUnitCodeToSJIS_KANJI_1(uint8_t row, uint8_t cell, uint8_t size, uint8_t* out,
                                           uint8_t* length) {
  if (!in_94(row) || !in_94(cell)) return 1;
  if (size == 1) {
    // The middle-size forms as single bytes: ASCII, the half-width punctuation of JIS X 0201
    // and the yen sign at 0x5C; the circumflex and low line of row 1 as well.
    if (row == 1 && cell == 16) return put_sjis(0x5E, out, length);
    // Settled before the lookup, so these two do not depend on middle_row1_form.
    if (row == 1 && cell == 18) return put_sjis(0x5F, out, length);
    const char32_t cp = at::kanji_code_point(row, cell, size);
    // Row 3 holds the digits and letters, which count as middle forms when the lookup gives an
    // ASCII code.
    const bool middle = (row == 1 && at::middle_row1_form(cell) != 0) || (row == 3 && cp < 0x80);
    if (middle) {
      if (cp < 0x80) return put_sjis(static_cast<uint16_t>(cp), out, length);
      if (cp == 0x00A5) return put_sjis(0x5C, out, length);
      // U+FF61..U+FF65 become the bytes 0xA1..0xA5.
      if (cp >= 0xFF61 && cp <= 0xFF65) return put_sjis(static_cast<uint16_t>(cp - 0xFEC0), out, length);
    }
  }
  size_t written = 0;
  // Everything without a single-byte form ends here, middle size included. The lookup takes 7-bit
  // JIS bytes: row 16, cell 1 is passed as 0x30 0x21.
  if (at::kanji_to_sjis(static_cast<uint8_t>(row + 0x20), static_cast<uint8_t>(cell + 0x20), out, &written) != 0) {
    return 1;
  }
  *length = static_cast<uint8_t>(written);
  return 0;
}

int32_t convertEightUnitCodeToSJIS_ALPHABET_NUMBER(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length) {
  if (!in_gl(code)) return 1;
  // Only digits and letters have a single-byte form here; punctuation goes through the table in
  // every size.
  if (size != 0 && digit_or_letter(code)) return put_sjis(code, out, length);
  const uint16_t v = at::alnum_to_sjis(code);
  return v == 0 ? 1 : put_sjis(v, out, length);
}

int32_t convertEightUnitCodeToSJIS_KATAKANA(uint8_t code, uint8_t, uint8_t* out, uint8_t* length) {
  // The range test is left to the lookup, whose 0 is answered with 1.
  const uint16_t v = at::katakana_to_sjis(code);
  return v == 0 ? 1 : put_sjis(v, out, length);
}

int32_t convertEightUnitCodeToSJIS_HIRAKANA(uint8_t code, uint8_t, uint8_t* out, uint8_t* length) {
  const uint16_t v = at::hiragana_to_sjis(code);
  return v == 0 ? 1 : put_sjis(v, out, length);
}

int32_t convertEightUnitCodeToSJIS_JIS_X0201(uint8_t code, uint8_t, uint8_t* out, uint8_t* length) {
  if (!in_gl(code)) return 1;
  // Kana codes fit one byte in Shift_JIS, so put_sjis writes a single byte for them.
  return put_sjis(at::jis_kana_to_sjis(code), out, length);
}

int32_t SjisEightUnitCodeConverter_convertSpace(uint8_t width, uint8_t* out, uint8_t* length) {
  if (width > 1) return 1;
  // 0x8140 is the full-width space and takes two bytes.
  return put_sjis(width == 0 ? 0x8140 : 0x20, out, length);
}

int32_t SjisEightUnitCodeConverter_convertReturn(uint8_t* out, uint8_t* length) {
  out[0] = 0x0D;
  out[1] = 0x0A;
  *length = 2;
  return 0;
}

int32_t SjisEightUnitCodeConverter_convertLatin(uint8_t code, uint8_t* out, uint8_t* length) {
  if (code < 0x20 || code > 0x7F) return 1;
  // The sum stays within 0xA0..0xFF, so put_sjis takes its one-byte path.
  return put_sjis(static_cast<uint16_t>(code + 0x80), out, length);
}

// Shift_JIS has no place for the Latin special symbols.
int32_t SjisEightUnitCodeConverter_convertLatin_special(uint8_t, uint8_t*, uint8_t*) { return 1; }

// `special` is the one function the caller chooses; a null one makes the interface's create return
// null.
EightUnitCodeConverterInterface* Utf16EightUnitCodeConverter_create(EightUnitConvertSpecial special) {
  return EightUnitCodeConverterInterface_create(
      window, Utf16EightUnitCodeConverter_convertKanji1, Utf16EightUnitCodeConverter_convertAlphabetNumber,
      Utf16EightUnitCodeConverter_convertKatakana, Utf16EightUnitCodeConverter_convertHirakana,
      Utf16EightUnitCodeConverter_convertJIS_X0201, special, Utf16EightUnitCodeConverter_convertSpace,
      Utf16EightUnitCodeConverter_convertReturn, Utf16EightUnitCodeConverter_convertLatin,
      Utf16EightUnitCodeConverter_convertLatin_special);
}

EightUnitCodeConverterInterface* SjisEightUnitCodeConverter_create(EightUnitConvertSpecial special) {
  return EightUnitCodeConverterInterface_create(
      window, convertEightUnitCodeToSJIS_KANJI_1, convertEightUnitCodeToSJIS_ALPHABET_NUMBER,
      convertEightUnitCodeToSJIS_KATAKANA, convertEightUnitCodeToSJIS_HIRAKANA,
      convertEightUnitCodeToSJIS_JIS_X0201, special, SjisEightUnitCodeConverter_convertSpace,
      SjisEightUnitCodeConverter_convertReturn, SjisEightUnitCodeConverter_convertLatin,
      SjisEightUnitCodeConverter_convertLatin_special);
}

}  // extern "C"
