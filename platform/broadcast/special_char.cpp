#include "platform/broadcast/special_char.h"

#include "platform/broadcast/aribtext_tables.h"

namespace {

struct Compatible {
  uint8_t row, cell;
  uint16_t unit;
};

// The characters whose JIS X 0213:2004 code points differ from the library's own table.
constexpr Compatible kJisX0213[] = {
    {85, 1, 0x3402},  {85, 10, 0x351F}, {85, 14, 0x8A79}, {85, 26, 0xFA10}, {85, 32, 0xFA11},
    {85, 33, 0x37E2}, {85, 59, 0xFA45}, {85, 63, 0xFA46}, {85, 78, 0xFA4A}, {85, 84, 0x3EDA},
    {85, 88, 0x4093}, {86, 6, 0x4264},  {92, 86, 0xE3A7}, {92, 87, 0xE3A8}, {93, 79, 0x2049},
    {94, 29, 0x3251}, {94, 30, 0x3252}, {94, 31, 0x3253}, {94, 32, 0x3254}, {94, 59, 0x3255},
    {94, 60, 0x3256}, {94, 61, 0x3257}, {94, 62, 0x3258}, {94, 63, 0x3259}, {94, 64, 0x325A},
    {94, 91, 0x24EB}, {94, 92, 0x24EC}, {94, 93, 0x325B},
};

void put_unit(uint8_t* out, uint16_t unit) {
  out[0] = static_cast<uint8_t>(unit >> 8);
  out[1] = static_cast<uint8_t>(unit);
}

}  // namespace

extern "C" {

int32_t Arib_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* output,
                                                        uint8_t* outputLength) {
  if (!output || !outputLength) return 1;
  const char32_t cp = quarn::broadcast::aribtext::symbol_unicode(row, cell);
  if (cp == 0) return 1;
  if (cp <= 0xFFFF) {
    put_unit(output, static_cast<uint16_t>(cp));
    *outputLength = 2;
    return 0;
  }
  // Above the basic plane: the surrogate pair, so the character is kept rather than dropped.
  const uint32_t v = static_cast<uint32_t>(cp) - 0x10000u;
  put_unit(output, static_cast<uint16_t>(0xD800u | (v >> 10)));
  put_unit(output + 2, static_cast<uint16_t>(0xDC00u | (v & 0x3FFu)));
  *outputLength = 4;
  return 0;
}

int32_t Arib_JisX0213_2004_Compatible_Utf16EightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell,
                                                                                uint8_t* output,
                                                                                uint8_t* outputLength) {
  if (output && outputLength) {
    for (const Compatible& c : kJisX0213) {
      if (c.row == row && c.cell == cell) {
        put_unit(output, c.unit);
        *outputLength = 2;
        return 0;
      }
    }
  }
  return Arib_Utf16EightUnitCodeConverter_convertSpecial(row, cell, output, outputLength) == 0 ? 0 : 1;
}

int32_t RariVazad_SjisEightUnitCodeConverter_convertSpecial(uint8_t row, uint8_t cell, uint8_t* output,
                                                           uint8_t* outputLength) {
  if (outputLength) *outputLength = 2;
  if (!output || row < 85 || row > 94 || cell < 1 || cell > 94) return 1;
  output[0] = static_cast<uint8_t>(0xF0 + (row - 85) / 2);
  if (row % 2 == 1) {
    unsigned second = cell + 0x3Fu;
    if (second > 0x7E) second += 1;
    output[1] = static_cast<uint8_t>(second);
  } else {
    output[1] = static_cast<uint8_t>(cell + 0x9E);
  }
  return 0;
}

}  // extern "C"
