/*
 * Sends one command block at a time to a drive and brings back its status, sense bytes and
 * transfer count. TestUnitReady and RequestSense pass fixed command blocks through operator(),
 * which builds the request and picks the timeout from the first byte. Wait is a loop over both: a
 * poll tells whether the drive is still busy, and the sense bytes of that same poll supply the
 * progress where they can.
 */
#include "disc-writer/drive/mmc/scsi_command_executor.h"

#include <chrono>
#include <cstring>

#include "disc-writer/base/clock/clock.h"

uint32_t SCSICommandTimeout(uint8_t opcode) {
  switch (opcode) {
    case 0x2A:
    case 0xAA: return 60000;
    case 0x54: return 120000;
    default: return 20000;
  }
}

SCSICommandExecutor::SCSICommandExecutor(quarn::scsi::IScsiTransport* taskDevice) : task_(taskDevice) {
  if (!task_) throw "Creation Failed";
}

SCSICommandExecutor& SCSICommandExecutor::GetInfo() {
  info_.clear();
  return *this;
}

bool SCSICommandExecutor::operator()(Direction direction, const uint8_t* cdb, void* buffer, uint32_t length,
                                     ReturnStatus* status) {
  std::memset(status, 0, sizeof *status);
  if (length == 0) {
    direction = kNoData;
    buffer = nullptr;
  }
  quarn::scsi::ScsiRequest request;
  request.cdb = cdb;
  request.cdb_length = quarn::scsi::cdb_length_of(cdb[0]);
  request.direction = direction == kRead    ? quarn::scsi::DataDirection::kFromDevice
                      : direction == kWrite ? quarn::scsi::DataDirection::kToDevice
                                            : quarn::scsi::DataDirection::kNone;
  request.buffer = buffer;
  request.length = length;
  request.timeout_ms = SCSICommandTimeout(cdb[0]);
  quarn::scsi::ScsiResult result;
  task_->execute(request, &result);
  std::memcpy(status->senseData, result.sense, sizeof status->senseData);
  status->taskStatus = result.status;
  status->realizedTransferCount = result.realized;
  return result.completed;
}

bool SCSICommandExecutor::TestUnitReady(ReturnStatus* status) {
  const uint8_t cdb[6] = {};
  return (*this)(kNoData, cdb, nullptr, 0, status);
}

bool SCSICommandExecutor::RequestSense(uint8_t* sense) {
  const uint8_t cdb[6] = {0x03, 0, 0, 0, 18, 0};
  // Zeroed because the copy below happens even when the command did not complete.
  uint8_t data[18] = {};
  ReturnStatus status;
  const bool completed = (*this)(kRead, cdb, data, sizeof data, &status);
  if (sense) std::memcpy(sense, data, sizeof data);
  return completed;
}

namespace {

// The conditions under which a long operation is still running.
bool still_running(const uint8_t* sense) {
  const uint8_t key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
  if (key == 0x2 && asc == 0x04) return ascq == 0x01 || ascq == 0x04 || ascq == 0x07 || ascq == 0x08;
  if (key == 0x6) return asc == 0x28 && ascq == 0x00;
  if (key == 0xB) return asc == 0x4E && ascq == 0x00;
  return false;
}

}  // namespace

bool SCSICommandExecutor::Wait(IWaitCallback* callback, unsigned start, unsigned end) {
  using namespace std::chrono;
  bool have_progress = false;
  unsigned last_progress = 0;
  steady_clock::time_point since = tolva::steady_now();
  for (;;) {
    ReturnStatus status;
    TestUnitReady(&status);
    // Status and sense decide here, not the return value of the poll. An answer outside the list
    // ends the wait with true, even if it is an error.
    if (status.taskStatus != 2 || !still_running(status.senseData)) return true;
    uint8_t sense[18];
    std::memcpy(sense, status.senseData, sizeof sense);
    // Bit 7 of byte 15 marks the progress bytes as valid; without it the sense is asked for again.
    if (!(sense[15] & 0x80)) RequestSense(sense);
    // With start 0 and end 100, a byte of 128 gives 50 and 255 gives 99, so end itself is not
    // reported.
    const unsigned progress = sense[16] * (end - start) / 256 + start;
    if (callback && !callback->Progress(progress)) return true;
    const steady_clock::time_point now = tolva::steady_now();
    // The stall is timed from the last change, so a slow operation may run far longer than the
    // limit.
    if (!have_progress || progress != last_progress) {
      have_progress = true;
      last_progress = progress;
      since = now;
    } else if (now - since >= minutes(kStalledWaitMinutes)) {
      return false;
    }
    tolva::sleep_for(milliseconds(200));
  }
}
