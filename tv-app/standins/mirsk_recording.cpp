// stands in for: tv-app/shell/mirsk_controller_recording.cpp
// The bridge's direct recording and partition requests: nothing is recorded and no storage is
// known until their module lands.
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

bool MirskController::startRecording(bool) { return false; }
bool MirskController::stopRecording(uint32_t, uint32_t) { return false; }
Json MirskController::getPartitionList() { return Json(JsonArray{}); }
Json MirskController::getCloudPartitionList() { return Json(JsonArray{}); }

}  // namespace mirsk
