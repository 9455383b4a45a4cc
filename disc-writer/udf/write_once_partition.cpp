/*
 * Hands out the free space of a write-once volume's data partition by combining what the drive
 * reports about the last track with what this allocator has already given away.
 * GetFreeBlocksByTrackInfo turns the track information into one partition-relative run. Allocate
 * trims that run against the kept free list before the base class takes blocks from it, and
 * DeallocateBlock puts blocks back at the list's front. The head run's length is passed on to the
 * volume integrity as the free count of partition 0. CreateAllocator chooses between this
 * allocator and a null one, and the partition's constructor keeps the result.
 */
#include "disc-writer/udf/write_once_partition.h"

#include <algorithm>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"

namespace {
constexpr unsigned kUnit = 16;  // sectors of allocation and alignment
}  // namespace

CWriteOnceAllocator::CWriteOnceAllocator(IMediumPacketAccess* access, const LV_WOFS_VOLUME_INFO& info,
                                         unsigned short partitionReference, unsigned allocationUnit,
                                         unsigned alignmentUnit, IVolumeIntegrity* integrity,
                                         const ODFS::CMyArray<unsigned int>& boundaries, ODFS_ERROR& error)
    : CAllocatorImpl(allocationUnit, alignmentUnit, partitionReference, boundaries, error),
      m_pAccess(access),
      m_info(info),
      m_pIntegrity(integrity) {
  if (!access || !integrity) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceAllocator::CWriteOnceAllocator()!!");
    error = ODFS_E_INVALID_ARG;
    return;
  }
  ODFS::CMyList<USB_SECTOR_BLOCK> free;
  error = GetFreeBlocksByTrackInfo(free);
  if (error != ODFS_SUCCESS) return;
  m_freeList = free;
  const unsigned count = m_freeList.IsEmpty() ? 0 : m_freeList.GetAt(m_freeList.GetHeadPosition()).uCount;
  if (m_pIntegrity->GetFreeBlocks(0) != count) m_pIntegrity->SetFreeBlocks(count, 0);
}

// Gives the run in blocks counted from the partition start, not in LBAs. With the partition at
// 1000, length 5000, next writable address 1200 and a track from 0 of 10000 sectors, from is 1200
// and to is 6000, so the run is {200, 4800}.
ODFS_ERROR CWriteOnceAllocator::GetFreeBlocksByTrackInfo(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  out.RemoveAll();
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  const ODFS_ERROR err = m_pAccess->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  if (tracks.GetSize() == 0) {
    CDebugLog::DebugLog(1, "No Track is found in CWriteOnceAllocator::GetFreeBlocksByTrackInfo()!!");
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  const ODFS_MEDIUM_TRACK_INFO& t = tracks[tracks.GetSize() - 1];
  // A full or unwritable last track is not an error: the caller gets success with an empty list
  // and has to test for that.
  if (!t.uFreeBlocks || t.uNextWritableLBA == 0xFFFFFFFFu) return ODFS_SUCCESS;
  // The sums are done in 64 bits because start plus length could wrap in 32.
  const uint64_t s = m_info.uPartitionStart, l = m_info.uPartitionLength;
  const uint64_t from = std::max<uint64_t>(t.uNextWritableLBA, s);
  const uint64_t to = std::min<uint64_t>(s + l, static_cast<uint64_t>(t.uStartLBA) + t.uTrackSize);
  // Fix-ups record packets at the next writable address also behind the partition's end, and
  // a track may end before it: then nothing is free (the count would otherwise wrap).
  if (from >= to) return ODFS_SUCCESS;
  if (!out.AddTail(USB_SECTOR_BLOCK{static_cast<uint32_t>(from - s), static_cast<uint32_t>(to - from)}))
    return ODFS_E_NO_MEMORY;
  return ODFS_SUCCESS;
}

// Only the head run is counted, which relies on the free list holding a single run. An empty list
// is recorded as 0.
void CWriteOnceAllocator::RecordFreeBlocks() {
  m_pIntegrity->SetFreeBlocks(m_freeList.IsEmpty() ? 0 : m_freeList.GetAt(m_freeList.GetHeadPosition()).uCount, 0);
}

ODFS_ERROR CWriteOnceAllocator::Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                                         unsigned flags) {
  ODFS::CAutoLock hold(m_lock);
  // A failed flush ends the call before the free list is touched.
  ODFS_ERROR err = m_pAccess->FlushMediumCache();
  if (err != ODFS_SUCCESS) return err;
  ODFS::CMyList<USB_SECTOR_BLOCK> free;
  // If the track information cannot be read, the previous free list stays in force and the
  // allocation goes on from it.
  if (GetFreeBlocksByTrackInfo(free) == ODFS_SUCCESS) {
    // Blocks handed out but not recorded yet lie behind the next writable address too: the run
    // starts no earlier than the free list did, so that they are not handed out twice.
    if (!free.IsEmpty()) {
      USB_SECTOR_BLOCK& run = free.GetAt(free.GetHeadPosition());
      const uint64_t end = static_cast<uint64_t>(run.uStart) + run.uCount;
      // Takes the later of the two starts. If the track gives {200, 4800} but the list already
      // starts at 264, the blocks 200 to 263 are promised, so the run becomes {264, 4736}. An
      // empty list yields end, so a list that has run empty stays empty here whatever the track
      // reports.
      const uint64_t from =
          m_freeList.IsEmpty() ? end : std::max<uint64_t>(run.uStart, m_freeList.GetAt(m_freeList.GetHeadPosition()).uStart);
      if (from >= end) {
        free.RemoveAll();
      } else {
        run.uStart = static_cast<uint32_t>(from);
        run.uCount = static_cast<uint32_t>(end - from);
      }
    }
    m_freeList = free;
  }
  err = CAllocatorImpl::Allocate(position, bytes, out, flags);
  if (err == ODFS_SUCCESS) RecordFreeBlocks();
  return err;
}

ODFS_ERROR CWriteOnceAllocator::Deallocate(const ODFS::CMyList<CRegion>& regions) {
  ODFS::CAutoLock hold(m_lock);
  const ODFS_ERROR err = CAllocatorImpl::Deallocate(regions);
  // The count is recorded even when the base class reports an error, since the list may have
  // changed by then.
  RecordFreeBlocks();
  return err;
}

ODFS_ERROR CWriteOnceAllocator::DeallocateBlock(const USB_SECTOR_BLOCK& run) {
  ODFS::CAutoLock hold(m_lock);
  ODFS::CMyList<USB_SECTOR_BLOCK> free;
  const ODFS_ERROR err = GetFreeBlocksByTrackInfo(free);
  if (err != ODFS_SUCCESS) return err;
  if (free.IsEmpty() || !run.uCount) return ODFS_SUCCESS;
  const USB_SECTOR_BLOCK& f = free.GetAt(free.GetHeadPosition());
  // Clips the released run to what the track still offers as unrecorded. Blocks before the next
  // writable address fall away here.
  const uint64_t from = std::max<uint64_t>(run.uStart, f.uStart);
  const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(run.uStart) + run.uCount,
                                         static_cast<uint64_t>(f.uStart) + f.uCount);
  if (from >= to) return ODFS_SUCCESS;  // recorded already
  // Blocks can come back only in reverse order of handing out. With the list starting at 264,
  // releasing {232, 32} ends exactly there and is put in front, while releasing {200, 32} first
  // would leave a gap and is ignored with success.
  if (m_freeList.IsEmpty() || to != m_freeList.GetAt(m_freeList.GetHeadPosition()).uStart) return ODFS_SUCCESS;  // out of order
  if (!m_freeList.AddHead(USB_SECTOR_BLOCK{static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)}))
    return ODFS_E_NO_MEMORY;
  MixtureBlocks(m_freeList);
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceAllocator::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  ODFS::CMyArray<USB_SECTOR_BLOCK> defects;
  const ODFS_ERROR err = m_pAccess->GetDefectiveBlocks(defects);
  if (err != ODFS_SUCCESS) return err;
  for (unsigned i = 0; i < defects.GetSize(); ++i) {
    // A defect that starts before the partition is skipped, as the subtraction below would wrap.
    // Results are appended; out is not cleared first.
    if (defects[i].uStart < m_info.uPartitionStart) continue;
    if (!out.AddTail(USB_SECTOR_BLOCK{defects[i].uStart - m_info.uPartitionStart, defects[i].uCount}))
      return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceAllocator::GetActualFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  ODFS::CAutoLock hold(m_lock);
  // Returns the kept list rather than a fresh reading, so blocks handed out but not yet recorded
  // are not shown as free.
  out = m_freeList;
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceAllocator::GrowTotalSize(unsigned total) {
  CDebugLog::DebugLog(1, "CWriteOnceAllocator::GrowTotalSize(%d): Cannot Grow Size!!", total);
  return ODFS_E_CANNOT_GROW;
}

ODFS_ERROR CWriteOnceAllocator::ShortenTotalSize(unsigned) {
  CDebugLog::DebugLog(1, "Cannot Shorten Size in CWriteOnceAllocator::ShortenTotalSize()!!");
  return ODFS_E_CANNOT_SHORTEN;
}

ODFS_ERROR CWriteOnceAllocator::GetUSBitmapExtent(Extent&) {
  CDebugLog::DebugLog(2, "No US Bitmap in CWriteOnceAllocator::GetUSBitmapExtent()!!");
  return ODFS_E_NO_SPACE_BITMAP;
}

CWriteOncePartition::CWriteOncePartition(IMedium* medium, IMediumPacketAccess* access, IVolumeIntegrity* integrity,
                                         unsigned char readOnly, const LV_WOFS_VOLUME_INFO& info, ODFS_ERROR& error)
    : CPartitionImpl(medium, access, integrity, readOnly, info.uPartitionStart, info.uPartitionLength, error),
      m_info(info) {
  if (error != ODFS_SUCCESS) return;
  IAllocator* allocator = nullptr;
  error = CreateAllocator(info, readOnly, medium, access, integrity, &allocator);
  // Attach takes over the one reference CreateAllocator added, so no further AddRef belongs here.
  if (error == ODFS_SUCCESS) m_pAllocator.Attach(allocator);
}

ODFS_ERROR CWriteOncePartition::CreateAllocator(const LV_WOFS_VOLUME_INFO& info, unsigned char readOnly,
                                                IMedium* medium, IMediumPacketAccess* access,
                                                IVolumeIntegrity* integrity, IAllocator** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOncePartition::CreateAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  ODFS_MEDIUM_INFO mi{};
  ODFS_ERROR err = medium->GetMediumInfo(&mi);
  if (err != ODFS_SUCCESS) return err;
  const uint32_t layers = std::min<uint32_t>(mi.uLayerCount, 8);
  ODFS::CMyArray<unsigned int> boundaries(layers);
  // The array reports a failed allocation only through its size, so it is checked before any
  // element is written.
  if (boundaries.GetSize() != layers) {
    CDebugLog::DebugLog(1, "No memory in CWriteOncePartition::CreateAllocator()");
    return ODFS_E_NO_MEMORY;
  }
  uint64_t sum = 0;
  for (uint32_t i = 0; i < layers; ++i) {
    // Layer sizes are summed to give the end of each layer. Two layers of 3000 sectors with the
    // partition at 1000 give the boundaries 2000 and 5000.
    sum += mi.auLayerSize[i];
    boundaries[i] = static_cast<unsigned>(sum - info.uPartitionStart);
  }
  IAllocator* allocator = nullptr;
  if (readOnly) {
    allocator = new (std::nothrow) CNullAllocator(mi.uRecordedSize, kUnit, kUnit);
  } else {
    CWriteOnceAllocator* a = new (std::nothrow) CWriteOnceAllocator(access, info, 0, kUnit, kUnit, integrity, boundaries, err);
    if (a && err != ODFS_SUCCESS) {
      // No reference has been taken yet, so the object is deleted directly. A null result passes
      // on to the shared memory check below.
      delete a;
      return err;
    }
    allocator = a;
  }
  if (!allocator) {
    CDebugLog::DebugLog(1, "No memory in CWriteOncePartition::CreateAllocator()!!");
    return ODFS_E_NO_MEMORY;
  }
  allocator->AddRef();
  *out = allocator;
  return ODFS_SUCCESS;
}
