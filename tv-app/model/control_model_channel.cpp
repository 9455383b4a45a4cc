// ControlModel's channel road: the switch (record, receiver type, URL parameters, the
// transport's opening of the URL, the engine's selection), the stream URL parameters, the
// preview start and stop, and the delayed guide-cache refresh after each switch.
#include <cstdio>
#include <cstring>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/network-tuner/native_transport_impl.h"
#include "tv-app/network-tuner/url_parameters.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace {

constexpr auto kEpgCacheDelay = std::chrono::seconds(180);

// The native transport as the channel road uses it.
class NativeChannelTransport : public ChannelTransport {
 public:
  explicit NativeChannelTransport(NativeTransportImpl* t) : t_(t) {}
  uint32_t setDualMonoMode(uint8_t mode) override { return t_->setDualMonoMode(mode); }
  uint32_t setChannel(const DMXParam::Channel& channel) override { return t_->setChannel(channel); }

 private:
  NativeTransportImpl* t_;
};

quarn::Dictionary selectInfo(int64_t err, const quarn::Dictionary& channel) {
  return quarn::Dictionary{{"err", err}, {"Channel", channel}};
}

}  // namespace

ChannelRef channelWithChannelInfo(const ChannelInfo& info) {
  return Channel::channelWithInfo(quarn::Dictionary{{"originalNetworkId", int64_t{info.originalNetworkId}},
                                                    {"serviceId", int64_t{info.serviceId}},
                                                    {"threeDigitNumbr", int64_t{info.threeDigitNumber}},
                                                    {"phyNumber", int64_t{info.physicalChannelNumber}},
                                                    {"frequency", int64_t{info.frequency}}});
}

ChannelInfo channelInfoOf(const Channel& c) {
  ChannelInfo info;
  memset(&info, 0, sizeof info);
  info.originalNetworkId = c.originalNetworkId();
  info.serviceId = c.serviceId();
  info.threeDigitNumber = c.threeDigitNumbr();
  info.physicalChannelNumber = int32_t(c.phyNumber());
  info.frequency = int32_t(c.frequency());
  return info;
}

void ControlModel::setDualMonoStr(std::string* text, int32_t dualMonoSetting) {
  if (!text) return;
  *text = dualMonoSetting == 3 ? "&dualMono=LR" : dualMonoSetting == 2 ? "&dualMono=RR" : "&dualMono=LL";
}

void ControlModel::setVideoQualityStr(std::string* text, int64_t q) {
  if (!text) return;
  switch (q) {
    case 0: *text = "&transcode=no"; break;
    case 1: *text = "&resolution=1280x720&videoBitrate=16000,16000,15000,14000"; break;
    case 2: *text = "&resolution=1280x720&videoBitrate=8000,8000,7000,6000"; break;
    case 3:
    case 5: *text = "&resolution=1280x720&videoBitrate=4000,4000,3500,3000"; break;
    case 4: *text = "&resolution=1280x720&videoBitrate=2000,2000,1750,1500"; break;
    case 6: *text = "&resolution=720x480&videoBitrate=1500,1500,1250,1000"; break;
    case 7: *text = "&resolution=720x480&videoBitrate=800,800,400,300"; break;
    case 8: *text = "&resolution=320x240&videoBitrate=300,300,200,100"; break;
    default: break;
  }
}

void ControlModel::appendBounded(char* field, size_t size, const std::string& text) {
  if (!field || size == 0) return;
  const size_t have = strnlen(field, size - 1);
  std::string all(field, have);
  all += text;
  size_t keep = all.size();
  if (keep > size - 1) {
    keep = size - 1;
    // The first byte dropped continues a character begun before the cut: drop that character.
    while (keep > 0 && (static_cast<unsigned char>(all[keep]) & 0xC0) == 0x80) --keep;
  }
  memcpy(field, all.data(), keep);
  field[keep] = '\0';
}

bool ControlModel::deliveryOutside() const {
  return !inLocal_ && ProductNameManager::sharedInstance().connectedTunerRemotable();
}

static std::string urlParameters(int32_t dualMono, int64_t quality, bool outside) {
  std::string params = "&section=ALL&vlc=CABAC";
  std::string text;
  ControlModel::setDualMonoStr(&text, dualMono);
  params += text;
  text.clear();
  ControlModel::setVideoQualityStr(&text, quality);
  params += text;
  if (outside) params += "&deliverymode=outside";
  return params;
}

void ControlModel::addUrlParameter(DMXParam::Channel* channel, int64_t videoQuality) {
  if (!channel) return;
  // Only the parameters the URL lacks: a tuner's live URL may end in "&transcode=no" already.
  appendBounded(channel->url, sizeof channel->url,
                url_parameters::absent(std::string_view(channel->url, strnlen(channel->url, sizeof channel->url)),
                                       urlParameters(nextSelectChannelDualMonoMode_.load(), videoQuality,
                                                     deliveryOutside())));
}

void ControlModel::addUrlParameterRec(DMXParam::DmsContent* content, int64_t videoQuality) {
  if (!content) return;
  appendBounded(content->res, sizeof content->res,
                url_parameters::absent(std::string_view(content->res, strnlen(content->res, sizeof content->res)),
                                       urlParameters(nextSelectChannelDualMonoMode_.load(), videoQuality,
                                                     deliveryOutside())));
}

DMXParam::Channel ControlModel::lastSelectedChannel() const {
  std::lock_guard<std::mutex> g(lastSelectedLock_);
  return lastSelectedChannel_;
}

void ControlModel::setLastSelectedChannel(const DMXParam::Channel& channel) {
  std::lock_guard<std::mutex> g(lastSelectedLock_);
  lastSelectedChannel_ = channel;
}

void ControlModel::setReceiverControlForTesting(IReceiverControl* receiver, bool inLocal, int32_t streamSourceType) {
  publishReceiver(receiver ? std::shared_ptr<IReceiverControl>(receiver, [](IReceiverControl*) {}) : nullptr);
  inLocal_ = inLocal;
  if (receiver && currentStreamSourceType_.load() == 0) currentStreamSourceType_.store(streamSourceType);
}

void ControlModel::cancelEpgCacheUpdate() {
  std::lock_guard<std::mutex> g(epgTimerLock_);
  if (!epgTimer_) return;
  if (scheduler_.cancel) {
    scheduler_.cancel(epgTimer_);
  } else {
    quarn::RunLoop::main().cancel_timer(epgTimer_);
  }
  epgTimer_ = 0;
}

void ControlModel::scheduleEpgCacheUpdate() {
  cancelEpgCacheUpdate();
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  auto work = [this, alive] {
    if (!alive->load()) return;
    {
      std::lock_guard<std::mutex> g(epgTimerLock_);
      epgTimer_ = 0;
    }
    updateEpgCache();
  };
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kEpgCacheDelay);
  std::lock_guard<std::mutex> g(epgTimerLock_);
  epgTimer_ = scheduler_.schedule ? scheduler_.schedule(delay, std::move(work))
                                  : quarn::RunLoop::main().add_timer(delay, std::chrono::milliseconds(0), std::move(work));
}

int ControlModel::switchChannel(const Channel& channel, int64_t videoQuality) {
  if (!currentReceiver()) return -1;
  lastStartOffset_ = 0;
  setLastSelectedChannel(DataConverters::dmxChannelFromChannel(channel));
  recreateVelmora(channel.isOriginalMpeg2());
  {
    std::lock_guard<std::mutex> g(lastSelectedLock_);
    addUrlParameter(&lastSelectedChannel_, videoQuality);
  }
  const quarn::Dictionary archive = channel.encodeWithCoder();
  const int64_t broadcastType = channel.broadcastType();
  quarn::NotificationCenter::default_center().post(kWillSelectChannelNotification, this,
                                                   quarn::Value(selectInfo(0, archive)));
  if (!channelTransport_ && mNativeTransport) {
    nativeChannelTransport_ = std::make_unique<NativeChannelTransport>(mNativeTransport.get());
    channelTransport_ = nativeChannelTransport_.get();
  }
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  std::shared_ptr<BackgroundGate> gate = background_;
  const uint64_t ticket = ++selectionTicket_;
  quarn::DispatchQueue::global().async([this, alive, gate, archive, broadcastType, ticket] {
    {
      std::lock_guard<std::mutex> g(gate->lock);
      if (!gate->open) return;
      if (channelTransport_) channelTransport_->setDualMonoMode(uint8_t(nextSelectChannelDualMonoMode_.load() & 0xFF));
    }
    quarn::DispatchQueue::main().async([this, alive, archive, broadcastType, ticket] {
      if (!alive->load()) return;
      // Stopped or switched again meanwhile: this selection is void.
      if (selectionTicket_.load() != ticket) {
        fprintf(stderr, "receiver model: a stop or a later switch came first: not opening\n");
        return;
      }
      const DMXParam::Channel record = lastSelectedChannel();
      fprintf(stderr, "receiver model: opening %s\n", record.url);
      if (!channelTransport_ || channelTransport_->setChannel(record) != 0) return;
      CReceiverSelectChannel select;
      select.kind = 6;
      select.serviceId = record.serviceId;
      select.wave = IReceiverParam::BroadcastWave(DataConverters::broadcastWaveFromBroadcastType(broadcastType));
      select.frequency = record.frequency;
      const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
      const int64_t err = receiver ? int32_t(receiver->execute(&select)) : -1;
      fprintf(stderr, "receiver model: DidSelectChannelNotification err %lld\n", static_cast<long long>(err));
      quarn::NotificationCenter::default_center().post(kDidSelectChannelNotification, this,
                                                       quarn::Value(selectInfo(err, archive)));
      scheduleEpgCacheUpdate();
    });
  });
  return 0;
}

int ControlModel::startPreview() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return -1;
  CReceiverStreamTransfer transfer;
  transfer.action = 1;
  return int(receiver->execute(&transfer));
}

int ControlModel::stopPreview() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  ++selectionTicket_;
  cancelEpgCacheUpdate();
  if (!receiver) return -1;
  lastStartOffset_ = 0;
  CReceiverStreamTransfer transfer;
  transfer.action = 3;
  const int rc = int(receiver->execute(&transfer));
  if (rc == 0) quarn::NotificationCenter::default_center().post(kControlModelDidStopPreviewNotification, this);
  return rc;
}

}  // namespace mirsk
