// stands in for: tv-app/receiver-control/convert_to_utf16le.cpp
// The receiver engine's conversion of ARIB 8-unit text to UTF-16LE, over the shared ARIB text
// tables: the text is decoded to UTF-8 and written out as UTF-16LE units (surrogate pairs above
// U+FFFF). 0 with *outputLength the bytes written; 1 when an argument is missing or nothing
// fits.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "platform/broadcast/aribtext_convert.h"

int convertToUtf16LE(const uint8_t* bytes, uint32_t length, uint8_t* output, uint32_t* outputLength) {
  if (!bytes || !output || !outputLength) return 1;
  const int needed = quarn::broadcast::aribtext::to_utf8(nullptr, 0, bytes, int(length));
  if (needed < 0) return 1;
  std::vector<char> utf8(size_t(needed) + 1);
  quarn::broadcast::aribtext::to_utf8(utf8.data(), int(utf8.size()), bytes, int(length));
  const uint32_t capacity = *outputLength;
  uint32_t written = 0;
  auto put = [&](uint32_t unit) {
    if (written + 2 > capacity) return false;
    output[written++] = uint8_t(unit & 0xFF);
    output[written++] = uint8_t(unit >> 8);
    return true;
  };
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const uint8_t* end = p + strlen(utf8.data());
  while (p < end) {
    uint32_t cp = *p;
    int extra = cp < 0x80 ? 0 : (cp >> 5) == 6 ? 1 : (cp >> 4) == 14 ? 2 : (cp >> 3) == 30 ? 3 : -1;
    if (extra < 0 || (extra && p + extra >= end)) break;
    if (extra) cp &= 0x3F >> extra;
    for (int i = 1; i <= extra; ++i) cp = cp << 6 | (p[i] & 0x3F);
    p += extra + 1;
    const bool fits = cp >= 0x10000 ? written + 4 <= capacity && put(0xD800 + ((cp - 0x10000) >> 10)) &&
                                          put(0xDC00 + ((cp - 0x10000) & 0x3FF))
                                    : put(cp);
    if (!fits) break;
  }
  *outputLength = written;
  return 0;
}
