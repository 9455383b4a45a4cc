// stands in for: tv-app/shell/mirsk_controller_pushes.cpp
// The bridge's pushes from application notifications: none is sent until their module lands.
#include "tv-app/shell/mirsk_controller.h"

namespace mirsk {

// Gives the controller's notification handlers empty bodies, so a recording, content, reservation,
// selection or programme event that reaches one of them is dropped. The notification is not read,
// no state of the controller changes and no page hears of it. The handlers do not depend on each
// other or on earlier calls, so they may run in any order and any number of times with the same
// result: nothing.
void MirskController::directRecordStarted(const quarn::Notification&) {}
void MirskController::directRecordStopped(const quarn::Notification&) {}
void MirskController::contentListUpdate(const quarn::Notification&) {}
void MirskController::contentAdded(const quarn::Notification&) {}
void MirskController::contentUpdated(const quarn::Notification&) {}
void MirskController::contentDeleted(const quarn::Notification&) {}
void MirskController::reservationItemDidCreateForUI(const quarn::Notification&) {}
void MirskController::reservationItemDidUpdateForUI(const quarn::Notification&) {}
void MirskController::reservationItemDidDeleteForUI(const quarn::Notification&) {}
void MirskController::willSelectChannelNotified(const quarn::Notification&) {}
void MirskController::willSelectMediaContentNotified(const quarn::Notification&) {}
void MirskController::notificationToHideInsertNotified(const quarn::Notification&) {}
void MirskController::didSelectChannelNotified(const quarn::Notification&) {}
void MirskController::didSelectMediaContentNotified(const quarn::Notification&) {}
void MirskController::programUpdateWithServiceId(const quarn::Notification&) {}
void MirskController::epgNotified(const quarn::Notification&) {}
void MirskController::updateProgramThumbnailNotified(const quarn::Notification&) {}

}  // namespace mirsk
