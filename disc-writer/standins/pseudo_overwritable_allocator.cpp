// stands in for: disc-writer/udf/pseudo_overwritable_allocator.cpp
// The allocator of BD-R volumes recorded with pseudo-overwrite: construction reports
// ODFS_E_NOT_IMPLEMENTED, so a partition without a space bitmap fails to build.
#include "disc-writer/udf/pseudo_overwritable_allocator.h"

#include "disc-writer/base/odfs/debug_log.h"

// The base constructor sets `error` to ODFS_SUCCESS, so the failure code has to be assigned in the
// body, after it has run. Nothing here fills the free list, which therefore starts empty; the
// partition's start and length are kept for the size queries.
CPseudoOverwritableAllocator::CPseudoOverwritableAllocator(IMediumPacketAccess* medium, IVolumeIntegrity* integrity,
                                                           const LV_PARTITION_INFO& partition,
                                                           unsigned short partitionReference, unsigned allocationUnit,
                                                           unsigned alignmentUnit,
                                                           const ODFS::CMyArray<unsigned int>& boundaries,
                                                           ODFS_ERROR& error)
    : CAllocatorImpl(allocationUnit, alignmentUnit, partitionReference, boundaries, error),
      m_pMedium(medium),
      m_pIntegrity(integrity),
      m_uPartitionStart(partition.uStart),
      m_uPartitionLength(partition.uLength) {
  CDebugLog::DebugLog(1, "CPseudoOverwritableAllocator::CPseudoOverwritableAllocator() is not available!!");
  error = ODFS_E_NOT_IMPLEMENTED;
}

// Answers without looking at the free list, and leaves the output list as the caller passed it.
ODFS_ERROR CPseudoOverwritableAllocator::Allocate(unsigned, unsigned long long, ODFS::CMyList<CRegion>&, unsigned) {
  return ODFS_E_NOT_IMPLEMENTED;
}
ODFS_ERROR CPseudoOverwritableAllocator::AllocateInBlock(unsigned, unsigned, ODFS::POSITION) {
  return ODFS_E_NOT_IMPLEMENTED;
}
// The run is not put on the free list, so giving blocks back changes no state here.
ODFS_ERROR CPseudoOverwritableAllocator::DeallocateBlock(const USB_SECTOR_BLOCK&) { return ODFS_E_NOT_IMPLEMENTED; }
ODFS_ERROR CPseudoOverwritableAllocator::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  return ODFS_E_NOT_IMPLEMENTED;
}
ODFS_ERROR CPseudoOverwritableAllocator::GetActualFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  return ODFS_E_NOT_IMPLEMENTED;
}
ODFS_ERROR CPseudoOverwritableAllocator::AllocateMaximumSizeBDAV2(unsigned, ODFS::CMyList<CRegion>&, unsigned) {
  return ODFS_E_NOT_IMPLEMENTED;
}
// Maximum and total are both the partition's length. That agrees with CanGrowSize answering 0:
// there is no room between the two to grow into.
unsigned CPseudoOverwritableAllocator::GetMaximumSize() { return m_uPartitionLength; }
unsigned CPseudoOverwritableAllocator::GetTotalSize() { return m_uPartitionLength; }
unsigned char CPseudoOverwritableAllocator::CanGrowSize() { return 0; }
// Growing and shortening have error codes of their own, the same ones CAllocator uses when a size
// cannot change, so the refusal reads as a fixed size and not as a missing function.
ODFS_ERROR CPseudoOverwritableAllocator::GrowTotalSize(unsigned) { return ODFS_E_CANNOT_GROW; }
ODFS_ERROR CPseudoOverwritableAllocator::ShortenTotalSize(unsigned) { return ODFS_E_CANNOT_SHORTEN; }
// With no bitmap to bring up to date this has nothing to do, and reports success where the
// allocation calls refuse.
ODFS_ERROR CPseudoOverwritableAllocator::FixupBitmap() { return ODFS_SUCCESS; }
// The extent is not written, so the caller must look at the return code before using it.
ODFS_ERROR CPseudoOverwritableAllocator::GetUSBitmapExtent(Extent&) { return ODFS_E_NO_SPACE_BITMAP; }
ODFS_ERROR CPseudoOverwritableAllocator::GetFreeBlocksInPartition(ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  return ODFS_E_NOT_IMPLEMENTED;
}
ODFS_ERROR CPseudoOverwritableAllocator::GetFreeBlocksByTrackInfo(ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  return ODFS_E_NOT_IMPLEMENTED;
}
ODFS_ERROR CPseudoOverwritableAllocator::SetReservedRegionsForMetadata(const ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  return ODFS_E_NOT_IMPLEMENTED;
}
