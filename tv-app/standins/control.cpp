// stands in for: tv-app/model/control.cpp
// Control, the application model's main object: the connection-mode answers from the user
// defaults; no receiver model yet, so stopping and the tuner calls do nothing.
#include "tv-app/model/control.h"

#include "platform/defaults/user_defaults.h"

namespace mirsk {

Control& Control::sharedInstance() {
  static Control control;
  return control;
}

bool Control::isPairedInLocalTuner() const {
  return quarn::UserDefaults::standard().boolean("UDKeyForPairedInLocalTuner");
}

bool Control::isRemoteReservation() const {
  auto& d = quarn::UserDefaults::standard();
  return d.boolean("viaTunnel") && d.boolean("RemoteReservation");
}

bool Control::stop() { return true; }
void Control::refleshFdAccount() {}
int Control::makeMarkOnCurrentDevice() { return 1; }
bool Control::hasConnected() const { return false; }
void Control::savePairingInfo() {}
// No media server link yet: the edit goes nowhere.
int Control::editMediaContent(const MediaContent&, const quarn::Dictionary&) { return -1; }

}  // namespace mirsk
