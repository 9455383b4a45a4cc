/*
 * Lets the user switch a network tuner between automatic, stand-alone, access-point and station
 * mode, and sends the chosen setting. The mode pane reads the tuner's current mode, picks a tab
 * and has that tab's sub-pane load its values. A sub-pane's ok() checks the input and copies it
 * into prepared members, then queues a confirmation; only a yes leads to changeNetworkSetting(),
 * which sends the prepared copy through NetworkChangeSequence::run(). Queued work holds a weak
 * pointer to its pane's alive_ flag and does nothing once the pane is gone.
 */
#include "tv-app/ui/settings/network_mode_panes.h"

#include <string.h>

#include <cstdio>
#include <cstring>

#include "platform/ui/geometry.h"
#include "tv-app/model/network_setting_controller.h"
#include "tv-app/ui/settings/tuner_setting_panes.h"

namespace mirsk {

namespace {

// The answer c.alert gives for its first button. With no alert callback, confirm() takes 0 and so
// abandons the change, while run() takes this value and goes on to quit.
constexpr int kAlertFirstButton = 1000;

// The number of a field: none when it holds anything but digits; empty counts as 0.
std::optional<int> fieldNumber(const std::string& text) {
  // This comes before the digit check, so "abcd" gives 1000 and not none; validRow refuses both.
  // It also refuses "0001" and keeps n at 999 or below.
  if (text.size() > 3) return 1000;  // more than three digits is over 255 anyway
  int n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + (ch - '0');
  }
  return n;
}

// Each part is 255 or less, then none is empty.
bool validRow(const std::array<std::string, 4>& row, std::array<uint8_t, 4>* out) {
  // The first pass lets an empty part through as 0, and the second refuses it: {"10", "", "0",
  // "1"} fails there. out is written only after both passes, which also makes the dereference
  // below valid.
  for (const std::string& part : row) {
    const std::optional<int> n = fieldNumber(part);
    if (!n || *n > 255) return false;
  }
  for (const std::string& part : row)
    if (part.empty()) return false;
  for (size_t i = 0; i < 4; ++i) (*out)[i] = uint8_t(*fieldNumber(row[i]));
  return true;
}

// Zero bytes become "0" and not empty text, so a pane with nothing to show displays 0.0.0.0.
void showRow(std::array<std::string, 4>& row, const std::array<uint8_t, 4>& bytes) {
  for (size_t i = 0; i < 4; ++i) row[i] = std::to_string(int(bytes[i]));
}

std::array<uint8_t, 4> bytesOf(IpAddressV4 a) {
  std::array<uint8_t, 4> b{};
  std::memcpy(b.data(), &a, 4);
  return b;
}

IpAddressV4 addressOf(const std::array<uint8_t, 4>& b) {
  IpAddressV4 a = 0;
  std::memcpy(&a, b.data(), 4);
  return a;
}

NetAddressSetting netOf(const AddressBytes& m) {
  NetAddressSetting net;
  net.ipAddress = addressOf(m.ip);
  net.subnetMask = addressOf(m.mask);
  net.gateWay = addressOf(m.gateway);
  net.dns = addressOf(m.dns);
  return net;
}

// The tuner's setting through the network-setting controller: 0 or the read's code.
int readSetting(const SettingsContext& c, NetworkSettingValue* out) {
  NetworkSettingController* n = c.networkSettingController ? c.networkSettingController() : nullptr;
  // A missing controller reads as -1, so callers treat it like a failed read and fall back to
  // their defaults.
  return n ? n->getNetworkSetting(out) : -1;
}

NetworkSettingController* controllerOf(const SettingsContext& c) {
  return c.networkSettingController ? c.networkSettingController() : nullptr;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is two bytes and counts
// as 1. Malformed text is not detected.
size_t characterCount(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char ch : utf8)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

bool isContiguousSubnetMask(uint32_t mask) {
  // Both values would pass the test below: for 0 the inverted mask plus one wraps to 0, and for
  // all ones the inverted mask is 0.
  if (mask == 0 || mask == 0xFFFFFFFFu) return false;
  // One-bits from the top then only zero-bits: the inverted mask plus one is a power of two.
  const uint32_t inverted = ~mask;
  return (inverted & (inverted + 1)) == 0;
}

// The order decides which message the user sees: with a broken mask form and a bad name server,
// DNS_error comes first. out may be null and is untouched on failure.
std::optional<std::string> validateAddresses(const AddressFields& f, AddressBytes* out) {
  AddressBytes b;
  if (!validRow(f.ip, &b.ip)) return "IP_address_error";
  if (!validRow(f.mask, &b.mask)) return "Subnet_Mask_error";
  if (!validRow(f.dns, &b.dns)) return "DNS_error";
  // Puts the first octet in the top byte by shifting, not by memcpy, because the run-of-ones test
  // needs the numeric value on any host.
  const uint32_t mask = uint32_t(b.mask[0]) << 24 | uint32_t(b.mask[1]) << 16 | uint32_t(b.mask[2]) << 8 | b.mask[3];
  if (!isContiguousSubnetMask(mask)) return "Subnet_Mask_error";
  if (!validRow(f.gateway, &b.gateway)) return "Gateway_error";
  if (out) *out = b;
  return std::nullopt;
}

// The panes pass 0 when the tuner could not be read, which lands on the default here and in the 5
// GHz version.
int shown2GHzChannel(int channel) { return channel >= 1 && channel <= 13 ? channel : 1; }
int shown5GHzChannel(int channel) { return channel >= 36 && channel <= 48 ? channel : 36; }

// Empty text passes, so clearing the SSID field is accepted; length limits are left to the
// callers.
bool isPrintableAscii(const std::string& text) {
  for (unsigned char ch : text)
    if (ch < 0x20 || ch > 0x7E) return false;
  return true;
}

// The size in bytes equals the number of characters, since only ASCII gets through. The limit of
// 63 also leaves a zero byte at the end of the 64-byte mPass.
bool isValidWpa2Passphrase(const std::string& p) { return p.size() >= 8 && p.size() <= 63 && isPrintableAscii(p); }

void wipe(std::string& secret) {
  // The overwrite must come before clear(), which only resets the length and leaves the characters
  // in the buffer. explicit_bzero is used because a plain memset may be optimised away.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// --- The change sequence -------------------------------------------------------------------------

void NetworkChangeSequence::confirm(std::function<void()> change, std::function<void()> abandoned,
                                    std::weak_ptr<bool> alive) {
  // The queued work takes its own copy of the context, so it does not depend on this object to
  // show the alert.
  SettingsContext c = context_;
  context_.scheduler().post([c, change = std::move(change), abandoned = std::move(abandoned), alive] {
    if (!alive.lock()) return;
    const int answer = c.alert ? c.alert("Network_settig_alert", "", "OK", "Cancel", false) : 0;
    // Checked again because the pane can be destroyed while the alert waits for its answer; change
    // and abandoned both use it.
    if (!alive.lock()) return;
    if (answer == kAlertFirstButton) {
      change();
    } else if (abandoned) {
      abandoned();
    }
  });
}

int NetworkChangeSequence::run(const std::function<int()>& send) {
  const SettingsContext& c = context_;
  // Viewing stops before anything is sent, and it is not resumed here if the send fails.
  if (c.stopViewing) c.stopViewing();
  const int result = send();
  if (result != 0) {
    // Asked right after the failure and not when the sheet appears, so the message fits the state
    // at that moment. A running recording gets its own text.
    const bool recording = c.isRecordingReservation && c.isRecordingReservation();
    const std::string key = recording ? "network_setting_rec_Error" : "network_setting_Error";
    SettingsContext copy = c;
    c.scheduler().post([copy, key] {
      if (copy.alertSheet) copy.alertSheet(key);
    });
    return result;
  }
  SettingsContext copy = c;
  // Queued, so run() returns first and its caller can finish cleaning up, such as wiping the
  // passphrase, before the application quits.
  c.scheduler().post([copy] {
    const int answer = copy.alert ? copy.alert("PleaseReboot", "", "OK", "", false) : kAlertFirstButton;
    if (answer == kAlertFirstButton && copy.terminate) copy.terminate();
  });
  return 0;
}

// --- Alone ---------------------------------------------------------------------------------------

void AloneModeSettingViewController::show() {
  NetworkSettingValue v;
  const bool read = readSetting(sequence_.context(), &v) == 0;
  selectedChannel2GHz_ = shown2GHzChannel(read ? v.channel2G : 0);
  selectedChannel5GHz_ = shown5GHzChannel(read ? v.channel5G : 0);
  changed();
}

void AloneModeSettingViewController::ok() {
  // Fixes the channels at the moment of OK. A picker changed before the user confirms does not
  // alter what is sent.
  channel2GHz_ = uint8_t(selectedChannel2GHz_);
  channel5GHz_ = uint8_t(selectedChannel5GHz_);
  sequence_.confirm([this] { changeNetworkSetting(); }, nullptr, alive_);
}

int AloneModeSettingViewController::changeNetworkSetting() {
  const SettingsContext& c = sequence_.context();
  // run() calls the lambda before it returns, so capturing locals by reference is fine here. The
  // lambda must not be stored or queued.
  return sequence_.run([&] {
    NetworkSettingController* n = controllerOf(c);
    return n ? n->setNetworkSettingStandAloneMode(AloneModeSetting{channel2GHz_, channel5GHz_}) : -1;
  });
}

// --- Access point --------------------------------------------------------------------------------

void APModeSettingViewController::show() {
  NetworkSettingValue v;
  const bool read = readSetting(sequence_.context(), &v) == 0;
  AddressBytes shown;
  // The stored addresses are shown only if the tuner is already in access-point mode (2). In
  // another mode, or after a failed read, the pane starts on DHCP with zero addresses, while the
  // channels still come from a successful read.
  if (read && v.mode == 2) {
    segment_ = v.useDhcp ? 0 : 1;
    shown.ip = bytesOf(v.net.ipAddress);
    shown.mask = bytesOf(v.net.subnetMask);
    shown.dns = bytesOf(v.net.dns);
    shown.gateway = bytesOf(v.net.gateWay);
  } else {
    segment_ = 0;
  }
  showRow(fields_.ip, shown.ip);
  showRow(fields_.mask, shown.mask);
  showRow(fields_.dns, shown.dns);
  showRow(fields_.gateway, shown.gateway);
  selectedChannel2GHz_ = shown2GHzChannel(read ? v.channel2G : 0);
  selectedChannel5GHz_ = shown5GHzChannel(read ? v.channel5G : 0);
  changeUseDHCPMode(segment_ == 0);
}

void APModeSettingViewController::didSegmentControlSelected(int segment) {
  if (segment != 0 && segment != 1) return;
  segment_ = segment;
  changeUseDHCPMode(segment == 0);
}

void APModeSettingViewController::changeUseDHCPMode(bool dhcp) {
  fieldsEnabled_ = !dhcp;
  changed();
}

void APModeSettingViewController::ok() {
  if (segment_ != 1) {
    // Only the address and mask are zeroed. netOf(m_) still sends the name server and gateway of
    // an earlier manual OK, together with the DHCP flag.
    mUseDHCP = true;
    m_.ip = {};
    m_.mask = {};
  } else {
    // Checked into a local copy, so a refused entry leaves the prepared setting as it was.
    AddressBytes b;
    if (std::optional<std::string> error = validateAddresses(fields_, &b)) {
      SettingsContext c = sequence_.context();
      c.scheduler().post([c, key = *error] {
        if (c.alertSheet) c.alertSheet(key);
      });
      return;
    }
    m_ = b;
    mUseDHCP = false;
  }
  mChannel2GHz = uint8_t(selectedChannel2GHz_);
  mChannel5GHz = uint8_t(selectedChannel5GHz_);
  sequence_.confirm([this] { changeNetworkSetting(); }, nullptr, alive_);
}

int APModeSettingViewController::changeNetworkSetting() {
  const SettingsContext& c = sequence_.context();
  return sequence_.run([&] {
    NetworkSettingController* n = controllerOf(c);
    if (!n) return -1;
    AccessPointModeSetting s;
    s.channel2G = mChannel2GHz;
    s.channel5G = mChannel5GHz;
    s.useDhcp = mUseDHCP ? 1 : 0;
    s.net = netOf(m_);
    return n->setNetworkSettingAccessPointMode(s);
  });
}

// --- Station -------------------------------------------------------------------------------------

STModeSettingViewController::~STModeSettingViewController() {
  *alive_ = false;
  waveTimer_.cancel();
  // wipeSecrets() ends in changed(), so onChange_ can still run here. Whatever it uses must
  // outlive this pane or be cleared first.
  wipeSecrets();
}

void STModeSettingViewController::show() {
  NetworkSettingValue v;
  const bool read = readSetting(sequence_.context(), &v) == 0;
  AddressBytes shown;
  if (read && v.mode == 3) {
    segment_ = v.useDhcp ? 0 : 1;
    shown.ip = bytesOf(v.net.ipAddress);
    shown.mask = bytesOf(v.net.subnetMask);
    shown.dns = bytesOf(v.net.dns);
    shown.gateway = bytesOf(v.net.gateWay);
    // Band 5 selects segment 1 and other values segment 0; ok() maps them back to 5 and 2.
    freqSegment_ = v.band == 5 ? 1 : 0;
  } else {
    segment_ = 0;
    freqSegment_ = 0;
  }
  showRow(fields_.ip, shown.ip);
  showRow(fields_.mask, shown.mask);
  showRow(fields_.dns, shown.dns);
  showRow(fields_.gateway, shown.gateway);
  // The network name and the passphrase are always typed afresh.
  ssid_.clear();
  // Must be emptied together with ssid_, or the next refused character would bring the old name
  // back.
  tmpSsid_.clear();
  wipe(pass_);
  wipe(confirm_);
  changeUseDHCPMode(segment_ == 0);
}

void STModeSettingViewController::didSelected(int segment) {
  if (segment != 0 && segment != 1) return;
  segment_ = segment;
  changeUseDHCPMode(segment == 0);
}

void STModeSettingViewController::changeUseDHCPMode(bool dhcp) {
  fieldsEnabled_ = !dhcp;
  changed();
}

// A refusal drops the whole new text, not just the bad character: after "home", typing "homeé"
// returns "home". The view has to put the returned text back in its field.
std::string STModeSettingViewController::ssidTextDidChange(const std::string& text) {
  if (!isPrintableAscii(text)) {
    SettingsContext c = sequence_.context();
    c.scheduler().post([c] {
      if (c.alertSheet) c.alertSheet("SSID_must_be_ASCII");
    });
    ssid_ = tmpSsid_;
    return ssid_;
  }
  tmpSsid_ = text;
  ssid_ = text;
  return ssid_;
}

void STModeSettingViewController::ok() {
  SettingsContext c = sequence_.context();
  // The outer lambda borrows c for this call only, while the queued one copies it because it runs
  // after ok() has returned. It returns void, so a check can refuse and leave in one statement.
  auto refuse = [&c](const std::string& key) {
    c.scheduler().post([c, key] {
      if (c.alertSheet) c.alertSheet(key);
    });
  };
  if (segment_ == 1) {
    AddressBytes b;
    if (std::optional<std::string> error = validateAddresses(fields_, &b)) return refuse(*error);
    // Stored before the name and passphrase are checked. A later refusal therefore keeps the new
    // addresses prepared, but sends nothing.
    m_ = b;
    mUseDHCP = false;
  } else {
    // The name server and gateway keep what an earlier manual entry prepared.
    m_.ip = {};
    m_.mask = {};
    mUseDHCP = true;
  }
  const size_t ssidLength = characterCount(ssid_);
  // The minimum counts characters, while the byte limit is what keeps the copy inside mSsid:
  // eleven three-byte characters are 33 bytes and are refused.
  if (ssidLength < 3 || ssidLength > 32 || ssid_.size() > 32) return refuse("SSID_error");
  // Clears the tail of a longer name from an earlier OK.
  mSsid.fill(0);
  std::memcpy(mSsid.data(), ssid_.data(), ssid_.size());
  mSsidLength = uint8_t(ssid_.size());
  // WPA2 takes 8 to 63 printable ASCII characters; a character count over the UTF-8 bytes
  // would cut a passphrase with other characters and store a wrong key.
  if (!isValidWpa2Passphrase(pass_)) return refuse("Pass_error");
  if (confirm_ != pass_) return refuse("pass_mismatch");
  // Eight spaces are valid printable ASCII and can match their confirmation, so they get this far
  // and need a check of their own.
  if (pass_.find_first_not_of(' ') == std::string::npos) return refuse("Pass_AllSpace");
  // All 64 bytes are cleared first, so a shorter passphrase does not leave the end of an earlier
  // one behind it.
  explicit_bzero(mPass.data(), mPass.size());
  std::memcpy(mPass.data(), confirm_.data(), confirm_.size());
  mPassLength = uint8_t(confirm_.size());
  mFreq = freqSegment_ != 0 ? 5 : 2;
  // From here the secret exists in mPass and in both typed fields. Sending wipes them in
  // changeNetworkSetting(), and declining wipes them through the second callback. A refusal above
  // keeps the typed text for correction.
  sequence_.confirm([this] { changeNetworkSetting(); }, [this] { wipeSecrets(); }, alive_);
}

int STModeSettingViewController::changeNetworkSetting() {
  const SettingsContext& c = sequence_.context();
  const int result = sequence_.run([&] {
    NetworkSettingController* n = controllerOf(c);
    if (!n) return -1;
    StationModeSetting s;
    s.useDhcp = mUseDHCP ? 1 : 0;
    s.net = netOf(m_);
    std::memcpy(s.ssid, mSsid.data(), mSsidLength);
    std::memcpy(s.passphrase, mPass.data(), mPassLength);
    s.band = mFreq;
    const int rc = n->setNetworkSettingStationMode(s);
    // s is one more copy of the passphrase, on the stack, and has to be wiped before it goes out
    // of scope. rc is held so that this happens on failure too.
    explicit_bzero(s.passphrase, sizeof s.passphrase);
    return rc;
  });
  // Runs whatever the result, so after a failed send the user has to type the passphrase again.
  wipeSecrets();
  return result;
}

void STModeSettingViewController::wipeSecrets() {
  explicit_bzero(mPass.data(), mPass.size());
  mPassLength = 0;
  wipe(pass_);
  wipe(confirm_);
  // Tells the view that the passphrase fields are now empty.
  changed();
}

bool STModeSettingViewController::preparedPassphraseWiped() const {
  // Looks only at the prepared copy and its length; pass_ and confirm_ are not covered.
  for (char ch : mPass)
    if (ch != 0) return false;
  return mPassLength == 0;
}

void STModeSettingViewController::start() {
  signalShown_ = true;
  updateWaveIntensity();
}

void STModeSettingViewController::stop() {
  // Only the flag hides the level. The last text stays in signalText_ until the next reading.
  signalShown_ = false;
  waveTimer_.cancel();
  changed();
}

void STModeSettingViewController::updateWaveIntensity() {
  const SettingsContext& c = sequence_.context();
  const int64_t level = c.getWiFiLevel ? c.getWiFiLevel() : -1;
  // A negative answer is a failed read (no tuner): nothing is shown for it.
  signalText_ = level >= 0 ? std::to_string(level) : std::string();
  std::weak_ptr<bool> alive = alive_;
  // Each firing reads the level and sets the next timer, so readings continue until stop() cancels
  // the pending one. The callback checks alive before it touches the pane.
  waveTimer_ = quarn::ui::TimerHandle(c.scheduler(), c.scheduler().after(kWaveIntensityInterval, [this, alive] {
    if (!alive.lock()) return;
    // This timer has already fired, so the handle lets it go before the next call stores a new
    // one.
    waveTimer_.release();
    updateWaveIntensity();
  }));
  changed();
}

// --- The mode pane -------------------------------------------------------------------------------

ConnectionSettingViewController::ConnectionSettingViewController(SettingsContext context)
    : sequence_(context), alone_(context), ap_(context), st_(context) {}

ConnectionSettingViewController::~ConnectionSettingViewController() {
  *alive_ = false;
  // Ends the periodic level reading before the members are destroyed.
  st_.stop();
}

int ConnectionSettingViewController::popUpIndex(uint8_t mode) {
  // The pop-up lists access point before stand-alone, so modes 1 and 2 swap: mode 1 is index 2 and
  // mode 2 is index 1. Callers must not use the mode as an index.
  static const int indexes[4] = {0, 2, 1, 3};
  return mode <= 3 ? indexes[mode] : -1;
}

const char* ConnectionSettingViewController::tabIdentifier(uint8_t mode) {
  static const char* tabs[4] = {"AutoMode", "AloneMode", "APMode", "STMode"};
  return mode <= 3 ? tabs[mode] : "";
}

double ConnectionSettingViewController::windowHeight(const std::string& tab) {
  if (tab == "AutoMode") return 200;
  if (tab == "AloneMode") return 300;
  if (tab == "APMode") return 450;
  // The station tab's height, and also the fallback for an unknown or empty identifier.
  return 540;
}

void ConnectionSettingViewController::show() {
  NetworkSettingValue v;
  // A failed read leaves the selected tab and currentMode_ as they were.
  if (readSetting(sequence_.context(), &v) != 0) return;
  currentMode_ = uint8_t(v.mode);
  selectTab(currentMode_);
}

// The sub-pane reloads from the tuner before its tab is selected, which discards unsaved edits in
// it. A mode above 3 keeps the present tab but still resizes and notifies.
void ConnectionSettingViewController::selectTab(uint8_t mode) {
  if (mode <= 3) {
    if (mode == 1) alone_.show();
    if (mode == 2) ap_.show();
    if (mode == 3) st_.show();
    popUp_ = popUpIndex(mode);
    tab_ = tabIdentifier(mode);
  }
  resizeWindow();
  changed();
}

void ConnectionSettingViewController::connectionAutoTapped() {
  st_.stop();
  selectTab(0);
  // Automatic mode has nothing to fill in, so choosing it is itself the request to change. If the
  // tuner already reported mode 0, no confirmation is queued; if the user declines, the automatic
  // tab stays selected.
  if (currentMode_ == 0) return;
  sequence_.confirm([this] { changeToAutoMode(); }, nullptr, alive_);
}

void ConnectionSettingViewController::connectionApTapped() {
  st_.stop();
  selectTab(2);
}

void ConnectionSettingViewController::connectionStandAloneTapped() {
  st_.stop();
  selectTab(1);
}

void ConnectionSettingViewController::connectionStTapped() {
  // currentMode_ is the mode the tuner last reported, not the tab on show. The level is therefore
  // read only if the tuner is already in station mode, not while the user is just preparing it.
  if (currentMode_ == 3) {
    st_.start();
  } else {
    st_.stop();
  }
  selectTab(3);
}

int ConnectionSettingViewController::changeToAutoMode() {
  const SettingsContext& c = sequence_.context();
  return sequence_.run([&] {
    NetworkSettingController* n = controllerOf(c);
    return n ? n->setNetworkSettingAutoMode() : -1;
  });
}

void ConnectionSettingViewController::resizeWindow() {
  // No window is set until setSettingWindow() is called, and tabs may be selected before that.
  if (!settingWindow_) return;
  const quarn::ui::Rect f = settingWindow_->frame();
  // The top edge and the width stay put, so the window grows or shrinks at the bottom: from
  // automatic to access point it goes from 200 to 450.
  settingWindow_->setFrame(quarn::ui::keepTopEdge(f, f.width, windowHeight(tab_)));
}

}  // namespace mirsk
