// ControlModel's channel scans and channel lists: the control point's scan, relay-station
// search, channel lists and area code, the engine's physical channel numbers, and the scan
// progress events turned into calls of the scan delegate.
#include <cmath>
#include <vector>

#include "tv-app/model/control_model.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/network-tuner/service_provider.h"

namespace mirsk {

namespace {
constexpr uint32_t kNoServiceProvider = 0x80000003;
constexpr uint32_t kNoProviderForList = 0x80000000;
constexpr uint32_t kNoReceiver = 0x80000000;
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
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return 0xFFFFFFFF;
  CReceiverPhysicalChannel p;
  p.frequency = frequency;
  if (receiver->get(&p) != 0) return 0xFFFFFFFF;
  return uint32_t(p.channelNumber);
}

uint32_t ControlModel::setChannelList(const IReceiverParam::Channel* records, int count) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return kNoReceiver;
  std::vector<IReceiverParam::Channel> copy;
  if (records && count > 0) copy.assign(records, records + count);
  CReceiverChannelList list;
  list.wave = IReceiverParam::kWaveTerrestrial;
  list.count = uint32_t(copy.size());
  list.channels = copy.empty() ? nullptr : copy.data();
  return receiver->set(&list);
}

ControlModel::ProgramList ControlModel::getEventList(uint16_t networkId, uint16_t serviceId, int64_t start,
                                                      int32_t duration, uint32_t countLimit) {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return nullptr;
  // The engine's record names neither the wave (BS for network 4, CS for 6 and 7, else
  // terrestrial) nor the count limit: it answers from the one guide it keeps.
  (void)networkId;
  (void)countLimit;
  ProgramList list(new CReceiverProgramList(), [](CReceiverProgramList* l) {
    delete[] l->programs;
    delete l;
  });
  list->serviceId = serviceId;
  list->windowStart = start;
  list->windowLength = duration;
  if (receiver->get(list.get()) != 0) return nullptr;
  return list;
}

std::optional<Event> ControlModel::getWatchingEventWithSegment(bool) {
  auto provider = controlPoint();
  if (!provider) return std::nullopt;
  CProgram program{};
  program.followingEventId = -1;
  if (provider->getProgram(&program) != 0) return std::nullopt;
  return DataConverters::eventFromDmxProgram(program.program, program.followingEventId);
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
