/*
 * Works on local nodes through POSIX calls and stdio, and serves file data to a disc image from a
 * local file or an attached source. Wide paths go through LFA_LocalPath first, so an unusable path
 * ends in an error code instead of a system call. CLocalFileAccess wraps an open file,
 * CLocalDirAccess a directory snapshot, and both report status through CopyAttributes. The two
 * readers sit on top: OnStarted prepares the file or the source, Read calls follow, and OnFinished
 * ends the run. Their methods take the reader's lock, so a source cannot be exchanged in the
 * middle of a call.
 */
#include "disc-writer/udf/local_file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/dir_scan.h"
#include "disc-writer/udf/virtual_tree.h"
#include "platform/text/utf8.h"

std::string LFA_ToUTF8(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    // wchar_t may be signed. Going through uint32_t turns a negative value into a large one, which
    // the range test below replaces like a surrogate such as 0xD800.
    char32_t c = static_cast<char32_t>(static_cast<uint32_t>(w));
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = quarn::text::kReplacementCharacter;
    quarn::text::append_utf8(out, c);
  }
  return out;
}

std::wstring LFA_FromUTF8(const std::string& text) {
  std::wstring out;
  // The loop has no step of its own; next_utf8 moves at forward past the bytes it has used.
  for (size_t at = 0; at < text.size();) out.push_back(static_cast<wchar_t>(quarn::text::next_utf8(text, at)));
  return out;
}

// The size must stay below PATH_MAX because that limit counts the terminating zero: with 4096, a
// path of 4095 bytes passes and one of 4096 is refused. Running out of memory in the conversion
// also gives false.
bool LFA_LocalPath(const std::wstring& path, std::string& out) {
  try {
    out = LFA_ToUTF8(path);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return !out.empty() && out.size() < PATH_MAX;
}

namespace {

// The UTF-8 path, or false with the refusal logged.
bool local_path(const wchar_t* path, std::string& out, const char* where) {
  if (path && LFA_LocalPath(path, out)) return true;
  CDebugLog::DebugLog(1, "Invalid Arg in %s(): the path is empty or longer than PATH_MAX!!", where);
  return false;
}

}  // namespace

ODFS_ERROR LFA_GetAvailableSpaceForPath(const wchar_t* path, unsigned long long* bytes) {
  if (!bytes) return ODFS_SUCCESS;
  std::string p;
  if (!local_path(path, p, "LFA_GetAvailableSpaceForPath")) return ODFS_E_INVALID_ARG;
  IFileAttribute* attribute = FileAttribute::Create();
  if (!attribute) return ODFS_E_FAIL;
  *bytes = attribute->GetDiscFreeSpace(p.c_str());
  FileAttribute::Delete(&attribute);
  return ODFS_SUCCESS;
}

ODFS_ERROR LFA_CreateNewFile(const wchar_t* path) {
  std::string p;
  if (!local_path(path, p, "LFA_CreateNewFile")) return ODFS_E_INVALID_ARG;
  // O_EXCL makes the test for an existing node and the creation one step, so two creators cannot
  // both succeed. The umask still takes bits away from 0666.
  const int fd = open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // errno is read before the log call, which could change it.
    if (errno == EEXIST) {
      CDebugLog::DebugLog(1, "File Already Exists in LFA_CreateNewFile(%s)!!", p.c_str());
      return ODFS_E_FILE_EXISTS;
    }
    CDebugLog::DebugLog(1, "File Creation Error in LFA_CreateNewFile(%s)!!", p.c_str());
    return ODFS_E_FAIL;
  }
  close(fd);
  return ODFS_SUCCESS;
}

ODFS_ERROR LFA_CreateNewDir(const wchar_t* path) {
  std::string p;
  if (!local_path(path, p, "LFA_CreateNewDir")) return ODFS_E_INVALID_ARG;
  // mkdir makes one level, so the parent must exist. A directory that is there already ends in
  // ODFS_E_FAIL, without the separate code of LFA_CreateNewFile.
  if (mkdir(p.c_str(), 0777) != 0) {
    CDebugLog::DebugLog(1, "Dir Creation Error in LFA_CreateNewDir(%s)!!", p.c_str());
    return ODFS_E_FAIL;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR LFA_Rename(const wchar_t* oldPath, const wchar_t* newPath) {
  std::string from, to;
  if (!local_path(oldPath, from, "LFA_Rename") || !local_path(newPath, to, "LFA_Rename")) return ODFS_E_INVALID_ARG;
  // POSIX rename replaces an existing file at the new path, and it fails between two file systems.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    CDebugLog::DebugLog(1, "Rename Error in LFA_Rename(%s, %s)!!", from.c_str(), to.c_str());
    return ODFS_E_FAIL;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR LFA_RemoveFile(const wchar_t* path) {
  std::string p;
  if (!local_path(path, p, "LFA_RemoveFile")) return ODFS_E_INVALID_ARG;
  if (unlink(p.c_str()) != 0) {
    CDebugLog::DebugLog(1, "Remove Error in LFA_RemoveFile(%s)!!", p.c_str());
    return ODFS_E_FAIL;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR LFA_RemoveDir(const wchar_t* path) {
  std::string p;
  if (!local_path(path, p, "LFA_RemoveDir")) return ODFS_E_INVALID_ARG;
  FileOperation::RemoveDir(p);
  return ODFS_SUCCESS;
}

// tm_gmtoff counts seconds east of UTC, with summer time if it is in force now: 3600 for UTC+1.
long timestamp_get_utcdiff() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

// A null or unconvertible time leaves the whole stamp zeroed, its type included.
void FileTimeToODFSTimeStamp(ODFS_FILESYSTEM_TIMESTAMP& out, const time_t* time) {
  std::memset(&out, 0, sizeof out);
  struct tm local {};
  if (!time || !localtime_r(time, &local)) return;
  // Type 1 (local time) with the offset in minutes of this very conversion, summer time included.
  const int minutes = static_cast<int>(local.tm_gmtoff / 60);
  // The type sits in the top four bits and the offset below it as a 12-bit two's complement
  // number: +120 minutes gives 0x1078, -300 minutes gives 0x1ED4.
  out.wTypeAndTimezone = static_cast<uint16_t>(0x1000 | (static_cast<unsigned>(minutes) & 0x0FFF));
  out.sYear = static_cast<int16_t>(local.tm_year + 1900);
  out.byMonth = static_cast<uint8_t>(local.tm_mon + 1);
  out.byDay = static_cast<uint8_t>(local.tm_mday);
  out.byHour = static_cast<uint8_t>(local.tm_hour);
  out.byMinute = static_cast<uint8_t>(local.tm_min);
  out.bySecond = static_cast<uint8_t>(local.tm_sec);
}

// mask comes in as the wanted fields and goes back without the bits cleared below. Fields outside
// it stay as they were in out.
void CopyAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& out, const INodeInfo& node, unsigned& mask) {
  const unsigned given = mask;
  mask &= ~(ODFS_ATTR_UID | ODFS_ATTR_GID | ODFS_ATTR_UNIQUE_ID | 0x800u);
  const bool directory = S_ISDIR(node.status.st_mode);
  if (given & ODFS_ATTR_NAME) {
    // A file handle passes its full path, a listing the bare entry name: /a/b.txt and b.txt both
    // give b.txt.
    const size_t slash = node.name.rfind(L'/');
    const std::wstring name = slash == std::wstring::npos ? node.name : node.name.substr(slash + 1);
    std::memset(out.szName, 0, sizeof out.szName);
    // wcsncpy adds no terminator when it cuts a name at 255 characters, so the zeroing above has
    // to supply it.
    std::wcsncpy(out.szName, name.c_str(), 255);
  }
  if (mask & ODFS_ATTR_FLAGS) out.uFlags = directory ? ODFS_NODE_DIRECTORY : 0;
  if (mask & ODFS_ATTR_PERMISSIONS) {
    // Both values are three groups of five bits; 0x7BDE has the lowest bit of each group clear.
    unsigned permissions = directory ? 0x7FFF : 0x7BDE;
    // A node with no read bit for anyone loses bit 2 of each group: 0x7BDE becomes 0x6B5A and
    // 0x7FFF becomes 0x6F7B.
    if (!(node.status.st_mode & 0444)) permissions &= 0x6F7B;
    out.uPermissions = permissions;
  }
  if (mask & ODFS_ATTR_LENGTH) out.qInformationLength = static_cast<uint64_t>(node.status.st_size);
  if (mask & ODFS_ATTR_ACCESS_TIME) FileTimeToODFSTimeStamp(out.tsAccessTime, &node.status.st_atime);
  if (mask & ODFS_ATTR_ATTRIBUTE_TIME) FileTimeToODFSTimeStamp(out.tsAttributeTime, &node.status.st_mtime);
  if (mask & ODFS_ATTR_MODIFICATION_TIME) FileTimeToODFSTimeStamp(out.tsModificationTime, &node.status.st_mtime);
  // The status record offers no time of birth here, so the creation field gets the time of the
  // last status change.
  if (mask & ODFS_ATTR_CREATION_TIME) FileTimeToODFSTimeStamp(out.tsCreationTime, &node.status.st_ctime);
}

// An earlier handle is closed first, so reopening leaks nothing, and after a failure the object is
// closed.
ODFS_ERROR CLocalFileAccess::Open(unsigned mode) {
  Close();
  std::string p;
  if (!LFA_LocalPath(m_path, p)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLocalFileAccess::Open(): the path is empty or longer than PATH_MAX!!");
    return ODFS_E_INVALID_ARG;
  }
  m_file = std::fopen(p.c_str(), (mode & 1) ? "r+be" : "rbe");
  if (!m_file) {
    CDebugLog::DebugLog(1, "Failed to Open File in CLocalFileAccess::Open(%08x)!!", mode);
    return ODFS_E_LOCAL_FILE_OPEN;
  }
  return ODFS_SUCCESS;
}

// A call seeks to its own offset, so it does not depend on the one before. A short read is a
// success: at offset 2048 of a 3000-byte file, a request for 2048 bytes gives read = 952.
ODFS_ERROR CLocalFileAccess::Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned& read) {
  read = 0;
  if (!buffer) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLocalFileAccess::Read()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (!m_file) {
    CDebugLog::DebugLog(1, "Local File Open Failure in CLocalFileAccess::Read()!!");
    return ODFS_E_LOCAL_FILE_OPEN;
  }
  if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    CDebugLog::DebugLog(1, "Seek Failure in CLocalFileAccess::Read()!!");
    return ODFS_E_FAIL;
  }
  read = static_cast<unsigned>(std::fread(buffer, 1, length, m_file));
  // The seek has cleared the end-of-file mark, so feof speaks about this fread. Bytes that arrived
  // before an error still count as a success.
  if (read == 0 && length && !std::feof(m_file)) return ODFS_E_FAIL;
  return ODFS_SUCCESS;
}

ODFS_ERROR CLocalFileAccess::Write(unsigned long long offset, const unsigned char* data, unsigned length,
                                   unsigned& written) {
  written = 0;
  if (!data) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLocalFileAccess::Write()!!");
    return ODFS_E_INVALID_ARG;
  }
  if (!m_file) {
    CDebugLog::DebugLog(1, "Local File Open Failure in CLocalFileAccess::Write()!!");
    return ODFS_E_LOCAL_FILE_OPEN;
  }
  // C wants a seek between reading and writing on one update stream; seeking in both Read and
  // Write provides it.
  if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    CDebugLog::DebugLog(1, "Seek Failure in CLocalFileAccess::Write()!!");
    return ODFS_E_FAIL;
  }
  written = static_cast<unsigned>(std::fwrite(data, 1, length, m_file));
  // One byte taken is enough for success, so callers must compare written with length.
  return written ? ODFS_SUCCESS : ODFS_E_FAIL;
}

unsigned long long CLocalFileAccess::GetSize() {
  struct stat st {};
  if (!m_file) {
    CDebugLog::DebugLog(1, "Local File Open Failure in CLocalFileAccess::GetSize()!!");
    return 0x87F40005ull;
  }
  // Bytes still in the stdio buffer are not part of the file's size yet, and fstat would miss
  // them.
  std::fflush(m_file);
  if (fstat(fileno(m_file), &st) != 0) return 0x87F40005ull;
  return static_cast<unsigned long long>(st.st_size);
}

ODFS_ERROR CLocalFileAccess::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  return ODFS_SUCCESS;
}

ODFS_ERROR CLocalFileAccess::GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& out, unsigned& mask) {
  INodeInfo node;
  std::string p;
  // Works from the path, so the file need not be open; stat follows a symbolic link to its target.
  if (!LFA_LocalPath(m_path, p) || stat(p.c_str(), &node.status) != 0) {
    CDebugLog::DebugLog(1, "Local File Open Failure in CLocalFileAccess::GetAttributes()!!");
    return ODFS_E_LOCAL_FILE_OPEN;
  }
  node.name = m_path;
  CopyAttributes(out, node, mask);
  return ODFS_SUCCESS;
}

CLocalDirAccess::CLocalDirAccess(const std::wstring& path, ODFS_ERROR& error) : m_path(path) {
  if (path.empty()) {
    error = ODFS_E_INVALID_ARG;
    return;
  }
  // Rewind appends entry names straight to this path, so it needs the separator.
  if (m_path.back() != L'/') m_path.push_back(L'/');
  error = Rewind();
  if (error == ODFS_E_NO_MORE_ENTRIES) error = ODFS_SUCCESS;
}

// Reads the whole directory into m_list, status included, so GetNext walks a snapshot; later
// changes on the disk show after the next Rewind.
ODFS_ERROR CLocalDirAccess::Rewind() {
  m_list.RemoveAll();
  m_cursor = nullptr;
  std::string dir;
  if (!LFA_LocalPath(m_path, dir)) return ODFS_E_INVALID_ARG;
  DIR* scan = opendir(dir.c_str());
  if (!scan) return ODFS_E_FAIL;
  ODFS_ERROR err = ODFS_SUCCESS;
  while (struct dirent* entry = readdir(scan)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    INodeInfo node;
    const std::string full = dir + entry->d_name;
    // Entries whose status cannot be had, such as a dangling link or a file deleted meanwhile, are
    // left out instead of failing the listing.
    if (full.size() >= PATH_MAX || stat(full.c_str(), &node.status) != 0) continue;
    try {
      node.name = LFA_FromUTF8(entry->d_name);
    } catch (const std::bad_alloc&) {
      err = ODFS_E_NO_MEMORY;
      break;
    }
    if (!m_list.AddTail(node)) {
      err = ODFS_E_NO_MEMORY;
      break;
    }
  }
  closedir(scan);
  // After a memory failure the partial list is dropped and the cursor stays null, so GetNext
  // reports the end.
  if (err) {
    m_list.RemoveAll();
    return err;
  }
  m_cursor = m_list.GetHeadPosition();
  return m_list.IsEmpty() ? ODFS_E_NO_MORE_ENTRIES : ODFS_SUCCESS;
}

ODFS_ERROR CLocalDirAccess::GetNext(ODFS_FILESYSTEM_FILE_ATTRIBUTES* out, unsigned* mask) {
  if (!m_cursor) return ODFS_E_NO_MORE_ENTRIES;
  if (!out) return ODFS_E_INVALID_ARG;
  unsigned all = ODFS_ATTR_ALL;
  // Both arms are lvalues, so CopyAttributes updates the caller's own mask, or the local one if
  // none was given.
  CopyAttributes(*out, m_list.GetAt(m_cursor), mask ? *mask : all);
  m_cursor = m_list.GetNext(m_cursor);
  return ODFS_SUCCESS;
}

// Makes the handle without opening it. A missing file shows later in OnStarted, where a null path,
// taken as empty, is refused too.
CAssociatedFileDataReader::CAssociatedFileDataReader(const wchar_t* localPath, ODFS_ERROR& error) {
  CLocalFileAccess* file = nullptr;
  // nothrow covers the object's memory, but the path string made for it can still throw.
  try {
    file = new (std::nothrow) CLocalFileAccess(localPath ? localPath : L"");
  } catch (const std::bad_alloc&) {
    file = nullptr;
  }
  if (!file) {
    CDebugLog::DebugLog(1, "No memory in CAssociatedFileDataReader::CAssociatedFileDataReader()!!");
    error = ODFS_E_NO_MEMORY;
    return;
  }
  m_pFile = file;
  error = ODFS_SUCCESS;
}

// The attached source answers first. Its ODFS_E_NOT_IMPLEMENTED passes the question on to the
// local file; another result is final.
ODFS_ERROR CAssociatedFileDataReader::GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask) {
  ODFS::CAutoLock hold(m_lock);
  if (m_pSource) {
    const ODFS_ERROR err = m_pSource->GetAttributes(attributes, mask);
    if (err != ODFS_E_NOT_IMPLEMENTED) return err;
  }
  if (!m_pFile) return ODFS_E_LOCAL_FILE_OPEN;
  return m_pFile->GetAttributes(attributes, mask);
}

// m_bUseLocalFile records who serves this run. It drops to 0 once the source has accepted the
// start; a source that declines leaves it 1, and the local file is opened read only.
ODFS_ERROR CAssociatedFileDataReader::OnStarted(ODFS_IMAGE_FDS_START_TYPE type) {
  ODFS::CAutoLock hold(m_lock);
  m_bUseLocalFile = 1;
  if (m_pSource) {
    const ODFS_ERROR err = m_pSource->OnStarted(type);
    if (err != ODFS_E_NOT_IMPLEMENTED) {
      if (err == ODFS_SUCCESS) m_bUseLocalFile = 0;
      return err;
    }
  }
  if (!m_pFile) return ODFS_E_LOCAL_FILE_OPEN;
  return m_pFile->Open(0);
}

// The source is told even when it declined the start. Setting the flag back to 1 readies the
// reader for the next run.
void CAssociatedFileDataReader::OnFinished() {
  ODFS::CAutoLock hold(m_lock);
  if (m_pSource) m_pSource->OnFinished();
  if (m_bUseLocalFile && m_pFile) m_pFile->Close();
  m_bUseLocalFile = 1;
}

ODFS_ERROR CAssociatedFileDataReader::Read(unsigned long long offset, unsigned char* buffer, unsigned length,
                                           unsigned* read) {
  ODFS::CAutoLock hold(m_lock);
  if (m_pSource) {
    const ODFS_ERROR err = m_pSource->Read(offset, buffer, length, read);
    if (err != ODFS_E_NOT_IMPLEMENTED) return err;
  }
  // Reached without a source or when the source declines the read. If the source had accepted the
  // start, the local file was not opened, so there is nothing to fall back on.
  if (!m_bUseLocalFile || !m_pFile) {
    CDebugLog::DebugLog(1, "Invalid Operation in CAssociatedFileDataReader::Read()!!");
    return ODFS_E_INVALID_OPERATION;
  }
  unsigned got = 0;
  const ODFS_ERROR err = m_pFile->Read(offset, buffer, length, got);
  if (read) *read = got;
  return err;
}

// Keeps a bare pointer and takes no ownership: the source must live until it is replaced or
// detached with null, or the reader is gone.
ODFS_ERROR CAssociatedFileDataReader::AttachFileDataSource(IFileDataSource* source) {
  ODFS::CAutoLock hold(m_lock);
  m_pSource = source;
  return ODFS_SUCCESS;
}

ODFS_ERROR CAssociatedFileDataReader::GetAttachedFileDataSource(IFileDataSource** out) {
  ODFS::CAutoLock hold(m_lock);
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CAssociatedFileDataReader::GetAttachedFileDataSource()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = m_pSource;
  return ODFS_SUCCESS;
}

// True once the handle object exists; it says nothing about the file on the disk.
bool CAssociatedFileDataReader::IsValid() {
  ODFS::CAutoLock hold(m_lock);
  return m_pFile != nullptr;
}

// There is no local file behind this reader, so a source's ODFS_E_NOT_IMPLEMENTED goes to the
// caller unchanged.
ODFS_ERROR CFileDataSourceReader::GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask) {
  ODFS::CAutoLock hold(m_lock);
  if (!m_pSource) {
    CDebugLog::DebugLog(2, "CFileDataSourceReader::GetAttributes() is invoked for the pure virtual file!!");
    return ODFS_E_PURE_VIRTUAL_FILE;
  }
  return m_pSource->GetAttributes(attributes, mask);
}

ODFS_ERROR CFileDataSourceReader::OnStarted(ODFS_IMAGE_FDS_START_TYPE type) {
  ODFS::CAutoLock hold(m_lock);
  if (!m_pSource) {
    CDebugLog::DebugLog(1, "Invalid Operation in CFileDataSourceReader::OnStarted()!!");
    return ODFS_E_INVALID_OPERATION;
  }
  return m_pSource->OnStarted(type);
}

void CFileDataSourceReader::OnFinished() {
  ODFS::CAutoLock hold(m_lock);
  if (!m_pSource) {
    CDebugLog::DebugLog(2, "Invalid Operation in CFileDataSourceReader::OnFinished()!!");
    return;
  }
  m_pSource->OnFinished();
}

ODFS_ERROR CFileDataSourceReader::Read(unsigned long long offset, unsigned char* buffer, unsigned length,
                                       unsigned* read) {
  ODFS::CAutoLock hold(m_lock);
  if (!m_pSource) {
    CDebugLog::DebugLog(1, "Invalid Operation in CFileDataSourceReader::Read()!!");
    return ODFS_E_INVALID_OPERATION;
  }
  return m_pSource->Read(offset, buffer, length, read);
}

// Null is accepted and makes IsValid false until another source is attached.
ODFS_ERROR CFileDataSourceReader::AttachFileDataSource(IFileDataSource* source) {
  ODFS::CAutoLock hold(m_lock);
  m_pSource = source;
  return ODFS_SUCCESS;
}

ODFS_ERROR CFileDataSourceReader::GetAttachedFileDataSource(IFileDataSource** out) {
  ODFS::CAutoLock hold(m_lock);
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CFileDataSourceReader::GetAttachedFileDataSource()!!");
    return ODFS_E_INVALID_ARG;
  }
  *out = m_pSource;
  return ODFS_SUCCESS;
}

bool CFileDataSourceReader::IsValid() {
  ODFS::CAutoLock hold(m_lock);
  return m_pSource != nullptr;
}
