// ControlModel, the receiver model's facade for one connection: here its tuner-facing settings
// and queries that do not go through the receiver engine. Device information and firmware come
// from the connection manager; power, SIM and firmware requests from the native transport; the
// tuner's Wi-Fi setting, its remote-access port rules and the remote-viewing account from the
// control point's settings operations. All run on the caller's thread and block while the
// tuner answers. The remote-viewing account's fields stay opaque bytes (enciphered by the
// tuner): they are stored in "FdAccount" as they came and never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "tv-app/network-tuner/provider_settings.h"

namespace mirsk {

class ConnectionManager;

inline constexpr uint32_t kControlNotSupported = 0x80000001;
inline constexpr uint32_t kControlNoProvider = 0x80000003;
inline constexpr const char* kFdAccountKey = "FdAccount";

// The tuner's Wi-Fi setting and one port transfer rule of the remote-access setting, as the
// service provider's settings operations take them.
using CWlanInfo = ::CWlanInfo;
using PortTransRule = DMXParam::PortTransRule;

// The remote-viewing account as the tuner returns it: five opaque byte fields.
struct FdXmppAccount {
  quarn::Data server, port, userName, password, resourceId;
};

// The control point's tuner settings operations (answers 0 or the control point's error).
class TunerSettingsClient {
 public:
  virtual ~TunerSettingsClient() = default;
  virtual uint32_t getWlanInfo(CWlanInfo& info) = 0;
  virtual uint32_t setWlanInfo(const CWlanInfo& info) = 0;
  virtual uint32_t getRemoteSetting(uint32_t& mask, PortTransRule& udp, PortTransRule& tcp) = 0;
  virtual uint32_t setRemoteSetting(uint32_t mask, const PortTransRule& udp, const PortTransRule& tcp) = 0;
  virtual uint32_t getFdXmppAccount(FdXmppAccount& account) = 0;
};

// The native transport's tuner operations (answers unchanged; 0x80000001 where unsupported).
class TunerTransportClient {
 public:
  virtual ~TunerTransportClient() = default;
  virtual uint32_t GetVersionInformation(uint16_t* protocol, uint16_t* other) = 0;
  virtual uint32_t FirmwareUpdateRequest(const std::string& pathUtf8) = 0;
  virtual uint32_t FirmwareRebootRequest() = 0;
  virtual uint32_t TunerInitializeRequest() = 0;
  virtual uint32_t GetBatteryState(uint32_t* percent, bool* charging, int32_t* milliVolt) = 0;
  virtual uint32_t GetUsbPowerState(bool* powered) = 0;
  virtual uint32_t StartBatteryMonitoring(uint16_t interval) = 0;
  virtual uint32_t StopBatteryMonitoring() = 0;
  virtual uint32_t GetSimInsertion(uint8_t* inserted) = 0;
  virtual uint32_t SetOneSegOnlyStatus(bool oneSegOnly) = 0;
};

class ControlModel {
 public:
  // None of the three is owned; each may be none.
  ControlModel(ConnectionManager* connectionManager, TunerSettingsClient* serviceProvider,
               TunerTransportClient* transport);

  std::optional<quarn::Dictionary> tunerInfo();
  std::optional<quarn::Dictionary> tunerInfoImmediately();
  int getFirmwareVersion(uint32_t* version);
  int getProtocolVersion(uint16_t* version);
  int getTunerSystemVersion(std::string* version);
  int getTunerModelName(std::string* name);
  int updateFirmware(const std::string& path);
  void rebootTuner();
  int resetTuner();
  int getBatteryStatus(uint32_t* percent, bool* isCharging);
  int getBatteryPercent(uint32_t* percent, bool* isCharging, int32_t* miliVolt);
  int getUsbPowerStatusOfTuner(bool* powered);
  int setIntervalOfTunerBatteryStateEvent(uint16_t interval);
  int getSimInsertion(uint8_t* inserted);
  int setOneSegOnlyMode(bool oneSegOnly);

  // The four address buffers hold 4 bytes each, the SSID buffer 33.
  int getNetworkSetting(uint8_t* mode, int* channel2GHz, int* channel5GHz, bool* useDHCP,
                        uint8_t* ipAddress, uint8_t* subnetMask, uint8_t* gateway, uint8_t* dns,
                        char* ssid, uint8_t* ssidLength, uint8_t* freq);
  // An SSID over 32 or a passphrase over 64 bytes is refused (0x80000001) and nothing is sent.
  int setNetworkSetting(uint8_t mode, int channel2GHz, int channel5GHz, bool useDHCP,
                        const uint8_t* ipAddress, const uint8_t* subnetMask, const uint8_t* gateway,
                        const uint8_t* dns, const char* ssid, uint8_t ssidLength, const char* pass,
                        uint8_t passLength, uint8_t freq);
  int getRemoteNetworkSetting(uint32_t* mask, quarn::Dictionary* udpStatic, quarn::Dictionary* tcpStatic);
  // A host over 1023 bytes is refused (0x80000001) and nothing is sent.
  int setRemoteNetworkSetting(uint32_t mask, const std::optional<quarn::Dictionary>& udpStatic,
                              const std::optional<quarn::Dictionary>& tcpStatic);

  static std::optional<quarn::Dictionary> FdAccount();
  int getFdAccount(std::optional<quarn::Dictionary>* account);
  int refleshFdAccount();

  std::string baiduStorageAccountUserId();
  void setBaiduStorageAccountUserId(const std::string& id);
  quarn::Dictionary baiduStorageStorageQuota();
  quarn::Dictionary baiduStorageDownloadQuota();
  bool lockBrisca(const std::string& uniqueID);
  void unlockBrisca(const std::string& uniqueID);
  bool checkLockBrisca();
  bool lockBriscaForContent(const std::string& uniqueID, const std::string& contentRes);
  void unlockBriscaForContent(const std::string& uniqueID, const std::string& contentRes);
  bool checkLockBriscaForContent(const std::string& contentRes);

 private:
  ConnectionManager* connectionManager_;
  TunerSettingsClient* serviceProvider_;
  TunerTransportClient* transport_;
};

}  // namespace mirsk
