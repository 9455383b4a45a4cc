// The move's temporary folder on the volume the user chose, and the checks of that volume. The
// folder of a volume: on the volume that holds the data directory (and for "/" when that is
// the same volume) <data directory>/tmp/TemporaryItems/tavrel.Quarn-Disk-Writer; on any other
// volume <mount point>/.quarn-TemporaryItems-<uid>/tavrel.Quarn-Disk-Writer. Its parents are
// made 0700 when missing. Every move empties the folder first; the removal takes only a folder
// that this rule makes and that is safely ours (see removeTemporaryFolder), so a volume
// default naming "/", the home folder or a mount point never removes anything of theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolva {

inline constexpr const char* kTemporaryFolderLeaf = "tavrel.Quarn-Disk-Writer";

// The volume facts the checks read: the platform's by default, a table in tests.
class VolumeQueries {
 public:
  virtual ~VolumeQueries() = default;
  virtual std::optional<std::string> mountPointOf(const std::string& path);
  virtual long fileSystemMagicAt(const std::string& path);
  virtual bool isRemovableAt(const std::string& path);
  virtual bool isLowSpeedUSBAt(const std::string& path);
  virtual uint64_t freeMegabytesAt(const std::string& path);
  // The data directory ("" for the platform's).
  virtual std::string dataDirectory();
  static VolumeQueries& host();
};

// The folder of the volume that holds `volume` (its parents made), or none for an empty path,
// a volume that cannot be determined or parents that cannot be made.
std::optional<std::string> temporaryFolderWithVolume(const std::string& volume,
                                                     VolumeQueries& queries = VolumeQueries::host());

// "hfs" or "apfs" for the local disk file systems (ext2/3/4 as "hfs", xfs and btrfs as
// "apfs"), "nfs", "msdos", "smbfs", "cifs", "cd9660", "udf", "ncp", "ufs" for those; "" for
// any other or when the volume cannot be queried.
std::string VolumeFileSystem(const std::string& path, VolumeQueries& queries = VolumeQueries::host());
// A local disk file system that is not removable media.
bool IsRecordableAtPath(const std::string& path, VolumeQueries& queries = VolumeQueries::host());

// Removes the folder with everything in it, only when it is the rule's folder and safely ours:
// its leaf is the bundle identifier; it and its parent are real directories (never symbolic
// links) owned by our uid and writable by nobody else; it is not "/", the home or the data
// directory, nor a mount point. The walk removes links as links and does not enter another
// file system. True when the folder is gone (or was never there); false, with nothing removed
// above the first refusal, otherwise.
bool removeTemporaryFolder(const std::string& folder, VolumeQueries& queries = VolumeQueries::host());

// Steps of the folder check up to the free space: the folder made afresh and readable and
// writable, or the information key of the first refusal.
struct PreparedTempFolder {
  std::optional<std::string> folder;
  std::string refusalKey;  // an "Errors" key when folder is none
};
PreparedTempFolder prepareMoveTempFolder(const std::optional<std::string>& volume,
                                         VolumeQueries& queries = VolumeQueries::host());

// The free-space check: `sizes` the recordings' sizes on the temporary volume, `dvdr` the
// disc is a DVD-R or DVD-R DL (its image is staged there too, at most `emptyDiscBytes`),
// `freeMegabytes` the volume's free space. 1 GiB always stays free.
struct TempSpaceVerdict {
  bool enough = false;
  double missingGB = 0;  // the shortfall in GB (1024^3 bytes) when not enough
};
TempSpaceVerdict tempSpaceVerdict(const std::vector<uint64_t>& sizes, bool dvdr, uint64_t emptyDiscBytes,
                                  uint64_t freeMegabytes);

}  // namespace tolva
