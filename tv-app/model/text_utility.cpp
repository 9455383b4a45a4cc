/*
 * Decodes UTF-8 one code point at a time and builds the text conversions on that. One check
 * decides what is well-formed, both for validation and for decoding, so the two cannot disagree.
 * The width and case conversions decode, map and re-encode each character, which turns malformed
 * bytes into U+FFFD, while the cutting helpers and the port rewrite keep the original bytes of
 * what they return.
 */
#include "tv-app/model/text_utility.h"

namespace mirsk {

namespace {

// nextCodePoint moves i, so the loop has no step of its own. The reserve is only a hint: a
// malformed byte grows to the three bytes of U+FFFD.
template <typename Map>
std::string map_code_points(const std::string& text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) appendUtf8(out, map(nextCodePoint(text, i)));
  return out;
}

// The length of a well-formed sequence starting at p (at most n bytes), or 0.
size_t sequence_length(const unsigned char* p, size_t n) {
  const unsigned c = p[0];
  size_t len;
  uint32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // counts as malformed.
  if (n < len) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[k] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end. C0 AF, for example, decodes
  // to 0x2F, below the two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

// Needs i < text.size(); at the end it would take the string's terminating zero for a character
// and move i past the size.
uint32_t nextCodePoint(const std::string& text, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const size_t len = sequence_length(p, text.size() - i);
  if (len == 0) {
    // Skips a single byte so that a valid character right after a broken one survives: E3 81 41
    // gives U+FFFD, U+FFFD, 'A'.
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? p[0] : p[0] & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[k] & 0x3F);
  i += len;
  return cp;
}

// Example: U+3042 takes the three-byte branch and becomes E3 81 82.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(const char* bytes, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length;) {
    const size_t len = sequence_length(p + i, length - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

size_t wholeCharacterPrefix(const char* text, size_t length, size_t max_bytes) {
  if (length <= max_bytes) return length;
  // text[cut] is readable here because length exceeds max_bytes. With bytes 61 E3 81 82 and a
  // limit of 3, the cut steps back from 3 to 1 and keeps only the 61.
  size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the character that the cut splits.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string utf16UnitPrefix(const std::string& text, size_t units) {
  size_t i = 0, counted = 0;
  while (i < text.size()) {
    size_t next = i;
    const uint32_t cp = nextCodePoint(text, next);
    const size_t width = cp > 0xFFFF ? 2 : 1;
    // A malformed byte counts one unit, as U+FFFD would, but stays unchanged in the result.
    if (counted + width > units) return text.substr(0, i);
    counted += width;
    i = next;
  }
  return text;
}

std::string halfwidthString(const std::string& text) {
  return map_code_points(text, [](uint32_t cp) -> uint32_t {
    if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
    return cp == 0x3000 ? 0x20 : cp;
  });
}

std::string fullwidthString(const std::string& text) {
  return map_code_points(text, [](uint32_t cp) -> uint32_t {
    if (cp >= 0x21 && cp <= 0x7E) return cp + 0xFEE0;
    return cp == 0x20 ? 0x3000 : cp;
  });
}

// Each range is a fixed shift. The exclusions are the multiplication sign (0xD7) and an unassigned
// Greek position (0x3A2); U+0400 to U+040F lie 0x50 below their small letters, so U+0401 becomes
// U+0451.
std::string lowercaseString(const std::string& text) {
  return map_code_points(text, [](uint32_t cp) -> uint32_t {
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 0x20;            // full-width Latin
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;  // Latin-1
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;  // Greek
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;                 // Cyrillic
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    return cp;
  });
}

std::optional<std::string> changeUrlPort(const std::string& url, unsigned port) {
  size_t scheme_end;
  if (url.rfind("http://", 0) == 0) {
    scheme_end = 7;
  } else if (url.rfind("https://", 0) == 0) {
    scheme_end = 8;
  } else {
    return std::nullopt;
  }
  const size_t path = url.find('/', scheme_end);
  if (path == std::string::npos) return std::nullopt;
  const size_t colon = url.rfind(':', path);
  // Without an explicit port the search finds the scheme's own colon, which lies before
  // scheme_end.
  if (colon == std::string::npos || colon < scheme_end) return std::nullopt;
  // Only the low 16 bits of the port are used: 65616 is written as 80.
  return url.substr(0, colon + 1) + std::to_string(port & 0xFFFF) + url.substr(path);
}

}  // namespace mirsk
