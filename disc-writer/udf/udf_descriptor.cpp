#include "disc-writer/udf/udf_descriptor.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/unicode_text.h"

const char* const UDF_IMPLEMENTATION_ID = "*Tavrel Corporation";
const char* const UDF_DOMAIN_ID = "*OSTA UDF Compliant";

namespace {

struct CrcTable {
  unsigned short entry[256];
  constexpr CrcTable() : entry() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned crc = i << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      entry[i] = static_cast<unsigned short>(crc);
    }
  }
};
constexpr CrcTable kCrc;

unsigned char tag_checksum(const unsigned char* tag) {
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += tag[i];
  return static_cast<unsigned char>(sum);
}

}  // namespace

udf_timestamp udf_timestamp_field::get() const {
  udf_timestamp t{};
  t.type_and_timezone = udf_get16(b);
  t.year = static_cast<int16_t>(udf_get16(b + 2));
  t.month = b[4];
  t.day = b[5];
  t.hour = b[6];
  t.minute = b[7];
  t.second = b[8];
  t.centiseconds = b[9];
  t.hundreds_of_microseconds = b[10];
  t.microseconds = b[11];
  return t;
}

void udf_timestamp_field::set(const udf_timestamp& t) {
  udf_put16(b, t.type_and_timezone);
  udf_put16(b + 2, static_cast<uint16_t>(t.year));
  b[4] = t.month;
  b[5] = t.day;
  b[6] = t.hour;
  b[7] = t.minute;
  b[8] = t.second;
  b[9] = t.centiseconds;
  b[10] = t.hundreds_of_microseconds;
  b[11] = t.microseconds;
}

unsigned short udf_calc_crc(const unsigned char* data, unsigned length, unsigned short seed) {
  unsigned short crc = seed;
  for (unsigned i = 0; i < length; ++i)
    crc = static_cast<unsigned short>(kCrc.entry[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
  return crc;
}

void udf_set_desc_tag(udf_descriptor_tag& tag, unsigned short serial, UDF_DESC_TAG_ID id,
                      unsigned short descriptorLength, unsigned location, unsigned short udfRevision) {
  unsigned char* const p = reinterpret_cast<unsigned char*>(&tag);
  tag.tag_identifier.set(id);
  tag.descriptor_version.set(udf_is_3rd_edition(udfRevision) ? 3 : 2);
  tag.reserved = 0;
  tag.tag_serial_number.set(serial);
  const unsigned short crcLength = descriptorLength > 16 ? static_cast<unsigned short>(descriptorLength - 16) : 0;
  tag.descriptor_crc_length.set(crcLength);
  tag.descriptor_crc.set(udf_calc_crc(p + 16, crcLength, 0));
  tag.tag_location.set(location);
  tag.tag_checksum = tag_checksum(p);
}

bool udf_check_descriptor_validity(const udf_descriptor_tag* tag, unsigned bufferLength) {
  if (!tag || bufferLength < 16) return false;
  const unsigned char* const p = reinterpret_cast<const unsigned char*>(tag);
  if (tag->tag_checksum != tag_checksum(p)) return false;
  const unsigned crcLength = tag->descriptor_crc_length.get();
  if (crcLength > bufferLength - 16) return false;
  return udf_calc_crc(p + 16, crcLength, 0) == tag->descriptor_crc.get();
}

void udf_set_dstring(unsigned char* field, unsigned fieldLength, const std::wstring& text) {
  if (!field || fieldLength == 0) return;
  if (fieldLength < 2) {
    std::memset(field, 0, fieldLength);
    return;
  }
  size_t n = text.size();
  if (2 * n > fieldLength - 2) n = (fieldLength - 2) / 2;
  if (2 * n > 256) n = 127;
  if (n == 0) {
    std::memset(field, 0, fieldLength);
    return;
  }
  field[0] = 16;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = static_cast<uint32_t>(text[i]);
    field[1 + 2 * i] = static_cast<unsigned char>(c >> 8);
    field[2 + 2 * i] = static_cast<unsigned char>(c);
  }
  std::memset(field + 2 * n + 1, 0, fieldLength - 1 - (2 * n + 1));
  field[fieldLength - 1] = static_cast<unsigned char>(2 * n + 1);
}

void udf_set_dstring(unsigned char* field, unsigned fieldLength, const std::string& text) {
  if (!field || fieldLength == 0) return;
  if (fieldLength < 2) {
    std::memset(field, 0, fieldLength);
    return;
  }
  size_t n = std::min<size_t>(text.size(), fieldLength - 2);
  if (n > 256) n = 254;
  if (n == 0) {
    std::memset(field, 0, fieldLength);
    return;
  }
  field[0] = 8;
  std::memcpy(field + 1, text.data(), n);
  std::memset(field + n + 1, 0, fieldLength - 1 - (n + 1));
  field[fieldLength - 1] = static_cast<unsigned char>(n + 1);
}

bool udf_get_dstring(std::wstring& out, const unsigned char* field, unsigned length) {
  if (!field || length == 0) return false;
  try {
    std::wstring text;
    switch (field[0]) {
      case 16:
      case 255:
        for (unsigned i = 0; i < (length - 1) / 2; ++i) {
          const wchar_t c = static_cast<wchar_t>((field[1 + 2 * i] << 8) | field[2 + 2 * i]);
          if (c == 0) break;
          text.push_back(c);
        }
        break;
      case 8:
      case 254:
        // One character a byte, U+0000-U+00FF: what the writers store in this form (Latin-1
        // names such as "é"). No locale is consulted, so a name reads back as it was written.
        for (unsigned i = 1; i < length && field[i]; ++i) text.push_back(static_cast<wchar_t>(field[i]));
        break;
      default:
        return false;
    }
    out.swap(text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool udf_can_use_8bit_chars(const std::wstring& text) {
  return std::all_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<uint32_t>(c) < 0x100; });
}

void udf_set_entity_id(udf_entity_id& id, unsigned char flags, const std::string& identifier, unsigned short suffix) {
  std::memset(&id, 0, sizeof id);
  id.flags = flags;
  std::memcpy(id.identifier, identifier.data(), std::min<size_t>(identifier.size(), sizeof id.identifier));
  udf_put16(id.identifier_suffix, suffix);
}

void udf_set_domain_id(udf_entity_id& id, unsigned short udfRevision, unsigned char domainFlags) {
  udf_set_entity_id(id, 0, UDF_DOMAIN_ID, udfRevision);
  id.identifier_suffix[2] = static_cast<uint8_t>(domainFlags & 3);
}

void udf_set_cs0_charspec(udf_charspec& cs) {
  static const char kInfo[] = "OSTA Compressed Unicode";
  std::memset(&cs, 0, sizeof cs);
  cs.character_set_type = 0;
  std::memcpy(cs.character_set_info, kInfo, sizeof kInfo - 1);
}

namespace {

// Type 0 keeps the length field as it stands; the other types record whole blocks with the type.
uint32_t extent_length_field(const Extent& extent, ALLOCATE_TYPE type) {
  if (type == ALLOCATE_TYPE_RECORDED) return extent.m_uLength;
  return (extent.m_uBlocks << 11) | (static_cast<uint32_t>(type) << 30);
}

}  // namespace

void udf_set_short_ad(udf_short_ad& ad, const Extent& extent, ALLOCATE_TYPE type) {
  ad.extent_length.set(extent_length_field(extent, type));
  ad.extent_position.set(extent.m_location.m_uLBNumber);
}

void udf_set_long_ad(udf_long_ad& ad, const Extent& extent, unsigned uniqueId, ALLOCATE_TYPE type) {
  ad.extent_length.set(extent_length_field(extent, type));
  ad.logical_block_number.set(extent.m_location.m_uLBNumber);
  ad.partition_reference_number.set(extent.m_location.m_wPRefNum);
  ad.implementation_use[0] = ad.implementation_use[1] = 0;
  udf_put32(ad.implementation_use + 2, uniqueId);
}

void udf_set_ext_ad(udf_ext_ad& ad, const Extent& extent, ALLOCATE_TYPE type) {
  ad.extent_length.set(extent_length_field(extent, type));
  ad.recorded_length.set(extent.m_uLength & 0x3FFFFFFFu);
  ad.information_length.set(extent.m_uLength & 0x3FFFFFFFu);
  ad.logical_block_number.set(extent.m_location.m_uLBNumber);
  ad.partition_reference_number.set(extent.m_location.m_wPRefNum);
  ad.implementation_use[0] = ad.implementation_use[1] = 0;
}

udf_timestamp udfts_nowtime() {
  const time_t t = std::chrono::system_clock::to_time_t(tolva::wall_now());
  struct tm local {};
  localtime_r(&t, &local);
  udf_timestamp ts{};
  // The zone offset of this very conversion (summer time included), in minutes east of UTC.
  const long offset = local.tm_gmtoff / 60;
  ts.type_and_timezone = static_cast<uint16_t>(0x1000 | (static_cast<uint16_t>(offset) & 0xFFF));
  ts.year = static_cast<int16_t>(local.tm_year + 1900);
  ts.month = static_cast<uint8_t>(local.tm_mon + 1);
  ts.day = static_cast<uint8_t>(local.tm_mday);
  ts.hour = static_cast<uint8_t>(local.tm_hour);
  ts.minute = static_cast<uint8_t>(local.tm_min);
  ts.second = static_cast<uint8_t>(local.tm_sec);
  return ts;
}

unsigned udfts_to_timeval(const udf_timestamp& ts) {
  return ((ts.second / 2u) & 0x1F) | ((ts.minute & 0x3Fu) << 5) | ((ts.hour & 0x1Fu) << 11) |
         ((ts.day & 0x1Fu) << 16) | ((ts.month & 0xFu) << 21) |
         ((static_cast<unsigned>(ts.year - 2000) & 0x7Fu) << 25);
}

void udf_copy_volume_id(char* out, const unsigned char* dstringField, int, int capacity) {
  if (!out || capacity <= 0) return;
  out[0] = 0;
  if (!dstringField) return;
  const unsigned cap = static_cast<unsigned>(capacity);
  if (dstringField[0] == 8) {
    unsigned n = 0;
    while (n + 1 < cap && dstringField[1 + n]) ++n;
    std::memcpy(out, dstringField + 1, n);
    out[n] = 0;
    return;
  }
  if (dstringField[0] != 16) return;
  const unsigned evenBytes = cap & ~1u;
  try {
    std::basic_string<unsigned short> units;
    for (unsigned i = 0; 2 * i + 2 <= evenBytes; ++i) {
      unsigned short unit;
      std::memcpy(&unit, dstringField + 1 + 2 * i, 2);  // stays big-endian for the conversion
      if (unit == 0) break;
      units.push_back(unit);
    }
    std::string text;
    if (!MSBUnicodeToCStr(text, units.c_str())) return;
    if (evenBytes == 0) return;
    if (text.size() >= evenBytes) text.resize(evenBytes - 1);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = 0;
  } catch (const std::bad_alloc&) {
    out[0] = 0;
  }
}

int safe_sprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (buffer && size) {
    const size_t end = std::strlen(buffer);
    if (end + 1 < size) std::memset(buffer + end + 1, 0, size - end - 1);
  }
  return n;
}
