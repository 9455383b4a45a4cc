// The byte store of the unallocated-space bitmap of a DVD-RW volume: the bitmap may grow into
// the reserved hidden file ".Sys-Reserved-RW-Bitmap.GROW" of the root directory, whose extent
// begins where the bitmap's ends; moving the boundary rewrites that file's entry on
// FixupBitmap. Like CUSBitmapAccess it must not outlive its partition (no reference held).
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_info.h"
#include "disc-writer/udf/volume_integrity.h"

class CRWBitmapAccess : public CRefCountImpl, public IUSBitmapAccess {
 public:
  // Finds the reserved file through the volume's root directory; an error leaves the partition
  // to fall back on a CUSBitmapAccess.
  CRWBitmapAccess(const LV_LOGICAL_VOLUME_INFO& volume, IVolumeIntegrity* integrity, IPartitionAccess* partition,
                  const Extent& bitmapExtent, ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  bool CanGrowSize() override;
  unsigned GetMaximumSize() override;
  unsigned GetTotalSize() override;
  ODFS_ERROR GrowTotalSize(unsigned bytes) override;
  ODFS_ERROR ShortenTotalSize(unsigned bytes) override;
  ODFS_ERROR Read(unsigned offset, unsigned char* buffer, unsigned length) override;
  ODFS_ERROR Write(unsigned offset, const unsigned char* buffer, unsigned length) override;
  ODFS_ERROR FixupBitmap() override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

 private:
  IPartitionAccess* m_pPartition = nullptr;
  Extent m_bitmap;
  LBAddress m_reservedFileEntry;
  Extent m_growRegion;
  uint8_t m_bModified = 0;
};
