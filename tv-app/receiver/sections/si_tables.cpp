#include "tv-app/receiver/sections/si_tables.h"

#include "tv-app/receiver/runtime/private_section.h"

using namespace quarn::receiver::sections;

namespace {

// The NIT's transport-stream loop; false when the buffer does not reach its length field.
bool nit_ts_loop(const uint8_t* s, uint32_t length, EntryLoop* loop) {
  if (!reach(s, length, 10)) return false;
  const uint64_t network = len12(s + 8);
  if (length < 12 + network) return false;
  loop->begin = 12 + network;
  loop->end = loop->begin + len12(s + 10 + network);
  loop->fixed = 6;
  loop->length_at = 4;
  return true;
}

EntryLoop sdt_loop(const uint8_t* s, uint32_t length) { return loop_to_crc(s, length, 11, 5, 3); }
EntryLoop eit_loop(const uint8_t* s, uint32_t length) { return loop_to_crc(s, length, 14, 12, 10); }

bool bit_loop(const uint8_t* s, uint32_t length, EntryLoop* loop) {
  if (!reach(s, length, 10)) return false;
  *loop = loop_to_crc(s, length, 10 + uint64_t{len12(s + 8)}, 3, 1);
  return true;
}

// Count preconditions of the SDT, EIT and BIT entry loops.
bool loop_section_ok(const uint8_t* s, uint32_t length, uint32_t more_than, uint32_t min_length, uint32_t max_length) {
  if (!s || length <= more_than || !holds_section(s, length)) return false;
  const uint32_t section_length = len12(s + 1);
  return section_length >= min_length && section_length <= max_length;
}

int32_t count_out(uint32_t n, uint32_t* count) {
  if (!count) return -1;
  *count = n;
  return 0;
}

constexpr uint8_t kNitIds[] = {0x40, 0x41};
constexpr uint8_t kSdtIds[] = {0x42, 0x46};
constexpr uint8_t kEitIds[] = {0x4E, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
                               0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};
constexpr uint8_t kBitIds[] = {0xC4};

}  // namespace

extern "C" {

// ---------------------------------------------------------------- NIT

int32_t NIT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kNitIds, 2, 0, 4093});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(NIT)

int32_t NIT_getNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) { return field16(s, length, 3, out); }

int32_t NIT_getNetworkLoopDescriptors(const uint8_t* s, uint32_t length, const uint8_t** loop, uint32_t* size) {
  return fixed_loop(s, length, 8, 10, loop, size);
}

int32_t NIT_getNumberOfNetworkLoopDescriptors(const uint8_t* s, uint32_t length, uint32_t* count) {
  return count_in(
      [&](const uint8_t** loop, uint32_t* size) { return NIT_getNetworkLoopDescriptors(s, length, loop, size); },
      count);
}

int32_t NIT_getNetworkLoopDescriptor(const uint8_t* s, uint32_t length, int32_t index, const uint8_t** d,
                                     uint32_t* size) {
  return descriptor_in(
      [&](const uint8_t** loop, uint32_t* n) { return NIT_getNetworkLoopDescriptors(s, length, loop, n); }, index, d,
      size);
}

int32_t NIT_getNumberOfTSLoopEntities(const uint8_t* s, uint32_t length, uint32_t* count) {
  EntryLoop loop;
  if (length <= 9 || !nit_ts_loop(s, length, &loop) || loop.end > length) return -1;
  return count_out(count_entries(s, loop), count);
}

uint32_t LengthFromHeadToBeginOfIndexTSStreamLoop(const uint8_t* s, uint32_t length, int32_t entry) {
  EntryLoop loop;
  return nit_ts_loop(s, length, &loop) ? entry_offset(s, length, loop, entry) : 0;
}

int32_t NIT_getTSLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** out,
                                 uint32_t* size) {
  EntryLoop loop;
  if (!nit_ts_loop(s, length, &loop)) return -1;
  return entry_descriptors(s, length, loop, entry, out, size);
}

int32_t NIT_getNumberOfTSLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, uint32_t* count) {
  return count_in(
      [&](const uint8_t** loop, uint32_t* size) { return NIT_getTSLoopDescriptors(s, length, entry, loop, size); },
      count);
}

int32_t NIT_getTSLoopDescriptor(const uint8_t* s, uint32_t length, int32_t entry, int32_t index, const uint8_t** d,
                                uint32_t* size) {
  return descriptor_in(
      [&](const uint8_t** loop, uint32_t* n) { return NIT_getTSLoopDescriptors(s, length, entry, loop, n); }, index, d,
      size);
}

int32_t NIT_getTransportStreamId(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* out) {
  EntryLoop loop;
  return nit_ts_loop(s, length, &loop) ? entry_field16(s, length, loop, entry, 0, out) : -1;
}

int32_t NIT_getOriginalNetworkId(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* out) {
  EntryLoop loop;
  return nit_ts_loop(s, length, &loop) ? entry_field16(s, length, loop, entry, 2, out) : -1;
}

// ---------------------------------------------------------------- SDT

int32_t SDT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kSdtIds, 2, 12, 1021});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(SDT)

int32_t SDT_getTransportStreamId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 3, out);
}
int32_t SDT_getOriginalNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 8, out);
}

int32_t SDT_getNumberOfServiceLoopEntities(const uint8_t* s, uint32_t length, uint32_t* count) {
  if (!loop_section_ok(s, length, 14, 0, 1021)) return -1;
  return count_out(count_entries(s, sdt_loop(s, length)), count);
}

uint32_t LengthFromSDTHeadToBeginOfServiceIndex(const uint8_t* s, uint32_t length, int32_t entry) {
  return entry_offset(s, length, sdt_loop(s, length), entry);
}

int32_t SDT_getServiceLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** loop,
                                      uint32_t* size) {
  return entry_descriptors(s, length, sdt_loop(s, length), entry, loop, size);
}

int32_t SDT_getNumberOfServiceLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, uint32_t* count) {
  return count_in(
      [&](const uint8_t** loop, uint32_t* size) { return SDT_getServiceLoopDescriptors(s, length, entry, loop, size); },
      count);
}

int32_t SDT_getServiceLoopDescriptor(const uint8_t* s, uint32_t length, int32_t entry, int32_t index, const uint8_t** d,
                                     uint32_t* size) {
  return descriptor_in(
      [&](const uint8_t** loop, uint32_t* n) { return SDT_getServiceLoopDescriptors(s, length, entry, loop, n); },
      index, d, size);
}

int32_t SDT_getServiceId(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* out) {
  return entry_field16(s, length, sdt_loop(s, length), entry, 0, out);
}
int32_t SDT_getEITUserDefinedFlags(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return entry_field8(s, length, sdt_loop(s, length), entry, 2, out, 2, 0x07);
}
int32_t SDT_getEITScheduleFlag(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return entry_field8(s, length, sdt_loop(s, length), entry, 2, out, 1, 0x01);
}
int32_t SDT_getEITPresentFollowingFlag(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return entry_field8(s, length, sdt_loop(s, length), entry, 2, out, 0, 0x01);
}
int32_t SDT_getRunningStatus(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return entry_field8(s, length, sdt_loop(s, length), entry, 3, out, 5, 0x07);
}
int32_t SDT_getFreeCAMode(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return entry_field8(s, length, sdt_loop(s, length), entry, 3, out, 4, 0x01);
}

int32_t SDT_getHEITFlag(uint8_t flags, uint8_t* out) {
  if (!out) return -1;
  *out = (flags >> 2) & 1;
  return 0;
}
int32_t SDT_getMEITFlag(uint8_t flags, uint8_t* out) {
  if (!out) return -1;
  *out = (flags >> 1) & 1;
  return 0;
}
int32_t SDT_getLEITFlag(uint8_t flags, uint8_t* out) {
  if (!out) return -1;
  *out = flags & 1;
  return 0;
}

// ---------------------------------------------------------------- EIT

int32_t EIT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kEitIds, sizeof kEitIds, 15, 4093});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(EIT)

int32_t EIT_getServiceId(const uint8_t* s, uint32_t length, uint16_t* out) { return field16(s, length, 3, out); }
int32_t EIT_getTransportStreamId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 8, out);
}
int32_t EIT_getOriginalNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 10, out);
}
int32_t EIT_getSegmentLastSectionNumber(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 12, out);
}
int32_t EIT_getLastTableId(const uint8_t* s, uint32_t length, uint8_t* out) { return field8(s, length, 13, out); }

int32_t EIT_getNumberOfEventLoopEntities(const uint8_t* s, uint32_t length, uint32_t* count) {
  if (!loop_section_ok(s, length, 17, 0, 4093)) return -1;
  return count_out(count_entries(s, eit_loop(s, length)), count);
}

uint32_t LengthFromEITHeadToBeginOfEventIndex(const uint8_t* s, uint32_t length, int32_t entry) {
  return entry_offset(s, length, eit_loop(s, length), entry);
}

int32_t EIT_getEventLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** loop,
                                    uint32_t* size) {
  return entry_descriptors(s, length, eit_loop(s, length), entry, loop, size);
}

int32_t EIT_getNumberOfEventLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, uint32_t* count) {
  return count_in(
      [&](const uint8_t** loop, uint32_t* size) { return EIT_getEventLoopDescriptors(s, length, entry, loop, size); },
      count);
}

int32_t EIT_getEventLoopDescriptor(const uint8_t* s, uint32_t length, int32_t entry, int32_t index, const uint8_t** d,
                                   uint32_t* size) {
  return descriptor_in(
      [&](const uint8_t** loop, uint32_t* n) { return EIT_getEventLoopDescriptors(s, length, entry, loop, n); }, index,
      d, size);
}

int32_t EIT_getEventId(const uint8_t* s, uint32_t length, int32_t entry, uint16_t* out) {
  return entry_field16(s, length, eit_loop(s, length), entry, 0, out);
}

int32_t EIT_getStartTime(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** out, uint8_t* size) {
  const uint32_t at = LengthFromEITHeadToBeginOfEventIndex(s, length, entry);
  return at == 0 ? -1 : piece(s, length, at + 2u, 5, out, size);
}

int32_t EIT_getDuration(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** out, uint8_t* size) {
  const uint32_t at = LengthFromEITHeadToBeginOfEventIndex(s, length, entry);
  return at == 0 ? -1 : piece(s, length, at + 7u, 3, out, size);
}

int32_t EIT_getRunningStatus(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return entry_field8(s, length, eit_loop(s, length), entry, 10, out, 5, 0x07);
}
int32_t EIT_getFreeCAMode(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  return entry_field8(s, length, eit_loop(s, length), entry, 10, out, 4, 0x01);
}

// ---------------------------------------------------------------- TOT

int32_t TOT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  if (!s || !verdict || length == 0) return -1;
  *verdict = -1;
  if (s[0] != 0x73 || length < 3) return 0;
  const uint32_t section_length = len12(s + 1);
  if (section_length < 11 || section_length > 1021 || length < section_length + 3u) return 0;
  if ((s[1] & 0x80) != 0) return 0;  // the TOT is a short-form section
  if (!crc_ok(s, section_length + 3u)) return 0;
  *verdict = 0;
  return 0;
}

int32_t TOT_getTableId(const uint8_t* s, uint32_t length, uint8_t* out) { return field8(s, length, 0, out); }
int32_t TOT_getSectionSyntaxIndicator(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 1, out, 7, 1);
}
int32_t TOT_getSectionLength(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 1, out, 0x0FFF);
}
int32_t TOT_getJST_Time(const uint8_t* s, uint32_t length, const uint8_t** out, uint8_t* size) {
  return piece(s, length, 3, 5, out, size);
}
int32_t TOT_getDescriptors(const uint8_t* s, uint32_t length, const uint8_t** loop, uint32_t* size) {
  return fixed_loop(s, length, 8, 10, loop, size);
}
int32_t TOT_getNumberOfDescriptors(const uint8_t* s, uint32_t length, uint32_t* count) {
  return count_in([&](const uint8_t** loop, uint32_t* size) { return TOT_getDescriptors(s, length, loop, size); },
                  count);
}
int32_t TOT_getDescriptor(const uint8_t* s, uint32_t length, int32_t index, const uint8_t** d, uint32_t* size) {
  return descriptor_in([&](const uint8_t** loop, uint32_t* n) { return TOT_getDescriptors(s, length, loop, n); }, index,
                       d, size);
}

// ---------------------------------------------------------------- BIT

int32_t BIT_checkValidity(const uint8_t* s, uint32_t length, int32_t* verdict) {
  return check_long(s, length, verdict, {kBitIds, 1, 11, 1021});
}
QUARN_SECTION_HEADER_GETTERS_DEFINE(BIT)

int32_t BIT_getOriginalNetworkId(const uint8_t* s, uint32_t length, uint16_t* out) {
  return field16(s, length, 3, out);
}
int32_t BIT_getBroadcastViewPropriety(const uint8_t* s, uint32_t length, uint8_t* out) {
  return field8(s, length, 8, out, 4, 1);
}

int32_t BIT_getFirstLoopDescriptors(const uint8_t* s, uint32_t length, const uint8_t** loop, uint32_t* size) {
  return fixed_loop(s, length, 8, 10, loop, size);
}
int32_t BIT_getNumberOfFirstLoopDescriptors(const uint8_t* s, uint32_t length, uint32_t* count) {
  return count_in(
      [&](const uint8_t** loop, uint32_t* size) { return BIT_getFirstLoopDescriptors(s, length, loop, size); }, count);
}
int32_t BIT_getFirstLoopDescriptor(const uint8_t* s, uint32_t length, int32_t index, const uint8_t** d,
                                   uint32_t* size) {
  return descriptor_in(
      [&](const uint8_t** loop, uint32_t* n) { return BIT_getFirstLoopDescriptors(s, length, loop, n); }, index, d,
      size);
}

int32_t BIT_getNumberOfBroadcasterLoopEntities(const uint8_t* s, uint32_t length, uint32_t* count) {
  EntryLoop loop;
  if (!loop_section_ok(s, length, 9, 11, 1021) || !bit_loop(s, length, &loop) || loop.begin > length) return -1;
  return count_out(count_entries(s, loop), count);
}

uint32_t LengthFromBITHeadToBeginOfBroadcasterLoop(const uint8_t* s, uint32_t length, int32_t entry) {
  EntryLoop loop;
  return bit_loop(s, length, &loop) ? entry_offset(s, length, loop, entry) : 0;
}

int32_t BIT_getBroadcasterLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, const uint8_t** out,
                                          uint32_t* size) {
  EntryLoop loop;
  return bit_loop(s, length, &loop) ? entry_descriptors(s, length, loop, entry, out, size) : -1;
}

int32_t BIT_getNumberOfBroadcasterLoopDescriptors(const uint8_t* s, uint32_t length, int32_t entry, uint32_t* count) {
  return count_in([&](const uint8_t** loop,
                      uint32_t* size) { return BIT_getBroadcasterLoopDescriptors(s, length, entry, loop, size); },
                  count);
}

int32_t BIT_getBroadcasterLoopDescriptor(const uint8_t* s, uint32_t length, int32_t entry, int32_t index,
                                         const uint8_t** d, uint32_t* size) {
  return descriptor_in(
      [&](const uint8_t** loop, uint32_t* n) { return BIT_getBroadcasterLoopDescriptors(s, length, entry, loop, n); },
      index, d, size);
}

int32_t BIT_getBroadcasterId(const uint8_t* s, uint32_t length, int32_t entry, uint8_t* out) {
  EntryLoop loop;
  return bit_loop(s, length, &loop) ? entry_field8(s, length, loop, entry, 0, out) : -1;
}

}  // extern "C"
