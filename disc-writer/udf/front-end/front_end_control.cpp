// The front end's formatting, burning, fix-up and writing control: FormatMedium lays out an
// empty volume of the recording format (on a blank DVD-R the disc-at-once proxy stages it
// instead), FixupVolume runs the file system's fix-up and closes a rewritable DVD (repairing
// track 1 between closes, at most three closes), and the drive, staging folder and speed
// controls. Every operation but CheckAndPrepareDirectories holds the drive lock.
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "disc-writer/udf/front-end/od_file_system.h"
#include "disc-writer/udf/image/image_formatter.h"
#include "disc-writer/udf/local_file_access.h"

namespace {

// All three codes have the top bit set, so they are negative as an HRESULT and the usual r < 0
// test treats them as failures.
constexpr HRESULT kNotBlank = static_cast<HRESULT>(0x80043AA4u);
constexpr HRESULT kTempDir = static_cast<HRESULT>(0x80043AA3u);
constexpr HRESULT kStillDamaged = static_cast<HRESULT>(0x80000008u);
// Closes of a rewritable DVD per fix-up (repairs of track 1 between them).
constexpr unsigned kMaxCloses = 3;

bool is_dvd_rw(uint32_t t) { return t == 0x13 || t == 0x14 || t == 0x17; }

// A repair's progress goes nowhere: the application shows none for it.
class QuietListener : public IProgressListener {
 public:
  unsigned char OnStarted(ODFS_MEDIUM_TASK, unsigned char) override { return 1; }
  unsigned char OnProgressed(ODFS_MEDIUM_TASK, unsigned int, unsigned char) override { return 1; }
  void OnFinished(ODFS_MEDIUM_TASK, ODFS_ERROR) override {}
};

// The volume that FormatMedium lays out for a medium type and format kind; false when the
// pair has none.
bool format_volume(uint32_t type, uint32_t kind, ODFS_FILESYSTEM_VOLUME_INFO& v) {
  // The record is zeroed first, so any field that neither this function nor set() fills is 0. The
  // volume name becomes a single space.
  v = ODFS_FILESYSTEM_VOLUME_INFO{};
  std::strcpy(v.szImplementationID, "*Tavrel Corporation");
  v.wszVolumeName[0] = L' ';
  auto set = [&](uint32_t format, uint16_t revision, uint32_t access, uint8_t layout) {
    v.uFormatType = format;
    v.wUDFRevision = revision;
    v.uAccessType = access;
    v.byLayoutFlags = layout;
    return true;
  };
  // Kind 1 selects the BDAV layout and kind 0 the other one. For type 0x13, kind 0 gives format
  // 17, revision 0x0200, access 3 and layout 0x0E, while kind 1 gives format 20, revision 0x0250,
  // access 4 and layout 0x16. Types 0x41 and 0x43 are answered before the kind is checked, so they
  // accept any kind.
  const bool bdav = kind == 1;
  if (type == 0x41) return set(33, 0x0260, 0, 0x10);
  if (type == 0x43) return set(33, 0x0250, 4, 0x14);
  if (kind > 1) return false;
  if (type == 0x11 || type == 0x15) return bdav ? set(20, 0x0250, 1, 0x10) : set(17, 0x0200, 2, 0x40);
  if (type == 0x12) return bdav ? set(20, 0x0250, 4, 0x14) : set(17, 0x0200, 4, 0x04);
  if (is_dvd_rw(type)) return bdav ? set(20, 0x0250, 4, 0x16) : set(17, 0x0200, 3, 0x0E);
  return false;
}

}  // namespace

// On success m_fileSystem and m_discAtOnce describe the new volume. On a failure after the medium
// information was read, m_fileSystem stays null, so the path operations refuse to run until a
// later format or mount succeeds.
HRESULT CODFileSystem::FormatMedium(uint32_t formatKind) {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_medium) return E_UNEXPECTED;
  ODFS_MEDIUM_INFO info{};
  HRESULT r = static_cast<HRESULT>(m_medium->GetMediumInfo(&info));
  if (r < 0) return r;
  // The old file system describes contents that are about to be replaced, so it is let go before
  // anything is blanked or burned.
  m_fileSystem = nullptr;
  const uint32_t type = info.eMediumType;
  ODFS_FILESYSTEM_VOLUME_INFO volume{};
  if (type == 0x11 || type == 0x15) {
    if (info.eStatus != ODFS_MEDIUM_STATUS_BLANK) return kNotBlank;
    if (!format_volume(type, formatKind, volume)) return E_UNEXPECTED;
    IFileSystem* proxy = nullptr;
    // Nothing is burned on this path. The proxy gathers the files under m_dvdrTempPath, and
    // FixupVolume later runs the fix-up on it with the disc-at-once flag.
    const ODFS_ERROR e = m_medium->GetFileSystemForDAO(m_dvdrTempPath.c_str(), &volume, 0, &proxy);
    if (e == ODFS_E_TEMP_DIR) return kTempDir;
    if (e != ODFS_SUCCESS) return static_cast<HRESULT>(e);
    m_fileSystem.Attach(proxy);
    m_discAtOnce = 1;
    return S_OK;
  }
  // A rewritable DVD with contents is blanked before it is laid out, and one that does not report
  // itself erasable is refused as not blank.
  if (is_dvd_rw(type) && info.eStatus != ODFS_MEDIUM_STATUS_BLANK) {
    if (!info.bErasable) return kNotBlank;
    const ODFS_MEDIUM_BLANK_PARAMS blank{1};
    r = static_cast<HRESULT>(m_medium->Blank(&blank, this));
    if (r < 0) return r;
    // Blanking changes the medium, and BurnMedium takes its last track number from this record, so
    // the information is read again.
    r = static_cast<HRESULT>(m_medium->GetMediumInfo(&info));
    if (r < 0) return r;
  }
  if (!format_volume(type, formatKind, volume)) return E_UNEXPECTED;
  const HRESULT burnt = BurnMedium(info, volume);
  if (burnt < 0) return burnt;
  IFileSystem* fs = nullptr;
  // The volume just burned is opened through the medium, so the caller can use it without
  // remounting.
  r = static_cast<HRESULT>(m_medium->GetFileSystem(0, &fs));
  if (r < 0) return r;
  m_fileSystem.Attach(fs);
  m_discAtOnce = 0;
  return burnt;
}

// Builds the image of an empty volume with the formatter and burns it in one pass, sending
// progress to this object. FormatMedium calls it with the drive lock already held, which works
// because that lock is recursive.
HRESULT CODFileSystem::BurnMedium(const ODFS_MEDIUM_INFO& info, const ODFS_FILESYSTEM_VOLUME_INFO& volume) {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_medium) return E_UNEXPECTED;
  IMediumBurning* rawBurning = nullptr;
  HRESULT r = static_cast<HRESULT>(m_medium->GetMediumBurning(&rawBurning));
  if (r < 0) return r;
  CAutoRefPtr<IMediumBurning> burning;
  burning.Attach(rawBurning);
  ODFS_MEDIUM_TRACK_INFO last{};
  // The end of the last track gives the formatter its size: a track starting at 1000 with 50000
  // blocks yields 51000.
  r = static_cast<HRESULT>(m_medium->GetTrackInfo(info.uLastTrackNumber, &last));
  if (r < 0) return r;
  IImageFormatter* rawFormatter = nullptr;
  r = static_cast<HRESULT>(
      IImageFormatter::CreateInstance(&info, last.uStartLBA + last.uTrackSize, 0xFF, &volume, &rawFormatter));
  if (r < 0) return r;
  CAutoRefPtr<IImageFormatter> formatter;
  formatter.Attach(rawFormatter);
  IImageStream* rawStream = nullptr;
  r = static_cast<HRESULT>(formatter->FixupImage(IMAGE_FIXUP_SMALL_MINIMUM, &rawStream));
  if (r < 0) return r;
  CAutoRefPtr<IImageStream> stream;
  stream.Attach(rawStream);
  // No percentage equals this value, so the first report of the burn, even 0, differs from the
  // stored one and reaches the sink.
  m_lastProgress.store(0xFFFFFFFFu);
  ODFS_MEDIUM_BURNING_PARAMS params{};
  params.eFormatType = 0xFF;
  params.uFormatSize = 1;
  return static_cast<HRESULT>(burning->Burn(stream, &params, this));
}

// Tries to open the directory and creates it when the file system answers ODFS_E_INVALID_ARG. Any
// other error is returned as it is, so a read failure does not lead to a creation attempt.
HRESULT CODFileSystem::EnsureExistDirectory(IFileSystem* fs, const wchar_t* path) {
  if (!fs || !path) return E_INVALIDARG;
  IDirObject* dir = nullptr;
  const ODFS_ERROR e = fs->GetDirObject(path, &dir);
  if (dir) dir->Release();
  if (e == ODFS_E_INVALID_ARG) return static_cast<HRESULT>(fs->CreateNewDir(path, 0, 0x7FFF));
  return static_cast<HRESULT>(e);
}

HRESULT CODFileSystem::CheckAndPrepareDirectories(uint32_t formatKind) {
  IFileSystem* fs = m_fileSystem;
  if (formatKind == 0) return EnsureExistDirectory(fs, L"\\DVD_RTAV");
  if (formatKind != 1) return E_UNEXPECTED;
  // Parents come before their children, because each directory is created inside one that must
  // already exist. The first failure ends the loop and leaves the directories made so far in
  // place.
  for (const wchar_t* path : {L"\\BDAV", L"\\BDAV\\STREAM", L"\\BDAV\\PLAYLIST", L"\\BDAV\\CLIPINF", L"\\BDAV\\BACKUP",
                              L"\\BDAV\\BACKUP\\PLAYLIST", L"\\BDAV\\BACKUP\\CLIPINF"}) {
    const HRESULT r = EnsureExistDirectory(fs, path);
    if (r < 0) return r;
  }
  return S_OK;
}

HRESULT CODFileSystem::FixupVolume(uint32_t flags) {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_fileSystem) return S_OK;
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  HRESULT r = static_cast<HRESULT>(m_fileSystem->GetVolumeInfo(&v));
  if (r < 0) return r;
  // A disc-at-once proxy gets its own flag alone. For other volumes bit 0 is set, and the caller's
  // 0x08 adds 2, which also silences the progress of the closes below.
  const unsigned fixupFlags = m_discAtOnce ? 0x100000u : 1u | ((flags & 0x08) ? 2u : 0u);
  m_lastProgress.store(0xFFFFFFFFu);
  // Bit 0x04, or the two-bit field 0x30 holding 0x20, asks to keep the disc open: 0x20 does so,
  // 0x30 does not. For a staged disc this skips the fix-up altogether, so the proxy keeps its
  // contents for a later call.
  const bool keepOpen = (flags & 0x04) != 0 || (flags & 0x30) == 0x20;
  if (!(m_discAtOnce && keepOpen)) {
    r = static_cast<HRESULT>(m_fileSystem->FixupVolume(fixupFlags, this));
    if (r < 0) return r;
  }
  if (!m_medium) return S_OK;
  ODFS_MEDIUM_INFO info{};
  r = static_cast<HRESULT>(m_medium->GetMediumInfo(&info));
  if (r < 0) return r;
  // Closing applies to types 0x13 and 0x17 that are not yet complete. For other discs, or with
  // 0x04 set, the work ends with the fix-up.
  if ((flags & 0x04) || (info.eMediumType != 0x13 && info.eMediumType != 0x17) ||
      info.eStatus == ODFS_MEDIUM_STATUS_COMPLETE)
    return S_OK;
  const ODFS_MEDIUM_CLOSE_PARAMS close{m_closeType, 1};
  QuietListener quiet;
  // The longest run is close, repair, close, repair, close: with track 1 damaged after each one,
  // round 3 returns before a third repair.
  for (unsigned round = 1;; ++round) {
    const HRESULT closed = static_cast<HRESULT>(m_medium->Close(&close, (fixupFlags & 2) ? nullptr : this));
    // The state of the medium decides, not the result of Close: a close that reported an error
    // still counts as done if the medium now reads as complete.
    if (m_medium->GetMediumInfo(&info) == ODFS_SUCCESS && info.eStatus == ODFS_MEDIUM_STATUS_COMPLETE) return S_OK;
    ODFS_MEDIUM_TRACK_INFO track{};
    r = static_cast<HRESULT>(m_medium->GetTrackInfo(1, &track));
    if (r < 0) return r;
    // With track 1 undamaged a repair would not help, so the result of the close itself goes back
    // to the caller.
    if (!(track.uTrackFlags & 1)) return closed;
    if (round == kMaxCloses) {
      CDebugLog::DebugLog(1, "Track 1 still damaged after 3 closes in CODFileSystem::FixupVolume()!!");
      // If the last close claimed success, its code would hide the damage, so kStillDamaged is
      // returned in its place.
      return closed < 0 ? closed : kStillDamaged;
    }
    r = static_cast<HRESULT>(m_medium->RepairTrack(1, &quiet));
    if (r < 0) return r;
  }
}

// Unlike FixupVolume, which answers S_OK when no file system is mounted, this fails without a
// drive or medium.
HRESULT CODFileSystem::FinishWriting(uint32_t flags) {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_drive || !m_medium) return E_UNEXPECTED;
  return FixupVolume(flags);
}

HRESULT CODFileSystem::SetDiscCloseType(uint8_t closeType) {
  ODFS::CAutoLock hold(m_driveLock);
  m_closeType = closeType;
  return S_OK;
}

// Makes the mounted disc ready for writing: a closed rewritable DVD with room left is reopened and
// mounted again, then the write speed is set.
HRESULT CODFileSystem::PrepareWriting() {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_drive || !m_medium) return E_UNEXPECTED;
  ODFS_MEDIUM_INFO info{};
  HRESULT r = static_cast<HRESULT>(m_medium->GetMediumInfo(&info));
  if (r < 0) return r;
  uint64_t layers = 0;
  // Adds up the layer sizes, reading at most eight entries. The disc counts as having room when
  // its present maximum size is below this sum.
  for (uint32_t i = 0; i < info.uLayerCount && i < 8; ++i) layers += info.auLayerSize[i];
  if ((info.eMediumType == 0x13 || info.eMediumType == 0x17) && info.eStatus == ODFS_MEDIUM_STATUS_COMPLETE &&
      info.uMaximumSize < layers) {
    // Reopening changes the disc beneath the mounted file system, so that object is released first
    // and a new one fetched afterwards. If either step fails, no file system remains mounted.
    m_fileSystem = nullptr;
    const ODFS_MEDIUM_REOPEN_PARAMS reopen{32};
    r = static_cast<HRESULT>(m_medium->Reopen(&reopen, this));
    if (r < 0) return r;
    IFileSystem* fs = nullptr;
    r = static_cast<HRESULT>(m_medium->GetFileSystem(0, &fs));
    if (r < 0) return r;
    m_fileSystem.Attach(fs);
  }
  if (!m_fileSystem) return E_UNEXPECTED;
  ODFS_FILESYSTEM_VOLUME_INFO v{};
  r = static_cast<HRESULT>(m_fileSystem->GetVolumeInfo(&v));
  if (r < 0) return r;
  // The information is read again because a reopen may have changed it, and the speed flags below
  // come from this record.
  r = static_cast<HRESULT>(m_medium->GetMediumInfo(&info));
  if (r < 0) return r;
  return static_cast<HRESULT>(m_medium->SetWriteSpeed(info.uSpeedFlags));
}

HRESULT CODFileSystem::BeginStreamWriting() {
  ODFS::CAutoLock hold(m_driveLock);
  return m_drive ? S_OK : E_UNEXPECTED;
}

HRESULT CODFileSystem::EndStreamWriting() {
  ODFS::CAutoLock hold(m_driveLock);
  return m_drive ? S_OK : E_UNEXPECTED;
}

HRESULT CODFileSystem::LoadEjectMedium(int32_t eject) {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_drive) return E_UNEXPECTED;
  // The medium and file system are dropped before the tray opens so that no object refers to a
  // disc that is leaving, and the tray is unlocked so that it can open.
  if (eject) {
    UnmountMedium();
    m_drive->LockTray(0);
  }
  return static_cast<HRESULT>(m_drive->OpenTray(static_cast<unsigned char>(eject & 0xFF)));
}

HRESULT CODFileSystem::LockDrive(int32_t lock) {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_drive) return E_UNEXPECTED;
  // Taking the drive locks the tray before asking for exclusive access, and giving it back undoes
  // the two in reverse. The results of these calls are not reported.
  if (lock) {
    m_drive->LockTray(1);
    m_drive->AcquireExclusiveAccess(1);
  } else {
    m_drive->AcquireExclusiveAccess(0);
    m_drive->LockTray(0);
  }
  return S_OK;
}

HRESULT CODFileSystem::SetDrivePollingInterval(uint32_t milliseconds) {
  ODFS::CAutoLock hold(m_driveLock);
  // The interval is remembered even without a drive, and SelectDrive applies it to the next one
  // chosen.
  m_pollingInterval = milliseconds;
  if (m_drive) m_drive->SetEventPollingInterval(milliseconds);
  return S_OK;
}

HRESULT CODFileSystem::SetEventThreadPriority(int32_t priority) {
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_drive) return E_UNEXPECTED;
  return static_cast<HRESULT>(m_drive->SetEventThreadPriority(priority));
}

HRESULT CODFileSystem::SetDVDRTempPath(const char* path) {
  if (!path) return E_POINTER;
  // The caller's bytes as given: valid UTF-8, naming an existing directory.
  std::wstring wide;
  // The path must be non-empty, convert completely and name a directory that exists now. A
  // rejected path leaves the previous setting untouched.
  if (!*path || !odfs_front_end::PathToWide(path, wide) || wide.empty()) return E_INVALIDARG;
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return E_INVALIDARG;
  ODFS::CAutoLock hold(m_driveLock);
  m_dvdrTempPath = wide;
  return S_OK;
}

HRESULT CODFileSystem::GetDVDRTempPath(char* buffer, uint32_t bufferSize, uint32_t* length) {
  std::string text;
  {
    ODFS::CAutoLock hold(m_driveLock);
    text = LFA_ToUTF8(m_dvdrTempPath);
  }
  if (buffer && bufferSize) std::memcpy(buffer, text.c_str(), std::min<size_t>(text.size() + 1, bufferSize));
  // The length is that of the whole text without its terminator, whatever was copied, so a caller
  // can ask with a null buffer first and then allocate length + 1 bytes.
  if (length) *length = static_cast<uint32_t>(text.size());
  return S_OK;
}

HRESULT CODFileSystem::GetExtendedFileEntry(const char* path, int32_t* extended) {
  if (!path || !extended) return E_POINTER;
  ODFS::CAutoLock hold(m_driveLock);
  if (!m_fileSystem) return E_UNEXPECTED;
  // A staged disc is answered for the volume as a whole, without looking up the path: format 17
  // gives 0 and other formats give 1.
  if (m_discAtOnce) {
    ODFS_FILESYSTEM_VOLUME_INFO v{};
    const HRESULT r = static_cast<HRESULT>(m_fileSystem->GetVolumeInfo(&v));
    if (r < 0) return r;
    *extended = v.uFormatType == 17 ? 0 : 1;
    return S_OK;
  }
  std::wstring wide;
  if (!odfs_front_end::PathToWide(path, wide)) return E_INVALIDARG;
  // For a mounted volume the node's own descriptor tag decides. Tag 266 is the Extended File Entry
  // of ECMA-167, and any other tag yields 0.
  ODFS_FILESYSTEM_FILE_METADATA md{};
  if (m_fileSystem->GetUDFNodeMetadata(wide.c_str(), &md) != ODFS_SUCCESS) return E_INVALIDARG;
  *extended = md.wTagID == 266 ? 1 : 0;
  return S_OK;
}
