// The disc library's process-wide debug log: one listener, one level. A message reaches the
// listener when one is set and its level is not above the stored level; it is formatted
// printf-style into 1,024 characters (longer output is cut). Levels in use: 1 failures, 2
// warnings, 3 traces, 99 the start banner. The lock is held while a message is formatted and
// while the listener runs, so listener calls never overlap; a listener must not log here.
#pragma once

#include <string>

#include "disc-writer/base/odfs/odfs_error.h"

typedef int ODFS_DEBUG_LEVEL;

class IDebugLogListener {
 public:
  virtual ~IDebugLogListener() {}
  virtual void DebugLog(ODFS_DEBUG_LEVEL level, char const* text) = 0;
  virtual void DebugLog(ODFS_DEBUG_LEVEL level, wchar_t const* text) = 0;
};

class CDebugLog {
 public:
  // A second non-null listener gives ODFS_E_ALREADY_REGISTERED; otherwise the listener is
  // stored (null removes it) and the start banner is logged at level 99.
  static ODFS_ERROR SetDebugLogListener(IDebugLogListener* listener);
  static ODFS_ERROR SetDebugLevel(ODFS_DEBUG_LEVEL level);
  static void DebugLog(ODFS_DEBUG_LEVEL level, char const* format, ...)
      __attribute__((format(printf, 2, 3)));
  static void DebugLog(ODFS_DEBUG_LEVEL level, wchar_t const* format, ...);
};

namespace ODFS {
// printf-style text (at most 1,023 characters), for log lines built in parts.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace ODFS
