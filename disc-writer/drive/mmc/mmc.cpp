#include "disc-writer/drive/mmc/mmc.h"

#include <algorithm>
#include <cstring>

namespace {

using Direction = SCSICommandExecutor::Direction;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }

void copy_text(char* out, const uint8_t* in, size_t n) {
  std::memcpy(out, in, n);
  out[n] = 0;
}

}  // namespace

MMC::MMC(const SCSITaskDeviceObject& device, bool exclusive)
    : taskDevice_(device.taskDevice()), noExclusive_(!exclusive) {
  if (exclusive && SCSIExclusiveAccessLock(device, true) != 0) throw "ObtainExclusiveAccess FAILED!";
  try {
    executor_ = std::make_unique<SCSICommandExecutor>(taskDevice_);
  } catch (...) {
    if (exclusive) taskDevice_->release_exclusive();
    throw;
  }
}

MMC::~MMC() {
  executor_.reset();
  // A release that fails leaves nothing to do here: the drive stays with this process until it
  // closes the device.
  if (!noExclusive_ && taskDevice_) taskDevice_->release_exclusive();
}

bool MMC::GetLastErrorInfo(SLastErrorInfo* info) const {
  if (!info) return false;
  info->uResult = static_cast<uint32_t>(lastResult_);
  info->uTaskStatus = status_.taskStatus;
  info->uSenseKey = status_.senseData[2];
  info->uAdditionalSenseCode = static_cast<uint32_t>(status_.senseData[12]) << 8 | status_.senseData[13];
  return true;
}

bool MMC::setCommStatus(bool completed) {
  lastResult_ = completed ? 0 : -1;
  return completed && status_.taskStatus == 0 && status_.senseData[2] == 0 && status_.senseData[12] == 0 &&
         status_.senseData[13] == 0;
}

bool MMC::run(Direction direction, const uint8_t* cdb, void* buffer, uint32_t length) {
  return setCommStatus((*executor_)(direction, cdb, buffer, length, &status_));
}

bool MMC::TestUnitReady() { return setCommStatus(executor_->TestUnitReady(&status_)); }

bool MMC::inquiry(SInquiry* out) {
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  uint8_t cdb[6] = {0x12};
  put16(cdb + 3, 96);
  uint8_t data[96] = {};
  if (!run(SCSICommandExecutor::kRead, cdb, data, sizeof data)) return false;
  std::memcpy(out->abHeader, data, 8);
  copy_text(out->szVendor, data + 8, 8);
  copy_text(out->szProduct, data + 16, 16);
  copy_text(out->szRevision, data + 32, 4);
  return true;
}

bool MMC::ReadDiscStructure(uint8_t mediaType, uint8_t layer, uint8_t format, uint32_t address, uint8_t* buffer,
                            uint16_t length) {
  uint8_t cdb[12] = {0xAD, mediaType};
  put32(cdb + 2, address);
  cdb[6] = layer;
  cdb[7] = format;
  put16(cdb + 8, length);
  return run(SCSICommandExecutor::kRead, cdb, buffer, length);
}

bool MMC::SendDiscStructure(uint8_t mediaType, uint8_t format, const uint8_t* buffer, uint16_t length) {
  uint8_t cdb[12] = {0xBF, mediaType};
  cdb[7] = format;
  put16(cdb + 8, length);
  return run(SCSICommandExecutor::kWrite, cdb, const_cast<uint8_t*>(buffer), length);
}

bool MMC::ReadDiscInformation(uint8_t dataType, uint8_t* buffer, uint16_t length) {
  uint8_t cdb[10] = {0x51, dataType};
  put16(cdb + 7, length);
  return run(SCSICommandExecutor::kRead, cdb, buffer, length);
}

bool MMC::ReadBDRPOWInformation(SBDRPOWInfo* out) {
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  uint8_t data[128] = {};
  if (!ReadDiscInformation(2, data, sizeof data)) return false;
  out->uRemainingReplacements = be32(data + 4);
  out->uRemainingMapEntries = be32(data + 8);
  out->uRemainingUpdates = be32(data + 12);
  return true;
}

bool MMC::GetConfiguration(uint16_t feature, uint8_t* buffer, uint16_t length) {
  uint8_t cdb[10] = {0x46, 0x02};
  put16(cdb + 2, feature);
  put16(cdb + 7, length);
  if (!run(SCSICommandExecutor::kRead, cdb, buffer, length)) return false;
  // The answer must hold the feature asked for.
  return buffer && length >= 10 && be32(buffer) >= 8 && be16(buffer + 8) == feature;
}

bool MMC::GetPerformance(uint8_t dataType, uint32_t lba, uint16_t maxDescriptors, uint8_t type, uint8_t* buffer,
                         uint32_t length) {
  uint8_t cdb[12] = {0xAC, static_cast<uint8_t>(dataType & 0x1F)};
  put32(cdb + 2, lba);
  put16(cdb + 8, maxDescriptors);
  cdb[10] = type;
  return run(SCSICommandExecutor::kRead, cdb, buffer, length);
}

bool MMC::ReadFormatCapacities(SFormatCapacities* out) {
  uint8_t cdb[10] = {0x23};
  put16(cdb + 7, sizeof out->abData);
  uint8_t data[sizeof out->abData] = {};
  if (!run(SCSICommandExecutor::kRead, cdb, data, sizeof data)) return false;
  if (out) std::memcpy(out->abData, data, sizeof data);
  return true;
}

bool MMC::StartStopUnit(bool immediate, uint8_t layer, uint8_t loadEject) {
  const uint8_t cdb[6] = {0x1B, static_cast<uint8_t>(immediate), 0, static_cast<uint8_t>(layer & 3),
                          static_cast<uint8_t>(loadEject & 3)};
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::DoorControl(bool open) { return StartStopUnit(false, 0, static_cast<uint8_t>(3 - (open ? 1 : 0))); }

bool MMC::LockDevice(bool prevent) {
  const uint8_t cdb[6] = {0x1E, 0, 0, 0, static_cast<uint8_t>(prevent)};
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::formatUnit(FORMAT_TYPE type, uint32_t size, bool immediate, const uint8_t* parameter) {
  SFormatCapacities capacities;
  if (!ReadFormatCapacities(&capacities)) return false;
  const unsigned descriptors = capacities.abData[3] / 8;
  if (descriptors == 0) return false;
  uint8_t list[12] = {0, static_cast<uint8_t>(0x80 | (immediate ? 2 : 0)), 0, 8};
  // The formattable descriptors follow the current/maximum capacity descriptor.
  for (unsigned i = 1; i < descriptors && 4 + 8 * (i + 1) <= sizeof capacities.abData; ++i) {
    const uint8_t* d = capacities.abData + 4 + 8 * i;
    if ((d[4] >> 2) != type) continue;
    std::memcpy(list + 4, d, 8);
    if (type == 0x30 || type == 0x32) {
      list[8] &= 0xFC;
      if (be32(list + 4) < size) continue;
    } else if (type == 0x31) {
      list[8] &= 0xFC;
    }
    if (size != 0xFFFFFFFFu && be32(list + 4) > size) put32(list + 4, size);
    if (parameter) std::memcpy(list + 9, parameter, 3);
    const uint8_t cdb[6] = {0x04, 0x11};
    if (run(SCSICommandExecutor::kWrite, cdb, list, sizeof list)) return true;
  }
  return false;
}

bool MMC::blank(BLANK_TYPE type, bool immediate, uint32_t address) {
  uint8_t cdb[12] = {0xA1, static_cast<uint8_t>(type + (immediate ? 0x10 : 0))};
  put32(cdb + 2, address);
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::write(uint32_t lba, const uint8_t* buffer, uint32_t blocks, bool twelve, uint8_t flags1, uint8_t flags10) {
  uint8_t cdb[12] = {static_cast<uint8_t>(twelve ? 0xAA : 0x2A), static_cast<uint8_t>(flags1 & 0x0C)};
  put32(cdb + 2, lba);
  if (twelve) {
    put32(cdb + 6, blocks);
    cdb[10] = flags10 & 0xC0;
  } else {
    put16(cdb + 7, blocks);
  }
  return run(SCSICommandExecutor::kWrite, cdb, const_cast<uint8_t*>(buffer), blocks * 2048);
}

bool MMC::read(uint32_t lba, uint8_t* buffer, uint32_t blocks) {
  uint8_t cdb[10] = {0x28};
  put32(cdb + 2, lba);
  put16(cdb + 7, blocks);
  return run(SCSICommandExecutor::kRead, cdb, buffer, blocks * 2048);
}

bool MMC::closeTrackSession(uint16_t number, CLOSE_TRSB_FUNCTION function, bool immediate) {
  uint8_t cdb[10] = {0x5B, static_cast<uint8_t>(immediate), static_cast<uint8_t>(function & 7)};
  put16(cdb + 4, number);
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::RepairTrack(uint16_t track, bool immediate) {
  uint8_t cdb[10] = {0x58, static_cast<uint8_t>(immediate)};
  put16(cdb + 4, track);
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::reserveTrack(int type, uint32_t value) {
  if (type != RESERVE_BY_SIZE && type != RESERVE_BY_LBA) return false;
  uint8_t cdb[10] = {0x53, static_cast<uint8_t>(type & 1)};
  put32(type == RESERVE_BY_SIZE ? cdb + 5 : cdb + 2, value);
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::modeSense(uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length) {
  uint8_t cdb[10] = {0x5A, 0, static_cast<uint8_t>(control + (page & 0x3F))};
  put16(cdb + 7, length);
  return run(SCSICommandExecutor::kRead, cdb, buffer, length);
}

bool MMC::ModeSense(uint8_t page, uint8_t control, uint8_t* buffer, uint16_t length, uint16_t* modeDataLength) {
  if (page == 0x3F) return false;
  uint8_t data[512] = {};
  const bool ok = modeSense(page, control, data, sizeof data);
  if (buffer) std::memcpy(buffer, data, std::min<size_t>(sizeof data, length));
  if (modeDataLength) *modeDataLength = be16(data);
  return ok;
}

bool MMC::ModeSelect(uint8_t* buffer) {
  const uint32_t length = be16(buffer) + 2u;
  std::memset(buffer, 0, 8);  // the mode parameter header is reserved in MODE SELECT
  uint8_t cdb[10] = {0x55, 0x10};
  put16(cdb + 7, length);
  return run(SCSICommandExecutor::kWrite, cdb, buffer, length);
}

bool MMC::FlushCache2(bool immediate) {
  const uint8_t cdb[10] = {0x35, static_cast<uint8_t>(immediate ? 2 : 0)};
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::SendOPCInformation() {
  const uint8_t cdb[10] = {0x54, 0x01};
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

bool MMC::setStreaming(uint8_t flags, uint32_t readSize, uint32_t writeSize) {
  uint8_t cdb[12] = {0xB6};
  cdb[8] = 0;  // performance descriptor
  put16(cdb + 9, 28);
  uint8_t data[28] = {flags};
  put32(data + 12, readSize);
  put32(data + 16, 1000);
  put32(data + 20, writeSize);
  put32(data + 24, 1000);
  return run(SCSICommandExecutor::kWrite, cdb, data, sizeof data);
}

bool MMC::SeekHead(uint32_t lba) {
  uint8_t cdb[10] = {0x2B};
  put32(cdb + 2, lba);
  return run(SCSICommandExecutor::kNoData, cdb, nullptr, 0);
}

void mapToTrackInformationBlock(const uint8_t* b, STrackRZoneInfo* out) {
  std::memset(out, 0, sizeof *out);
  out->wTrackNumber = static_cast<uint16_t>(b[32] << 8 | b[2]);
  out->wSessionNumber = static_cast<uint16_t>(b[33] << 8 | b[3]);
  out->byDamage = (b[5] >> 5) & 1;
  out->byFixedPacket = (b[6] >> 4) & 1;
  out->byLastRecordedAddressValid = (b[7] >> 1) & 1;
  out->byNextWritableAddressValid = b[7] & 1;
  out->uTrackStartAddress = be32(b + 8);
  out->uNextWritableAddress = be32(b + 12);
  out->uFreeBlocks = be32(b + 16);
  out->uFixedPacketSize = be32(b + 20);
  out->uTrackSize = be32(b + 24);
  out->uLastRecordedAddress = be32(b + 28);
  out->uTrackState = b[6] >> 5;
  if (out->byLastRecordedAddressValid && out->byNextWritableAddressValid &&
      out->uNextWritableAddress <= out->uLastRecordedAddress)
    out->uLastRecordedAddress = out->uNextWritableAddress - 1;
}

bool MMC::ReadTrackInformation(uint32_t track, STrackRZoneInfo* out) {
  if (!out) return false;
  std::memset(out, 0, sizeof *out);
  uint8_t cdb[10] = {0x52, 0x01};
  put32(cdb + 2, track);
  put16(cdb + 7, 48);
  uint8_t data[48] = {};
  if (!run(SCSICommandExecutor::kRead, cdb, data, sizeof data)) return false;
  if (be16(data) == 0 || static_cast<uint32_t>(data[32] << 8 | data[2]) != track) return false;
  mapToTrackInformationBlock(data, out);
  return true;
}

bool MMC::getEventNotification(SMediaEvent* out) {
  uint8_t cdb[10] = {0x4A, 0x01};
  cdb[4] = 0x10;  // media class
  put16(cdb + 7, 16);
  uint8_t data[16] = {};
  const bool completed = (*executor_)(SCSICommandExecutor::kRead, cdb, data, sizeof data, &status_);
  lastResult_ = completed ? 0 : -1;
  if (completed && out) {
    out->uEventCode = data[4] & 0x0F;
    out->byMediumPresent = (data[5] >> 1) & 1;
    out->byDoorOpen = data[5] & 1;
  }
  return completed;
}

bool MMC::mechanismStatus(uint8_t* buffer, uint16_t length) {
  uint8_t cdb[12] = {0xBD};
  put16(cdb + 8, length);
  return run(SCSICommandExecutor::kRead, cdb, buffer, length);
}

bool MMC::waitFor(ProgressFunction progress, unsigned code) {
  PrograssCallback callback(progress, code);
  if (executor_->Wait(&callback, 0, 100)) return true;
  lastResult_ = static_cast<int32_t>(kWaitTimeout);
  return false;
}

bool MMC::PhysicalFormat(FORMAT_TYPE type, uint32_t size, ProgressFunction progress, BGFORMAT_MODE) {
  if (!formatUnit(type, size, true, nullptr)) return false;
  return waitFor(progress, type == FORMAT_TYPE_DVDPRW ? kProgressFormatDvdPlusRw : kProgressFormat);
}

bool MMC::BlankMedium(BLANK_TYPE type, ProgressFunction progress, bool) {
  if (!blank(type, true, 0)) return false;
  return waitFor(progress, kProgressBlank);
}

bool MMC::CloseTrackSession(uint16_t number, CLOSE_TRSB_FUNCTION function, ProgressFunction progress) {
  if (!closeTrackSession(number, function, true)) return false;
  return waitFor(progress, kProgressClose);
}

bool MMC::LeadOutWriteSense(ProgressFunction progress) { return waitFor(progress, kProgressLeadOut); }
