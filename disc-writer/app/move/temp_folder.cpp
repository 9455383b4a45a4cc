/*
 * Chooses, checks, empties and recreates the folder a move stages its data in, and works out
 * whether the volume has room. prepareMoveTempFolder drives the sequence: it tests the volume, has
 * temporaryFolderWithVolume derive the path and make its parent, has removeTemporaryFolder delete
 * what an earlier move left, then makes the folder anew. Deletion is guarded twice, by checks on
 * the path and by comparing device and inode once a directory is open. Facts about volumes come
 * through VolumeQueries, so they can be replaced. tempSpaceVerdict is plain arithmetic and touches
 * no disk.
 */
#include "disc-writer/app/move/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/paths.h"
#include "platform/volume/volume.h"

namespace fs = std::filesystem;

namespace tolva {

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// weakly_canonical resolves links in the part that exists and keeps the rest, so a path not yet
// created still works. An error gives an empty string, which callers must test for.
std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? std::string() : p.lexically_normal().string();
}

// The nearest folder of the path that exists.
std::string nearestExisting(std::string path) {
  // The error code form keeps exists from throwing; a path that cannot be examined counts as
  // absent and the walk goes up. If only "/a" exists, "/a/b/c" ends at "/a".
  std::error_code ec;
  while (!path.empty() && path != "/" && !fs::exists(path, ec)) path = fs::path(path).parent_path().string();
  return path.empty() ? "/" : path;
}

std::string stripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A real directory (not a link) owned by us and writable by nobody else.
bool ownedPrivateDirectory(const std::string& path, struct stat* out = nullptr) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the directory test even when its
  // target would pass.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if (out) *out = st;
  return true;
}

// Removes what the open folder holds; links and files go as entries, folders of the same file
// system are emptied and removed, a folder of another file system stops the walk.
bool removeContents(int dirFd, dev_t device) {
  // On success the stream owns dirFd and closedir closes it; on failure it is closed by hand.
  // Either way this function uses up the descriptor, so callers must not close it again.
  DIR* d = ::fdopendir(dirFd);
  if (!d) {
    ::close(dirFd);
    return false;
  }
  bool ok = true;
  // The names are gathered before anything is deleted, because what readdir returns for entries
  // removed during the scan is not specified.
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int fd = ::dirfd(d);
  for (const std::string& name : names) {
    struct stat st {};
    // Working relative to the open descriptor keeps the walk in this directory even if a folder
    // above it is renamed meanwhile.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(fd, name.c_str(), 0) != 0) ok = false;
      continue;
    }
    if (st.st_dev != device) {
      ok = false;
      continue;
    }
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      ok = false;
      continue;
    }
    // The entry may have been swapped between fstatat and openat. Device and inode must match
    // before anything inside is removed.
    struct stat opened {};
    if (::fstat(child, &opened) != 0 || opened.st_dev != device || opened.st_ino != st.st_ino) {
      ::close(child);
      ok = false;
      continue;
    }
    // A failure below does not stop the other entries from being tried. The folder then normally
    // still has content, so removing it fails too, and ok stays false.
    if (!removeContents(child, device)) ok = false;
    if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
  }
  ::closedir(d);
  return ok;
}

}  // namespace

std::optional<std::string> VolumeQueries::mountPointOf(const std::string& path) { return quarn::mountPointOf(path); }
long VolumeQueries::fileSystemMagicAt(const std::string& path) { return quarn::fileSystemMagicAt(path); }
bool VolumeQueries::isRemovableAt(const std::string& path) { return quarn::isRemovableVolumeAt(path); }
bool VolumeQueries::isLowSpeedUSBAt(const std::string& path) { return quarn::IsLowSpeedUSB(path); }
uint64_t VolumeQueries::freeMegabytesAt(const std::string& path) { return quarn::getDiskFreeMegabytesAt(path); }
std::string VolumeQueries::dataDirectory() { return quarn::paths::data_dir(); }

VolumeQueries& VolumeQueries::host() {
  static VolumeQueries queries;
  return queries;
}

std::optional<std::string> temporaryFolderWithVolume(const std::string& volume, VolumeQueries& q) {
  if (volume.empty()) return std::nullopt;
  std::error_code ec;
  // canonical demands an existing path, so a volume that is gone ends here with none. Resolving
  // links first means the mount point asked for is that of the real location.
  const std::string path = fs::canonical(fs::path(volume), ec).string();
  if (ec || path.empty()) return std::nullopt;
  const auto volumeMount = q.mountPointOf(path);
  if (!volumeMount) return std::nullopt;
  const std::string data = stripSlash(canonical(q.dataDirectory()));
  // The data directory may not have been created yet, so its nearest existing ancestor is asked
  // for the mount point instead.
  if (!data.empty() && q.mountPointOf(nearestExisting(data)) == volumeMount) {
    const std::string parent = data + "/tmp/TemporaryItems";
    if (!quarn::paths::make_dirs(parent, 0700)) return std::nullopt;
    return parent + "/" + kTemporaryFolderLeaf;
  }
  const std::string mount = stripSlash(*volumeMount);
  // A root mount is turned into an empty prefix to avoid a double slash. For mount "/mnt/disk" and
  // uid 1000 the parent is "/mnt/disk/.quarn-TemporaryItems-1000".
  const std::string parent = (mount == "/" ? "" : mount) + "/.quarn-TemporaryItems-" + std::to_string(::geteuid());
  // EEXIST is accepted because the parent stays behind after each move and is used again.
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  return parent + "/" + kTemporaryFolderLeaf;
}

std::string VolumeFileSystem(const std::string& path, VolumeQueries& q) {
  if (path.empty()) return "";
  // The mask keeps 32 bits. Where long has 64 bits, a magic with its top bit set may arrive
  // sign-extended and would otherwise miss cases such as 0xFF534D42.
  switch (static_cast<unsigned long>(q.fileSystemMagicAt(path)) & 0xFFFFFFFFul) {
    case EXT4_SUPER_MAGIC: return "hfs";  // ext2, ext3 and ext4 share the magic
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC: return "apfs";
    case NFS_SUPER_MAGIC: return "nfs";
    case MSDOS_SUPER_MAGIC: return "msdos";
    case SMB_SUPER_MAGIC:
    case 0xFE534D42ul: return "smbfs";
    case 0xFF534D42ul: return "cifs";
    case ISOFS_SUPER_MAGIC: return "cd9660";
    case 0x15013346ul: return "udf";
    case NCP_SUPER_MAGIC: return "ncp";
    case 0x00011954ul: return "ufs";
    default: return "";
  }
}

bool IsRecordableAtPath(const std::string& path, VolumeQueries& q) {
  if (path.empty()) return false;
  const std::string type = VolumeFileSystem(path, q);
  return (type == "apfs" || type == "hfs") && !q.isRemovableAt(path);
}

bool removeTemporaryFolder(const std::string& folderPath, VolumeQueries& q) {
  const std::string folder = stripSlash(folderPath);
  struct stat st {};
  // A folder that is already gone counts as removed, which the first move on a volume depends on.
  // Any other lstat error is a refusal.
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  const fs::path p(folder);
  if (!p.is_absolute() || p.filename() != kTemporaryFolderLeaf) return false;
  const std::string parent = p.parent_path().string();
  const std::string parentName = p.parent_path().filename().string();
  if (parentName != "TemporaryItems" && parentName.rfind(".quarn-TemporaryItems-", 0) != 0) return false;
  struct stat parentStat {};
  // st is filled again here by the check itself, and the device and inode comparisons below use
  // these values.
  if (!ownedPrivateDirectory(folder, &st) || !ownedPrivateDirectory(parent, &parentStat)) return false;
  // Never "/", the home or the data directory, nor a mount point (also not through "..").
  const std::string real = stripSlash(canonical(folder));
  const char* home = std::getenv("HOME");
  for (const std::string& forbidden : {std::string("/"), stripSlash(canonical(home ? home : "/")),
                                       stripSlash(canonical(q.dataDirectory()))}) {
    if (real.empty() || real == forbidden) return false;
  }
  // real differs from folder when the path runs through a link or "..". A device unlike the
  // parent's reveals a mount; a bind mount from the same file system shares the device, so the
  // mount point is asked for as well.
  if (real != folder || st.st_dev != parentStat.st_dev || q.mountPointOf(folder) == folder) return false;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Confirms that the directory now open is the one examined above, before its contents are
  // deleted.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    ::close(fd);
    return false;
  }
  if (!removeContents(fd, st.st_dev)) return false;
  return ::rmdir(folder.c_str()) == 0;
}

// The checks run in a fixed order and the first that fails decides the key, so reordering them
// changes which message is reported. Nothing is created or removed until the volume has passed its
// own tests.
PreparedTempFolder prepareMoveTempFolder(const std::optional<std::string>& volume, VolumeQueries& q) {
  auto refuse = [](const char* key) { return PreparedTempFolder{std::nullopt, key}; };
  if (!volume || volume->empty()) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_SELECTED_INFO");
  struct stat st {};
  if (::stat(volume->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_EXIST_INFO");
  if (!IsRecordableAtPath(*volume, q)) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_FORMAT_INFO");
  if (q.isLowSpeedUSBAt(*volume)) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_LOW_SPEED_INFO");
  const auto folder = temporaryFolderWithVolume(*volume, q);
  if (!folder) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_CREATE_FAILED_INFO");
  if (!removeTemporaryFolder(*folder, q)) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_CREATE_FAILED_INFO");
  // mkdir fails if the name exists, so success means that the folder is new and empty.
  if (::mkdir(folder->c_str(), 0700) != 0) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_CREATE_FAILED_INFO");
  if (::access(folder->c_str(), R_OK) != 0) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_READABLE_INFO");
  if (::access(folder->c_str(), W_OK) != 0) return refuse("ERR_MOVE_NOT_START_DVDR_TEMP_FOLDER_NOT_WRITABLE_INFO");
  return PreparedTempFolder{folder, ""};
}

// Room is needed for the largest recording plus, for a DVD-R, the disc image. Recordings of 4 and
// 3 GiB with a 4.5 GiB disc need 4 + min(7, 4.5) = 8.5 GiB. With 8192 MB free, 7 GiB are available
// after the reserve, so missingGB is 1.5. An empty list needs nothing unless space is counted for
// no image either, and passes.
TempSpaceVerdict tempSpaceVerdict(const std::vector<uint64_t>& sizes, bool dvdr, uint64_t emptyDiscBytes,
                                  uint64_t freeMegabytes) {
  uint64_t largest = 0, sum = 0;
  for (uint64_t s : sizes) {
    largest = std::max(largest, s);
    sum += s;
  }
  const uint64_t image = dvdr ? std::min(sum, emptyDiscBytes) : 0;
  const uint64_t required = largest + image;
  const uint64_t free = freeMegabytes * 1024 * 1024;
  // Without the comparison, a volume with less than 1 GiB free would wrap round to a huge unsigned
  // value and pass.
  const uint64_t available = free > kGiB ? free - kGiB : 0;
  TempSpaceVerdict v;
  v.enough = available >= required;
  if (!v.enough) {
    v.missingGB = free <= kGiB ? static_cast<double>(required + kGiB) / static_cast<double>(kGiB)
                               : static_cast<double>(required - available) / static_cast<double>(kGiB);
  }
  return v;
}

}  // namespace tolva
