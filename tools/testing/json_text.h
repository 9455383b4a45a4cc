// JSON text for the probes' output lines: the text escaped for a JSON string (quotes,
// backslashes and control characters), the same in quotes, the objects of a probe's lines and
// their members.
#pragma once
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/value_json.h"

namespace quarn::testing {

inline std::string json_escape(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string json_quote(const std::string& text) { return "\"" + json_escape(text) + "\""; }

// The JSON objects of a probe's output, one a line; other lines are skipped.
inline std::vector<quarn::Dictionary> json_lines(const std::string& lines) {
  std::vector<quarn::Dictionary> out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    quarn::Value v;
    if (quarn::from_json(line, &v) && v.dictionary()) out.push_back(*v.dictionary());
  }
  return out;
}

// A member of a line's object: a number (`absent` when there is none), a text (empty when
// none), an object (null when none).
inline int64_t json_number(const quarn::Dictionary& d, const char* key, int64_t absent = -12345) {
  const auto it = d.find(key);
  return it == d.end() ? absent : it->second.to_integer();
}
inline std::string json_string(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() || !it->second.string() ? std::string() : *it->second.string();
}
inline const quarn::Dictionary* json_object(const quarn::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.dictionary();
}

}  // namespace quarn::testing
