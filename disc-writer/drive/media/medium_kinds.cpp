// The medium classes by profile: one object of the disc's kind for each call.
#include "disc-writer/drive/media/medium_kinds.h"

#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/media/bd_media.h"
#include "disc-writer/drive/media/dvd_media.h"

// Picks the concrete class from the medium type, builds it on the caller's drive, controller and
// lock, then registers it with the drive. Construction and registration both report through err,
// so a caller has to check err as well as the pointer.
IMedium* NewMediumOfKind(ODFS_MEDIUM_TYPE type, IMMDriveInternal* drive, CDeviceController* controller,
                         ODFS::CMyLock& lock, unsigned char readOnly, ODFS_ERROR& err) {
  // Tested before the switch, so no constructor is handed a null drive or controller.
  if (!FindMediumClass(type) || !drive || !controller) {
    CDebugLog::DebugLog(1, "Invalid Arg in NewMediumOfKind(%04x)!!", type);
    err = ODFS_E_INVALID_ARG;
    return nullptr;
  }
  CMedium* medium = nullptr;
  // Several types can share a class: DVD_R, DVD_R_DL_SEQ and DVD_R_DL_JUMP all yield a CDVDR.
  switch (type) {
    // The ROM classes take no readOnly argument, so the caller's flag has no effect here or for
    // BD_ROM.
    case ODFS_MEDIUM_TYPE_DVD_ROM: medium = new (std::nothrow) CDVDROM(drive, controller, lock, err); break;
    case ODFS_MEDIUM_TYPE_DVD_R:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ:
    case ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP: medium = new (std::nothrow) CDVDR(drive, controller, lock, readOnly, err); break;
    case ODFS_MEDIUM_TYPE_DVD_RAM: medium = new (std::nothrow) CDVDRAM(drive, controller, lock, readOnly, err); break;
    case ODFS_MEDIUM_TYPE_DVD_RW_RO:
    case ODFS_MEDIUM_TYPE_DVD_RW_SEQ: medium = new (std::nothrow) CDVDRW(drive, controller, lock, readOnly, err); break;
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL:
      medium = new (std::nothrow) CDVDPRW(drive, controller, lock, readOnly, err);
      break;
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R:
    case ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL: medium = new (std::nothrow) CDVDPR(drive, controller, lock, readOnly, err); break;
    case ODFS_MEDIUM_TYPE_BD_ROM: medium = new (std::nothrow) CBDROM(drive, controller, lock, err); break;
    case ODFS_MEDIUM_TYPE_BD_R_SRM:
    case ODFS_MEDIUM_TYPE_BD_R_RRM: medium = new (std::nothrow) CBDR(drive, controller, lock, readOnly, err); break;
    case ODFS_MEDIUM_TYPE_BD_RE: medium = new (std::nothrow) CBDRE(drive, controller, lock, readOnly, err); break;
    // A type that FindMediumClass accepts but no case lists leaves medium null.
    default: break;
  }
  if (!medium) return nullptr;
  // A listener of its drive only once the whole object stands: the drive's polling thread may
  // call it from then on.
  if (err == ODFS_SUCCESS) err = medium->RegisterWithDrive();
  // The object is handed over even when err holds a failure from its constructor or from
  // registration, so the caller still has a reference to release.
  return medium;
}
