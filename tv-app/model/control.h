// Control: the application model's one object, through which the user interface reaches the
// receiver model (tuner link, channels, recordings). Only the calls the shell makes today are
// declared here; each answers from the user defaults of the application's domain where its
// contract says so.
#pragma once

#include "platform/foundation/value.h"

namespace mirsk {

class MediaContent;

class Control {
 public:
  static Control& sharedInstance();

  // The user default "UDKeyForPairedInLocalTuner" (NO when absent): paired with the local USB
  // tuner that the tuner server serves rather than with a network tuner.
  bool isPairedInLocalTuner() const;
  // Both "viaTunnel" and "RemoteReservation" are YES (each NO when absent).
  bool isRemoteReservation() const;
  // Ends viewing: the function controllers are detached and the receiver model released.
  // Always YES.
  bool stop();
  // The tuner's remote-viewing account is read again and stored when it changed.
  void refleshFdAccount();
  // Marks the tuner in use; 1.
  int makeMarkOnCurrentDevice();
  bool hasConnected() const;
  // The pairing controller's savePairingInfo.
  void savePairingInfo();
  // Sends the edited user properties of a recording ("label", "resumeOffset", "viewingState",
  // "protection") to its media server; 0 or the server's error.
  int editMediaContent(const MediaContent& content, const quarn::Dictionary& edited_items);
};

}  // namespace mirsk
