// Questions about the volume that holds a path: its free space, its file-system type, whether
// it is removable media or lies on a USB disk slower than high speed, and its mount point. On
// Linux the "registry" is sysfs: the path's device (st_dev) leads to /sys/dev/block/M:m, and
// from the block device the walk goes up to the whole disk and then to the first USB device
// with a "speed" file (in Mbit/s). A network share (NFS, CIFS, SMB, FUSE), an optical disc and
// an internal disk are not low-speed USB. The sysfs root and the mount table are injectable
// for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

void setVolumeSysfsRootForTesting(const std::string& root);  // "" restores "/sys"
void setMountinfoPathForTesting(const std::string& path);    // "" restores /proc/self/mountinfo

// statfs f_type values of network file systems.
bool IsNetworkFileSystemType(long type);

bool IsLowSpeedUSB(const std::string& path);
// For a block device by name ("sdb1"): fills flag (false when it is not found).
void GetAdditionalVolumeInfo(const std::string& bsdName, bool* flag);
// From a block device's sysfs folder up to its whole disk: fills flag.
void FindWholeMedia(const std::string& entry, bool* flag);
// True when the sysfs folder is a whole disk; for one that is not an optical drive, flag is
// listParent's answer.
bool IsWholeMedia(const std::string& entry, bool* flag);
// True when the first USB device above the sysfs folder is slower than high speed.
bool listParent(const std::string& entry);

// Free space of the volume holding the path in whole megabytes (free bytes / 1,048,576, cut);
// 0 when the volume cannot be queried.
uint64_t getDiskFreeMegabytesAt(const std::string& path);
// The statfs magic of the volume holding the path (32 bits), 0 when it cannot be queried.
long fileSystemMagicAt(const std::string& path);
// The block device behind the path is removable media (its disk's sysfs "removable" flag).
bool isRemovableVolumeAt(const std::string& path);
// The mount point of the volume holding the path (an absolute path without links), from the
// mount table; none when the path does not exist or no mount of its device holds it.
std::optional<std::string> mountPointOf(const std::string& path);

}  // namespace quarn
