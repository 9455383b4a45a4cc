// The characters of the 8-unit code sets as Shift-JIS codes.
#include "platform/broadcast/aribtext_convert.h"

namespace quarn::broadcast::aribtext {
namespace {

// Alphanumeric symbols to Shift-JIS (the codes that are neither digits nor letters).
struct AlnumSymbol {
  uint8_t code;
  uint16_t sjis;
};
// Holds one entry for each of the 32 codes in 0x21..0x7E that are neither digit nor letter, so
// alnum_to_sjis returns 0 only for codes outside that range.
constexpr AlnumSymbol alphabet_number_to_sjis[32] = {
    {0x21, 0x8149}, {0x22, 0x8168}, {0x23, 0x8194}, {0x24, 0x8190}, {0x25, 0x8193},
    {0x26, 0x8195}, {0x27, 0x814C}, {0x28, 0x8169}, {0x29, 0x816A}, {0x2A, 0x8196},
    {0x2B, 0x817B}, {0x2C, 0x8143}, {0x2D, 0x817C}, {0x2E, 0x8144}, {0x2F, 0x815E},
    {0x3A, 0x8146}, {0x3B, 0x8147}, {0x3C, 0x8183}, {0x3D, 0x8181}, {0x3E, 0x8184},
    {0x3F, 0x8148}, {0x40, 0x8197}, {0x5B, 0x816D}, {0x5C, 0x818F}, {0x5D, 0x816E},
    {0x5E, 0x814F}, {0x5F, 0x8151}, {0x60, 0x814D}, {0x7B, 0x816F}, {0x7C, 0x8162},
    {0x7D, 0x8170}, {0x7E, 0x8150},
};

constexpr uint16_t NO_SPACING_CHARSET_SJIS[7] = {0x814C, 0x814D, 0x814E, 0x814F,
                                                 0x8150, 0x8151, 0x81FC};

// Kana codes 0x7A..0x7E, shared by hiragana and katakana.
constexpr uint16_t kKanaTail[5] = {0x8142, 0x8175, 0x8176, 0x8141, 0x8145};

bool in_set(uint8_t code) { return code >= 0x21 && code <= 0x7E; }

}  // namespace

// Two rows share one lead byte: the odd row takes the lower trail bytes and the even row those
// from 0x9F up. Row 0x30, cell 0x21 gives lead 0x18 + 0x70 = 0x88 and trail 0x21 + 0x7E = 0x9F.
int kanji_to_sjis(uint8_t row, uint8_t cell, uint8_t out[2], size_t* written) {
  if (row < 0x20 || row > 0x7E || cell < 0x21 || cell > 0x7E) return 1;
  unsigned lead = ((row + 1u) >> 1) + 0x70;
  // Lead bytes 0xA0..0xDF are the one-byte katakana, so rows from 0x5F on continue at 0xE0.
  if (lead > 0x9F) lead = ((row + 1u) >> 1) + 0xB0;
  unsigned trail;
  if (row & 1) {
    // The extra one steps over 0x7F, which is no trail byte: cell 0x5F gives 0x7E and cell 0x60
    // gives 0x80.
    trail = cell + 0x1Fu + (cell >= 0x60 ? 1 : 0);
  } else {
    trail = cell + 0x7Eu;
  }
  out[0] = static_cast<uint8_t>(lead);
  out[1] = static_cast<uint8_t>(trail);
  *written = 2;
  return 0;
}

uint16_t alnum_to_sjis(uint8_t b7) {
  if ((b7 >= 0x30 && b7 <= 0x39) || (b7 >= 0x41 && b7 <= 0x5A)) {
    return static_cast<uint16_t>(0x8200 | (b7 + 0x1F));
  }
  if (b7 >= 0x61 && b7 <= 0x7A) return static_cast<uint16_t>(0x8200 | (b7 + 0x20));
  for (const AlnumSymbol& a : alphabet_number_to_sjis) {
    if (a.code == b7) return a.sjis;
  }
  return 0;
}

uint16_t hiragana_to_sjis(uint8_t b7) {
  if (!in_set(b7)) return 0;
  // The hiragana run starts at 0x829F: code 0x21 + 0x7E = 0x9F.
  if (b7 < 0x74) return static_cast<uint16_t>(0x8200 | (b7 + 0x7E));
  if (b7 <= 0x76) return 0x8140;
  if (b7 == 0x77) return 0x8154;
  if (b7 == 0x78) return 0x8155;
  if (b7 == 0x79) return 0x815B;
  return kKanaTail[b7 - 0x7A];
}

uint16_t katakana_to_sjis(uint8_t b7) {
  if (!in_set(b7)) return 0;
  if (b7 < 0x77) {
    unsigned t = b7 + 0x1F;
    // Skips trail byte 0x7F: code 0x5F gives 0x837E and code 0x60 gives 0x8380.
    if (t > 0x7E) ++t;
    return static_cast<uint16_t>(0x8300 | t);
  }
  if (b7 == 0x77) return 0x8152;
  if (b7 == 0x78) return 0x8153;
  if (b7 == 0x79) return 0x815B;
  return kKanaTail[b7 - 0x7A];
}

// Setting the top bit maps 0x21..0x5F to 0xA1..0xDF. Only the upper end is checked here, so
// callers pass codes from 0x21 up.
uint8_t jis_kana_to_sjis(uint8_t b7) { return b7 < 0x60 ? static_cast<uint8_t>(b7 | 0x80) : 0x20; }

bool is_non_spacing_sjis(uint16_t code) {
  for (uint16_t c : NO_SPACING_CHARSET_SJIS) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace quarn::broadcast::aribtext
