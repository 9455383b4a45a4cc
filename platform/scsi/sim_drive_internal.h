// What sim_drive.cpp and sim_drive_commands.cpp share: one command in the making, and
// big-endian field access.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/scsi/sim_drive.h"

namespace quarn::scsi {

namespace opcode {
// Gives the simulated drive's command code its operation codes, helpers that read and store
// big-endian fields at a raw pointer, and the record that carries one command while its answer is
// built. The helpers check no bounds, so the caller must know that the bytes exist.
inline constexpr uint8_t kTestUnitReady = 0x00, kRequestSense = 0x03, kFormatUnit = 0x04, kInquiry = 0x12,
                         kStartStopUnit = 0x1B, kPreventAllow = 0x1E, kReadFormatCapacities = 0x23,
                         kRead10 = 0x28, kWrite10 = 0x2A, kSeek10 = 0x2B, kSynchronizeCache = 0x35,
                         kGetConfiguration = 0x46, kGetEventStatus = 0x4A, kReadDiscInformation = 0x51,
                         kReadTrackInformation = 0x52, kReserveTrack = 0x53, kSendOpc = 0x54,
                         kModeSelect10 = 0x55, kRepairTrack = 0x58, kModeSense10 = 0x5A,
                         kCloseTrackSession = 0x5B, kBlank = 0xA1, kWrite12 = 0xAA, kGetPerformance = 0xAC,
                         kReadDiscStructure = 0xAD, kSetStreaming = 0xB6, kMechanismStatus = 0xBD,
                         kSendDiscStructure = 0xBF;
}  // namespace opcode

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  // Each byte is widened before its shift, because a byte of 0x80 or more moved up 24 bits would
  // not fit a signed int.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Bits above the field are dropped: 0x01020304 is stored as 02 03 04.
inline void put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  put16(p + 1, v);
}
inline void put32(uint8_t* p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

struct SimDrive::Command {
  // Keeps a reference and a pointer, so the request and its CDB must outlive the command; the CDB
  // needs at least one byte.
  explicit Command(const ScsiRequest& r) : request(r), cdb(r.cdb), op(r.cdb[0]) {}
  const ScsiRequest& request;
  const uint8_t* cdb;
  uint8_t op;
  std::vector<uint8_t> in;  // the data-in answer, cut to the host's length afterwards
  bool direct = false;      // the data moved straight into the host's buffer (READ)
  uint64_t realized = 0;
  bool sksv = false;        // sense bytes 15-17 hold a progress indication
  uint16_t progress = 0;
  const uint8_t* out() const {
    return request.direction == DataDirection::kToDevice ? static_cast<const uint8_t*>(request.buffer) : nullptr;
  }
  // Zero for a data-in command or a null buffer, so a handler that checks the length first never
  // reads through a null out().
  uint32_t out_length() const { return out() ? request.length : 0; }
};

}  // namespace quarn::scsi
