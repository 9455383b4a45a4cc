// The stream-analysis library's CRC-32 and byte-buffer utilities.
#pragma once

#include <cstddef>
#include <cstdint>

namespace _BDAV_SEEK_LIB {

// The MPEG-2 systems CRC-32 of sections: the project's one CRC-32 (platform/broadcast/crc.h).
class CCRC32 {
 public:
  // The table lives with the shared CRC; kept for the callers that build it first.
  static void Create32BitCRCTable() {}
  // Runs from 0xFFFFFFFF without final inversion: 0 for an intact section with its CRC_32;
  // 0xFFFFFFFF for a null pointer.
  static uint32_t Check32BitCRC(const uint8_t* data, size_t length);
};

// A growable byte buffer owned by its holder (DestroyBufManager frees it).
struct _UME_BUF_MANAGER {
  uint8_t* data = nullptr;
  uint32_t used = 0;
  uint32_t capacity = 0;
};

class CUMEUtility {
 public:
  enum { kAllocate = 0, kReplace = 1, kAppend = 2, kZeroFill = 3 };
  // On an empty record allocates exactly `length` zero-filled bytes; kReplace replaces the
  // contents (growing to length), kAppend appends (growing to used + length), kZeroFill
  // zero-fills the allocated bytes, kAllocate only allocates. -20000 when memory runs out.
  static int32_t CheckAndCopyData(_UME_BUF_MANAGER* buffer, uint32_t length, const uint8_t* data, int mode);
  static void DestroyBufManager(_UME_BUF_MANAGER* buffer);
  // Reallocates *pointer to size bytes (zero-filled when *pointer is null); -20000 on failure,
  // *pointer unchanged.
  static int32_t MallocMem(void** pointer, size_t size);
};

}  // namespace _BDAV_SEEK_LIB
