// stands in for: tv-app/shell/mirsk_controller_contents.cpp
// The bridge's recorded-content requests: no recordings are known until their module lands.
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

std::optional<Json> MirskController::getContentList() { return std::nullopt; }
std::optional<Json> MirskController::getContentInfo(const std::string&) { return std::nullopt; }
std::optional<std::string> MirskController::getThumbnail(const std::string&) { return std::nullopt; }
bool MirskController::removeContents(const Json&) { return false; }
bool MirskController::changeContentsProtection(const Json&, bool) { return false; }

}  // namespace mirsk
