// Open handles on a UDF node: a file object reads and writes one file's data at its own
// position; a directory object enumerates one directory's children in the order of their
// FIDs. Both keep the ICB's open count up while they live.
#pragma once

#include <cstdint>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/extents.h"

class CICB;

// The attribute record of the library's interfaces; the mask bit that selects each field is
// noted beside it.
struct ODFS_FILESYSTEM_FILE_ATTRIBUTES {
  uint32_t uFlags;                              // 0x0001 ICB flags, 0x2000 hidden from the FID
  uint32_t uUID;                                // 0x0002
  uint32_t uGID;                                // 0x0004
  uint32_t uPermissions;                        // 0x0008
  uint16_t wLinkCount;                          // 0x0010 (read only)
  uint64_t qInformationLength;                  // 0x0020 (read only)
  uint64_t qUniqueID;                           // 0x0040 (read only)
  ODFS_FILESYSTEM_TIMESTAMP tsAccessTime;       // 0x0080
  ODFS_FILESYSTEM_TIMESTAMP tsAttributeTime;    // 0x0100
  ODFS_FILESYSTEM_TIMESTAMP tsModificationTime; // 0x0200
  ODFS_FILESYSTEM_TIMESTAMP tsCreationTime;     // 0x0400
  wchar_t szName[256];                          // 0x1000 (read: the name; write: rename)
};

// Attribute mask bits.
constexpr unsigned ODFS_ATTR_FLAGS = 0x0001;
constexpr unsigned ODFS_ATTR_UID = 0x0002;
constexpr unsigned ODFS_ATTR_GID = 0x0004;
constexpr unsigned ODFS_ATTR_PERMISSIONS = 0x0008;
constexpr unsigned ODFS_ATTR_LINK_COUNT = 0x0010;
constexpr unsigned ODFS_ATTR_LENGTH = 0x0020;
constexpr unsigned ODFS_ATTR_UNIQUE_ID = 0x0040;
constexpr unsigned ODFS_ATTR_ACCESS_TIME = 0x0080;
constexpr unsigned ODFS_ATTR_ATTRIBUTE_TIME = 0x0100;
constexpr unsigned ODFS_ATTR_MODIFICATION_TIME = 0x0200;
constexpr unsigned ODFS_ATTR_CREATION_TIME = 0x0400;
constexpr unsigned ODFS_ATTR_NAME = 0x1000;
constexpr unsigned ODFS_ATTR_HIDDEN = 0x2000;
constexpr unsigned ODFS_ATTR_ALL = 0x3FFF;

// uFlags bits, also the creation flags of new nodes.
constexpr unsigned ODFS_NODE_DIRECTORY = 0x001;
constexpr unsigned ODFS_NODE_HIDDEN = 0x002;
constexpr unsigned ODFS_NODE_SYSTEM = 0x004;
constexpr unsigned ODFS_NODE_STREAM = 0x008;
constexpr unsigned ODFS_NODE_CONTIGUOUS = 0x010;
constexpr unsigned ODFS_NODE_NON_RELOCATABLE = 0x020;
constexpr unsigned ODFS_NODE_REALTIME = 0x040;
constexpr unsigned ODFS_NODE_SETUID = 0x080;
constexpr unsigned ODFS_NODE_SETGID = 0x100;
constexpr unsigned ODFS_NODE_STICKY = 0x200;

// Open flags of file objects.
constexpr unsigned ODFS_OPEN_WRITE = 0x1;
constexpr unsigned ODFS_OPEN_SHARE_READ = 0x10;
constexpr unsigned ODFS_OPEN_SHARE_WRITE = 0x20;
constexpr unsigned ODFS_OPEN_ALIGNED = 0x100;
constexpr unsigned ODFS_OPEN_NO_VERIFY = 0x10000;
constexpr unsigned ODFS_OPEN_SKIP_DEFECTS = 0x20000;
constexpr unsigned ODFS_OPEN_MPA_0X40 = 0x40000;

// Origins of SetPosition: 0 the start, 1 the present position, 2 the end.
typedef uint32_t ODFS_FILESYSTEM_FILE_POSITION;

class IFileObject : public virtual IRefCount {
 public:
  virtual ODFS_ERROR Read(unsigned char* buffer, unsigned length, unsigned* read) = 0;
  virtual ODFS_ERROR Write(const unsigned char* data, unsigned length, unsigned* written) = 0;
  // The new position; an unknown origin leaves it unchanged, a negative result is 0.
  virtual long long SetPosition(long long offset, ODFS_FILESYSTEM_FILE_POSITION origin) = 0;
  virtual ODFS_ERROR SetSize(unsigned long long size) = 0;
  virtual unsigned long long GetSize() = 0;
  virtual unsigned GetWriteSizeToNextBlockBoundary() = 0;
  virtual ODFS_ERROR FlushCache() = 0;
};

class IDirObject : public virtual IRefCount {
 public:
  // A null mask means every field. ODFS_E_NO_MORE_ENTRIES after the last live child.
  virtual ODFS_ERROR GetNext(ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes, unsigned* mask) = 0;
  virtual ODFS_ERROR Rewind() = 0;
};

class CFileObject : public CRefCountImpl, public IFileObject {
 public:
  // The ICB's open count is the caller's to raise; destruction lowers it.
  CFileObject(IExtentAccess* extents, unsigned flags, CICB* icb, ODFS_ERROR& result);
  ~CFileObject() override;
  ODFS_REFCOUNT_FORWARDS

  // Another object over the same file, at position 0, counted as an open of the ICB; one
  // reference for the caller.
  CFileObject* Clone(unsigned flags, ODFS_ERROR& result);

  ODFS_ERROR Read(unsigned char* buffer, unsigned length, unsigned* read) override;
  ODFS_ERROR Write(const unsigned char* data, unsigned length, unsigned* written) override;
  long long SetPosition(long long offset, ODFS_FILESYSTEM_FILE_POSITION origin) override;
  ODFS_ERROR SetSize(unsigned long long size) override;
  unsigned long long GetSize() override;
  unsigned GetWriteSizeToNextBlockBoundary() override;
  ODFS_ERROR FlushCache() override;

 private:
  ODFS::CMyLock m_lock;
  CAutoRefPtr<IExtentAccess> m_pExtents;
  CAutoRefPtr<CICB> m_pICB;
  unsigned long long m_qPosition = 0;
  unsigned m_uFlags;
};

class CDirObject : public CRefCountImpl, public IDirObject {
 public:
  // The ICB's open count is the caller's to raise; destruction lowers it. result: Rewind's.
  CDirObject(IExtentAccess* extents, CICB* dir, ODFS_ERROR& result);
  ~CDirObject() override;
  ODFS_REFCOUNT_FORWARDS

  // Another enumerator over the directory, rewound, counted as an open; one reference.
  CDirObject* Clone(ODFS_ERROR& result);

  ODFS_ERROR GetNext(ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes, unsigned* mask) override;
  ODFS_ERROR Rewind() override;

 private:
  CAutoRefPtr<IExtentAccess> m_pExtents;
  ODFS_ERROR RewindUnlocked();
  CAutoRefPtr<CICB> m_pDir;
  unsigned long long m_qPosition = 0;
};
