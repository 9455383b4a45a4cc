// JSON text for the probes' output lines: the text escaped for a JSON string (quotes,
// backslashes and control characters), the same in quotes, and the objects of a probe's lines.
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

}  // namespace quarn::testing
