/*
 * Finds mounted volumes, decides whether one can receive recordings, and reports changes of the
 * mount table. The table is parsed from text, and the volume checks go through a set of functions
 * passed in, so both work on supplied data as well as on the running system. A refusal carries
 * text keys that are turned into localized text separately.
 */
#include "tv-app/ui/settings/volume_list.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/run_loop.h"
#include "tv-app/model/volume_queries.h"
#include "tv-app/shell/alerts.h"
#include "tv-app/shell/system_utility.h"

namespace mirsk {

namespace {

// The table writes space, tab, newline and backslash in a field as three octal digits.
std::string unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash. "\040" is octal for 32 and becomes a space; a
    // backslash without three octal digits is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(char(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool isDirectoryAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> mountedLocalVolumePathsIn(const std::string& mountinfo) {
  std::vector<std::string> paths;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // id parent major:minor root mount-point options [optional fields] - type source options
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // Fields 0 to 5 are fixed and the optional ones vary in number, so the search for the
    // separator starts at 6. In "36 35 8:1 / /mnt/a rw shared:1 - ext4 /dev/sda1 rw" it stops at
    // 7, making field 8 the type and field 9 the source.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 2 >= f.size()) continue;
    const std::string& root = f[3];
    const std::string& type = f[dash + 1];
    const std::string source = unescape(f[dash + 2]);
    // A whole file system on a block device; not a bind mount of one of its folders.
    if (root != "/" || source.rfind("/dev/", 0) != 0 || type.rfind("fuse", 0) == 0) continue;
    const std::string point = unescape(f[4]);
    // Several mounts on one point give a single entry, at the position of the first.
    bool seen = false;
    for (const std::string& p : paths) seen = seen || p == point;
    if (!seen) paths.push_back(point);
  }
  return paths;
}

std::vector<std::string> mountedLocalVolumePaths() {
  // If the table cannot be opened the text stays empty, and so does the list.
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return mountedLocalVolumePathsIn(text.str());
}

std::string lastPathComponent(const std::string& path) {
  if (path.empty()) return "";
  // Trailing slashes are skipped: for "/media/disk/" the end is 10 and the slash before it 6,
  // giving "disk". A path of slashes alone gives "/".
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const size_t slash = path.rfind('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

const VolumeQueries& productVolumeQueries() {
  static const VolumeQueries queries{
      isDirectoryAt, IsLowSpeedUSB, isRecordableAtPath, recFilePathFor, isAccessibleAtPath, getDiskFreeMegabytesAt};
  return queries;
}

// The first failing check decides the message. The directory test comes before the queries on the
// volume, and the folder must be found before its access is tested.
std::optional<VolumeRefusal> checkRecordingVolume(const std::string& path, bool recordingsRunning,
                                                  const VolumeQueries& q) {
  if (recordingsRunning)
    return VolumeRefusal{"ERR_UNABLE_TO_CHANGE_RECORDING_DIRECTORY_WHILE_RECORDING",
                         "ERR_UNABLE_TO_CHANGE_RECORDING_DIRECTORY_WHILE_RECORDING_INFO"};
  if (path.empty() || !q.isDirectory(path)) return VolumeRefusal{"ERR_REC_FOLDER_NOT_FOUND", ""};
  if (q.isLowSpeedUSB(path)) return VolumeRefusal{"ERR_REC_DIRECTORY_LOW_SPEED", "ERR_REC_DIRECTORY_LOW_SPEED_INFO"};
  if (!q.isRecordable(path)) return VolumeRefusal{"ERR_REC_DIRECTORY_SELECTION", "ERR_REC_DIRECTORY_FORMAT_INFO"};
  const std::optional<std::string> folder = q.recFolderFor(path);
  if (!folder || !q.isAccessible(*folder))
    return VolumeRefusal{"ERR_REC_DIRECTORY_SELECTION", "ERR_REC_DIRECTORY_PERMISSION_INFO"};
  // 1023 MB free is refused and 1024 accepted. The final true asks for the number in the
  // informative text to be filled in.
  if (q.diskFreeMegabytes(path) <= 1023) return VolumeRefusal{"ERR_REC_DIRECTORY_FULL", "ERR_REC_DIRECTORY_FULL_INFO", true};
  return std::nullopt;
}

std::string refusalInformativeText(const VolumeRefusal& r) {
  std::string text = r.informative.empty() ? std::string() : localizedString(r.informative);
  if (!r.formatOne) return text;
  // The text's one integer conversion ("%d", "%ld", "%u", "%lu" or "%@") becomes 1.
  for (const char* conversion : {"%ld", "%lu", "%d", "%u", "%@"}) {
    const size_t at = text.find(conversion);
    // Only the first conversion found is replaced; a text without one is returned unchanged below.
    if (at != std::string::npos) return text.replace(at, std::string(conversion).size(), "1");
  }
  return text;
}

MountWatch::MountWatch(std::function<void()> changed, const std::string& mountinfo) {
  // The descriptor stays open for the life of the watch, since the run loop polls it.
  fd_ = ::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  // The table's file reports a change as EPOLLPRI (with EPOLLERR) once per change.
  if (!quarn::RunLoop::main().add_fd(fd_, EPOLLPRI, [changed](uint32_t) {
        if (changed) changed();
      })) {
    ::close(fd_);
    // With -1 the destructor neither unregisters nor closes anything.
    fd_ = -1;
  }
}

MountWatch::~MountWatch() {
  if (fd_ < 0) return;
  // Unregistering comes before closing, otherwise the run loop would still hold a number the
  // system may give to another file.
  quarn::RunLoop::main().remove_fd(fd_);
  ::close(fd_);
}

}  // namespace mirsk
