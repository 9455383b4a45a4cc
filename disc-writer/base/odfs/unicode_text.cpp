#include "disc-writer/base/odfs/unicode_text.h"

#include <cstdint>
#include <new>

#include "disc-writer/base/odfs/byte_order.h"
#include "platform/text/utf8.h"

using quarn::text::append_utf8;
using quarn::text::kReplacementCharacter;
using quarn::text::next_utf8;

bool MSBUnicodeToCStr(std::string& out, unsigned short const* text) {
  try {
    out.clear();
    if (!text) return true;
    for (size_t i = 0; text[i]; ++i) {
      const char32_t unit = ODFS::QVCOM_big2host16(text[i]);
      char32_t c = unit;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const char32_t low = text[i + 1] ? ODFS::QVCOM_big2host16(text[i + 1]) : 0;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        } else {
          c = kReplacementCharacter;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        c = kReplacementCharacter;
      }
      append_utf8(out, c);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CStrToMSBUnicode(unsigned short* out, unsigned int capacity, std::string const& text) {
  if (!out || capacity == 0) return true;
  const unsigned limit = capacity - 1;
  unsigned used = 0;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = next_utf8(text, at);
    if (c >= 0x10000) {
      if (used + 2 > limit) break;
      const char32_t v = c - 0x10000;
      out[used++] = ODFS::QVCOM_host2big16(static_cast<uint16_t>(0xD800 + (v >> 10)));
      out[used++] = ODFS::QVCOM_host2big16(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      if (used + 1 > limit) break;
      out[used++] = ODFS::QVCOM_host2big16(static_cast<uint16_t>(c));
    }
  }
  out[used] = 0;
  return true;
}
