#include "tv-app/receiver/vantor/vantor_downloader.h"

#include <string.h>

#include <memory>
#include <new>

#include "tv-app/receiver/core/arib_download.h"
#include "tv-app/receiver/core/arib_dsmcc.h"
#include "tv-app/receiver/core/arib_service.h"
#include "tv-app/receiver/core/arib_stream.h"
#include "tv-app/receiver/core/arib_tot_receiver.h"
#include "tv-app/receiver/core/arib_tuner.h"
#include "tv-app/receiver/runtime/udate.h"
#include "tv-app/receiver/sections/arib_views.h"
#include "tv-app/receiver/vantor/vantor_area.h"

namespace {

bool failed(uint32_t r) { return (r & 0xC0000000u) == 0xC0000000u; }

constexpr uint32_t kModuleBudget = 1200;
constexpr uint32_t kTerrestrialBudget = 360;
constexpr uint32_t kTotTimeoutSeconds = 10;
constexpr uint16_t kEngineeringServiceType = 6;

struct GroupShape {
  uint16_t models[2];
  VantorBroadcastType broadcastType;
  VantorDownloadType first, last;  // the kinds the group can fill
};
constexpr GroupShape kGroupShapes[CVantorDownloader::kGroups] = {
    {{0xFFFD, 0xFFFE}, 2, 8, 16},
    {{0xFFFB, 0xFFFC}, 3, 17, 24},
    {{0xFFF9, 0xFFFA}, 0, 8, 10},
    {{0xFFF7, 0xFFF8}, 0, 6, 7},
};

int groupOfModel(uint16_t model) {
  for (uint32_t g = 0; g < CVantorDownloader::kGroups; ++g)
    if (model == kGroupShapes[g].models[0] || model == kGroupShapes[g].models[1]) return int(g);
  return -1;
}

const char* const kNames[kVantorDownloadTypeCount] = {
    nullptr,      nullptr,      nullptr,      nullptr,      nullptr,      nullptr,      nullptr,
    nullptr,      "GENRE",      "FEATURE",    "KEYWORD",    "LOGO-00",    "LOGO-01",    "LOGO-02",
    "LOGO-03",    "LOGO-04",    "LOGO-05",    "CS_GENRE",   "CS_KEYWORD", "CS_LOGO-00", "CS_LOGO-01",
    "CS_LOGO-02", "CS_LOGO-03", "CS_LOGO-04", "CS_LOGO-05"};

// The kind a module info names: exactly one name descriptor (0x02) whose name is in the
// table; -1 otherwise.
VantorDownloadType kindOfModuleInfo(const uint8_t* info, uint8_t length) {
  if (info == nullptr || length < 3 || info[0] != 0x02 || info[1] < 1 || info[1] + 2 != length) return -1;
  for (VantorDownloadType k = 8; k < kVantorDownloadTypeCount; ++k)
    if (strlen(kNames[k]) == info[1] && memcmp(kNames[k], info + 2, info[1]) == 0) return k;
  return -1;
}

}  // namespace

CVantorDownloader::CVantorDownloader(CVantorStatus* status) : CVantorUnknown(status), notification_(this, 0, 0) {}

CVantorDownloader::~CVantorDownloader() { finalize(); }

const char* CVantorDownloader::moduleName(VantorDownloadType kind) {
  return kind >= 0 && kind < kVantorDownloadTypeCount ? kNames[kind] : nullptr;
}

// ---- set-up ----

uint32_t CVantorDownloader::initialize(ICoreFactory* factory, CUNotificationCenter* centre) {
  centre_ = centre;
  notification_.setSender(this);
  if (factory == nullptr) return kDownloaderNoComponent;
  auto lookup = [&](int32_t id, const char* name) -> ICoreComponentBase* {
    ICoreComponentBase* face = nullptr;
    factory->getCoreComponentInterfaceWithType(CCoreComponentType(0, id, name), &face);
    return face;
  };
  auto* download = static_cast<ICoreAribDownload*>(lookup(16, "CoreArib::Download"));
  auto* dsmcc = static_cast<ICoreAribDsmcc*>(lookup(15, "CoreArib::Dsmcc"));
  auto* tot = static_cast<ICoreAribTotReceiver*>(lookup(10, "CoreArib::TotReceiver"));
  auto* storage = static_cast<ICoreAribServiceDataStorage*>(lookup(4, "CoreArib::ServiceDataStorage"));
  auto* tuner = static_cast<ICoreAribTuner*>(lookup(1, "CoreArib::Tuner"));
  auto* stream = static_cast<ICoreAribStream*>(lookup(0, "CoreArib::Stream"));
  auto* service = static_cast<ICoreAribService*>(lookup(2, "CoreArib::Service"));
  if (!download || !dsmcc || !tot || !storage || !tuner || !stream || !service || !download->getNotificationCenter() ||
      !dsmcc->getNotificationCenter() || !tot->getNotificationCenter()) {
    download_ = nullptr, dsmcc_ = nullptr, tot_ = nullptr, storage_ = nullptr;
    tuner_ = nullptr, stream_ = nullptr, service_ = nullptr;
    return kDownloaderNoComponent;
  }
  download_ = download, dsmcc_ = dsmcc, tot_ = tot, storage_ = storage;
  tuner_ = tuner, stream_ = stream, service_ = service;
  for (uint32_t type : {2u, 3u}) download_->getNotificationCenter()->addObserver(downloadCallback, this, type);
  for (uint32_t type : {0u, 1u, 2u, 3u}) dsmcc_->getNotificationCenter()->addObserver(dsmccCallback, this, type);
  tot_->getNotificationCenter()->addObserver(totUpdateCallback, this, 0u);
  tot_->getNotificationCenter()->addObserver(totTimeoutCallback, this, 1u);
  registered_ = true;
  return 0;
}

uint32_t CVantorDownloader::finalize() {
  // The handlers are withdrawn as well: the components outlive the downloader and may be
  // started again by others, whose posts must not reach a downloader that is gone.
  if (registered_) {
    for (uint32_t type : {2u, 3u}) download_->getNotificationCenter()->removeObserver(downloadCallback, this, type);
    for (uint32_t type : {0u, 1u, 2u, 3u}) dsmcc_->getNotificationCenter()->removeObserver(dsmccCallback, this, type);
    tot_->getNotificationCenter()->removeObserver(totUpdateCallback, this, 0u);
    tot_->getNotificationCenter()->removeObserver(totTimeoutCallback, this, 1u);
    registered_ = false;
  }
  CLLocker guard(&mutex_);
  haveTime_ = false;
  return 0;
}

void CVantorDownloader::post(uint32_t type, uint32_t value) {
  if (centre_ == nullptr) return;
  CLLocker guard(&post_mutex_);
  notification_.setType(type);
  notification_.setValue(value);
  centre_->postNotification(&notification_);
}

void CVantorDownloader::downloadCallback(void* self, IUNotification* n) {
  static_cast<CVantorDownloader*>(self)->onDownload(n->getType(), n->getValue());
}
void CVantorDownloader::dsmccCallback(void* self, IUNotification* n) {
  static_cast<CVantorDownloader*>(self)->onDsmcc(n->getType(), n->getValue());
}
void CVantorDownloader::totUpdateCallback(void* self, IUNotification*) { static_cast<CVantorDownloader*>(self)->onTotUpdate(); }
void CVantorDownloader::totTimeoutCallback(void* self, IUNotification*) {
  static_cast<CVantorDownloader*>(self)->onTotTimeout();
}

// ---- start and stop ----

uint32_t CVantorDownloader::start(bool collect, VantorBroadcastType type, uint16_t bsVersion, uint16_t csVersion,
                                  uint16_t terrestrialVersion, uint16_t commonVersion, eAreaCode area, bool variant) {
  if (download_ == nullptr) return kDownloaderNoComponent;
  {
    CLLocker guard(&mutex_);
    completionReported_ = false;
    haveTime_ = false;
    for (DataInfo& e : entries_) e = DataInfo{};
    VantorDownloadType first, last;
    uint32_t budget = kModuleBudget;
    switch (type) {
      case 0: first = 6, last = 10, budget = kTerrestrialBudget; break;
      case 2: first = 8, last = 16; break;
      case 3: first = 17, last = 24; break;
      default: return kDownloaderWrongKind;
    }
    for (VantorDownloadType k = first; k <= last; ++k) entries_[k].budget = budget;
  }
  const uint32_t started = download_->start(type, variant);
  if (failed(started)) return started;
  {
    CLLocker guard(&mutex_);
    groups_[kGroupBs].version = bsVersion;
    groups_[kGroupCs].version = csVersion;
    groups_[kGroupTerrestrial].version = terrestrialVersion;
    groups_[kGroupCommon].version = commonVersion;
    for (ManagementInfo& m : groups_) m.subscribed = false;
    area_ = area;
    wideArea_ = wideAreaContainingNarrowArea(area);
    collecting_ = collect;
  }
  if (!collect) return started;

  // The engineering service of the stored channel list: the last one of service type 6; on
  // terrestrial the one with service id 0xFFF0 ends the walk.
  uint32_t r = kDownloaderNoChannel;
  CVantorChannel channel;
  if (storage_->hasChannelList(type)) {
    storage_->lock(type);
    if (const IUList* list = storage_->getChannelList(type)) {
      IUList* walk = const_cast<IUList*>(list);
      IUIteratorHandle* it = walk->createIterator();
      for (IUIteratorHandle* h = it; h != nullptr;) {
        auto* c = static_cast<CVantorChannel*>(walk->getIteratorObject(h));
        if (c != nullptr && c->service_type == kEngineeringServiceType) {
          channel = *c;
          r = 0;
          if (type == 0 && c->service_id == 0xFFF0) break;
        }
        if (walk->iteratorNext(&h) != 0) break;
      }
      if (it != nullptr) walk->disposeIterator(it);
    }
    storage_->unlock(type);
  }
  if (r == 0) {
    CLLocker guard(&mutex_);
    engineering_ = channel;
  }
  if (r == 0) r = tuner_->setChannel(type, &channel, false);
  if (!failed(r)) r = service_->setService(&channel, nullptr);
  if (!failed(r)) r = service_->submit();
  if (!failed(r)) r = service_->start();
  if (!failed(r)) r = tot_->startReceive();
  if (!failed(r)) r = stream_->start();
  if (!failed(r)) r = dsmcc_->start();
  if (failed(r)) stop();
  return r;
}

uint32_t CVantorDownloader::stop() {
  if (download_ == nullptr) return kDownloaderNoComponent;
  const uint32_t stopped = download_->stop();
  bool collecting;
  {
    CLLocker guard(&mutex_);
    haveTime_ = false;
    collecting = collecting_;
  }
  if (!collecting) return stopped;
  dsmcc_->stop();
  if (stream_->isRunning()) stream_->stop();
  tot_->stopReceive();
  service_->stop();
  const uint32_t r = service_->unsubmit();
  CLLocker guard(&mutex_);
  engineering_.clear();
  return r;
}

uint32_t CVantorDownloader::getDownloadTriggerInfo(VantorBroadcastType type, bool common, CDownloadTriggerInfo** out) {
  return download_ ? download_->getDownloadTriggerInfo(type, common, out) : kDownloaderNoComponent;
}

// ---- handlers ----

void CVantorDownloader::onDownload(uint32_t type, uint32_t value) {
  if (type == 3) {
    post(42, value);
    return;
  }
  if (type != 2) return;
  const int g = groupOfModel(static_cast<uint16_t>(value));
  if (g < 0 || value > 0xFFFF) return;
  takeTrigger(Group(g), kGroupShapes[g].broadcastType);
  completion(0);
}

void CVantorDownloader::takeTrigger(Group g, VantorBroadcastType type) {
  CDownloadTriggerInfo* fresh = nullptr;
  {
    CLLocker guard(&mutex_);
    groups_[g].trigger.reset();
  }
  if (failed(download_->getDownloadTriggerInfo(type, g == kGroupCommon, &fresh)) || fresh == nullptr) return;
  std::unique_ptr<CDownloadTriggerInfo> trigger(fresh);
  const uint16_t newVersion = trigger->getNewVersion();
  const uint16_t target = trigger->getTargetVersion();
  const uint8_t indicator = trigger->getVersionIndicator();
  const uint8_t level = trigger->getDownloadLevel();
  const GroupShape& shape = kGroupShapes[g];
  bool collecting;
  {
    CLLocker guard(&mutex_);
    const uint16_t current = groups_[g].version;
    bool applies = true;
    if (current != 0xFFFF) {
      switch (indicator) {
        case 1: applies = current >= target; break;
        case 2: applies = current <= target; break;
        case 3: applies = current == target; break;
        default: break;
      }
    }
    groups_[g].trigger = std::move(trigger);
    if (!applies) {
      for (VantorDownloadType k = shape.first; k <= shape.last; ++k)
        if (entries_[k].group < 0) entries_[k].budget = 0;
      return;
    }
    groups_[g].version = newVersion;
    collecting = collecting_;
  }
  post(41, uint32_t(level) << 8);
  if (!collecting) return;

  // The descriptors are read from the group's own trigger copy, which only this thread (the
  // Download component's posting thread) replaces.
  const CDownloadTriggerInfo* t = groups_[g].trigger.get();
  CDownloadContentDescriptor first;
  if (g == kGroupCommon) {
    eAreaCode area, wide;
    {
      CLLocker guard(&mutex_);
      area = area_, wide = wideArea_;
    }
    for (uint32_t i = 0;; ++i) {
      CDownloadContentDescriptor d;
      if (t->getDownloadContentDescriptor(i, &d) != 0) break;
      const uint32_t modules = d.getNumOfModules();
      for (uint32_t j = 0; j < modules; ++j) {
        const uint16_t id = d.getModuleId(j);
        VantorDownloadType kind = -1;
        if (id == area + 0x40) kind = 6;
        else if (id == wide + 0x40) kind = 7;
        if (kind < 0) continue;
        const uint8_t tag = d.getComponentTag();
        {
          CLLocker guard(&mutex_);
          if (groups_[g].componentTag != tag) groups_[g].subscribed = false;
    groups_[g].componentTag = tag;
        }
        subscribeGroup(g);
        CLLocker guard(&mutex_);
        entries_[kind] = DataInfo{int32_t(g), id, d.getModuleSize(j), kModuleBudget};
      }
    }
    return;
  }
  if (t->getDownloadContentDescriptor(0, &first) != 0) return;
  const uint8_t tag = first.getComponentTag();
  {
    CLLocker guard(&mutex_);
    if (groups_[g].componentTag != tag) groups_[g].subscribed = false;
    groups_[g].componentTag = tag;
  }
  subscribeGroup(g);
  const uint32_t modules = first.getNumOfModules();
  for (uint32_t j = 0; j < modules; ++j) {
    uint8_t length = 0;
    const uint8_t* info = first.getModuleInfo(static_cast<int>(j), &length);
    const VantorDownloadType kind = kindOfModuleInfo(info, length);
    if (kind < 0) break;  // a module that is not named ends the mapping
    CLLocker guard(&mutex_);
    entries_[kind] = DataInfo{int32_t(g), first.getModuleId(j), first.getModuleSize(j), kModuleBudget};
  }
}

void CVantorDownloader::onDsmcc(uint32_t type, uint32_t value) {
  {
    CLLocker guard(&mutex_);
    if (!collecting_) return;
  }
  if (type == 0) {
    // A PMT: a trigger that came before the PMT named its carousel could not be followed then.
    for (uint32_t g = 0; g < kGroups; ++g) subscribeGroup(Group(g));
    return;
  }
  if (type == 1) takeDii(static_cast<uint16_t>(value));
  else if (type == 2) takeModule(static_cast<uint16_t>(value), static_cast<uint16_t>(value >> 16));
  completion(0);
}

void CVantorDownloader::subscribeGroup(Group g) {
  uint8_t tag;
  {
    CLLocker guard(&mutex_);
    if (!groups_[g].trigger || groups_[g].componentTag == 0xFF || groups_[g].subscribed) return;
    tag = groups_[g].componentTag;
  }
  // The carousel of the tag is followed once the PMT names it; until then the component
  // answers that it cannot (a warning, not a failure) and the next PMT tries again.
  if (dsmcc_->subscribe(tag) != 0) return;
  CLLocker guard(&mutex_);
  groups_[g].subscribed = true;
}

void CVantorDownloader::takeDii(uint16_t pid) {
  uint32_t n = 0;
  if (failed(dsmcc_->getDsmccDiiSize(&n, pid)) || n == 0) return;
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[n]);
  if (!bytes) return;
  if (failed(dsmcc_->copyDsmccDiiData(bytes.get(), &n, pid))) return;
  const uint8_t* section = bytes.get();
  CDsmccDii dii(&section, &n);
  uint32_t length = 0;
  const uint8_t* compatibility = dii.getCompatibilityDescriptor(&length);
  // The first descriptor's model sits at bytes 10-11, counting from the 2-byte length field.
  if (compatibility == nullptr || length < 12) return;
  const int g = groupOfModel(uint16_t(compatibility[10] << 8 | compatibility[11]));
  if (g < 0) return;
  CLLocker guard(&mutex_);
  groups_[g].diiPid = pid;
}

uint32_t CVantorDownloader::notification42_locked(VantorDownloadType kind) const {
  const DataInfo& e = entries_[kind];
  uint32_t value = uint32_t(kind) & 0xFF;
  if (e.group >= 0 && groups_[e.group].trigger) {
    const CDownloadTriggerInfo* t = groups_[e.group].trigger.get();
    value |= uint32_t(t->getDownloadLevel()) << 8 | uint32_t(t->getNewVersion()) << 10;
  }
  return value;
}

void CVantorDownloader::takeModule(uint16_t pid, uint16_t moduleId) {
  Post p;
  {
    CLLocker guard(&mutex_);
    int g = -1;
    for (uint32_t i = 0; i < kGroups && g < 0; ++i)
      if (groups_[i].diiPid == pid) g = int(i);
    if (g < 0) return;
    VantorDownloadType kind = -1;
    if (g == kGroupCommon) {
      if (moduleId == area_ + 0x40) kind = 6;
      else if (moduleId == wideArea_ + 0x40) kind = 7;
      if (kind >= 0 && entries_[kind].group < 0) kind = -1;
    } else {
      for (VantorDownloadType k = kGroupShapes[g].first; k <= kGroupShapes[g].last && kind < 0; ++k)
        if (entries_[k].group >= 0 && entries_[k].moduleId == moduleId) kind = k;
    }
    if (kind < 0 || entries_[kind].budget == 0) return;
    p = Post{42, notification42_locked(kind), true};
    entries_[kind].budget = 0;
  }
  post(p.type, p.value);
}

void CVantorDownloader::onTotUpdate() {
  {
    CLLocker guard(&mutex_);
    if (!collecting_) return;
  }
  uint32_t seconds = 0;
  {
    CLLocker tot(tot_->getLock());
    CCoreAribDateTimeInformation* latest = nullptr;
    if (failed(tot_->getLatestDateTimeInformation(&latest)) || latest == nullptr) return;
    int h = 0, m = 0, s = 0;
    if (BCD_getTime(latest->bytes + 2, &h, &m, &s) != 0) return;
    seconds = uint32_t(h * 3600 + m * 60 + s);
  }
  Post p;
  {
    CLLocker guard(&mutex_);
    if (!haveTime_) {
      haveTime_ = true;
      lastTime_ = seconds;
      return;
    }
    // Across midnight the day's seconds start again from 0.
    const uint32_t elapsed = seconds >= lastTime_ ? seconds - lastTime_ : seconds + 86400 - lastTime_;
    p = completion_locked(elapsed);
    lastTime_ = seconds;
  }
  if (p.wanted) post(p.type, p.value);
}

void CVantorDownloader::onTotTimeout() {
  {
    CLLocker guard(&mutex_);
    if (!collecting_) return;
  }
  completion(kTotTimeoutSeconds);
}

CVantorDownloader::Post CVantorDownloader::completion_locked(uint32_t seconds) {
  bool left = false;
  for (DataInfo& e : entries_) {
    e.budget = e.budget > seconds ? e.budget - seconds : 0;
    left = left || e.budget > 0;
  }
  if (left || completionReported_) return Post{};
  completionReported_ = true;
  return Post{43, 0, true};
}

void CVantorDownloader::completion(uint32_t seconds) {
  Post p;
  {
    CLLocker guard(&mutex_);
    p = completion_locked(seconds);
  }
  if (p.wanted) post(p.type, p.value);
}

// ---- module bytes ----

uint32_t CVantorDownloader::getDownloadedModuleSize(VantorDownloadType kind, uint32_t* size, uint16_t id) {
  if (kind < 0 || kind >= kVantorDownloadTypeCount) return kDownloaderWrongKind;
  if (kind <= 5) return download_ ? download_->getDownloadedModuleSize(kind, size, id) : kDownloaderNoComponent;
  if (size == nullptr) return kVantorNullArgument;
  CLLocker guard(&mutex_);
  *size = entries_[kind].moduleSize;
  return *size == 0 ? kDownloaderNoModule : 0;
}

uint32_t CVantorDownloader::getDownloadedModule(VantorDownloadType kind, CDownloadedModule* module, uint16_t id) {
  if (kind < 0 || kind >= kVantorDownloadTypeCount) return kDownloaderWrongKind;
  if (module == nullptr) return kVantorNullArgument;
  if (download_ == nullptr) return kDownloaderNoComponent;
  if (kind <= 5) {
    uint32_t size = 0;
    uint32_t r = download_->getDownloadedModuleSize(kind, &size, id);
    if (failed(r)) return r;
    r = module->initialize(size);
    if (failed(r)) return r;
    return download_->getDownloadedModule(kind, module, id);
  }
  uint32_t size;
  uint16_t moduleId, pid = 0x1FFF;
  {
    CLLocker guard(&mutex_);
    const DataInfo& e = entries_[kind];
    size = e.moduleSize;
    moduleId = e.moduleId;
    if (e.group >= 0) pid = groups_[e.group].diiPid;
  }
  if (size == 0) return kDownloaderNoModule;
  uint32_t r = module->initialize(size);
  if (failed(r)) return r;
  uint32_t n = 0;
  r = dsmcc_->getDsmccDdbSize(&n, pid, moduleId);
  if (failed(r)) return r;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[n ? n : 1]);
  if (!buffer) return kDownloaderNoComponent;
  r = dsmcc_->copyDsmccDdbData(buffer.get(), &n, pid, moduleId);
  if (failed(r)) return r;
  // The buffer holds the module's DDB sections one after the other. Each section's block data
  // is taken after the DSM-CC message header and its adaptation header (the DDB message begins
  // 8 bytes into the section and ends before the CRC_32); nothing is copied past the module.
  uint32_t at = 0, offset = 0;
  r = 0;
  while (offset < size && at + 3 <= n) {
    const uint32_t length = uint32_t(buffer[at + 1] & 0x0F) << 8 | buffer[at + 2];
    if (at + 3 + length > n) break;
    if (length < 27) return kDownloadedModuleNoRoom;
    const uint8_t* data = nullptr;
    uint32_t blockSize = 0;
    if (DDB_getBlockData(buffer.get() + at + 8, length + 3 - 8 - 4, &data, &blockSize) != 0)
      return kDownloadedModuleNoRoom;
    if (blockSize > size - offset) blockSize = size - offset;
    r = module->copy(data, blockSize, offset);
    if (failed(r)) return r;
    offset += blockSize;
    at += length + 3;
  }
  return r;
}
