// The metadata partition of UDF 2.50 and 2.60 volumes: a partition whose blocks are the blocks
// of the metadata file (with an optional mirror copy) recorded in the physical partition.
// CMetadataPartition reads and writes the active file (the metadata file, else the mirror),
// keeps the mirror in step at each flush (only the 32-block units written since the last one)
// and owns the allocator of the metadata space; CMetadataBitmapAccess is the byte store of the
// metadata bitmap file, over which the ordinary allocator allocates. No lock of their own: the
// logical volume serialises them.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_info.h"
#include "disc-writer/udf/volume_integrity.h"

class CICB;

class CMetadataPartition : public CRefCountImpl, public IPartitionAccess {
 public:
  CMetadataPartition(IPartitionAccess* physical, IVolumeIntegrity* integrity, unsigned char readOnly,
                     ODFS_FILESYSTEM_ACCESS_TYPE accessType, const LV_METADATA_PARTITION_INFO& info,
                     ODFS_ERROR& error);
  ~CMetadataPartition() override;
  ODFS_REFCOUNT_FORWARDS

  unsigned char IsOverwritable() override { return 1; }
  unsigned GetPacketLength() override { return m_pPhysical->GetPacketLength(); }
  unsigned short GetPartitionReferenceNumber() override { return m_info.wMetadataPartitionRefNum; }
  unsigned GetDefaultExtentType() override { return 0; }
  ODFS_ERROR ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead, const CRegion& region,
                            unsigned long long offset, unsigned accessFlags) override;
  ODFS_ERROR WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten, const CRegion& region,
                           unsigned long long offset, unsigned accessFlags, unsigned char writeFlags,
                           ODFS::CMyList<CRegion>& defectiveRegions) override;
  ODFS_ERROR SetTotalSize(unsigned blocks) override;
  unsigned GetTotalSize() override;
  unsigned GetMaximumSize() override;
  unsigned char IsModified() override;
  ODFS_ERROR FlushCache(unsigned flags) override;
  ODFS_ERROR GetAllocator(IAllocator** out) override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  unsigned GetLeastBlockBoundaryLBN(const LBAddress&, unsigned) override { return 0xFFFFFFFFu; }

  static ODFS_ERROR CreateAllocator(IPartitionAccess* physical, CMetadataPartition* metadata,
                                    ODFS_FILESYSTEM_ACCESS_TYPE accessType, const LV_METADATA_PARTITION_INFO& info,
                                    unsigned char readOnly, IVolumeIntegrity* integrity, IAllocator** out);
  // The region lists of the metadata file's and the mirror's extents (each falling back on the
  // other); an empty list without either.
  ODFS::CMyList<CRegion>& GetMetadataFileRegionList();
  ODFS::CMyList<CRegion>& GetMetadataMirrorFileRegionList();
  // The first blocks of the 32-block units written since the last flush, ascending.
  const ODFS::CMyList<unsigned int>& GetModifiedUnits() const { return m_modified; }
  bool HasMirror() const { return m_pMirrorExtent != nullptr; }

 private:
  IExtentAccess* Active() const { return m_pMetadataExtent ? m_pMetadataExtent.get() : m_pMirrorExtent.get(); }
  void AddModifiedLBN(unsigned unit);
  ODFS_ERROR CopyModifiedSectors(IExtentAccess* destination, IExtentAccess* source);
  ODFS_ERROR CopyMetadataICB(unsigned char fileType, unsigned tagLocation, unsigned sourceLBN);

  CAutoRefPtr<IPartitionAccess> m_pPhysical;
  CAutoRefPtr<CICB> m_pMetadataICB;
  CAutoRefPtr<CICB> m_pMirrorICB;
  CAutoRefPtr<IExtentAccess> m_pMetadataExtent;
  CAutoRefPtr<IExtentAccess> m_pMirrorExtent;
  CAutoRefPtr<IAllocator> m_pAllocator;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  uint8_t m_bReadOnly;
  ODFS_FILESYSTEM_ACCESS_TYPE m_eAccessType;
  LV_METADATA_PARTITION_INFO m_info;
  ODFS::CMyList<unsigned int> m_modified;
  ODFS::CMyList<CRegion> m_empty;
};

class CMetadataBitmapAccess : public CRefCountImpl, public IUSBitmapAccess {
 public:
  CMetadataBitmapAccess(IPartitionAccess* physical, IVolumeIntegrity* integrity, const LBAddress& bitmapICB,
                        ODFS_ERROR& error);
  ~CMetadataBitmapAccess() override;
  ODFS_REFCOUNT_FORWARDS

  bool CanGrowSize() override { return true; }
  // The bitmap file's size plus 2048 bytes per free block of the physical partition, computed
  // in 64 bits and held to what a 32-bit count of bits can describe.
  unsigned GetMaximumSize() override;
  unsigned GetTotalSize() override;
  ODFS_ERROR GrowTotalSize(unsigned bytes) override;
  ODFS_ERROR ShortenTotalSize(unsigned bytes) override;
  ODFS_ERROR Read(unsigned offset, unsigned char* buffer, unsigned length) override;
  ODFS_ERROR Write(unsigned offset, const unsigned char* buffer, unsigned length) override;
  ODFS_ERROR FixupBitmap() override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

 private:
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  CAutoRefPtr<CICB> m_pICB;
  CAutoRefPtr<IExtentAccess> m_pExtent;
};
