// PairingController: the pairing authentication with the tuner the connection manager has
// bound. When it succeeds, "DonePairingAuthentification" is posted on the main queue, and the
// connection manager completes the pairing on it. One of Control's function controllers.
#pragma once

#include "tv-app/model/function_controller.h"

namespace mirsk {

class PairingController : public FunctionController {
 public:
  explicit PairingController(Control* control = nullptr) : FunctionController(control) {}
  // Runs the authentication off the caller's thread.
  void doPairingAsync();
  // Forgets the stored pairing (the tuner was initialised).
  void clearPairingInfo();
};

}  // namespace mirsk
