// The addresses and runs of the UDF layers, in memory (host order): a logical block address in
// a partition, an allocation descriptor, a run of sectors of the volume space, a run of blocks
// of a file, and the access type of a partition.
#pragma once

#include <cstdint>

// The UDF lb_addr: a logical block of the partition whose map has the reference number.
struct LBAddress {
  uint32_t m_uLBNumber = 0xFFFFFFFFu;  // 0xFFFFFFFF: no address
  uint16_t m_wPRefNum = 0;
};

// An allocation descriptor: where it starts, its length field (bits 0-29 the length in bytes,
// bits 30-31 the ECMA-167 extent type: 0 recorded and allocated, 1 allocated and not recorded,
// 2 not allocated, 3 the next extent of allocation descriptors) and its size in whole 2048-byte
// blocks.
struct Extent {
  LBAddress m_location;
  uint32_t m_uLength = 0;
  uint32_t m_uBlocks = 0;
};

// A run of the volume space (ECMA-167 extent_ad): first logical sector and length in bytes.
struct RawExtent {
  uint32_t m_uLocation = 0;
  uint32_t m_uLength = 0;
};

// A run of contiguous blocks of a file: first block, recorded bytes (never more than
// m_uBlocks x 2048; blocks beyond them are allocated and not recorded) and allocated blocks.
struct CRegion {
  LBAddress m_address;
  uint64_t qContentSize = 0;
  uint32_t m_uBlocks = 0;
};

// The region of `blocks` blocks from `first` in the partition of the reference, `bytes` recorded.
inline CRegion make_region(uint64_t first, unsigned short reference, uint64_t bytes, uint64_t blocks) {
  CRegion region;
  region.m_address.m_uLBNumber = static_cast<uint32_t>(first);
  region.m_address.m_wPRefNum = reference;
  region.qContentSize = bytes;
  region.m_uBlocks = static_cast<uint32_t>(blocks);
  return region;
}

// The Access Type of a partition descriptor: 0 pseudo-overwritable, 1 read-only, 2 write-once,
// 3 rewritable, 4 overwritable.
typedef uint32_t ODFS_FILESYSTEM_ACCESS_TYPE;
constexpr ODFS_FILESYSTEM_ACCESS_TYPE ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE = 0;
constexpr ODFS_FILESYSTEM_ACCESS_TYPE ODFS_ACCESS_TYPE_READ_ONLY = 1;
constexpr ODFS_FILESYSTEM_ACCESS_TYPE ODFS_ACCESS_TYPE_WRITE_ONCE = 2;
constexpr ODFS_FILESYSTEM_ACCESS_TYPE ODFS_ACCESS_TYPE_REWRITABLE = 3;
constexpr ODFS_FILESYSTEM_ACCESS_TYPE ODFS_ACCESS_TYPE_OVERWRITABLE = 4;
