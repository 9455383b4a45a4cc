/*
 * Keeps one counted controller for each open drive id and runs drive commands for it, with retries
 * where a failure may pass. A command goes to a DevCtrl function with the drive number looked up
 * from the id; on failure the last-error record decides between another attempt, with or without a
 * cache flush, and a final error code. Retry serves the general commands and SectorRule the sector
 * reads and writes. Both hold the static m_scsLock through their sleeps, so commands to different
 * drives take turns.
 */
#include "disc-writer/drive/controller/device_controller.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/debug_log.h"

// The lock has to be recursive: Retry holds it while GetDeviceCode, FlushCache and TestUnitReady
// take it again. Being static, it also outlives a controller that Release destroys while holding
// it.
ODFS::CMyLock CDeviceController::m_scsLock;
// The map holds plain pointers without a reference of its own; a controller leaves it in
// DeleteController or in its destructor.
ODFS::CStringHashMap<char, CDeviceController*, 13> CDeviceController::m_smapOpenDevices;
std::atomic<unsigned char> CDeviceController::m_bInitialized{0};
std::atomic<uint32_t> CDeviceController::m_sdwLastErrorLBA{0};

namespace {

// The result field of the last-error record for a drive that is not in the list (or gone), and
// for a long operation that stopped at the MMC layer's wait bound.
constexpr uint32_t kResultNoDrive = DevCtrl::kNoDrive;
constexpr uint32_t kResultStalled = MMC::kWaitTimeout;
constexpr int kDriveGone = static_cast<int>(ODFS_E_DRIVE_INVALIDATED);

using ODFS::FormatText;

// The last-error record; its result field preset to 25, so that a record that cannot be read
// counts as not ready.
SLastErrorInfo ReadLastError() {
  SLastErrorInfo info{};
  info.uResult = DevCtrl::kNotReady;
  DevCtrl::getLastErrorInfo(&info);
  return info;
}

// Failures worth another attempt: not ready by the readiness codes, not ready with ASC 04h, a
// unit attention, a command sequence error.
bool IsTransient(const SLastErrorInfo& info) {
  switch (info.uResult) {
    case DevCtrl::kOtherCondition:
    case DevCtrl::kMediumChanged:
    case DevCtrl::kBecomingReady:
    case DevCtrl::kNotReady: return true;
    default: break;
  }
  // The code has ASC in the high byte and ASCQ in the low one: 0x0401 >> 8 is 0x04, so 2/04 counts
  // whatever its ASCQ. The sense can make a failure transient even when the result field is none
  // of the four above.
  return (info.uSenseKey == 2 && (info.uAdditionalSenseCode >> 8) == 0x04) || info.uSenseKey == 6 ||
         info.uAdditionalSenseCode == 0x2C00;
}

void LogFailure(const std::string& name, uint32_t result, const SLastErrorInfo& info) {
  CDebugLog::DebugLog(1, "%s: result = %08x, sk = %02x, ascq = %04x", name.c_str(), result, info.uSenseKey,
                      info.uAdditionalSenseCode);
}

void SleepASecond() { tolva::sleep_for(std::chrono::seconds(1)); }

// The creation locks of the ids being created; an entry lives while a creation holds it.
std::mutex g_creationLocks;
// Weak pointers leave the ownership to the callers: once the last creation of an id drops its
// mutex, the entry expires and the next call of CreationLockOf sweeps it out, so the map does not
// grow with every id ever opened.
std::map<std::string, std::weak_ptr<std::mutex>> g_creating;

std::shared_ptr<std::mutex> CreationLockOf(const std::string& id) {
  std::lock_guard<std::mutex> hold(g_creationLocks);
  for (auto it = g_creating.begin(); it != g_creating.end();) it = it->second.expired() ? g_creating.erase(it) : ++it;
  std::shared_ptr<std::mutex> lock = g_creating[id].lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    g_creating[id] = lock;
  }
  return lock;
}

}  // namespace

int CDeviceController::InitModule() {
  // The flag alone is not enough: without device data the initialization runs again. A failure
  // clears the flag, so the next call tries once more.
  if (m_bInitialized.load() && DevCtrl::getDeviceData()) return 0;
  m_bInitialized.store(1);
  if (!DevCtrl::InitializeDriveModule()) {
    m_bInitialized.store(0);
    CDebugLog::DebugLog(1, "CDeviceController::InitModule(): hr = %08x", static_cast<uint32_t>(kUnavailable));
    return kUnavailable;
  }
  CDebugLog::DebugLog(3, "CDeviceController::InitModule(): hr = %08x", 0u);
  return 0;
}

// Returns a controller with one reference for the caller, or null with the reason in hr. m_scsLock
// is let go between the lookup in the map and the insertion; the creation lock of the id closes
// that gap, so of two callers with the same id the second waits and then finds the first one's
// controller instead of building another.
CDeviceController* CDeviceController::CreateController(const char* id, int& hr) {
  hr = InitModule();
  if (hr != 0) return nullptr;
  if (!id) {
    hr = kInvalidArg;
    return nullptr;
  }
  try {
    const std::shared_ptr<std::mutex> creation = CreationLockOf(id);
    std::lock_guard<std::mutex> serial(*creation);
    {
      ODFS::CAutoLock hold(m_scsLock);
      if (CDeviceController** open = m_smapOpenDevices.Get(id)) {
        (*open)->AddRef();
        return *open;
      }
    }
    CDeviceController* controller = new (std::nothrow) CDeviceController(id, hr);
    if (!controller) {
      hr = kOutOfMemory;
      return nullptr;
    }
    if (hr != 0) {
      controller->Release();  // count 0: destroyed
      return nullptr;
    }
    ODFS::CAutoLock hold(m_scsLock);
    if (!m_smapOpenDevices.Set(id, controller)) {
      controller->Release();
      hr = kOutOfMemory;
      return nullptr;
    }
    // The count is still 0 up to here, which lets a failed Set destroy the object with a single
    // Release; this is the caller's reference.
    controller->AddRef();
    return controller;
  } catch (const std::bad_alloc&) {
    hr = kOutOfMemory;
    return nullptr;
  }
}

void CDeviceController::DeleteController(CDeviceController* controller) {
  if (!controller) return;
  ODFS::CAutoLock hold(m_scsLock);
  CDeviceController** open = m_smapOpenDevices.Get(controller->m_id);
  // With a count below 2 the Release that follows is the last one, so the entry goes first, under
  // the same lock. With a count of 2 the entry stays and the count drops to 1. The pointer is
  // compared so that another controller under the same id keeps its entry.
  if (open && *open == controller && controller->RefCount() < 2) m_smapOpenDevices.Delete(controller->m_id);
  controller->Release();
}

long CDeviceController::AddRef() {
  ODFS::CAutoLock hold(m_scsLock);
  return CRefCountImpl::AddRef();
}

// The count changes under the same lock as the map, so CreateController cannot find a controller
// and add a reference to it while its last Release is running.
long CDeviceController::Release() {
  ODFS::CAutoLock hold(m_scsLock);
  return CRefCountImpl::Release();
}

int CDeviceController::GetMaxDeviceCode(unsigned& count) {
  const int hr = InitModule();
  if (hr != 0) return hr;
  return DevCtrl::GetCountOfElementsInDeviceList(count) ? 0 : kUnavailable;
}

int CDeviceController::GetDriveUniqueID(unsigned number, char* text, unsigned length) {
  if (!text) {
    CDebugLog::DebugLog(1, "CDeviceController::GetDriveUniqueID(%d, NULL, ...): hr = %08x", number,
                        static_cast<uint32_t>(kInvalidArg));
    return kInvalidArg;
  }
  const int hr = InitModule();
  if (hr != 0) return hr;
  // Above this bound the cast to int would turn negative.
  if (number > 0x7FFFFFFFu) return kUnavailable;
  const std::optional<std::string> guid = DevCtrl::GetDeviceGuidData(static_cast<int>(number));
  if (!guid) return kUnavailable;
  const std::string unique = DevCtrl::GuidString(*guid);
  // The length includes the terminator: a text of 38 characters needs 39. A shorter buffer is left
  // untouched and gets the same code as a number without a drive.
  if (length < unique.size() + 1) return kUnavailable;
  std::memcpy(text, unique.c_str(), unique.size() + 1);
  return 0;
}

// Every failure, a failed initialization and a null pointer included, comes back as kFailed.
int CDeviceController::GetLastErrorInfo(SLastErrorInfo* info) {
  int hr = InitModule();
  if (hr == 0) {
    ODFS::CAutoLock hold(m_scsLock);
    if (info && DevCtrl::getLastErrorInfo(info)) return 0;
  }
  hr = kFailed;
  CDebugLog::DebugLog(1, "CDeviceController::GetLastErrorInfo(): hr = %08x", static_cast<uint32_t>(hr));
  return hr;
}

// One value for all controllers: the sector of the last emulated defect or final sense error in
// SectorRule. A timeout or a lost drive leaves the older value standing.
uint32_t CDeviceController::GetLastErrorLBA() { return m_sdwLastErrorLBA.load(); }

// A constructor cannot return a code, so a failure goes to hr and CreateController destroys the
// object. m_bExclusive is set only once the drive is locked, so the destructor gives the lock back
// even when GetDeviceDetail fails after it.
CDeviceController::CDeviceController(const char* id, int& hr) : m_id(id) {
  hr = 0;
  const int number = GetDeviceCode();
  if (number < 0) {
    hr = kInvalidArg;
    CDebugLog::DebugLog(1, "CDeviceController::CDeviceController(%s, ...): hr = %08x", id, static_cast<uint32_t>(hr));
    return;
  }
  CDebugLog::DebugLog(3, "CDeviceController::CDeviceController(%s, ...): hr = %08x", id, 0u);
  const uint32_t locked = DevCtrl::LockDevice(number, true);
  if (locked != 0) {
    CDebugLog::DebugLog(1, "CDeviceController: Cannot Lock Device #%d!!", number);
    hr = static_cast<int>(locked);
    return;
  }
  m_bExclusive = true;
  SDeviceDetail detail{};
  hr = GetDeviceDetail(&detail);
  if (hr != 0) return;
  // Comparing prefixes ignores whatever padding follows the name. The first flag widens the codes
  // that call for a flush in IsFlushCacheNeeded; the second raises the write budget in SectorRule
  // from 100 to 400.
  if (std::strncmp(detail.inquiry.szVendor, "PIONEER", 7) == 0) m_bLongNotReady = 1;
  if (std::strncmp(detail.inquiry.szVendor, "OPTIARC", 7) == 0 &&
      std::strncmp(detail.inquiry.szProduct, "DVD RW AD-5630A", 15) == 0)
    m_bLongWriteRetry = 1;
}

CDeviceController::~CDeviceController() {
  CDebugLog::DebugLog(3, "CDeviceController::~CDeviceController() was invoked.");
  ODFS::CAutoLock hold(m_scsLock);
  // A controller released to the end outside DeleteController (by a medium that outlived the
  // drive object) must not stay in the map for the next creation to hand out.
  CDeviceController** open = m_smapOpenDevices.Get(m_id);
  if (open && *open == this) m_smapOpenDevices.Delete(m_id);
  const int number = GetDeviceCode();
  if (m_bExclusive && number >= 0) DevCtrl::LockDevice(number, false);
}

// Looked up anew for each attempt rather than kept, since the id is what names the drive. The
// constructor takes a negative number as an id without a drive.
int CDeviceController::GetDeviceCode() const {
  ODFS::CAutoLock hold(m_scsLock);
  return DevCtrl::GetDeviceIDFromGuidString(m_id);
}

// For example, 0x0401 asks for a flush only with m_bLongNotReady, while 0x0408 and 0x2C00 ask for
// one with or without it.
bool CDeviceController::IsFlushCacheNeeded(const SLastErrorInfo& info) const {
  if (info.uAdditionalSenseCode == 0x2C00) return true;
  if (m_bLongNotReady) return (info.uAdditionalSenseCode >> 8) == 0x04;
  return info.uAdditionalSenseCode == 0x0408;
}

// Runs the attempt until it returns 0, at most kRetryAttempts times, with a second's sleep after
// each transient failure. `statusKind` logs the attempt's own status instead of the record's
// result, for functions that answer with more than yes or no. `quiet2400` drops only the log line
// for 5/24/00; the error still goes back to the caller. A flush that fails ends the operation with
// the flush's code.
template <class Attempt>
int CDeviceController::Retry(const std::string& name, const std::string& timeoutName, Attempt attempt, bool statusKind,
                             bool quiet2400) {
  ODFS::CAutoLock hold(m_scsLock);
  for (int attempts = 1;; ++attempts) {
    const int status = attempt(GetDeviceCode());
    if (status == 0) return 0;
    const SLastErrorInfo info = ReadLastError();
    const uint32_t shown = statusKind ? static_cast<uint32_t>(status) : info.uResult;
    if (!(quiet2400 && info.uSenseKey == 5 && info.uAdditionalSenseCode == 0x2400)) LogFailure(name, shown, info);
    // A drive that is gone answers 19 with the sense of the command before it: nothing to judge.
    if (info.uResult == kResultNoDrive) return kDriveGone;
    // A long operation that stalled has been waited for long enough already.
    if (info.uResult == kResultStalled) return kTimeout;
    if (!IsTransient(info)) return SenseResult(info.uAdditionalSenseCode);
    if (IsFlushCacheNeeded(info)) {
      const int flushed = FlushCache();
      if (flushed < 0) return flushed;
    }
    SleepASecond();
    if (attempts >= kRetryAttempts) {
      CDebugLog::DebugLog(1, "%s: TimeOut", timeoutName.c_str());
      return kTimeout;
    }
  }
}

// A binary search, so the list must be in ascending order; SetDefectEmulationInfo stores it as
// given. With 10, 20, 30 and lba 25, mid 1 holds 20 and low becomes 2, then mid 2 holds 30 and
// high becomes 2, and the search ends with false.
bool CDeviceController::InDefectList(uint32_t lba) {
  ODFS::CAutoLock hold(m_lock);
  if (!m_bDefectEmulation) return false;
  uint32_t low = 0, high = m_defects.GetSize();
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (m_defects[mid] == lba) return true;
    if (m_defects[mid] < lba) low = mid + 1;
    else high = mid;
  }
  return false;
}

// Works with a budget instead of an attempt count. A transient failure costs 1; any other costs 11
// while flushAndRetry is set, ten inside the loop and one at its end. From 100 the budget goes 89,
// 78 and so on to 12, 1, 0, and the eleventh such failure is returned as a sense error. Transient
// failures alone end in a timeout at the 101st.
template <class Attempt>
int CDeviceController::SectorRule(const std::string& name, uint32_t lba, bool write, Attempt attempt) {
  ODFS::CAutoLock hold(m_scsLock);
  // Emulated defects fail reads only, and before the drive is asked; a write to the same sector
  // goes through.
  if (!write && InDefectList(lba)) {
    m_sdwLastErrorLBA.store(lba);
    return kDefectiveSector;
  }
  int budget = write && m_bLongWriteRetry ? 400 : 100;
  // Off for writes to DVD-R media: a write that fails for good is tried again as it stands.
  const bool flushAndRetry = !write || m_bWriteFlushAndRetry.load();
  for (;;) {
    const int status = attempt(GetDeviceCode());
    if (status == 0) return 0;
    const SLastErrorInfo info = ReadLastError();
    LogFailure(name, static_cast<uint32_t>(status), info);
    if (info.uResult == kResultNoDrive) return kDriveGone;
    bool flush = true;
    if (IsTransient(info)) {
    } else if (budget > 0) {
      // At 10 or less the budget becomes 1, not 0: the decrement below then brings it to 0 and one
      // more attempt follows. A 0 set here would end in a timeout at once and hide the sense
      // error.
      if (flushAndRetry) budget = budget > 10 ? budget - 10 : 1;
      else flush = false;
    } else if (!(info.uSenseKey == 3 && info.uAdditionalSenseCode == 0x0200)) {
      // The budget is used up and the error lasts. 3/02/00 (no seek complete) is kept out of this
      // branch: it goes on to the timeout below and leaves m_sdwLastErrorLBA alone.
      m_sdwLastErrorLBA.store(lba);
      return SenseResult(info.uAdditionalSenseCode);
    }
    if (flush && flushAndRetry && IsFlushCacheNeeded(info)) {
      const int flushed = FlushCache();
      if (flushed < 0) return flushed;
    }
    SleepASecond();
    if (budget == 0) {
      CDebugLog::DebugLog(1, "%s: TimeOut", name.c_str());
      return kTimeout;
    }
    --budget;
  }
}


namespace {
// A drive-number function's boolean as an attempt.
inline int Bool(bool ok) { return ok ? 0 : 1; }
}  // namespace

int CDeviceController::GetDeviceDetail(SDeviceDetail* detail) {
  const std::string name = "CDeviceController::GetDeviceDetail()";
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::getDeviceDetail(n, detail)); });
}

int CDeviceController::ConditionCheck(SDeviceCondition* condition) {
  const std::string name = "CDeviceController::ConditionCheck()";
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::conditionCheck(n, condition)); });
}

int CDeviceController::GetMediumStatus(SMediumStatus* status) {
  const std::string name = "CDeviceController::GetMediumStatus()";
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::getMediumStatus(n, status)); });
}

int CDeviceController::GetTrackRZoneInfo(uint32_t track, STrackRZoneInfo* info) {
  const std::string name = FormatText("CDeviceController::GetTrackRZoneInfo(%d, ..)", track);
  // A track beyond the last (5/24/00) is a question answered, not a failure worth a line.
  return Retry(
      name, name, [&](int n) { return Bool(DevCtrl::getTrackRZoneInfo(n, track, info)); }, false, true);
}

int CDeviceController::ReserveTrackRZone(uint32_t size) {
  return Retry(FormatText("CDeviceController::ReserveTrackRZone(%d, ..)", size),
               FormatText("CDeviceController::ReserveTrackRZone(%d)", size),
               [&](int n) { return Bool(DevCtrl::reserveTrackRZone(n, size)); });
}

int CDeviceController::ReserveTrackRZoneLBA(uint32_t lba) {
  const std::string name = FormatText("CDeviceController::ReserveTrackRZoneLBA(%08x)", lba);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::reserveTrackRZoneLBA(n, lba)); });
}

// The lock covers both steps, so no other command under m_scsLock gets between the repair and
// LeadOutWriteSense, which runs only after a repair that succeeded.
int CDeviceController::RepairTrack(uint16_t track, MMC::ProgressFunction progress) {
  ODFS::CAutoLock hold(m_scsLock);
  const std::string name = FormatText("CDeviceController::RepairTrack(%08x)", track);
  const int hr = Retry(name, name, [&](int n) { return Bool(DevCtrl::repairTrack(n, track, true)); });
  return hr != 0 ? hr : LeadOutWriteSense(progress);
}

int CDeviceController::LeadOutWriteSense(MMC::ProgressFunction progress) {
  const std::string name = "CDeviceController::LeadOutWriteSense()";
  return Retry(
      name, name, [&](int n) { return DevCtrl::leadOutWriteSense(n, progress); }, true);
}

// physicalFormat answers with a status of its own, so it goes in without Bool. A transient failure
// sends the whole format again; one that stalled comes back as kTimeout without a second attempt.
int CDeviceController::PhysicalFormat(FORMAT_TYPE type, uint32_t size, MMC::ProgressFunction progress,
                                      BGFORMAT_MODE mode) {
  const std::string name = FormatText("CDeviceController::PhysicalFormat(%d, %d, ., %d)", type, size, mode);
  return Retry(
      name, name, [&](int n) { return DevCtrl::physicalFormat(n, type, size, progress, mode); }, true);
}

int CDeviceController::BlankMedium(BLANK_TYPE type, MMC::ProgressFunction progress, bool flag) {
  const std::string name = FormatText("CDeviceController::BlankMedium(%d, ., %d)", type, flag);
  return Retry(
      name, name, [&](int n) { return DevCtrl::blankMedium(n, type, progress, flag); }, true);
}

int CDeviceController::CloseTRSB(uint16_t number, CLOSE_TRSB_FUNCTION function, MMC::ProgressFunction progress) {
  const std::string name = FormatText("CDeviceController::CloseTRSB(%d, %d, ..)", number, function);
  return Retry(
      name, name, [&](int n) { return DevCtrl::closeTRSB(n, number, function, progress); }, true);
}

int CDeviceController::GetRecordingMode2(WRITE_TYPE_FIELD* type, signed char* testWrite) {
  const std::string name = "CDeviceController::GetRecordingMode2()";
  bool test = false;
  const int hr = Retry(name, name, [&](int n) { return Bool(DevCtrl::getRecordingMode2(n, type, &test)); });
  if (hr == 0 && testWrite) *testWrite = test ? 1 : 0;
  return hr;
}

int CDeviceController::SetRecordingMode(WRITE_TYPE_FIELD type, signed char testWrite) {
  const std::string name = FormatText("CDeviceController::SetRecordingMode(%d, %d)", type, testWrite);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::setRecordingMode(n, type, testWrite != 0)); });
}

int CDeviceController::SetWriteSpeed(uint32_t speed) {
  const std::string name = FormatText("CDeviceController::SetWriteSpeed(%d)", speed);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::setWriteSpeed(n, speed)); });
}

// This is DevCtrl::lockDevice with a small l, not the DevCtrl::LockDevice of the constructor;
// m_bExclusive plays no part in it.
int CDeviceController::LockDevice(bool prevent) {
  const std::string name = FormatText("CDeviceController::LockDevice(%d)", prevent);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::lockDevice(n, prevent)); });
}

int CDeviceController::StartStopUnit(bool immediate, uint8_t layer, uint8_t loadEject) {
  const std::string name = FormatText("CDeviceController::StartStopUnit(%d, %d, %d)", immediate, layer, loadEject);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::startStopUnit(n, immediate, layer, loadEject)); });
}

int CDeviceController::DoorControl(bool open) {
  ODFS::CAutoLock hold(m_scsLock);
  const std::string name = FormatText("CDeviceController::DoorControl(%d)", open);
  const int hr = Retry(name, name, [&](int n) { return Bool(DevCtrl::doorControl(n, open)); });
  if (hr != 0) return hr;
  // The tray settles: a drive still loading reports not ready; a closed empty tray may report
  // another condition (9) for a while.
  for (int waited = 0;; ++waited) {
    const int code = DevCtrl::TestUnitReady(GetDeviceCode());
    if (code == static_cast<int>(kResultNoDrive)) return kDriveGone;
    // Success means that the tray has settled, not that a disc is ready: an answer of no medium
    // ends the wait as well. After opening, kOtherCondition is good enough; after closing, the
    // loop waits through it.
    if (code != DevCtrl::kNotReady && (open || code != DevCtrl::kOtherCondition)) return 0;
    if (code == DevCtrl::kNotReady && ReadLastError().uAdditionalSenseCode == 0x0408) {
      const int flushed = FlushCache();
      if (flushed < 0) return flushed;
    }
    if (waited >= kDoorSettleSeconds) {
      CDebugLog::DebugLog(1, "%s: TimeOut", name.c_str());
      return kTimeout;
    }
    SleepASecond();
  }
}

int CDeviceController::GetConfiguration(uint16_t feature, uint8_t* buffer, uint16_t length) {
  const std::string name = FormatText("CDeviceController::GetConfiguration(%d, ., %d)", feature, length);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::getConfiguration(n, feature, buffer, length)); });
}

int CDeviceController::ReadDiscInformation(uint8_t dataType, uint8_t* buffer, uint16_t length) {
  const std::string name = FormatText("CDeviceController::ReadDiscInformation(%d, ., %d)", dataType, length);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::readDiscInformation(n, dataType, buffer, length)); });
}

int CDeviceController::ReadDiscStructure(uint8_t mediaType, uint8_t layer, uint8_t format, uint32_t address,
                                         uint8_t* buffer, uint16_t length) {
  const std::string name = FormatText("CDeviceController::ReadDiscStructure(%d, %d, %02x, %08x, ., %d)", mediaType, layer,
                                  format, address, length);
  return Retry(name, name, [&](int n) {
    return Bool(DevCtrl::readDiscStructure(n, mediaType, layer, format, address, buffer, length));
  });
}

int CDeviceController::SendDiscStructure(uint8_t mediaType, uint8_t format, const uint8_t* buffer, uint16_t length) {
  const std::string name = FormatText("CDeviceController::SendDiscStructure(%d, %02x, ., %d)", mediaType, format, length);
  return Retry(name, name,
               [&](int n) { return Bool(DevCtrl::sendDiscStructure(n, mediaType, format, buffer, length)); });
}

int CDeviceController::GetPerformance(uint8_t dataType, uint32_t lba, uint16_t maxDescriptors, uint8_t type,
                                      uint8_t* buffer, uint32_t length) {
  const std::string name = FormatText("CDeviceController::GetPerformance(%d, %d, %d, %d, ., %d)", dataType, lba,
                                  maxDescriptors, type, length);
  return Retry(name, name, [&](int n) {
    return Bool(DevCtrl::getPerformance(n, dataType, lba, maxDescriptors, type, buffer, length));
  });
}

int CDeviceController::ReadFormatCapacities(SFormatCapacities* capacities) {
  const std::string name = "CDeviceController::readFormatCapacities(..)";
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::readFormatCapacities(n, capacities)); });
}

int CDeviceController::ModeSense(uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length) {
  const std::string name = FormatText("CDeviceController::modeSense(%02x, %02x, ., %d)", page, control, length);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::modeSense(n, page, control, buffer, length)); });
}

int CDeviceController::ModeSelect(uint8_t* buffer, uint16_t length) {
  const std::string name = FormatText("CDeviceController::modeSelect(., %d)", length);
  // MODE SELECT clears the header it sends: each attempt sends the caller's page again.
  std::string sent(reinterpret_cast<const char*>(buffer), buffer ? length : 0);
  return Retry(name, name, [&](int n) {
    // The first pass copies the same bytes back; from the second on it undoes what modeSelect did
    // to the buffer. A null buffer is passed on as it is.
    if (buffer) std::memcpy(buffer, sent.data(), sent.size());
    return Bool(DevCtrl::modeSelect(n, buffer, length));
  });
}

int CDeviceController::GetBDRPOWInfo(SBDRPOWInfo* info) {
  const std::string name = "CDeviceController::GetBDRPOWInfo()";
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::getBDRPOWInfo(n, info)); });
}

int CDeviceController::SeekHead(uint32_t lba) {
  const std::string name = FormatText("CDeviceController::SeekHead(%d)", lba);
  return Retry(name, name, [&](int n) { return Bool(DevCtrl::seekHead(n, lba)); });
}

int CDeviceController::EccRead(uint32_t lba, uint8_t* buffer) {
  return SectorRule(FormatText("CDeviceController::EccRead(%08x)", lba), lba, false,
                    [&](int n) { return DevCtrl::eccRead(n, lba, buffer); });
}

int CDeviceController::ClusterRead(uint32_t lba, uint8_t* buffer) {
  return SectorRule(FormatText("CDeviceController::ClusterRead(%08x)", lba), lba, false,
                    [&](int n) { return DevCtrl::clusterRead(n, lba, buffer); });
}

int CDeviceController::EccWrite(uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10) {
  return SectorRule(FormatText("CDeviceController::EccWrite(%08x, ., %d, %d)", lba, flags1, flags10), lba, true,
                    [&](int n) { return DevCtrl::eccWrite2(n, lba, buffer, flags1, flags10); });
}

int CDeviceController::ClusterWrite(uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10) {
  return SectorRule(FormatText("CDeviceController::ClusterWrite(%08x, ., %d, %d)", lba, flags1, flags10), lba, true,
                    [&](int n) { return DevCtrl::clusterWrite2(n, lba, buffer, flags1, flags10); });
}

// Asks once, without retries, so that FlushCache can poll with it at its own pace. Four DevCtrl
// codes fold into this class's single kNotReady, which gives a poller one value to test.
int CDeviceController::TestUnitReady() {
  ODFS::CAutoLock hold(m_scsLock);
  const int code = DevCtrl::TestUnitReady(GetDeviceCode());
  CDebugLog::DebugLog(3, "CDeviceController::TestUnitReady(): result = %08x", static_cast<uint32_t>(code));
  switch (code) {
    case DevCtrl::kReady: return 0;
    case DevCtrl::kOtherCondition:
    case DevCtrl::kMediumChanged:
    case DevCtrl::kBecomingReady:
    case DevCtrl::kNotReady: return kNotReady;
    case DevCtrl::kIncompatibleMedium: return static_cast<int>(ODFS_E_UNSUPPORTED_MEDIUM);
    case DevCtrl::kNoMedium: return static_cast<int>(ODFS_E_NO_MEDIUM);
    case static_cast<int>(kResultNoDrive): return kDriveGone;
    default: {
      const SLastErrorInfo info = ReadLastError();
      CDebugLog::DebugLog(1, "CDeviceController::TestUnitReady(): result = %08x, sk = %02x, ascq = %04x",
                          static_cast<uint32_t>(code), info.uSenseKey, info.uAdditionalSenseCode);
      return SenseResult(info.uAdditionalSenseCode);
    }
  }
}

int CDeviceController::FlushCache() {
  ODFS::CAutoLock hold(m_scsLock);
  const std::string name = "CDeviceController::FlushCache()";
  // SYNCHRONIZE CACHE with the immediate bit; transient failures are tried again (no flush
  // within the flush), running out of attempts goes on to the polls.
  for (int attempts = 1; attempts <= kRetryAttempts; ++attempts) {
    // With the immediate bit the drive may answer before its cache is on the disc, so success here
    // leads to the polls and not straight to a return.
    if (DevCtrl::flushCache2(GetDeviceCode(), true)) break;
    const SLastErrorInfo info = ReadLastError();
    LogFailure(name, info.uResult, info);
    if (info.uResult == kResultNoDrive) return kDriveGone;
    if (!IsTransient(info)) return SenseResult(info.uAdditionalSenseCode);
    if (attempts < kRetryAttempts) SleepASecond();
  }
  // The drive writes its cache out while it reports not ready.
  for (int polls = 0; polls < kFlushPolls; ++polls) {
    const int ready = TestUnitReady();
    // The first answer other than kNotReady ends the wait: ready is success, and a missing disc or
    // drive goes back as its own code.
    if (ready >= 0) return 0;
    if (ready != kNotReady) return ready;
    SleepASecond();
  }
  CDebugLog::DebugLog(1, "CDeviceController::FlushCache(): TimeOut");
  return kTimeout;
}

// Nested calls are counted: lock, lock, unlock, unlock gives 1, 2, 1, 0, and only the first and
// the last reach DevCtrl. An unlock at 0 does nothing and returns 0. GetDeviceCode takes m_scsLock
// inside m_handleLock, so code that needs both must keep that order.
int CDeviceController::LockDeviceHandle(bool lock) {
  ODFS::CAutoLock hold(m_handleLock);
  const unsigned before = m_handleCount;
  bool ok = true;
  if (lock) {
    if (++m_handleCount == 1) ok = DevCtrl::lockDeviceHandle(GetDeviceCode(), true);
  } else if (m_handleCount > 0) {
    if (--m_handleCount == 0) ok = DevCtrl::lockDeviceHandle(GetDeviceCode(), false);
  }
  if (!ok) {
    // With the old count back in place, the next call of the same kind tries the drive again.
    m_handleCount = before;
    CDebugLog::DebugLog(1, "Failed to invoke CDeviceController::LockDeviceHandle(%d)!!", lock);
    return kFailed;
  }
  CDebugLog::DebugLog(3, "Succeed to invoke CDeviceController::LockDeviceHandle(%d)", lock);
  return 0;
}

unsigned CDeviceController::GetLockDeviceHandleCount() {
  ODFS::CAutoLock hold(m_handleLock);
  return m_handleCount;
}

ODFS_ERROR CDeviceController::SetDefectEmulationInfo(signed char enable, const ODFS::CMyArray<unsigned>& lbas) {
  ODFS::CAutoLock hold(m_lock);
  m_bDefectEmulation = enable ? 1 : 0;
  m_defects.Resize(0);
  if (!enable) return ODFS_SUCCESS;
  m_defects = lbas;
  // A copy that ran out of memory shows only by its size: entries were given and none arrived. An
  // empty list is no error; emulation is then on and finds nothing.
  if (lbas.GetSize() > 0 && m_defects.GetSize() == 0) {
    CDebugLog::DebugLog(1, "No Memory in CDeviceController::SetDefectEmulationInfo()!!");
    return ODFS_E_NO_MEMORY;
  }
  return ODFS_SUCCESS;
}
