#include "tv-app/receiver/sections/section_read.h"

#include "tv-app/receiver/runtime/private_section.h"
#include "tv-app/receiver/runtime/qv_util.h"

namespace quarn::receiver::sections {

bool crc_ok(const uint8_t* s, uint32_t total) {
  // The initial value comes from the routine itself, asked with no data.
  return QV_ComputeCrc32(QV_ComputeCrc32(0, nullptr, 0), s, static_cast<int32_t>(total)) == 0;
}

int32_t check_long(const uint8_t* s, uint32_t length, int32_t* verdict, const LongCheck& rule) {
  if (!s || !verdict || length == 0) return -1;
  int32_t base = -1;
  *verdict = -1;
  if (PrivateSection_checkValidity(s, length, &base) != 0 || base != 0) return 0;
  bool id_ok = false;
  for (uint32_t i = 0; i < rule.table_id_count; ++i) id_ok = id_ok || s[0] == rule.table_ids[i];
  if (!id_ok) return 0;
  const uint32_t section_length = len12(s + 1);
  if (section_length < rule.min_length || section_length > rule.max_length) return 0;
  if (length < section_length + 3u) return 0;
  if ((s[1] & 0x80) == 0 || (s[5] & 0x01) == 0) return 0;
  if (!crc_ok(s, section_length + 3u)) return 0;
  *verdict = 0;
  return 0;
}

uint32_t count_entries(const uint8_t* s, const EntryLoop& loop) {
  uint32_t n = 0;
  uint64_t at = loop.begin;
  while (at < loop.end && loop.end - at > loop.fixed - 1u) {
    ++n;
    const uint64_t size = loop.fixed + uint64_t{len12(s + at + loop.length_at)};
    if (size > loop.end - at) break;  // runs past the loop: counted, and the walk ends
    at += size;
  }
  return n;
}

uint32_t entry_offset(const uint8_t* s, uint32_t length, const EntryLoop& loop, int32_t n) {
  if (!s || n < 0) return 0;
  uint64_t at = loop.begin;
  for (int32_t i = 0; i < n; ++i) {
    if (at + loop.fixed > length) return 0;
    at += loop.fixed + uint64_t{len12(s + at + loop.length_at)};
  }
  if (at >= loop.end || at == 0) return 0;
  return static_cast<uint32_t>(at);
}

int32_t entry_descriptors(const uint8_t* s, uint32_t length, const EntryLoop& loop, int32_t n, const uint8_t** out,
                          uint32_t* size) {
  if (!out || !size) return -1;
  const uint32_t at = entry_offset(s, length, loop, n);
  if (at == 0 || uint64_t{at} + loop.fixed > length) return -1;
  const uint64_t loop_size = len12(s + at + loop.length_at);
  const uint64_t end = at + uint64_t{loop.fixed} + loop_size;
  // The entry's descriptors must lie in the buffer and end inside the entry loop (before the
  // CRC_32), so that no descriptor is read out of the next entry or the CRC.
  if (end > length || end > loop.end) return -1;
  *out = s + at + loop.fixed;
  *size = static_cast<uint32_t>(loop_size);
  return 0;
}

uint32_t count_loop_descriptors(const uint8_t* loop, uint32_t size) {
  if (!loop) return 0;
  uint32_t n = 0;
  uint64_t at = 0;
  while (size - at > 1) {
    ++n;
    const uint64_t step = loop[at + 1] + 2u;
    if (step > size - at) break;
    at += step;
  }
  return n;
}

int32_t loop_descriptor(const uint8_t* loop, uint32_t size, int32_t index, const uint8_t** out, uint32_t* out_size) {
  if (!loop || !out || !out_size || index < 0) return -1;
  uint64_t at = 0;
  for (int32_t i = 0; i < index; ++i) {
    if (at + 2 > size) return -1;
    at += loop[at + 1] + 2u;
  }
  if (at + 2 > size || at + loop[at + 1] + 2u > size) return -1;
  *out = loop + at;
  *out_size = loop[at + 1] + 2u;
  return 0;
}

}  // namespace quarn::receiver::sections
