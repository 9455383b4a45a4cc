// A partition for the tests of the UDF layers and udf-probe until the volume's own partitions
// exist: the blocks [start, start + length) of a packet access as partition reference 0, region
// bytes read and written through sector read-modify-write (CMediumAccess), no allocator, no
// defects, no size changes. The packet access must outlive it (one reference is held).
#pragma once

#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/partition_access.h"

namespace udf_testing {

class PlainPartition : public CRefCountImpl, public IPartitionAccess {
 public:
  // bitmap: what GetUSBitmapExtent answers (no blocks: ODFS_E_NO_SPACE_BITMAP).
  PlainPartition(IMediumPacketAccess* access, unsigned start, unsigned length, const Extent& bitmap = Extent{});
  ODFS_REFCOUNT_FORWARDS

  unsigned char IsOverwritable() override { return 1; }
  unsigned GetPacketLength() override { return m_access->GetPacketLength(); }
  unsigned short GetPartitionReferenceNumber() override { return 0; }
  unsigned GetDefaultExtentType() override { return 0; }
  // A range beyond the region's blocks or the partition, or another partition's region:
  // ODFS_E_INVALID_ARG.
  ODFS_ERROR ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead, const CRegion& region,
                            unsigned long long offset, unsigned accessFlags) override;
  ODFS_ERROR WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten, const CRegion& region,
                           unsigned long long offset, unsigned accessFlags, unsigned char writeFlags,
                           ODFS::CMyList<CRegion>& defectiveRegions) override;
  ODFS_ERROR SetTotalSize(unsigned) override { return ODFS_E_NOT_IMPLEMENTED; }
  unsigned GetTotalSize() override { return m_length; }
  unsigned GetMaximumSize() override { return m_length; }
  unsigned char IsModified() override { return 0; }
  ODFS_ERROR FlushCache(unsigned) override { return m_access->FlushMediumCache(); }
  ODFS_ERROR GetAllocator(IAllocator**) override { return ODFS_E_NOT_IMPLEMENTED; }
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  unsigned GetLeastBlockBoundaryLBN(const LBAddress& address, unsigned count) override;

 private:
  // The first sector and the sector count of a byte range of a region, or false.
  bool Locate(const CRegion& region, unsigned long long offset, unsigned length, unsigned* lba,
              unsigned* sectors) const;

  CAutoRefPtr<IMediumPacketAccess> m_access;
  unsigned m_start;
  unsigned m_length;
  Extent m_bitmap;
};

}  // namespace udf_testing
