// The seam between the drive layer and an optical drive: one SCSI command at a time, exclusive
// use of the drive, and unmounting of its volumes. Back-ends: SgIoTransport (a real drive through
// the kernel's SG_IO) and SimDrive (a simulated MMC drive). A transport is used by one thread at a
// time; the drive layer serialises its commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::scsi {

// Direction of a command's data, numbered as the drive layer numbers it.
enum class DataDirection : uint8_t { kFromDevice = 0, kToDevice = 1, kNone = 2 };

inline constexpr uint32_t kStatusGood = 0x00;
inline constexpr uint32_t kStatusCheckCondition = 0x02;
inline constexpr size_t kSenseLength = 18;

struct ScsiRequest {
  const uint8_t* cdb = nullptr;
  uint8_t cdb_length = 0;  // 6, 10, 12 or 16
  DataDirection direction = DataDirection::kNone;
  void* buffer = nullptr;  // null when length is 0
  uint32_t length = 0;
  uint32_t timeout_ms = 20000;
};

struct ScsiResult {
  // The command reached the drive and ended, whatever its status; false when the transport, the
  // kernel or the bus failed it (the drive is gone, the kernel refused it, it timed out).
  bool completed = false;
  uint32_t status = 0;  // the SCSI status byte: 0 GOOD, 2 CHECK CONDITION
  uint8_t sense[kSenseLength] = {};  // fixed-format sense data
  uint64_t realized = 0;  // bytes moved
};

// The answers of obtain_exclusive() and release_exclusive() besides 0, as the drive layer tells
// them apart.
inline constexpr uint32_t kExclusiveBusy = 0xE00002D5u;    // a mount of the drive remains
inline constexpr uint32_t kExclusiveHeld = 0xE00002C5u;    // another client holds the drive
inline constexpr uint32_t kExclusiveDenied = 0xE00002E2u;  // this user may not open the drive
inline constexpr uint32_t kExclusiveFailed = 0xE00002BCu;  // any other failure

struct UnmountOutcome {
  int status = 0;           // 0: nothing of the drive is mounted any more; else the dissenter's errno
  std::string mount_point;  // the dissenting mount point
};

class IScsiTransport {
 public:
  virtual ~IScsiTransport() = default;
  // Runs one command; fills *result (cleared first) and returns result->completed.
  virtual bool execute(const ScsiRequest& request, ScsiResult* result) = 0;
  // Takes exclusive use of the drive (0, or one of the kExclusive codes) and gives it up again.
  virtual uint32_t obtain_exclusive() = 0;
  virtual uint32_t release_exclusive() = 0;
  // Whether obtain_exclusive() would succeed now.
  virtual bool exclusive_available() = 0;
  // Unmounts every mounted volume of the drive's medium, partitions included; stops at the first
  // mount that refuses.
  virtual UnmountOutcome unmount() = 0;
  // The drive's device node (or, for a simulated drive, its image), for messages.
  virtual std::string node() const = 0;
};

// Helpers for fixed-format sense data.
inline uint8_t sense_key(const uint8_t* sense) { return sense[2] & 0x0F; }
inline uint8_t sense_asc(const uint8_t* sense) { return sense[12]; }
inline uint8_t sense_ascq(const uint8_t* sense) { return sense[13]; }
// Fills 18 bytes of fixed-format sense data (response code 70h, additional length 10).
void make_sense(uint8_t* sense, uint8_t key, uint8_t asc, uint8_t ascq);
// The CDB length of an opcode by its group: 6 (00h-1Fh), 10 (20h-5Fh), 16 (80h-9Fh), 12 (A0h-BFh);
// 10 for the vendor groups.
uint8_t cdb_length_of(uint8_t opcode);

}  // namespace quarn::scsi
