// The file systems of a medium live on the floor above the drive (disc-writer/udf). A medium
// reaches them through this table, which that floor installs when the framework starts: the
// logical volume of a disc (GetFileSystem) and the disc-at-once proxy that stages a blank
// disc's files in a local folder (GetFileSystemForDAO). Until it is installed both answer
// ODFS_E_NOT_IMPLEMENTED.
#pragma once

#include <cwchar>

#include "disc-writer/base/odfs/odfs_error.h"

class IFileSystem;
class IMedium;
class IMediumPacketAccess;
struct ODFS_FILESYSTEM_VOLUME_INFO;

struct ODFS_MEDIUM_FILE_SYSTEM_PEERS {
  // The mounted volume of the disc, with one reference in *out.
  ODFS_ERROR (*CreateLogicalVolume)(IMedium* medium, IMediumPacketAccess* access, unsigned char flag,
                                    IFileSystem** out);
  // The disc-at-once proxy over a staging folder, with one reference in *out.
  ODFS_ERROR (*CreateDAOFileSystem)(const wchar_t* folder, const ODFS_FILESYSTEM_VOLUME_INFO* volume,
                                    IMedium* medium, unsigned char flag, IFileSystem** out);
};

// Installs a copy of the table (null: none again, as a test resets it).
void SetMediumFileSystemPeers(const ODFS_MEDIUM_FILE_SYSTEM_PEERS* peers);
// The table installed (functions of a table never installed are null).
ODFS_MEDIUM_FILE_SYSTEM_PEERS GetMediumFileSystemPeers();
