// The flags that steer space allocation and region writes of a file's data. Allocation flags
// are passed with every allocation request (their upper bits choose the content kind and the
// search direction, bits 0x1 and 0x2 the rounding to the allocation unit); the file-type sets
// below are what an ICB gives its extents. The MPA write parameter of an extent goes unchanged
// to the partition's region writes, whose packet writes take it as write flags.
#pragma once

#include <cstdint>

#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/file_descriptors.h"

// A run's usable part starts at the next multiple of the allocation unit; for extents: extent
// boundaries follow the alignment unit.
constexpr unsigned ALLOCATE_FLAG_ALIGN_START = 0x1;
// The allocated length ends on a multiple of the allocation unit (of the alignment unit for an
// allocation at a given position), and a run's usable part ends at one; for extents: shrinking
// keeps the last run allocated up to the alignment unit.
constexpr unsigned ALLOCATE_FLAG_ALIGN_END = 0x2;
// A maximum-size allocation takes the BD stream policy instead of the DVD one.
constexpr unsigned ALLOCATE_FLAG_BDAV_MAXIMUM = 0x100;
// A run is usable only when its usable part holds at least ALLOCATE_LARGE_RUN_BLOCKS.
constexpr unsigned ALLOCATE_FLAG_LARGE_RUN = 0x200;
constexpr unsigned ALLOCATE_LARGE_RUN_BLOCKS = 10226;
// Content kinds; each names the direction the search runs.
constexpr unsigned ALLOCATE_FLAG_DIRECTORY = 0x10000;        // directories, the metadata file; from the start
constexpr unsigned ALLOCATE_FLAG_METADATA_MIRROR = 0x20000;  // the metadata mirror file; from the end
constexpr unsigned ALLOCATE_FLAG_METADATA_BITMAP = 0x40000;  // the metadata bitmap file; from the start
constexpr unsigned ALLOCATE_FLAG_FILE_DATA = 0x80000;        // file data, stream directories, the VAT; from the start
constexpr unsigned ALLOCATE_FLAGS_FROM_START =
    ALLOCATE_FLAG_DIRECTORY | ALLOCATE_FLAG_METADATA_BITMAP | ALLOCATE_FLAG_FILE_DATA;  // 0xD0000
constexpr unsigned ALLOCATE_FLAGS_FROM_END = ALLOCATE_FLAG_METADATA_MIRROR;

// The allocate flags an ICB gives the extents of each file type.
constexpr unsigned ICB_ALLOCATE_FLAGS_DIRECTORY = 0x10000;              // type 4
constexpr unsigned ICB_ALLOCATE_FLAGS_FILE = 0x80000;                   // types 5, 13 and 248
constexpr unsigned ICB_ALLOCATE_FLAGS_REALTIME_BEFORE_0250 = 0x80203;  // type 249 below UDF 2.50
constexpr unsigned ICB_ALLOCATE_FLAGS_REALTIME = 0x80103;               // type 249 from UDF 2.50
constexpr unsigned ICB_ALLOCATE_FLAGS_METADATA = 0x10003;               // type 250
constexpr unsigned ICB_ALLOCATE_FLAGS_METADATA_MIRROR = 0x20003;        // type 251
constexpr unsigned ICB_ALLOCATE_FLAGS_METADATA_BITMAP = 0x40000;        // type 252
// One block for a file entry or a continuation block of its allocation descriptors.
constexpr unsigned ICB_ALLOCATE_FLAGS_ICB_BLOCK = ALLOCATE_FLAG_DIRECTORY;

// The set of a file type at a UDF revision; 0 for a type the ICBs do not serve.
constexpr unsigned ICBAllocateFlags(uint8_t fileType, unsigned short udfRevision) {
  switch (fileType) {
    case UDF_FILETYPE_DIRECTORY: return ICB_ALLOCATE_FLAGS_DIRECTORY;
    case UDF_FILETYPE_FILE:
    case UDF_FILETYPE_STREAM_DIRECTORY:
    case UDF_FILETYPE_VAT: return ICB_ALLOCATE_FLAGS_FILE;
    case UDF_FILETYPE_REALTIME:
      return udfRevision < 0x0250 ? ICB_ALLOCATE_FLAGS_REALTIME_BEFORE_0250 : ICB_ALLOCATE_FLAGS_REALTIME;
    case UDF_FILETYPE_METADATA: return ICB_ALLOCATE_FLAGS_METADATA;
    case UDF_FILETYPE_METADATA_MIRROR: return ICB_ALLOCATE_FLAGS_METADATA_MIRROR;
    case UDF_FILETYPE_METADATA_BITMAP: return ICB_ALLOCATE_FLAGS_METADATA_BITMAP;
    default: return 0;
  }
}

// MPA write parameter bits: a real-time file (streaming writes), a write that the drive must not
// reallocate, and an append beyond the written length that may continue past a defective packet.
constexpr unsigned char MPA_WRITE_REALTIME = ODFS_WRITE_STREAMING;           // 0x01
constexpr unsigned char MPA_WRITE_NO_REALLOCATION = ODFS_WRITE_NO_REALLOCATION;  // 0x40
constexpr unsigned char MPA_WRITE_SKIP_DEFECT = ODFS_WRITE_SKIPPABLE;        // 0x80
// The MPA write parameter an ICB gives the extents of a file type.
constexpr unsigned char ICBMPAWriteParam(uint8_t fileType) {
  return fileType == UDF_FILETYPE_REALTIME ? MPA_WRITE_REALTIME : 0;
}
