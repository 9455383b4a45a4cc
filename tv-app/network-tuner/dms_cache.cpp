#include "tv-app/network-tuner/dms_cache.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <upnp/ixml.h>

#include "tv-app/network-tuner/cds_item_parser.h"
#include "tv-app/network-tuner/item_parser.h"

namespace {

std::string decimal(uint32_t value) {
  char text[12];
  snprintf(text, sizeof text, "%u", value);
  return text;
}

bool parses(const char* text) { return didlParses(text); }

// The items of a parsed text with an id and a class, in document order; false when the text
// does not parse.
template <class Fn>
bool each_classed_item(const char* didl, Fn fn) {
  IXML_Document* doc = ItemParser::parseDocument(didl);
  if (!doc) return false;
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, "item");
  const unsigned long n = list ? ixmlNodeList_length(list) : 0;
  for (unsigned long i = 0; i < n; ++i) {
    auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(list, i));
    const char* cls = ItemParser::getElementValueByTag(e, "upnp:class");
    if (ixmlElement_getAttribute(e, "id") && cls) fn(e, cls);
  }
  if (list) ixmlNodeList_free(list);
  ixmlDocument_free(doc);
  return true;
}

// The shared pattern of the list containers: unchanged id, nothing; a text that does not parse
// leaves the container as it was; otherwise the list is replaced by the parse and the id kept.
template <class C, class Parse>
bool replace_list(C& c, const char* didl, const char* updateId, Parse parse) {
  const std::string id = updateId ? updateId : "";
  Lock l(c.lock);
  if (c.updateId == id) return false;
  if (!parses(didl)) return false;
  decltype(c.items) fresh;
  parse(didl, fresh);
  c.items.swap(fresh);
  c.updateId = id;
  return true;
}

}  // namespace

BzRecContainer::BzRecContainer(const BzRecContainer& other) {
  Lock l(const_cast<Mutex&>(other.lock));
  updateId = other.updateId;
  items = other.items;
}

BzRecContainer& BzRecContainer::operator=(const BzRecContainer& other) {
  if (this == &other) return *this;
  std::string id;
  std::vector<BzVideoItem> copy;
  {
    Lock l(const_cast<Mutex&>(other.lock));
    id = other.updateId;
    copy = other.items;
  }
  Lock l(lock);
  updateId = std::move(id);
  items = std::move(copy);
  return *this;
}

bool BzDayContainer::setItems(uint32_t id, const std::vector<BzObject>& list) {
  const std::string text = decimal(id);
  Lock l(lock);
  if (text == updateId) return false;
  items = list;
  updateId = text;
  return true;
}

std::vector<BzObject> BzDayContainer::copyItems() {
  Lock l(lock);
  return items;
}

bool BzMultiDayStorageSystem::updateItems(const char* dayId, uint32_t updateId,
                                          const std::vector<BzVideoItem>& items) {
  const std::string day = dayId ? dayId : "";
  const std::string text = decimal(updateId);
  Lock l(lock_);
  auto it = days_.find(day);
  if (it != days_.end()) {
    Lock c(it->second.lock);
    if (it->second.updateId == text) return false;
  }
  BzRecContainer& entry = days_[day];
  Lock c(entry.lock);
  entry.updateId = text;
  entry.items = items;
  return true;
}

bool BzMultiDayStorageSystem::needUpdate(const char* dayId, uint32_t updateId) {
  Lock l(lock_);
  auto it = days_.find(dayId ? dayId : "");
  if (it == days_.end()) return true;
  Lock c(it->second.lock);
  return it->second.updateId != decimal(updateId);
}

bool BzMultiDayStorageSystem::deleteItems(std::string dayId) {
  Lock l(lock_);
  return days_.erase(dayId) != 0;
}

uint32_t BzMultiDayStorageSystem::getVideoItem(uint32_t id, BzVideoItem* out) {
  if (!out) return kNoOutput;
  Lock l(lock_);
  for (auto& [day, container] : days_) {
    Lock c(container.lock);
    for (const BzVideoItem& item : container.items) {
      uint32_t n = 0;
      if (recordingNumericId(item.object_id, n) && n == id) {
        *out = item;
        return 0;
      }
    }
  }
  return kNotFound;
}

BzRecContainer* BzMultiDayStorageSystem::getRecContainer(const char* dayId) {
  Lock l(lock_);
  auto it = days_.find(dayId ? dayId : "");
  return it == days_.end() ? nullptr : &it->second;
}

std::vector<std::string> BzMultiDayStorageSystem::getRecDayList() {
  Lock l(lock_);
  std::vector<std::string> ids;
  for (const auto& [day, container] : days_) ids.push_back(day);
  return ids;
}

bool didlParses(const char* text) {
  if (!text) return true;
  IXML_Document* doc = ItemParser::parseDocument(text);
  if (!doc) return false;
  ixmlDocument_free(doc);
  return true;
}

bool recordingNumericId(const std::string& objectId, uint32_t& id) {
  if (objectId.size() < 3) return false;
  id = uint32_t(strtoull(objectId.c_str() + 2, nullptr, 10));
  return true;
}

uint32_t getInfoContainer(const char* didl, BzInfoContainer& out) {
  const bool ok = each_classed_item(didl, [&](IXML_Element* e, const char* cls) {
    if (strcmp(cls, "object.item.textItem.networkInfo") == 0) {
      BzNetworkInfo info;
      if (CdsItemParser::getNetworkInfo(e, info) == 0) out.networks.push_back(std::move(info));
    } else if (strcmp(cls, "object.item.textItem.tunerInfo") == 0) {
      BzTunerInfo info;
      if (CdsItemParser::getTunerInfo(e, info) == 0) out.tuner = std::move(info);
    }
  });
  return ok ? 0 : CdsItemParser::kBadArgument;
}

uint32_t getStateContainer(const char* didl, BzStateContainer& out) {
  const bool ok = each_classed_item(didl, [&](IXML_Element* e, const char* cls) {
    if (strcmp(cls, "object.item.textItem.progressInfo") == 0) {
      BzProgressInfo info;
      if (CdsItemParser::getProgressInfo(e, info) == 0) out.progress.push_back(std::move(info));
    } else if (strcmp(cls, "object.item.textItem.autoMessage") == 0) {
      CdsItemParser::getAutoMessage(e, out.autoMessage);
    } else if (strcmp(cls, "object.item.textItem.tunerState") == 0) {
      CdsItemParser::getTunerState(e, out.tunerState);
    }
  });
  return ok ? 0 : CdsItemParser::kBadArgument;
}

DmsCacheManager::~DmsCacheManager() {
  Lock l(logoLock_);
  for (auto& [key, logo] : logos_) delete[] logo.bytes;
  logos_.clear();
}

BzChannelGroupUnit* DmsCacheManager::channelUnit(int typeOrWave) {
  switch (typeOrWave) {
    case 1: case kCdsTerrestrial: return &channels_.units[0];
    case 2: case kCdsBs: return &channels_.units[1];
    case 3: case kCdsCs: return &channels_.units[2];
    default: return nullptr;
  }
}

bool DmsCacheManager::update(CdsContainerType type, const char* didl, const char* updateId,
                             uint32_t number, bool force) {
  switch (type) {
    case kCdsTerrestrial:
    case kCdsBs:
    case kCdsCs: {
      const int index = type - kCdsTerrestrial;
      const bool changed = updateVideoBroadcast(didl, updateId, number, channels_.units[index]);
      listUpdated_[index].store(true);
      return changed;
    }
    case kCdsRecordings: return updateVideoItem(didl, updateId, number, storage_.recordings);
    case kCdsMail: return updateEmmMail(didl, updateId, number, original_.mail);
    case kCdsReceiverMessages:
      return updateReceiverMessage(didl, updateId, number, original_.messages);
    case kCdsInformation: return updateInfo(didl, updateId, number, original_.info, force);
    case kCdsState: return updateState(didl, updateId, number, original_.state);
    default: return false;
  }
}

bool DmsCacheManager::updateVideoBroadcast(const char* didl, const char* updateId, uint32_t,
                                           BzChannelGroupUnit& unit) {
  return replace_list(unit, didl, updateId, [](const char* d, std::vector<BzVideoBroadcast>& out) {
    CdsItemParser::getVideoBroadcasts(d, out);
  });
}

bool DmsCacheManager::updateVideoItem(const char* didl, const char* updateId, uint32_t,
                                      BzRecContainer& container) {
  const bool cloud = cloudRecPlay_ != 0;
  return replace_list(container, didl, updateId, [cloud](const char* d, std::vector<BzVideoItem>& out) {
    CdsItemParser::getVideoItems(d, out, cloud);
  });
}

bool DmsCacheManager::updateEmmMail(const char* didl, const char* updateId, uint32_t,
                                    BzEmmMailContainer& container) {
  return replace_list(container, didl, updateId, [](const char* d, std::vector<BzEmmMail>& out) {
    CdsItemParser::getEmmMails(d, out);
  });
}

bool DmsCacheManager::updateReceiverMessage(const char* didl, const char* updateId, uint32_t,
                                            BzReceiverMessageContainer& container) {
  return replace_list(container, didl, updateId, [](const char* d, std::vector<BzReciverMessage>& out) {
    CdsItemParser::getReceiverMessages(d, out);
  });
}

bool DmsCacheManager::updateState(const char* didl, const char* updateId, uint32_t,
                                  BzStateContainer& c) {
  const std::string id = updateId ? updateId : "";
  Lock l(c.lock);
  if (c.updateId == id) return false;
  // The progress list and the state codes start afresh; the auto message and the other
  // tuner-state fields are overwritten only by items of the new text.
  c.progress.clear();
  c.tunerState.bz_stateCodes.clear();
  if (getStateContainer(didl, c) == 0) c.updateId = id;
  return true;
}

bool DmsCacheManager::updateInfo(const char* didl, const char* updateId, uint32_t,
                                 BzInfoContainer& c, bool force) {
  const std::string id = updateId ? updateId : "";
  Lock l(c.lock);
  if (!force && c.updateId == id) return false;
  c.networks.clear();
  if (getInfoContainer(didl, c) == 0) c.updateId = id;
  return true;
}

bool DmsCacheManager::updateXsrs(const char* xsrs, const char* updateId, uint32_t) {
  const std::string id = updateId ? updateId : "";
  Lock l(schedules_.lock);
  if (schedules_.updateId == id && schedules_.updateId != "0") return false;
  if (!parses(xsrs)) return false;
  std::vector<BzRecordSchedule> fresh;
  if (xsrs) XsrsItemParser::getRecordSchedules(xsrs, fresh);
  schedules_.items.swap(fresh);
  schedules_.updateId = id;
  return true;
}

bool DmsCacheManager::updateContent(const std::vector<BzVideoItem>& items, const char* updateId) {
  const std::string id = updateId ? updateId : "";
  BzRecContainer& c = storage_.recordings;
  Lock l(c.lock);
  if (c.updateId == id) return false;
  if (&items != &c.items) c.items = items;
  c.updateId = id;
  return true;
}

bool DmsCacheManager::updateChannelList(const std::vector<BzVideoBroadcast>& items,
                                        const char* updateId, CdsContainerType type) {
  if (type != kCdsTerrestrial && type != kCdsBs && type != kCdsCs) return false;
  BzChannelGroupUnit& unit = *channelUnit(type);
  Lock l(unit.lock);
  if (&items != &unit.items) unit.items = items;
  unit.updateId = updateId ? updateId : "";
  return true;
}

bool DmsCacheManager::updateRecordSchedules(const std::vector<BzRecordSchedule>& items,
                                            const char* updateId) {
  Lock l(schedules_.lock);
  if (&items != &schedules_.items) schedules_.items = items;
  schedules_.updateId = updateId ? updateId : "";
  return true;
}

uint32_t DmsCacheManager::getChannelList(std::vector<BzVideoBroadcast>& out, int wave) {
  BzChannelGroupUnit* unit = wave == 1 ? &channels_.units[0]
                             : wave == 2 ? &channels_.units[1]
                             : wave == 4 ? &channels_.units[2]
                                         : nullptr;
  if (!unit) return kBadArgument;
  Lock l(unit->lock);
  out = unit->items;
  return 0;
}

void DmsCacheManager::updateLogo(uint32_t key, uint8_t* bytes, uint32_t size) {
  Lock l(logoLock_);
  auto it = logos_.find(key);
  if (it != logos_.end()) {
    delete[] it->second.bytes;
    logos_.erase(it);
  }
  logos_[key] = Logo{size, bytes};
}

void DmsCacheManager::storeBlob(Mutex& lock, Blobs& map, uint32_t key, const uint8_t* bytes,
                                uint32_t size) {
  Lock l(lock);
  map.erase(key);
  map[key] = bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
}

uint32_t DmsCacheManager::readBlob(Mutex& lock, Blobs& map, uint32_t key, uint8_t* buffer,
                                   uint32_t& size) {
  Lock l(lock);
  auto it = map.find(key);
  if (it == map.end()) {
    size = 0;
    return kNotCached;
  }
  const uint32_t capacity = size;
  size = uint32_t(it->second.size());
  if (!buffer) return 0;
  if (capacity < size) return kTooSmall;
  if (size) memcpy(buffer, it->second.data(), size);
  return 0;
}

void DmsCacheManager::updateThumbnail(uint32_t key, const uint8_t* bytes, uint32_t size) {
  storeBlob(thumbnailLock_, thumbnails_, key, bytes, size);
}

void DmsCacheManager::updateEpg(uint32_t key, const uint8_t* bytes, uint32_t size) {
  storeBlob(epgLock_, epgs_, key, bytes, size);
}

uint32_t DmsCacheManager::getLogo(uint32_t key, uint8_t* buffer, uint32_t& size) {
  Lock l(logoLock_);
  auto it = logos_.find(key);
  if (it == logos_.end()) {
    size = 0;
    return kNotCached;
  }
  const uint32_t capacity = size;
  size = it->second.size;
  if (!buffer || capacity < size) return kTooSmall;
  if (size) memcpy(buffer, it->second.bytes, size);
  return 0;
}

uint32_t DmsCacheManager::getThumbnail(uint32_t key, uint8_t* buffer, uint32_t& size) {
  return readBlob(thumbnailLock_, thumbnails_, key, buffer, size);
}

uint32_t DmsCacheManager::getEpg(uint32_t key, uint8_t* buffer, uint32_t& size) {
  return readBlob(epgLock_, epgs_, key, buffer, size);
}

uint32_t DmsCacheManager::getVideoItem(uint32_t id, BzVideoItem* out) {
  if (!out) return kNoOutput;
  if (multiDirRec_) return multiDay_.getVideoItem(id, out);
  BzRecContainer& c = storage_.recordings;
  Lock l(c.lock);
  for (const BzVideoItem& item : c.items) {
    uint32_t n = 0;
    if (recordingNumericId(item.object_id, n) && n == id) {
      *out = item;
      return 0;
    }
  }
  return kNotCached;
}

bool DmsCacheManager::isTunerChannelList() {
  return listUpdated_[0] && listUpdated_[1] && listUpdated_[2];
}
