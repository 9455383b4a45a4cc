// The file and directory functions of the Win32 emulation layer.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "disc-writer/base/win32/win32.h"

namespace {

// A handle of CreateFileA.
constexpr int32_t kFileKind = 1;
struct FileHandle {
  int32_t kind;
  FILE* stream;
};

// A handle of FindFirstFile.
struct FindHandle {
  std::string path;
  DIR* dir;
};

bool is_file_handle(HANDLE handle) {
  return handle && handle != INVALID_HANDLE_VALUE && static_cast<FileHandle*>(handle)->kind == kFileKind;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool opens_for_reading(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

bool AW_IsExistFile(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}
bool AW_IsExistFileA(const char* path) { return AW_IsExistFile(path); }

bool AW_IsExistDirectory(const char* path) {
  struct stat st {};
  return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
bool AW_IsExistDirectoryA(const char* path) { return AW_IsExistDirectory(path); }

int AW_PrepareDirectory(const char* path) {
  if (!path) return -1;
  if (AW_IsExistDirectory(path)) return 0;
  return ::mkdir(path, 0755);
}

int AW_PrepareFileDirectory(const char* filePath) {
  if (!filePath) return -1;
  return AW_PrepareDirectory(parent_of(filePath).c_str());
}

bool AW_IsExistFileDirectory(const char* filePath) { return AW_PrepareFileDirectory(filePath) != 0; }

int AW_DeleteFile(const char* path) {
  struct stat st {};
  if (!path || ::stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return ::unlink(path);
}

std::string AW_UuidString(void*) {
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

const char* PathFindFileNameA(const char* path) {
  if (!path) return nullptr;
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

BOOL SHCreateDirectoryExA(HWND, const char* path, void*) { return path && ::mkdir(path, 0755) == 0; }

BOOL CopyFile(const char* source, const char* destination, BOOL failIfExists) {
  return CopyFileExA(source, destination, nullptr, nullptr, nullptr, failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

BOOL CopyFileExA(const char* source, const char* destination, void*, void*, BOOL*, DWORD flags) {
  if (!source || !destination) return 0;
  FILE* in = std::fopen(source, "rb");
  if (!in) return 0;
  if ((flags & COPY_FILE_FAIL_IF_EXISTS) && opens_for_reading(destination)) {
    std::fclose(in);
    return 0;
  }
  FILE* out = std::fopen(destination, "wb");
  if (!out) {
    std::fclose(in);
    return 0;
  }
  bool ok = true;
  char block[65536];
  for (;;) {
    const size_t n = std::fread(block, 1, sizeof block, in);
    if (n && std::fwrite(block, 1, n, out) != n) {
      ok = false;
      break;
    }
    if (n < sizeof block) {
      ok = !std::ferror(in);
      break;
    }
  }
  if (std::fclose(out) != 0) ok = false;
  std::fclose(in);
  return ok;
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  if (!path) return INVALID_HANDLE_VALUE;
  if ((access & GENERIC_WRITE) && disposition == CREATE_NEW && opens_for_reading(path)) return INVALID_HANDLE_VALUE;
  FILE* stream = nullptr;
  if (access == GENERIC_READ) {
    stream = std::fopen(path, "rb");
  } else if (access == (GENERIC_READ | GENERIC_WRITE)) {
    if (disposition != TRUNCATE_EXISTING) stream = std::fopen(path, "r+b");
    if (!stream) stream = std::fopen(path, "w+b");
  } else if (access == GENERIC_WRITE) {
    stream = std::fopen(path, "wb");
  }
  if (!stream) return INVALID_HANDLE_VALUE;
  FileHandle* handle = new (std::nothrow) FileHandle{kFileKind, stream};
  if (!handle) {
    std::fclose(stream);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

BOOL CloseHandle(HANDLE handle) {
  if (!is_file_handle(handle)) return 0;
  FileHandle* file = static_cast<FileHandle*>(handle);
  const bool ok = std::fclose(file->stream) == 0;
  delete file;
  return ok;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  if (!size || !is_file_handle(file)) return 0;
  FILE* stream = static_cast<FileHandle*>(file)->stream;
  const off_t here = ftello(stream);
  fseeko(stream, 0, SEEK_END);
  size->QuadPart = ftello(stream);
  fseeko(stream, here, SEEK_SET);
  return 1;
}

BOOL DeleteFileA(const char* path) { return path && ::unlink(path) == 0; }

BOOL DeleteFileW(const wchar_t* path) {
  if (!path) return 0;
  return DeleteFileA(static_cast<const char*>(CW2A(path)));
}

BOOL MoveFileExA(const char* oldPath, const char* newPath, DWORD) {
  return oldPath && newPath && std::rename(oldPath, newPath) == 0;
}

namespace {
bool disk_space(const char* path, uint64_t& toCaller, uint64_t& total, uint64_t& free) {
  struct statvfs fs {};
  if (!path || ::statvfs(path, &fs) != 0) return false;
  toCaller = uint64_t(fs.f_frsize) * fs.f_bavail;
  total = uint64_t(fs.f_frsize) * fs.f_blocks;
  free = uint64_t(fs.f_frsize) * fs.f_bfree;
  return true;
}
}  // namespace

BOOL GetDiskFreeSpaceExA(const char* path, int64_t* freeToCaller, int64_t* total, int64_t* free) {
  uint64_t a, b, c;
  if (!disk_space(path, a, b, c)) return 0;
  if (freeToCaller) *freeToCaller = static_cast<int64_t>(a);
  if (total) *total = static_cast<int64_t>(b);
  if (free) *free = static_cast<int64_t>(c);
  return 1;
}

BOOL GetDiskFreeSpaceExA(const char* path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* free) {
  uint64_t a, b, c;
  if (!disk_space(path, a, b, c)) return 0;
  if (freeToCaller) freeToCaller->QuadPart = a;
  if (total) total->QuadPart = b;
  if (free) free->QuadPart = c;
  return 1;
}

HANDLE FindFirstFile(const char* directory, WIN32_FIND_DATAA* data) {
  if (!directory) return INVALID_HANDLE_VALUE;
  DIR* dir = ::opendir(directory);
  if (!dir) return INVALID_HANDLE_VALUE;
  FindHandle* find = new (std::nothrow) FindHandle{directory, dir};
  if (!find) {
    ::closedir(dir);
    return INVALID_HANDLE_VALUE;
  }
  if (!FindNextFile(find, data)) {
    FindClose(find);
    return INVALID_HANDLE_VALUE;
  }
  return find;
}

BOOL FindNextFile(HANDLE handle, WIN32_FIND_DATAA* data) {
  if (!handle || handle == INVALID_HANDLE_VALUE || !data) return 0;
  FindHandle* find = static_cast<FindHandle*>(handle);
  dirent* entry = ::readdir(find->dir);
  if (!entry) return 0;
  std::memset(data, 0, sizeof *data);
  const size_t n = std::min(std::strlen(entry->d_name), sizeof data->cFileName - 1);
  std::memcpy(data->cFileName, entry->d_name, n);
  struct stat st {};
  if (::stat((find->path + "/" + entry->d_name).c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (S_ISDIR(st.st_mode)) data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  return 1;
}

BOOL FindClose(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return 0;
  FindHandle* find = static_cast<FindHandle*>(handle);
  ::closedir(find->dir);
  delete find;
  return 1;
}

errno_t fopen_s(FILE** stream, const char* path, const char* mode) {
  if (!stream) return EINVAL;
  *stream = path && mode ? std::fopen(path, mode) : nullptr;
  return *stream ? 0 : (errno ? errno : EINVAL);
}

errno_t _tfopen_s(FILE** stream, const char* path, const char* mode) { return fopen_s(stream, path, mode); }
