/*
 * Hands out free 2048-byte blocks on a medium where unrecorded space begins at each track's next
 * writable address. The first allocator works in partition blocks: it derives its free list from
 * the track table, leaves out runs reserved for metadata, and intersects the list with the track
 * table again once the medium reports an overwrite. The second works in blocks of the metadata
 * file, whose extents lie in that partition; it keeps its own free list and grows the file when a
 * request does not fit. At construction and after each growth it passes the file's extents to the
 * first as reserved, so data is not placed there.
 */
#include "disc-writer/udf/pseudo_overwritable_allocator.h"

#include <algorithm>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/metadata_partition.h"

namespace {

// At 2048 bytes a block this is 48,496,640 bytes, the floor for both growth cases in the metadata
// allocator's Allocate.
constexpr unsigned kGrowth = 23680;  // blocks the metadata file grows by at least

// The sum is 64-bit so that a run ending at or beyond block 0xFFFFFFFF does not wrap to a small
// number.
uint64_t end_of(const USB_SECTOR_BLOCK& b) { return static_cast<uint64_t>(b.uStart) + b.uCount; }

// Inserts a run in ascending order of start and merges neighbours.
bool insert_sorted(ODFS::CMyList<USB_SECTOR_BLOCK>& list, const USB_SECTOR_BLOCK& run) {
  // The search relies on the list being in ascending order already. Putting {10,5} into
  // {0,10},{20,5} stops at the second run, inserts before it, and the merge leaves {0,15},{20,5}.
  // A null position means that no run starts as high, so the new one goes to the tail.
  ODFS::POSITION p = list.GetHeadPosition();
  while (p && list.GetAt(p).uStart < run.uStart) p = list.GetNext(p);
  const bool ok = p ? list.InsertBefore(p, run) != nullptr : list.AddTail(run) != nullptr;
  MixtureBlocks(list);
  return ok;
}

}  // namespace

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
  if (!medium || !integrity) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPseudoOverwritableAllocator::CPseudoOverwritableAllocator()!!");
    error = ODFS_E_INVALID_ARG;
    return;
  }
  // No run is reserved yet, so the first free list covers the unrecorded space of the whole
  // partition. It is taken over only when the track table was read without error.
  ODFS::CMyList<USB_SECTOR_BLOCK> free;
  error = GetFreeBlocksInPartition(free);
  if (error == ODFS_SUCCESS) m_freeList = free;
}

// Each track contributes the stretch from its next writable address to its end, clipped to the
// partition and rebased to it. With a partition at 1000 of 5000 blocks, a track at 800 of 2000
// blocks and next writable address 1500 gives sectors 1500 to 2799, stored as {500,1300}.
ODFS_ERROR CPseudoOverwritableAllocator::GetFreeBlocksByTrackInfo(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  out.RemoveAll();
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  const ODFS_ERROR err = m_pMedium->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  const uint64_t s = m_uPartitionStart, l = m_uPartitionLength;
  for (unsigned i = 0; i < tracks.GetSize(); ++i) {
    const ODFS_MEDIUM_TRACK_INFO& t = tracks[i];
    // A next writable address of 0xFFFFFFFF counts as none, so such a track offers nothing even if
    // it reports free blocks.
    if (!t.uFreeBlocks || t.uNextWritableLBA == 0xFFFFFFFFu) continue;
    const uint64_t w = t.uNextWritableLBA, e = static_cast<uint64_t>(t.uStartLBA) + t.uTrackSize;
    if (!(s < e && w < s + l)) continue;
    const uint64_t from = std::max(w, s), to = std::min(s + l, e);
    if (from >= to) continue;
    if (!out.AddTail(USB_SECTOR_BLOCK{static_cast<uint32_t>(from - s), static_cast<uint32_t>(to - from)}))
      return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

// The result comes from the medium, not from m_freeList, so it can still contain blocks that were
// handed out but are not recorded yet. GetActualFreeBlocks takes those out.
ODFS_ERROR CPseudoOverwritableAllocator::GetFreeBlocksInPartition(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  const ODFS_ERROR err = GetFreeBlocksByTrackInfo(out);
  if (err != ODFS_SUCCESS) return err;
  ChopBlocksByBlocks(out, m_reserved);
  return ODFS_SUCCESS;
}

// Keeps what is both unrecorded on the medium and still in m_freeList: {100,50} on the medium and
// {120,100} in the list give {120,30}. Allocate calls this with m_lock held, so the lock must be
// one that its owner can take again.
ODFS_ERROR CPseudoOverwritableAllocator::GetActualFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  ODFS::CAutoLock hold(m_lock);
  const ODFS_ERROR err = GetFreeBlocksInPartition(out);
  if (err != ODFS_SUCCESS) return err;
  ChopBlocksByBlocksReverse(out, m_freeList, 0, m_uPartitionLength);
  return ODFS_SUCCESS;
}

ODFS_ERROR CPseudoOverwritableAllocator::Allocate(unsigned position, unsigned long long bytes,
                                                  ODFS::CMyList<CRegion>& out, unsigned flags) {
  ODFS::CAutoLock hold(m_lock);
  // After an overwrite the cached list may name blocks that have been recorded since, so it is
  // rebuilt before anything is handed out. The status is cleared only after the rebuild succeeds;
  // if reading the tracks fails, the next call tries again.
  if (m_pMedium->IsOverwritten()) {
    ODFS::CMyList<USB_SECTOR_BLOCK> actual;
    const ODFS_ERROR err = GetActualFreeBlocks(actual);
    if (err != ODFS_SUCCESS) return err;
    m_freeList = actual;
    m_pMedium->ClearOverwriteStatus();
  }
  return CAllocatorImpl::Allocate(position, bytes, out, flags);
}

ODFS_ERROR CPseudoOverwritableAllocator::AllocateInBlock(unsigned first, unsigned count, ODFS::POSITION run) {
  return CAllocatorImpl::AllocateInBlock(first, count, run);
}

// Freeing {100,50} when the medium is unrecorded from block 130 on returns only {130,20} to the
// free list. A run that is wholly recorded adds nothing and still succeeds.
ODFS_ERROR CPseudoOverwritableAllocator::DeallocateBlock(const USB_SECTOR_BLOCK& run) {
  ODFS::CAutoLock hold(m_lock);
  if (!run.uCount) return ODFS_SUCCESS;
  // Only the unrecorded part of the run can be recorded again.
  ODFS::CMyList<USB_SECTOR_BLOCK> parts;
  if (!parts.AddTail(run)) return ODFS_E_NO_MEMORY;
  ODFS::CMyList<USB_SECTOR_BLOCK> unrecorded;
  ODFS_ERROR err = GetFreeBlocksByTrackInfo(unrecorded);
  if (err != ODFS_SUCCESS) return err;
  ChopBlocksByBlocksReverse(parts, unrecorded, 0, m_uPartitionLength);
  for (ODFS::POSITION p = parts.GetHeadPosition(); p; p = parts.GetNext(p)) {
    const USB_SECTOR_BLOCK& part = parts.GetAt(p);
    if (!part.uCount) continue;
    // Parts the free list holds already are not added twice.
    ODFS::CMyList<USB_SECTOR_BLOCK> piece;
    piece.AddTail(part);
    // The chop is done per part against the current list, because m_freeList changes with each
    // insertion in this loop.
    ChopBlocksByBlocks(piece, m_freeList);
    for (ODFS::POSITION q = piece.GetHeadPosition(); q; q = piece.GetNext(q))
      if (piece.GetAt(q).uCount && !insert_sorted(m_freeList, piece.GetAt(q))) return ODFS_E_NO_MEMORY;
  }
  // A free run never crosses the start of a track.
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  err = m_pMedium->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  // insert_sorted merges neighbours even across a track start, so such runs are split again here.
  // With the partition at 1000, a run {500,400} and a track starting at 1700 become {500,200} and
  // {700,200}. The track index is not reset between runs, which needs both the tracks and the free
  // list in ascending order.
  unsigned t = 0;
  for (ODFS::POSITION p = m_freeList.GetHeadPosition(); p; p = m_freeList.GetNext(p)) {
    for (; t < tracks.GetSize(); ++t) {
      const uint64_t start = tracks[t].uStartLBA;
      if (start < m_uPartitionStart) continue;
      const uint64_t rel = start - m_uPartitionStart;
      if (rel >= m_uPartitionLength) break;
      USB_SECTOR_BLOCK& f = m_freeList.GetAt(p);
      if (rel <= f.uStart) continue;
      if (rel >= end_of(f)) break;
      const USB_SECTOR_BLOCK tail{static_cast<uint32_t>(rel), static_cast<uint32_t>(end_of(f) - rel)};
      f.uCount = static_cast<uint32_t>(rel - f.uStart);
      if (!m_freeList.InsertAfter(p, tail)) return ODFS_E_NO_MEMORY;
      // Moves on to the tail just made, so that the following tracks can split it further.
      p = m_freeList.GetNext(p);
    }
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CPseudoOverwritableAllocator::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  out.RemoveAll();
  ODFS::CMyArray<USB_SECTOR_BLOCK> defects;
  const ODFS_ERROR err = m_pMedium->GetDefectiveBlocks(defects);
  if (err != ODFS_SUCCESS) return err;
  for (unsigned i = 0; i < defects.GetSize(); ++i) {
    // The test must come before the subtraction below, which is unsigned and would wrap for a
    // sector ahead of the partition.
    if (defects[i].uStart < m_uPartitionStart) continue;
    if (!out.AddTail(USB_SECTOR_BLOCK{defects[i].uStart - m_uPartitionStart, defects[i].uCount})) return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CPseudoOverwritableAllocator::AllocateMaximumSizeBDAV2(unsigned position, ODFS::CMyList<CRegion>& out,
                                                                  unsigned flags) {
  return CAllocatorImpl::AllocateMaximumSizeBDAV2(position, out, flags);
}

// The size is fixed at the partition's length, so total and maximum agree and requests to grow or
// shorten are refused.
unsigned CPseudoOverwritableAllocator::GetMaximumSize() { return m_uPartitionLength; }
unsigned CPseudoOverwritableAllocator::GetTotalSize() { return m_uPartitionLength; }
unsigned char CPseudoOverwritableAllocator::CanGrowSize() { return 0; }

ODFS_ERROR CPseudoOverwritableAllocator::GrowTotalSize(unsigned) {
  CDebugLog::DebugLog(1, "Cannot Grow Size in CPseudoOverwritableAllocator::GrowTotalSize()!!");
  return ODFS_E_CANNOT_GROW;
}

ODFS_ERROR CPseudoOverwritableAllocator::ShortenTotalSize(unsigned) {
  CDebugLog::DebugLog(1, "Cannot Shorten Size in CPseudoOverwritableAllocator::ShortenTotalSize()!!");
  return ODFS_E_CANNOT_SHORTEN;
}

// Free space is derived from the track table and no bitmap is kept, so there is nothing to repair.
ODFS_ERROR CPseudoOverwritableAllocator::FixupBitmap() { return ODFS_SUCCESS; }

ODFS_ERROR CPseudoOverwritableAllocator::GetUSBitmapExtent(Extent&) {
  CDebugLog::DebugLog(1, "No US Bitmap in CPseudoOverwritableAllocator::GetUSBitmapExtent()!!");
  return ODFS_E_NO_SPACE_BITMAP;
}

ODFS_ERROR CPseudoOverwritableAllocator::SetReservedRegionsForMetadata(const ODFS::CMyList<USB_SECTOR_BLOCK>& regions) {
  ODFS::CAutoLock hold(m_lock);
  // The new list replaces the old one, so callers must pass all reserved runs each time, not just
  // the added ones.
  m_reserved = regions;
  ChopBlocksByBlocks(m_freeList, regions);
  if (regions.IsEmpty()) return ODFS_SUCCESS;
  // Taking the tail as the highest run needs the list in ascending order, which insert_sorted
  // gives the metadata allocator's list.
  const USB_SECTOR_BLOCK& last = regions.GetAt(regions.GetTailPosition());
  const uint64_t a = end_of(last) + m_uPartitionStart;
  if (a > 0xFFFFFFFFull) return ODFS_E_INVALID_ADDRESS;
  ODFS_MEDIUM_TRACK_INFO track{};
  const ODFS_ERROR err = m_pMedium->GetTrackInfoFromLBA(static_cast<unsigned>(a), track);
  if (err != ODFS_SUCCESS) return err;
  // The address just past the last reserved run is reserved only if its track starts before it and
  // is not yet written beyond it. With the partition at 1000 and a last run {500,100} the address
  // is 1600: a track at 1200 with next writable address 1300 qualifies, one starting at 1600 does
  // not.
  if (track.uStartLBA < a && track.uNextWritableLBA <= a) return m_pMedium->ReserveTrackLBA(static_cast<unsigned>(a));
  return ODFS_SUCCESS;
}

// ---- the metadata allocator

CPseudoOverwritableMetadataAllocator::CPseudoOverwritableMetadataAllocator(CMetadataPartition* metadata,
                                                                           CPseudoOverwritableAllocator* physical,
                                                                           IVolumeIntegrity* integrity,
                                                                           const LV_METADATA_PARTITION_INFO& info,
                                                                           ODFS_ERROR& error)
    : m_pMetadata(metadata), m_pPhysical(physical), m_pIntegrity(integrity), m_info(info) {
  if (!metadata || !physical) {
    CDebugLog::DebugLog(1, "Invalid Arg in CPseudoOverwritableMetadataAllocator::CPseudoOverwritableMetadataAllocator()!!");
    error = ODFS_E_INVALID_ARG;
    return;
  }
  // The order matters: InitFreeRegions reads the physical free blocks less the reserved runs, so
  // reserving the file's extents first would leave it none of its own blocks.
  error = InitFreeRegions();
  if (error == ODFS_SUCCESS) error = SetMetadataAllocatedBlocksToAllocator();
}

// Translates physical free space into block numbers of the metadata file by intersecting it with
// each extent. With extents of 100 blocks at 1000 and 200 blocks at 5000, a physical free run
// {5050,1000} overlaps 5050 to 5199 and becomes {150,150}.
ODFS_ERROR CPseudoOverwritableMetadataAllocator::InitFreeRegions() {
  ODFS::CMyList<USB_SECTOR_BLOCK> physicalFree;
  const ODFS_ERROR err = m_pPhysical->GetFreeBlocksInPartition(physicalFree);
  if (err != ODFS_SUCCESS) return err;
  ODFS::CMyList<USB_SECTOR_BLOCK> out;
  const ODFS::CMyList<CRegion>& extents = m_pMetadata->GetMetadataFileRegionList();
  uint64_t o = 0;
  for (ODFS::POSITION p = extents.GetHeadPosition(); p; p = extents.GetNext(p)) {
    const CRegion& r = extents.GetAt(p);
    const uint64_t c = r.m_address.m_uLBNumber, n = r.m_uBlocks;
    for (ODFS::POSITION q = physicalFree.GetHeadPosition(); q; q = physicalFree.GetNext(q)) {
      const USB_SECTOR_BLOCK& f = physicalFree.GetAt(q);
      const uint64_t from = std::max<uint64_t>(c, f.uStart), to = std::min<uint64_t>(c + n, end_of(f));
      if (from >= to) continue;
      if (!out.AddTail(USB_SECTOR_BLOCK{static_cast<uint32_t>(o + from - c), static_cast<uint32_t>(to - from)}))
        return ODFS_E_NO_MEMORY;
    }
    // The offset advances by the whole extent whether or not any of it is free, since it counts
    // file blocks.
    o += n;
  }
  MixtureBlocks(out);
  m_free = out;
  return ODFS_SUCCESS;
}

// The extents come in file order, which need not be address order, so they are sorted before they
// are handed over.
ODFS_ERROR CPseudoOverwritableMetadataAllocator::SetMetadataAllocatedBlocksToAllocator() {
  ODFS::CMyList<USB_SECTOR_BLOCK> runs;
  const ODFS::CMyList<CRegion>& extents = m_pMetadata->GetMetadataFileRegionList();
  for (ODFS::POSITION p = extents.GetHeadPosition(); p; p = extents.GetNext(p)) {
    const CRegion& r = extents.GetAt(p);
    if (!r.m_uBlocks) continue;
    if (!insert_sorted(runs, USB_SECTOR_BLOCK{r.m_address.m_uLBNumber, r.m_uBlocks})) return ODFS_E_NO_MEMORY;
  }
  return m_pPhysical->SetReservedRegionsForMetadata(runs);
}

unsigned CPseudoOverwritableMetadataAllocator::GetMaximumSize() { return m_pIntegrity->GetFreeBlocks(0); }
unsigned CPseudoOverwritableMetadataAllocator::GetTotalSize() { return m_pMetadata->GetTotalSize(); }

unsigned CPseudoOverwritableMetadataAllocator::GetFreeSize() {
  // Summed in 64 bits and capped at 0xFFFFFFFF, so a large total cannot wrap and look like a
  // shortage.
  uint64_t n = 0;
  for (ODFS::POSITION p = m_free.GetHeadPosition(); p; p = m_free.GetNext(p)) n += m_free.GetAt(p).uCount;
  return static_cast<unsigned>(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

// Resizes the file only; the new blocks become allocatable when Grow enters them in m_free.
ODFS_ERROR CPseudoOverwritableMetadataAllocator::GrowTotalSize(unsigned total) {
  return m_pMetadata->SetTotalSize(total);
}

ODFS_ERROR CPseudoOverwritableMetadataAllocator::ShortenTotalSize(unsigned total) {
  return m_pMetadata->SetTotalSize(total);
}

ODFS_ERROR CPseudoOverwritableMetadataAllocator::GetUSBitmapExtent(Extent&) {
  CDebugLog::DebugLog(1, "No US Bitmap in CPseudoOverwritableMetadataAllocator::GetUSBitmapExtent()!!");
  return ODFS_E_NO_SPACE_BITMAP;
}

// The new blocks are numbered from the old total, and they enter m_free only after the file has
// really grown. The extents are then reserved again, so that the physical allocator stops offering
// the added space for data.
ODFS_ERROR CPseudoOverwritableMetadataAllocator::Grow(unsigned blocks) {
  const unsigned total = GetTotalSize();
  if (static_cast<uint64_t>(total) + blocks > 0xFFFFFFFFull) return ODFS_E_CANNOT_GROW;
  ODFS_ERROR err = GrowTotalSize(total + blocks);
  if (err != ODFS_SUCCESS) return err;
  if (!insert_sorted(m_free, USB_SECTOR_BLOCK{total, blocks})) return ODFS_E_NO_MEMORY;
  return SetMetadataAllocatedBlocksToAllocator();
}

// Positions and resulting regions are in blocks of the metadata file and carry the metadata
// partition's reference number.
ODFS_ERROR CPseudoOverwritableMetadataAllocator::Allocate(unsigned position, unsigned long long bytes,
                                                          ODFS::CMyList<CRegion>& out, unsigned) {
  const uint64_t n = (bytes + 2047) / 2048;
  // A unit of at least 1 keeps the roundings below from dividing by zero.
  const unsigned unit = std::max(1u, m_info.uAllocationUnitSize);
  const unsigned short ref = m_info.wMetadataPartitionRefNum;
  if (n > 0xFFFFFFFFull) return ODFS_E_ALLOCATION_FAILURE;
  ODFS_ERROR err = ODFS_SUCCESS;
  if (position == ALLOCATE_ANY_POSITION) {
    const unsigned freeBlocks = GetFreeSize();
    if (freeBlocks < n) {
      // Only the shortage is rounded up to the unit. With 10 blocks free, 30000 wanted and a unit
      // of 32, the 29990 missing become 30016, which exceeds the minimum growth and is used.
      const uint64_t need = (n - freeBlocks + unit - 1) / unit * unit;
      err = Grow(static_cast<unsigned>(std::max<uint64_t>(kGrowth, need)));
      if (err != ODFS_SUCCESS) return err;
    } else if (n == 0) {
      return ODFS_SUCCESS;
    }
    unsigned long long left = bytes;
    while (left && !m_free.IsEmpty()) {
      ODFS::POSITION head = m_free.GetHeadPosition();
      USB_SECTOR_BLOCK& r = m_free.GetAt(head);
      const uint64_t want = (left + 2047) / 2048;
      // Runs are used from the lowest up, and only the last region may end in a partly filled
      // block. For 5000 bytes and runs {10,1},{20,8}, the first gives 2048 bytes at 10; the other
      // 2952 bytes take two blocks at 20, leaving {22,6}.
      if (r.uCount < want) {
        if (!IAllocator::AddRegionToRegionList(out, make_region(r.uStart, ref, 2048ull * r.uCount, r.uCount)))
          return ODFS_E_NO_MEMORY;
        // This must precede the removal, because r refers to the list entry being removed.
        left -= 2048ull * r.uCount;
        m_free.RemoveAt(head);
        continue;
      }
      if (!IAllocator::AddRegionToRegionList(out, make_region(r.uStart, ref, left, want))) return ODFS_E_NO_MEMORY;
      r.uStart += static_cast<uint32_t>(want);
      r.uCount -= static_cast<uint32_t>(want);
      left = 0;
    }
    RemoveZeroSizeBlocks(m_free);
    return left ? ODFS_E_ALLOCATION_FAILURE : ODFS_SUCCESS;
  }
  // At a given position the file grows only if no free block is left and the position is exactly
  // the file's end. The new run then starts at that position and the search below finds it.
  if (m_free.IsEmpty() && position == GetTotalSize()) {
    err = Grow(static_cast<unsigned>(std::max<uint64_t>(kGrowth, (n + unit - 1) / unit * unit)));
    if (err != ODFS_SUCCESS) return err;
  }
  for (ODFS::POSITION p = m_free.GetHeadPosition(); p; p = m_free.GetNext(p)) {
    USB_SECTOR_BLOCK& r = m_free.GetAt(p);
    // The request must fit in one run, as a given position is not split over several.
    if (!(r.uStart <= position && position + n <= end_of(r))) continue;
    if (!IAllocator::AddRegionToRegionList(out, make_region(position, ref, bytes, n))) return ODFS_E_NO_MEMORY;
    const uint64_t end = end_of(r);
    // Only the part behind the request stays free: taking 10 blocks at 120 from {100,50} leaves
    // {130,20}, and blocks 100 to 119 leave the list too.
    r.uStart = static_cast<uint32_t>(position + n);
    r.uCount = static_cast<uint32_t>(end - position - n);
    RemoveZeroSizeBlocks(m_free);
    return ODFS_SUCCESS;
  }
  CDebugLog::DebugLog(1, "Allocation Failure in CPseudoOverwritableMetadataAllocator::Allocate()!!");
  return ODFS_E_ALLOCATION_FAILURE;
}
