/*
 * Serves reads of virtual blocks by looking each one up in a table held in memory and handing the
 * read to the physical partition. The constructor loads the table and sets the header length and
 * entry count that VirtualAddressToLBN() relies on. ReadFromRegion() goes block by block, since
 * neighbouring virtual blocks may lie far apart on the disc. Regions that carry the physical
 * partition's reference number skip the translation, for reads and writes alike; other writes are
 * refused.
 */
#include "disc-writer/udf/virtual_partition.h"

#include <algorithm>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/partition.h"

namespace {
constexpr unsigned kSector = 2048;
constexpr unsigned kVATHeader = 152;
}  // namespace

CVirtualPartition::CVirtualPartition(IPartitionAccess* physical, IVolumeIntegrity* integrity, unsigned char readOnly,
                                     const LBAddress& vatICB, ODFS_ERROR& error)
    : m_pPhysical(physical), m_pIntegrity(integrity), m_vatAddress(vatICB), m_bReadOnly(readOnly) {
  error = ODFS_SUCCESS;
  if (!physical || !integrity) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVirtualPartition::CVirtualPartition(0x%08x, 0x%08x, ..)!!",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(physical)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(integrity)));
    error = ODFS_E_INVALID_ARG;
    return;
  }
  // The VAT's entry: a File Entry, or the Extended File Entry of UDF 2.50 writers.
  CFileEntry* raw = nullptr;
  error = CICB::ReadFileEntry(physical, vatICB, &raw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<CFileEntry> entry;
  entry.Attach(raw);
  const unsigned short tag = entry->GetTagID();
  // A plain File Entry passes whatever its file type, while an extended one must declare itself a
  // VAT. The same tag then tells OpenICB() which kind to open.
  if (tag != UDF_TAG_FE && !(tag == UDF_TAG_EFE && entry->GetFileType() == UDF_FILETYPE_VAT)) {
    CDebugLog::DebugLog(1, "Invalid ICB in CVirtualPartition::CVirtualPartition()!!");
    error = ODFS_E_INVALID_ICB;
    return;
  }
  CICB* icb = CICB::OpenICB(physical, physical, integrity, nullptr, vatICB, static_cast<UDF_DESC_TAG_ID>(tag), error);
  if (!icb) return;
  m_pVATICB = icb;
  IExtentAccess* extent = nullptr;
  error = icb->GetExtentAccess(&extent);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IExtentAccess> held;
  held.Attach(extent);
  const unsigned long long size = extent->GetSize();
  // One entry per block of the physical partition at most, behind the largest header.
  const unsigned long long limit = 4ull * physical->GetTotalSize() + 0xFFFFull + kVATHeader;
  if (size < kVATHeader || size > limit) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CVirtualPartition::CVirtualPartition(): VAT size = %llu", size);
    error = ODFS_E_INCONSISTENT_VOLUME;
    return;
  }
  m_vat.resize(static_cast<size_t>(size));
  unsigned read = 0;
  error = extent->Read(0, m_vat.data(), static_cast<unsigned>(size), &read);
  if (error != ODFS_SUCCESS) return;
  // A short read would leave zeros at the end of the buffer, and those would pass for entries that
  // point to block 0.
  if (read != size) {
    error = ODFS_E_INCONSISTENT_VOLUME;
    return;
  }
  const unsigned header = udf_get16(m_vat.data());
  // A header no longer than the file keeps the subtraction below from wrapping. If both are equal,
  // the table has no entries and every virtual address is refused.
  if (header < kVATHeader || header > size) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CVirtualPartition::CVirtualPartition(): header = %u", header);
    error = ODFS_E_INCONSISTENT_VOLUME;
    return;
  }
  m_uHeaderLength = header;
  // A size of 552 with a header of 152 gives 100 entries; one to three bytes left over at the end
  // are dropped by the division.
  m_uEntries = static_cast<uint32_t>((size - header) / 4);
  // Set only after the table has been read and checked. VirtualAddressToLBN() takes a non-null
  // extent as the sign that the table can be used, though lookups read m_vat and not the extent.
  m_pVATExtent = held;
  m_pAllocator = new (std::nothrow) CNullAllocator(physical->GetTotalSize(), 1, 1);
  if (!m_pAllocator) error = ODFS_E_NO_MEMORY;
}

CVirtualPartition::~CVirtualPartition() {
  // The extent access came from the ICB, so it is let go first, and both go while the physical
  // partition and the integrity are still held.
  m_pVATExtent = nullptr;
  m_pVATICB = nullptr;
}

ODFS_ERROR CVirtualPartition::VirtualAddressToLBN(unsigned virtualBlock, LBAddress& out) {
  if (!m_pVATExtent) {
    CDebugLog::DebugLog(1, "CVirtualPartition::VirtualAddressToLBN() is invoked without pVATExtentAccess!!");
    return ODFS_E_INVALID_OPERATION;
  }
  if (virtualBlock >= m_uEntries) {
    CDebugLog::DebugLog(1, "Invalid Address in CVirtualPartition::VirtualAddressToLBN(): uLBNumber = 0x%08x",
                        virtualBlock);
    return ODFS_E_INVALID_ADDRESS;
  }
  // Virtual block 3 behind a header of 152 bytes is read at offset 164. The entry is returned as
  // recorded, so a caller must itself check for 0xFFFFFFFF, as ReadFromRegion() does.
  out.m_uLBNumber = udf_get32(m_vat.data() + m_uHeaderLength + 4ull * virtualBlock);
  out.m_wPRefNum = m_pPhysical->GetPartitionReferenceNumber();
  return ODFS_SUCCESS;
}

ODFS_ERROR CVirtualPartition::ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead,
                                             const CRegion& region, unsigned long long offset, unsigned accessFlags) {
  if (region.m_address.m_wPRefNum == m_pPhysical->GetPartitionReferenceNumber())
    return m_pPhysical->ReadFromRegion(buffer, length, bytesRead, region, offset, accessFlags);
  if (bytesRead) *bytesRead = 0;
  if (length == 0) return ODFS_SUCCESS;
  // An offset at or past the content is an error, but a length that runs past it is merely
  // shortened, so callers need bytesRead to know how much arrived.
  if (!buffer || offset >= region.qContentSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVirtualPartition::ReadFromRegion()!!");
    return ODFS_E_INVALID_ARG;
  }
  unsigned remaining = static_cast<unsigned>(std::min<unsigned long long>(length, region.qContentSize - offset));
  unsigned long long block = region.m_address.m_uLBNumber + offset / kSector;
  unsigned position = static_cast<unsigned>(offset % kSector);
  unsigned done = 0;
  // For a content size of 5000, offset 3000 and length 4000, remaining is 2000, position 952 and
  // left 2952. The loop then reads 1096 bytes from the second block and 904 from the third.
  unsigned long long left = region.qContentSize - (offset - position);  // bytes of the region from this block on
  while (remaining) {
    LBAddress physical;
    // The block number is kept in 64 bits and tested before the cast, which would otherwise wrap
    // it round to a low, valid-looking entry.
    ODFS_ERROR err = block > 0xFFFFFFFFull ? ODFS_E_INVALID_ADDRESS
                                           : VirtualAddressToLBN(static_cast<unsigned>(block), physical);
    // An entry of 0xFFFFFFFF names no physical block and ends the read like an address past the
    // table.
    if (err == ODFS_SUCCESS && physical.m_uLBNumber == 0xFFFFFFFFu) err = ODFS_E_INVALID_ADDRESS;
    if (err != ODFS_SUCCESS) {
      CDebugLog::DebugLog(1, "Invalid Address in CVirtualPartition::ReadFromRegion()!!: uLBNumber = 0x%08x",
                          static_cast<unsigned>(block));
      // Blocks before the bad one are already in the buffer, so their bytes are reported along
      // with the error.
      if (bytesRead) *bytesRead = done;
      return err;
    }
    const unsigned n = std::min(remaining + position, kSector) - position;
    // Each block gets a region of its own, with the content size cut to what is left, so the last
    // block does not claim a full sector.
    const CRegion one = make_region(physical.m_uLBNumber, physical.m_wPRefNum, std::min<unsigned long long>(left, kSector), 1);
    unsigned got = 0;
    err = m_pPhysical->ReadFromRegion(buffer + done, n, &got, one, position, accessFlags);
    // Added before the error test, so a block that was read in part still counts towards
    // bytesRead.
    done += got;
    if (err != ODFS_SUCCESS) {
      if (bytesRead) *bytesRead = done;
      return err;
    }
    remaining -= n;
    // Only the first block can start part-way in; later ones are read from their beginning.
    position = 0;
    left = left > kSector ? left - kSector : 0;
    ++block;
  }
  if (bytesRead) *bytesRead = done;
  return ODFS_SUCCESS;
}

ODFS_ERROR CVirtualPartition::WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten,
                                            const CRegion& region, unsigned long long offset, unsigned accessFlags,
                                            unsigned char writeFlags, ODFS::CMyList<CRegion>& defectiveRegions) {
  // Writes addressed to the physical partition are passed on and get its answer; the refusal below
  // concerns the other regions.
  if (region.m_address.m_wPRefNum == m_pPhysical->GetPartitionReferenceNumber())
    return m_pPhysical->WriteToRegion(data, length, bytesWritten, region, offset, accessFlags, writeFlags,
                                      defectiveRegions);
  if (bytesWritten) *bytesWritten = 0;
  if (!data) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVirtualPartition::WriteToRegion()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  // Virtual blocks are never written, whatever the read-only byte says.
  CDebugLog::DebugLog(1, "CVirtualPartition::WriteToRegion() is invoked for readonly medium!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}

ODFS_ERROR CVirtualPartition::SetTotalSize(unsigned) {
  CDebugLog::DebugLog(1, "CVirtualPartition::SetTotalSize() is invoked for readonly medium!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}

ODFS_ERROR CVirtualPartition::FlushCache(unsigned) {
  CDebugLog::DebugLog(1, "CVirtualPartition::FlushCache() is invoked for readonly medium!!");
  return ODFS_E_READ_ONLY_MEDIUM;
}

ODFS_ERROR CVirtualPartition::GetAllocator(IAllocator** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CVirtualPartition::GetAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = m_pAllocator;
  // The caller receives a reference of its own and has to release it.
  if (*out) (*out)->AddRef();
  return ODFS_SUCCESS;
}

ODFS_ERROR CVirtualPartition::GetUSBitmapExtent(Extent& out) {
  // The allocator is missing only when the constructor ended with an error.
  if (!m_pAllocator) {
    CDebugLog::DebugLog(1, "CVirtualPartition::GetUSBitmapExtent() is invoked without US bitmap!!");
    return ODFS_E_NO_SPACE_BITMAP;
  }
  return m_pAllocator->GetUSBitmapExtent(out);
}

ODFS_ERROR CVirtualPartition::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  CDebugLog::DebugLog(1, "CVirtualPartition::GetDefectiveBlocks() is not implemented!!");
  return ODFS_E_NOT_IMPLEMENTED;
}
