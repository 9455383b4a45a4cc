/*
 * Turns mountinfo text into entries, picks those that lie on one disk and unmounts them. The disk
 * test and the unmount call are passed in as functions, so the parsing, selection and ordering
 * work without touching the system; same_disk_as() and system_unmount() are the versions that do.
 */
#include "platform/scsi/mountinfo.h"

#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace quarn::scsi {

namespace {

// mountinfo escapes blank, tab, newline and backslash as \ooo.
std::string unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // "My\040Disc" becomes "My Disc". A backslash without three octal digits after it is kept as
    // it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        // Skips the digits, so a decoded backslash is not taken as the start of another escape.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// An unreadable file gives an empty string, which equals no major:minor pair in same_disk_as().
std::string read_first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
  // id parent major:minor root mount-point options [optional fields...] - fstype source super
  std::vector<MountEntry> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 7) continue;
    // Six fixed fields come first, so index 6 is the earliest place for the separator; optional
    // fields push it further back.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash >= f.size()) continue;  // no separator: not a mountinfo line
    const std::string& dev = f[2];
    const size_t colon = dev.find(':');
    // Both sides of the colon must be present and numeric, as in "11:0", because std::stoul throws
    // on text without digits.
    if (colon == std::string::npos || colon == 0 || colon + 1 == dev.size() ||
        dev.find_first_not_of("0123456789:") != std::string::npos)
      continue;
    MountEntry e;
    e.major = static_cast<unsigned>(std::stoul(dev.substr(0, colon)));
    e.minor = static_cast<unsigned>(std::stoul(dev.substr(colon + 1)));
    e.mount_point = unescape(f[4]);
    if (dash + 2 < f.size()) e.source = unescape(f[dash + 2]);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> mounts_of_disk(const std::vector<MountEntry>& entries, const SameDisk& same_disk) {
  std::vector<std::string> out;
  for (const MountEntry& e : entries)
    if (same_disk(e.major, e.minor)) out.push_back(e.mount_point);
  return out;
}

SameDisk same_disk_as(unsigned disk_major, unsigned disk_minor) {
  return [disk_major, disk_minor](unsigned major, unsigned minor) {
    if (major == disk_major && minor == disk_minor) return true;
    // A partition's sysfs folder has a "partition" file and lies inside its disk's folder.
    const std::string dir = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    struct stat st {};
    if (stat((dir + "/partition").c_str(), &st) != 0) return false;
    // The /sys/dev/block entry is a link, so ".." leads to the parent of its target: for partition
    // 8:1 this reads the disk's dev file, "8:0".
    return read_first_line(dir + "/../dev") == std::to_string(disk_major) + ":" + std::to_string(disk_minor);
  };
}

UnmountOutcome unmount_all(const std::vector<std::string>& mount_points, const Unmounter& unmounter) {
  // Reverse order releases a mount nested inside another before the one that holds it. A refusal
  // leaves the earlier mount points untouched, and an empty list gives status 0.
  for (auto it = mount_points.rbegin(); it != mount_points.rend(); ++it) {
    const int err = unmounter(*it);
    if (err == EBUSY || err == EPERM) return {err, *it};
  }
  return {};
}

int system_unmount(const std::string& mount_point) {
  // Flags of 0 ask for a plain unmount, so a volume in use fails with EBUSY, which unmount_all()
  // stops on.
  return umount2(mount_point.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace quarn::scsi
