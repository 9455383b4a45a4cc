/*
 * Fills caller-supplied memory in place and keeps no state between calls. The tagged builders set
 * the fixed fields, then any variable part behind them, and tag last, because the tag carries a
 * CRC over bytes that must already be final. Both file entry forms pass their values in an
 * EntryFields to fill_entry, which places the extended attributes and then the allocation data in
 * what is left of the block. Both name widths of a file identifier go through set_fid, which takes
 * the name writer as a callable. Input that doesn't fit a file entry or an identifier is cut
 * rather than refused, so callers check sizes beforehand.
 */
#include "disc-writer/udf/file_descriptors.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }

// Clears the half-open byte range from `from` up to but not including `to`. Callers that start at
// sizeof tag leave the 16 tag bytes alone, since udf_set_desc_tag writes them at the end. `to`
// must not be below `from`: the difference is unsigned and would wrap to a huge length.
void zero(void* base, size_t from, size_t to) { std::memset(bytes(base) + from, 0, to - from); }

void set_implementation_id(udf_entity_id& id) { udf_set_entity_id(id, 0, UDF_IMPLEMENTATION_ID, 0); }

// File types and flags whose entries carry no extended-attribute space.
bool has_ea_space(UDF_FILETYPE fileType, unsigned short icbFlags) {
  // The VAT's file type is not in the list although its entry has no such space either:
  // udf_set_vat_icb never asks this function and leaves L_EA at zero.
  switch (fileType) {
    case UDF_FILETYPE_EXTENDED_ATTRIBUTES:
    case UDF_FILETYPE_STREAM_DIRECTORY:
    case UDF_FILETYPE_METADATA:
    case UDF_FILETYPE_METADATA_MIRROR:
    case UDF_FILETYPE_METADATA_BITMAP:
      return false;
    default:
      return (icbFlags & UDF_ICBFLAG_STREAM) == 0;
  }
}

// Strategy 4 with a maximum of one entry describes an ICB made of a single direct entry. The
// parent ICB and the prior entry count stay zero from the memset.
void set_icb_tag(udf_icb_tag& icb, UDF_FILETYPE fileType, unsigned short flags) {
  std::memset(&icb, 0, sizeof icb);
  icb.strategy_type.set(4);
  icb.maximum_number_of_entries.set(1);
  icb.file_type = fileType;
  icb.flags.set(flags);
}

// Embedded data lies inside the entry itself and so occupies no blocks of its own. Otherwise the
// length is rounded up to 2048-byte blocks: 0 gives 0, 1 and 2048 give 1, 2049 gives 2.
uint64_t blocks_recorded(unsigned short icbFlags, unsigned long long informationLength) {
  return (icbFlags & 3) == UDF_ICBFLAG_IN_ICB ? 0 : (informationLength + 2047) / 2048;
}

// The bytes of the attribute space before the caller's attributes.
constexpr unsigned ea_fixed_length(bool fileTimes) { return fileTimes ? 108 : 76; }

// The extended-attribute space at `space`: the header descriptor (tagged with the entry's
// serial and location), for a file entry the file times attribute, the "*UDF FreeEASpace"
// attribute, then the caller's attributes. Returns L_EA.
unsigned write_ea_space(unsigned char* space, bool fileTimes, const udf_timestamp& creationTime, unsigned extraLength,
                        const unsigned char* extra, unsigned short serial, unsigned location,
                        unsigned short udfRevision) {
  // The fixed part is the 24-byte header, the 32-byte file times when wanted and 52 bytes of
  // free-space attribute: 24 + 32 + 52 = 108, or 24 + 52 = 76. A change to any of these attributes
  // must also change ea_fixed_length and the offsets below.
  const unsigned fixed = ea_fixed_length(fileTimes);
  const unsigned length = fixed + extraLength;
  auto* header = reinterpret_cast<udf_ex_attr_header_descriptor*>(space);
  const unsigned freeSpaceAt = fileTimes ? 56 : 24;
  header->implementation_attributes_location.set(freeSpaceAt);
  // There are no application attributes. The 3rd edition form says so with all ones, the older
  // form by pointing at the end of the space. Either way the caller's attributes count as
  // implementation attributes, as they lie behind freeSpaceAt.
  header->application_attributes_location.set(udf_is_3rd_edition(udfRevision) ? 0xFFFFFFFFu : length);
  // Tagged only after both locations are set, because they are the 8 bytes behind the tag that its
  // CRC covers.
  udf_set_desc_tag(header->tag, serial, UDF_TAG_EAHD, sizeof *header, location, udfRevision);
  if (fileTimes) {
    auto* times = reinterpret_cast<udf_ex_attr_file_times*>(space + 24);
    times->attribute_type.set(5);
    times->attribute_subtype = 1;
    times->attribute_length.set(sizeof *times);
    // Twelve bytes are one timestamp, and bit 0 of the existence field below says that it is the
    // creation time.
    times->data_length.set(12);
    times->file_time_existence.set(1);
    times->creation_time.set(creationTime);
  }
  auto* freeSpace = reinterpret_cast<udf_ex_attr_iu_header*>(space + freeSpaceAt);
  // 52 is the 50-byte head plus the 2-byte count written next. The implementation use length of 4
  // is the head's 2-byte checksum plus that same count.
  udf_set_ex_attr_iu_header(*freeSpace, 52, 4, "*UDF FreeEASpace", udfRevision);
  udf_put16(space + freeSpaceAt + sizeof *freeSpace, 0);  // free EA space: none
  // With a null pointer but a nonzero length, the bytes stay as the zeros left by the entry
  // builders and still count in L_EA.
  if (extra && extraLength) std::memcpy(space + fixed, extra, extraLength);
  return length;
}

}  // namespace

void udf_set_file_set_desc(udf_file_set_descriptor& d, unsigned short serial,
                           const std::wstring& logicalVolumeIdentifier, const std::wstring& fileSetIdentifier,
                           const udf_timestamp& recordingTime, const Extent& rootDirectoryIcb,
                           const Extent& systemStreamDirectoryIcb, unsigned char domainFlags, unsigned location,
                           unsigned short udfRevision) {
  // Clears bytes 16-447 and 480-511. The 32 bytes between them, next_extent and the system stream
  // directory ICB, are written only in the 3rd edition branch below.
  zero(&d, sizeof d.tag, offsetof(udf_file_set_descriptor, next_extent));
  zero(&d, offsetof(udf_file_set_descriptor, reserved), sizeof d);
  d.recording_date_and_time.set(recordingTime);
  d.interchange_level.set(3);
  d.maximum_interchange_level.set(3);
  // Bit 0 stands for CS0, the character set that both charspecs below are given.
  d.character_set_list.set(1);
  d.maximum_character_set_list.set(1);
  udf_set_cs0_charspec(d.logical_volume_identifier_character_set);
  udf_set_dstring(d.logical_volume_identifier, sizeof d.logical_volume_identifier, logicalVolumeIdentifier);
  udf_set_cs0_charspec(d.file_set_character_set);
  udf_set_dstring(d.file_set_identifier, sizeof d.file_set_identifier, fileSetIdentifier);
  udf_set_long_ad(d.root_directory_icb, rootDirectoryIcb, 0, ALLOCATE_TYPE_RECORDED);
  udf_set_domain_id(d.domain_identifier, udfRevision, domainFlags);
  if (udf_is_3rd_edition(udfRevision)) {
    std::memset(&d.next_extent, 0, sizeof d.next_extent);
    if (systemStreamDirectoryIcb.m_location.m_uLBNumber == 0xFFFFFFFFu)
      std::memset(&d.system_stream_directory_icb, 0, sizeof d.system_stream_directory_icb);
    else
      udf_set_long_ad(d.system_stream_directory_icb, systemStreamDirectoryIcb, 0, ALLOCATE_TYPE_RECORDED);
  }
  udf_set_desc_tag(d.tag, serial, UDF_TAG_FSD, sizeof d, location, udfRevision);
}

void udf_set_ex_attr_iu_header(udf_ex_attr_iu_header& h, unsigned attributeLength, unsigned implementationUseLength,
                               const std::string& identifier, unsigned short udfRevision) {
  std::memset(&h, 0, sizeof h);
  h.attribute_type.set(2048);
  h.attribute_subtype = 1;
  // Counts the whole attribute, including what the caller appends behind this head. The
  // implementation use length likewise includes the 2 checksum bytes at the end of the head.
  h.attribute_length.set(attributeLength);
  h.implementation_use_length.set(implementationUseLength);
  // At most 22 characters, so that a zero byte always ends the identifier.
  udf_set_entity_id(h.implementation_identifier, 0, identifier.substr(0, 22), udfRevision);
  // Summed last, as the 48 bytes include both lengths and the identifier; changing one of them
  // later makes the checksum stale. The sum is at most 48 * 255 = 12240, so the 16-bit cast loses
  // nothing.
  unsigned sum = 0;
  const unsigned char* p = bytes(&h);
  for (size_t i = 0; i < offsetof(udf_ex_attr_iu_header, header_checksum); ++i) sum += p[i];
  h.header_checksum.set(static_cast<uint16_t>(sum));
}

namespace {

// What the two file entry forms share (their fields have the same names): everything but the
// object size and the creation time field, which the extended form adds, and the zeroing.
struct EntryFields {
  UDF_FILETYPE fileType;
  unsigned short icbFlags;
  unsigned uid, gid, permissions;
  unsigned short linkCount;
  unsigned long long informationLength;
  // References to the builder's own arguments, so an EntryFields must not outlive the call that
  // made it.
  const udf_timestamp &creationTime, &modificationTime, &accessTime, &attributeTime;
  unsigned long long uniqueId;
  unsigned extraEALength;
  const unsigned char* extraEA;
  const unsigned char* allocationData;
  unsigned allocationLength;
};

// Expects the variable part already zeroed and `e` at the start of a full 2048-byte block, because
// it writes behind the struct. Fields that only one form has must be set before the call, since
// the tag made here covers them.
template <class Entry>
unsigned fill_entry(Entry& e, const EntryFields& f, bool fileTimes, UDF_DESC_TAG_ID id, unsigned short serial,
                    unsigned location, unsigned short udfRevision) {
  set_icb_tag(e.icb_tag, f.fileType, f.icbFlags);
  e.uid.set(f.uid);
  e.gid.set(f.gid);
  e.permissions.set(f.permissions);
  e.file_link_count.set(f.linkCount);
  e.information_length.set(f.informationLength);
  e.logical_blocks_recorded.set(blocks_recorded(f.icbFlags, f.informationLength));
  e.access_time.set(f.accessTime);
  e.modification_time.set(f.modificationTime);
  e.attribute_time.set(f.attributeTime);
  e.checkpoint.set(1);
  set_implementation_id(e.implementation_identifier);
  e.unique_id.set(f.uniqueId);
  unsigned char* const variable = bytes(&e) + sizeof e;
  // 2048 - 176 = 1872 bytes for a file entry, 2048 - 216 = 1832 for an extended one.
  const unsigned room = UDF_FILE_ENTRY_SIZE - sizeof e;
  unsigned lea = 0;
  if (has_ea_space(f.fileType, f.icbFlags)) {
    // The caller's attributes get at most 1872 - 108 = 1764 bytes in a file entry and 1832 - 76 =
    // 1756 in an extended one. The subtraction cannot wrap, as the fixed part is far smaller than
    // the room.
    const unsigned extra = std::min(f.extraEALength, room - ea_fixed_length(fileTimes));
    lea = write_ea_space(variable, fileTimes, f.creationTime, extra, f.extraEA, serial, location, udfRevision);
  }
  // Allocation data gets only what the attributes leave, so large extra attributes can push it out
  // entirely. The returned length shows how much was kept: a file entry without extra attributes
  // and with one 16-byte long descriptor gives 176 + 108 + 16 = 300.
  const unsigned lad = std::min(f.allocationLength, room - lea);
  if (f.allocationData && lad) std::memcpy(variable + lea, f.allocationData, lad);
  e.length_of_extended_attributes.set(lea);
  e.length_of_allocation_descriptors.set(lad);
  const unsigned length = sizeof e + lea + lad;
  udf_set_desc_tag(e.tag, serial, id, static_cast<unsigned short>(length), location, udfRevision);
  return length;
}

}  // namespace

unsigned udf_set_file_entry(udf_file_entry& e, unsigned short serial, UDF_FILETYPE fileType, unsigned short icbFlags,
                            unsigned uid, unsigned gid, unsigned permissions, unsigned short linkCount,
                            unsigned long long informationLength, const udf_timestamp& creationTime,
                            const udf_timestamp& modificationTime, const udf_timestamp& accessTime,
                            const udf_timestamp& attributeTime, unsigned long long uniqueId, unsigned extraEALength,
                            const unsigned char* extraEA, const unsigned char* allocationData,
                            unsigned allocationLength, unsigned location, unsigned short udfRevision) {
  // Clears the whole 2048-byte block behind the tag, not just the 176 bytes of the struct, so the
  // reference must point into a full block.
  zero(&e, sizeof e.tag, UDF_FILE_ENTRY_SIZE);
  const EntryFields f{fileType,   icbFlags, uid,      gid,           permissions, linkCount,      informationLength,
                      creationTime, modificationTime, accessTime, attributeTime, uniqueId,   extraEALength,
                      extraEA,    allocationData, allocationLength};
  return fill_entry(e, f, true, UDF_TAG_FE, serial, location, udfRevision);
}

unsigned udf_set_ex_file_entry(udf_extended_file_entry& e, unsigned short serial, UDF_FILETYPE fileType,
                               unsigned short icbFlags, unsigned uid, unsigned gid, unsigned permissions,
                               unsigned short linkCount, unsigned long long informationLength,
                               unsigned long long objectSize, const udf_timestamp& creationTime,
                               const udf_timestamp& modificationTime, const udf_timestamp& accessTime,
                               const udf_timestamp& attributeTime, unsigned long long uniqueId, unsigned extraEALength,
                               const unsigned char* extraEA, const unsigned char* allocationData,
                               unsigned allocationLength, unsigned location, unsigned short udfRevision) {
  // The reserved bytes at 132 and the stream directory ICB are the file-entry object's.
  zero(&e, sizeof e.tag, offsetof(udf_extended_file_entry, reserved));
  // Together the three calls clear bytes 16-131, 136-151 and 168-2047. The bytes kept at 132-135
  // and 152-167 enter the CRC, so they must hold their final values before this call, or the entry
  // has to be tagged again.
  zero(&e, offsetof(udf_extended_file_entry, extended_attribute_icb),
       offsetof(udf_extended_file_entry, stream_directory_icb));
  zero(&e, offsetof(udf_extended_file_entry, implementation_identifier), UDF_FILE_ENTRY_SIZE);
  e.object_size.set(objectSize);
  e.creation_time.set(creationTime);
  const EntryFields f{fileType,   icbFlags, uid,      gid,           permissions, linkCount,      informationLength,
                      creationTime, modificationTime, accessTime, attributeTime, uniqueId,   extraEALength,
                      extraEA,    allocationData, allocationLength};
  // Without the file times attribute, as the creation time already has its field.
  return fill_entry(e, f, false, UDF_TAG_EFE, serial, location, udfRevision);
}

namespace {

// The common part of both forms; `identifier` writes the L_FI bytes at its argument.
template <class WriteIdentifier>
unsigned set_fid(udf_file_id_descriptor& d, unsigned short serial, unsigned lfi, unsigned char characteristics,
                 const Extent& icb, unsigned uniqueId, unsigned short implementationUseLength, unsigned location,
                 unsigned short udfRevision, WriteIdentifier identifier) {
  unsigned char* const p = bytes(&d);
  const unsigned total = sizeof d + implementationUseLength + lfi;
  // Rounds up to a multiple of 4, so that the next descriptor starts aligned. An 8-bit "abc" with
  // no implementation use has 38 + 4 = 42 bytes and gives 44; the 2 padding bytes are zeroed and
  // lie inside the tagged length.
  const unsigned length = (total + 3) & ~3u;
  zero(&d, sizeof d.tag, length);
  d.file_version_number.set(1);
  d.file_characteristics = characteristics;
  // The cast keeps the value because both callers cap the name: 254 + 1 and 2 * 127 + 1 are both
  // 255.
  d.length_of_file_identifier = static_cast<uint8_t>(lfi);
  udf_set_long_ad(d.icb, icb, uniqueId, ALLOCATE_TYPE_RECORDED);
  d.length_of_implementation_use.set(implementationUseLength);
  if (implementationUseLength) {
    // Built aside because the implementation use may be shorter than the 32-byte entity
    // identifier. The copy then cuts it instead of running into the name; a longer area keeps
    // zeros behind it.
    udf_entity_id id;
    udf_set_entity_id(id, 0, UDF_IMPLEMENTATION_ID, 0);
    std::memcpy(p + sizeof d, &id, std::min<size_t>(sizeof id, implementationUseLength));
  }
  if (lfi) identifier(p + sizeof d + implementationUseLength);
  udf_set_desc_tag(d.tag, serial, UDF_TAG_FID, static_cast<unsigned short>(length), location, udfRevision);
  return length;
}

}  // namespace

unsigned udf_set_file_id_desc(udf_file_id_descriptor& d, unsigned short serial, const std::string& name,
                              unsigned char characteristics, const Extent& icb, unsigned uniqueId,
                              unsigned short implementationUseLength, unsigned location, unsigned short udfRevision) {
  const size_t n = std::min<size_t>(name.size(), UDF_FID_MAX_8BIT_NAME);
  // The extra byte is the compression identifier. An empty name has none and gives 0, not 1, as in
  // a parent entry, and set_fid then skips the name writer.
  const unsigned lfi = n ? static_cast<unsigned>(n) + 1 : 0;
  return set_fid(d, serial, lfi, characteristics, icb, uniqueId, implementationUseLength, location, udfRevision,
                 [&](unsigned char* out) {
                   out[0] = (characteristics & UDF_FID_DELETED) ? 254 : 8;
                   // Copied byte for byte: in this form each byte is one character code from 0 to
                   // 255, so UTF-8 text must not be passed here.
                   std::memcpy(out + 1, name.data(), n);
                 });
}

unsigned udf_set_file_id_desc(udf_file_id_descriptor& d, unsigned short serial, const std::wstring& name,
                              unsigned char characteristics, const Extent& icb, unsigned uniqueId,
                              unsigned short implementationUseLength, unsigned location, unsigned short udfRevision) {
  const size_t n = std::min<size_t>(name.size(), UDF_FID_MAX_16BIT_NAME);
  const unsigned lfi = n ? 2 * static_cast<unsigned>(n) + 1 : 0;
  return set_fid(d, serial, lfi, characteristics, icb, uniqueId, implementationUseLength, location, udfRevision,
                 [&](unsigned char* out) {
                   out[0] = (characteristics & UDF_FID_DELETED) ? 255 : 16;
                   // Characters are stored high byte first, unlike the little-endian fields around
                   // them: 0x0041 becomes 00 41. Only the low 16 bits of each wchar_t are written,
                   // so each element has to be a 16-bit unit.
                   for (size_t i = 0; i < n; ++i) {
                     const uint32_t c = static_cast<uint32_t>(name[i]);
                     out[1 + 2 * i] = static_cast<unsigned char>(c >> 8);
                     out[2 + 2 * i] = static_cast<unsigned char>(c);
                   }
                 });
}

void udf_set_space_bitmap_desc(udf_space_bitmap_descriptor& d, unsigned short serial, unsigned numberOfBits,
                               unsigned numberOfBytes, unsigned location, unsigned short udfRevision) {
  // Nothing is cleared first: these two counts and the tag make up all 24 bytes, and a bitmap
  // already in place behind them stays untouched.
  d.number_of_bits.set(numberOfBits);
  d.number_of_bytes.set(numberOfBytes);
  udf_set_desc_tag(d.tag, serial, UDF_TAG_SBD, sizeof d, location, udfRevision);
}

void udf_set_vat(udf_vat& h, unsigned short implementationUseLength, const std::wstring& logicalVolumeIdentifier,
                 unsigned previousVatIcbLocation, unsigned numberOfFiles, unsigned numberOfDirectories,
                 unsigned short minReadRevision, unsigned short minWriteRevision, unsigned short maxWriteRevision) {
  std::memset(&h, 0, sizeof h);
  // The header length includes the implementation use that the caller puts behind these 152 bytes,
  // so it is also the offset of the first VAT entry. It is a 16-bit field: implementationUseLength
  // must not exceed 65383.
  h.length_of_header.set(static_cast<uint16_t>(sizeof h + implementationUseLength));
  h.length_of_implementation_use.set(implementationUseLength);
  udf_set_dstring(h.logical_volume_identifier, sizeof h.logical_volume_identifier, logicalVolumeIdentifier);
  h.previous_vat_icb_location.set(previousVatIcbLocation);
  h.number_of_files.set(numberOfFiles);
  h.number_of_directories.set(numberOfDirectories);
  h.minimum_udf_read_revision.set(minReadRevision);
  h.minimum_udf_write_revision.set(minWriteRevision);
  h.maximum_udf_write_revision.set(maxWriteRevision);
}

unsigned udf_set_vat_icb(udf_file_entry& e, bool embedded, const udf_timestamp& time, unsigned long long uniqueId,
                         unsigned long long informationLength, const unsigned char* data, unsigned dataLength,
                         unsigned location, unsigned short udfRevision) {
  zero(&e, sizeof e.tag, UDF_FILE_ENTRY_SIZE);
  const unsigned short flags = embedded ? UDF_ICBFLAG_IN_ICB : UDF_ICBFLAG_SHORT_AD;
  set_icb_tag(e.icb_tag, UDF_FILETYPE_VAT, flags);
  // All ones in the user and group IDs mean that no owner is specified.
  e.uid.set(0xFFFFFFFFu);
  e.gid.set(0xFFFFFFFFu);
  // Each class has five permission bits and reads with the third of them: bit 2 for others, bit 7
  // for the group, bit 12 for the owner.
  e.permissions.set(0x1084);  // read for owner, group and others
  e.information_length.set(informationLength);
  e.logical_blocks_recorded.set(blocks_recorded(flags, informationLength));
  e.access_time.set(time);
  e.modification_time.set(time);
  e.attribute_time.set(time);
  e.checkpoint.set(1);
  set_implementation_id(e.implementation_identifier);
  e.unique_id.set(uniqueId);
  // At most 2048 - 176 = 1872 bytes fit, so a larger VAT must use the form with descriptors.
  // informationLength is the size of the VAT itself, while dataLength counts the bytes stored
  // here, which in that form are the descriptors.
  const unsigned lad = std::min<unsigned>(dataLength, UDF_FILE_ENTRY_SIZE - sizeof e);
  if (data && lad) std::memcpy(bytes(&e) + sizeof e, data, lad);
  e.length_of_allocation_descriptors.set(lad);
  const unsigned length = sizeof e + lad;
  udf_set_desc_tag(e.tag, 0, UDF_TAG_FE, static_cast<unsigned short>(length), location, udfRevision);
  return length;
}

unsigned udf_set_extent_sequence(unsigned char* buffer, unsigned bufferLength, unsigned adType,
                                 const ODFS::CMyArray<Extent>& extents, unsigned short) {
  // Indexed by adType, whose values match the low bits of the ICB flags (0 short, 1 long, 2
  // extended).
  static const unsigned kSize[] = {sizeof(udf_short_ad), sizeof(udf_long_ad), sizeof(udf_ext_ad)};
  if (!buffer || adType > 2) return 0;
  const unsigned size = kSize[adType];
  unsigned written = 0;
  // Stops before a descriptor that would not fit whole: with 16-byte long descriptors, a 40-byte
  // buffer takes two and 32 is returned. A result below the extent count times the size means
  // extents were left over. Bytes behind the last descriptor are not touched.
  for (uint32_t i = 0; i < extents.GetSize() && written + size <= bufferLength; ++i, written += size) {
    unsigned char* const at = buffer + written;
    if (adType == 0)
      udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(at), extents[i], ALLOCATE_TYPE_RECORDED);
    else if (adType == 1)
      udf_set_long_ad(*reinterpret_cast<udf_long_ad*>(at), extents[i], 0, ALLOCATE_TYPE_RECORDED);
    else
      udf_set_ext_ad(*reinterpret_cast<udf_ext_ad*>(at), extents[i], ALLOCATE_TYPE_RECORDED);
  }
  return written;
}
