/*
 * Works on a space bitmap as bits, over a store that deals in bytes. The CUSBitmap constructor
 * validates the header and caches it in m_header; from then on sizes and bounds come from that
 * cached copy. Marking, growing and shortening all pass through SetBlock(), which rewrites the
 * affected bytes first and adjusts the free-block count afterwards. Growing and shortening call it
 * before WriteHeader(), because it needs the old bit count to tell which blocks were already
 * counted as free. CUSBitmapAccess turns byte ranges into partition reads and writes.
 */
#include "disc-writer/udf/us_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/file_descriptors.h"

namespace {

// Must match the 24 bytes of m_header, which receives a copy of this length. It is also the offset
// of the first bitmap byte in the store.
constexpr unsigned kHeader = sizeof(udf_space_bitmap_descriptor);

// A plain byte buffer that reports a failed allocation instead of throwing.
struct Bytes {
  // A size of zero still allocates one byte, so data is null only when the allocation failed.
  explicit Bytes(size_t n) : data(new (std::nothrow) unsigned char[n ? n : 1]) {}
  ~Bytes() { delete[] data; }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  unsigned char* data;
};

}  // namespace

// ---- CUSBitmapAccess

CUSBitmapAccess::CUSBitmapAccess(IPartitionAccess* partition, const Extent& bitmapExtent, ODFS_ERROR& error)
    : m_pPartition(partition), m_extent(bitmapExtent) {
  error = ODFS_SUCCESS;
  if (!partition || bitmapExtent.m_location.m_uLBNumber == 0xFFFFFFFFu || bitmapExtent.m_uBlocks == 0) {
    CDebugLog::DebugLog(1, "Invalid Arg in CUSBitmapAccess::CUSBitmapAccess()!!");
    error = ODFS_E_INVALID_ARG;
  }
}

ODFS_ERROR CUSBitmapAccess::GrowTotalSize(unsigned bytes) {
  CDebugLog::DebugLog(1, "Cannot Grow Size in CUSBitmapAccess::GrowTotalSize(%d)!!", static_cast<int>(bytes));
  return ODFS_E_CANNOT_GROW;
}

ODFS_ERROR CUSBitmapAccess::ShortenTotalSize(unsigned bytes) {
  CDebugLog::DebugLog(1, "Cannot Shorten Size in CUSBitmapAccess::ShortenTotalSize(%d)!!", static_cast<int>(bytes));
  return ODFS_E_CANNOT_SHORTEN;
}

// The mask keeps the low 30 bits of the length, as GetTotalSize() does, so the region and the
// range checks agree on the size: 0x40001000 gives 4096 bytes.
CRegion CUSBitmapAccess::Region() const {
  CRegion region;
  region.m_address = m_extent.m_location;
  region.qContentSize = m_extent.m_uLength & 0x3FFFFFFFu;
  region.m_uBlocks = m_extent.m_uBlocks;
  return region;
}

ODFS_ERROR CUSBitmapAccess::Read(unsigned offset, unsigned char* buffer, unsigned length) {
  // The sum is taken in 64 bits because a large offset plus length could wrap in 32 bits and slip
  // under the total. A zero length at the very end is accepted.
  if (!buffer || static_cast<uint64_t>(offset) + length > GetTotalSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CUSBitmapAccess::Read(): offset = %u, length = %u!!", offset, length);
    return ODFS_E_INVALID_ARG;
  }
  return m_pPartition->ReadFromRegion(buffer, length, nullptr, Region(), offset, 0);
}

ODFS_ERROR CUSBitmapAccess::Write(unsigned offset, const unsigned char* buffer, unsigned length) {
  if (!buffer || static_cast<uint64_t>(offset) + length > GetTotalSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CUSBitmapAccess::Write(): offset = %u, length = %u!!", offset, length);
    return ODFS_E_INVALID_ARG;
  }
  ODFS::CMyList<CRegion> skipped;
  return m_pPartition->WriteToRegion(buffer, length, nullptr, Region(), offset, 0, 0, skipped);
}

// Writes go through the partition, so settling the bitmap means flushing the partition's cache.
ODFS_ERROR CUSBitmapAccess::FixupBitmap() { return m_pPartition->FlushCache(0); }

ODFS_ERROR CUSBitmapAccess::GetUSBitmapExtent(Extent& out) {
  out = m_extent;
  return ODFS_SUCCESS;
}

// ---- CUSBitmap

CUSBitmap::CUSBitmap(IVolumeIntegrity* integrity, IUSBitmapAccess* store, unsigned short partitionIndex,
                     unsigned char appendable, ODFS_ERROR& error)
    : m_pIntegrity(integrity), m_pStore(store), m_wPartitionIndex(partitionIndex), m_bAppendable(appendable) {
  if (!integrity || !store) {
    CDebugLog::DebugLog(1, "Invalid Arg in CUSBitmap::CUSBitmap(): pVolumeIntegrity = %08lx, pUSBitmapAccess = %08lx",
                        reinterpret_cast<unsigned long>(integrity), reinterpret_cast<unsigned long>(store));
    error = ODFS_E_INVALID_ARG;
    return;
  }
  CSectorBuffer sector(1);
  if (sector.GetCount() != 1) {
    CDebugLog::DebugLog(1, "No memory in CUSBitmap::CUSBitmap()!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  std::memset(sector.GetData(), 0, ODFS_SECTOR_SIZE);
  error = m_pStore->Read(0, sector.GetData(), kHeader);
  if (error != ODFS_SUCCESS) return;
  // The header decides every range read and written later: it must be a space bitmap
  // descriptor whose bits the store holds.
  const auto* header = reinterpret_cast<const udf_space_bitmap_descriptor*>(sector.GetData());
  const uint64_t bits = header->number_of_bits.get();
  const uint64_t bytes = header->number_of_bytes.get();
  const unsigned size = m_pStore->GetTotalSize();
  // The order matters: size is compared with kHeader before the subtraction, which would wrap for
  // a smaller store. For example, 1000 bits need exactly 125 bytes, and the store must then hold
  // at least 149.
  if (!udf_check_descriptor_validity(&header->tag, kHeader) || header->tag.tag_identifier.get() != UDF_TAG_SBD ||
      bytes != (bits + 7) / 8 || size < kHeader || bytes > size - kHeader) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CUSBitmap::CUSBitmap(): bits = %llu, bytes = %llu, size = %u!!",
                        static_cast<unsigned long long>(bits), static_cast<unsigned long long>(bytes), size);
    error = ODFS_E_INCONSISTENT_VOLUME;
    return;
  }
  // Copied only once every check has passed. After a failure m_header stays zero-filled, so
  // GetTotalSize() returns 0.
  std::memcpy(m_header, sector.GetData(), kHeader);
}

// The bit count sits at offset 16, behind the descriptor tag. As this reads the cached header, a
// new size shows only after WriteHeader() has run.
unsigned CUSBitmap::GetTotalSize() { return udf_get32(m_header + 16); }

unsigned CUSBitmap::GetMaximumSize() {
  const uint64_t bytes = m_pStore->GetMaximumSize();
  // The multiplication is done in 64 bits and clamped to what an unsigned can hold. A store of
  // 2048 bytes gives (2048 - 24) * 8 = 16192 bits.
  return bytes < kHeader ? 0 : static_cast<unsigned>(std::min<uint64_t>((bytes - kHeader) * 8, 0xFFFFFFFFu));
}

bool CUSBitmap::CanGrowSize() { return m_bAppendable && GetTotalSize() < GetMaximumSize(); }

// Reads the bytes the run touches, changes only the run's bits and writes them back, so
// neighbouring blocks in the first and last byte keep their state. The limit is separate from the
// recorded total because GrowTotalSize() marks bits the header does not cover yet.
ODFS_ERROR CUSBitmap::SetBlock(const USB_SECTOR_BLOCK& run, bool free, uint64_t limit) {
  if (run.uCount == 0) return ODFS_SUCCESS;
  const uint64_t end = static_cast<uint64_t>(run.uStart) + run.uCount;
  if (end > limit) {
    CDebugLog::DebugLog(1, "Bitmap Overflow in CUSBitmap::SetBlock(): start = %u, count = %u, bits = %llu!!",
                        run.uStart, run.uCount, static_cast<unsigned long long>(limit));
    return ODFS_E_BITMAP_OVERFLOW;
  }
  // Start 13 and count 10 give shift 5, two bytes and store offset 25. The masks are then 0xE0 for
  // blocks 13 to 15 and 0x7F for blocks 16 to 22.
  const unsigned shift = run.uStart % 8;
  const unsigned count = static_cast<unsigned>((static_cast<uint64_t>(run.uCount) + shift + 7) / 8);
  const unsigned offset = kHeader + run.uStart / 8;
  Bytes buffer(count);
  if (!buffer.data) {
    CDebugLog::DebugLog(1, "No memory in CUSBitmap::SetBlock()!!");
    return ODFS_E_NO_MEMORY;
  }
  ODFS_ERROR err = m_pStore->Read(offset, buffer.data, count);
  if (err != ODFS_SUCCESS) return err;
  // Walk the touched bytes with the mask of the run's bits in each; count the blocks that
  // change state. Bits at or past the recorded total were never counted as free.
  const uint64_t total = GetTotalSize();
  uint64_t changed = 0;
  for (unsigned k = 0; k < count; ++k) {
    const uint64_t first = (static_cast<uint64_t>(run.uStart) / 8 + k) * 8;  // block of bit 0
    const unsigned lo = k == 0 ? shift : 0;
    const unsigned hi = static_cast<unsigned>(std::min<uint64_t>(end - first, 8));
    const unsigned mask = (0xFFu << lo) & ((1u << hi) - 1u);
    unsigned beyond = 0;  // bits of this byte at or past the total
    // With a total of 20, the byte that starts at block 16 gets 0xF0, and bytes that start at or
    // past the total get 0xFF.
    if (first + 8 > total) beyond = total > first ? (0xFFu << (total - first)) & 0xFFu : 0xFFu;
    const unsigned old = buffer.data[k];
    if (free) {
      // A bit past the total counts as newly freed even if it was already set, since leftover ones
      // there were never part of the free count. Growing from 20 to 24 therefore adds 4 whatever
      // the byte held.
      changed += __builtin_popcount(mask & (~old | beyond) & 0xFFu);
      buffer.data[k] = static_cast<unsigned char>(old | mask);
    } else {
      changed += __builtin_popcount(mask & old & ~beyond & 0xFFu);
      buffer.data[k] = static_cast<unsigned char>(old & ~mask);
    }
  }
  // The count is touched only after the bitmap write succeeds, so a failed read or write leaves it
  // as it was.
  err = m_pStore->Write(offset, buffer.data, count);
  if (err != ODFS_SUCCESS) return err;
  // Marking a run that already has the wanted state ends here, so repeated or overlapping runs do
  // not count a block twice.
  if (changed == 0) return ODFS_SUCCESS;
  const uint64_t now = m_pIntegrity->GetFreeBlocks(m_wPartitionIndex);
  // Both directions saturate, since the recorded count may disagree with the bitmap: taking 8 from
  // a count of 5 gives 0 and does not wrap.
  const uint64_t next = free ? std::min<uint64_t>(now + changed, 0xFFFFFFFFu) : (now > changed ? now - changed : 0);
  return m_pIntegrity->SetFreeBlocks(static_cast<unsigned>(next), m_wPartitionIndex);
}

// Reads the whole bitmap at once and scans it with one open run that carries over byte boundaries.
// Runs are appended, so entries already in the list remain.
ODFS_ERROR CUSBitmap::GetFreeBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>& out) {
  const unsigned total = GetTotalSize();
  const unsigned length =
      static_cast<unsigned>(std::min<uint64_t>((static_cast<uint64_t>(total) + 7) / 8 + kHeader, m_pStore->GetTotalSize()));
  Bytes buffer(length);
  if (!buffer.data) {
    CDebugLog::DebugLog(1, "No memory in CUSBitmap::GetFreeBlocks()!!");
    return ODFS_E_NO_MEMORY;
  }
  const ODFS_ERROR err = m_pStore->Read(0, buffer.data, length);
  if (err != ODFS_SUCCESS) return err;
  bool open = false;
  uint32_t start = 0;
  // The end block is exclusive: it is the first block after the run.
  auto close = [&](uint32_t endBlock) {
    CDebugLog::DebugLog(3, "Free space is found from 0x%08x to 0x%08x", start, endBlock);
    out.AddTail(USB_SECTOR_BLOCK{start, endBlock - start});
    open = false;
  };
  for (unsigned k = 0; kHeader + k < length && static_cast<uint64_t>(k) * 8 < total; ++k) {
    const unsigned char byte = buffer.data[kHeader + k];
    const uint64_t base = static_cast<uint64_t>(k) * 8;
    // A zero byte outside a run and a full byte inside one neither start nor end anything, so they
    // are skipped without looking at single bits.
    if ((byte == 0x00 && !open) || (byte == 0xFF && open && base + 8 <= total)) continue;
    // With 12 bits in the bytes 0xF0 and 0x0F, a run opens at block 4, continues through block 11
    // and is closed after the loop as start 4, count 8. Padding bits past the total are not looked
    // at.
    for (unsigned j = 0; j < 8 && base + j < total; ++j) {
      const uint32_t block = static_cast<uint32_t>(base + j);
      if (byte & (1u << j)) {
        if (!open) {
          open = true;
          start = block;
        }
      } else if (open) {
        close(block);
      }
    }
  }
  // A run that reaches the last block meets no clear bit to end it, so the total serves as its
  // end.
  if (open) close(total);
  return ODFS_SUCCESS;
}

// There is no rollback: runs marked before a failing one stay marked and counted.
ODFS_ERROR CUSBitmap::SetFreeBlocks(const ODFS::CMyList<USB_SECTOR_BLOCK>& runs) {
  for (ODFS::POSITION p = runs.GetHeadPosition(); p; p = runs.GetNext(p)) {
    const ODFS_ERROR err = SetBlock(runs.GetAt(p), true, GetTotalSize());
    if (err != ODFS_SUCCESS) return err;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CUSBitmap::SetUsedBlocks(const ODFS::CMyList<USB_SECTOR_BLOCK>& runs) {
  for (ODFS::POSITION p = runs.GetHeadPosition(); p; p = runs.GetNext(p)) {
    const ODFS_ERROR err = SetBlock(runs.GetAt(p), false, GetTotalSize());
    if (err != ODFS_SUCCESS) return err;
  }
  return ODFS_SUCCESS;
}

// Rebuilds the cached descriptor in place, keeping its tag location, and then writes it to the
// store. GetTotalSize() follows the new bit count from here on.
ODFS_ERROR CUSBitmap::WriteHeader(unsigned bits) {
  auto* header = reinterpret_cast<udf_space_bitmap_descriptor*>(m_header);
  udf_set_space_bitmap_desc(*header, m_pIntegrity->GetTagSerialNumber(), bits, (bits + 7u) / 8u,
                            header->tag.tag_location.get(), m_pIntegrity->GetUDFRevision());
  return m_pStore->Write(0, m_header, kHeader);
}

ODFS_ERROR CUSBitmap::GrowTotalSize(unsigned bits) {
  const unsigned total = GetTotalSize();
  if (bits <= total) {
    CDebugLog::DebugLog(1, "Invalid Arg in CUSBitmap::GrowTotalSize(): uNewSize = %d, TotalSize = %d",
                        static_cast<int>(bits), static_cast<int>(total));
    return ODFS_E_INVALID_ARG;
  }
  const unsigned maximum = GetMaximumSize();
  if (bits > maximum) {
    CDebugLog::DebugLog(1, "Bitmap Overflow in CUSBitmap::GrowTotalSize()(1): uNewSize = %d, MaximumSize = %d",
                        static_cast<int>(bits), static_cast<int>(maximum));
    return ODFS_E_BITMAP_OVERFLOW;
  }
  const uint64_t bytes = (static_cast<uint64_t>(bits) + 7) / 8;
  // The store has to grow only when the extra bits need more bytes than it holds: going from 100
  // to 104 bits stays within 13 bytes.
  if (m_pStore->GetTotalSize() < bytes + kHeader) {
    if (!m_pStore->CanGrowSize()) {
      CDebugLog::DebugLog(1, "Bitmap Overflow in CUSBitmap::GrowTotalSize()(2) !!");
      return ODFS_E_BITMAP_OVERFLOW;
    }
    const ODFS_ERROR err = m_pStore->GrowTotalSize(static_cast<unsigned>(bytes + kHeader));
    if (err != ODFS_SUCCESS) return err;
  }
  // Must come before WriteHeader(): while the old total is in force, all the added blocks count as
  // newly free. The new size is passed as the limit, because the old total would refuse the run.
  const ODFS_ERROR err = SetBlock(USB_SECTOR_BLOCK{total, bits - total}, true, bits);
  if (err != ODFS_SUCCESS) return err;
  return WriteHeader(bits);
}

ODFS_ERROR CUSBitmap::ShortenTotalSize(unsigned bits) {
  const unsigned total = GetTotalSize();
  if (bits >= total) {
    CDebugLog::DebugLog(1, "Invalid Arg in CUSBitmap::ShortenTotalSize(): uNewSize = %d, TotalSize = %d",
                        static_cast<int>(bits), static_cast<int>(total));
    return ODFS_E_INVALID_ARG;
  }
  // Clears the tail while the old total still covers it, so the free count drops by just those
  // removed blocks that were free.
  const ODFS_ERROR err = SetBlock(USB_SECTOR_BLOCK{bits, total - bits}, false, total);
  if (err != ODFS_SUCCESS) return err;
  const uint64_t bytes = (static_cast<uint64_t>(bits) + 7) / 8;
  // The result is ignored on purpose: a store of fixed size refuses, and one larger than the
  // bitmap needs still passes the constructor's checks.
  if (m_pStore->GetTotalSize() > bytes + kHeader) m_pStore->ShortenTotalSize(static_cast<unsigned>(bytes + kHeader));
  return WriteHeader(bits);
}
