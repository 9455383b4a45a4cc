// Byte-order conversions of the disc library: on-disc UDF fields are little-endian, drive
// command blocks and DVD/BD structures big-endian. A conversion between host order and the
// host's own order is the identity; every other one reverses the bytes. The eighteen C
// functions are exported by the framework; the same eighteen are inline in namespace ODFS.
#pragma once

#include <bit>
#include <cstdint>

#include "disc-writer/base/export.h"

extern "C" {
TOLVA_API uint16_t QVCOM_host2little16(uint16_t value);
TOLVA_API uint32_t QVCOM_host2little32(uint32_t value);
TOLVA_API uint64_t QVCOM_host2little64(uint64_t value);
TOLVA_API uint16_t QVCOM_host2big16(uint16_t value);
TOLVA_API uint32_t QVCOM_host2big32(uint32_t value);
TOLVA_API uint64_t QVCOM_host2big64(uint64_t value);
TOLVA_API uint16_t QVCOM_little2host16(uint16_t value);
TOLVA_API uint32_t QVCOM_little2host32(uint32_t value);
TOLVA_API uint64_t QVCOM_little2host64(uint64_t value);
TOLVA_API uint16_t QVCOM_big2host16(uint16_t value);
TOLVA_API uint32_t QVCOM_big2host32(uint32_t value);
TOLVA_API uint64_t QVCOM_big2host64(uint64_t value);
TOLVA_API uint16_t QVCOM_little2big16(uint16_t value);
TOLVA_API uint32_t QVCOM_little2big32(uint32_t value);
TOLVA_API uint64_t QVCOM_little2big64(uint64_t value);
TOLVA_API uint16_t QVCOM_big2little16(uint16_t value);
TOLVA_API uint32_t QVCOM_big2little32(uint32_t value);
TOLVA_API uint64_t QVCOM_big2little64(uint64_t value);
}

namespace ODFS {
namespace byte_order {
template <class T>
constexpr T swap(T v) {
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
  else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
  else return static_cast<T>(__builtin_bswap64(v));
}
// To or from little-endian order, and to or from big-endian order.
template <class T>
constexpr T le(T v) { return std::endian::native == std::endian::little ? v : swap(v); }
template <class T>
constexpr T be(T v) { return std::endian::native == std::endian::big ? v : swap(v); }
}  // namespace byte_order

inline uint16_t QVCOM_host2little16(uint16_t value) { return byte_order::le(value); }
inline uint32_t QVCOM_host2little32(uint32_t value) { return byte_order::le(value); }
inline uint64_t QVCOM_host2little64(uint64_t value) { return byte_order::le(value); }
inline uint16_t QVCOM_host2big16(uint16_t value) { return byte_order::be(value); }
inline uint32_t QVCOM_host2big32(uint32_t value) { return byte_order::be(value); }
inline uint64_t QVCOM_host2big64(uint64_t value) { return byte_order::be(value); }
inline uint16_t QVCOM_little2host16(uint16_t value) { return byte_order::le(value); }
inline uint32_t QVCOM_little2host32(uint32_t value) { return byte_order::le(value); }
inline uint64_t QVCOM_little2host64(uint64_t value) { return byte_order::le(value); }
inline uint16_t QVCOM_big2host16(uint16_t value) { return byte_order::be(value); }
inline uint32_t QVCOM_big2host32(uint32_t value) { return byte_order::be(value); }
inline uint64_t QVCOM_big2host64(uint64_t value) { return byte_order::be(value); }
inline uint16_t QVCOM_little2big16(uint16_t value) { return byte_order::swap(value); }
inline uint32_t QVCOM_little2big32(uint32_t value) { return byte_order::swap(value); }
inline uint64_t QVCOM_little2big64(uint64_t value) { return byte_order::swap(value); }
inline uint16_t QVCOM_big2little16(uint16_t value) { return byte_order::swap(value); }
inline uint32_t QVCOM_big2little32(uint32_t value) { return byte_order::swap(value); }
inline uint64_t QVCOM_big2little64(uint64_t value) { return byte_order::swap(value); }

}  // namespace ODFS
