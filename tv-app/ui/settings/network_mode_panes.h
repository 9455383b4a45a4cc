// The tuner pane's connection-mode tab for a network tuner with Wi-Fi, without a toolkit:
// ConnectionSettingViewController (the mode pop-up over four mode tabs, the window height per
// tab) and its sub-panes: automatic (a static text), alone (the two Wi-Fi channels), access
// point (the channels and the tuner's IPv4 setting) and station (the IPv4 setting, the network
// name, the WPA2 passphrase typed twice, the band and the signal level read every 5 s).
//
// Every change runs one sequence: the user confirms, viewing stops, the network-setting
// controller sends the setting to the tuner (waiting at most the control point's time-out),
// then an error sheet, or the "PleaseReboot" alert after which the application quits.
//
// The passphrase is a secret: it is never logged, and the pane's copy and fields are wiped
// once the change is sent or abandoned. WPA2 passphrases are 8 to 63 printable ASCII
// characters; anything else is refused before sending.
//
// Main thread. The sheets and the confirmation are queued on the main scheduler.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/scheduler.h"
#include "tv-app/ui/settings/settings_context.h"

namespace mirsk {

class SettingWindowFrame;

// Sixteen octet fields as typed (empty or up to three digits): address, mask, name server and
// gateway, most significant part first.
struct AddressFields {
  std::array<std::string, 4> ip, mask, dns, gateway;
};
struct AddressBytes {
  std::array<uint8_t, 4> ip{}, mask{}, dns{}, gateway{};
};
// Checks the manual addresses in the panes' order (address, mask, name server, the mask's
// form, gateway): the first failure's message key, or none with the bytes filled.
std::optional<std::string> validateAddresses(const AddressFields& fields, AddressBytes* out);
// The mask is one run of one-bits from the top, neither 0 nor all ones.
bool isContiguousSubnetMask(uint32_t mask);
// The channel the panes show for one the tuner reported: 1 to 13, else 1; 36 to 48, else 36.
int shown2GHzChannel(int channel);
int shown5GHzChannel(int channel);
// A passphrase WPA2 takes: 8 to 63 characters from space to tilde.
bool isValidWpa2Passphrase(const std::string& passphrase);
// Every character of the text is printable ASCII (space to tilde).
bool isPrintableAscii(const std::string& text);
// Overwrites the text's bytes before clearing it.
void wipe(std::string& secret);

// The settings shared by the four sub-panes: the settings window's owner and the change
// sequence.
class NetworkChangeSequence {
 public:
  explicit NetworkChangeSequence(SettingsContext context) : context_(std::move(context)) {}
  // Queues the confirmation ("Network_settig_alert", "OK" / "キャンセル"): the first button
  // runs change, the other abandoned. alive guards the queued work.
  void confirm(std::function<void()> change, std::function<void()> abandoned, std::weak_ptr<bool> alive);
  // Stops viewing, runs send (the tuner's answer) and queues the error sheet or the restart
  // alert.
  int run(const std::function<int()>& send);
  const SettingsContext& context() const { return context_; }

 private:
  SettingsContext context_;
};

class AutoModeSettingViewController {
 public:
  static constexpr const char* kMessageKey = "AutoModeSettingMessage";
};

class AloneModeSettingViewController {
 public:
  explicit AloneModeSettingViewController(SettingsContext context) : sequence_(std::move(context)) {}
  ~AloneModeSettingViewController() { *alive_ = false; }
  // Reads the tuner's channels (out of range or unread: 1 and 36).
  void show();
  void channel2GHz(int value) { selectedChannel2GHz_ = value; changed(); }
  void channel5GHz(int value) { selectedChannel5GHz_ = value; changed(); }
  void ok();
  int changeNetworkSetting();

  int selectedChannel2GHz() const { return selectedChannel2GHz_; }
  int selectedChannel5GHz() const { return selectedChannel5GHz_; }
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  NetworkChangeSequence sequence_;
  int selectedChannel2GHz_ = 1, selectedChannel5GHz_ = 36;
  uint8_t channel2GHz_ = 0, channel5GHz_ = 0;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class APModeSettingViewController {
 public:
  explicit APModeSettingViewController(SettingsContext context) : sequence_(std::move(context)) {}
  ~APModeSettingViewController() { *alive_ = false; }
  void show();
  void channel2GHz(int value) { selectedChannel2GHz_ = value; changed(); }
  void channel5GHz(int value) { selectedChannel5GHz_ = value; changed(); }
  // Segment 0 DHCP, 1 manual; others are ignored.
  void didSegmentControlSelected(int segment);
  void changeUseDHCPMode(bool dhcp);
  // The view's fields as typed.
  AddressFields& fields() { return fields_; }
  void ok();
  int changeNetworkSetting();

  int selectedChannel2GHz() const { return selectedChannel2GHz_; }
  int selectedChannel5GHz() const { return selectedChannel5GHz_; }
  int selectedSegment() const { return segment_; }
  // The sixteen fields are enabled (and drawn black with their labels).
  bool addressFieldsEnabled() const { return fieldsEnabled_; }
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  NetworkChangeSequence sequence_;
  int selectedChannel2GHz_ = 1, selectedChannel5GHz_ = 36;
  int segment_ = 0;
  bool fieldsEnabled_ = false;
  AddressFields fields_;
  uint8_t mChannel2GHz = 0, mChannel5GHz = 0;
  AddressBytes m_;
  bool mUseDHCP = true;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class STModeSettingViewController {
 public:
  static constexpr const char* kSsidFieldIdentifier = "ssidLabel";
  static constexpr double kWaveIntensityInterval = 5.0;

  explicit STModeSettingViewController(SettingsContext context) : sequence_(std::move(context)) {}
  ~STModeSettingViewController();
  // Fills the fields from the tuner's setting; the SSID and both passphrase fields are
  // emptied every time.
  void show();
  void didSelected(int segment);
  void changeUseDHCPMode(bool dhcp);
  AddressFields& fields() { return fields_; }
  // The SSID field's text changed: the text the field must show (the last accepted one when a
  // character is not printable ASCII, with the "SSID_must_be_ASCII" sheet).
  std::string ssidTextDidChange(const std::string& text);
  void setPassphrase(std::string text) { wipe(pass_); pass_ = std::move(text); }
  void setPassphraseConfirmation(std::string text) { wipe(confirm_); confirm_ = std::move(text); }
  // Band segment: 0 2.4 GHz, 1 5 GHz.
  void selectFrequency(int segment) { freqSegment_ = segment; }
  void ok();
  int changeNetworkSetting();

  // The signal level: start shows it and reads it now and every 5 s; stop hides it.
  void start();
  void stop();
  void updateWaveIntensity();

  const std::string& ssid() const { return ssid_; }
  const std::string& tmpSsid() const { return tmpSsid_; }
  // Empty once wiped.
  const std::string& passphraseField() const { return pass_; }
  const std::string& passphraseConfirmationField() const { return confirm_; }
  int selectedSegment() const { return segment_; }
  int frequencySegment() const { return freqSegment_; }
  bool addressFieldsEnabled() const { return fieldsEnabled_; }
  bool signalShown() const { return signalShown_; }
  // The level as "%d"; empty while no level was read.
  const std::string& signalLevelText() const { return signalText_; }
  bool waveTimerActive() const { return waveTimer_.active(); }
  // The prepared passphrase bytes are all zero (after a send or an abandon).
  bool preparedPassphraseWiped() const;
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  void wipeSecrets();
  NetworkChangeSequence sequence_;
  int segment_ = 0, freqSegment_ = 0;
  bool fieldsEnabled_ = false;
  AddressFields fields_;
  std::string ssid_, tmpSsid_, pass_, confirm_;
  AddressBytes m_;
  bool mUseDHCP = true;
  std::array<char, 33> mSsid{};
  uint8_t mSsidLength = 0;
  std::array<char, 64> mPass{};
  uint8_t mPassLength = 0;
  uint8_t mFreq = 2;
  bool signalShown_ = false;
  std::string signalText_;
  quarn::ui::TimerHandle waveTimer_;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ConnectionSettingViewController {
 public:
  explicit ConnectionSettingViewController(SettingsContext context);
  ~ConnectionSettingViewController();
  ConnectionSettingViewController(const ConnectionSettingViewController&) = delete;
  ConnectionSettingViewController& operator=(const ConnectionSettingViewController&) = delete;

  void setSettingWindow(SettingWindowFrame* window) { settingWindow_ = window; }
  SettingWindowFrame* settingWindow() const { return settingWindow_; }
  // Reads the tuner's mode and selects its tab (awake does the same once).
  void awake() { show(); }
  void show();
  void selectTab(uint8_t mode);
  void connectionAutoTapped();
  void connectionApTapped();
  void connectionStandAloneTapped();
  void connectionStTapped();
  int changeToAutoMode();
  void resizeWindow();

  // Mode 0..3 to pop-up index, tab identifier, window height.
  static int popUpIndex(uint8_t mode);
  static const char* tabIdentifier(uint8_t mode);
  static double windowHeight(const std::string& tab);

  uint8_t currentMode() const { return currentMode_; }
  int selectedPopUpIndex() const { return popUp_; }
  const std::string& selectedTab() const { return tab_; }
  AloneModeSettingViewController& aloneModeSettingViewController() { return alone_; }
  APModeSettingViewController& aPModeSettingViewController() { return ap_; }
  STModeSettingViewController& sTModeSettingViewController() { return st_; }
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  void changed() { if (onChange_) onChange_(); }
  NetworkChangeSequence sequence_;
  AloneModeSettingViewController alone_;
  APModeSettingViewController ap_;
  STModeSettingViewController st_;
  uint8_t currentMode_ = 0;
  int popUp_ = 0;
  std::string tab_ = "AutoMode";
  SettingWindowFrame* settingWindow_ = nullptr;
  std::function<void()> onChange_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirsk
