/*
 * Gives open files and directories a reading position over the extents they share with their
 * clones. Calls that use the extents take the volume's lock first and, for files, the object's own
 * lock second; keeping that order everywhere avoids deadlock. The ICB counts open objects: the
 * destructors lower the count, while the constructors do not raise it, so whoever constructs an
 * object with an ICB must do so, as Clone does. Directory reading steps through file identifiers
 * and opens a child's ICB only when the identifier cannot answer the request.
 */
#include "disc-writer/udf/file_object.h"

#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/udf/allocation_flags.h"
#include "disc-writer/udf/fids.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/object_register.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

// Holds the lock of the ICB's volume, when it has one, for the life of a block.
class VolumeHold {
 public:
  // Without an ICB, an object register or a volume lock, the block simply runs unlocked.
  explicit VolumeHold(CICB* icb) {
    if (icb && icb->GetObjectRegister()) m_lock = icb->GetObjectRegister()->GetVolumeLock();
    if (m_lock) m_lock->m_lock.Lock();
  }
  ~VolumeHold() {
    if (m_lock) m_lock->m_lock.Unlock();
  }
  VolumeHold(const VolumeHold&) = delete;
  VolumeHold& operator=(const VolumeHold&) = delete;

 private:
  // The reference keeps the lock object alive until the unlock, even when the block drops its ICB,
  // as the destructors below do.
  CAutoRefPtr<CVolumeLock> m_lock;
};

}  // namespace

// Failure is reported only through result; the object exists all the same and its creator has to
// release it.
CFileObject::CFileObject(IExtentAccess* extents, unsigned flags, CICB* icb, ODFS_ERROR& result)
    : m_pExtents(extents), m_pICB(icb), m_uFlags(flags) {
  result = ODFS_SUCCESS;
  if (!extents) {
    result = ODFS_E_INVALID_ARG;
    return;
  }
  // The flags are added to the shared extents, so they also apply to other objects on the same
  // extents and stay after this one closes.
  if (flags & ODFS_OPEN_ALIGNED)
    extents->SetAllocateFlags(extents->GetAllocateFlags() | ALLOCATE_FLAG_ALIGN_START | ALLOCATE_FLAG_ALIGN_END);
  unsigned char mpa = extents->GetMPAWriteParam();
  if (flags & ODFS_OPEN_NO_VERIFY) mpa &= static_cast<unsigned char>(~MPA_WRITE_REALTIME);
  if (flags & ODFS_OPEN_SKIP_DEFECTS) mpa |= MPA_WRITE_SKIP_DEFECT;
  if (flags & ODFS_OPEN_MPA_0X40) mpa |= MPA_WRITE_NO_REALLOCATION;
  // The parameter is set only when a flag really changed it, and a refusal becomes the result of
  // opening.
  if (mpa != extents->GetMPAWriteParam()) result = extents->SetMPAWriteParam(mpa);
}

CFileObject::~CFileObject() {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  // The last writer's close gives back the allocated blocks behind the file's content (an aligned
  // file keeps them while it may grow): readers of the disc meet recorded extents only.
  const long open = m_pICB ? m_pICB->DecrementOpenCount() : 1;
  if (open == 0 && (m_uFlags & ODFS_OPEN_WRITE) && m_pExtents) m_pExtents->ReleaseUnrecordedTail();
  // Cleared by hand while both locks are held; members are otherwise destroyed only after the
  // guards at the top have let go.
  m_pExtents = nullptr;
  m_pICB = nullptr;
}

CFileObject* CFileObject::Clone(unsigned flags, ODFS_ERROR& result) {
  CFileObject* object = new (std::nothrow) CFileObject(m_pExtents, flags, m_pICB, result);
  if (!object) {
    CDebugLog::DebugLog(1, "No memory in CFileObject::Clone()!!");
    result = ODFS_E_NO_MEMORY;
    return nullptr;
  }
  // Counted even when the constructor reported an error, because the Release below runs the
  // destructor, which lowers the count again. The position is not handed to the clone.
  if (m_pICB) m_pICB->IncrementOpenCount();
  object->AddRef();
  if (result) {
    object->Release();
    return nullptr;
  }
  return object;
}

ODFS_ERROR CFileObject::Read(unsigned char* buffer, unsigned length, unsigned* read) {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  unsigned got = 0;
  // The position is read and advanced under one hold, so two threads sharing the object do not get
  // the same bytes. On an error neither the position nor *read changes.
  const ODFS_ERROR err = m_pExtents->Read(m_qPosition, buffer, length, &got);
  if (err) return err;
  m_qPosition += got;
  if (read) *read = got;
  return ODFS_SUCCESS;
}

ODFS_ERROR CFileObject::Write(const unsigned char* data, unsigned length, unsigned* written) {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  unsigned put = 0;
  const ODFS_ERROR err = m_pExtents->Write(m_qPosition, data, length, &put);
  // A skipped defect still counts as a write that made progress: position and *written are
  // updated, and the code is then passed on to the caller.
  if (err && err != ODFS_E_DEFECT_SKIPPED) return err;
  m_qPosition += put;
  if (written) *written = put;
  return err;
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end. A result before
// the start becomes 0: from position 100, an offset of -150 gives 0. There is no upper limit, and
// an unknown origin leaves the position as it was.
long long CFileObject::SetPosition(long long offset, ODFS_FILESYSTEM_FILE_POSITION origin) {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  long long base = 0;
  switch (origin) {
    case 0: break;
    case 1: base = static_cast<long long>(m_qPosition); break;
    case 2: base = static_cast<long long>(m_pExtents->GetSize()); break;
    default:
      CDebugLog::DebugLog(1, "Invalid Arg in CFileObject::SetPosition(): pos = %d", static_cast<int>(origin));
      return static_cast<long long>(m_qPosition);
  }
  long long position = base + offset;
  if (position < 0) position = 0;
  m_qPosition = static_cast<unsigned long long>(position);
  return position;
}

ODFS_ERROR CFileObject::SetSize(unsigned long long size) {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  // The position is not adjusted, so after shrinking it may lie behind the new end.
  return m_pExtents->SetSize(size);
}

unsigned long long CFileObject::GetSize() {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  return m_pExtents->GetSize();
}

unsigned CFileObject::GetWriteSizeToNextBlockBoundary() {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  return static_cast<unsigned>(m_pExtents->GetDistanceToNextBlockBoundary(m_qPosition));
}

ODFS_ERROR CFileObject::FlushCache() {
  VolumeHold volume(m_pICB);
  ODFS::CAutoLock hold(m_lock);
  return m_pExtents->FlushCache();
}

CDirObject::CDirObject(IExtentAccess* extents, CICB* dir, ODFS_ERROR& result) : m_pExtents(extents), m_pDir(dir) {
  // Made under its directory's ICB lock, which is taken after the volume's: the first read
  // goes without the volume's lock.
  result = extents ? RewindUnlocked() : ODFS_E_INVALID_ARG;
}

CDirObject::~CDirObject() {
  VolumeHold volume(m_pDir);
  // The count must have been raised for this object by whoever made it, and it changes under the
  // volume's lock.
  if (m_pDir) m_pDir->DecrementOpenCount();
  m_pExtents = nullptr;
  m_pDir = nullptr;
}

// The clone starts from the beginning of the directory, not from this object's place in it.
CDirObject* CDirObject::Clone(ODFS_ERROR& result) {
  CDirObject* object = new (std::nothrow) CDirObject(m_pExtents, m_pDir, result);
  if (!object) {
    CDebugLog::DebugLog(1, "No memory in CDirObject::Clone()!!");
    result = ODFS_E_NO_MEMORY;
    return nullptr;
  }
  if (m_pDir) m_pDir->IncrementOpenCount();
  object->AddRef();
  if (result) {
    object->Release();
    return nullptr;
  }
  return object;
}

ODFS_ERROR CDirObject::Rewind() {
  VolumeHold volume(m_pDir);
  return RewindUnlocked();
}

ODFS_ERROR CDirObject::RewindUnlocked() {
  m_qPosition = 0;
  ODFS::CMyArray<unsigned char> buffer(128);
  if (buffer.GetSize() != 128) return ODFS_E_NO_MEMORY;
  // The first identifier is read only to step over it: in a UDF directory it stands for the
  // parent, so GetNext starts with the first real entry.
  return CFIDs::ReadFIDAndStepNext(m_pExtents, buffer, m_qPosition);
}

ODFS_ERROR CDirObject::GetNext(ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes, unsigned* mask) {
  VolumeHold volume(m_pDir);
  if (!attributes) {
    CDebugLog::DebugLog(1, "CDirObject::GetNext(): Invalid Arg!!");
    return ODFS_E_INVALID_ARG;
  }
  ODFS::CMyArray<unsigned char> buffer(128);
  if (buffer.GetSize() != 128) {
    CDebugLog::DebugLog(1, "No memory in CDirObject::GetNext()!!");
    return ODFS_E_NO_MEMORY;
  }
  // Each read moves the position on, which ends the loop when only deleted entries are left. It
  // also means that an error further down does not hold the listing up: the next call goes on with
  // the following entry.
  for (;;) {
    if (m_qPosition >= m_pExtents->GetSize()) return ODFS_E_NO_MORE_ENTRIES;
    const ODFS_ERROR err = CFIDs::ReadFIDAndStepNext(m_pExtents, buffer, m_qPosition);
    if (err) return err;
    if (!(buffer[FID_CHARACTERISTICS] & UDF_FID_DELETED)) break;
  }
  unsigned all = ODFS_ATTR_ALL;
  // Refers to the caller's own mask when there is one, so the tests after GetAttributes see any
  // change made to it.
  unsigned& want = mask ? *mask : all;
  // Cleared first because the directory and hidden bits are later added with |=.
  if (!mask || (want & (ODFS_ATTR_FLAGS | ODFS_ATTR_HIDDEN)) == (ODFS_ATTR_FLAGS | ODFS_ATTR_HIDDEN)) attributes->uFlags = 0;
  const unsigned char characteristics = buffer[FID_CHARACTERISTICS];
  // Name and hidden state are in the identifier itself, so a request for just these is answered
  // without opening the child's ICB.
  if (want & ~(ODFS_ATTR_NAME | ODFS_ATTR_HIDDEN)) {
    LBAddress address;
    address.m_uLBNumber = udf_get32(&buffer[FID_ICB_BLOCK]);
    address.m_wPRefNum = udf_get16(&buffer[FID_ICB_PARTITION]);
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CICB> child(CICB::OpenICB(m_pDir->GetDataPartition(), m_pDir->GetMetadataPartition(),
                                          m_pDir->GetIntegrity(), m_pDir->GetObjectRegister(), address,
                                          m_pDir->GetNewEntryTag(), err));
    if (!child) return err;
    err = child->GetAttributes(*attributes, want);
    if (err) return err;
  }
  if (want & ODFS_ATTR_NAME) {
    std::wstring name;
    const unsigned lfi = buffer[FID_L_FI];
    const unsigned liu = udf_get16(&buffer[FID_L_IU]);
    // The name lies behind the fixed header and the L_IU bytes of implementation use. A name
    // length of 0 skips the decoding and gives an empty name.
    if (lfi && !udf_get_dstring(name, &buffer[FID_HEADER + liu], lfi)) return ODFS_E_NO_MEMORY;
    // Zeroed first because wcsncpy writes no terminator when a name is cut at 255 characters.
    std::memset(attributes->szName, 0, sizeof attributes->szName);
    std::wcsncpy(attributes->szName, name.c_str(), 255);
  }
  if ((want & (ODFS_ATTR_FLAGS | ODFS_ATTR_HIDDEN)) == (ODFS_ATTR_FLAGS | ODFS_ATTR_HIDDEN)) {
    if (characteristics & UDF_FID_DIRECTORY) attributes->uFlags |= ODFS_NODE_DIRECTORY;
    if (characteristics & UDF_FID_HIDDEN) attributes->uFlags |= ODFS_NODE_HIDDEN;
  }
  return ODFS_SUCCESS;
}
