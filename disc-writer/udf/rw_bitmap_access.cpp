#include "disc-writer/udf/rw_bitmap_access.h"

#include <cstring>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/logical_volume.h"

namespace {
constexpr unsigned kSector = 2048;
unsigned round_up(unsigned bytes) { return (bytes + kSector - 1) / kSector * kSector; }
}  // namespace

CRWBitmapAccess::CRWBitmapAccess(const LV_LOGICAL_VOLUME_INFO& volume, IVolumeIntegrity* integrity,
                                 IPartitionAccess* partition, const Extent& bitmapExtent, ODFS_ERROR& error)
    : m_pPartition(partition), m_bitmap(bitmapExtent) {
  m_growRegion.m_location.m_uLBNumber = 0xFFFFFFFFu;
  error = ODFS_SUCCESS;
  if (!partition || !integrity || bitmapExtent.m_location.m_uLBNumber == 0xFFFFFFFFu || !bitmapExtent.m_uBlocks) {
    CDebugLog::DebugLog(1, "Invalid Arg in CRWBitmapAccess::CRWBitmapAccess()!!");
    error = ODFS_E_INVALID_ARG;
    return;
  }
  LBAddress rootAddress;
  unsigned char domainFlags = 0;
  error = CLogicalVolumeImpl::ReadFileSetDescriptor(partition, volume.fileSetDescriptor.m_location, rootAddress,
                                                    domainFlags);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<CICB> root(CICB::OpenICB(partition, partition, integrity, nullptr, rootAddress, UDF_TAG_FE, error));
  if (!root) return;
  if (root->GetFileType() != UDF_FILETYPE_DIRECTORY) {
    CDebugLog::DebugLog(1, "Invalid ICB in CRWBitmapAccess::CRWBitmapAccess()!!");
    error = ODFS_E_INVALID_ICB;
    return;
  }
  CDirICB* dir = static_cast<CDirICB*>(root.get());
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_FLAGS;
  if (dir->GetChildAttributes(ODFS_RW_BITMAP_GROW_FILE, a, mask) != ODFS_SUCCESS) return;  // no grow region
  CAutoRefPtr<CICB> child(dir->OpenChildICB(ODFS_RW_BITMAP_GROW_FILE, error));
  if (!child) return;
  m_reservedFileEntry = child->GetAddress();
  IExtentAccess* raw = nullptr;
  error = child->GetExtentAccess(&raw);
  if (error != ODFS_SUCCESS) return;
  CAutoRefPtr<IExtentAccess> extents;
  extents.Attach(raw);
  const unsigned end = bitmapExtent.m_location.m_uLBNumber + bitmapExtent.m_uBlocks;
  const ODFS::CMyList<CRegion>& regions = extents->GetRegionList();
  if (regions.IsEmpty()) {
    m_growRegion.m_location.m_uLBNumber = end;
    m_growRegion.m_location.m_wPRefNum = bitmapExtent.m_location.m_wPRefNum;
    return;
  }
  for (ODFS::POSITION p = regions.GetHeadPosition(); p; p = regions.GetNext(p)) {
    const CRegion& r = regions.GetAt(p);
    if (r.m_address.m_uLBNumber != end) continue;
    m_growRegion.m_location = r.m_address;
    m_growRegion.m_uBlocks = r.m_uBlocks;
    m_growRegion.m_uLength = r.m_uBlocks * kSector;
    return;
  }
}

bool CRWBitmapAccess::CanGrowSize() {
  return m_growRegion.m_location.m_uLBNumber != 0xFFFFFFFFu && m_growRegion.m_uBlocks >= 1;
}

unsigned CRWBitmapAccess::GetMaximumSize() {
  if (m_growRegion.m_location.m_uLBNumber == 0xFFFFFFFFu) return m_bitmap.m_uLength;
  return round_up(m_bitmap.m_uLength) + m_growRegion.m_uLength;
}

unsigned CRWBitmapAccess::GetTotalSize() { return m_bitmap.m_uLength; }

namespace {

void move_boundary(Extent& bitmap, Extent& grow, unsigned size, uint8_t& modified) {
  bitmap.m_uLength = size;
  bitmap.m_uBlocks = size / kSector;
  const unsigned newEnd = bitmap.m_location.m_uLBNumber + bitmap.m_uBlocks;
  if (newEnd == grow.m_location.m_uLBNumber) return;
  const unsigned growEnd = grow.m_location.m_uLBNumber + grow.m_uBlocks;
  grow.m_location.m_uLBNumber = newEnd;
  grow.m_uBlocks = growEnd - newEnd;
  grow.m_uLength = grow.m_uBlocks * kSector;
  modified = 1;
}

}  // namespace

ODFS_ERROR CRWBitmapAccess::GrowTotalSize(unsigned bytes) {
  const unsigned size = round_up(bytes);
  if (size < GetTotalSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CRWBitmapAccess::GrowTotalSize(%d)!!", static_cast<int>(size));
    return ODFS_E_INVALID_ARG;
  }
  if (!CanGrowSize() || GetMaximumSize() < size) {
    CDebugLog::DebugLog(1, "Cannot Grow Size in CRWBitmapAccess::GrowTotalSize(%d)!!", static_cast<int>(size));
    return ODFS_E_CANNOT_GROW;
  }
  move_boundary(m_bitmap, m_growRegion, size, m_bModified);
  return ODFS_SUCCESS;
}

ODFS_ERROR CRWBitmapAccess::ShortenTotalSize(unsigned bytes) {
  const unsigned size = round_up(bytes);
  if (size > GetTotalSize()) {
    CDebugLog::DebugLog(1, "Invalid Arg in CRWBitmapAccess::ShortenTotalSize(%d)!!", static_cast<int>(size));
    return ODFS_E_INVALID_ARG;
  }
  if (size == 0 || m_growRegion.m_location.m_uLBNumber == 0xFFFFFFFFu) {
    CDebugLog::DebugLog(1, "Cannot Shorten Size in CRWBitmapAccess::ShortenTotalSize(%d)!!", 0);
    return ODFS_E_CANNOT_SHORTEN;
  }
  move_boundary(m_bitmap, m_growRegion, size, m_bModified);
  return ODFS_SUCCESS;
}

ODFS_ERROR CRWBitmapAccess::Read(unsigned offset, unsigned char* buffer, unsigned length) {
  if (!buffer || static_cast<uint64_t>(offset) + length > m_bitmap.m_uBlocks * static_cast<uint64_t>(kSector))
    return ODFS_E_INVALID_ARG;
  unsigned got = 0;
  const CRegion region =
      make_region(m_bitmap.m_location.m_uLBNumber, m_bitmap.m_location.m_wPRefNum, m_bitmap.m_uBlocks * 2048ull, m_bitmap.m_uBlocks);
  return m_pPartition->ReadFromRegion(buffer, length, &got, region, offset, 0);
}

ODFS_ERROR CRWBitmapAccess::Write(unsigned offset, const unsigned char* buffer, unsigned length) {
  if (!buffer || static_cast<uint64_t>(offset) + length > m_bitmap.m_uBlocks * static_cast<uint64_t>(kSector))
    return ODFS_E_INVALID_ARG;
  unsigned done = 0;
  ODFS::CMyList<CRegion> defects;
  const CRegion region =
      make_region(m_bitmap.m_location.m_uLBNumber, m_bitmap.m_location.m_wPRefNum, m_bitmap.m_uBlocks * 2048ull, m_bitmap.m_uBlocks);
  return m_pPartition->WriteToRegion(buffer, length, &done, region, offset, 0, 0, defects);
}

ODFS_ERROR CRWBitmapAccess::FixupBitmap() {
  if (m_bModified) {
    CFileEntry* raw = nullptr;
    ODFS_ERROR err = CICB::ReadFileEntry(m_pPartition, m_reservedFileEntry, &raw);
    if (err != ODFS_SUCCESS) return err;
    CAutoRefPtr<CFileEntry> entry;
    entry.Attach(raw);
    ODFS::CMyArray<unsigned char> data(m_growRegion.m_uBlocks ? 8 : 0);
    if (m_growRegion.m_uBlocks) {
      if (data.GetSize() != 8) {
        CDebugLog::DebugLog(1, "No memory in CRWBitmapAccess::FixupBitmap()(2)!!");
        return ODFS_E_NO_MEMORY;
      }
      udf_put32(data.GetData(), m_growRegion.m_uLength);
      udf_put32(data.GetData() + 4, m_growRegion.m_location.m_uLBNumber);
    }
    entry->SetInformationLength(m_growRegion.m_uLength);
    err = entry->SetExtentData(data, EXTENT_TYPE_SHORT);
    if (err != ODFS_SUCCESS) return err;
    entry->FixupFileEntry();
    err = CICB::WriteFileEntry(m_pPartition, m_reservedFileEntry, entry);
    if (err != ODFS_SUCCESS) return err;
    m_bModified = 0;
  }
  return m_pPartition->FlushCache(0);
}

ODFS_ERROR CRWBitmapAccess::GetUSBitmapExtent(Extent& out) {
  out = m_bitmap;
  return ODFS_SUCCESS;
}
