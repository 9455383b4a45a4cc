// The device controller: how the drive object and the medium objects command one drive. It
// names its drive by unique id (the GUID as lower-case hexadecimal), resolving the drive number
// afresh for every command, holds the drive's exclusive access from construction to
// destruction, runs every command of the process under one recursive command lock, retries
// commands that fail for transient reasons (1 s apart, through the clock seam), flushes the
// drive's cache when its sense asks for it, emulates defective sectors on request, adjusts its
// rules to two drive models and turns sense data into result codes.
//
// Results are 32-bit codes (negative on failure): 0, the codes of the drive-command layer
// (8000000xh), 87E00000h + ASC x 256 + ASCQ for a command that failed with that sense,
// 87E20407h for a drive that is not ready but working on it, F0000010h for a sector in the
// defect list, 80070102h when retries ran out or a long operation stalled, 8000FFFFh when the
// drive module or the drive list is unavailable, and ODFS_E_DRIVE_INVALIDATED once the drive
// is gone. HRESULT_TO_ODFS_ERROR maps them for the layers above.
//
// Controllers are shared: one per drive id, found again through the map of open devices. Every
// change of a controller's reference count happens under the command lock, so a lookup in the
// map never takes a controller that is being destroyed, and a controller destroyed by its last
// Release (a medium outliving its drive object) leaves the map.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "disc-writer/base/odfs/containers.h"
#include "disc-writer/base/odfs/my_lock.h"
#include "disc-writer/base/odfs/odfs_error.h"
#include "disc-writer/base/odfs/ref_count.h"
#include "disc-writer/drive/mmc/dev_ctrl.h"

class CDeviceController : public CRefCountImpl {
 public:
  // Result codes of this layer besides those of the drive-command layer.
  static constexpr int kNotReady = static_cast<int>(0x87E20407u);
  static constexpr int kDefectiveSector = static_cast<int>(0xF0000010u);
  static constexpr int kTimeout = static_cast<int>(0x80070102u);
  static constexpr int kUnavailable = static_cast<int>(0x8000FFFFu);
  static constexpr int kOutOfMemory = static_cast<int>(0x80000002u);
  static constexpr int kInvalidArg = static_cast<int>(0x80000003u);
  static constexpr int kFailed = static_cast<int>(0x80000008u);
  static int SenseResult(uint32_t additionalSenseCode) {
    return static_cast<int>(0x87E00000u + (additionalSenseCode & 0xFFFFu));
  }

  // Attempts of the retry rule, of SYNCHRONIZE CACHE and of the polls that follow it, and the
  // bound of the door's settle wait (seconds).
  static constexpr int kRetryAttempts = 101;
  static constexpr int kFlushPolls = 300;
  static constexpr int kDoorSettleSeconds = 60;

  // Once per process (again after the drive module was terminated): the drive module.
  static int InitModule();
  // The controller of a drive id with one reference for the caller, or null with hr set. Two
  // callers creating one id at the same moment get one controller: creation of an id is
  // serialised under a lock of that id, outside the command lock (construction waits for the
  // unmount and the exclusive access).
  static CDeviceController* CreateController(const char* id, int& hr);
  // Drops the caller's reference; the map entry goes when no other reference remains.
  static void DeleteController(CDeviceController* controller);
  static int GetMaxDeviceCode(unsigned& count);
  static int GetDriveUniqueID(unsigned number, char* text, unsigned length);
  static int GetLastErrorInfo(SLastErrorInfo* info);
  static uint32_t GetLastErrorLBA();
  static bool FindUsableDevices() { return true; }
  static bool DevEnumProc(SDeviceInformation*) { return true; }

  // The reference count, changed under the command lock (see above).
  long AddRef();
  long Release();

  // The drive number of the stored id, or -1.
  int GetDeviceCode() const;
  const std::string& GetUniqueID() const { return m_id; }

  int GetDeviceDetail(SDeviceDetail* detail);
  int ConditionCheck(SDeviceCondition* condition);
  int GetMediumStatus(SMediumStatus* status);
  int GetTrackRZoneInfo(uint32_t track, STrackRZoneInfo* info);
  int ReserveTrackRZone(uint32_t size);
  int ReserveTrackRZoneLBA(uint32_t lba);
  int RepairTrack(uint16_t track, MMC::ProgressFunction progress);
  int LeadOutWriteSense(MMC::ProgressFunction progress);
  int PhysicalFormat(FORMAT_TYPE type, uint32_t size, MMC::ProgressFunction progress, BGFORMAT_MODE mode);
  int BlankMedium(BLANK_TYPE type, MMC::ProgressFunction progress, bool flag);
  int CloseTRSB(uint16_t number, CLOSE_TRSB_FUNCTION function, MMC::ProgressFunction progress);
  int GetRecordingMode2(WRITE_TYPE_FIELD* type, signed char* testWrite);
  int SetRecordingMode(WRITE_TYPE_FIELD type, signed char testWrite);
  int SetWriteSpeed(uint32_t speed);
  int LockDevice(bool prevent);
  int StartStopUnit(bool immediate, uint8_t layer, uint8_t loadEject);
  // The door command, then the settle wait: polls once a second while the drive reports not
  // ready (code 25) or, when closing, code 9, for at most kDoorSettleSeconds.
  int DoorControl(bool open);
  int GetConfiguration(uint16_t feature, uint8_t* buffer, uint16_t length);
  int ReadDiscInformation(uint8_t dataType, uint8_t* buffer, uint16_t length);
  int ReadDiscStructure(uint8_t mediaType, uint8_t layer, uint8_t format, uint32_t address, uint8_t* buffer,
                        uint16_t length);
  int SendDiscStructure(uint8_t mediaType, uint8_t format, const uint8_t* buffer, uint16_t length);
  int GetPerformance(uint8_t dataType, uint32_t lba, uint16_t maxDescriptors, uint8_t type, uint8_t* buffer,
                     uint32_t length);
  int ReadFormatCapacities(SFormatCapacities* capacities);
  int ModeSense(uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length);
  int ModeSelect(uint8_t* buffer, uint16_t length);
  int GetBDRPOWInfo(SBDRPOWInfo* info);
  int SeekHead(uint32_t lba);
  // One packet (16 sectors: ECC block; 32: cluster) with the sector rule.
  int EccRead(uint32_t lba, uint8_t* buffer);
  int ClusterRead(uint32_t lba, uint8_t* buffer);
  int EccWrite(uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10);
  int ClusterWrite(uint32_t lba, const uint8_t* buffer, uint8_t flags1, uint8_t flags10);
  // No retries: 0, kNotReady, ODFS_E_UNSUPPORTED_MEDIUM, ODFS_E_NO_MEDIUM,
  // ODFS_E_DRIVE_INVALIDATED or the sense result.
  int TestUnitReady();
  // SYNCHRONIZE CACHE with the immediate bit (up to kRetryAttempts), then TEST UNIT READY once a
  // second until the drive is ready (up to kFlushPolls).
  int FlushCache();

  int LockDeviceHandle(bool lock);
  unsigned GetLockDeviceHandleCount();
  // The addresses must be sorted ascending.
  ODFS_ERROR SetDefectEmulationInfo(signed char enable, const ODFS::CMyArray<unsigned>& lbas);
  // Whether a failure with this record asks for SYNCHRONIZE CACHE before the next attempt.
  bool IsFlushCacheNeeded(const SLastErrorInfo& info) const;

  // Set by the medium objects: on for every medium, off again for DVD-R media. Off, a write that
  // fails for good is tried again without reducing its budget and without flushing.
  std::atomic<unsigned char> m_bWriteFlushAndRetry{1};

 private:
  CDeviceController(const char* id, int& hr);
  ~CDeviceController() override;

  // The retry rule over one drive-number function: attempt(number) gives 0 on success. Its
  // failure line shows the function's own status (statusKind) or the record's result field.
  template <class Attempt>
  int Retry(const std::string& name, const std::string& timeoutName, Attempt attempt, bool statusKind = false,
            bool quiet2400 = false);
  template <class Attempt>
  int SectorRule(const std::string& name, uint32_t lba, bool write, Attempt attempt);
  bool InDefectList(uint32_t lba);

  std::string m_id;
  ODFS::CMyLock m_lock;  // the defect-emulation settings
  unsigned char m_bDefectEmulation = 0;
  ODFS::CMyArray<unsigned> m_defects;
  ODFS::CMyLock m_handleLock;
  unsigned m_handleCount = 0;
  unsigned char m_bLongNotReady = 0;   // vendor "PIONEER"
  unsigned char m_bLongWriteRetry = 0; // "OPTIARC" "DVD RW AD-5630A"
  bool m_bExclusive = false;            // LockDevice(number, true) succeeded

  static ODFS::CMyLock m_scsLock;
  static ODFS::CStringHashMap<char, CDeviceController*, 13> m_smapOpenDevices;
  static std::atomic<unsigned char> m_bInitialized;
  static std::atomic<uint32_t> m_sdwLastErrorLBA;
};
