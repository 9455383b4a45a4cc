// ControlModel's programme guide, reservations and recording control: programme lists as guide
// items, guide collection, reservations between items and records in both directions, the
// direct recording, and the recording state of the tuner.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/defaults/user_defaults.h"
#include "tv-app/model/control_model.h"
#include "tv-app/model/recording_records.h"
#include "tv-app/network-tuner/service_provider.h"
#include "tv-app/remote/product_name_manager.h"

namespace mirsk {

namespace {

constexpr uint32_t kRefused = 0x80000001u;
constexpr uint32_t kNotSupportedHere = 0x80000005u;
// The guide window the provider is asked for: eight days from the time it chooses.
constexpr int64_t kGuideWindow = 691200;

bool completeGuideItem(const EPGItemRef& item) {
  return item && item->eventId() != 0 && item->startTime() && item->duration() != 0;
}

bool completeEvent(const std::optional<Event>& e) {
  return e && e->eventId && e->startDate && e->duration != 0;
}

}  // namespace

void ControlModel::updateEpgCache() {
  cancelEpgCacheUpdate();
  ++epgCacheUpdates_;
  if (auto provider = controlPoint()) provider->updateEpgCache();
}

EPGItemRef ControlModel::epgItemWithReseiverParamProgram(const DMXParam::Program& program, uint16_t onid,
                                                         uint16_t sid) {
  return EPGItem::epgItemWithInfo(epgItemInfoFromProgram(program, onid, sid));
}

uint32_t ControlModel::getProgramList(std::optional<std::vector<EPGItemRef>>* out, uint16_t onid, uint16_t sid) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  DMXParam::Program* records = nullptr;
  int32_t count = 0;
  const uint32_t rc = provider->getEvent(DMXParam::BroadcastWave(waveFromOriginalNetworkId(onid)), sid, 0, kGuideWindow,
                                         &records, &count);
  if (rc != 0) {
    delete[] records;
    return rc;
  }
  if (count <= 0 || !records || (count == 1 && records[0].exist == 0)) {
    if (out) out->reset();
  } else if (out) {
    std::vector<EPGItemRef> items;
    for (int32_t i = 0; i < count; ++i)
      if (EPGItemRef item = epgItemWithReseiverParamProgram(records[i], onid, sid)) items.push_back(std::move(item));
    *out = std::move(items);
  }
  delete[] records;
  return 0;
}

uint32_t ControlModel::startEpgScanWithBroadcastWave(int32_t wave) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  // Running from the asking: the start takes a round trip to the tuner and up to ten busy
  // tries, and a live start this application makes meanwhile (the player page's tune of the
  // last channel once its load ends) would take the tuner from the update it asked for first.
  epgUpdateRunning_ = true;
  const uint32_t rc = provider->startScan(DMXParam::kScanEpg, wave, 0, false);
  if (rc == 0) {
    epgScanBroadcastWave_ = wave;
    isEpgScanning_ = true;
  } else {
    epgUpdateRunning_ = false;
  }
  return rc;
}

uint32_t ControlModel::stopEpgScanWithBroadcastWave(int32_t) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  const uint32_t rc = provider->stopScan(DMXParam::kScanEpg);
  if (rc == 0) {
    isEpgScanning_ = false;
    epgUpdateRunning_ = false;
  }
  return rc;
}

uint32_t ControlModel::getCurrentProgramInfo(int32_t wave, uint16_t networkId, uint16_t serviceId,
                                             DMXParam::Program* out) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  return provider->getCurrentProgramInfo(DMXParam::BroadcastWave(wave), networkId, serviceId, out);
}

ReservationItemRef ControlModel::reservationItemWithReseiverParamDmsReservation(const DMXParam::DmsReservation* r) {
  if (!r) return nullptr;
  return ReservationItem::reservationItemWithInfo(reservationInfoFromRecord(*r));
}

uint32_t ControlModel::getReservationList(std::optional<std::vector<ReservationItemRef>>* out) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  DMXParam::DmsReservation* records = nullptr;
  size_t count = 0;
  const uint32_t rc = provider->getReservationList(&records, &count);
  if (rc != 0) {
    delete[] records;
    return rc;
  }
  std::vector<ReservationItemRef> items;
  for (size_t i = 0; records && i < count; ++i)
    if (ReservationItemRef item = reservationItemWithReseiverParamDmsReservation(&records[i])) items.push_back(item);
  delete[] records;
  if (out) *out = std::move(items);
  return 0;
}

uint32_t ControlModel::reserveWithReservationItem(const ReservationItem& item, int32_t action,
                                                  ReservationItemRef* newItem) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  DMXParam::DmsReservation record;
  if (const uint32_t refused = reservationRecordFromItem(item, action, &record); refused != 0) {
    fprintf(stderr, "receiver model: a reservation text does not fit its field; nothing is sent\n");
    return refused;
  }
  DMXParam::DmsReservation* stored = nullptr;
  const uint32_t rc = provider->editReservation(DMXParam::ReservationActionType(action), &record, &stored);
  if (rc == 0 && newItem) *newItem = reservationItemWithReseiverParamDmsReservation(stored);
  delete stored;
  return rc;
}

uint32_t ControlModel::createReservation(const ReservationItem& item, ReservationItemRef* newItem) {
  return reserveWithReservationItem(item, DMXParam::kReservationCreate, newItem);
}

uint32_t ControlModel::updateReservation(const ReservationItem& item, ReservationItemRef* newItem) {
  return reserveWithReservationItem(item, DMXParam::kReservationUpdate, newItem);
}

uint32_t ControlModel::deleteReservation(const ReservationItem& item, ReservationItemRef* newItem) {
  const uint32_t rc = reserveWithReservationItem(item, DMXParam::kReservationDelete, newItem);
  // The network tuner answers an accepted deletion without a record: the deleted reservation
  // stands for it, so that the deletion is not taken for a refusal.
  if (rc == 0 && newItem && !*newItem) *newItem = ReservationItem::reservationItemWithInfo(item.info());
  return rc;
}

uint32_t ControlModel::startDirectRecordingWithChannel(const Channel& channel, const std::optional<Event>& eventInfo,
                                                       const EPGItemRef& epgItem, bool useCloudStorage) {
  const bool fromGuide = completeGuideItem(epgItem);
  if (!fromGuide && !completeEvent(eventInfo)) return kRefused;
  const ProductNameManager& models = ProductNameManager::sharedInstance();
  quarn::Dictionary info;
  info["type"] = int64_t{models.isKQ730() ? 2 : 0};
  if (fromGuide) {
    info["eventId"] = int64_t{epgItem->eventId()};
    info["startTime"] = *epgItem->startTime();
    info["duration"] = double(epgItem->duration());
  } else {
    info["eventId"] = int64_t{*eventInfo->eventId};
    info["startTime"] = *eventInfo->startDate;
    info["duration"] = eventInfo->duration;
  }
  info["originalNetworkId"] = int64_t{channel.originalNetworkId()};
  info["transportStreamId"] = int64_t{channel.transportStreamId()};
  info["serviceId"] = int64_t{channel.serviceId()};
  info["broadcastWave"] = int64_t{waveIndexFromWave(waveFromOriginalNetworkId(channel.originalNetworkId())).value_or(0)};
  info["timeMigration"] = int64_t{1};
  info["repeatCount"] = int64_t{1};
  info["repeatWeekDay"] = int64_t{0};
  bool detachable = false;
  if (getRecordingParameter(&detachable) != 0) detachable = false;
  info["detachableRec"] = int64_t{detachable ? 1 : 0};
  info["useCloudStorage"] = useCloudStorage;
  auto& defaults = quarn::UserDefaults::standard();
  const int64_t cloudQuality = defaults.contains(kCloudRecordQualityKey) ? defaults.integer(kCloudRecordQualityKey) : 1;
  info["desiredRecordQuality"] = useCloudStorage || models.isB900T() ? cloudQuality : int64_t{0};
  ReservationItemRef item = ReservationItem::reservationItemWithInfo(info);
  if (!item) return kRefused;
  ReservationItemRef created;
  const uint32_t rc = createReservation(*item, &created);
  if (rc != 0) return rc;
  if (created && created->object_id()) {
    defaults.set(kDmsReservationObjectIdKey, *created->object_id());
    defaults.synchronize();
  }
  return 0;
}

uint32_t ControlModel::stopRecordingWithObjectId(const std::optional<std::string>& objectId) {
  if (!objectId) return 0x80000000u;
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  DMXParam::DmsReservation record;
  std::memset(&record, 0, sizeof record);
  // An id that does not fit the field would name another reservation (or none): nothing is sent.
  if (objectId->empty() || objectId->size() > sizeof record.object_id - 1) return kRefused;
  std::memcpy(record.object_id, objectId->data(), objectId->size());
  DMXParam::DmsReservation* stored = nullptr;
  const uint32_t rc = provider->editReservation(DMXParam::kReservationDelete, &record, &stored);
  delete stored;
  return rc;
}

uint32_t ControlModel::getRecordState(int32_t* state, int32_t* wave, uint16_t* serviceId) {
  if (!state) return kRefused;
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  DMXParam::RecordState s = DMXParam::kRecordOther;
  DMXParam::BroadcastWave w = DMXParam::BroadcastWave(0);
  uint16_t sid = serviceId ? *serviceId : 0;
  const uint32_t rc = provider->getRecordState(&s, &w, &sid);
  if (rc != 0) return rc;
  *state = s;
  if (wave) *wave = w;
  if (serviceId) *serviceId = sid;
  return 0;
}

uint32_t ControlModel::getRecordStateVarsatile(int32_t* state, int32_t* wave, uint16_t* serviceId) {
  auto provider = controlPoint();
  if (!provider) return kControlNoProvider;
  DMXParam::StateVarsatile v;
  std::memset(&v, 0, sizeof v);
  const uint32_t rc = provider->getStateVarsatile(&v);
  if (rc == kNotSupportedHere) return getRecordState(state, wave, serviceId);
  if (rc != 0) return 0;  // any other failure leaves the outs as they are
  if (state) *state = int32_t(v.recordState);
  if (wave) *wave = int32_t(v.broadcastWave);
  if (serviceId) *serviceId = v.serviceId;
  return 0;
}

uint32_t ControlModel::setRecordQuality(int32_t quality) {
  ContentTransport* t = contentTransport();
  return t ? t->setRecordQuality(quality) : kControlNoProvider;
}

uint32_t ControlModel::getRecordQuality(int32_t* quality) {
  ContentTransport* t = contentTransport();
  return t ? t->getRecordQuality(quality) : kControlNoProvider;
}

uint32_t ControlModel::setRecordingParameter(bool detachable) {
  ContentTransport* t = contentTransport();
  return t ? t->setRecordParameter(detachable) : kControlNoProvider;
}

uint32_t ControlModel::getRecordingParameter(bool* detachable) {
  ContentTransport* t = contentTransport();
  return t ? t->getRecordParameter(detachable) : kControlNoProvider;
}

}  // namespace mirsk
