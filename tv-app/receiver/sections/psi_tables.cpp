#include "tv-app/receiver/sections/psi_tables.h"

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/sections/config_interface.h"
#include "tv-app/receiver/sections/descriptor_parsers.h"

using namespace quarn::receiver::sections;

namespace {

constexpr uint32_t kMaxPsiSectionLength = 1021;

// The common start of the PAT and PMT checks: a valid private section of that table id,
// syntax indicator 1, private_indicator 0 (unless the workaround key says otherwise),
// section_length within the PSI limit and inside the buffer, current and single-section.
bool psi_section_ok(const uint8_t* s, uint32_t length, uint8_t table_id, const char* workaround_key) {
  int32_t base = -1;
  if (PrivateSection_checkValidity(s, length, &base) != 0 || base != 0) return false;
  if (s[0] != table_id || (s[1] & 0x80) == 0) return false;
  if ((s[1] & 0x40) != 0 && ConfigInterface_getInteger(workaround_key, 0) == 0) return false;
  const uint32_t section_length = len12(s + 1);
  if (section_length > kMaxPsiSectionLength || length < section_length + 3u) return false;
  if ((s[5] & 0x01) == 0) return false;
  return s[6] == 0 && s[7] == 0;
}

// The PMT's ES loop: [offset, end) in the section.
bool pmt_es_loop(const uint8_t* s, uint32_t length, uint32_t* begin, uint32_t* end) {
  if (!holds_section(s, length) || (s[1] & 0x80) == 0) return false;
  const uint32_t section_length = len12(s + 1);
  if (section_length < 13 || length < 12) return false;
  const uint32_t program_info_length = len12(s + 10);
  if (program_info_length > section_length - 13) return false;
  *begin = 12 + program_info_length;
  *end = section_length + 3 - 4;
  return true;
}

// Walks the ES loop to entry `index` (or to its end for index -1): each entry needs 5 bytes and
// then occupies 5 + ES_info_length; a remainder of 1 to 4 bytes or an entry longer than what
// remains fails the walk. `count` receives the number of whole entries.
bool pmt_walk(const uint8_t* s, uint32_t length, int32_t index, uint32_t* offset, uint32_t* size, uint32_t* count) {
  uint32_t at = 0, end = 0;
  if (!pmt_es_loop(s, length, &at, &end)) return false;
  uint32_t n = 0;
  while (at < end) {
    if (end - at < 5) return false;
    const uint32_t entry = 5 + len12(s + at + 3);
    if (entry > end - at) return false;
    if (index >= 0 && n == static_cast<uint32_t>(index)) {
      *offset = at;
      *size = entry;
      return true;
    }
    ++n;
    at += entry;
  }
  if (index >= 0) return false;
  *count = n;
  return true;
}

}  // namespace

extern "C" {

int32_t PAT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict) {
  if (!section || !verdict || length == 0) return -1;
  *verdict = -1;
  if (!psi_section_ok(section, length, 0x00, "pat.workaround.ignore_0_check")) return 0;
  if ((len12(section + 1) - 9) % 4 != 0) return 0;
  *verdict = 0;
  return 0;
}

int32_t PAT_getTransportStreamId(const uint8_t* section, uint32_t length, uint16_t* out) {
  return PrivateSection_getTableIdExtension(section, length, out);
}

int32_t PAT_getVersionNumber(const uint8_t* section, uint32_t length, uint8_t* out) {
  return PrivateSection_getVersionNumber(section, length, out);
}

int32_t PAT_getNumberOfLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!count || PrivateSection_getPrivateData(section, length, &data, &size) != 0) return -1;
  *count = size / 4;
  return 0;
}

int32_t PAT_getProgramNumber(const uint8_t* section, uint32_t length, int32_t index, uint16_t* out) {
  uint32_t count = 0;
  if (!out || index < 0 || PAT_getNumberOfLoopEntities(section, length, &count) != 0 ||
      static_cast<uint32_t>(index) >= count)
    return -1;
  return field16(section, length, 8 + 4u * index, out);
}

int32_t PAT_getPID(const uint8_t* section, uint32_t length, int32_t index, uint16_t* out) {
  uint32_t count = 0;
  if (!out || index < 0 || PAT_getNumberOfLoopEntities(section, length, &count) != 0 ||
      static_cast<uint32_t>(index) >= count)
    return -1;
  return field16(section, length, 10 + 4u * index, out, 0x1FFF);
}

int32_t PMT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict) {
  if (!section || !verdict || length == 0) return -1;
  *verdict = -1;
  if (length > 1024) return 0;
  if (!psi_section_ok(section, length, 0x02, "pmt.workaround.ignore_0_check")) return 0;
  const uint32_t section_length = len12(section + 1);
  if (section_length < 13) return 0;
  const uint32_t program_info_length = len12(section + 10);
  if (program_info_length + 16 > length || program_info_length > section_length - 13) return 0;
  uint32_t count = 0;
  if (!pmt_walk(section, length, -1, nullptr, nullptr, &count)) return 0;
  *verdict = 0;
  return 0;
}

int32_t PMT_getProgramNumber(const uint8_t* section, uint32_t length, uint16_t* out) {
  return PrivateSection_getTableIdExtension(section, length, out);
}

int32_t PMT_getPCRPID(const uint8_t* section, uint32_t length, uint16_t* out) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!out || PrivateSection_getPrivateData(section, length, &data, &size) != 0 || size < 2) return -1;
  *out = static_cast<uint16_t>(be16(data) & 0x1FFF);
  return 0;
}

int32_t PMT_getProgramLoopDescriptors(const uint8_t* section, uint32_t length, const uint8_t** loop, uint32_t* size) {
  const uint8_t* data = nullptr;
  uint32_t data_size = 0;
  if (!loop || !size || PrivateSection_getPrivateData(section, length, &data, &data_size) != 0 || data_size < 4)
    return -1;
  const uint32_t program_info_length = len12(data + 2);
  if (4 + program_info_length > data_size) return -1;
  *loop = data + 4;
  *size = program_info_length;
  return 0;
}

int32_t PMT_getNumberOfProgramLoopDescriptors(const uint8_t* section, uint32_t length, uint32_t* count) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!count || PMT_getProgramLoopDescriptors(section, length, &loop, &size) != 0) return -1;
  return getNumberOfDescriptors(loop, size, count);
}

int32_t PMT_getProgramLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** descriptor,
                                     uint32_t* size) {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  if (PMT_getProgramLoopDescriptors(section, length, &loop, &loop_size) != 0) return -1;
  return getDescriptorFromDescriptors(loop, loop_size, -1, index, descriptor, size);
}

int32_t PMT_getNumberOfESLoopEntities(const uint8_t* section, uint32_t length, uint32_t* count) {
  uint32_t n = 0;
  if (!count || !pmt_walk(section, length, -1, nullptr, nullptr, &n)) return -1;
  *count = n;
  return 0;
}

int32_t PMT_getESLoopEntity(const uint8_t* section, uint32_t length, int32_t index, uint32_t* offset, uint32_t* size) {
  uint32_t at = 0, entry = 0;
  if (!offset || !size || index < 0 || !pmt_walk(section, length, index, &at, &entry, nullptr)) return -1;
  *offset = at;
  *size = entry;
  return 0;
}

int32_t PMT_getStreamType(const uint8_t* section, uint32_t length, int32_t index, uint8_t* out) {
  uint32_t at = 0, size = 0;
  if (!out || PMT_getESLoopEntity(section, length, index, &at, &size) != 0) return -1;
  *out = section[at];
  return 0;
}

int32_t PMT_getElementaryPID(const uint8_t* section, uint32_t length, int32_t index, uint16_t* out) {
  uint32_t at = 0, size = 0;
  if (!out || PMT_getESLoopEntity(section, length, index, &at, &size) != 0) return -1;
  *out = static_cast<uint16_t>(be16(section + at + 1) & 0x1FFF);
  return 0;
}

int32_t PMT_getESLoopDescriptors(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** loop,
                                 uint32_t* size) {
  uint32_t at = 0, entry = 0;
  if (!loop || !size || PMT_getESLoopEntity(section, length, index, &at, &entry) != 0) return -1;
  *loop = section + at + 5;
  *size = entry - 5;
  return 0;
}

int32_t PMT_getNumberOfESLoopDescriptors(const uint8_t* section, uint32_t length, int32_t index, uint32_t* count) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!count || PMT_getESLoopDescriptors(section, length, index, &loop, &size) != 0) return -1;
  return getNumberOfDescriptors(loop, size, count);
}

int32_t PMT_getESLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, int32_t descriptorIndex,
                                const uint8_t** descriptor, uint32_t* size) {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  if (PMT_getESLoopDescriptors(section, length, index, &loop, &loop_size) != 0) return -1;
  return getDescriptorFromDescriptors(loop, loop_size, -1, descriptorIndex, descriptor, size);
}

int32_t PMTUtil_getCaDescriptor(const uint8_t* section, uint32_t length, uint16_t caSystemId,
                                const uint8_t** descriptor, uint32_t* size) {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  if (!descriptor || !size || PMT_getProgramLoopDescriptors(section, length, &loop, &loop_size) != 0) return -1;
  for (int32_t i = 0;; ++i) {
    const uint8_t* d = nullptr;
    uint32_t d_size = 0;
    if (getDescriptorFromDescriptors(loop, loop_size, 0x09, i, &d, &d_size) != 0) return -1;
    if (d_size >= 4 && be16(d + 2) == caSystemId) {
      *descriptor = d;
      *size = d_size;
      return 0;
    }
  }
}

int32_t PMTUtil_getComponentTag(const uint8_t* section, uint32_t length, int32_t index, uint8_t* out) {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  const uint8_t* d = nullptr;
  uint32_t d_size = 0;
  if (!out || PMT_getESLoopDescriptors(section, length, index, &loop, &loop_size) != 0 ||
      getDescriptorFromDescriptors(loop, loop_size, 0x52, 0, &d, &d_size) != 0)
    return -1;
  return StreamIdentifierDescriptor_getComponentTag(d, d_size, out);
}

namespace {
// Entry `i`'s component tag, or -1 without stream identifier descriptor (-2: no such entry).
int32_t entry_tag(const uint8_t* section, uint32_t length, int32_t i, uint8_t* tag, const uint8_t** at = nullptr) {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  if (PMT_getESLoopDescriptors(section, length, i, &loop, &loop_size) != 0) return -2;
  const uint8_t* d = nullptr;
  uint32_t d_size = 0;
  if (getDescriptorFromDescriptors(loop, loop_size, 0x52, 0, &d, &d_size) != 0 ||
      StreamIdentifierDescriptor_getComponentTag(d, d_size, tag) != 0)
    return -1;
  if (at) *at = d + 2;
  return 0;
}
int32_t entries(const uint8_t* section, uint32_t length, uint32_t* count) {
  return PMT_getNumberOfESLoopEntities(section, length, count) == 0 ? 0 : -1;
}
}  // namespace

int32_t PMTUtil_getEsPid(const uint8_t* section, uint32_t length, uint8_t streamType, uint8_t componentTag,
                         uint16_t* pid) {
  uint32_t count = 0;
  if (!pid || entries(section, length, &count) != 0 || count == 0) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t type = 0;
    if (PMT_getStreamType(section, length, static_cast<int32_t>(i), &type) != 0) return -1;
    if (type != streamType) continue;
    uint8_t tag = 0;
    if (entry_tag(section, length, static_cast<int32_t>(i), &tag) != 0) return -1;
    if (tag == componentTag) return PMT_getElementaryPID(section, length, static_cast<int32_t>(i), pid);
  }
  return -1;
}

int32_t PMTUtil_getESIndex(const uint8_t* section, uint32_t length, uint8_t componentTag, int32_t* entry) {
  uint32_t count = 0;
  if (!entry || entries(section, length, &count) != 0) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t tag = 0;
    const int32_t r = entry_tag(section, length, static_cast<int32_t>(i), &tag);
    if (r == -2) return -1;
    if (r != 0) tag = 0;
    if (tag == componentTag) {
      *entry = static_cast<int32_t>(i);
      return 0;
    }
  }
  return -1;
}

int32_t PMTUtil_existDataEntryComponent(const uint8_t* section, uint32_t length) {
  uint32_t count = 0;
  if (entries(section, length, &count) != 0) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t type = 0, tag = 0;
    if (PMT_getStreamType(section, length, static_cast<int32_t>(i), &type) == 0 && type == 0x0D &&
        entry_tag(section, length, static_cast<int32_t>(i), &tag) == 0 && tag == 0x80)
      return 1;
  }
  return 0;
}

int32_t GetDescriptorAtIndexFromPmt(const uint8_t* section, uint32_t length, int32_t entry, uint8_t tag,
                                    const uint8_t** descriptor, uint32_t* size) {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  uint32_t count = 0;
  if (!descriptor || !size || PMT_getNumberOfESLoopDescriptors(section, length, entry, &count) != 0 || count == 0 ||
      PMT_getESLoopDescriptors(section, length, entry, &loop, &loop_size) != 0)
    return -1;
  return getDescriptorFromDescriptors(loop, loop_size, tag, 0, descriptor, size) == 0 ? 0 : -1;
}

static int32_t data_component_of(const uint8_t* section, uint32_t length, uint8_t componentTag, const uint8_t** d,
                                  uint32_t* size) {
  int32_t entry = 0;
  if (PMTUtil_getESIndex(section, length, componentTag, &entry) != 0) return -1;
  return GetDescriptorAtIndexFromPmt(section, length, entry, 0xFD, d, size);
}

int32_t PMTUtil_getDataComponentId(const uint8_t* section, uint32_t length, uint8_t componentTag, uint16_t* id) {
  const uint8_t* d = nullptr;
  uint32_t size = 0;
  if (!id || data_component_of(section, length, componentTag, &d, &size) != 0) return -1;
  return DataComponentDescriptor_getDataComponentId(d, size, id);
}

int32_t PMTUtil_getBmlMajorVersion(const uint8_t* section, uint32_t length, uint8_t componentTag, uint16_t* version) {
  const uint8_t* d = nullptr;
  uint32_t size = 0;
  QvBytes info = nullptr;
  uint32_t info_length = 0;
  if (!version || data_component_of(section, length, componentTag, &d, &size) != 0 ||
      DataComponentDescriptor_getAdditionalDataComponentInfo(d, size, &info, &info_length) != 0)
    return -1;
  return AdditionalAribBxmlInfo_getBmlMajorVersion(info, info_length, version);
}

int32_t getAudioListFromPmt(const uint8_t* section, uint32_t length, PmtAudioCallback callback, void* user) {
  int32_t invalid = -1;
  uint32_t count = 0;
  if (!callback || PMT_checkValidity(section, length, &invalid) != 0 || invalid != 0 ||
      entries(section, length, &count) != 0 || count == 0)
    return -1;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t type = 0;
    if (PMT_getStreamType(section, length, static_cast<int32_t>(i), &type) != 0) return -1;
    if (type != 0x0F) continue;
    uint8_t tag = 0;
    const uint8_t* at = nullptr;
    if (entry_tag(section, length, static_cast<int32_t>(i), &tag, &at) != 0) return -1;
    callback(user, tag, at);
  }
  return 0;
}

int32_t CAT_checkValidity(const uint8_t* section, uint32_t length, int32_t* verdict) {
  if (!section || !verdict || length == 0) return -1;
  *verdict = -1;
  int32_t base = -1;
  if (PrivateSection_checkValidity(section, length, &base) != 0 || base != 0 || section[0] != 0x01) return 0;
  const uint32_t section_length = len12(section + 1);
  if (section_length > kMaxPsiSectionLength || length < section_length + 3u) return 0;
  if ((section[1] & 0x80) == 0 || (section[5] & 0x01) == 0) return 0;
  if (!crc_ok(section, section_length + 3u)) return 0;
  *verdict = 0;
  return 0;
}

QUARN_SECTION_HEADER_GETTERS_DEFINE(CAT)

int32_t CAT_getDescriptors(const uint8_t* section, uint32_t length, const uint8_t** loop, uint32_t* size) {
  if (!loop || !size || !reach(section, length, 10)) return -1;
  const uint32_t section_length = len12(section + 1);
  if (section_length < 9 || length < section_length - 9 + 8) return -1;
  *loop = section + 8;
  *size = section_length - 9;
  return 0;
}

int32_t CAT_getNumberOfDescriptors(const uint8_t* section, uint32_t length, uint32_t* count) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!count || CAT_getDescriptors(section, length, &loop, &size) != 0) return -1;
  *count = count_loop_descriptors(loop, size);
  return 0;
}

int32_t CAT_getNetworkLoopDescriptor(const uint8_t* section, uint32_t length, int32_t index, const uint8_t** descriptor,
                                     uint32_t* size) {
  const uint8_t* loop = nullptr;
  uint32_t loop_size = 0;
  if (CAT_getDescriptors(section, length, &loop, &loop_size) != 0) return -1;
  return loop_descriptor(loop, loop_size, index, descriptor, size);
}

}  // extern "C"
