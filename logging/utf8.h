// UTF-8 checks for log text: lines are stored as valid UTF-8 whatever bytes callers pass.
#pragma once

#include <string>
#include <string_view>

namespace scrivel {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool utf8_valid(std::string_view bytes);

// Appends the bytes to out, each ill-formed sequence replaced by U+FFFD, so that no line is
// refused for its characters.
void append_utf8_lossy(std::string& out, std::string_view bytes);

}  // namespace scrivel
