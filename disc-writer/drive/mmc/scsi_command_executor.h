// One SCSI command at a time on a drive's task device, synchronously, with the sense data of a
// failed command; and the wait for a long operation started with the immediate bit. An executor
// lives as long as the MMC object that owns it (usually one call).
#pragma once

#include <cstdint>
#include <string>

#include "platform/scsi/scsi_transport.h"

// Milliseconds a command may take, by its operation code: 60 s for WRITE(10) and WRITE(12),
// 120 s for SEND OPC INFORMATION, 20 s for every other command.
uint32_t SCSICommandTimeout(uint8_t opcode);

class SCSICommandExecutor {
 public:
  enum Direction { kRead = 0, kWrite = 1, kNoData = 2 };

  struct ReturnStatus {
    uint8_t senseData[18];
    uint32_t taskStatus;              // 0 GOOD, 2 CHECK CONDITION
    uint64_t realizedTransferCount;
  };

  class IWaitCallback {
   public:
    virtual ~IWaitCallback() = default;
    // The progress of the operation; false stops the wait.
    virtual bool Progress(unsigned progress) = 0;
  };

  // Polls of an operation whose progress stays the same for this long end the wait: a drive
  // that keeps answering "in progress" (or unit attention) would otherwise hold its callers, and
  // the locks they hold, for ever.
  static constexpr int kStalledWaitMinutes = 15;

  // Throws the text "Creation Failed" when there is no task device.
  explicit SCSICommandExecutor(quarn::scsi::IScsiTransport* taskDevice);
  SCSICommandExecutor(const SCSICommandExecutor&) = delete;
  SCSICommandExecutor& operator=(const SCSICommandExecutor&) = delete;

  // Clears the information text (nothing fills it) and returns the executor.
  SCSICommandExecutor& GetInfo();
  const std::string& info() const { return info_; }

  // Runs one command (the CDB's length follows from its operation code; a length of 0 means no
  // data, whatever the direction); true when the command reached the drive and completed,
  // whatever its status. *status is cleared first.
  bool operator()(Direction direction, const uint8_t* cdb, void* buffer, uint32_t length, ReturnStatus* status);
  bool TestUnitReady(ReturnStatus* status);
  // REQUEST SENSE of 18 bytes; the sense data into *sense when given.
  bool RequestSense(uint8_t* sense = nullptr);
  // Polls TEST UNIT READY every 200 ms while the drive reports becoming ready, a format, an
  // operation or a long write in progress, a medium change or an aborted command, reporting
  // progress = sense byte 16 x (end - start) / 256 + start to the callback. True when the drive
  // stopped reporting so or the callback asked to stop; false when the progress did not move for
  // kStalledWaitMinutes.
  bool Wait(IWaitCallback* callback, unsigned start, unsigned end);

 private:
  quarn::scsi::IScsiTransport* task_;
  std::string info_;
};
