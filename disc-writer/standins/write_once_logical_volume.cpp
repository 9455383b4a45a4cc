// stands in for: disc-writer/udf/write_once_logical_volume.cpp
// The write-once logical volume: construction reports ODFS_E_NOT_IMPLEMENTED, so a disc that
// carries the write-once volume marker is not mounted.
#include "disc-writer/udf/write_once_logical_volume.h"

#include "disc-writer/base/odfs/debug_log.h"

CWriteOnceLogicalVolume::CWriteOnceLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                                                 const ODFS_MEDIUM_INFO& mediumInfo, unsigned, ODFS_ERROR& error)
    : CLogicalVolumeImpl(medium, access, readOnly, mediumInfo, error) {
  CDebugLog::DebugLog(1, "CWriteOnceLogicalVolume::CWriteOnceLogicalVolume() is not available!!");
  error = ODFS_E_NOT_IMPLEMENTED;
}

CWriteOnceLogicalVolume::~CWriteOnceLogicalVolume() = default;

ODFS_ERROR CWriteOnceLogicalVolume::GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA*) const {
  return ODFS_E_NOT_IMPLEMENTED;
}
ODFS_ERROR CWriteOnceLogicalVolume::SetVolumeInfo(const wchar_t*) { return ODFS_E_NOT_IMPLEMENTED; }
ODFS_ERROR CWriteOnceLogicalVolume::FixupVolume(unsigned, IProgressListener*) { return ODFS_E_NOT_IMPLEMENTED; }
