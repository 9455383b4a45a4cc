// stands in for: tv-app/shell/mirsk_controller_programs.cpp
// The bridge's programme lists, details and search: no programmes are known until their module
// lands.
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

std::optional<Json> MirskController::getCurrentProgramList(uint64_t) { return std::nullopt; }
std::optional<Json> MirskController::getRecordingProgramList(uint64_t) { return std::nullopt; }
std::optional<Json> MirskController::getProgramList(uint64_t, uint64_t) { return std::nullopt; }
std::optional<Json> MirskController::getProgramDetailInfo(uint32_t, bool) { return std::nullopt; }
std::optional<Json> MirskController::getProgramSearchConditions() { return std::nullopt; }
std::optional<Json> MirskController::getSearchProgramList(const Json&) { return std::nullopt; }

}  // namespace mirsk
