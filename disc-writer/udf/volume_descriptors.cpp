/*
 * Fills volume descriptors, partition maps and the sparing table in memory the caller provides.
 * Descriptor builders share a sequence: the body is zeroed, the fields are set, and the tag is
 * written last because its CRC covers the finished body. Partition maps carry no tag; they are
 * built first, behind the fixed part of the logical volume descriptor, and are then covered by its
 * tag. Where data of variable length follows a fixed part, the builder either expects it in place
 * already or, for the integrity descriptor, writes it itself.
 */
#include "disc-writer/udf/volume_descriptors.h"

#include <algorithm>
#include <cstring>

namespace {

unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }

// Zeroes the body of a descriptor (everything behind its tag).
template <class T>
void clear_body(T& descriptor, size_t length = sizeof(T)) {
  // The tag is skipped because udf_set_desc_tag fills it at the end. With the default length only
  // the fixed structure is zeroed, which spares maps or table entries already standing behind it;
  // a builder that writes its own tail passes the full length.
  std::memset(bytes(&descriptor) + sizeof(udf_descriptor_tag), 0, length - sizeof(udf_descriptor_tag));
}

void set_implementation_id(udf_entity_id& id) { udf_set_entity_id(id, 0, UDF_IMPLEMENTATION_ID, 0); }

}  // namespace

void udf_set_primary_volume_desc(udf_primary_volume_descriptor& d, unsigned vdsNumber, unsigned short serial,
                                 const std::wstring& volumeIdentifier, const std::string& volumeSetText,
                                 const udf_timestamp& recordingTime, unsigned location, unsigned short udfRevision) {
  clear_body(d);
  d.volume_descriptor_sequence_number.set(vdsNumber);
  d.primary_volume_descriptor_number.set(0);
  udf_set_dstring(d.volume_identifier, sizeof d.volume_identifier, volumeIdentifier);
  d.volume_sequence_number.set(1);
  d.maximum_volume_sequence_number.set(1);
  d.interchange_level.set(2);
  d.maximum_interchange_level.set(2);
  d.character_set_list.set(1);
  d.maximum_character_set_list.set(1);
  // Compression identifier 8 and the packed date in eight hexadecimal digits, eight zero
  // bytes, then the text: the unique prefix UDF asks of a volume set identifier.
  char* const vsi = reinterpret_cast<char*>(d.volume_set_identifier);
  // Writes 1 + 8 = 9 characters; the terminator lands on byte 9, which is zero anyway. Bytes 9 to
  // 16 stay zero from clear_body, so the text starts at 17.
  safe_sprintf(vsi, sizeof d.volume_set_identifier, "%c%08X", 8, udfts_to_timeval(recordingTime));
  // The field has 128 bytes: 17 of prefix, 1 for the length at the end, which leaves 110. Longer
  // text is cut there without an error.
  const size_t n = std::min<size_t>(volumeSetText.size(), 110);
  std::memcpy(d.volume_set_identifier + 17, volumeSetText.data(), n);
  // The last byte of a d-string holds the count of used bytes, the compression identifier
  // included: 20 bytes of text give 37, empty text 17, and the longest 127.
  d.volume_set_identifier[127] = static_cast<uint8_t>(n + 17);
  udf_set_cs0_charspec(d.descriptor_character_set);
  udf_set_cs0_charspec(d.explanatory_character_set);
  d.recording_date_and_time.set(recordingTime);
  set_implementation_id(d.implementation_identifier);
  // Must stay the last step: a field changed after it would no longer match the CRC in the tag.
  udf_set_desc_tag(d.tag, serial, UDF_TAG_PVD, sizeof d, location, udfRevision);
}

// Carries two identifiers: the first names the kind of descriptor together with the UDF revision,
// the second the implementation that wrote it.
void udf_set_impl_use_volume_desc(udf_implementation_use_volume_descriptor& d, unsigned vdsNumber,
                                  unsigned short serial, const std::wstring& logicalVolumeIdentifier,
                                  unsigned location, unsigned short udfRevision) {
  clear_body(d);
  d.volume_descriptor_sequence_number.set(vdsNumber);
  udf_set_entity_id(d.implementation_identifier, 0, "*UDF LV Info", udfRevision);
  udf_set_cs0_charspec(d.lvi_charset);
  // Field size and encoding are the same as in udf_set_logical_volume_desc, so the same name gives
  // the same bytes in both descriptors.
  udf_set_dstring(d.logical_volume_identifier, sizeof d.logical_volume_identifier, logicalVolumeIdentifier);
  set_implementation_id(d.lv_implementation_identifier);
  udf_set_desc_tag(d.tag, serial, UDF_TAG_IUVD, sizeof d, location, udfRevision);
}

void udf_set_partition_desc(udf_partition_descriptor& d, unsigned vdsNumber, unsigned short serial,
                            unsigned short partitionNumber, unsigned startingLocation, unsigned partitionLength,
                            ODFS_FILESYSTEM_ACCESS_TYPE accessType, const udf_short_ad& unallocatedSpaceTable,
                            const udf_short_ad& unallocatedSpaceBitmap, unsigned location, unsigned short udfRevision) {
  clear_body(d);
  d.volume_descriptor_sequence_number.set(vdsNumber);
  // Bit 0 marks the space of the partition as allocated.
  d.partition_flags.set(1);
  d.partition_number.set(partitionNumber);
  // The identifier depends on the ECMA-167 edition behind the UDF revision, so it has to follow
  // udfRevision and not be fixed.
  udf_set_entity_id(d.partition_contents, 0, udf_is_3rd_edition(udfRevision) ? "+NSR03" : "+NSR02", 0);
  // Both are copied as given. The integrity and freed space entries of the header stay zero, which
  // means that the partition has none.
  d.partition_header.unallocated_space_table = unallocatedSpaceTable;
  d.partition_header.unallocated_space_bitmap = unallocatedSpaceBitmap;
  d.access_type.set(accessType);
  d.partition_starting_location.set(startingLocation);
  d.partition_length.set(partitionLength);
  set_implementation_id(d.implementation_identifier);
  udf_set_desc_tag(d.tag, serial, UDF_TAG_PD, sizeof d, location, udfRevision);
}

// The caller builds the maps first, then calls this. mapTableLength and numberOfPartitionMaps are
// recorded as passed and not compared with the maps, so both must describe what really stands
// there.
unsigned udf_set_logical_volume_desc(udf_logical_volume_descriptor& d, unsigned vdsNumber, unsigned short serial,
                                     const std::wstring& logicalVolumeIdentifier,
                                     const Extent& fileSetDescriptorExtent, const RawExtent& integritySequenceExtent,
                                     unsigned char domainFlags, unsigned mapTableLength, unsigned numberOfPartitionMaps,
                                     unsigned location, unsigned short udfRevision) {
  // Clears the 440 bytes of the fixed part only; clearing more would wipe the maps.
  clear_body(d);
  d.volume_descriptor_sequence_number.set(vdsNumber);
  udf_set_cs0_charspec(d.descriptor_character_set);
  udf_set_dstring(d.logical_volume_identifier, sizeof d.logical_volume_identifier, logicalVolumeIdentifier);
  d.logical_block_size.set(2048);
  udf_set_domain_id(d.domain_identifier, udfRevision, domainFlags);
  udf_set_long_ad(d.logical_volume_contents_use, fileSetDescriptorExtent, 0, ALLOCATE_TYPE_RECORDED);
  d.map_table_length.set(mapTableLength);
  d.number_of_partition_maps.set(numberOfPartitionMaps);
  set_implementation_id(d.implementation_identifier);
  d.integrity_sequence_extent.extent_length.set(integritySequenceExtent.m_uLength);
  d.integrity_sequence_extent.extent_location.set(integritySequenceExtent.m_uLocation);
  // A type 1 map of 6 bytes and a metadata map of 64 make a table of 70 and a length of 510. The
  // tag takes the length as 16 bits, so the sum must stay below 65536.
  const unsigned length = sizeof d + mapTableLength;
  udf_set_desc_tag(d.tag, serial, UDF_TAG_LVD, static_cast<unsigned short>(length), location, udfRevision);
  return length;
}

// The four fields fill all 6 bytes of the map, so nothing needs zeroing first.
void udf_set_type1_partition_map(udf_type1_partition_map& map, unsigned short partitionNumber) {
  map.partition_map_type = 1;
  map.partition_map_length = sizeof map;
  map.volume_sequence_number.set(1);
  map.partition_number.set(partitionNumber);
}

namespace {

// The common head of the 64-byte type 2 maps.
template <class Map>
void set_type2_head(Map& map, const char* identifier, unsigned short partitionNumber, unsigned short udfRevision) {
  // The length byte below is a fixed 64, so a map structure of another size must not compile.
  static_assert(sizeof(Map) == 64, "a type 2 map is 64 bytes");
  // Wipes the whole map, so this head has to be set before the fields of a particular map type;
  // the reserved bytes and unused slots then stay zero.
  std::memset(&map, 0, sizeof map);
  map.partition_map_type = 2;
  map.partition_map_length = 64;
  udf_set_entity_id(map.partition_type_identifier, 0, identifier, udfRevision);
  map.volume_sequence_number.set(1);
  map.partition_number.set(partitionNumber);
}

}  // namespace

void udf_set_virtual_partition_map(udf_type2_partition_map& map, unsigned short partitionNumber,
                                   unsigned short udfRevision) {
  // The common head is the complete map here; the 24 bytes behind it are reserved.
  set_type2_head(map, "*UDF Virtual Partition", partitionNumber, udfRevision);
}

void udf_set_sparable_partition_map(udf_sparable_partition_map& map, unsigned short partitionNumber,
                                    unsigned sizeOfEachTable, const ODFS::CMyArray<unsigned int>& tableLocations,
                                    unsigned short packetLength, unsigned short udfRevision) {
  set_type2_head(map, "*UDF Sparable Partition", partitionNumber, udfRevision);
  map.packet_length.set(packetLength);
  // The map has four slots. Six locations record the first four and a count of 4; two record a
  // count of 2 and leave the last slots zero.
  const unsigned count = std::min<unsigned>(tableLocations.GetSize(), 4);
  map.number_of_sparing_tables = static_cast<uint8_t>(count);
  map.size_of_each_sparing_table.set(sizeOfEachTable);
  for (unsigned i = 0; i < count; ++i) map.locations_of_sparing_tables[i].set(tableLocations[i]);
}

void udf_set_metadata_partition_map(udf_metadata_partition_map& map, unsigned short partitionNumber,
                                    unsigned metadataFileLocation, unsigned mirrorFileLocation,
                                    unsigned bitmapFileLocation, unsigned allocationUnitSize,
                                    unsigned short alignmentUnitSize, unsigned char flags, unsigned short udfRevision) {
  // Comes first because it zeroes the map; called later it would erase the locations set below.
  set_type2_head(map, "*UDF Metadata Partition", partitionNumber, udfRevision);
  map.metadata_file_location.set(metadataFileLocation);
  map.metadata_mirror_file_location.set(mirrorFileLocation);
  map.metadata_bitmap_file_location.set(bitmapFileLocation);
  map.allocation_unit_size.set(allocationUnitSize);
  map.alignment_unit_size.set(alignmentUnitSize);
  map.flags = flags;
}

// Records an empty list of free extents, so the descriptor is just its 24-byte structure. Bytes
// behind that in the caller's sector are not touched.
void udf_set_unallocated_space_desc(udf_unallocated_space_descriptor& d, unsigned vdsNumber, unsigned short serial,
                                    unsigned location, unsigned short udfRevision) {
  clear_body(d);
  d.volume_descriptor_sequence_number.set(vdsNumber);
  d.number_of_allocation_descriptors.set(0);
  udf_set_desc_tag(d.tag, serial, UDF_TAG_USD, sizeof d, location, udfRevision);
}

// The buffer must hold the fixed part, both tables and the implementation use. For two partitions
// that is 80 + 16 + 46 = 142 bytes: free space at 80, sizes at 88, implementation use at 96.
void udf_set_logical_volume_int_desc(udf_logical_volume_integrity_descriptor& d, unsigned short serial,
                                     unsigned integrityType, const udf_timestamp& recordingTime,
                                     unsigned long long nextUniqueId, unsigned partitionCount,
                                     const unsigned* freeSpaceTable, const unsigned* sizeTable, unsigned numberOfFiles,
                                     unsigned numberOfDirectories, unsigned location, unsigned short udfRevision) {
  // At the limit of 240 the length is 126 + 1920 = 2046, which still fits a sector of 2048 bytes.
  // Entries beyond it are left out.
  const unsigned n = std::min(partitionCount, UDF_LVID_MAX_PARTITIONS);
  const unsigned length = sizeof d + 8 * n + sizeof(udf_lvid_implementation_use);
  // Covers the tail as well, since all of it is written below and nothing there comes from the
  // caller.
  clear_body(d, length);
  d.recording_date_and_time.set(recordingTime);
  d.integrity_type.set(integrityType);
  d.unique_id.set(nextUniqueId & 0xFFFFFFFFull);
  // Records the cut number, not the one passed: a reader computes from it where the size table and
  // the implementation use begin.
  d.number_of_partitions.set(n);
  d.length_of_implementation_use.set(sizeof(udf_lvid_implementation_use));
  unsigned char* const tables = bytes(&d) + sizeof d;
  for (unsigned i = 0; i < n; ++i) {
    // The tables follow one another and are not interleaved, so the sizes start 4 * n bytes on. A
    // null table is recorded as zeros.
    udf_put32(tables + 4 * i, freeSpaceTable ? freeSpaceTable[i] : 0);
    udf_put32(tables + 4 * n + 4 * i, sizeTable ? sizeTable[i] : 0);
  }
  auto* iu = reinterpret_cast<udf_lvid_implementation_use*>(tables + 8 * n);
  set_implementation_id(iu->implementation_id);
  iu->number_of_files.set(numberOfFiles);
  iu->number_of_directories.set(numberOfDirectories);
  iu->minimum_udf_read_revision.set(udfRevision == 0x0260 ? 0x0250 : udfRevision);
  iu->minimum_udf_write_revision.set(udfRevision);
  iu->maximum_udf_write_revision.set(udfRevision);
  udf_set_desc_tag(d.tag, serial, UDF_TAG_LVID, static_cast<unsigned short>(length), location, udfRevision);
}

// The caller places the entries first. Only the 56 bytes of the fixed part are cleared and filled
// here, and the tag then covers both.
unsigned udf_set_sparing_table(udf_sparing_table& t, unsigned short serial, unsigned short reallocationTableLength,
                               unsigned sequenceNumber, unsigned location, unsigned short udfRevision) {
  clear_body(t);
  udf_set_entity_id(t.sparing_identifier, 0, "*UDF Sparing Table", udfRevision);
  t.reallocation_table_length.set(reallocationTableLength);
  t.sequence_number.set(sequenceNumber);
  // 32 entries give 56 + 256 = 312. Up to 8184 entries, 65528 bytes, the length fits the 16 bits
  // passed to the tag.
  const unsigned length = sizeof t + 8u * reallocationTableLength;
  udf_set_desc_tag(t.tag, serial, UDF_TAG_SPARING_TABLE, static_cast<unsigned short>(length), location, udfRevision);
  return length;
}
