// The information keys of the move's failure alerts, from a result code of the move engine,
// and the keys of the move's alerts and dialogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tolva {

// The key for a failed start (codes as QVMC_StartMove returns them); none for 0.
std::optional<std::string> startMoveErrorInfoString(int64_t code);
// The key for a failed resumption (codes as QVMC_ResumeMove returns them).
std::string resumeMoveErrorInfoString(int64_t code);

// Alert titles of the "Errors" table.
inline constexpr const char* kErrMoveNotStart = "ERR_MOVE_NOT_START";
inline constexpr const char* kErrMoveFailed = "ERR_MOVE_FAILED";
inline constexpr const char* kErrMoveFailedStartFailInfo = "ERR_MOVE_FAILED_START_FAIL_INFO";

}  // namespace tolva
