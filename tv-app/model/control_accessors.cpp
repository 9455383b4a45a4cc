// Control's members beside the function controllers: the default user account of the cloud
// recordings, the programme on air on a channel, the signal status and the forwarding
// accessors of the tuner's network settings and storage account plan.
#include <cstdio>
#include <string>

#include "tv-app/model/control.h"
#include "tv-app/model/crypt.h"
#include "tv-app/model/data_converters.h"

namespace mirsk {

std::string Control::defaultUserAccount() {
  const std::optional<quarn::Dictionary> info = tunerInfo();
  if (!info) return "";
  auto text = [&](const char* key) {
    const auto it = info->find(key);
    return it != info->end() && it->second.string() ? *it->second.string() : std::string();
  };
  // The model and serial number exactly as the tuner reports them.
  const std::string joined = text("modelNumber") + "_" + text("serialNumber");
  uint8_t digest[28];
  if (GetHashSHA224(joined.data(), joined.size(), digest, sizeof digest) != 0) return "";
  std::string account = "qvx_";
  for (uint8_t b : digest) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", unsigned{b});
    account += hex;
  }
  return account;
}

uint32_t Control::getCurrentChannelEventInfo(const Channel& channel, Event* event) {
  DMXParam::Program program{};
  uint32_t rc = kControlNoProvider;
  // Under the object's lock, so that a stop waits for the query.
  std::lock_guard<std::recursive_mutex> g(lock_);
  const ModelRef model = controlModel();
  if (!model) return rc;
  rc = model->getCurrentProgramInfo(DataConverters::broadcastWaveFromBroadcastType(channel.broadcastType()),
                                    channel.originalNetworkId(), channel.serviceId(), &program);
  if (rc != 0) return rc;
  // The record carries no following event.
  const Event e = DataConverters::eventFromDmxProgram(program, 0xFFFF);
  if (event) *event = e;
  return 0;
}

std::optional<quarn::Dictionary> Control::signalStatus() const {
  const ModelRef m = controlModel();
  return m ? m->signalStatus() : std::nullopt;
}

int Control::getNetworkSetting(uint8_t* mode, int* channel2GHz, int* channel5GHz, bool* useDHCP, uint8_t* ipAddress,
                               uint8_t* subnetMask, uint8_t* gateway, uint8_t* dns, char* ssid, uint8_t* ssidLength,
                               uint8_t* freq) {
  const ModelRef m = controlModel();
  return m ? m->getNetworkSetting(mode, channel2GHz, channel5GHz, useDHCP, ipAddress,
                                                          subnetMask, gateway, dns, ssid, ssidLength, freq)
                       : 0;
}

int Control::setNetworkSetting(uint8_t mode, int channel2GHz, int channel5GHz, bool useDHCP, const uint8_t* ipAddress,
                               const uint8_t* subnetMask, const uint8_t* gateway, const uint8_t* dns, const char* ssid,
                               uint8_t ssidLength, const char* pass, uint8_t passLength, uint8_t freq) {
  const ModelRef m = controlModel();
  return m ? m->setNetworkSetting(mode, channel2GHz, channel5GHz, useDHCP, ipAddress,
                                                          subnetMask, gateway, dns, ssid, ssidLength, pass,
                                                          passLength, freq)
                       : 0;
}

quarn::Dictionary Control::baiduStoragePlanStatus() {
  const ModelRef m = controlModel();
  return m ? m->baiduStoragePlanStatus() : quarn::Dictionary{};
}

}  // namespace mirsk
