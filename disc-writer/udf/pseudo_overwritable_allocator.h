// The allocator of a BD-R recorded with pseudo-overwrite, which has no unallocated-space bitmap:
// a block is free exactly while it is unrecorded, as the medium's track information tells, and
// the metadata file's areas are kept out of the free space. It holds one reference each to the
// packet access and the volume integrity.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/volume_info.h"
#include "disc-writer/udf/volume_integrity.h"

class CPseudoOverwritableAllocator : public CAllocatorImpl {
 public:
  // Null medium or integrity: ODFS_E_INVALID_ARG; else the free list is the partition's
  // unrecorded blocks and the medium's error is returned.
  CPseudoOverwritableAllocator(IMediumPacketAccess* medium, IVolumeIntegrity* integrity,
                               const LV_PARTITION_INFO& partition, unsigned short partitionReference,
                               unsigned allocationUnit, unsigned alignmentUnit,
                               const ODFS::CMyArray<unsigned int>& boundaries, ODFS_ERROR& error);

  ODFS_ERROR Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                      unsigned flags) override;
  ODFS_ERROR AllocateInBlock(unsigned first, unsigned count, ODFS::POSITION run) override;
  ODFS_ERROR DeallocateBlock(const USB_SECTOR_BLOCK& run) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  ODFS_ERROR GetActualFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  ODFS_ERROR AllocateMaximumSizeBDAV2(unsigned position, ODFS::CMyList<CRegion>& out, unsigned flags) override;
  unsigned GetMaximumSize() override;
  unsigned GetTotalSize() override;
  unsigned char CanGrowSize() override;
  ODFS_ERROR GrowTotalSize(unsigned total) override;
  ODFS_ERROR ShortenTotalSize(unsigned total) override;
  ODFS_ERROR FixupBitmap() override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

  ODFS_ERROR GetFreeBlocksInPartition(ODFS::CMyList<USB_SECTOR_BLOCK>& out);
  ODFS_ERROR GetFreeBlocksByTrackInfo(ODFS::CMyList<USB_SECTOR_BLOCK>& out);
  ODFS_ERROR SetReservedRegionsForMetadata(const ODFS::CMyList<USB_SECTOR_BLOCK>& regions);

 private:
  CAutoRefPtr<IMediumPacketAccess> m_pMedium;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  uint32_t m_uPartitionStart = 0;
  uint32_t m_uPartitionLength = 0;
  ODFS::CMyList<USB_SECTOR_BLOCK> m_reserved;
};
