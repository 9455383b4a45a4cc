// stands in for: tv-app/shell/mirsk_controller_playback.cpp
// The bridge's recorded playback and trick play: nothing is played until their module lands.
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

void MirskController::setMediaContent(const std::string&) {}
void MirskController::trickPlayRequest(int64_t, std::optional<double>, int64_t) {}

}  // namespace mirsk
