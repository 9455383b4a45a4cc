/*
 * Serves the blocks of a UDF metadata partition out of a metadata file in the physical partition:
 * block n lies at byte n * 2048 of that file. Construction opens the main and mirror files and
 * builds an allocator that suits the access type. A write goes to one file and notes the 32-block
 * units it touched. FlushCache later carries those units to a duplicate mirror, or copies only the
 * file entry when both files share their data, and then has the allocator fix up its bitmap. Until
 * that flush a duplicate mirror lags behind the main file. A second class stores the allocator's
 * bitmap in a file of its own.
 */
#include "disc-writer/udf/metadata_partition.h"

#include <algorithm>
#include <vector>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/partition.h"
#include "disc-writer/udf/pseudo_overwritable_allocator.h"

namespace {

constexpr unsigned kSector = 2048;
constexpr unsigned kUnit = 32;  // blocks of a modified unit
// Sixteen units of 32 blocks make 1 MB, the most one pass of CopyModifiedSectors holds in memory.
constexpr unsigned kCopyBuffers = 16;

// Opens the ICB of a metadata file and its extent access.
ODFS_ERROR open_file(IPartitionAccess* physical, IVolumeIntegrity* integrity, unsigned lbn, unsigned short reference,
                     CAutoRefPtr<CICB>& icb) {
  // 0xFFFFFFFF stands for a file the volume does not have, so no read is tried at that address.
  if (lbn == 0xFFFFFFFFu) return ODFS_E_INVALID_ADDRESS;
  LBAddress at;
  at.m_uLBNumber = lbn;
  at.m_wPRefNum = reference;
  ODFS_ERROR err = ODFS_SUCCESS;
  // The ICB and the data of a metadata file both lie in the physical partition, hence the same
  // partition twice; nothing here goes through the metadata partition still being built.
  CICB* raw = CICB::OpenICB(physical, physical, integrity, nullptr, at, UDF_TAG_EFE, err);
  // A null result without an error code still becomes a failure, so success means that icb is set.
  if (!raw) return err ? err : ODFS_E_INVALID_ICB;
  icb = raw;
  return ODFS_SUCCESS;
}

// Attach takes over the reference that GetExtentAccess hands out, without adding another.
ODFS_ERROR extent_of(CICB* icb, CAutoRefPtr<IExtentAccess>& out) {
  IExtentAccess* e = nullptr;
  const ODFS_ERROR err = icb->GetExtentAccess(&e);
  if (err != ODFS_SUCCESS) return err;
  out.Attach(e);
  return ODFS_SUCCESS;
}

}  // namespace

// The object exists even when construction fails, so the caller must check error before using it.
// Both files are tried before anything is decided, because one readable file is enough when the
// two share their data.
CMetadataPartition::CMetadataPartition(IPartitionAccess* physical, IVolumeIntegrity* integrity,
                                       unsigned char readOnly, ODFS_FILESYSTEM_ACCESS_TYPE accessType,
                                       const LV_METADATA_PARTITION_INFO& info, ODFS_ERROR& error)
    : m_pPhysical(physical), m_bReadOnly(readOnly), m_eAccessType(accessType), m_info(info) {
  error = ODFS_SUCCESS;
  if (!physical || !integrity) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataPartition::CMetadataPartition(0x%08x, 0x%08x, ..)!!",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(physical)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(integrity)));
    error = ODFS_E_INVALID_ARG;
    return;
  }
  // Bit 0 set means that the mirror has its own copy of the data. Clear means that the main and
  // mirror file entries describe the same extents.
  const bool duplicate = (info.byFlags & 1) != 0;
  CAutoRefPtr<CICB> mainICB, mirrorICB;
  const ODFS_ERROR mainErr =
      open_file(physical, integrity, info.uMetadataFileLocation, info.wPhysicalPartitionRefNum, mainICB);
  const ODFS_ERROR mirrorErr =
      open_file(physical, integrity, info.uMetadataMirrorFileLocation, info.wPhysicalPartitionRefNum, mirrorICB);
  if (mainErr != ODFS_SUCCESS && mirrorErr != ODFS_SUCCESS) {
    error = mainErr;
    return;
  }
  // With duplicated data both files must open, since later writes have to reach both copies.
  // Exactly one of the two codes is an error here, so the OR yields that one.
  if ((mainErr != ODFS_SUCCESS || mirrorErr != ODFS_SUCCESS) && duplicate) {
    error = mainErr | mirrorErr;
    return;
  }
  CAutoRefPtr<IExtentAccess> mainExtent, mirrorExtent;
  if (mainICB) {
    error = extent_of(mainICB, mainExtent);
    if (error != ODFS_SUCCESS) return;
  }
  // The mirror stays open only as a second copy or as the replacement for an unreadable main file.
  // With bit 0 clear and the main file open it is dropped, and FlushCache rewrites its file entry
  // on the medium instead.
  if (mirrorICB && (duplicate || !mainICB)) {
    error = extent_of(mirrorICB, mirrorExtent);
    if (error != ODFS_SUCCESS) return;
  } else {
    mirrorICB = nullptr;
  }
  // The members are set before CreateAllocator runs, because the allocator is built over this
  // partition and needs its files in place.
  m_pMetadataICB = mainICB;
  m_pMirrorICB = mirrorICB;
  m_pMetadataExtent = mainExtent;
  m_pMirrorExtent = mirrorExtent;
  m_pIntegrity = integrity;
  IAllocator* allocator = nullptr;
  error = CreateAllocator(physical, this, accessType, info, readOnly, integrity, &allocator);
  if (error != ODFS_SUCCESS) {
    m_pMirrorExtent = nullptr;
    m_pMetadataExtent = nullptr;
    m_pMirrorICB = nullptr;
    m_pMetadataICB = nullptr;
    return;
  }
  // Takes over the reference CreateAllocator added for its caller.
  m_pAllocator.Attach(allocator);
}

// Nothing is written here: units noted since the last FlushCache are dropped, so a duplicate
// mirror would stay behind. Extents are let go before the ICBs they came from.
CMetadataPartition::~CMetadataPartition() {
  m_modified.RemoveAll();
  m_pIntegrity = nullptr;
  m_pAllocator = nullptr;
  m_pMirrorExtent = nullptr;
  m_pMetadataExtent = nullptr;
  m_pMirrorICB = nullptr;
  m_pMetadataICB = nullptr;
}

// Picks one of three allocators and returns it with a reference the caller owns. On failure the
// output stays null.
ODFS_ERROR CMetadataPartition::CreateAllocator(IPartitionAccess* physical, CMetadataPartition* metadata,
                                               ODFS_FILESYSTEM_ACCESS_TYPE accessType,
                                               const LV_METADATA_PARTITION_INFO& info, unsigned char readOnly,
                                               IVolumeIntegrity* integrity, IAllocator** out) {
  if (!physical || !metadata || !integrity || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataPartition::CreateAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  IAllocator* allocator = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  // A null allocator serves volumes that cannot allocate: read-only ones and those without a
  // bitmap file. Pseudo-overwritable volumes are excepted from the bitmap test, because their
  // allocator works with the physical partition's allocator instead.
  if (readOnly || (accessType != ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE && info.uMetadataBitmapFileLocation == 0xFFFFFFFFu)) {
    allocator = new (std::nothrow) CNullAllocator(0, info.uAllocationUnitSize, info.uAlignmentUnitSize);
  } else if (accessType != ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE) {
    LBAddress at;
    at.m_uLBNumber = info.uMetadataBitmapFileLocation;
    at.m_wPRefNum = info.wPhysicalPartitionRefNum;
    CAutoRefPtr<CMetadataBitmapAccess> store(new (std::nothrow) CMetadataBitmapAccess(physical, integrity, at, err));
    if (!store) {
      CDebugLog::DebugLog(1, "No memory in CMetadataPartition::CreateAllocator()!!");
      return ODFS_E_NO_MEMORY;
    }
    if (err != ODFS_SUCCESS) return err;
    ODFS::CMyArray<unsigned int> noBoundaries;
    // The partition may be at no reference yet while the allocator is built over it.
    metadata->SetKeepAliveAtZeroReference(1);
    allocator = new (std::nothrow)
        CAllocator(metadata, std::max(1u, info.uAllocationUnitSize), std::max(1u, info.uAlignmentUnitSize),
                   info.wMetadataPartitionRefNum, integrity, store, 1, noBoundaries, err);
    metadata->SetKeepAliveAtZeroReference(0);
  } else {
    IAllocator* physicalAllocator = nullptr;
    err = physical->GetAllocator(&physicalAllocator);
    if (err != ODFS_SUCCESS) return err;
    CAutoRefPtr<IAllocator> hold;
    hold.Attach(physicalAllocator);
    // The metadata allocator can only work with a pseudo-overwritable allocator beneath it;
    // another kind means that the volume data contradict the access type. The hold pointer gives
    // back the looked-up reference on each way out.
    auto* pseudo = dynamic_cast<CPseudoOverwritableAllocator*>(physicalAllocator);
    if (!pseudo) {
      CDebugLog::DebugLog(1, "Inconsistent Volume Info in CMetadataPartition::CreateAllocator()!!");
      return ODFS_E_INCONSISTENT_VOLUME;
    }
    allocator = new (std::nothrow) CPseudoOverwritableMetadataAllocator(metadata, pseudo, integrity, info, err);
  }
  if (!allocator) {
    CDebugLog::DebugLog(1, "No memory in CMetadataPartition::CreateAllocator()!!");
    return ODFS_E_NO_MEMORY;
  }
  // The new object starts without references. Adding one first lets the Release on the error path
  // destroy a half-built allocator.
  allocator->AddRef();
  if (err != ODFS_SUCCESS) {
    allocator->Release();
    return err;
  }
  *out = allocator;
  return ODFS_SUCCESS;
}

// Falls back to the other copy when the wanted file is not open, and to an empty list when neither
// is, so the reference returned is valid in each case.
ODFS::CMyList<CRegion>& CMetadataPartition::GetMetadataFileRegionList() {
  if (m_pMetadataExtent) return m_pMetadataExtent->GetRegionList();
  if (m_pMirrorExtent) return m_pMirrorExtent->GetRegionList();
  return m_empty;
}

ODFS::CMyList<CRegion>& CMetadataPartition::GetMetadataMirrorFileRegionList() {
  if (m_pMirrorExtent) return m_pMirrorExtent->GetRegionList();
  if (m_pMetadataExtent) return m_pMetadataExtent->GetRegionList();
  return m_empty;
}

// A read past the region's end is cut short, not refused: with 6144 bytes of content, offset 4096
// and length 4096, n is 2048. Callers must look at bytesRead. A zero length succeeds even with a
// null buffer.
ODFS_ERROR CMetadataPartition::ReadFromRegion(unsigned char* buffer, unsigned length, unsigned* bytesRead,
                                              const CRegion& region, unsigned long long offset, unsigned) {
  if (bytesRead) *bytesRead = 0;
  if (length == 0) return ODFS_SUCCESS;
  if (!buffer || offset >= region.qContentSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataPartition::ReadFromRegion()!!");
    return ODFS_E_INVALID_ARG;
  }
  IExtentAccess* file = Active();
  if (!file) return ODFS_E_INVALID_ICB;
  const unsigned n = static_cast<unsigned>(std::min<unsigned long long>(length, region.qContentSize - offset));
  return file->Read(static_cast<unsigned long long>(region.m_address.m_uLBNumber) * kSector + offset, buffer, n,
                    bytesRead);
}

// Keeps the list ascending and free of duplicates. The argument is the first block of a unit, a
// multiple of 32, not an arbitrary block.
void CMetadataPartition::AddModifiedLBN(unsigned unit) {
  ODFS::POSITION p = m_modified.GetHeadPosition();
  for (; p; p = m_modified.GetNext(p)) {
    const unsigned at = m_modified.GetAt(p);
    if (at == unit) return;
    if (at > unit) break;
  }
  if (p)
    m_modified.InsertBefore(p, unit);
  else
    m_modified.AddTail(unit);
}

// Unlike ReadFromRegion, this refuses a null buffer even for a zero length. Data beyond the
// region's end is cut off and shows only in bytesWritten.
ODFS_ERROR CMetadataPartition::WriteToRegion(const unsigned char* data, unsigned length, unsigned* bytesWritten,
                                             const CRegion& region, unsigned long long offset, unsigned,
                                             unsigned char, ODFS::CMyList<CRegion>&) {
  if (bytesWritten) *bytesWritten = 0;
  if (!data) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataPartition::WriteToRegion()(1)!!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CMetadataPartition::WriteToRegion() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (length == 0) return ODFS_SUCCESS;
  if (offset >= region.qContentSize) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataPartition::WriteToRegion()(2)!!");
    return ODFS_E_INVALID_ARG;
  }
  IExtentAccess* file = Active();
  if (!file) return ODFS_E_INVALID_ICB;
  const unsigned long long p = static_cast<unsigned long long>(region.m_address.m_uLBNumber) * kSector + offset;
  const unsigned n = static_cast<unsigned>(std::min<unsigned long long>(length, region.qContentSize - offset));
  const ODFS_ERROR err = file->Write(p, data, n, bytesWritten);
  if (err != ODFS_SUCCESS) return err;
  // Widens the written range to whole units. Writing 4096 bytes at block 63 touches blocks 63 and
  // 64, so first is 32, end is 96, and units 32 and 64 are noted.
  const unsigned long long first = p / kSector / kUnit * kUnit;
  const unsigned long long end = ((p + n + kSector - 1) / kSector + kUnit - 1) / kUnit * kUnit;
  for (unsigned long long u = first; u < end; u += kUnit) AddModifiedLBN(static_cast<unsigned>(u));
  return ODFS_SUCCESS;
}

// Copies the noted units in batches: fill the buffers from the source, then write them all out.
// The list itself is left alone; FlushCache clears it after success, so a failed copy can be
// repeated.
ODFS_ERROR CMetadataPartition::CopyModifiedSectors(IExtentAccess* destination, IExtentAccess* source) {
  if (!destination || !source) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataPartition::CopyModifiedSectors()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_modified.IsEmpty()) return ODFS_SUCCESS;
  struct Copy {
    CSectorBuffer buffer;
    unsigned unit = 0;
    unsigned bytes = 0;
  };
  std::vector<Copy> copies;
  copies.reserve(kCopyBuffers);
  for (unsigned i = 0; i < kCopyBuffers; ++i) {
    Copy c;
    c.buffer.Resize(kUnit);
    // Fewer buffers only make the batches smaller; a single one is enough to go on.
    if (c.buffer.GetCount() != kUnit) break;
    copies.push_back(std::move(c));
  }
  if (copies.empty()) {
    CDebugLog::DebugLog(1, "No memory in CMetadataPartition::CopyModifiedSectors()(2)!!");
    return ODFS_E_NO_MEMORY;
  }
  const unsigned long long size = source->GetSize();
  // The destination gets the source's size first, so every unit written below falls inside it.
  ODFS_ERROR err = destination->SetSize(size);
  if (err != ODFS_SUCCESS) return err;
  size_t filled = 0;
  auto write_out = [&]() -> ODFS_ERROR {
    for (size_t i = 0; i < filled; ++i) {
      unsigned done = 0;
      const ODFS_ERROR e = destination->Write(static_cast<unsigned long long>(copies[i].unit) * kSector,
                                              copies[i].buffer.GetData(), copies[i].bytes, &done);
      if (e != ODFS_SUCCESS) return e;
    }
    filled = 0;
    return ODFS_SUCCESS;
  };
  const unsigned long long blocks = (size + kSector - 1) / kSector;
  for (ODFS::POSITION p = m_modified.GetHeadPosition(); p; p = m_modified.GetNext(p)) {
    const unsigned unit = m_modified.GetAt(p);
    // The file may have shrunk since the unit was noted. Skipping such units also keeps the
    // subtraction below from wrapping around.
    if (unit >= blocks) continue;
    if (filled == copies.size()) {
      err = write_out();
      if (err != ODFS_SUCCESS) return err;
    }
    Copy& c = copies[filled];
    // The last unit may be partial: in a file of 100 blocks, unit 96 has 204800 - 196608 = 8192
    // bytes left.
    const unsigned want = static_cast<unsigned>(std::min<unsigned long long>(kUnit * kSector, size - 1ull * unit * kSector));
    unsigned got = 0;
    err = source->Read(static_cast<unsigned long long>(unit) * kSector, c.buffer.GetData(), want, &got);
    if (err != ODFS_SUCCESS) return err;
    c.unit = unit;
    c.bytes = got;
    ++filled;
  }
  // Writes the last batch, which the loop leaves in the buffers.
  return write_out();
}

// Reads the source entry from the medium, not from an open ICB, so the source's UpdateICB must
// have run before.
ODFS_ERROR CMetadataPartition::CopyMetadataICB(unsigned char fileType, unsigned tagLocation, unsigned sourceLBN) {
  LBAddress source;
  source.m_uLBNumber = sourceLBN;
  source.m_wPRefNum = m_info.wPhysicalPartitionRefNum;
  CFileEntry* raw = nullptr;
  ODFS_ERROR err = CICB::ReadFileEntry(m_pPhysical, source, &raw);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<CFileEntry> entry;
  entry.Attach(raw);
  // A UDF descriptor tag records its own block number, so an unchanged copy would be invalid at
  // the new place. The fixup follows both changes so that it sees the final contents.
  entry->SetTagLocation(tagLocation);
  entry->SetFileType(fileType);
  entry->FixupFileEntry();
  LBAddress target;
  target.m_uLBNumber = tagLocation;
  target.m_wPRefNum = m_info.wPhysicalPartitionRefNum;
  return CICB::WriteFileEntry(m_pPhysical, target, entry);
}

// The order matters: the main file's data and ICB go first, and an error there returns before this
// flush touches the mirror. The mirror then gets the changed units, its own data and its ICB, and
// the bitmap comes last.
ODFS_ERROR CMetadataPartition::FlushCache(unsigned) {
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CMetadataPartition::FlushCache() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  ODFS_ERROR err = ODFS_SUCCESS;
  if (m_pMetadataExtent) {
    err = m_pMetadataExtent->FlushCache();
    if (err == ODFS_SUCCESS) err = m_pMetadataICB->UpdateICB();
    if (err != ODFS_SUCCESS) return err;
  }
  if (m_pMirrorExtent) {
    // The copy needs both files open. The list is cleared only once the copy has succeeded, so
    // after an error the next flush tries the same units again.
    if (m_pMetadataExtent && !m_modified.IsEmpty()) {
      err = CopyModifiedSectors(m_pMirrorExtent, m_pMetadataExtent);
      if (err != ODFS_SUCCESS) return err;
      m_modified.RemoveAll();
    }
    err = m_pMirrorExtent->FlushCache();
    if (err == ODFS_SUCCESS) err = m_pMirrorICB->UpdateICB();
    if (err != ODFS_SUCCESS) return err;
  }
  // With shared data, the file entry that was not kept open is rebuilt from the one just updated.
  // If only the mirror could be opened, this writes the main file's entry anew.
  if (!(m_info.byFlags & 1)) {
    if (m_pMetadataICB)
      err = CopyMetadataICB(UDF_FILETYPE_METADATA_MIRROR, m_info.uMetadataMirrorFileLocation,
                            m_info.uMetadataFileLocation);
    else
      err = CopyMetadataICB(UDF_FILETYPE_METADATA, m_info.uMetadataFileLocation, m_info.uMetadataMirrorFileLocation);
    if (err != ODFS_SUCCESS) return err;
  }
  return m_pAllocator ? m_pAllocator->FixupBitmap() : ODFS_SUCCESS;
}

// Resizes each open file and reports the new block count to the integrity record only after all of
// them succeeded.
ODFS_ERROR CMetadataPartition::SetTotalSize(unsigned blocks) {
  if (!m_pMetadataExtent && !m_pMirrorExtent) return ODFS_E_INVALID_ICB;
  const unsigned long long bytes = static_cast<unsigned long long>(blocks) * kSector;
  ODFS_ERROR err = ODFS_SUCCESS;
  if (m_pMetadataExtent) {
    err = m_pMetadataExtent->SetSize(bytes);
    if (err != ODFS_SUCCESS) return err;
  }
  if (m_pMirrorExtent) {
    err = m_pMirrorExtent->SetSize(bytes);
    if (err != ODFS_SUCCESS) return err;
  }
  return m_pIntegrity->SetTotalBlocks(blocks, m_info.wMetadataPartitionRefNum);
}

unsigned CMetadataPartition::GetTotalSize() {
  IExtentAccess* file = Active();
  // A partly filled last block counts as whole: 2049 bytes give 2 blocks.
  return file ? static_cast<unsigned>((file->GetSize() + kSector - 1) / kSector) : 0;
}

// The metadata file grows out of the physical partition's free space, so its limit is the present
// size plus those free blocks. The sum is formed in 64 bits and capped, as it could overflow 32.
unsigned CMetadataPartition::GetMaximumSize() {
  const uint64_t total =
      static_cast<uint64_t>(GetTotalSize()) + m_pIntegrity->GetFreeBlocks(m_info.wPhysicalPartitionRefNum);
  return static_cast<unsigned>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

unsigned char CMetadataPartition::IsModified() {
  IExtentAccess* file = Active();
  return file ? file->IsModified() : 0;
}

ODFS_ERROR CMetadataPartition::GetAllocator(IAllocator** out) {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataPartition::GetAllocator()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = m_pAllocator;
  if (*out) (*out)->AddRef();
  return ODFS_SUCCESS;
}

ODFS_ERROR CMetadataPartition::GetUSBitmapExtent(Extent& out) {
  if (!m_pAllocator) {
    CDebugLog::DebugLog(1, "CMetadataPartition::GetUSBitmapExtent() is invoked without US bitmap!!");
    return ODFS_E_NO_SPACE_BITMAP;
  }
  return m_pAllocator->GetUSBitmapExtent(out);
}

ODFS_ERROR CMetadataPartition::GetDefectiveBlocks(ODFS::CMyList<USB_SECTOR_BLOCK>&) {
  CDebugLog::DebugLog(1, "CMetadataPartition::GetDefectiveBlocks() is not implemented!!");
  return ODFS_E_NOT_IMPLEMENTED;
}

// As with the partition, failure is reported only through error. The other methods test m_pExtent,
// which stays null if the bitmap file could not be opened.
CMetadataBitmapAccess::CMetadataBitmapAccess(IPartitionAccess* physical, IVolumeIntegrity* integrity,
                                             const LBAddress& bitmapICB, ODFS_ERROR& error)
    : m_pIntegrity(integrity) {
  error = ODFS_SUCCESS;
  if (!physical || !integrity || bitmapICB.m_uLBNumber == 0xFFFFFFFFu) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMetadataBitmapAccess::CMetadataBitmapAccess(0x%08x, 0x%08x, 0x%08x)!!",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(physical)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(integrity)), bitmapICB.m_uLBNumber);
    error = ODFS_E_INVALID_ARG;
    return;
  }
  error = open_file(physical, integrity, bitmapICB.m_uLBNumber, bitmapICB.m_wPRefNum, m_pICB);
  if (error == ODFS_SUCCESS) error = extent_of(m_pICB, m_pExtent);
}

CMetadataBitmapAccess::~CMetadataBitmapAccess() {
  m_pExtent = nullptr;
  m_pICB = nullptr;
}

unsigned CMetadataBitmapAccess::GetMaximumSize() {
  const uint64_t bytes = (m_pExtent ? m_pExtent->GetSize() : 0) + 2048ull * m_pIntegrity->GetFreeBlocks(0);
  // A bitmap descriptor counts its bits in 32 bits: 24 header bytes and 2^32 - 1 bits at most.
  const uint64_t cap = 24ull + (0xFFFFFFFFull / 8);
  // The cap comes to 536870935 bytes, so the cast to 32 bits loses nothing.
  return static_cast<unsigned>(std::min(bytes, cap));
}

unsigned CMetadataBitmapAccess::GetTotalSize() {
  return m_pExtent ? static_cast<unsigned>(std::min<unsigned long long>(m_pExtent->GetSize(), 0xFFFFFFFFull)) : 0;
}

// The argument is the new total size in bytes, not the amount to add; ShortenTotalSize takes it
// the same way.
ODFS_ERROR CMetadataBitmapAccess::GrowTotalSize(unsigned bytes) {
  return m_pExtent ? m_pExtent->SetSize(bytes) : ODFS_E_INVALID_ICB;
}

ODFS_ERROR CMetadataBitmapAccess::ShortenTotalSize(unsigned bytes) {
  return m_pExtent ? m_pExtent->SetSize(bytes) : ODFS_E_INVALID_ICB;
}

ODFS_ERROR CMetadataBitmapAccess::Read(unsigned offset, unsigned char* buffer, unsigned length) {
  if (!m_pExtent) return ODFS_E_INVALID_ICB;
  unsigned got = 0;
  return m_pExtent->Read(offset, buffer, length, &got);
}

ODFS_ERROR CMetadataBitmapAccess::Write(unsigned offset, const unsigned char* buffer, unsigned length) {
  if (!m_pExtent) return ODFS_E_INVALID_ICB;
  unsigned done = 0;
  return m_pExtent->Write(offset, buffer, length, &done);
}

// Cached bitmap data is flushed before the ICB, and the ICB is left alone if that flush fails.
ODFS_ERROR CMetadataBitmapAccess::FixupBitmap() {
  if (!m_pExtent) return ODFS_E_INVALID_ICB;
  ODFS_ERROR err = m_pExtent->FlushCache();
  if (err == ODFS_SUCCESS) err = m_pICB->UpdateICB();
  return err;
}

ODFS_ERROR CMetadataBitmapAccess::GetUSBitmapExtent(Extent&) {
  CDebugLog::DebugLog(1, "CMetadataBitmapAccess::GetUSBitmapExtent() is not implemented!!");
  return ODFS_E_NOT_IMPLEMENTED;
}
