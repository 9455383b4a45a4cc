// The MMC commands the disc writer sends to an optical drive (MMC-5/MMC-6 layouts; multi-byte
// fields big-endian), each run through the SCSI command executor, with the outcome of the last
// command kept. A command succeeds when it completed with GOOD status and a sense key, ASC and
// ASCQ of 0. One MMC object is made per drive command and lives as long as that call.
#pragma once

#include <cstdint>
#include <memory>

#include "disc-writer/drive/mmc/authoring_device.h"
#include "disc-writer/drive/mmc/scsi_command_executor.h"

// The outcome of the last command: last result (0 completed, -1 not; the drive-number layer
// also stores 19 for an unknown drive and 80070102h for a long operation that stalled), task
// status, sense-key byte (byte 2 of the sense data, whole) and ASC x 256 + ASCQ.
struct SLastErrorInfo {
  uint32_t uResult;
  uint32_t uTaskStatus;
  uint32_t uSenseKey;
  uint32_t uAdditionalSenseCode;
};

struct SInquiry {
  uint8_t abHeader[8];    // the first 8 bytes of the standard inquiry data
  char szVendor[9];
  char szProduct[17];
  char szRevision[5];
};

struct SAbility {
  uint8_t abCapability[6];  // bytes 2 to 7 of the capabilities and mechanical status page (2Ah)
  bool bIncrementalStreamWritable;
  bool bBDRead;
  bool bBDWrite;
  bool bBDRPseudoOverwrite;
  uint16_t wBufferSize;     // kilobytes
};

struct SSpeed {
  uint32_t auSpeed[5];  // speed sets of GetSpeedFlag
};

struct SPerformance {
  uint32_t uStartLBA;
  uint32_t uStartPerformance;
  uint32_t uEndLBA;
  uint32_t uEndPerformance;
};

struct SDeviceDetail {
  SAbility ability;
  SInquiry inquiry;
  SPerformance performance;
  SSpeed speed;
  uint8_t byConstant;  // always 32
};

struct SDeviceCondition {
  uint32_t uAdditionalSenseCode;  // of TEST UNIT READY
  uint32_t uTaskStatus;           // of TEST UNIT READY
  uint32_t uMediaEvent;           // 5 when the event is not available
  uint8_t byTrayOpen;
};

struct SMediaEvent {
  uint32_t uEventCode;
  uint8_t byMediumPresent;
  uint8_t byDoorOpen;
};

struct SProfileList {
  uint32_t uCurrentProfile;
  uint8_t byCurrent;
};

struct SMediumStatus {
  uint32_t uCurrentProfile;
};

struct SFormatCapacities {
  uint8_t abData[268];
};

struct STrackRZoneInfo {
  uint16_t wTrackNumber;
  uint16_t wSessionNumber;
  uint8_t byDamage;
  uint8_t byFixedPacket;
  uint8_t byLastRecordedAddressValid;
  uint8_t byNextWritableAddressValid;
  uint32_t uTrackStartAddress;
  uint32_t uNextWritableAddress;
  uint32_t uFreeBlocks;
  uint32_t uFixedPacketSize;
  uint32_t uTrackSize;
  uint32_t uLastRecordedAddress;
  uint32_t uTrackState;  // RT 4, Blank 2, Packet/Inc 1
};

struct SBDRPOWInfo {
  uint32_t uRemainingReplacements;
  uint32_t uRemainingMapEntries;
  uint32_t uRemainingUpdates;
};

enum FORMAT_TYPE : uint32_t {
  FORMAT_TYPE_FULL = 0x00,
  FORMAT_TYPE_DVDRW_GROW = 0x13,
  FORMAT_TYPE_DVDRW_QUICK = 0x15,
  FORMAT_TYPE_DVDPRW = 0x26,
  FORMAT_TYPE_BDRE_SPARE = 0x30,
  FORMAT_TYPE_BDRE_NO_SPARE = 0x31,
  FORMAT_TYPE_BDR_SPARE = 0x32,
};
enum BLANK_TYPE : uint32_t { BLANK_TYPE_FULL = 0, BLANK_TYPE_MINIMAL = 1 };
enum CLOSE_TRSB_FUNCTION : uint32_t { CLOSE_TRSB_TRACK = 1, CLOSE_TRSB_SESSION = 2, CLOSE_TRSB_FINALIZE = 3 };
enum BGFORMAT_MODE : uint32_t { BGFORMAT_MODE_FOREGROUND = 0, BGFORMAT_MODE_BACKGROUND = 1 };
enum ECC_WRITE_MODE : uint32_t { ECC_WRITE_MODE_NORMAL = 0 };

class MMC {
 public:
  enum RESERVE_TRACK_TYPE { RESERVE_BY_SIZE = 0, RESERVE_BY_LBA = 1 };
  // The caller's progress function: (progress 0-100, operation code) → keep waiting.
  using ProgressFunction = bool (*)(int progress, unsigned code);

  // Operation codes of the progress reports.
  static constexpr unsigned kProgressLeadOut = 2, kProgressBlank = 33, kProgressFormatDvdPlusRw = 50,
                            kProgressFormat = 64, kProgressClose = 80;
  // The last result of a long operation whose progress stalled.
  static constexpr uint32_t kWaitTimeout = 0x80070102u;

  class PrograssCallback : public SCSICommandExecutor::IWaitCallback {
   public:
    PrograssCallback(ProgressFunction function, unsigned code) : function_(function), code_(code) {}
    bool Progress(unsigned progress) override { return function_ ? function_(static_cast<int>(progress), code_) : false; }

   private:
    ProgressFunction function_;
    unsigned code_;
  };

  // With exclusive, takes exclusive use first (throws "ObtainExclusiveAccess FAILED!" when
  // refused); the executor's creation may throw "Creation Failed".
  MMC(const SCSITaskDeviceObject& device, bool exclusive);
  ~MMC();
  MMC(const MMC&) = delete;
  MMC& operator=(const MMC&) = delete;

  bool GetLastErrorInfo(SLastErrorInfo* info) const;
  // Applies the success rule to the stored return status.
  bool setCommStatus(bool completed);
  const SCSICommandExecutor::ReturnStatus& returnStatus() const { return status_; }
  int32_t lastResult() const { return lastResult_; }
  SCSICommandExecutor& executor() { return *executor_; }

  bool TestUnitReady();
  bool inquiry(SInquiry* out);
  bool ReadDiscStructure(uint8_t mediaType, uint8_t layer, uint8_t format, uint32_t address, uint8_t* buffer,
                         uint16_t length);
  bool SendDiscStructure(uint8_t mediaType, uint8_t format, const uint8_t* buffer, uint16_t length);
  bool ReadDiscInformation(uint8_t dataType, uint8_t* buffer, uint16_t length);
  bool ReadBDRPOWInformation(SBDRPOWInfo* out);
  bool GetConfiguration(uint16_t feature, uint8_t* buffer, uint16_t length);
  bool GetPerformance(uint8_t dataType, uint32_t lba, uint16_t maxDescriptors, uint8_t type, uint8_t* buffer,
                      uint32_t length);
  bool ReadFormatCapacities(SFormatCapacities* out);
  bool StartStopUnit(bool immediate, uint8_t layer, uint8_t loadEject);
  bool DoorControl(bool open);
  bool LockDevice(bool prevent);
  // parameter: 3 bytes replacing the format descriptor's type-dependent parameter, or null.
  bool formatUnit(FORMAT_TYPE type, uint32_t size, bool immediate, const uint8_t* parameter);
  bool blank(BLANK_TYPE type, bool immediate, uint32_t address);
  bool write(uint32_t lba, const uint8_t* buffer, uint32_t blocks, bool twelve, uint8_t flags1, uint8_t flags10);
  bool read(uint32_t lba, uint8_t* buffer, uint32_t blocks);
  bool closeTrackSession(uint16_t number, CLOSE_TRSB_FUNCTION function, bool immediate);
  bool RepairTrack(uint16_t track, bool immediate);
  bool reserveTrack(int type, uint32_t value);
  bool ReserveTrackSize(uint32_t size) { return reserveTrack(RESERVE_BY_SIZE, size); }
  bool ReserveTrackLBA(uint32_t lba) { return reserveTrack(RESERVE_BY_LBA, lba); }
  bool modeSense(uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length);
  // Refuses page 3Fh; reads into 512 bytes, copies min(512, length) and gives the mode data
  // length (header bytes 0-1).
  bool ModeSense(uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length, uint16_t* modeDataLength);
  // Sends the mode data length of the buffer's header + 2 bytes, the header cleared first.
  bool ModeSelect(uint8_t* buffer);
  bool FlushCache() { return FlushCache2(false); }
  bool FlushCache2(bool immediate);
  bool SendOPCInformation();
  bool setStreaming(uint8_t flags, uint32_t readSize, uint32_t writeSize);
  bool SetWriteSpeed(uint32_t speed) { return setStreaming(0, 0xFFFFFFFFu, speed); }
  bool SeekHead(uint32_t lba);
  bool ReadTrackInformation(uint32_t track, STrackRZoneInfo* out);
  bool getEventNotification(SMediaEvent* out);
  bool mechanismStatus(uint8_t* buffer, uint16_t length);

  // Start the operation with the immediate bit and wait for its end; the result of the starting
  // command, or false (last result kWaitTimeout) when the wait stalled.
  bool PhysicalFormat(FORMAT_TYPE type, uint32_t size, ProgressFunction progress, BGFORMAT_MODE mode);
  bool BlankMedium(BLANK_TYPE type, ProgressFunction progress, bool ignored);
  bool CloseTrackSession(uint16_t number, CLOSE_TRSB_FUNCTION function, ProgressFunction progress);
  // Waits for an operation started before (the lead-out after a session-at-once write, REPAIR
  // TRACK); false (last result kWaitTimeout) when it stalled.
  bool LeadOutWriteSense(ProgressFunction progress);

 private:
  bool run(SCSICommandExecutor::Direction direction, const uint8_t* cdb, void* buffer, uint32_t length);
  bool waitFor(ProgressFunction progress, unsigned code);

  quarn::scsi::IScsiTransport* taskDevice_;
  bool noExclusive_;
  std::unique_ptr<SCSICommandExecutor> executor_;
  SCSICommandExecutor::ReturnStatus status_{};
  int32_t lastResult_ = 0;
};

// The fields of READ TRACK INFORMATION's 48-byte answer.
void mapToTrackInformationBlock(const uint8_t* block, STrackRZoneInfo* out);
