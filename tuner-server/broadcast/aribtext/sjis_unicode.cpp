// The font-decode service's entries over the shared Shift-JIS to UTF-16 conversion.
#include "tuner-server/broadcast/aribtext/sjis_unicode.h"

#include "platform/broadcast/aribtext_convert.h"

extern "C" {

int DRTPF_GFX_SJIS2Unicode(const uint8_t* text, size_t length, uint16_t* out, size_t capacity,
                           size_t* count) {
  return quarn::broadcast::aribtext::sjis_to_utf16(text, length, out, capacity, count);
}

int DRTPF_GFX_FontDecodeInitialize(void) { return 0; }
int DRTPF_GFX_FontDecodeFinalize(void) { return 0; }

}  // extern "C"
