/*
 * Wraps the shared CRC for sections and manages growable byte buffers, where CheckAndCopyData
 * obtains memory through grow, and grow through MallocMem. Capacity only rises until
 * DestroyBufManager frees the block, and a failed call leaves the earlier contents in place.
 */
#include "disc-writer/bdav/seek/seek_utility.h"

#include <cstdlib>
#include <cstring>

#include "platform/broadcast/crc.h"

namespace _BDAV_SEEK_LIB {

uint32_t CCRC32::Check32BitCRC(const uint8_t* data, size_t length) {
  if (!data) return 0xFFFFFFFFu;
  return quarn::broadcast::crc32_mpeg2(data, length);
}

int32_t CUMEUtility::MallocMem(void** pointer, size_t size) {
  if (!pointer) return -20000;
  // A size of 0 is raised to 1, since realloc to 0 may free the block and return null, which would
  // look like a failure.
  void* p = *pointer ? std::realloc(*pointer, size ? size : 1) : std::calloc(size ? size : 1, 1);
  if (!p) return -20000;
  *pointer = p;
  return 0;
}

namespace {

int32_t grow(_UME_BUF_MANAGER* b, uint32_t size) {
  if (size <= b->capacity) return 0;
  void* p = b->data;
  if (CUMEUtility::MallocMem(&p, size) != 0) return -20000;
  b->data = static_cast<uint8_t*>(p);
  // realloc leaves added bytes undefined, so the part past the old capacity is cleared.
  std::memset(b->data + b->capacity, 0, size - b->capacity);
  b->capacity = size;
  return 0;
}

}  // namespace

int32_t CUMEUtility::CheckAndCopyData(_UME_BUF_MANAGER* b, uint32_t length, const uint8_t* data, int mode) {
  if (!b->data) {
    if (grow(b, length) != 0) return -20000;
    b->used = 0;
  }
  switch (mode) {
    case kReplace:
      if (grow(b, length) != 0) return -20000;
      if (data && length) std::memcpy(b->data, data, length);
      b->used = length;
      break;
    case kAppend: {
      // Summed in 64 bits: 0xFFFFFFFF used plus 1 would wrap to 0 and pass the capacity check.
      const uint64_t need = static_cast<uint64_t>(b->used) + length;
      if (need > 0xFFFFFFFFu || grow(b, static_cast<uint32_t>(need)) != 0) return -20000;
      if (data && length) std::memcpy(b->data + b->used, data, length);
      b->used = static_cast<uint32_t>(need);
      break;
    }
    case kZeroFill:
      if (b->capacity) std::memset(b->data, 0, b->capacity);
      break;
    default:
      break;
  }
  return 0;
}

void CUMEUtility::DestroyBufManager(_UME_BUF_MANAGER* b) {
  std::free(b->data);
  *b = _UME_BUF_MANAGER{};
}

}  // namespace _BDAV_SEEK_LIB
