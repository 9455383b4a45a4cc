#include "disc-writer/base/odfs/unicode_text.h"

#include <cstdint>
#include <new>

#include "disc-writer/base/odfs/byte_order.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character at text[at], moving `at` past it: a byte that starts no well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) is one U+FFFD.
char32_t next_utf8(const std::string& text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  int extra;
  char32_t c, minimum;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, c = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, c = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, c = lead & 0x07, minimum = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + extra >= text.size()) {  // the sequence runs past the end
    ++at;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += extra + 1;
  return c;
}

}  // namespace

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
          c = kReplacement;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        c = kReplacement;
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
