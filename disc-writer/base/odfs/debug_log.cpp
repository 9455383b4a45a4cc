#include "disc-writer/base/odfs/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "disc-writer/base/odfs/my_lock.h"

namespace {

struct DebugLogState {
  ODFS::CMyLock lock;
  IDebugLogListener* listener = nullptr;
  ODFS_DEBUG_LEVEL level = 0;
};

DebugLogState& state() {
  static DebugLogState s;
  return s;
}

constexpr size_t kBufferLength = 1024;

}  // namespace

ODFS_ERROR CDebugLog::SetDebugLogListener(IDebugLogListener* listener) {
  {
    ODFS::CAutoLock hold(state().lock);
    if (listener && state().listener) return ODFS_E_ALREADY_REGISTERED;
    state().listener = listener;
  }
  DebugLog(99, "Welcome to the Optical Disc FileSystem Library!!");
  return ODFS_SUCCESS;
}

ODFS_ERROR CDebugLog::SetDebugLevel(ODFS_DEBUG_LEVEL level) {
  ODFS::CAutoLock hold(state().lock);
  state().level = level;
  return ODFS_SUCCESS;
}

void CDebugLog::DebugLog(ODFS_DEBUG_LEVEL level, char const* format, ...) {
  ODFS::CAutoLock hold(state().lock);
  if (!state().listener || level > state().level || !format) return;
  char text[kBufferLength];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  state().listener->DebugLog(level, text);
}

void CDebugLog::DebugLog(ODFS_DEBUG_LEVEL level, wchar_t const* format, ...) {
  ODFS::CAutoLock hold(state().lock);
  if (!state().listener || level > state().level || !format) return;
  wchar_t text[kBufferLength];
  text[0] = L'\0';
  va_list args;
  va_start(args, format);
  std::vswprintf(text, kBufferLength, format, args);
  va_end(args);
  // vswprintf fails on output that does not fit; what it wrote up to the end is kept.
  text[kBufferLength - 1] = L'\0';
  state().listener->DebugLog(level, text);
}

std::string ODFS::FormatText(const char* format, ...) {
  char text[kBufferLength];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}
