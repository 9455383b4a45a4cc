// The volumes a recording (or work) folder may be put on, and the checks a chosen volume must
// pass. The mounted local volumes are the block-device file systems of the mount table
// (/proc/self/mountinfo; no tmpfs, proc, network or FUSE file systems, no bind mounts of a
// folder), each named by the last component of its mount point. A MountWatch calls back on
// the main loop whenever the mount table changes (the kernel flags the table's file).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirsk {

// Mount points in the table's order; `mountinfo` is the table's text.
std::vector<std::string> mountedLocalVolumePathsIn(const std::string& mountinfo);
std::vector<std::string> mountedLocalVolumePaths();
// The last path component ("/" for the root, "" for "").
std::string lastPathComponent(const std::string& path);

// What the checks ask of the machine; productVolumeQueries() answers from the system.
struct VolumeQueries {
  std::function<bool(const std::string&)> isDirectory;
  std::function<bool(const std::string&)> isLowSpeedUSB;
  std::function<bool(const std::string&)> isRecordable;
  std::function<std::optional<std::string>(const std::string&)> recFolderFor;
  std::function<bool(const std::string&)> isAccessible;
  std::function<uint64_t(const std::string&)> diskFreeMegabytes;
};
const VolumeQueries& productVolumeQueries();

// A refusal: the alert's message key and informative text key; formatOne: the informative
// text is a format given the integer 1.
struct VolumeRefusal {
  std::string message, informative;
  bool formatOne = false;
  bool operator==(const VolumeRefusal&) const = default;
};
// The checks in order: recordings running, no such folder, a USB 1.x connection, not a
// recordable file system, a recording folder that cannot be made readable and writable, 1,023
// MB free or less. None when the volume is accepted.
std::optional<VolumeRefusal> checkRecordingVolume(const std::string& path, bool recordingsRunning,
                                                  const VolumeQueries& queries);
// The refusal's informative text (the format filled in).
std::string refusalInformativeText(const VolumeRefusal& refusal);

// Watches the mount table from the main loop while it exists.
class MountWatch {
 public:
  explicit MountWatch(std::function<void()> changed, const std::string& mountinfo = "/proc/self/mountinfo");
  ~MountWatch();
  MountWatch(const MountWatch&) = delete;
  MountWatch& operator=(const MountWatch&) = delete;
  bool watching() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace mirsk
