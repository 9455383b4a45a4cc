/*
 * Builds the configuration record for moving one recording. streamConfig starts from an all-zero
 * record, has the text builders fill the titles and the service name, adds the time span and then
 * sets one member of c.format. isBdFormat steers both halves: BD formats get 8-unit code texts and
 * the bdav settings, other formats get UTF-8 texts with an ASCII label and the dvdvr settings.
 * Text lengths travel beside the buffers, so nothing here relies on a terminator.
 */
#include "disc-writer/app/move/stream_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "disc-writer/app/move/recorded_file.h"
#include "disc-writer/app/util/eight_unit_code.h"

namespace tolva {

namespace {

constexpr uint32_t kCharSet8Unit = 1;
constexpr uint32_t kCharSetUtf8 = 48;

// The copy stops at the smallest of the text length, the caller's limit and the buffer. It counts
// bytes, so UTF-8 text has to come through cutUtf8 first or its last character could be split.
void putText(QV_REPR_TEXT_INFO& r, const uint8_t* bytes, size_t length, size_t limit) {
  const size_t n = std::min({length, limit, sizeof(r.bLocalizedBuf)});
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(r.bLocalizedBuf, bytes, n);
  r.localizedLength = static_cast<uint32_t>(n);
}
void putText(QV_REPR_TEXT_INFO& r, const std::string& text, size_t limit) {
  putText(r, reinterpret_cast<const uint8_t*>(text.data()), text.size(), limit);
}
void putName(QV_REPR_TEXT_INFO& r, const std::string& name, size_t limit) {
  const size_t n = std::min({name.size(), limit, sizeof(r.bAsciiBuf)});
  std::memcpy(r.bAsciiBuf, name.data(), n);
  r.asciiLength = static_cast<uint32_t>(n);
}

// A failed conversion becomes an empty vector, so the record gets a text of length zero and the
// move goes on.
std::vector<uint8_t> eightUnit(const std::string& text, int limit) { return eightUnitCode(text, limit).value_or(std::vector<uint8_t>{}); }

const quarn::Data* dataValue(const TSRecordedFile& file, const char* key) {
  const quarn::Value* v = file.valueForKey(key);
  return v ? v->data() : nullptr;
}

// The UTF-8 text cut to at most `limit` bytes on a whole character.
std::string cutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[n] is the first byte left out; if it is a continuation byte, the cut would split a
  // character. With 63 ASCII letters, then "あ" and a limit of 64, text[64] is a continuation byte,
  // so n drops to 63 and the whole "あ" goes.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

QV_REPR_TEXT_INFO discTitleRecord(const MoveSettings& s) {
  QV_REPR_TEXT_INFO r{};
  const std::string title = s.discTitle.value_or("");
  if (isBdFormat(s.moveFormatType)) {
    const auto code = eightUnit(title, 255);
    putText(r, code.data(), code.size(), 255);
    r.charSet = kCharSet8Unit;
  } else {
    putName(r, "DISC_TITLE", 64);
    putText(r, cutUtf8(title, 64), 64);
    r.charSet = kCharSetUtf8;
  }
  return r;
}

QV_REPR_TEXT_INFO orgPlstTitleRecord(const TSRecordedFile& file, const MoveSettings& s) {
  QV_REPR_TEXT_INFO r{};
  const quarn::Data* title8 = dataValue(file, "Title_8U");
  if (isBdFormat(s.moveFormatType)) {
    // Stored 8-unit bytes win over the title string and are used as they are; only putText
    // shortens them.
    const std::vector<uint8_t> code = title8 ? *title8 : eightUnit(file.title(), 255);
    putText(r, code.data(), code.size(), 255);
    r.charSet = kCharSet8Unit;
  } else {
    putName(r, "PROGRAM_TITLE", 64);
    // The route to UTF-8 goes through 8-unit code even when only the plain title exists. The final
    // cut comes after decoding because the 64-byte limit applies to the UTF-8 form. Undecodable
    // bytes give an empty title.
    const std::vector<uint8_t> code = title8 ? *title8 : eightUnit(file.title(), 64);
    putText(r, cutUtf8(stringWith8UnitCodeSJIS(code).value_or(""), 64), 64);
    r.charSet = kCharSetUtf8;
  }
  return r;
}

QV_REPR_TEXT_INFO serviceNameRecord(const TSRecordedFile& file, const MoveSettings& s) {
  QV_REPR_TEXT_INFO r{};
  // Other formats get an all-zero record, with charSet 0 as well.
  if (!isBdFormat(s.moveFormatType)) return r;
  const quarn::Data* name8 = dataValue(file, "ServiceName_8U");
  if (!name8) name8 = dataValue(file, "TSName_8U");
  const std::vector<uint8_t> code = name8 ? *name8 : eightUnit(file.serviceName(), 20);
  putText(r, code.data(), code.size(), 20);
  r.charSet = kCharSet8Unit;
  return r;
}

QVMC_BDAV_SETTINGS bdavConfig() { return QVMC_BDAV_SETTINGS{0}; }

QVMC_DVDVR_SETTINGS mvrConfig(const MoveSettings& s) {
  QVMC_DVDVR_SETTINGS m{};
  // The shift divides by 1024 and drops the remainder: 8000000 becomes 7812.
  m.videoBitRateKbps = s.videoBitRateBPS >> 10;
  m.dualMonoSelection = 0;
  m.audioDownmix = 1;
  m.audioType = 1;
  m.audioComponentTag = 255;
  return m;
}

QVMC_STREAM_CONFIG streamConfig(const TSRecordedFile& file, const MoveSettings& s) {
  QVMC_STREAM_CONFIG c{};
  // The empty braces need not clear padding bytes; memset clears the whole record.
  std::memset(&c, 0, sizeof c);
  c.discTitle = discTitleRecord(s);
  c.hasDiscTitle = 1;
  c.programTitle = orgPlstTitleRecord(file, s);
  c.serviceName = serviceNameRecord(file, s);
  c.channelNumber = file.directSelectionNumber();
  const auto start = file.recordStartTime(), end = file.recordEndTime();
  // Both times are needed. If either is missing, the span becomes relative: a duration of 1800 is
  // stored as 0 to 1800.
  if (start && end) {
    c.recordStartTime = static_cast<int64_t>(std::trunc(start->seconds));
    c.recordEndTime = static_cast<int64_t>(std::trunc(end->seconds));
  } else {
    c.recordStartTime = 0;
    c.recordEndTime = static_cast<int64_t>(file.duration());
  }
  c.serviceId = 0;
  if (isBdFormat(s.moveFormatType)) {
    c.format.bdav = bdavConfig();
  } else {
    c.format.dvdvr = mvrConfig(s);
  }
  return c;
}

}  // namespace tolva
