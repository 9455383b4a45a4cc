// The space allocators of a partition. IAllocator hands out runs of logical blocks for file
// data, directories and metadata (as CRegion lists appended to the caller's list) and takes them
// back. CAllocatorImpl keeps the free space as a list of free runs in ascending order and carries
// the placement policy: rounding to the allocation unit, searching from the start or the end of
// the partition, and the two maximum-size policies of recording streams (DVD and BD).
// CAllocator, the allocator of rewritable media, mirrors every change into the partition's
// unallocated-space bitmap (which keeps the volume integrity's free count) and lets an
// appendable medium's partition grow and shrink. Every public operation takes the allocator's
// recursive lock; the bitmap, the integrity and the partition are only called under it.
// A CAllocator must not outlive its partition (it holds no reference: the partition owns it).
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/allocation_flags.h"
#include "disc-writer/udf/extent_types.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/us_bitmap.h"
#include "disc-writer/udf/volume_integrity.h"

// Blocks, positions and sizes below are partition-relative logical blocks.
constexpr unsigned ALLOCATE_ANY_POSITION = 0xFFFFFFFFu;
// A request for all the space the policy allows.
constexpr unsigned long long ALLOCATE_MAXIMUM_SIZE = 0xFFFFFFFFFFFFFFFFull;

class IAllocator : public virtual IRefCount {
 public:
  // bytes at position (ALLOCATE_ANY_POSITION: anywhere) appended to out as regions; 0 bytes
  // succeed with nothing appended. A failed several-run allocation leaves the pieces already
  // appended in out (the caller gives them back).
  virtual ODFS_ERROR Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                              unsigned flags) = 0;
  // Each region's blocks back, in list order, stopping at the first error.
  virtual ODFS_ERROR Deallocate(const ODFS::CMyList<CRegion>& regions) = 0;
  virtual unsigned GetMaximumSize() = 0;
  virtual unsigned GetTotalSize() = 0;
  virtual unsigned GetFreeSize() = 0;
  virtual unsigned GetAllocationUnitSize() = 0;
  virtual unsigned GetAlignmentUnitSize() = 0;
  virtual unsigned char CanGrowSize() = 0;
  virtual ODFS_ERROR GrowTotalSize(unsigned total) = 0;
  virtual ODFS_ERROR ShortenTotalSize(unsigned total) = 0;
  virtual ODFS_ERROR FixupBitmap() = 0;
  virtual ODFS_ERROR GetUSBitmapExtent(Extent& out) = 0;

  // The region of the list that holds the byte offset of a file laid out by the list (each
  // region spans its content, the last one its whole blocks), offset made relative to it; null
  // when none does.
  static ODFS::POSITION FindRegionByPosition(unsigned long long& offset, const ODFS::CMyList<CRegion>& regions);
  // Appends the region, or grows the last one when it ends where the region starts (its content
  // becomes its blocks x 2048 plus the region's). The region of the list that holds it; null
  // when memory ran out.
  static ODFS::POSITION AddRegionToRegionList(ODFS::CMyList<CRegion>& regions, const CRegion& region);
};

class CAllocatorImpl : public CRefCountImpl, public IAllocator {
 public:
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                      unsigned flags) override;
  ODFS_ERROR Deallocate(const ODFS::CMyList<CRegion>& regions) override;
  unsigned GetFreeSize() override;
  unsigned GetAllocationUnitSize() override { return m_uAllocationUnit; }
  unsigned GetAlignmentUnitSize() override { return m_uAlignmentUnit; }

  // Takes [first, first + count) out of the free run at `run`, which holds it: the part before
  // becomes a run before it, the part after a run after it, and the run's length 0 (removed
  // before the operation returns).
  virtual ODFS_ERROR AllocateInBlock(unsigned first, unsigned count, ODFS::POSITION run) = 0;
  // Puts a run back, merged with its neighbours. A run that overlaps a free run is refused with
  // ODFS_E_INCONSISTENT_VOLUME, the list unchanged.
  virtual ODFS_ERROR DeallocateBlock(const USB_SECTOR_BLOCK& run) = 0;
  virtual ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) = 0;
  // The free runs less the defective blocks.
  virtual ODFS_ERROR GetActualFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out);
  virtual ODFS_ERROR AllocateMaximumSizeDVDVR(unsigned position, ODFS::CMyList<CRegion>& out, unsigned flags);
  virtual ODFS_ERROR AllocateMaximumSizeBDAV2(unsigned position, ODFS::CMyList<CRegion>& out, unsigned flags);

  // A copy of the free list (tests and tools).
  ODFS::CMyList<USB_SECTOR_BLOCK> GetFreeBlockList();

 protected:
  // Units in blocks (the partition gives 16 on DVD media and 32 on BD media for both); the
  // boundaries (ends of the recording layers) are copied. Cannot fail: error is set to 0.
  CAllocatorImpl(unsigned allocationUnit, unsigned alignmentUnit, unsigned short partitionReference,
                 const ODFS::CMyArray<unsigned int>& boundaries, ODFS_ERROR& error);

  // Where a run goes back into the free list: the free run it follows (null: before every run)
  // when it overlaps none; ODFS_E_INCONSISTENT_VOLUME (logged) when it overlaps one. Under the
  // lock.
  ODFS_ERROR FindFreeSlot(const USB_SECTOR_BLOCK& run, ODFS::POSITION& before, const char* owner);
  // Removes the runs that AllocateInBlock emptied.
  void RemoveZeroSizeRuns();

  ODFS::CMyLock m_lock;
  unsigned m_uAllocationUnit;
  unsigned m_uAlignmentUnit;
  unsigned short m_wPartitionReference;
  ODFS::CMyList<USB_SECTOR_BLOCK> m_freeList;
  ODFS::CMyArray<unsigned int> m_boundaries;

 private:
  struct Usable {
    uint64_t start;
    uint64_t end;
  };
  bool GetAllocatableBlock(const USB_SECTOR_BLOCK& run, unsigned flags, Usable& out) const;
  ODFS_ERROR AllocateAt(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out, unsigned flags);
  ODFS_ERROR AllocateAsSingleBlock(unsigned long long bytes, ODFS::CMyList<CRegion>& out, unsigned flags);
  // ODFS_E_ALLOCATION_FAILURE when the run cannot hold the request.
  ODFS_ERROR TryToAllocateSingleBlock(unsigned long long bytes, ODFS::POSITION run, ODFS::CMyList<CRegion>& out,
                                      unsigned flags);
  ODFS_ERROR AllocateMultipleBlocks(unsigned long long bytes, ODFS::CMyList<CRegion>& out, unsigned flags);
  // Step 2 of several runs: fills the candidate runs (free-list positions, ascending) with bytes.
  ODFS_ERROR FillCandidates(const ODFS::CMyList<ODFS::POSITION>& candidates, unsigned long long bytes,
                            ODFS::CMyList<CRegion>& out, unsigned flags);
  ODFS_ERROR AllocateMaximumSize(unsigned position, ODFS::CMyList<CRegion>& out, unsigned flags);
  void SelectBlocksForBDAVStream(ODFS::CMyList<USB_SECTOR_BLOCK>& candidates);

  ODFS::CMyList<ODFS::POSITION> m_emptied;  // runs AllocateInBlock set to length 0
};

class CAllocator : public CAllocatorImpl {
 public:
  // appendable: the medium's formatted area may still grow (the bitmap may then grow). Null
  // partition, integrity or store: ODFS_E_INVALID_ARG; the bitmap's error ends creation.
  CAllocator(IPartitionAccess* partition, unsigned allocationUnit, unsigned alignmentUnit,
             unsigned short partitionReference, IVolumeIntegrity* integrity, IUSBitmapAccess* bitmapStore,
             unsigned char appendable, const ODFS::CMyArray<unsigned int>& boundaries, ODFS_ERROR& error);
  // Writes the bitmap out (FixupBitmap) before releasing it.
  ~CAllocator() override;

  ODFS_ERROR AllocateInBlock(unsigned first, unsigned count, ODFS::POSITION run) override;
  // Refuses a run past the bitmap's total (ODFS_E_BITMAP_OVERFLOW) or one that overlaps a free
  // run (ODFS_E_INCONSISTENT_VOLUME) before the bitmap changes.
  ODFS_ERROR DeallocateBlock(const USB_SECTOR_BLOCK& run) override;
  ODFS_ERROR GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) override;

  unsigned GetMaximumSize() override;
  unsigned GetTotalSize() override;
  unsigned char CanGrowSize() override;
  // Grows bitmap and partition; a partition that refuses its new size undoes the bitmap's.
  ODFS_ERROR GrowTotalSize(unsigned total) override;
  // Cuts only the free tail.
  ODFS_ERROR ShortenTotalSize(unsigned total) override;
  ODFS_ERROR FixupBitmap() override;
  ODFS_ERROR GetUSBitmapExtent(Extent& out) override;

 private:
  IPartitionAccess* m_pPartition = nullptr;
  CAutoRefPtr<IUSBitmap> m_pBitmap;
};
