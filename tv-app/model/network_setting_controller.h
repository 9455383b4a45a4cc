// NetworkSettingController: reads the network tuner's Wi-Fi setting and writes it back in one
// of the four connection modes (0 automatic, 1 alone, 2 access point, 3 station). It keeps the
// last setting read, so a mode setter takes only the values of its mode and carries the rest
// over from that read; the first setter after creation or after a new receiver model reads
// first. The operations wait for the tuner; callers use them from one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "tv-app/model/function_controller.h"
#include "tv-app/remote/network_interfaces.h"

namespace mirsk {

// Addresses in network order (IpAddressV4: the first octet first in memory).
struct NetAddressSetting {
  IpAddressV4 ipAddress = 0, subnetMask = 0, gateWay = 0, dns = 0;
};

// The setting as read, in the tuner's record layout.
struct NetworkSettingValue {
  int32_t mode = 0;
  int32_t channel2G = 6;
  int32_t channel5G = 40;
  int8_t useDhcp = 1;
  NetAddressSetting net{};
  char ssid[33] = {};
  int32_t band = 5;
};
static_assert(sizeof(NetworkSettingValue) == 72, "network setting record layout");

struct AccessPointModeSetting {
  int32_t channel2G = 0, channel5G = 0;
  uint8_t useDhcp = 0;
  NetAddressSetting net{};
};
struct StationModeSetting {
  uint8_t useDhcp = 0;
  NetAddressSetting net{};
  char ssid[33] = {};
  char passphrase[65] = {};
  int32_t band = 5;
};
struct AloneModeSetting {
  int32_t channel2G = 0, channel5G = 0;
};

class NetworkSettingController : public FunctionController {
 public:
  explicit NetworkSettingController(Control* control);

  // Forgets the setting read, then hands the model to the base.
  void setControlModel(ControlModel* model) override;

  // Reads the tuner's setting into the cache (and into out when given): 0 or the read's code.
  int getNetworkSetting(NetworkSettingValue* out);
  // The write's result, or -1 when the setting cannot be read first.
  int setNetworkSettingAccessPointMode(const AccessPointModeSetting& setting);
  int setNetworkSettingStationMode(const StationModeSetting& setting);
  int setNetworkSettingStandAloneMode(const AloneModeSetting& setting);
  int setNetworkSettingAutoMode();

  bool isLoaded() const { return isLoaded_.load(); }
  const NetworkSettingValue& cachedSetValue() const { return mCachedSetValue; }

 private:
  bool ensureLoaded();
  int write(int mode, int channel2G, int channel5G, bool useDhcp, const NetAddressSetting& net,
            const char* ssid, const char* pass, int band);

  NetworkSettingValue mCachedSetValue;
  // Cleared by Control's thread when it hands a model over, while a pane may be reading.
  std::atomic<bool> isLoaded_{false};
};

}  // namespace mirsk
