// The drive-backed half of the medium classes, and the creation of a medium by profile.
#include "disc-writer/drive/media/medium.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/debug_log.h"
#include "disc-writer/base/odfs/sector_buffer.h"
#include "disc-writer/drive/controller/device_controller.h"
#include "disc-writer/drive/media/big_endian.h"
#include "disc-writer/drive/media/medium_kinds.h"

using namespace ODFS::big_endian;

namespace {

// Creates the medium object that matches the disc's current profile and carries out its operations
// through the drive's CDeviceController. A device method typically takes a CDeviceLock, checks
// that the controller is still there, sends its command and maps the result to an ODFS_ERROR. Two
// caches sit on top: m_info, dropped after commands that may change the disc, and the track table,
// which is read again or advanced as tracks are reserved, written and closed. Long operations
// share one static listener slot, guarded by m_lckProgress. Ejection or removal takes the
// controller away, after which device commands fail with ODFS_E_DRIVE_INVALIDATED.
constexpr ODFS_MEDIUM_CLASS kClasses[] = {
    {ODFS_MEDIUM_TYPE_DVD_ROM, "CDVDROM", 16, 1},     {ODFS_MEDIUM_TYPE_DVD_R, "CDVDR", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_RAM, "CDVDRAM", 16, 0},     {ODFS_MEDIUM_TYPE_DVD_RW_RO, "CDVDRW", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_RW_SEQ, "CDVDRW", 16, 0},   {ODFS_MEDIUM_TYPE_DVD_R_DL_SEQ, "CDVDR", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_R_DL_JUMP, "CDVDR", 16, 0}, {ODFS_MEDIUM_TYPE_DVD_PLUS_RW, "CDVDPRW", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_PLUS_R, "CDVDPR", 16, 0},   {ODFS_MEDIUM_TYPE_DVD_PLUS_RW_DL, "CDVDPRW", 16, 0},
    {ODFS_MEDIUM_TYPE_DVD_PLUS_R_DL, "CDVDPR", 16, 0}, {ODFS_MEDIUM_TYPE_BD_ROM, "CBDROM", 32, 1},
    {ODFS_MEDIUM_TYPE_BD_R_SRM, "CBDR", 32, 0},       {ODFS_MEDIUM_TYPE_BD_R_RRM, "CBDR", 32, 0},
    {ODFS_MEDIUM_TYPE_BD_RE, "CBDRE", 32, 0},
};

// Several methods return Mapped(hr) without testing hr first, so they depend on 0 coming out as
// ODFS_SUCCESS.
ODFS_ERROR Mapped(int hr) { return HRESULT_TO_ODFS_ERROR(static_cast<uint32_t>(hr)); }

// Keeps the drive's polling thread quiet and holds the drive's controller lock while a packet
// moves; a null drive (removed) makes it do nothing.
class CAutoEnableEventPolling {
 public:
  // Holds a drive reference of its own, so the destructor restores the same drive even if the
  // medium has dropped its pointer meanwhile.
  explicit CAutoEnableEventPolling(CAutoRefPtr<IMMDriveInternal> drive) : m_drive(drive) {
    if (!m_drive) return;
    // Polling goes off before the lock is taken, and the destructor works in reverse, so polling
    // resumes only when this hold on the lock is gone.
    m_drive->EnableEventPolling(0);
    m_drive->LockDeviceController();
  }
  ~CAutoEnableEventPolling() {
    if (!m_drive) return;
    m_drive->ReleaseDeviceController();
    m_drive->EnableEventPolling(1);
  }
  // A copy would release the lock and switch polling back on a second time.
  CAutoEnableEventPolling(const CAutoEnableEventPolling&) = delete;
  CAutoEnableEventPolling& operator=(const CAutoEnableEventPolling&) = delete;

 private:
  CAutoRefPtr<IMMDriveInternal> m_drive;
};

// Stages not listed here never reach the listener; ProgressCallback decides alone whether the
// drive layer goes on waiting in them.
bool IsReportedStage(unsigned stage) {
  switch (stage) {
    case 2: case 3: case 33: case 34: case 50: case 51: case 64: case 65: case 80: case 81: return true;
    default: return false;
  }
}

}  // namespace

// ---- creation

const ODFS_MEDIUM_CLASS* FindMediumClass(ODFS_MEDIUM_TYPE type) {
  // The result points into the constant table, so it stays valid and is not to be freed. An
  // unlisted profile gives null, which CreateMedium reports as ODFS_E_UNSUPPORTED_MEDIUM.
  for (const ODFS_MEDIUM_CLASS& c : kClasses)
    if (c.eType == type) return &c;
  return nullptr;
}

IMedium* CMedium::CreateMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock& lock,
                               unsigned char readOnly, ODFS_ERROR& err) {
  if (!drive || !controller) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::CreateMedium()!!");
    err = ODFS_E_INVALID_ARG;
    return nullptr;
  }
  uint8_t config[128] = {};
  const int hr = controller->GetConfiguration(0, config, sizeof config);
  if (hr != 0) {
    err = Mapped(hr);
    return nullptr;
  }
  // Bytes 6 and 7 of the configuration header hold the current profile, high byte first: 00h 11h
  // gives 0x0011.
  const ODFS_MEDIUM_TYPE profile = be16(config + 6);
  // Tested before the table search, since neither value is in the table and an empty drive would
  // otherwise be reported as holding an unsupported medium.
  if (profile == ODFS_MEDIUM_TYPE_NONE || profile == ODFS_MEDIUM_TYPE_UNKNOWN) {
    CDebugLog::DebugLog(2, "No Medium in CMedium::CreateMedium()!!");
    err = ODFS_E_NO_MEDIUM;
    return nullptr;
  }
  if (!FindMediumClass(profile)) {
    CDebugLog::DebugLog(2, "Unsupported Medium in CMedium::CreateMedium()[mediumType=%04x]!!", profile);
    err = ODFS_E_UNSUPPORTED_MEDIUM;
    return nullptr;
  }
  // Must be success before the call: a null result with success still in err is taken as lack of
  // memory, while an error set by NewMediumOfKind is kept.
  err = ODFS_SUCCESS;
  IMedium* medium = NewMediumOfKind(profile, drive, controller, lock, readOnly, err);
  if (!medium) {
    CDebugLog::DebugLog(1, "No memory in CMedium::CreateMedium()!!");
    if (err == ODFS_SUCCESS) err = ODFS_E_NO_MEMORY;
  }
  return medium;
}

// ---- the class-wide progress relay

ODFS::CMyLock CMedium::m_lckProgress;
// One slot serves all mediums, because ProgressCallback gets no object to look in. It is set and
// cleared under m_lckProgress, so long operations on different mediums wait for each other.
IProgressListener* CMedium::m_pProgressListener = nullptr;
ODFS_MEDIUM_TASK CMedium::m_task = 0;

// True lets the operation continue and false asks the drive layer to stop waiting.
bool CMedium::ProgressCallback(int percent, unsigned stage) {
  // Called on the thread that runs the long operation, which holds m_lckProgress.
  IProgressListener* listener = m_pProgressListener;
  // This return comes before the test for stages 15 and 52, so without a listener those stages
  // keep waiting too.
  if (!listener) return true;
  // A negative percentage is raised to 0 before the cast, which would turn -1 into 4294967295. A 0
  // from the listener stops the operation.
  if (IsReportedStage(stage)) return listener->OnProgressed(m_task, static_cast<unsigned>(std::max(percent, 0)), 1) != 0;
  // These stages ask the drive layer to stop waiting.
  if (stage == 15 || stage == 52) return false;
  return true;
}

// ---- construction, the count and the drive

CMedium::CDeviceLock::CDeviceLock(CMedium& medium) : m_medium(medium), m_drive(medium.Drive()) {
  if (m_drive) m_drive->LockDeviceController();
  m_medium.m_deviceLock.Lock();
}

CMedium::CDeviceLock::~CDeviceLock() {
  m_medium.m_deviceLock.Unlock();
  if (m_drive) m_drive->ReleaseDeviceController();
}

CMedium::CMedium(IMMDriveInternal* drive, CDeviceController* controller, ODFS::CMyLock&, unsigned char readOnly,
                 unsigned char autoReallocControl, ODFS_ERROR& err)
    : CMediumImpl(readOnly, err), m_bAutoReallocControl(autoReallocControl) {
  m_drive = drive;
  // The medium keeps its own reference to the controller. Either OnMediumEjected or the destructor
  // gives it back, whichever takes the pointer out first.
  if (controller) {
    controller->AddRef();
    m_controller = controller;
  }
  // Comes after both pointers are stored, so the destructor cleans up a failed construction in the
  // same way as a complete one.
  if (err != ODFS_SUCCESS) return;
  if (!drive || !controller) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::CMedium()!!");
    err = ODFS_E_INVALID_ARG;
    return;
  }
  InvalidateInfo();
  controller->m_bWriteFlushAndRetry.store(1);
  // The object is still a plain CMedium at this point, so virtual calls such as ReadTrackRZoneInfo
  // reach this class's version and not a derived one.
  err = UpdateTrackInfo();
}

CMedium::~CMedium() {
  CAutoRefPtr<IMMDriveInternal> drive = Drive();
  // The exchange lets just one of Release and the destructor unregister; here it covers an object
  // destroyed without passing through Release.
  if (drive && m_registered.exchange(false)) drive->UnregisterEventListener(this);
  CDeviceController* controller = nullptr;
  {
    // The pointer is taken out under the lock but released outside it, so the controller's own
    // cleanup does not run while the lock is held.
    ODFS::CAutoLock hold(m_deviceLock);
    controller = m_controller;
    m_controller = nullptr;
  }
  if (controller) controller->Release();
}

long CMedium::Release() {
  const long count = CRefCountImpl::ReleaseWithoutDelete();
  // With keep-alive set, a count of zero does not delete the object, and its owner has to dispose
  // of it.
  if (count > 0 || m_keepAlive.load()) return count;
  // Out of the drive's list while the object is whole: the drive waits for a notification in
  // progress on another thread, after which none can reach it.
  CAutoRefPtr<IMMDriveInternal> drive = Drive();
  if (drive && m_registered.exchange(false)) drive->UnregisterEventListener(this);
  delete this;
  return 0;
}

void CMedium::SetKeepAliveAtZeroReference(unsigned char keep) {
  // Kept here as well as in the base class, because Release above makes its own decision to delete
  // and reads this copy.
  m_keepAlive.store(keep);
  CRefCountImpl::SetKeepAliveAtZeroReference(keep);
}

ODFS_ERROR CMedium::RegisterWithDrive() {
  CAutoRefPtr<IMMDriveInternal> drive = Drive();
  if (!drive) return Invalidated("RegisterWithDrive()");
  const ODFS_ERROR err = drive->RegisterEventListener(this);
  // Set only on success, so that Release does not unregister a listener the drive never accepted.
  if (err == ODFS_SUCCESS) m_registered.store(true);
  return err;
}

// Returns a counted copy, so a caller can go on using the drive while OnDriveRemoved clears the
// member on another thread. The result may be null and has to be tested.
CAutoRefPtr<IMMDriveInternal> CMedium::Drive() {
  std::lock_guard<std::mutex> hold(m_driveLock);
  return m_drive;
}

unsigned char CMedium::IsDeviceInvalidated() {
  std::lock_guard<std::mutex> hold(m_driveLock);
  return m_drive ? 0 : 1;
}

unsigned char CMedium::IsMediumEjected() { return m_ejected.load() ? 1 : 0; }

// An ejected disc ends here as well as a removed drive, since both leave the controller null;
// capital changes only the log text.
ODFS_ERROR CMedium::Invalidated(const char* operation, bool capital) {
  CDebugLog::DebugLog(1, "Device %s in CMedium::%s!!", capital ? "Invalidated" : "invalidated", operation);
  return ODFS_E_DRIVE_INVALIDATED;
}

void CMedium::OnMediumEjected() {
  // Waits until a command in progress has left its CDeviceLock, so the controller is not taken
  // away under it. A second call finds a null pointer and releases nothing.
  ODFS::CAutoLock hold(m_deviceLock);
  CDeviceController* controller = m_controller;
  m_controller = nullptr;
  m_ejected.store(true);
  if (controller) controller->Release();
}

void CMedium::SetWriteFlushAndRetry(unsigned char on) {
  ODFS::CAutoLock hold(m_deviceLock);
  // Does nothing after an ejection, when there is no controller left to hold the setting.
  if (m_controller) m_controller->m_bWriteFlushAndRetry.store(on);
}

void CMedium::OnDriveRemoved() {
  // Stops device commands before the drive pointer goes. Afterwards both IsMediumEjected and
  // IsDeviceInvalidated return 1, whereas an ejection alone leaves the drive pointer in place.
  OnMediumEjected();
  CAutoRefPtr<IMMDriveInternal> drive;
  {
    std::lock_guard<std::mutex> hold(m_driveLock);
    drive = m_drive;
    m_drive = nullptr;
  }
  // The last reference of the medium's goes here, outside the drive lock.
}

// ---- medium information

ODFS_ERROR CMedium::GetMediumInfo(ODFS_MEDIUM_INFO* info) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("GetMediumInfo()", true);
  // A type of 0 marks the cache as empty. The query fills a local copy first, so a failure halfway
  // leaves no partial information in m_info.
  if (m_info.eMediumType == 0) {
    ODFS_MEDIUM_INFO fresh{};
    const ODFS_ERROR err = GetMediumInfoInternal(&fresh);
    if (err != ODFS_SUCCESS) return err;
    m_info = fresh;
  }
  if (info) *info = m_info;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::GetMediumType(ODFS_MEDIUM_TYPE* type) {
  if (!type) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::GetMediumType()!!");
    return ODFS_E_INVALID_ARG;
  }
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("GetMediumType()");
  // While GetMediumInfo is filling an empty cache this test fails, so the type then comes from the
  // drive.
  if (m_info.eMediumType != 0) {
    *type = m_info.eMediumType;
    return ODFS_SUCCESS;
  }
  uint8_t config[128] = {};
  const int hr = lock.controller()->GetConfiguration(0, config, sizeof config);
  if (hr != 0) return Mapped(hr);
  *type = be16(config + 6);
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::FillRecordedSize(ODFS_MEDIUM_INFO* info, uint32_t* lastEnd) {
  info->uRecordedSize = 0;
  *lastEnd = 0;
  // Walks from the last track down to the first that holds data, meaning one with fewer free
  // blocks than its size. With track 1 at 0, size 1000, none free, and track 2 at 1000, size 500,
  // all free, *lastEnd is 1500 and the recorded size comes from track 1. With no tracks both
  // results stay 0.
  for (uint32_t n = info->uLastTrackNumber; n >= 1; --n) {
    ODFS_MEDIUM_TRACK_INFO t{};
    const ODFS_ERROR err = ReadTrackRZoneInfo(n, &t);
    if (err != ODFS_SUCCESS) return err;
    if (n == info->uLastTrackNumber) *lastEnd = t.uStartLBA + t.uTrackSize;
    if (t.uFreeBlocks < t.uTrackSize) {
      info->uRecordedSize = GetPreferedReadCapacity(t);
      break;
    }
  }
  // The maximum comes from the drive's current capacity if known, then from GetMediumMaximumSize,
  // and at last from the end of the last track.
  if (info->uMaximumSize == 0) {
    info->uMaximumSize = IMedium::GetMediumMaximumSize(info, ODFS_MEDIUM_FORMAT_ANY);
    if (info->uMaximumSize == 0) info->uMaximumSize = *lastEnd;
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::GetMediumInfoInternal(ODFS_MEDIUM_INFO* info) {
  CDeviceLock lock(*this);
  CDeviceController* controller = lock.controller();
  if (!controller) return Invalidated("GetMediumInfoInternal()", true);
  *info = ODFS_MEDIUM_INFO{};
  ODFS_MEDIUM_TYPE type = 0;
  ODFS_ERROR err = GetMediumType(&type);
  if (err != ODFS_SUCCESS) return err;
  if (type == ODFS_MEDIUM_TYPE_NONE || type == ODFS_MEDIUM_TYPE_UNKNOWN) {
    CDebugLog::DebugLog(1, "Medium not Exists in CMedium::GetMediumInfoInternal()!!");
    return ODFS_E_NO_MEDIUM;
  }
  info->eMediumType = type;

  unsigned speeds[32] = {}, count = 0;
  CAutoRefPtr<IMMDriveInternal> drive = Drive();
  if (!drive) return Invalidated("GetMediumInfoInternal()", true);
  err = drive->GetAvailableWriteSpeeds(speeds, 32, &count);
  if (err != ODFS_SUCCESS) return err;
  unsigned flags = 0;
  // The array holds 32 speeds, so a larger count is cut before the list is walked.
  err = IMedium::GetSpeedFlagsFromSpeedList(type, &flags, speeds, std::min(count, 32u));
  if (err != ODFS_SUCCESS) return err;
  info->uSpeedFlags = flags;

  // Relies on the BD profile values lying between BD_ROM and BD_RE with no DVD value among them.
  const bool bd = type >= ODFS_MEDIUM_TYPE_BD_ROM && type <= ODFS_MEDIUM_TYPE_BD_RE;
  const unsigned char structureType = bd ? 1 : 0;

  uint8_t disc[128] = {};
  err = ReadDiscInformation(0, disc, sizeof disc);
  if (err != ODFS_SUCCESS) return err;
  // The low two bits are the disc status and bit 4 tells an erasable disc: 0x1E gives status 2 and
  // erasable 1.
  info->eStatus = disc[2] & 3;
  info->bErasable = (disc[2] >> 4) & 1;
  // The track number is split over two separate bytes, high part in byte 11: 01h there and 02h in
  // byte 6 give 258. UpdateTrackInfo uses the same rule.
  info->uLastTrackNumber = static_cast<uint32_t>(disc[11]) << 8 | disc[6];

  uint8_t protection[8] = {};
  // A failure is accepted here and leaves the protection at the 0 set above, whereas a failed read
  // of the physical format below ends the query.
  if (ReadDiscStructure(structureType, 0, 0xC0, 0, protection, sizeof protection) == ODFS_SUCCESS)
    info->bWriteProtection = protection[4] & 0x0F;
  info->bWritable = IsWritable(info->eStatus, info->bWriteProtection);

  // Four header bytes plus 4096 bytes of data for BD or 2048 for DVD; the data pointer below skips
  // the header.
  std::vector<uint8_t> physical(bd ? 4100 : 2052, 0);
  err = ReadDiscStructure(structureType, 0, 0x00, 0, physical.data(), static_cast<unsigned>(physical.size()));
  if (err != ODFS_SUCCESS) return err;
  const uint8_t* data = physical.data() + 4;
  if (bd) {
    // The upper nibble of byte 12; a count of 0 is as far out of range as 9 or more (the size
    // of each layer divides by it).
    const unsigned layers = data[12] >> 4;
    if (layers == 0 || layers > 8) {
      CDebugLog::DebugLog(1, "Too many Layers in CMedium::GetMediumInfoInternal()!!: layers = %d", layers);
      return ODFS_E_TOO_MANY_LAYERS;
    }
    info->uLayerCount = layers;
  } else {
    // Two bits hold the layer count less one, so 0x20 gives 2 layers. The result lies between 1
    // and 4 and needs no range check.
    info->uLayerCount = ((data[2] >> 5) & 3) + 1u;
  }
  info->bDiscDiameter = GetPhysicalMediumSize(data);

  // A drive still settling the disc answers an empty list: up to nine tries, a second after each.
  SFormatCapacities capacities{};
  bool listed = false;
  for (int attempt = 0; attempt < 9 && !listed; ++attempt) {
    std::memset(&capacities, 0, sizeof capacities);
    const int hr = controller->ReadFormatCapacities(&capacities);
    if (hr != 0) return Mapped(hr);
    // Byte 3 is the length of the descriptor list in bytes. Only an empty list is tried again; a
    // failed command returns at once.
    listed = capacities.abData[3] != 0;
    if (!listed) tolva::sleep_for(std::chrono::seconds(1));
  }
  if (!listed) {
    CDebugLog::DebugLog(1, "Cannot get Format Capacities in CMedium::GetMediumInfoInternal()!!");
    return ODFS_E_INVALID_MEDIUM_STATUS;
  }
  const unsigned descriptors = capacities.abData[3] / 8;
  const uint8_t* current = capacities.abData + 4;
  // The low two bits equal to 3 mean that the capacity is not usable. The maximum is then 0, the
  // value for which FillRecordedSize looks for another source.
  info->uMaximumSize = (current[4] & 3) == 3 ? 0 : be32(current);
  // Descriptor 0 is the current capacity read above, so the formats start at 1. A list of 24 bytes
  // has 3 descriptors, and the loop takes those at offsets 12 and 20. The other two limits keep it
  // inside aFormats and abData whatever length the drive reports.
  for (unsigned i = 1; i < descriptors && info->uFormatCount < 32 && 4 + 8 * (i + 1) <= sizeof capacities.abData; ++i) {
    const uint8_t* d = capacities.abData + 4 + 8 * i;
    ODFS_MEDIUM_FORMAT_INFO& f = info->aFormats[info->uFormatCount++];
    // The format type sits in the upper six bits, so 0x98 gives 0x26.
    f.bFormatType = d[4] >> 2;
    f.uBlocks = be32(d);
    f.uParameter = be24(d + 5);
  }

  err = FillSizeInformation(info);
  if (err != ODFS_SUCCESS) return err;
  return GetMediumExtraInfo(info->abExtraInfo, &info->uExtraInfoSize, disc, data);
}

// Default for kinds with nothing to add: success with a size of 0, and the buffer left untouched.
ODFS_ERROR CMedium::GetMediumExtraInfo(unsigned char* extra, uint32_t* size, const unsigned char*,
                                       const unsigned char*) {
  if (!extra || !size) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::GetMediumExtraInfo()!!");
    return ODFS_E_INVALID_ARG;
  }
  *size = 0;
  return ODFS_SUCCESS;
}

// ---- tracks

ODFS_ERROR CMedium::ReadTrackRZoneInfo(unsigned number, ODFS_MEDIUM_TRACK_INFO* info) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("ReadTrackRZoneInfo()");
  STrackRZoneInfo s{};
  const int hr = lock.controller()->GetTrackRZoneInfo(number, &s);
  if (hr != 0) return Mapped(hr);
  // With a null info the call only tests whether the drive can describe that track.
  if (!info) return ODFS_SUCCESS;
  info->uTrackNumber = s.wTrackNumber;
  info->uSessionNumber = s.wSessionNumber;
  info->uStartLBA = s.uTrackStartAddress;
  info->uTrackSize = s.uTrackSize;
  info->uFreeBlocks = s.uFreeBlocks;
  // An address that the drive does not mark as valid becomes ODFS_INVALID_LBA, so its raw value is
  // never used. The packet methods skip their next-writable check when they meet it.
  info->uLastRecordedLBA = s.byLastRecordedAddressValid ? s.uLastRecordedAddress : ODFS_INVALID_LBA;
  info->uNextWritableLBA = s.byNextWritableAddressValid ? s.uNextWritableAddress : ODFS_INVALID_LBA;
  // The flags combine: a damaged track with fixed packets gives 3.
  info->uTrackFlags = (s.byDamage ? 1u : 0u) | (s.byFixedPacket ? 2u : 0u);
  info->uPacketSize = s.uFixedPacketSize;
  info->uTrackState = s.uTrackState;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::UpdateTrackInfo() {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("UpdateTrackInfo()");
  uint8_t disc[128] = {};
  ODFS_ERROR err = ReadDiscInformation(0, disc, sizeof disc);
  if (err != ODFS_SUCCESS) return err;
  const unsigned count = static_cast<unsigned>(disc[11]) << 8 | disc[6];
  if (!ResizeTracks(count)) {
    CDebugLog::DebugLog(1, "No memory in CMedium::UpdateTrackInfo()!!");
    return ODFS_E_NO_MEMORY;
  }
  // Track n is stored at index n - 1. An error on the way leaves the table already resized and
  // only partly refreshed, so it must not be relied on after a failure.
  for (unsigned i = 1; i <= count; ++i) {
    ODFS_MEDIUM_TRACK_INFO t{};
    err = ReadTrackRZoneInfo(i, &t);
    if (err != ODFS_SUCCESS) return err;
    SetTrackAt(i - 1, t);
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::ReserveTrackRZone(unsigned size) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("ReserveTrackRZone()");
  const int hr = lock.controller()->ReserveTrackRZone(size);
  // Dropped before the result is tested, so a failed command cannot leave old information in the
  // cache either.
  InvalidateInfo();
  if (hr != 0) return Mapped(hr);
  const unsigned count = TrackCount();
  // With no former last track to read again, the whole table is read afresh.
  if (count == 0) return UpdateTrackInfo();
  if (!ResizeTracks(count + 1)) {
    CDebugLog::DebugLog(1, "No memory in CMedium::ReserveTrackRZone()!!");
    return ODFS_E_NO_MEMORY;
  }
  // Reserving splits the open last track, so its entry changes along with the new one: with 3
  // tracks before, tracks 3 and 4 are read. A failed read is not reported and leaves that entry as
  // it was.
  for (unsigned n = count; n <= count + 1; ++n) {
    ODFS_MEDIUM_TRACK_INFO t{};
    if (ReadTrackRZoneInfo(n, &t) == ODFS_SUCCESS) SetTrackAt(n - 1, t);
  }
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::ReserveTrackRZoneLBA(unsigned lba) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("ReserveTrackRZoneLBA()");
  const unsigned packet = GetPacketLength();
  // Rounds up to the next packet boundary: with packets of 16, an lba of 17 becomes 32 and 16
  // stays 16. The rounded value also goes to the table split, so table and disc agree.
  const unsigned rounded = packet ? (lba + packet - 1) / packet * packet : lba;
  const int hr = lock.controller()->ReserveTrackRZoneLBA(rounded);
  InvalidateInfo();
  if (hr != 0) return Mapped(hr);
  return SplitTrackInfoByLBA(rounded);
}

ODFS_ERROR CMedium::SetRecordingMode(ODFS_MEDIUM_WRITE_TYPE_FIELD type, unsigned char testWrite) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("SetRecordingMode()");
  return Mapped(lock.controller()->SetRecordingMode(static_cast<WRITE_TYPE_FIELD>(type), testWrite ? 1 : 0));
}

// ---- long operations

template <class Command, class After>
ODFS_ERROR CMedium::LongOperation(const char* name, bool capital, IProgressListener* listener, ODFS_MEDIUM_TASK task,
                                  Command command, After after) {
  // The device lock is held from here to the last listener call and is taken before m_lckProgress,
  // an order CloseTRSB shares. The command gives the drive's result, and after may refresh state
  // and replace that result before OnFinished hears of it.
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated(name, capital);
  // A refused start runs neither the command nor after, yet OnFinished is still called so that it
  // pairs with OnStarted.
  if (listener && !listener->OnStarted(task, 1)) {
    listener->OnFinished(task, ODFS_E_CANCELLED);
    return ODFS_E_CANCELLED;
  }
  int hr = 0;
  {
    ODFS::CAutoLock progress(m_lckProgress);
    m_task = task;
    m_pProgressListener = listener;
    hr = command(lock.controller());
    // Cleared before the progress lock is released, so the slot never keeps a listener beyond its
    // operation.
    m_pProgressListener = nullptr;
  }
  const ODFS_ERROR result = after(Mapped(hr));
  if (listener) listener->OnFinished(task, result);
  return result;
}

ODFS_ERROR CMedium::PhysicalFormat(ODFS_MEDIUM_FORMAT_TYPE type, unsigned size, ODFS_MEDIUM_BG_FORMAT_TYPE bgFormat,
                                   IProgressListener* listener, ODFS_MEDIUM_TASK task) {
  return LongOperation(
      "PhysicalFormat()", false, listener, task,
      [&](CDeviceController* c) {
        return c->PhysicalFormat(static_cast<FORMAT_TYPE>(type), size, ProgressCallback,
                                 static_cast<BGFORMAT_MODE>(bgFormat));
      },
      [&](ODFS_ERROR drive) {
        // Runs even when the format failed, since the tracks may have changed by then. A refresh
        // error takes precedence over the drive's own.
        const ODFS_ERROR refresh = UpdateTrackInfo();
        InvalidateInfo();
        return refresh != ODFS_SUCCESS ? refresh : drive;
      });
}

ODFS_ERROR CMedium::BlankMedium(ODFS_MEDIUM_BLANK_TYPE type, IProgressListener* listener) {
  return LongOperation(
      "BlankMedium()", false, listener, 4,
      [&](CDeviceController* c) { return c->BlankMedium(static_cast<BLANK_TYPE>(type), ProgressCallback, false); },
      [&](ODFS_ERROR drive) {
        // Blanking changes the tracks, so the table is read again whatever the drive answered,
        // with the same precedence of errors as in PhysicalFormat.
        const ODFS_ERROR refresh = UpdateTrackInfo();
        InvalidateInfo();
        return refresh != ODFS_SUCCESS ? refresh : drive;
      });
}

ODFS_ERROR CMedium::WaitLeadOutWriteCompletion(IProgressListener* listener) {
  // The listener hears OnFinished before the track table is read again below, so it must not
  // expect fresh tracks at that moment.
  const ODFS_ERROR drive = LongOperation(
      "WaitLeadOutWriteCompletion()", false, listener, 3,
      [&](CDeviceController* c) { return c->LeadOutWriteSense(ProgressCallback); }, [](ODFS_ERROR e) { return e; });
  // Without a controller there is nothing to read from, and a cancelled wait returns with the
  // table as it was. Other errors still go through the refresh.
  if (drive == ODFS_E_DRIVE_INVALIDATED || drive == ODFS_E_CANCELLED) return drive;
  CDeviceLock lock(*this);
  const ODFS_ERROR refresh = UpdateTrackInfo();
  if (refresh != ODFS_SUCCESS) return refresh;
  InvalidateInfo();
  return drive;
}

ODFS_ERROR CMedium::RepairTrack(unsigned number, IProgressListener* listener) {
  return LongOperation(
      "RepairTrack()", true, listener, 7,
      [&](CDeviceController* c) { return c->RepairTrack(static_cast<uint16_t>(number), ProgressCallback); },
      [](ODFS_ERROR e) { return e; });
}

ODFS_ERROR CMedium::CloseTRSB(unsigned number, ODFS_MEDIUM_CLOSE_TYPE type, IProgressListener* listener) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("CloseTRSB()");
  int hr = 0;
  {
    // Uses the shared slot directly and not through LongOperation, so the listener gets progress
    // calls but no OnStarted or OnFinished from here.
    ODFS::CAutoLock progress(m_lckProgress);
    m_task = 3;
    m_pProgressListener = listener;
    hr = lock.controller()->CloseTRSB(static_cast<uint16_t>(number), static_cast<CLOSE_TRSB_FUNCTION>(type),
                                      ProgressCallback);
    m_pProgressListener = nullptr;
  }
  InvalidateInfo();
  if (hr != 0) return Mapped(hr);
  // A number of 0 leads to track 1 being read again, since the table counts from 1. Numbers beyond
  // the table are skipped, and a failed read does not spoil a successful close.
  const unsigned track = std::max(number, 1u);
  if (track <= TrackCount()) {
    ODFS_MEDIUM_TRACK_INFO t{};
    if (ReadTrackRZoneInfo(track, &t) == ODFS_SUCCESS) SetTrackAt(track - 1, t);
  }
  return ODFS_SUCCESS;
}

// ---- speeds, structures and other commands

ODFS_ERROR CMedium::GetCurrentWriteSpeedByKB(unsigned* kBps) {
  if (!kBps) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::GetCurrentWriteSpeedByKB()!!");
    return ODFS_E_INVALID_ARG;
  }
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("GetCurrentWriteSpeedByKB()", true);
  SDeviceDetail detail{};
  const int hr = lock.controller()->GetDeviceDetail(&detail);
  if (hr != 0) return Mapped(hr);
  *kBps = detail.performance.uStartPerformance;
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::SetWriteSpeedByKB(unsigned kBps) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("SetWriteSpeedByKB()", true);
  const int hr = lock.controller()->SetWriteSpeed(kBps);
  // The cached speed flags belong to m_info, so that goes even if the drive refused the speed.
  InvalidateInfo();
  return Mapped(hr);
}

ODFS_ERROR CMedium::ReadDiscInformation(unsigned char dataType, unsigned char* buffer, unsigned length) {
  if (!buffer || length <= 2) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::ReadDiscInformation()!!");
    return ODFS_E_INVALID_ARG;
  }
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("ReadDiscInformation()", true);
  // The command takes a 16-bit length; without the limit a length of 65536 would be cut to 0 by
  // the cast.
  return Mapped(lock.controller()->ReadDiscInformation(dataType, buffer, static_cast<uint16_t>(std::min(length, 65535u))));
}

ODFS_ERROR CMedium::ReadDiscStructure(unsigned char mediaType, unsigned char layer, unsigned char format,
                                      unsigned address, unsigned char* buffer, unsigned length) {
  // The reply starts with a 4-byte header, so a buffer of 4 bytes or fewer could hold no data.
  if (!buffer || length <= 4) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::ReadDiscStructure(%d, %d, %02x, %08x, ., %d)!!", mediaType, layer,
                        format, address, length);
    return ODFS_E_INVALID_ARG;
  }
  length = std::min(length, 65535u);
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("ReadDiscStructure()");
  for (int attempt = 1; attempt <= 10; ++attempt) {
    // Cleared before each try, so that the length from an earlier reply cannot be taken for a new
    // one.
    std::memset(buffer, 0, length);
    const int hr = lock.controller()->ReadDiscStructure(mediaType, layer, format, address, buffer,
                                                        static_cast<uint16_t>(length));
    if (hr != 0) return Mapped(hr);
    const unsigned size = be16(buffer);
    // The length field does not count its own two bytes, so a buffer of 2052 accepts at most 2050.
    // A smaller buffer than the reply needs is therefore an error after all ten tries, not a
    // shortened read.
    if (size > 1 && size <= length - 2) return ODFS_SUCCESS;
    CDebugLog::DebugLog(1, "Command Failure in CMedium::ReadDiscStructure(%d, %d, %02x, %08x, ., %d)!!: size = %d",
                        mediaType, layer, format, address, length, size);
    if (attempt < 10) tolva::sleep_for(std::chrono::seconds(1));
  }
  return ODFS_E_COMMAND_FAILURE;
}

ODFS_ERROR CMedium::SendDiscStructure(unsigned char mediaType, unsigned char format, unsigned char third,
                                      const unsigned char* buffer, unsigned length) {
  if (!buffer || length <= 4) {
    CDebugLog::DebugLog(1, "Invalid Arg in CMedium::SendDiscStructure(%d, %02x, %d, ., %d)!!", mediaType, format, third,
                        length);
    return ODFS_E_INVALID_ARG;
  }
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("SendDiscStructure()");
  const int hr = lock.controller()->SendDiscStructure(mediaType, format, buffer,
                                                      static_cast<uint16_t>(std::min(length, 65535u)));
  // Done on failure too, because part of the structure may have taken effect.
  InvalidateInfo();
  return Mapped(hr);
}

ODFS_ERROR CMedium::StartStopUnit(unsigned char start, unsigned char loadEject, unsigned char) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("StartStopUnit()", true);
  // Bit 1 is load or eject and bit 0 is start: eject alone gives 2, load with start gives 3.
  const uint8_t bits = static_cast<uint8_t>((loadEject ? 2 : 0) | (start ? 1 : 0));
  return Mapped(lock.controller()->StartStopUnit(false, 0, bits));
}

ODFS_ERROR CMedium::SeekHead(unsigned lba) {
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("SeekHead()", true);
  return Mapped(lock.controller()->SeekHead(lba));
}

ODFS_ERROR CMedium::IsSupportedStructureFormat(unsigned char format) {
  // Room for the 4-byte header and 256 entries of 4 bytes, one for each possible format code.
  uint8_t list[1028] = {};
  const ODFS_ERROR err = ReadDiscStructure(GetMediumTypeForDiscStructure(), 0, 0xFF, 0, list, sizeof list);
  if (err == ODFS_E_DRIVE_INVALIDATED) return Invalidated("IsSupportedStructureFormat()", true);
  if (err != ODFS_SUCCESS) return err;
  // Adds the two bytes of the length field itself and stops at the buffer's end. The loop then
  // takes only entries that lie wholly before it.
  const unsigned end = std::min<unsigned>(be16(list) + 2u, sizeof list);
  for (unsigned at = 4; at + 4 <= end; at += 4)
    if (list[at] == format && (list[at + 1] & 0x40)) return ODFS_SUCCESS;
  return ODFS_E_NOT_SUPPORTED;
}

// ---- packets

ODFS_ERROR CMedium::RawReadPacket(unsigned lba, unsigned char* data) {
  ODFS_MEDIUM_TRACK_INFO track{};
  ODFS_ERROR err = GetTrackInfoFromLBA(lba, track);
  if (err != ODFS_SUCCESS) return err;
  // Nothing has been recorded at or after the next writable address. With that address at 0x100, a
  // packet at 0xF0 is read and one at 0x100 is refused.
  if (track.uNextWritableLBA != ODFS_INVALID_LBA && track.uNextWritableLBA <= lba) {
    CDebugLog::DebugLog(1, "Invalid Address in CMedium::RawReadPacket(0x%08x, .)!!", lba);
    return ODFS_E_INVALID_MEDIUM_ADDRESS;
  }
  const unsigned packet = GetPacketLength();
  int hr = 0;
  {
    // Must come before the CDeviceLock: it takes the drive's lock first and, being destroyed last,
    // restores polling after the device lock is gone.
    CAutoEnableEventPolling quiet(Drive());
    CDeviceLock lock(*this);
    if (!lock.controller()) return Invalidated("RawReadPacket()");
    if (packet == 16) {
      hr = lock.controller()->EccRead(lba, data);
    } else if (packet == 32) {
      hr = lock.controller()->ClusterRead(lba, data);
    } else {
      CDebugLog::DebugLog(1, "Unknown Medium in CMedium::RawReadPacket()!!");
      return ODFS_E_UNKNOWN_MEDIUM;
    }
  }
  if (hr != 0) return Mapped(hr);
  // Called after both locks taken above are released. An error from the listener becomes the
  // result although the drive read the packet.
  return InvokeReadAccessListener(lba, data, packet);
}

// The last argument is ignored and a whole packet is read, so data must have room for
// GetPacketLength() sectors.
ODFS_ERROR CMedium::ReadPacket(unsigned lba, unsigned char* data, unsigned) { return RawReadPacket(lba, data); }

ODFS_ERROR CMedium::RawWritePacket(unsigned lba, const unsigned char* data, unsigned char writeFlags) {
  CAutoRefPtr<IMMDriveInternal> drive = Drive();
  CAutoEnableEventPolling quiet(drive);
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CMedium::RawWritePacket() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  CDeviceLock lock(*this);
  CDeviceController* controller = lock.controller();
  if (!controller) return Invalidated("RawWritePacket()");
  // Set again before each packet, because the choice depends on the flags of this one write.
  if (m_bAutoReallocControl && drive) drive->SetAutomaticWriteReallocation((writeFlags & ODFS_WRITE_NO_REALLOCATION) ? 0 : 1);
  ODFS_MEDIUM_TRACK_INFO track{};
  ODFS_ERROR err = GetTrackInfoFromLBA(lba, track);
  if (err != ODFS_SUCCESS) return err;
  // Only an address beyond the next writable one is refused. With that at 0x100, a write at 0x100
  // or below goes to the drive and one at 0x110 is refused; WritePacket fills such a gap first.
  if (track.uNextWritableLBA != ODFS_INVALID_LBA && track.uNextWritableLBA < lba) {
    CDebugLog::DebugLog(1, "Invalid Address in CMedium::RawWritePacket(0x%08x, .)!!", lba);
    return ODFS_E_INVALID_MEDIUM_ADDRESS;
  }
  const unsigned packet = GetPacketLength();
  const ODFS_ERROR hook = InvokeWriteAccessListener(lba, data, packet);
  if (hook != ODFS_SUCCESS) {
    AdvanceNextWritable(lba, lba + packet);
    return hook;
  }
  // The caller's flags are spread over two command bytes: streaming with FUA gives 0x80 in flags10
  // and 0x08 in flags1.
  const uint8_t flags10 = static_cast<uint8_t>(((writeFlags & ODFS_WRITE_STREAMING) ? 0x80 : 0) |
                                               ((writeFlags & ODFS_WRITE_BYTE10_BIT6) ? 0x40 : 0));
  const uint8_t flags1 = static_cast<uint8_t>(((writeFlags & ODFS_WRITE_FUA) ? 0x08 : 0) |
                                              ((writeFlags & ODFS_WRITE_BYTE1_BIT2) ? 0x04 : 0));
  int hr = 0;
  if (packet == 32) {
    hr = controller->ClusterWrite(lba, data, flags1, flags10);
  } else if (packet == 16) {
    hr = controller->EccWrite(lba, data, flags1, flags10);
  } else {
    CDebugLog::DebugLog(1, "Unknown Medium in CMedium::RawWritePacket()!!");
    return ODFS_E_UNKNOWN_MEDIUM;
  }
  err = Mapped(hr);
  if (err != ODFS_SUCCESS) {
    // Where the drive stands after the failure: a next writable address that did not move past
    // the packet means the disc holds less than the table said.
    ODFS_MEDIUM_TRACK_INFO fresh{};
    // The entry is replaced only if this read works, and the write's own error is still what the
    // caller gets. WritePacket depends on the refreshed entry to judge a failed zero packet.
    const ODFS_ERROR err2 = ReadTrackRZoneInfo(track.uTrackNumber, &fresh);
    if (err2 == ODFS_SUCCESS) SetTrackAt(track.uTrackNumber - 1, fresh);
    if (err2 != ODFS_SUCCESS ||
        (fresh.uNextWritableLBA != ODFS_INVALID_LBA && fresh.uNextWritableLBA < lba + packet))
      CDebugLog::DebugLog(1, "Medium corruption was detected in CMedium::RawWritePacket(0x%08x), err=%08x, err2=%08x, NWA=%08x!!",
                          lba, err, err2, fresh.uNextWritableLBA);
  } else {
    AdvanceNextWritable(lba, lba + packet);
  }
  // Set after a failed write as well, since data may have reached the drive; a successful
  // FlushMediumCache clears it.
  SetModified(1);
  InvalidateInfo();
  return err;
}

ODFS_ERROR CMedium::WritePacket(unsigned lba, const unsigned char* data, unsigned, unsigned char writeFlags) {
  ODFS_MEDIUM_TRACK_INFO track{};
  ODFS_ERROR err = GetTrackInfoFromLBA(lba, track);
  if (err != ODFS_SUCCESS) return err;
  // At or before the next writable address, or with none known, there is no gap and the packet
  // goes straight out.
  if (track.uNextWritableLBA == ODFS_INVALID_LBA || track.uNextWritableLBA >= lba)
    return RawWritePacket(lba, data, writeFlags);
  // The gap up to lba is filled with zero packets, since a sequential track takes data only at
  // its next writable address.
  const unsigned packet = GetPacketLength();
  CSectorBuffer zeros(packet);
  // An empty buffer is how a failed allocation shows itself.
  if (zeros.GetCount() == 0) {
    CDebugLog::DebugLog(1, "No memory in CMedium::WritePacket()!!");
    return ODFS_E_NO_MEMORY;
  }
  std::memset(zeros.GetData(), 0, static_cast<size_t>(packet) * ODFS_SECTOR_SIZE);
  // With the next writable address at 32, an lba of 64 and packets of 16, zeros go to 32 and 48
  // before the data goes to 64.
  for (unsigned at = track.uNextWritableLBA; at < lba; at += packet) {
    err = RawWritePacket(at, zeros.GetData(), writeFlags);
    if (err == ODFS_SUCCESS) continue;
    ODFS_MEDIUM_TRACK_INFO now{};
    // A failed zero packet does not end the filling if the table shows the next writable address
    // exactly one packet further, or shows none; the space then counts as passed. Anything else
    // returns the error of the write.
    if (!TrackAt(track.uTrackNumber - 1, &now)) return err;
    if (now.uNextWritableLBA != ODFS_INVALID_LBA && now.uNextWritableLBA != at + packet) return err;
  }
  return RawWritePacket(lba, data, writeFlags);
}

ODFS_ERROR CMedium::FlushMediumCache() {
  if (m_bReadOnly) {
    CDebugLog::DebugLog(1, "CMedium::FlushMediumCache() is invoked for readonly medium!!");
    return ODFS_E_READ_ONLY_MEDIUM;
  }
  CDeviceLock lock(*this);
  if (!lock.controller()) return Invalidated("FlushMediumCache()");
  const int hr = lock.controller()->FlushCache();
  // Dropped before the result is looked at, so a failed flush also forces the next query back to
  // the drive.
  InvalidateInfo();
  if (hr != 0) return Mapped(hr);
  const ODFS_ERROR err = UpdateTrackInfo();
  if (err != ODFS_SUCCESS) return err;
  // The modified mark goes only when both the flush and the new track table succeeded, so after a
  // failure the medium still counts as changed.
  SetModified(0);
  InvalidateInfo();
  return ODFS_SUCCESS;
}

ODFS_ERROR CMedium::PostBurningTrack(const ODFS_MEDIUM_TRACK_INFO& track, const ODFS_MEDIUM_BURNING_PARAMS& params,
                                     unsigned char isLast, uint64_t& written, uint64_t total,
                                     IProgressListener* listener) {
  // The base step runs first, and its error is returned without a flush. On success the flush
  // decides the result, and it also brings the track table up to date for the next track.
  const ODFS_ERROR err = CMediumImpl::PostBurningTrack(track, params, isLast, written, total, listener);
  return err != ODFS_SUCCESS ? err : FlushMediumCache();
}
