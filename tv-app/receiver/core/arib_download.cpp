/*
 * Gathers two kinds of broadcast data from the section server, trigger sections and station logos,
 * and hands callers copies of them. The listeners made by init are subscribed by start; each
 * fetches its section from the manager that called it and passes it to updateSdt, updateSdtt or
 * updateCdt. Logos take two steps: updateSdt creates entries and subscribes to the CDTs they name,
 * then updateCdt fills the slots of those entries. The getters read the same tables under the
 * component mutex. stop takes the subscriptions down with the SDT first, because that is the
 * source of new logo entries.
 */
#include "tv-app/receiver/core/arib_download.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"

// ---- listeners ----

class CCoreAribDownload::CSdtListener : public IEventObserver {
 public:
  explicit CSdtListener(IDownloadEventHandler* h) : handler_(h) {}
  // Hands over the sections one by one, skipping null places. The result is that of the last
  // section handed over, so an error from an earlier one does not show in it; with no sections it
  // is 0.
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override {
    if (manager == nullptr || handler_ == nullptr) return kCoreEmptyArgument;
    const CSdt** sdts = nullptr;
    unsigned count = 0;
    const uint32_t r = manager->getSection(&sdts, &count, 0, 0);
    if (core_failed(r) || sdts == nullptr) return r;
    uint32_t last = 0;
    for (unsigned i = 0; i < count; ++i)
      if (sdts[i] != nullptr) last = handler_->updateSdt(sdts[i]);
    return last;
  }

 private:
  IDownloadEventHandler* handler_;
};

// Two objects of this class are created, one for the ordinary and one for the strong section type.
// Both end in the same updateSdtt, which tells triggers apart by their key and not by the listener
// they came through.
class CCoreAribDownload::CSdttListener : public IEventObserver {
 public:
  explicit CSdttListener(IDownloadEventHandler* h) : handler_(h) {}
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char) override {
    if (manager == nullptr || handler_ == nullptr) return kCoreEmptyArgument;
    const CSdtt* sdtt = nullptr;
    const uint32_t r = manager->getSection(&sdtt);
    if (core_failed(r) || sdtt == nullptr) return r;
    return handler_->updateSdtt(sdtt);
  }

 private:
  IDownloadEventHandler* handler_;
};

class CCoreAribDownload::CCdtListener : public IEventObserver {
 public:
  explicit CCdtListener(IDownloadEventHandler* h) : handler_(h) {}
  // Takes the one view that the event's section number points at. Since that number is also the
  // logo type, one event stores at most one logo type.
  uint32_t update(ISectionManager* manager, unsigned short, unsigned char sectionNumber) override {
    if (manager == nullptr || handler_ == nullptr) return kCoreEmptyArgument;
    const CCdt** views = nullptr;
    unsigned count = kLogoSlots;
    const uint32_t r = manager->getSection(&views, &count);
    if (core_failed(r) || views == nullptr) return r;
    // The manager keeps six sections (0-5); a higher number has no view and is refused by
    // updateCdt through the section's own number.
    if (sectionNumber < kLogoSlots && views[sectionNumber] != nullptr) return handler_->updateCdt(views[sectionNumber]);
    return kDownloadRefused;
  }
  // An incomplete set is treated like a complete one: each CDT section holds a whole logo type, so
  // it can be stored without waiting for the others.
  uint32_t partial(ISectionManager* manager, unsigned short key, unsigned char sectionNumber) override {
    return update(manager, key, sectionNumber);
  }

 private:
  IDownloadEventHandler* handler_;
};

namespace {

// Forwards calls to the component and answers by itself when component_ is null: no notification
// centre, and kCoreEmptyArgument for the other calls.
class CCoreAribDownloadInterface : public CCoreInterfaceOf<ICoreAribDownload, CCoreAribDownload> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  IUNotificationCenter* getNotificationCenter() override {
    return component_ ? component_->getNotificationCenter() : nullptr;
  }
  uint32_t start(VantorBroadcastType t, bool v) override { return component_ ? component_->start(t, v) : kCoreEmptyArgument; }
  uint32_t stop() override { return component_ ? component_->stop() : kCoreEmptyArgument; }
  uint32_t getDownloadTriggerInfo(VantorBroadcastType t, bool strong, CDownloadTriggerInfo** out) override {
    return component_ ? component_->getDownloadTriggerInfo(t, strong, out) : kCoreEmptyArgument;
  }
  uint32_t getDownloadedModuleSize(VantorDownloadType type, uint32_t* out, uint16_t id) override {
    return component_ ? component_->getDownloadedModuleSize(type, out, id) : kCoreEmptyArgument;
  }
  uint32_t getDownloadedModule(VantorDownloadType type, CDownloadedModule* m, uint16_t id) override {
    return component_ ? component_->getDownloadedModule(type, m, id) : kCoreEmptyArgument;
  }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribDownloadInterface(static_cast<CCoreAribDownload*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

// The trigger key pairs in slot order.
constexpr uint16_t kTriggerKeys[4][2] = {{0xFFF7, 0xFFF8}, {0xFFF9, 0xFFFA}, {0xFFFB, 0xFFFC}, {0xFFFD, 0xFFFE}};

}  // namespace

// ---- component ----

const CCoreComponentType CCoreAribDownload::s_componentType_(0, 16, "CoreArib::Download");

CCoreComponentBase* CoreAribCreateDownload(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribDownload::create(factory, server);
}

CCoreComponentBase* CCoreAribDownload::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribDownload(factory, server);
}

CCoreAribDownload::CCoreAribDownload(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribDownload::~CCoreAribDownload() = default;

// Builds the centre, the notification and the listeners, and runs the base class's init only when
// they all exist. A failure resets center_, so post finds no centre and does nothing.
uint32_t CCoreAribDownload::init() {
  center_.reset(new (std::nothrow) CUNotificationCenter());
  if (!center_) return kCoreNoMemory;
  uint32_t r = center_->initialize(4, 0);
  if (core_failed(r)) {
    center_.reset();
    return r;
  }
  notification_.reset(new (std::nothrow) CUNotification(this, 0, 0));
  sdt_listener_.reset(new (std::nothrow) CSdtListener(this));
  sdtt_listener_.reset(new (std::nothrow) CSdttListener(this));
  sdtt_strong_listener_.reset(new (std::nothrow) CSdttListener(this));
  cdt_listener_.reset(new (std::nothrow) CCdtListener(this));
  // The allocations are checked together, so this is the one place that undoes the initialised
  // centre when memory runs out.
  if (!notification_ || !sdt_listener_ || !sdtt_listener_ || !sdtt_strong_listener_ || !cdt_listener_) {
    center_->finalize();
    center_.reset();
    return kCoreNoMemory;
  }
  return CCoreComponentBase::init();
}

// stop is called only while running, since otherwise it would just answer kCoreWrongState. The
// centre is finalised after it, when the subscriptions have been dealt with.
uint32_t CCoreAribDownload::fin() {
  if (isRunning()) stop();  // no manager may deliver to the listeners once they are gone
  if (center_) center_->finalize();
  center_.reset();
  return CCoreComponentBase::fin();
}

bool CCoreAribDownload::isRunning() {
  CLLocker guard(getLock());
  return running_;
}

// The one notification object is reused: its type and value are overwritten for each post. Without
// a centre or a notification the event is dropped silently.
void CCoreAribDownload::post(uint32_t type, uint32_t value) {
  if (!center_ || !notification_) return;
  notification_->setType(type);
  notification_->setValue(value);
  center_->postNotification(notification_.get());
}

// The index found here is also the index into triggers_. For example 0xFFFA is the second key of
// the second pair and gives 1, while 0x1234 gives -1.
int CCoreAribDownload::slotOfKey(uint16_t key) {
  for (int i = 0; i < 4; ++i)
    if (key == kTriggerKeys[i][0] || key == kTriggerKeys[i][1]) return i;
  return -1;
}

// Works in three steps: check and record the type under the lock, subscribe without it, then
// publish the subscription list and running_ under it again. A second start while running is
// refused.
uint32_t CCoreAribDownload::start(VantorBroadcastType broadcastType, bool variant) {
  {
    CLLocker guard(getLock());
    if (running_) return kCoreWrongState;
    // Type 1 passes this check but matches neither branch below, so a run of that type subscribes
    // to the SDT alone and collects logos without triggers.
    if (broadcastType < 0 || broadcastType > 3) return kDownloadWrongType;
    // Taken now so that the triggers of this run are judged by its variant.
    broadcast_type_ = broadcastType;
    variant_ = variant;
  }
  std::vector<Subscription> wanted;
  wanted.push_back({kSectionSdtActual, sdt_listener_.get(), 0});
  if (broadcastType == 0) {
    // The variant takes the odd key of each pair, the other model the even one. With variant true
    // this is 0xFFF9 (slot 1) and the strong listener gets 0xFFF7 (slot 0). updateSdtt repeats the
    // test on odd and even, so the two places must agree.
    wanted.push_back({kSectionSdtt, sdtt_listener_.get(), uint16_t(variant ? 0xFFF9 : 0xFFFA)});
    wanted.push_back({kSectionSdttStrong, sdtt_strong_listener_.get(), uint16_t(variant ? 0xFFF7 : 0xFFF8)});
  } else if (broadcastType == 2 || broadcastType == 3) {
    // Types 2 and 3 both subscribe to the keys of slots 3 and 2, so a run of either type can fill
    // both slots.
    wanted.push_back({kSectionSdtt, sdtt_listener_.get(), uint16_t(variant ? 0xFFFD : 0xFFFE)});
    wanted.push_back({kSectionSdtt, sdtt_listener_.get(), uint16_t(variant ? 0xFFFB : 0xFFFC)});
  }
  std::vector<Subscription> made;
  for (const Subscription& s : wanted) {
    const uint32_t r = server_->subscribe(s.type, s.observer, s.key);
    if (core_failed(r)) {
      // Only subscriptions that succeeded are in the list, so the failed one is not undone here.
      // They go in reverse order, and the type and variant return to their idle values.
      for (auto it = made.rbegin(); it != made.rend(); ++it) server_->unsubscribe(it->type, it->observer, it->key);
      CLLocker guard(getLock());
      broadcast_type_ = -1;
      variant_ = false;
      return r;
    }
    made.push_back(s);
  }
  CLLocker guard(getLock());
  subscriptions_ = made;
  running_ = true;
  return 0;
}

// Works on a copy of the list, so the lock is free while the server is called. A failed
// unsubscription returns at once and leaves running_ true; the state is reset only after the last
// one has succeeded.
uint32_t CCoreAribDownload::stop() {
  std::vector<Subscription> made;
  {
    CLLocker guard(getLock());
    if (!running_) return kCoreWrongState;
    made = subscriptions_;
  }
  // The SDT first, so that no new logo entry (and no new CDT subscription) appears while the
  // entries are taken down.
  uint32_t r = 0;
  for (const Subscription& s : made)
    if (s.type == kSectionSdtActual) r = server_->unsubscribe(s.type, s.observer, s.key);
  if (core_failed(r)) return r;
  std::vector<uint16_t> cdts;
  {
    CLLocker guard(getLock());
    // Each download_data_id is taken once, matching updateSdt, which makes one subscription for
    // logos that share an id. Two entries with the same id therefore lead to one unsubscribe.
    for (const auto& e : logos_)
      if (e->subscribed && std::find(cdts.begin(), cdts.end(), e->download_data_id) == cdts.end())
        cdts.push_back(e->download_data_id);
  }
  for (uint16_t id : cdts) {
    r = server_->unsubscribe(kSectionCdt, cdt_listener_.get(), id);
    if (core_failed(r)) return r;
  }
  {
    CLLocker guard(getLock());
    // The entries go only after their CDT subscriptions are gone, and under the lock, because the
    // getters work with pointers into them.
    logos_.clear();
  }
  for (const Subscription& s : made) {
    if (s.type == kSectionSdtActual) continue;
    r = server_->unsubscribe(s.type, s.observer, s.key);
    if (core_failed(r)) return r;
  }
  CLLocker guard(getLock());
  // The trigger slots are not touched here, so getDownloadTriggerInfo still hands out the last
  // stored trigger after a stop.
  subscriptions_.clear();
  broadcast_type_ = -1;
  variant_ = false;
  running_ = false;
  return 0;
}

// A slot that was never filled is no error: the call returns 0 and a copy for which no data was
// allocated. The output stays null on each failure after the first check.
uint32_t CCoreAribDownload::getDownloadTriggerInfo(VantorBroadcastType broadcastType, bool strong,
                                                   CDownloadTriggerInfo** out) {
  if (out == nullptr) return kCoreEmptyArgument;
  *out = nullptr;
  int slot;
  // Picks the slot in the order of kTriggerKeys: type 3 reads slot 2 (0xFFFB/C) and type 2 reads
  // slot 3 (0xFFFD/E). The strong flag matters for type 0 only, and type 1 has no slot.
  switch (broadcastType) {
    case 0: slot = strong ? 0 : 1; break;
    case 3: slot = 2; break;
    case 2: slot = 3; break;
    default: return kDownloadNoEntry;
  }
  auto* copy = new (std::nothrow) CDownloadTriggerInfo(0xFFFF);
  if (copy == nullptr) return kCoreNoMemory;
  CLLocker guard(getLock());
  if (const CDownloadTriggerInfo* t = triggers_[slot].get(); t != nullptr && t->size() != 0) {
    // The copy still belongs to this method here, so it must be deleted before returning;
    // ownership passes to the caller only at the end.
    if (core_failed(copy->alloc(t->size()))) {
      delete copy;
      return kCoreNoMemory;
    }
    memcpy(copy->data(), t->data(), t->size());
  }
  *out = copy;
  return 0;
}

// The caller must hold the mutex for as long as it uses the result, since stop clears the table.
// Growth of logos_ does not move an entry, because the vector holds pointers.
CCoreAribDownload::LogoEntry* CCoreAribDownload::findLogo_locked(uint16_t logoId) {
  for (auto& e : logos_)
    if (e->logo_id == logoId) return e.get();
  return nullptr;
}

// Shared lookup of both module getters; the caller holds the mutex. The type is checked before it
// indexes the slots, a length of 0 counts as not received, and the entry is written only on
// success.
const CCoreAribDownload::LogoSlot* CCoreAribDownload::filledSlot_locked(VantorDownloadType logoType, uint16_t logoId,
                                                                        const LogoEntry** entry) {
  if (logoType < 0 || logoType >= static_cast<VantorDownloadType>(kLogoSlots)) return nullptr;
  const LogoEntry* e = findLogo_locked(logoId);
  if (e == nullptr || e->slots[logoType].length == 0) return nullptr;
  *entry = e;
  return &e->slots[logoType];
}

// The size covers one count byte, six bytes per service, two length bytes and the logo data. With
// 2 services and 500 data bytes that is 500 + 12 + 3 = 515. getDownloadedModule uses the same sum,
// so change both together.
uint32_t CCoreAribDownload::getDownloadedModuleSize(VantorDownloadType logoType, uint32_t* out, uint16_t logoId) {
  if (out == nullptr) return kCoreEmptyArgument;
  CLLocker guard(getLock());
  const LogoEntry* e = nullptr;
  const LogoSlot* slot = filledSlot_locked(logoType, logoId, &e);
  if (slot == nullptr) {
    *out = 0;
    return kDownloadNothing;
  }
  *out = slot->length + 6u * e->number_of_services + 3;
  return 0;
}

// Builds the module as service count, three 16-bit ids per service, data length and data. The lock
// is held to the end because the slot is read directly from the table.
uint32_t CCoreAribDownload::getDownloadedModule(VantorDownloadType logoType, CDownloadedModule* module, uint16_t logoId) {
  if (module == nullptr) return kCoreEmptyArgument;
  CLLocker guard(getLock());
  const LogoEntry* e = nullptr;
  const LogoSlot* slot = filledSlot_locked(logoType, logoId, &e);
  if (slot == nullptr) return kDownloadNothing;
  const uint32_t n = e->number_of_services;
  const uint32_t size = slot->length + 6 * n + 3;
  // The module the caller gave is filled to the size; one whose buffer is too small (or
  // empty) is given one of that size.
  if (module->size() != size) {
    // The test above is for a different size, so a module that is larger than needed is
    // initialised again too and ends with exactly the size of the content.
    const uint32_t r = module->initialize(size);
    if (core_failed(r)) return r;
  }
  uint8_t head[1 + 6 * kMaxServices + 2];
  // The count fits the buffer because updateSdt stops adding at kMaxServices: 48 services need 1 +
  // 288 + 2 = 291 bytes.
  head[0] = uint8_t(n);
  for (uint32_t i = 0; i < n; ++i) {
    const LogoService& s = e->services[i];
    const uint16_t v[3] = {s.original_network_id, s.transport_stream_id, s.service_id};
    // Ids are written high byte first. For the second service (i = 1) the original network id
    // lands in bytes 7 and 8, and a service id of 0x0408 becomes 0x04, 0x08 in bytes 11 and 12.
    for (int k = 0; k < 3; ++k) {
      head[1 + 6 * i + 2 * k] = uint8_t(v[k] >> 8);
      head[2 + 6 * i + 2 * k] = uint8_t(v[k]);
    }
  }
  // With 2 services the length is in bytes 13 and 14 and the data starts at 15, which is the 3 + 6
  // * n used as offset below.
  head[1 + 6 * n] = uint8_t(slot->length >> 8);
  head[2 + 6 * n] = uint8_t(slot->length);
  uint32_t r = module->copy(head, 3 + 6 * n, 0);
  if (!core_failed(r)) r = module->copy(slot->data, slot->length, 3 + 6 * n);
  return r;
}

// ---- section events ----

uint32_t CCoreAribDownload::updateSdt(const CSdt* sdt) {
  if (sdt == nullptr) return kCoreEmptyArgument;
  // Ids are gathered under the lock and subscribed after it is released.
  std::vector<uint16_t> toSubscribe;
  {
    CLLocker guard(getLock());
    if (!running_) return 0;
    // The module format carries the transport stream id: the SDT's table id extension.
    const uint16_t tsid = sdt->getTransportStreamId();
    const uint16_t onid = sdt->getOriginalNetworkId();
    const uint32_t count = sdt->getNumberOfServiceLoopEntities();
    for (uint32_t i = 0; i < count; ++i) {
      LoopHandle h = kLoopHandleUnset;
      if (core_failed(sdt->getServiceLoopHandle(i, &h))) break;
      CLogoTransmissionDescriptor d;
      const uint32_t r = sdt->getDescriptor(h, &d);
      // A service without a descriptor loop or without a logo descriptor is normal and is skipped.
      // Another error ends the call; entries made so far stay unsubscribed and are picked up by
      // the next SDT that gets through.
      if (r == quarn::receiver::kSectionNothingMore || r == quarn::receiver::kSectionNoLoop) continue;
      if (core_failed(r)) return r;
      const uint8_t kind = d.getLogoTransmissionType();
      LogoEntry* e = nullptr;
      // Type 1 carries the logo's version and download_data_id, so it can create an entry. Type 2
      // only refers to a logo id and counts only if that logo is already known. Other types leave
      // e null and are skipped.
      if (kind == 1) {
        e = findLogo_locked(d.getLogoId());
        // With 48 logos held, a new logo id gets no entry and its service is passed over, while
        // known logos still accept services.
        if (e == nullptr && logos_.size() < kMaxLogos) {
          auto fresh = std::unique_ptr<LogoEntry>(new (std::nothrow) LogoEntry());
          if (!fresh) return kCoreNoMemory;
          fresh->logo_id = d.getLogoId();
          fresh->logo_version = d.getLogoVersion();
          fresh->download_data_id = d.getDownloadDataId();
          e = fresh.get();
          logos_.push_back(std::move(fresh));
        }
      } else if (kind == 2) {
        e = findLogo_locked(d.getLogoId());
      }
      if (e == nullptr || e->number_of_services >= kMaxServices) continue;
      e->services[e->number_of_services++] = {onid, tsid, sdt->getServiceId(h)};
    }
    // One subscription per download_data_id: logos that share one share its CDT.
    for (auto& e : logos_) {
      // Looks for another entry that already has this id subscribed. If two new logos share id
      // 0x10, the first is marked and queued; the second then sees it as shared and is marked
      // without being queued.
      const bool shared = std::any_of(logos_.begin(), logos_.end(), [&](const auto& o) {
        return o.get() != e.get() && o->subscribed && o->download_data_id == e->download_data_id;
      });
      if (e->subscribed) continue;
      // Marked before the subscription exists, so that later entries in this loop see it; the
      // failure branch below takes the mark back.
      e->subscribed = true;
      if (!shared && std::find(toSubscribe.begin(), toSubscribe.end(), e->download_data_id) == toSubscribe.end())
        toSubscribe.push_back(e->download_data_id);
    }
  }
  // Outside the lock: the subscription may wait for the dispatcher.
  uint32_t r = 0;
  for (size_t i = 0; i < toSubscribe.size(); ++i) {
    r = server_->subscribe(kSectionCdt, cdt_listener_.get(), toSubscribe[i]);
    if (core_failed(r)) {
      CLLocker guard(getLock());
      // Ids before i were subscribed and keep their mark. The failed one and those not tried yet
      // lose it on each logo that uses them, so the next SDT queues them again.
      for (size_t k = i; k < toSubscribe.size(); ++k)
        for (auto& e : logos_)
          if (e->download_data_id == toSubscribe[k]) e->subscribed = false;
      break;
    }
  }
  return r;
}

uint32_t CCoreAribDownload::updateSdtt(const CSdtt* sdtt) {
  if (sdtt == nullptr || sdtt->bytes() == nullptr) return kCoreEmptyArgument;
  const uint16_t key = sdtt->getTableIdExtension();
  const int slot = slotOfKey(key);
  // A key outside the four pairs is ignored with success, not reported as an error.
  if (slot < 0) return 0;
  {
    CLLocker guard(getLock());
    if (!running_) return 0;
    // The odd key of a pair belongs to the variant, the even one to the other model.
    const bool odd = (key & 1) != 0;
    // For example 0xFFF9 is odd and is kept only in a variant run; 0xFFFA is kept only in a run
    // without it.
    if (odd != variant_) return 0;
    // The new trigger is filled completely before it replaces the old one, so a failed allocation
    // leaves the previous trigger in the slot.
    auto fresh = std::unique_ptr<CDownloadTriggerInfo>(new (std::nothrow) CDownloadTriggerInfo(0xFFFF));
    if (!fresh) return kCoreNoMemory;
    const uint32_t r = fresh->alloc(sdtt->length());
    if (core_failed(r)) return r;
    memcpy(fresh->data(), sdtt->bytes(), sdtt->length());
    triggers_[slot] = std::move(fresh);
  }
  post(2, key);
  return 0;
}

uint32_t CCoreAribDownload::updateCdt(const CCdt* cdt) {
  if (cdt == nullptr) return kCoreEmptyArgument;
  if (cdt->getDataType() != 1) return kDownloadNotLogo;
  const uint8_t number = cdt->getSectionNumber();
  // A logo entry has one slot per logo type 0-5.
  if (number >= kLogoSlots) return kDownloadRefused;
  uint32_t value = 0;
  {
    CLLocker guard(getLock());
    LogoEntry* e = nullptr;
    for (auto& x : logos_)
      if (x->download_data_id == cdt->getDownloadDataId()) {
        e = x.get();
        break;
      }
    // There is no running_ test in this method: once stop has cleared the logo table, a late CDT
    // ends here.
    if (e == nullptr) return kDownloadNoEntry;
    uint32_t size = 0;
    const uint8_t* data = cdt->getDataModuleByte(&size);
    if (data == nullptr || size == 0) return kDownloadNothing;
    // Checked before the copy because data has a fixed room of 1500 bytes. A refused section
    // leaves the slot's earlier logo as it was, and the limit also makes the 16-bit length
    // sufficient.
    if (size > kLogoDataRoom) return kDownloadRefused;
    memcpy(e->slots[number].data, data, size);
    e->slots[number].length = static_cast<uint16_t>(size);
    // Packs type, version and logo id into one word, masked to 12 and 9 bits so that they cannot
    // run into each other. Type 2, version 3, logo 5 gives 2 + 0x100 + 0xC00 + 0x1400000 =
    // 0x01400D02.
    value = number | 1u << 8 | (e->logo_version & 0xFFFu) << 10 | (e->logo_id & 0x1FFu) << 22;
  }
  post(3, value);
  return 0;
}
