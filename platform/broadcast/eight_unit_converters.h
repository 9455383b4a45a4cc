// The two code converters of SI text: 8-unit code characters to UTF-16 (each unit high byte
// first; a character above U+FFFF as its surrogate pair) and to Shift_JIS. Each is a set of
// conversion functions registered with the 8-unit converter interface; the additional-symbol
// function is the caller's (special_char.h has the library's ones). The character conversions
// run over the shared ARIB tables of platform/broadcast. Every function writes at most 32 bytes
// (kEightUnitConverterWindow) and answers 0, or 1 for a code outside its set (nothing written).
#pragma once

#include <stdint.h>

#include "platform/broadcast/eight_unit_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kEightUnitConverterWindow 32u

// Null when memory is short or `special` is missing; freed by
// EightUnitCodeConverterInterface_delete.
EightUnitCodeConverterInterface* Utf16EightUnitCodeConverter_create(EightUnitConvertSpecial special);
EightUnitCodeConverterInterface* SjisEightUnitCodeConverter_create(EightUnitConvertSpecial special);

// UTF-16 conversions. `size`: 0 normal, 1 middle, 2 small (3..5 the SZX sizes).
int32_t Utf16EightUnitCodeConverter_convertKanji1(uint8_t row, uint8_t cell, uint8_t size, uint8_t* out,
                                                  uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertAlphabetNumber(uint8_t code, uint8_t size, uint8_t* out,
                                                          uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertKatakana(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertHirakana(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertJIS_X0201(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertSpace(uint8_t width, uint8_t* out, uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertReturn(uint8_t* out, uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertLatin(uint8_t code, uint8_t* out, uint8_t* length);
int32_t Utf16EightUnitCodeConverter_convertLatin_special(uint8_t code, uint8_t* out, uint8_t* length);

// Shift_JIS conversions.
int32_t convertEightUnitCodeToSJIS_KANJI_1(uint8_t row, uint8_t cell, uint8_t size, uint8_t* out,
                                           uint8_t* length);
int32_t convertEightUnitCodeToSJIS_ALPHABET_NUMBER(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length);
int32_t convertEightUnitCodeToSJIS_KATAKANA(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length);
int32_t convertEightUnitCodeToSJIS_HIRAKANA(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length);
int32_t convertEightUnitCodeToSJIS_JIS_X0201(uint8_t code, uint8_t size, uint8_t* out, uint8_t* length);
int32_t SjisEightUnitCodeConverter_convertSpace(uint8_t width, uint8_t* out, uint8_t* length);
int32_t SjisEightUnitCodeConverter_convertReturn(uint8_t* out, uint8_t* length);
int32_t SjisEightUnitCodeConverter_convertLatin(uint8_t code, uint8_t* out, uint8_t* length);
int32_t SjisEightUnitCodeConverter_convertLatin_special(uint8_t code, uint8_t* out, uint8_t* length);

#ifdef __cplusplus
}
#endif
