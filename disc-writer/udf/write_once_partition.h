// The data partition of a write-once volume on a DVD-R or DVD+R in sequential recording, and
// its allocator. A block there is recorded once and only behind the last recorded one, so the
// allocator keeps no space bitmap: its only free run goes from the last track's next writable
// address to the end of the partition (or of the track, when that comes first), read afresh
// from the track information at construction, before every allocation and at every release.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/partition.h"
#include "disc-writer/udf/volume_integrity.h"

// The write-once volume information, as the write-once volume descriptor records it. Numeric
// fields are 0xFFFFFFFF before anything is read, except the partition length and revision (0).
struct LV_WOFS_VOLUME_INFO {
  uint32_t uPartitionStart = 0xFFFFFFFFu;       // LBA of partition 0
  uint32_t uPartitionLength = 0;                // sectors
  uint32_t uMetadataFileICB = 0xFFFFFFFFu;      // block (partition 0) of the newest metadata file's entry
  uint32_t uBitmapFileICB = 0xFFFFFFFFu;        // block of the newest metadata bitmap file's entry
  uint32_t uFileSetDescriptor = 0xFFFFFFFFu;    // block in partition 1
  uint32_t uIntegrityDescriptor = 0xFFFFFFFFu;  // LBA of the newest integrity descriptor
  uint16_t wUDFRevision = 0;
  uint32_t uAccessType = 0xFFFFFFFFu;  // when closed: 2 write-once, 1 read-only
  std::wstring wszVolumeName;
};

class CWriteOnceAllocator : public CAllocatorImpl {
 public:
  // Null packet access or integrity: ODFS_E_INVALID_ARG. Else the free run is read and the
  // integrity's free count of partition 0 set to it when it differs.
  CWriteOnceAllocator(IMediumPacketAccess* access, const LV_WOFS_VOLUME_INFO& info, unsigned short partitionReference,
                      unsigned allocationUnit, unsigned alignmentUnit, IVolumeIntegrity* integrity,
                      const ODFS::CMyArray<unsigned int>& boundaries, ODFS_ERROR& error);

  // Flushes the packet cache (the next writable address is then current), reads the free run
  // again and allocates from it.
  ODFS_ERROR Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                      unsigned flags) override;
  ODFS_ERROR Deallocate(const ODFS::CMyList<CRegion>& regions) override;
  unsigned GetMaximumSize() override { return m_info.uPartitionLength; }
  unsigned GetTotalSize() override { return m_info.uPartitionLength; }
  unsigned char CanGrowSize() override { return 0; }
  ODFS_ERROR GrowTotalSize(unsigned total) override;
  ODFS_ERROR ShortenTotalSize(unsigned total) override;
  ODFS_ERROR FixupBitmap() override { return ODFS_SUCCESS; }
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;
  ODFS_ERROR AllocateInBlock(unsigned first, unsigned count, ODFS::POSITION run) override {
    return CAllocatorImpl::AllocateInBlock(first, count, run);
  }
  // Only the part inside the current free run that ends where the run begins comes back;
  // what was recorded, or released out of order, is forgotten.
  ODFS_ERROR DeallocateBlock(const USB_SECTOR_BLOCK& run) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  ODFS_ERROR GetActualFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;

  // The free run (at most one block; none when the last track offers nothing or the next
  // writable address lies at or behind the end of the partition or of the track).
  ODFS_ERROR GetFreeBlocksByTrackInfo(ODFS::CMyList<USB_SECTOR_BLOCK>& out);
  ODFS_ERROR GetFreeBlocksInPartition(ODFS::CMyList<USB_SECTOR_BLOCK>& out) { return GetFreeBlocksByTrackInfo(out); }

 private:
  void RecordFreeBlocks();

  CAutoRefPtr<IMediumPacketAccess> m_pAccess;
  LV_WOFS_VOLUME_INFO m_info;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
};

class CWriteOncePartition : public CPartitionImpl {
 public:
  CWriteOncePartition(IMedium* medium, IMediumPacketAccess* access, IVolumeIntegrity* integrity, unsigned char readOnly,
                      const LV_WOFS_VOLUME_INFO& info, ODFS_ERROR& error);

  unsigned char IsOverwritable() override { return 0; }
  unsigned short GetPartitionReferenceNumber() override { return 0; }
  unsigned GetDefaultExtentType() override { return 1; }
  unsigned GetMaximumSize() override { return m_info.uPartitionLength; }

  // A null allocator over the recorded size on a read-only volume, else a CWriteOnceAllocator
  // (units 16) with the medium's layer ends made partition-relative; *out holds one reference.
  static ODFS_ERROR CreateAllocator(const LV_WOFS_VOLUME_INFO& info, unsigned char readOnly, IMedium* medium,
                                    IMediumPacketAccess* access, IVolumeIntegrity* integrity, IAllocator** out);

 private:
  LV_WOFS_VOLUME_INFO m_info;
};
