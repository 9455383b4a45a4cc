// PairingController: the pairing authentication with the tuner the connection manager has
// bound. When it succeeds, "DonePairingAuthentification" is posted on the main queue, and the
// connection manager completes the pairing on it.
#pragma once

namespace mirsk {

class PairingController {
 public:
  // Runs the authentication off the caller's thread.
  void doPairingAsync();
};

}  // namespace mirsk
