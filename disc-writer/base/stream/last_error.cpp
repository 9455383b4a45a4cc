/*
 * Keeps one error value per thread and maps such values to results.
 */
#include "disc-writer/base/stream/last_error.h"

namespace {
thread_local uint32_t t_last_error = 0;
}  // namespace

int LastErrorInit() { return 0; }
void LastErrorFin() {}
uint32_t GetLastError() { return t_last_error; }
void SetLastError(uint32_t value) { t_last_error = value; }

HRESULT HRESULT_FROM_WIN32(uint32_t value) {
  if (static_cast<int32_t>(value) <= 0) return static_cast<HRESULT>(value);
  // 5 becomes 0x80070005, while 0x80004005, negative when signed, was returned unchanged above.
  return static_cast<HRESULT>(0x80070000u + (value & 0xFFFFu));
}
