#include "tv-app/model/network_setting_controller.h"

#include <algorithm>
#include <cstring>

#include <string.h>

#include "tv-app/model/control_model.h"

namespace mirsk {

namespace {

// A terminated text of at most size - 1 bytes from a field the peer filled, which need not be
// terminated.
template <size_t N>
void copyTerminated(char (&to)[N], const char* from, size_t from_size) {
  const size_t n = ::strnlen(from, std::min(from_size, N - 1));
  std::memcpy(to, from, n);
  std::memset(to + n, 0, N - n);
}

uint8_t textLength(const char* text, size_t max) { return static_cast<uint8_t>(::strnlen(text, max)); }

}  // namespace

NetworkSettingController::NetworkSettingController(Control* control) : FunctionController(control) {}

void NetworkSettingController::setControlModel(ControlModel* model) {
  isLoaded_ = false;
  FunctionController::setControlModel(model);
}

int NetworkSettingController::getNetworkSetting(NetworkSettingValue* out) {
  const ModelRef model = controlModel();
  if (!model) return int(0x80000003);
  uint8_t mode = 0, ssidLength = 0, freq = 0;
  int channel2G = 0, channel5G = 0;
  bool useDhcp = false;
  uint8_t ip[4] = {}, mask[4] = {}, gateway[4] = {}, dns[4] = {};
  char ssid[33] = {};
  const int rc = model->getNetworkSetting(&mode, &channel2G, &channel5G, &useDhcp, ip, mask, gateway, dns, ssid,
                                          &ssidLength, &freq);
  if (rc != 0) return rc;
  NetworkSettingValue v;
  v.mode = mode;
  v.channel2G = channel2G;
  v.channel5G = channel5G;
  // The read gives the addresses for the access-point and station modes and the SSID and band
  // for the station mode only; the others are zero.
  v.useDhcp = mode >= 2 && useDhcp ? 1 : 0;
  if (mode >= 2) {
    std::memcpy(&v.net.ipAddress, ip, 4);
    std::memcpy(&v.net.subnetMask, mask, 4);
    std::memcpy(&v.net.gateWay, gateway, 4);
    std::memcpy(&v.net.dns, dns, 4);
  }
  v.band = 0;
  if (mode == 3) {
    // The tuner's SSID may fill its field without a terminating zero: 32 bytes at most.
    copyTerminated(v.ssid, ssid, sizeof ssid);
    v.band = freq;
  }
  mCachedSetValue = v;
  if (out) std::memcpy(out, &mCachedSetValue, sizeof mCachedSetValue);
  isLoaded_ = true;
  return 0;
}

bool NetworkSettingController::ensureLoaded() {
  if (!isLoaded_) getNetworkSetting(nullptr);
  return isLoaded_;
}

int NetworkSettingController::write(int mode, int channel2G, int channel5G, bool useDhcp, const NetAddressSetting& net,
                                    const char* ssid, const char* pass, int band) {
  const ModelRef model = controlModel();
  if (!model) return int(0x80000003);
  auto bytes = [](const IpAddressV4& a) { return reinterpret_cast<const uint8_t*>(&a); };
  return model->setNetworkSetting(uint8_t(mode), channel2G, channel5G, useDhcp, bytes(net.ipAddress),
                                  bytes(net.subnetMask), bytes(net.gateWay), bytes(net.dns), ssid,
                                  textLength(ssid, 32), pass, textLength(pass, 64), uint8_t(band));
}

int NetworkSettingController::setNetworkSettingAccessPointMode(const AccessPointModeSetting& s) {
  if (!ensureLoaded()) return -1;
  return write(2, s.channel2G, s.channel5G, s.useDhcp != 0, s.net, mCachedSetValue.ssid, "", mCachedSetValue.band);
}

int NetworkSettingController::setNetworkSettingStationMode(const StationModeSetting& s) {
  if (!ensureLoaded()) return -1;
  char ssid[33], pass[65];
  copyTerminated(ssid, s.ssid, sizeof s.ssid);
  copyTerminated(pass, s.passphrase, sizeof s.passphrase);
  const int rc = write(3, mCachedSetValue.channel2G, mCachedSetValue.channel5G, s.useDhcp != 0, s.net, ssid, pass, s.band);
  // The passphrase is a secret: its copy does not outlive the call.
  explicit_bzero(pass, sizeof pass);
  return rc;
}

int NetworkSettingController::setNetworkSettingStandAloneMode(const AloneModeSetting& s) {
  if (!ensureLoaded()) return -1;
  const NetworkSettingValue& c = mCachedSetValue;
  return write(1, s.channel2G, s.channel5G, c.useDhcp != 0, c.net, c.ssid, "", c.band);
}

int NetworkSettingController::setNetworkSettingAutoMode() {
  if (!ensureLoaded()) return -1;
  const NetworkSettingValue& c = mCachedSetValue;
  return write(0, c.channel2G, c.channel5G, c.useDhcp != 0, c.net, c.ssid, "", c.band);
}

}  // namespace mirsk
