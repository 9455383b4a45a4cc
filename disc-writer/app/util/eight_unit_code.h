// Disc titles as ARIB STD-B24 8-unit code: Shift-JIS text walked character by character and
// written with the designations, invocations and size codes each character needs (BDAV disc,
// play-list and service names), and the external characters of the caption font's rows mapped
// both ways (the Shift-JIS user-defined area in the encode direction, readable texts in the
// decode direction). Encoding keeps its state on the caller's stack; decoding goes through the
// receiver library's Shift-JIS decoder (platform/broadcast/psisi_char_decoder.h), two of them
// shared by the process, each made on first use and used under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Set final bytes, and the size codes.
enum : uint8_t {
  EUC_SET_LINE_BREAK = 0x00,
  EUC_SET_KANJI = 0x42,
  EUC_SET_ALNUM = 0x4A,
  EUC_SET_HIRAGANA = 0x30,
  EUC_SET_KATAKANA = 0x31,
  EUC_SET_ADDITIONAL = 0x3B,
  EUC_SIZE_MSZ = 0x89,
  EUC_SIZE_NSZ = 0x8A,
};
enum : int { EUC_OK = 0, EUC_FULL = 9 };

// Encode direction: two Shift-JIS bytes → additional-symbol row and cell; 0 when mapped.
typedef int (*EightUnitSpecialEncoder)(const uint8_t* sjis, int count, int* row, int* cell);
// Decode direction: row and cell → Shift-JIS bytes and their count; 0 when mapped.
typedef int (*EightUnitSpecialDecoder)(int row, int cell, uint8_t* out, int* count);
// One character (set 0: a line break); 0, or 9 when it does not fit.
typedef int (*EightUnitOutputFunc)(void* user, uint8_t first, uint8_t second, uint8_t set, uint8_t size);
typedef int (*EightUnitConverter)(const uint8_t* sjis, size_t length, EightUnitSpecialEncoder special,
                                  EightUnitOutputFunc output, void* user);

struct EightUnitEncoderState {
  uint8_t* out;
  uint32_t length;
  uint32_t capacity;
  uint8_t g[4];  // final bytes designated into G0..G3
  int gl, gr;    // the G sets invoked into GL and GR
  uint8_t size;
};

int SjisEightUnitCodeEncoder_convert(const uint8_t* sjis, size_t length, EightUnitSpecialEncoder special,
                                     EightUnitOutputFunc output, void* user);
int EightUnitCodeEncoder_EncodeFunc(void* state, uint8_t first, uint8_t second, uint8_t set, uint8_t size);
// Capacity in `length`, bytes written out; the converter's result (9: every character that fit).
int EightUnitCodeEncoder_Encode(const uint8_t* sjis, size_t sjis_length, uint8_t* out, uint32_t* length,
                                EightUnitConverter converter, EightUnitSpecialEncoder special);
int RariVazad_SjisEightUnitCodeEncoder_convertSpecial(const uint8_t* sjis, int count, int* row, int* cell);
int ReZed_SjisEightUnitCodeConverter_convertSpecial(int row, int cell, uint8_t* out, int* count);

namespace tolva {

// UTF-8 text as Shift-JIS ("¥" as "\", characters without a Shift-JIS form as "?").
std::string utf8ToSjisLossy(const std::string& text);
// `eightUnitCode:withSpecialCode:`: a positive maximum length keeps at most that many bytes
// less one, cut on a whole character; 0 grows the buffer until all fits; a negative one gives
// nothing when it does not fit in twice the Shift-JIS length plus 32.
std::optional<std::vector<uint8_t>> eightUnitCode(const std::string& text, int maxLength,
                                                  EightUnitSpecialEncoder special);
inline std::optional<std::vector<uint8_t>> eightUnitCode(const std::string& text, int maxLength) {
  return eightUnitCode(text, maxLength, &RariVazad_SjisEightUnitCodeEncoder_convertSpecial);
}
inline std::optional<std::vector<uint8_t>> eightUnitCodeIgnoringSpecialCode(const std::string& text, int maxLength) {
  return eightUnitCode(text, maxLength, nullptr);
}

// `stringWith8UnitCode:`: 8-unit bytes as UTF-8 text, the external characters as the Shift-JIS
// user area (private-use characters, which `eightUnitCode` encodes back). Nothing for empty
// data, or when the decoder fails.
std::optional<std::string> stringWith8UnitCode(const std::vector<uint8_t>& data);
// `stringWith8UnitCode:length:`: nothing for no bytes or a length below 1.
std::optional<std::string> stringWith8UnitCode(const uint8_t* bytes, int length);
// `stringWith8UnitCodeSJIS:` (and `:length:`): the same with the external characters as their
// readable texts ("[字]"), or dropped where they have none: the DVD-VR program titles.
std::optional<std::string> stringWith8UnitCodeSJIS(const std::vector<uint8_t>& data);
std::optional<std::string> stringWith8UnitCodeSJIS(const uint8_t* bytes, int length);

}  // namespace tolva
