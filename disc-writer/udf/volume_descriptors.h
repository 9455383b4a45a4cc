// Builders of the volume-structure descriptors (ECMA-167 parts 3 and 4 as UDF 2.2 profiles
// them): the descriptors of a volume descriptor sequence, the partition maps, the logical volume
// integrity descriptor and the sparing table. Each fills the caller's buffer (every byte of the
// descriptor; bytes without a value zero) and ends by tagging it with udf_set_desc_tag, ready to
// be written at the tag location given. Identifiers given as wide strings are 16-bit d-strings.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/udf/udf_descriptor.h"

#pragma pack(push, 1)
struct udf_primary_volume_descriptor {
  udf_descriptor_tag tag;
  udf_le32 volume_descriptor_sequence_number;
  udf_le32 primary_volume_descriptor_number;
  uint8_t volume_identifier[32];
  udf_le16 volume_sequence_number;
  udf_le16 maximum_volume_sequence_number;
  udf_le16 interchange_level;
  udf_le16 maximum_interchange_level;
  udf_le32 character_set_list;
  udf_le32 maximum_character_set_list;
  uint8_t volume_set_identifier[128];
  udf_charspec descriptor_character_set;
  udf_charspec explanatory_character_set;
  udf_extent_ad volume_abstract;
  udf_extent_ad volume_copyright_notice;
  udf_entity_id application_identifier;
  udf_timestamp_field recording_date_and_time;
  udf_entity_id implementation_identifier;
  uint8_t implementation_use[64];
  udf_le32 predecessor_volume_descriptor_sequence_location;
  udf_le16 flags;
  uint8_t reserved[22];
};

// The anchor volume descriptor pointer (written by its writers with udf_set_desc_tag, length
// 512): where the main and the reserve volume descriptor sequences lie.
struct udf_anchor_volume_descriptor_pointer {
  udf_descriptor_tag tag;
  udf_extent_ad main_volume_descriptor_sequence_extent;
  udf_extent_ad reserve_volume_descriptor_sequence_extent;
  uint8_t reserved[480];
};

struct udf_implementation_use_volume_descriptor {
  udf_descriptor_tag tag;
  udf_le32 volume_descriptor_sequence_number;
  udf_entity_id implementation_identifier;  // "*UDF LV Info"
  udf_charspec lvi_charset;
  uint8_t logical_volume_identifier[128];
  uint8_t lv_info1[36];
  uint8_t lv_info2[36];
  uint8_t lv_info3[36];
  udf_entity_id lv_implementation_identifier;
  uint8_t implementation_use[128];
};

// The partition header of the partition contents use (ECMA-167 4/14.3).
struct udf_partition_header {
  udf_short_ad unallocated_space_table;
  udf_short_ad unallocated_space_bitmap;
  udf_short_ad partition_integrity_table;
  udf_short_ad freed_space_table;
  udf_short_ad freed_space_bitmap;
  uint8_t reserved[88];
};

struct udf_partition_descriptor {
  udf_descriptor_tag tag;
  udf_le32 volume_descriptor_sequence_number;
  udf_le16 partition_flags;
  udf_le16 partition_number;
  udf_entity_id partition_contents;  // "+NSR02" / "+NSR03"
  udf_partition_header partition_header;
  udf_le32 access_type;
  udf_le32 partition_starting_location;
  udf_le32 partition_length;
  udf_entity_id implementation_identifier;
  uint8_t implementation_use[128];
  uint8_t reserved[156];
};

// The fixed part of a logical volume descriptor; the partition maps follow at offset 440.
struct udf_logical_volume_descriptor {
  udf_descriptor_tag tag;
  udf_le32 volume_descriptor_sequence_number;
  udf_charspec descriptor_character_set;
  uint8_t logical_volume_identifier[128];
  udf_le32 logical_block_size;
  udf_entity_id domain_identifier;
  udf_long_ad logical_volume_contents_use;  // the file set descriptor
  udf_le32 map_table_length;
  udf_le32 number_of_partition_maps;
  udf_entity_id implementation_identifier;
  uint8_t implementation_use[128];
  udf_extent_ad integrity_sequence_extent;
};

struct udf_type1_partition_map {
  uint8_t partition_map_type;  // 1
  uint8_t partition_map_length;  // 6
  udf_le16 volume_sequence_number;
  udf_le16 partition_number;
};

struct udf_type2_partition_map {
  uint8_t partition_map_type;    // 2
  uint8_t partition_map_length;  // 64
  uint8_t reserved[2];
  udf_entity_id partition_type_identifier;  // "*UDF Virtual Partition"
  udf_le16 volume_sequence_number;
  udf_le16 partition_number;
  uint8_t reserved2[24];
};

struct udf_sparable_partition_map {
  uint8_t partition_map_type;
  uint8_t partition_map_length;
  uint8_t reserved[2];
  udf_entity_id partition_type_identifier;  // "*UDF Sparable Partition"
  udf_le16 volume_sequence_number;
  udf_le16 partition_number;
  udf_le16 packet_length;  // blocks
  uint8_t number_of_sparing_tables;
  uint8_t reserved2;
  udf_le32 size_of_each_sparing_table;  // bytes
  udf_le32 locations_of_sparing_tables[4];
};

struct udf_metadata_partition_map {
  uint8_t partition_map_type;
  uint8_t partition_map_length;
  uint8_t reserved[2];
  udf_entity_id partition_type_identifier;  // "*UDF Metadata Partition"
  udf_le16 volume_sequence_number;
  udf_le16 partition_number;
  udf_le32 metadata_file_location;
  udf_le32 metadata_mirror_file_location;
  udf_le32 metadata_bitmap_file_location;
  udf_le32 allocation_unit_size;
  udf_le16 alignment_unit_size;
  uint8_t flags;  // bit 0: the mirror holds its own copy
  uint8_t reserved2[5];
};

// The unallocated space descriptor without allocation descriptors.
struct udf_unallocated_space_descriptor {
  udf_descriptor_tag tag;
  udf_le32 volume_descriptor_sequence_number;
  udf_le32 number_of_allocation_descriptors;
};

// The fixed part of a logical volume integrity descriptor; the free space table, the size table
// (n entries each) and the 46-byte implementation use follow at offset 80.
struct udf_logical_volume_integrity_descriptor {
  udf_descriptor_tag tag;
  udf_timestamp_field recording_date_and_time;
  udf_le32 integrity_type;  // 0 open, 1 close
  udf_extent_ad next_integrity_extent;
  udf_le64 unique_id;  // of the logical volume header descriptor (contents use)
  uint8_t contents_use_reserved[24];
  udf_le32 number_of_partitions;
  udf_le32 length_of_implementation_use;
};

// The fixed part of a sparing table; the map entries follow at offset 56.
struct udf_sparing_table {
  udf_descriptor_tag tag;
  udf_entity_id sparing_identifier;  // "*UDF Sparing Table"
  udf_le16 reallocation_table_length;
  udf_le16 reserved;
  udf_le32 sequence_number;
};
#pragma pack(pop)
static_assert(sizeof(udf_primary_volume_descriptor) == 512, "primary volume descriptor");
static_assert(sizeof(udf_anchor_volume_descriptor_pointer) == 512, "anchor volume descriptor pointer");
static_assert(sizeof(udf_implementation_use_volume_descriptor) == 512, "implementation use volume descriptor");
static_assert(sizeof(udf_partition_header) == 128, "partition header");
static_assert(sizeof(udf_partition_descriptor) == 512, "partition descriptor");
static_assert(sizeof(udf_logical_volume_descriptor) == 440, "logical volume descriptor without its maps");
static_assert(sizeof(udf_type1_partition_map) == 6, "type 1 partition map");
static_assert(sizeof(udf_type2_partition_map) == 64 && sizeof(udf_sparable_partition_map) == 64 &&
                  sizeof(udf_metadata_partition_map) == 64,
              "type 2 partition maps");
static_assert(sizeof(udf_unallocated_space_descriptor) == 24, "unallocated space descriptor");
static_assert(sizeof(udf_logical_volume_integrity_descriptor) == 80, "integrity descriptor without its tables");
static_assert(sizeof(udf_sparing_table) == 56, "sparing table without its entries");

// The Implementation Use of a logical volume integrity descriptor (UDF 2.2.6.4), at 80 + 8n.
#pragma pack(push, 1)
struct udf_lvid_implementation_use {
  udf_entity_id implementation_id;
  udf_le32 number_of_files;
  udf_le32 number_of_directories;
  udf_le16 minimum_udf_read_revision;
  udf_le16 minimum_udf_write_revision;
  udf_le16 maximum_udf_write_revision;
};
#pragma pack(pop)
static_assert(sizeof(udf_lvid_implementation_use) == 46, "integrity implementation use");

// The most partitions an integrity descriptor of one sector describes: 126 + 8n <= 2048.
constexpr unsigned UDF_LVID_MAX_PARTITIONS = 240;

// Primary volume descriptor, 512 bytes. The volume set identifier is the 8-bit d-string of the
// packed recording date in eight hexadecimal digits, eight zero bytes and up to 110 bytes of
// volumeSetText.
void udf_set_primary_volume_desc(udf_primary_volume_descriptor& descriptor, unsigned vdsNumber, unsigned short serial,
                                 const std::wstring& volumeIdentifier, const std::string& volumeSetText,
                                 const udf_timestamp& recordingTime, unsigned location, unsigned short udfRevision);
void udf_set_impl_use_volume_desc(udf_implementation_use_volume_descriptor& descriptor, unsigned vdsNumber,
                                  unsigned short serial, const std::wstring& logicalVolumeIdentifier,
                                  unsigned location, unsigned short udfRevision);
void udf_set_partition_desc(udf_partition_descriptor& descriptor, unsigned vdsNumber, unsigned short serial,
                            unsigned short partitionNumber, unsigned startingLocation, unsigned partitionLength,
                            ODFS_FILESYSTEM_ACCESS_TYPE accessType, const udf_short_ad& unallocatedSpaceTable,
                            const udf_short_ad& unallocatedSpaceBitmap, unsigned location, unsigned short udfRevision);
// The maps (mapTableLength bytes) must stand at offset 440 already, since the CRC covers them;
// the buffer holds 440 + mapTableLength bytes. Returns that length.
unsigned udf_set_logical_volume_desc(udf_logical_volume_descriptor& descriptor, unsigned vdsNumber,
                                     unsigned short serial, const std::wstring& logicalVolumeIdentifier,
                                     const Extent& fileSetDescriptorExtent, const RawExtent& integritySequenceExtent,
                                     unsigned char domainFlags, unsigned mapTableLength, unsigned numberOfPartitionMaps,
                                     unsigned location, unsigned short udfRevision);
void udf_set_type1_partition_map(udf_type1_partition_map& map, unsigned short partitionNumber);
void udf_set_virtual_partition_map(udf_type2_partition_map& map, unsigned short partitionNumber,
                                   unsigned short udfRevision);
// Records the first four of the table locations (sectors) and their number.
void udf_set_sparable_partition_map(udf_sparable_partition_map& map, unsigned short partitionNumber,
                                    unsigned sizeOfEachTable, const ODFS::CMyArray<unsigned int>& tableLocations,
                                    unsigned short packetLength, unsigned short udfRevision);
void udf_set_metadata_partition_map(udf_metadata_partition_map& map, unsigned short partitionNumber,
                                    unsigned metadataFileLocation, unsigned mirrorFileLocation,
                                    unsigned bitmapFileLocation, unsigned allocationUnitSize,
                                    unsigned short alignmentUnitSize, unsigned char flags, unsigned short udfRevision);
void udf_set_unallocated_space_desc(udf_unallocated_space_descriptor& descriptor, unsigned vdsNumber,
                                    unsigned short serial, unsigned location, unsigned short udfRevision);
// 126 + 8 x partitionCount bytes (partitionCount is cut to UDF_LVID_MAX_PARTITIONS); the two
// tables hold partitionCount entries each. Minimum read revision 0x0250 for a 2.60 volume, else
// the revision; minimum and maximum write revision the revision.
void udf_set_logical_volume_int_desc(udf_logical_volume_integrity_descriptor& descriptor, unsigned short serial,
                                     unsigned integrityType, const udf_timestamp& recordingTime,
                                     unsigned long long nextUniqueId, unsigned partitionCount,
                                     const unsigned* freeSpaceTable, const unsigned* sizeTable, unsigned numberOfFiles,
                                     unsigned numberOfDirectories, unsigned location, unsigned short udfRevision);
// The map entries (8 bytes each) must stand at offset 56 already; returns 56 + 8 x entries.
unsigned udf_set_sparing_table(udf_sparing_table& table, unsigned short serial, unsigned short reallocationTableLength,
                               unsigned sequenceNumber, unsigned location, unsigned short udfRevision);
