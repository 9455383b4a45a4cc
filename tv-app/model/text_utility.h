// Text helpers that the model and the shell share: UTF-8 code points, full-width and
// half-width forms, lowercasing for searches, cutting at whole characters and the URL-port
// rewrite of stream URLs. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mirsk {

// The code point at text[i] (U+FFFD for a malformed sequence), advancing i past it.
uint32_t nextCodePoint(const std::string& text, size_t& i);
void appendUtf8(std::string& out, uint32_t code_point);
// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(const char* bytes, size_t length);
// The longest prefix of at most max_bytes bytes that ends at a character boundary.
size_t wholeCharacterPrefix(const char* text, size_t length, size_t max_bytes);
// The text when it has at most `units` UTF-16 code units, else its first `units` (a character
// outside the basic plane counts two and is not split: the prefix then ends before it).
std::string utf16UnitPrefix(const std::string& text, size_t units);

// Full-width ASCII forms and the ideographic space to their half-width forms, and back.
std::string halfwidthString(const std::string& text);
std::string fullwidthString(const std::string& text);
// Capital letters to small ones: ASCII, full-width Latin, Latin-1, Greek and Cyrillic.
std::string lowercaseString(const std::string& text);

// An http(s) URL with host, port and path, with the port replaced; none for other schemes or
// without an explicit port and path.
std::optional<std::string> changeUrlPort(const std::string& url, unsigned port);

}  // namespace mirsk
