// Drive commands by drive number: the index of a drive in the process's device list. Each
// command function takes the list lock for its whole run (a long format or blank included, so
// commands on all drives and the device notifications are serialised), looks the drive up,
// builds an MMC object without exclusive use, runs one method and copies its outcome into the
// process's last-error record. Exclusive use of a drive, with the unmounting of its volumes, is
// LockDevice. Nothing is thrown out of these functions. The device controller is their caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disc-writer/drive/mmc/custom_commands.h"
#include "disc-writer/drive/mmc/mmc.h"

struct SDeviceInformation {
  int32_t number;
  char slash;          // '/'
  uint8_t flag;        // 1
  char vendor[9];      // without blanks, zero-terminated
  char product[17];
};

enum WRITE_TYPE_FIELD : uint32_t {
  WRITE_TYPE_PACKET = 0,
  WRITE_TYPE_TAO = 1,
  WRITE_TYPE_SAO = 2,
  WRITE_TYPE_RAW = 3,
  WRITE_TYPE_UNKNOWN = 4,
};

namespace DevCtrl {

// LockDevice's answers besides 0.
inline constexpr uint32_t kLockInvalidDrive = 0x80000003u;
inline constexpr uint32_t kLockAborted = 0x80000007u;       // busy, or an unmount was refused
inline constexpr uint32_t kLockFailed = 0x80000008u;
inline constexpr uint32_t kLockAccessDenied = 0x80000009u;  // held by another client, or not allowed
// The result field of the last-error record for a drive that is not in the list or is invalid.
inline constexpr uint32_t kNoDrive = 19;
// LockDevice's attempts while the drive is busy, one second apart.
inline constexpr int kExclusiveAttempts = 11;

// Creates the device list once (arming the drive notifications); whether it exists.
bool InitializeDriveModule();
// Releases the device list (stopping its monitor thread) and clears the last-error record.
void TerminateDriveModule();
DeviceData* getDeviceData();

bool GetCountOfElementsInDeviceList(unsigned& count);
std::optional<std::string> GetDeviceGuidData(int index);
// The first valid drive whose GUID, as two lower-case hexadecimal digits a byte, is the text.
int GetDeviceIDFromGuidString(const std::string& text);
// The unique id text of a GUID.
std::string GuidString(const std::string& guid);
int GetDriveNumber(const AuthoringDevice* device);
void SetDeviceInformation(SDeviceInformation* info, int index, const AuthoringDevice* device);
using EnumDriveCallback = bool (*)(SDeviceInformation* info, void* context);
bool EnumDriveDevice(EnumDriveCallback callback, void* context = nullptr);
uint32_t LockDevice(int index, bool lock);
void DiskUnmountCallback(const char* disk, int dissenterStatus, void* context);
bool lockDeviceHandle(int index, bool lock);
bool getLastErrorInfo(SLastErrorInfo* info);

// Readiness codes of TestUnitReady.
inline constexpr int kReady = 0, kIncompatibleMedium = 10, kNoMedium = 11, kMediumChanged = 17, kBecomingReady = 18,
                     kNotReady = 25, kOtherCondition = 9;
int TestUnitReady(int index);

bool readDiscStructure(int index, uint8_t mediaType, uint8_t layer, uint8_t format, uint32_t address, uint8_t* buffer,
                       uint16_t length);
bool sendDiscStructure(int index, uint8_t mediaType, uint8_t format, const uint8_t* buffer, uint16_t length);
bool readDiscInformation(int index, uint8_t dataType, uint8_t* buffer, uint16_t length);
bool getConfiguration(int index, uint16_t feature, uint8_t* buffer, uint16_t length);
bool getPerformance(int index, uint8_t dataType, uint32_t lba, uint16_t maxDescriptors, uint8_t type, uint8_t* buffer,
                    uint32_t length);
bool readFormatCapacities(int index, SFormatCapacities* capacities);
bool startStopUnit(int index, bool immediate, uint8_t layer, uint8_t loadEject);
bool doorControl(int index, bool open);
bool lockDevice(int index, bool prevent);
bool reserveTrackRZone(int index, uint32_t size);
bool reserveTrackRZoneLBA(int index, uint32_t lba);
bool modeSense(int index, uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length);
bool modeSelect(int index, uint8_t* buffer, uint16_t length);
bool sendOPCInfo(int index);
bool flushCache(int index);
bool flushCache2(int index, bool immediate);
bool setWriteSpeed(int index, uint32_t speed);
bool getTrackRZoneInfo(int index, uint32_t track, STrackRZoneInfo* info);
bool getBDRPOWInfo(int index, SBDRPOWInfo* info);
bool seekHead(int index, uint32_t lba);
bool repairTrack(int index, uint16_t track, bool immediate);
bool conditionCheck(int index, SDeviceCondition* condition);
bool getDeviceDetail(int index, SDeviceDetail* detail);
int physicalFormat(int index, FORMAT_TYPE type, uint32_t size, MMC::ProgressFunction progress, BGFORMAT_MODE mode);
int blankMedium(int index, BLANK_TYPE type, MMC::ProgressFunction progress, bool flag);
int closeTRSB(int index, uint16_t number, CLOSE_TRSB_FUNCTION function, MMC::ProgressFunction progress);
int leadOutWriteSense(int index, MMC::ProgressFunction progress);
int eccRead(int index, uint32_t lba, uint8_t* buffer);
int eccWrite2(int index, uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10);
int clusterRead(int index, uint32_t lba, uint8_t* buffer);
int clusterWrite(int index, uint32_t lba, const uint8_t* buffer, ECC_WRITE_MODE mode, bool flag);
int clusterWrite2(int index, uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10);

// The write parameters page (05h).
int getRecordingMode(int index);
bool getRecordingMode2(int index, WRITE_TYPE_FIELD* type, bool* testWrite);
bool setRecordingMode(int index, WRITE_TYPE_FIELD type, bool testWrite);

// Nothing behind these.
bool getMediumStatus(int index, SMediumStatus* status);
int dataWriting(int index);
int dataWriting2(int index);
int MediaBorderClose(int index);

}  // namespace DevCtrl
