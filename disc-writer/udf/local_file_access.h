// The disc library's layer over local files: creating, renaming and removing local nodes (the
// LFA_ functions), a local file handle, a local directory listing, local file status mapped
// onto the library's attribute record, and the two readers through which files of a disc image
// get their data (a local file, or a data source the caller attaches). Local paths are wide
// strings with "/" separators, converted to and from UTF-8 explicitly (the process locale is
// never touched); a path whose UTF-8 form does not fit PATH_MAX is refused with
// ODFS_E_INVALID_ARG.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/file_object.h"

// Wide text to UTF-8 and back (characters that are no Unicode scalar value become U+FFFD).
std::string LFA_ToUTF8(const std::wstring& text);
std::wstring LFA_FromUTF8(const std::string& text);
// The UTF-8 form of a local path; false when it is empty or does not fit PATH_MAX.
bool LFA_LocalPath(const std::wstring& path, std::string& out);

ODFS_ERROR LFA_GetAvailableSpaceForPath(const wchar_t* path, unsigned long long* bytes);
// ODFS_E_FILE_EXISTS when something is at the path already (it is left as it is).
ODFS_ERROR LFA_CreateNewFile(const wchar_t* path);
ODFS_ERROR LFA_CreateNewDir(const wchar_t* path);
ODFS_ERROR LFA_Rename(const wchar_t* oldPath, const wchar_t* newPath);
ODFS_ERROR LFA_RemoveFile(const wchar_t* path);
// Removes the directory with its contents, never following a symbolic link.
ODFS_ERROR LFA_RemoveDir(const wchar_t* path);
// The local time zone's present offset from UTC, in seconds.
long timestamp_get_utcdiff();

// A local time as a time stamp of type 1 carrying the zone offset of that very time.
void FileTimeToODFSTimeStamp(ODFS_FILESYSTEM_TIMESTAMP& out, const time_t* time);

// One local node as listed: its status and its name.
struct INodeInfo {
  struct stat status {};
  std::wstring name;
};

// Fills the record from a node's status (uid, gid and unique ID are cleared from the mask).
void CopyAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& out, const INodeInfo& node, unsigned& mask);

class CLocalFileAccess : public CRefCountImpl {
 public:
  explicit CLocalFileAccess(const std::wstring& path) : m_path(path) {}
  ~CLocalFileAccess() override { Close(); }

  // Bit 0 of mode: read and write, else read only. A missing file is not created.
  ODFS_ERROR Open(unsigned mode);
  // At the end of the file: 0 with read = 0.
  ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned& read);
  ODFS_ERROR Write(unsigned long long offset, const unsigned char* data, unsigned length, unsigned& written);
  // Closed or failing: 0x87F40005, which callers read as a size.
  unsigned long long GetSize();
  ODFS_ERROR SetSize(unsigned long long) { return ODFS_SUCCESS; }
  ODFS_ERROR Close();
  ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& out, unsigned& mask);

 private:
  std::wstring m_path;
  FILE* m_file = nullptr;
};

class CLocalDirAccess : public CRefCountImpl {
 public:
  // An empty directory is no error.
  CLocalDirAccess(const std::wstring& path, ODFS_ERROR& error);
  ODFS_ERROR Rewind();
  ODFS_ERROR GetNext(ODFS_FILESYSTEM_FILE_ATTRIBUTES* out, unsigned* mask);

 private:
  std::wstring m_path;  // always ends with "/"
  ODFS::CMyList<INodeInfo> m_list;
  ODFS::POSITION m_cursor = nullptr;
};

// Why a file's data is about to be read: 1 when an image stream starts streaming it.
typedef uint32_t ODFS_IMAGE_FDS_START_TYPE;
constexpr ODFS_IMAGE_FDS_START_TYPE ODFS_IMAGE_FDS_START_STREAMING = 1;

// A caller's supply of one file's data; not reference counted. ODFS_E_NOT_IMPLEMENTED makes a
// reader over a local file use the local file instead.
class IFileDataSource {
 public:
  virtual ~IFileDataSource() {}
  virtual ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask) = 0;
  virtual ODFS_ERROR OnStarted(ODFS_IMAGE_FDS_START_TYPE type) = 0;
  virtual void OnFinished() = 0;
  virtual ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) = 0;
};

class IVirtualFileReader : public virtual IRefCount {
 public:
  virtual ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask) = 0;
  virtual ODFS_ERROR OnStarted(ODFS_IMAGE_FDS_START_TYPE type) = 0;
  virtual void OnFinished() = 0;
  virtual ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) = 0;
  virtual ODFS_ERROR AttachFileDataSource(IFileDataSource* source) = 0;
  virtual ODFS_ERROR GetAttachedFileDataSource(IFileDataSource** out) = 0;
  virtual bool IsValid() = 0;
};

// A local file's data, unless an attached source supplies it.
class CAssociatedFileDataReader : public CRefCountImpl, public IVirtualFileReader {
 public:
  CAssociatedFileDataReader(const wchar_t* localPath, ODFS_ERROR& error);
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask) override;
  ODFS_ERROR OnStarted(ODFS_IMAGE_FDS_START_TYPE type) override;
  void OnFinished() override;
  ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) override;
  ODFS_ERROR AttachFileDataSource(IFileDataSource* source) override;
  ODFS_ERROR GetAttachedFileDataSource(IFileDataSource** out) override;
  bool IsValid() override;

 private:
  CAutoRefPtr<CLocalFileAccess> m_pFile;
  ODFS::CMyLock m_lock;
  IFileDataSource* m_pSource = nullptr;
  unsigned char m_bUseLocalFile = 1;
};

// The data of an attached source only.
class CFileDataSourceReader : public CRefCountImpl, public IVirtualFileReader {
 public:
  explicit CFileDataSourceReader(IFileDataSource* source) : m_pSource(source) {}
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask) override;
  ODFS_ERROR OnStarted(ODFS_IMAGE_FDS_START_TYPE type) override;
  void OnFinished() override;
  ODFS_ERROR Read(unsigned long long offset, unsigned char* buffer, unsigned length, unsigned* read) override;
  ODFS_ERROR AttachFileDataSource(IFileDataSource* source) override;
  ODFS_ERROR GetAttachedFileDataSource(IFileDataSource** out) override;
  bool IsValid() override;

 private:
  ODFS::CMyLock m_lock;
  IFileDataSource* m_pSource;
};
