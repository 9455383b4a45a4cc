/*
 * Reads the tuner's remote setting into the pane's fields and writes the user's choice back; the
 * type mask decides which tab, ports and UPnP state apply. An apply or a switch-off runs as a
 * chain of tasks on the main scheduler: a confirmation first, then on yes the write and a fresh
 * read, each posted on its own. Tasks that touch the controller hold a weak reference to alive_
 * and stop once it has expired. A port of -1 means no port and shows as an empty field.
 */
#include "tv-app/ui/settings/remote_setting_panes.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "tv-app/shell/alerts.h"

namespace mirsk {

namespace {

constexpr int kAlertFirstButton = 1000, kAlertSecondButton = 1001;
constexpr const char* kInternalPortKey = "PortMappingKey_InternalPort";
constexpr const char* kExternalPortKey = "PortMappingKey_ExternalPort";

// A missing key and a value that is not a number both give -1, so an empty rule reads as no port
// and not as port 0.
int portOf(const quarn::Dictionary& rule, const char* key) {
  const auto it = rule.find(key);
  return it == rule.end() || !it->second.is_number() ? -1 : static_cast<int>(it->second.to_integer());
}

std::string fieldOf(int port) { return port < 0 ? std::string() : std::to_string(port); }

// A port field's value (-1 when empty); whether it is a port (the field takes at most five
// digits, so a value above 65535 can be typed; 0 passes).
bool portField(const std::string& text, int* port) {
  *port = text.empty() ? -1 : static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
  // The parsed value is stored even when the check fails: "70000" leaves 70000 in *port and
  // returns false, and empty text leaves -1.
  return !text.empty() && *port <= 65535;
}

}  // namespace

void RemoteConnectionViewController::awake() {
  if (tunnel()) {
    // Connected through the tunnel: the pane must not change how the tuner is reached.
    checkEnabled_ = false;
    changed();
    return;
  }
  checkEnabled_ = true;
  loaded_ = true;
  // The manual branch of the read below leaves upnp_ alone, so this default is what shows if the
  // user then moves to automatic mode.
  upnp_ = true;
  updateRemoteNetworkSetting();
}

void RemoteConnectionViewController::show() {
  if (!tunnel()) updateRemoteNetworkSetting();
}

void RemoteConnectionViewController::updateRemoteNetworkSetting() {
  uint32_t mask = 0;
  quarn::Dictionary udp, tcp;
  const int rc = context_.getRemoteNetworkSetting ? context_.getRemoteNetworkSetting(&mask, &udp, &tcp) : -1;
  // A failed read, or a context without a reader, shows the same state as a tuner that reports
  // off.
  if (rc != 0 || mask == kRemoteMaskOff) {
    internalPort_ = externalPort_ = -1;
    checked_ = false;
    enabledTab_ = kConnectionOff;
    modeTab_ = kAutoMode;
    upnp_ = true;
  } else if (mask & 0x1000) {
    // Of the header's masks only kRemoteMaskManual (0x100B) has this bit. The ports come from the
    // tcp rule alone, as changeRemoteOn sends one rule for both protocols.
    internalPort_ = portOf(tcp, kInternalPortKey);
    externalPort_ = portOf(tcp, kExternalPortKey);
    checked_ = true;
    enabledTab_ = kConnectionOn;
    modeTab_ = kManualMode;
  } else {
    internalPort_ = externalPort_ = -1;
    checked_ = true;
    enabledTab_ = kConnectionOn;
    modeTab_ = kAutoMode;
    upnp_ = (mask & 0x0400) != 0;
  }
  // Both fields are overwritten, so text typed but not applied is lost at every read.
  internalField_ = fieldOf(internalPort_);
  externalField_ = fieldOf(externalPort_);
  changed();
}

void RemoteConnectionViewController::selectModeTab(const std::string& tab) {
  if (tab != kAutoMode && tab != kManualMode) return;
  modeTab_ = tab;
  changed();
}

void RemoteConnectionViewController::setUpnpChecked(bool on) {
  upnp_ = on;
  changed();
}

void RemoteConnectionViewController::confirm(std::function<void()> yes, std::function<void()> no) {
  SettingsContext c = context_;
  std::weak_ptr<bool> alive = alive_;
  context_.scheduler().post([c, alive, yes = std::move(yes), no = std::move(no)] {
    if (!alive.lock()) return;
    // Without an alert service the answer counts as Cancel, so nothing is written unconfirmed.
    const int answer = c.alert ? c.alert("Brisca_Peer_Setting_Confirm", "", "OK", "Cancel", false) : kAlertSecondButton;
    // The controller may be destroyed while the alert is open, and both callbacks use it, so its
    // lifetime is checked a second time.
    if (!alive.lock()) return;
    if (answer == kAlertFirstButton) {
      yes();
    } else {
      no();
    }
  });
}

void RemoteConnectionViewController::message(const std::string& key) {
  SettingsContext c = context_;
  // The task holds only copies, so a result is still reported after the pane has gone.
  context_.scheduler().post([c, key] {
    if (c.alertSheet) c.alertSheet(key);
  });
}

bool RemoteConnectionViewController::checkManualSetting() {
  if (modeTab_ != kManualMode) return true;
  // The parsed ports land in the members that changeRemoteOn sends. A bad internal port returns
  // before the external one is looked at, so at most one message is queued.
  if (!portField(internalField_, &internalPort_)) {
    message("Brisca_Peer_Setting_No_In_Port_Number_Message");
    return false;
  }
  if (!portField(externalField_, &externalPort_)) {
    message("Brisca_Peer_Setting_No_Out_Port_Number_Message");
    return false;
  }
  return true;
}

void RemoteConnectionViewController::okClicked() {
  if (modeTab_ == kManualMode && !checkManualSetting()) return;
  std::weak_ptr<bool> alive = alive_;
  auto later = [this, alive](void (RemoteConnectionViewController::*step)()) {
    context_.scheduler().post([this, alive, step] {
      if (alive.lock()) (this->*step)();
    });
  };
  confirm(
      [later] {
        later(&RemoteConnectionViewController::changeRemoteOn);
        later(&RemoteConnectionViewController::updateRemoteNetworkSetting);
      },
      [this] { updateRemoteNetworkSetting(); });
}

void RemoteConnectionViewController::checkBoxClicked(bool on) {
  checked_ = on;
  if (on) {
    // Nothing is sent until the apply button.
    enabledTab_ = kConnectionOn;
    changed();
    return;
  }
  changed();
  std::weak_ptr<bool> alive = alive_;
  auto later = [this, alive](void (RemoteConnectionViewController::*step)()) {
    context_.scheduler().post([this, alive, step] {
      if (alive.lock()) (this->*step)();
    });
  };
  confirm(
      [later] {
        later(&RemoteConnectionViewController::changeRemoteOff);
        later(&RemoteConnectionViewController::updateRemoteNetworkSetting);
      },
      [this] {
        // On refusal the box is ticked again without a read, which keeps port and mode edits not
        // yet applied.
        checked_ = true;
        enabledTab_ = kConnectionOn;
        changed();
      });
}

void RemoteConnectionViewController::changeRemoteOn() {
  const uint32_t mask = modeTab_ == kManualMode ? kRemoteMaskManual : upnp_ ? kRemoteMaskAutoUPnP : kRemoteMaskAuto;
  // The rule goes out in automatic mode too; after an automatic read both its ports are -1.
  const quarn::Dictionary rule = {{kInternalPortKey, quarn::Value(int64_t(internalPort_))},
                                  {kExternalPortKey, quarn::Value(int64_t(externalPort_))}};
  const int rc = context_.setRemoteNetworkSetting ? context_.setRemoteNetworkSetting(mask, rule, rule) : -1;
  message(rc != 0 ? "Brisca_Peer_Setting_Failed" : "Brisca_Peer_Setting_Succeeded_ON");
}

void RemoteConnectionViewController::changeRemoteOff() {
  const int rc = context_.setRemoteNetworkSetting
                     ? context_.setRemoteNetworkSetting(kRemoteMaskOff, std::nullopt, std::nullopt)
                     : -1;
  message(rc != 0 ? "Brisca_Peer_Setting_Failed" : "Brisca_Peer_Setting_Succeeded_OFF");
}

}  // namespace mirsk
