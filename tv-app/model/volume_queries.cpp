#include "tv-app/model/volume_queries.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace mirsk {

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

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

void setVolumeSysfsRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> g(rootLock());
  rootText() = root;
}

bool IsNetworkFileSystemType(long type) {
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
    if (!(speed >> mbits)) return false;
    return mbits < 480.0;
  }
  return false;
}

}  // namespace mirsk
