// The directory ICB: its FID index and the operations on its children.
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/partition.h"

namespace {

constexpr unsigned kBlock = ODFS_SECTOR_SIZE;

unsigned char partition_is_writable(IPartitionAccess* partition, const LBAddress& at) {
  CAutoRefPtr<IAllocator> allocator = CICB::AllocatorOf(partition);
  if (!allocator || dynamic_cast<CNullAllocator*>(allocator.get())) return 0;
  static const unsigned char probe = 0;
  ODFS::CMyList<CRegion> defects;
  return partition->WriteToRegion(&probe, 0, nullptr, make_region(at.m_uLBNumber, at.m_wPRefNum, kBlock, 1), 0, 0, 0,
                                  defects) == ODFS_SUCCESS;
}

}  // namespace

ODFS_ERROR CDirICB::InitFIDs() {
  IExtentAccess* access = nullptr;
  ODFS_ERROR err = m_pExtents->GetExtentAccess(&access);
  if (err) return err;
  CAutoRefPtr<IExtentAccess> data;
  data.Attach(access);
  CFIDs* fids = new (std::nothrow) CFIDs(m_pIntegrity, data, partition_is_writable(m_pMetadataPartition, m_address), err);
  if (!fids) {
    CDebugLog::DebugLog(1, "No memory in CICB::Init()!!");
    return ODFS_E_NO_MEMORY;
  }
  CAutoRefPtr<CFIDs> hold(fids);
  if (err) return err;
  m_pFIDs = hold;
  return ODFS_SUCCESS;
}

ODFS_ERROR CDirICB::Remove() {
  ODFS::CAutoLock hold(m_lock);
  if (m_bRemoved) return ODFS_SUCCESS;
  if (m_pFileEntry->GetFileLinkCount() > 1 || (m_pFIDs && m_pFIDs->GetFIDCount() > 0)) {
    CDebugLog::DebugLog(1, "Dir Not Empty in CDirICB::Remove() !!");
    return ODFS_E_DIR_NOT_EMPTY;
  }
  if (m_lOpenCount > 0) {
    CDebugLog::DebugLog(1, "Dir Yet Opened in CDirICB::Remove() !!");
    return ODFS_E_STILL_OPEN;
  }
  CAutoRefPtr<CFIDs> fids = m_pFIDs;
  m_pFIDs = nullptr;
  const ODFS_ERROR err = CICB::Remove();
  if (err) m_pFIDs = fids;
  return err;
}

ODFS_ERROR CDirICB::GetDirObject(IDirObject** out) {
  ODFS::CAutoLock hold(m_lock);
  if (m_bRemoved || !m_pFIDs) {
    CDebugLog::DebugLog(1, "Dir Already Removed in CDirICB::GetDirObject() !!");
    return ODFS_E_ALREADY_REMOVED;
  }
  const ODFS_ERROR err = m_pFIDs->GetDirObject(out, this);
  if (!err) ++m_lOpenCount;
  return err;
}

ODFS_ERROR CDirICB::CreateNewFile(const std::wstring& name, unsigned flags, unsigned permissions) {
  return CreateChild(name, flags & ~ODFS_NODE_DIRECTORY, permissions);
}

ODFS_ERROR CDirICB::CreateNewDir(const std::wstring& name, unsigned flags, unsigned permissions) {
  return CreateChild(name, flags | ODFS_NODE_DIRECTORY, permissions);
}

ODFS_ERROR CDirICB::CreateChild(const std::wstring& name, unsigned flags, unsigned permissions) {
  ODFS::CAutoLock hold(m_lock);
  if (m_bRemoved || !m_pFIDs) {
    CDebugLog::DebugLog(1, "Dir Already Removed in CDirICB::CreateChild() !!");
    return ODFS_E_ALREADY_REMOVED;
  }
  unsigned char characteristics = 0;
  LBAddress existing;
  if (m_pFIDs->FindFID(name, characteristics, existing) == ODFS_SUCCESS) {
    CDebugLog::DebugLog(1, "Same Name Node exists in CDirICB::CreateChild() !!");
    return (characteristics & UDF_FID_DIRECTORY) ? ODFS_E_DIR_EXISTS : ODFS_E_FILE_EXISTS;
  }
  // Refused before any block is taken: a name one FID cannot hold.
  if (!CFIDs::IsValidName(name)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDirICB::CreateChild(): the name is too long!!");
    return ODFS_E_INVALID_ARG;
  }
  const bool directory = flags & ODFS_NODE_DIRECTORY;
  const UDF_FILETYPE type =
      directory ? UDF_FILETYPE_DIRECTORY : (flags & ODFS_NODE_REALTIME) ? UDF_FILETYPE_REALTIME : UDF_FILETYPE_FILE;
  LBAddress address;
  unsigned long long uniqueId = 0;
  ODFS_ERROR err = CreateICB(type, CreationICBFlags(flags), static_cast<unsigned short>(permissions), address, uniqueId);
  if (err) return err;
  const unsigned char fidFlags =
      static_cast<unsigned char>((directory ? UDF_FID_DIRECTORY : 0) | ((flags & ODFS_NODE_HIDDEN) ? UDF_FID_HIDDEN : 0));
  err = m_pFIDs->AddFID(name, fidFlags, address, uniqueId);
  if (err) {
    // The new node goes as a whole: a directory's data block as well as its ICB block, and
    // the link its parent entry gave this directory.
    ODFS_ERROR opened = ODFS_SUCCESS;
    CAutoRefPtr<CICB> node(OpenICB(m_pPartition, m_pMetadataPartition, m_pIntegrity, m_pRegister, address,
                                   m_newEntryTag, opened));
    if (!node || node->Remove() != ODFS_SUCCESS) {
      CAutoRefPtr<IAllocator> allocator = AllocatorOf(m_pMetadataPartition);
      DeallocateICB(allocator, address);
    }
    if (directory) SetLinkCount(static_cast<unsigned short>(GetLinkCount() - 1));
    return err;
  }
  unsigned count = 0;
  return directory ? m_pIntegrity->IncrementDirCount(count) : m_pIntegrity->IncrementFileCount(count);
}

ODFS_ERROR CDirICB::CreateICB(UDF_FILETYPE type, unsigned short icbFlags, unsigned short permissions,
                              LBAddress& address, unsigned long long& uniqueId) {
  ODFS_ERROR err = m_pIntegrity->IncrementUniqueID(uniqueId);
  if (err) return err;
  CAutoRefPtr<IAllocator> allocator = AllocatorOf(m_pMetadataPartition);
  err = AllocateICB(allocator, address);
  if (err) return err;
  const bool directory = type == UDF_FILETYPE_DIRECTORY;
  LBAddress dataBlock;
  unsigned char descriptors[16] = {};
  unsigned descriptorLength = 0;
  unsigned form = 0;
  unsigned long long length = 0;
  if (directory) {
    err = AllocateICB(allocator, dataBlock);
    if (err) {
      DeallocateICB(allocator, address);
      return err;
    }
    form = m_pMetadataPartition->GetDefaultExtentType();
    // A long-form partition gets its first extent as a long descriptor: a short one under
    // long-form flags would be read as half a descriptor.
    udf_put32(descriptors, 40);
    udf_put32(descriptors + 4, dataBlock.m_uLBNumber);
    if (form == EXTENT_TYPE_LONG) {
      udf_put16(descriptors + 8, m_pMetadataPartition->GetPartitionReferenceNumber());
      descriptorLength = 16;
    } else {
      form = EXTENT_TYPE_SHORT;
      descriptorLength = 8;
    }
    length = 40;
  } else {
    form = m_pPartition->GetDefaultExtentType();
  }
  udf_timestamp now = udfts_nowtime();
  CFileEntry* raw = CFileEntry::CreateInstance(
      static_cast<UDF_DESC_TAG_ID>(m_newEntryTag), m_pIntegrity->GetTagSerialNumber(), type,
      static_cast<unsigned short>((icbFlags & 0xFFFC) | form), 0xFFFFFFFFu, 0xFFFFFFFFu, permissions, 1, length, now,
      now, now, now, uniqueId, 0, nullptr, descriptorLength ? descriptors : nullptr, descriptorLength,
      address.m_uLBNumber, m_pIntegrity->GetUDFRevision());
  auto giveBack = [&]() {
    if (directory) DeallocateICB(allocator, dataBlock);
    DeallocateICB(allocator, address);
  };
  if (!raw) {
    giveBack();
    CDebugLog::DebugLog(1, "Invalid ICB in CDirICB::CreateICB()!!");
    return ODFS_E_INVALID_ICB;
  }
  CAutoRefPtr<CFileEntry> entry(raw);
  entry->FixupFileEntry();
  err = WriteFileEntry(m_pMetadataPartition, address, entry);
  if (err) {
    giveBack();
    return err;
  }
  if (directory) {
    CSectorBuffer block(1);
    if (!block.GetData()) {
      giveBack();
      return ODFS_E_NO_MEMORY;
    }
    std::memset(block.GetData(), 0, kBlock);
    Extent self;
    self.m_location = m_address;
    self.m_uLength = kBlock;
    self.m_uBlocks = 1;
    udf_set_file_id_desc(*reinterpret_cast<udf_file_id_descriptor*>(block.GetData()), m_pIntegrity->GetTagSerialNumber(),
                         std::string(), UDF_FID_DIRECTORY | UDF_FID_PARENT, self, static_cast<unsigned>(uniqueId), 0,
                         dataBlock.m_uLBNumber, m_pIntegrity->GetUDFRevision());
    ODFS::CMyList<CRegion> defects;
    unsigned written = 0;
    err = m_pMetadataPartition->WriteToRegion(
        block.GetData(), kBlock, &written,
        make_region(dataBlock.m_uLBNumber, m_pMetadataPartition->GetPartitionReferenceNumber(), kBlock, 1), 0, 0, 0,
        defects);
    if (err) {
      giveBack();
      return err;
    }
    SetLinkCount(static_cast<unsigned short>(GetLinkCount() + 1));
  }
  return ODFS_SUCCESS;
}

CICB* CDirICB::OpenChildICB(const std::wstring& name, ODFS_ERROR& error) {
  if (m_bRemoved || !m_pFIDs) {
    CDebugLog::DebugLog(1, "Dir Already Removed in CDirICB::OpenChildICB() !!");
    error = ODFS_E_ALREADY_REMOVED;
    return nullptr;
  }
  unsigned char characteristics = 0;
  LBAddress address;
  error = m_pFIDs->FindFID(name, characteristics, address);
  if (error) return nullptr;
  return OpenICB(m_pPartition, m_pMetadataPartition, m_pIntegrity, m_pRegister, address, m_newEntryTag, error);
}

ODFS_ERROR CDirICB::GetChildAttributes(const std::wstring& name, ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes,
                                       unsigned& mask) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CICB> child(OpenChildICB(name, err));
  if (!child) return err;
  err = child->GetAttributes(attributes, mask);
  if (err) return err;
  std::memset(attributes.szName, 0, sizeof attributes.szName);
  std::wcsncpy(attributes.szName, name.c_str(), 255);
  return ODFS_SUCCESS;
}

ODFS_ERROR CDirICB::SetChildAttributes(const std::wstring& name, const ODFS_FILESYSTEM_FILE_ATTRIBUTES& attributes,
                                       unsigned& mask) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CICB> child(OpenChildICB(name, err));
  if (!child) return err;
  err = child->SetAttributes(attributes, mask);
  if (err) return err;
  unsigned char characteristics = 0;
  LBAddress address;
  if ((mask & (ODFS_ATTR_HIDDEN | ODFS_ATTR_FLAGS)) == (ODFS_ATTR_HIDDEN | ODFS_ATTR_FLAGS)) {
    err = m_pFIDs->FindFID(name, characteristics, address);
    if (err) return err;
    const unsigned char hidden = (attributes.uFlags & ODFS_NODE_HIDDEN) ? UDF_FID_HIDDEN : 0;
    err = m_pFIDs->SetFID(name, static_cast<unsigned char>((characteristics & ~UDF_FID_HIDDEN) | hidden), address);
    if (err) return err;
  }
  if (mask & ODFS_ATTR_NAME) {
    const std::wstring newName(attributes.szName, wcsnlen(attributes.szName, 256));
    if (newName == name) return ODFS_SUCCESS;
    if (!CFIDs::IsValidName(newName) || newName.empty()) {
      CDebugLog::DebugLog(1, "Invalid Arg in CDirICB::SetChildAttributes(): the new name does not fit a FID!!");
      return ODFS_E_INVALID_ARG;
    }
    unsigned char other = 0;
    LBAddress otherAddress;
    if (m_pFIDs->FindFID(newName, other, otherAddress) == ODFS_SUCCESS) {
      err = (other & UDF_FID_DIRECTORY) ? ODFS_E_DIR_EXISTS : ODFS_E_FILE_EXISTS;
      CDebugLog::DebugLog(1, "Same Name exists in CDirICB::SetChildAttributes()!![err=%08x]", err);
      return err;
    }
    err = m_pFIDs->FindFID(name, characteristics, address);
    if (err) return err;
    unsigned long long uniqueId = 0;
    err = m_pIntegrity->IncrementUniqueID(uniqueId);
    if (err) return err;
    err = m_pFIDs->AddFID(newName, characteristics, address, uniqueId);
    if (err) return err;
    err = m_pFIDs->RemoveFID(name);
    if (err) return err;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CDirICB::RemoveChild(const std::wstring& name) {
  if (m_bRemoved || !m_pFIDs) {
    CDebugLog::DebugLog(1, "Dir Already Removed in CDirICB::RemoveChild() !!");
    return ODFS_E_ALREADY_REMOVED;
  }
  unsigned char characteristics = 0;
  LBAddress address;
  if (m_pFIDs->FindFID(name, characteristics, address) != ODFS_SUCCESS) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDirICB::RemoveChild() !!");
    return ODFS_E_INVALID_ARG;
  }
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CICB> child(OpenChildICB(name, err));
  if (!child) return err;
  // A child that refuses removal keeps its FID.
  err = child->Remove();
  if (err) return err;
  err = m_pFIDs->RemoveFID(name);
  if (err) return err;
  unsigned count = 0;
  if (characteristics & UDF_FID_DIRECTORY) {
    SetLinkCount(static_cast<unsigned short>(GetLinkCount() - 1));
    return m_pIntegrity->DecrementDirCount(count);
  }
  return m_pIntegrity->DecrementFileCount(count);
}
