#include "tv-app/model/control_model.h"

#include <string.h>

#include <cstring>

#include "platform/defaults/user_defaults.h"
#include "tv-app/remote/connection_manager.h"

namespace mirsk {

namespace {

constexpr const char* kInternalPortKey = "PortMappingKey_InternalPort";
constexpr const char* kHostKey = "PortmappingKey_Host";  // spelled with a lower-case m
constexpr const char* kExternalPortKey = "PortMappingKey_ExternalPort";
constexpr const char* kAccountKeys[] = {"eXmppServer", "ePort", "eUsername", "ePasswd", "eResourceid"};

int result(uint32_t code) { return static_cast<int>(code); }

// A rule from a caller's dictionary: each port from its key (-1 when missing), the host's
// UTF-8 (empty when missing). False for a host the record cannot hold.
bool ruleFrom(const std::optional<quarn::Dictionary>& d, PortTransRule* rule) {
  *rule = PortTransRule{};
  if (!d) return true;
  if (auto it = d->find(kInternalPortKey); it != d->end()) rule->internalPort = int32_t(it->second.to_integer());
  if (auto it = d->find(kExternalPortKey); it != d->end()) rule->externalPort = int32_t(it->second.to_integer());
  if (auto it = d->find(kHostKey); it != d->end() && it->second.string()) {
    const std::string& host = *it->second.string();
    if (host.size() > sizeof rule->host - 1) return false;
    std::memcpy(rule->host, host.data(), host.size());
  }
  return true;
}

quarn::Dictionary dictionaryOf(const PortTransRule& rule) {
  quarn::Dictionary d;
  if (rule.internalPort >= 0) d[kInternalPortKey] = int(rule.internalPort);
  const std::string host(rule.host, ::strnlen(rule.host, sizeof rule.host));
  if (!host.empty()) d[kHostKey] = host;
  if (rule.externalPort >= 0) d[kExternalPortKey] = int(rule.externalPort);
  return d;
}

}  // namespace


std::optional<quarn::Dictionary> ControlModel::tunerInfo() {
  std::optional<quarn::Dictionary> info;
  if (connectionManager_) connectionManager_->getConnectedTunerInfo(&info);
  return info;
}

std::optional<quarn::Dictionary> ControlModel::tunerInfoImmediately() {
  std::optional<quarn::Dictionary> info;
  if (connectionManager_) connectionManager_->getConnectedTunerInfoImmediately(&info);
  return info;
}

int ControlModel::getFirmwareVersion(uint32_t* version) {
  if (!version) return 0;
  const auto info = tunerInfo();
  const quarn::Value* v = info && info->count("firmwareRevisionInt") ? &info->at("firmwareRevisionInt") : nullptr;
  *version = v ? uint32_t(v->to_integer()) : 0;
  return 0;
}

int ControlModel::getProtocolVersion(uint16_t* version) {
  if (!transport_) return result(kControlNotSupported);
  uint16_t first = 0, second = 0;
  const uint32_t rc = transport_->GetVersionInformation(&first, &second);
  if (version) *version = first;
  return result(rc);
}

int ControlModel::getTunerSystemVersion(std::string* version) {
  if (!version) return -1;
  version->clear();
  return result(kControlNotSupported);
}

int ControlModel::getTunerModelName(std::string* name) {
  if (!name) return -1;
  name->clear();
  return result(kControlNotSupported);
}

int ControlModel::updateFirmware(const std::string& path) {
  return transport_ ? result(transport_->FirmwareUpdateRequest(path)) : result(kControlNotSupported);
}

void ControlModel::rebootTuner() {
  if (transport_) transport_->FirmwareRebootRequest();
}

int ControlModel::resetTuner() {
  return transport_ ? result(transport_->TunerInitializeRequest()) : result(kControlNotSupported);
}

int ControlModel::getBatteryStatus(uint32_t* percent, bool* isCharging) {
  return transport_ ? result(transport_->GetBatteryState(percent, isCharging, nullptr))
                    : result(kControlNotSupported);
}

int ControlModel::getBatteryPercent(uint32_t* percent, bool* isCharging, int32_t* miliVolt) {
  return transport_ ? result(transport_->GetBatteryState(percent, isCharging, miliVolt))
                    : result(kControlNotSupported);
}

int ControlModel::getUsbPowerStatusOfTuner(bool* powered) {
  return transport_ ? result(transport_->GetUsbPowerState(powered)) : result(kControlNotSupported);
}

int ControlModel::setIntervalOfTunerBatteryStateEvent(uint16_t interval) {
  if (!transport_) return result(kControlNotSupported);
  return result(interval == 0 ? transport_->StopBatteryMonitoring()
                              : transport_->StartBatteryMonitoring(interval));
}

int ControlModel::getSimInsertion(uint8_t* inserted) {
  return transport_ ? result(transport_->GetSimInsertion(inserted)) : result(kControlNotSupported);
}

int ControlModel::setOneSegOnlyMode(bool oneSegOnly) {
  return transport_ ? result(transport_->SetOneSegOnlyStatus(oneSegOnly)) : result(kControlNotSupported);
}

int ControlModel::getNetworkSetting(uint8_t* mode, int* channel2GHz, int* channel5GHz, bool* useDHCP,
                                    uint8_t* ipAddress, uint8_t* subnetMask, uint8_t* gateway,
                                    uint8_t* dns, char* ssid, uint8_t* /*ssidLength*/, uint8_t* freq) {
  if (!serviceProvider_) return result(kControlNoProvider);
  CWlanInfo info{};
  info.mode = 0;
  const uint32_t rc = serviceProvider_->getWlanInfo(info);
  if (rc != 0) return result(rc);
  if (mode) *mode = uint8_t(info.mode);
  if (info.mode < 0 || info.mode > 3) return -1;
  if (channel2GHz) *channel2GHz = info.channel24;
  if (channel5GHz) *channel5GHz = info.channel5;
  if (info.mode >= 2) {
    if (useDHCP) *useDHCP = info.dhcp != 0;
    if (ipAddress) std::memcpy(ipAddress, info.ipAddress, 4);
    if (subnetMask) std::memcpy(subnetMask, info.subnetMask, 4);
    if (gateway) std::memcpy(gateway, info.gateway, 4);
    if (dns) std::memcpy(dns, info.dns, 4);
  }
  if (info.mode == 3) {
    if (ssid) std::memcpy(ssid, info.ssid, sizeof info.ssid);
    if (freq) *freq = info.band;
  }
  return 0;
}

int ControlModel::setNetworkSetting(uint8_t mode, int channel2GHz, int channel5GHz, bool useDHCP,
                                    const uint8_t* ipAddress, const uint8_t* subnetMask,
                                    const uint8_t* gateway, const uint8_t* dns, const char* ssid,
                                    uint8_t ssidLength, const char* pass, uint8_t passLength,
                                    uint8_t freq) {
  if (!serviceProvider_) return result(kControlNoProvider);
  CWlanInfo info{};
  auto addresses = [&] {
    info.dhcp = useDHCP ? 1 : 0;
    if (ipAddress) std::memcpy(info.ipAddress, ipAddress, 4);
    if (subnetMask) std::memcpy(info.subnetMask, subnetMask, 4);
    if (gateway) std::memcpy(info.gateway, gateway, 4);
    if (dns) std::memcpy(info.dns, dns, 4);
  };
  switch (mode) {
    case 1:
      info.mode = 1;
      info.channel24 = uint8_t(channel2GHz);
      info.channel5 = uint8_t(channel5GHz);
      break;
    case 2:
      info.mode = 2;
      info.channel24 = uint8_t(channel2GHz);
      info.channel5 = uint8_t(channel5GHz);
      addresses();
      break;
    case 3:
      // The record holds 32 SSID and 64 passphrase bytes: a longer one is refused rather than
      // cut (a cut passphrase would lock the tuner out of its network).
      if (ssidLength > sizeof info.ssid - 1 || passLength > sizeof info.passphrase - 1)
        return result(kControlNotSupported);
      info.mode = 3;
      addresses();
      if (ssid) std::memcpy(info.ssid, ssid, ssidLength);
      if (pass) std::memcpy(info.passphrase, pass, passLength);
      info.band = freq;
      break;
    default:
      info.mode = 0;  // 0, and any mode above 3
      break;
  }
  const uint32_t rc = serviceProvider_->setWlanInfo(info);
  // The record held the passphrase: it is not left behind on the stack.
  explicit_bzero(info.passphrase, sizeof info.passphrase);
  return result(rc);
}

int ControlModel::getRemoteNetworkSetting(uint32_t* mask, quarn::Dictionary* udpStatic,
                                          quarn::Dictionary* tcpStatic) {
  if (!serviceProvider_) return result(kControlNoProvider);
  uint32_t m = 0;
  PortTransRule udp, tcp;
  udp.internalPort = udp.externalPort = tcp.internalPort = tcp.externalPort = 0;
  const uint32_t rc = serviceProvider_->getRemoteSetting(m, udp, tcp);
  if (rc != 0) return result(rc);
  if (mask) *mask = m;
  if (udpStatic) *udpStatic = dictionaryOf(udp);
  if (tcpStatic) *tcpStatic = dictionaryOf(tcp);
  return 0;
}

int ControlModel::setRemoteNetworkSetting(uint32_t mask, const std::optional<quarn::Dictionary>& udpStatic,
                                          const std::optional<quarn::Dictionary>& tcpStatic) {
  if (!serviceProvider_) return result(kControlNoProvider);
  PortTransRule udp, tcp;
  if (!ruleFrom(udpStatic, &udp) || !ruleFrom(tcpStatic, &tcp)) return result(kControlNotSupported);
  return result(serviceProvider_->setRemoteSetting(mask, udp, tcp));
}

std::optional<quarn::Dictionary> ControlModel::FdAccount() {
  return quarn::UserDefaults::standard().dictionary(kFdAccountKey);
}

int ControlModel::getFdAccount(std::optional<quarn::Dictionary>* account) {
  if (account) account->reset();
  if (!serviceProvider_) return result(kControlNoProvider);
  FdXmppAccount fields;
  const uint32_t rc = serviceProvider_->getFdXmppAccount(fields);
  if (rc != 0) return result(rc);
  if (account) {
    const quarn::Data* values[] = {&fields.server, &fields.port, &fields.userName, &fields.password,
                                   &fields.resourceId};
    quarn::Dictionary d;
    for (size_t i = 0; i < 5; ++i) d[kAccountKeys[i]] = *values[i];
    *account = std::move(d);
  }
  return 0;
}

int ControlModel::refleshFdAccount() {
  const auto stored = FdAccount();
  std::optional<quarn::Dictionary> fresh;
  if (getFdAccount(&fresh) != 0 || !fresh) return 0;
  bool differs = !stored;
  for (const auto& [key, value] : *fresh) {
    if (differs) break;
    const auto it = stored->find(key);
    differs = it == stored->end() || !it->second.data() || !value.data() || *it->second.data() != *value.data();
  }
  if (!differs) return 0;
  auto& defaults = quarn::UserDefaults::standard();
  defaults.remove(kFdAccountKey);
  defaults.synchronize();
  defaults.set(kFdAccountKey, *fresh);
  defaults.synchronize();
  return 0;
}

std::string ControlModel::baiduStorageAccountUserId() {
  return connectionManager_ ? connectionManager_->baiduStorageAccountUserId() : "";
}
void ControlModel::setBaiduStorageAccountUserId(const std::string& id) {
  if (connectionManager_) connectionManager_->setBaiduStorageAccountUserID(id);
}
quarn::Dictionary ControlModel::baiduStorageStorageQuota() {
  return connectionManager_ ? connectionManager_->baiduStorageStorageQuota() : quarn::Dictionary{};
}
quarn::Dictionary ControlModel::baiduStoragePlanStatus() {
  return connectionManager_ ? connectionManager_->baiduStoragePlanStatus() : quarn::Dictionary{};
}
quarn::Dictionary ControlModel::baiduStorageDownloadQuota() {
  return connectionManager_ ? connectionManager_->baiduStorageDownloadQuota() : quarn::Dictionary{};
}
bool ControlModel::lockBrisca(const std::string& id) {
  return connectionManager_ && connectionManager_->lockBrisca(id);
}
void ControlModel::unlockBrisca(const std::string& id) {
  if (connectionManager_) connectionManager_->unlockBrisca(id);
}
bool ControlModel::checkLockBrisca() { return connectionManager_ && connectionManager_->checkLockBrisca(); }
bool ControlModel::lockBriscaForContent(const std::string& id, const std::string& res) {
  return connectionManager_ && connectionManager_->lockBriscaForContent(id, res);
}
void ControlModel::unlockBriscaForContent(const std::string& id, const std::string& res) {
  if (connectionManager_) connectionManager_->unlockBriscaForContent(id, res);
}
bool ControlModel::checkLockBriscaForContent(const std::string& res) {
  return connectionManager_ && connectionManager_->checkLockBriscaForContent(res);
}

}  // namespace mirsk
