/*
 * Answers questions about the volume under a path by asking statfs and stat, then following the
 * device number into sysfs or the mount table. The low-speed check turns major:minor into a real
 * device folder, climbs to the whole disk and from there to the nearest ancestor with a speed
 * file. Questions that cannot be answered give false, 0 or nothing rather than an error. The two
 * injectable paths are shared state under one mutex and are read anew by the queries that need
 * them.
 */
#include "platform/volume/volume.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <cctype>

namespace fs = std::filesystem;

namespace quarn {

namespace {

std::mutex& rootLock() {
  static std::mutex m;
  return m;
}
std::string& rootText() {
  static std::string root;
  return root;
}
std::string sysfsRoot() {
  std::lock_guard<std::mutex> g(rootLock());
  return rootText().empty() ? "/sys" : rootText();
}

std::string& mountinfoText() {
  static std::string path;
  return path;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string readLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// A field of mountinfo with its octal escapes ("\040" for a blank) undone.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() + 1 && std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      // With the loop's own step this passes all four characters of an escape, the backslash and
      // three digits.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

void setVolumeSysfsRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> g(rootLock());
  rootText() = root;
}

bool IsNetworkFileSystemType(long type) {
  // Only the low 32 bits are compared, so 0xFF534D42 matches even when a signed long holds it
  // sign-extended.
  switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969ul:      // NFS
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case 0x517Bul:      // SMB
    case 0x65735546ul:  // FUSE
      return true;
    default:
      return false;
  }
}

bool IsLowSpeedUSB(const std::string& path) {
  if (path.empty()) return false;
  struct statfs fsInfo {};
  if (::statfs(path.c_str(), &fsInfo) != 0) return false;
  if (IsNetworkFileSystemType(long(fsInfo.f_type))) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const fs::path link = fs::path(sysfsRoot()) / "dev/block" /
                        (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  std::error_code ec;
  const fs::path entry = fs::canonical(link, ec);
  // There is no block device entry, as for a memory file system, whose major number is 0.
  if (ec) return false;
  bool flag = false;
  FindWholeMedia(entry.string(), &flag);
  return flag;
}

void GetAdditionalVolumeInfo(const std::string& bsdName, bool* flag) {
  if (flag) *flag = false;
  if (bsdName.empty() || bsdName.find('/') != std::string::npos) return;
  std::error_code ec;
  const fs::path entry = fs::canonical(fs::path(sysfsRoot()) / "class/block" / bsdName, ec);
  if (ec) return;
  FindWholeMedia(entry.string(), flag);
}

void FindWholeMedia(const std::string& entry, bool* flag) {
  if (flag) *flag = false;
  const fs::path root = sysfsRoot();
  // From .../block/sdb/sdb1 the first step fails, as its parent is sdb and not block; the second,
  // .../block/sdb, is the whole disk. The climb ends there even when the answer is false.
  for (fs::path at = entry; !at.empty() && at != at.root_path() && at != root; at = at.parent_path()) {
    bool found = false;
    if (IsWholeMedia(at.string(), &found)) {
      if (flag) *flag = found;
      return;
    }
  }
}

bool IsWholeMedia(const std::string& entry, bool* flag) {
  if (flag) *flag = false;
  const fs::path p(entry);
  // A block device folder has a "dev" file and lies under a "block" folder; a partition has a
  // "partition" file.
  const bool block = present(p / "dev") && p.parent_path().filename() == "block";
  if (!block || present(p / "partition")) return false;
  const std::string name = p.filename().string();
  const bool optical = name.rfind("sr", 0) == 0;
  // An optical drive counts as a whole disk but keeps flag false, so its USB speed is not looked
  // at.
  if (!optical && flag) *flag = listParent(entry);
  return true;
}

bool listParent(const std::string& entry) {
  const fs::path root = sysfsRoot();
  for (fs::path at = fs::path(entry).parent_path(); !at.empty() && at != at.root_path() && at != root;
       at = at.parent_path()) {
    std::ifstream speed(at / "speed");
    if (!speed) continue;
    double mbits = 0;
    // A speed file that holds no number ends the search; a hub further up is not asked instead.
    if (!(speed >> mbits)) return false;
    // 1.5 and 12 give true, 480 and 5000 give false.
    return mbits < 480.0;
  }
  return false;
}

}  // namespace quarn

namespace quarn {

void setMountinfoPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> g(rootLock());
  mountinfoText() = path;
}

uint64_t getDiskFreeMegabytesAt(const std::string& path) {
  struct statfs st;
  if (path.empty() || ::statfs(path.c_str(), &st) != 0) return 0;
  // f_bavail leaves out blocks kept for root. 1,000,000 blocks of 4096 bytes are 4,096,000,000
  // bytes, which gives 3906; the casts keep the product in 64 bits.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize) / 1024 / 1024;
}

long fileSystemMagicAt(const std::string& path) {
  struct statfs st;
  if (path.empty() || ::statfs(path.c_str(), &st) != 0) return 0;
  return static_cast<long>(static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul);
}

bool isRemovableVolumeAt(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  const fs::path dev = fs::path(sysfsRoot()) / "dev/block" /
                       (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  std::string flag = readLine(dev / "removable");
  // The path must not be simplified as text: the system follows the device link first, so ".." is
  // the parent of the real folder and not dev/block.
  if (flag.empty()) flag = readLine(dev / ".." / "removable");  // a partition: its disk's
  return flag == "1";
}

std::optional<std::string> mountPointOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::string table;
  {
    std::lock_guard<std::mutex> g(rootLock());
    table = mountinfoText().empty() ? "/proc/self/mountinfo" : mountinfoText();
  }
  std::ifstream in(table);
  std::string line;
  std::optional<std::string> best;
  const std::string wanted = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // Fields: id, parent id, major:minor, root, mount point, ...; the last mount of the device
  // whose mount point holds the path is the one in force.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    if (!(fields >> id >> parent >> devno >> root >> point)) continue;
    if (devno != wanted) continue;
    point = unescapeMountField(point);
    // The added slash keeps /mnt/a from holding /mnt/ab.
    const std::string prefix = point == "/" ? "/" : point + "/";
    if (path == point || path.rfind(prefix, 0) == 0) {
      // The longest mount point wins, and at equal length the later line: of / and /home on one
      // device, /home/x gets /home.
      if (!best || point.size() >= best->size()) best = point;
    }
  }
  return best;
}

}  // namespace quarn
