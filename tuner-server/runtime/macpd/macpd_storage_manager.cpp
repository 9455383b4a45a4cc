/*
 * Reads the mount table to list volumes that may take recordings, checks a volume before it is
 * chosen, and stores the choice in the user defaults. updateVolumes() turns mount entries into
 * dictionaries; the select methods test a path against mount, USB and access state and save it
 * only when their tests pass. The helpers go through the global g_host, so a root prefix moves the
 * mount table, sysfs and the mount points together. The list stays as it is until updateVolumes()
 * or clearVolumes() runs again.
 */
#include "tuner-server/runtime/macpd/macpd_storage_manager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "logging/scrivel.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"
#include "tuner-server/runtime/macpd/ud_access.h"

using quarn::Dictionary;
using quarn::Value;
using quarn::paths::join;

namespace {

constexpr const char kRecVolumePath[] = "RecVolumePath";
constexpr const char kRecVolumeDisplayName[] = "RecVolumeDisplayName";
constexpr const char kRecVolumeIcon[] = "RecVolumeIcon";
constexpr const char kMoveTempVolumePath[] = "MoveTempVolumePath";
constexpr const char kMoveTempVolumeDisplayName[] = "MoveTempVolumeDisplayName";
constexpr const char kMoveTempVolumeIcon[] = "MoveTempVolumeIcon";

// Global because the free helpers and static methods need it without an instance. Replacing it
// does not refresh an existing g_shared, whose list came from the earlier host.
MacPDStorageManager::Host g_host;
std::unique_ptr<MacPDStorageManager> g_shared;

struct Mount {
  std::string point;  // as the mount table gives it
  std::string type;
  bool read_only = false;
  std::string dev;  // "major:minor"
};

// Mount-table fields escape blanks and backslashes as \ooo.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Three more characters must follow the backslash, and a first digit of at most 3 keeps the
    // value within one byte. The sequence \040 gives 0*64 + 4*8 + 0 = 32, a blank; any other
    // backslash is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      out += static_cast<char>(v);
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Compares whole comma-separated items: "ro" is found in "ro,noatime" but not in
// "rw,errors=remount-ro", which a substring search would take for read-only.
bool has_option(const std::string& list, const char* opt) {
  std::stringstream ss(list);
  std::string o;
  while (std::getline(ss, o, ',')) {
    if (o == opt) return true;
  }
  return false;
}

std::vector<Mount> read_mounts() {
  std::vector<Mount> mounts;
  std::ifstream in(join(g_host.root, "/proc/self/mountinfo"));
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::vector<std::string> f;
    std::string w;
    while (ss >> w) f.push_back(w);
    // id parent major:minor root point options [optional...] - type source super-options
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The optional fields vary in number, so the type is located from the dash. In "40 25 8:17 /
    // /mnt/rec rw shared:5 - ext4 /dev/sdb1 rw" the dash is f[7] and the type f[8]. Lines without
    // a dash, or without type and source after it, are dropped.
    if (f.size() < 7 || dash + 2 >= f.size()) continue;
    Mount m;
    m.dev = f[2];
    m.point = unescape(f[4]);
    m.type = f[dash + 1];
    m.read_only = has_option(f[5], "ro") || (dash + 3 < f.size() && has_option(f[dash + 3], "ro"));
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// Where a mount point lies in the (possibly test-built) host.
std::string host_path(const std::string& point) {
  if (g_host.root.empty()) return point;
  // The root mount must map to exactly startup_volume(), because recFilePathFor() and
  // selectMoveTempVolume() recognise the start-up volume by comparing strings.
  return point == "/" ? g_host.root : join(g_host.root, point);
}

std::string startup_volume() { return g_host.root.empty() ? "/" : g_host.root; }

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path that cannot be resolved comes back unchanged, so the comparisons in mount_for() still run
// on its text.
std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Matches whole path components: "/mnt/a" holds itself and "/mnt/a/b" but not "/mnt/ab". The root
// needs its own case, since the general test would look for a second slash after it.
bool under(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

// The mount holding `path`: the longest mount point above it, the latest of equal ones.
bool mount_for(const std::string& path, Mount* out) {
  std::string p = real_path(path);
  size_t best = 0;
  bool found = false;
  for (const auto& m : read_mounts()) {
    std::string at = real_path(host_path(m.point));
    if (!under(p, at)) continue;
    // With "/" and "/mnt/rec" mounted, "/mnt/rec/x" lies under both, and length 8 beats 1. The >=
    // lets a later mount on the same point replace the one it covers.
    if (!found || at.size() >= best) {
      *out = m;
      best = at.size();
      found = true;
    }
  }
  return found;
}

// Local disk file systems, whether or not they can hold recordings.
const std::set<std::string>& local_types() {
  // Wider than isRecordableFileSystem(): a vfat or iso9660 disk is listed by updateVolumes(), yet
  // isRecordableAtPath() refuses it.
  static const std::set<std::string> types = {
      "ext2", "ext3",  "ext4",    "xfs",  "btrfs",  "f2fs", "ntfs",     "ntfs3",   "fuseblk",
      "exfat", "jfs",  "reiserfs", "zfs", "nilfs2", "bcachefs", "vfat", "msdos",   "iso9660",
      "udf",   "hfs",  "hfsplus", "apfs"};
  return types;
}

// Volume types that volumeType() names: local disks and the usual network shares.
bool named_type(const std::string& t) {
  static const std::set<std::string> network = {"nfs", "nfs4", "cifs", "smb3", "smbfs",
                                                "afpfs", "davfs", "fuse.sshfs"};
  return local_types().count(t) || network.count(t);
}

std::string read_word(const std::string& path) {
  std::ifstream in(path);
  std::string w;
  in >> w;
  return w;
}

// The sysfs directory of a mount's block device, or "".
std::string sys_block_dir(const Mount& m) {
  // The entry is a symbolic link named after the device number, such as 8:17. It is resolved
  // because is_removable() and on_slow_usb() go on to the parent directories.
  std::string link = join(g_host.root, "/sys/dev/block/" + m.dev);
  if (!is_dir(link)) return "";
  return real_path(link);
}

bool is_removable(const Mount& m) {
  std::string dir = sys_block_dir(m);
  if (dir.empty()) return false;
  std::string v = read_word(join(dir, "removable"));
  if (v.empty()) v = read_word(join(dir, "../removable"));  // a partition: ask its disk
  return v == "1";
}

// True when the volume holding `path` hangs below a USB device running at low (1.5 Mbit/s)
// or full (12 Mbit/s) speed; false when that cannot be found out.
bool on_slow_usb(const std::string& path) {
  Mount m;
  if (!mount_for(path, &m)) return false;
  std::string dir = sys_block_dir(m);
  std::string sys_root = real_path(join(g_host.root, "/sys"));
  // Climbs from the block device towards /sys, and the first directory with a speed file decides,
  // so the nearest USB device counts before a hub above it. A speed of "480" gives false at once.
  while (!dir.empty() && dir != "/" && under(dir, sys_root) && dir != sys_root) {
    std::string speed = read_word(join(dir, "speed"));
    if (!speed.empty()) return speed == "1.5" || speed == "12";
    dir = dir.substr(0, dir.rfind('/'));
  }
  return false;
}

bool probe_space(const std::string& path, uint64_t* total, uint64_t* free) {
  if (g_host.space) return g_host.space(path, total, free);
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return false;
  // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero. f_bavail,
  // unlike f_bfree, leaves out the blocks reserved for the superuser.
  uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  *total = static_cast<uint64_t>(st.f_blocks) * unit;
  *free = static_cast<uint64_t>(st.f_bavail) * unit;
  return true;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string dir_or_make(const std::string& dir) {
  quarn::paths::make_dirs(dir, 0755);
  return dir;
}

}  // namespace

void MacPDStorageManager::initialize() {
  Dictionary defaults;
  for (const char* key : {kRecVolumePath, kMoveTempVolumePath}) {
    Value current = UDObject(key);
    defaults[key] = current.is_null() ? Value(startup_volume()) : current;
  }
  quarn::UserDefaults::standard().register_defaults(defaults);
}

MacPDStorageManager& MacPDStorageManager::sharedInstance() {
  if (!g_shared) {
    g_shared.reset(new MacPDStorageManager());
    // Runs once, at creation: volumes mounted later appear only after a further updateVolumes().
    // No lock guards the creation, so first calls must not overlap.
    g_shared->updateVolumes();
  }
  return *g_shared;
}

void MacPDStorageManager::setHost(Host host) { g_host = std::move(host); }

void MacPDStorageManager::resetForTests() {
  g_shared.reset();
  g_host = Host{};
}

uint32_t MacPDStorageManager::volumeIdForPath(const std::string& path) {
  // FNV-1a over the path's UTF-8 bytes: cheap, and the same in every run and process.
  uint32_t h = 2166136261u;
  // The bytes must be unsigned, since a sign-extended byte above 127 would flip the upper bits and
  // change the id. "/" gives 705468254, and an empty path gives the start value 2166136261.
  for (unsigned char c : path) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

bool MacPDStorageManager::isRecordableFileSystem(const std::string& type) {
  // Local, writable on Linux, and able to hold files over 4 GiB (so not FAT, ISO 9660, UDF
  // as the kernel mounts it, HFS+ or APFS); fuseblk is how ntfs-3g and exFAT drivers mount.
  static const std::set<std::string> types = {"ext2",  "ext3",     "ext4", "xfs",    "btrfs",
                                              "f2fs",  "ntfs",     "ntfs3", "fuseblk", "exfat",
                                              "jfs",   "reiserfs", "zfs",  "nilfs2", "bcachefs"};
  return types.count(type) != 0;
}

std::string MacPDStorageManager::appDirectoryName() {
  std::string name = quarn::Bundle::main().info_string("CFBundleExecutable");
  return name.empty() ? "Quarn Server" : name;
}

std::string MacPDStorageManager::appSupportDirectoryAnyUser() {
  return dir_or_make(quarn::paths::machine_data_dir());
}

std::string MacPDStorageManager::appSupportDirectoryCurrentUser() {
  return dir_or_make(quarn::paths::data_dir());
}

// Creates the support directory as a side effect, but not the application's directory inside it.
std::string MacPDStorageManager::dataDirectoryAnyUser() {
  return join(appSupportDirectoryAnyUser(), appDirectoryName());
}

std::string MacPDStorageManager::dataDirectoryCurrentUser() {
  return join(appSupportDirectoryCurrentUser(), appDirectoryName());
}

std::string MacPDStorageManager::libraryDataDirectoryAnyUser() {
  return join(dataDirectoryAnyUser(), UDConstString("LIBRARY_DATA_FOLDER").value_or(""));
}

std::string MacPDStorageManager::libraryDataDirectoryCurrentUser() {
  return join(dataDirectoryCurrentUser(), UDConstString("LIBRARY_DATA_FOLDER").value_or(""));
}

std::string MacPDStorageManager::fbkDataDirectoryAnyUser() {
  return join(dataDirectoryAnyUser(), "fbk");
}

std::string MacPDStorageManager::fbkDataDirectoryCurrentUser() {
  return join(dataDirectoryCurrentUser(), "fbk");
}

// Recording folder of a volume: <root>/<application directory>/Rec. On the start-up volume
// the root is the machine-wide application data directory when it already holds the
// application's directory, else the user's own one. Another volume uses its own
// "Library/Application Support" in the same way when it has one, else its top directory.
std::string MacPDStorageManager::recFilePathFor(const std::string& volume) {
  std::string app = appDirectoryName();
  std::string base;
  bool startup = volume == startup_volume();
  std::string support = startup ? quarn::paths::machine_data_dir()
                                : join(volume, "Library/Application Support/");
  // The start-up volume comes here even when its machine-wide directory is missing; the inner test
  // then fails and the user's own directory is taken. The answer depends on what exists at the
  // time of the call.
  if (startup || is_dir(support)) {
    if (is_dir(join(support, app))) {
      base = support;
    } else {
      base = startup ? quarn::paths::data_dir() : quarn::paths::machine_data_dir();
    }
  } else {
    base = volume;
  }
  SMLog("base = %@", base.c_str());
  return join(join(base, app), "Rec");
}

bool MacPDStorageManager::createRecFolder(const std::string& volume) {
  std::string rec = recFilePathFor(volume);
  // recFilePathFor ends in "<app>/Rec": create those two below the root it chose.
  std::string app_rec = join(appDirectoryName(), "Rec");
  // For "/mnt/rec/Quarn Server/Rec" this cuts off the last 16 characters and leaves "/mnt/rec/",
  // whose trailing slash goes next. A bare "/" is kept.
  std::string root = rec.substr(0, rec.size() - app_rec.size());
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  if (!is_dir(root)) quarn::paths::make_dirs(root, 0775);
  return createDirectoriesWithAttributes(root, app_rec, 0775);
}

bool MacPDStorageManager::createDirectoriesWithAttributes(const std::string& root,
                                                          const std::string& dirs,
                                                          unsigned mode) {
  if (!is_dir(root)) return false;
  std::string path = root;
  std::stringstream ss(dirs);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty() || part == ".") continue;
    // Parts made before the ".." stay on disk: "a/../b" creates "a" and then fails.
    if (part == "..") return false;
    path = join(path, part);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (::mkdir(path.c_str(), mode) != 0) return false;
      ::chmod(path.c_str(), mode);  // the umask must not narrow the folder's mode
    } else if (!S_ISDIR(st.st_mode)) {
      return false;
    }
  }
  return true;
}

std::string MacPDStorageManager::volumeType(const std::string& path) {
  struct stat st;
  Mount m;
  // The existence test is needed because mount_for() can match a missing path by its text.
  if (::stat(path.c_str(), &st) != 0 || !mount_for(path, &m)) return "";
  return named_type(m.type) ? m.type : "";
}

bool MacPDStorageManager::isAccessibleAtPath(const std::string& path) {
  return ::access(path.c_str(), R_OK | W_OK) == 0;
}

bool MacPDStorageManager::isRecordableAtPath(const std::string& path) {
  Mount m;
  if (!mount_for(path, &m)) return false;
  return isRecordableFileSystem(m.type) && !m.read_only && !is_removable(m);
}

bool MacPDStorageManager::isRecordableCapacityAtPath(const std::string& path) {
  uint64_t total = 0, free = 0;
  // The bound is exclusive: 1073741823 free bytes are refused and 1073741824, exactly 1 GiB, are
  // enough. A failed query counts as no room.
  return storageSpaceWithPath(path, &total, &free) == kOk && free > kMinimumFreeBytes;
}

uint8_t MacPDStorageManager::storageSpaceWithPath(const std::string& path, uint64_t* total,
                                                  uint64_t* free) {
  if (!is_dir(path)) return kNotDirectory;
  uint64_t t = 0, f = 0;
  if (!probe_space(path, &t, &f)) return kNoAttributes;
  // Either pointer may be null, and neither is written unless the result is kOk.
  if (total) *total = t;
  if (free) *free = f;
  return kOk;
}

std::string MacPDStorageManager::moveTempVolume() {
  auto v = UDString(kMoveTempVolumePath);
  return v && !v->empty() ? *v : startup_volume();
}

int MacPDStorageManager::updateVolumes() {
  clearVolumes();
  std::vector<Mount> mounts = read_mounts();
  for (size_t i = 0; i < mounts.size(); ++i) {
    const Mount& m = mounts[i];
    bool listed = m.point == "/" || under(m.point, "/media") || under(m.point, "/run/media") ||
                  under(m.point, "/mnt");
    if (!listed || m.point == "/media" || m.point == "/run/media" || m.point == "/mnt") continue;
    // The start-up volume is always listed; others only when they are local disks.
    if (m.point != "/" && !local_types().count(m.type)) continue;
    bool hidden = false;  // mounted over later in the table
    // When entries share a mount point, the later one covers the earlier, so just the last is
    // listed and a path does not appear twice.
    for (size_t j = i + 1; j < mounts.size(); ++j) hidden |= mounts[j].point == m.point;
    if (hidden) continue;
    std::string path = host_path(m.point);
    if (!is_dir(path)) continue;
    std::string name = m.point == "/" ? "System" : m.point.substr(m.point.rfind('/') + 1);
    std::string rec = recFilePathFor(path);
    if (name.empty() || rec.empty()) continue;
    _storages.push_back(Dictionary{{"VolumeId", Value(volumeIdForPath(path))},
                                   {"DisplayName", name},
                                   {"VolumePath", path},
                                   {"RecordPath", rec}});
    // Icons run parallel to _storages by index, as selectVolumeWithPath() expects, so both must
    // grow and be cleared together.
    _storageIcons.push_back(quarn::Data{});
  }
  return volumesCount();
}

void MacPDStorageManager::clearVolumes() {
  _storages.clear();
  _storageIcons.clear();
}

uint8_t MacPDStorageManager::volumeWithVolumeId(uint32_t volume_id, Dictionary* volume) const {
  for (const auto& v : _storages) {
    // The first match wins. A null `volume` makes this a plain existence test, and when nothing
    // matches the output stays as it was.
    if (static_cast<uint32_t>(v.at("VolumeId").to_integer()) == volume_id) {
      if (volume) *volume = v;
      return kOk;
    }
  }
  return kNoSuchVolume;
}

uint32_t MacPDStorageManager::selectedVolumeId() const {
  std::string selected = UDString(kRecVolumePath).value_or("");
  for (const auto& v : _storages) {
    if (v.at("VolumePath").to_text() == selected) {
      return static_cast<uint32_t>(v.at("VolumeId").to_integer());
    }
  }
  return 0;
}

uint8_t MacPDStorageManager::selectVolumeWithVolumeId(uint32_t volume_id) {
  Dictionary v;
  if (volumeWithVolumeId(volume_id, &v) != kOk) return kNoSuchVolume;
  return selectVolumeWithPath(v["VolumePath"].to_text().value_or(""));
}

uint8_t MacPDStorageManager::selectVolumeWithPath(const std::string& path) {
  // The order of the tests fixes which result is given when several apply: a FAT stick on
  // full-speed USB answers kSlowUsb, not kNotRecordable.
  if (!is_dir(path)) return kNotDirectory;
  if (on_slow_usb(path)) return kSlowUsb;
  if (!isRecordableAtPath(path)) return kNotRecordable;
  // The path as a whole, ignoring case; the last match wins.
  const Dictionary* match = nullptr;
  size_t index = 0;
  for (size_t i = 0; i < _storages.size(); ++i) {
    if (ascii_lower(_storages[i].at("VolumePath").to_text().value_or("")) == ascii_lower(path)) {
      match = &_storages[i];
      index = i;
    }
  }
  if (!match) return kNoSuchVolume;
  if (!isRecordableCapacityAtPath(path)) return kLowSpace;
  // The folder has to exist before the access test, which fails on a missing path and so also
  // catches a creation that did not work.
  createRecFolder(path);
  if (!isAccessibleAtPath(match->at("RecordPath").to_text().value_or(""))) return kNotAccessible;
  // The settings change only after the last test, so a refused volume leaves the earlier choice in
  // place.
  UDSetString(path, kRecVolumePath);
  UDSetObject(match->at("DisplayName"), kRecVolumeDisplayName);
  UDSetObject(_storageIcons[index], kRecVolumeIcon);
  UDSynchronize();
  return kOk;
}

uint8_t MacPDStorageManager::selectMoveTempVolume(const std::string& path) {
  if (!is_dir(path)) return kNotDirectory;
  if (on_slow_usb(path)) return kSlowUsb;
  if (!isRecordableAtPath(path)) return kNotRecordable;
  // Unlike selectVolumeWithPath(), this needs no entry in the list and tests no free space. The
  // recording folder must already exist, as nothing here creates it.
  if (!isAccessibleAtPath(recFilePathFor(path))) return kNotAccessible;
  std::string name = path == startup_volume() ? "System" : path.substr(path.rfind('/') + 1);
  UDSetString(path, kMoveTempVolumePath);
  UDSetString(name, kMoveTempVolumeDisplayName);
  UDSetObject(quarn::Data{}, kMoveTempVolumeIcon);
  return kOk;
}
