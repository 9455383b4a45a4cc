// Helpers of the ARIB text tests: byte strings and walking the text entries of a conversion.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tuner-server/broadcast/aribtext/arib_text.h"

namespace aribtext_test {

using Bytes = std::vector<uint8_t>;

struct Entry {
  TextInfo info;
  Bytes text;
};

// Splits `count` bytes of converter output into entries; a size that does not add up is a
// test failure reported through `ok`.
inline std::vector<Entry> entries_of(const uint8_t* out, size_t count, bool* ok = nullptr) {
  std::vector<Entry> v;
  size_t pos = 0;
  bool good = true;
  while (pos < count) {
    if (count - pos < sizeof(TextInfo)) {
      good = false;
      break;
    }
    Entry e;
    std::memcpy(&e.info, out + pos, sizeof e.info);
    if (e.info.size != sizeof(TextInfo) + e.info.text_length || e.info.size > count - pos) {
      good = false;
      break;
    }
    e.text.assign(out + pos + sizeof(TextInfo), out + pos + e.info.size);
    v.push_back(e);
    pos += e.info.size;
  }
  if (ok) *ok = good;
  return v;
}

inline Bytes all_text(const std::vector<Entry>& v) {
  Bytes t;
  for (const Entry& e : v) t.insert(t.end(), e.text.begin(), e.text.end());
  return t;
}

inline std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

}  // namespace aribtext_test
