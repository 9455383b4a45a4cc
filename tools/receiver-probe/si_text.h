// 8-unit coded SI text decoded by the library's SI text decoder (CPsiSiCharDecoder) into UTF-8
// (through its UTF-16 output, surrogate pairs joined) or into Shift_JIS bytes, for the probe's
// commands that print names and titles.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace quarn::receiver_probe {

// The decoder's parse result (0 complete, a value with the top bit set a failure); *out holds
// what was decoded.
uint32_t si_text_utf8(const uint8_t* bytes, size_t size, std::string* out);
uint32_t si_text_sjis(const uint8_t* bytes, size_t size, std::string* out);

}  // namespace quarn::receiver_probe
