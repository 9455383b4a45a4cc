// The plain records a volume is mounted from: a partition as its partition descriptor gives it,
// the metadata partition as its map gives it, and what the logical volume descriptor says of
// the volume. The mount fills them; a partition and its allocator are built from copies.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/udf/extent_types.h"

struct LV_PARTITION_INFO {
  ODFS_FILESYSTEM_ACCESS_TYPE eAccessType = ODFS_ACCESS_TYPE_OVERWRITABLE;
  uint16_t wPartitionNumber = 0;
  uint32_t uStart = 0;   // LBA of the first sector
  uint32_t uLength = 0;  // sectors
  // The unallocated-space bitmap: partition-relative block (partition reference 0), bytes and
  // sectors. A length of 0: the partition has none.
  Extent usBitmapExtent;
};

struct LV_METADATA_PARTITION_INFO {
  uint32_t uMetadataFileLocation = 0xFFFFFFFFu;  // block of the physical partition; none: no metadata partition
  uint32_t uMetadataMirrorFileLocation = 0xFFFFFFFFu;
  uint32_t uMetadataBitmapFileLocation = 0xFFFFFFFFu;  // none: no bitmap file
  uint32_t uAllocationUnitSize = 0;                    // blocks
  uint32_t uAlignmentUnitSize = 0;                     // blocks
  // The reference numbers of the physical partition and of the metadata partition (the index
  // of its map); also those of a volume without a metadata partition.
  uint16_t wPhysicalPartitionRefNum = 0;
  uint16_t wMetadataPartitionRefNum = 1;
  uint8_t byFlags = 0;  // bit 0: the metadata is duplicated
};

struct LV_LOGICAL_VOLUME_INFO {
  uint16_t wUDFRevision = 0;       // the domain identifier's suffix
  uint8_t byDomainFlags = 0;       // hard and soft write protection
  uint8_t byVirtualPartition = 0;  // the volume has a virtual partition
  LV_METADATA_PARTITION_INFO metadataPartition;
  Extent fileSetDescriptor;  // where the file set descriptor lies
  std::wstring wszLogicalVolumeIdentifier;
};
