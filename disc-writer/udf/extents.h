// The data layout of one file, directory or metadata file. CExtents turns the allocation
// descriptors of a file entry (in the entry and in continuation blocks) into a list of regions,
// reads and writes the file's bytes through the data partition, grows and shrinks the file with
// the partition's allocator and writes the descriptors back for the ICB. Every operation but
// GetSize and IsModified holds the object's recursive lock. It holds one reference each to the
// two partitions and the volume integrity; the ICB it tells of changes must outlive it (or be
// null).
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/extent_types.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/volume_integrity.h"

class CICB;

// The descriptor form of a file entry, the allocation-descriptor field of its ICB tag flags.
enum EXTENT_TYPE : uint32_t {
  EXTENT_TYPE_SHORT = 0,     // 8-byte descriptors
  EXTENT_TYPE_LONG = 1,      // 16-byte descriptors
  EXTENT_TYPE_EXTENDED = 2,  // 20-byte descriptors
  EXTENT_TYPE_EMBEDDED = 3,  // the data lies in the ICB
};

// The longest chain of continuation blocks a file entry may have.
constexpr unsigned EXTENTS_MAX_CONTINUATION_BLOCKS = 4096;

class IExtentAccess : public virtual IRefCount {
 public:
  virtual EXTENT_TYPE GetExtentType() = 0;
  virtual unsigned GetAllocateFlags() = 0;
  // The new flags.
  virtual unsigned SetAllocateFlags(unsigned flags) = 0;
  virtual unsigned char GetMPAWriteParam() = 0;
  virtual ODFS_ERROR SetMPAWriteParam(unsigned char param) = 0;
  // ODFS_E_END_OF_FILE for a non-zero length at or beyond the size; read may be null.
  virtual ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) = 0;
  // Grows the file as needed. ODFS_E_DEFECT_SKIPPED: the data is complete, defective packets
  // of an append were left out of the file.
  virtual ODFS_ERROR Write(unsigned long long offset, const unsigned char* data, unsigned length,
                           unsigned* written) = 0;
  virtual ODFS_ERROR GetAddressFromOffset(unsigned long long offset, LBAddress& out) = 0;
  virtual ODFS::CMyList<CRegion>& GetRegionList() = 0;
  virtual ODFS_ERROR SetSize(unsigned long long size) = 0;
  virtual unsigned long long GetSize() = 0;
  // Bytes from the offset to the next packet boundary of the medium, 0 for none.
  virtual unsigned long long GetDistanceToNextBlockBoundary(unsigned long long offset) = 0;
  virtual unsigned char IsModified() = 0;
  virtual ODFS_ERROR FlushCache() = 0;
  // Gives back the blocks the last region holds beyond its content (kept allocated up to the
  // alignment unit for a file that may still grow), so that the descriptors list recorded
  // extents only. Only on an overwritable partition: a write-once one cannot use them again.
  virtual ODFS_ERROR ReleaseUnrecordedTail() = 0;
};

class CExtents : public CRefCountImpl, public IExtentAccess {
 public:
  // descriptors: the entry's allocation descriptors (L_AD bytes) or embedded data; size: its
  // information length; icbCapacity: the bytes of the ICB block behind the entry's header and
  // extended attributes. Continuation blocks are read through metadataPartition (the data
  // partition itself for files outside a metadata partition). A continuation block met twice,
  // a chain of more than EXTENTS_MAX_CONTINUATION_BLOCKS, a continuation block that is no valid
  // allocation extent descriptor, or embedded data longer than the descriptors give:
  // ODFS_E_INVALID_ICB.
  CExtents(CICB* icb, IPartitionAccess* dataPartition, IPartitionAccess* metadataPartition,
           IVolumeIntegrity* integrity, unsigned accessFlags, const LBAddress& icbAddress, EXTENT_TYPE type,
           EXTENT_TYPE growthType, const unsigned char* descriptors, unsigned descriptorLength,
           unsigned long long size, unsigned icbCapacity, unsigned allocateFlags, unsigned char mpaWriteParam,
           ODFS_ERROR& result);
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR GetExtentAccess(IExtentAccess** out);

  EXTENT_TYPE GetExtentType() override;
  unsigned GetAllocateFlags() override;
  unsigned SetAllocateFlags(unsigned flags) override;
  unsigned char GetMPAWriteParam() override;
  ODFS_ERROR SetMPAWriteParam(unsigned char param) override;
  virtual unsigned char IsSkipDefectEnabled();
  virtual ODFS_ERROR EnableSkipDefect(unsigned char enable);
  ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) override;
  // Only a write that starts at or beyond the written length may skip defective packets (MPA
  // bit 0x80): an overwrite that did would put its data over the file's own later bytes.
  ODFS_ERROR Write(unsigned long long offset, const unsigned char* data, unsigned length, unsigned* written) override;
  ODFS_ERROR GetAddressFromOffset(unsigned long long offset, LBAddress& out) override;
  ODFS::CMyList<CRegion>& GetRegionList() override { return m_regions; }
  ODFS_ERROR SetSize(unsigned long long size) override;
  unsigned long long GetSize() override { return m_qSize; }
  unsigned long long GetDistanceToNextBlockBoundary(unsigned long long offset) override;
  unsigned char IsModified() override { return m_bModified; }
  ODFS_ERROR FlushCache() override;
  ODFS_ERROR ReleaseUnrecordedTail() override;

  // Bytes the descriptors need when written (in the ICB and continuation blocks); the size for
  // embedded data.
  unsigned GetRequiredExtentSize();
  // Writes the descriptors: the first ICB-capacity bytes for the ICB, then one 2048-byte
  // continuation block (allocation extent descriptor) after another, pointing along
  // icbAddresses (the ICB's block first).
  ODFS_ERROR DumpExtents(unsigned char* buffer, unsigned bufferSize, const ODFS::CMyList<LBAddress>& icbAddresses);
  void IncrementModificationCount();
  // The ICB's block, then every continuation block in chain order.
  const ODFS::CMyList<LBAddress>& GetICBAddressList() const { return m_icbAddresses; }
  unsigned long long GetWrittenLength() const { return m_qWrittenLength; }

  // Region lists to allocation descriptors: each region cut into extents (on alignment
  // boundaries when alignment is 2 or more, never longer than 0x3FFF0000 bytes), the unrecorded
  // ones behind all recorded ones. Extent lengths carry their type in bits 30-31.
  static ODFS_ERROR RegionsToExtents(ODFS::CMyList<Extent>& extents, const ODFS::CMyList<CRegion>& regions,
                                     unsigned alignment);
  // Bytes n descriptors of d bytes need in an ICB of the capacity and its continuation blocks.
  static unsigned CalcExtentSize(unsigned descriptorSize, unsigned count, unsigned icbCapacity);

 private:
  ODFS_ERROR LoadExtents(const unsigned char* descriptors, unsigned length);
  ODFS_ERROR ExtentsToRegions(const ODFS::CMyList<Extent>& extents);
  ODFS_ERROR IncreaseSize(unsigned long long newSize, unsigned flags);
  ODFS_ERROR IncreaseSizeWithNewAllocation(unsigned long long& bytes, unsigned flags);
  ODFS_ERROR DecreaseSize(unsigned long long newSize, unsigned flags);
  // Replaces the region by its pieces without the defective regions, which go back to the
  // allocator; the position of the region that followed it.
  ODFS_ERROR DeallocateDefectedBlocks(ODFS::POSITION region, const ODFS::CMyList<CRegion>& defects,
                                      ODFS::POSITION& following);
  unsigned Alignment();

  CICB* m_pICB;
  ODFS::CMyLock m_lock;
  CAutoRefPtr<IPartitionAccess> m_pPartition;
  CAutoRefPtr<IPartitionAccess> m_pMetadataPartition;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  ODFS::CMyList<LBAddress> m_icbAddresses;
  EXTENT_TYPE m_type;
  EXTENT_TYPE m_growthType;
  ODFS::CMyList<CRegion> m_regions;
  unsigned m_uAllocateFlags;
  unsigned m_uICBCapacity;
  ODFS::CMyArray<unsigned char> m_embedded;
  unsigned long long m_qSize;
  unsigned long long m_qWrittenLength;
  unsigned char m_bMPAWriteParam;
  unsigned char m_bSkipDefect = 0;
  unsigned char m_bModified = 0;
  unsigned m_uAccessFlags;
};
