// JSON string text for the probes' output lines: the text escaped for a JSON string (quotes,
// backslashes and control characters), and the same in quotes.
#pragma once
#include <cstdio>
#include <string>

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

}  // namespace quarn::testing
