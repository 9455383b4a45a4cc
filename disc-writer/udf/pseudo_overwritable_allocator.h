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

class CMetadataPartition;

// The allocator inside the metadata partition of a pseudo-overwritable volume: hands out the
// still unrecorded parts of the metadata file's extents (recording there only advances) and
// grows the metadata file when they run out, keeping its areas out of the physical allocator.
// It holds no reference to the metadata partition or the physical allocator (they own it).
class CPseudoOverwritableMetadataAllocator : public CRefCountImpl, public IAllocator {
 public:
  CPseudoOverwritableMetadataAllocator(CMetadataPartition* metadata, CPseudoOverwritableAllocator* physical,
                                       IVolumeIntegrity* integrity, const LV_METADATA_PARTITION_INFO& info,
                                       ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                      unsigned flags) override;
  // Blocks of a write-once metadata file are never reused: success, nothing changes.
  ODFS_ERROR Deallocate(const ODFS::CMyList<CRegion>&) override { return ODFS_SUCCESS; }
  unsigned GetMaximumSize() override;
  unsigned GetTotalSize() override;
  unsigned GetFreeSize() override;
  unsigned GetAllocationUnitSize() override { return m_info.uAllocationUnitSize; }
  unsigned GetAlignmentUnitSize() override { return m_info.uAlignmentUnitSize; }
  unsigned char CanGrowSize() override { return GetTotalSize() < GetMaximumSize(); }
  ODFS_ERROR GrowTotalSize(unsigned total) override;
  ODFS_ERROR ShortenTotalSize(unsigned total) override;
  ODFS_ERROR FixupBitmap() override { return ODFS_SUCCESS; }
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

  const ODFS::CMyList<USB_SECTOR_BLOCK>& GetFreeList() const { return m_free; }

 private:
  ODFS_ERROR InitFreeRegions();
  ODFS_ERROR SetMetadataAllocatedBlocksToAllocator();
  ODFS_ERROR Grow(unsigned blocks);

  CMetadataPartition* m_pMetadata;
  CPseudoOverwritableAllocator* m_pPhysical;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  LV_METADATA_PARTITION_INFO m_info;
  ODFS::CMyList<USB_SECTOR_BLOCK> m_free;
};
