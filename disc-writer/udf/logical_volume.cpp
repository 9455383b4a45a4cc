/*
 * Mounts a UDF volume from a medium, serves paths on it and writes its descriptors back.
 * CreateLogicalVolume looks for an anchor or a write-once descriptor and picks the class to build.
 * The CLogicalVolume constructor reads the volume descriptors, stacks the access layers, opens
 * integrity, partitions and file set descriptor, and then stores them in the members and opens the
 * root directory. Path methods of the base class hold m_lock, walk to the parent directory and let
 * it do the work. FixupVolume, which the destructor also runs on a changed volume, records the
 * file set descriptor, the descriptor sequences and the integrity in that order.
 */
#include "disc-writer/udf/logical_volume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/drive/access/medium_access.h"
#include "disc-writer/drive/media/medium_file_systems.h"
#include "disc-writer/udf/file_descriptors.h"
#include "disc-writer/udf/icb.h"
#include "disc-writer/udf/metadata_partition.h"
#include "disc-writer/udf/object_register.h"
#include "disc-writer/udf/partition.h"
#include "disc-writer/udf/sparing.h"
#include "disc-writer/udf/virtual_partition.h"
#include "disc-writer/udf/virtual_tree.h"
#include "disc-writer/udf/volume_descriptors.h"
#include "disc-writer/udf/wofs_volume.h"
#include "disc-writer/udf/write_once_logical_volume.h"

// Looked up in the root directory at mount; if it is there, ODFS_LAYOUT_RW_BITMAP_GROW is set.
const wchar_t* const ODFS_RW_BITMAP_GROW_FILE = L".Sys-Reserved-RW-Bitmap.GROW";

namespace {

constexpr unsigned kSector = 2048;
// The fixed part of a logical volume descriptor ends here and its partition maps begin.
constexpr unsigned kMapsAt = 440;
constexpr unsigned kMaxMapTable = kSector - kMapsAt;  // 1608
// The task number under which the progress listener hears about a fix-up.
constexpr ODFS_MEDIUM_TASK kFixupTask = 6;

// CreateLogicalVolume mounts these kinds read only when they carry a plain UDF volume.
bool is_dvd_minus_r(ODFS_MEDIUM_TYPE t) {
  return t == ODFS_MEDIUM_TYPE_DVD_R || t == ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ || t == ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP;
}

// The kinds that carry the write-once volume format.
bool is_write_once_dvd(ODFS_MEDIUM_TYPE t) {
  return is_dvd_minus_r(t) || t == ODFS_MEDIUM_TYPE_DVD_PLUS_R || t == ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL;
}

// out must hold a whole sector of 2048 bytes; it is left alone when the read fails.
ODFS_ERROR read_sector(IMediumPacketAccess* access, unsigned lba, unsigned char* out) {
  RawExtent e{lba, kSector};
  CSectorBuffer b;
  const ODFS_ERROR err = CLogicalVolumeImpl::ReadExtent(access, e, b);
  if (err == ODFS_SUCCESS) std::memcpy(out, b.GetData(), kSector);
  return err;
}

// A linear search is enough, as follow keeps the list within LV_MAX_VDS_POINTERS + 1 entries.
bool followed_before(const ODFS::CMyArray<unsigned int>& followed, unsigned location) {
  for (unsigned i = 0; i < followed.GetSize(); ++i)
    if (followed[i] == location) return true;
  return false;
}

// Marks a sequence as walked; false (logged) past the pointer limit or for one walked already.
bool follow(ODFS::CMyArray<unsigned int>& followed, unsigned location, const char* where) {
  // The list also holds the sequence the walk began with, so a limit of N lets N pointers follow
  // it. Without this test two sequences pointing at each other would recurse without end.
  if (followed_before(followed, location) || followed.GetSize() > LV_MAX_VDS_POINTERS) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in %s: volume descriptor pointer loop at 0x%08x !!", where,
                        location);
    return false;
  }
  const unsigned n = followed.GetSize();
  followed.Resize(n + 1);
  // Resize returns no result that is looked at here, so the size tells whether the new entry
  // exists before it is written.
  if (followed.GetSize() != n + 1) return false;
  followed[n] = location;
  return true;
}

// The partition maps of a logical volume descriptor, walked only inside the map table.
struct MapWalk {
  const unsigned char* lvd;
  unsigned tableLength;
  unsigned count;
};

// Copies at most capacity - 1 bytes over a cleared buffer, which leaves a terminating zero.
// capacity must not be 0.
void copy_bytes(char* out, size_t capacity, const unsigned char* in, size_t n) {
  std::memset(out, 0, capacity);
  std::memcpy(out, in, std::min(n, capacity - 1));
}

bool dir_bit(const ODFS_FILESYSTEM_FILE_ATTRIBUTES& a) { return (a.uFlags & 1u) != 0; }

// Cuts a name that is too long: a capacity of 128 keeps 127 characters and the terminator.
void wcopy(wchar_t* out, size_t capacity, const std::wstring& in) {
  std::memset(out, 0, capacity * sizeof(wchar_t));
  const size_t n = std::min(in.size(), capacity - 1);
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

}  // namespace

// What one descriptor sequence yields: first the raw sectors kept by FindDescriptorsFromVDS, then
// the values ParseDescriptors takes from them. 512 bytes are enough for the fields read from pvd
// and pd, while lvd keeps the whole sector because its map table can reach the end.
struct CLogicalVolume::Descriptors {
  bool havePVD = false, havePD = false, haveLVD = false;
  unsigned char pvd[512];
  unsigned char pd[512];
  unsigned char lvd[kSector];
  // The highest tag serial number met in the walk; the constructor passes it on to the sparing
  // layer and the volume integrity.
  unsigned short highestSerial = 0;
  LV_PRIMARY_VOLUME_INFO primary{};
  LV_PARTITION_INFO partition;
  LV_LOGICAL_VOLUME_INFO volume;
  udf_sparable_partition_map sparableMap{};
  bool sparable = false;
  bool metadata = false;
};

// ---- CLogicalVolumeImpl

CLogicalVolumeImpl::CLogicalVolumeImpl(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                                       const ODFS_MEDIUM_INFO&, ODFS_ERROR& error)
    : m_pVolumeLock(new CVolumeLock()), m_lock(m_pVolumeLock->m_lock), m_pMedium(medium), m_pAccess(access),
      m_bReadOnly(readOnly) {
  // A constructor cannot return a code, so callers must look at error before they use the object.
  error = ODFS_SUCCESS;
  if (!medium || !access) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::CLogicalVolumeImpl()!!");
    error = ODFS_E_INVALID_ARG;
    return;
  }
  // The register is given the volume's own lock object, so the two can work under one lock.
  m_pRegister = new (std::nothrow) CObjectRegister(m_pVolumeLock);
  if (!m_pRegister) {
    CDebugLog::DebugLog(1, "No memory in CLogicalVolumeImpl::CLogicalVolumeImpl()!!");
    error = ODFS_E_NO_MEMORY;
  }
}

CLogicalVolumeImpl::~CLogicalVolumeImpl() {
  // Locals go in reverse order: hold unlocks first, and then keep gives up its reference. The lock
  // object therefore outlives its last unlock here.
  CAutoRefPtr<CVolumeLock> keep(m_pVolumeLock.get());
  ODFS::CAutoLock hold(keep->m_lock);
  // Users go before what they use: the root directory and the register first, then integrity and
  // partitions, the access and the medium last.
  m_pRootICB = nullptr;
  m_pRegister = nullptr;
  m_pIntegrity = nullptr;
  m_pFSPartition = nullptr;
  m_pDataPartition = nullptr;
  m_pAccess = nullptr;
  m_pMedium = nullptr;
}

// Finds out which format the medium carries and builds the matching volume. The object comes back
// without a reference taken for the caller; create_logical_volume adds it. On null, error holds
// the reason.
CLogicalVolumeImpl* CLogicalVolumeImpl::CreateLogicalVolume(IMedium* medium, IMediumPacketAccess* access,
                                                            unsigned char readOnly, ODFS_ERROR& error) {
  if (!medium || !access) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::CreateLogicalVolume(): pMedium = %08x, pAccess = %08x",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(medium)),
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(access)));
    error = ODFS_E_INVALID_ARG;
    return nullptr;
  }
  ODFS_MEDIUM_INFO info{};
  error = medium->GetMediumInfo(&info);
  if (error != ODFS_SUCCESS) return nullptr;
  RawExtent mainVDS, reserveVDS;
  unsigned char vatAtEnd = 0, wofs = 0;
  WOFS_FOUND_DESCRIPTOR found;
  {
    // This cache serves the search alone. The block ends its life before the volume is built,
    // which makes its own access layers from access.
    CAutoRefPtr<CCachedMediumAccess> cached(new (std::nothrow) CCachedMediumAccess(access, error));
    if (!cached) {
      CDebugLog::DebugLog(1, "No memory in CLogicalVolumeImpl::CreateLogicalVolume()!!");
      error = ODFS_E_NO_MEMORY;
      return nullptr;
    }
    if (error != ODFS_SUCCESS) return nullptr;
    error = FindAnchorVolumeDescriptorPointer(cached, info.uRecordedSize, mainVDS, reserveVDS, vatAtEnd, wofs);
    // wofs means a descriptor in the last recorded sector, so its address follows from the size:
    // 10000 recorded sectors put it at 9999.
    if (wofs) found.uLBA = info.uRecordedSize - 1;
    // A write-once disc whose last fix-up failed after recording metadata or an integrity
    // descriptor ends in no descriptor: mount from the newest trusted one behind it. Such a disc
    // stays appendable; a finished disc without a volume is not looked through.
    if (error != ODFS_SUCCESS && is_write_once_dvd(info.eMediumType) && info.eStatus == ODFS_MEDIUM_STATUS_INCOMPLETE) {
      LV_WOFS_VOLUME_INFO wofsInfo;
      // Success fills found with the place of that descriptor, and clearing the error lets the
      // mount go on in the write-once branch. The details in wofsInfo are not needed here.
      if (CWOFSVolumeFormat::FindNewestDescriptor(cached, found, wofsInfo) == ODFS_SUCCESS) {
        wofs = 1;
        error = ODFS_SUCCESS;
      }
    }
    if (error != ODFS_SUCCESS) return nullptr;
  }
  CLogicalVolumeImpl* volume = nullptr;
  // The write-once class starts from the found descriptor, the plain UDF class from the two
  // sequence extents and the VAT mark.
  if (wofs) {
    volume = new (std::nothrow) CWriteOnceLogicalVolume(medium, access, readOnly, info, found, error);
  } else {
    // Sectors of these discs cannot be rewritten in place, as updating a plain UDF volume would
    // need, so the caller's readOnly is overruled.
    if (is_dvd_minus_r(info.eMediumType)) readOnly = 1;
    volume = new (std::nothrow) CLogicalVolume(medium, access, readOnly, info, mainVDS, reserveVDS, vatAtEnd, error);
  }
  if (!volume) {
    CDebugLog::DebugLog(1, "No memory in CLogicalVolumeImpl::CreateLogicalVolume()!!");
    error = ODFS_E_NO_MEMORY;
    return nullptr;
  }
  // The object exists but its constructor failed. No reference has been taken on it, so it is
  // deleted directly.
  if (error != ODFS_SUCCESS) {
    delete volume;
    return nullptr;
  }
  return volume;
}

bool CLogicalVolumeImpl::CheckWOFSVolumeDescriptor(const unsigned char* s) { return CWOFSVolumeFormat::CheckDescriptor(s); }

// n is the number of recorded sectors, and the candidates are tried in a fixed order: for n =
// 10000 they are 9999, 9744, 256 and 512. On success either the two extents are set or wofs is 1;
// vatAtEnd may be 1 beside the extents.
ODFS_ERROR CLogicalVolumeImpl::FindAnchorVolumeDescriptorPointer(IMediumPacketAccess* access, unsigned n,
                                                                 RawExtent& mainVDS, RawExtent& reserveVDS,
                                                                 unsigned char& vatAtEnd, unsigned char& wofs) {
  vatAtEnd = 0;
  wofs = 0;
  // From n = 528 on, the candidates lie inside the recorded area: n - 256 is then at least 272,
  // and 512 is below n.
  if (n <= 527) {
    CDebugLog::DebugLog(1, "Non UDF Volume in CLogicalVolumeImpl::FindAnchorVolumeDescriptorPointer()(1)!!");
    return ODFS_E_NON_UDF_VOLUME;
  }
  const unsigned candidates[] = {n - 1, n - 256, 256, 512};
  unsigned char s[kSector];
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned lba = candidates[i];
    // Sector 512 counts only if the last recorded sector held the VAT's entry.
    if (lba == 512 && !vatAtEnd) break;
    const ODFS_ERROR err = read_sector(access, lba, s);
    // A read error ends the search at once. For an incomplete write-once disc CreateLogicalVolume
    // then still looks for an older descriptor.
    if (err != ODFS_SUCCESS) return err;
    const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(s);
    const unsigned id = tag->tag_identifier.get();
    // The VAT's entry: a File Entry, or the Extended File Entry of UDF 2.50 writers.
    if (i == 0 && udf_check_descriptor_validity(tag, kSector) &&
        (id == UDF_TAG_FE || (id == UDF_TAG_EFE && reinterpret_cast<const udf_extended_file_entry*>(s)->icb_tag.file_type ==
                                                       UDF_FILETYPE_VAT))) {
      // This sector is the VAT's entry and no anchor, so the search goes on with the other places.
      vatAtEnd = 1;
      continue;
    }
    if (id == UDF_TAG_AVDP && udf_check_descriptor_validity(tag, kSector)) {
      // An extent is stored with its length before its location, hence 16 and 20 for the main
      // sequence, 24 and 28 for the reserve one.
      mainVDS.m_uLocation = udf_get32(s + 20);
      mainVDS.m_uLength = udf_get32(s + 16);
      reserveVDS.m_uLocation = udf_get32(s + 28);
      reserveVDS.m_uLength = udf_get32(s + 24);
      return ODFS_SUCCESS;
    }
    // Accepted in the last recorded sector alone, because CreateLogicalVolume derives the
    // descriptor's address from that.
    if (i == 0 && CheckWOFSVolumeDescriptor(s)) {
      wofs = 1;
      return ODFS_SUCCESS;
    }
  }
  CDebugLog::DebugLog(1, "Non UDF Volume in CLogicalVolumeImpl::FindAnchorVolumeDescriptorPointer()(2)!!");
  return ODFS_E_NON_UDF_VOLUME;
}

// Resizes buffer to the extent and fills it straight from the medium access it is given. The
// location is an absolute sector, the length a number of bytes.
ODFS_ERROR CLogicalVolumeImpl::ReadExtent(IMediumPacketAccess* access, const RawExtent& extent, CSectorBuffer& buffer) {
  if (!access) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::ReadExtent() !!");
    return ODFS_E_INVALID_ARG;
  }
  // Rounds up to whole sectors: 2048 bytes need 1, 2049 need 2. The 64-bit sum keeps a length
  // close to 4 GiB from wrapping to a small count.
  const unsigned sectors = static_cast<unsigned>((static_cast<uint64_t>(extent.m_uLength) + kSector - 1) / kSector);
  buffer.Resize(sectors);
  // One test covers a failed Resize and an empty extent, so a length of 0 does not reach the
  // medium.
  if (buffer.GetCount() != sectors || !sectors) {
    CDebugLog::DebugLog(1, "No memory in CLogicalVolumeImpl::ReadExtent()");
    return ODFS_E_NO_MEMORY;
  }
  CAutoRefPtr<CMediumAccess> reader(new (std::nothrow) CMediumAccess(access));
  if (!reader) return ODFS_E_NO_MEMORY;
  return reader->Read(extent.m_uLocation, buffer.GetData(), sectors, ODFS_ACCESS_DIRECT);
}

// The extent gives the location and the buffer the number of sectors; extent.m_uLength is not
// looked at. UpdateVDSWalk passes the buffer that ReadExtent sized from the same extent.
ODFS_ERROR CLogicalVolumeImpl::WriteExtent(IMediumPacketAccess* access, const RawExtent& extent,
                                           const CSectorBuffer& buffer) {
  if (!access) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::WriteExtent() !!");
    return ODFS_E_INVALID_ARG;
  }
  CAutoRefPtr<CMediumAccess> writer(new (std::nothrow) CMediumAccess(access));
  if (!writer) return ODFS_E_NO_MEMORY;
  return writer->Write(extent.m_uLocation, buffer.GetData(), buffer.GetCount(), ODFS_ACCESS_DIRECT, 0);
}

// Reads one sector through the partition, since fsd is a block number within a partition reference
// and not an absolute sector. root and domainFlags are set on success alone.
ODFS_ERROR CLogicalVolumeImpl::ReadFileSetDescriptor(IPartitionAccess* partition, const LBAddress& fsd, LBAddress& root,
                                                     unsigned char& domainFlags) {
  if (!partition) return ODFS_E_INVALID_ARG;
  CSectorBuffer buffer(1);
  if (!buffer.GetData()) {
    CDebugLog::DebugLog(1, "No memory in CLogicalVolumeImpl::ReadFileSetDescriptor()!!");
    return ODFS_E_NO_MEMORY;
  }
  unsigned got = 0;
  ODFS_ERROR err = partition->ReadFromRegion(buffer.GetData(), kSector, &got,
                                             make_region(fsd.m_uLBNumber, fsd.m_wPRefNum, kSector, 1), 0, 0);
  if (err != ODFS_SUCCESS) return err;
  const unsigned char* s = buffer.GetData();
  const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(s);
  // A short read leaves part of the buffer without data from the disc, so the byte count is tested
  // before the tag is looked at.
  if (got != kSector || tag->tag_identifier.get() != UDF_TAG_FSD || !udf_check_descriptor_validity(tag, kSector)) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolumeImpl::ReadFileSetDescriptor() !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  // The root directory's address is a long allocation descriptor at 400: its length comes first,
  // then the block at 404 and the partition reference at 408.
  root.m_uLBNumber = udf_get32(s + 404);
  root.m_wPRefNum = udf_get16(s + 408);
  // In UDF these two bits are the hard and the soft write protection; a set one makes the
  // constructor mount the volume read only.
  domainFlags = s[442] & 3;
  return ODFS_SUCCESS;
}

// Judges the recording format by the directories in the root together with the UDF revision and
// the medium type. 0xFFFFFFFF means that there is no answer, because the type is excluded, the
// root is missing or it gave no directory object. 0 means that no known layout matched.
ODFS_FILESYSTEM_FORMAT_TYPE CLogicalVolumeImpl::DetermineRecordingFormat(ODFS_MEDIUM_TYPE type,
                                                                         unsigned short revision, CDirICB* root) {
  if (type == 0 || type == 8 || type == 9 || type == 10 || type == 0xFFFF || !root) return 0xFFFFFFFFu;
  IDirObject* raw = nullptr;
  const ODFS_ERROR err = root->GetDirObject(&raw);
  if (err != ODFS_SUCCESS || !raw) {
    CDebugLog::DebugLog(1, "GetDirObject() failed in CLogicalVolumeImpl::DetermineRecordingFormat(): err = %08x", err);
    return 0xFFFFFFFFu;
  }
  CAutoRefPtr<IDirObject> dir;
  // raw comes with a reference already held for this method, so Attach takes it over without
  // adding another.
  dir.Attach(raw);
  bool videoTS = false, videoRM = false, rtav = false, bdmv = false, cert = false, bdav = false;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  for (;;) {
    unsigned mask = ODFS_ATTR_FLAGS | ODFS_ATTR_NAME;
    // The mask is set anew for each entry because GetNext may change it. A result other than
    // success ends the listing, so an error counts as the end of the directory.
    if (dir->GetNext(&a, &mask) != ODFS_SUCCESS) break;
    // A plain file with one of these names does not count.
    if (!dir_bit(a)) continue;
    const std::wstring name(a.szName);
    videoTS |= name == L"VIDEO_TS";
    videoRM |= name == L"VIDEO_RM";
    rtav |= name == L"DVD_RTAV";
    bdmv |= name == L"BDMV";
    cert |= name == L"CERTIFICATE";
    bdav |= name == L"BDAV";
  }
  // The revision is written as hexadecimal digits: 0x0250 is UDF 2.50 and 0x0102 is UDF 1.02.
  const bool late = revision == 0x0250 || revision == 0x0260;
  // The order of the tests decides when several match. At revision 0x0102, VIDEO_TS alone gives 16
  // and together with VIDEO_RM gives 18.
  if (revision == 0x0102 && videoTS) return videoRM ? 18 : 16;
  if (revision == 0x0200 && rtav) return 17;
  // BDMV wins over BDAV if both are present. With CERTIFICATE the medium type decides between 32
  // and 34; without it the result is 19.
  if (late && bdmv) return cert ? (type == ODFS_MEDIUM_TYPE_BD_ROM ? 32 : 34) : 19;
  if (late && bdav) return type >= ODFS_MEDIUM_TYPE_BD_ROM && type <= ODFS_MEDIUM_TYPE_BD_RE ? 33 : 20;
  return 0;
}

ODFS_ERROR CLogicalVolumeImpl::CreateRootDirICB(ODFS_MEDIUM_TYPE, unsigned short revision) {
  ODFS_ERROR err = ODFS_SUCCESS;
  IPartitionAccess* data = m_pDataPartition;
  CICB* icb = CICB::OpenICB(data, m_pFSPartition, m_pIntegrity, m_pRegister, m_rootAddress,
                            static_cast<UDF_DESC_TAG_ID>(DetermineFileEntryTagID(m_info.uFormatType, revision)), err);
  // A null result with no error code would look like success to the caller, so it gets a code
  // here.
  if (!icb) return err ? err : ODFS_E_INVALID_ICB;
  if (icb->GetFileType() != UDF_FILETYPE_DIRECTORY) {
    // The reference taken here and dropped at the return keeps the refused ICB from being left
    // behind.
    CAutoRefPtr<CICB> drop(icb);
    CDebugLog::DebugLog(1, "Root Dir is not found in CLogicalVolumeImpl::CreateRootDirICB() !!");
    return ODFS_E_INVALID_ICB;
  }
  // The cast relies on the file type test above.
  m_pRootICB = static_cast<CDirICB*>(icb);
  return ODFS_SUCCESS;
}

// Walks from the root through the components except the last one and returns the directory
// reached, with a reference the caller must release. For a/b/c it opens a and b and returns b; for
// a single name, or none, it returns the root.
ODFS_ERROR CLogicalVolumeImpl::GetParentDirICB(ODFS::CMyList<std::wstring>& components, CDirICB** out) const {
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::GetParentDirICB() !!");
    return ODFS_E_INVALID_ARG;
  }
  ODFS::CAutoLock hold(m_lock);
  *out = nullptr;
  if (!m_pRootICB) return ODFS_E_INVALID_ICB;
  CAutoRefPtr<CDirICB> dir(m_pRootICB.get());
  // The walk stops at this position and does not open the last component, which need not exist yet
  // when something is to be created.
  ODFS::POSITION last = components.GetTailPosition();
  for (ODFS::POSITION p = components.GetHeadPosition(); p && p != last; p = components.GetNext(p)) {
    ODFS_ERROR err = ODFS_SUCCESS;
    CAutoRefPtr<CICB> child(dir->OpenChildICB(components.GetAt(p), err));
    if (!child) return err ? err : ODFS_E_INVALID_ICB;
    ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
    unsigned mask = ODFS_ATTR_FLAGS;
    err = child->GetAttributes(a, mask);
    if (err != ODFS_SUCCESS) return err;
    // Both the attribute flag and the ICB's file type must say directory, because the cast below
    // depends on it.
    if (!dir_bit(a) || child->GetFileType() != UDF_FILETYPE_DIRECTORY) {
      CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::GetParentDirICB(): attrs.uFlags = %08x", a.uFlags);
      return ODFS_E_INVALID_ARG;
    }
    // The assignment drops the hold on the level above, so one directory at a time is kept while
    // descending.
    dir = static_cast<CDirICB*>(child.get());
  }
  *out = dir;
  (*out)->AddRef();
  return ODFS_SUCCESS;
}

namespace {

// The parent of the path's last component (a reference held) and that component; the root for
// the empty path (components empty).
struct Resolved {
  CImagePathParser parser;
  CAutoRefPtr<CDirICB> parent;
  std::wstring last;
  bool root = false;
  // The path must not be null, as it goes straight into a std::wstring. The users of LV_RESOLVE
  // test it before.
  explicit Resolved(const wchar_t* path) : parser(std::wstring(path)) {}
};

}  // namespace

// Declares r in the calling method, reads that method's path parameter and returns from the method
// on failure. For the root it leaves parent null: a null failure text permits that and the caller
// must handle r.root, while another text is logged and the call refused. Since the callers hold
// m_lock and GetParentDirICB takes it again, the lock has to be re-entrant.
#define LV_RESOLVE(r, failure)                                                     \
  Resolved r(path);                                                                \
  r.root = r.parser.GetComponents().IsEmpty();                                     \
  if (!r.root) {                                                                   \
    CDirICB* parentRaw = nullptr;                                                  \
    const ODFS_ERROR resolveErr = GetParentDirICB(r.parser.GetComponents(), &parentRaw); \
    if (resolveErr != ODFS_SUCCESS) return resolveErr;                             \
    r.parent.Attach(parentRaw);                                                    \
    r.last = r.parser.GetComponents().GetAt(r.parser.GetComponents().GetTailPosition()); \
  } else if (const char* why = failure) {                                          \
    CDebugLog::DebugLog(1, "%s", why);                                             \
    return ODFS_E_INVALID_ARG;                                                     \
  }

// The read-only test comes before the path is resolved, so a protected volume refuses without
// opening a directory. The parent directory then does the work; a missing directory on the way is
// an error and is not created.
ODFS_ERROR CLogicalVolumeImpl::CreateNewFile(const wchar_t* path, unsigned flags, unsigned creation) {
  ODFS::CAutoLock hold(m_lock);
  if (path) CDebugLog::DebugLog(3, "Request to Create File: %ls", path);
  if (!path) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::CreateNewFile() !!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "Read Only Medium in CLogicalVolumeImpl::CreateNewFile() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  LV_RESOLVE(r, "Invalid Path is specified in CLogicalVolumeImpl::CreateNewFile() !!");
  return r.parent->CreateNewFile(r.last, flags, creation);
}

// Makes one level: for a/b/c, the directories a and b must exist already.
ODFS_ERROR CLogicalVolumeImpl::CreateNewDir(const wchar_t* path, unsigned flags, unsigned creation) {
  ODFS::CAutoLock hold(m_lock);
  if (path) CDebugLog::DebugLog(3, "Request to Create Dir: %ls", path);
  if (!path) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::CreateNewDir() !!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "Read Only Medium in CLogicalVolumeImpl::CreateNewDir() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  LV_RESOLVE(r, "Invalid Path is specified in CLogicalVolumeImpl::CreateNewDir() !!");
  return r.parent->CreateNewDir(r.last, flags, creation);
}

// The root has no parent to remove it from, so the empty path is refused.
ODFS_ERROR CLogicalVolumeImpl::Remove(const wchar_t* path) {
  ODFS::CAutoLock hold(m_lock);
  if (path) CDebugLog::DebugLog(3, "Request to remove: %ls", path);
  if (!path) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::Remove() !!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "Read Only Medium in CLogicalVolumeImpl::Remove() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  LV_RESOLVE(r, "Invalid Path is specified in CLogicalVolumeImpl::Remove() !!");
  return r.parent->RemoveChild(r.last);
}

// out and mask may each be null. Without a mask the fourteen bits of 0x3FFF are asked for.
ODFS_ERROR CLogicalVolumeImpl::GetNodeAttributes(const wchar_t* path, ODFS_FILESYSTEM_FILE_ATTRIBUTES* out,
                                                 unsigned* mask) const {
  ODFS::CAutoLock hold(m_lock);
  if (!path) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::GetNodeAttributes() !!");
    return ODFS_E_INVALID_ARG;
  }
  LV_RESOLVE(r, nullptr);
  // The work is done on copies, so the caller's record and mask stay as they were when a step
  // fails.
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned m = mask ? *mask : 0x3FFFu;
  // The root has no entry in a parent directory and is asked directly.
  const ODFS_ERROR err = r.root ? m_pRootICB->GetAttributes(a, m) : r.parent->GetChildAttributes(r.last, a, m);
  if (err != ODFS_SUCCESS) return err;
  if (out) *out = a;
  if (mask) *mask = m;
  return ODFS_SUCCESS;
}

// Unlike reading, setting needs a parent directory, so the root is refused. The mask goes back on
// success alone.
ODFS_ERROR CLogicalVolumeImpl::SetNodeAttributes(const wchar_t* path, const ODFS_FILESYSTEM_FILE_ATTRIBUTES* attributes,
                                                 unsigned* mask) {
  ODFS::CAutoLock hold(m_lock);
  if (!path || !attributes) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::SetNodeAttributes() !!");
    return ODFS_E_INVALID_ARG;
  }
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "Read Only Medium in CLogicalVolumeImpl::SetNodeAttributes() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  LV_RESOLVE(r, "Invalid Path is specified in CLogicalVolumeImpl::SetNodeAttributes() !!");
  unsigned m = mask ? *mask : 0x3FFFu;
  const ODFS_ERROR err = r.parent->SetChildAttributes(r.last, *attributes, m);
  if (err == ODFS_SUCCESS && mask) *mask = m;
  return err;
}

// The record is cleared before the path is resolved, so after a failure from there on the caller
// finds zeros and no old values.
ODFS_ERROR CLogicalVolumeImpl::GetUDFNodeMetadata(const wchar_t* path, ODFS_FILESYSTEM_FILE_METADATA* out) const {
  ODFS::CAutoLock hold(m_lock);
  if (!path || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::GetUDFNodeMetadata() !!");
    return ODFS_E_INVALID_ARG;
  }
  *out = ODFS_FILESYSTEM_FILE_METADATA{};
  LV_RESOLVE(r, nullptr);
  // Holds the ICB until the end, because entry is a plain pointer obtained from it.
  CAutoRefPtr<CICB> node;
  if (r.root) {
    node = m_pRootICB.get();
  } else {
    ODFS_ERROR err = ODFS_SUCCESS;
    node = r.parent->OpenChildICB(r.last, err);
    if (!node) return err ? err : ODFS_E_INVALID_ICB;
  }
  CFileEntry* entry = node->GetFileEntry();
  if (!entry) return ODFS_E_INVALID_ICB;
  out->wTagID = entry->GetTagID();
  out->byFileType = entry->GetFileType();
  out->wICBFlags = entry->GetFileFlags();
  out->uTagLocation = entry->GetTagLocation();
  return ODFS_SUCCESS;
}

// Bit 0 of mode asks for writing; a read-only volume refuses that but still opens files for
// reading. The file must exist, as nothing is created here.
ODFS_ERROR CLogicalVolumeImpl::GetFileObject(const wchar_t* path, unsigned mode, IFileObject** out) {
  ODFS::CAutoLock hold(m_lock);
  if (!path || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::GetFileObject() !!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  if (m_bReadOnly && (mode & 1)) {
    CDebugLog::DebugLog(1, "Read Only Medium in CLogicalVolumeImpl::GetFileObject() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  LV_RESOLVE(r, "Invalid Path is specified in CLogicalVolumeImpl::GetFileObject() !!");
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CICB> child(r.parent->OpenChildICB(r.last, err));
  if (!child) return err ? err : ODFS_E_INVALID_ICB;
  return child->GetFileObject(mode, out);
}

// Listing changes nothing, so there is no read-only test, and the root is a valid target.
ODFS_ERROR CLogicalVolumeImpl::GetDirObject(const wchar_t* path, IDirObject** out) {
  ODFS::CAutoLock hold(m_lock);
  if (!path || !out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::GetDirObject() !!");
    return ODFS_E_INVALID_ARG;
  }
  *out = nullptr;
  LV_RESOLVE(r, nullptr);
  if (r.root) return m_pRootICB->GetDirObject(out);
  ODFS_ERROR err = ODFS_SUCCESS;
  CAutoRefPtr<CICB> child(r.parent->OpenChildICB(r.last, err));
  if (!child) return err ? err : ODFS_E_INVALID_ICB;
  return child->GetDirObject(out);
}

// Brings the changeable fields of info up to date and leaves the rest, such as the names and
// layout flags. The format type is found by listing the root again, so the call costs reads. A
// failure at the medium query leaves the counts renewed and the old format type in place.
ODFS_ERROR CLogicalVolumeImpl::RefreshVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO& info) const {
  IAllocator* raw = nullptr;
  ODFS_ERROR err = m_pDataPartition ? m_pDataPartition->GetAllocator(&raw) : ODFS_E_INVALID_OPERATION;
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(raw);
  info.uTotalBlocks = m_pIntegrity->GetTotalBlocks(0);
  // Free space comes from the allocator, which knows what has been handed out since the mount;
  // without an allocator it is 0.
  info.uFreeBlocks = allocator ? allocator->GetFreeSize() : 0;
  info.uFileCount = m_pIntegrity->GetFileCount();
  info.uDirCount = m_pIntegrity->GetDirCount();
  ODFS_MEDIUM_INFO medium{};
  err = m_pMedium->GetMediumInfo(&medium);
  if (err != ODFS_SUCCESS) return err;
  info.uFormatType = DetermineRecordingFormat(medium.eMediumType, info.wUDFRevision, m_pRootICB);
  return ODFS_SUCCESS;
}

ODFS_ERROR CLogicalVolumeImpl::GetVolumeInfo(ODFS_FILESYSTEM_VOLUME_INFO* out) const {
  ODFS::CAutoLock hold(m_lock);
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::GetVolumeInfo() !!");
    return ODFS_E_INVALID_ARG;
  }
  // The refresh goes into m_info itself, so later users of the member see the same numbers as this
  // caller.
  const ODFS_ERROR err = RefreshVolumeInfo(m_info);
  if (err != ODFS_SUCCESS) return err;
  *out = m_info;
  return ODFS_SUCCESS;
}

// Rewrites the file set descriptor in place. What must survive is read from the old sector first,
// as udf_set_file_set_desc builds the new one in the same buffer.
ODFS_ERROR CLogicalVolumeImpl::UpdateFSD(IPartitionAccess* partition, const LBAddress& address,
                                         const ODFS_FILESYSTEM_VOLUME_INFO& info, const udf_timestamp& time,
                                         IVolumeIntegrity* integrity) {
  if (!partition || !integrity || address.m_uLBNumber == 0xFFFFFFFFu) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolumeImpl::UpdateFSD() !!");
    return ODFS_E_INVALID_ARG;
  }
  CSectorBuffer buffer(1);
  if (!buffer.GetData()) {
    CDebugLog::DebugLog(1, "No memory in CLogicalVolumeImpl::UpdateFSD() !!");
    return ODFS_E_NO_MEMORY;
  }
  const CRegion region = make_region(address.m_uLBNumber, address.m_wPRefNum, kSector, 1);
  unsigned got = 0;
  ODFS_ERROR err = partition->ReadFromRegion(buffer.GetData(), kSector, &got, region, 0, 0);
  if (err != ODFS_SUCCESS) return err;
  unsigned char* s = buffer.GetData();
  if (!udf_check_descriptor_validity(reinterpret_cast<const udf_descriptor_tag*>(s), 512)) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolumeImpl::UpdateFSD() !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  Extent root, stream;
  // The low 30 bits are the length and the top two the extent type: 0x40000800 gives 2048 bytes,
  // hence 1 block.
  root.m_uLength = udf_get32(s + 400) & 0x3FFFFFFFu;
  root.m_uBlocks = (root.m_uLength + kSector - 1) / kSector;
  root.m_location.m_uLBNumber = udf_get32(s + 404);
  root.m_location.m_wPRefNum = udf_get16(s + 408);
  bool noStream = true;
  // Sixteen zero bytes mean that no stream directory is recorded. That is passed on as block
  // 0xFFFFFFFF, since 0 would be a valid block number.
  for (int i = 0; i < 16; ++i) noStream &= s[464 + i] == 0;
  stream.m_uLength = udf_get32(s + 464) & 0x3FFFFFFFu;
  stream.m_uBlocks = (stream.m_uLength + kSector - 1) / kSector;
  stream.m_location.m_uLBNumber = noStream ? 0xFFFFFFFFu : udf_get32(s + 468);
  stream.m_location.m_wPRefNum = udf_get16(s + 472);
  const unsigned char domainFlags = s[442] & 3;
  // The tag's own location at offset 12 is carried over, because the sector stays where it is.
  const unsigned location = udf_get32(s + 12);
  udf_set_file_set_desc(*reinterpret_cast<udf_file_set_descriptor*>(s), integrity->GetTagSerialNumber(),
                        std::wstring(info.wszVolumeName), L"TAVREL_FSD_ID", time, root, stream, domainFlags, location,
                        integrity->GetUDFRevision());
  ODFS::CMyList<CRegion> defects;
  unsigned written = 0;
  return partition->WriteToRegion(s, kSector, &written, region, 0, 0, 0, defects);
}

// ---- CLogicalVolume

CLogicalVolume::CLogicalVolume(IMedium* medium, IMediumPacketAccess* access, unsigned char readOnly,
                               const ODFS_MEDIUM_INFO& mediumInfo, const RawExtent& mainVDS,
                               const RawExtent& reserveVDS, unsigned char vatAtEnd, ODFS_ERROR& error)
    : CLogicalVolumeImpl(medium, access, readOnly, mediumInfo, error), m_mainVDS(mainVDS), m_reserveVDS(reserveVDS) {
  // The base class has failed, so there may be no register and nothing to mount with.
  if (error != ODFS_SUCCESS) return;
  // The ICBs opened while mounting take their locks after the volume's, as later on.
  ODFS::CAutoLock hold(m_lock);
  // Both sequences must be given even though the reserve one is read only if the main one fails: a
  // later update writes both.
  if (mainVDS.m_uLocation == 0xFFFFFFFFu || !mainVDS.m_uLength || reserveVDS.m_uLocation == 0xFFFFFFFFu ||
      !reserveVDS.m_uLength) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolume::CLogicalVolume(): MainVDS = %08x:%d, ReserveVDS = %08x:%d",
                        mainVDS.m_uLocation, static_cast<int>(mainVDS.m_uLength), reserveVDS.m_uLocation,
                        static_cast<int>(reserveVDS.m_uLength));
    error = ODFS_E_INVALID_ARG;
    return;
  }
  CAutoRefPtr<CCachedMediumAccess> reader(new (std::nothrow) CCachedMediumAccess(access, error));
  // When new fails the constructor has not run and error still says success, so it must be set
  // here. The layers built below follow the same pattern.
  if (!reader) error = ODFS_E_NO_MEMORY;
  if (error != ODFS_SUCCESS) return;
  unsigned char iso9660 = 0;
  error = ReadVolumeRecognitionSequence(reader, iso9660);
  if (error != ODFS_SUCCESS) return;
  Descriptors d;
  error = ReadVolumeDescriptorSequence(reader, mainVDS, d);
  if (error != ODFS_SUCCESS) {
    // The reserve sequence is read into a fresh record, so nothing found in the broken main
    // sequence gets mixed into it.
    Descriptors reserve;
    error = ReadVolumeDescriptorSequence(reader, reserveVDS, reserve);
    if (error != ODFS_SUCCESS) return;
    d = reserve;
  }
  reader = nullptr;
  // A virtual partition map and a VAT at the end of the recorded area belong together. One without
  // the other means that the search and the descriptors disagree.
  if (d.volume.byVirtualPartition != vatAtEnd) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info is found in CLogicalVolume::CLogicalVolume()!!");
    error = ODFS_E_INCONSISTENT_VOLUME;
    return;
  }
  unsigned char ro = readOnly;
  // Reasons to mount read only whatever the caller asked for: the partition's access type, write
  // protection in the logical volume descriptor, or a virtual partition.
  if (d.partition.eAccessType == ODFS_ACCESS_TYPE_READ_ONLY || d.volume.byDomainFlags || d.volume.byVirtualPartition)
    ro = 1;
  if (mediumInfo.eMediumType == ODFS_MEDIUM_TYPE_BD_R_SRM && d.metadata && (d.volume.metadataPartition.byFlags & 1))
    ro = 1;
  const unsigned short revision = d.volume.wUDFRevision;

  // The medium access stack.
  CAutoRefPtr<IMediumPacketAccess> stack(access);
  // The layers are stacked from the medium upwards: the track cache if one is needed, the sparing
  // layer, then the sector cache. Writes that start at the top pass through them in the opposite
  // order.
  if (!ro) {
    // 0 means that no track cache is needed. The partition's access type gives mode 1, and a
    // partly recorded disc of the kind tested below gives mode 2; the first match wins.
    unsigned mode = 0;
    if (d.partition.eAccessType == ODFS_ACCESS_TYPE_PSEUDO_OVERWRITABLE)
      mode = 1;
    else if (mediumInfo.eMediumType == ODFS_MEDIUM_TYPE_DVD_RW_RO && mediumInfo.eStatus == 1 &&
             mediumInfo.uMaximumSize > mediumInfo.uRecordedSize)
      mode = 2;
    if (mode) {
      CAutoRefPtr<CTrackCachedMediumAccess> track(new (std::nothrow) CTrackCachedMediumAccess(stack, mode, error));
      if (!track) error = ODFS_E_NO_MEMORY;
      if (error != ODFS_SUCCESS) return;
      stack = track.get();
    }
  }
  if (d.sparable) {
    // A length of 0 cannot describe a packet, so the map is refused before a table is built from
    // it.
    if (!d.sparableMap.packet_length.get()) {
      CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::CLogicalVolume(): packet length 0!!");
      error = ODFS_E_INCONSISTENT_VOLUME;
      return;
    }
    m_pSparingTable = new (std::nothrow) CSparingTable(d.sparableMap);
    if (!m_pSparingTable) {
      CDebugLog::DebugLog(1, "No memory in CLogicalVolume::ParseLogicalVolumeDescriptor() !!");
      error = ODFS_E_NO_MEMORY;
      return;
    }
    // The table learns the partition's start before the layer that works with it is made.
    m_pSparingTable->SetPartitionStart(d.partition.uStart);
    CAutoRefPtr<CSparedMediumAccess> spared(
        new (std::nothrow) CSparedMediumAccess(stack, m_pSparingTable, d.highestSerial, revision, error));
    if (!spared) error = ODFS_E_NO_MEMORY;
    if (error != ODFS_SUCCESS) return;
    stack = spared.get();
  }
  // This cache is the single entrance for the integrity and the data partition below, and it
  // becomes m_pAccess. FixupVolume therefore sees their pending changes through it.
  CAutoRefPtr<CCachedMediumAccess> top(new (std::nothrow) CCachedMediumAccess(stack, error));
  if (!top) error = ODFS_E_NO_MEMORY;
  if (error != ODFS_SUCCESS) return;

  // Integrity.
  RawExtent lvis{udf_get32(d.lvd + 436), udf_get32(d.lvd + 432)};
  CAutoRefPtr<IVolumeIntegrity> integrity;
  {
    CAutoRefPtr<CVolumeIntegrity> vi(
        new (std::nothrow) CVolumeIntegrity(top, lvis, d.partition.eAccessType, d.highestSerial, error));
    if (!vi) {
      CDebugLog::DebugLog(1, "No memory in CLogicalVolume::CreateVolumeIntegrity()!!");
      error = ODFS_E_NO_MEMORY;
    }
    if (error != ODFS_SUCCESS) return;
    // A read-only volume gets its integrity through a read-only wrapper; vi remains the source of
    // the counts and the revision.
    if (ro) {
      integrity = new (std::nothrow) CReadOnlyVolumeIntegrity(vi);
      if (!integrity) {
        error = ODFS_E_NO_MEMORY;
        return;
      }
    } else {
      integrity = vi.get();
    }
  }
  // Data partition.
  CAutoRefPtr<CPartition> data(new (std::nothrow) CPartition(medium, top, integrity, mediumInfo.uMaximumSize, ro,
                                                             d.partition, d.volume, error));
  if (!data) {
    CDebugLog::DebugLog(1, "No memory in CLogicalVolume::CreateDataPartitionAccess()!!");
    error = ODFS_E_NO_MEMORY;
  }
  if (error != ODFS_SUCCESS) return;
  // File-system partition.
  CAutoRefPtr<IPartitionAccess> fs;
  // Chooses where the file structures live: in the metadata partition, behind the VAT, or in the
  // data partition itself. In the last case both members later point to one object.
  if (d.metadata) {
    fs = new (std::nothrow)
        CMetadataPartition(data, integrity, ro, d.partition.eAccessType, d.volume.metadataPartition, error);
    if (!fs) {
      CDebugLog::DebugLog(1, "No memory in CLogicalVolume::CreateMetadataPartitionAccess()!!");
      error = ODFS_E_NO_MEMORY;
    }
  } else if (d.volume.byVirtualPartition) {
    LBAddress vat;
    // The VAT's entry is the last recorded sector, made relative to the partition: 10000 recorded
    // sectors and a partition start of 288 give block 9711.
    vat.m_uLBNumber = mediumInfo.uRecordedSize - 1 - d.partition.uStart;
    vat.m_wPRefNum = d.volume.metadataPartition.wPhysicalPartitionRefNum;
    fs = new (std::nothrow) CVirtualPartition(data, integrity, ro, vat, error);
    if (!fs) {
      CDebugLog::DebugLog(1, "No memory in CLogicalVolume::CreateVirtualPartitionAccess()!!");
      error = ODFS_E_NO_MEMORY;
    }
  } else {
    fs = data.get();
  }
  if (error != ODFS_SUCCESS) return;
  // File set descriptor.
  LBAddress fsd = d.volume.fileSetDescriptor.m_location;
  LBAddress root;
  unsigned char fsdFlags = 0;
  error = ReadFileSetDescriptor(fs, fsd, root, fsdFlags);
  if (error != ODFS_SUCCESS) return;
  // The layers below were built with the earlier value. From here on ro reaches the layout flags
  // and m_bReadOnly, which the changing methods test.
  if (fsdFlags) ro = 1;

  // Volume information.
  ODFS_FILESYSTEM_VOLUME_INFO& info = m_info;
  // Starts from an empty record, so fields not set below are zero.
  info = ODFS_FILESYSTEM_VOLUME_INFO{};
  info.wUDFRevision = integrity->GetUDFRevision();
  info.uAccessType = d.partition.eAccessType;
  info.uTotalBlocks = integrity->GetTotalBlocks(0);
  info.uFreeBlocks = integrity->GetFreeBlocks(0);
  info.uMaximumBlocks = data->GetMaximumSize();
  info.uFileCount = integrity->GetFileCount();
  info.uDirCount = integrity->GetDirCount();
  std::memcpy(info.szVolumeSetID, d.primary.szVolumeSetID, sizeof(info.szVolumeSetID));
  std::memcpy(info.szVolumeSetInfo, d.primary.szVolumeSetInfo, sizeof(info.szVolumeSetInfo));
  std::memcpy(info.szImplementationID, d.primary.szImplementationID, sizeof(info.szImplementationID));
  wcopy(info.wszVolumeName, 128, d.volume.wszLogicalVolumeIdentifier);
  uint8_t flags = iso9660 ? ODFS_LAYOUT_ISO9660 : 0;
  const ODFS_MEDIUM_TYPE t = mediumInfo.eMediumType;
  // Marks a rewritable disc whose recorded size is not yet its full size.
  if ((t == ODFS_MEDIUM_TYPE_DVD_RW_RO || t == ODFS_MEDIUM_TYPE_DVD_RW_DL || t == ODFS_MEDIUM_TYPE_DVD_PLUS_RW ||
       t == ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL) &&
      mediumInfo.uRecordedSize != mediumInfo.uMaximumSize)
    flags |= ODFS_LAYOUT_DVDRW_PARTIAL;
  // The top two bits are the extent type, so a length of 0 below them means that no bitmap is
  // recorded.
  if (d.partition.usBitmapExtent.m_uLength & 0x3FFFFFFFu) flags |= ODFS_LAYOUT_US_BITMAP;
  if (d.sparable) flags |= ODFS_LAYOUT_SPARABLE;
  if (d.metadata) flags |= ODFS_LAYOUT_METADATA;
  if (d.volume.byVirtualPartition) flags |= ODFS_LAYOUT_VAT;
  if (ro) flags |= ODFS_LAYOUT_READ_ONLY;
  info.byLayoutFlags = flags;

  // The members are set only now. A failure above leaves m_pRootICB null and the locals free what
  // was built, so the destructor of a volume that did not mount writes nothing.
  m_pAccess = top.get();
  m_pDataPartition = data.get();
  m_pFSPartition = fs;
  m_pIntegrity = integrity;
  m_uPartitionStart = d.partition.uStart;
  m_lvis = lvis;
  m_fsdAddress = fsd;
  m_rootAddress = root;
  m_bReadOnly = ro;

  // Root directory, the recording format, then the root again with that format's entry tag.
  m_info.uFormatType = 0;
  error = CreateRootDirICB(t, info.wUDFRevision);
  if (error != ODFS_SUCCESS) return;
  ODFS_FILESYSTEM_FILE_ATTRIBUTES a{};
  unsigned mask = 0x3FFF;
  // Only the presence of the file matters here; the attributes are not used.
  if (m_pRootICB->GetChildAttributes(ODFS_RW_BITMAP_GROW_FILE, a, mask) == ODFS_SUCCESS)
    m_info.byLayoutFlags |= ODFS_LAYOUT_RW_BITMAP_GROW;
  m_info.uFormatType = DetermineRecordingFormat(t, info.wUDFRevision, m_pRootICB);
  // The first root is given up before it is opened again. If the second opening fails, no root
  // with the provisional tag is left behind.
  m_pRootICB = nullptr;
  error = CreateRootDirICB(t, info.wUDFRevision);
}

// The last chance to record changes, done here because the base class destructor releases the
// partitions and the access. No root means that the mount did not finish. Flag 1 asks for the
// steps of closing, and there is no listener to report to.
CLogicalVolume::~CLogicalVolume() {
  ODFS::CAutoLock hold(m_lock);
  if (m_pRootICB && ((m_pAccess && m_pAccess->IsModified()) || (m_pDataPartition && m_pDataPartition->IsModified()) ||
                     (m_pFSPartition && m_pFSPartition->IsModified())))
    FixupVolume(1, nullptr);
}

// Checks for the identifiers BEA01, NSR02 or NSR03, and TEA01 in this order within sectors 16 to
// 31; other sectors in between are passed over. On a disc with ISO 9660 as well they may be at 18,
// 19 and 20, behind CD001 at 16 and its terminator at 17.
ODFS_ERROR CLogicalVolume::ReadVolumeRecognitionSequence(IMediumPacketAccess* access, unsigned char& iso9660) {
  CSectorBuffer b;
  // Fetches sectors 0 to 31 in one read of 65536 bytes, so at() needs no further access.
  ODFS_ERROR err = ReadExtent(access, RawExtent{0, 32 * kSector}, b);
  if (err != ODFS_SUCCESS) return err;
  const unsigned char* s = b.GetData();
  auto at = [&](unsigned lba) { return s + static_cast<size_t>(lba) * kSector; };
  auto is = [&](unsigned lba, const char* id) {
    const unsigned char* p = at(lba);
    // A structure descriptor has type 0, five characters of identifier and version 1.
    return p[0] == 0 && std::memcmp(p + 1, id, 5) == 0 && p[6] == 1;
  };
  iso9660 = (at(16)[0] == 1 && std::memcmp(at(16) + 1, "CD001", 5) == 0 && at(16)[6] == 1) ? 1 : 0;
  // With CD001 at 16 the UDF part can start at 17 at the earliest.
  unsigned lba = iso9660 ? 17 : 16;
  while (lba < 32 && !is(lba, "BEA01")) ++lba;
  if (lba >= 32) {
    CDebugLog::DebugLog(1, "Non UDF Volume in CLogicalVolume::ReadVolumeRecognitionSequence()(1)!!");
    return ODFS_E_NON_UDF_VOLUME;
  }
  // The increment comes first, so the search begins behind the sector just matched and the order
  // of the identifiers is enforced.
  while (++lba < 32 && !is(lba, "NSR02") && !is(lba, "NSR03")) {
  }
  if (lba >= 32) {
    CDebugLog::DebugLog(1, "Non UDF Volume in CLogicalVolume::ReadVolumeRecognitionSequence()(2)!!");
    return ODFS_E_NON_UDF_VOLUME;
  }
  while (++lba < 32 && !is(lba, "TEA01")) {
  }
  if (lba >= 32) {
    CDebugLog::DebugLog(1, "Non UDF Volume in CLogicalVolume::ReadVolumeRecognitionSequence()(3)!!");
    return ODFS_E_NON_UDF_VOLUME;
  }
  return ODFS_SUCCESS;
}

// Enters the starting sequence as followed before the walk, so a pointer back to it is seen as a
// loop. The parse comes after the whole walk, because the descriptors may be spread over linked
// sequences.
ODFS_ERROR CLogicalVolume::ReadVolumeDescriptorSequence(IMediumPacketAccess* access, const RawExtent& extent,
                                                        Descriptors& d) {
  ODFS::CMyArray<unsigned int> followed;
  if (!follow(followed, extent.m_uLocation, "CLogicalVolume::FindDescriptorsFromVDS()")) return ODFS_E_INCONSISTENT_VOLUME;
  const ODFS_ERROR err = FindDescriptorsFromVDS(access, extent, d, followed);
  if (err != ODFS_SUCCESS) return err;
  return ParseDescriptors(d);
}

// Collects the descriptors of one sequence and, by recursion, of those it points to. Finding too
// few is no error here; ParseDescriptors notices what is missing.
ODFS_ERROR CLogicalVolume::FindDescriptorsFromVDS(IMediumPacketAccess* access, const RawExtent& extent, Descriptors& d,
                                                  ODFS::CMyArray<unsigned int>& followed) {
  const unsigned packet = access->GetPacketLength();
  // A sequence has to fit one packet of the access layer: 16 sectors allow 32768 bytes. The 64-bit
  // product cannot overflow, and the limit also bounds the buffer.
  if (static_cast<uint64_t>(packet) * kSector < extent.m_uLength || !extent.m_uLength) {
    CDebugLog::DebugLog(1, "The size of Volume Descriptor Sequence (%d) is too large in CLogicalVolume::FindDescriptorsFromVDS()!!",
                        static_cast<int>(extent.m_uLength));
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  CSectorBuffer b;
  ODFS_ERROR err = ReadExtent(access, extent, b);
  if (err != ODFS_SUCCESS) return err;
  for (unsigned i = 0; i < b.GetCount(); ++i) {
    const unsigned char* s = b.GetData() + static_cast<size_t>(i) * kSector;
    const unsigned lba = extent.m_uLocation + i;
    const auto* tag = reinterpret_cast<const udf_descriptor_tag*>(s);
    // The first sector without a valid tag ends this sequence quietly, as unused sectors may
    // follow the last descriptor.
    if (!udf_check_descriptor_validity(tag, kSector)) break;
    d.highestSerial = std::max<unsigned short>(d.highestSerial, tag->tag_serial_number.get());
    const unsigned id = tag->tag_identifier.get();
    if (id == UDF_TAG_PVD) {
      CDebugLog::DebugLog(3, "Primary Volume Descriptor is found at 0x%08x", lba);
      if (d.havePVD) CDebugLog::DebugLog(2, "Multiple PVDs are found in the same VDS");
      // A later descriptor of the same kind replaces the earlier one, across linked sequences too.
      std::memcpy(d.pvd, s, 512);
      d.havePVD = true;
    } else if (id == 3) {
      CDebugLog::DebugLog(3, "Volume Descriptor Pointer is found at 0x%08x", lba);
      // The next sequence is stored as length at 20 and location at 24.
      const RawExtent next{udf_get32(s + 24), udf_get32(s + 20)};
      if (!follow(followed, next.m_uLocation, "CLogicalVolume::FindDescriptorsFromVDS()"))
        return ODFS_E_INCONSISTENT_VOLUME;
      // After the linked sequence has been read, the loop goes on with the sector behind the
      // pointer.
      err = FindDescriptorsFromVDS(access, next, d, followed);
      if (err != ODFS_SUCCESS) return err;
    } else if (id == UDF_TAG_IUVD) {
      CDebugLog::DebugLog(3, "Implementation Use Volume Descriptor is found at 0x%08x", lba);
    } else if (id == UDF_TAG_USD) {
      CDebugLog::DebugLog(3, "Unallocated Space Descriptor is found at 0x%08x", lba);
    } else if (id == UDF_TAG_PD) {
      CDebugLog::DebugLog(3, "Partition Descriptor is found at 0x%08x", lba);
      if (d.havePD) CDebugLog::DebugLog(2, "Multiple PDs are found in the same VDS");
      std::memcpy(d.pd, s, 512);
      d.havePD = true;
    } else if (id == UDF_TAG_LVD) {
      CDebugLog::DebugLog(3, "Logical Volume Descriptor is found at 0x%08x", lba);
      if (d.haveLVD) CDebugLog::DebugLog(2, "Multiple LVDs are found in the same VDS");
      std::memcpy(d.lvd, s, kSector);
      d.haveLVD = true;
    } else if (id == UDF_TAG_TD) {
      // Ends the current sequence alone; a caller further up the recursion continues with its own.
      CDebugLog::DebugLog(3, "Terminating Descriptor is found at 0x%08x", lba);
      break;
    } else {
      CDebugLog::DebugLog(3, "Unknown (or Null) Descriptor is found at 0x%08x", lba);
      break;
    }
  }
  return ODFS_SUCCESS;
}

// Turns the raw descriptors into values. The partition descriptor comes before the logical volume
// descriptor, because the partition maps are checked against its partition number.
ODFS_ERROR CLogicalVolume::ParseDescriptors(Descriptors& d) {
  if (!d.havePVD) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParsePrimaryVolumeDescriptor() !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  // The volume set identifier is a field of 128 bytes at 72. Its first 17 bytes are kept here and
  // the text behind them, from 72 + 17 = 89, goes to szVolumeSetInfo.
  copy_bytes(d.primary.szVolumeSetID, sizeof(d.primary.szVolumeSetID), d.pvd + 72, 17);
  {
    const unsigned char* from = d.pvd + 89;
    size_t n = 0;
    while (n < 110 && n < 128 - 17 && from[n]) ++n;
    std::memset(d.primary.szVolumeSetInfo, 0, sizeof(d.primary.szVolumeSetInfo));
    std::memcpy(d.primary.szVolumeSetInfo, from, std::min<size_t>(n, 109));
  }
  // The implementation identifier starts at 388 with a flags byte; its 23 characters follow.
  copy_bytes(d.primary.szImplementationID, sizeof(d.primary.szImplementationID), d.pvd + 389, 23);
  if (!d.havePD) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParsePartitionDescriptor() !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  LV_PARTITION_INFO& p = d.partition;
  p.eAccessType = udf_get32(d.pd + 184);
  p.wPartitionNumber = udf_get16(d.pd + 22);
  p.uStart = udf_get32(d.pd + 188);
  p.uLength = udf_get32(d.pd + 192);
  // The low 30 bits are the length in bytes, the upper two the extent type.
  p.usBitmapExtent.m_uLength = udf_get32(d.pd + 64) & 0x3FFFFFFFu;
  p.usBitmapExtent.m_location.m_uLBNumber = udf_get32(d.pd + 68);
  p.usBitmapExtent.m_uBlocks = (p.usBitmapExtent.m_uLength + kSector - 1) / kSector;
  CDebugLog::DebugLog(3, "Partition Info: Number = %d, StartLBA = 0x%08x, Size = 0x%08x", p.wPartitionNumber,
                      p.uStart, p.uLength);
  if (!d.haveLVD) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor()(1) !!");
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  LV_LOGICAL_VOLUME_INFO& v = d.volume;
  const unsigned char* l = d.lvd;
  // The suffix of the domain identifier holds the UDF revision at 240 and the write protection
  // bits at 242.
  v.wUDFRevision = udf_get16(l + 240);
  v.byDomainFlags = l[242] & 3;
  std::wstring name;
  udf_get_dstring(name, l + 84, 127);
  v.wszLogicalVolumeIdentifier = name;
  v.fileSetDescriptor.m_uLength = udf_get32(l + 248);
  v.fileSetDescriptor.m_location.m_uLBNumber = udf_get32(l + 252);
  v.fileSetDescriptor.m_location.m_wPRefNum = udf_get16(l + 256);
  // The file set descriptor is read as a single block, whatever length is stored.
  v.fileSetDescriptor.m_uBlocks = 1;
  const unsigned tableLength = udf_get32(l + 264);
  const unsigned count = udf_get32(l + 268);
  // The maps are walked only inside the map table, which must fit behind the fixed part.
  if (tableLength > kMaxMapTable) {
    CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor(): map table length %u !!",
                        tableLength);
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  // at is the offset of the current map within the table. A table with a type 1 map of 6 bytes and
  // a type 2 map of 64 has them at 0 and 6 and ends at 70.
  unsigned at = 0;
  // count comes from the disc, but a map takes at least 6 bytes, so a table of 1608 bytes ends the
  // loop after at most 268 maps.
  for (unsigned i = 0; i < count; ++i) {
    // The type and length bytes must lie inside the table before they are read, and so must the
    // partition number of the smallest map.
    if (at + 6 > tableLength) {
      CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor(): map %u !!", i);
      return ODFS_E_INCONSISTENT_VOLUME;
    }
    const unsigned char* m = l + kMapsAt + at;
    const unsigned type = m[0], length = m[1];
    // A length below 6 would leave the partition number outside the map, and a length of 0 would
    // keep the loop on the same spot.
    if (length < 6 || at + length > tableLength) {
      CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor(): map %u length %u !!",
                          i, length);
      return ODFS_E_INCONSISTENT_VOLUME;
    }
    if (type == 1) {
      // One partition descriptor is kept, so a map for another partition number cannot be served.
      if (udf_get16(m + 4) != p.wPartitionNumber) {
        CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor()(2) !!");
        return ODFS_E_INCONSISTENT_VOLUME;
      }
      // The index of the map is the partition reference number that addresses on the volume use.
      // It is kept in this record even if there is no metadata partition, because the VAT's
      // address needs it.
      v.metadataPartition.wPhysicalPartitionRefNum = static_cast<uint16_t>(i);
      CDebugLog::DebugLog(3, "Partition #%d has Type 1 Partition Map", i);
    } else if (type == 2) {
      // A type 2 map has 64 bytes, with its partition number at 38.
      if (length < 64 || udf_get16(m + 38) != p.wPartitionNumber) {
        CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor()(3) !!");
        return ODFS_E_INCONSISTENT_VOLUME;
      }
      // The entity identifier starts at 4 with a flags byte, so its text begins at 5.
      const char* id = reinterpret_cast<const char*>(m + 5);
      if (std::memcmp(id, "*UDF Sparable Partition", 23) == 0) {
        // A sparable map stands for the physical partition itself, so its index is the physical
        // reference, as with type 1.
        v.metadataPartition.wPhysicalPartitionRefNum = static_cast<uint16_t>(i);
        std::memcpy(&d.sparableMap, m, sizeof(d.sparableMap));
        d.sparable = true;
        CDebugLog::DebugLog(3, "Partition #%d has Sparable Partition Map", i);
      } else if (std::memcmp(id, "*UDF Metadata Partition", 23) == 0) {
        LV_METADATA_PARTITION_INFO& mp = v.metadataPartition;
        // This map adds a logical partition over the physical one: with type 1 as map 0 and this
        // as map 1, metadata addresses use reference 1.
        mp.wMetadataPartitionRefNum = static_cast<uint16_t>(i);
        mp.uMetadataFileLocation = udf_get32(m + 40);
        mp.uMetadataMirrorFileLocation = udf_get32(m + 44);
        mp.uMetadataBitmapFileLocation = udf_get32(m + 48);
        mp.uAllocationUnitSize = udf_get32(m + 52);
        mp.uAlignmentUnitSize = udf_get16(m + 56);
        mp.byFlags = m[58];
        d.metadata = true;
        CDebugLog::DebugLog(3, "Partition #%d has Metadata Partition Map", i);
      } else if (std::memcmp(id, "*UDF Virtual Partition", 22) == 0) {
        v.byVirtualPartition = 1;
        CDebugLog::DebugLog(3, "Partition #%d has Virtual Partition Map", i);
      } else {
        CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor()(4) !!");
        return ODFS_E_INCONSISTENT_VOLUME;
      }
    } else {
      CDebugLog::DebugLog(1, "Inconsistent Volume Info in CLogicalVolume::ParseLogicalVolumeDescriptor()(5) !!");
      return ODFS_E_INCONSISTENT_VOLUME;
    }
    at += length;
  }
  return ODFS_SUCCESS;
}

// Reports where the structures were found at mount. Sequence places are absolute sectors, while
// the bitmap, file set and root numbers are blocks within their partitions. Lengths are rounded up
// to sectors: 32768 bytes give 16.
ODFS_ERROR CLogicalVolume::GetUDFVolumeMetadata(ODFS_FILESYSTEM_VOLUME_METADATA* out) const {
  ODFS::CAutoLock hold(m_lock);
  if (!out) {
    CDebugLog::DebugLog(1, "Invalid Arg in CLogicalVolume::GetUDFVolumeMetadata() !!");
    return ODFS_E_INVALID_ARG;
  }
  out->uMainVDSLocation = m_mainVDS.m_uLocation;
  out->uReserveVDSLocation = m_reserveVDS.m_uLocation;
  out->uVDSLength = (m_mainVDS.m_uLength + kSector - 1) / kSector;
  out->uLVISLocation = m_lvis.m_uLocation;
  out->uLVISLength = (m_lvis.m_uLength + kSector - 1) / kSector;
  out->uPartitionStart = m_uPartitionStart;
  Extent bitmap;
  if (m_pDataPartition && m_pDataPartition->GetUSBitmapExtent(bitmap) == ODFS_SUCCESS) {
    out->uUSBitmapLBN = bitmap.m_location.m_uLBNumber;
    out->uUSBitmapLength = (bitmap.m_uLength + kSector - 1) / kSector;
  } else {
    // 0xFFFFFFFF marks a missing bitmap, since block 0 would be a valid place.
    out->uUSBitmapLBN = 0xFFFFFFFFu;
    out->uUSBitmapLength = 0;
  }
  out->uFSDLBN = m_fsdAddress.m_uLBNumber;
  out->uRootDirLBN = m_rootAddress.m_uLBNumber;
  return ODFS_SUCCESS;
}

// Keeps at most 127 characters and writes both descriptor sequences at once. The copy of the name
// in the file set descriptor follows at the next fix-up that writes.
ODFS_ERROR CLogicalVolume::SetVolumeInfo(const wchar_t* volumeName) {
  ODFS::CAutoLock hold(m_lock);
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "Read Only Medium in CLogicalVolume::SetVolumeInfo() !!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  if (!volumeName) return ODFS_E_INVALID_ARG;
  wcopy(m_info.wszVolumeName, 128, std::wstring(volumeName));
  return UpdateVDSs(udfts_nowtime());
}

// The main sequence goes first, and the reserve one is touched only after that has succeeded. A
// failed write of the main sequence thus leaves the old reserve for the next mount.
ODFS_ERROR CLogicalVolume::UpdateVDSs(const udf_timestamp& time) {
  if (m_mainVDS.m_uLocation == 0xFFFFFFFFu && m_reserveVDS.m_uLocation == 0xFFFFFFFFu) return ODFS_SUCCESS;
  Extent bitmap;
  bitmap.m_location.m_uLBNumber = 0xFFFFFFFFu;
  if (m_pDataPartition->GetUSBitmapExtent(bitmap) != ODFS_SUCCESS) {
    // The failed call may have changed bitmap, so the mark for no bitmap is set again.
    // UpdateVDSWalk then keeps the bitmap extent already recorded.
    bitmap = Extent();
    bitmap.m_location.m_uLBNumber = 0xFFFFFFFFu;
  }
  ODFS_ERROR err = UpdateVDS(m_pAccess, m_mainVDS, m_info, bitmap, time, m_pIntegrity);
  if (err == ODFS_SUCCESS) err = UpdateVDS(m_pAccess, m_reserveVDS, m_info, bitmap, time, m_pIntegrity);
  return err;
}

// Starts a fresh list of followed sequences for this walk, beginning with extent itself, so the
// main and the reserve sequence may point to the same continuation.
ODFS_ERROR CLogicalVolume::UpdateVDS(IMediumPacketAccess* access, const RawExtent& extent,
                                     const ODFS_FILESYSTEM_VOLUME_INFO& info, const Extent& bitmap,
                                     const udf_timestamp& time, IVolumeIntegrity* integrity) {
  ODFS::CMyArray<unsigned int> followed;
  if (!follow(followed, extent.m_uLocation, "CLogicalVolume::UpdateVDS()")) return ODFS_E_INCONSISTENT_VOLUME;
  return UpdateVDSWalk(access, extent, info, bitmap, time, integrity, followed);
}

// Reads a sequence, renews its descriptors inside the buffer and writes the whole extent back at
// the end. An error on the way leaves this extent on the medium as it was, but a linked sequence
// is written before the one that points to it.
ODFS_ERROR CLogicalVolume::UpdateVDSWalk(IMediumPacketAccess* access, const RawExtent& extent,
                                         const ODFS_FILESYSTEM_VOLUME_INFO& info, const Extent& bitmap,
                                         const udf_timestamp& time, IVolumeIntegrity* integrity,
                                         ODFS::CMyArray<unsigned int>& followed) {
  if (!access || !integrity) return ODFS_E_INVALID_ARG;
  if (static_cast<uint64_t>(access->GetPacketLength()) * kSector < extent.m_uLength || !extent.m_uLength) {
    CDebugLog::DebugLog(1, "The size of Volume Descriptor Sequence (%d) is too large in CLogicalVolume::UpdateVDS()!!",
                        static_cast<int>(extent.m_uLength));
    return ODFS_E_INCONSISTENT_VOLUME;
  }
  CSectorBuffer b;
  ODFS_ERROR err = ReadExtent(access, extent, b);
  if (err != ODFS_SUCCESS) return err;
  const unsigned short rev = integrity->GetUDFRevision();
  const std::wstring name(info.wszVolumeName);
  for (unsigned i = 0; i < b.GetCount(); ++i) {
    unsigned char* s = b.GetData() + static_cast<size_t>(i) * kSector;
    auto* tag = reinterpret_cast<udf_descriptor_tag*>(s);
    const unsigned id = tag->tag_identifier.get();
    // Stops at the first sector that is no valid descriptor of a known volume kind. It and the
    // sectors behind it are written back unchanged.
    if (!udf_check_descriptor_validity(tag, kSector) || id < 1 || id > 8) break;
    // The sequence number at 16 and the tag's location are read before the sector is rebuilt and
    // go into the new descriptor unchanged.
    const unsigned vds = udf_get32(s + 16);
    const unsigned location = tag->tag_location.get();
    const unsigned short serial = integrity->GetTagSerialNumber();
    switch (id) {
      case UDF_TAG_PVD:
        udf_set_primary_volume_desc(*reinterpret_cast<udf_primary_volume_descriptor*>(s), vds, serial,
                                    L"TAVREL_PVD_VOLUME_ID", "TAVREL_WRITING_SDK", time, location, rev);
        break;
      case 3: {
        const RawExtent next{udf_get32(s + 24), udf_get32(s + 20)};
        if (!follow(followed, next.m_uLocation, "CLogicalVolume::UpdateVDS()")) return ODFS_E_INCONSISTENT_VOLUME;
        err = UpdateVDSWalk(access, next, info, bitmap, time, integrity, followed);
        if (err != ODFS_SUCCESS) return err;
        // The contents stay and only the tag is renewed. The length passed is the tag's 16 bytes
        // plus the bytes its checksum covers: 496 + 16 = 512.
        udf_set_desc_tag(*tag, serial, static_cast<UDF_DESC_TAG_ID>(id),
                         static_cast<unsigned short>(tag->descriptor_crc_length.get() + 16), location, rev);
        break;
      }
      case UDF_TAG_IUVD:
        udf_set_impl_use_volume_desc(*reinterpret_cast<udf_implementation_use_volume_descriptor*>(s), vds, serial, name,
                                     location, rev);
        break;
      case UDF_TAG_PD: {
        const auto& pd = *reinterpret_cast<const udf_partition_descriptor*>(s);
        // Copied by value, because udf_set_partition_desc rebuilds the very sector that pd refers
        // to.
        const udf_short_ad table = pd.partition_header.unallocated_space_table;
        udf_short_ad bits = pd.partition_header.unallocated_space_bitmap;
        // A known bitmap replaces the recorded extent; otherwise the old one is kept.
        if (bitmap.m_location.m_uLBNumber != 0xFFFFFFFFu && bitmap.m_uLength) {
          bits.extent_length.set(bitmap.m_uLength);
          bits.extent_position.set(bitmap.m_location.m_uLBNumber);
        }
        // The length is taken from the integrity's total blocks and not from the old descriptor,
        // so a partition that has grown or shrunk is recorded with its new size.
        udf_set_partition_desc(*reinterpret_cast<udf_partition_descriptor*>(s), vds, serial, udf_get16(s + 22),
                               udf_get32(s + 188), integrity->GetTotalBlocks(0), udf_get32(s + 184), table, bits,
                               location, rev);
        break;
      }
      case UDF_TAG_LVD: {
        const unsigned tableLength = udf_get32(s + 264);
        // The maps stay in the sector behind the fixed part, so the same bound as at mount keeps
        // the table inside it.
        if (tableLength > kMaxMapTable) return ODFS_E_INCONSISTENT_VOLUME;
        Extent fsd;
        // The file set and integrity extents, the flags and the map count are carried over; the
        // name is what can change.
        fsd.m_uLength = udf_get32(s + 248);
        fsd.m_uBlocks = (fsd.m_uLength + kSector - 1) / kSector;
        fsd.m_location.m_uLBNumber = udf_get32(s + 252);
        fsd.m_location.m_wPRefNum = udf_get16(s + 256);
        const RawExtent lvis{udf_get32(s + 436), udf_get32(s + 432)};
        udf_set_logical_volume_desc(*reinterpret_cast<udf_logical_volume_descriptor*>(s), vds, serial, name, fsd, lvis,
                                    s[242] & 3, tableLength, udf_get32(s + 268), location, rev);
        break;
      }
      default:
        udf_set_desc_tag(*tag, serial, static_cast<UDF_DESC_TAG_ID>(id),
                         static_cast<unsigned short>(tag->descriptor_crc_length.get() + 16), location, rev);
        break;
    }
    // The terminator still gets its new tag above before the walk ends.
    if (id == UDF_TAG_TD) break;
  }
  return WriteExtent(access, extent, b);
}

// Brings the volume on the medium up to date. Bit 0 of flags adds the steps for closing: an early
// flush of the data and, on a partly recorded rewritable DVD, the end of the volume. Bit 1 is read
// by FixupDVDRWForClosing.
ODFS_ERROR CLogicalVolume::FixupVolume(unsigned flags, IProgressListener* listener) {
  ODFS::CAutoLock hold(m_lock);
  if (listener) listener->OnStarted(kFixupTask, 0);
  // Returns after the start was reported go through this, so the listener gets its OnFinished with
  // the result on success and failure alike.
  auto finish = [&](ODFS_ERROR result) {
    if (listener) listener->OnFinished(kFixupTask, result);
    return result;
  };
  // Nothing can have changed on a read-only volume, so this counts as done.
  if (m_bReadOnly) return finish(ODFS_SUCCESS);
  // The register is told before the modified tests, so changes this brings about are seen by them.
  m_pRegister->NotifyFixup();
  if (!m_pAccess->IsModified() && !m_pIntegrity->IsModified() && !m_pFSPartition->IsModified() &&
      !m_pDataPartition->IsModified())
    return finish(ODFS_SUCCESS);
  ODFS_ERROR err = ODFS_SUCCESS;
  if (flags & 1) {
    err = m_pDataPartition->FlushCache(0xFFFFFFFFu);
    if (err != ODFS_SUCCESS) return finish(err);
    ODFS_MEDIUM_INFO mi{};
    err = m_pMedium->GetMediumInfo(&mi);
    if (err != ODFS_SUCCESS) return finish(err);
    const ODFS_MEDIUM_TYPE t = mi.eMediumType;
    // Such a disc still lacks data up to its end, so it needs padding and anchors there before the
    // descriptors are written.
    if ((t == ODFS_MEDIUM_TYPE_DVD_RW_RO || t == ODFS_MEDIUM_TYPE_DVD_RW_SEQ || t == ODFS_MEDIUM_TYPE_DVD_RW_DL) &&
        mi.eStatus == 1 && mi.uRecordedSize < mi.uMaximumSize) {
      err = FixupDVDRWForClosing(mi, flags, listener);
      if (err != ODFS_SUCCESS) return finish(err);
    }
  }
  // Runs after the closing step, which may have changed the partition's size; the descriptors
  // below take their numbers from here.
  err = RefreshVolumeInfo(m_info);
  if (err != ODFS_SUCCESS) return finish(err);
  // One time stamp serves the file set descriptor and both sequences.
  const udf_timestamp now = udfts_nowtime();
  // The order matters: file structures are flushed before the descriptors that describe the
  // volume, and the integrity comes after both, so it does not vouch for a volume whose update
  // failed. The last flush pushes out what these steps left in the data partition. A failure skips
  // the steps that remain.
  err = UpdateFSD(m_pFSPartition, m_fsdAddress, m_info, now, m_pIntegrity);
  if (err == ODFS_SUCCESS) err = m_pFSPartition->FlushCache(0xFFFFFFFFu);
  if (err == ODFS_SUCCESS) err = UpdateVDSs(now);
  if (err == ODFS_SUCCESS) err = m_pIntegrity->Fixup();
  if (err == ODFS_SUCCESS) err = m_pDataPartition->FlushCache(0xFFFFFFFFu);
  return finish(err);
}

// Gives a partly recorded disc a proper end: fits the partition to it, fills the gap with zeros
// and writes two anchors 256 sectors apart.
ODFS_ERROR CLogicalVolume::FixupDVDRWForClosing(const ODFS_MEDIUM_INFO& info, unsigned flags,
                                                IProgressListener* listener) {
  ODFS::CAutoLock hold(m_lock);
  ODFS::CMyArray<ODFS_MEDIUM_TRACK_INFO> tracks;
  ODFS_ERROR err = m_pAccess->GetAllTrackInfo(tracks);
  if (err != ODFS_SUCCESS) return err;
  if (!tracks.GetSize()) return ODFS_E_INVALID_MEDIUM_STATUS;
  const ODFS_MEDIUM_TRACK_INFO& last = tracks[tracks.GetSize() - 1];
  // r is the first sector not yet recorded: the last track's next writable address, or the end of
  // that track if it has none.
  const uint64_t r = last.uNextWritableLBA != 0xFFFFFFFFu ? last.uNextWritableLBA
                                                          : static_cast<uint64_t>(last.uStartLBA) + last.uTrackSize;
  // A copy, so m_info is not changed if a step below fails; FixupVolume refreshes the member
  // afterwards.
  ODFS_FILESYSTEM_VOLUME_INFO vi = m_info;
  err = RefreshVolumeInfo(vi);
  if (err != ODFS_SUCCESS) return err;
  // v is the sector behind the partition's present end and c the size of the medium.
  const uint64_t v = static_cast<uint64_t>(vi.uTotalBlocks) + m_uPartitionStart;
  const uint64_t c = info.uMaximumSize;
  // The closing area takes 272 sectors: 256 from the first anchor packet to the second, plus the
  // 16 of the second. This test also keeps the subtraction below from wrapping.
  if (c < 272 + m_uPartitionStart) return ODFS_E_INVALID_MEDIUM_STATUS;
  uint64_t e = c - 272;
  // e is where the closing area begins. Without bit 1, and if the disc is not full, it moves down
  // to the recorded end rounded up to 32 sectors: r = 10001 gives 10016. With bit 1 the whole
  // medium is used.
  if (!(flags & 2) && r != c) e = std::min<uint64_t>(e, (r + 31) / 32 * 32);
  if (e < m_uPartitionStart) return ODFS_E_INVALID_MEDIUM_STATUS;
  IAllocator* raw = nullptr;
  err = m_pDataPartition->GetAllocator(&raw);
  if (err != ODFS_SUCCESS) return err;
  CAutoRefPtr<IAllocator> allocator;
  allocator.Attach(raw);
  // The partition has to end exactly where the closing area begins, so its size becomes e minus
  // the partition's start. If the allocator refuses, nothing is written.
  if (e < v) err = allocator->ShortenTotalSize(static_cast<unsigned>(e - m_uPartitionStart));
  else if (e > v) err = allocator->GrowTotalSize(static_cast<unsigned>(e - m_uPartitionStart));
  if (err != ODFS_SUCCESS) return err;
  constexpr unsigned kPacket = 16;
  CSectorBuffer zeros(kPacket);
  if (zeros.GetCount() != kPacket) {
    CDebugLog::DebugLog(1, "No memory in CLogicalVolume::FixupDVDRWForClosing()");
    return ODFS_E_NO_MEMORY;
  }
  std::memset(zeros.GetData(), 0, kPacket * kSector);
  // The gap up to the closing area is filled with zero packets; if recorded data already reaches e
  // there is none.
  if (r < e) {
    if (listener) listener->OnStarted(kFixupTask, 0);
    const uint64_t span = e - r;
    uint64_t i = 0;
    for (uint64_t at = r; at < e; at += kPacket, ++i) {
      err = m_pAccess->WritePacket(static_cast<unsigned>(at), zeros.GetData(), ODFS_ACCESS_DIRECT, 0);
      if (err != ODFS_SUCCESS) return err;
      // i counts packets of 16 sectors, so 1600 * i / span is a percentage: with 3200 sectors to
      // fill, packet 100 reports 50.
      if (listener) listener->OnProgressed(kFixupTask, static_cast<unsigned>(1600 * i / span), 0);
    }
  }
  // Builds a packet of fifteen zero sectors with the anchor in its last one. The anchor thus lies
  // at at + 15, which is also the location in its tag.
  auto anchor_packet = [&](uint64_t at) -> ODFS_ERROR {
    CSectorBuffer p(kPacket);
    if (p.GetCount() != kPacket) return ODFS_E_NO_MEMORY;
    std::memset(p.GetData(), 0, kPacket * kSector);
    unsigned char* s = p.GetData() + 15 * kSector;
    // The same offsets as FindAnchorVolumeDescriptorPointer reads, length before location. The tag
    // is set last because its checksum covers these bytes.
    udf_put32(s + 16, m_mainVDS.m_uLength);
    udf_put32(s + 20, m_mainVDS.m_uLocation);
    udf_put32(s + 24, m_reserveVDS.m_uLength);
    udf_put32(s + 28, m_reserveVDS.m_uLocation);
    udf_set_desc_tag(*reinterpret_cast<udf_descriptor_tag*>(s), m_pIntegrity->GetTagSerialNumber(), UDF_TAG_AVDP, 512,
                     static_cast<unsigned>(at + 15), m_pIntegrity->GetUDFRevision());
    return m_pAccess->WritePacket(static_cast<unsigned>(at), p.GetData(), ODFS_ACCESS_DIRECT, 0);
  };
  // The anchors come to lie at e + 15 and e + 271. The second is the last sector of the closing
  // area, where the next mount looks first, and as e is at most c - 272 it stays on the medium.
  err = anchor_packet(e);
  if (err != ODFS_SUCCESS) return err;
  // Fifteen zero packets fill e + 16 to e + 255, so no unrecorded sector is left between the
  // anchors.
  for (unsigned k = 1; k <= 15; ++k) {
    err = m_pAccess->WritePacket(static_cast<unsigned>(e + 16 * k), zeros.GetData(), ODFS_ACCESS_DIRECT, 0);
    if (err != ODFS_SUCCESS) return err;
  }
  return anchor_packet(e + 256);
}

// ---- the medium layer's entry

namespace {

// The form in which the medium layer calls this code. On success the caller owns one reference; on
// failure out is null, so there is nothing to release.
ODFS_ERROR create_logical_volume(IMedium* medium, IMediumPacketAccess* access, unsigned char flag, IFileSystem** out) {
  if (!out) return ODFS_E_INVALID_ARG;
  *out = nullptr;
  ODFS_ERROR err = ODFS_SUCCESS;
  CLogicalVolumeImpl* volume = CLogicalVolumeImpl::CreateLogicalVolume(medium, access, flag, err);
  // A null volume must not be reported as success, so a missing code is replaced.
  if (!volume) return err ? err : ODFS_E_NO_MEMORY;
  volume->AddRef();
  *out = volume;
  return ODFS_SUCCESS;
}

}  // namespace

// Reads the present set of peers, changes one entry and stores the set again, so entries installed
// by others survive. It has to run before the medium layer is to mount logical volumes through
// this entry.
void InstallLogicalVolume() {
  ODFS_MEDIUM_FILE_SYSTEM_PEERS peers = GetMediumFileSystemPeers();
  peers.CreateLogicalVolume = create_logical_volume;
  SetMediumFileSystemPeers(&peers);
}
