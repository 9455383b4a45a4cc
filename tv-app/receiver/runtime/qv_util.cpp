#include "tv-app/receiver/runtime/qv_util.h"

#include "platform/broadcast/crc.h"

extern "C" {

uint32_t QV_ComputeCrc32(uint32_t value, const uint8_t* data, int32_t length) {
  if (!data) return 0xFFFFFFFFu;
  if (length <= 0) return value;
  return quarn::broadcast::crc32_mpeg2(data, static_cast<size_t>(length), value);
}

uint16_t QV_ComputeCrc16(uint16_t value, const uint8_t* data, int32_t length) {
  if (!data) return 0;
  if (length <= 0) return value;
  return quarn::broadcast::crc16_xmodem(data, static_cast<size_t>(length), value);
}

void* getAlignedAddress(void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<void*>((a + 3u) & ~static_cast<uintptr_t>(3u));
}

bool isAligedAddress(uintptr_t address) { return (address & 3u) == 0; }

int util_skipBuffer(const uint8_t** cursor, uint32_t* remaining, uint32_t n) {
  if (!cursor || !remaining || !*cursor || *remaining < n) return -1;
  *cursor += n;
  *remaining -= n;
  return 0;
}

}  // extern "C"
