// The metadata partition (reference 1) of a write-once volume. Nothing on the disc can be
// rewritten, so CWriteOnceMetadataPartition holds every block of the metadata file in memory:
// reads and writes touch only that copy, and each flush records the whole copy anew behind the
// data already on the disc, with a fresh ICB block of three Extended File Entries (metadata,
// mirror, bitmap). CWriteOnceMetadataBitmapAccess is the byte store of the metadata bitmap
// file, likewise in memory and recorded anew at each fix-up; the ordinary bitmap allocator
// works on top of it. DumpMetadataForVAT turns the copy into the virtual-partition form of a
// UDF 2.00 close. No lock of their own: the logical volume serialises them.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_integrity.h"

class CWriteOnceMetadataPartition : public CRefCountImpl, public IPartitionAccess {
 public:
  // Reads the metadata file whose Extended File Entry lies at metadataICB (a block of the
  // physical partition) into memory and builds the allocator over the bitmap file at bitmapICB.
  CWriteOnceMetadataPartition(IPartitionAccess* physical, IVolumeIntegrity* integrity, unsigned char readOnly,
                              unsigned metadataICB, unsigned bitmapICB, ODFS_ERROR& error);
  ~CWriteOnceMetadataPartition() override;
  ODFS_REFCOUNT_FORWARDS

  unsigned char IsOverwritable() override { return 1; }
  unsigned GetPacketLength() override { return m_pPhysical ? m_pPhysical->GetPacketLength() : 0; }
  unsigned short GetPartitionReferenceNumber() override { return 1; }
  unsigned GetDefaultExtentType() override { return 0; }
  ODFS_ERROR ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead, const CRegion& region,
                            unsigned long long offset, unsigned accessFlags) override;
  ODFS_ERROR WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten, const CRegion& region,
                           unsigned long long offset, unsigned accessFlags, unsigned char writeFlags,
                           ODFS::CMyList<CRegion>& defectiveRegions) override;
  // Rounds up to a multiple of 32 blocks.
  ODFS_ERROR SetTotalSize(unsigned blocks) override;
  unsigned GetTotalSize() override { return m_content.GetCount(); }
  // The blocks held plus the free blocks of partition 0, held to 32 bits.
  unsigned GetMaximumSize() override;
  unsigned char IsModified() override { return m_bModified; }
  // Records the bitmap, then the ICB block and the whole content behind the recorded data.
  ODFS_ERROR FlushCache(unsigned flags) override;
  ODFS_ERROR GetAllocator(IAllocator** out) override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  unsigned GetLeastBlockBoundaryLBN(const LBAddress&, unsigned) override { return 0xFFFFFFFFu; }

  static ODFS_ERROR CreateAllocator(IPartitionAccess* physical, CWriteOnceMetadataPartition* metadata,
                                    unsigned char readOnly, IVolumeIntegrity* integrity, unsigned bitmapICB,
                                    IAllocator** out);

  // blocks: a copy of the content with every file entry turned into a UDF 2.00 File Entry with
  // long descriptors naming partition 0 and the file set descriptor rebuilt for 2.00; vat: 152
  // header bytes left for the caller, then one entry per block (i for those two kinds, else
  // 0xFFFFFFFF).
  ODFS_ERROR DumpMetadataForVAT(CSectorBuffer& blocks, ODFS::CMyArray<unsigned char>& vat);

  // Where the newest metadata file's and bitmap file's entries lie (physical partition blocks).
  unsigned GetMetadataFileICB() const { return m_uMetadataFileICB; }
  unsigned GetBitmapFileICB() const { return m_uBitmapFileICB; }

 private:
  CAutoRefPtr<IPartitionAccess> m_pPhysical;
  CAutoRefPtr<IAllocator> m_pAllocator;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  uint8_t m_bReadOnly = 0;
  uint8_t m_bModified = 0;
  CSectorBuffer m_content;
  uint32_t m_uMetadataFileICB = 0xFFFFFFFFu;
  uint32_t m_uBitmapFileICB = 0xFFFFFFFFu;
};

class CWriteOnceMetadataBitmapAccess : public CRefCountImpl, public IUSBitmapAccess {
 public:
  // The bitmap file's Extended File Entry at bitmapICB (physical partition block). An entry
  // whose length passes the sectors its first extent allocates: ODFS_E_INCONSISTENT_VOLUME.
  CWriteOnceMetadataBitmapAccess(IPartitionAccess* physical, IVolumeIntegrity* integrity, unsigned bitmapICB,
                                 ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  bool CanGrowSize() override { return true; }
  // (Sectors held + free blocks of partition 0) x 2048 in 64 bits, held to what a bitmap
  // descriptor's 32-bit count of bits can describe.
  unsigned GetMaximumSize() override;
  unsigned GetTotalSize() override { return m_current.m_uLength; }
  ODFS_ERROR GrowTotalSize(unsigned bytes) override;
  ODFS_ERROR ShortenTotalSize(unsigned bytes) override;
  ODFS_ERROR Read(unsigned offset, unsigned char* buffer, unsigned length) override;
  ODFS_ERROR Write(unsigned offset, const unsigned char* buffer, unsigned length) override;
  // Records the content anew behind the recorded data and forgets the previous extent.
  ODFS_ERROR FixupBitmap() override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

 private:
  ODFS_ERROR Resize(unsigned bytes, bool zero, const char* what);

  IPartitionAccess* m_pPhysical = nullptr;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  Extent m_recorded;
  Extent m_current;
  CSectorBuffer m_content;
  uint8_t m_bModified = 0;
};
