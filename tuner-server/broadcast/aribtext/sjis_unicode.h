// Shift-JIS to UTF-16 for the font-decode service, a thin entry over the shared conversion
// quarn::broadcast::aribtext::sjis_to_utf16 (platform/broadcast/aribtext_convert.h): the
// Shift-JIS codes of rows 85, 86 and 90 to 94, which carry the additional symbols and kanji of
// ARIB text, decode to those symbols' Unicode characters; every other code decodes as CP932.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Decodes `length` bytes (stopping at a NUL) into at most `capacity` bytes of UTF-16 units;
// `*count` receives the units written; a character whose surrogate pair does not fit ends the
// text. Unmapped codes give U+30FB. 0, or 1 when the text, the output or the count is missing.
int DRTPF_GFX_SJIS2Unicode(const uint8_t* text, size_t length, uint16_t* out, size_t capacity,
                           size_t* count);

int DRTPF_GFX_FontDecodeInitialize(void);
int DRTPF_GFX_FontDecodeFinalize(void);

}  // extern "C"
