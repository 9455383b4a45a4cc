/*
 * Keeps a partition's free space as a list of block runs in ascending order, cuts regions out of
 * it on request and merges them back when they are freed. CAllocatorImpl does the searching,
 * splitting and merging in memory; CAllocator pairs those changes with the space bitmap and undoes
 * one side when the other fails. Allocate picks a strategy, and the strategies end in
 * AllocateInBlock, which cuts from a single run. A run used up stays in the list with count 0
 * until RemoveZeroSizeRuns, so that positions held by a search remain valid. Methods that hold
 * `m_lock` call others that take it again, so the lock must allow re-entry by its own thread.
 */
#include "disc-writer/udf/allocator.h"

#include <algorithm>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"

namespace {

constexpr uint64_t kBlock = ODFS_SECTOR_SIZE;

// Rounds up: a single byte takes a whole block, and 0 bytes take none.
uint64_t blocks_of(unsigned long long bytes) { return (static_cast<uint64_t>(bytes) + kBlock - 1) / kBlock; }
// The end is exclusive and held in 64 bits, since start plus count may pass the 32-bit range.
uint64_t end_of(const USB_SECTOR_BLOCK& run) { return static_cast<uint64_t>(run.uStart) + run.uCount; }
// A unit of 0 or 1 means no rounding, which also keeps a 0 out of the division. With unit 32, 33
// rounds up to 64 and down to 32.
uint64_t round_up(uint64_t n, uint64_t unit) { return unit < 2 ? n : (n + unit - 1) / unit * unit; }
uint64_t round_down(uint64_t n, uint64_t unit) { return unit < 2 ? n : n / unit * unit; }


// The part of the list from the first element whose start is at or after position moves behind
// the rest: the elements before it go, in order, to the end (none when no element starts there).
template <class T, class Start>
void rotate_to(ODFS::CMyList<T>& list, ODFS::POSITION from, unsigned position, Start start) {
  // Starts 10, 40 and 90 with position 30 end up as 40, 90, 10. Elements before `from` are not
  // looked at and keep their place.
  ODFS::POSITION first = nullptr;
  for (ODFS::POSITION p = from; p; p = list.GetNext(p))
    if (start(list.GetAt(p)) >= position) {
      first = p;
      break;
    }
  if (!first) return;
  for (ODFS::POSITION p = from; p && p != first;) {
    ODFS::POSITION next = list.GetNext(p);
    // The copy is appended before the original is removed, so a failed append loses no element.
    if (!list.AddTail(list.GetAt(p))) return;  // no memory: the order stays as it is
    list.RemoveAt(p);
    p = next;
  }
}

}  // namespace

// ---- CAllocatorImpl

CAllocatorImpl::CAllocatorImpl(unsigned allocationUnit, unsigned alignmentUnit, unsigned short partitionReference,
                               const ODFS::CMyArray<unsigned int>& boundaries, ODFS_ERROR& error)
    : m_uAllocationUnit(allocationUnit),
      m_uAlignmentUnit(alignmentUnit),
      m_wPartitionReference(partitionReference),
      m_boundaries(boundaries) {
  error = ODFS_SUCCESS;
}

unsigned CAllocatorImpl::GetFreeSize() {
  ODFS::CAutoLock hold(m_lock);
  uint64_t sum = 0;
  for (ODFS::POSITION p = m_freeList.GetHeadPosition(); p; p = m_freeList.GetNext(p)) sum += m_freeList.GetAt(p).uCount;
  // The sum is capped at the largest 32-bit value, so it cannot wrap round to a small one.
  return static_cast<unsigned>(std::min<uint64_t>(sum, 0xFFFFFFFFu));
}

ODFS::CMyList<USB_SECTOR_BLOCK> CAllocatorImpl::GetFreeBlockList() {
  ODFS::CAutoLock hold(m_lock);
  // Returned by value: the caller gets a snapshot, which later allocations do not update.
  return m_freeList;
}

ODFS_ERROR CAllocatorImpl::Allocate(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                                    unsigned flags) {
  ODFS::CAutoLock hold(m_lock);
  // ALLOCATE_MAXIMUM_SIZE is a marker and not a byte count, so it is handled before the size is
  // turned into blocks.
  if (bytes == ALLOCATE_MAXIMUM_SIZE) return AllocateMaximumSize(position, out, flags);
  const uint64_t blocks = blocks_of(bytes);
  if (blocks == 0) return ODFS_SUCCESS;
  ODFS_ERROR err;
  // A request for a given position is met there or fails; it neither grows the partition nor moves
  // elsewhere. Without a position the order is one run, then growth, then several runs, which
  // splits the data only when the partition cannot grow.
  if (position != ALLOCATE_ANY_POSITION) {
    err = AllocateAt(position, bytes, out, flags);
  } else {
    err = AllocateAsSingleBlock(bytes, out, flags);
    if (err == ODFS_E_ALLOCATION_FAILURE) {
      // The partition grows by what the free tail (usable from its first whole unit) lacks.
      const uint64_t total = GetTotalSize();
      // Signed, because the tail's first whole unit may lie beyond the total. With total 1000,
      // unit 32 and 50 blocks wanted, a tail starting at 990 is usable from 992 and offers 8, so
      // 42 are lacking and the new total is 1042 rounded up to 1056. A tail starting at 995 is
      // usable only from 1024, so 74 are lacking.
      int64_t grow = static_cast<int64_t>(blocks);
      if (!m_freeList.IsEmpty()) {
        const USB_SECTOR_BLOCK& last = m_freeList.GetAt(m_freeList.GetTailPosition());
        if (end_of(last) == total)
          grow -= static_cast<int64_t>(total) - static_cast<int64_t>(round_up(last.uStart, m_uAllocationUnit));
      }
      const uint64_t newTotal = round_up(total + static_cast<uint64_t>(std::max<int64_t>(grow, 0)), m_uAllocationUnit);
      // Starts as a refusal, so that a growth that is not needed or would pass 32 bits takes the
      // same way to AllocateMultipleBlocks as one the volume refuses.
      ODFS_ERROR grown = ODFS_E_CANNOT_GROW;
      if (grow > 0 && newTotal <= 0xFFFFFFFFu) grown = GrowTotalSize(static_cast<unsigned>(newTotal));
      err = grown == ODFS_SUCCESS ? AllocateAsSingleBlock(bytes, out, flags) : AllocateMultipleBlocks(bytes, out, flags);
    }
  }
  if (err != ODFS_SUCCESS)
    CDebugLog::DebugLog(1, "CAllocatorImpl::Allocate(0x%08x, %lld, ., 0x%08x): Allocation Failure!!", position,
                        static_cast<long long>(bytes), flags);
  return err;
}

ODFS_ERROR CAllocatorImpl::AllocateAt(unsigned position, unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                                      unsigned flags) {
  uint64_t blocks = blocks_of(bytes);
  // The end is rounded, not the length: position 100 with 10 blocks and an alignment unit of 32
  // ends at 128, which makes 28 blocks.
  if (flags & ALLOCATE_FLAG_ALIGN_END) blocks = round_up(position + blocks, m_uAlignmentUnit) - position;
  const uint64_t end = position + blocks;
  for (ODFS::POSITION p = m_freeList.GetHeadPosition(); p; p = m_freeList.GetNext(p)) {
    const USB_SECTOR_BLOCK& run = m_freeList.GetAt(p);
    // The list ascends, so once a run starts after the position no later run can contain it.
    if (run.uStart > position) break;
    if (end > end_of(run)) continue;
    const ODFS_ERROR err = AllocateInBlock(position, static_cast<unsigned>(blocks), p);
    RemoveZeroSizeRuns();
    if (err != ODFS_SUCCESS) return err;
    if (!AddRegionToRegionList(out, make_region(position, m_wPartitionReference, bytes, blocks))) return ODFS_E_NO_MEMORY;
    return ODFS_SUCCESS;
  }
  return ODFS_E_ALLOCATION_FAILURE;
}

// Works out the part of a run that a request with these flags may use, without changing the run.
// With both align flags and unit 32, the run 100..200 gives 128..192, while 100..120 gives
// 128..96, which is empty and refused. The large-run minimum is tested on the trimmed part, not on
// the whole run.
bool CAllocatorImpl::GetAllocatableBlock(const USB_SECTOR_BLOCK& run, unsigned flags, Usable& out) const {
  out.start = run.uStart;
  out.end = end_of(run);
  if (flags & ALLOCATE_FLAG_ALIGN_START) out.start = round_up(out.start, m_uAllocationUnit);
  if (flags & ALLOCATE_FLAG_ALIGN_END) out.end = round_down(out.end, m_uAllocationUnit);
  if (out.start >= out.end) return false;
  return !(flags & ALLOCATE_FLAG_LARGE_RUN) || out.end - out.start >= ALLOCATE_LARGE_RUN_BLOCKS;
}

ODFS_ERROR CAllocatorImpl::AllocateAsSingleBlock(unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                                                 unsigned flags) {
  // The first run that holds the request ends the search; an error of the bitmap or the
  // medium ends it too.
  ODFS_ERROR err = ODFS_E_ALLOCATION_FAILURE;
  // A try that empties its run removes it from the list: the next run is taken first.
  if (flags & ALLOCATE_FLAGS_FROM_START) {
    // When the flags name neither direction, both searches are passed over and the result is an
    // allocation failure. If both are named, the search from the start wins.
    for (ODFS::POSITION p = m_freeList.GetHeadPosition(); p && err == ODFS_E_ALLOCATION_FAILURE;) {
      const ODFS::POSITION next = m_freeList.GetNext(p);
      err = TryToAllocateSingleBlock(bytes, p, out, flags);
      p = next;
    }
  } else if (flags & ALLOCATE_FLAGS_FROM_END) {
    // Only the order of the runs is reversed; inside the chosen run the blocks are still taken
    // from its low end.
    for (ODFS::POSITION p = m_freeList.GetTailPosition(); p && err == ODFS_E_ALLOCATION_FAILURE;) {
      const ODFS::POSITION previous = m_freeList.GetPrev(p);
      err = TryToAllocateSingleBlock(bytes, p, out, flags);
      p = previous;
    }
  }
  if (err != ODFS_E_ALLOCATION_FAILURE) return err;
  CDebugLog::DebugLog(1, "CAllocatorImpl::AllocateAsSingleBlock(%lld, ., 0x%08x): Allocation Failure!!",
                      static_cast<long long>(bytes), flags);
  return ODFS_E_ALLOCATION_FAILURE;
}

ODFS_ERROR CAllocatorImpl::TryToAllocateSingleBlock(unsigned long long bytes, ODFS::POSITION run,
                                              ODFS::CMyList<CRegion>& out, unsigned flags) {
  const USB_SECTOR_BLOCK& r = m_freeList.GetAt(run);
  uint64_t start = r.uStart;
  if (flags & ALLOCATE_FLAG_ALIGN_START) start = round_up(start, m_uAllocationUnit);
  uint64_t n = blocks_of(bytes);
  // Start 128 with 10 blocks and unit 32 gives an end of 160, so 32 blocks are taken. The rounded
  // length must fit the run, or the run is passed over.
  if (flags & ALLOCATE_FLAG_ALIGN_END) n = round_up(start + n, m_uAllocationUnit) - start;
  if (start + n > end_of(r)) {
    CDebugLog::DebugLog(1, "CAllocatorImpl::TryToAllocateSingleBlock(%lld, ., ., 0x%08x): Allocation Failure!!",
                        static_cast<long long>(bytes), flags);
    return ODFS_E_ALLOCATION_FAILURE;
  }
  const ODFS_ERROR err = AllocateInBlock(static_cast<unsigned>(start), static_cast<unsigned>(n), run);
  // The run may be removed here, so `r` must not be used from this point on; `start` and `n` are
  // copies.
  RemoveZeroSizeRuns();
  if (err != ODFS_SUCCESS) return err;
  if (!AddRegionToRegionList(out, make_region(start, m_wPartitionReference, bytes, n))) {
    // The caller cannot learn of the blocks: they go back.
    DeallocateBlock(USB_SECTOR_BLOCK{static_cast<uint32_t>(start), static_cast<uint32_t>(n)});
    return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CAllocatorImpl::AllocateMultipleBlocks(unsigned long long bytes, ODFS::CMyList<CRegion>& out,
                                                  unsigned flags) {
  const uint64_t need = blocks_of(bytes);
  uint64_t sum = 0;
  ODFS::CMyList<ODFS::POSITION> candidates;  // ascending block order either way
  Usable u;
  if (flags & ALLOCATE_FLAGS_FROM_START) {
    // This pass only collects positions and stops as soon as they hold enough, so a request that
    // cannot be met fails before a block is taken.
    for (ODFS::POSITION p = m_freeList.GetHeadPosition(); p && sum < need; p = m_freeList.GetNext(p))
      if (GetAllocatableBlock(m_freeList.GetAt(p), flags, u)) {
        if (!candidates.AddTail(p)) return ODFS_E_NO_MEMORY;
        sum += u.end - u.start;
      }
  } else if (flags & ALLOCATE_FLAGS_FROM_END) {
    for (ODFS::POSITION p = m_freeList.GetTailPosition(); p && sum < need; p = m_freeList.GetPrev(p))
      if (GetAllocatableBlock(m_freeList.GetAt(p), flags, u)) {
        // The walk goes backwards, so adding at the head restores ascending order.
        if (!candidates.AddHead(p)) return ODFS_E_NO_MEMORY;
        sum += u.end - u.start;
      }
  }
  if (sum < need) {
    CDebugLog::DebugLog(1, "CAllocatorImpl::AllocateMultipleBlocks(%lld, ., 0x%08x): Allocation Failure!!",
                        static_cast<long long>(bytes), flags);
    return ODFS_E_ALLOCATION_FAILURE;
  }
  const ODFS_ERROR err = FillCandidates(candidates, bytes, out, flags);
  RemoveZeroSizeRuns();
  return err;
}

// Takes the candidates one after another until the bytes are covered. The flags must be those the
// candidates were chosen with, because the usable part is worked out again from them. For 100
// blocks and two usable parts of 64, the first gives 64 and the second 36, or 64 with
// ALLOCATE_FLAG_ALIGN_END and unit 32.
ODFS_ERROR CAllocatorImpl::FillCandidates(const ODFS::CMyList<ODFS::POSITION>& candidates, unsigned long long bytes,
                                          ODFS::CMyList<CRegion>& out, unsigned flags) {
  uint64_t remaining = bytes;
  for (ODFS::POSITION c = candidates.GetHeadPosition(); c && remaining; c = candidates.GetNext(c)) {
    const ODFS::POSITION run = candidates.GetAt(c);
    Usable u;
    if (!GetAllocatableBlock(m_freeList.GetAt(run), flags, u)) continue;
    const uint64_t usable = u.end - u.start;
    const uint64_t need = blocks_of(remaining);
    uint64_t taken = usable;
    if (need < usable) {
      taken = need;
      if (flags & ALLOCATE_FLAG_ALIGN_END) taken = std::min(round_up(u.start + need, m_uAllocationUnit) - u.start, usable);
    }
    const ODFS_ERROR err = AllocateInBlock(static_cast<unsigned>(u.start), static_cast<unsigned>(taken), run);
    if (err != ODFS_SUCCESS) return err;
    // A run used in full accounts for all its bytes; the last piece carries just the bytes that
    // are left, which may end inside its final block.
    const uint64_t piece = std::min(taken * kBlock, remaining);
    if (!out.AddTail(make_region(u.start, m_wPartitionReference, piece, taken))) {
      DeallocateBlock(USB_SECTOR_BLOCK{static_cast<uint32_t>(u.start), static_cast<uint32_t>(taken)});
      return ODFS_E_NO_MEMORY;
    }
    remaining -= piece;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CAllocatorImpl::AllocateMaximumSize(unsigned position, ODFS::CMyList<CRegion>& out, unsigned flags) {
  // Noted before growing, because it is the size to go back to when the allocation fails.
  const unsigned total = GetTotalSize();
  bool grew = false;
  if (CanGrowSize()) {
    // Growing comes first so that the added blocks are already on the free list when the policy
    // below picks its runs.
    const ODFS_ERROR err = GrowTotalSize(GetMaximumSize());
    if (err != ODFS_SUCCESS) return err;
    grew = true;
  }
  const ODFS_ERROR err = (flags & ALLOCATE_FLAG_BDAV_MAXIMUM) ? AllocateMaximumSizeBDAV2(position, out, flags)
                                                             : AllocateMaximumSizeDVDVR(position, out, flags);
  if (grew && err != ODFS_SUCCESS) ShortenTotalSize(total);
  RemoveZeroSizeRuns();
  return err;
}

// Takes the usable part of every free run. The request is the exact sum of those parts, so
// FillCandidates empties each of them; with no usable run the sum is 0 and the call succeeds
// without adding a region.
ODFS_ERROR CAllocatorImpl::AllocateMaximumSizeDVDVR(unsigned position, ODFS::CMyList<CRegion>& out, unsigned flags) {
  ODFS::CAutoLock hold(m_lock);
  ODFS::CMyList<ODFS::POSITION> candidates;
  uint64_t sum = 0;
  Usable u;
  for (ODFS::POSITION p = m_freeList.GetHeadPosition(); p; p = m_freeList.GetNext(p))
    if (GetAllocatableBlock(m_freeList.GetAt(p), flags, u)) {
      if (!candidates.AddTail(p)) return ODFS_E_NO_MEMORY;
      sum += u.end - u.start;
    }
  // The caller's list may already hold regions. Remembering its tail limits the rotation below to
  // the ones added here; a null tail means the list was empty and the new ones begin at its head.
  const ODFS::POSITION before = out.GetTailPosition();
  const ODFS_ERROR err = FillCandidates(candidates, sum * kBlock, out, flags);
  RemoveZeroSizeRuns();
  if (err != ODFS_SUCCESS) return err;
  if (position != ALLOCATE_ANY_POSITION) {
    const ODFS::POSITION first = before ? out.GetNext(before) : out.GetHeadPosition();
    rotate_to(out, first, position, [](const CRegion& r) { return r.m_address.m_uLBNumber; });
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CAllocatorImpl::AllocateMaximumSizeBDAV2(unsigned position, ODFS::CMyList<CRegion>& out, unsigned flags) {
  ODFS::CAutoLock hold(m_lock);
  ODFS::CMyList<USB_SECTOR_BLOCK> candidates;
  // The candidates are a copy of the free list without the defective blocks. They are trimmed,
  // reordered and thinned out below, and the free list changes only when the survivors are
  // allocated.
  ODFS_ERROR err = GetActualFreeBlocks(candidates);
  if (err != ODFS_SUCCESS) return err;
  for (ODFS::POSITION p = candidates.GetHeadPosition(); p;) {
    const ODFS::POSITION next = candidates.GetNext(p);
    Usable u;
    USB_SECTOR_BLOCK& c = candidates.GetAt(p);
    if (GetAllocatableBlock(c, flags, u))
      c = USB_SECTOR_BLOCK{static_cast<uint32_t>(u.start), static_cast<uint32_t>(u.end - u.start)};
    else
      candidates.RemoveAt(p);
    p = next;
  }
  // The rotation must come before the selection: SelectBlocksForBDAVStream goes through the list
  // in order and asks less of the first span it keeps, so the runs from `position` on get the
  // first chance.
  if (position != ALLOCATE_ANY_POSITION)
    rotate_to(candidates, candidates.GetHeadPosition(), position, [](const USB_SECTOR_BLOCK& b) { return b.uStart; });
  // A stream never runs into the last window before the end of a recording layer.
  for (uint32_t i = 0; i < m_boundaries.GetSize(); ++i) {
    const unsigned b = m_boundaries[i];
    // A boundary at 100000 takes 93856..100000 out; one within the first 6144 blocks clears from
    // 0, as the subtraction would otherwise wrap.
    ChopBlocks(candidates, b > 6144 ? b - 6144 : 0, b);
  }
  SelectBlocksForBDAVStream(candidates);
  ODFS::POSITION run = m_freeList.GetHeadPosition();
  for (ODFS::POSITION p = candidates.GetHeadPosition(); p; p = candidates.GetNext(p)) {
    const USB_SECTOR_BLOCK& c = candidates.GetAt(p);
    // The free run that holds it: the candidates mostly ascend, so the search goes on from the
    // run last found and wraps once.
    ODFS::POSITION holder = nullptr;
    for (int pass = 0; pass < 2 && !holder; ++pass) {
      for (ODFS::POSITION q = pass ? m_freeList.GetHeadPosition() : run; q; q = m_freeList.GetNext(q)) {
        const USB_SECTOR_BLOCK& f = m_freeList.GetAt(q);
        if (f.uStart <= c.uStart && end_of(c) <= end_of(f)) {
          holder = q;
          break;
        }
      }
    }
    // Each candidate has to lie inside a single free run; one that does not ends the call as an
    // allocation failure.
    if (!holder) {
      RemoveZeroSizeRuns();
      return ODFS_E_ALLOCATION_FAILURE;
    }
    err = AllocateInBlock(c.uStart, c.uCount, holder);
    run = holder;
    if (err != ODFS_SUCCESS) {
      RemoveZeroSizeRuns();
      return err;
    }
    if (!out.AddTail(make_region(c.uStart, m_wPartitionReference, static_cast<uint64_t>(c.uCount) * kBlock, c.uCount))) {
      RemoveZeroSizeRuns();
      DeallocateBlock(c);
      return ODFS_E_NO_MEMORY;
    }
    // A used-up run cannot hold the next candidate, so the search moves on. If it was the last
    // one, `run` becomes null and the second pass starts again from the head.
    if (m_freeList.GetAt(run).uCount == 0) run = m_freeList.GetNext(run);
  }
  RemoveZeroSizeRuns();
  return ODFS_SUCCESS;
}

namespace {

// These sizes count blocks. A window is 192 clusters, the two stream lengths are five and four
// windows, and the join gap is 12 clusters, which is also the most uncovered clusters that `cover`
// accepts.
constexpr uint64_t kCluster = 32;
constexpr uint64_t kWindow = 6144;
constexpr uint64_t kJoinGap = 384;
constexpr uint64_t kLongStream = 30720;   // a span with gaps
constexpr uint64_t kShortStream = 24576;  // a span without

// The end is exclusive.
struct Span {
  uint64_t start;
  uint64_t end;
};

// The parts of [a, b) not covered by the runs, in clusters: usable when there is none, when
// every part is one cluster and there are fewer than 3, or (some part is longer) when they add
// up to fewer than 13. `from` is the first run that ends after a.
struct Coverage {
  // Kept apart because a window can be usable and still have gaps: a gap inside a span raises the
  // length asked of it.
  bool usable;
  bool uncovered;
};
Coverage cover(const ODFS::CMyArray<Span>& runs, uint32_t from, uint32_t to, uint64_t a, uint64_t b) {
  uint64_t clusters = 0, cursor = a;
  bool longPart = false;
  auto part = [&](uint64_t n) {
    // A part is counted in whole clusters, so a gap of 33 blocks counts as 2 and makes the gap a
    // long one.
    const uint64_t c = (n + kCluster - 1) / kCluster;
    clusters += c;
    if (c > 1) longPart = true;
  };
  // Thirteen clusters fail both limits, so counting stops there.
  for (uint32_t j = from; j < to && runs[j].start < b && clusters < 13; ++j) {
    if (runs[j].start > cursor) part(runs[j].start - cursor);
    cursor = std::max(cursor, runs[j].end);
  }
  if (cursor < b && clusters < 13) part(b - cursor);
  // Two gaps of 20 blocks count 2 clusters and pass, three of them count 3 and fail. A gap of 40
  // and one of 20 also count 3 but pass, because one of them is longer than a cluster and the
  // limit is then 12.
  const bool usable = clusters == 0 || (!longPart && clusters < 3) || (longPart && clusters < 13);
  return Coverage{usable, clusters > 0};
}

}  // namespace

void CAllocatorImpl::SelectBlocksForBDAVStream(ODFS::CMyList<USB_SECTOR_BLOCK>& candidates) {
  // The candidates as an array, and the groups they form: a run joins a group when it starts at
  // most 384 blocks after the group's end.
  ODFS::CMyArray<Span> runs(candidates.GetCount());
  // The array came out shorter than asked for. The candidates are emptied, so none goes on without
  // having been checked.
  if (runs.GetSize() != candidates.GetCount()) {
    candidates.RemoveAll();
    return;
  }
  uint32_t n = 0;
  for (ODFS::POSITION p = candidates.GetHeadPosition(); p; p = candidates.GetNext(p), ++n)
    runs[n] = Span{candidates.GetAt(p).uStart, end_of(candidates.GetAt(p))};
  struct Group {
    uint32_t first, last;  // runs [first, last)
    bool gaps;
  };
  ODFS::CMyList<Group> groups;
  for (uint32_t i = 0; i < n;) {
    Group g{i, i + 1, false};
    // The first test ends a group where a rotated list jumps back to lower blocks. A run ending at
    // 2000 is joined by one starting at 2384 but not by one starting at 2385.
    while (g.last < n && runs[g.last].start >= runs[g.last - 1].end &&
           runs[g.last].start <= runs[g.last - 1].end + kJoinGap) {
      if (runs[g.last].start > runs[g.last - 1].end) g.gaps = true;
      ++g.last;
    }
    if (!groups.AddTail(g)) {
      candidates.RemoveAll();
      return;
    }
    i = g.last;
  }

  // Stays true until a first span is kept. Until then a shorter group or span is good enough;
  // afterwards one has to reach the full stream length.
  bool nothingChosen = true;
  for (ODFS::POSITION gp = groups.GetHeadPosition(); gp; gp = groups.GetNext(gp)) {
    const Group& g = groups.GetAt(gp);
    const uint64_t s = runs[g.first].start, e = runs[g.last - 1].end;
    // A group this short is judged as a whole. Runs 0..5000 and 5100..10000 span 10000 blocks with
    // a gap of 4 clusters, so both are kept; a group under one window, or with too much uncovered,
    // is cut out.
    if (nothingChosen && e - s <= (g.gaps ? kLongStream : kShortStream)) {
      if (e - s >= kWindow && cover(runs, g.first, g.last, s, e).usable)
        nothingChosen = false;
      else
        ChopBlocks(candidates, static_cast<uint32_t>(s), static_cast<uint32_t>(e));
      continue;
    }
    if (e - s < kWindow) {
      ChopBlocks(candidates, static_cast<uint32_t>(s), static_cast<uint32_t>(e));
      continue;
    }
    // Windows of 6144 blocks from s in cluster steps; a span runs from the first usable window
    // to the last before an unusable one.
    ODFS::CMyList<USB_SECTOR_BLOCK> kept;
    bool open = false, gapMarker = false;
    uint64_t openAt = 0;
    auto close = [&](uint64_t end) {
      // The first span needs no minimum, since it is at least one window long already. A later one
      // must reach 24576 blocks, or 30720 when one of its windows had a gap.
      const uint64_t threshold = nothingChosen ? 0 : (gapMarker ? kLongStream : kShortStream);
      if (end - openAt >= threshold &&
          kept.AddTail(USB_SECTOR_BLOCK{static_cast<uint32_t>(openAt), static_cast<uint32_t>(end - openAt)}))
        nothingChosen = false;
      open = false;
      gapMarker = false;
    };
    // The window start only moves up, so this index never has to go back and the runs are passed
    // over once per group.
    uint32_t at = g.first;  // the first run that ends after the window's start
    for (uint64_t off = s; off + kWindow <= e;) {
      while (at < g.last && runs[at].end <= off) ++at;
      const Coverage c = cover(runs, at, g.last, off, off + kWindow);
      if (c.usable) {
        if (!open) {
          open = true;
          openAt = off;
        }
        if (c.uncovered) {
          gapMarker = true;
        } else if (runs[at].start <= off && runs[at].end >= off + kWindow) {
          // Every window up to the last one inside this run is covered too.
          const uint64_t last = off + (runs[at].end - kWindow - off) / kCluster * kCluster;
          off = last + kCluster;
          continue;
        }
      } else if (open) {
        // The window at `off` failed, so the last usable one began a cluster earlier: with off =
        // 320 the span ends at 288 + 6144 = 6432.
        close(off + kWindow - kCluster);
      }
      off += kCluster;
    }
    // A span still open reaches to the group's end, including a rest shorter than a cluster that
    // no window covered.
    if (open) close(e);
    ChopBlocksByBlocksReverse(candidates, kept, static_cast<uint32_t>(s), static_cast<uint32_t>(e));
  }
}

ODFS_ERROR CAllocatorImpl::GetActualFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  ODFS::CAutoLock hold(m_lock);
  out = m_freeList;
  // A copy cut short by lack of memory shows only in its count, so the counts are compared.
  if (out.GetCount() != m_freeList.GetCount()) return ODFS_E_NO_MEMORY;
  ODFS::CMyList<USB_SECTOR_BLOCK> defects;
  const ODFS_ERROR err = GetDefectiveBlocks(defects);
  if (err != ODFS_SUCCESS) return err;
  ChopBlocksByBlocks(out, defects);
  return ODFS_SUCCESS;
}

// Cuts blocks out of one run. Taking 20 blocks from 110 in the run 100..150 leaves 100..110 in
// place and adds 130..150 behind it, which keeps the list ascending.
ODFS_ERROR CAllocatorImpl::AllocateInBlock(unsigned first, unsigned count, ODFS::POSITION run) {
  ODFS::CAutoLock hold(m_lock);
  USB_SECTOR_BLOCK& r = m_freeList.GetAt(run);
  const uint64_t end = static_cast<uint64_t>(first) + count;
  if (first < r.uStart || end > end_of(r)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CAllocatorImpl::AllocateInBlock(0x%08x, %u)!!", first, count);
    return ODFS_E_INVALID_ARG;
  }
  const uint32_t before = first - r.uStart;
  const uint32_t after = static_cast<uint32_t>(end_of(r) - end);
  // The run keeps the part before; the part after follows it. A run with neither is left empty
  // until the operation ends.
  if (before && after) {
    // The step that can fail comes before the run is changed, here and for `m_emptied` below, so
    // an error leaves the run as it was.
    if (!m_freeList.InsertAfter(run, USB_SECTOR_BLOCK{static_cast<uint32_t>(end), after})) return ODFS_E_NO_MEMORY;
    r.uCount = before;
  } else if (before) {
    r.uCount = before;
  } else if (after) {
    r.uStart = static_cast<uint32_t>(end);
    r.uCount = after;
  } else {
    if (!m_emptied.AddTail(run)) return ODFS_E_NO_MEMORY;
    r.uCount = 0;
  }
  return ODFS_SUCCESS;
}

void CAllocatorImpl::RemoveZeroSizeRuns() {
  while (!m_emptied.IsEmpty()) {
    const ODFS::POSITION p = m_emptied.RemoveHead();
    // The count is read again because a block given back in the meantime may have merged into the
    // emptied run, which then has to stay.
    if (m_freeList.GetAt(p).uCount == 0) m_freeList.RemoveAt(p);
  }
}

// Only looks, and changes nothing. With 100..150 and 200..250 free, giving back 140..160 finds no
// run ending at or before 140, so the first run is the one to test; it starts before 160, and the
// request is refused.
ODFS_ERROR CAllocatorImpl::FindFreeSlot(const USB_SECTOR_BLOCK& run, ODFS::POSITION& before, const char* owner) {
  before = nullptr;
  const uint64_t end = end_of(run);
  // The last free run that ends at or before the run's first block; the one after it is the
  // only one the run can overlap.
  for (ODFS::POSITION p = m_freeList.GetTailPosition(); p; p = m_freeList.GetPrev(p))
    if (end_of(m_freeList.GetAt(p)) <= run.uStart) {
      before = p;
      break;
    }
  const ODFS::POSITION next = before ? m_freeList.GetNext(before) : m_freeList.GetHeadPosition();
  if (next && m_freeList.GetAt(next).uStart < end) {
    // The number logged tells the cases apart: 1 when the run touches the free run before it, 2
    // when there is space between them, 3 when there is none before it.
    const bool adjacent = before && end_of(m_freeList.GetAt(before)) == run.uStart;
    CDebugLog::DebugLog(1, "%s::DeallocateBlock(0x%08x, %d): Inconsistent Volume Info(%d)!!", owner, run.uStart,
                        static_cast<int>(run.uCount), before ? (adjacent ? 1 : 2) : 3);
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  return ODFS_SUCCESS;
}

namespace {

// Puts a run that overlaps no free run into the list behind `before` (null: at the head),
// merged with the runs it touches.
ODFS_ERROR insert_free_run(ODFS::CMyList<USB_SECTOR_BLOCK>& list, const USB_SECTOR_BLOCK& run, ODFS::POSITION before) {
  // Looked up before the list changes. With 100..110 and 130..150 free, giving back 110..130
  // closes the gap, and the three become the single run 100..150.
  const ODFS::POSITION next = before ? list.GetNext(before) : list.GetHeadPosition();
  const uint64_t end = end_of(run);
  if (before && end_of(list.GetAt(before)) == run.uStart) {
    USB_SECTOR_BLOCK& b = list.GetAt(before);
    b.uCount += run.uCount;
    if (next && list.GetAt(next).uStart == end) {
      b.uCount += list.GetAt(next).uCount;
      list.RemoveAt(next);
    }
    return ODFS_SUCCESS;
  }
  if (next && list.GetAt(next).uStart == end) {
    USB_SECTOR_BLOCK& n = list.GetAt(next);
    n.uStart = run.uStart;
    n.uCount += run.uCount;
    return ODFS_SUCCESS;
  }
  // Only a run that touches no neighbour needs a new element, so the merges above cannot fail for
  // lack of memory.
  const ODFS::POSITION at = before ? list.InsertAfter(before, run) : list.AddHead(run);
  return at ? ODFS_SUCCESS : ODFS_E_NO_MEMORY;
}

}  // namespace

ODFS_ERROR CAllocatorImpl::DeallocateBlock(const USB_SECTOR_BLOCK& run) {
  ODFS::CAutoLock hold(m_lock);
  if (run.uCount == 0) return ODFS_SUCCESS;
  ODFS::POSITION before = nullptr;
  const ODFS_ERROR err = FindFreeSlot(run, before, "CAllocatorImpl");
  if (err != ODFS_SUCCESS) return err;
  return insert_free_run(m_freeList, run, before);
}

ODFS_ERROR CAllocatorImpl::Deallocate(const ODFS::CMyList<CRegion>& regions) {
  ODFS::CAutoLock hold(m_lock);
  // The first error ends the loop, and the regions before it are already free by then.
  for (ODFS::POSITION p = regions.GetHeadPosition(); p; p = regions.GetNext(p)) {
    const CRegion& region = regions.GetAt(p);
    // Blocks of another partition are not this allocator's to free.
    if (region.m_address.m_wPRefNum != m_wPartitionReference) {
      CDebugLog::DebugLog(1, "Invalid Address in CAllocatorImpl::Deallocate(): m_uLBNumber = 0x%08x, m_wPRefNum = %d",
                          region.m_address.m_uLBNumber, region.m_address.m_wPRefNum);
      return ODFS_E_INVALID_ADDRESS;
    }
    // Giving a run back merges it with its neighbours, so the list stays without touching runs.
    const ODFS_ERROR err = DeallocateBlock(USB_SECTOR_BLOCK{region.m_address.m_uLBNumber, region.m_uBlocks});
    if (err != ODFS_SUCCESS) return err;
  }
  return ODFS_SUCCESS;
}

// ---- CAllocator

CAllocator::CAllocator(IPartitionAccess* partition, unsigned allocationUnit, unsigned alignmentUnit,
                       unsigned short partitionReference, IVolumeIntegrity* integrity, IUSBitmapAccess* bitmapStore,
                       unsigned char appendable, const ODFS::CMyArray<unsigned int>& boundaries, ODFS_ERROR& error)
    : CAllocatorImpl(allocationUnit, alignmentUnit, partitionReference, boundaries, error), m_pPartition(partition) {
  if (!partition || !integrity || !bitmapStore) {
    CDebugLog::DebugLog(1,
                        "Invalid Arg in CAllocator::CAllocator(): pPartitionAccess = %08lx, pVolumeIntegrity = %08lx, "
                        "pUSBitmapAccess = %08lx",
                        reinterpret_cast<unsigned long>(partition), reinterpret_cast<unsigned long>(integrity),
                        reinterpret_cast<unsigned long>(bitmapStore));
    error = ODFS_E_INVALID_ARG;
    return;
  }
  CUSBitmap* bitmap = new (std::nothrow) CUSBitmap(integrity, bitmapStore, partitionReference, appendable, error);
  if (!bitmap) {
    CDebugLog::DebugLog(1, "No memory in CAllocator::CAllocator()!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  m_pBitmap = bitmap;
  if (error != ODFS_SUCCESS) {
    // A null bitmap marks the allocator as unusable: the size queries then answer 0, growth is
    // refused and the destructor leaves the bitmap alone.
    m_pBitmap = nullptr;
    return;
  }
  // Appended run by run in block order: one pass, whatever the bitmap's fragmentation.
  error = m_pBitmap->GetFreeBlocks(m_freeList);
  if (error != ODFS_SUCCESS) {
    m_pBitmap = nullptr;
    return;
  }
  const unsigned total = GetTotalSize();
  // The bitmap is taken as the truth: the totals in the integrity record are corrected from it,
  // and written only where they differ.
  if (integrity->GetTotalBlocks(partitionReference) != total) integrity->SetTotalBlocks(total, partitionReference);
  const unsigned freeBlocks = GetFreeSize();
  if (integrity->GetFreeBlocks(partitionReference) != freeBlocks) integrity->SetFreeBlocks(freeBlocks, partitionReference);
}

CAllocator::~CAllocator() {
  if (m_pBitmap) m_pBitmap->FixupBitmap();
}

// The bitmap is marked first and the list cut second. If the list cannot follow, the bits are set
// free again, so the two still agree; if the bitmap fails, the list has not been touched.
ODFS_ERROR CAllocator::AllocateInBlock(unsigned first, unsigned count, ODFS::POSITION run) {
  ODFS::CAutoLock hold(m_lock);
  ODFS::CMyList<USB_SECTOR_BLOCK> runs;
  if (!runs.AddTail(USB_SECTOR_BLOCK{first, count})) return ODFS_E_NO_MEMORY;
  ODFS_ERROR err = m_pBitmap->SetUsedBlocks(runs);
  if (err != ODFS_SUCCESS) return err;
  err = CAllocatorImpl::AllocateInBlock(first, count, run);
  if (err != ODFS_SUCCESS) m_pBitmap->SetFreeBlocks(runs);
  return err;
}

ODFS_ERROR CAllocator::DeallocateBlock(const USB_SECTOR_BLOCK& run) {
  ODFS::CAutoLock hold(m_lock);
  if (run.uCount == 0) return ODFS_SUCCESS;
  // A run beyond the formatted area, or one the free list already holds in part, is not this
  // volume's to free: refused before the bitmap says free for it.
  if (end_of(run) > GetTotalSize()) {
    CDebugLog::DebugLog(1, "CAllocator::DeallocateBlock(0x%08x, %d): Bitmap Overflow!!", run.uStart,
                        static_cast<int>(run.uCount));
    return ODFS_E_BITMAP_OVERFLOW;
  }
  ODFS::POSITION before = nullptr;
  // The slot found here stays valid until the insertion below because the lock is held throughout.
  ODFS_ERROR err = FindFreeSlot(run, before, "CAllocator");
  if (err != ODFS_SUCCESS) return err;
  ODFS::CMyList<USB_SECTOR_BLOCK> runs;
  if (!runs.AddTail(run)) return ODFS_E_NO_MEMORY;
  err = m_pBitmap->SetFreeBlocks(runs);
  if (err != ODFS_SUCCESS) return err;
  err = insert_free_run(m_freeList, run, before);
  // Takes the bitmap change back, since the run did not reach the free list.
  if (err != ODFS_SUCCESS) m_pBitmap->SetUsedBlocks(runs);
  return err;
}

ODFS_ERROR CAllocator::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  return m_pPartition->GetDefectiveBlocks(out);
}

unsigned CAllocator::GetMaximumSize() {
  ODFS::CAutoLock hold(m_lock);
  if (!m_pBitmap) return 0;
  // The partition and the bitmap must both be able to hold the size, so the smaller limit counts.
  return std::min(m_pPartition->GetMaximumSize(), m_pBitmap->GetMaximumSize());
}

unsigned CAllocator::GetTotalSize() {
  ODFS::CAutoLock hold(m_lock);
  return m_pBitmap ? m_pBitmap->GetTotalSize() : 0;
}

unsigned char CAllocator::CanGrowSize() {
  ODFS::CAutoLock hold(m_lock);
  return m_pBitmap && m_pBitmap->CanGrowSize() && GetTotalSize() < GetMaximumSize();
}

// Bitmap, partition and free list grow in that order, and the bitmap shrinks back if the partition
// refuses. The total must lie above the current one: Allocate adds at least one block, and
// AllocateMaximumSize asks CanGrowSize first.
ODFS_ERROR CAllocator::GrowTotalSize(unsigned total) {
  ODFS::CAutoLock hold(m_lock);
  if (!CanGrowSize()) {
    CDebugLog::DebugLog(1, "CAllocator::GrowTotalSize(%d): Cannot Grow Size!!", static_cast<int>(total));
    return ODFS_E_CANNOT_GROW;
  }
  const unsigned old = m_pBitmap->GetTotalSize();
  ODFS_ERROR err = m_pBitmap->GrowTotalSize(total);
  if (err != ODFS_SUCCESS) return err;
  err = m_pPartition->SetTotalSize(total);
  if (err != ODFS_SUCCESS) {
    m_pBitmap->ShortenTotalSize(old);
    return err;
  }
  // A free tail is lengthened so that no two runs touch: growing from 1000 to 1056 turns 990..1000
  // into 990..1056. With the last block in use, a new run 1000..1056 is added instead.
  if (!m_freeList.IsEmpty() && end_of(m_freeList.GetAt(m_freeList.GetTailPosition())) == old) {
    m_freeList.GetAt(m_freeList.GetTailPosition()).uCount += total - old;
    return ODFS_SUCCESS;
  }
  return m_freeList.AddTail(USB_SECTOR_BLOCK{old, total - old}) ? ODFS_SUCCESS : ODFS_E_NO_MEMORY;
}

ODFS_ERROR CAllocator::ShortenTotalSize(unsigned total) {
  ODFS::CAutoLock hold(m_lock);
  const unsigned current = GetTotalSize();
  // Only free blocks may be cut off, so the last free run must reach the end and start no later
  // than the new total. With 900..1000 free at the end, 950 is accepted and 850 refused.
  if (m_freeList.IsEmpty() || total < m_freeList.GetAt(m_freeList.GetTailPosition()).uStart ||
      end_of(m_freeList.GetAt(m_freeList.GetTailPosition())) != current) {
    CDebugLog::DebugLog(1, "CAllocator::ShortenTotalSize(%d): Cannot Shorten Size!!", static_cast<int>(total));
    return ODFS_E_CANNOT_SHORTEN;
  }
  ODFS_ERROR err = m_pBitmap->ShortenTotalSize(total);
  if (err != ODFS_SUCCESS) return err;
  err = m_pPartition->SetTotalSize(total);
  if (err != ODFS_SUCCESS) {
    m_pBitmap->GrowTotalSize(current);
    return err;
  }
  const ODFS::POSITION tail = m_freeList.GetTailPosition();
  USB_SECTOR_BLOCK& last = m_freeList.GetAt(tail);
  // A cut exactly at the run's start leaves nothing of it, so it is removed here and no run of
  // count 0 stays behind.
  if (last.uStart == total)
    m_freeList.RemoveAt(tail);
  else
    last.uCount = total - last.uStart;
  return ODFS_SUCCESS;
}

ODFS_ERROR CAllocator::FixupBitmap() {
  ODFS::CAutoLock hold(m_lock);
  return m_pBitmap ? m_pBitmap->FixupBitmap() : ODFS_SUCCESS;
}

ODFS_ERROR CAllocator::GetUSBitmapExtent(Extent& out) {
  ODFS::CAutoLock hold(m_lock);
  if (!m_pBitmap) return ODFS_E_NO_SPACE_BITMAP;
  return m_pBitmap->GetUSBitmapExtent(out);
}
