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

// Slicing by eight: table k gives a byte's CRC as if k zero bytes followed it, so that eight
// bytes take eight independent look-ups instead of eight dependent ones (the section filters
// check every section's CRC, every time a carousel repeats it).
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc32_slices() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = make_crc32_table();
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}

constexpr auto kCrc32 = make_crc32_slices();
constexpr auto kCrc16 = make_crc16_table();

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

uint32_t crc32_mpeg2(const void* data, size_t size, uint32_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = seed;
  if (!p) return crc;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t a = crc ^ be32(p + i), b = be32(p + i + 4);
    crc = kCrc32[7][a >> 24] ^ kCrc32[6][(a >> 16) & 0xFFu] ^ kCrc32[5][(a >> 8) & 0xFFu] ^ kCrc32[4][a & 0xFFu] ^
          kCrc32[3][b >> 24] ^ kCrc32[2][(b >> 16) & 0xFFu] ^ kCrc32[1][(b >> 8) & 0xFFu] ^ kCrc32[0][b & 0xFFu];
  }
  for (; i < size; ++i) crc = (crc << 8) ^ kCrc32[0][((crc >> 24) ^ p[i]) & 0xFFu];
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
