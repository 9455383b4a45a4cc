/*
 * Answers questions about the machine, its ports and its volumes by asking the kernel on each
 * call, through sysfs, sockets and statfs. Failures come back as false, an empty string or no
 * value rather than as exceptions of their own. The recording folder is the one longer path:
 * recFilePathFor picks a base, createDirectoriesWithAttributes builds the folders below it, and
 * the joined path is returned only when that succeeded.
 */
#include "tv-app/shell/system_utility.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/magic.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/foundation/paths.h"

namespace mirsk {

namespace {

// A file that cannot be opened gives "", the same as an empty first line; callers cannot tell the
// two apart.
std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool hardware_address(const std::string& name, uint8_t* out6) {
  // IFNAMSIZ counts the closing null, so 15 characters is the longest name accepted. The request
  // is zeroed below, which leaves the copied name terminated.
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  // No traffic goes through this socket; it is only the handle the interface ioctl needs.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq req{};
  std::memcpy(req.ifr_name, name.c_str(), name.size());
  // The family check refuses interfaces without an Ethernet-style address, such as tunnels. The
  // caller's buffer is written only on success.
  const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &req) == 0 && req.ifr_hwaddr.sa_family == ARPHRD_ETHER;
  ::close(fd);
  if (ok) std::memcpy(out6, req.ifr_hwaddr.sa_data, 6);
  return ok;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// statfs magic numbers of the names the callers know.
const std::map<long, std::string>& listed_types() {
  static const std::map<long, std::string> types = {
      {NFS_SUPER_MAGIC, "nfs"},  {MSDOS_SUPER_MAGIC, "msdos"}, {SMB_SUPER_MAGIC, "smbfs"},
      {0xFF534D42L, "cifs"},      {0xFE534D42L, "cifs"},          {ISOFS_SUPER_MAGIC, "cd9660"},
      {0x15013346L, "udf"},       {NCP_SUPER_MAGIC, "ncp"},
  };
  return types;
}

bool local_disk_type(long type) {
  static const long kTypes[] = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
                                0x5346544EL /* ntfs */, 0x65735546L /* fuse */, 0x2011BAB0L /* exfat */,
                                0x3153464AL /* jfs */, REISERFS_SUPER_MAGIC, 0x2FC12FC1L /* zfs */,
                                NILFS_SUPER_MAGIC, 0xCA451A4EL /* bcachefs */};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}


}  // namespace

bool getMacAddress(uint8_t* out6, const std::string& interface_name) {
  if (!out6) return false;
  if (!interface_name.empty()) return hardware_address(interface_name, out6);
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/sys/class/net")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.' && std::strcmp(e->d_name, "lo") != 0) names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting makes the choice repeatable, so "enp3s0" is tried before
  // "wlp2s0".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (hardware_address(name, out6)) return true;
  }
  return false;
}

std::string getModelName() { return read_line("/sys/class/dmi/id/product_name"); }

bool isNoteType() { return isNoteTypeIn("/sys/class/power_supply"); }

bool isNoteTypeIn(const std::string& power_supply_dir) {
  DIR* d = ::opendir(power_supply_dir.c_str());
  if (!d) return false;
  bool battery = false;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string supply = power_supply_dir + "/" + e->d_name;
    // A supply without a scope file reads as "" and so counts as the computer's own battery.
    if (read_line(supply + "/type") == "Battery" && read_line(supply + "/scope") != "Device") battery = true;
  }
  ::closedir(d);
  return battery;
}

std::optional<std::string> GetPlatformSerialNumber() {
  std::string serial = read_line("/sys/class/dmi/id/product_serial");
  if (serial.empty()) return std::nullopt;
  return serial;
}

// Tries the port for real by binding and listening on the loopback address. The socket is closed
// before returning, so the port is not reserved and the answer describes that moment only.
bool isListenable(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 5) == 0;
  ::close(fd);
  return ok;
}

uint16_t searchListenablePort(uint16_t first, const std::vector<uint16_t>& excluded) {
  if (first == 65535) return 65535;
  // With first 8000, 8000 and 8001 excluded and 8002 in use, the answer is 8003.
  for (uint32_t port = first; port < 65535; ++port) {
    if (std::find(excluded.begin(), excluded.end(), port) != excluded.end()) continue;
    if (isListenable(static_cast<uint16_t>(port))) return static_cast<uint16_t>(port);
  }
  return first;
}

std::string systemVersion(const std::string& os_release) {
  std::ifstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests the start of the line only. The prefix is 11 characters long, so
    // VERSION_ID="22.04" leaves "22.04" once the quotes are removed.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string v = line.substr(11);
    v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
    return v;
  }
  return "";
}

bool isMoreThanMacOSHighSierra(const std::string& version) {
  for (const char* old : {"10.9", "10.10", "10.11", "10.12", "10.13"}) {
    // The match is on a substring, so point releases are caught too: "10.13.6" answers false,
    // "10.14" true.
    if (version.find(old) != std::string::npos) return false;
  }
  return true;
}

bool isMoreThanMacOSCatalina(const std::string& version) {
  for (const char* old : {"10.9", "10.10", "10.11", "10.12", "10.13", "10.14", "10.15"}) {
    if (version.find(old) != std::string::npos) return false;
  }
  return true;
}

std::optional<std::string> getMacOSMajorVersion() { return std::nullopt; }

std::string volumeType(const std::string& path) {
  struct statfs st;
  // A path that cannot be examined and a type outside the list both give "".
  if (::statfs(path.c_str(), &st) != 0) return "";
  auto it = listed_types().find(static_cast<long>(st.f_type));
  return it == listed_types().end() ? "" : it->second;
}

bool isAccessibleAtPath(const std::string& path) {
  // access() checks with the real user and group IDs, not the effective ones.
  return !path.empty() && ::access(path.c_str(), R_OK | W_OK) == 0;
}

bool isRecordableAtPath(const std::string& path) {
  if (path.empty()) return false;
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return false;
  // The type alone is not enough: a removable disk formatted as ext4 passes the first test and is
  // refused by the second.
  return local_disk_type(static_cast<long>(st.f_type)) && !quarn::isRemovableVolumeAt(path);
}

std::string appSupportDirectoryCurrentUser() {
  const std::string dir = quarn::paths::data_dir();
  // Asking for the path also makes the folder, because recFilePathFor needs a base that exists.
  quarn::paths::make_dirs(dir, 0700);
  return dir;
}

bool createDirectoriesWithAttributes(const std::string& base, const std::string& relative, unsigned mode) {
  // A missing base is refused, not created, so a volume whose mount folder is gone does not get an
  // ordinary folder in its place.
  if (!is_dir(base)) return false;
  std::string current = base;
  std::stringstream parts(relative);
  for (std::string part; std::getline(parts, part, '/');) {
    // Leading or doubled slashes yield empty parts, which are skipped.
    if (part.empty()) continue;
    current = quarn::paths::join(current, part);
    if (is_dir(current)) continue;
    // The process umask reduces the mode: 0775 under umask 022 becomes 0755. On failure, folders
    // already made stay behind.
    if (::mkdir(current.c_str(), mode) != 0) return false;
  }
  return true;
}

std::optional<std::string> recFilePathFor(const std::string& volume) {
  // The start-up volume keeps its recordings in the user's data folder (QUARN_HOME roots it);
  // another volume in its own "Quarn Server/Rec".
  const std::string base = volume == "/" ? appSupportDirectoryCurrentUser() : volume;
  if (!createDirectoriesWithAttributes(base, "Quarn Server/Rec", 0775)) return std::nullopt;
  return quarn::paths::join(quarn::paths::join(base, "Quarn Server"), "Rec");
}

// Looks at free space only; file-system type and access rights are separate questions, answered by
// isRecordableAtPath and isAccessibleAtPath.
bool recordabilityAt(const std::string& path) { return !path.empty() && getDiskFreeMegabytesAt(path) >= 1024; }

}  // namespace mirsk
