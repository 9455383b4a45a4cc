// The move engine's debug log, exported and called by no part of the system: printf-style
// lines, each after the local time ("2024-03-05 07:08:09.123"), into "QvMoveFilter_log.txt"
// (in QUARN_HOME when set, else in the user's home folder), replaced at the first line of the
// process. Only when the disc writer's user default "MoveFilterDebugLog" is true (it is off
// unless set); the number of characters of the message, 0 when nothing was written.
#pragma once

#include "disc-writer/base/export.h"

extern "C" TOLVA_API int qv_dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace tolva {

// The disc writer's user-defaults domain (its bundle identifier).
inline constexpr const char* kDefaultsDomain = "tavrel.Quarn-Disk-Writer";
inline constexpr const char* kMoveFilterDebugLogKey = "MoveFilterDebugLog";

// Closes the log and forgets the setting (tests).
void qv_dprintf_reset();

}  // namespace tolva
