// The ISO 9660 (ECMA-119) bridge of a disc image: level-1 names, the directory extents and the
// two path tables in the sectors between the first anchor and the partition, and the primary
// volume descriptor with its set terminator in front of the UDF recognition sequence. The
// records point at the same file data as the UDF file entries. Records are sorted by
// identifier and the path tables by level, parent and identifier; a file of 4 GiB or more is
// recorded in sections of at most 0xFFFFF800 bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/udf/sector_block.h"

class CVirtualDir;

// The 7-byte recording date of ECMA-119 9.1.5.
#pragma pack(push, 1)
struct iso9660_timestamp {
  uint8_t years;  // since 1900
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  int8_t offset;  // from UTC in 15-minute units
};
#pragma pack(pop)
static_assert(sizeof(iso9660_timestamp) == 7, "ECMA-119 recording date");

// The largest section of a multi-extent file: 4 GiB less one sector.
constexpr unsigned ISO9660_MAX_SECTION = 0xFFFFF800u;

// The packed date of t in UTC, its bytes 0-6 the seven fields; of the present time.
unsigned long long iso9660_gettime(time_t t);
unsigned long long iso9660_nowtime();
iso9660_timestamp iso9660_from_odfs(const ODFS_FILESYSTEM_TIMESTAMP& t);
// The level-1 identifier: d-characters kept, ASCII letters upper-cased, every other character
// one "_"; a file's base cut to 8 and its extension to 3 (base + "." + extension).
std::string iso9660_to_level1_string(const std::wstring& name, bool isDirectory);
// The name with its k-th collision suffix "_k": over the base's last characters, or appended
// to a base shorter than the suffix (never past 8 characters).
std::string iso9660_collision_name(const std::string& name, bool isDirectory, unsigned k);
// A directory record (33 + name padded to even + system use bytes); its length.
unsigned iso9660_set_dir_record(unsigned char* r, unsigned nameLength, const char* name, unsigned extent,
                                unsigned dataLength, unsigned char flags, const iso9660_timestamp& date,
                                unsigned systemUseLength, const unsigned char* systemUse);
// A little-endian path table record (8 + name padded to even); its length.
unsigned iso9660_set_pathtable_record(unsigned char* r, unsigned nameLength, unsigned extent, unsigned parentNumber,
                                      const char* name);
// Sectors 0 and 1 of the recognition block: the primary volume descriptor and the terminator.
void iso9660_set_primary_volume_desc(unsigned char* d, const std::string& volumeIdentifier, unsigned rootExtent,
                                     unsigned rootSize, unsigned volumeSpaceSize, unsigned pathTableSize,
                                     unsigned lPathTable, unsigned mPathTable);

// Layout into the ISO area (the root at depth 0); the path tables after the directories.
ODFS_ERROR AddSectorsToISO9660BridgeRecursive(CSectorBlockContainer* area, CVirtualDir* dir, unsigned depth,
                                              unsigned formatType);
ODFS_ERROR AddPathTableToISO9660Bridge(CSectorBlockContainer* area, CVirtualDir* root, unsigned* pathTableSize);
// Contents of the area, after the UDF layout has placed the file data.
ODFS_ERROR FillISO9660Sectors(CSectorBlockContainer* area, CVirtualDir* root);
ODFS_ERROR FillISO9660VolumeDescriptors(unsigned char* sectors, CSectorBlockContainer* area, CVirtualDir* root,
                                        const wchar_t* volumeName, unsigned imageSize);
