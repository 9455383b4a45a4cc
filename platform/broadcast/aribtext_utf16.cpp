// Shift-JIS to UTF-16 through the generated table of (code, unit) pairs and, for the additional
// symbols, the generated symbol table.
#include "platform/broadcast/aribtext_convert.h"
#include "platform/broadcast/aribtext_tables.h"

namespace quarn::broadcast::aribtext {
namespace {

constexpr uint16_t kMiddleDot = 0x30FB;

// The table's unit for `code`, or U+30FB when the code is not in it.
uint16_t lookup(uint16_t code) {
  size_t lo = 0;
  size_t hi = SJIS2UNICODE_PAIR_COUNT;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const uint16_t c = SJIS2UNICODE_PAIRS[2 * mid];
    if (c == code) return SJIS2UNICODE_PAIRS[2 * mid + 1];
    if (c < code) lo = mid + 1;
    else hi = mid;
  }
  return kMiddleDot;
}

bool starts_two_byte(uint8_t b) { return (b >= 0x80 && b <= 0x9F) || b >= 0xE0; }

}  // namespace

int sjis_to_utf16(const uint8_t* text, size_t length, uint16_t* out, size_t capacity,
                  size_t* count) {
  if (text == nullptr || out == nullptr || count == nullptr) return 1;
  *count = 0;
  size_t i = 0;
  size_t units = 0;
  while (i < length && text[i] != 0 && (units + 1) * sizeof(uint16_t) <= capacity) {
    uint16_t code = text[i];
    size_t used = 1;
    if (starts_two_byte(text[i])) {
      // A lead byte cut off by the end of the text or by the terminator is not decoded.
      if (i + 1 >= length || text[i + 1] == 0) break;
      code = static_cast<uint16_t>(text[i] << 8 | text[i + 1]);
      used = 2;
    }
    // The codes of the additional symbols go on to the symbol's Unicode character, which for
    // the enclosed letters and ideographs takes a surrogate pair.
    const char32_t cp = entry_symbol_unicode(lookup(code));
    if (cp >= 0x10000) {
      if ((units + 2) * sizeof(uint16_t) > capacity) break;
      out[units++] = static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[units++] = static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out[units++] = static_cast<uint16_t>(cp);
    }
    i += used;
  }
  *count = units;
  return 0;
}

}  // namespace quarn::broadcast::aribtext
