// Control's programme guide, reservations and recording control: forwards to the current
// receiver model (an absent model answers none, null or 0x80000003), the guide collection of
// each wave, and the channel being recorded looked up in the wave's channel list.
#include <cstdio>

#include "tv-app/model/channel_list.h"
#include "tv-app/model/control.h"

namespace mirsk {

namespace {

// The guide collection's broadcast masks.
constexpr int32_t kAllWaves = 7, kTerrestrial = 1, kSatellite = 2, kCommunicationSatellite = 4;

}  // namespace

std::optional<std::vector<EPGItemRef>> Control::programListWithOriginalNetworkId(uint16_t originalNetworkId,
                                                                                 uint16_t serviceId) {
  const ModelRef model = controlModel();
  std::optional<std::vector<EPGItemRef>> list;
  if (!model) return list;
  if (const uint32_t rc = model->getProgramList(&list, originalNetworkId, serviceId); rc != 0) {
    fprintf(stderr, "control: no programme list (0x%08x)\n", rc);
    return std::nullopt;
  }
  return list;
}

void Control::updateEpgCache() {
  if (const ModelRef model = controlModel()) model->updateEpgCache();
}

std::optional<std::vector<ReservationItemRef>> Control::reservationList() {
  const ModelRef model = controlModel();
  std::optional<std::vector<ReservationItemRef>> list;
  if (!model) return list;
  if (const uint32_t rc = model->getReservationList(&list); rc != 0) {
    fprintf(stderr, "control: no reservation list (0x%08x)\n", rc);
    return std::nullopt;
  }
  return list;
}

ReservationItemRef Control::createReservation(const ReservationItem& item) {
  const ModelRef model = controlModel();
  ReservationItemRef created;
  if (model && model->createReservation(item, &created) == 0) return created;
  return nullptr;
}

ReservationItemRef Control::updateReservation(const ReservationItem& item) {
  const ModelRef model = controlModel();
  ReservationItemRef updated;
  if (model && model->updateReservation(item, &updated) == 0) return updated;
  return nullptr;
}

ReservationItemRef Control::deleteReservation(const ReservationItem& item) {
  const ModelRef model = controlModel();
  ReservationItemRef deleted;
  if (model && model->deleteReservation(item, &deleted) == 0) return deleted;
  return nullptr;
}

uint32_t Control::stopRecordingWithObjectId(const std::optional<std::string>& objectId) {
  const ModelRef model = controlModel();
  return model ? model->stopRecordingWithObjectId(objectId) : kControlNoProvider;
}

uint32_t Control::setRecordQuality(int32_t quality) {
  const ModelRef model = controlModel();
  return model ? model->setRecordQuality(quality) : kControlNoProvider;
}

uint32_t Control::getRecordQuality(int32_t* quality) {
  const ModelRef model = controlModel();
  return model ? model->getRecordQuality(quality) : kControlNoProvider;
}

uint32_t Control::setRecordingParameter(bool detachable) {
  const ModelRef model = controlModel();
  return model ? model->setRecordingParameter(detachable) : kControlNoProvider;
}

uint32_t Control::getRecordingParameter(bool* detachable) {
  const ModelRef model = controlModel();
  return model ? model->getRecordingParameter(detachable) : kControlNoProvider;
}

#define MIRSK_EPG_SCAN(name, call, wave)                           \
  uint32_t Control::name() {                                       \
    const ModelRef model = controlModel();                          \
    return model ? model->call(wave) : kControlNoProvider;         \
  }
MIRSK_EPG_SCAN(startEpgScanALl, startEpgScanWithBroadcastWave, kAllWaves)
MIRSK_EPG_SCAN(startEpgScanTR, startEpgScanWithBroadcastWave, kTerrestrial)
MIRSK_EPG_SCAN(startEpgScanBS, startEpgScanWithBroadcastWave, kSatellite)
MIRSK_EPG_SCAN(startEpgScanCS, startEpgScanWithBroadcastWave, kCommunicationSatellite)
MIRSK_EPG_SCAN(stopEpgScanAll, stopEpgScanWithBroadcastWave, kAllWaves)
MIRSK_EPG_SCAN(stopEpgScanTR, stopEpgScanWithBroadcastWave, kTerrestrial)
MIRSK_EPG_SCAN(stopEpgScanBS, stopEpgScanWithBroadcastWave, kSatellite)
MIRSK_EPG_SCAN(stopEpgScanCS, stopEpgScanWithBroadcastWave, kCommunicationSatellite)
#undef MIRSK_EPG_SCAN

int Control::getRecordingChannel(ChannelRef* channel, int64_t* broadcastIndex) {
  return getRecordingChannelWith(false, channel, broadcastIndex);
}

int Control::getRecordingChannelStateVarsatile(ChannelRef* channel, int64_t* broadcastIndex) {
  return getRecordingChannelWith(true, channel, broadcastIndex);
}

int Control::getRecordingChannelWith(bool versatile, ChannelRef* channel, int64_t* broadcastIndex) {
  if (!channel) return 1;
  int32_t state = 2, wave = 0;
  uint16_t serviceId = 0xFFFF;
  const ModelRef model = controlModel();
  if (!model) return int(kControlNoProvider);
  const uint32_t rc = versatile ? model->getRecordStateVarsatile(&state, &wave, &serviceId)
                                : model->getRecordState(&state, &wave, &serviceId);
  if (rc != 0) return int(rc);
  auto nothing = [&] {
    channel->reset();
    if (broadcastIndex) *broadcastIndex = -1;
    return 0;
  };
  if (state == 0 || state == 2) return nothing();
  if (state != 1) return 0;
  const ChannelList& channels = ChannelList::sharedInstance();
  ChannelArray list;
  int64_t index = -1;
  switch (wave) {
    case 1: list = channels.filteredChannelListTR(), index = 0; break;
    case 2: list = channels.filteredChannelListBS(), index = 1; break;
    case 4: list = channels.filteredChannelListCS(), index = 2; break;
    default: return nothing();
  }
  if (broadcastIndex) *broadcastIndex = index;
  for (const ChannelRef& c : list) {
    if (c && c->serviceId() == serviceId) {
      *channel = Channel::channelWithChannel(*c);
      break;
    }
  }
  return 0;
}

}  // namespace mirsk
