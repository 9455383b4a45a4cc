// The receiver engine's live viewing (channel selection, stream transfer) and stored playback
// with trick play.
#include <string.h>

#include "tv-app/receiver-control/clients/vantor_pd_layer.h"
#include "tv-app/receiver-control/control/receiver_control.h"
#include "tv-app/receiver-control/control/vantor_client.h"
#include "tv-app/receiver-control/control/vantor_observer.h"
#include "tv-app/receiver-control/scanners/history_manager.h"
#include "tv-app/receiver/runtime/frequency_tr.h"
#include "tv-app/receiver/vantor/vantor_stream.h"

namespace {
constexpr uint32_t kBusyMask = 0x1F;  // channel, board and programme scans, download

// The tune kinds the conversion fills the selection record for.
bool convertibleKind(int32_t kind) { return kind == 0 || (kind >= 3 && kind <= 8); }
}  // namespace

uint32_t ReceiverControl::convertSelectInfo(VantorChannelSelectInfo& info, CReceiverChannelTune& tune) {
  const uint8_t oneSeg = param_.isFullseg == 0 ? 1 : 0;
  switch (tune.kind) {
    case 0: {
      const uint16_t network = static_cast<uint16_t>(tune.networkService >> 16);
      const uint16_t service = static_cast<uint16_t>(tune.networkService & 0xFFFF);
      info.mode = 1;
      info.broadcastType = getBroadcastType(network);
      info.value = service;
      info.serviceId = service;
      info.oneSegment = oneSeg;
      property_.setServiceId(service);
      property_.setOneSeg(oneSeg);
      return kReceiverOk;
    }
    case 3:
    case 7:
      info.mode = 1;
      info.broadcastType = getBroadcastType(tune.networkId);
      info.value = tune.serviceId;
      info.serviceId = tune.serviceId;
      info.oneSegment = oneSeg;
      property_.setServiceId(tune.serviceId);
      property_.setOneSeg(oneSeg);
      return kReceiverOk;
    case 4:
      info.mode = 0;
      info.broadcastType = getBroadcastType(static_cast<IReceiverParam::BroadcastWave>(tune.wave));
      info.value = tune.number;
      info.branch = tune.branch;
      property_.setServiceId(0);
      property_.setOneSeg(oneSeg);
      return kReceiverOk;
    case 5: {
      uint32_t number = static_cast<uint32_t>(tune.channelNumber);
      if (number == 0) number = getChannelNumber(tune.frequency);
      info.mode = 3;
      info.broadcastType = 0;
      info.value = getFrequency(number);
      info.transportStreamId = 0;
      info.oneSegment = oneSeg;
      info.serviceId = tune.serviceId;
      property_.setServiceId(tune.serviceId);
      property_.setOneSeg(oneSeg);
      return kReceiverOk;
    }
    case 6:
      info.mode = 3;
      info.broadcastType = getBroadcastType(static_cast<IReceiverParam::BroadcastWave>(tune.wave));
      info.value = tune.frequency;
      info.oneSegment = oneSeg;
      info.transportStreamId = tune.extra;
      info.serviceId = tune.serviceId;
      property_.setServiceId(tune.serviceId);
      property_.setOneSeg(oneSeg);
      return kReceiverOk;
    case 8:
      info.mode = 3;
      info.broadcastType = 1;
      info.value = tune.frequency;
      info.transportStreamId = 0;
      info.oneSegment = 0;
      info.serviceId = tune.serviceId;
      property_.setServiceId(tune.serviceId);
      property_.setOneSeg(0);
      return kReceiverOk;
    default:
      // Kinds 1, 2 and above 8 name no channel; the record stays unfilled and is not used.
      return kReceiverInvalidArgument;
  }
}

uint32_t ReceiverControl::executeSelectChannel(CReceiverSelectChannel* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (client_->isRunning(kBusyMask)) return kReceiverBusy;
  if (client_->liveStream() == nullptr) return kReceiverBusy;
  const bool needsStandard2 = param_.type == 260;
  if (needsStandard2 != (param_.standard == 2)) return kReceiverBusy;
  // A kind without a conversion is refused before the running stream is touched.
  if (!convertibleKind(p->kind)) return kReceiverInvalidArgument;
  stopLiveStream();
  VantorChannelSelectInfo info;
  uint32_t r = convertSelectInfo(info, *p);
  if (r != 0) return r;
  r = client_->liveStream()->selectChannel(&info);
  if (r != 0) return r;
  r = pd_->selectChannel();
  if (r != 0) return r;
  pd_->setStreamSource(p->streamSource, 0, false, false);
  return startLiveStream();
}

uint32_t ReceiverControl::executeChannelTune(CReceiverChannelTune* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (client_->isRunning(kBusyMask)) return kReceiverBusy;
  if (client_->liveStream() == nullptr) return kReceiverBusy;
  if (!convertibleKind(p->kind)) return kReceiverInvalidArgument;
  stopLiveStream();
  VantorChannelSelectInfo info;
  uint32_t r = convertSelectInfo(info, *p);
  if (r == 0) r = client_->liveStream()->selectChannel(&info);
  if (r == 0) r = pd_->selectChannel();
  pd_->startMonitor();
  return r;
}

uint32_t ReceiverControl::executeMultipleChannelTune(CReceiverMultiplexChannelTune* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->selector == 0) return executeChannelTune(p);
  if (p->selector == 1) {
    // The same record run as a selection (309) with its stream source.
    CReceiverSelectChannel select;
    static_cast<CReceiverChannelTune&>(select) = static_cast<CReceiverChannelTune&>(*p);
    return executeSelectChannel(&select);
  }
  return kReceiverInvalidArgument;
}

uint32_t ReceiverControl::executeStreamTransfer(CReceiverStreamTransfer* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (p->action != 1 && p->action != 3) return kReceiverInvalidArgument;
  LiveRecordStream* live = client_->liveStream();
  StoredStream* stored = client_->storedStream();
  if (live != nullptr && live->isSelected()) return p->action == 3 ? stopLiveStream() : startLiveStream();
  if (stored != nullptr && stored->isSelected()) {
    property_.setTrickPlay(0);
    return p->action == 3 ? stopStoredStream() : startStoredStream();
  }
  if (live != nullptr) return p->action == 3 ? live->stopLive() : live->startLive(true);
  return kReceiverNotAvailable;
}

uint32_t ReceiverControl::startLiveStream() {
  Lock hold(stream_lock_);
  LiveRecordStream* live = client_->liveStream();
  if (live == nullptr) return kReceiverNotAvailable;
  vantor_observer_->clearCurrentChannels();
  const uint32_t r = live->startLive(property_.oneSeg() != 0 || param_.standard == 2);
  if (r != 0) return r;
  live->setSubtitle(property_.subtitle());
  live->setTextSuper(property_.textSuper());
  pd_->startMonitor();
  startVantorBrowser();
  return kReceiverOk;
}

uint32_t ReceiverControl::stopLiveStream() {
  Lock hold(stream_lock_);
  LiveRecordStream* live = client_->liveStream();
  if (live == nullptr) return kReceiverBusy;
  pd_->stopMonitor();
  stopBml(true);
  const uint32_t r = live->stopLive();
  if (r == 0 && history_ != nullptr) history_->selected(nullptr, 0);
  stopVantorBrowser();
  return r;
}

uint32_t ReceiverControl::startVantorBrowser() { return kReceiverOk; }
uint32_t ReceiverControl::stopVantorBrowser() { return kReceiverOk; }
uint32_t ReceiverControl::startBml() { return kReceiverOk; }
uint32_t ReceiverControl::restartBml() { return kReceiverOk; }
uint32_t ReceiverControl::stopBml(bool) { return kReceiverOk; }

uint32_t ReceiverControl::updateEITServiceID(uint16_t serviceId) {
  LiveRecordStream* live = client_->liveStream();
  StoredStream* stored = client_->storedStream();
  if (live == nullptr && stored == nullptr) return kReceiverNotAvailable;
  uint32_t r = kReceiverOk;
  if (stored != nullptr) r = stored->setEITUpdate(serviceId);
  if (live != nullptr) r = live->setEITUpdate(serviceId);
  return r;
}

// ---- stored playback ----

uint32_t ReceiverControl::executeSelectContent(CReceiverSelectContent* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  if (client_->isRunning(kBusyMask)) return kReceiverBusy;
  LiveRecordStream* live = client_->liveStream();
  if (live != nullptr && live->isActive()) return kReceiverNotAvailable;
  pd_->setStreamSource(p->source, static_cast<uint32_t>(p->sourceArgument), false, false);
  StoredStream* stored = client_->storedStream();
  if (stored != nullptr) {
    VantorChannelSelectInfo info;
    info.mode = 4;
    info.value = p->contentId;
    info.serviceId = p->contentId;
    stored->selectContent(&info);
  }
  return startStoredStream();
}

uint32_t ReceiverControl::startStoredStream() {
  Lock hold(stream_lock_);
  StoredStream* stored = client_->storedStream();
  if (stored == nullptr) return kReceiverNotAvailable;
  vantor_observer_->clearCurrentChannels();
  const uint32_t r = stored->start();
  if (r != 0) return r;
  stored->setSubtitle(property_.subtitle());
  stored->setTextSuper(property_.textSuper());
  pd_->startMonitor();
  startVantorBrowser();
  return kReceiverOk;
}

uint32_t ReceiverControl::stopStoredStream() {
  Lock hold(stream_lock_);
  StoredStream* stored = client_->storedStream();
  if (stored == nullptr) return kReceiverBusy;
  stopBml(true);
  const uint32_t r = stored->stop();
  stopVantorBrowser();
  return r;
}

uint32_t ReceiverControl::executeTrickPlay(CReceiverTrickPlay* p) {
  if (p == nullptr) return kReceiverInvalidArgument;
  switch (p->operation) {
    case 0: return pd_->Seek(p->seekOrigin, p->seekOffset);
    case 1: {
      const uint32_t r = pd_->FastForward(p->speed);
      property_.setTrickPlay(1);
      return r;
    }
    case 2: {
      const uint32_t r = pd_->Pause();
      property_.setTrickPlay(1);
      return r;
    }
    case 3: {
      const uint32_t r = pd_->Play();
      property_.setTrickPlay(0);
      return r;
    }
    case 4: {
      int64_t position = 0;
      const uint32_t r = pd_->GetCurrentPosition(&position);
      if (r == 0) p->position = position;
      return r;
    }
    case 5: {
      const uint32_t r = pd_->SetPlayRate(p->speed);
      // Rate 10 is normal speed.
      property_.setTrickPlay(p->speed != 10 ? 1 : 0);
      return r;
    }
    case 6: {
      int64_t position = 0;
      const uint32_t r = pd_->GetStopStreamingPosition(&position);
      if (r == 0) p->stopPosition = position;
      return r;
    }
    default: return kReceiverTrickPlayUnknown;
  }
}
