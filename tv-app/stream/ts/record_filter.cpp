#include "tv-app/stream/ts/record_filter.h"

#include "tv-app/stream/ts/av_device_handle.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr StreamResult kOk = MakeStreamSuccess(kModuleDemux, 0);
StreamResult Err(int code) { return MakeStreamError(kModuleDemux, code); }
struct Hold {
  explicit Hold(QvxThreadLib::QvxRecursiveMutex& m) : m_(m) { m_.Lock(); }
  ~Hold() { m_.Unlock(); }
  QvxThreadLib::QvxRecursiveMutex& m_;
};
bool onesegPmtPid(uint16_t pid) { return pid >= 0x1FC8 && pid <= 0x1FCF; }
}  // namespace

RecordOnesegTSFilter::RecordOnesegTSFilter() { mutex_.Initialize(); }

RecordOnesegTSFilter::~RecordOnesegTSFilter() { std::free(buffer_); }

StreamResult RecordOnesegTSFilter::SetRecordPMTPID(uint16_t pid) {
  Hold hold(mutex_);
  if (onesegPmtPid(pid)) {
    pmt_pid_ = pid;
  } else {
    pmt_pid_ = 0xFFFF;
    fill_ = 0;
    handed_out_ = false;
  }
  return 0;
}

bool RecordOnesegTSFilter::IsRecordState() {
  Hold hold(mutex_);
  return pmt_pid_ != 0xFFFF;
}

StreamResult RecordOnesegTSFilter::InputTSPacket(const uint8_t* packet, uint32_t length) {
  Hold hold(mutex_);
  if (handed_out_) RefreshOutputMemory();
  if (pmt_pid_ == 0xFFFF) return kOk;
  if (length != kTsPacketSize) return Err(kCodeInvalidArgument);
  uint16_t pid = 0;
  if (TS_Packet_getPid(packet, length, &pid) != 0) return Err(kCodeInvalidData);
  if (pid == 0x0000 || pid == kTsNullPid || (onesegPmtPid(pid) && pid != pmt_pid_)) return kOk;
  return StoreTSPacket(packet, length);
}

StreamResult RecordOnesegTSFilter::StoreTSPacket(const uint8_t* packet, uint32_t length) {
  if (!packet) return Err(kCodeInvalidArgument);
  if (!buffer_ || fill_ + length > capacity_) {
    const uint32_t size = buffer_ ? capacity_ + kGrowth : kInitialSize;
    auto* fresh = static_cast<uint8_t*>(std::malloc(size));
    if (!fresh) return Err(kCodeOutOfMemory);
    if (buffer_) std::memcpy(fresh, buffer_, fill_);
    std::free(buffer_);
    buffer_ = fresh;
    capacity_ = size;
  }
  std::memcpy(buffer_ + fill_, packet, length);
  fill_ += length;
  return kOk;
}

StreamResult RecordOnesegTSFilter::GetRecordTSData(const uint8_t** bytes, uint32_t* length) {
  Hold hold(mutex_);
  if (!bytes || !length) return Err(kCodeInvalidArgument);
  *bytes = buffer_;
  *length = fill_;
  handed_out_ = true;
  return kOk;
}

void RecordOnesegTSFilter::RefreshOutputMemory() {
  fill_ = 0;
  handed_out_ = false;
}

void RecordOnesegTSFilter::Dispose() {
  Hold hold(mutex_);
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = fill_ = 0;
  handed_out_ = false;
  pmt_pid_ = 0xFFFF;
}

DemuxDeviceHandle* DemuxDeviceHandle::CreateInstance() { return new (std::nothrow) DemuxDeviceHandleTavrel(); }

AVDeviceHandleTavrel* AVDeviceHandleTavrel::CreateInstance() { return new (std::nothrow) AVDeviceHandleTavrel(); }
