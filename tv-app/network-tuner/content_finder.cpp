#include "tv-app/network-tuner/content_finder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/defaults/user_defaults.h"
#include "tv-app/network-tuner/cds_item_parser.h"
#include "tv-app/network-tuner/cloud_access.h"
#include "tv-app/network-tuner/item_parser.h"
#include "tv-app/network-tuner/vendor_vocabulary.h"
#include "tv-app/stream/web_request.h"

namespace {

constexpr const char* kRecordings = "20";
constexpr const char* kDays = "21";

std::string decimal(uint32_t value) {
  char text[12];
  snprintf(text, sizeof text, "%u", value);
  return text;
}

ActionArguments browse_out() {
  return vendor::outArguments({"Result", "NumberReturned", "TotalMatches", "UpdateID"});
}

bool has(const std::vector<BzObject>& list, const std::string& id) {
  for (const BzObject& o : list)
    if (o.object_id == id) return true;
  return false;
}

}  // namespace

ContentFinder::~ContentFinder() { term(); }

int ContentFinder::init(DevFinder* devFinder, DmsCacheManager* cache, Callback callback,
                        void* userData) {
  devFinder_ = devFinder;
  cache_ = cache;
  callback_ = callback;
  userData_ = userData;
  canceled_ = false;
  {
    Lock l(lock_);
    queue_ = cmc_queue_create(sizeof(Message), 16);
  }
  if (!flushReady_) {
    cmc_mutex_init(&flushMutex_);
    cmc_signal_init(&flushSignal_);
    flushReady_ = true;
  }
  run(kPriorityDefault);
  return 0;
}

int ContentFinder::term() {
  {
    Lock l(lock_);
    canceled_ = true;
    if (queue_) {
      Message stop{};
      cmc_queue_send(queue_, &stop);
    }
  }
  terminate(0);
  if (flushReady_) {
    cmc_signal_term(&flushSignal_);
    cmc_mutex_term(&flushMutex_);
    flushReady_ = false;
  }
  return 0;
}

int ContentFinder::update(const char* containerId, uint32_t updateId) {
  Lock l(lock_);
  if (!queue_) return int(kWrongState);
  Message m{};
  m.type = kUpdate;
  m.updateId = updateId;
  snprintf(m.containerId, 257, "%s", containerId ? containerId : "");
  return cmc_queue_send(queue_, &m) == 0 ? 0 : int(kWrongState);
}

int ContentFinder::flush() {
  if (!flushReady_) return 0;
  cmc_mutex_lock(&flushMutex_);
  const uint64_t before = flushes_;
  bool sent = false;
  {
    Lock l(lock_);
    if (queue_) {
      Message m{};
      m.type = kFlush;
      sent = cmc_queue_send(queue_, &m) == 0;
    }
  }
  while (sent && flushes_ == before) cmc_signal_receive(&flushSignal_, &flushMutex_, 0xFFFFFFFFu);
  cmc_mutex_unlock(&flushMutex_);
  return 0;
}

unsigned ContentFinder::serve(bool poll) {
  for (;;) {
    Message m{};
    const int rc = cmc_queue_receive(queue_, &m, int(kPollMs));
    if (rc == CMC_TIMEOUT) {
      uint32_t id = 0;
      if (poll && confirmCdsHddRecUpdate(id) == 1) updateCache(id);
      continue;
    }
    if (rc != 0) continue;
    if (m.type == kUpdate) {
      onUpdate(m);
    } else if (m.type == kFlush) {
      cmc_mutex_lock(&flushMutex_);
      ++flushes_;
      cmc_signal_send(&flushSignal_);
      cmc_mutex_unlock(&flushMutex_);
    } else if (m.type == kStop) {
      Lock l(lock_);
      cmc_queue_destroy(queue_);
      queue_ = nullptr;
      return 0;
    }
  }
}

unsigned ContentFinder::task() { return serve(true); }

void ContentFinder::onUpdate(const Message& m) { updateCache(m.updateId); }

void ContentFinder::changed() {
  if (callback_) callback_(userData_, 1);
}

// 1 when the recordings container's update id differs from the cached one (updateId then holds
// it), 0 otherwise.
uint32_t ContentFinder::confirmCdsHddRecUpdate(uint32_t& updateId) {
  updateId = 0;
  ActionArguments out = browse_out();
  if (!devFinder_ || devFinder_->browseMetadata(kRecordings, out) != 0) return 0;
  const std::string id = vendor::valueOf(out, "UpdateID");
  BzRecContainer& c = cache_->storageSystem().recordings;
  Lock l(c.lock);
  if (id == c.updateId) return 0;
  updateId = uint32_t(vendor::readDecimal(id));
  return 1;
}

uint32_t ContentFinder::listup(const char* containerId, uint32_t pageSize,
                               uint32_t canceledCode, std::vector<BzObject>* containers,
                               std::vector<BzVideoItem>* recordings) {
  uint32_t start = 0, total = 0;
  for (;;) {
    if (canceled_) return canceledCode;
    ActionArguments out = browse_out();
    const int rc = devFinder_->browseDirectChildren(containerId, start, pageSize, "*", out);
    if (rc == kTooBig) {
      if (pageSize <= 10) return uint32_t(kTooBig);
      pageSize -= 10;
      continue;
    }
    if (rc != 0) return uint32_t(rc);
    if (canceled_) return canceledCode;
    const std::string result = vendor::valueOf(out, "Result");
    const uint32_t returned = uint32_t(vendor::readDecimal(vendor::valueOf(out, "NumberReturned")));
    total = uint32_t(vendor::readDecimal(vendor::valueOf(out, "TotalMatches")));
    if (!didlParses(result.c_str())) {
      fprintf(stderr, "content finder: a page of %s does not parse; read dropped\n", containerId);
      return kFailed;
    }
    if (containers) CdsItemParser::getContainerItems(result.c_str(), *containers);
    if (recordings) CdsItemParser::getVideoItems(result.c_str(), *recordings, cloudRecPlayMode_);
    start += returned;
    // A page that adds nothing would be asked for again and again.
    if (returned == 0 && start < total) {
      fprintf(stderr, "content finder: %s answered an empty page at %u of %u; read dropped\n",
              containerId, start, total);
      return kFailed;
    }
    if (start >= total) break;
  }
  return 0;
}

uint32_t ContentFinder::updateCache(uint32_t updateId) {
  std::vector<BzVideoItem> items;
  uint32_t start = 0, total = 0, pageSize = 50;
  for (;;) {
    if (canceled_) return kWrongState;
    ActionArguments out = browse_out();
    const int rc = devFinder_->browseDirectChildren(kRecordings, start, pageSize, "*", out);
    if (rc == kTooBig) {
      if (pageSize <= 10) return uint32_t(kTooBig);
      pageSize -= 10;
      continue;
    }
    if (rc != 0) return uint32_t(rc);
    const std::string result = vendor::valueOf(out, "Result");
    const uint32_t returned = uint32_t(vendor::readDecimal(vendor::valueOf(out, "NumberReturned")));
    total = uint32_t(vendor::readDecimal(vendor::valueOf(out, "TotalMatches")));
    const uint32_t serverId = uint32_t(vendor::readDecimal(vendor::valueOf(out, "UpdateID")));
    if (updateId != 0 && updateId != serverId) return kChanged;
    if (!didlParses(result.c_str())) {
      fprintf(stderr, "content finder: a page of the recordings does not parse; read dropped\n");
      return kFailed;
    }
    CdsItemParser::getVideoItems(result.c_str(), items, cloudRecPlayMode_);
    start += returned;
    if (returned == 0 && start < total) {
      fprintf(stderr, "content finder: an empty page at %u of %u recordings; read dropped\n",
              start, total);
      return kFailed;
    }
    if (start >= total) break;
  }
  if (cache_->updateContent(items, decimal(updateId).c_str())) changed();
  return 0;
}

unsigned ContentFinderCrp::task() { return serve(false); }

void ContentFinderCrp::onUpdate(const Message& m) { updateCache(m.updateId); }

uint32_t ContentFinderCrp::updateCache(uint32_t updateId) {
  if (canceled_) return kWrongState;
  auto& defaults = quarn::UserDefaults::standard();
  const std::string user = defaults.string("BaiduStorageAccountUserId").value_or("");
  const std::string serial = defaults.string("PariedTunerSerialNumber").value_or("");
  const std::string model = defaults.string("UDKeyForPairedTunerModel").value_or("");
  const std::string path = "/" + model + "/" + serial + "/contents.xml";
  std::vector<BzVideoItem> items;
  std::string url;
  if (cloudGetDownloadUrl(user, path, url) == 0) {
    std::vector<uint8_t> body;
    if (webRequest::get(url, body) == 200) {
      const std::string text(body.begin(), body.end());
      CdsItemParser::getVideoItems(text.c_str(), items, cloudRecPlayMode_);
    }
  }
  // A list that could not be had is stored empty.
  if (cache_->updateContent(items, decimal(updateId).c_str())) changed();
  return 0;
}

unsigned ContentFinderVosk::task() { return serve(false); }

void ContentFinderVosk::onUpdate(const Message& m) { updateCache(m.containerId, m.updateId); }

uint32_t ContentFinderVosk::updateCache(const char* containerId, uint32_t updateId) {
  if (ItemParser::isDayString(containerId)) {
    const uint32_t rc = updateCacheInDay(containerId, updateId);
    return rc == 0 ? setDayUpdate() : rc;
  }
  if (!containerId || strcmp(containerId, kDays) != 0) return 0;
  std::vector<BzObject> fresh;
  if (uint32_t rc = listupContainerIn(kDays, fresh)) return rc;
  BzDayContainer& days = cache_->dayContainer();
  const std::vector<BzObject> old = days.copyItems();
  if (days.setItems(updateId, fresh)) changed();
  if (old.empty()) {
    {
      Lock l(pendingLock_);
      pending_ = fresh;
    }
    return setDayUpdate();
  }
  if (fresh.size() > old.size()) {
    std::vector<BzObject> added;
    for (const BzObject& o : fresh)
      if (!has(old, o.object_id)) added.push_back(o);
    {
      Lock l(pendingLock_);
      pending_ = added;
    }
    return added.empty() ? 0 : setDayUpdate();
  }
  for (const BzObject& o : old)
    if (!has(fresh, o.object_id)) deleteDayCache(o.object_id);
  return 0;
}

uint32_t ContentFinderVosk::setDayUpdate() {
  std::string id;
  {
    Lock l(pendingLock_);
    if (pending_.empty()) return 0;
    id = pending_.back().object_id;
    pending_.pop_back();
  }
  return uint32_t(update(id.c_str(), 0));
}

uint32_t ContentFinderVosk::updateCacheInDay(const char* dayId, uint32_t updateId) {
  std::vector<BzVideoItem> items;
  const uint32_t rc = listupVideoItemIn(dayId, items);
  if (rc == 0 && cache_->multiDayStorage().updateItems(dayId, updateId, items)) changed();
  return rc;
}

uint32_t ContentFinderVosk::listupContainerIn(const char* containerId, std::vector<BzObject>& out) {
  if (!containerId) return kBadArgument;
  return listup(containerId, devFinder_->isViaTunnel() ? 20 : 50, kCanceled, &out, nullptr);
}

uint32_t ContentFinderVosk::listupVideoItemIn(const char* containerId, std::vector<BzVideoItem>& out) {
  if (!containerId) return kBadArgument;
  return listup(containerId, devFinder_->isViaTunnel() ? 20 : 50, kCanceled, nullptr, &out);
}

void ContentFinderVosk::deleteDayCache(const std::string& dayId) {
  cache_->multiDayStorage().deleteItems(dayId);
}
