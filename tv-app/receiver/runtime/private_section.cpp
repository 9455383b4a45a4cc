#include "tv-app/receiver/runtime/private_section.h"

#include "tv-app/receiver/runtime/byte_cursor.h"
#include "tv-app/receiver/runtime/qv_util.h"

using quarn::receiver::ByteCursor;

namespace {

constexpr uint32_t kMaxPrivateSectionLength = 4093;

// The header fields every getter starts from; `ok` false when the buffer does not reach them.
struct Header {
  bool ok = false;
  bool long_form = false;
  uint16_t private_section_length = 0;
};

Header read_header(const uint8_t* section, uint32_t length) {
  Header h;
  if (!section) return h;
  ByteCursor c(section, length);
  c.u8();
  const uint16_t word = c.u16();
  if (!c.ok()) return h;
  h.ok = true;
  h.long_form = (word & 0x8000) != 0;
  h.private_section_length = word & 0x0FFF;
  return h;
}

// One byte of a long-form header at `offset`, when the buffer reaches it.
bool long_form_byte(const uint8_t* section, uint32_t length, uint32_t offset, uint8_t* value) {
  const Header h = read_header(section, length);
  if (!h.ok || !h.long_form || length <= offset) return false;
  *value = section[offset];
  return true;
}

}  // namespace

extern "C" {

int32_t PrivateSection_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict) {
  if (!section || !verdict || length == 0) return -1;
  *verdict = -1;
  const Header h = read_header(section, length);
  if (!h.ok) return 0;
  const uint32_t total = h.private_section_length + 3u;
  if (h.private_section_length > kMaxPrivateSectionLength || length < total) return 0;
  if (!h.long_form) {
    *verdict = 0;
    return 0;
  }
  if (h.private_section_length <= 8) return 0;
  if (section[6] > section[7]) return 0;  // section_number above last_section_number
  if (QV_ComputeCrc32(QV_ComputeCrc32(0, nullptr, 0), section, static_cast<int32_t>(total)) != 0) return 0;
  *verdict = 0;
  return 0;
}

int32_t PrivateSection_getTableId(const uint8_t* section, uint32_t length, uint8_t* out) {
  if (!section || !out || length < 1) return -1;
  *out = section[0];
  return 0;
}

int32_t PrivateSection_getSectionSyntaxIndicator(const uint8_t* section, uint32_t length, uint8_t* out) {
  if (!section || !out || length < 2) return -1;
  *out = section[1] >> 7;
  return 0;
}

int32_t PrivateSection_getPrivateIndicator(const uint8_t* section, uint32_t length, uint8_t* out) {
  if (!section || !out || length < 2) return -1;
  *out = (section[1] >> 6) & 1;
  return 0;
}

int32_t PrivateSection_getPrivateSectionLength(const uint8_t* section, uint32_t length, uint16_t* out) {
  const Header h = read_header(section, length);
  if (!out || !h.ok) return -1;
  *out = h.private_section_length;
  return 0;
}

int32_t PrivateSection_getTableIdExtension(const uint8_t* section, uint32_t length, uint16_t* out) {
  uint8_t hi = 0, lo = 0;
  if (!out || !long_form_byte(section, length, 3, &hi) || !long_form_byte(section, length, 4, &lo)) return -1;
  *out = static_cast<uint16_t>(hi << 8 | lo);
  return 0;
}

int32_t PrivateSection_getVersionNumber(const uint8_t* section, uint32_t length, uint8_t* out) {
  uint8_t b = 0;
  if (!out || !long_form_byte(section, length, 5, &b)) return -1;
  *out = (b >> 1) & 0x1F;
  return 0;
}

int32_t PrivateSection_getCurrentNextIndicator(const uint8_t* section, uint32_t length, uint8_t* out) {
  uint8_t b = 0;
  if (!out || !long_form_byte(section, length, 5, &b)) return -1;
  *out = b & 1;
  return 0;
}

int32_t PrivateSection_getSectionNumber(const uint8_t* section, uint32_t length, uint8_t* out) {
  uint8_t b = 0;
  if (!out || !long_form_byte(section, length, 6, &b)) return -1;
  *out = b;
  return 0;
}

int32_t PrivateSection_getLastSectionNumber(const uint8_t* section, uint32_t length, uint8_t* out) {
  uint8_t b = 0;
  if (!out || !long_form_byte(section, length, 7, &b)) return -1;
  *out = b;
  return 0;
}

int32_t PrivateSection_getPrivateData(const uint8_t* section, uint32_t length, const uint8_t** data,
                                      uint32_t* size) {
  const Header h = read_header(section, length);
  if (!data || !size || !h.ok || length < h.private_section_length + 3u) return -1;
  if (h.long_form) {
    if (h.private_section_length < 9) return -1;
    *data = section + 8;
    *size = h.private_section_length - 9u;
  } else {
    *data = section + 3;
    *size = h.private_section_length;
  }
  return 0;
}

int32_t PrivateSection_getCRC32(const uint8_t* section, uint32_t length, uint32_t* out) {
  const Header h = read_header(section, length);
  if (!out || !h.ok || !h.long_form || h.private_section_length < 1) return -1;
  ByteCursor c(section, length);
  c.seek(h.private_section_length - 1u);
  const uint32_t hi = c.u16();
  const uint32_t lo = c.u16();
  if (!c.ok()) return -1;
  *out = hi << 16 | lo;
  return 0;
}

int32_t Descriptor_checkValidity(const uint8_t* bytes, uint32_t remaining, int32_t* verdict) {
  if (!bytes || !verdict || remaining == 0) return -1;
  *verdict = (remaining == 1 || remaining < bytes[1] + 2u) ? -1 : 0;
  return 0;
}

int32_t Descriptor_getDescriptorTag(const uint8_t* bytes, uint32_t size, uint8_t* out) {
  if (!bytes || !out || size == 0) return -1;
  *out = bytes[0];
  return 0;
}

int32_t Descriptor_getDescriptorLength(const uint8_t* bytes, uint32_t size, uint8_t* out) {
  if (!bytes || !out || size < 2) return -1;
  *out = bytes[1];
  return 0;
}

int32_t Descriptor_getPrivateData(const uint8_t* bytes, uint32_t size, const uint8_t** payload, uint32_t* length) {
  if (!bytes || !payload || !length || size <= 1 || size < bytes[1] + 2u) return -1;
  *payload = bytes + 2;
  *length = bytes[1];
  return 0;
}

int32_t getDescriptorFromDescriptors(const uint8_t* loop, uint32_t size, int16_t tag, int32_t index,
                                     const uint8_t** descriptor, uint32_t* descriptorSize) {
  if (!loop || size == 0 || index < 0 || !descriptor || !descriptorSize) return -1;
  const uint8_t* cursor = loop;
  uint32_t remaining = size;
  while (remaining > 0) {
    int32_t verdict = -1;
    if (Descriptor_checkValidity(cursor, remaining, &verdict) != 0 || verdict != 0) return -1;
    const uint32_t total = cursor[1] + 2u;
    if (tag == -1 || tag == cursor[0]) {
      if (index == 0) {
        *descriptor = cursor;
        *descriptorSize = total;
        return 0;
      }
      --index;
    }
    util_skipBuffer(&cursor, &remaining, total);
  }
  return -1;
}

int32_t getNumberOfDescriptors(const uint8_t* loop, uint32_t size, uint32_t* count) {
  if (!count || (!loop && size > 0)) return -1;
  const uint8_t* cursor = loop;
  uint32_t remaining = size;
  uint32_t n = 0;
  while (remaining > 0) {
    int32_t verdict = -1;
    if (Descriptor_checkValidity(cursor, remaining, &verdict) != 0 || verdict != 0) return -1;
    util_skipBuffer(&cursor, &remaining, cursor[1] + 2u);
    ++n;
  }
  *count = n;
  return 0;
}

}  // extern "C"
