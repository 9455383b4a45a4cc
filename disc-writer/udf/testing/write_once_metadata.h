// The initial metadata of a write-once volume for the tests of the write-once metadata
// partition: a metadata bitmap file and, behind it, an ICB block holding the Extended File
// Entries of the metadata, mirror and bitmap files followed by the metadata file's content,
// recorded with the descriptor builders through the write-once partition's own allocator (so
// each piece lands at the next writable address).
#pragma once

#include <vector>

#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/udf/partition_access.h"

namespace udf_testing {

struct WriteOnceMetadata {
  // The metadata file's content, a whole number of 2048-byte blocks.
  std::vector<unsigned char> content;
  // Blocks of the metadata partition marked in use in the bitmap (the rest are free).
  unsigned usedBlocks = 0;
  // The bitmap file entry's information length when not 0 (else the descriptor's bytes).
  unsigned long long bitmapLength = 0;
  // The bytes its first (recorded) descriptor covers when not 0 (else the information length),
  // and the sectors allocated in all when more than those (a second, not-recorded descriptor).
  unsigned bitmapRecorded = 0;
  unsigned bitmapAllocated = 0;

  // Filled in by record_write_once_metadata: blocks of the physical partition.
  unsigned bitmapStart = 0xFFFFFFFFu;
  unsigned icbBlock = 0xFFFFFFFFu;  // the metadata file's entry; the bitmap file's is icbBlock + 2
  unsigned contentStart = 0xFFFFFFFFu;
};

// Records the bitmap (at least 32 sectors), then the 32-sector ICB block and the content.
ODFS_ERROR record_write_once_metadata(IPartitionAccess* physical, WriteOnceMetadata& metadata);

}  // namespace udf_testing
