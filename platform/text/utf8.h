// UTF-8 encoding and decoding of single characters, explicitly (no locale).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::text {

// U+FFFD, which stands for what cannot be read.
constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the character's UTF-8 form (a value above U+10FFFF or a surrogate as U+FFFD).
void append_utf8(std::string& out, char32_t c);
// The character at text[at], moving `at` past it; a byte that starts no well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) is one U+FFFD. `at` must
// lie below text.size().
char32_t next_utf8(std::string_view text, size_t& at);

}  // namespace quarn::text
