// ControlModel's channel scans and channel lists: the control point's scan, relay-station
// search, channel lists and area code, the engine's physical channel numbers, and the scan
// progress events turned into calls of the scan delegate.
#include <cmath>

#include "tv-app/model/control_model.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/network-tuner/service_provider.h"

namespace mirsk {

namespace {
constexpr uint32_t kNoServiceProvider = 0x80000003;
constexpr uint32_t kNoProviderForList = 0x80000000;
}  // namespace

std::shared_ptr<IServiceProvider> ControlModel::controlPoint() {
  if (serviceProviderForTesting_) return serviceProviderForTesting_;
  return getServiceProvider();
}

int ControlModel::setChannelScanDelegate(ScanDelegate* delegate) {
  scanDelegate_.store(delegate);
  return 0;
}

uint32_t ControlModel::channelScan(int32_t wave, uint8_t areaCode, bool rescan) {
  auto provider = controlPoint();
  if (!provider) return kNoServiceProvider;
  const uint32_t rc = provider->startScan(DMXParam::kScanChannel, wave, areaCode, rescan);
  if (rc == 0) isChannelScanning_ = true;
  return rc;
}

uint32_t ControlModel::finishChannelScan() {
  auto provider = controlPoint();
  return provider ? provider->stopScan(DMXParam::kScanChannel) : kNoServiceProvider;
}

uint32_t ControlModel::abortChannelScan() {
  isChannelScanning_ = false;
  auto provider = controlPoint();
  return provider ? provider->cancelScan(DMXParam::kScanChannel) : kNoServiceProvider;
}

uint32_t ControlModel::startRelayStationSearch(int32_t channel) {
  if (channel < 0 || channel > 39) return uint32_t(-1);
  auto provider = controlPoint();
  return provider ? provider->startRelayStationSearch(uint8_t(channel)) : kNoServiceProvider;
}

uint32_t ControlModel::physicalChannelNumberFromFrequency(uint32_t frequency) {
  if (!receiverControl_) return 0xFFFFFFFF;
  CReceiverPhysicalChannel p;
  p.frequency = frequency;
  if (receiverControl_->get(&p) != 0) return 0xFFFFFFFF;
  return uint32_t(p.channelNumber);
}

uint32_t ControlModel::getChannelList(ChannelArray* out, bool canFail) {
  auto provider = controlPoint();
  if (!provider) return kNoProviderForList;
  const PhysicalChannelBlock block = [this](uint32_t f) { return physicalChannelNumberFromFrequency(f); };
  ChannelArray all;
  uint32_t rc = 0;
  for (uint32_t wave : {1u, 2u, 4u}) {
    CChannelList list;
    list.wave = wave;
    rc = provider->getChannelList(list, canFail);
    if (rc == 0) {
      if (auto channels = DataConverters::channelListFromDmxChannelList(list, block))
        all.insert(all.end(), channels->begin(), channels->end());
    } else if (canFail) {
      return rc;
    }
  }
  if (out) *out = std::move(all);
  return rc;
}

std::optional<ChannelArray> ControlModel::getChannelList() {
  ChannelArray list;
  if (getChannelList(&list, false) != 0) return std::nullopt;
  return list;
}

uint8_t ControlModel::getAreaCode() {
  auto provider = controlPoint();
  auto* concrete = dynamic_cast<ServiceEventObserver*>(provider.get());
  if (!concrete) return 255;
  CAreaCode code;
  code.areaCode = 23;
  return concrete->getAreaCode(&code) == 0 ? code.areaCode : 255;
}

void ControlModel::scanProgressEventRaised(const _ServiceProviderEventArg& e) {
  ScanDelegate* delegate = scanDelegate_.load();
  switch (e.subType) {
    case 1:
      isChannelScanning_ = false;
      if (delegate) delegate->scanFinished(quarn::Dictionary{{"Cancelled", "YES"}}, this);
      break;
    case 2: {
      // A total of 0 reports no progress rather than a non-finite one.
      const double progress = e.param[1] == 0 ? 0.0 : double(e.param[0]) / double(e.param[1]);
      isChannelScanning_ = true;
      if (delegate)
        delegate->scanScanning(quarn::Dictionary{{"progress", progress}, {"channelList", quarn::Dictionary{}}}, this);
      break;
    }
    case 3:
      finishChannelScan();
      isChannelScanning_ = false;
      if (delegate) delegate->scanFinished(quarn::Dictionary{}, this);
      break;
    default: break;
  }
}

}  // namespace mirsk
