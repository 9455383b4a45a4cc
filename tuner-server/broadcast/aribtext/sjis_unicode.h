// Shift-JIS to UTF-16 for the font-decode service. The additional symbols of ARIB text decode
// to the same private code points as the Shift-JIS text entries carry.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Decodes `length` bytes (stopping at a NUL) into at most `capacity` bytes of UTF-16 units;
// `*count` receives the units written. Unmapped codes give U+30FB. 0, or 1 when the text, the
// output or the count is missing.
int DRTPF_GFX_SJIS2Unicode(const uint8_t* text, size_t length, uint16_t* out, size_t capacity,
                           size_t* count);

int DRTPF_GFX_FontDecodeInitialize(void);
int DRTPF_GFX_FontDecodeFinalize(void);

}  // extern "C"
