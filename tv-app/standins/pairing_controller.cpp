// stands in for: tv-app/model/pairing_controller.cpp
// The pairing controller: no authentication exchange yet, so every bound tuner counts as
// authenticated and "DonePairingAuthentification" is posted on the main queue.
#include "tv-app/model/pairing_controller.h"

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace mirsk {

void PairingController::doPairingAsync() {
  quarn::DispatchQueue::main().async([] {
    quarn::NotificationCenter::default_center().post("DonePairingAuthentification");
  });
}

}  // namespace mirsk
