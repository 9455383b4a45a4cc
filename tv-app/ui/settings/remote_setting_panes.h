// The settings window's remote connection panes without a toolkit: RemoteSettingViewController
// ("RemoteSetting", offered for models that can be viewed remotely), whose one tab
// "RemoteConnection" holds RemoteConnectionViewController, which turns the tuner's remote
// connection on or off and sets automatic (with or without UPnP port mapping) or manual port
// forwarding. The values live in the tuner (getRemoteNetworkSetting / setRemoteNetworkSetting of
// Control) and are read again at every show and after every write, so the pane always ends on
// what the tuner holds. While the application reaches the tuner through the remote-viewing
// tunnel the pane neither reads nor writes: its check box is disabled.
//
// Main thread; the tuner's reads and writes wait for its answer. Confirmations, messages and
// results go through the context's alert service, queued on the main scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

inline constexpr const char* kRemoteSettingIdentifier = "RemoteSetting";

// The tuner's remote setting: its type mask.
inline constexpr uint32_t kRemoteMaskOff = 0;
inline constexpr uint32_t kRemoteMaskAuto = 0x000B;
inline constexpr uint32_t kRemoteMaskAutoUPnP = 0x040B;
inline constexpr uint32_t kRemoteMaskManual = 0x100B;

class RemoteConnectionViewController {
 public:
  explicit RemoteConnectionViewController(SettingsContext context) : context_(std::move(context)) {}
  ~RemoteConnectionViewController() { *alive_ = false; }
  RemoteConnectionViewController(const RemoteConnectionViewController&) = delete;
  RemoteConnectionViewController& operator=(const RemoteConnectionViewController&) = delete;

  // Loading: in tunnel mode only the disabled check box; otherwise the UPnP box ticked and the
  // tuner's setting read.
  void awake();
  // Reads the tuner's setting, unless the tuner is reached through the tunnel.
  void show();
  void updateRemoteNetworkSetting();
  // The apply button: the manual ports checked, then the confirmation.
  void okClicked();
  // The check box was set to `checked` by the user.
  void checkBoxClicked(bool checked);
  // YES outside manual mode, or when both port fields hold ports; else the field's message is
  // queued and NO.
  bool checkManualSetting();
  void changeRemoteOn();
  void changeRemoteOff();

  // What the pane shows, and the view's edits.
  bool checkEnabled() const { return checkEnabled_; }
  bool checked() const { return checked_; }
  // "ConnectionOn" or "ConnectionOff"; "AutoMode" or "ManualMode".
  const std::string& enabledTab() const { return enabledTab_; }
  const std::string& modeTab() const { return modeTab_; }
  bool upnpChecked() const { return upnp_; }
  const std::string& internalPortField() const { return internalField_; }
  const std::string& externalPortField() const { return externalField_; }
  int internalPort() const { return internalPort_; }
  int externalPort() const { return externalPort_; }
  // Whether the pane was set up beyond its check box (not in tunnel mode).
  bool loaded() const { return loaded_; }
  void selectModeTab(const std::string& tab);
  void setUpnpChecked(bool on);
  void setInternalPortField(const std::string& text) { internalField_ = text; }
  void setExternalPortField(const std::string& text) { externalField_ = text; }
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

  static constexpr const char* kConnectionOn = "ConnectionOn";
  static constexpr const char* kConnectionOff = "ConnectionOff";
  static constexpr const char* kAutoMode = "AutoMode";
  static constexpr const char* kManualMode = "ManualMode";

 private:
  void changed() {
    if (onChange_) onChange_();
  }
  // Queues the confirmation; the first button runs yes, the other no.
  void confirm(std::function<void()> yes, std::function<void()> no);
  void message(const std::string& key);
  bool tunnel() const { return flag(context_.viaTunnel); }

  SettingsContext context_;
  bool checkEnabled_ = true, checked_ = false, upnp_ = true, loaded_ = false;
  std::string enabledTab_ = kConnectionOff, modeTab_ = kAutoMode;
  std::string internalField_, externalField_;
  int internalPort_ = -1, externalPort_ = -1;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class RemoteSettingViewController {
 public:
  explicit RemoteSettingViewController(SettingsContext context)
      : remoteConnectionViewController_(std::make_unique<RemoteConnectionViewController>(std::move(context))) {}
  static constexpr const char* kRemoteConnectionTab = "RemoteConnection";
  static constexpr const char* kTabLabelKey = "Setting_Remote_Tuner";

  void awake() { remoteConnectionViewController_->awake(); }
  // The pane of the selected tab shows (the settings window calls it each time "RemoteSetting"
  // is selected).
  void show() { tabViewDidSelectTabViewItem(selectedTab_); }
  void tabViewDidSelectTabViewItem(const std::string& tab) {
    selectedTab_ = tab;
    if (tab == kRemoteConnectionTab) remoteConnectionViewController_->show();
  }
  RemoteConnectionViewController* remoteConnectionViewController() const {
    return remoteConnectionViewController_.get();
  }

 private:
  std::unique_ptr<RemoteConnectionViewController> remoteConnectionViewController_;
  std::string selectedTab_ = kRemoteConnectionTab;
};

}  // namespace mirsk
