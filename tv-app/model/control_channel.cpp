// Control's channel switching: the next channel and its segment partner, the video quality,
// the viewing segment handed to the video outputs and the model, and the starting channels.
#include "platform/defaults/user_defaults.h"
#include "platform/foundation/notification_center.h"
#include "tv-app/model/channel_list.h"
#include "tv-app/model/content_lists.h"
#include "tv-app/model/control.h"
#include "tv-app/model/standard_defaults.h"
#include "tv-app/remote/network_interfaces.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace {

constexpr const char* kLastFull = "UDKeyForLastChannelFull";
constexpr const char* kLastOne = "UDKeyForLastChannelOne";
constexpr const char* kSegmentIsOneseg = "UDKeyForSegmentIsOneseg";
constexpr const char* kQuality = "UDKeyForVideoQualitySetting";
constexpr const char* kQualityPeer = "UDKeyForVideoQualitySettingPeer";

ChannelRef first(const ChannelArray& list) { return list.empty() ? nullptr : list.front(); }

ChannelRef channelWithStoredId(const char* key) {
  return ChannelList::sharedInstance().channelWithId(uint32_t(integerOr(key, -1)));
}

}  // namespace

void Control::setNextChannel(ChannelRef channel) {
  {
    std::lock_guard<std::mutex> g(nextChannelLock_);
    nextChannel_ = channel;
  }
  if (!channel) return;
  ChannelRef other = ChannelList::sharedInstance().ChannelWithAnotherSegment(*channel);
  const bool oneseg = channel->isOneseg();
  defaults().set(oneseg ? kLastOne : kLastFull, int64_t{channel->channelRefId()});
  if (other) {
    defaults().set(oneseg ? kLastFull : kLastOne, int64_t{other->channelRefId()});
  } else {
    defaults().remove(oneseg ? kLastFull : kLastOne);
  }
  stopStreamTransfer();
  setSegmentChange(oneseg, false);
}

ChannelRef Control::nextChannel() const {
  std::lock_guard<std::mutex> g(nextChannelLock_);
  return nextChannel_;
}

int Control::switchChannel() {
  if (!isTunerConnected_.load()) return -1;
  if (affiliationSearchController_->isScanning()) return -1;
  int64_t quality = -1;
  if (viaTunnel()) {
    getVideoQualityPeer(&quality);
  } else {
    getVideoQuality(&quality);
  }
  ChannelRef channel = nextChannel();
  // Through the tunnel the stream goes to the local end of the stream tunnel.
  if (channel && viaTunnel()) channel = Channel::channelWithChannel(*channel, strmPortLocal_);
  const bool oneseg = booleanOr(kSegmentIsOneseg, true);
  if (!channel) {
    ChannelRef full = channelWithStoredId(kLastFull);
    ChannelRef one = channelWithStoredId(kLastOne);
    channel = oneseg ? one : full;
    if (!channel) channel = oneseg ? full : one;
    if (!channel) channel = first(ChannelList::sharedInstance().filteredChannelListALL());
    if (!channel) return -1;
  }
  setSegmentChange(channel->isOneseg(), false);
  std::lock_guard<std::recursive_mutex> g(lock_);
  const ModelRef m = controlModel();
  return m ? m->switchChannel(*channel, quality) : -1;
}

int Control::getVideoQuality(int64_t* quality) const {
  if (!quality) return -1;
  if (isTunerServerReady()) {
    *quality = 0;
    return 0;
  }
  const uint8_t s = uint8_t(integerOr(kQuality, 1));
  *quality = s <= 3 ? s + 1 : -1;
  return 0;
}

int Control::getVideoQualityPeer(int64_t* quality) const {
  if (!quality) return -1;
  const uint8_t s = uint8_t(integerOr(kQualityPeer, 2));
  *quality = s <= 3 ? s + 5 : -1;
  return 0;
}

void Control::setVideoQualitySetting(int64_t setting) {
  defaults().set(kQuality, setting);
  defaults().synchronize();
}

int Control::getVideoQualitySetting(uint8_t* setting) const {
  if (!setting) return -1;
  *setting = uint8_t(integerOr(kQuality, 1));
  return 0;
}

void Control::setVideoQualitySettingPeer(int64_t setting) { defaults().set(kQualityPeer, setting); }

int Control::getVideoQualitySettingPeer(uint8_t* setting) const {
  if (!setting) return -1;
  *setting = uint8_t(integerOr(kQualityPeer, 2));
  return 0;
}

bool Control::setSegmentChange(bool oneseg, bool sub) {
  auto& center = quarn::NotificationCenter::default_center();
  center.post("WillChangeSegmentNotification", this);
  // The segment on view gets 2, the other one the background-decode flag.
  if (currentStreamSourceType() != 1) videoOutputController_->setVideoOutputPosition(oneseg ? 2 : int32_t(sub), true);
  videoOutputController_->setVideoOutputPosition(oneseg ? int32_t(sub) : 2, false);
  const int32_t state = oneseg ? (sub ? 11 : 10) : (sub ? 12 : 13);
  uint32_t rc = uint32_t(-1);
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (const ModelRef m = controlModel()) rc = m->setSegmentChange(state, false);
  }
  if (rc == 0) currentSegmentState_ = state;
  defaults().set(kSegmentIsOneseg, oneseg);
  ChannelList::sharedInstance().setCurrentChannel(lastChannelALL());
  center.post("DidChangeSegmentNotification", this,
              quarn::Value(quarn::Dictionary{{"NewViewSegmentIsOnseg", oneseg},
                                             {"NewSubDecode", sub},
                                             {"NewViewSegmentIsChange", oneseg != getSegmentState()}}));
  return oneseg;
}

std::optional<Event> Control::eventInfo() {
  const ModelRef model = controlModel();
  return model ? model->getWatchingEventWithSegment(defaults().boolean(kSegmentIsOneseg)) : std::nullopt;
}

ChannelRef Control::lastChannelALL() const {
  ChannelRef c = channelWithStoredId(booleanOr(kSegmentIsOneseg, true) ? kLastOne : kLastFull);
  return c ? c : first(ChannelList::sharedInstance().filteredChannelListALL());
}

ChannelRef Control::firstChannel() const {
  ChannelList& list = ChannelList::sharedInstance();
  for (const ChannelArray& l : {list.checkedChannelListFullseg(), list.checkedChannelListOneseg(),
                                list.filteredChannelListFullseg(), list.filteredChannelListOneseg()})
    if (ChannelRef c = first(l)) return c;
  return nullptr;
}

ChannelRef Control::lastChannel() const {
  const ChannelArray all = ChannelList::sharedInstance().filteredChannelListALL();
  ChannelRef candidate = lastChannelALL();
  bool listed = false;
  for (const ChannelRef& c : all) listed = listed || (candidate && c && c->isEqual(*candidate));
  if (!listed) candidate = first(all);
  const auto recording = ReservationItemManager::sharedInstance().recordingReservationItems();
  if (recording.size() < ProductNameManager::sharedInstance().connectedTunerTunerCount()) return candidate;
  // Every tuner is recording: a channel being recorded is the one to show.
  for (const auto& item : recording) {
    if (ChannelRef c = item->channel(); c && candidate && c->isEqual(*candidate)) return candidate;
  }
  ChannelRef last = recording.empty() ? nullptr : recording.back()->channel();
  return last ? last : candidate;
}

int Control::startStreamTranafer() { const ModelRef m = controlModel(); return m ? m->startPreview() : 0; }
int Control::stopStreamTransfer() { const ModelRef m = controlModel(); return m ? m->stopPreview() : 0; }

}  // namespace mirsk
