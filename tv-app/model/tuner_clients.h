// The receiver model's links to one connection's network-tuner transport: the tuner link's
// view of it (ConnectionTransport), the transport's tuner operations (TunerTransportClient) and
// the service provider's settings operations (TunerSettingsClient). None owns the transport;
// the transport outlives each of them.
#pragma once

#include "tv-app/model/control_model.h"
#include "tv-app/network-tuner/native_transport_impl.h"
#include "tv-app/remote/connection_manager.h"

namespace mirsk {

// The transport's tuner status record as the model keeps it.
TunerSignalStatus signalStatusOf(const NativeTransportImpl::_TunerStatus& status);

class TransportLink : public ConnectionTransport {
 public:
  explicit TransportLink(NativeTransportImpl& transport) : transport_(transport) {}
  bool getIsLocal() override { return transport_.getIsLocal(); }
  std::shared_ptr<DevFinder> getDevFinder() override;
  IServiceProvider* getServiceProvider() override { return transport_.serviceEventObserver().get(); }
  uint16_t getUpnpPort() override { return transport_.getUpnpPort(); }
  uint16_t getHostPort() override { return transport_.getHostPort(); }
  void streamRecvError(uint32_t status, uint32_t command) override;

 private:
  NativeTransportImpl& transport_;
};

class TransportTunerClient : public TunerTransportClient {
 public:
  explicit TransportTunerClient(NativeTransportImpl& transport) : transport_(transport) {}
  uint32_t GetTunerState(TunerSignalStatus& status) override;
  uint32_t GetVersionInformation(uint16_t* protocol, uint16_t* other) override {
    return transport_.GetVersionInformation(protocol, other);
  }
  uint32_t FirmwareUpdateRequest(const std::string& pathUtf8) override {
    return transport_.FirmwareUpdateRequest(pathUtf8.c_str());
  }
  uint32_t FirmwareRebootRequest() override { return transport_.FirmwareRebootRequest(); }
  uint32_t TunerInitializeRequest() override { return transport_.TunerInitializeRequest(); }
  uint32_t GetBatteryState(uint32_t* percent, bool* charging, int32_t* milliVolt) override {
    return transport_.GetBatteryState(percent, charging, milliVolt);
  }
  uint32_t GetUsbPowerState(bool* powered) override { return transport_.GetUsbPowerState(powered); }
  uint32_t StartBatteryMonitoring(uint16_t interval) override {
    return transport_.StartBatteryMonitoring(interval);
  }
  uint32_t StopBatteryMonitoring() override { return transport_.StopBatteryMonitoring(); }
  uint32_t GetSimInsertion(uint8_t* inserted) override { return transport_.GetSimInsertion(inserted); }
  uint32_t SetOneSegOnlyStatus(bool oneSegOnly) override {
    return transport_.SetOneSegOnlyStatus(oneSegOnly);
  }

 private:
  NativeTransportImpl& transport_;
};

class ProviderSettingsClient : public TunerSettingsClient {
 public:
  explicit ProviderSettingsClient(NativeTransportImpl& transport) : transport_(transport) {}
  uint32_t getWlanInfo(CWlanInfo& info) override;
  uint32_t setWlanInfo(const CWlanInfo& info) override;
  uint32_t getRemoteSetting(uint32_t& mask, PortTransRule& udp, PortTransRule& tcp) override;
  uint32_t setRemoteSetting(uint32_t mask, const PortTransRule& udp, const PortTransRule& tcp) override;
  uint32_t getFdXmppAccount(FdXmppAccount& account) override;

 private:
  NativeTransportImpl& transport_;
};

}  // namespace mirsk
