#include "tv-app/stream/base/stream_result.h"

#include <stdlib.h>
#include <time.h>

void* _aligned_malloc(size_t size, size_t alignment) {
  if (alignment == 0) return nullptr;
  if (size > SIZE_MAX - alignment - 7) return nullptr;
  auto* raw = static_cast<uint8_t*>(calloc(1, size + alignment + 7));
  if (!raw) return nullptr;
  uintptr_t first = reinterpret_cast<uintptr_t>(raw) + 8;
  uintptr_t block = (first + alignment - 1) / alignment * alignment;
  void* own = raw;
  std::memcpy(reinterpret_cast<uint8_t*>(block) - 8, &own, sizeof(own));
  return reinterpret_cast<void*>(block);
}

void _aligned_free(void* p) {
  if (!p) return;
  void* own;
  std::memcpy(&own, static_cast<uint8_t*>(p) - 8, sizeof(own));
  free(own);
}

static int64_t clock_us(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t GetSystemUs() { return clock_us(CLOCK_REALTIME); }
int64_t GetMonotonicUs() { return clock_us(CLOCK_MONOTONIC); }

int64_t ConvertPts27MDiffToUs(int64_t a, int64_t b) {
  int64_t d = a - b;
  if (d < 0) d += 0x25800000000LL;
  return static_cast<int64_t>(static_cast<double>(d) / 27.0 + 0.5);
}
