// stands in for: tv-app/model/pairing_controller.cpp
// The pairing controller: no authentication exchange yet, so every bound tuner counts as
// authenticated: "DonePairingAuthentification" is posted on the main queue, and then the
// owning Control hears that the authentication succeeded and the connection stands.
#include "tv-app/model/pairing_controller.h"

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/control.h"

namespace mirsk {

void PairingController::doPairingAsync() {
  Control* owner = control();
  quarn::DispatchQueue::main().async([owner] {
    quarn::NotificationCenter::default_center().post("DonePairingAuthentification");
    if (!Control::isSharedInstance(owner)) return;
    owner->devicePairingAuthenticationSuccessed();
    owner->deviceConnectionSuccessed(0);
  });
}

// No pairing record of its own yet.
void PairingController::clearPairingInfo() {}

}  // namespace mirsk
