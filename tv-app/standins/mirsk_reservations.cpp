// stands in for: tv-app/shell/mirsk_controller_reservations.cpp
// The bridge's reservations: none are known or made until their module lands.
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

std::optional<Json> MirskController::getReservationList() { return std::nullopt; }
std::optional<Json> MirskController::getReservationInfo(uint32_t) { return std::nullopt; }
BridgeReply MirskController::setProgramReservation(const Json& data) { return {data, false}; }
BridgeReply MirskController::changeProgramReservation(const Json& data) { return {data, false}; }
BridgeReply MirskController::setTimerReservation(const Json& data) { return {data, false}; }
BridgeReply MirskController::changeTimerReservation(const Json& data) { return {data, false}; }
bool MirskController::removeReservations(const Json&) { return false; }

}  // namespace mirsk
