// The mounts of a block device, read from /proc/self/mountinfo, and their unmounting.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/scsi/scsi_transport.h"

namespace quarn::scsi {

struct MountEntry {
  unsigned major = 0;
  unsigned minor = 0;
  std::string mount_point;  // with the kernel's octal escapes (\040 for a blank) decoded
  std::string source;
};

// The entries of mountinfo text, in the order given; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(const std::string& text);

// Whether the block device major:minor is the disk itself or one of its partitions.
using SameDisk = std::function<bool(unsigned major, unsigned minor)>;
// The mount points of the entries on the disk, in mountinfo order.
std::vector<std::string> mounts_of_disk(const std::vector<MountEntry>& entries, const SameDisk& same_disk);

// SameDisk for the disk major:minor on this machine: the device itself, or a partition whose
// parent in /sys/dev/block is that disk.
SameDisk same_disk_as(unsigned disk_major, unsigned disk_minor);

// Unmounts the mount points, the last mounted first. EBUSY or EPERM stops it with that errno and
// the mount point (the dissenter); a mount point that is already gone is passed over.
using Unmounter = std::function<int(const std::string& mount_point)>;  // 0 or an errno
UnmountOutcome unmount_all(const std::vector<std::string>& mount_points, const Unmounter& unmounter);

// The umount2() of unmount_all on this machine.
int system_unmount(const std::string& mount_point);

}  // namespace quarn::scsi
