#include "disc-writer/base/odfs/dir_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The names of a folder (without the path exceptions), sorted; false when it cannot be
// listed. The folder is opened without following a link.
bool list_folder(const std::string& path, std::vector<std::string>& names) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (dirent* entry = ::readdir(dir))
    if (!path_exception(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcoll(a.c_str(), b.c_str()) < 0; });
  return true;
}

int report(int result) {
  if (result != 0) std::printf(" Fail:%d\n", errno);
  return result;
}

}  // namespace

bool path_exception(std::string const& name) {
  return name == "." || name == ".." || name == "./" || name == "../";
}

void DirScan::operator()(std::string const& path, IFileOperation* file, IDirOperation* dir) {
  std::vector<std::string> names;
  if (!list_folder(path, names)) return;
  for (const std::string& name : names) {
    const std::string full = path + "/" + name;
    struct stat status {};
    if (::lstat(full.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode))
      (*this)(full, file, dir);
    else if (file)
      (*file)(full.c_str());
  }
  if (dir) (*dir)(path.c_str());
}

int FileRm::operator()(char const* path) { return report(::unlink(path)); }

int DirRm::operator()(char const* path) { return report(::rmdir(path)); }

namespace FileOperation {

void RemoveDir(std::string const& path) {
  FileRm file;
  DirRm dir;
  DirScan()(path, &file, &dir);
}

bool IsDirectory(INode const& node) { return S_ISDIR(node.status.st_mode); }

bool FindFirst(std::string const& path, INode& node) {
  if (path_exception(path)) return false;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    node.status = status;
    node.path = path;
    return true;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string rest = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> names;
  if (!list_folder(folder, names)) return false;
  for (const std::string& name : names) {
    struct stat sub {};
    if (::lstat((folder + name).c_str(), &sub) != 0 || !S_ISDIR(sub.st_mode)) continue;
    if (FindFirst(folder + name + "/" + rest, node)) return true;
  }
  return false;
}

namespace {

// current's folder listing and the index of current's name in it; false when it has none.
bool locate(INode const& current, std::string& folder, std::vector<std::string>& names, size_t& index) {
  const size_t slash = current.path.rfind('/');
  folder = slash == std::string::npos ? "." : current.path.substr(0, slash);
  const std::string name = slash == std::string::npos ? current.path : current.path.substr(slash + 1);
  if (!list_folder(folder.empty() ? "/" : folder, names)) return false;
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return false;
  index = static_cast<size_t>(it - names.begin());
  return true;
}

bool take(const std::string& path, INode& node) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  node.status = status;
  node.path = path;
  return true;
}

}  // namespace

bool FindNext(INode const& current, INode& node) {
  std::string folder;
  std::vector<std::string> names;
  size_t index = 0;
  if (!locate(current, folder, names, index)) return false;
  for (size_t i = index + 1; i < names.size(); ++i)
    if (take(folder + "/" + names[i], node)) return true;
  return false;
}

bool FindPrev(INode const& current, INode& node) {
  std::string folder;
  std::vector<std::string> names;
  size_t index = 0;
  if (!locate(current, folder, names, index) || index == 0) return false;
  return take(folder + "/" + names[index - 1], node);
}

}  // namespace FileOperation
