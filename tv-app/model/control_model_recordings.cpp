// ControlModel's recorded contents: the list from the provider, removal and editing, playback
// through the transport and the receiver engine with pause, resume and position, and the logo
// and thumbnail bytes of the tuner.
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/data_converters.h"
#include "tv-app/model/recording_records.h"
#include "tv-app/model/text_utility.h"
#include "tv-app/network-tuner/native_transport_impl.h"
#include "tv-app/network-tuner/service_provider.h"

namespace mirsk {

namespace {

constexpr uint32_t kNotReady = 0x80000007u;
constexpr int kThumbnailTries = 6;
// Where the host part of a URL may end at the latest.
constexpr size_t kUrlSearchEnd = 511;

// The native transport as recorded playback and the recording settings use it.
class NativeContentTransport : public ContentTransport {
 public:
  explicit NativeContentTransport(NativeTransportImpl* t) : t_(t) {}
  uint32_t setDualMonoMode(uint8_t mode) override { return t_->setDualMonoMode(mode); }
  uint32_t setMediaContent(const DMXParam::DmsContent& content, uint64_t offset) override {
    return t_->setMediaContent(content, offset);
  }
  uint32_t pauseStreamRecv(bool pause) override { return t_->pauseStreamRecv(pause); }
  uint32_t setRecordQuality(int32_t q) override {
    return t_->setRecordQuality(NativeTransportImpl::VideoQual_t(q));
  }
  uint32_t getRecordQuality(int32_t* q) override {
    NativeTransportImpl::VideoQual_t v{};
    const uint32_t rc = t_->getRecordQuality(&v);
    if (rc == 0 && q) *q = int32_t(v);
    return rc;
  }
  uint32_t setRecordParameter(bool detachable) override { return t_->setRecordParameter(detachable); }
  uint32_t getRecordParameter(bool* detachable) override { return t_->getRecordParameter(detachable); }

 private:
  NativeTransportImpl* t_;
};

// The position of the first "/" at or after position 7, searching no further than the bound.
size_t pathStart(const std::string& url) {
  const size_t end = std::min(url.size(), kUrlSearchEnd);
  for (size_t i = 7; i < end; ++i)
    if (url[i] == '/') return i;
  return std::string::npos;
}

quarn::Dictionary selectInfo(int64_t err, const MediaContent& content, bool forTrickplay) {
  return quarn::Dictionary{{"err", err}, {"MediaContent", content.encodeWithCoder()}, {"forTrickPlay", forTrickplay}};
}

DMXParam::DmsContentEditable editableOf(const MediaContent& c) {
  DMXParam::DmsContentEditable e;
  std::memset(&e, 0, sizeof e);
  e.protection = c.isProtected() ? 1 : 0;
  const std::string label = c.labelText().value_or("");
  const size_t n = wholeCharacterPrefix(label.data(), label.size(), sizeof e.label - 1);
  std::memcpy(e.label, label.data(), n);
  e.resumeOffset = c.resumeOffset();
  e.viewingState = int32_t(c.playbackState());
  return e;
}

}  // namespace

ContentTransport* ControlModel::contentTransport() {
  if (!contentTransport_ && mNativeTransport) {
    nativeContentTransport_ = std::make_unique<NativeContentTransport>(mNativeTransport.get());
    contentTransport_ = nativeContentTransport_.get();
  }
  return contentTransport_;
}

int ControlModel::getMediaContentList(std::optional<MediaContentSet>* out) {
  auto provider = controlPoint();
  if (!provider) {
    if (out) out->reset();
    return -1;
  }
  DMXParam::DmsContent* records = nullptr;
  size_t count = 0;
  const uint32_t rc = provider->getContentList(&records, &count);
  if (rc != 0) return int(rc);
  if (!records || count == 0) {
    delete[] records;
    return 0;
  }
  MediaContentSet set;
  set.reserve(count);
  for (size_t i = 0; i < count; ++i) set.push_back(MediaContent::initWithInfo(mediaContentInfoFromDmsContent(records[i])));
  delete[] records;
  if (out) *out = std::move(set);
  return 0;
}

int ControlModel::removeMediaContent(const MediaContent& content) {
  auto provider = controlPoint();
  if (!provider) return -1;
  return int(provider->removeContent(content.object_id().c_str()));
}

int ControlModel::editMediaContent(const MediaContent& content, const quarn::Dictionary& editedItems) {
  auto provider = controlPoint();
  if (!provider) return -1;
  const DMXParam::DmsContentEditable original = editableOf(content);
  DMXParam::DmsContentEditable edited = original;
  bool offsetChanged = false, stateChanged = false;
  for (const auto& [key, value] : editedItems) {
    if (key == "label") {
      std::memset(edited.label, 0, sizeof edited.label);
      const std::string label = value.string() ? *value.string() : std::string();
      // The field keeps 120 bytes: a longer label loses its last characters, never half of one.
      const size_t n = wholeCharacterPrefix(label.data(), label.size(), sizeof edited.label - 1);
      std::memcpy(edited.label, label.data(), n);
    } else if (key == "protection") {
      edited.protection = value.to_bool() ? 1 : 0;
    } else if (key == "resumeOffset") {
      edited.resumeOffset = uint32_t(uint64_t(value.to_integer()) & 0xFFFFFFFFu);
      offsetChanged = true;
    } else if (key == "viewingState") {
      edited.viewingState = int32_t(value.to_integer());
      stateChanged = true;
    }
  }
  const std::string objectId = content.object_id();
  quarn::DispatchQueue::global().async([provider, objectId, original, edited] {
    provider->editContent(objectId.c_str(), &original, &edited);
  });
  if (MediaContentRef listed = MediaContentList::sharedInstance().mediaContentHoldsMediaContentList(objectId)) {
    if (offsetChanged) listed->setResumeOffsetWithoutVelmraUpdate(edited.resumeOffset);
    if (stateChanged) listed->setPlaybackStateWithoutVelmraUpdate(edited.viewingState);
  }
  return 0;
}

int ControlModel::selectMediaContentToPlay(const MediaContentRef& content, uint64_t startPosition,
                                           int64_t videoQuality, bool forTrickplay) {
  if (!currentReceiver() || !content) return -1;
  cancelEpgCacheUpdate();
  stopPreview();
  lastStartOffset_ = startPosition;
  DMXParam::DmsContent record = DataConverters::dmsContentFromMediaContent(*content);
  const std::string res(record.res, strnlen(record.res, sizeof record.res));
  std::string url = content->url();
  if (content->cashed() && res.size() >= 8) {
    const DMXParam::Channel channel = lastSelectedChannel();
    const std::string channelUrl(channel.url, strnlen(channel.url, sizeof channel.url));
    const size_t host = pathStart(channelUrl), path = pathStart(res);
    // Without a host part or a path the content's own URL is kept.
    if (host != std::string::npos && path != std::string::npos) url = channelUrl.substr(0, host) + res.substr(path);
  }
  if (!isValidUtf8(url.data(), url.size())) return -1;
  if (!inLocal_) {
    url = content->url() + "&deliverymode=outside";
    if (!isValidUtf8(url.data(), url.size())) return -1;
  }
  recreateVelmora(content->originalMpeg2());
  addUrlParameterRec(&record, videoQuality);
  quarn::NotificationCenter::default_center().post(kWillSelectMediaContentNotification, this,
                                                   quarn::Value(selectInfo(0, *content, forTrickplay)));
  ContentTransport* transport = contentTransport();
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  const uint16_t serviceId = content->serviceId();
  quarn::DispatchQueue::global().async([this, alive, transport, content, record, url, startPosition, serviceId,
                                        forTrickplay] {
    if (!alive->load()) return;
    if (transport) transport->setDualMonoMode(uint8_t(nextSelectChannelDualMonoMode_.load() & 0xFF));
    quarn::DispatchQueue::main().async([this, alive, transport, content, record, url, startPosition, serviceId,
                                        forTrickplay] {
      if (!alive->load()) return;
      if (!transport || transport->setMediaContent(record, startPosition) != 0) {
        fprintf(stderr, "receiver model: the recording %s could not be opened\n", content->object_id().c_str());
        return;
      }
      CReceiverSelectContent select;
      select.source = url.c_str();
      select.sourceArgument = uint32_t(startPosition & 0xFFFFFFFFu);
      select.contentId = serviceId;  // the engine's selection has no cloud flag: its URL tells
      const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
      const int64_t err = receiver ? int32_t(receiver->execute(&select)) : -1;
      fprintf(stderr, "receiver model: DidSelectMediaContentNotification err %lld\n", static_cast<long long>(err));
      quarn::NotificationCenter::default_center().post(kDidSelectMediaContentNotification, this,
                                                       quarn::Value(selectInfo(err, *content, forTrickplay)));
    });
  });
  return 0;
}

int64_t ControlModel::getCurrentPositionOfMedia() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return -1;
  CReceiverTrickPlay trick;
  trick.operation = 4;
  if (receiver->execute(&trick) != 0) return -1;
  return trick.position * 90 + int64_t(lastStartOffset_.load());
}

int ControlModel::pause() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return -1;
  if (ContentTransport* t = contentTransport()) t->pauseStreamRecv(true);
  CReceiverTrickPlay trick;
  trick.operation = 2;
  return int(receiver->execute(&trick));
}

int ControlModel::resume() {
  const std::shared_ptr<IReceiverControl> receiver = currentReceiver();
  if (!receiver) return -1;
  CReceiverTrickPlay trick;
  trick.operation = 3;
  const int rc = int(receiver->execute(&trick));
  if (ContentTransport* t = contentTransport()) t->pauseStreamRecv(false);
  return rc;
}

std::optional<quarn::Data> ControlModel::getLogo(uint16_t serviceId, uint16_t originalNetworkId) {
  auto provider = controlPoint();
  if (!provider) return std::nullopt;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  const auto wave = DMXParam::BroadcastWave(waveFromOriginalNetworkId(originalNetworkId));
  const uint32_t rc = provider->getLogo(&bytes, &size, wave, serviceId);
  std::optional<quarn::Data> out;
  if (rc == 0 && bytes && size) out = quarn::Data(bytes, bytes + size);
  delete[] bytes;
  return out;
}

std::optional<quarn::Data> ControlModel::thumbnailWithObjectId(const std::string& objectId) {
  auto provider = controlPoint();
  if (!provider) return std::nullopt;
  for (int attempt = 0; attempt < kThumbnailTries; ++attempt) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    const uint32_t rc = provider->getThumbnail(&bytes, &size, DMXParam::kThumbnailContent, objectId.c_str());
    if (rc == kNotReady) {
      delete[] bytes;
      if (sleep_) {
        sleep_(std::chrono::seconds(1));
      } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      continue;
    }
    std::optional<quarn::Data> out;
    if (rc == 0 && bytes && size) out = quarn::Data(bytes, bytes + size);
    delete[] bytes;
    return out;
  }
  return std::nullopt;
}

}  // namespace mirsk
