#include "tv-app/model/pairing_controller.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/defaults/keychain.h"
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/control.h"
#include "tv-app/model/standard_defaults.h"
#include "tv-app/remote/search_manager.h"

namespace mirsk {

namespace {

std::optional<PairingController::Info> randomInfo() {
  PairingController::Info info(PairingController::kMaxInfoSize);
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const bool ok = ::read(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
  ::close(fd);
  if (!ok) return std::nullopt;
  return info;
}

}  // namespace

std::string PairingController::service() { return defaults().domain(); }

PairingController::PairingController(Control* control) : FunctionController(control) {
  auto stored = quarn::keychain::find_generic_password(service(), kPairingInfoAccount);
  if (!stored) {
    // Kept in the user defaults by an earlier version: moved into the keychain once.
    if (auto old = defaults().data(kPairingInfoAccount)) {
      if (quarn::keychain::set_generic_password(service(), kPairingInfoAccount, *old)) {
        defaults().remove(kPairingInfoAccount);
        defaults().synchronize();
        stored = std::move(old);
      }
    }
  }
  state_->info = std::move(stored);
}

PairingController::~PairingController() = default;

bool PairingController::hasBeenDonePairing() const {
  const auto stored = quarn::keychain::find_generic_password(service(), kPairingInfoAccount);
  return stored && !stored->empty();
}

void PairingController::savePairingInfo() {
  const std::optional<Info> info = pairingInfo();
  if (info) {
    if (!quarn::keychain::set_generic_password(service(), kPairingInfoAccount, *info))
      std::fprintf(stderr, "pairing: the pairing information could not be stored\n");
  } else {
    quarn::keychain::delete_generic_password(service(), kPairingInfoAccount);
  }
  if (Control* c = control()) {
    std::optional<quarn::Dictionary> account;
    if (c->getFdAccount(&account) == 0 && account) defaults().set(kUDKeyFdAccount, quarn::Value(*account));
  }
  defaults().synchronize();
}

void PairingController::clearPairingInfo() {
  quarn::keychain::delete_generic_password(service(), kPairingInfoAccount);
  setPairingInfo(std::nullopt);
}

void PairingController::setAuthenticate(Authenticate authenticate) {
  std::lock_guard<std::mutex> g(state_->lock);
  state_->authenticate = std::move(authenticate);
}

void PairingController::doPairingAsync() {
  Control* owner = control();
  quarn::DispatchQueue::global().async([state = state_, owner] {
    Authenticate authenticate;
    std::optional<Info> given;
    {
      std::lock_guard<std::mutex> g(state->lock);
      authenticate = state->authenticate;
      given = state->info;
    }
    std::optional<Info> used;
    if (authenticate) {
      used = authenticate(given);
    } else {
      used = given && !given->empty() ? given : randomInfo();
    }
    if (used) {
      if (used->size() > kMaxInfoSize) used->resize(kMaxInfoSize);
      std::lock_guard<std::mutex> g(state->lock);
      state->info = used;
    }
    quarn::DispatchQueue::main().async([owner, ok = used.has_value()] {
      const bool current = Control::isSharedInstance(owner);
      if (!ok) {
        if (current) owner->devicePairingAuthenticationFailed();
        return;
      }
      quarn::NotificationCenter::default_center().post(kDonePairingAuthentification);
      if (!current) return;
      owner->devicePairingAuthenticationSuccessed();
      owner->deviceConnectionSuccessed(0);
    });
  });
}

std::optional<std::string> PairingController::getPairedTunerUDN() const { return defaults().string(kUDKeyUDN); }

std::optional<PairingController::Info> PairingController::pairingInfo() const {
  std::lock_guard<std::mutex> g(state_->lock);
  return state_->info;
}

void PairingController::setPairingInfo(std::optional<Info> info) {
  if (info && info->size() > kMaxInfoSize) info->resize(kMaxInfoSize);
  std::lock_guard<std::mutex> g(state_->lock);
  state_->info = std::move(info);
}

}  // namespace mirsk
