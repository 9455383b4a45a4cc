/*
 * Locates fields in raw caption bytes by computing offsets and comparing them with the given
 * length before the bytes are read. A caller works inward: the data bytes of a data group are read
 * as management data or statement data, either of which yields a loop of data units, and a unit's
 * body may in turn be a DRCS structure. No state is kept between calls, so a field that lies
 * behind entries of variable size is found by walking from the start of the range again. Results
 * are returned through out parameters, and the return value carries the status.
 */
#include "tv-app/stream/caption/caption_data.h"

#include "tv-app/receiver/runtime/qv_util.h"

namespace {

constexpr uint32_t kFail = kCaptionReadFailed;

// Builds the value from single bytes, most significant first, so neither alignment nor the byte
// order of the host matters. The bytes 0x01 0x02 give 258.
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | be16(p + 1); }

// Offset of num_languages (TMD 10 carries five bytes of OTM first).
uint32_t languages_offset(const uint8_t* data) { return (data[0] >> 6) == 2 ? 6 : 1; }

// Bytes of a language entry: the DC byte follows for DMF 1100, 1101 and 1110.
uint32_t language_entry_size(uint8_t first) {
  // An entry is the tag and DMF byte, the optional DC byte, three code bytes and one format byte.
  // A first byte of 0x0A gives 5 and 0x0C gives 6, which puts the code at offset 1 or 2, four
  // bytes before the end of the entry.
  const uint8_t dmf = first & 0x0F;
  return (dmf >= 0x0C && dmf <= 0x0E) ? 6 : 5;
}

// Offset of the ISO 639 code in an entry.
uint32_t iso_offset(const uint8_t* entry) { return language_entry_size(entry[0]) - 4; }

// Offset of the data-unit loop length of management data, or kFail when the languages overrun.
uint32_t management_loop_offset(const uint8_t* data, uint32_t length) {
  const uint32_t at = languages_offset(data);
  if (at >= length) return kFail;
  uint32_t pos = at + 1;
  // Entries have no length field of their own, so the first byte of one must be read to find the
  // next. The check at the top of the loop keeps that read inside the data.
  for (uint32_t i = 0; i < data[at]; ++i) {
    if (pos >= length) return kFail;
    pos += language_entry_size(data[pos]);
  }
  // The last entry may itself run past the end, so this can be equal to or larger than length. The
  // caller has to check that the three length bytes fit before reading them.
  return pos;
}

// Offset of font f of code n of a DRCS structure, or kFail.
uint32_t drcs_code_offset(const uint8_t* data, uint32_t length, uint8_t n) {
  // The result is the start of the header of code n: two code bytes and a font count, followed by
  // the fonts. Testing n against the count in the first byte also refuses every index when the
  // structure holds no codes.
  if (data == nullptr || length == 0 || n >= data[0]) return kFail;
  uint32_t pos = 1;
  for (uint32_t c = 0; c < n; ++c) {
    if (pos + 3 > length) return kFail;
    const uint32_t fonts = data[pos + 2];
    pos += 3;
    for (uint32_t k = 0; k < fonts; ++k) {
      if (pos + 1 > length) return kFail;
      const uint8_t mode = data[pos] & 0x0F;
      // Modes 0 and 1 store no byte count, so the pattern size has to be worked out from depth,
      // width and height. Other modes carry a 16-bit size after their first three bytes.
      if (mode <= 1) {
        if (pos + 4 > length) return kFail;
        const uint32_t bits = DrcsDataStructure_convertDepthToBitsPixel(data[pos + 1]);
        // Rounds the bit total up to whole bytes. A 36 x 36 pattern of depth 2 takes 2 bits a
        // pixel, so 2592 bits or 324 bytes, and the walk moves on by 328 with the four header
        // bytes.
        const uint32_t bytes = (static_cast<uint32_t>(data[pos + 2]) * data[pos + 3] * bits + 7) / 8;
        pos += 4 + bytes;
      } else {
        if (pos + 5 > length) return kFail;
        pos += 5 + be16(data + pos + 3);
      }
    }
  }
  // Skipping may have carried pos beyond the end, so the three header bytes are checked here.
  // Callers can then read the code and the font count without another test.
  return pos + 3 <= length ? pos : kFail;
}

// Offset of the header byte of font f of code n, when that font is a pattern font (mode 0000 or
// 0001) whose depth, width and height are present; kFail otherwise.
uint32_t drcs_font_offset(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f) {
  uint32_t pos = drcs_code_offset(data, length, n);
  // Reading the font count at pos + 2 relies on the check drcs_code_offset made. Because f is
  // below that count, the endless loop that follows ends at k == f or at the end of the data.
  if (pos == kFail || f >= data[pos + 2]) return kFail;
  pos += 3;
  for (uint32_t k = 0;; ++k) {
    if (pos + 1 > length) return kFail;
    const uint8_t mode = data[pos] & 0x0F;
    // The test covers the header byte, depth, width and height but not the pattern bytes, so a
    // caller that wants the pattern must check its size as well.
    if (k == f) return (mode <= 1 && pos + 4 <= length) ? pos : kFail;
    if (mode <= 1) {
      if (pos + 4 > length) return kFail;
      const uint32_t bits = DrcsDataStructure_convertDepthToBitsPixel(data[pos + 1]);
      pos += 4 + (static_cast<uint32_t>(data[pos + 2]) * data[pos + 3] * bits + 7) / 8;
    } else {
      if (pos + 5 > length) return kFail;
      pos += 5 + be16(data + pos + 3);
    }
  }
}

}  // namespace

extern "C" {

uint32_t DataGroup_checkValidity(const uint8_t* group, uint32_t length, int32_t* validity) {
  if (group == nullptr || length == 0 || validity == nullptr) return kFail;
  *validity = -1;
  if (length < 5) return 0;
  // The size field counts the data bytes alone. Five header bytes and two CRC bytes are added, so
  // a size of 10 means a group of 17 bytes; bytes after that are ignored.
  const uint32_t whole = be16(group + 3) + 7;
  if (whole > length) return 0;
  // The inner call with no bytes supplies the starting value. The sum runs over the stored CRC
  // too, so an intact group comes out as 0 and no separate comparison is needed.
  const uint16_t crc = QV_ComputeCrc16(QV_ComputeCrc16(0, nullptr, 0), group, static_cast<int32_t>(whole));
  if (crc == 0) *validity = 0;
  return 0;
}

uint32_t DataGroup_getDataGroupId(const uint8_t* group, uint32_t length, uint8_t* id) {
  if (group == nullptr || length == 0 || id == nullptr) return kFail;
  *id = group[0] >> 2;
  return 0;
}

uint32_t DataGroup_getDataGroupDataByte(const uint8_t* group, uint32_t length, const uint8_t** data,
                                        uint32_t* size) {
  if (group == nullptr || length <= 4 || data == nullptr || size == nullptr) return kFail;
  const uint32_t n = be16(group + 3);
  // Covers the header and the data bytes but not the CRC. DataGroup_checkValidity is the call that
  // requires the whole group to be present.
  if (5 + n > length) return kFail;
  if (n == 0) {
    *data = nullptr;
    *size = 0;
    return 1;
  }
  *data = group + 5;
  *size = n;
  return 0;
}

uint32_t CaptionManagementData_getNumberOfLanguages(const uint8_t* data, uint32_t length, uint8_t* count) {
  if (data == nullptr || length == 0 || count == nullptr) return kFail;
  const uint32_t at = languages_offset(data);
  if (at >= length) return kFail;
  *count = data[at];
  return 0;
}

uint32_t CaptionManagementData_getLanguageData(const uint8_t* data, uint32_t length, uint8_t n,
                                               const uint8_t** entry, uint32_t* size) {
  if (data == nullptr || length == 0 || entry == nullptr || size == nullptr) return kFail;
  const uint32_t at = languages_offset(data);
  // Refuses an index at or above the language count, so the loop below walks over entries the data
  // claims to have.
  if (at >= length || n >= data[at]) return kFail;
  uint32_t pos = at + 1;
  for (uint32_t i = 0; i < n; ++i) {
    if (pos >= length) return kFail;
    pos += language_entry_size(data[pos]);
  }
  if (pos >= length) return kFail;
  *entry = data + pos;
  *size = length - pos;
  return 0;
}

uint32_t CaptionManagementData_getLanguageTag(const uint8_t* entry, uint32_t size, uint8_t* tag) {
  if (entry == nullptr || size == 0 || tag == nullptr) return kFail;
  *tag = entry[0] >> 5;
  return 0;
}

uint32_t CaptionManagementData_getLanguageLanguageTag(const uint8_t* entry, uint32_t size, uint8_t* tag) {
  return CaptionManagementData_getLanguageTag(entry, size, tag);
}

uint32_t CaptionManagementData_getLanguageDMF(const uint8_t* entry, uint32_t size, uint8_t* dmf) {
  if (entry == nullptr || size == 0 || dmf == nullptr) return kFail;
  *dmf = entry[0] & 0x0F;
  return 0;
}

uint32_t CaptionManagementData_getLanguageISO639Code(const uint8_t* entry, uint32_t size, uint32_t* code) {
  if (entry == nullptr || size == 0 || code == nullptr) return kFail;
  const uint32_t at = iso_offset(entry);
  // The size handed out by CaptionManagementData_getLanguageData reaches to the end of the data,
  // so this guards against running off the data, not off the entry.
  if (at + 3 > size) return kFail;
  *code = be24(entry + at);
  return 0;
}

uint32_t CaptionManagementData_getLanguageFormat(const uint8_t* entry, uint32_t size, uint8_t* format) {
  if (entry == nullptr || size == 0 || format == nullptr) return kFail;
  // The format byte follows the three code bytes. Its high four bits are the format and its low
  // two bits the roll-up mode, which the next function reads from the same place.
  const uint32_t at = iso_offset(entry) + 3;
  if (at >= size) return kFail;
  *format = entry[at] >> 4;
  return 0;
}

uint32_t CaptionManagementData_getLanguageRollupMode(const uint8_t* entry, uint32_t size, uint8_t* mode) {
  if (entry == nullptr || size == 0 || mode == nullptr) return kFail;
  const uint32_t at = iso_offset(entry) + 3;
  if (at >= size) return kFail;
  *mode = entry[at] & 0x03;
  return 0;
}

uint32_t CaptionManagementData_getDataUnit(const uint8_t* data, uint32_t length, const uint8_t** units,
                                           uint32_t* size) {
  if (data == nullptr || length == 0 || units == nullptr || size == nullptr) return kFail;
  const uint32_t at = management_loop_offset(data, length);
  // The failure value has to be tested first: it is the largest 32-bit number, and adding 3 to it
  // would wrap round to 2 and pass the length test.
  if (at == kFail || at + 3 > length) return kFail;
  const uint32_t n = be24(data + at);
  if (at + 3 + n > length) return kFail;
  *units = n == 0 ? nullptr : data + at + 3;
  *size = n;
  return 0;
}

uint32_t CaptionData_getTMD(const uint8_t* data, uint32_t length, uint8_t* tmd) {
  if (data == nullptr || length == 0 || tmd == nullptr) return kFail;
  *tmd = data[0] >> 6;
  return 0;
}

uint32_t CaptionData_getSTM(const uint8_t* data, uint32_t length, const uint8_t** stm) {
  if (data == nullptr || length < 6 || stm == nullptr) return kFail;
  const uint8_t tmd = data[0] >> 6;
  if (tmd != 1 && tmd != 2) return kFail;
  *stm = data + 1;
  return 0;
}

uint32_t CaptionData_getDataUnit(const uint8_t* data, uint32_t length, const uint8_t** units, uint32_t* size) {
  if (data == nullptr || length == 0 || units == nullptr || size == nullptr) return kFail;
  const uint8_t tmd = data[0] >> 6;
  // Statement data has the five time bytes for TMD 01 as well as 10, whereas management data has
  // them for 10 alone. The offsets therefore differ and languages_offset cannot be shared.
  const uint32_t at = (tmd == 1 || tmd == 2) ? 6 : 1;
  if (at + 3 > length) return kFail;
  const uint32_t n = be24(data + at);
  // An empty loop still succeeds here with a non-null pointer and size 0, unlike management data,
  // so callers must look at the size.
  if (at + 3 + n > length) return kFail;
  *units = data + at + 3;
  *size = n;
  return 0;
}

uint32_t CaptionData_getNumberOfDataUnitLoops(const uint8_t* units, uint32_t size, uint32_t* count) {
  if (units == nullptr || size == 0 || count == nullptr) return kFail;
  uint32_t pos = 0;
  uint32_t n = 0;
  while (pos < size) {
    if (pos + 5 > size || units[pos] != 0x1F) return kFail;
    const uint32_t unit = be24(units + pos + 2) + 5;
    // Comparing with the bytes that remain keeps pos from passing size. The loop therefore ends
    // exactly at the end or fails, and trailing bytes that form no whole unit make the whole count
    // fail.
    if (unit > size - pos) return kFail;
    pos += unit;
    ++n;
  }
  *count = n;
  return 0;
}

uint32_t CaptionData_getDataUnitData(const uint8_t* units, uint32_t size, uint32_t n, const uint8_t** unit,
                                     uint32_t* unitSize) {
  if (units == nullptr || size == 0 || unit == nullptr || unitSize == nullptr) return kFail;
  uint32_t pos = 0;
  for (uint32_t i = 0;; ++i) {
    // This also ends the search for an index that is too high: after the last unit pos equals
    // size, and five more bytes cannot fit.
    if (pos + 5 > size || units[pos] != 0x1F) return kFail;
    const uint32_t len = be24(units + pos + 2) + 5;
    if (len > size - pos) return kFail;
    if (i == n) {
      *unit = units + pos;
      *unitSize = len;
      return 0;
    }
    pos += len;
  }
}

uint32_t DataUnit_checkValidity(const uint8_t* unit, uint32_t length, int32_t* validity) {
  if (unit == nullptr || length == 0 || validity == nullptr) return kFail;
  *validity = -1;
  if (unit[0] == 0x1F && length > 4 && be24(unit + 2) + 5 <= length) *validity = 0;
  return 0;
}

uint32_t DataUnit_getDataUnitParameter(const uint8_t* unit, uint32_t length, uint8_t* parameter) {
  if (unit == nullptr || length < 2 || parameter == nullptr) return kFail;
  *parameter = unit[1];
  return 0;
}

uint32_t DataUnit_getDataUnitDataByte(const uint8_t* unit, uint32_t length, const uint8_t** data,
                                      uint32_t* size) {
  if (unit == nullptr || length < 5 || data == nullptr || size == nullptr) return kFail;
  const uint32_t n = be24(unit + 2);
  if (n + 5 > length) return kFail;
  *data = unit + 5;
  *size = n;
  return 0;
}

uint32_t DrcsDataStructure_getNumberOfCode(const uint8_t* data, uint32_t length, uint8_t* count) {
  if (data == nullptr || length == 0 || count == nullptr) return kFail;
  *count = data[0];
  return 0;
}

uint32_t DrcsDataStructure_getCharacterCode(const uint8_t* data, uint32_t length, uint8_t n, uint16_t* code) {
  if (code == nullptr) return kFail;
  const uint32_t at = drcs_code_offset(data, length, n);
  // Success means the offset has three readable bytes behind it, which covers the two read here.
  if (at == kFail) return kFail;
  *code = static_cast<uint16_t>(be16(data + at));
  return 0;
}

uint8_t DrcsDataStructure_getSetOfCharacterCode(uint16_t code) { return static_cast<uint8_t>(code >> 8); }
uint8_t DrcsDataStructure_getValueOfCharacterCode(uint16_t code) { return static_cast<uint8_t>(code); }

uint32_t DrcsDataStructure_getNumberOfFont(const uint8_t* data, uint32_t length, uint8_t n, uint8_t* count) {
  if (count == nullptr) return kFail;
  const uint32_t at = drcs_code_offset(data, length, n);
  if (at == kFail) return kFail;
  *count = data[at + 2];
  return 0;
}

uint32_t DrcsDataStructure_getDepth(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f, uint8_t* depth) {
  if (depth == nullptr) return kFail;
  const uint32_t at = drcs_font_offset(data, length, n, f);
  if (at == kFail) return kFail;
  *depth = data[at + 1];
  return 0;
}

uint32_t DrcsDataStructure_getWidth(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f, uint8_t* width) {
  if (width == nullptr) return kFail;
  const uint32_t at = drcs_font_offset(data, length, n, f);
  if (at == kFail) return kFail;
  *width = data[at + 2];
  return 0;
}

uint32_t DrcsDataStructure_getHeight(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f,
                                     uint8_t* height) {
  if (height == nullptr) return kFail;
  const uint32_t at = drcs_font_offset(data, length, n, f);
  if (at == kFail) return kFail;
  *height = data[at + 3];
  return 0;
}

uint32_t DrcsDataStructure_getPatternData(const uint8_t* data, uint32_t length, uint8_t n, uint8_t f,
                                          const uint8_t** pattern, uint32_t* size) {
  if (pattern == nullptr || size == nullptr) return kFail;
  const uint32_t at = drcs_font_offset(data, length, n, f);
  if (at == kFail) return kFail;
  const uint32_t bits = DrcsDataStructure_convertDepthToBitsPixel(data[at + 1]);
  // The same rounding as in the walk over the fonts; the two must agree or later fonts would be
  // looked for in the wrong place.
  const uint32_t bytes = (static_cast<uint32_t>(data[at + 2]) * data[at + 3] * bits + 7) / 8;
  if (at + 4 + bytes > length) return kFail;
  *pattern = data + at + 4;
  *size = bytes;
  return 0;
}

// Two is added before the search, so depth 0 gives 1 bit, depth 2 gives 2 and depth 14 gives 4.
// The largest depth, 255, gives 9.
uint32_t DrcsDataStructure_convertDepthToBitsPixel(uint8_t depth) {
  uint32_t b = 0;
  while ((1u << b) < static_cast<uint32_t>(depth) + 2) ++b;
  return b;
}

}  // extern "C"
