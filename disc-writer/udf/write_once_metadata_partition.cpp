/*
 * Keeps the metadata of a write-once disc in memory and records all of it at a new place when a
 * flush finds it changed. Mounting loads the metadata file through its Extended File Entry into a
 * sector buffer, and region reads and writes then work on that buffer. A second class holds the
 * space bitmap in the same way, and the allocator is built over both. A flush places the bitmap
 * first, because its new address goes into the entries recorded ahead of the content. Each class
 * clears its modified mark only after its recording succeeds, so a failed flush can be repeated.
 */
#include "disc-writer/udf/write_once_metadata_partition.h"

#include <algorithm>
#include <cstring>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/allocation_flags.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/partition.h"

namespace {

constexpr unsigned kSector = 2048;
constexpr unsigned kUnit = 32;                     // allocation and alignment unit of the metadata space
constexpr unsigned kIcbBlockBytes = kUnit * kSector;  // room asked for the ICB block of a flush
constexpr unsigned kChunk = 1u << 24;              // bytes per physical write
// UDF revision passed for the file entries and the bitmap descriptor of a flush.
// DumpMetadataForVAT() passes 0x0200 instead, because it rebuilds the descriptors for the older
// volume form.
constexpr unsigned short kRevision = 0x0250;

// Rounds n up to a multiple of m: 33 becomes 64 for m = 32, and 0 stays 0. The sum is formed in 64
// bits so that adding m - 1 cannot wrap; the result must fit 32 bits.
unsigned round_up(unsigned long long n, unsigned m) { return static_cast<unsigned>((n + m - 1) / m * m); }

// The Extended File Entry at {lbn, physical reference} and its extent access.
ODFS_ERROR open_entry(IPartitionAccess* physical, IVolumeIntegrity* integrity, unsigned lbn,
                      CAutoRefPtr<CICB>& icb, CAutoRefPtr<IExtentAccess>& extent) {
  // The entry is looked up in the physical partition, not in the metadata partition, since the
  // metadata and bitmap files are what the metadata partition itself is built from.
  LBAddress at;
  at.m_uLBNumber = lbn;
  at.m_wPRefNum = physical->GetPartitionReferenceNumber();
  ODFS_ERROR err = ODFS_SUCCESS;
  CICB* raw = CICB::OpenICB(physical, physical, integrity, nullptr, at, UDF_TAG_EFE, err);
  // A missing entry is a failure even when no error code came with it, so callers may use icb and
  // extent whenever the result is ODFS_SUCCESS.
  if (!raw) return err ? err : ODFS_E_INVALID_ICB;
  icb = raw;
  IExtentAccess* e = nullptr;
  err = icb->GetExtentAccess(&e);
  if (err != ODFS_SUCCESS) return err;
  extent.Attach(e);
  return ODFS_SUCCESS;
}

// bytes from data written from block `first` of the physical partition, then zero blocks up
// to `blocks`. On a sequential medium every allocated block is recorded, in order and in whole
// packets (a short write would close its packet), so the next allocation starts behind them.
ODFS_ERROR write_blocks(IPartitionAccess* physical, unsigned first, const unsigned char* data, unsigned long long bytes,
                        unsigned blocks) {
  // The larger of the two sizes wins, so data longer than the stated block count is still written
  // whole. For 5000 bytes and 32 blocks, total is 32 and the last 60536 bytes are zeros.
  const unsigned long long total = std::max<unsigned long long>(blocks, (bytes + kSector - 1) / kSector);
  CSectorBuffer padded;
  // Only a request that doesn't fill its blocks needs the padded copy; otherwise the caller's
  // buffer is written directly. The copy is declared outside this block because data points into
  // it during the write loop. With bytes at 0 the data pointer is not read, so it may be null.
  if (bytes < total * kSector) {
    padded.Resize(static_cast<unsigned>(total));
    if (padded.GetCount() != total) return ODFS_E_NO_MEMORY;
    if (bytes) std::memcpy(padded.GetData(), data, bytes);
    std::memset(padded.GetData() + bytes, 0, total * kSector - bytes);
    data = padded.GetData();
  }
  // One region describes the whole run, and each chunk is addressed by its byte offset within it.
  // A run of 40 MiB goes out as 16, 16 and 8 MiB at offsets 0, 16 and 32 MiB.
  const CRegion region = make_region(first, physical->GetPartitionReferenceNumber(), total * kSector, total);
  ODFS::CMyList<CRegion> defective;
  for (unsigned long long at = 0; at < total * kSector;) {
    const unsigned n = static_cast<unsigned>(std::min<unsigned long long>(kChunk, total * kSector - at));
    unsigned done = 0;
    const ODFS_ERROR err = physical->WriteToRegion(data + at, n, &done, region, at, 0, 0, defective);
    if (err != ODFS_SUCCESS) return err;
    // A short write counts as an error even if the partition reported success, since the entries
    // recorded by a flush describe the complete run.
    if (done != n) return ODFS_E_WRITE_ERROR;
    at += n;
  }
  return ODFS_SUCCESS;
}

// Takes one contiguous piece of at least the given size from the physical partition's allocator.
// The region may be larger than requested, so callers use its own block count to record every
// block of it.
ODFS_ERROR allocate_from(IPartitionAccess* physical, unsigned long long bytes, unsigned flags, CRegion& first) {
  IAllocator* raw = nullptr;
  ODFS_ERROR err = physical->GetAllocator(&raw);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(raw);
  // GetAllocator() can succeed and still deliver null, as this file's own version does when its
  // partition has no allocator.
  if (!allocator) return ODFS_E_NO_SPACE_BITMAP;
  ODFS::CMyList<CRegion> regions;
  err = allocator->Allocate(ALLOCATE_ANY_POSITION, bytes, regions, flags);
  if (err != ODFS_SUCCESS) return err;
  if (regions.IsEmpty()) return ODFS_E_ALLOCATION_FAILURE;
  first = regions.GetAt(regions.GetHeadPosition());
  // The region must hold the whole request: one contiguous piece is recorded there.
  if (static_cast<unsigned long long>(first.m_uBlocks) * kSector < bytes) {
    // The pieces go back to the allocator before failing, so that a request which can't be met in
    // one run keeps no space reserved.
    allocator->Deallocate(regions);
    return ODFS_E_ALLOCATION_FAILURE;
  }
  return ODFS_SUCCESS;
}

// Three Extended File Entries of a flush share everything but type, length and descriptors.
void set_metadata_entry(unsigned char* block, UDF_FILETYPE type, unsigned long long length,
                        const unsigned char* descriptors, unsigned descriptorLength, unsigned location,
                        const udf_timestamp& now) {
  udf_set_ex_file_entry(*reinterpret_cast<udf_extended_file_entry*>(block), 0, type, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
                        0x7BDE, 0, length, length, now, now, now, now, 0, 0, nullptr, descriptors, descriptorLength,
                        location, kRevision);
}

}  // namespace

// Loads the complete metadata file and then builds the allocator. A failure is reported only
// through error, and the object then exists without an allocator, so the creator must check error
// before using it.
CWriteOnceMetadataPartition::CWriteOnceMetadataPartition(IPartitionAccess* physical, IVolumeIntegrity* integrity,
                                                         unsigned char readOnly, unsigned metadataICB,
                                                         unsigned bitmapICB, ODFS_ERROR& error)
    : m_pPhysical(physical), m_pIntegrity(integrity), m_bReadOnly(readOnly), m_uMetadataFileICB(metadataICB),
      m_uBitmapFileICB(bitmapICB) {
  error = ODFS_SUCCESS;
  if (!physical || !integrity) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::CWriteOnceMetadataPartition(0x%08x, 0x%08x, ..)!!",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(physical)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(integrity)));
    error = ODFS_E_INVALID_ARG;
    return;
  }
  CAutoRefPtr<CICB> icb;
  CAutoRefPtr<IExtentAccess> extent;
  error = open_entry(physical, integrity, metadataICB, icb, extent);
  if (error != ODFS_SUCCESS) return;
  const unsigned long long size = extent->GetSize();
  // Sizes from 4 GiB up are refused because the read below takes a 32-bit length. The largest size
  // accepted, 4294967295 bytes, gives 2097152 blocks.
  if (size >= (1ull << 32)) {
    CDebugLog::DebugLog(1, "Too Large Metadata File in CWriteOnceMetadataPartition::CWriteOnceMetadataPartition()(1)!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  const unsigned blocks = static_cast<unsigned>((size + kSector - 1) / kSector);
  m_content.Resize(blocks);
  if (m_content.GetCount() != blocks) {
    CDebugLog::DebugLog(1, "Too Large Metadata File in CWriteOnceMetadataPartition::CWriteOnceMetadataPartition()(2)!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  if (blocks) {
    // The file may end inside its last sector; zeroing first gives the rest of that sector a
    // defined content, which a later flush records along with the data.
    std::memset(m_content.GetData(), 0, static_cast<size_t>(blocks) * kSector);
    unsigned got = 0;
    error = extent->Read(0, m_content.GetData(), static_cast<unsigned>(size), &got);
    if (error != ODFS_SUCCESS) return;
  }
  extent = nullptr;
  icb = nullptr;
  IAllocator* allocator = nullptr;
  // The allocator is handed this partition, so it is built only after m_content has been loaded.
  error = CreateAllocator(physical, this, readOnly, integrity, bitmapICB, &allocator);
  if (error == ODFS_SUCCESS) m_pAllocator.Attach(allocator);
}

// The allocator goes first because it was built over the integrity object and, through the bitmap
// store, over the physical partition.
CWriteOnceMetadataPartition::~CWriteOnceMetadataPartition() {
  m_pAllocator = nullptr;
  m_pIntegrity = nullptr;
  m_pPhysical = nullptr;
}

// Builds the allocator for the metadata space and returns it with one reference for the caller. A
// read-only mount gets a null allocator and never opens the bitmap file, so bitmapICB matters only
// for a writable one.
ODFS_ERROR CWriteOnceMetadataPartition::CreateAllocator(IPartitionAccess* physical,
                                                        CWriteOnceMetadataPartition* metadata, unsigned char readOnly,
                                                        IVolumeIntegrity* integrity, unsigned bitmapICB,
                                                        IAllocator** out) {
  if (!physical || !metadata || !integrity || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::CreateAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  IAllocator* allocator = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  if (readOnly) {
    allocator = new (std::nothrow) CNullAllocator(0, kUnit, kUnit);
  } else {
    CAutoRefPtr<CWriteOnceMetadataBitmapAccess> store(
        new (std::nothrow) CWriteOnceMetadataBitmapAccess(physical, integrity, bitmapICB, err));
    if (!store) {
      CDebugLog::DebugLog(1, "No memory in CWriteOnceMetadataPartition::CreateAllocator()!!");
      return ODFS_E_NO_MEMORY;
    }
    // The store reports a bitmap it can't load through err. This must be tested before the
    // allocator is built, because the allocator's constructor is given the same variable.
    if (err != ODFS_SUCCESS) return err;
    ODFS::CMyArray<unsigned int> noBoundaries;
    // The partition may be at no reference yet while the allocator is built over it.
    metadata->SetKeepAliveAtZeroReference(1);
    allocator = new (std::nothrow) CAllocator(metadata, kUnit, kUnit, 1, integrity, store, 1, noBoundaries, err);
    metadata->SetKeepAliveAtZeroReference(0);
  }
  if (!allocator) {
    CDebugLog::DebugLog(1, "No memory in CWriteOnceMetadataPartition::CreateAllocator()!!");
    return ODFS_E_NO_MEMORY;
  }
  // The reference is taken before err is tested, so that a partly built allocator can be given up
  // through Release() like a finished one.
  allocator->AddRef();
  if (err != ODFS_SUCCESS) {
    allocator->Release();
    return err;
  }
  *out = allocator;
  return ODFS_SUCCESS;
}

// Serves the read from memory; the block number in the region's address is an index into
// m_content. Reading 0 bytes succeeds even with a null buffer, while an offset at or behind the
// region's content is an error.
ODFS_ERROR CWriteOnceMetadataPartition::ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead,
                                                       const CRegion& region, unsigned long long offset, unsigned) {
  if (bytesRead) *bytesRead = 0;
  if (length == 0) return ODFS_SUCCESS;
  if (!buffer || offset >= region.qContentSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::ReadFromRegion()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  const unsigned long long position = offset + static_cast<unsigned long long>(region.m_address.m_uLBNumber) * kSector;
  const unsigned long long end = static_cast<unsigned long long>(m_content.GetCount()) * kSector;
  if (position >= end) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::ReadFromRegion()(2)!!");
    return ODFS_E_INVALID_ARG;
  }
  // The count is cut at the end of the region's content and at the end of the buffer. For a region
  // at block 3 with 5000 content bytes, a read of 2048 bytes at offset 4096 starts at byte 10240
  // and returns 904. This still counts as success, so the caller has to look at bytesRead.
  const unsigned n = static_cast<unsigned>(
      std::min<unsigned long long>({length, region.qContentSize - offset, end - position}));
  std::memcpy(buffer, m_content.GetData() + position, n);
  if (bytesRead) *bytesRead = n;
  return ODFS_SUCCESS;
}

// Changes only the memory copy and marks it modified; FlushCache() does the recording. The data
// pointer and the read-only state are checked before the length, so even an empty write fails on a
// read-only mount. A write can't enlarge the metadata file: SetTotalSize() has to be called first.
ODFS_ERROR CWriteOnceMetadataPartition::WriteToRegion(const unsigned char* data, unsigned length,
                                                      unsigned* bytesWritten, const CRegion& region,
                                                      unsigned long long offset, unsigned, unsigned char,
                                                      ODFS::CMyList<CRegion>&) {
  if (bytesWritten) *bytesWritten = 0;
  if (!data) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::WriteToRegion()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CWriteOnceMetadataPartition::WriteToRegion() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (length == 0) return ODFS_SUCCESS;
  if (offset >= region.qContentSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::WriteToRegion()(2)!!");
    return ODFS_E_INVALID_ARG;
  }
  const unsigned long long position = offset + static_cast<unsigned long long>(region.m_address.m_uLBNumber) * kSector;
  const unsigned long long end = static_cast<unsigned long long>(m_content.GetCount()) * kSector;
  if (position >= end) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::WriteToRegion()(3)!!");
    return ODFS_E_INVALID_ARG;
  }
  // Clipped by the same three limits as a read, so a write over the end succeeds with a smaller
  // bytesWritten.
  const unsigned n = static_cast<unsigned>(
      std::min<unsigned long long>({length, region.qContentSize - offset, end - position}));
  std::memcpy(m_content.GetData() + position, data, n);
  m_bModified = 1;
  if (bytesWritten) *bytesWritten = n;
  return ODFS_SUCCESS;
}

// Resizes the metadata space in steps of 32 blocks: a request for 40 gives 64. Existing blocks
// keep their content and position up to the smaller of both sizes, and added ones are zero.
ODFS_ERROR CWriteOnceMetadataPartition::SetTotalSize(unsigned blocks) {
  const unsigned rounded = round_up(blocks, kUnit);
  const unsigned old = m_content.GetCount();
  if (rounded != old) {
    CSectorBuffer resized(rounded);
    if (resized.GetCount() != rounded) {
      CDebugLog::DebugLog(1, "Too Large Data in CWriteOnceMetadataPartition::SetTotalSize()!!");
      return ODFS_E_NO_MEMORY;
    }
    const unsigned kept = std::min(old, rounded);
    if (kept) std::memcpy(resized.GetData(), m_content.GetData(), static_cast<size_t>(kept) * kSector);
    if (rounded > kept)
      std::memset(resized.GetData() + static_cast<size_t>(kept) * kSector, 0,
                  static_cast<size_t>(rounded - kept) * kSector);
    m_content = resized;
  }
  // Marked even when the rounded size is unchanged, so the next flush records the metadata again.
  // The integrity object receives the rounded count, which matches the buffer, and not the number
  // asked for.
  m_bModified = 1;
  return m_pIntegrity->SetTotalBlocks(rounded, 1);
}

// The space can grow by what is still free in partition 0, because a flush takes the room for the
// metadata file from there. The sum is formed in 64 bits and capped, so it can't wrap to a small
// number.
unsigned CWriteOnceMetadataPartition::GetMaximumSize() {
  const uint64_t total = static_cast<uint64_t>(m_content.GetCount()) + m_pIntegrity->GetFreeBlocks(0);
  return static_cast<unsigned>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

// Hands out an additional reference that the caller must release. Without an allocator the result
// is still ODFS_SUCCESS with a null pointer, so callers must test the pointer too.
ODFS_ERROR CWriteOnceMetadataPartition::GetAllocator(IAllocator** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataPartition::GetAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = m_pAllocator;
  if (*out) (*out)->AddRef();
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceMetadataPartition::GetUSBitmapExtent(Extent& out) {
  if (!m_pAllocator) return ODFS_E_NO_SPACE_BITMAP;
  return m_pAllocator->GetUSBitmapExtent(out);
}

ODFS_ERROR CWriteOnceMetadataPartition::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  CDebugLog::DebugLog(1, "CWriteOnceMetadataPartition::GetDefectiveBlocks() is not implemented!!");
  return ODFS_E_NOT_IMPLEMENTED;
}

// Records the bitmap, then a block with three file entries, then the whole metadata content, all
// in newly allocated space. The old entries stay the current ones until everything is written: the
// ICB numbers and the modified mark change only at the end. After a failure the next call
// allocates again and repeats the recording.
ODFS_ERROR CWriteOnceMetadataPartition::FlushCache(unsigned) {
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CWriteOnceMetadataPartition::FlushCache() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (!m_bModified) return ODFS_SUCCESS;
  if (!m_pAllocator) return ODFS_E_NO_SPACE_BITMAP;
  // Has to run before the entries are built, since it may move the bitmap and the third entry
  // needs the final address. If the bitmap is unchanged it writes nothing and the extent read next
  // is the one already recorded.
  ODFS_ERROR err = m_pAllocator->FixupBitmap();
  if (err != ODFS_SUCCESS) return err;
  Extent bitmap;
  err = m_pAllocator->GetUSBitmapExtent(bitmap);
  if (err != ODFS_SUCCESS) return err;

  const unsigned blocks = m_content.GetCount();
  const unsigned long long contentBytes = static_cast<unsigned long long>(round_up(blocks, kUnit)) * kSector;
  CRegion region;
  // Entries and content are requested as one run, so the content can follow the entries directly
  // and one descriptor is enough for it.
  err = allocate_from(m_pPhysical, contentBytes + kIcbBlockBytes, ALLOCATE_FLAG_FILE_DATA | ALLOCATE_FLAG_ALIGN_START,
                      region);
  if (err != ODFS_SUCCESS) return err;
  const unsigned first = region.m_address.m_uLBNumber;
  // Chosen so that the content starts on a multiple of 32 when the run starts at a multiple of 16.
  // With 64 content blocks, 96 are requested. A run from 64 uses 64 to 95 for the entries and 96
  // to 159 for the content. A run from 48 uses 48 to 63 and 64 to 127, and the 16 blocks left over
  // at the end are recorded as zeros.
  const unsigned icbSectors = first % kUnit == 0 ? kUnit : kUnit / 2;
  const unsigned metadataStart = first + icbSectors;

  CSectorBuffer icbBlock(icbSectors);
  if (icbBlock.GetCount() != icbSectors) return ODFS_E_NO_MEMORY;
  std::memset(icbBlock.GetData(), 0, static_cast<size_t>(icbSectors) * kSector);
  const udf_timestamp now = udfts_nowtime();
  Extent e;
  e.m_location.m_uLBNumber = metadataStart;
  e.m_uLength = static_cast<uint32_t>(contentBytes);
  udf_short_ad ad[2];
  udf_set_short_ad(ad[0], e, ALLOCATE_TYPE_RECORDED);
  set_metadata_entry(icbBlock.GetData(), UDF_FILETYPE_METADATA, contentBytes,
                     reinterpret_cast<const unsigned char*>(ad), sizeof(udf_short_ad), first, now);
  // The mirror entry reuses the descriptor of the main entry, so both describe the same blocks;
  // the content itself is recorded once.
  set_metadata_entry(icbBlock.GetData() + kSector, UDF_FILETYPE_METADATA_MIRROR, contentBytes,
                     reinterpret_cast<const unsigned char*>(ad), sizeof(udf_short_ad), first + 1, now);
  // The bitmap usually ends before its allocated run does. The first descriptor carries the exact
  // byte length and a second one covers the remaining blocks. For 3000 bytes in 32 blocks that is
  // 3000 bytes in 2 sectors, then 30 blocks or 61440 bytes from start + 2. The bitmap store adds
  // both up again at the next mount.
  const unsigned recordedSectors = (bitmap.m_uLength + kSector - 1) / kSector;
  Extent b;
  b.m_location.m_uLBNumber = bitmap.m_location.m_uLBNumber;
  b.m_uLength = bitmap.m_uLength;
  udf_set_short_ad(ad[0], b, ALLOCATE_TYPE_RECORDED);
  unsigned descriptors = 1;
  if (bitmap.m_uBlocks > recordedSectors) {
    Extent rest;
    rest.m_location.m_uLBNumber = b.m_location.m_uLBNumber + recordedSectors;
    rest.m_uBlocks = bitmap.m_uBlocks - recordedSectors;
    rest.m_uLength = rest.m_uBlocks * kSector;
    udf_set_short_ad(ad[1], rest, ALLOCATE_TYPE_NOT_RECORDED);
    descriptors = 2;
  }
  set_metadata_entry(icbBlock.GetData() + 2 * kSector, UDF_FILETYPE_METADATA_BITMAP, bitmap.m_uLength,
                     reinterpret_cast<const unsigned char*>(ad), descriptors * sizeof(udf_short_ad), first + 2, now);

  // Written in ascending order, entries before content, as a sequential medium needs. The second
  // write extends to the end of the region, so no allocated block is left out.
  err = write_blocks(m_pPhysical, first, icbBlock.GetData(), static_cast<unsigned long long>(icbSectors) * kSector,
                     icbSectors);
  if (err == ODFS_SUCCESS)
    err = write_blocks(m_pPhysical, metadataStart, m_content.GetData(), static_cast<unsigned long long>(blocks) * kSector,
                       region.m_uBlocks - icbSectors);
  // The physical partition is flushed before the new ICB numbers are adopted, so they are not
  // reported for data that failed to get out.
  if (err == ODFS_SUCCESS) err = m_pPhysical->FlushCache(0);
  if (err != ODFS_SUCCESS) return err;
  m_uMetadataFileICB = first;
  m_uBitmapFileICB = first + 2;
  m_bModified = 0;
  return ODFS_SUCCESS;
}

// Converts the metadata into blocks for a plain UDF volume with a virtual allocation table. The
// file set descriptor and file entries are rebuilt in blocks, and vat gets one 4-byte number per
// block behind 152 bytes that this method does not fill. The numbers are indexes into blocks, not
// disc addresses.
ODFS_ERROR CWriteOnceMetadataPartition::DumpMetadataForVAT(CSectorBuffer& blocks, ODFS::CMyArray<unsigned char>& vat) {
  const unsigned n = m_content.GetCount();
  blocks = m_content;
  if (blocks.GetCount() != n) return ODFS_E_NO_MEMORY;
  const uint32_t vatBytes = 152 + 4 * n;
  vat.Resize(vatBytes);
  if (vat.GetSize() != vatBytes) {
    CDebugLog::DebugLog(1, "No Memory in CWriteOnceMetadataPartition::DumpMetadataForVAT()(1)!!");
    return ODFS_E_NO_MEMORY;
  }
  // Every block starts as unused. Only blocks rebuilt below get a number, stored at 152 + 4 * i,
  // so block 5 has its number at byte 172. Blocks with another tag are left as they are and keep
  // 0xFFFFFFFF.
  for (unsigned i = 0; i < n; ++i) udf_put32(vat.GetData() + 152 + 4 * i, 0xFFFFFFFFu);
  for (unsigned i = 0; i < n; ++i) {
    unsigned char* block = blocks.GetData() + static_cast<size_t>(i) * kSector;
    const unsigned short tag = udf_get16(block);
    if (tag == UDF_TAG_FSD) {
      udf_file_set_descriptor& fsd = *reinterpret_cast<udf_file_set_descriptor*>(block);
      std::wstring volume, fileSet;
      udf_get_dstring(volume, fsd.logical_volume_identifier, sizeof(fsd.logical_volume_identifier));
      udf_get_dstring(fileSet, fsd.file_set_identifier, sizeof(fsd.file_set_identifier));
      // fsd lies over the block itself, so every value to be kept must be read out before the
      // memset below clears it.
      const udf_timestamp recorded = fsd.recording_date_and_time.get();
      Extent root;
      root.m_uLength = fsd.root_directory_icb.extent_length.get();
      root.m_location.m_uLBNumber = fsd.root_directory_icb.logical_block_number.get();
      root.m_location.m_wPRefNum = fsd.root_directory_icb.partition_reference_number.get();
      const unsigned location = fsd.tag.tag_location.get();
      std::memset(block, 0, kSector);
      udf_set_file_set_desc(fsd, 0, volume, fileSet, recorded, root, Extent(), 0, location, 0x0200);
      udf_put32(vat.GetData() + 152 + 4 * i, i);
    } else if (tag == UDF_TAG_FE || tag == UDF_TAG_EFE) {
      ODFS_ERROR err = ODFS_SUCCESS;
      CAutoRefPtr<CFileEntry> old(CFileEntry::CreateInstance(block, kSector, err));
      if (!old) return err ? err : ODFS_E_INVALID_ICB;
      ODFS::CMyArray<unsigned char> data;
      EXTENT_TYPE type = EXTENT_TYPE_SHORT;
      err = old->GetExtentData(data, type);
      if (err != ODFS_SUCCESS) return err;
      // A short descriptor names no partition, so its meaning depends on where the entry is
      // stored. The long form states partition 0 explicitly and stays valid when the entry moves.
      // Two short descriptors of 8 bytes each become 32 bytes; data of any other type is taken
      // over unchanged.
      if (type == EXTENT_TYPE_SHORT) {
        const unsigned count = data.GetSize() / sizeof(udf_short_ad);
        ODFS::CMyArray<unsigned char> longs(count * sizeof(udf_long_ad));
        if (longs.GetSize() != count * sizeof(udf_long_ad)) {
          CDebugLog::DebugLog(1, "No Memory in CWriteOnceMetadataPartition::DumpMetadataForVAT()(2)!!");
          return ODFS_E_NO_MEMORY;
        }
        std::memset(longs.GetData(), 0, longs.GetSize());
        for (unsigned k = 0; k < count; ++k) {
          // {same length, same block, partition 0, six zero bytes}
          std::memcpy(longs.GetData() + k * sizeof(udf_long_ad), data.GetData() + k * sizeof(udf_short_ad),
                      sizeof(udf_short_ad));
        }
        data = longs;
        type = EXTENT_TYPE_LONG;
      }
      const udf_timestamp now = udfts_nowtime();
      // Both entry kinds are rebuilt as a plain File Entry. Its tag location is i, the same number
      // the table receives for this block.
      CAutoRefPtr<CFileEntry> entry(CFileEntry::CreateInstance(
          UDF_TAG_FE, 0, static_cast<UDF_FILETYPE>(old->GetFileType()), old->GetFileFlags(), old->GetUid(),
          old->GetGid(), old->GetPermissions(), old->GetFileLinkCount(), old->GetInformationLength(), now, now, now,
          now, old->GetUniqueID(), 0, nullptr, nullptr, 0, i, 0x0200));
      if (!entry) {
        CDebugLog::DebugLog(1, "No Memory in CWriteOnceMetadataPartition::DumpMetadataForVAT()(2)!!");
        return ODFS_E_NO_MEMORY;
      }
      // The new entry was created with the current time in all its time fields; the old times
      // replace it here. The creation time is replaced only if the old entry can supply one.
      ODFS_FILESYSTEM_TIMESTAMP t{};
      old->GetAccessTime(t);
      entry->SetAccessTime(t);
      old->GetModificationTime(t);
      entry->SetModificationTime(t);
      old->GetAttributeTime(t);
      entry->SetAttributeTime(t);
      if (old->GetCreationTime(t)) entry->SetCreationTime(t);
      err = entry->SetExtentData(data, type);
      if (err != ODFS_SUCCESS) return err;
      entry->SetInformationLength(old->GetInformationLength());
      entry->FixupFileEntry();
      // Cleared first so that nothing of the old entry remains behind a shorter new one. The old
      // entry's data was taken out before this point.
      std::memset(block, 0, kSector);
      std::memcpy(block, entry->GetDescriptor(), std::min(entry->GetDescriptorLength(), kSector));
      udf_put32(vat.GetData() + 152 + 4 * i, i);
    }
  }
  return ODFS_SUCCESS;
}

// Loads the space bitmap of the metadata partition and works out how many sectors are allocated to
// it. As with the partition, a failure is visible only in error.
CWriteOnceMetadataBitmapAccess::CWriteOnceMetadataBitmapAccess(IPartitionAccess* physical,
                                                               IVolumeIntegrity* integrity, unsigned bitmapICB,
                                                               ODFS_ERROR& error)
    : m_pPhysical(physical), m_pIntegrity(integrity) {
  error = ODFS_SUCCESS;
  if (!physical || !integrity || bitmapICB == 0xFFFFFFFFu) {
    CDebugLog::DebugLog(1,
                        "Invalid Arg in CWriteOnceMetadataBitmapAccess::CWriteOnceMetadataBitmapAccess(0x%08x, "
                        "0x%08x, 0x%08x)!!",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(physical)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(integrity)), bitmapICB);
    error = ODFS_E_INVALID_ARG;
    return;
  }
  CAutoRefPtr<CICB> icb;
  CAutoRefPtr<IExtentAccess> extent;
  error = open_entry(physical, integrity, bitmapICB, icb, extent);
  if (error != ODFS_SUCCESS) return;
  // The first extent with the allocated, not-recorded extents that follow it on the disc, from
  // the entry's own descriptors (the region list ends at the information length).
  ODFS::CMyArray<unsigned char> data;
  EXTENT_TYPE type = EXTENT_TYPE_SHORT;
  error = icb->GetFileEntry()->GetExtentData(data, type);
  if (error != ODFS_SUCCESS) return;
  // Short descriptors take 8 bytes and long ones 16. Any other form, such as data embedded in the
  // entry, has no extent of its own and is refused.
  const unsigned size = type == EXTENT_TYPE_SHORT ? 8 : type == EXTENT_TYPE_LONG ? 16 : 0;
  if (!size || data.GetSize() < size) {
    CDebugLog::DebugLog(1, "Inconsistent Volume in CWriteOnceMetadataBitmapAccess::CWriteOnceMetadataBitmapAccess()!!");
    error = ODFS_E_INCONSISTENT_VOLUME;
    return;
  }
  LBAddress start;
  // Both descriptor forms hold the length in bytes 0 to 3 and the block number in bytes 4 to 7, so
  // the same offsets serve for either.
  start.m_uLBNumber = udf_get32(data.GetData() + 4);
  start.m_wPRefNum = physical->GetPartitionReferenceNumber();
  unsigned allocated = 0;
  // The top two bits of the length field give the extent kind, the lower 30 its bytes. After the
  // first extent, only not-recorded ones that begin exactly where the previous ended are counted.
  // With 3000 bytes at block 640 and 61440 bytes at 642, allocated becomes 2 + 30 = 32. A gap, an
  // empty extent or another kind ends the run.
  for (unsigned at = 0; at + size <= data.GetSize(); at += size) {
    const unsigned field = udf_get32(data.GetData() + at);
    const unsigned kind = field >> 30;
    const unsigned sectors = ((field & 0x3FFFFFFFu) + kSector - 1) / kSector;
    if ((at && kind != ALLOCATE_TYPE_NOT_RECORDED) || kind > ALLOCATE_TYPE_NOT_RECORDED || !sectors ||
        udf_get32(data.GetData() + at + 4) != start.m_uLBNumber + allocated)
      break;
    allocated += sectors;
  }
  const unsigned long long length = extent->GetSize();
  // The content holds the allocated sectors; a longer entry would be read past it.
  if (length > static_cast<unsigned long long>(allocated) * kSector) {
    CDebugLog::DebugLog(1, "Inconsistent Volume in CWriteOnceMetadataBitmapAccess::CWriteOnceMetadataBitmapAccess()!!");
    error = ODFS_E_INCONSISTENT_VOLUME;
    return;
  }
  m_current.m_location = start;
  m_current.m_uLength = static_cast<uint32_t>(length);
  m_current.m_uBlocks = allocated;
  // m_current describes the bitmap in memory, m_recorded the one on the disc. They are equal after
  // mounting and again after each successful FixupBitmap(); in between, m_recorded remembers which
  // place to release.
  m_recorded = m_current;
  m_content.Resize(allocated);
  if (m_content.GetCount() != allocated) {
    CDebugLog::DebugLog(1,
                        "No Memory in CWriteOnceMetadataBitmapAccess::CWriteOnceMetadataBitmapAccess(0x%08x, "
                        "0x%08x, 0x%08x)!!",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(physical)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(integrity)), bitmapICB);
    error = ODFS_E_NO_MEMORY;
    return;
  }
  if (allocated) std::memset(m_content.GetData(), 0, static_cast<size_t>(allocated) * kSector);
  if (length) {
    unsigned got = 0;
    error = extent->Read(0, m_content.GetData(), static_cast<unsigned>(length), &got);
  }
}

// The current sectors plus the free blocks of partition 0, in bytes: 32 sectors and 1000 free
// blocks give 2113536. The product is formed in 64 bits, since large media would overflow 32 bits
// before the cap applies.
unsigned CWriteOnceMetadataBitmapAccess::GetMaximumSize() {
  const uint64_t bytes = (static_cast<uint64_t>(m_content.GetCount()) + m_pIntegrity->GetFreeBlocks(0)) * kSector;
  // A bitmap descriptor counts its bits in 32 bits: 24 header bytes and 2^32 - 1 bits at most.
  const uint64_t cap = 24ull + (0xFFFFFFFFull / 8);
  return static_cast<unsigned>(std::min(bytes, cap));
}

// Sets the byte length exactly but keeps the buffer in steps of 32 sectors: 3000 bytes need 2
// sectors and get 32, and 0 bytes give an empty buffer. The location in m_current stays the old
// one until FixupBitmap() finds a new place.
ODFS_ERROR CWriteOnceMetadataBitmapAccess::Resize(unsigned bytes, bool zero, const char* what) {
  const unsigned sectors = round_up((static_cast<unsigned long long>(bytes) + kSector - 1) / kSector, kUnit);
  const unsigned old = m_content.GetCount();
  if (sectors != old) {
    CSectorBuffer resized(sectors);
    if (sectors && resized.GetCount() != sectors) {
      CDebugLog::DebugLog(1, "No Memory in CWriteOnceMetadataBitmapAccess::%s(0x%08x)!!", what, bytes);
      return ODFS_E_NO_MEMORY;
    }
    const unsigned kept = std::min(old, sectors);
    if (kept) std::memcpy(resized.GetData(), m_content.GetData(), static_cast<size_t>(kept) * kSector);
    // Added sectors are zeroed on growth; a shortened store has none.
    if (zero && sectors > kept)
      std::memset(resized.GetData() + static_cast<size_t>(kept) * kSector, 0,
                  static_cast<size_t>(sectors - kept) * kSector);
    m_content = resized;
  }
  m_current.m_uBlocks = sectors;
  m_current.m_uLength = bytes;
  // Compared with the recorded length, so a call that leaves the length as recorded causes no
  // rewrite. Going back to that length does not clear a mark set earlier.
  if (bytes != m_recorded.m_uLength) m_bModified = 1;
  return ODFS_SUCCESS;
}

ODFS_ERROR CWriteOnceMetadataBitmapAccess::GrowTotalSize(unsigned bytes) { return Resize(bytes, true, "GrowTotalSize"); }

ODFS_ERROR CWriteOnceMetadataBitmapAccess::ShortenTotalSize(unsigned bytes) {
  return Resize(bytes, false, "ShortenTotalSize");
}

// The limit is the byte length and not the larger sector buffer. The sum is formed in 64 bits, so
// a huge offset can't wrap around and pass the check.
ODFS_ERROR CWriteOnceMetadataBitmapAccess::Read(unsigned offset, unsigned char* buffer, unsigned length) {
  if (static_cast<unsigned long long>(offset) + length > m_current.m_uLength || (length && !buffer)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataBitmapAccess::Read()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (length) std::memcpy(buffer, m_content.GetData() + offset, length);
  return ODFS_SUCCESS;
}

// Does not extend the bitmap: GrowTotalSize() must come first for bytes behind the current length.
// An empty write leaves the modified mark alone.
ODFS_ERROR CWriteOnceMetadataBitmapAccess::Write(unsigned offset, const unsigned char* buffer, unsigned length) {
  if (static_cast<unsigned long long>(offset) + length > m_current.m_uLength || (length && !buffer)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CWriteOnceMetadataBitmapAccess::Write()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (length) {
    std::memcpy(m_content.GetData() + offset, buffer, length);
    m_bModified = 1;
  }
  return ODFS_SUCCESS;
}

// Records a changed bitmap at a new place in the physical partition and then releases the old one.
// Until the write succeeds, m_current, m_recorded and the modified mark stay as they were, so a
// failed call can be repeated.
ODFS_ERROR CWriteOnceMetadataBitmapAccess::FixupBitmap() {
  if (!m_bModified) return ODFS_SUCCESS;
  const unsigned sectors = m_content.GetCount();
  // The buffer must hold at least the descriptor header, because the tag is rebuilt in place
  // below.
  if (!sectors || m_current.m_uLength < sizeof(udf_space_bitmap_descriptor)) return ODFS_E_INCONSISTENT_VOLUME;
  CRegion region;
  ODFS_ERROR err = allocate_from(m_pPhysical, static_cast<unsigned long long>(round_up(sectors, kUnit)) * kSector,
                                 ALLOCATE_FLAG_FILE_DATA | ALLOCATE_FLAG_ALIGN_START | ALLOCATE_FLAG_ALIGN_END, region);
  if (err != ODFS_SUCCESS) return err;
  // The tag contains the block number where the descriptor is recorded, so the region has to be
  // known first. The serial number and both counts are taken over from the existing header.
  auto& sbd = *reinterpret_cast<udf_space_bitmap_descriptor*>(m_content.GetData());
  udf_set_space_bitmap_desc(sbd, sbd.tag.tag_serial_number.get(), sbd.number_of_bits.get(), sbd.number_of_bytes.get(),
                            region.m_address.m_uLBNumber, kRevision);
  err = write_blocks(m_pPhysical, region.m_address.m_uLBNumber, m_content.GetData(),
                     static_cast<unsigned long long>(sectors) * kSector, region.m_uBlocks);
  if (err != ODFS_SUCCESS) return err;
  m_current.m_location = region.m_address;
  // The region can be larger than the buffer. A bitmap mounted with 2 sectors is recorded in at
  // least 32 blocks, while m_content keeps its 2. The partition's flush uses this count to
  // describe the unused rest.
  m_current.m_uBlocks = region.m_uBlocks;
  // On write-once media a release only forgets the old place.
  if (m_recorded.m_location.m_uLBNumber != 0xFFFFFFFFu && m_recorded.m_uBlocks) {
    IAllocator* raw = nullptr;
    if (m_pPhysical->GetAllocator(&raw) == ODFS_SUCCESS && raw) {
      CAutoRefPtr<IAllocator> allocator;
      allocator.Attach(raw);
      ODFS::CMyList<CRegion> old;
      old.AddTail(make_region(m_recorded.m_location.m_uLBNumber, m_recorded.m_location.m_wPRefNum,
                              static_cast<unsigned long long>(m_recorded.m_uBlocks) * kSector, m_recorded.m_uBlocks));
      allocator->Deallocate(old);
    }
  }
  // Updated only after the release above, which still needs the old place.
  m_recorded = m_current;
  m_bModified = 0;
  return ODFS_SUCCESS;
}

// Gives the new place only after FixupBitmap(). Before that, a changed bitmap is reported with its
// new length but its old location.
ODFS_ERROR CWriteOnceMetadataBitmapAccess::GetUSBitmapExtent(Extent& out) {
  out = m_current;
  return ODFS_SUCCESS;
}
