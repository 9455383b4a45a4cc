// Control: the application model's one object, through which the user interface reaches the
// receiver model (tuner link, channels, recordings). Only the calls the shell makes today are
// declared here; each answers from the user defaults of the application's domain where its
// contract says so.
#pragma once

#include <memory>

#include "platform/foundation/value.h"

namespace mirsk {

class MediaContent;
class ControlModel;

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
  // Creates the receiver model of a local-mode connection (its receiver, transport and search);
  // the first tuner device found is selected. YES when the model was created.
  bool connectLocal();
  // The current receiver model, or null.
  ControlModel* controlModel() const { return model_.get(); }
  // Sends the edited user properties of a recording ("label", "resumeOffset", "viewingState",
  // "protection") to its media server; 0 or the server's error.
  int editMediaContent(const MediaContent& content, const quarn::Dictionary& edited_items);

  ~Control();

 private:
  Control();
  struct Link;
  std::unique_ptr<Link> link_;
  std::unique_ptr<ControlModel> model_;
};

}  // namespace mirsk
