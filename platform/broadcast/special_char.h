// Conversion of the ARIB additional characters (rows 85 to 94 of the kanji set) for the
// library's 8-unit text converters. Each function takes (row, cell, output, output length)
// and answers 0 when it produced the character (bytes written first byte first, the length
// stored), any other value when the caller must convert the character itself.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The library's own UTF-16 conversion through the shared additional-symbol table: one code
// unit high byte first (length 2), or for a character above U+FFFF its surrogate pair
// (length 4). The output needs room for 4 bytes (the converters' window is 32). Rows 87 to
// 89, rows outside 85 to 94, cells outside 1 to 94 and positions without a character decline.
int32_t Arib_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* output,
                                                        uint8_t* outputLength);
// The code points of JIS X 0213:2004 for a set of the additional characters; everything else
// through Arib_Utf16EightUnitCodeConverter_convertSpecial (1 when that declines).
int32_t Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell,
                                                                                uint8_t* output,
                                                                                uint8_t* outputLength);
// Rows 85 to 94 into the user-defined area of Shift_JIS (first byte 0xF0 to 0xF4), the
// ordinary Shift_JIS encoding of rows 95 to 104. The length is set to 2 also when declining.
int32_t RariVazad_SjisEightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* output,
                                                           uint8_t* outputLength);

#ifdef __cplusplus
}
#endif
