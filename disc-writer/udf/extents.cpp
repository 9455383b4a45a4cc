/*
 * Maps the bytes of a UDF file to blocks of a partition, and turns that map into allocation
 * descriptors and back. The data lies either in the ICB (m_embedded) or in m_regions, an ordered
 * list of contiguous runs. The constructor fills one of the two; Read and Write locate an offset
 * with FindRegionByPosition and pass each run to the partition. Growth beyond the ICB moves the
 * data out, and shrinking to zero returns to the embedded form. For saving, GetRequiredExtentSize
 * gives the buffer size and DumpExtents fills the buffer. IncreaseSize, DecreaseSize and their
 * helpers take no lock themselves: they run under the m_lock of their caller.
 */
#include "disc-writer/udf/extents.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

// 64 bits wide, so that a 32-bit block count times kBlock is computed without overflow.
constexpr uint64_t kBlock = ODFS_SECTOR_SIZE;
constexpr unsigned kAEDHeader = 24;  // tag, previous allocation extent location, L_AD
// Fits the 30-bit length field and is a whole number of blocks, so a cut at this size leaves no
// partly filled block in the middle of a run.
constexpr uint32_t kMaxExtentBytes = 0x3FFF0000u;  // 0x7FFE0 blocks, the longest extent written
constexpr uint32_t kMaxExtentBlocks = kMaxExtentBytes / ODFS_SECTOR_SIZE;

// Rounds up: 0 bytes take 0 blocks, 1 and 2048 take 1, 2049 take 2.
uint64_t blocks_of(uint64_t bytes) { return (bytes + kBlock - 1) / kBlock; }
// The first block after the run, in 64 bits so that a run ending at the top of the 32-bit range
// does not wrap. Two runs are contiguous when this equals the start of the second.
uint64_t region_end(const CRegion& r) { return static_cast<uint64_t>(r.m_address.m_uLBNumber) + r.m_uBlocks; }

// Whatever is neither short nor long gets the 20 bytes of an ext_ad, so callers have to deal with
// the embedded form before asking.
unsigned descriptor_size(EXTENT_TYPE type) { return type == EXTENT_TYPE_SHORT ? 8 : type == EXTENT_TYPE_LONG ? 16 : 20; }

// Packs the length field: 2048 bytes with type 3 give 0xC0000800. The mask keeps a large byte
// count from spilling into the type bits.
Extent make_extent(uint64_t first, unsigned short reference, uint32_t bytes, uint32_t blocks, uint32_t type) {
  Extent e;
  e.m_location.m_uLBNumber = static_cast<uint32_t>(first);
  e.m_location.m_wPRefNum = reference;
  e.m_uLength = (bytes & 0x3FFFFFFFu) | (type << 30);
  e.m_uBlocks = blocks;
  return e;
}


// One descriptor of the form, its own type bits in its length.
void put_descriptor(unsigned char* at, EXTENT_TYPE form, const Extent& e) {
  const ALLOCATE_TYPE type = static_cast<ALLOCATE_TYPE>(e.m_uLength >> 30);
  if (form == EXTENT_TYPE_SHORT)
    udf_set_short_ad(*reinterpret_cast<udf_short_ad*>(at), e, type);
  else if (form == EXTENT_TYPE_LONG)
    udf_set_long_ad(*reinterpret_cast<udf_long_ad*>(at), e, 0, type);
  else
    udf_set_ext_ad(*reinterpret_cast<udf_ext_ad*>(at), e, type);
}

// Cuts a run of the region into extents: recorded ones of its content (at most 0x3FFF0000 bytes
// each), then, for blocks beyond the content, unrecorded ones.
bool split_to_max_size(ODFS::CMyList<Extent>& out, uint64_t first, unsigned short reference, uint64_t blocks,
                       uint64_t content) {
  // With 3 blocks and 3000 bytes of content, the first pass gives a recorded extent of 3000 bytes
  // in 2 blocks and the second an unrecorded one of 2048 bytes in 1 block. A run of 0x80000 full
  // blocks is cut into 0x7FFE0 and 0x20. Each pass takes at least one block, so the loop ends.
  while (blocks) {
    uint64_t n, bytes;
    uint32_t type;
    if (content == 0) {
      n = std::min<uint64_t>(blocks, kMaxExtentBlocks);
      bytes = n * kBlock;
      type = ALLOCATE_TYPE_NOT_RECORDED;
    } else {
      bytes = std::min<uint64_t>(content, kMaxExtentBytes);
      n = std::min<uint64_t>(blocks_of(bytes), blocks);
      type = ALLOCATE_TYPE_RECORDED;
    }
    if (!out.AddTail(make_extent(first, reference, static_cast<uint32_t>(bytes), static_cast<uint32_t>(n), type)))
      return false;
    first += n;
    blocks -= n;
    content = type == ALLOCATE_TYPE_RECORDED ? content - bytes : content;
  }
  return true;
}

// Cuts at the alignment boundaries so that whole units get extents of their own. A region of 100
// blocks from block 10 with alignment 32 has the cuts 10, 32, 96 and 110: a head of 22 blocks, a
// middle of 64 and a tail of 14.
bool split_region(ODFS::CMyList<Extent>& out, const CRegion& r, unsigned alignment) {
  const uint64_t start = r.m_address.m_uLBNumber, end = region_end(r);
  const unsigned short ref = r.m_address.m_wPRefNum;
  // Content is limited to what the blocks can hold, so the parts below never carry more bytes than
  // they have room for.
  const uint64_t content = std::min<uint64_t>(r.qContentSize, r.m_uBlocks * kBlock);
  if (alignment < 2) return split_to_max_size(out, start, ref, r.m_uBlocks, content);
  const uint64_t headEnd = (start + alignment - 1) / alignment * alignment;
  // No boundary lies inside the region, so there is no whole unit to set apart.
  if (headEnd >= end) return split_to_max_size(out, start, ref, r.m_uBlocks, content);
  // The head up to the first alignment boundary, the whole units, the tail; each part carries
  // the content that falls into it.
  const uint64_t middleEnd = headEnd + (end - headEnd) / alignment * alignment;
  const uint64_t cuts[4] = {start, headEnd, middleEnd, end};
  uint64_t left = content;
  for (int i = 0; i < 3; ++i) {
    // A part is empty when the region starts or ends on a boundary, or holds no whole unit.
    const uint64_t blocks = cuts[i + 1] - cuts[i];
    if (!blocks) continue;
    // Content fills the parts from the front. A part reached with nothing left is written as
    // unrecorded extents.
    const uint64_t part = std::min(blocks * kBlock, left);
    if (!split_to_max_size(out, cuts[i], ref, blocks, part)) return false;
    left -= part;
  }
  return true;
}

}  // namespace

// ---- the region arithmetic of the allocators

ODFS::POSITION IAllocator::FindRegionByPosition(unsigned long long& offset, const ODFS::CMyList<CRegion>& regions) {
  // On return the offset is relative to the region found. With regions of 4096 bytes and of 1000
  // bytes in one block, offset 5000 gives the second region and 904. When null is returned the
  // offset has been reduced by every region and is of no further use.
  for (ODFS::POSITION p = regions.GetHeadPosition(); p; p = regions.GetNext(p)) {
    const CRegion& r = regions.GetAt(p);
    // The last region counts with all its allocated blocks, so the end of the file is still found
    // while its last block has room. In the example above 5096 gives the second region and 1000,
    // while 6144 gives null.
    const uint64_t span = p == regions.GetTailPosition() ? r.m_uBlocks * kBlock : r.qContentSize;
    // An offset exactly at the end of a region belongs to the start of the next one.
    if (span > offset) return p;
    offset -= r.qContentSize;
  }
  return nullptr;
}

// Appends a run, or extends the last one if the new run starts where it ends. Returns the position
// that now holds the blocks, or null when the list cannot grow. Only the tail is compared, so runs
// have to arrive in file order.
ODFS::POSITION IAllocator::AddRegionToRegionList(ODFS::CMyList<CRegion>& regions, const CRegion& region) {
  if (!regions.IsEmpty()) {
    const ODFS::POSITION tail = regions.GetTailPosition();
    CRegion& last = regions.GetAt(tail);
    if (region_end(last) == region.m_address.m_uLBNumber) {
      // The blocks of the earlier run count as full once more blocks follow them: content has no
      // gap inside a region.
      last.qContentSize = last.m_uBlocks * kBlock + region.qContentSize;
      last.m_uBlocks += region.m_uBlocks;
      return tail;
    }
  }
  return regions.AddTail(region);
}

// ---- CExtents

CExtents::CExtents(CICB* icb, IPartitionAccess* dataPartition, IPartitionAccess* metadataPartition,
                   IVolumeIntegrity* integrity, unsigned accessFlags, const LBAddress& icbAddress, EXTENT_TYPE type,
                   EXTENT_TYPE growthType, const unsigned char* descriptors, unsigned descriptorLength,
                   unsigned long long size, unsigned icbCapacity, unsigned allocateFlags, unsigned char mpaWriteParam,
                   ODFS_ERROR& result)
    : m_pICB(icb),
      m_pPartition(dataPartition),
      m_pMetadataPartition(metadataPartition),
      m_pIntegrity(integrity),
      m_type(type),
      m_growthType(growthType),
      m_uAllocateFlags(allocateFlags),
      m_uICBCapacity(icbCapacity),
      m_embedded(icbCapacity),
      m_qSize(size),
      m_qWrittenLength(size),
      m_bMPAWriteParam(mpaWriteParam),
      m_uAccessFlags(accessFlags) {
  // The outcome is passed through result, and the object is usable only if that is ODFS_SUCCESS.
  // The ICB's address becomes the head of m_icbAddresses; LoadExtents relies on this to detect
  // loops and GetAddressFromOffset to locate embedded data.
  result = ODFS_SUCCESS;
  if (!m_icbAddresses.AddTail(icbAddress) || m_embedded.GetSize() != icbCapacity) {
    CDebugLog::DebugLog(1, "No memory in CExtents::CExtents()!!");
    result = ODFS_E_NO_MEMORY;
    return;
  }
  if (!dataPartition || !metadataPartition) {
    CDebugLog::DebugLog(1, "Invalid Arg in CExtents::CExtents(): pPartitionAccess = 0x%08lx, pMetadataPartitionAccess = 0x%08lx",
                        reinterpret_cast<unsigned long>(dataPartition), reinterpret_cast<unsigned long>(metadataPartition));
    result = ODFS_E_INVALID_ARG;
    return;
  }
  if (icbCapacity) std::memset(m_embedded.GetData(), 0, icbCapacity);
  if (type == EXTENT_TYPE_EMBEDDED) {
    // The data lies in the descriptor bytes: a size beyond them would read past the entry.
    const unsigned held = descriptors ? std::min(descriptorLength, icbCapacity) : 0;
    if (size > held) {
      CDebugLog::DebugLog(1, "Invalid ICB in CExtents::CExtents(): qSize = %lld, l_ad = %u", static_cast<long long>(size),
                          descriptorLength);
      result = ODFS_E_INVALID_ICB;
      return;
    }
    if (held) std::memcpy(m_embedded.GetData(), descriptors, held);
    return;
  }
  // Without descriptors the length is taken as 0, which yields a file with no regions.
  result = LoadExtents(descriptors, descriptors ? descriptorLength : 0);
}

// Parses the descriptors and the continuation blocks they point to into one list of extents in
// file order, then has ExtentsToRegions join them. Descriptors that stand after a pointer are put
// on the resume stack and parsed once the continuation is finished.
ODFS_ERROR CExtents::LoadExtents(const unsigned char* descriptors, unsigned length) {
  if (m_type > EXTENT_TYPE_EXTENDED) {
    CDebugLog::DebugLog(1, "Invalid Extent Type in CExtents::LoadExtents(): extentType = %d", static_cast<int>(m_type));
    return ODFS_E_INVALID_ARG;
  }
  const unsigned d = descriptor_size(m_type);
  // A short_ad holds no partition reference, so its blocks are taken to be in the data partition.
  const unsigned short shortRef = m_pPartition->GetPartitionReferenceNumber();
  ODFS::CMyList<Extent> extents;
  // The area being parsed, and those whose parse resumes after a continuation block met in
  // their middle. The chain is followed without recursion.
  struct Pending {
    ODFS::CMyArray<unsigned char> bytes;
  };
  ODFS::CMyList<Pending> resume;
  ODFS::CMyArray<unsigned char> area(length);
  if (area.GetSize() != length) return ODFS_E_NO_MEMORY;
  if (length) std::memcpy(area.GetData(), descriptors, length);
  unsigned at = 0, continuations = 0;
  CSectorBuffer block(1);
  if (block.GetCount() != 1) return ODFS_E_NO_MEMORY;
  for (;;) {
    // A remainder shorter than one descriptor ends the area. The area saved last is resumed first,
    // which keeps file order when continuations are nested.
    if (at + d > area.GetSize()) {
      if (resume.IsEmpty()) break;
      area = resume.GetAt(resume.GetTailPosition()).bytes;
      resume.RemoveTail();
      at = 0;
      continue;
    }
    const unsigned char* p = area.GetData() + at;
    at += d;
    Extent e;
    e.m_uLength = udf_get32(p);
    if (m_type == EXTENT_TYPE_SHORT) {
      e.m_location.m_uLBNumber = udf_get32(p + 4);
      e.m_location.m_wPRefNum = shortRef;
    } else if (m_type == EXTENT_TYPE_LONG) {
      e.m_location.m_uLBNumber = udf_get32(p + 4);
      e.m_location.m_wPRefNum = udf_get16(p + 8);
    } else {
      // An ext_ad has two more length fields after the first, so its address starts at byte 12
      // rather than 4.
      e.m_location.m_uLBNumber = udf_get32(p + 12);
      e.m_location.m_wPRefNum = udf_get16(p + 16);
    }
    const uint32_t bytes = e.m_uLength & 0x3FFFFFFFu;
    // The descriptor stores bytes only; 5000 bytes occupy 3 blocks.
    e.m_uBlocks = static_cast<uint32_t>(blocks_of(bytes));
    const uint32_t type = e.m_uLength >> 30;
    if (type == ALLOCATE_TYPE_RECORDED || type == ALLOCATE_TYPE_NOT_RECORDED) {
      // An empty extent records nothing.
      if (bytes && !extents.AddTail(e)) return ODFS_E_NO_MEMORY;
      continue;
    }
    if (type == ALLOCATE_TYPE_NOT_ALLOCATED) continue;

    // The next extent of allocation descriptors.
    if (bytes > kBlock) {
      CDebugLog::DebugLog(1, "Invalid ICB in CExtents::AddExtent(): uContentSize = %d", static_cast<int>(bytes));
      return ODFS_E_INVALID_ICB;
    }
    // A chain that comes back to a block it passed, or one longer than any file needs, is no
    // file entry's: it would be followed without end.
    bool seen = false;
    // The ICB's own address is in the list too, so a pointer back to the file entry is refused
    // like one to an earlier continuation.
    for (ODFS::POSITION q = m_icbAddresses.GetHeadPosition(); q && !seen; q = m_icbAddresses.GetNext(q))
      seen = m_icbAddresses.GetAt(q).m_uLBNumber == e.m_location.m_uLBNumber &&
             m_icbAddresses.GetAt(q).m_wPRefNum == e.m_location.m_wPRefNum;
    if (seen || ++continuations > EXTENTS_MAX_CONTINUATION_BLOCKS) {
      CDebugLog::DebugLog(1, "Invalid ICB in CExtents::AddExtent(): block 0x%08x met twice or chain too long!!",
                          e.m_location.m_uLBNumber);
      return ODFS_E_INVALID_ICB;
    }
    // The whole block is read whatever length the pointer gives; that length serves below as the
    // limit for the descriptors in it.
    CRegion where = make_region(e.m_location.m_uLBNumber, e.m_location.m_wPRefNum, kBlock, 1);
    ODFS_ERROR err = m_pMetadataPartition->ReadFromRegion(block.GetData(), ODFS_SECTOR_SIZE, nullptr, where, 0,
                                                           m_uAccessFlags);
    if (err != ODFS_SUCCESS) return err;
    const unsigned char* s = block.GetData();
    const unsigned lad = udf_get32(s + 20);
    // The test of bytes against the header size has to come before the subtraction, which would
    // otherwise wrap for a short extent. With 2048 bytes the descriptors may take up to 2024.
    if (!udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(s), bytes) ||
        udf_get16(s) != UDF_TAG_AED || bytes < kAEDHeader || lad > bytes - kAEDHeader) {
      CDebugLog::DebugLog(1, "Invalid Descriptor Tag in CExtents::AddExtent() !!");
      return ODFS_E_INVALID_ICB;
    }
    // Entered only after the block has passed the checks; later pointers are compared with it.
    if (!m_icbAddresses.AddTail(e.m_location)) return ODFS_E_NO_MEMORY;
    if (at + d <= area.GetSize()) {
      // Descriptors follow the pointer: their parse resumes after the continuation's.
      Pending rest{ODFS::CMyArray<unsigned char>(area.GetSize() - at)};
      if (rest.bytes.GetSize() != area.GetSize() - at || !resume.AddTail(rest)) return ODFS_E_NO_MEMORY;
      std::memcpy(resume.GetAt(resume.GetTailPosition()).bytes.GetData(), area.GetData() + at, area.GetSize() - at);
    }
    // The descriptors are copied out because the next continuation is read into the same block
    // buffer.
    ODFS::CMyArray<unsigned char> next(lad);
    if (next.GetSize() != lad) return ODFS_E_NO_MEMORY;
    if (lad) std::memcpy(next.GetData(), s + kAEDHeader, lad);
    area = next;
    at = 0;
  }
  return ExtentsToRegions(extents);
}

// Works in two passes. The first joins recorded extents into regions; the second attaches
// allocated, unrecorded blocks to the regions they continue, which adds to m_uBlocks but not to
// the content.
ODFS_ERROR CExtents::ExtentsToRegions(const ODFS::CMyList<Extent>& extents) {
  unsigned unrecorded = 0;
  for (ODFS::POSITION p = extents.GetHeadPosition(); p; p = extents.GetNext(p)) {
    const Extent& e = extents.GetAt(p);
    if ((e.m_uLength >> 30) != ALLOCATE_TYPE_RECORDED) {
      ++unrecorded;
      continue;
    }
    const uint32_t bytes = e.m_uLength & 0x3FFFFFFFu;
    if (!m_regions.IsEmpty()) {
      CRegion& last = m_regions.GetAt(m_regions.GetTailPosition());
      if (region_end(last) == e.m_location.m_uLBNumber) {
        // An extent of 4096 bytes at block 100 followed by one of 1000 bytes at block 102 becomes
        // a region of 3 blocks with 5096 bytes.
        last.qContentSize = last.m_uBlocks * kBlock + bytes;
        last.m_uBlocks += e.m_uBlocks;
        continue;
      }
    }
    if (!m_regions.AddTail(make_region(e.m_location.m_uLBNumber, e.m_location.m_wPRefNum, bytes, e.m_uBlocks)))
      return ODFS_E_NO_MEMORY;
  }
  // With no region there is nothing that unrecorded blocks could continue.
  if (!unrecorded || m_regions.IsEmpty()) return ODFS_SUCCESS;
  // Allocated, unrecorded blocks belong to the region they continue; others are forgotten.
  for (ODFS::POSITION p = extents.GetHeadPosition(); p; p = extents.GetNext(p)) {
    const Extent& e = extents.GetAt(p);
    if ((e.m_uLength >> 30) != ALLOCATE_TYPE_NOT_RECORDED) continue;
    for (ODFS::POSITION q = m_regions.GetHeadPosition(); q; q = m_regions.GetNext(q)) {
      CRegion& r = m_regions.GetAt(q);
      // The end is computed anew each time, so successive extents chain on: if a region ends at
      // 103, an extent of 5 blocks at 103 moves the end to 108, and a later one at 108 joins as
      // well.
      if (region_end(r) == e.m_location.m_uLBNumber) {
        r.m_uBlocks += e.m_uBlocks;
        break;
      }
    }
  }
  return ODFS_SUCCESS;
}

// Replaces the contents of extents with the descriptors for the regions, cut at the alignment and
// at the longest extent. On failure the list may be partly filled.
ODFS_ERROR CExtents::RegionsToExtents(ODFS::CMyList<Extent>& extents, const ODFS::CMyList<CRegion>& regions,
                                      unsigned alignment) {
  extents.RemoveAll();
  for (ODFS::POSITION p = regions.GetHeadPosition(); p; p = regions.GetNext(p))
    if (!split_region(extents, regions.GetAt(p), alignment)) return ODFS_E_NO_MEMORY;
  // Unrecorded extents go behind every recorded one, in their order.
  const ODFS::POSITION last = extents.GetTailPosition();
  // The tail is remembered before the loop because moved extents are appended behind it. The loop
  // stops there and so visits each original entry once; without that it would go on to the entries
  // it has just moved. Left between recorded extents, an unrecorded one would count as file bytes
  // and shift the data after it.
  for (ODFS::POSITION p = extents.GetHeadPosition(); p;) {
    // Fetched before p may be removed.
    const ODFS::POSITION next = p == last ? nullptr : extents.GetNext(p);
    if ((extents.GetAt(p).m_uLength >> 30) != ALLOCATE_TYPE_RECORDED) {
      if (!extents.AddTail(extents.GetAt(p))) return ODFS_E_NO_MEMORY;
      extents.RemoveAt(p);
    }
    p = next;
  }
  return ODFS_SUCCESS;
}

// The bytes DumpExtents needs: the descriptors alone if they fit the ICB, otherwise the full ICB
// area plus whole continuation blocks. For 300 descriptors of 16 bytes and an ICB of 160, the ICB
// holds 9 and a pointer, leaving 291; a block has 126 slots, so 291, 166 and 41 remain before each
// of 3 blocks. The result is 160 + 3 x 2048 = 6304.
unsigned CExtents::CalcExtentSize(unsigned descriptorSize, unsigned count, unsigned icbCapacity) {
  const uint64_t plain = static_cast<uint64_t>(count) * descriptorSize;
  if (plain <= icbCapacity) return static_cast<unsigned>(plain);
  // The ICB's last slot and each continuation block's last slot but the final one point on.
  const uint64_t slots = icbCapacity / descriptorSize;
  // More descriptors than slots are certain at this point, so the subtraction cannot wrap.
  uint64_t rest = count - (slots ? slots - 1 : 0);
  const uint64_t perBlock = (kBlock - kAEDHeader) / descriptorSize;
  uint64_t blocks = 0;
  while (rest) {
    ++blocks;
    // The final block needs no pointer and may use all its slots: with 126 slots, 126 descriptors
    // take one block and 127 take two.
    rest = rest <= perBlock ? 0 : rest - (perBlock - 1);
  }
  return static_cast<unsigned>(std::min<uint64_t>(icbCapacity + blocks * kBlock, 0xFFFFFFFFu));
}

// The unit in blocks at which extents are cut. The value 1 means no cutting and is also the answer
// when the allocator cannot be had.
unsigned CExtents::Alignment() {
  if (!(m_uAllocateFlags & ALLOCATE_FLAG_ALIGN_START)) return 1;
  CAutoRefPtr<IAllocator> allocator;
  IAllocator* a = nullptr;
  if (m_pPartition->GetAllocator(&a) != ODFS_SUCCESS) return 1;
  allocator.Attach(a);
  return allocator->GetAlignmentUnitSize();
}

// Goes through the same conversion as DumpExtents, so the two agree as long as the regions and
// flags do not change in between. A failed conversion is reported as 0xFFFFFFFF.
unsigned CExtents::GetRequiredExtentSize() {
  ODFS::CAutoLock hold(m_lock);
  if (m_type == EXTENT_TYPE_EMBEDDED) return static_cast<unsigned>(m_qSize);
  ODFS::CMyList<Extent> extents;
  if (RegionsToExtents(extents, m_regions, Alignment()) != ODFS_SUCCESS) return 0xFFFFFFFFu;
  return CalcExtentSize(descriptor_size(m_type), extents.GetCount(), m_uICBCapacity);
}

// Lays out the buffer as the ICB area of m_uICBCapacity bytes followed by one 2048-byte block for
// each continuation. The head of icbAddresses is the ICB, and the entries after it are the blocks
// where the continuations will be stored, in order. The caller has to supply enough of them; when
// they run out the result is ODFS_E_ICB_OVERFLOW.
ODFS_ERROR CExtents::DumpExtents(unsigned char* buffer, unsigned bufferSize,
                                 const ODFS::CMyList<LBAddress>& icbAddresses) {
  ODFS::CAutoLock hold(m_lock);
  ODFS::CMyList<Extent> extents;
  unsigned required = static_cast<unsigned>(m_qSize);
  if (m_type != EXTENT_TYPE_EMBEDDED) {
    const ODFS_ERROR err = RegionsToExtents(extents, m_regions, Alignment());
    if (err != ODFS_SUCCESS) return err;
    required = CalcExtentSize(descriptor_size(m_type), extents.GetCount(), m_uICBCapacity);
  }
  if (!buffer || bufferSize < required) {
    CDebugLog::DebugLog(1, "Invalid Arg in CExtents::DumpExtents(): uRequiredSize = %d, uBufSize = %d",
                        static_cast<int>(required), static_cast<int>(bufferSize));
    return ODFS_E_INVALID_ARG;
  }
  // Unused slots become descriptors of length zero, which LoadExtents passes over.
  std::memset(buffer, 0, bufferSize);
  if (m_type == EXTENT_TYPE_EMBEDDED) {
    std::memcpy(buffer, m_embedded.GetData(), std::min<uint64_t>(m_qSize, m_uICBCapacity));
    return ODFS_SUCCESS;
  }
  const unsigned d = descriptor_size(m_type);
  ODFS::POSITION e = extents.GetHeadPosition();
  // If everything fits the ICB no pointer is written and icbAddresses is not consulted.
  if (static_cast<uint64_t>(extents.GetCount()) * d <= m_uICBCapacity) {
    for (unsigned at = 0; e; e = extents.GetNext(e), at += d) put_descriptor(buffer + at, m_type, extents.GetAt(e));
    return ODFS_SUCCESS;
  }
  CDebugLog::DebugLog(2, "ICB Overflow in CExtents::DumpExtents(): m_uMaxBufSize = %d, uRequiredSize = %d",
                      static_cast<int>(m_uICBCapacity), static_cast<int>(required));
  const unsigned icbSlots = m_uICBCapacity / d;
  const unsigned blockSlots = (ODFS_SECTOR_SIZE - kAEDHeader) / d;
  // Without room for a single descriptor the ICB could not even hold the pointer to the first
  // continuation.
  if (icbSlots < 1) {
    CDebugLog::DebugLog(1, "ICB Overflow in CExtents::DumpExtents()(1): uRequiredSize = %d, uBufSize = %d",
                        static_cast<int>(required), static_cast<int>(bufferSize));
    return ODFS_E_ICB_OVERFLOW;
  }
  ODFS::POSITION address = icbAddresses.GetHeadPosition();
  auto pointer_to = [&](ODFS::POSITION a) {
    const LBAddress& next = icbAddresses.GetAt(a);
    return make_extent(next.m_uLBNumber, next.m_wPRefNum, ODFS_SECTOR_SIZE, 1, ALLOCATE_TYPE_NEXT_EXTENT);
  };
  // Fills one part of `slots` descriptors at `at`: the extents, the last slot pointing to the
  // next address while more extents remain. The bytes written, 0 when no address is left.
  auto fill = [&](unsigned char* at, unsigned slots) -> unsigned {
    unsigned n = 0;
    // The last slot takes an extent only if that extent is the final one. With 10 slots, 10
    // extents fill them all, while 11 leave 9 extents and a pointer.
    for (; e && (n + 1 < slots || !extents.GetNext(e)); e = extents.GetNext(e), ++n)
      put_descriptor(at + n * d, m_type, extents.GetAt(e));
    if (!e) return n * d;
    const ODFS::POSITION next = icbAddresses.GetNext(address);
    // Zero cannot be mistaken for a filled part, since a part with extents left to place writes at
    // least one descriptor.
    if (!next) return 0;
    put_descriptor(at + n * d, m_type, pointer_to(next));
    address = next;
    return (n + 1) * d;
  };
  if (!address || fill(buffer, icbSlots) == 0) {
    CDebugLog::DebugLog(1, "ICB Overflow in CExtents::DumpExtents()(1): uRequiredSize = %d, uBufSize = %d",
                        static_cast<int>(required), static_cast<int>(bufferSize));
    return ODFS_E_ICB_OVERFLOW;
  }
  uint32_t previous = icbAddresses.GetAt(icbAddresses.GetHeadPosition()).m_uLBNumber;
  // While e is set, the part before has ended in a pointer and moved address to the block it
  // names, which is the one built in this pass.
  for (uint64_t offset = m_uICBCapacity; e; offset += kBlock) {
    unsigned char* block = buffer + offset;
    // Copied before fill runs, because fill moves address on to the next block when it writes a
    // pointer.
    const LBAddress self = icbAddresses.GetAt(address);
    // The check keeps each block inside the buffer before anything is written to it.
    const unsigned lad = offset + kBlock <= bufferSize ? fill(block + kAEDHeader, blockSlots) : 0;
    if (lad == 0) {
      CDebugLog::DebugLog(1, "ICB Overflow in CExtents::DumpExtents()(2): uRequiredSize = %d, uBufSize = %d",
                          static_cast<int>(required), static_cast<int>(bufferSize));
      return ODFS_E_ICB_OVERFLOW;
    }
    // Links back to the part before: the ICB for the first continuation, then the preceding
    // continuation block. Both header fields and the descriptors have to be in place before the
    // tag is made.
    udf_put32(block + 16, previous);
    udf_put32(block + 20, lad);
    // The CRC covers the whole descriptor: its header and every allocation descriptor.
    udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(block), m_pIntegrity->GetTagSerialNumber(), UDF_TAG_AED,
                     static_cast<unsigned short>(kAEDHeader + lad), self.m_uLBNumber, m_pIntegrity->GetUDFRevision());
    previous = self.m_uLBNumber;
  }
  return ODFS_SUCCESS;
}

// Sets a flag rather than counting. FlushCache clears it, and the ICB, if there is one, is told
// that its descriptors no longer match. The methods here call this with m_lock held.
void CExtents::IncrementModificationCount() {
  m_bModified = 1;
  if (m_pICB) m_pICB->NotifyChangeExtents();
}

// Hands out this object itself with one more reference, which the caller has to release.
ODFS_ERROR CExtents::GetExtentAccess(IExtentAccess** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CExtents::GetExtentAccess() !!");
    return ODFS_E_INVALID_ARG;
  }
  *out = this;
  AddRef();
  return ODFS_SUCCESS;
}

EXTENT_TYPE CExtents::GetExtentType() {
  ODFS::CAutoLock hold(m_lock);
  return m_type;
}

unsigned CExtents::GetAllocateFlags() {
  ODFS::CAutoLock hold(m_lock);
  return m_uAllocateFlags;
}

// Returns the new flags, not the former ones. They affect later allocations and, through
// Alignment, how existing regions are cut into descriptors.
unsigned CExtents::SetAllocateFlags(unsigned flags) {
  ODFS::CAutoLock hold(m_lock);
  return m_uAllocateFlags = flags;
}

unsigned char CExtents::GetMPAWriteParam() {
  ODFS::CAutoLock hold(m_lock);
  return m_bMPAWriteParam;
}

ODFS_ERROR CExtents::SetMPAWriteParam(unsigned char param) {
  ODFS::CAutoLock hold(m_lock);
  m_bMPAWriteParam = param;
  return ODFS_SUCCESS;
}

unsigned char CExtents::IsSkipDefectEnabled() {
  ODFS::CAutoLock hold(m_lock);
  return m_bSkipDefect;
}

ODFS_ERROR CExtents::EnableSkipDefect(unsigned char enable) {
  ODFS::CAutoLock hold(m_lock);
  m_bSkipDefect = enable;
  return ODFS_SUCCESS;
}

// Reads up to the end of the file, so fewer bytes than asked for may come back with success. An
// offset at or past the end gives ODFS_E_END_OF_FILE, except that a length of 0 succeeds at any
// offset.
ODFS_ERROR CExtents::Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) {
  ODFS::CAutoLock hold(m_lock);
  if (read) *read = 0;
  if (length == 0) return ODFS_SUCCESS;
  if (offset >= m_qSize) return ODFS_E_END_OF_FILE;
  if (!buffer) return ODFS_E_INVALID_ARG;
  const unsigned wanted = static_cast<unsigned>(std::min<uint64_t>(length, m_qSize - offset));
  if (m_type == EXTENT_TYPE_EMBEDDED) {
    std::memcpy(buffer, m_embedded.GetData() + offset, wanted);
    if (read) *read = wanted;
    return ODFS_SUCCESS;
  }
  unsigned long long inRegion = offset;
  ODFS::POSITION p = IAllocator::FindRegionByPosition(inRegion, m_regions);
  if (!p) return ODFS_E_NO_MORE_ENTRIES;
  unsigned total = 0;
  // Only the first region is entered at an inner offset; the following ones are read from their
  // start.
  for (; p && total < wanted; p = m_regions.GetNext(p), inRegion = 0) {
    unsigned n = 0;
    const ODFS_ERROR err =
        m_pPartition->ReadFromRegion(buffer + total, wanted - total, &n, m_regions.GetAt(p), inRegion, m_uAccessFlags);
    // Counted before the error is examined, so a failed read still reports the bytes that arrived.
    total += n;
    if (err != ODFS_SUCCESS) {
      if (read) *read = total;
      return err;
    }
  }
  if (read) *read = total;
  return ODFS_SUCCESS;
}

// Grows the file first if the data passes its end, then writes region by region. Skipped defects
// are cut out of the regions on the way.
ODFS_ERROR CExtents::Write(unsigned long long offset, const unsigned char* data, unsigned length, unsigned* written) {
  ODFS::CAutoLock hold(m_lock);
  if (written) *written = 0;
  if (length == 0) return ODFS_SUCCESS;
  if (!data) return ODFS_E_INVALID_ARG;
  if (offset + length > m_qSize) {
    const ODFS_ERROR err = IncreaseSize(offset + length, m_uAllocateFlags);
    if (err != ODFS_SUCCESS) return err;
  }
  unsigned total = 0;
  bool skipped = false;
  // The form is tested after the growth, because IncreaseSize may just have moved the file out of
  // the ICB.
  if (m_type == EXTENT_TYPE_EMBEDDED) {
    if (offset < m_uICBCapacity) {
      total = static_cast<unsigned>(std::min<uint64_t>(length, m_uICBCapacity - offset));
      std::memcpy(m_embedded.GetData() + offset, data, total);
    }
  } else {
    // Skipping a defective packet moves the rest of the data one packet on; only an append
    // may, never an overwrite of bytes the file holds.
    const bool append = offset >= m_qWrittenLength;
    // An append is judged by the bytes written so far, not by the size. If SetSize has made a new
    // file 1 MiB long and 64 KiB are written, a write at 64 KiB still counts as an append.
    const unsigned char mpa =
        append ? m_bMPAWriteParam : static_cast<unsigned char>(m_bMPAWriteParam & ~MPA_WRITE_SKIP_DEFECT);
    unsigned long long inRegion = offset;
    ODFS::POSITION p = IAllocator::FindRegionByPosition(inRegion, m_regions);
    if (!p) return ODFS_E_NO_MORE_ENTRIES;
    while (p && total < length) {
      ODFS::CMyList<CRegion> defects;
      unsigned n = 0;
      ODFS_ERROR err = m_pPartition->WriteToRegion(data + total, length - total, &n, m_regions.GetAt(p), inRegion,
                                                   m_uAccessFlags, mpa, defects);
      total += n;
      inRegion = 0;
      if (err == ODFS_E_DEFECT_SKIPPED && append && (mpa & MPA_WRITE_SKIP_DEFECT)) {
        ODFS::POSITION following = nullptr;
        // This removes the region at p from the list, so only following may be used afterwards.
        err = DeallocateDefectedBlocks(p, defects, following);
        if (err != ODFS_SUCCESS) return err;
        skipped = true;
        if (!following && total < length) {
          // The skipped packets left the file short of the blocks its size counts: the rest of
          // the data goes into new ones, or it would be lost and the size pass the regions.
          uint64_t content = 0;
          for (ODFS::POSITION q = m_regions.GetHeadPosition(); q; q = m_regions.GetNext(q))
            content += m_regions.GetAt(q).qContentSize;
          // If the size counts 64 blocks and 32 of them were skipped, the regions hold 65536 bytes
          // of 131072, and the missing 65536 are allocated anew. The size itself stays as it is.
          unsigned long long shortfall = m_qSize > content ? m_qSize - content : 0;
          if (shortfall) {
            err = IncreaseSizeWithNewAllocation(shortfall, m_uAllocateFlags);
            if (err != ODFS_SUCCESS) return err;
          }
          // The search starts again from the file offset because the new blocks may have extended
          // an existing region or opened another one. The skipped blocks are already gone from the
          // list and do not count.
          inRegion = offset + total;
          following = IAllocator::FindRegionByPosition(inRegion, m_regions);
        }
        p = following;
        continue;
      }
      if (err != ODFS_SUCCESS) return err;
      p = m_regions.GetNext(p);
    }
  }
  IncrementModificationCount();
  if (written) *written = total;
  // Overwriting earlier bytes must not lower the mark that separates appends from overwrites.
  m_qWrittenLength = std::max<unsigned long long>(m_qWrittenLength, offset + total);
  // Skipped defects are reported even though the write went on, so this code does not mean that
  // the data was refused; written tells how much was taken.
  return skipped ? ODFS_E_DEFECT_SKIPPED : ODFS_SUCCESS;
}

// Gives the defective blocks back to the allocator and replaces the region by its good pieces. For
// blocks 100 to 199 with 32 defects from 132, the pieces are 100 to 131 and 164 to 199. The
// defects have to come in ascending order, since start only moves forward.
ODFS_ERROR CExtents::DeallocateDefectedBlocks(ODFS::POSITION region, const ODFS::CMyList<CRegion>& defects,
                                              ODFS::POSITION& following) {
  // Names the region behind the original one, so Write continues past the pieces made here.
  following = m_regions.GetNext(region);
  IAllocator* a = nullptr;
  ODFS_ERROR err = m_pPartition->GetAllocator(&a);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(a);
  err = allocator->Deallocate(defects);
  if (err != ODFS_SUCCESS) return err;
  // A copy, so that the bounds do not depend on the list while it is being changed.
  const CRegion old = m_regions.GetAt(region);
  const uint64_t end = region_end(old);
  uint64_t start = old.m_address.m_uLBNumber;
  ODFS::POSITION after = region;
  // Inserts the blocks from `from` up to but not including `to`, with all of them as content,
  // behind the piece inserted before. This keeps the pieces in file order.
  auto piece = [&](uint64_t from, uint64_t to) {
    const ODFS::POSITION at =
        m_regions.InsertAfter(after, make_region(from, old.m_address.m_wPRefNum, (to - from) * kBlock, to - from));
    if (!at) return false;
    after = at;
    return true;
  };
  for (ODFS::POSITION p = defects.GetHeadPosition(); p; p = defects.GetNext(p)) {
    const uint64_t ds = defects.GetAt(p).m_address.m_uLBNumber, de = ds + defects.GetAt(p).m_uBlocks;
    if (de <= start || ds >= end) continue;
    if (ds > start && !piece(start, ds)) return ODFS_E_NO_MEMORY;
    // Limited to the region's end, so a defect that reaches beyond it leaves no tail piece.
    start = std::min(de, end);
  }
  if (start < end && !piece(start, end)) return ODFS_E_NO_MEMORY;
  // Removed last, because the first piece is inserted behind it. If defects cover the whole
  // region, no piece takes its place.
  m_regions.RemoveAt(region);
  return ODFS_SUCCESS;
}

// Raises m_qSize and makes room for it: inside the ICB, in allocated blocks not yet used, or in
// new ones. ALLOCATE_MAXIMUM_SIZE asks for as much as can be had. The caller holds m_lock.
ODFS_ERROR CExtents::IncreaseSize(unsigned long long newSize, unsigned flags) {
  const bool maximum = newSize == ALLOCATE_MAXIMUM_SIZE;
  if (m_type == EXTENT_TYPE_EMBEDDED) {
    if (!maximum && newSize <= m_uICBCapacity) {
      m_qSize = newSize;
      IncrementModificationCount();
      return ODFS_SUCCESS;
    }
    // The data moves out of the ICB into new blocks of the growth form.
    const unsigned long long oldSize = m_qSize;
    unsigned long long bytes = newSize;
    // Takes the bytes wanted and returns the bytes gained, which for a maximum request is the only
    // way to learn the new size.
    ODFS_ERROR err = IncreaseSizeWithNewAllocation(bytes, flags);
    if (err != ODFS_SUCCESS) return err;
    m_qSize = bytes;
    // Size and form have to be set before the Write below: it then goes to the regions and finds
    // the size large enough, so it does not enter IncreaseSize again.
    m_type = m_growthType;
    if (oldSize) {
      unsigned n = 0;
      const unsigned long long writtenBefore = m_qWrittenLength;
      // Write takes m_lock while the caller already holds it, so the lock has to allow repeated
      // entry by one thread.
      err = Write(0, m_embedded.GetData(), static_cast<unsigned>(oldSize), &n);
      if (err != ODFS_SUCCESS) {
        IAllocator* a = nullptr;
        if (m_pPartition->GetAllocator(&a) == ODFS_SUCCESS) {
          // A failed copy gives the new blocks back and restores the embedded form; the bytes in
          // m_embedded have not been touched.
          a->Deallocate(m_regions);
          a->Release();
        }
        m_regions.RemoveAll();
        m_qSize = oldSize;
        m_qWrittenLength = writtenBefore;
        m_type = EXTENT_TYPE_EMBEDDED;
        return err;
      }
    }
    IncrementModificationCount();
    return ODFS_SUCCESS;
  }

  // On an overwritable partition the allocated, unrecorded blocks at the end are used first.
  struct Grown {
    ODFS::POSITION region;
    uint64_t content;
  };
  ODFS::CMyList<Grown> grown;
  const unsigned long long oldSize = m_qSize;
  if (m_pPartition->IsOverwritable()) {
    // Searching for the size finds the unused room of the last region. If its blocks are full the
    // result is null and the loop is skipped.
    unsigned long long inRegion = m_qSize;
    for (ODFS::POSITION p = IAllocator::FindRegionByPosition(inRegion, m_regions); p && (maximum || m_qSize < newSize);
         p = m_regions.GetNext(p)) {
      CRegion& r = m_regions.GetAt(p);
      // For a region of 32 blocks with 1000 bytes, growing to 70000 first takes 64536 bytes here
      // and reaches 65536; the other 4464 need new blocks.
      const uint64_t room = r.m_uBlocks * kBlock > r.qContentSize ? r.m_uBlocks * kBlock - r.qContentSize : 0;
      const uint64_t take = maximum ? room : std::min<uint64_t>(room, newSize - m_qSize);
      if (!take) continue;
      // The old content is noted before it changes, so that the rollback below can restore it.
      if (!grown.AddTail(Grown{p, r.qContentSize})) return ODFS_E_NO_MEMORY;
      r.qContentSize += take;
      m_qSize += take;
    }
    if (!maximum && m_qSize >= newSize) {
      IncrementModificationCount();
      return ODFS_SUCCESS;
    }
  }
  unsigned long long bytes = maximum ? ALLOCATE_MAXIMUM_SIZE : newSize - m_qSize;
  const ODFS_ERROR err = IncreaseSizeWithNewAllocation(bytes, flags);
  if (err != ODFS_SUCCESS) {
    // A failed growth leaves the file as it was.
    for (ODFS::POSITION p = grown.GetHeadPosition(); p; p = grown.GetNext(p))
      m_regions.GetAt(grown.GetAt(p).region).qContentSize = grown.GetAt(p).content;
    m_qSize = oldSize;
    return err;
  }
  m_qSize += bytes;
  IncrementModificationCount();
  return ODFS_SUCCESS;
}

// Appends newly allocated blocks to the regions. On success bytes becomes the amount by which the
// content grew; m_qSize is left to the callers, one of which has counted these bytes already.
ODFS_ERROR CExtents::IncreaseSizeWithNewAllocation(unsigned long long& bytes, unsigned flags) {
  IAllocator* a = nullptr;
  ODFS_ERROR err = m_pPartition->GetAllocator(&a);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(a);
  // Asks for the blocks right behind the last region, so that the new run can be joined to it.
  const unsigned hint =
      m_regions.IsEmpty() ? ALLOCATE_ANY_POSITION : static_cast<unsigned>(region_end(m_regions.GetAt(m_regions.GetTailPosition())));
  ODFS::CMyList<CRegion> fresh;
  err = allocator->Allocate(hint, bytes, fresh, flags | m_uAllocateFlags);
  // If that place cannot be had, any position will do. What the first attempt left in fresh is
  // returned before the second.
  if (err != ODFS_SUCCESS && hint != ALLOCATE_ANY_POSITION && bytes != ALLOCATE_MAXIMUM_SIZE) {
    if (!fresh.IsEmpty()) allocator->Deallocate(fresh);
    fresh.RemoveAll();
    err = allocator->Allocate(ALLOCATE_ANY_POSITION, bytes, fresh, flags | m_uAllocateFlags);
  }
  if (err != ODFS_SUCCESS) {
    if (!fresh.IsEmpty()) allocator->Deallocate(fresh);
    return err;
  }
  uint64_t added = 0;
  ODFS::POSITION p = fresh.GetHeadPosition();
  if (p && !m_regions.IsEmpty()) {
    CRegion& last = m_regions.GetAt(m_regions.GetTailPosition());
    const CRegion& first = fresh.GetAt(p);
    // A region cannot have a gap in its content, so joining turns the unused end of the last block
    // into content. That is done only if there is no such room or the partition is overwritable.
    if (region_end(last) == first.m_address.m_uLBNumber &&
        (last.qContentSize == last.m_uBlocks * kBlock || m_pPartition->IsOverwritable())) {
      const uint64_t before = last.qContentSize;
      last.qContentSize = last.m_uBlocks * kBlock + first.qContentSize;
      last.m_uBlocks += first.m_uBlocks;
      // Includes the room that the join turned into content: 10 blocks with 20000 bytes joined by
      // 5 full blocks hold 30720, a gain of 10720.
      added += last.qContentSize - before;
      p = fresh.GetNext(p);
    }
  }
  for (; p; p = fresh.GetNext(p)) {
    if (!m_regions.AddTail(fresh.GetAt(p))) return ODFS_E_NO_MEMORY;
    added += fresh.GetAt(p).qContentSize;
  }
  bytes = added;
  return ODFS_SUCCESS;
}

// Cuts the file to newSize and frees the blocks behind it. In the embedded form only the size
// changes. The caller holds m_lock.
ODFS_ERROR CExtents::DecreaseSize(unsigned long long newSize, unsigned flags) {
  if (m_type != EXTENT_TYPE_EMBEDDED) {
    IAllocator* a = nullptr;
    ODFS_ERROR err = m_pPartition->GetAllocator(&a);
    if (err != ODFS_SUCCESS) return err;
    CAutoRefPtr<IAllocator> allocator;
    allocator.Attach(a);
    // An empty file gives up all its blocks and returns to the ICB, where small data can be stored
    // again. The buffer is cleared of bytes from before the data moved out.
    if (newSize == 0) {
      err = allocator->Deallocate(m_regions);
      if (err != ODFS_SUCCESS) return err;
      m_regions.RemoveAll();
      m_type = EXTENT_TYPE_EMBEDDED;
      if (m_uICBCapacity) std::memset(m_embedded.GetData(), 0, m_uICBCapacity);
    } else {
      unsigned long long inRegion = newSize;
      const ODFS::POSITION p = IAllocator::FindRegionByPosition(inRegion, m_regions);
      if (!p) {
        CDebugLog::DebugLog(1, "Cannot Find Region in CExtents::DecreaseSize(%lld, 0x%08x)", static_cast<long long>(newSize),
                            flags);
        return ODFS_E_FAIL;
      }
      CRegion& r = m_regions.GetAt(p);
      // If the new size falls on the start of this region, inRegion is 0 and no block of it is
      // needed.
      uint64_t kept = blocks_of(inRegion);
      if ((flags | m_uAllocateFlags) & ALLOCATE_FLAG_ALIGN_END) {
        const uint64_t unit = std::max(1u, allocator->GetAlignmentUnitSize());
        // Rounds the end up to a whole unit, within the region. With a region at block 40, 3
        // blocks needed and a unit of 32, the end moves from 43 to 64 and 24 blocks are kept.
        const uint64_t end = (r.m_address.m_uLBNumber + kept + unit - 1) / unit * unit;
        kept = std::min<uint64_t>(end - r.m_address.m_uLBNumber, r.m_uBlocks);
      }
      ODFS::CMyList<CRegion> freed;
      if (r.m_uBlocks > kept) {
        // The content that lay in the freed part: of 20000 bytes in 10 blocks with 3 kept, 13856
        // go with the other 7.
        const uint64_t rest = r.qContentSize > kept * kBlock ? r.qContentSize - kept * kBlock : 0;
        if (!freed.AddTail(make_region(r.m_address.m_uLBNumber + kept, r.m_address.m_wPRefNum, rest, r.m_uBlocks - kept)))
          return ODFS_E_NO_MEMORY;
      }
      for (ODFS::POSITION q = m_regions.GetNext(p); q; q = m_regions.GetNext(q))
        if (!freed.AddTail(m_regions.GetAt(q))) return ODFS_E_NO_MEMORY;
      // The allocator is asked before the list is changed, so a refusal leaves the file as it was.
      err = allocator->Deallocate(freed);
      if (err != ODFS_SUCCESS) return err;
      while (m_regions.GetTailPosition() != p) m_regions.RemoveTail();
      r.qContentSize = inRegion;
      r.m_uBlocks = static_cast<uint32_t>(kept);
      // A region without blocks must not stay behind as the tail, whose end later allocations and
      // joins are based on.
      if (kept == 0) m_regions.RemoveAt(p);
    }
  }
  m_qSize = newSize;
  IncrementModificationCount();
  return ODFS_SUCCESS;
}

// Frees the allocated blocks behind the content of the last region; the file size does not change.
// With 32 blocks and 5000 bytes, 3 stay and 29 are freed. On a partition that is not overwritable
// nothing is done.
ODFS_ERROR CExtents::ReleaseUnrecordedTail() {
  ODFS::CAutoLock hold(m_lock);
  if (m_type == EXTENT_TYPE_EMBEDDED || m_regions.IsEmpty() || !m_pPartition->IsOverwritable()) return ODFS_SUCCESS;
  const ODFS::POSITION tail = m_regions.GetTailPosition();
  CRegion& r = m_regions.GetAt(tail);
  const uint64_t used = blocks_of(r.qContentSize);
  if (r.m_uBlocks <= used) return ODFS_SUCCESS;
  IAllocator* a = nullptr;
  ODFS_ERROR err = m_pPartition->GetAllocator(&a);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(a);
  ODFS::CMyList<CRegion> freed;
  if (!freed.AddTail(make_region(r.m_address.m_uLBNumber + used, r.m_address.m_wPRefNum, 0, r.m_uBlocks - used)))
    return ODFS_E_NO_MEMORY;
  err = allocator->Deallocate(freed);
  if (err != ODFS_SUCCESS) return err;
  r.m_uBlocks = static_cast<uint32_t>(used);
  // A region without any content goes entirely.
  if (used == 0) m_regions.RemoveAt(tail);
  IncrementModificationCount();
  return ODFS_SUCCESS;
}

// Setting the present size is no change: neither the ICB nor the modified flag is touched.
ODFS_ERROR CExtents::SetSize(unsigned long long size) {
  ODFS::CAutoLock hold(m_lock);
  if (size > m_qSize) return IncreaseSize(size, m_uAllocateFlags);
  if (size < m_qSize) return DecreaseSize(size, m_uAllocateFlags);
  return ODFS_SUCCESS;
}

// Gives the block, counted within its partition, that holds the offset. Embedded data is at the
// ICB's address whatever the offset. The offset is checked against the regions and not the size,
// so allocated room after the end is accepted.
ODFS_ERROR CExtents::GetAddressFromOffset(unsigned long long offset, LBAddress& out) {
  ODFS::CAutoLock hold(m_lock);
  if (m_type == EXTENT_TYPE_EMBEDDED) {
    out = m_icbAddresses.GetAt(m_icbAddresses.GetHeadPosition());
    return ODFS_SUCCESS;
  }
  if (m_regions.IsEmpty()) {
    CDebugLog::DebugLog(1, "Invalid Address in CExtents::GetAddressFromOffset()(1): qOffset = %lld",
                        static_cast<long long>(offset));
    return ODFS_E_INVALID_ADDRESS;
  }
  unsigned long long inRegion = offset;
  const ODFS::POSITION p = IAllocator::FindRegionByPosition(inRegion, m_regions);
  if (!p) {
    CDebugLog::DebugLog(1, "Invalid Address in CExtents::GetAddressFromOffset()(2): qOffset = %lld",
                        static_cast<long long>(offset));
    return ODFS_E_INVALID_ADDRESS;
  }
  const CRegion& r = m_regions.GetAt(p);
  // Offset 5000 in a region at block 500 lies in block 502.
  out.m_uLBNumber = r.m_address.m_uLBNumber + static_cast<uint32_t>(inRegion / kBlock);
  out.m_wPRefNum = r.m_address.m_wPRefNum;
  return ODFS_SUCCESS;
}

// The bytes from offset to the next boundary the partition reports, searched first in the region
// of the offset and then in those after it. A result of 0 means either that the offset is on a
// boundary or that none could be determined.
unsigned long long CExtents::GetDistanceToNextBlockBoundary(unsigned long long offset) {
  ODFS::CAutoLock hold(m_lock);
  if (offset > m_qSize) {
    CDebugLog::DebugLog(2,
                        "Specified Position is larger than the size of file in "
                        "CExtents::GetDistanceToNextBlockBoundary(): qPos = %lld, qLength = %lld",
                        static_cast<long long>(offset), static_cast<long long>(m_qSize));
    return 0;
  }
  if (m_type == EXTENT_TYPE_EMBEDDED) {
    CDebugLog::DebugLog(2, "Block Boundary cannot be determined for IN-ICB File in "
                           "CExtents::GetDistanceToNextBlockBoundary()!!");
    return 0;
  }
  unsigned long long inRegion = offset;
  ODFS::POSITION p = IAllocator::FindRegionByPosition(inRegion, m_regions);
  if (!p) {
    CDebugLog::DebugLog(1, "Invalid Position in CExtents::GetDistanceToNextBlockBoundary(): qPos = %lld",
                        static_cast<long long>(offset));
    return 0;
  }
  const uint64_t packet = m_pPartition->GetPacketLength();
  const bool overwritable = m_pPartition->IsOverwritable();
  // The blocks worth searching: all allocated ones if they can be overwritten, otherwise only
  // those filled completely.
  auto span = [&](const CRegion& r) -> uint64_t { return overwritable ? r.m_uBlocks : r.qContentSize / kBlock; };
  const CRegion& r = m_regions.GetAt(p);
  // Rounded up to the first block that starts at or after the offset.
  const uint64_t firstBlock = blocks_of(inRegion);
  // Keeps the subtraction in the call below from wrapping when the offset lies in a last, partly
  // filled block.
  if (firstBlock <= span(r)) {
    LBAddress at = r.m_address;
    at.m_uLBNumber += static_cast<uint32_t>(firstBlock);
    const unsigned k = m_pPartition->GetLeastBlockBoundaryLBN(at, static_cast<unsigned>(span(r) - firstBlock));
    // For offset 5000 in the region the search starts at block 3; a boundary 5 blocks on gives 5 x
    // 2048 plus the 1144 bytes up to block 3, which is 11384.
    if (k != 0xFFFFFFFFu) return k * kBlock + (firstBlock * kBlock - inRegion);
  }
  // From here on the distance is the rest of this region plus g, the blocks of the regions passed
  // over.
  const uint64_t distance = r.m_uBlocks * kBlock > inRegion ? r.m_uBlocks * kBlock - inRegion : 0;
  uint64_t g = 0;
  for (p = m_regions.GetNext(p); p; p = m_regions.GetNext(p)) {
    const CRegion& next = m_regions.GetAt(p);
    const unsigned m = m_pPartition->GetLeastBlockBoundaryLBN(next.m_address, static_cast<unsigned>(span(next)));
    if (m != 0xFFFFFFFFu) return distance + (g + m) * kBlock;
    g += next.m_uBlocks;
    // After a full packet length without a boundary the search is given up.
    if (g >= packet) return 0;
  }
  // With ALLOCATE_FLAG_ALIGN_START the end of the last region counts as the boundary; without it
  // nothing is known about what follows.
  return (m_uAllocateFlags & ALLOCATE_FLAG_ALIGN_START) ? distance + g * kBlock : 0;
}

ODFS_ERROR CExtents::FlushCache() {
  ODFS::CAutoLock hold(m_lock);
  if (!m_bModified) return ODFS_SUCCESS;
  const ODFS_ERROR err = m_pPartition->FlushCache(m_uAccessFlags);
  // The flag stays set after a failure, so the next call tries again.
  if (err == ODFS_SUCCESS) m_bModified = 0;
  return err;
}
