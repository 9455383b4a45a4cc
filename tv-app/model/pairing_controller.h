// PairingController: the pairing information that authenticates the application to its tuner
// (opaque bytes, at most 32, produced by the tuner's side), kept as the keychain item of the
// application's service under the account "PairingInfo"; the tuner's remote-viewing account
// under the user default "FdAccount". The pairing with a found tuner runs on the global queue;
// when it succeeds, "DonePairingAuthentification" is posted on the main queue (the connection
// manager completes the pairing on it) and the owning Control hears that the authentication
// succeeded and the connection stands. One of Control's function controllers.
//
// The stored item, not the field, tells whether pairing has been done: information the pairing
// obtained counts only once savePairingInfo has stored it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tv-app/model/function_controller.h"

namespace mirsk {

inline constexpr const char* kPairingInfoAccount = "PairingInfo";
inline constexpr const char* kUDKeyFdAccount = "FdAccount";

class PairingController : public FunctionController {
 public:
  using Info = std::vector<uint8_t>;
  static constexpr size_t kMaxInfoSize = 32;

  // Reads the stored item, after moving information an earlier version kept under the user
  // default "PairingInfo" into the keychain (once: the default is removed).
  explicit PairingController(Control* control = nullptr);
  ~PairingController() override;

  bool hasBeenDonePairing() const;
  // Stores the field (none deletes the item), then the tuner's account under "FdAccount" when
  // Control can read it (a failed read keeps the stored one), and writes the defaults out.
  void savePairingInfo();
  // Deletes the item and clears the field; "FdAccount" and "UDN" stay.
  void clearPairingInfo();
  // Pairs with the tuner the connection manager has bound, off the caller's thread: with
  // information it authenticates with it, without it the tuner's side makes new information.
  // The information used becomes the field (not stored).
  void doPairingAsync();
  // The user default "UDN" (the paired tuner), or none.
  std::optional<std::string> getPairedTunerUDN() const;

  std::optional<Info> pairingInfo() const;
  void setPairingInfo(std::optional<Info> info);

  // The authentication with the bound tuner: the information used, or none when it failed.
  // The network tuners and the local tuner take any information, so the default keeps what it
  // is given and makes 32 random bytes when there is none (tests replace it).
  using Authenticate = std::function<std::optional<Info>(const std::optional<Info>& given)>;
  void setAuthenticate(Authenticate authenticate);

 private:
  // Shared with a pairing under way, which may outlive the controller.
  struct State {
    std::mutex lock;
    std::optional<Info> info;
    Authenticate authenticate;
  };
  static std::string service();
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace mirsk
