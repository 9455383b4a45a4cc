#include "platform/broadcast/crc.h"

#include <array>

namespace quarn::broadcast {
namespace {

// Byte-wise tables, built at compile time from the polynomials.
constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = uint16_t(i << 8);
    for (int b = 0; b < 8; ++b) c = (c & 0x8000u) ? uint16_t((c << 1) ^ 0x1021u) : uint16_t(c << 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc32 = make_crc32_table();
constexpr auto kCrc16 = make_crc16_table();

}  // namespace

uint32_t crc32_mpeg2(const void* data, size_t size, uint32_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = seed;
  if (!p) return crc;
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ kCrc32[((crc >> 24) ^ p[i]) & 0xFFu];
  return crc;
}

uint16_t crc16_xmodem(const void* data, size_t size, uint16_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = seed;
  if (!p) return crc;
  for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ kCrc16[((crc >> 8) ^ p[i]) & 0xFFu]);
  return crc;
}

}  // namespace quarn::broadcast
