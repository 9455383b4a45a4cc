// The volume of an unfinished write-once disc kept in the write-once volume format: mounted from
// its write-once volume descriptor and fixed up so that it stays readable and appendable.
#pragma once

#include "disc-writer/udf/logical_volume.h"

class CWriteOnceLogicalVolume : public CLogicalVolumeImpl {
 public:
  // Mounts from the write-once volume descriptor at descriptorLBA: the last recorded sector, or
  // the newest trusted one that the search back found behind it.
  CWriteOnceLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                          const ODFS_MEDIUM_INFO& mediumInfo, unsigned descriptorLBA, ODFS_ERROR& error);
  ~CWriteOnceLogicalVolume() override;

  ODFS_ERROR GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const override;
  ODFS_ERROR SetVolumeInfo(const wchar_t* volumeName) override;
  ODFS_ERROR FixupVolume(unsigned flags, IProgressListener* listener) override;
};
