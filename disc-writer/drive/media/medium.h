// The drive-backed medium: the disc in a drive, created from the drive's current profile.
#pragma once

#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/drive/media/medium_interfaces.h"

class CDeviceController;
class IMMDriveInternal;

class CMedium {
 public:
  // The medium object for the disc in the drive, of the class its current profile names, with
  // no reference yet (the drive object takes the first). Null with err set: a null drive or
  // controller (ODFS_E_INVALID_ARG), the drive's error, no disc (ODFS_E_NO_MEDIUM), a profile
  // without a class (ODFS_E_UNSUPPORTED_MEDIUM), no memory. The object is returned even when its
  // construction reported an error in err; the caller then releases it.
  static IMedium* CreateMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock,
                               unsigned char readOnly, ODFS_ERROR& err);
};
