/*
 * Implements the byte handling the filters share. In BufferMangle, kept.size() is the seam between
 * old and new bytes: linializedBuf reads across it, and uncat saves the unconsumed tail before the
 * borrowed input pointer is dropped.
 */
#include "disc-writer/move/dvd-graph/filter.h"

namespace TCD {

uint32_t channelCount(uint32_t assign) {
  static const uint32_t counts[9] = {1, 2, 3, 4, 5, 6, 3, 4, 2};
  return (assign >= 1 && assign <= 9) ? counts[assign - 1] : 0;
}

const uint8_t* BufferMangle::linializedBuf(uint64_t from, uint64_t to) {
  const uint64_t k = kept.size();
  if (from >= k) return input + (from - k);
  if (to <= k) return kept.data() + from;
  scratch.resize(to - from);
  std::memcpy(scratch.data(), kept.data() + from, k - from);
  std::memcpy(scratch.data() + (k - from), input, to - k);
  return scratch.data();
}

int BufferMangle::uncat(uint64_t from, uint64_t to) {
  const uint64_t k = kept.size();
  const uint64_t n = to > from ? to - from : 0;
  if (n == 0) {
    kept.clear();
  } else if (from >= k) {
    kept.resize(n);
    std::memcpy(kept.data(), input + (from - k), n);
  } else if (to > k) {
    // Moves the tail before resizing, as n may be smaller than k and shrinking first would cut
    // bytes off; the ranges may overlap, hence memmove.
    std::memmove(kept.data(), kept.data() + from, k - from);
    const uint64_t head = k - from;
    kept.resize(n);
    std::memcpy(kept.data() + head, input, n - head);
  } else {
    std::memmove(kept.data(), kept.data() + from, n);
    kept.resize(n);
  }
  input = nullptr;
  inputLength = 0;
  return 0;
}

int64_t findStartCode(const uint8_t* d, uint64_t length, uint8_t code, uint64_t from) {
  // Plain forward scan: every occurrence of 00 00 01 is visited in order.
  for (uint64_t p = from; p + 3 < length; ++p) {
    // A byte above 1 cannot belong to 00 00 01, so no match starts at p, p + 1 or p + 2.
    if (d[p + 2] > 1) {
      p += 2;
      continue;
    }
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1 && d[p + 3] == code) return static_cast<int64_t>(p);
  }
  return -1;
}

uint32_t crc32Mpeg(const uint8_t* data, uint64_t length) {
  static uint32_t table[256];
  // The static initialiser fills the table once, on the first call.
  static bool made = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      table[i] = c;
    }
    return true;
  }();
  (void)made;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint64_t i = 0; i < length; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace TCD
