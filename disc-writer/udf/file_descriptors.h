// Builders of the descriptors that live inside a partition (ECMA-167 part 4 as UDF 2.3 profiles
// them): the file set descriptor, file entries and extended file entries with their
// extended-attribute space, file identifier descriptors, the space bitmap descriptor, the VAT
// header and the VAT's file entry, and a writer of allocation-descriptor sequences. Each fills
// the caller's buffer and ends with udf_set_desc_tag; tag locations are blocks of the partition.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/udf/udf_descriptor.h"

// File types of the ICB tag.
enum UDF_FILETYPE : uint8_t {
  UDF_FILETYPE_UNSPECIFIED = 0,
  UDF_FILETYPE_DIRECTORY = 4,
  UDF_FILETYPE_FILE = 5,
  UDF_FILETYPE_EXTENDED_ATTRIBUTES = 8,
  UDF_FILETYPE_SYMLINK = 12,
  UDF_FILETYPE_STREAM_DIRECTORY = 13,
  UDF_FILETYPE_VAT = 248,
  UDF_FILETYPE_REALTIME = 249,
  UDF_FILETYPE_METADATA = 250,
  UDF_FILETYPE_METADATA_MIRROR = 251,
  UDF_FILETYPE_METADATA_BITMAP = 252,
};

// ICB tag flags: bits 0-2 the allocation-descriptor form; bit 13 a named stream.
constexpr unsigned short UDF_ICBFLAG_SHORT_AD = 0;
constexpr unsigned short UDF_ICBFLAG_LONG_AD = 1;
constexpr unsigned short UDF_ICBFLAG_EXT_AD = 2;
constexpr unsigned short UDF_ICBFLAG_IN_ICB = 3;
constexpr unsigned short UDF_ICBFLAG_STREAM = 0x2000;

// File characteristics of a file identifier descriptor.
constexpr unsigned char UDF_FID_HIDDEN = 0x01;
constexpr unsigned char UDF_FID_DIRECTORY = 0x02;
constexpr unsigned char UDF_FID_DELETED = 0x04;
constexpr unsigned char UDF_FID_PARENT = 0x08;
constexpr unsigned char UDF_FID_METADATA = 0x10;

#pragma pack(push, 1)
struct udf_file_set_descriptor {
  udf_descriptor_tag tag;
  udf_timestamp_field recording_date_and_time;
  udf_le16 interchange_level;
  udf_le16 maximum_interchange_level;
  udf_le32 character_set_list;
  udf_le32 maximum_character_set_list;
  udf_le32 file_set_number;
  udf_le32 file_set_descriptor_number;
  udf_charspec logical_volume_identifier_character_set;
  uint8_t logical_volume_identifier[128];
  udf_charspec file_set_character_set;
  uint8_t file_set_identifier[32];
  uint8_t copyright_file_identifier[32];
  uint8_t abstract_file_identifier[32];
  udf_long_ad root_directory_icb;
  udf_entity_id domain_identifier;
  udf_long_ad next_extent;
  udf_long_ad system_stream_directory_icb;
  uint8_t reserved[32];
};

// ECMA-167 4/14.6 ICB tag.
struct udf_icb_tag {
  udf_le32 prior_recorded_number_of_direct_entries;
  udf_le16 strategy_type;
  uint8_t strategy_parameter[2];
  udf_le16 maximum_number_of_entries;
  uint8_t reserved;
  uint8_t file_type;
  udf_le32 parent_icb_block;
  udf_le16 parent_icb_partition;
  udf_le16 flags;
};

// The fixed part of a file entry; extended attributes and allocation data follow at 176.
struct udf_file_entry {
  udf_descriptor_tag tag;
  udf_icb_tag icb_tag;
  udf_le32 uid;
  udf_le32 gid;
  udf_le32 permissions;
  udf_le16 file_link_count;
  uint8_t record_format;
  uint8_t record_display_attributes;
  udf_le32 record_length;
  udf_le64 information_length;
  udf_le64 logical_blocks_recorded;
  udf_timestamp_field access_time;
  udf_timestamp_field modification_time;
  udf_timestamp_field attribute_time;
  udf_le32 checkpoint;
  udf_long_ad extended_attribute_icb;
  udf_entity_id implementation_identifier;
  udf_le64 unique_id;
  udf_le32 length_of_extended_attributes;
  udf_le32 length_of_allocation_descriptors;
};

// The fixed part of an extended file entry; extended attributes and allocation data at 216.
struct udf_extended_file_entry {
  udf_descriptor_tag tag;
  udf_icb_tag icb_tag;
  udf_le32 uid;
  udf_le32 gid;
  udf_le32 permissions;
  udf_le16 file_link_count;
  uint8_t record_format;
  uint8_t record_display_attributes;
  udf_le32 record_length;
  udf_le64 information_length;
  udf_le64 object_size;
  udf_le64 logical_blocks_recorded;
  udf_timestamp_field access_time;
  udf_timestamp_field modification_time;
  udf_timestamp_field creation_time;
  udf_timestamp_field attribute_time;
  udf_le32 checkpoint;
  udf_le32 reserved;
  udf_long_ad extended_attribute_icb;
  udf_long_ad stream_directory_icb;
  udf_entity_id implementation_identifier;
  udf_le64 unique_id;
  udf_le32 length_of_extended_attributes;
  udf_le32 length_of_allocation_descriptors;
};

// At the start of the extended-attribute space; both locations count from that start.
struct udf_ex_attr_header_descriptor {
  udf_descriptor_tag tag;
  udf_le32 implementation_attributes_location;
  udf_le32 application_attributes_location;
};

// The head of an implementation-use extended attribute (ECMA-167 4/14.10.8) with the header
// checksum UDF puts first in its implementation use.
struct udf_ex_attr_iu_header {
  udf_le32 attribute_type;  // 2048
  uint8_t attribute_subtype;
  uint8_t reserved[3];
  udf_le32 attribute_length;
  udf_le32 implementation_use_length;
  udf_entity_id implementation_identifier;
  udf_le16 header_checksum;  // 16-bit sum of bytes 0-47
};

// ECMA-167 4/14.10.5 with the creation time only.
struct udf_ex_attr_file_times {
  udf_le32 attribute_type;  // 5
  uint8_t attribute_subtype;
  uint8_t reserved[3];
  udf_le32 attribute_length;
  udf_le32 data_length;
  udf_le32 file_time_existence;
  udf_timestamp_field creation_time;
};

// The fixed part of a file identifier descriptor; implementation use and the identifier follow.
struct udf_file_id_descriptor {
  udf_descriptor_tag tag;
  udf_le16 file_version_number;
  uint8_t file_characteristics;
  uint8_t length_of_file_identifier;
  udf_long_ad icb;
  udf_le16 length_of_implementation_use;
};

// The header of a space bitmap; the bitmap follows at 24, outside the CRC.
struct udf_space_bitmap_descriptor {
  udf_descriptor_tag tag;
  udf_le32 number_of_bits;
  udf_le32 number_of_bytes;
};

// The UDF 2.00 VAT header at the start of the VAT file (no tag).
struct udf_vat {
  udf_le16 length_of_header;
  udf_le16 length_of_implementation_use;
  uint8_t logical_volume_identifier[128];
  udf_le32 previous_vat_icb_location;
  udf_le32 number_of_files;
  udf_le32 number_of_directories;
  udf_le16 minimum_udf_read_revision;
  udf_le16 minimum_udf_write_revision;
  udf_le16 maximum_udf_write_revision;
  udf_le16 reserved;
};
#pragma pack(pop)
static_assert(sizeof(udf_file_set_descriptor) == 512, "file set descriptor");
static_assert(sizeof(udf_icb_tag) == 20, "ICB tag");
static_assert(sizeof(udf_file_entry) == 176, "file entry without its variable part");
static_assert(sizeof(udf_extended_file_entry) == 216, "extended file entry without its variable part");
static_assert(sizeof(udf_ex_attr_header_descriptor) == 24, "extended attribute header descriptor");
static_assert(sizeof(udf_ex_attr_iu_header) == 50, "implementation-use attribute head");
static_assert(sizeof(udf_ex_attr_file_times) == 32, "file times attribute");
static_assert(sizeof(udf_file_id_descriptor) == 38, "file identifier descriptor without its variable part");
static_assert(sizeof(udf_space_bitmap_descriptor) == 24, "space bitmap descriptor header");
static_assert(sizeof(udf_vat) == 152, "VAT header");

// The longest names a file identifier holds (its length byte counts the compression identifier).
constexpr unsigned UDF_FID_MAX_8BIT_NAME = 254;
constexpr unsigned UDF_FID_MAX_16BIT_NAME = 127;
// Bytes of a file entry block.
constexpr unsigned UDF_FILE_ENTRY_SIZE = 2048;

// 512 bytes. Below revision 0x0200 bytes 448-479 keep what the buffer holds. A system stream
// directory ICB at 0xFFFFFFFF is written as 16 zero bytes.
void udf_set_file_set_desc(udf_file_set_descriptor& descriptor, unsigned short serial,
                           const std::wstring& logicalVolumeIdentifier, const std::wstring& fileSetIdentifier,
                           const udf_timestamp& recordingTime, const Extent& rootDirectoryIcb,
                           const Extent& systemStreamDirectoryIcb, unsigned char domainFlags, unsigned location,
                           unsigned short udfRevision);
// The 50-byte head of an implementation-use attribute (identifier text of at most 22 bytes).
void udf_set_ex_attr_iu_header(udf_ex_attr_iu_header& header, unsigned attributeLength,
                               unsigned implementationUseLength, const std::string& identifier,
                               unsigned short udfRevision);
// Fills the 2048-byte block of a file entry and returns the descriptor's length. The
// extended-attribute space (header, file times, "*UDF FreeEASpace", then the caller's
// extraEALength bytes) is written unless the file type is 8, 13, 250, 251 or 252 or icbFlags has
// bit 13; extra attributes and allocation data are cut to what the block holds.
unsigned udf_set_file_entry(udf_file_entry& entry, unsigned short serial, UDF_FILETYPE fileType,
                            unsigned short icbFlags, unsigned uid, unsigned gid, unsigned permissions,
                            unsigned short linkCount, unsigned long long informationLength,
                            const udf_timestamp& creationTime, const udf_timestamp& modificationTime,
                            const udf_timestamp& accessTime, const udf_timestamp& attributeTime,
                            unsigned long long uniqueId, unsigned extraEALength, const unsigned char* extraEA,
                            const unsigned char* allocationData, unsigned allocationLength, unsigned location,
                            unsigned short udfRevision);
// The extended form: the same rules, no file times attribute (the creation time has a field).
// Bytes 132-135 and the stream directory ICB keep what the block holds.
unsigned udf_set_ex_file_entry(udf_extended_file_entry& entry, unsigned short serial, UDF_FILETYPE fileType,
                               unsigned short icbFlags, unsigned uid, unsigned gid, unsigned permissions,
                               unsigned short linkCount, unsigned long long informationLength,
                               unsigned long long objectSize, const udf_timestamp& creationTime,
                               const udf_timestamp& modificationTime, const udf_timestamp& accessTime,
                               const udf_timestamp& attributeTime, unsigned long long uniqueId, unsigned extraEALength,
                               const unsigned char* extraEA, const unsigned char* allocationData,
                               unsigned allocationLength, unsigned location, unsigned short udfRevision);
// A file identifier descriptor in the 8-bit form (at most 254 bytes of name) or the 16-bit form
// (at most 127 characters), compression identifier 254 / 255 when characteristics has the
// deleted bit; returns its length, a multiple of 4. The buffer holds 38 + L_IU + 256 bytes.
unsigned udf_set_file_id_desc(udf_file_id_descriptor& descriptor, unsigned short serial, const std::string& name,
                              unsigned char characteristics, const Extent& icb, unsigned uniqueId,
                              unsigned short implementationUseLength, unsigned location, unsigned short udfRevision);
unsigned udf_set_file_id_desc(udf_file_id_descriptor& descriptor, unsigned short serial, const std::wstring& name,
                              unsigned char characteristics, const Extent& icb, unsigned uniqueId,
                              unsigned short implementationUseLength, unsigned location, unsigned short udfRevision);
// The 24-byte header; the CRC covers the two counts only.
void udf_set_space_bitmap_desc(udf_space_bitmap_descriptor& descriptor, unsigned short serial, unsigned numberOfBits,
                               unsigned numberOfBytes, unsigned location, unsigned short udfRevision);
void udf_set_vat(udf_vat& header, unsigned short implementationUseLength, const std::wstring& logicalVolumeIdentifier,
                 unsigned previousVatIcbLocation, unsigned numberOfFiles, unsigned numberOfDirectories,
                 unsigned short minReadRevision, unsigned short minWriteRevision, unsigned short maxWriteRevision);
// The VAT's file entry (type 248, serial 0) in a 2048-byte block, the VAT embedded when
// `embedded`, else described by the short allocation descriptors in data; returns 176 + dataLength.
unsigned udf_set_vat_icb(udf_file_entry& entry, bool embedded, const udf_timestamp& time, unsigned long long uniqueId,
                         unsigned long long informationLength, const unsigned char* data, unsigned dataLength,
                         unsigned location, unsigned short udfRevision);
// As many whole short (adType 0), long (1) or extended (2) descriptors of the extents as fit;
// the bytes written (0 for adType 3 and up).
unsigned udf_set_extent_sequence(unsigned char* buffer, unsigned bufferLength, unsigned adType,
                                 const ODFS::CMyArray<Extent>& extents, unsigned short ignored);
