// The medium classes by profile: which class stands for each MMC profile the system knows, with
// its packet length, and the one function that makes a medium of that class.
#pragma once

#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/drive/media/medium_interfaces.h"

class CDeviceController;
class IMMDriveInternal;

struct ODFS_MEDIUM_CLASS {
  ODFS_MEDIUM_TYPE eType;
  const char* szClass;     // "CDVDR", ...
  unsigned uPacketLength;  // 16 (DVD) or 32 (BD)
  unsigned char bReadOnly; // always read-only (the ROM kinds)
};

// The class of a profile, or null for a profile without one (0x17 among them).
const ODFS_MEDIUM_CLASS* FindMediumClass(ODFS_MEDIUM_TYPE type);

// A new medium object of the class of `type` (a profile FindMediumClass knows), with no
// reference yet; construction failures are reported in err with the object still returned,
// which the caller releases. Null with err set when there is no memory.
IMedium* NewMediumOfKind(ODFS_MEDIUM_TYPE type, IMMDriveInternal* drive, CDeviceController* controller,
                         ODFS::CMyLock& lock, unsigned char readOnly, ODFS_ERROR& err);
