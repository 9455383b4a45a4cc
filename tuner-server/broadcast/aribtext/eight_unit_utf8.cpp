// The tuner server's entries of the shared 8-unit to UTF-8 converter.
#include "tuner-server/broadcast/aribtext/eight_unit_utf8.h"

namespace aribtext = quarn::broadcast::aribtext;

extern "C" {

int EightUnitCodeToUTF8(char* out, int capacity, const uint8_t* src, int length) {
  return aribtext::to_utf8(out, capacity, src, length);
}

int IndicateControl(uint8_t final_byte, int byte_count, CharSet* cell) {
  return aribtext::designated_set(final_byte, byte_count, cell);
}

int is_no_spacing_charset(uint16_t value) { return aribtext::is_non_spacing_utf16(value) ? 1 : 0; }

}  // extern "C"
