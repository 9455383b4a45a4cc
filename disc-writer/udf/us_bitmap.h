// The unallocated-space bitmap of a partition: a space bitmap descriptor (24 bytes) followed by
// one bit per logical block, set when the block is free, block 8k + j in bit j of byte 24 + k.
// IUSBitmapAccess is the byte store of the descriptor (sizes in bytes); CUSBitmapAccess keeps
// it in an extent of fixed size of the partition. IUSBitmap is the bit-level view (sizes in bits
// = blocks): it finds free runs, marks runs free or used and grows and shortens the bitmap,
// keeping the free-block count of the volume integrity in step. No lock of their own: the
// allocator that owns them calls them under its lock. A CUSBitmapAccess must not outlive its
// partition (it holds no reference: the partition owns the allocator that owns the store).
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/extent_types.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/volume_integrity.h"

class IUSBitmapAccess : public virtual IRefCount {
 public:
  virtual bool CanGrowSize() = 0;
  virtual unsigned GetMaximumSize() = 0;
  virtual unsigned GetTotalSize() = 0;
  virtual ODFS_ERROR GrowTotalSize(unsigned bytes) = 0;
  virtual ODFS_ERROR ShortenTotalSize(unsigned bytes) = 0;
  // Bytes at an offset from the start of the descriptor.
  virtual ODFS_ERROR Read(unsigned offset, unsigned char* buffer, unsigned length) = 0;
  virtual ODFS_ERROR Write(unsigned offset, const unsigned char* buffer, unsigned length) = 0;
  virtual ODFS_ERROR FixupBitmap() = 0;
  virtual ODFS_ERROR GetUSBitmapExtent(Extent& out) = 0;
};

class IUSBitmap : public virtual IRefCount {
 public:
  virtual bool CanGrowSize() = 0;
  virtual unsigned GetMaximumSize() = 0;
  // The number of bits the descriptor records.
  virtual unsigned GetTotalSize() = 0;
  virtual ODFS_ERROR GrowTotalSize(unsigned bits) = 0;
  virtual ODFS_ERROR ShortenTotalSize(unsigned bits) = 0;
  // Appends every maximal run of free blocks, in ascending order.
  virtual ODFS_ERROR GetFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) = 0;
  // Mark each run, in list order, stopping at the first error. A run that reaches past the
  // bits of the bitmap is refused with ODFS_E_BITMAP_OVERFLOW and changes nothing.
  virtual ODFS_ERROR SetFreeBlocks(const ODFS::CMyList<USB_SECTOR_BLOCK>& runs) = 0;
  virtual ODFS_ERROR SetUsedBlocks(const ODFS::CMyList<USB_SECTOR_BLOCK>& runs) = 0;
  virtual ODFS_ERROR FixupBitmap() = 0;
  virtual ODFS_ERROR GetUSBitmapExtent(Extent& out) = 0;
};

class CUSBitmapAccess : public CRefCountImpl, public IUSBitmapAccess {
 public:
  // ODFS_E_INVALID_ARG for a null partition, an extent at 0xFFFFFFFF or of no blocks.
  CUSBitmapAccess(IPartitionAccess* partition, const Extent& bitmapExtent, ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  bool CanGrowSize() override { return false; }
  unsigned GetMaximumSize() override { return m_extent.m_uLength & 0x3FFFFFFFu; }
  unsigned GetTotalSize() override { return m_extent.m_uLength & 0x3FFFFFFFu; }
  ODFS_ERROR GrowTotalSize(unsigned bytes) override;
  ODFS_ERROR ShortenTotalSize(unsigned bytes) override;
  // Ranges beyond the extent: ODFS_E_INVALID_ARG.
  ODFS_ERROR Read(unsigned offset, unsigned char* buffer, unsigned length) override;
  ODFS_ERROR Write(unsigned offset, const unsigned char* buffer, unsigned length) override;
  ODFS_ERROR FixupBitmap() override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

 private:
  CRegion Region() const;

  IPartitionAccess* m_pPartition;
  Extent m_extent;
};

class CUSBitmap : public CRefCountImpl, public IUSBitmap {
 public:
  // Reads the descriptor header: it must be a valid space bitmap descriptor whose bytes,
  // ceil(bits / 8), lie in the store behind it (else ODFS_E_INCONSISTENT_VOLUME).
  // partitionIndex: where the integrity counts the free blocks; appendable: the medium's
  // formatted area may still grow.
  CUSBitmap(IVolumeIntegrity* integrity, IUSBitmapAccess* store, unsigned short partitionIndex,
            unsigned char appendable, ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  bool CanGrowSize() override;
  // The store's maximum bytes as bits, less the header's.
  unsigned GetMaximumSize() override;
  unsigned GetTotalSize() override;
  ODFS_ERROR GrowTotalSize(unsigned bits) override;
  ODFS_ERROR ShortenTotalSize(unsigned bits) override;
  ODFS_ERROR GetFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  ODFS_ERROR SetFreeBlocks(const ODFS::CMyList<USB_SECTOR_BLOCK>& runs) override;
  ODFS_ERROR SetUsedBlocks(const ODFS::CMyList<USB_SECTOR_BLOCK>& runs) override;
  ODFS_ERROR FixupBitmap() override { return m_pStore->FixupBitmap(); }
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override { return m_pStore->GetUSBitmapExtent(out); }

 private:
  // Marks the run free or used; runs reaching past `limit` bits are refused. The integrity's
  // free count moves by the blocks whose state changed (bits at or past the recorded total
  // count as used before).
  ODFS_ERROR SetBlock(const USB_SECTOR_BLOCK& run, bool free, uint64_t limit);
  ODFS_ERROR WriteHeader(unsigned bits);

  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  CAutoRefPtr<IUSBitmapAccess> m_pStore;
  uint16_t m_wPartitionIndex;
  uint8_t m_bAppendable;
  unsigned char m_header[24] = {};
};
