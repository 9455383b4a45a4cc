// An ICB: one open node of a mounted UDF volume. It holds the node's file entry and its
// extents, hands out file objects (CFileICB) or directory enumerators (CDirICB), keeps the open
// count and share mode, and writes the entry and its allocation descriptors back when they
// change. CDirICB adds the operations on children on top of its CFIDs index. Every ICB of a
// volume is known to the volume's object register, so a node has at most one ICB object.
#pragma once

#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/udf/allocator.h"
#include "disc-writer/udf/extents.h"
#include "disc-writer/udf/fids.h"
#include "disc-writer/udf/file_entry.h"
#include "disc-writer/udf/file_object.h"
#include "disc-writer/udf/object_register.h"
#include "disc-writer/udf/partition_access.h"
#include "disc-writer/udf/udf_descriptor.h"
#include "disc-writer/udf/volume_integrity.h"

class CICB : public CRefCountImpl {
 public:
  // The ICB object of the node at address: the register's when it has one, else a new one
  // (registered), with no reference taken for the caller; null with error set on failure.
  static CICB* OpenICB(IPartitionAccess* dataPartition, IPartitionAccess* metadataPartition,
                       IVolumeIntegrity* integrity, IObjectRegister* objectRegister, const LBAddress& address,
                       UDF_DESC_TAG_ID newEntryTag, ODFS_ERROR& error);

  ~CICB() override;

  // Gives the node's blocks back once its link count reaches 0; ODFS_E_STILL_OPEN while open.
  virtual ODFS_ERROR Remove();
  virtual ODFS_ERROR GetFileObject(unsigned flags, IFileObject** out);
  virtual ODFS_ERROR GetDirObject(IDirObject** out);

  // Writes the descriptors (growing or shrinking the continuation blocks) and the entry back.
  ODFS_ERROR UpdateICB();
  ODFS_ERROR GetExtentAccess(IExtentAccess** out);
  ODFS_ERROR GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask);
  ODFS_ERROR SetAttributes(const ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask);
  unsigned short GetLinkCount();
  unsigned short SetLinkCount(unsigned short count);
  long IncrementOpenCount();
  long DecrementOpenCount();
  void SetExclusiveAccessStatus(unsigned flags) { m_uShareStatus = flags & 0x30; }
  static bool CheckExclusiveAccess(unsigned status, unsigned flags);
  void NotifyChangeExtents() { m_bExtentsChanged = 1; }

  static ODFS_ERROR ReadFileEntry(IPartitionAccess* partition, const LBAddress& address, CFileEntry** out);
  static ODFS_ERROR WriteFileEntry(IPartitionAccess* partition, const LBAddress& address, const CFileEntry* entry);
  static ODFS_ERROR AllocateICB(IAllocator* allocator, LBAddress& address);
  static ODFS_ERROR DeallocateICB(IAllocator* allocator, const LBAddress& address);
  // The ICB tag flags of creation flags (a real-time file is also non-relocatable).
  static unsigned short CreationICBFlags(unsigned nodeFlags);
  // The partition's allocator, with a reference (null for none).
  static CAutoRefPtr<IAllocator> AllocatorOf(IPartitionAccess* partition);

  const LBAddress& GetAddress() const { return m_address; }
  CFileEntry* GetFileEntry() const { return m_pFileEntry; }
  unsigned char IsRemoved() const { return m_bRemoved; }
  long GetOpenCount() const { return m_lOpenCount; }
  unsigned char GetFileType();
  // The ICB block and its continuation blocks.
  const ODFS::CMyList<LBAddress>& GetAddressList() const { return m_addresses; }
  IPartitionAccess* GetDataPartition() const { return m_pPartition; }
  IPartitionAccess* GetMetadataPartition() const { return m_pMetadataPartition; }
  IVolumeIntegrity* GetIntegrity() const { return m_pIntegrity; }
  IObjectRegister* GetObjectRegister() const { return m_pRegister; }
  UDF_DESC_TAG_ID GetNewEntryTag() const { return m_newEntryTag; }

 protected:
  CICB(const LBAddress& address, UDF_DESC_TAG_ID newEntryTag);
  ODFS_ERROR Init(IPartitionAccess* dataPartition, IPartitionAccess* metadataPartition, IVolumeIntegrity* integrity,
                  IObjectRegister* objectRegister, CFileEntry* entry);

  ODFS::CMyLock m_lock;
  CAutoRefPtr<IPartitionAccess> m_pPartition;
  CAutoRefPtr<IPartitionAccess> m_pMetadataPartition;
  CAutoRefPtr<IVolumeIntegrity> m_pIntegrity;
  CAutoRefPtr<CFileEntry> m_pFileEntry;
  CAutoRefPtr<CExtents> m_pExtents;
  CAutoRefPtr<IObjectRegister> m_pRegister;
  ODFS::CMyList<LBAddress> m_addresses;
  LBAddress m_address;
  unsigned char m_bRemoved = 0;
  unsigned char m_bExtentsChanged = 0;
  unsigned char m_bRegistered = 0;
  unsigned m_uShareStatus = 0;
  long m_lOpenCount = 0;
  UDF_DESC_TAG_ID m_newEntryTag;
};

class CFileICB : public CICB {
 public:
  CFileICB(const LBAddress& address, UDF_DESC_TAG_ID newEntryTag) : CICB(address, newEntryTag) {}
  ODFS_ERROR GetFileObject(unsigned flags, IFileObject** out) override;
  friend class CICB;
};

class CDirICB : public CICB {
 public:
  CDirICB(const LBAddress& address, UDF_DESC_TAG_ID newEntryTag) : CICB(address, newEntryTag) {}
  ODFS_ERROR Remove() override;
  ODFS_ERROR GetDirObject(IDirObject** out) override;

  ODFS_ERROR CreateNewFile(const std::wstring& name, unsigned flags, unsigned permissions);
  ODFS_ERROR CreateNewDir(const std::wstring& name, unsigned flags, unsigned permissions);
  ODFS_ERROR CreateChild(const std::wstring& name, unsigned flags, unsigned permissions);
  ODFS_ERROR CreateICB(UDF_FILETYPE type, unsigned short icbFlags, unsigned short permissions, LBAddress& address,
                       unsigned long long& uniqueId);
  // The child's ICB object, no reference taken for the caller.
  CICB* OpenChildICB(const std::wstring& name, ODFS_ERROR& error);
  ODFS_ERROR GetChildAttributes(const std::wstring& name, ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes, unsigned& mask);
  ODFS_ERROR SetChildAttributes(const std::wstring& name, const ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes,
                                unsigned& mask);
  ODFS_ERROR RemoveChild(const std::wstring& name);
  CFIDs* GetFIDs() const { return m_pFIDs; }

 private:
  friend class CICB;
  // Builds the index once the extents exist.
  ODFS_ERROR InitFIDs();

  CAutoRefPtr<CFIDs> m_pFIDs;
};
