// A failing process test's look into a long program log: its last lines that hold a word.
#pragma once

#include <cstddef>
#include <deque>
#include <sstream>
#include <string>

namespace quarn::testing {

// The last `count` lines of `text` that contain `needle`, each ending in a newline.
inline std::string last_lines_with(const std::string& text, const std::string& needle, size_t count) {
  std::istringstream in(text);
  std::deque<std::string> kept;
  for (std::string l; std::getline(in, l);) {
    if (l.find(needle) == std::string::npos) continue;
    kept.push_back(l);
    if (kept.size() > count) kept.pop_front();
  }
  std::string out;
  for (const std::string& l : kept) out += l + "\n";
  return out;
}

}  // namespace quarn::testing
