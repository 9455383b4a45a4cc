// Reading helpers that every table and descriptor parser of this directory shares: field
// reads that check the buffer first and write their out-parameter only on success, the
// common long-form header, and the walks over loops of entries and descriptors. All offsets
// are computed in 64 bits, so a length field taken from the bytes never wraps an offset.
#pragma once

#include <stdint.h>


namespace quarn::receiver::sections {

inline uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
inline uint32_t be24(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }
inline uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
inline uint32_t len12(const uint8_t* p) { return be16(p) & 0x0FFF; }

// True when `bytes` is usable and the buffer holds `need` bytes.
inline bool reach(const uint8_t* bytes, uint32_t length, uint64_t need) { return bytes && length >= need; }

// One field of 8 or 16 bits: (byte or word at `at` >> shift) & mask, read when the buffer holds
// `need` bytes (default: the field's last byte).
template <typename T>
int32_t field8(const uint8_t* b, uint32_t length, uint32_t at, T* out, unsigned shift = 0, unsigned mask = 0xFF,
               uint64_t need = 0) {
  if (!out || !reach(b, length, need ? need : at + 1u)) return -1;
  *out = static_cast<T>((b[at] >> shift) & mask);
  return 0;
}
template <typename T>
int32_t field16(const uint8_t* b, uint32_t length, uint32_t at, T* out, unsigned mask = 0xFFFF, uint64_t need = 0) {
  if (!out || !reach(b, length, need ? need : at + 2u)) return -1;
  *out = static_cast<T>(be16(b + at) & mask);
  return 0;
}
// A pointer into the bytes and a length.
template <typename L>
int32_t piece(const uint8_t* b, uint32_t length, uint64_t at, uint64_t size, const uint8_t** out, L* out_size) {
  if (!out || !out_size || !reach(b, length, at + size)) return -1;
  *out = b + at;
  *out_size = static_cast<L>(size);
  return 0;
}

// section_length + 3: the bytes the whole section occupies (0 when the length cannot be read).
inline uint32_t section_total(const uint8_t* s, uint32_t length) { return reach(s, length, 3) ? len12(s + 1) + 3u : 0; }
// The buffer holds the whole section.
inline bool holds_section(const uint8_t* s, uint32_t length) {
  const uint32_t total = section_total(s, length);
  return total != 0 && length >= total;
}
// The CRC-32 over the whole section, the CRC_32 field included, is 0.
bool crc_ok(const uint8_t* s, uint32_t total);

// Long-form header verdict shared by the SI tables: private section valid, table id accepted,
// section_length within [min, max], buffer holds the section, syntax indicator 1,
// current_next_indicator 1, CRC 0.
struct LongCheck {
  const uint8_t* table_ids;
  uint32_t table_id_count;
  uint32_t min_length, max_length;
};
int32_t check_long(const uint8_t* s, uint32_t length, int32_t* verdict, const LongCheck& rule);

// A loop of entries inside a section: [begin, end) as section offsets; each entry has a fixed
// part of `fixed` bytes whose 12-bit descriptor length sits at `length_at` within the entry;
// the entry occupies fixed + that length. `descriptors_at` is where its descriptors start
// (normally `fixed`).
struct EntryLoop {
  uint64_t begin = 0, end = 0;
  uint32_t fixed = 0, length_at = 0;
};
// Entries counted while more than fixed - 1 bytes remain; one whose declared size runs past
// the loop is counted and ends the walk.
uint32_t count_entries(const uint8_t* s, const EntryLoop& loop);
// Offset of entry n, 0 when none: every earlier entry's fixed part lies in the buffer and
// the entry found starts inside the loop.
uint32_t entry_offset(const uint8_t* s, uint32_t length, const EntryLoop& loop, int32_t n);
// The descriptor loop of entry n: it must lie in the buffer and end inside the entry loop.
int32_t entry_descriptors(const uint8_t* s, uint32_t length, const EntryLoop& loop, int32_t n, const uint8_t** out,
                          uint32_t* size);

// Descriptors of a loop counted while more than 1 byte remains; one running past is counted
// and ends the walk.
uint32_t count_loop_descriptors(const uint8_t* loop, uint32_t size);
// Descriptor `index` of a loop (of any tag): it must lie wholly inside the loop.
int32_t loop_descriptor(const uint8_t* loop, uint32_t size, int32_t index, const uint8_t** out, uint32_t* out_size);

}  // namespace quarn::receiver::sections

// The seven header getters of a long-form table under its own prefix, read directly whatever
// the syntax indicator (buffers of 1, 2, 3, 6, 6, 7 and 8 bytes).
#define QUARN_SECTION_HEADER_GETTERS(P)                                                   \
  int32_t P##_getTableId(const uint8_t* s, uint32_t length, uint8_t* out);                \
  int32_t P##_getSectionSyntaxIndicator(const uint8_t* s, uint32_t length, uint8_t* out); \
  int32_t P##_getSectionLength(const uint8_t* s, uint32_t length, uint16_t* out);         \
  int32_t P##_getVersionNumber(const uint8_t* s, uint32_t length, uint8_t* out);          \
  int32_t P##_getCurrentNextIndicator(const uint8_t* s, uint32_t length, uint8_t* out);   \
  int32_t P##_getSectionNumber(const uint8_t* s, uint32_t length, uint8_t* out);          \
  int32_t P##_getLastSectionNumber(const uint8_t* s, uint32_t length, uint8_t* out);

#define QUARN_SECTION_HEADER_GETTERS_DEFINE(P)                                             \
  int32_t P##_getTableId(const uint8_t* s, uint32_t length, uint8_t* out) {                \
    return quarn::receiver::sections::field8(s, length, 0, out);                           \
  }                                                                                        \
  int32_t P##_getSectionSyntaxIndicator(const uint8_t* s, uint32_t length, uint8_t* out) { \
    return quarn::receiver::sections::field8(s, length, 1, out, 7, 1);                     \
  }                                                                                        \
  int32_t P##_getSectionLength(const uint8_t* s, uint32_t length, uint16_t* out) {         \
    return quarn::receiver::sections::field16(s, length, 1, out, 0x0FFF);                  \
  }                                                                                        \
  int32_t P##_getVersionNumber(const uint8_t* s, uint32_t length, uint8_t* out) {          \
    return quarn::receiver::sections::field8(s, length, 5, out, 1, 0x1F);                  \
  }                                                                                        \
  int32_t P##_getCurrentNextIndicator(const uint8_t* s, uint32_t length, uint8_t* out) {   \
    return quarn::receiver::sections::field8(s, length, 5, out, 0, 1);                     \
  }                                                                                        \
  int32_t P##_getSectionNumber(const uint8_t* s, uint32_t length, uint8_t* out) {          \
    return quarn::receiver::sections::field8(s, length, 6, out);                           \
  }                                                                                        \
  int32_t P##_getLastSectionNumber(const uint8_t* s, uint32_t length, uint8_t* out) {      \
    return quarn::receiver::sections::field8(s, length, 7, out);                           \
  }

namespace quarn::receiver::sections {

// A field of loop entry n (see entry_offset): `at` bytes into the entry, read when the buffer
// reaches it.
template <typename T>
int32_t entry_field8(const uint8_t* s, uint32_t length, const EntryLoop& loop, int32_t n, uint32_t at, T* out,
                     unsigned shift = 0, unsigned mask = 0xFF) {
  const uint32_t entry = entry_offset(s, length, loop, n);
  if (entry == 0) return -1;
  return field8(s, length, entry + at, out, shift, mask);
}
template <typename T>
int32_t entry_field16(const uint8_t* s, uint32_t length, const EntryLoop& loop, int32_t n, uint32_t at, T* out,
                      unsigned mask = 0xFFFF) {
  const uint32_t entry = entry_offset(s, length, loop, n);
  if (entry == 0) return -1;
  return field16(s, length, entry + at, out, mask);
}
// The loop that ends at the CRC_32 of the section: [begin, section_length + 3 - 4).
inline EntryLoop loop_to_crc(const uint8_t* s, uint32_t length, uint64_t begin, uint32_t fixed, uint32_t length_at) {
  EntryLoop loop;
  loop.begin = begin;
  const uint64_t total = section_total(s, length);
  loop.end = total >= begin + 4 ? total - 4 : begin;
  loop.fixed = fixed;
  loop.length_at = length_at;
  return loop;
}
// A descriptor loop at a fixed place: `at` bytes in, the 12-bit length at `length_at`; the
// buffer must hold it.
inline int32_t fixed_loop(const uint8_t* s, uint32_t length, uint32_t length_at, uint32_t at, const uint8_t** out,
                          uint32_t* size) {
  if (!out || !size || !reach(s, length, length_at + 2u)) return -1;
  const uint32_t n = len12(s + length_at);
  if (!reach(s, length, uint64_t{at} + n)) return -1;
  *out = s + at;
  *size = n;
  return 0;
}

// The descriptor count and the index-th descriptor of a loop that `get(&loop, &size)` finds.
template <typename Get>
int32_t count_in(Get get, uint32_t* count) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (!count || get(&loop, &size) != 0) return -1;
  *count = count_loop_descriptors(loop, size);
  return 0;
}
template <typename Get>
int32_t descriptor_in(Get get, int32_t index, const uint8_t** out, uint32_t* out_size) {
  const uint8_t* loop = nullptr;
  uint32_t size = 0;
  if (get(&loop, &size) != 0) return -1;
  return loop_descriptor(loop, size, index, out, out_size);
}

}  // namespace quarn::receiver::sections
