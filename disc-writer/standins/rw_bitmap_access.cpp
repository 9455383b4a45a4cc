// stands in for: disc-writer/udf/rw_bitmap_access.cpp
// The growable space-bitmap store of DVD-RW volumes: construction reports
// ODFS_E_NOT_IMPLEMENTED, so a DVD-RW partition takes the fixed-size CUSBitmapAccess instead.
#include "disc-writer/udf/rw_bitmap_access.h"

#include "disc-writer/base/odfs/debug_log.h"

// The partition and the bitmap's extent are stored although construction ends in an error; the
// extent is what GetUSBitmapExtent later hands back.
CRWBitmapAccess::CRWBitmapAccess(const LV_LOGICAL_VOLUME_INFO&, IVolumeIntegrity*, IPartitionAccess* partition,
                                 const Extent& bitmapExtent, ODFS_ERROR& error)
    : m_pPartition(partition), m_bitmap(bitmapExtent) {
  CDebugLog::DebugLog(2, "CRWBitmapAccess::CRWBitmapAccess() is not available!!");
  error = ODFS_E_NOT_IMPLEMENTED;
}

bool CRWBitmapAccess::CanGrowSize() { return false; }
// Both sizes are 0 and growth is refused, so the object describes a bitmap that covers no blocks.
unsigned CRWBitmapAccess::GetMaximumSize() { return 0; }
unsigned CRWBitmapAccess::GetTotalSize() { return 0; }
ODFS_ERROR CRWBitmapAccess::GrowTotalSize(unsigned) { return ODFS_E_NOT_IMPLEMENTED; }
ODFS_ERROR CRWBitmapAccess::ShortenTotalSize(unsigned) { return ODFS_E_NOT_IMPLEMENTED; }
ODFS_ERROR CRWBitmapAccess::Read(unsigned, unsigned char*, unsigned) { return ODFS_E_NOT_IMPLEMENTED; }
ODFS_ERROR CRWBitmapAccess::Write(unsigned, const unsigned char*, unsigned) { return ODFS_E_NOT_IMPLEMENTED; }
ODFS_ERROR CRWBitmapAccess::FixupBitmap() { return ODFS_E_NOT_IMPLEMENTED; }
// The one call with an error code that succeeds: it copies out the extent given at construction
// and does not touch the medium.
ODFS_ERROR CRWBitmapAccess::GetUSBitmapExtent(Extent& out) {
  out = m_bitmap;
  return ODFS_SUCCESS;
}
