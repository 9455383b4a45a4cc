/*
 * Reads single fields out of raw broadcast descriptors, given as a tag byte, a descriptor_length
 * byte and a payload. Each getter is stateless and returns 0 with its output filled, or a negative
 * value when the field cannot be read; the logo getters also return 1 for a field their type does
 * not carry. Fixed fields go through field8, field16, u24 and u32 with the caller's buffer size,
 * while texts and byte runs go through inner and text8, which also respect descriptor_length.
 * Parts behind variable-length data are first located by an offset helper that walks the lengths.
 * Returned pointers refer into the caller's buffer, so they live only as long as it does.
 */
#include "tv-app/receiver/sections/descriptor_parsers.h"

#include "tv-app/receiver/sections/section_read.h"

using namespace quarn::receiver::sections;

namespace {

// descriptor_length when the buffer holds the length byte; -1 otherwise.
int64_t dlen(const uint8_t* d, uint32_t size) { return reach(d, size, 2) ? d[1] : -1; }
// The buffer holds the whole descriptor (descriptor_length + 2 bytes).
bool whole(const uint8_t* d, uint32_t size) { return dlen(d, size) >= 0 && size >= d[1] + 2u; }

// The three bytes from `at` must lie in the buffer; descriptor_length is not consulted here, so
// callers that need that limit test it themselves. On failure the output keeps its old value.
int32_t u24(const uint8_t* d, uint32_t size, uint32_t at, uint32_t* out) {
  if (!out || !reach(d, size, at + 3u)) return -1;
  *out = be24(d + at);
  return 0;
}
int32_t u32(const uint8_t* d, uint32_t size, uint32_t at, uint32_t* out) {
  if (!out || !reach(d, size, at + 4u)) return -1;
  *out = be32(d + at);
  return 0;
}
// A piece of `n` bytes from `at` that must end inside the descriptor and the buffer; a
// negative n (a length derived from a short descriptor_length) fails.
int32_t inner(const uint8_t* d, uint32_t size, int64_t at, int64_t n, QvBytes* p, uint32_t* len) {
  // The order matters: whole() proves that d[1] can be read before the end is computed from it.
  // With d[1] = 10 the descriptor ends at 12, so 4 bytes from offset 8 pass and 5 fail. An empty
  // piece succeeds with a null pointer and length 0. The sums are 64-bit, so a large offset cannot
  // wrap.
  if (!p || !len || n < 0 || at < 2 || !whole(d, size) || at + n > d[1] + 2) return -1;
  *p = n == 0 ? nullptr : d + at;
  *len = static_cast<uint32_t>(n);
  return 0;
}
// A text preceded by its 8-bit length at `at`.
int32_t text8(const uint8_t* d, uint32_t size, int64_t at, QvBytes* p, uint32_t* len) {
  // The length byte itself must lie inside the descriptor before it is read; inner() then checks
  // the text behind it. For a length of 5 at offset 3, the text is bytes 4 to 8.
  if (!p || !len || !whole(d, size) || at + 1 > d[1] + 2) return -1;
  return inner(d, size, at + 1, d[at], p, len);
}
// Rejects a negative index before the cast, which would otherwise turn it into a huge unsigned
// number. A count of 0 rejects any index.
bool index_ok(int32_t i, uint64_t count) { return i >= 0 && static_cast<uint64_t>(i) < count; }

// ---- extended broadcaster
bool terrestrial_broadcaster(const uint8_t* d, uint32_t size) {
  // Accepts the types 1 and 2 in the upper nibble of d[2]. The terrestrial getters below depend on
  // this check, because they read the bytes from offset 3 on in the layout that these types use.
  return reach(d, size, 3) && d[2] >= 0x10 && d[2] <= 0x2F;
}

// ---- extended event: offset of item i's description (i == items: the end of the items); -1.
int64_t extended_item(const uint8_t* d, uint32_t size, int32_t i) {
  // A descriptor_length of at least 5 guarantees that d[6], the length of the items, belongs to
  // the descriptor.
  if (!whole(d, size) || d[1] < 5 || i < 0) return -1;
  const int64_t end = 7 + int64_t{d[6]};
  if (end > d[1] + 2) return -1;
  int64_t at = 7;
  // One item is a length-prefixed description followed by a length-prefixed text, so each round
  // skips two pieces. With d[6] = 9, a description of 3 bytes and a text of 4, item 0 starts at 7,
  // its text length is at 11, and the next offset is 16, which is also the end.
  for (int32_t k = 0; k < i; ++k) {
    if (at >= end) return -1;
    at += 1 + int64_t{d[at]};
    if (at >= end) return -1;
    at += 1 + int64_t{d[at]};
  }
  // An offset equal to the end is a valid answer, so a caller that wants to read an item must
  // still check that a length byte lies before the end.
  return at <= end ? at : -1;
}

// ---- event group: number of (service_id, event_id) entries and of other-network entries.
int64_t group_other_at(const uint8_t* d) { return 3 + 4 * int64_t{d[2] & 0x0F}; }

// ---- TS information: nothing but the shared walk.

// ---- SI parameter: offset of table loop i (i == count gives the end); -1.
int64_t si_table_at(const uint8_t* d, uint32_t size, int32_t i, uint32_t* count) {
  // The version byte and the 2-byte update time take 3 bytes, which puts the first table loop at
  // offset 5. A negative index asks for the count and the end offset, and needs somewhere to put
  // the count.
  if (!whole(d, size) || d[1] < 3 || (i < 0 && !count)) return -1;
  const int64_t end = d[1] + 2;
  int64_t at = 5;
  uint32_t n = 0;
  // Each loop is a table id, a length and that many bytes. The walk stops at the first loop that
  // does not fit, so a cut tail is not counted. With d[1] = 9 and two descriptions of 1 byte, the
  // loops start at 5 and 8 and the walk ends at 11 with a count of 2.
  while (at + 2 <= end && at + 2 + d[at + 1] <= end) {
    if (i >= 0 && n == static_cast<uint32_t>(i)) return at;
    ++n;
    at += 2 + int64_t{d[at + 1]};
  }
  if (count) *count = n;
  return i < 0 ? at : -1;
}

// ---- download content: offsets of the parts after the fixed 19 bytes.
struct DownloadLayout {
  int64_t compat = -1, compat_size = 0;  // compatibility descriptor (with its 2 length bytes)
  int64_t modules = -1;                  // first module entry; -1 without module info
  uint32_t module_count = 0;
  int64_t private_at = -1;  // private_data_length byte
  int64_t text_at = -1;     // ISO_639_language_code, -1 without text info
};
// Walks the optional parts in broadcast order, because the position of each depends on the lengths
// before it. The result is copied out only after the whole walk succeeds, so a caller never sees a
// half-filled layout.
bool download_layout(const uint8_t* d, uint32_t size, DownloadLayout* out) {
  // The flags, two sizes or ids of 4 bytes, the 4-byte timeout, the 3 bytes with the leak rate and
  // the component tag make 17 bytes, so the variable parts begin at 19.
  if (!whole(d, size) || d[1] < 17) return false;
  const int64_t end = d[1] + 2;
  int64_t at = 19;
  DownloadLayout l;
  if (d[2] & 0x20) {
    if (at + 2 > end) return false;
    l.compat = at;
    // The 2-byte length field does not count itself. A field of 4 gives a part of 6 bytes, and the
    // next part then starts at 19 + 6 = 25.
    l.compat_size = 2 + int64_t{be16(d + at)};
    at += l.compat_size;
    if (at > end) return false;
  }
  if (d[2] & 0x10) {
    if (at + 2 > end) return false;
    l.module_count = be16(d + at);
    at += 2;
    l.modules = at;
    // Every module entry (7 bytes and its module_info) must stay inside the descriptor.
    for (uint32_t k = 0; k < l.module_count; ++k) {
      if (at + 7 > end) return false;
      at += 7 + int64_t{d[at + 6]};
      if (at > end) return false;
    }
  }
  // The private data length byte has no flag and must be present even when no private data
  // follows.
  if (at + 1 > end) return false;
  l.private_at = at;
  at += 1 + int64_t{d[at]};
  if (at > end) return false;
  // Only the start of the text part is recorded. It may equal the end of the descriptor, so the
  // language and text getters make their own end checks.
  if (d[2] & 0x08) l.text_at = at;
  *out = l;
  return true;
}
int64_t download_module(const uint8_t* d, uint32_t size, int32_t j) {
  DownloadLayout l;
  if (!download_layout(d, size, &l) || l.modules < 0 || !index_ok(j, l.module_count)) return -1;
  int64_t at = l.modules;
  // These steps need no bounds check, since download_layout() has already walked the same entries
  // and proved that they fit. Byte 6 of an entry is its module_info length, so an entry with 3
  // info bytes takes 10.
  for (int32_t k = 0; k < j; ++k) at += 7 + int64_t{d[at + 6]};
  return at;
}

// ---- CA and access control
bool ca_like(const uint8_t* d, uint32_t size, uint8_t tag) { return reach(d, size, 6) && d[0] == tag && d[1] >= 4; }

// ---- CA contract info: offset of contract_verification_info_length.
int64_t contract_verification_at(const uint8_t* d, uint32_t size) {
  if (!whole(d, size) || d[1] < 3) return -1;
  // The low nibble of d[4] counts the one-byte component tags that start at offset 5, so 2 tags
  // put the length byte at 7. The offset may lie past the descriptor's end; callers test that
  // before they read from it.
  return 5 + int64_t{d[4] & 0x0F};
}

// ---- digital copy control: component loop [begin, end); false when absent or unreadable.
bool copy_components(const uint8_t* d, uint32_t size, int64_t* begin, int64_t* end) {
  if (!whole(d, size) || d[1] < 1 || (d[2] & 0x10) == 0) return false;
  // The maximum bit rate byte is there only when bit 0x20 is set, and it pushes the loop's length
  // byte from offset 3 to 4. With that flag and d[4] = 5 the loop runs from 5 to 10.
  int64_t at = 3 + ((d[2] & 0x20) ? 1 : 0);
  if (at + 1 > d[1] + 2) return false;
  *begin = at + 1;
  *end = *begin + d[at];
  // The bounds have been written by now even if this test fails, so they may be used only when the
  // function returns true.
  return *end <= d[1] + 2;
}
int64_t copy_component(const uint8_t* d, uint32_t size, int32_t i) {
  int64_t at = 0, end = 0;
  if (i < 0 || !copy_components(d, size, &at, &end)) return -1;
  for (int32_t k = 0;; ++k) {
    if (at + 2 > end) return -1;
    // An entry takes 2 bytes, or 3 when its own bit rate flag is set. In a loop from 5 to 10, a
    // first entry with the flag covers 5 to 7 and a second without it covers 8 and 9; index 2 then
    // finds no room and gives -1.
    const int64_t step = 2 + ((d[at + 1] & 0x20) ? 1 : 0);
    // The full entry is tested before it is returned, so callers may read its second byte, and its
    // third when the flag is set, without another check.
    if (at + step > end) return -1;
    if (k == i) return at;
    at += step;
  }
}

// ---- data content: offset of num_of_component_ref.
int64_t data_content_refs(const uint8_t* d, uint32_t size) {
  // Four payload bytes are needed to reach d[5], the selector length. A selector of 4 bytes puts
  // the reference count at offset 10, and that byte must itself lie in the descriptor.
  if (!whole(d, size) || d[1] < 4) return -1;
  const int64_t at = 6 + int64_t{d[5]};
  return at + 1 <= d[1] + 2 ? at : -1;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- extended broadcaster

int32_t ExtendedBroadcasterDescriptor_getBroadcasterType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 4, 0x0F);
}
int32_t ExtendedBroadcasterDescriptor_getTerrestrialBroadcasterId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return terrestrial_broadcaster(d, size) ? field16(d, size, 3, out) : -1;
}
int32_t ExtendedBroadcasterDescriptor_getNumberOfAffiliationIdLoop(const uint8_t* d, uint32_t size, uint8_t* out) {
  return terrestrial_broadcaster(d, size) ? field8(d, size, 5, out, 4, 0x0F) : -1;
}
int32_t ExtendedBroadcasterDescriptor_getNumberOfBroadcasterIdLoop(const uint8_t* d, uint32_t size, uint8_t* out) {
  return terrestrial_broadcaster(d, size) ? field8(d, size, 5, out, 0, 0x0F) : -1;
}
// The upper nibble of d[5] counts the affiliation ids, one byte each from offset 6. The reach test
// must come before index_ok, because the count is read from d[5].
int32_t ExtendedBroadcasterDescriptor_getAffiliationId(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  if (!terrestrial_broadcaster(d, size) || !reach(d, size, 6) || !index_ok(i, d[5] >> 4)) return -1;
  return field8(d, size, 6 + i, out);
}
// Each entry is a 2-byte network id and a 1-byte broadcaster id, placed after the affiliation ids.
// With 2 affiliations, entry 1 has its network id at 6 + 2 + 3 = 11 and its broadcaster id at 13.
int32_t ExtendedBroadcasterDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  if (!terrestrial_broadcaster(d, size) || !reach(d, size, 6) || !index_ok(i, d[5] & 0x0F)) return -1;
  return field16(d, size, 6 + (d[5] >> 4) + 3 * i, out);
}
int32_t ExtendedBroadcasterDescriptor_getBroadcasterId(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  if (!terrestrial_broadcaster(d, size) || !reach(d, size, 6) || !index_ok(i, d[5] & 0x0F)) return -1;
  return field8(d, size, 8 + (d[5] >> 4) + 3 * i, out);
}
// What remains after both loops is private data. Unlike inner() on its own, this getter fails when
// nothing remains, so it does not report an empty piece.
int32_t ExtendedBroadcasterDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!terrestrial_broadcaster(d, size) || !reach(d, size, 6) || !whole(d, size)) return -1;
  const int64_t at = 6 + (d[5] >> 4) + 3 * int64_t{d[5] & 0x0F};
  if (at >= d[1] + 2) return -1;  // the start lies before the end
  return inner(d, size, at, d[1] + 2 - at, p, n);
}

// ---------------------------------------------------------------- LDT linkage

int32_t LDTLinkageDescriptor_getOriginalServiceId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 2, out);
}
int32_t LDTLinkageDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 4, out);
}
int32_t LDTLinkageDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 6, out);
}
int32_t LDTLinkageDescriptor_getNumberOfDescriptionIdLoop(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !reach(d, size, 12)) return -1;
  *out = (size - 8) / 4;
  return 0;
}
// Entries take 4 bytes from offset 8, and the whole entry must be in the buffer: entry 2 starts at
// 16 and needs 20 bytes. The requirement is computed in 64 bits, so a large index is refused
// before the 32-bit offset is formed.
int32_t LDTLinkageDescriptor_getDescriptionId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  if (i < 0 || !reach(d, size, 12 + 4 * uint64_t(i))) return -1;
  return field16(d, size, 8 + 4 * i, out);
}
// The type is the low nibble of the entry's third byte. It asks for the same complete entry as
// getDescriptionId, so both getters accept the same indices.
int32_t LDTLinkageDescriptor_getDescriptionType(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  if (i < 0 || !reach(d, size, 12 + 4 * uint64_t(i))) return -1;
  return field8(d, size, 10 + 4 * i, out, 0, 0x0F);
}

// ---------------------------------------------------------------- linkage

int32_t LinkageDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 2, out);
}
int32_t LinkageDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 4, out);
}
int32_t LinkageDescriptor_getServiceId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 6, out);
}
int32_t LinkageDescriptor_getLinkageType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 8, out);
}
// Seven fixed payload bytes come before the private data, so its length is descriptor_length - 7.
// A shorter descriptor makes that negative, which inner() rejects; exactly 7 gives an empty piece.
int32_t LinkageDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!reach(d, size, 9)) return -1;
  return inner(d, size, 9, dlen(d, size) - 7, p, n);
}

// ---------------------------------------------------------------- content

int32_t ContentDescriptor_getLoopCount(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !reach(d, size, 3)) return -1;
  *out = d[1] / 2u;
  return 0;
}
// Returns both content nibbles in one byte, the first level in the upper half. The two getters
// below split the same byte, so 0x73 here reads there as 7 and 3.
int32_t ContentDescriptor_getNibble(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  return i < 0 || !reach(d, size, 2) || 2 * int64_t{i} + 2 > d[1] ? -1 : field8(d, size, 2 + 2 * i, out);
}
int32_t ContentDescriptor_getNibbleLevel1(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  return i < 0 || !reach(d, size, 2) || 2 * int64_t{i} + 2 > d[1] ? -1 : field8(d, size, 2 + 2 * i, out, 4, 0x0F);
}
int32_t ContentDescriptor_getNibbleLevel2(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  return i < 0 || !reach(d, size, 2) || 2 * int64_t{i} + 2 > d[1] ? -1 : field8(d, size, 2 + 2 * i, out, 0, 0x0F);
}
int32_t ContentDescriptor_getUserNibble(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  return i < 0 || !reach(d, size, 2) || 2 * int64_t{i} + 2 > d[1] ? -1 : field8(d, size, 3 + 2 * i, out);
}

// ---------------------------------------------------------------- short event

int32_t ShortEventDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u24(d, size, 2, out);
}
int32_t ShortEventDescriptor_getEventName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return text8(d, size, 5, p, n);
}
// The text's length byte comes right after the event name, whose length is in d[5]. A name of 10
// bytes puts it at offset 16.
int32_t ShortEventDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!reach(d, size, 6)) return -1;
  return text8(d, size, 6 + int64_t{d[5]}, p, n);
}

// ---------------------------------------------------------------- extended event

int32_t ExtendedEventDescriptor_getDescriptorNumber(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 4, 0x0F);
}
int32_t ExtendedEventDescriptor_getLastDescriptorNumber(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 0, 0x0F);
}
int32_t ExtendedEventDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u24(d, size, 3, out);
}
int32_t ExtendedEventDescriptor_getLengthOfItems(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 6, out);
}
// Unlike extended_item(), which stops at the wanted item, this walks the complete list and fails
// if an item crosses the end given by d[6]. An empty list succeeds with 0.
int32_t ExtendedEventDescriptor_getNumberOfItems(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || extended_item(d, size, 0) < 0) return -1;
  const int64_t end = 7 + int64_t{d[6]};
  uint32_t n = 0;
  for (int64_t at = 7; at < end; ++n) {
    if (at + 1 > end) return -1;
    at += 1 + int64_t{d[at]};
    if (at + 1 > end) return -1;
    at += 1 + int64_t{d[at]};
    if (at > end) return -1;
  }
  *out = n;
  return 0;
}
int32_t ExtendedEventDescriptor_getItemDescription(const uint8_t* d, uint32_t size, int32_t i, QvBytes* p,
                                                   uint32_t* n) {
  const int64_t at = extended_item(d, size, i);
  // text8() would accept a text that ends anywhere inside the descriptor. This test holds the
  // description to the items part, so that a wrong length cannot pull in bytes of the text that
  // follows it.
  if (at < 0 || at + 1 > 7 + int64_t{d[6]} || at + 1 + d[at] > 7 + int64_t{d[6]}) return -1;
  return text8(d, size, at, p, n);
}
int32_t ExtendedEventDescriptor_getItem(const uint8_t* d, uint32_t size, int32_t i, QvBytes* p, uint32_t* n) {
  const int64_t at = extended_item(d, size, i);
  const int64_t end = at < 0 ? 0 : 7 + int64_t{d[6]};
  if (at < 0 || at + 1 > end) return -1;
  // Skips the description to reach the length byte of the item text. Both that byte and the text
  // must stay within the items part, for the same reason as in getItemDescription.
  const int64_t item = at + 1 + d[at];
  if (item + 1 > end || item + 1 + d[item] > end) return -1;
  return text8(d, size, item, p, n);
}
int32_t ExtendedEventDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  // Asking for item 0 serves as a check that the items part fits in the descriptor. The items
  // themselves are not walked, so the text can be read even if one of them is malformed.
  if (extended_item(d, size, 0) < 0) return -1;
  return text8(d, size, 7 + int64_t{d[6]}, p, n);
}

// ---------------------------------------------------------------- component

int32_t ComponentDescriptor_getStreamContent(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 0, 0x0F);
}
int32_t ComponentDescriptor_getComponentType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 3, out);
}
int32_t ComponentDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 4, out);
}
int32_t ComponentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u24(d, size, 5, out);
}
// The fixed part fills 6 payload bytes, up to the language code at offsets 5 to 7, and the
// remainder of the descriptor is text with no length byte of its own.
int32_t ComponentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return inner(d, size, 8, dlen(d, size) - 6, p, n);
}

// ---------------------------------------------------------------- audio component

int32_t AudioComponentDescriptor_getStreamContent(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 0, 0x0F);
}
int32_t AudioComponentDescriptor_getComponentType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 3, out);
}
int32_t AudioComponentDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 4, out);
}
int32_t AudioComponentDescriptor_getStreamType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 5, out);
}
int32_t AudioComponentDescriptor_getSimulcastGroupTag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 6, out);
}
// This flag decides the layout behind it: when it is set, a second language code sits between the
// first one and the text. The other getters for d[7] read the remaining fields of the same byte.
int32_t AudioComponentDescriptor_getEsMultiLingualFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 7, out, 7, 1);
}
int32_t AudioComponentDescriptor_getMainComponentFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 7, out, 6, 1);
}
int32_t AudioComponentDescriptor_getQualityIndicator(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 7, out, 4, 0x03);
}
int32_t AudioComponentDescriptor_getSamplingRate(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 7, out, 1, 0x07);
}
int32_t AudioComponentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u24(d, size, 8, out);
}
// A descriptor with one language is not an error: it returns 0 with 0xFFFFFFFF, a value that a
// 3-byte code cannot take. Callers must compare with that value before they use the code.
int32_t AudioComponentDescriptor_getISO639LanguageCode2(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !reach(d, size, 8)) return -1;
  if ((d[7] & 0x80) == 0) {
    *out = 0xFFFFFFFFu;
    return 0;
  }
  return u24(d, size, 11, out);
}
int32_t AudioComponentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!reach(d, size, 8)) return -1;
  const bool multi = (d[7] & 0x80) != 0;
  // The second language code moves the text from offset 11 to 14 and takes 3 bytes from its
  // length. With descriptor_length 20 and two languages, 8 bytes from 14 end at 22, exactly the
  // end of the descriptor.
  return inner(d, size, multi ? 14 : 11, dlen(d, size) - (multi ? 12 : 9), p, n);
}

// ---------------------------------------------------------------- service

int32_t ServiceDescriptor_getServiceType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out);
}
int32_t ServiceDescriptor_getServiceProviderName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return text8(d, size, 3, p, n);
}
// The service name follows the provider name, whose length is in d[3]. A provider name of 6 bytes
// puts the service name's length byte at offset 10.
int32_t ServiceDescriptor_getServiceName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!reach(d, size, 4)) return -1;
  return text8(d, size, 4 + int64_t{d[3]}, p, n);
}

// ---------------------------------------------------------------- event group

int32_t EventGroupDescriptor_getGroupType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 4, 0x0F);
}
int32_t EventGroupDescriptor_getEventCount(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 0, 0x0F);
}
// The count in d[2] is only a claim, so the two bytes of the id must also end inside the
// descriptor. Entry 1 has its service id at 7 and its event id at 9.
int32_t EventGroupDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  if (!whole(d, size) || d[1] < 1 || !index_ok(i, d[2] & 0x0F) || 3 + 4 * int64_t{i} + 2 > d[1] + 2) return -1;
  return field16(d, size, 3 + 4 * i, out);
}
int32_t EventGroupDescriptor_getEventId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  if (!whole(d, size) || d[1] < 1 || !index_ok(i, d[2] & 0x0F) || 3 + 4 * int64_t{i} + 4 > d[1] + 2) return -1;
  return field16(d, size, 5 + 4 * i, out);
}
// Only group types 4 and 5 carry 8-byte entries after the ordinary ones; other types report 0 and
// still succeed. With type 4, no ordinary entries and descriptor_length 17, the rest is 19 - 3 =
// 16 bytes, which makes 2 entries.
int32_t EventGroupDescriptor_getOtherNetworkEventCount(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !whole(d, size) || d[1] < 1) return -1;
  const uint8_t type = d[2] >> 4;
  const int64_t rest = d[1] + 2 - group_other_at(d);
  *out = (type == 4 || type == 5) && rest > 0 ? static_cast<uint32_t>(rest / 8) : 0;
  return 0;
}
// Shared by the four getters below, which differ only in the 2-byte field they take from an entry.
// The count was derived from the descriptor's end, so an accepted index has its full 8 bytes
// inside.
static int32_t other_event_field(const uint8_t* d, uint32_t size, int32_t i, uint32_t at, uint16_t* out) {
  uint32_t count = 0;
  if (EventGroupDescriptor_getOtherNetworkEventCount(d, size, &count) != 0 || !index_ok(i, count)) return -1;
  return field16(d, size, static_cast<uint32_t>(group_other_at(d) + 8 * i + at), out);
}
int32_t EventGroupDescriptor_getOtherNetworkOriginalNetworkId(const uint8_t* d, uint32_t size, int32_t i,
                                                              uint16_t* out) {
  return other_event_field(d, size, i, 0, out);
}
int32_t EventGroupDescriptor_getOtherNetworkTransportStreamId(const uint8_t* d, uint32_t size, int32_t i,
                                                              uint16_t* out) {
  return other_event_field(d, size, i, 2, out);
}
int32_t EventGroupDescriptor_getOtherNetworkServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  return other_event_field(d, size, i, 4, out);
}
int32_t EventGroupDescriptor_getOtherNetworkEventId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  return other_event_field(d, size, i, 6, out);
}

// ---------------------------------------------------------------- parental rating

int32_t ParentalRateDescriptor_getLoopCount(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !reach(d, size, 2)) return -1;
  *out = d[1] / 4u;
  return 0;
}
// Entries hold a 3-byte country code and a rating byte, so a descriptor_length of 8 gives 2
// entries, with codes at 2 and 6 and ratings at 5 and 9. The index is tested against the count
// from descriptor_length and the bytes against the buffer.
int32_t ParentalRateDescriptor_getCountryCode(const uint8_t* d, uint32_t size, int32_t i, uint32_t* out) {
  if (!reach(d, size, 2) || !index_ok(i, d[1] / 4u)) return -1;
  return u24(d, size, 2 + 4 * i, out);
}
int32_t ParentalRateDescriptor_getRating(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  if (!reach(d, size, 2) || !index_ok(i, d[1] / 4u)) return -1;
  return field8(d, size, 5 + 4 * i, out);
}

// ---------------------------------------------------------------- board information

int32_t BoardInformationDescriptor_getTitle(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return text8(d, size, 2, p, n);
}
// The text is the second length-prefixed piece and starts behind the title: with a title of 12
// bytes its length byte is at offset 15.
int32_t BoardInformationDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!reach(d, size, 3)) return -1;
  return text8(d, size, 3 + int64_t{d[2]}, p, n);
}

// ---------------------------------------------------------------- satellite delivery system

int32_t SatelliteDeliverySystemDescriptor_getFrequency(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u32(d, size, 2, out);
}
int32_t SatelliteDeliverySystemDescriptor_getOrbitalPosition(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 6, out);
}
int32_t SatelliteDeliverySystemDescriptor_getWestEastFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 8, out, 7, 1);
}
int32_t SatelliteDeliverySystemDescriptor_getPolarization(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 8, out, 5, 0x03);
}
int32_t SatelliteDeliverySystemDescriptor_getModulation(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 8, out, 0, 0x1F);
}
// The symbol rate fills the upper 28 of these 32 bits, and the low 4 belong to getFecInner. Bytes
// 00 28 86 0F give 0x00028860 here and 0x0F there.
int32_t SatelliteDeliverySystemDescriptor_getSymbolRate(const uint8_t* d, uint32_t size, uint32_t* out) {
  uint32_t v = 0;
  if (u32(d, size, 9, &v) != 0) return -1;
  *out = v >> 4;
  return 0;
}
int32_t SatelliteDeliverySystemDescriptor_getFecInner(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 12, out, 0, 0x0F);
}

// ---------------------------------------------------------------- terrestrial delivery system

int32_t TerrestrialDeliverySystemDescriptor_getAreaCode(const uint8_t* d, uint32_t size, uint16_t* out) {
  if (!out || !reach(d, size, 4)) return -1;
  *out = static_cast<uint16_t>(be16(d + 2) >> 4);
  return 0;
}
// The first 2 payload bytes hold the area code and its neighbours, and the rest are 2-byte
// frequencies. A descriptor_length of 6 gives 2, found at offsets 4 and 6, and an odd last byte is
// ignored.
int32_t TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !whole(d, size) || d[1] < 2) return -1;
  *out = (d[1] - 2u) / 2u;
  return 0;
}
int32_t TerrestrialDeliverySystemDescriptor_getFrequency(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  uint32_t count = 0;
  if (TerrestrialDeliverySystemDescriptor_getNumberOfFrequencies(d, size, &count) != 0 || !index_ok(i, count))
    return -1;
  return field16(d, size, 4 + 2 * i, out);
}

// ---------------------------------------------------------------- target region

int32_t TargetRegionDescriptor_getRegionSpecType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out);
}
int32_t TargetRegionDescriptor_getBsPrefectureSpec(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return piece(d, size, 3, 7, p, n);
}

// ---------------------------------------------------------------- hierarchical transmission

int32_t HierarchicalTransmissionDescriptor_getQualityLevel(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 0, 1);
}
// Masks to the 13 bits of a PID, since the upper 3 bits of the word are not part of it.
int32_t HierarchicalTransmissionDescriptor_getReferencePID(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 3, out, 0x1FFF);
}

// ---------------------------------------------------------------- logo transmission

int32_t LogoTransmissionDescriptor_getLogoTransmissionType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out);
}
// Types 1 and 2 carry a logo id. The return value 1 means that the descriptor is readable but its
// type has no such field, so callers must not treat a non-zero result simply as a broken
// descriptor.
int32_t LogoTransmissionDescriptor_getLogoId(const uint8_t* d, uint32_t size, uint16_t* out) {
  if (!out || !reach(d, size, 5) || !whole(d, size)) return -1;
  if (d[2] != 1 && d[2] != 2) return 1;
  *out = static_cast<uint16_t>(be16(d + 3) & 0x01FF);
  return 0;
}
// The type is tested before the longer length is demanded, so a short descriptor of another type
// answers 1 and not -1. Only type 1 carries the version, in the low 12 bits of the word at offset
// 5.
int32_t LogoTransmissionDescriptor_getLogoVersion(const uint8_t* d, uint32_t size, uint16_t* out) {
  if (!out || !reach(d, size, 3)) return -1;
  if (d[2] != 1) return 1;
  if (!reach(d, size, 7) || !whole(d, size)) return -1;
  *out = static_cast<uint16_t>(be16(d + 5) & 0x0FFF);
  return 0;
}
int32_t LogoTransmissionDescriptor_getDownloadDataId(const uint8_t* d, uint32_t size, uint16_t* out) {
  if (!out || !reach(d, size, 3)) return -1;
  if (d[2] != 1) return 1;
  if (!reach(d, size, 9) || !whole(d, size)) return -1;
  *out = static_cast<uint16_t>(be16(d + 7));
  return 0;
}
// Only type 3 carries characters. They fill the descriptor after the type byte, so their length is
// descriptor_length - 1, and a length of 0 succeeds with a null pointer.
int32_t LogoTransmissionDescriptor_getLogoChar(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!p || !n || !reach(d, size, 3)) return -1;
  if (d[2] != 3) return 1;
  return inner(d, size, 3, dlen(d, size) - 1, p, n);
}

// ---------------------------------------------------------------- CA service

static bool ca_service(const uint8_t* d, uint32_t size) { return reach(d, size, 6) && d[0] == 0xCC && d[1] >= 4; }
int32_t CaServiceDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out) {
  return ca_service(d, size) ? field16(d, size, 2, out) : -1;
}
int32_t CaServiceDescriptor_getCA_broadcaster_group_id(const uint8_t* d, uint32_t size, uint8_t* out) {
  return ca_service(d, size) ? field8(d, size, 4, out) : -1;
}
int32_t CaServiceDescriptor_getMessageControl(const uint8_t* d, uint32_t size, uint8_t* out) {
  return ca_service(d, size) ? field8(d, size, 5, out) : -1;
}
// The system id, the group id and the message control take 4 bytes, and service ids of 2 bytes
// follow. A descriptor_length of 8 gives 2 ids, at offsets 6 and 8.
int32_t CaServiceDescriptor_getNumberOfService(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !ca_service(d, size)) return -1;
  *out = (d[1] - 4u) / 2u;
  return 0;
}
int32_t CaServiceDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  uint32_t count = 0;
  if (CaServiceDescriptor_getNumberOfService(d, size, &count) != 0 || !index_ok(i, count)) return -1;
  return field16(d, size, 6 + 2 * i, out);
}

// ---------------------------------------------------------------- CA EMM TS

int32_t CaEmmTsDescriptor_getCaSystemId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 2, out);
}
int32_t CaEmmTsDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 4, out);
}
int32_t CaEmmTsDescriptor_getOriginalNetworkId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 6, out);
}
int32_t CaEmmTsDescriptor_getPowerSupplyPeriod(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 8, out);
}

// ---------------------------------------------------------------- service list

int32_t ServiceListDescriptor_getNumberOfService(const uint8_t* d, uint32_t size, uint32_t* out) {
  if (!out || !whole(d, size)) return -1;
  *out = d[1] / 3u;
  return 0;
}
// Bounds just the bytes it reads, against both the buffer and descriptor_length: entry i needs 3 *
// i + 2 payload bytes for its id, and getServiceType needs one more. The 64-bit products keep a
// large index from wrapping to a small one.
int32_t ServiceListDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t i, uint16_t* out) {
  if (i < 0 || !reach(d, size, 3 * uint64_t(i) + 4) || d[1] < 3 * uint64_t(i) + 2) return -1;
  return field16(d, size, 2 + 3 * i, out);
}
int32_t ServiceListDescriptor_getServiceType(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  if (i < 0 || !reach(d, size, 3 * uint64_t(i) + 5) || d[1] < 3 * uint64_t(i) + 3) return -1;
  return field8(d, size, 4 + 3 * i, out);
}

// ---------------------------------------------------------------- TS information

int32_t TsInformationDescriptor_getRemoteControlKeyId(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out);
}
int32_t TsInformationDescriptor_getTransmissionTypeCount(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 3, out, 0, 0x03);
}
// The upper 6 bits of d[3] are the name's length and the lower 2 the number of transmission types,
// so 0x16 means a name of 5 bytes and 2 types.
int32_t TsInformationDescriptor_getTsName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!reach(d, size, 4)) return -1;
  return piece(d, size, 4, d[3] >> 2, p, n);
}
// Finds transmission type t by stepping over the earlier ones, each an info byte, a service count
// and 2 bytes per service. With a name of 5 bytes, type 0 starts at 9; if it has 3 services, type
// 1 starts at 17. A real offset is at least 4, so 0 can stand for failure.
uint32_t LengthFromHeadToBeginOfInfoIndexTransmissionTypeLoop(const uint8_t* d, uint32_t size, int32_t t) {
  if (!reach(d, size, 4) || !index_ok(t, d[3] & 0x03)) return 0;
  uint64_t at = 4 + (d[3] >> 2);
  for (int32_t k = 0; k < t; ++k) {
    if (at + 2 > size) return 0;
    at += 2 + 2 * uint64_t{d[at + 1]};
  }
  // The last step may have moved past the buffer, so the offset only says where the entry should
  // start. The getters below leave the check of the bytes to field8 and reach.
  return static_cast<uint32_t>(at);
}
int32_t TsInformationDescriptor_getTransmissionTypeInfo(const uint8_t* d, uint32_t size, int32_t t, uint8_t* out) {
  const uint32_t at = LengthFromHeadToBeginOfInfoIndexTransmissionTypeLoop(d, size, t);
  return at == 0 ? -1 : field8(d, size, at, out);
}
int32_t TsInformationDescriptor_getNumOfService(const uint8_t* d, uint32_t size, int32_t t, uint8_t* out) {
  const uint32_t at = LengthFromHeadToBeginOfInfoIndexTransmissionTypeLoop(d, size, t);
  return at == 0 ? -1 : field8(d, size, at + 1, out);
}
// The service count in the entry's second byte must be readable before the index is compared with
// it. Service j then lies 2 + 2 * j bytes into the entry.
int32_t TsInformationDescriptor_getServiceId(const uint8_t* d, uint32_t size, int32_t t, int32_t j, uint16_t* out) {
  const uint32_t at = LengthFromHeadToBeginOfInfoIndexTransmissionTypeLoop(d, size, t);
  if (at == 0 || !reach(d, size, at + 2u) || !index_ok(j, d[at + 1])) return -1;
  return field16(d, size, at + 2 + 2 * j, out);
}

// ---------------------------------------------------------------- data component

int32_t DataComponentDescriptor_getDataComponentId(const uint8_t* d, uint32_t size, uint16_t* out) {
  const uint8_t* payload = nullptr;
  if (!out || !whole(d, size) || d[1] < 2) return -1;
  payload = d + 2;
  *out = static_cast<uint16_t>(be16(payload));
  return 0;
}
// The 2-byte component id comes first, and the rest of the descriptor is returned as it stands. A
// descriptor_length of exactly 2 gives an empty piece, and a smaller one fails.
int32_t DataComponentDescriptor_getAdditionalDataComponentInfo(const uint8_t* d, uint32_t size, QvBytes* p,
                                                               uint32_t* n) {
  return inner(d, size, 4, dlen(d, size) - 2, p, n);
}

// ---------------------------------------------------------------- stream identifier

int32_t StreamIdentifierDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out) {
  if (!out || !reach(d, size, 3) || d[0] != 0x52) return -1;
  *out = d[2];
  return 0;
}

// ---------------------------------------------------------------- system management

int32_t SystemManagementDescriptor_getBroadcastingFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 6, 0x03);
}
int32_t SystemManagementDescriptor_getBroadcastingIdentifier(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 0, 0x3F);
}
int32_t SystemManagementDescriptor_getAdditionalBroadcastingIdentification(const uint8_t* d, uint32_t size,
                                                                           uint8_t* out) {
  return field8(d, size, 3, out);
}
int32_t SystemManagementDescriptor_getAdditionalIdentificationInfo(const uint8_t* d, uint32_t size, QvBytes* p,
                                                                   uint32_t* n) {
  if (!reach(d, size, 4)) return -1;
  return inner(d, size, 4, dlen(d, size) - 2, p, n);
}

// ---------------------------------------------------------------- SI parameter, SI prime TS

int32_t SIParameterDescriptor_getParameterVersion(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out);
}
int32_t SIParameterDescriptor_getUpdateTime(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 3, out);
}
// Passes index -1, which makes si_table_at() walk to the end and count. The result goes through a
// local variable, so the caller's count is left alone on failure.
int32_t SIParameterDescriptor_getNumberOfTableIdLoops(const uint8_t* d, uint32_t size, uint32_t* count) {
  uint32_t n = 0;
  if (!count || si_table_at(d, size, -1, &n) < 0) return -1;
  *count = n;
  return 0;
}
int32_t SIParameterDescriptor_getTableId(const uint8_t* d, uint32_t size, int32_t index, uint8_t* out) {
  const int64_t at = si_table_at(d, size, index, nullptr);
  return at < 0 ? -1 : field8(d, size, static_cast<uint32_t>(at), out);
}
int32_t SIParameterDescriptor_getTableDescription(const uint8_t* d, uint32_t size, int32_t index, QvBytes* p,
                                                  uint32_t* n) {
  const int64_t at = si_table_at(d, size, index, nullptr);
  // si_table_at() has already proved that the loop's bytes fit, so no further check is needed. An
  // empty description gives length 0 with a non-null pointer, unlike inner(), so callers must go
  // by the length.
  if (at < 0 || !p || !n) return -1;
  *p = d + at + 2;
  *n = d[at + 1];
  return 0;
}
// From here to getEitScheduleRange, the input is the description returned by getTableDescription
// and not the descriptor, so offsets count from its first byte. Which getter fits depends on the
// table id, and the caller has to choose it.
int32_t SIParameterDescriptor_getTableCycle(const uint8_t* t, uint32_t length, uint8_t* out) {
  return field8(t, length, 0, out);
}
int32_t SIParameterDescriptor_EIT_getMEitTableCycle(const uint8_t* t, uint32_t length, uint8_t* out) {
  return field8(t, length, 1, out);
}
int32_t SIParameterDescriptor_EIT_getLEitTableCycle(const uint8_t* t, uint32_t length, uint8_t* out) {
  return field8(t, length, 2, out);
}
int32_t SIParameterDescriptor_EIT_getNumberOfMEitEvent(const uint8_t* t, uint32_t length, uint8_t* out) {
  return field8(t, length, 3, out, 4, 0x0F);
}
int32_t SIParameterDescriptor_EIT_getNumberOfLEitEvent(const uint8_t* t, uint32_t length, uint8_t* out) {
  return field8(t, length, 3, out, 0, 0x0F);
}
int32_t SIParameterDescriptor_getSdttCdtTableCycle(const uint8_t* t, uint32_t length, uint16_t* out) {
  return field16(t, length, 0, out);
}
// Searches the description for the entry of one media type and returns its schedule range; when
// the type occurs twice, the first one wins. No match gives -1, the same as unreadable input.
int32_t SIParameterDescriptor_EIT_getEitScheduleRange(const uint8_t* t, uint32_t length, uint8_t mediaType,
                                                      uint8_t* out) {
  if (!t || !out || length <= 1) return -1;
  uint64_t at = 0;
  // Each step is taken from the bytes; it must stay inside the description.
  while (at + 4 <= length) {
    // An entry has 4 bytes plus 2 for each unit in the low 2 bits of its fourth byte, so a value
    // of 2 gives a step of 8. The whole entry must fit even if the wanted byte is already in
    // reach.
    const uint64_t step = 4 + 2 * uint64_t{t[at + 3] & 0x03u};
    if (at + step > length) return -1;
    if ((t[at] >> 6) == mediaType) {
      *out = t[at + 1];
      return 0;
    }
    at += step;
  }
  return -1;
}
int32_t SIPrimeDescriptor_getNetworkId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 5, out);
}
int32_t SIPrimeDescriptor_getTransportStreamId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 7, out);
}

// ---------------------------------------------------------------- download content

int32_t DownloadContentDescriptor_getReboot(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 7, 1);
}
int32_t DownloadContentDescriptor_getAddOn(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 6, 1);
}
int32_t DownloadContentDescriptor_getCompatibilityFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 5, 1);
}
int32_t DownloadContentDescriptor_getModuleInfoFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 4, 1);
}
int32_t DownloadContentDescriptor_getTextInfoFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 3, 1);
}
int32_t DownloadContentDescriptor_getComponentSize(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u32(d, size, 3, out);
}
int32_t DownloadContentDescriptor_getDownloadId(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u32(d, size, 7, out);
}
int32_t DownloadContentDescriptor_getTimeOutValueDII(const uint8_t* d, uint32_t size, uint32_t* out) {
  return u32(d, size, 11, out);
}
// The leak rate is the upper 22 bits of a 3-byte field, so the raw value 0x000190, which is 400,
// gives 100.
int32_t DownloadContentDescriptor_getLeakRate(const uint8_t* d, uint32_t size, uint32_t* out) {
  uint32_t v = 0;
  if (u24(d, size, 15, &v) != 0) return -1;
  *out = v >> 2;
  return 0;
}
int32_t DownloadContentDescriptor_getComponentTag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 18, out);
}
// The piece includes the 2-byte length field in front, so its size is that field + 2. A descriptor
// whose flag leaves the part out gives -1, the same as a malformed one.
int32_t DownloadContentDescriptor_getCompatibilityDescriptor(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  DownloadLayout l;
  if (!p || !n || !download_layout(d, size, &l) || l.compat < 0) return -1;
  *p = d + l.compat;
  *n = static_cast<uint32_t>(l.compat_size);
  return 0;
}
// Without module information this succeeds with 0. The layout is walked in full, so damage in a
// later part of the descriptor also makes it fail.
int32_t DownloadContentDescriptor_getNumberOfModules(const uint8_t* d, uint32_t size, uint32_t* out) {
  DownloadLayout l;
  if (!out || !download_layout(d, size, &l)) return -1;
  *out = l.module_count;
  return 0;
}
// An entry begins with the 2-byte module id, followed by the 4-byte size, the info length and the
// info bytes. Each of these getters walks the descriptor again from its start, as nothing is kept
// between calls.
int32_t DownloadContentDescriptor_getModuleId(const uint8_t* d, uint32_t size, int32_t j, uint16_t* out) {
  const int64_t at = download_module(d, size, j);
  return at < 0 ? -1 : field16(d, size, static_cast<uint32_t>(at), out);
}
int32_t DownloadContentDescriptor_getModuleSize(const uint8_t* d, uint32_t size, int32_t j, uint32_t* out) {
  const int64_t at = download_module(d, size, j);
  return at < 0 ? -1 : u32(d, size, static_cast<uint32_t>(at + 2), out);
}
int32_t DownloadContentDescriptor_getModuleInfo(const uint8_t* d, uint32_t size, int32_t j, QvBytes* p, uint32_t* n) {
  const int64_t at = download_module(d, size, j);
  if (at < 0) return -1;
  return inner(d, size, at + 7, d[at + 6], p, n);
}
int32_t DownloadContentDescriptor_getPrivateData(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  DownloadLayout l;
  if (!download_layout(d, size, &l)) return -1;
  return text8(d, size, l.private_at, p, n);
}
int32_t DownloadContentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out) {
  DownloadLayout l;
  // The layout promises only where the language code starts, so its 3 bytes are held against the
  // descriptor's end here. u24 alone would accept bytes that belong to the next descriptor in the
  // buffer.
  if (!download_layout(d, size, &l) || l.text_at < 0 || l.text_at + 3 > d[1] + 2) return -1;
  return u24(d, size, static_cast<uint32_t>(l.text_at), out);
}
int32_t DownloadContentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  DownloadLayout l;
  if (!download_layout(d, size, &l) || l.text_at < 0) return -1;
  // The text's length byte follows the 3-byte language code, and text8() makes the end check that
  // the layout leaves open.
  return text8(d, size, l.text_at + 3, p, n);
}

// ---------------------------------------------------------------- CA, access control

int32_t CaDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out) {
  return ca_like(d, size, 0x09) ? field16(d, size, 2, out) : -1;
}
int32_t CaDescriptor_getCA_PID(const uint8_t* d, uint32_t size, uint16_t* out) {
  return ca_like(d, size, 0x09) ? field16(d, size, 4, out, 0x1FFF) : -1;
}
// The system id and the PID word fill 4 payload bytes, and the remainder is private data. A
// descriptor_length of 4 is valid and gives an empty piece.
int32_t CaDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return ca_like(d, size, 0x09) ? inner(d, size, 6, dlen(d, size) - 4, p, n) : -1;
}
int32_t AccessControlDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out) {
  return ca_like(d, size, 0xF6) ? field16(d, size, 2, out) : -1;
}
// Shares its 16-bit word with the PID: the top 3 bits are the type and the low 13 the PID. The
// word 0xE123 gives type 7 here and PID 0x0123 in getPID.
int32_t AccessControlDescriptor_getTransmissionType(const uint8_t* d, uint32_t size, uint8_t* out) {
  return ca_like(d, size, 0xF6) ? field8(d, size, 4, out, 5, 0x07) : -1;
}
int32_t AccessControlDescriptor_getPID(const uint8_t* d, uint32_t size, uint16_t* out) {
  return ca_like(d, size, 0xF6) ? field16(d, size, 4, out, 0x1FFF) : -1;
}
int32_t AccessControlDescriptor_getPrivateDataByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return ca_like(d, size, 0xF6) ? inner(d, size, 6, dlen(d, size) - 4, p, n) : -1;
}

// ---------------------------------------------------------------- CA contract information

int32_t CaContractInfoDescriptor_getCA_system_ID(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 2, out);
}
int32_t CaContractInfoDescriptor_getCA_unit_id(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 4, out, 4, 0x0F);
}
// The low nibble of d[4] is the number of tags, one byte each, so the result is an array of at
// most 15 tags. The upper nibble of the same byte is the unit id.
int32_t CaContractInfoDescriptor_getComponentTag(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  if (!reach(d, size, 5)) return -1;
  return inner(d, size, 5, d[4] & 0x0F, p, n);
}
int32_t CaContractInfoDescriptor_getContractVerificationInfo(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  const int64_t at = contract_verification_at(d, size);
  return at < 0 ? -1 : text8(d, size, at, p, n);
}
// Two pieces lie ahead of the fee name. With 2 component tags the verification length is at 7; if
// it is 3, the name's length byte is at 7 + 1 + 3 = 11. The first length must be tested before
// d[at] is read.
int32_t CaContractInfoDescriptor_getFeeName(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  const int64_t at = contract_verification_at(d, size);
  if (at < 0 || at + 1 > d[1] + 2) return -1;
  return text8(d, size, at + 1 + d[at], p, n);
}

// ---------------------------------------------------------------- digital copy control

int32_t DigitalCopyControlDescriptor_getDigitalRecordingControlData(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 6, 0x03);
}
int32_t DigitalCopyControlDescriptor_getMaximumBitRateFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 5, 1);
}
int32_t DigitalCopyControlDescriptor_getComponentControlFlag(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 4, 1);
}
int32_t DigitalCopyControlDescriptor_getUserDefined(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 2, out, 0, 0x0F);
}
// The byte exists only when the maximum bit rate flag is set. Without this test, the length byte
// of the component loop, which then sits at offset 3, would be returned as a bit rate.
int32_t DigitalCopyControlDescriptor_getMaximumBitRate(const uint8_t* d, uint32_t size, uint8_t* out) {
  if (!reach(d, size, 3) || (d[2] & 0x20) == 0) return -1;
  return field8(d, size, 3, out);
}
// The difference is the loop's own length byte again, so it fits in 8 bits. It counts bytes and
// not components, whose entries take 2 or 3 bytes.
int32_t DigitalCopyControlDescriptor_getComponentControlLength(const uint8_t* d, uint32_t size, uint8_t* out) {
  int64_t begin = 0, end = 0;
  if (!out || !copy_components(d, size, &begin, &end)) return -1;
  *out = static_cast<uint8_t>(end - begin);
  return 0;
}
// Counts by asking for entries until one fails, so a cut last entry is left out and an empty loop
// gives 0. Each question walks from the start again, but the loop's one-byte length allows at most
// 127 entries.
int32_t DigitalCopyControlDescriptor_getNumberOfComponentControlLoops(const uint8_t* d, uint32_t size, uint32_t* out) {
  int64_t begin = 0, end = 0;
  if (!out || !copy_components(d, size, &begin, &end)) return -1;
  uint32_t n = 0;
  while (copy_component(d, size, static_cast<int32_t>(n)) >= 0) ++n;
  *out = n;
  return 0;
}
int32_t DigitalCopyControlDescriptor_getComponentTag(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  const int64_t at = copy_component(d, size, i);
  return at < 0 ? -1 : field8(d, size, static_cast<uint32_t>(at), out);
}
int32_t DigitalCopyControlDescriptor_getComponentDigitalRecordingControlData(const uint8_t* d, uint32_t size, int32_t i,
                                                                             uint8_t* out) {
  const int64_t at = copy_component(d, size, i);
  return at < 0 ? -1 : field8(d, size, static_cast<uint32_t>(at + 1), out, 6, 0x03);
}
int32_t DigitalCopyControlDescriptor_getComponentMaximumBitRateFlag(const uint8_t* d, uint32_t size, int32_t i,
                                                                    uint8_t* out) {
  const int64_t at = copy_component(d, size, i);
  return at < 0 ? -1 : field8(d, size, static_cast<uint32_t>(at + 1), out, 5, 1);
}
int32_t DigitalCopyControlDescriptor_getComponentUserDefined(const uint8_t* d, uint32_t size, int32_t i, uint8_t* out) {
  const int64_t at = copy_component(d, size, i);
  return at < 0 ? -1 : field8(d, size, static_cast<uint32_t>(at + 1), out, 0, 0x0F);
}
int32_t DigitalCopyControlDescriptor_getComponentMaximumBitRate(const uint8_t* d, uint32_t size, int32_t i,
                                                                uint8_t* out) {
  const int64_t at = copy_component(d, size, i);
  // copy_component() has proved the entry's second byte readable, and with the flag set its third
  // byte as well. Without the flag, offset at + 2 would already be the next entry.
  if (at < 0 || (d[at + 1] & 0x20) == 0) return -1;
  return field8(d, size, static_cast<uint32_t>(at + 2), out);
}
// Takes the 4-bit value returned by getUserDefined or getComponentUserDefined, not a descriptor. A
// value of 0x0D, binary 1101, gives copy control type 3 here and APS data 1 in the getter below.
int32_t DigitalCopyControlDescriptor_getCopyControlType(uint8_t userDefined, uint8_t* out) {
  if (!out) return -1;
  *out = (userDefined >> 2) & 0x03;
  return 0;
}
int32_t DigitalCopyControlDescriptor_getAPSControlData(uint8_t userDefined, uint8_t* out) {
  if (!out) return -1;
  *out = userDefined & 0x03;
  return 0;
}

// ---------------------------------------------------------------- content availability

static int32_t availability(const uint8_t* d, uint32_t size, uint8_t* out, unsigned shift, unsigned mask) {
  if (!reach(d, size, 3) || d[1] == 0) return -1;
  return field8(d, size, 2, out, shift, mask);
}
int32_t ContentAvailabilityDescriptor_getCopyRestrictionMode(const uint8_t* d, uint32_t size, uint8_t* out) {
  return availability(d, size, out, 6, 1);
}
int32_t ContentAvailabilityDescriptor_getImageConstraintToken(const uint8_t* d, uint32_t size, uint8_t* out) {
  return availability(d, size, out, 5, 1);
}
int32_t ContentAvailabilityDescriptor_getRetentionMode(const uint8_t* d, uint32_t size, uint8_t* out) {
  return availability(d, size, out, 4, 1);
}
int32_t ContentAvailabilityDescriptor_getRetentionState(const uint8_t* d, uint32_t size, uint8_t* out) {
  return availability(d, size, out, 1, 0x07);
}
int32_t ContentAvailabilityDescriptor_getEncryptionMode(const uint8_t* d, uint32_t size, uint8_t* out) {
  return availability(d, size, out, 0, 1);
}

// ---------------------------------------------------------------- data content

int32_t DataContentDescriptor_getDataComponentId(const uint8_t* d, uint32_t size, uint16_t* out) {
  return field16(d, size, 2, out);
}
int32_t DataContentDescriptor_getEntryComponent(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 4, out);
}
// Returns the selector bytes, which are the input of the selector getters further down. How they
// are laid out depends on the kind of data component, so the caller must pick the matching group.
int32_t DataContentDescriptor_getSelectorByte(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return text8(d, size, 5, p, n);
}
int32_t DataContentDescriptor_getNumOfComponentRef(const uint8_t* d, uint32_t size, uint8_t* out) {
  const int64_t at = data_content_refs(d, size);
  return at < 0 ? -1 : field8(d, size, static_cast<uint32_t>(at), out);
}
// The references are one byte each behind their count, so the count doubles as the length of the
// piece.
int32_t DataContentDescriptor_getComponentRef(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  const int64_t at = data_content_refs(d, size);
  return at < 0 ? -1 : text8(d, size, at, p, n);
}
// The code follows the component references. With a selector of 4 bytes and 2 references, the
// count is at 10, the language code at 13 and the text's length byte at 16. The code must end
// inside the descriptor, which u24 does not check.
int32_t DataContentDescriptor_getISO639LanguageCode(const uint8_t* d, uint32_t size, uint32_t* out) {
  const int64_t at = data_content_refs(d, size);
  if (at < 0) return -1;
  const int64_t code = at + 1 + d[at];
  if (code + 3 > d[1] + 2) return -1;
  return u24(d, size, static_cast<uint32_t>(code), out);
}
int32_t DataContentDescriptor_getText(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  const int64_t at = data_content_refs(d, size);
  if (at < 0) return -1;
  return text8(d, size, at + 1 + d[at] + 3, p, n);
}

int32_t DataContentDescriptor_getSelectorLength(const uint8_t* d, uint32_t size, uint8_t* out) {
  return field8(d, size, 5, out);
}
int32_t DataContentDescriptor_getTextCharacter(const uint8_t* d, uint32_t size, QvBytes* p, uint32_t* n) {
  return DataContentDescriptor_getText(d, size, p, n);
}
// This getter and the four below take the selector bytes, as returned by getSelectorByte, and
// index from their start. Each demands just enough length for the last byte it reads.
int32_t DataContentDescriptor_getDocumentResolution(const uint8_t* selector, uint32_t length, uint8_t* out) {
  if (!selector || !out || length == 0) return -1;
  *out = selector[0] & 0x0F;
  return 0;
}
int32_t DataContentDescriptor_getContentIdFlag(const uint8_t* selector, uint32_t length, uint8_t* out) {
  if (!selector || !out || length < 2) return -1;
  *out = (selector[1] >> 4) & 1;
  return 0;
}
int32_t DataContentDescriptor_getAssociatedContentsFlag(const uint8_t* selector, uint32_t length, uint8_t* out) {
  if (!selector || !out || length < 2) return -1;
  *out = (selector[1] >> 3) & 1;
  return 0;
}
// Reads a fixed position and does not look at the flag, so a caller that needs to know whether an
// id is present must ask getContentIdFlag first. The bytes are widened before the shift, as a
// promoted int could overflow at 24 bits.
int32_t DataContentDescriptor_getContentId(const uint8_t* selector, uint32_t length, uint32_t* out) {
  if (!selector || !out || length < 9) return -1;
  *out = uint32_t{selector[5]} << 24 | uint32_t{selector[6]} << 16 | uint32_t{selector[7]} << 8 | selector[8];
  return 0;
}
int32_t DataContentDescriptor_getContentVersion(const uint8_t* selector, uint32_t length, uint16_t* out) {
  if (!selector || !out || length < 11) return -1;
  *out = static_cast<uint16_t>(selector[9] << 8 | selector[10]);
  return 0;
}

// ---------------------------------------------------------------- additional BML information

static bool bxml_entry(const uint8_t* b, uint32_t length) { return reach(b, length, 2) && (b[0] & 0x20) != 0; }
// Offset of the carousel information; -1 when it cannot be placed.
static int64_t bxml_carousel(const uint8_t* b, uint32_t length) {
  if (!reach(b, length, 1) || (b[0] >> 6) != 0) return -1;
  // Without an entry point the carousel information follows the first byte directly. With one, it
  // starts at 2 when the default version is used, at 6 after a major and a minor version of 2
  // bytes each, and at 10 when the XML bit adds 4 more bytes.
  if ((b[0] & 0x20) == 0) return 1;
  if (!reach(b, length, 2)) return -1;
  if (b[1] & 0x40) return 2;
  return (b[1] & 0x80) ? 10 : 6;
}
int32_t AdditionalAribBxmlInfo_getTransmissionFormat(const uint8_t* b, uint32_t length, uint8_t* out) {
  return field8(b, length, 0, out, 6, 0x03);
}
int32_t AdditionalAribBxmlInfo_getEntryPointFlag(const uint8_t* b, uint32_t length, uint8_t* out) {
  return field8(b, length, 0, out, 5, 1);
}
int32_t AdditionalAribBxmlInfo_getAutoStartFlag(const uint8_t* b, uint32_t length, uint8_t* out) {
  return bxml_entry(b, length) ? field8(b, length, 0, out, 4, 1) : -1;
}
int32_t AdditionalAribBxmlInfo_getDocumentResolution(const uint8_t* b, uint32_t length, uint8_t* out) {
  return bxml_entry(b, length) ? field8(b, length, 0, out, 0, 0x0F) : -1;
}
int32_t AdditionalAribBxmlInfo_getUseXml(const uint8_t* b, uint32_t length, uint8_t* out) {
  return bxml_entry(b, length) ? field8(b, length, 1, out, 7, 1) : -1;
}
int32_t AdditionalAribBxmlInfo_getDefaultVersionFlag(const uint8_t* b, uint32_t length, uint8_t* out) {
  return bxml_entry(b, length) ? field8(b, length, 1, out, 6, 1) : -1;
}
int32_t AdditionalAribBxmlInfo_getIndependentFlag(const uint8_t* b, uint32_t length, uint8_t* out) {
  return bxml_entry(b, length) ? field8(b, length, 1, out, 5, 1) : -1;
}
int32_t AdditionalAribBxmlInfo_getStyleForTvFlag(const uint8_t* b, uint32_t length, uint8_t* out) {
  return bxml_entry(b, length) ? field8(b, length, 1, out, 4, 1) : -1;
}
// The versions are in the data only when the default version bit is clear. When it is set, these
// bytes hold the carousel information, so the getter fails and does not return them as a version.
int32_t AdditionalAribBxmlInfo_getBmlMajorVersion(const uint8_t* b, uint32_t length, uint16_t* out) {
  return bxml_entry(b, length) && (b[1] & 0x40) == 0 ? field16(b, length, 2, out) : -1;
}
int32_t AdditionalAribBxmlInfo_getBmlMinorVersion(const uint8_t* b, uint32_t length, uint16_t* out) {
  return bxml_entry(b, length) && (b[1] & 0x40) == 0 ? field16(b, length, 4, out) : -1;
}
int32_t AdditionalAribBxmlInfo_getCarouselInfo(const uint8_t* b, uint32_t length, uint8_t* out) {
  const int64_t at = bxml_carousel(b, length);
  return at < 0 ? -1 : field8(b, length, static_cast<uint32_t>(at), out);
}
// Both flags sit in the byte after the carousel information, the retrieval flag in bit 7 and the
// storable flag in bit 6. bxml_carousel() gives only a position, and field8 checks that the byte
// is there.
int32_t AdditionalAribBxmlInfo_getOndemandRetrievalFlag(const uint8_t* b, uint32_t length, uint8_t* out) {
  const int64_t at = bxml_carousel(b, length);
  return at < 0 ? -1 : field8(b, length, static_cast<uint32_t>(at + 1), out, 7, 1);
}
int32_t AdditionalAribBxmlInfo_getFileStorableFlag(const uint8_t* b, uint32_t length, uint8_t* out) {
  const int64_t at = bxml_carousel(b, length);
  return at < 0 ? -1 : field8(b, length, static_cast<uint32_t>(at + 1), out, 6, 1);
}

// ---------------------------------------------------------------- caption selector

int32_t DataContentDescriptor_getNumOfLanguages(const uint8_t* selector, uint32_t length, uint8_t* out) {
  return field8(selector, length, 0, out);
}
// The first selector byte counts the languages, and each entry takes 4 bytes: one with the tag in
// its top 3 bits, then the 3-byte language code. Entry 1 has its tag at offset 5 and its code at 6
// to 8.
int32_t DataContentDescriptor_getLanguageTag(const uint8_t* selector, uint32_t length, int32_t i, uint8_t* out) {
  if (!reach(selector, length, 1) || !index_ok(i, selector[0])) return -1;
  return field8(selector, length, 1 + 4 * static_cast<uint32_t>(i), out, 5, 0x07);
}
int32_t DataContentDescriptor_getISO639LanguageCodeOfCaption(const uint8_t* selector, uint32_t length, int32_t i,
                                                             uint32_t* out) {
  // The count is only what the selector claims, so u24 still checks that the 3 code bytes lie
  // within the given length. An empty selector fails at reach, before the count is read.
  if (!reach(selector, length, 1) || !index_ok(i, selector[0])) return -1;
  return u24(selector, length, 2 + 4 * static_cast<uint32_t>(i), out);
}

}  // extern "C"
