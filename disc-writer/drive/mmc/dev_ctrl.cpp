#include "disc-writer/drive/mmc/dev_ctrl.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "disc-writer/base/clock/clock.h"
#include "disc-writer/base/odfs/fs_helpers.h"
#include "disc-writer/drive/mmc/drive_print.h"

namespace DevCtrl {

namespace {

std::mutex g_module;
std::atomic<DeviceData*> g_deviceData{nullptr};
// The last command of the process. Its own small lock only keeps readers and writers from
// tearing it; callers serialise their commands and reads themselves.
std::mutex g_lastErrorLock;
SLastErrorInfo g_lastError{};

void setLastResult(uint32_t result) {
  std::lock_guard<std::mutex> hold(g_lastErrorLock);
  g_lastError.uResult = result;
}

void copyLastError(const MMC& mmc) {
  SLastErrorInfo info{};
  mmc.GetLastErrorInfo(&info);
  std::lock_guard<std::mutex> hold(g_lastErrorLock);
  g_lastError = info;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The task device of a drive number, with the list lock held; null (said on standard output)
// for a number beyond the list, a removed drive or one without task device.
SCSITaskDeviceObject* DeviceIdToTaskDeviceObject(DeviceData& data, int index) {
  auto& list = data.theDeviceList();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    DrivePrint("ODFileSystem: DeviceIdToTaskDeviceObject() failed, index [%d] is not valid.\n", index);
    return nullptr;
  }
  AuthoringDevice* record = list[static_cast<size_t>(index)].get();
  if (!record->theGUID()) {
    DrivePrint("ODFileSystem: DeviceIdToTaskDeviceObject() failed, theGUID not found.\n");
    return nullptr;
  }
  SCSITaskDeviceObject* task = nullptr;
  return GetSCSITaskDeviceObject(record, &task) ? task : nullptr;
}

// The frame of every command function: the list lock, the drive, one MMC object. A drive that
// cannot be found, or a text thrown on the way, gives `failure` (and, for the drive, 19 in the
// last-error record).
template <typename Result, typename Command>
Result WithDrive(const char* name, int index, Result failure, Command&& command) {
  DeviceData* data = g_deviceData.load();
  if (!data) {
    setLastResult(kNoDrive);
    return failure;
  }
  ODFS::CAutoLock hold(data->listLock());
  SCSITaskDeviceObject* task = DeviceIdToTaskDeviceObject(*data, index);
  if (!task) {
    setLastResult(kNoDrive);
    return failure;
  }
  try {
    MMC mmc(*task, false);
    return command(mmc);
  } catch (const char* text) {
    DrivePrint("%s%s\n", name, text);
    return failure;
  }
}

// One method, its outcome copied into the last-error record.
template <typename Command>
bool Run(const char* name, int index, Command&& command) {
  return WithDrive(name, index, false, [&command](MMC& mmc) {
    const bool ok = command(mmc);
    copyLastError(mmc);
    return ok;
  });
}

template <typename Command>
int RunStatus(const char* name, int index, Command&& command) {
  return Run(name, index, std::forward<Command>(command)) ? 0 : -1;
}

}  // namespace

bool InitializeDriveModule() {
  std::lock_guard<std::mutex> hold(g_module);
  if (g_deviceData.load()) return true;
  auto data = std::make_unique<DeviceData>();
  // The records of the drives present are made during init, when the functions here may
  // already look at the list.
  g_deviceData.store(data.get());
  if (!data->init()) {
    g_deviceData.store(nullptr);
    return false;
  }
  data.release();
  return true;
}

void TerminateDriveModule() {
  std::lock_guard<std::mutex> hold(g_module);
  std::unique_ptr<DeviceData> data(g_deviceData.exchange(nullptr));
  data.reset();
  std::lock_guard<std::mutex> last(g_lastErrorLock);
  g_lastError = SLastErrorInfo{};
}

DeviceData* getDeviceData() { return g_deviceData.load(); }

bool GetCountOfElementsInDeviceList(unsigned& count) {
  DeviceData* data = g_deviceData.load();
  if (!data) return false;
  ODFS::CAutoLock hold(data->listLock());
  count = static_cast<unsigned>(data->theDeviceList().size());
  return true;
}

std::optional<std::string> GetDeviceGuidData(int index) {
  DeviceData* data = g_deviceData.load();
  if (!data) return std::nullopt;
  ODFS::CAutoLock hold(data->listLock());
  const auto& list = data->theDeviceList();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return std::nullopt;
  return list[static_cast<size_t>(index)]->theGUID();
}

std::string GuidString(const std::string& guid) {
  std::string text;
  char two[3];
  for (unsigned char c : guid) {
    std::snprintf(two, sizeof two, "%02x", c);
    text += two;
  }
  return text;
}

int GetDeviceIDFromGuidString(const std::string& text) {
  DeviceData* data = g_deviceData.load();
  if (!data) return -1;
  ODFS::CAutoLock hold(data->listLock());
  const auto& list = data->theDeviceList();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->theGUID() && GuidString(*list[i]->theGUID()) == text) return static_cast<int>(i);
  return -1;
}

int GetDriveNumber(const AuthoringDevice* device) {
  DeviceData* data = g_deviceData.load();
  if (!data || !device) return -1;
  ODFS::CAutoLock hold(data->listLock());
  const auto& list = data->theDeviceList();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->isEqual(*device)) return static_cast<int>(i);
  return -1;
}

void SetDeviceInformation(SDeviceInformation* info, int index, const AuthoringDevice* device) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  info->number = index;
  info->slash = '/';
  info->flag = 1;
  if (!device) return;
  const std::string vendor = ODFSCommon::trim(device->theVendorName());
  const std::string product = ODFSCommon::trim(device->theProductName());
  std::strncpy(info->vendor, vendor.c_str(), sizeof info->vendor - 1);
  std::strncpy(info->product, product.c_str(), sizeof info->product - 1);
}

bool EnumDriveDevice(EnumDriveCallback callback, void* context) {
  DeviceData* data = g_deviceData.load();
  if (!data) return false;
  ODFS::CAutoLock hold(data->listLock());
  const auto& list = data->theDeviceList();
  for (size_t i = 0; i < list.size(); ++i) {
    SDeviceInformation info;
    SetDeviceInformation(&info, static_cast<int>(i), list[i].get());
    if (callback) callback(&info, context);
  }
  return true;
}

void DiskUnmountCallback(const char*, int dissenterStatus, void* context) {
  if (context) static_cast<UnmountContext*>(context)->result = dissenterStatus;
}

uint32_t LockDevice(int index, bool lock) {
  DeviceData* data = g_deviceData.load();
  if (!data) return kLockInvalidDrive;
  ODFS::CAutoLock hold(data->listLock());
  auto& list = data->theDeviceList();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    DrivePrint("ODFileSystem: DeviceIdToServiceObject() failed, index [%d] is not valid.\n", index);
    return kLockInvalidDrive;
  }
  AuthoringDevice* record = list[static_cast<size_t>(index)].get();
  if (!record->theGUID()) {
    DrivePrint("ODFileSystem: DeviceIdToServiceObject() failed, theGUID not found.\n");
    return kLockInvalidDrive;
  }
  try {
    if (lock && UnmountMedia(GetServiceObject(record), DiskUnmountCallback, nullptr) != 0) return kLockAborted;
    SCSITaskDeviceObject* task = nullptr;
    if (!GetSCSITaskDeviceObject(record, &task)) return kLockFailed;
    const char* which = lock ? "true" : "false";
    uint32_t answer = 0;
    for (int attempt = 1;; ++attempt) {
      answer = SCSIExclusiveAccessLock(*task, lock);
      if (answer != quarn::scsi::kExclusiveBusy || attempt >= kExclusiveAttempts) break;
      tolva::sleep_for(std::chrono::seconds(1));
    }
    switch (answer) {
      case 0: return 0;
      case quarn::scsi::kExclusiveBusy:
        DrivePrint("ODFileSystem: SCSIExclusiveAccessLock(%s) Failed for device busy.\n", which);
        return kLockAborted;
      case quarn::scsi::kExclusiveHeld:
        DrivePrint("ODFileSystem: SCSIExclusiveAccessLock(%s) Failed for other device's lock.\n", which);
        return kLockAccessDenied;
      case quarn::scsi::kExclusiveDenied:
        DrivePrint("ODFileSystem: SCSIExclusiveAccessLock(%s) Failed for want of access rights.\n", which);
        return kLockAccessDenied;
      default:
        DrivePrint("ODFileSystem: SCSIExclusiveAccessLock(%s) Failed with err=%d.\n", which, static_cast<int>(answer));
        return kLockFailed;
    }
  } catch (const char* text) {
    DrivePrint("LockDevice%s\n", text);
    return kLockFailed;
  }
}

bool lockDeviceHandle(int, bool) { return true; }

bool getLastErrorInfo(SLastErrorInfo* info) {
  if (!info) return false;
  std::lock_guard<std::mutex> hold(g_lastErrorLock);
  *info = g_lastError;
  return true;
}

int TestUnitReady(int index) {
  constexpr int kNotFound = static_cast<int>(kNoDrive);
  return WithDrive("TestUnitReady", index, kNotFound, [](MMC& mmc) -> int {
    mmc.TestUnitReady();
    if (mmc.lastResult() != 0) return kNotFound;
    copyLastError(mmc);
    const uint8_t* sense = mmc.returnStatus().senseData;
    const unsigned code = static_cast<unsigned>(sense[12]) << 8 | sense[13];
    // Drives report an empty drive as 3A00h, 3A01h (tray closed) or 3A02h (tray open): all of
    // them are "no medium", or a caller waiting for a closed, empty tray to settle waits for ever.
    if ((code >> 8) == 0x3A) return kNoMedium;
    switch (code) {
      case 0x0000: return kReady;
      case 0x0400:
      case 0x0404:
      case 0x0407:
      case 0x0408: return kNotReady;
      case 0x0401: return kBecomingReady;
      case 0x2800: return kMediumChanged;
      case 0x3000:
      case 0x3002: return kIncompatibleMedium;
      default: return kOtherCondition;
    }
  });
}

bool readDiscStructure(int index, uint8_t mediaType, uint8_t layer, uint8_t format, uint32_t address, uint8_t* buffer,
                       uint16_t length) {
  return Run("readDiscStructure", index,
             [&](MMC& m) { return m.ReadDiscStructure(mediaType, layer, format, address, buffer, length); });
}

bool sendDiscStructure(int index, uint8_t mediaType, uint8_t format, const uint8_t* buffer, uint16_t length) {
  return Run("sendDiscStructure", index, [&](MMC& m) { return m.SendDiscStructure(mediaType, format, buffer, length); });
}

bool readDiscInformation(int index, uint8_t dataType, uint8_t* buffer, uint16_t length) {
  return Run("readDiscInformation", index, [&](MMC& m) { return m.ReadDiscInformation(dataType, buffer, length); });
}

bool getConfiguration(int index, uint16_t feature, uint8_t* buffer, uint16_t length) {
  return Run("getConfiguration", index, [&](MMC& m) { return m.GetConfiguration(feature, buffer, length); });
}

bool getPerformance(int index, uint8_t dataType, uint32_t lba, uint16_t maxDescriptors, uint8_t type, uint8_t* buffer,
                    uint32_t length) {
  return Run("getPerformance", index,
             [&](MMC& m) { return m.GetPerformance(dataType, lba, maxDescriptors, type, buffer, length); });
}

bool readFormatCapacities(int index, SFormatCapacities* capacities) {
  return Run("readFormatCapacities", index, [&](MMC& m) { return m.ReadFormatCapacities(capacities); });
}

bool startStopUnit(int index, bool immediate, uint8_t layer, uint8_t loadEject) {
  return Run("startStopUnit", index, [&](MMC& m) { return m.StartStopUnit(immediate, layer, loadEject); });
}

bool doorControl(int index, bool open) {
  return Run("doorControl", index, [&](MMC& m) { return m.DoorControl(open); });
}

bool lockDevice(int index, bool prevent) {
  return Run("lockDevice", index, [&](MMC& m) { return m.LockDevice(prevent); });
}

bool reserveTrackRZone(int index, uint32_t size) {
  return Run("reserveTrackRZone", index, [&](MMC& m) { return m.ReserveTrackSize(size); });
}

bool reserveTrackRZoneLBA(int index, uint32_t lba) {
  return Run("reserveTrackRZoneLBA", index, [&](MMC& m) { return m.ReserveTrackLBA(lba); });
}

bool modeSense(int index, uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length) {
  return Run("modeSense", index, [&](MMC& m) { return m.ModeSense(page, control, buffer, length, nullptr); });
}

bool modeSelect(int index, uint8_t* buffer, uint16_t) {
  return Run("modeSelect", index, [&](MMC& m) { return m.ModeSelect(buffer); });
}

bool sendOPCInfo(int index) {
  return Run("sendOPCInfo", index, [&](MMC& m) { return m.SendOPCInformation(); });
}

bool flushCache(int index) {
  return Run("flushCache", index, [&](MMC& m) { return m.FlushCache(); });
}

bool flushCache2(int index, bool immediate) {
  return Run("flushCache2", index, [&](MMC& m) { return m.FlushCache2(immediate); });
}

bool setWriteSpeed(int index, uint32_t speed) {
  return Run("setWriteSpeed", index, [&](MMC& m) { return m.SetWriteSpeed(speed); });
}

bool getTrackRZoneInfo(int index, uint32_t track, STrackRZoneInfo* info) {
  return Run("getTrackRZoneInfo", index, [&](MMC& m) { return m.ReadTrackInformation(track, info); });
}

bool getBDRPOWInfo(int index, SBDRPOWInfo* info) {
  return Run("getBDRPOWInfo", index, [&](MMC& m) { return m.ReadBDRPOWInformation(info); });
}

bool seekHead(int index, uint32_t lba) {
  return Run("seekHead", index, [&](MMC& m) { return m.SeekHead(lba); });
}

bool repairTrack(int index, uint16_t track, bool immediate) {
  return Run("repairTrack", index, [&](MMC& m) { return m.RepairTrack(track, immediate); });
}

bool conditionCheck(int index, SDeviceCondition* condition) {
  return Run("conditionCheck", index, [&](MMC& m) { return CustomCommands(m).GetDeviceCondition(condition); });
}

bool getDeviceDetail(int index, SDeviceDetail* detail) {
  return Run("getDeviceDetail", index, [&](MMC& m) { return CustomCommands(m).GetDeviceDetail(detail); });
}

int physicalFormat(int index, FORMAT_TYPE type, uint32_t size, MMC::ProgressFunction progress, BGFORMAT_MODE mode) {
  return RunStatus("physicalFormat", index, [&](MMC& m) { return m.PhysicalFormat(type, size, progress, mode); });
}

int blankMedium(int index, BLANK_TYPE type, MMC::ProgressFunction progress, bool flag) {
  return RunStatus("blankMedium", index, [&](MMC& m) { return m.BlankMedium(type, progress, flag); });
}

int closeTRSB(int index, uint16_t number, CLOSE_TRSB_FUNCTION function, MMC::ProgressFunction progress) {
  return RunStatus("closeTRSB", index, [&](MMC& m) { return m.CloseTrackSession(number, function, progress); });
}

int leadOutWriteSense(int index, MMC::ProgressFunction progress) {
  return RunStatus("leadOutWriteSense", index, [&](MMC& m) { return m.LeadOutWriteSense(progress); });
}

int eccRead(int index, uint32_t lba, uint8_t* buffer) {
  return RunStatus("eccRead", index, [&](MMC& m) { return CustomCommands(m).ReadECCUnit(lba, buffer); });
}

int eccWrite2(int index, uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10) {
  return RunStatus("eccWrite2", index,
                   [&](MMC& m) { return CustomCommands(m).Write2ECCUnit(lba, buffer, flags1, flags10); });
}

int clusterRead(int index, uint32_t lba, uint8_t* buffer) {
  return RunStatus("clusterRead", index, [&](MMC& m) { return CustomCommands(m).ReadClusterUnit(lba, buffer); });
}

int clusterWrite(int index, uint32_t lba, const uint8_t* buffer, ECC_WRITE_MODE mode, bool flag) {
  return RunStatus("clusterWrite", index,
                   [&](MMC& m) { return CustomCommands(m).WriteClusterUnit(lba, buffer, mode, flag); });
}

int clusterWrite2(int index, uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10) {
  return RunStatus("clusterWrite2", index,
                   [&](MMC& m) { return CustomCommands(m).Write2ClusterUnit(lba, buffer, flags1, flags10); });
}

namespace {

// Mode page 05h (128 bytes); false when it cannot be read or is too short to hold a write type.
bool readWriteParameters(int index, uint8_t* page) {
  std::memset(page, 0, 128);
  return modeSense(index, 0x05, 0, page, 128) && be16(page) >= 3;
}

}  // namespace

int getRecordingMode(int index) {
  uint8_t page[128];
  if (!readWriteParameters(index, page)) return WRITE_TYPE_UNKNOWN;
  return page[8 + 2] & 0x0F;
}

bool getRecordingMode2(int index, WRITE_TYPE_FIELD* type, bool* testWrite) {
  uint8_t page[128];
  if (!readWriteParameters(index, page)) return false;
  if (type) *type = static_cast<WRITE_TYPE_FIELD>(page[8 + 2] & 0x0F);
  if (testWrite) *testWrite = (page[8 + 2] & 0x10) != 0;
  return true;
}

bool setRecordingMode(int index, WRITE_TYPE_FIELD type, bool testWrite) {
  DeviceData* data = g_deviceData.load();
  if (!data) return false;
  ODFS::CAutoLock hold(data->listLock());
  uint8_t page[128];
  if (!readWriteParameters(index, page)) return false;
  uint8_t* p = page + 8;  // page offsets from the end of the mode parameter header
  p[2] = static_cast<uint8_t>(0x60 + (testWrite ? 0x10 : 0) + (type & 0x0F));  // BUFE, LS_V
  p[3] = 0x25;  // fixed packets, track mode 5
  p[4] = 0x08;  // mode 1, 2048 bytes
  p[5] = 0x10;  // link size 16
  p[10] = 0x00;
  p[11] = 0x00;
  p[12] = 0x00;
  p[13] = 0x10;  // packets of 16 blocks
  return modeSelect(index, page, sizeof page) && getRecordingMode(index) == static_cast<int>(type);
}

bool getMediumStatus(int, SMediumStatus*) { return false; }
int dataWriting(int) { return -1; }
int dataWriting2(int) { return -1; }
int MediaBorderClose(int) { return -1; }

}  // namespace DevCtrl
