// The pieces every UDF descriptor is made of (ECMA-167 3rd edition as OSTA UDF profiles it):
// the 16-byte descriptor tag with its checksum and CRC and the check of a tag read back,
// d-strings in OSTA Compressed Unicode, entity identifiers, the CS0 character set, time stamps
// and the three allocation-descriptor forms. Stateless free functions over caller-owned memory,
// callable from any thread.
//
// On-disc numbers are little-endian; the structures below hold them as bytes (udf_le16 ...),
// read and written byte by byte, so a structure may lie at any address of a sector buffer and
// means the same on any host. Every structure has alignment 1 and its on-disc size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/udf/extent_types.h"

// A little-endian number of sizeof(T) bytes as it lies on the disc.
template <class T>
struct udf_le {
  uint8_t b[sizeof(T)];
  T get() const {
    T v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | b[i]);
    return v;
  }
  void set(T v) {
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  }
};
typedef udf_le<uint16_t> udf_le16;
typedef udf_le<uint32_t> udf_le32;
typedef udf_le<uint64_t> udf_le64;
static_assert(sizeof(udf_le16) == 2 && sizeof(udf_le32) == 4 && sizeof(udf_le64) == 8 && alignof(udf_le64) == 1,
              "on-disc numbers are bare bytes");

// The same for a number at a byte offset of a buffer.
inline uint16_t udf_get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t udf_get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t udf_get64(const unsigned char* p) {
  return static_cast<uint64_t>(udf_get32(p)) | (static_cast<uint64_t>(udf_get32(p + 4)) << 32);
}
inline void udf_put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void udf_put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void udf_put64(unsigned char* p, uint64_t v) {
  udf_put32(p, static_cast<uint32_t>(v));
  udf_put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Tag identifiers.
enum UDF_DESC_TAG_ID : uint16_t {
  UDF_TAG_SPARING_TABLE = 0,
  UDF_TAG_PVD = 1,    // primary volume descriptor
  UDF_TAG_AVDP = 2,   // anchor volume descriptor pointer
  UDF_TAG_IUVD = 4,   // implementation use volume descriptor
  UDF_TAG_PD = 5,     // partition descriptor
  UDF_TAG_LVD = 6,    // logical volume descriptor
  UDF_TAG_USD = 7,    // unallocated space descriptor
  UDF_TAG_TD = 8,     // terminating descriptor
  UDF_TAG_LVID = 9,   // logical volume integrity descriptor
  UDF_TAG_FSD = 256,  // file set descriptor
  UDF_TAG_FID = 257,  // file identifier descriptor
  UDF_TAG_AED = 258,  // allocation extent descriptor
  UDF_TAG_FE = 261,   // file entry
  UDF_TAG_EAHD = 262, // extended attribute header descriptor
  UDF_TAG_SBD = 264,  // space bitmap descriptor
  UDF_TAG_EFE = 266,  // extended file entry
};

#pragma pack(push, 1)
struct udf_descriptor_tag {
  udf_le16 tag_identifier;
  udf_le16 descriptor_version;  // 3 from UDF 2.00, else 2
  uint8_t tag_checksum;         // bytes 0-3 and 5-15 summed modulo 256
  uint8_t reserved;
  udf_le16 tag_serial_number;
  udf_le16 descriptor_crc;
  udf_le16 descriptor_crc_length;  // the bytes after the tag that the CRC covers
  udf_le32 tag_location;           // the sector or partition block it is recorded at
};

// ECMA-167 regid: flags, identifier (text and zero bytes), identifier suffix.
struct udf_entity_id {
  uint8_t flags;
  char identifier[23];
  uint8_t identifier_suffix[8];
};

// ECMA-167 charspec.
struct udf_charspec {
  uint8_t character_set_type;
  char character_set_info[63];
};

// An ECMA-167 time stamp as it lies on the disc.
struct udf_timestamp_field {
  uint8_t b[12];
  udf_timestamp get() const;
  void set(const udf_timestamp& t);
};

struct udf_short_ad {
  udf_le32 extent_length;
  udf_le32 extent_position;
};
struct udf_long_ad {
  udf_le32 extent_length;
  udf_le32 logical_block_number;
  udf_le16 partition_reference_number;
  uint8_t implementation_use[6];  // two bytes of flags, then the UDF unique id
};
struct udf_ext_ad {
  udf_le32 extent_length;
  udf_le32 recorded_length;
  udf_le32 information_length;
  udf_le32 logical_block_number;
  udf_le16 partition_reference_number;
  uint8_t implementation_use[2];
};
// ECMA-167 extent_ad: length in bytes, then location.
struct udf_extent_ad {
  udf_le32 extent_length;
  udf_le32 extent_location;
};
#pragma pack(pop)
static_assert(sizeof(udf_descriptor_tag) == 16, "descriptor tag");
static_assert(sizeof(udf_entity_id) == 32, "entity identifier");
static_assert(sizeof(udf_charspec) == 64, "charspec");
static_assert(sizeof(udf_timestamp_field) == 12, "time stamp");
static_assert(sizeof(udf_short_ad) == 8 && sizeof(udf_long_ad) == 16 && sizeof(udf_ext_ad) == 20,
              "allocation descriptors");
static_assert(sizeof(udf_extent_ad) == 8, "extent_ad");

// The extent type an allocation descriptor is written with (top two bits of its length).
enum ALLOCATE_TYPE : uint32_t {
  ALLOCATE_TYPE_RECORDED = 0,
  ALLOCATE_TYPE_NOT_RECORDED = 1,
  ALLOCATE_TYPE_NOT_ALLOCATED = 2,
  ALLOCATE_TYPE_NEXT_EXTENT = 3,
};

// Descriptor version and the ECMA-167 edition the revision selects.
constexpr bool udf_is_3rd_edition(unsigned short udfRevision) { return udfRevision >= 0x0200; }

// The implementation identifier of every descriptor this library writes.
extern const char* const UDF_IMPLEMENTATION_ID;  // "*Tavrel Corporation"
extern const char* const UDF_DOMAIN_ID;          // "*OSTA UDF Compliant"

// CRC-16, polynomial 0x1021, not reflected, no final inversion; length 0 gives the seed.
unsigned short udf_calc_crc(const unsigned char* data, unsigned length, unsigned short seed);

// Fills the tag of a descriptor whose body is in place behind it; descriptorLength counts the
// tag (lengths below 16 give a CRC length of 0). The last step of every builder.
void udf_set_desc_tag(udf_descriptor_tag& tag, unsigned short serial, UDF_DESC_TAG_ID id,
                      unsigned short descriptorLength, unsigned location, unsigned short udfRevision);

// True when the buffer of bufferLength bytes that starts at the tag holds a well-formed tag
// (checksum) and the body its CRC covers. Identifier, version and location are not looked at.
bool udf_check_descriptor_validity(const udf_descriptor_tag* tag, unsigned bufferLength);

// d-strings: byte 0 the compression identifier, the characters, zero bytes, and in the last
// byte the bytes used including the identifier; the empty string is all zeros. A longer text is
// cut. 16-bit form (characters most significant byte first) and 8-bit form.
void udf_set_dstring(unsigned char* field, unsigned fieldLength, const std::wstring& text);
void udf_set_dstring(unsigned char* field, unsigned fieldLength, const std::string& text);
// Reads a d-string or a file identifier of `length` bytes (the compression identifier
// included): identifiers 16 and 255 as 16-bit characters, 8 and 254 as one character a byte
// (U+0000-U+00FF), each up to the first zero character. False for length 0 or another
// identifier (out unchanged) and when memory runs out.
bool udf_get_dstring(std::wstring& out, const unsigned char* field, unsigned length);
// True when every character is below U+0100 (the 8-bit form holds the text).
bool udf_can_use_8bit_chars(const std::wstring& text);

// flags in byte 0, the first 23 bytes of the identifier, the suffix value in bytes 24-25, bytes
// 26-31 zero (suffix 0: the implementation form, all eight suffix bytes zero).
void udf_set_entity_id(udf_entity_id& id, unsigned char flags, const std::string& identifier, unsigned short suffix);
// "*OSTA UDF Compliant" with the domain suffix: the revision and the two write-protect bits.
void udf_set_domain_id(udf_entity_id& id, unsigned short udfRevision, unsigned char domainFlags);
// Character set type 0 (CS0), "OSTA Compressed Unicode", zero bytes.
void udf_set_cs0_charspec(udf_charspec& cs);

void udf_set_short_ad(udf_short_ad& ad, const Extent& extent, ALLOCATE_TYPE type);
void udf_set_long_ad(udf_long_ad& ad, const Extent& extent, unsigned uniqueId, ALLOCATE_TYPE type);
void udf_set_ext_ad(udf_ext_ad& ad, const Extent& extent, ALLOCATE_TYPE type);

// The current local time of the disc writer's clock, with its zone offset (type 1).
udf_timestamp udfts_nowtime();
// Seconds / 2 in bits 0-4, minute 5-10, hour 11-15, day 16-20, month 21-24, (year - 2000)
// modulo 128 in 25-31.
unsigned udfts_to_timeval(const udf_timestamp& ts);

// The characters of a d-string field as a NUL-terminated byte string of at most `capacity`
// bytes (8-bit: the bytes; 16-bit: as UTF-8); anything else gives the empty string.
void udf_copy_volume_id(char* out, const unsigned char* dstringField, int unused, int capacity);

// vsnprintf, then every byte after the terminating NUL up to the end of the buffer set to 0.
int safe_sprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
