#include "tv-app/receiver/sections/arib_tables.h"

#include "tv-app/receiver/runtime/private_section.h"

using namespace quarn::receiver::sections;

namespace {

constexpr uint8_t kNbitIds[] = {0xC5, 0xC6};
constexpr uint8_t kLdtIds[] = {0xC7};
constexpr uint8_t kSdttIds[] = {0xC3};
constexpr uint8_t kCdtIds[] = {0xC8};

// Loop end (the CRC_32) of a long-form section; 0 when the length cannot be read.
uint64_t crc_at(const uint8_t* s, uint32_t length) {
  const uint64_t total = section_total(s, length);
  return total >= 4 ? total - 4 : 0;
}

// ---- NBIT information entries: [8, CRC).
struct NbitEntry {
  uint64_t at = 0;
  uint64_t size = 0;
  bool accepted = false;
};
bool nbit_accepted(const uint8_t* s, uint32_t length, uint64_t at, uint64_t end, uint64_t* size) {
  if (end - at < 5 || at + 5 > length) return false;
  const uint64_t keys = 2 * uint64_t{s[at + 4]};
  if (end - at < 7 + keys || at + 7 + keys > length) return false;
  const uint64_t whole = 7 + keys + len12(s + at + 5 + keys);
  if (end - at < whole || at + whole > length) return false;  // in the loop and in the buffer
  *size = whole;
  return true;
}
bool nbit_entry(const uint8_t* s, uint32_t length, int32_t n, NbitEntry* out) {
  if (!s || n < 0) return false;
  const uint64_t end = crc_at(s, length);
  uint64_t at = 8;
  for (int32_t i = 0;; ++i) {
    if (at >= end || end - at <= 6) return false;
    uint64_t size = 0;
    const bool accepted = nbit_accepted(s, length, at, end, &size);
    if (i == n) {
      out->at = at;
      out->size = accepted ? size : end - at;
      out->accepted = accepted;
      return true;
    }
    if (!accepted) return false;
    at += size;
  }
}

// ---- SDTT contents from 15.
uint64_t sdtt_content(const uint8_t* s, uint32_t length, int32_t n) {
  if (!reach(s, length, 15) || n < 0 || n >= s[14]) return 0;
  uint64_t at = 15;
  for (int32_t i = 0; i < n; ++i) {
    if (at + 8 > length) return 0;
    at += 8 + uint64_t{be16(s + at + 4) >> 4};
    if (at > length) return 0;  // each earlier content lies wholly in the buffer
  }
  return at;
}
int32_t sdtt_field8(const uint8_t* s, uint32_t length, int32_t n, uint32_t need, uint32_t at, unsigned shift,
                    unsigned mask, uint8_t* out) {
  const uint64_t c = sdtt_content(s, length, n);
  if (c == 0 || !out || !reach(s, length, c + need)) return -1;
  *out = static_cast<uint8_t>((s[c + at] >> shift) & mask);
  return 0;
}
int32_t sdtt_field16(const uint8_t* s, uint32_t length, int32_t n, uint32_t need, uint32_t at, unsigned shift,
                     unsigned mask, uint16_t* out) {
  const uint64_t c = sdtt_content(s, length, n);
  if (c == 0 || !out || !reach(s, length, c + need)) return -1;
  *out = static_cast<uint16_t>((be16(s + c + at) >> shift) & mask);
  return 0;
}
int32_t sdtt_schedule(const uint8_t* s, uint32_t length, int32_t n, int32_t k, uint32_t at, uint32_t size,
                      const uint8_t** out, uint32_t* out_size) {
  const uint64_t c = sdtt_content(s, length, n);
  if (c == 0 || !out || !out_size || k < 0 || !reach(s, length, c + 8)) return -1;
  const uint64_t schedules = be16(s + c + 6) >> 4;
  if (8 * uint64_t(k) + 8 > schedules) return -1;
  return piece(s, length, c + 8 + 8 * uint64_t(k) + at, size, out, out_size);
}

// ---- CDT logo module at 13 + descriptors_loop_length.
int64_t cdt_module(const uint8_t* s, uint32_t length) {
  if (!reach(s, length, 13) || s[10] != 0x01) return -1;
  return 13 + int64_t{len12(s + 11)};
}

// ---- EMM individual message entries: [8, CRC).
uint64_t emm_entry(const uint8_t* s, uint32_t length, int32_t n, uint64_t* end) {
  if (!s || length <= 11 || n < 0) return 0;
  const uint64_t loop_end = crc_at(s, length);
  uint64_t at = 8;
  for (int32_t i = 0; i < n; ++i) {
    if (at >= loop_end || loop_end - at <= 11 || at + 8 > length) return 0;
    at += 8 + uint64_t{be16(s + at + 6)};
  }
  if (at >= loop_end || loop_end - at <= 11) return 0;
  *end = loop_end;
  return at;
}
int32_t emm_field8(const uint8_t* s, uint32_t length, int32_t n, uint32_t at, uint8_t* out) {
  uint64_t end = 0;
  const uint64_t e = emm_entry(s, length, n, &end);
  return e == 0 ? -1 : field8(s, length, static_cast<uint32_t>(e + at), out);
}

// ---- DII: offsets after the message header; -1 when the message is too short.
struct DiiLayout {
  uint64_t body = 0;     // downloadId
  uint64_t compat = 0;   // compatibility descriptor length field
  uint64_t modules = 0;  // first module entry
  uint32_t module_count = 0;
  uint64_t private_at = 0;  // privateDataLength
  bool whole = false;       // every module and the private data fit
};
bool dii_layout(const uint8_t* m, uint32_t length, DiiLayout* out) {
  if (!reach(m, length, 12)) return false;
  DiiLayout l;
  l.body = 12 + uint64_t{m[9]};
  l.compat = l.body + 16;
  if (l.compat + 2 > length) {
    *out = l;
    return l.body + 4 <= length;
  }
  const uint64_t count_at = l.compat + 2 + be16(m + l.compat);
  if (count_at + 2 <= length) {
    l.module_count = be16(m + count_at);
    l.modules = count_at + 2;
    uint64_t at = l.modules;
    bool fits = true;
    for (uint32_t k = 0; k < l.module_count && fits; ++k) {
      if (at + 8 > length)
        fits = false;
      else
        at += 8 + uint64_t{m[at + 7]};
      if (at > length) fits = false;
    }
    if (fits && at + 2 <= length) {
      l.private_at = at;
      l.whole = at + 2 + be16(m + at) <= length;
    }
  }
  *out = l;
  return true;
}
int64_t dii_module(const uint8_t* m, uint32_t length, int32_t k) {
  DiiLayout l;
  if (!dii_layout(m, length, &l) || l.modules == 0 || k < 0 || static_cast<uint32_t>(k) >= l.module_count) return -1;
  uint64_t at = l.modules;
  for (int32_t i = 0; i <= k; ++i) {
    if (at + 8 > length) return -1;
    if (i == k) return static_cast<int64_t>(at);
    at += 8 + uint64_t{m[at + 7]};
  }
  return -1;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- NBIT

int32_t NBIT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kNbitIds, 2, 14, 4093});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(NBIT)
int32_t NBIT_getOriginalNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 3, out);
}
int32_t NBIT_getNumberOfInformationLoopEntities(const uint8_t* s, uint32_t length, uint32_t* count) {
  if (!count || !reach(s, length, 3)) return -1;
  uint32_t n = 0;
  NbitEntry e;
  while (nbit_entry(s, length, static_cast<int32_t>(n), &e) && e.accepted) ++n;
  *count = n;
  return 0;
}
int32_t NBIT_getInformationID(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* out) {
  NbitEntry e;
  if (!out || !nbit_entry(s, length, entry, &e) || e.size < 2) return -1;
  return field16(s, length, static_cast<uint32_t>(e.at), out);
}
int32_t NBIT_getInformationType(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  NbitEntry e;
  if (!out || !nbit_entry(s, length, entry, &e) || e.size < 3) return -1;
  return field8(s, length, static_cast<uint32_t>(e.at + 2), out, 4, 0x0F);
}
int32_t NBIT_getDescriptionBodyLocation(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  NbitEntry e;
  if (!out || !nbit_entry(s, length, entry, &e) || e.size < 3) return -1;
  return field8(s, length, static_cast<uint32_t>(e.at + 2), out, 2, 0x03);
}
int32_t NBIT_getNumberOfKeys(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  NbitEntry e;
  if (!out || !nbit_entry(s, length, entry, &e) || e.size < 5) return -1;
  return field8(s, length, static_cast<uint32_t>(e.at + 4), out);
}
int32_t NBIT_getKeyID(const uint8_t* s, uint32_t length, int32_t entry, int32_t key, uint16_t* out) {
  NbitEntry e;
  if (!out || key < 0 || !nbit_entry(s, length, entry, &e) || !e.accepted || key >= s[e.at + 4]) return -1;
  return field16(s, length, static_cast<uint32_t>(e.at + 5 + 2 * uint64_t(key)), out);
}
int32_t NBIT_getContentsLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** loop,
                                        uint32_t* size) {
  NbitEntry e;
  if (!loop || !size || !nbit_entry(s, length, entry, &e) || !e.accepted) return -1;
  const uint64_t at = e.at + 7 + 2 * uint64_t{s[e.at + 4]};
  *loop = s + at;
  *size = len12(s + at - 2);
  return 0;
}
int32_t NBIT_getNumberOfDescriptor(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* count) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!count || NBIT_getContentsLoopDescriptors(s, length, entry, &loop, &size) != 0) return -1;
  *count = static_cast<uint16_t>(count_loop_descriptors(loop, size));
  return 0;
}

// ---------------------------------------------------------------- LDT

namespace {
EntryLoop ldt_loop(const uint8_t* s, uint32_t length) { return loop_to_crc(s, length, 12, 5, 3); }
}  // namespace

int32_t LDT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kLdtIds, 1, 16, 4093});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(LDT)
int32_t LDT_getOriginalServiceId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 3, out);
}
int32_t LDT_getTransportStreamId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 8, out);
}
int32_t LDT_getOriginalNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 10, out);
}
int32_t LDT_getNumberOfDescriptionIdLoopEntities(const uint8_t* s, uint32_t length, uint32_t* count) {
  if (!count || !s || length <= 14 || !holds_section(s, length) || len12(s + 1) > 4093) return -1;
  *count = count_entries(s, ldt_loop(s, length));
  return 0;
}
uint32_t LengthFromLDTHeadToBeginOfDescriptionIndex(const uint8_t* s, uint32_t length, int32_t entry) {
  return entry_offset(s, length, ldt_loop(s, length), entry);
}
int32_t LDT_getDescriptionId(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* out) {
  return entry_field16(s, length, ldt_loop(s, length), entry, 0, out);
}
int32_t LDT_getDescriptionIdLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** loop,
                                            uint32_t* size) {
  return entry_descriptors(s, length, ldt_loop(s, length), entry, loop, size);
}

// ---------------------------------------------------------------- SDTT

int32_t SDTT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kSdttIds, 1, 16, 4093});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(SDTT)
int32_t SDTT_getTableIdExt(const uint8_t* s, uint32_t length, uint16_t* out) { return field16(s, length, 3, out); }
int32_t SDTT_getTransportStreamId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 8, out);
}
int32_t SDTT_getOriginalNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 10, out);
}
int32_t SDTT_getServiceId(const uint8_t* s, uint32_t length, uint16_t* out) { return field16(s, length, 12, out); }
int32_t SDTT_getNumberOfContents(const uint8_t* s, uint32_t length, uint8_t* out) { return field8(s, length, 14, out); }
uint32_t getOffsetOfContentsLoop(const uint8_t* s, uint32_t length, int32_t content) {
  return static_cast<uint32_t>(sdtt_content(s, length, content));
}
int32_t SDTT_getGroup(const uint8_t* s, uint32_t length, int32_t c, uint8_t* out) {
  return sdtt_field8(s, length, c, 5, 0, 4, 0x0F, out);
}
int32_t SDTT_getTargetVersion(const uint8_t* s, uint32_t length, int32_t c, uint16_t* out) {
  return sdtt_field16(s, length, c, 6, 0, 0, 0x0FFF, out);
}
int32_t SDTT_getNewVersion(const uint8_t* s, uint32_t length, int32_t c, uint16_t* out) {
  return sdtt_field16(s, length, c, 8, 2, 4, 0x0FFF, out);
}
int32_t SDTT_getDownloadLevel(const uint8_t* s, uint32_t length, int32_t c, uint8_t* out) {
  return sdtt_field8(s, length, c, 8, 3, 2, 0x03, out);
}
int32_t SDTT_getVersionIndicator(const uint8_t* s, uint32_t length, int32_t c, uint8_t* out) {
  return sdtt_field8(s, length, c, 8, 3, 0, 0x03, out);
}
int32_t SDTT_getContentDescriptionLength(const uint8_t* s, uint32_t length, int32_t c, uint16_t* out) {
  return sdtt_field16(s, length, c, 10, 4, 4, 0x0FFF, out);
}
int32_t SDTT_getScheduleDescriptionLength(const uint8_t* s, uint32_t length, int32_t c, uint16_t* out) {
  return sdtt_field16(s, length, c, 12, 6, 4, 0x0FFF, out);
}
int32_t SDTT_getScheduleTimeShiftInformation(const uint8_t* s, uint32_t length, int32_t c, uint8_t* out) {
  return sdtt_field8(s, length, c, 12, 7, 0, 0x0F, out);
}
int32_t SDTT_getNumberOfSchedules(const uint8_t* s, uint32_t length, int32_t c, uint32_t* out) {
  uint16_t schedule = 0;
  if (!out || SDTT_getScheduleDescriptionLength(s, length, c, &schedule) != 0) return -1;
  *out = schedule / 8u;
  return 0;
}
int32_t SDTT_getStartTime(const uint8_t* s, uint32_t length, int32_t c, int32_t k, const uint8_t** out,
                          uint32_t* size) {
  return sdtt_schedule(s, length, c, k, 0, 5, out, size);
}
int32_t SDTT_getDuration(const uint8_t* s, uint32_t length, int32_t c, int32_t k, const uint8_t** out, uint32_t* size) {
  return sdtt_schedule(s, length, c, k, 5, 3, out, size);
}
int32_t SDTT_getContentsLoopDescriptors(const uint8_t* s, uint32_t length, int32_t c, const uint8_t** loop,
                                        uint32_t* size) {
  if (!loop || !size) return -1;
  const uint64_t at = sdtt_content(s, length, c);
  if (at == 0) return -1;
  *loop = nullptr;
  *size = 0;
  if (!reach(s, length, at + 8)) return 0;
  const uint64_t content = be16(s + at + 4) >> 4, schedule = be16(s + at + 6) >> 4;
  const uint64_t begin = at + 8 + schedule, end = at + 8 + content;
  // The loop lies inside the content entry, before the CRC_32 and in the buffer; otherwise
  // it is empty.
  if (schedule > content || end > crc_at(s, length) || end > length) return 0;
  *loop = end > begin ? s + begin : nullptr;
  *size = static_cast<uint32_t>(end - begin);
  return 0;
}

// ---------------------------------------------------------------- CDT

int32_t CDT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kCdtIds, 1, 14, 4093});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(CDT)
int32_t CDT_getDownloadDataId(const uint8_t* s, uint32_t length, uint16_t* out) { return field16(s, length, 3, out); }
int32_t CDT_getOriginalNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 8, out);
}
int32_t CDT_getDataType(const uint8_t* s, uint32_t length, uint8_t* out) { return field8(s, length, 10, out); }
int32_t CDT_getDescriptorsLoopLength(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 11, out, 0x0FFF);
}
int32_t CDT_getDescriptor(const uint8_t* s, uint32_t length, const uint8_t** out) {
  if (!out || !reach(s, length, 13)) return -1;
  const uint32_t n = len12(s + 11);
  if (!reach(s, length, 13 + uint64_t{n})) return -1;
  *out = n == 0 ? nullptr : s + 13;
  return 0;
}
int32_t CDT_getLogoType(const uint8_t* s, uint32_t length, uint8_t* out) {
  const int64_t m = cdt_module(s, length);
  return m < 0 ? -1 : field8(s, length, static_cast<uint32_t>(m), out);
}
int32_t CDT_getLogoId(const uint8_t* s, uint32_t length, uint16_t* out) {
  const int64_t m = cdt_module(s, length);
  return m < 0 ? -1 : field16(s, length, static_cast<uint32_t>(m + 1), out, 0x01FF);
}
int32_t CDT_getLogoVersion(const uint8_t* s, uint32_t length, uint16_t* out) {
  const int64_t m = cdt_module(s, length);
  return m < 0 ? -1 : field16(s, length, static_cast<uint32_t>(m + 3), out, 0x0FFF);
}
int32_t CDT_getLogoData(const uint8_t* s, uint32_t length, const uint8_t** out, uint32_t* size) {
  const int64_t m = cdt_module(s, length);
  if (m < 0 || !out || !size || !reach(s, length, m + 7)) return -1;
  const uint32_t n = be16(s + m + 5);
  if (n == 0) {
    *out = nullptr;
    *size = 0;
    return 0;
  }
  return piece(s, length, m + 7, n, out, size);
}
int32_t CDT_getDataModuleByte(const uint8_t* s, uint32_t length, const uint8_t** out, uint32_t* size) {
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  if (!out || !size || CDT_getLogoData(s, length, &data, &n) != 0) return -1;
  const int64_t m = cdt_module(s, length);
  if (!reach(s, length, m + 7 + n + 4)) return -1;  // the module and the CRC_32 after it
  *out = s + m;
  *size = n + 7;
  return 0;
}

// ---------------------------------------------------------------- EMM individual messages

int32_t EMMIndividualMessage_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  if (!s || !verdict || length == 0) return -1;
  *verdict = -1;
  int32_t base = -1;
  if (PrivateSection_checkValidity(s, length, &base) != 0 || base != 0 || s[0] != 0x85) return 0;
  if (!holds_section(s, length) || (s[1] & 0x80) == 0 || be16(s + 3) != 0) return 0;
  if (!crc_ok(s, section_total(s, length))) return 0;
  *verdict = 0;
  return 0;
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(EMMIndividualMessage)
int32_t EMMIndividualMessage_getNumberOfEmmLoopEntities(const uint8_t* s, uint32_t length, uint32_t* count) {
  if (!count || !s || length <= 11) return -1;
  const uint64_t end = crc_at(s, length);
  uint64_t at = 8;
  uint32_t n = 0;
  while (at < end && end - at > 11 && at + 8 <= length) {
    ++n;
    at += 8 + uint64_t{be16(s + at + 6)};
  }
  *count = n;
  return 0;
}
uint32_t LengthFromHeadToBeginOfIndexEMMIndividualMessageBody(const uint8_t* s, uint32_t length, int32_t entry) {
  uint64_t end = 0;
  return static_cast<uint32_t>(emm_entry(s, length, entry, &end));
}
int32_t EMMIndividualMessage_getCardId(const uint8_t* s, uint32_t length, int32_t entry, uint64_t* out) {
  uint64_t end = 0;
  const uint64_t e = emm_entry(s, length, entry, &end);
  if (e == 0 || !out || !reach(s, length, e + 6)) return -1;
  *out = uint64_t{be16(s + e)} << 32 | be32(s + e + 2);
  return 0;
}
int32_t EMMIndividualMessage_getMessageByteLength(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* out) {
  uint64_t end = 0;
  const uint64_t e = emm_entry(s, length, entry, &end);
  return e == 0 ? -1 : field16(s, length, static_cast<uint32_t>(e + 6), out);
}
int32_t EMMIndividualMessage_getProtocolNumber(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return emm_field8(s, length, entry, 8, out);
}
int32_t EMMIndividualMessage_getCaBroadcasterGroupId(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return emm_field8(s, length, entry, 9, out);
}
int32_t EMMIndividualMessage_getMessageId(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return emm_field8(s, length, entry, 10, out);
}
int32_t EMMIndividualMessage_getMessageControl(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return emm_field8(s, length, entry, 11, out);
}
int32_t EMMIndividualMessage_getMessageArea(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** out,
                                            uint32_t* size) {
  uint64_t end = 0;
  const uint64_t e = emm_entry(s, length, entry, &end);
  if (e == 0 || !out || !size || !reach(s, length, e + 8)) return -1;
  const uint64_t message_length = be16(s + e + 6);
  // message_length counts the four bytes before the area; the entry must end inside the loop.
  if (message_length < 4 || e + 8 + message_length > end || e + 8 + message_length > length) return -1;
  *out = s + e + 12;
  *size = static_cast<uint32_t>(message_length - 4);
  return 0;
}

// ---------------------------------------------------------------- EMM common message

int32_t EMMCommonMessage_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return EMMIndividualMessage_checkValidity(s, length, verdict);
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(EMMCommonMessage)
int32_t EMMCommonMessage_getCaBroadcasterGroupId(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 8, out);
}
int32_t EMMCommonMessage_getDeletionStatus(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 9, out);
}
int32_t EMMCommonMessage_getDisplayingDuration1(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 10, out);
}
int32_t EMMCommonMessage_getDisplayingDuration2(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 11, out);
}
int32_t EMMCommonMessage_getDisplayingDuration3(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 12, out);
}
int32_t EMMCommonMessage_getDisplayingCycle(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 13, out);
}
int32_t EMMCommonMessage_getFormatNumber(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 14, out);
}
int32_t EMMCommonMessage_getMessageLength(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 15, out);
}
int32_t EMMCommonMessage_getMessageArea(const uint8_t* s, uint32_t length, const uint8_t** out, uint32_t* size) {
  if (!out || !size || !reach(s, length, 17)) return -1;
  const uint64_t n = be16(s + 15);
  // The area must end before the CRC_32 and inside the buffer.
  if (17 + n > crc_at(s, length) || 17 + n > length) return -1;
  *out = n == 0 ? nullptr : s + 17;
  *size = static_cast<uint32_t>(n);
  return 0;
}

// ---------------------------------------------------------------- DII

int32_t DII_checkValidity(const uint8_t* m, uint32_t length, int32_t* verdict) {
  if (!m || !verdict || length == 0) return -1;
  *verdict = -1;
  DiiLayout l;
  if (length < 12 || m[0] != 0x11 || m[1] != 0x03 || be16(m + 2) != 0x1002) return 0;
  if (!dii_layout(m, length, &l) || !l.whole) return 0;
  *verdict = 0;
  return 0;
}
int32_t DII_getTransactionId(const uint8_t* m, uint32_t length, uint32_t* out) {
  if (!out || !reach(m, length, 8)) return -1;
  *out = be32(m + 4);
  return 0;
}
int32_t DII_getDownloadId(const uint8_t* m, uint32_t length, uint32_t* out) {
  DiiLayout l;
  if (!out || !dii_layout(m, length, &l) || !reach(m, length, l.body + 4)) return -1;
  *out = be32(m + l.body);
  return 0;
}
int32_t DII_getBlockSize(const uint8_t* m, uint32_t length, uint16_t* out) {
  DiiLayout l;
  if (!out || !dii_layout(m, length, &l) || !reach(m, length, l.body + 6)) return -1;
  *out = static_cast<uint16_t>(be16(m + l.body + 4));
  return 0;
}
int32_t DII_getTCDownloadScenario(const uint8_t* m, uint32_t length, uint32_t* out) {
  DiiLayout l;
  if (!out || !dii_layout(m, length, &l) || !reach(m, length, l.body + 16)) return -1;
  *out = be32(m + l.body + 12);
  return 0;
}
int32_t DII_getCompatibilityDescriptor(const uint8_t* m, uint32_t length, const uint8_t** out, uint32_t* size) {
  DiiLayout l;
  if (!out || !size || !dii_layout(m, length, &l) || !reach(m, length, l.compat + 2)) return -1;
  return piece(m, length, l.compat, 2 + uint64_t{be16(m + l.compat)}, out, size);
}
int32_t DII_getNumberOfModules(const uint8_t* m, uint32_t length, uint16_t* out) {
  DiiLayout l;
  if (!out || !dii_layout(m, length, &l) || l.modules == 0) return -1;
  *out = static_cast<uint16_t>(l.module_count);
  return 0;
}
int32_t DII_getModuleId(const uint8_t* m, uint32_t length, int32_t k, uint16_t* out) {
  const int64_t at = dii_module(m, length, k);
  return at < 0 ? -1 : field16(m, length, static_cast<uint32_t>(at), out);
}
int32_t DII_getModuleSize(const uint8_t* m, uint32_t length, int32_t k, uint32_t* out) {
  const int64_t at = dii_module(m, length, k);
  if (at < 0 || !out) return -1;
  *out = be32(m + at + 2);
  return 0;
}
int32_t DII_getModuleVersion(const uint8_t* m, uint32_t length, int32_t k, uint8_t* out) {
  const int64_t at = dii_module(m, length, k);
  return at < 0 ? -1 : field8(m, length, static_cast<uint32_t>(at + 6), out);
}
int32_t DII_getModuleInfoLength(const uint8_t* m, uint32_t length, int32_t k, uint8_t* out) {
  const int64_t at = dii_module(m, length, k);
  return at < 0 ? -1 : field8(m, length, static_cast<uint32_t>(at + 7), out);
}
int32_t DII_getModuleInfoByte(const uint8_t* m, uint32_t length, int32_t k, const uint8_t** out, uint32_t* size) {
  const int64_t at = dii_module(m, length, k);
  return at < 0 ? -1 : piece(m, length, at + 8, m[at + 7], out, size);
}
int32_t DII_getPrivateDataLength(const uint8_t* m, uint32_t length, uint16_t* out) {
  DiiLayout l;
  if (!out || !dii_layout(m, length, &l) || l.private_at == 0) return -1;
  *out = static_cast<uint16_t>(be16(m + l.private_at));
  return 0;
}
int32_t DII_getPrivateDataByte(const uint8_t* m, uint32_t length, const uint8_t** out, uint32_t* size) {
  DiiLayout l;
  if (!out || !size || !dii_layout(m, length, &l) || l.private_at == 0) return -1;
  return piece(m, length, l.private_at + 2, be16(m + l.private_at), out, size);
}

}  // extern "C"
