// The interface of every partition of a UDF logical volume: partition-relative addresses (a
// logical block number and a partition reference number) turned into sectors of the medium,
// byte ranges of regions read and written through the medium's packet access, the partition's
// space allocator, its unallocated-space bitmap and its defective blocks. Results are
// ODFS_ERROR values, 0 on success.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/extent_types.h"

class IAllocator;

class IPartitionAccess : public virtual IRefCount {
 public:
  // Whether sectors may be written again in place.
  virtual unsigned char IsOverwritable() = 0;
  virtual unsigned GetPacketLength() = 0;
  virtual unsigned short GetPartitionReferenceNumber() = 0;
  // The allocation descriptors new file entries of the partition use: 0 short, 1 long.
  virtual unsigned GetDefaultExtentType() = 0;
  // length bytes from offset bytes into the region; bytesRead may be null.
  virtual ODFS_ERROR ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead, const CRegion& region,
                                    unsigned long long offset, unsigned accessFlags) = 0;
  // writeFlags go to the packet writes (0x80: a defective packet may be skipped; the regions
  // skipped are appended to defectiveRegions).
  virtual ODFS_ERROR WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten,
                                   const CRegion& region, unsigned long long offset, unsigned accessFlags,
                                   unsigned char writeFlags, ODFS::CMyList<CRegion>& defectiveRegions) = 0;
  // Records a new size of the partition (blocks) in the volume integrity.
  virtual ODFS_ERROR SetTotalSize(unsigned blocks) = 0;
  virtual unsigned GetTotalSize() = 0;
  virtual unsigned GetMaximumSize() = 0;
  // Whether caches hold unwritten changes.
  virtual unsigned char IsModified() = 0;
  // Writes the allocator's bitmap and the medium caches.
  virtual ODFS_ERROR FlushCache(unsigned flags) = 0;
  // The allocator, with a reference taken for the caller.
  virtual ODFS_ERROR GetAllocator(IAllocator** out) = 0;
  virtual ODFS_ERROR GetUSBitmapExtent(Extent& out) = 0;
  virtual ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) = 0;
  // Sectors from the address to the first packet boundary at or after it, or 0xFFFFFFFF.
  virtual unsigned GetLeastBlockBoundaryLBN(const LBAddress& address, unsigned count) = 0;
};
