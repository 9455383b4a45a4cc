// The bridge's channel, volume and live-viewing operations: the ticked channels of a wave as
// dictionaries (with the programme-ranking figure when asked), channel selection, the caption
// toggle, volume, mute and the web search of the programme on screen.
#include <cstdio>

#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"
#include "tv-app/shell/mirsk_controller.h"
#include "tv-app/shell/window_controllers.h"

namespace mirsk {

namespace {

constexpr int kPreviewPointReads = 3;
constexpr auto kPreviewPointWait = std::chrono::milliseconds(100);

// "count" of the first entry of the service; 0 for none.
int64_t previewPoint(const std::vector<PresentProgram>* programs, uint16_t serviceId) {
  if (!programs) return 0;
  for (const PresentProgram& p : *programs)
    if (p.serviceId == serviceId) return p.count;
  return 0;
}

}  // namespace

JsonObject MirskController::createDictionaryWithChannel(const ChannelRef& channel,
                                                        const std::vector<PresentProgram>* programs) {
  JsonObject d;
  if (!channel) {
    fprintf(stderr, "bridge: a channel dictionary without a channel\n");
    return d;
  }
  const ChannelRef current = ChannelList::sharedInstance().currentChannel();
  const int64_t type = channel->broadcastType();
  d["objectId"] = Json(int64_t{channel->channelRefId()});
  d["visible"] = Json(true);
  d["broadcastType"] = Json(int64_t{type == kBroadcastTypeCS ? 3 : type == kBroadcastTypeBS ? 2 : 1});
  d["serviceId"] = Json(int64_t{channel->serviceId()});
  d["originalNetworkId"] = Json(int64_t{channel->originalNetworkId()});
  d["digitalNumber"] = Json(int64_t{channel->threeDigitNumbr()});
  d["branchNumber"] = channel->branchNumber() ? Json(int64_t{channel->branchNumber()}) : Json();
  d["serviceName"] = channel->serviceName() ? Json(*channel->serviceName()) : Json();
  d["previewing"] = Json(current && current->channelRefId() == channel->channelRefId());
  d["previewPoint"] = Json(previewPoint(programs, channel->serviceId()));
  return d;
}

JsonObject MirskController::createDictionaryWithChannelForCloudRecPlayMode(
    int64_t broadcastTypeCode, uint16_t serviceId, uint16_t threeDigitNumber, uint8_t branchNumber,
    const std::optional<std::string>& serviceName) {
  JsonObject d;
  d["objectId"] = Json(int64_t{0});
  d["visible"] = Json(true);
  d["broadcastType"] = Json(int64_t{broadcastTypeCode == 4 ? 3 : broadcastTypeCode == 2 ? 2 : 1});
  d["serviceId"] = Json(int64_t{serviceId});
  d["originalNetworkId"] = Json(int64_t{0});
  d["digitalNumber"] = Json(int64_t{threeDigitNumber});
  d["branchNumber"] = branchNumber ? Json(int64_t{branchNumber}) : Json();
  d["serviceName"] = serviceName ? Json(*serviceName) : Json();
  d["previewing"] = Json(false);
  d["previewPoint"] = Json(int64_t{0});
  return d;
}

std::optional<Json> MirskController::getChannelList(uint64_t broadcastType, bool isGetPreviewPoint) {
  ChannelList& store = ChannelList::sharedInstance();
  ChannelArray channels;
  if (broadcastType == 1)
    channels = store.checkedChannelListTR();
  else if (broadcastType == 2)
    channels = store.checkedChannelListBS();
  else if (broadcastType == 3)
    channels = store.checkedChannelListCS();
  if (channels.empty()) {
    fprintf(stderr, "bridge: no ticked channels of broadcast type %llu\n",
            static_cast<unsigned long long>(broadcastType));
    return std::nullopt;
  }
  const int wave = static_cast<int>(broadcastType);
  const auto l = links();
  if (l->requestPresentPrograms) l->requestPresentPrograms(channels, wave);
  std::optional<std::vector<PresentProgram>> programs;
  if (isGetPreviewPoint) {
    for (int read = 0; read < kPreviewPointReads; ++read) {
      programs = l->presentPrograms ? l->presentPrograms(wave) : std::nullopt;
      if (programs && !programs->empty()) break;
      fprintf(stderr, "bridge: no present programmes of wave %d yet\n", wave);
      if (l->sleep)
        l->sleep(kPreviewPointWait);
      else
        std::this_thread::sleep_for(kPreviewPointWait);
    }
    if (!programs) return std::nullopt;
  }
  JsonArray list;
  list.reserve(channels.size());
  for (const ChannelRef& c : channels) list.emplace_back(createDictionaryWithChannel(c, programs ? &*programs : nullptr));
  return Json(list);
}

void MirskController::selectChannel(uint32_t serviceId, uint32_t originalNetworkId) {
  const ChannelRef channel = ChannelList::sharedInstance().channelWithServiceId(
      static_cast<uint16_t>(serviceId), static_cast<uint16_t>(originalNetworkId));
  if (MainWindowController* main = mainWindow()) main->selectChannel(channel, false);
}

void MirskController::changeSubtitleSetting() {
  CaptionController* captions = Control::sharedInstance().captionController();
  int64_t setting = 0;
  captions->getSubtitleSetting(&setting);
  captions->setSubtitleSetting(setting == 0 ? 1 : 0);
}

void MirskController::setAudioVolume(float volume) {
  if (OsdController* osd = osdController()) osd->setAudioVolume(volume);
}

void MirskController::mute() {
  if (OsdController* osd = osdController()) osd->muteButtonPressed();
}

void MirskController::unmute() {
  if (OsdController* osd = osdController()) osd->unmuteButtonPressed();
}

void MirskController::webSearch() {
  OsdController* osd = osdController();
  if (!osd) return;
  if (osd->kind() == OsdController::Kind::kOther) {
    fprintf(stderr, "bridge: web search: the on-screen display is of an invalid class\n");
    return;
  }
  osd->searchButtonPressed();
}

}  // namespace mirsk
