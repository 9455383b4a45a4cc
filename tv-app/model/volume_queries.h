// Whether a folder lies on a disk attached through a USB bus slower than high speed (480
// Mbit/s), for the settings that choose a recording or work folder. On Linux the "registry"
// is sysfs: the path's device (st_dev) leads to /sys/dev/block/M:m, and from the block device
// the walk goes up to the whole disk and then to the first USB device with a "speed" file
// (in Mbit/s). A network share (NFS, CIFS, SMB, FUSE), an optical disc and an internal disk
// give false. The sysfs root is injectable for tests.
#pragma once

#include <string>

namespace mirsk {

void setVolumeSysfsRootForTesting(const std::string& root);  // "" restores "/sys"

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

}  // namespace mirsk
