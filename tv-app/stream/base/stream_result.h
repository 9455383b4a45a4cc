// Result codes, GUIDs and the small time and memory helpers shared by every stream-layer
// component. A result is success when it is at most 0x3FFFFFFF (either top bit set: failure).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstring>

using StreamResult = uint32_t;

constexpr StreamResult MakeStreamSuccess(int module, int code) {
  return (static_cast<uint32_t>(module) << 16) | static_cast<uint16_t>(code);
}
constexpr StreamResult MakeStreamError(int module, int code) {
  return 0xC0000000u | (static_cast<uint32_t>(module) << 16) | static_cast<uint16_t>(code);
}
// The one test of success every caller uses.
constexpr bool StreamSucceeded(StreamResult r) { return r <= 0x3FFFFFFFu; }
constexpr bool StreamFailed(StreamResult r) { return !StreamSucceeded(r); }

// Module numbers.
enum StreamModule : int { kModuleRoot = 1, kModuleSource = 2, kModuleDemux = 3, kModuleAvPlayer = 4, kModuleCaption = 5 };

// Failure codes (low 16 bits), one meaning in every module.
enum StreamCode : int {
  kCodeGeneral = 0x0000,
  kCodeNotImplemented = 0x0001,
  kCodeNotAvailable = 0x0002,
  kCodeNoInterface = 0x0003,
  kCodeInvalidArgument = 0x0004,
  kCodeNotReady = 0x0005,
  kCodeNotAllowed = 0x0006,
  kCodeInvalidData = 0x0007,
  kCodeWrongState = 0x0008,
  kCodeTooSmall = 0x0009,
  kCodeOutOfMemory = 0x000A,
  kCodeNoSubComponent = 0x0021,
  kCodeNoEntity = 0x0022,
  kCodeNotConfigured = 0x0023,
  kCodeTooEarly = 0x0026,
  kCodeCancelled = 0x0027,
  kCodeNotFound = 0x0028,
  kCodeUnexpected = 0xF001,
};

// 16 bytes: a 32-bit, two 16-bit and eight 8-bit parts, stored little-endian.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
// Ordered as the 16 stored bytes, first byte most significant, unsigned.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Allocates size + alignment + 7 zero-filled bytes, places the block at the first multiple of
// `alignment` at least 8 bytes in and stores the allocation's address in the 8 bytes before it.
// Null when the allocation fails or alignment is 0.
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* p);

// Wall clock (CLOCK_REALTIME) in microseconds.
int64_t GetSystemUs();
// Monotonic clock in microseconds: every interval and timed wait of the stream layer.
int64_t GetMonotonicUs();
// a - b of two 27 MHz stamps, one 33-bit PTS wrap added when negative, in microseconds.
int64_t ConvertPts27MDiffToUs(int64_t a, int64_t b);
