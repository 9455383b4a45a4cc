/*
 * Stages a volume as ordinary files in a local folder and burns it to the medium as one image at
 * fix-up. The constructor makes the folder and checks the medium; file and directory calls then
 * turn volume paths into local ones and work on disk. Two recording-manager files can live in
 * memory instead and reach the folder only when FixupVolume dumps them. FixupVolume then feeds the
 * tree to an image formatter and burns the resulting stream. The free space that limits a file's
 * growth comes from a fresh scan of the folder, and the folder is removed only after a successful
 * burn.
 */
#include "disc-writer/udf/dao/dao_fs_proxy.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/local_file_access.h"
#include "disc-writer/udf/udf_descriptor.h"

namespace {

constexpr unsigned kSector = 2048;
// InMemory compares paths with these two exactly, case included; a path spelled in another way
// goes to the local folder.
const wchar_t* const kIFO = L"\\DVD_RTAV\\VR_MANGR.IFO";
const wchar_t* const kBUP = L"\\DVD_RTAV\\VR_MANGR.BUP";

// Both groups must be blank to be accepted. Type 0x12 is in neither: it is taken in any state and
// has a layout of its own.
bool is_dvd_rw(ODFS_MEDIUM_TYPE t) { return t == 0x13 || t == 0x14 || t == 0x17; }
bool is_dvd_r(ODFS_MEDIUM_TYPE t) { return t == 0x11 || t == 0x15 || t == 0x16; }

ODFS_ERROR invalid(const char* operation) {
  CDebugLog::DebugLog(1, "Invalid Arg in CDAOFSProxy::%s()!!", operation);
  return ODFS_E_INVALID_ARG;
}

void now_stamp(ODFS_FILESYSTEM_TIMESTAMP& out) { UDFTStoODFSTimeStamp(out, udfts_nowtime()); }

// Passes a new object to the caller. The hold owns it while the constructor's error is looked at,
// so a half-built object is freed on return; on success the added reference is the caller's and
// outlives the hold. *out is written only on success.
template <class Object>
ODFS_ERROR hand_out(Object* made, ODFS_ERROR err, typename Object::Interface** out, const char* where) {
  if (!made) {
    CDebugLog::DebugLog(1, "No memory in CDAOFSProxy::%s()!!", where);
    return ODFS_E_NO_MEMORY;
  }
  CAutoRefPtr<Object> hold(made);
  if (err != ODFS_SUCCESS) return err;
  made->AddRef();
  *out = made;
  return ODFS_SUCCESS;
}

// A staged file with its own position. Size and position are kept here rather than asked of the
// local file, and growth stops at m_limit, which is fixed when the file is opened.
class CDAOFileObject : public CRefCountImpl, public IFileObject {
 public:
  typedef IFileObject Interface;
  CDAOFileObject(const std::wstring& path, unsigned mode, unsigned long long growth, ODFS_ERROR& error)
      : m_pFile(new (std::nothrow) CLocalFileAccess(path)) {
    if (!m_pFile) {
      error = ODFS_E_NO_MEMORY;
      return;
    }
    error = m_pFile->Open(mode);
    if (error != ODFS_SUCCESS) return;
    m_size = m_pFile->GetSize();
    // The file may grow by the volume's free space at opening: 10,000 bytes with 100 free blocks
    // (204,800 bytes) give a limit of 214,800.
    m_limit = m_size + growth;
  }
  ~CDAOFileObject() override {
    if (m_pFile) m_pFile->Close();
  }
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR Read(unsigned char* buffer, unsigned length, unsigned* read) override {
    unsigned got = 0;
    const ODFS_ERROR err = m_pFile->Read(m_position, buffer, length, got);
    if (err != ODFS_SUCCESS) return err;
    // The position moves by what was really read, which may be less than asked; an error leaves it
    // and *read as they were.
    m_position += got;
    if (read) *read = got;
    return ODFS_SUCCESS;
  }
  ODFS_ERROR Write(const unsigned char* data, unsigned length, unsigned* written) override {
    // A write that starts at the limit fails, but one that only crosses it is cut short and
    // succeeds, so callers must look at *written. With a limit of 214,800 and position 214,000, a
    // write of 2,048 bytes is cut to 800.
    if (m_position >= m_limit) {
      if (written) *written = 0;
      CDebugLog::DebugLog(1, "CDAOFSProxy::Write(., %d, .): Allocation Failure!!", static_cast<int>(length));
      return ODFS_E_ALLOCATION_FAILURE;
    }
    if (m_position + length > m_limit) length = static_cast<unsigned>(m_limit - m_position);
    unsigned done = 0;
    const ODFS_ERROR err = m_pFile->Write(m_position, data, length, done);
    if (err != ODFS_SUCCESS) return err;
    m_position += done;
    // Overwriting bytes in the middle must not shrink the size, hence the larger of the two.
    m_size = std::max(m_size, m_position);
    if (written) *written = done;
    return ODFS_SUCCESS;
  }
  long long SetPosition(long long offset, ODFS_FILESYSTEM_FILE_POSITION origin) override {
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. A refused
    // move returns the old position, so the return value is the only sign of failure.
    long long base = 0;
    if (origin == 1) base = static_cast<long long>(m_position);
    else if (origin == 2) base = static_cast<long long>(m_size);
    else if (origin != 0) {
      CDebugLog::DebugLog(1, "Invalid Arg in CDAOFileObject::SetPosition(%lld, %d)!!", offset, static_cast<int>(origin));
      return static_cast<long long>(m_position);
    }
    long long at = base + offset;
    // A target before the start becomes 0. One past the end is accepted up to the limit, without
    // changing the size.
    if (at < 0) at = 0;
    if (static_cast<unsigned long long>(at) > m_limit) {
      CDebugLog::DebugLog(1, "File Position Overrun in CDAOFileObject::SetPosition(%lld, %d)!!", offset,
                          static_cast<int>(origin));
      return static_cast<long long>(m_position);
    }
    m_position = static_cast<unsigned long long>(at);
    return at;
  }
  ODFS_ERROR SetSize(unsigned long long size) override {
    // The largest value asks for all the space the limit allows.
    if (size == ~0ull) size = m_limit;
    if (size > m_limit) {
      CDebugLog::DebugLog(1, "CDAOFSProxy::SetSize(%llu): Allocation Failure!!", size);
      return ODFS_E_ALLOCATION_FAILURE;
    }
    m_size = size;
    // The local file is touched only when its own length differs. The position stays where it was.
    return m_pFile->GetSize() != size ? m_pFile->SetSize(size) : ODFS_SUCCESS;
  }
  unsigned long long GetSize() override { return m_size; }
  unsigned GetWriteSizeToNextBlockBoundary() override {
    // Bytes left to the next multiple of 32,768. The outer remainder turns a full 32,768 into 0 on
    // a boundary; position 40,000 is 7,232 past one and gives 25,536.
    return static_cast<unsigned>((32768 - m_position % 32768) % 32768);
  }
  ODFS_ERROR FlushCache() override { return ODFS_SUCCESS; }

 private:
  CAutoRefPtr<CLocalFileAccess> m_pFile;
  unsigned long long m_size = 0, m_position = 0, m_limit = 0;
};

// Reads and writes one of the proxy's in-memory files. Only the position belongs to the object:
// content and attributes are shared with every other object on the same file, and no growth limit
// applies.
class CDAOInMemoryFileObject : public CRefCountImpl, public IFileObject {
 public:
  typedef IFileObject Interface;
  explicit CDAOInMemoryFileObject(CDAOFSProxy::InMemoryFile& file) : m_file(file) {}
  ODFS_REFCOUNT_FORWARDS

  ODFS_ERROR Read(unsigned char* buffer, unsigned length, unsigned* read) override {
    if (!buffer && length) return ODFS_E_INVALID_ARG;
    // At or past the end even a read of 0 bytes reports the end of the file. The test also keeps
    // the subtraction below from wrapping.
    if (m_position >= m_file.content.GetSize()) return ODFS_E_END_OF_FILE;
    const unsigned n = std::min(length, m_file.content.GetSize() - m_position);
    if (n) std::memcpy(buffer, m_file.content.GetData() + m_position, n);
    m_position += n;
    if (read) *read = n;
    return ODFS_SUCCESS;
  }
  ODFS_ERROR Write(const unsigned char* data, unsigned length, unsigned* written) override {
    if (!data && length) return ODFS_E_INVALID_ARG;
    m_file.Write(m_position, data, length);
    m_position += length;
    if (written) *written = length;
    return ODFS_SUCCESS;
  }
  long long SetPosition(long long offset, ODFS_FILESYSTEM_FILE_POSITION origin) override {
    long long base = 0;
    if (origin == 1) base = m_position;
    else if (origin == 2) base = m_file.content.GetSize();
    else if (origin != 0) {
      CDebugLog::DebugLog(1, "Invalid Arg in CDAOInMemoryFileObject::SetPosition(%lld, %d)!!", offset,
                          static_cast<int>(origin));
      return m_position;
    }
    // The position has 32 bits, so the target is clamped to that range and the clamped value is
    // returned. A target past the end is accepted; a later write fills the gap.
    const long long at = std::clamp<long long>(base + offset, 0, 0xFFFFFFFFll);
    m_position = static_cast<unsigned>(at);
    return at;
  }
  ODFS_ERROR SetSize(unsigned long long size) override {
    m_file.content.Resize(static_cast<unsigned>(std::min<unsigned long long>(size, 0xFFFFFFFFull)));
    // Taken from the buffer after the resize, so the reported length follows what the buffer
    // really holds.
    m_file.attributes.qInformationLength = m_file.content.GetSize();
    return ODFS_SUCCESS;
  }
  unsigned long long GetSize() override { return m_file.content.GetSize(); }
  unsigned GetWriteSizeToNextBlockBoundary() override { return 0; }
  ODFS_ERROR FlushCache() override { return ODFS_SUCCESS; }

 private:
  // A plain reference to a member of the proxy that keeps no count on it, so the proxy must
  // outlive this object.
  CDAOFSProxy::InMemoryFile& m_file;
  unsigned m_position = 0;
};

// Lists the local folder alone; a file that exists only in memory does not appear.
class CDAODirObject : public CRefCountImpl, public IDirObject {
 public:
  typedef IDirObject Interface;
  CDAODirObject(const std::wstring& path, ODFS_ERROR& error) : m_pDir(new (std::nothrow) CLocalDirAccess(path, error)) {
    if (!m_pDir) error = ODFS_E_NO_MEMORY;
  }
  ODFS_REFCOUNT_FORWARDS
  ODFS_ERROR GetNext(ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes, unsigned* mask) override {
    return m_pDir->GetNext(attributes, mask);
  }
  ODFS_ERROR Rewind() override { return m_pDir->Rewind(); }

 private:
  CAutoRefPtr<CLocalDirAccess> m_pDir;
};

// Adds the tree below local to the counters, which the caller must have set. local must end with
// '/', as names are appended directly. The folder itself is not counted, and after an error the
// counters hold a partial sum.
ODFS_ERROR count_tree(const std::wstring& local, unsigned& files, unsigned& dirs, unsigned long long& blocks) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CLocalDirAccess> listing(new (std::nothrow) CLocalDirAccess(local, err));
  if (!listing) return ODFS_E_NO_MEMORY;
  if (err != ODFS_SUCCESS) return err;
  for (;;) {
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    // Set again for each entry because GetNext receives its address; a value left by one call must
    // not narrow the next.
    unsigned mask = ODFS_ATTR_FLAGS | ODFS_ATTR_LENGTH | ODFS_ATTR_NAME;
    err = listing->GetNext(&a, &mask);
    if (err == ODFS_E_NO_MORE_ENTRIES) return ODFS_SUCCESS;
    if (err != ODFS_SUCCESS) return err;
    if (a.uFlags & ODFS_NODE_DIRECTORY) {
      ++dirs;
      err = count_tree(local + a.szName + L"/", files, dirs, blocks);
      if (err != ODFS_SUCCESS) return err;
    } else {
      ++files;
      // Rounds the length up to blocks and then to a multiple of 16 blocks: 40,000 bytes need 20
      // blocks and count as 32. An empty file adds none.
      blocks += ((a.qInformationLength + kSector - 1) / kSector + 15) & ~15ull;
    }
  }
}

}  // namespace

// ---- in-memory files

CDAOFSProxy::InMemoryFile::InMemoryFile(const wchar_t* path) {
  std::wcsncpy(attributes.szName, path, 255);
  // wcsncpy leaves no terminator when the path fills all 255 places.
  attributes.szName[255] = 0;
}

void CDAOFSProxy::InMemoryFile::Create() {
  bExists = 1;
  attributes.uFlags = 0x1FBE;
  attributes.uUID = attributes.uGID = 0xFFFFFFFFu;
  attributes.uPermissions = 0x7BDE;
  attributes.wLinkCount = 1;
  attributes.qInformationLength = 0;
  now_stamp(attributes.tsAccessTime);
  // One reading of the clock serves all four times, so a new file's stamps are equal.
  attributes.tsAttributeTime = attributes.tsModificationTime = attributes.tsCreationTime = attributes.tsAccessTime;
}

void CDAOFSProxy::InMemoryFile::Drop() {
  // The attributes keep their old values; callers test bExists before they use them, and Create
  // sets them afresh.
  bExists = 0;
  content.Resize(0);
}

void CDAOFSProxy::InMemoryFile::Write(unsigned position, const unsigned char* data, unsigned length) {
  // Computed in 64 bits so that a position near the 32-bit limit cannot wrap. With 100 bytes of
  // content, 20 bytes written at 150 grow it to 170: bytes 100 to 149 are cleared and the data
  // follows.
  const uint64_t end = static_cast<uint64_t>(position) + length;
  if (content.GetSize() < end && end <= 0xFFFFFFFFull) {
    const unsigned before = content.GetSize();
    content.Resize(static_cast<unsigned>(end));
    // A gap in front of the data reads as zeros.
    if (content.GetSize() == end && position > before) std::memset(content.GetData() + before, 0, position - before);
  }
  if (position < content.GetSize()) {
    // The copy is limited to what the buffer holds, whether or not it grew above.
    const unsigned n = std::min(length, content.GetSize() - position);
    if (n) std::memcpy(content.GetData() + position, data, n);
  }
  attributes.qInformationLength = content.GetSize();
  now_stamp(attributes.tsModificationTime);
  attributes.tsAttributeTime = attributes.tsModificationTime;
}

ODFS_ERROR CDAOFSProxy::InMemoryFile::Dump(const std::wstring& folder) const {
  const std::wstring path = ConcatUDFPathToLocalDirPath(folder, attributes.szName);
  ODFS_ERROR err = LFA_CreateNewFile(path.c_str());
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<CLocalFileAccess> f(new (std::nothrow) CLocalFileAccess(path));
  if (!f) return ODFS_E_NO_MEMORY;
  err = f->Open(1);
  unsigned written = 0;
  // Empty content needs no write: the file created above already stands for it.
  if (err == ODFS_SUCCESS && content.GetSize()) err = f->Write(0, content.GetData(), content.GetSize(), written);
  f->Close();
  return err;
}

// ---- the proxy

std::wstring CDAOFSProxy::ConcatUDFPathToLocalDirPath(const std::wstring& local, const std::wstring& path) {
  std::wstring joined;
  if (path.empty()) joined = local;
  else if (local.empty()) joined = path;
  else {
    const bool folderSep = local.back() == L'/', pathSep = path.front() == L'\\';
    if (folderSep && pathSep) joined = local.substr(0, local.size() - 1) + path;
    else if (folderSep || pathSep) joined = local + path;
    else joined = local + L"/" + path;
  }
  std::replace(joined.begin(), joined.end(), L'\\', L'/');
  return joined;
}

// Accepts a volume path only if each component is a real name, so that ".." cannot climb out of
// the staging folder. One leading and one trailing backslash are dropped first; a doubled one
// leaves an empty component and is refused. "\" and the empty path are the root, accepted only
// with allowRoot.
bool CDAOFSProxy::IsSafePath(const wchar_t* path, bool allowRoot) {
  if (!path) return false;
  std::wstring p(path);
  if (!p.empty() && p.front() == L'\\') p.erase(0, 1);
  if (!p.empty() && p.back() == L'\\') p.pop_back();
  if (p.empty()) return allowRoot;
  size_t at = 0;
  for (;;) {
    const size_t next = p.find(L'\\', at);
    const std::wstring c = p.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
    // A '/' is refused because it would become a separator in the local path and hide further
    // components from this check.
    if (c.empty() || c == L"." || c == L".." || c.find(L'/') != std::wstring::npos) return false;
    if (next == std::wstring::npos) return true;
    at = next + 1;
  }
}

CDAOFSProxy::CDAOFSProxy(const wchar_t* folder, const ODFS_FILESYSTEM_VOLUME_INFO& volume, IMedium* medium,
                         unsigned char inMemory, ODFS_ERROR& error)
    : m_info(volume), m_pMedium(medium), m_bInMemory(inMemory), m_ifo(kIFO), m_bup(kBUP) {
  if (!folder || !*folder || !medium) {
    error = invalid("CDAOFSProxy");
    return;
  }
  m_folder = folder;
  if (m_folder.back() != L'/') m_folder += L'/';
  m_folder += L"ODFSTempDir";
  LFA_RemoveDir(m_folder.c_str());
  if (LFA_CreateNewDir(m_folder.c_str()) != ODFS_SUCCESS) {
    CDebugLog::DebugLog(1, "Temp Dir create failure in CDAOFSProxy::CDAOFSProxy()!!");
    error = ODFS_E_TEMP_DIR;
    return;
  }
  // From here on the destructor reports a folder that was not burnt; an earlier failure leaves
  // nothing to report.
  m_bMade = true;
  unsigned long long freeBytes = 0;
  error = LFA_GetAvailableSpaceForPath(m_folder.c_str(), &freeBytes);
  if (error != ODFS_SUCCESS) return;
  ODFS_MEDIUM_INFO mi{};
  error = medium->GetMediumInfo(&mi);
  if (error != ODFS_SUCCESS) return;
  const unsigned maximum = IMedium::GetMediumMaximumSize(&mi, 0xFF);
  // Both sides are in blocks of 2,048 bytes. The folder needs room for the medium's maximum size,
  // however little will be staged.
  if (freeBytes / kSector < maximum) {
    CDebugLog::DebugLog(1, "Temp Dir create failure in CDAOFSProxy::CDAOFSProxy()!!");
    error = ODFS_E_TEMP_DIR;
    return;
  }
  // The base layout, filled by position, so the order of the struct's members matters. The
  // branches below replace what rewritable media need.
  m_metadata = {32, 48, 16, 64, 16, 288, 0xFFFFFFFFu, 0, 0, 2};
  const ODFS_MEDIUM_TYPE t = mi.eMediumType;
  const unsigned short rev = m_info.wUDFRevision;
  if (!is_dvd_rw(t) && !is_dvd_r(t) && t != 0x12) {
    CDebugLog::DebugLog(1, "Unsupported Medium in CDAOFSProxy::CDAOFSProxy()!![mediumType=0x%08x]", t);
    error = ODFS_E_UNSUPPORTED_MEDIUM;
    return;
  }
  if ((is_dvd_rw(t) || is_dvd_r(t)) && mi.eStatus != ODFS_MEDIUM_STATUS_BLANK) {
    CDebugLog::DebugLog(1, "Invalid Status of %s in CDAOFSProxy::CDAOFSProxy()!![mediumStatus=0x%08x]",
                        is_dvd_rw(t) ? "DVD-RW" : "DVD-R", mi.eStatus);
    error = ODFS_E_INVALID_MEDIUM_STATUS;
    return;
  }
  if (is_dvd_rw(t) || t == 0x12) {
    if (t == 0x12) {
      m_metadata.uReserveVDSLocation = maximum - 320;
      m_metadata.uLVISLocation = 48;
    } else if (rev >= 0x0200 && rev < 0x0250) {
      m_metadata.uPartitionStart = 8576;
    }
    // The bitmap takes partition blocks 0 to 31, so up to revision 0x024F the descriptor and root
    // directory start behind it, at 32 and 34. Later revisions keep the base values for those two.
    m_metadata.uUSBitmapLBN = 0;
    m_metadata.uUSBitmapLength = 32;
    if (rev <= 0x024F) {
      m_metadata.uFSDLBN = 32;
      m_metadata.uRootDirLBN = 34;
    }
  }
  // Blocks left for content after the fixed reserve, stopping at 0 because the unsigned difference
  // would wrap. A maximum of 2,000,000 on type 0x12 leaves 1,999,328, and format 20 takes 24,608
  // more, leaving 1,974,720.
  unsigned capacity = maximum > (t == 0x12 ? 672u : 640u) ? maximum - (t == 0x12 ? 672u : 640u) : 0;
  if (m_info.uFormatType == 20) capacity = capacity > 24608 ? capacity - 24608 : 0;
  m_info.uTotalBlocks = m_info.uMaximumBlocks = capacity;
  // Parents stand before their children, so that a folder's parent has had its turn first.
  const wchar_t* skeleton20[] = {L"\\BDAV", L"\\BDAV\\STREAM", L"\\BDAV\\CLIPINF", L"\\BDAV\\PLAYLIST",
                                 L"\\BDAV\\BACKUP", L"\\BDAV\\BACKUP\\CLIPINF", L"\\BDAV\\BACKUP\\PLAYLIST"};
  if (m_info.uFormatType == 20)
    for (const wchar_t* d : skeleton20) LFA_CreateNewDir(Local(d).c_str());
  if (m_info.uFormatType == 17) LFA_CreateNewDir(Local(L"\\DVD_RTAV").c_str());
}

CDAOFSProxy::~CDAOFSProxy() {
  // Staged files not burnt may be the only copy of a recording: they stay for the next try.
  if (m_bMade && !m_bBurnt)
    CDebugLog::DebugLog(2, "The staging folder %ls of CDAOFSProxy is kept: nothing was burnt from it", m_folder.c_str());
}

// The match says nothing about existence: the file is returned even before Create or after Drop,
// so callers that need it to exist must test bExists.
CDAOFSProxy::InMemoryFile* CDAOFSProxy::InMemory(const wchar_t* path) {
  if (!m_bInMemory || !path) return nullptr;
  if (std::wcscmp(path, kIFO) == 0) return &m_ifo;
  if (std::wcscmp(path, kBUP) == 0) return &m_bup;
  return nullptr;
}

const CDAOFSProxy::InMemoryFile* CDAOFSProxy::InMemory(const wchar_t* path) const {
  return const_cast<CDAOFSProxy*>(this)->InMemory(path);
}

// Walks the whole staging folder on each call, so the result follows the disk without any running
// total. Only files in the folder count. info is written only when the walk succeeds.
ODFS_ERROR CDAOFSProxy::Count(ODFS_FILESYSTEM_VOLUME_INFO& info) const {
  // The root is not met by the walk, so it is counted in advance.
  unsigned files = 0, dirs = 1;
  unsigned long long blocks = 0;
  const ODFS_ERROR err = count_tree(m_folder + L"/", files, dirs, blocks);
  if (err != ODFS_SUCCESS) return err;
  info = m_info;
  info.uFileCount = files;
  info.uDirCount = dirs;
  // Each node costs 4 blocks, and the sum is rounded up to 64 before the file blocks are added: 20
  // nodes need 80 and take 128. The result is held at 0 free when the use exceeds the maximum.
  const unsigned long long used = (4ull * (files + dirs) + 63) / 64 * 64 + blocks;
  info.uFreeBlocks = used > info.uMaximumBlocks ? 0 : static_cast<unsigned>(info.uMaximumBlocks - used);
  return ODFS_SUCCESS;
}

ODFS_ERROR CDAOFSProxy::GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) const {
  if (!out) return invalid("GetVolumeInfo");
  return Count(*out);
}

ODFS_ERROR CDAOFSProxy::GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const {
  if (!out) return invalid("GetUDFVolumeMetadata");
  *out = m_metadata;
  return ODFS_SUCCESS;
}

ODFS_ERROR CDAOFSProxy::SetVolumeInfo(const wchar_t* name) {
  if (!name) return invalid("SetVolumeInfo");
  // Clearing first leaves no tail of a longer old name and keeps the copied name terminated.
  std::memset(m_info.wszVolumeName, 0, sizeof m_info.wszVolumeName);
  std::wcsncpy(m_info.wszVolumeName, name, 127);
  return ODFS_SUCCESS;
}

ODFS_ERROR CDAOFSProxy::CreateNewFile(const wchar_t* path, unsigned, unsigned) {
  if (!IsSafePath(path, false)) return invalid("CreateNewFile");
  if (InMemoryFile* f = InMemory(path)) {
    f->Create();
    return ODFS_SUCCESS;
  }
  return LFA_CreateNewFile(Local(path).c_str());
}

ODFS_ERROR CDAOFSProxy::CreateNewDir(const wchar_t* path, unsigned, unsigned) {
  if (!IsSafePath(path, false)) return invalid("CreateNewDir");
  return LFA_CreateNewDir(Local(path).c_str());
}

ODFS_ERROR CDAOFSProxy::Remove(const wchar_t* path) {
  if (!IsSafePath(path, false)) return invalid("Remove");
  if (InMemoryFile* f = InMemory(path)) {
    // A file not present in memory falls through to the disk, where one of the same path may lie.
    if (f->bExists) {
      f->Drop();
      return ODFS_SUCCESS;
    }
  }
  // Removing the folder takes its in-memory files with it. Both spellings are tested because
  // IsSafePath accepts a trailing backslash.
  if (m_bInMemory && (std::wcscmp(path, L"\\DVD_RTAV") == 0 || std::wcscmp(path, L"\\DVD_RTAV\\") == 0)) {
    m_ifo.Drop();
    m_bup.Drop();
  }
  const std::wstring local = Local(path);
  ODFS_ERROR err = ODFS_SUCCESS;
  {
    // Opening the path as a folder tells which kind of node it is; only when that fails is it
    // tried as a file.
    CAutoRefPtr<CLocalDirAccess> dir(new (std::nothrow) CLocalDirAccess(local, err));
    if (!dir) return ODFS_E_NO_MEMORY;
    if (err == ODFS_SUCCESS) return LFA_RemoveDir(local.c_str()) == ODFS_SUCCESS ? ODFS_SUCCESS : invalid("Remove");
  }
  CAutoRefPtr<CLocalFileAccess> file(new (std::nothrow) CLocalFileAccess(local));
  if (!file) return ODFS_E_NO_MEMORY;
  if (file->Open(0) != ODFS_SUCCESS) return invalid("Remove");
  file->Close();
  return LFA_RemoveFile(local.c_str()) == ODFS_SUCCESS ? ODFS_SUCCESS : invalid("Remove");
}

ODFS_ERROR CDAOFSProxy::GetNodeAttributes(const wchar_t* path, ODFS_FILESYSTEM_FILE_ATTRIBUTES* out,
                                          unsigned* mask) const {
  if (!out || !mask || !IsSafePath(path, true)) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDAOFSProxy::GetNodeAttributes(%ls, 0x%08x, 0x%08x)!!", path ? path : L"",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(out)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(mask)));
    return ODFS_E_INVALID_ARG;
  }
  if (const InMemoryFile* f = InMemory(path); f && f->bExists) {
    *out = f->attributes;
    std::memset(out->szName, 0, sizeof out->szName);
    std::wcscpy(out->szName, f == &m_ifo ? L"VR_MANGR.IFO" : L"VR_MANGR.BUP");
    out->uFlags &= *mask;
    return ODFS_SUCCESS;
  }
  CAutoRefPtr<CLocalFileAccess> local(new (std::nothrow) CLocalFileAccess(Local(path)));
  if (!local) return ODFS_E_NO_MEMORY;
  return local->GetAttributes(*out, *mask);
}

ODFS_ERROR CDAOFSProxy::SetNodeAttributes(const wchar_t* path, const ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes,
                                          unsigned* mask) {
  if (!path || !attributes || !mask) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDAOFSProxy::SetNodeAttributes(%ls, 0x%08x, 0x%08x)(1)!!", path ? path : L"",
                        0u, 0u);
    return ODFS_E_INVALID_ARG;
  }
  *mask &= ODFS_ATTR_NAME;
  if (!*mask) return ODFS_SUCCESS;
  // The length is bounded by the array, so a name without a terminator is not read past its end.
  const std::wstring name(attributes->szName, wcsnlen(attributes->szName, 256));
  // The new name must be a single component, otherwise the rename could move the node to another
  // folder.
  if (!IsSafePath(path, false) || name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"/\\") != std::wstring::npos) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDAOFSProxy::SetNodeAttributes(%ls, 0x%08x, 0x%08x)(2)!!", path, 0u, *mask);
    return ODFS_E_INVALID_ARG;
  }
  // These files are found by their fixed paths, so they cannot take another name.
  if (InMemory(path)) return ODFS_E_INVALID_OPERATION;
  // Trailing separators go first so that the last '/' stands before the node's own name: renaming
  // "\A\B\" to C turns ".../A/B" into ".../A/C".
  std::wstring local = Local(path);
  while (local.size() > 1 && local.back() == L'/') local.pop_back();
  const size_t slash = local.rfind(L'/');
  if (slash == std::wstring::npos) {
    CDebugLog::DebugLog(1, "Invalid Arg in CDAOFSProxy::SetNodeAttributes(%ls, 0x%08x, 0x%08x)(2)!!", path, 0u, *mask);
    return ODFS_E_INVALID_ARG;
  }
  return LFA_Rename(local.c_str(), (local.substr(0, slash + 1) + name).c_str());
}

ODFS_ERROR CDAOFSProxy::GetUDFNodeMetadata(const wchar_t* path, ODFS_FILESYSTEM_FILE_METADATA* out) const {
  if (!out || !path) return invalid("GetUDFNodeMetadata");
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_ALL;
  // Asked first so that a missing node returns its error instead of made-up metadata.
  const ODFS_ERROR err = GetNodeAttributes(path, &a, &mask);
  if (err != ODFS_SUCCESS) return err;
  const bool dir = (a.uFlags & ODFS_NODE_DIRECTORY) != 0;
  // Staged nodes have no place on the disc before the image is laid out.
  out->uTagLocation = 0xFFFFFFFFu;
  const std::wstring p(path);
  if (m_info.uFormatType == 20) {
    out->wTagID = 266;
    // The 13 characters include the closing backslash, so only paths below the STREAM folder
    // match, not names that merely begin like it.
    out->byFileType = dir ? 4 : (p.compare(0, 13, L"\\BDAV\\STREAM\\") == 0 ? 249 : 5);
    out->wICBFlags = dir ? 0 : 1;
  } else if (m_info.uFormatType == 17) {
    out->wTagID = 261;
    out->byFileType = dir ? 4 : (p == L"\\DVD_RTAV\\VR_MOVIE.VRO" ? 249 : 5);
    out->wICBFlags = 0;
  } else {
    // For other formats the revision decides: 0x0201 gives a file tag 266 and flag 1, while 0x0102
    // gives 261 and 0.
    const bool late = m_info.wUDFRevision >= 0x0200;
    out->wTagID = late ? 266 : 261;
    out->byFileType = dir ? 4 : 5;
    out->wICBFlags = !dir && late ? 1 : 0;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CDAOFSProxy::GetFileObject(const wchar_t* path, unsigned mode, IFileObject** out) {
  if (!path || !out || !IsSafePath(path, false)) return invalid("GetFileObject");
  ODFS_FILESYSTEM_VOLUME_INFO info{};
  // The scan supplies the growth limit. It runs for in-memory files too, so its failure stops
  // those as well.
  ODFS_ERROR err = Count(info);
  if (err != ODFS_SUCCESS) return err;
  if (InMemoryFile* f = InMemory(path); f && f->bExists)
    return hand_out(new (std::nothrow) CDAOInMemoryFileObject(*f), ODFS_SUCCESS, out, "GetFileObject");
  // Built in a statement of its own: the order in which arguments are evaluated is not fixed, so
  // err could otherwise be read before the constructor sets it. Only bit 0 of mode reaches the
  // local file.
  CDAOFileObject* made = new (std::nothrow)
      CDAOFileObject(Local(path), mode & 1, static_cast<unsigned long long>(info.uFreeBlocks) * kSector, err);
  return hand_out(made, err, out, "GetFileObject");
}

ODFS_ERROR CDAOFSProxy::GetDirObject(const wchar_t* path, IDirObject** out) {
  if (!path || !out || !IsSafePath(path, true)) return invalid("GetDirObject");
  ODFS_ERROR err = ODFS_SUCCESS;
  CDAODirObject* made = new (std::nothrow) CDAODirObject(Local(path), err);
  return hand_out(made, err, out, "GetDirObject");
}

// Adds the local tree to the formatter depth first, each directory before its content. Both paths
// must end with their separator, '\' for the image and '/' for the local side. The first error
// ends the walk.
ODFS_ERROR CDAOFSProxy::AddPathRecursive(IImageFormatter* f, const std::wstring& imagePath, const std::wstring& localPath) {
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CLocalDirAccess> listing(new (std::nothrow) CLocalDirAccess(localPath, err));
  if (!listing) return ODFS_E_NO_MEMORY;
  if (err != ODFS_SUCCESS) return err;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = ODFS_ATTR_NAME | ODFS_ATTR_FLAGS;
  while ((err = listing->GetNext(&a, &mask)) == ODFS_SUCCESS) {
    const std::wstring name = a.szName;
    mask = ODFS_ATTR_NAME | ODFS_ATTR_FLAGS;
    if (a.uFlags & ODFS_NODE_DIRECTORY) {
      const ODFS_ERROR made = f->CreateNewDirectory((imagePath + name).c_str());
      // A directory the formatter already has is fine, as its content is still added; for a file
      // the same answer is an error.
      if (made != ODFS_SUCCESS && made != ODFS_E_NODE_EXISTS) return made;
      const ODFS_ERROR sub = AddPathRecursive(f, imagePath + name + L"\\", localPath + name + L"/");
      if (sub != ODFS_SUCCESS) return sub;
    } else {
      const ODFS_ERROR made = f->CreateNewFile((imagePath + name).c_str(), (localPath + name).c_str());
      if (made != ODFS_SUCCESS) return made;
    }
  }
  return err == ODFS_E_NO_MORE_ENTRIES ? ODFS_SUCCESS : err;
}

ODFS_ERROR CDAOFSProxy::FixupVolume(unsigned flags, IProgressListener* listener) {
  ODFS_MEDIUM_INFO mi{};
  // The medium is examined again because it may have changed since the constructor looked at it.
  ODFS_ERROR err = m_pMedium->GetMediumInfo(&mi);
  if (err != ODFS_SUCCESS) return err;
  const ODFS_MEDIUM_TYPE t = mi.eMediumType;
  if (!is_dvd_rw(t) && !is_dvd_r(t) && t != 0x12) {
    CDebugLog::DebugLog(1, "Unsupported Medium in CDAOFSProxy::FixupVolume()!![mediumType=0x%08x]", t);
    return ODFS_E_UNSUPPORTED_MEDIUM;
  }
  if ((is_dvd_rw(t) || is_dvd_r(t)) && mi.eStatus != ODFS_MEDIUM_STATUS_BLANK) {
    CDebugLog::DebugLog(1, "Invalid Medium Status in CDAOFSProxy::FixupVolume(0x%08x)!!: status = %d", flags, mi.eStatus);
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  ODFS_MEDIUM_FORMAT_TYPE format = 0xFF;
  // Only these two types get the explicit format; 0x16 and the others keep 0xFF.
  if (t == 0x11 || t == 0x15) {
    format = 0x80;
    flags |= 0x20000;  // the image is one track
  }
  // Must come before the folder is walked, or the in-memory files would be absent from the image.
  // Each stays in memory, so another fix-up can dump it again.
  if (m_bInMemory)
    for (InMemoryFile* f : {&m_ifo, &m_bup})
      if (f->bExists && (err = f->Dump(m_folder)) != ODFS_SUCCESS) return err;
  unsigned capacity = 0;
  ODFS_MEDIUM_TRACK_INFO last{};
  // The first block after the last track: start 1,000 and size 5,000 give 6,000. If the track
  // cannot be read, the formatter is given 0.
  if (m_pMedium->GetTrackInfo(mi.uLastTrackNumber, &last) == ODFS_SUCCESS) capacity = last.uStartLBA + last.uTrackSize;
  IImageFormatter* made = nullptr;
  err = IImageFormatter::CreateInstance(&mi, capacity, format, &m_info, &made);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IImageFormatter> formatter;
  // The created object arrives with a reference for the caller; Attach takes that one over, as it
  // does for the stream and the burner below.
  formatter.Attach(made);
  err = AddPathRecursive(formatter, L"\\", m_folder + L"/");
  if (err != ODFS_SUCCESS) return err;
  IImageStream* rawStream = nullptr;
  // Comes after the whole tree has been added, since the stream is produced from it.
  err = formatter->FixupImage(flags, &rawStream);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IImageStream> stream;
  stream.Attach(rawStream);
  IMediumBurning* rawBurning = nullptr;
  err = m_pMedium->GetMediumBurning(&rawBurning);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IMediumBurning> burning;
  burning.Attach(rawBurning);
  ODFS_MEDIUM_BURNING_PARAMS params{};
  params.eFormatType = 0xFF;
  err = burning->Burn(stream, &params, listener);
  if (err != ODFS_SUCCESS) {
    CDebugLog::DebugLog(2, "The burn failed (0x%08x): the staging folder %ls is kept for another fix-up", err,
                        m_folder.c_str());
    return err;
  }
  // The stream and formatter were built from the staged files, so they are let go before the
  // folder is removed.
  stream = nullptr;
  formatter = nullptr;
  // Tells the destructor that the folder is no longer the recording's only copy.
  m_bBurnt = true;
  LFA_RemoveDir(m_folder.c_str());
  return ODFS_SUCCESS;
}

namespace {

// Checks only out and volume; the constructor checks folder and medium. After the first test *out
// is null on every failure, and on success it carries one reference for the caller.
ODFS_ERROR create_dao_file_system(const wchar_t* folder, const ODFS_FILESYSTEM_VOLUME_INFO* volume, IMedium* medium,
                                  unsigned char flag, IFileSystem** out) {
  if (!out || !volume) return ODFS_E_INVALID_ARG;
  *out = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CDAOFSProxy> proxy(new (std::nothrow) CDAOFSProxy(folder, *volume, medium, flag, err));
  if (!proxy) return ODFS_E_NO_MEMORY;
  if (err != ODFS_SUCCESS) return err;
  proxy->AddRef();
  *out = proxy.get();
  return ODFS_SUCCESS;
}

}  // namespace

void InstallDAOFileSystem() {
  // Starts from the present table and replaces one entry, so peers installed by others stay. The
  // factory above has internal linkage and is reached through this table.
  ODFS_MEDIUM_FILE_SYSTEM_PEERS peers = GetMediumFileSystemPeers();
  peers.CreateDAOFileSystem = create_dao_file_system;
  SetMediumFileSystemPeers(&peers);
}
