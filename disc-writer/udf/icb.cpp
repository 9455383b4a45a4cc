/*
 * Loads, changes, writes back and frees the on-disc record of a UDF node. OpenICB returns the
 * object already registered for a block, or reads the file entry there, lets Init build the
 * extents from its descriptors, and registers the result. Later changes stay in memory: the entry
 * tracks its own modifications, and m_bExtentsChanged marks descriptors that are out of date.
 * UpdateICB writes both back, and the destructor calls it for whatever is still pending. The link
 * count decides when Remove frees the blocks, the open count can block that, and m_lock guards
 * this shared state.
 */
#include "disc-writer/udf/icb.h"

#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/udf/allocation_flags.h"
#include "disc-writer/udf/file_descriptors.h"

namespace {

constexpr unsigned kBlock = ODFS_SECTOR_SIZE;

// uFlags bits and the ICB tag flags they stand for.
struct FlagPair {
  unsigned node;
  unsigned short icb;
};
// Read in both directions: CreationICBFlags turns node flags into tag flags, and node_flags_of
// turns them back. Real-time and directory are missing because GetAttributes derives them from the
// file type.
constexpr FlagPair kFlagTable[] = {
    {ODFS_NODE_SYSTEM, 0x0400},   {ODFS_NODE_STREAM, 0x2000}, {ODFS_NODE_CONTIGUOUS, 0x0200},
    {ODFS_NODE_NON_RELOCATABLE, 0x0010}, {ODFS_NODE_SETUID, 0x0040}, {ODFS_NODE_SETGID, 0x0080},
    {ODFS_NODE_STICKY, 0x0100},
};

}  // namespace

// Collects the tag bit of each table row whose node flag is set. For example, ODFS_NODE_SETUID
// with ODFS_NODE_STICKY gives 0x0040 | 0x0100 = 0x0140. Node flags without a row add nothing,
// apart from the real-time case below.
unsigned short CICB::CreationICBFlags(unsigned nodeFlags) {
  unsigned short out = 0;
  for (const FlagPair& p : kFlagTable)
    if (nodeFlags & p.node) out |= p.icb;
  if (nodeFlags & ODFS_NODE_REALTIME) out |= 0x0010;
  return out;
}

namespace {

unsigned node_flags_of(unsigned short icbFlags) {
  unsigned out = 0;
  for (const FlagPair& p : kFlagTable)
    if (icbFlags & p.icb) out |= p.node;
  return out;
}

CRegion block_region(const LBAddress& a) { return make_region(a.m_uLBNumber, a.m_wPRefNum, kBlock, 1); }

ODFS_FILESYSTEM_TIMESTAMP now_stamp() {
  ODFS_FILESYSTEM_TIMESTAMP out;
  UDFTStoODFSTimeStamp(out, udfts_nowtime());
  return out;
}

}  // namespace

// GetAllocator hands over a reference, which Attach adopts without adding another. A null
// partition or a failed call gives a null pointer, which AllocateICB and DeallocateICB turn into
// ODFS_E_INVALID_ARG.
CAutoRefPtr<IAllocator> CICB::AllocatorOf(IPartitionAccess* partition) {
  CAutoRefPtr<IAllocator> out;
  IAllocator* a = nullptr;
  if (partition && partition->GetAllocator(&a) == ODFS_SUCCESS) out.Attach(a);
  return out;
}

CICB::CICB(const LBAddress& address, UDF_DESC_TAG_ID newEntryTag) : m_address(address), m_newEntryTag(newEntryTag) {}

CICB::~CICB() {
  // A removed node must not be written back, because its blocks may already belong to something
  // else. The entry is null when Init failed early. The result of UpdateICB is dropped here, so a
  // caller that needs to know about a write error has to call it before the last release.
  if (!m_bRemoved && m_pFileEntry && (m_pFileEntry->IsModified() || m_bExtentsChanged)) UpdateICB();
  // An object that never got as far as registration must not unregister its address. Writing back
  // comes first, so the block is up to date before the register forgets the node.
  if (m_bRegistered && m_pRegister) m_pRegister->UnregisterObject(m_address.m_uLBNumber, this);
  // The extents point back at this object; they go first.
  m_pExtents = nullptr;
}

CICB* CICB::OpenICB(IPartitionAccess* dataPartition, IPartitionAccess* metadataPartition, IVolumeIntegrity* integrity,
                    IObjectRegister* objectRegister, const LBAddress& address, UDF_DESC_TAG_ID newEntryTag,
                    ODFS_ERROR& error) {
  if (!dataPartition || !metadataPartition || !integrity) {
    CDebugLog::DebugLog(1,
                        "Invalid Arg in CICB::OpenICB(): pPartitionAccess = 0x%08lx, pMetadataPartitionAccess = "
                        "0x%08lx, pVolumeIntegrity = 0x%08lx",
                        reinterpret_cast<unsigned long>(dataPartition),
                        reinterpret_cast<unsigned long>(metadataPartition), reinterpret_cast<unsigned long>(integrity));
    error = ODFS_E_INVALID_ARG;
    return nullptr;
  }
  // The register is asked before the disc is read, because a live object may hold changes that
  // have not been written yet. A second object for the same block would miss them and could later
  // overwrite them.
  if (objectRegister)
    if (CICB* known = objectRegister->GetRegisteredObject(address.m_uLBNumber)) {
      error = ODFS_SUCCESS;
      return known;
    }
  CFileEntry* raw = nullptr;
  error = ReadFileEntry(metadataPartition, address, &raw);
  if (error) return nullptr;
  CAutoRefPtr<CFileEntry> entry;
  // ReadFileEntry returned the entry with one reference, which is adopted here and so dropped on
  // every return path.
  entry.Attach(raw);
  CDebugLog::DebugLog(3, "Open ICB: TagID = 0x%04x, LBN = 0x%08x, Type = %d, Flag = 0x%02x, UniqueID = 0x%08x",
                      entry->GetTagID(), address.m_uLBNumber, entry->GetFileType(), entry->GetFileFlags(),
                      static_cast<unsigned>(entry->GetUniqueID()));
  CICB* icb = nullptr;
  const unsigned char type = entry->GetFileType();
  switch (type) {
    // Directories get the class with the child index. The other accepted types, including the VAT
    // and the metadata files, are plain byte streams to this layer and share CFileICB.
    case UDF_FILETYPE_DIRECTORY: icb = new (std::nothrow) CDirICB(address, newEntryTag); break;
    case UDF_FILETYPE_FILE:
    case UDF_FILETYPE_STREAM_DIRECTORY:
    case UDF_FILETYPE_VAT:
    case UDF_FILETYPE_REALTIME:
    case UDF_FILETYPE_METADATA:
    case UDF_FILETYPE_METADATA_MIRROR:
    case UDF_FILETYPE_METADATA_BITMAP: icb = new (std::nothrow) CFileICB(address, newEntryTag); break;
    default:
      CDebugLog::DebugLog(1, "Unknown File Type in CICB::OpenICB(): FileType = %d", type);
      error = ODFS_E_UNKNOWN_FILE_TYPE;
      return nullptr;
  }
  if (!icb) {
    CDebugLog::DebugLog(1, "No memory in CICB::OpenICB()!!");
    error = ODFS_E_NO_MEMORY;
    return nullptr;
  }
  CAutoRefPtr<CICB> hold(icb);
  error = icb->Init(dataPartition, metadataPartition, integrity, objectRegister, entry);
  // The index is built from the directory's extents, so Init must have succeeded. Registration
  // comes last, so no other open can find a half-built object.
  if (!error && type == UDF_FILETYPE_DIRECTORY) error = static_cast<CDirICB*>(icb)->InitFIDs();
  if (!error && objectRegister) {
    error = objectRegister->RegisterObject(address.m_uLBNumber, icb);
    if (!error) icb->m_bRegistered = 1;
  }
  if (error) return nullptr;  // hold deletes it
  // Dropping the last reference would normally delete the object. With keep-alive on, the count
  // falls to zero and the object survives; switching it off again lets a later release delete it
  // as usual. The caller therefore receives an object with a count of zero and should take a
  // reference at once.
  icb->SetKeepAliveAtZeroReference(1);
  hold = nullptr;
  icb->SetKeepAliveAtZeroReference(0);
  return icb;
}

ODFS_ERROR CICB::Init(IPartitionAccess* dataPartition, IPartitionAccess* metadataPartition, IVolumeIntegrity* integrity,
                      IObjectRegister* objectRegister, CFileEntry* entry) {
  // 0xFFFFFFFF serves as the mark for no block and can never be the address of a node.
  if (m_address.m_uLBNumber == 0xFFFFFFFFu) {
    CDebugLog::DebugLog(1, "Invalid Address in CICB::Init() !!");
    return ODFS_E_INVALID_ADDRESS;
  }
  if (!dataPartition || !metadataPartition || !integrity || !entry) {
    CDebugLog::DebugLog(1,
                        "Invalid Arg in CICB::Init(): pPartitionAccess = 0x%08lx, pMetadataPartitionAccess = 0x%08lx, "
                        "pVolumeIntegrity = 0x%08lx, pFileEntry = 0x%08lx",
                        reinterpret_cast<unsigned long>(dataPartition),
                        reinterpret_cast<unsigned long>(metadataPartition), reinterpret_cast<unsigned long>(integrity),
                        reinterpret_cast<unsigned long>(entry));
    return ODFS_E_INVALID_ARG;
  }
  ODFS::CMyArray<unsigned char> descriptors;
  EXTENT_TYPE form = EXTENT_TYPE_SHORT;
  ODFS_ERROR err = entry->GetExtentData(descriptors, form);
  if (err) return err;
  const unsigned char type = entry->GetFileType();
  // Zero means that there are no allocation rules for this type, so it is treated as an unknown
  // type.
  const unsigned allocateFlags = ICBAllocateFlags(type, integrity->GetUDFRevision());
  if (!allocateFlags) {
    CDebugLog::DebugLog(1, "Unknown File Type in CICB::Init(): FileType = %d", type);
    return ODFS_E_UNKNOWN_FILE_TYPE;
  }
  const bool directory = type == UDF_FILETYPE_DIRECTORY;
  // A directory's contents live in the metadata partition, while other nodes keep theirs in the
  // data partition. The descriptors themselves belong to the metadata partition in both cases.
  IPartitionAccess* data = directory ? metadataPartition : dataPartition;
  // Directories always use short descriptors here. A file whose data is embedded in the entry
  // passes the long form, since embedded is no form for describing separate blocks; a file already
  // using short or long descriptors keeps its form.
  const EXTENT_TYPE growth = directory ? EXTENT_TYPE_SHORT : form == EXTENT_TYPE_EMBEDDED ? EXTENT_TYPE_LONG : form;
  ODFS_ERROR made = ODFS_SUCCESS;
  CExtents* extents = new (std::nothrow)
      CExtents(this, data, metadataPartition, integrity, 0, m_address, form, growth, descriptors.GetData(),
               descriptors.GetSize(), entry->GetInformationLength(), kBlock - entry->GetExtentOffset(), allocateFlags,
               ICBMPAWriteParam(type), made);
  if (!extents) {
    CDebugLog::DebugLog(1, "No memory in CICB::Init()!!");
    return ODFS_E_NO_MEMORY;
  }
  CAutoRefPtr<CExtents> hold(extents);
  // The constructor reports failure through this variable. The members are assigned after this
  // check, so until then the object stays empty and hold disposes of the extents.
  if (made) return made;
  m_pPartition = dataPartition;
  m_pMetadataPartition = metadataPartition;
  m_pIntegrity = integrity;
  m_pFileEntry = entry;
  m_pExtents = hold;
  m_pRegister = objectRegister;
  m_addresses = extents->GetICBAddressList();
  // Copying a list allocates nodes, and a shortfall shows up only as a smaller count. An
  // incomplete list would lose continuation blocks on the next update or removal.
  if (m_addresses.GetCount() != extents->GetICBAddressList().GetCount()) {
    CDebugLog::DebugLog(1, "No memory in CICB::Init()!!");
    return ODFS_E_NO_MEMORY;
  }
  // Keeps the rule that the list is never empty and its head is the ICB block itself; UpdateICB
  // writes the entry to the head and treats the rest as continuation blocks.
  if (m_addresses.IsEmpty() && !m_addresses.AddTail(m_address)) return ODFS_E_NO_MEMORY;
  return ODFS_SUCCESS;
}

ODFS_ERROR CICB::ReadFileEntry(IPartitionAccess* partition, const LBAddress& address, CFileEntry** out) {
  CSectorBuffer buffer(1);
  if (!buffer.GetData()) return ODFS_E_NO_MEMORY;
  unsigned got = 0;
  ODFS_ERROR err = partition->ReadFromRegion(buffer.GetData(), kBlock, &got, block_region(address), 0, 0);
  if (err) return err;
  CFileEntry* entry = CFileEntry::CreateInstance(buffer.GetData(), kBlock, err);
  // A block that was read but does not hold a usable entry may leave err at success, so a null
  // entry is turned into an error of its own.
  if (!entry) return err ? err : ODFS_E_INVALID_ICB;
  // This reference belongs to the caller, who must adopt or release it. The output is left
  // untouched on failure.
  entry->AddRef();
  *out = entry;
  return ODFS_SUCCESS;
}

ODFS_ERROR CICB::WriteFileEntry(IPartitionAccess* partition, const LBAddress& address, const CFileEntry* entry) {
  ODFS::CMyList<CRegion> defects;
  unsigned written = 0;
  return partition->WriteToRegion(entry->GetDescriptor(), kBlock, &written, block_region(address), 0, 0, 0, defects);
}

ODFS_ERROR CICB::AllocateICB(IAllocator* allocator, LBAddress& address) {
  if (!allocator) return ODFS_E_INVALID_ARG;
  ODFS::CMyList<CRegion> regions;
  const ODFS_ERROR err = allocator->Allocate(0xFFFFFFFFu, kBlock, regions, ICB_ALLOCATE_FLAGS_ICB_BLOCK);
  if (err) return err;
  // Success with an empty region list still yields no block, and taking the head of an empty list
  // would be invalid.
  if (regions.IsEmpty()) return ODFS_E_ALLOCATION_FAILURE;
  address = regions.GetAt(regions.GetHeadPosition()).m_address;
  return ODFS_SUCCESS;
}

ODFS_ERROR CICB::DeallocateICB(IAllocator* allocator, const LBAddress& address) {
  if (!allocator) return ODFS_E_INVALID_ARG;
  ODFS::CMyList<CRegion> regions;
  if (!regions.AddTail(block_region(address))) return ODFS_E_NO_MEMORY;
  return allocator->Deallocate(regions);
}

unsigned char CICB::GetFileType() {
  ODFS::CAutoLock hold(m_lock);
  return m_pFileEntry ? m_pFileEntry->GetFileType() : 0;
}

// Works in three steps: settle how many blocks the descriptors need, write the continuation
// blocks, then write the entry. The entry goes last so that it does not refer to continuation
// blocks that have not been written yet. If the extent step fails, m_bExtentsChanged stays set and
// a later call tries again.
ODFS_ERROR CICB::UpdateICB() {
  ODFS::CAutoLock hold(m_lock);
  if (m_bRemoved || !m_pFileEntry) return ODFS_SUCCESS;
  if (!m_pMetadataPartition->IsOverwritable()) {
    CDebugLog::DebugLog(1, "Non-Overwritable Partition is specified in CICB::UpdateICB()!!");
    return ODFS_E_INVALID_OPERATION;
  }
  const ODFS_FILESYSTEM_TIMESTAMP now = now_stamp();
  ODFS_ERROR err = ODFS_SUCCESS;
  if (m_bExtentsChanged) {
    const unsigned offset = m_pFileEntry->GetExtentOffset();
    const unsigned capacity = kBlock - offset;
    const unsigned required = m_pExtents->GetRequiredExtentSize();
    if (required == 0xFFFFFFFFu) return ODFS_E_ICB_OVERFLOW;
    unsigned bufferSize = required;
    if (required > capacity) {
      // The descriptors are laid out as if they followed the entry's header through a row of
      // blocks, rounded up. With 2048-byte blocks, an offset of 176 and 5000 bytes required, (5000
      // + 176 + 2047) / 2048 gives 3 blocks: the ICB block and two continuations.
      const unsigned long long blocks = (static_cast<unsigned long long>(required) + offset + kBlock - 1) / kBlock;
      CAutoRefPtr<IAllocator> allocator = AllocatorOf(m_pMetadataPartition);
      // Each new block joins the list at once, so an error further on does not lose track of it.
      // If the list cannot take it, it is given back immediately.
      while (m_addresses.GetCount() < blocks) {
        LBAddress next;
        err = AllocateICB(allocator, next);
        if (err) return err;
        if (!m_addresses.AddTail(next)) {
          DeallocateICB(allocator, next);
          return ODFS_E_NO_MEMORY;
        }
      }
      while (m_addresses.GetCount() > blocks) {
        // Freed before it leaves the list, so a block whose release failed is still known to the
        // node.
        err = DeallocateICB(allocator, m_addresses.GetAt(m_addresses.GetTailPosition()));
        if (err) return err;
        m_addresses.RemoveTail();
      }
      // Rounds the buffer up to whole continuation blocks, since each is written in full. In the
      // example above this is 1872 + 2 * 2048 = 5968 bytes.
      bufferSize = capacity + static_cast<unsigned>(blocks - 1) * kBlock;
    }
    // An empty extent list needs no bytes, but the buffer is given one so that it has storage. The
    // size comparison is how a failed allocation is noticed.
    ODFS::CMyArray<unsigned char> buffer(bufferSize ? bufferSize : 1);
    if (buffer.GetSize() != (bufferSize ? bufferSize : 1)) {
      CDebugLog::DebugLog(1, "No memory in CICB::UpdateICB()!!");
      return ODFS_E_NO_MEMORY;
    }
    // Needs the final address list, which is why blocks are allocated and freed before this point.
    err = m_pExtents->DumpExtents(buffer.GetData(), buffer.GetSize(), m_addresses);
    if (err) return err;
    if (required > capacity) {
      unsigned index = 0;
      // Starts at the second address, because the head is the ICB block. Block index takes its
      // bytes from capacity + index * kBlock, so in the example the two writes start at 1872 and
      // 3920.
      for (ODFS::POSITION p = m_addresses.GetNext(m_addresses.GetHeadPosition()); p; p = m_addresses.GetNext(p), ++index) {
        ODFS::CMyList<CRegion> defects;
        unsigned written = 0;
        err = m_pMetadataPartition->WriteToRegion(buffer.GetData() + capacity + index * kBlock, kBlock, &written,
                                                  block_region(m_addresses.GetAt(p)), 0, 0, 0, defects);
        if (err) return err;
      }
    }
    // Just the part that fits behind the entry's header goes into the entry. The resize drops the
    // continuation bytes, which are already on the disc.
    ODFS::CMyArray<unsigned char> icbPart(buffer);
    icbPart.Resize(std::min(required, capacity));
    m_pFileEntry->SetInformationLength(m_pExtents->GetSize());
    err = m_pFileEntry->SetExtentData(icbPart, m_pExtents->GetExtentType());
    if (err) return err;
    m_pFileEntry->SetModificationTime(now);
    m_bExtentsChanged = 0;
  }
  // Checked apart from the extents, because attributes and link counts change the entry without
  // touching them. FixupFileEntry runs after the last field is set and directly before the write.
  if (m_pFileEntry->IsModified()) {
    m_pFileEntry->SetAttributeTime(now);
    m_pFileEntry->FixupFileEntry();
    err = WriteFileEntry(m_pMetadataPartition, m_addresses.GetAt(m_addresses.GetHeadPosition()), m_pFileEntry);
    if (err) return err;
  }
  return ODFS_SUCCESS;
}

// Takes away one link and frees the node only when none is left. A count of 2 becomes 1 and the
// call ends there; a count of 1 becomes 0 and the blocks go. A count already at 0 stays there
// instead of wrapping to 65535. Calling it again after removal is harmless and reports success.
ODFS_ERROR CICB::Remove() {
  ODFS::CAutoLock hold(m_lock);
  if (m_bRemoved) return ODFS_SUCCESS;
  if (m_lOpenCount > 0) {
    CDebugLog::DebugLog(1, "ICB yet Opened in CICB::Remove() !!");
    return ODFS_E_STILL_OPEN;
  }
  const unsigned short links = m_pFileEntry->GetFileLinkCount();
  const unsigned short left = links ? links - 1 : 0;
  m_pFileEntry->SetFileLinkCount(left);
  if (left > 0) return ODFS_SUCCESS;
  // The contents are released first, through the extents, while the descriptors are still
  // available. If that fails, the old link count is restored so the node still counts as linked.
  ODFS_ERROR err = m_pExtents->SetSize(0);
  if (err) {
    m_pFileEntry->SetFileLinkCount(links);
    return err;
  }
  CAutoRefPtr<IAllocator> allocator = AllocatorOf(m_pMetadataPartition);
  for (ODFS::POSITION p = m_addresses.GetHeadPosition(); p; p = m_addresses.GetNext(p)) {
    err = DeallocateICB(allocator, m_addresses.GetAt(p));
    if (err) return err;
  }
  // From here on UpdateICB and the destructor write nothing, so the freed blocks are not
  // overwritten with a stale entry.
  m_bRemoved = 1;
  return ODFS_SUCCESS;
}

// The base versions refuse. CFileICB overrides this one and CDirICB the next, so asking a
// directory for a file object, or a file for an enumerator, ends in ODFS_E_NO_INTERFACE.
ODFS_ERROR CICB::GetFileObject(unsigned, IFileObject**) {
  CDebugLog::DebugLog(1, "No Interface in CICB::GetFileObject()!!");
  return ODFS_E_NO_INTERFACE;
}

ODFS_ERROR CICB::GetDirObject(IDirObject**) {
  CDebugLog::DebugLog(1, "No Interface in CICB::GetDirObject()!!");
  return ODFS_E_NO_INTERFACE;
}

ODFS_ERROR CICB::GetExtentAccess(IExtentAccess** out) {
  if (!out || !m_pExtents) return ODFS_E_INVALID_ARG;
  return m_pExtents->GetExtentAccess(out);
}

// On return the mask names the fields that were filled in. It shrinks when the entry cannot supply
// a creation time, so callers should test it again before using that field.
ODFS_ERROR CICB::GetAttributes(ODFS_FILESYSTEM_FILE_ATTRIBUTES& a, unsigned& mask) {
  ODFS::CAutoLock hold(m_lock);
  CFileEntry& e = *m_pFileEntry;
  if (mask & ODFS_ATTR_FLAGS) {
    a.uFlags = node_flags_of(e.GetFileFlags());
    if (e.GetFileType() == UDF_FILETYPE_REALTIME) a.uFlags |= ODFS_NODE_REALTIME;
    if (e.GetFileType() == UDF_FILETYPE_DIRECTORY) a.uFlags |= ODFS_NODE_DIRECTORY;
  }
  if (mask & ODFS_ATTR_UID) a.uUID = e.GetUid();
  if (mask & ODFS_ATTR_GID) a.uGID = e.GetGid();
  if (mask & ODFS_ATTR_PERMISSIONS) a.uPermissions = e.GetPermissions();
  if (mask & ODFS_ATTR_LINK_COUNT) a.wLinkCount = e.GetFileLinkCount();
  // Taken from the extents, because the length in the entry is brought up to date only by
  // UpdateICB and may lag behind recent writes.
  if (mask & ODFS_ATTR_LENGTH) a.qInformationLength = m_pExtents->GetSize();
  if (mask & ODFS_ATTR_UNIQUE_ID) a.qUniqueID = e.GetUniqueID();
  if (mask & ODFS_ATTR_ACCESS_TIME) e.GetAccessTime(a.tsAccessTime);
  if (mask & ODFS_ATTR_MODIFICATION_TIME) e.GetModificationTime(a.tsModificationTime);
  if (mask & ODFS_ATTR_ATTRIBUTE_TIME) e.GetAttributeTime(a.tsAttributeTime);
  if ((mask & ODFS_ATTR_CREATION_TIME) && !e.GetCreationTime(a.tsCreationTime)) mask &= ~ODFS_ATTR_CREATION_TIME;
  return ODFS_SUCCESS;
}

ODFS_ERROR CICB::SetAttributes(const ODFS_FILESYSTEM_FILE_ATTRIBUTES& a, unsigned& mask) {
  ODFS::CAutoLock hold(m_lock);
  CFileEntry& e = *m_pFileEntry;
  // These three follow from the node's structure and cannot be set by a caller. Their bits are
  // cleared, so the mask returned shows what was applied.
  mask &= ~(ODFS_ATTR_LINK_COUNT | ODFS_ATTR_LENGTH | ODFS_ATTR_UNIQUE_ID);
  if (mask & ODFS_ATTR_FLAGS)
    e.SetFileFlags(static_cast<unsigned short>((e.GetFileFlags() & 0xFE3F) | ((a.uFlags >> 1) & 0x1C0)));
  if (mask & ODFS_ATTR_UID) e.SetUid(a.uUID);
  if (mask & ODFS_ATTR_GID) e.SetGid(a.uGID);
  if (mask & ODFS_ATTR_PERMISSIONS) e.SetPermissions(a.uPermissions);
  if (mask & ODFS_ATTR_ACCESS_TIME) e.SetAccessTime(a.tsAccessTime);
  if (mask & ODFS_ATTR_MODIFICATION_TIME) e.SetModificationTime(a.tsModificationTime);
  if (mask & ODFS_ATTR_ATTRIBUTE_TIME) e.SetAttributeTime(a.tsAttributeTime);
  if ((mask & ODFS_ATTR_CREATION_TIME) && !e.SetCreationTime(a.tsCreationTime)) mask &= ~ODFS_ATTR_CREATION_TIME;
  return ODFS_SUCCESS;
}

unsigned short CICB::GetLinkCount() {
  ODFS::CAutoLock hold(m_lock);
  return m_pFileEntry->GetFileLinkCount();
}

unsigned short CICB::SetLinkCount(unsigned short count) {
  ODFS::CAutoLock hold(m_lock);
  // A removed node keeps its count of zero; raising it would make a node without blocks look
  // alive.
  if (m_bRemoved) return 0;
  m_pFileEntry->SetFileLinkCount(count);
  return count;
}

// While this count is above zero, Remove refuses and a new file open must pass the share check.
long CICB::IncrementOpenCount() {
  ODFS::CAutoLock hold(m_lock);
  return ++m_lOpenCount;
}

long CICB::DecrementOpenCount() {
  ODFS::CAutoLock hold(m_lock);
  return --m_lOpenCount;
}

// Here status is the share mode recorded by an earlier open, and flags are those of the new one.
// Sharing for reading is needed in every case, and sharing for writing as well if the new open
// writes. After an open that shares reading alone, a second reader is admitted and a writer is
// turned away.
bool CICB::CheckExclusiveAccess(unsigned status, unsigned flags) {
  if (!(status & ODFS_OPEN_SHARE_READ)) return false;
  if ((flags & ODFS_OPEN_WRITE) && !(status & ODFS_OPEN_SHARE_WRITE)) return false;
  return true;
}

ODFS_ERROR CFileICB::GetFileObject(unsigned flags, IFileObject** out) {
  ODFS::CAutoLock hold(m_lock);
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CFileICB::GetFileObject() !!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bRemoved) {
    CDebugLog::DebugLog(1, "File Already Removed in CFileICB::GetFileObject() !!");
    return ODFS_E_ALREADY_REMOVED;
  }
  // The recorded share mode counts only while something is open; a mode left over from a closed
  // file is ignored.
  if (m_lOpenCount > 0 && !CheckExclusiveAccess(m_uShareStatus, flags)) {
    CDebugLog::DebugLog(1, "Share Violation in CFileICB::GetFileObject(): uCurFlags = %08x, uFlags = %08x",
                        m_uShareStatus, flags);
    return ODFS_E_SHARE_VIOLATION;
  }
  IExtentAccess* access = nullptr;
  ODFS_ERROR err = m_pExtents->GetExtentAccess(&access);
  if (err) return err;
  CAutoRefPtr<IExtentAccess> extents;
  extents.Attach(access);
  CFileObject* object = new (std::nothrow) CFileObject(extents, flags, this, err);
  if (!object) {
    CDebugLog::DebugLog(1, "No memory in CFileICB::GetFileObject()!!");
    return ODFS_E_NO_MEMORY;
  }
  // Counted before the object can be destroyed, which lowers the count again.
  ++m_lOpenCount;
  object->AddRef();
  if (err) {
    object->Release();
    return err;
  }
  // Recorded after the object is known to be good, so a failed open leaves the share mode of the
  // earlier one in force.
  SetExclusiveAccessStatus(flags);
  *out = object;
  return ODFS_SUCCESS;
}
