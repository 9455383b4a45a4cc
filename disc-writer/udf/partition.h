// The physical partitions of a UDF volume. CPartitionImpl turns partition-relative regions into
// sectors of the medium and reads and writes their bytes through the medium's packet access:
// whole packets straight between the caller's buffer and the medium, unaligned heads and tails
// through one-packet buffers, defective packets skipped on request and remembered. CPartition is
// a type 1 or sparable partition on a rewritable or read-only medium; it picks its allocator by
// the medium's kind and status. CNullAllocator is the allocator of partitions that must not
// allocate. A partition has no lock of its own: the logical volume serialises its callers. It
// holds one reference each to its medium, packet access, allocator and volume integrity.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/media/medium_interfaces.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/volume_info.h"
#include "disc-writer/udf/volume_integrity.h"

class CPartitionImpl : public CRefCountImpl, public IPartitionAccess {
 public:
  ODFS_REFCOUNT_FORWARDS

  unsigned GetPacketLength() override { return m_pPacketAccess ? m_pPacketAccess->GetPacketLength() : 0; }
  // A region of another partition, or one whose blocks pass the partition
  // (ODFS_E_INVALID_ADDRESS), is refused before any medium access.
  ODFS_ERROR ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead, const CRegion& region,
                            unsigned long long offset, unsigned accessFlags) override;
  // With write flag 0x80 a failing whole packet is skipped (the data goes to the next one, the
  // packet is listed in defectiveRegions and the result is ODFS_E_DEFECT_SKIPPED); no packet is
  // written past the region's end.
  ODFS_ERROR WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten, const CRegion& region,
                           unsigned long long offset, unsigned accessFlags, unsigned char writeFlags,
                           ODFS::CMyList<CRegion>& defectiveRegions) override;
  ODFS_ERROR SetTotalSize(unsigned blocks) override;
  unsigned GetTotalSize() override;
  unsigned char IsModified() override;
  ODFS_ERROR FlushCache(unsigned flags) override;
  ODFS_ERROR GetAllocator(IAllocator** out) override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;
  unsigned GetLeastBlockBoundaryLBN(const LBAddress& address, unsigned count) override;

  // start + LBN for an address of this partition, else 0xFFFFFFFF.
  unsigned LBNtoLBA(const LBAddress& address);
  // {lba - start, reference number} inside the partition, else {0xFFFFFFFF, 0}.
  LBAddress LBAtoLBN(unsigned lba);
  // Merges skipped packets into the defect list; the sectors it then holds.
  unsigned AddDefectiveBlocks(const ODFS::CMyList<CRegion>& regions);

 protected:
  // Takes a reference to each object; a missing one gives ODFS_E_INVALID_ARG. The medium's
  // defective blocks at or after start become the defect list, rebased to the partition.
  CPartitionImpl(IMedium* medium, IMediumPacketAccess* packetAccess, IVolumeIntegrity* integrity,
                 unsigned char readOnly, unsigned start, unsigned length, ODFS_ERROR& error);
  ~CPartitionImpl() override;
  // The blocks a region may reach: the partition's length.
  virtual uint64_t GetAddressLimit() { return m_uLength; }
  // Drops the allocator (the partition stays usable for the allocator's last flush).
  void ReleaseAllocator();

  CAutoRefPtr<IMedium> m_pMedium;
  CAutoRefPtr<IMediumPacketAccess> m_pPacketAccess;
  CAutoRefPtr<IAllocator> m_pAllocator;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  uint8_t m_bReadOnly;
  uint8_t m_bFlushing = 0;
  uint32_t m_uStart;
  uint32_t m_uLength;
  ODFS::CMyList<USB_SECTOR_BLOCK> m_defects;

 private:
  // The first sector of a region of this partition that lies inside it, or an error (logged).
  ODFS_ERROR CheckRegion(const CRegion& region, const char* operation, unsigned& lba);
  void StampRecordedTime();
};

class CPartition : public CPartitionImpl {
 public:
  // capacity: the medium's maximum size when the volume was mounted. The allocator is made at
  // once (CreateAllocator); its error is the constructor's.
  CPartition(IMedium* medium, IMediumPacketAccess* packetAccess, IVolumeIntegrity* integrity, unsigned capacity,
             unsigned char readOnly, const LV_PARTITION_INFO& partitionInfo, const LV_LOGICAL_VOLUME_INFO& volumeInfo,
             ODFS_ERROR& error);
  ~CPartition() override;

  unsigned char IsOverwritable() override { return 1; }
  unsigned short GetPartitionReferenceNumber() override { return m_wReferenceNumber; }
  // Long descriptors from UDF 2.50, short ones before.
  unsigned GetDefaultExtentType() override;
  // capacity - 256 - packet - start (0 when the medium is smaller).
  unsigned GetMaximumSize() override;

  // The allocator a partition gets by access type, read-only state, the medium's kind and
  // status and whether it has a space bitmap; *out holds one reference.
  static ODFS_ERROR CreateAllocator(IPartitionAccess* partition, const LV_PARTITION_INFO& partitionInfo,
                                    const LV_LOGICAL_VOLUME_INFO& volumeInfo, unsigned char readOnly, IMedium* medium,
                                    IMediumPacketAccess* packetAccess, IPartitionAccess* bitmapPartition,
                                    IVolumeIntegrity* integrity, IAllocator** out);
  const LV_PARTITION_INFO& GetPartitionInfo() const { return m_info; }

 protected:
  // Blocks up to the maximum size where the medium's formatted area may still grow.
  uint64_t GetAddressLimit() override;

 private:
  uint32_t m_uCapacity;
  LV_PARTITION_INFO m_info;
  uint16_t m_wReferenceNumber;
  uint8_t m_bAppendable = 0;
};

class CNullAllocator : public CRefCountImpl, public IAllocator {
 public:
  CNullAllocator(unsigned totalSize, unsigned allocationUnitSize, unsigned alignmentUnitSize);
  ODFS_REFCOUNT_FORWARDS

  // Allocate, Deallocate, GrowTotalSize, ShortenTotalSize: ODFS_E_READ_ONLY_MEDIUM.
  ODFS_ERROR Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                      unsigned flags) override;
  ODFS_ERROR Deallocate(const ODFS::CMyList<CRegion>& regions) override;
  unsigned GetMaximumSize() override { return m_uTotalSize; }
  unsigned GetTotalSize() override { return m_uTotalSize; }
  unsigned GetFreeSize() override { return 0; }
  unsigned GetAllocationUnitSize() override { return m_uAllocationUnitSize; }
  unsigned GetAlignmentUnitSize() override { return m_uAlignmentUnitSize; }
  unsigned char CanGrowSize() override { return 0; }
  ODFS_ERROR GrowTotalSize(unsigned total) override;
  ODFS_ERROR ShortenTotalSize(unsigned total) override;
  ODFS_ERROR FixupBitmap() override { return ODFS_SUCCESS; }
  // ODFS_E_NO_SPACE_BITMAP.
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

 private:
  uint32_t m_uTotalSize;
  uint32_t m_uAllocationUnitSize;
  uint32_t m_uAlignmentUnitSize;
};
