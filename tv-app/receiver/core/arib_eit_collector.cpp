#include "tv-app/receiver/core/arib_eit_collector.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"

namespace {

class CCoreAribEitCollectorInterface : public CCoreInterfaceOf<ICoreAribEitCollector, CCoreAribEitCollector> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t startCollection(unsigned short sid, bool other) override { return component_->startCollection(sid, other); }
  uint32_t stopCollection(unsigned short sid) override { return component_->stopCollection(sid); }
  IUNotificationCenter* getNotificationCenter() override { return component_->getNotificationCenter(); }
  uint32_t createCurrentEventInformation(unsigned short sid, CEPGEvent* e) override {
    return component_->createCurrentEventInformation(sid, e);
  }
  uint32_t createNextEventInformation(unsigned short sid, CEPGEvent* e) override {
    return component_->createNextEventInformation(sid, e);
  }
  uint32_t createFollowingNextEventInformation(unsigned short sid, CEPGEvent* e, unsigned count) override {
    return component_->createFollowingNextEventInformation(sid, e, count);
  }
  uint32_t getFollowingNextEventInformation(unsigned short sid, unsigned& count) override {
    return component_->getFollowingNextEventInformation(sid, count);
  }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribEitCollectorInterface(static_cast<CCoreAribEitCollector*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

constexpr VantorSectionType kWideTypes[3] = {kSectionNEit, kSectionMEit, kSectionWEit};

}  // namespace

// ---- bus ----

uint32_t CCoreAribEitCollectorBus::addObserver(UNotificationCallback cb, void* user, const uint32_t& type) {
  CLLocker guard(&lock_);
  return CUNotificationCenter::addObserver(cb, user, type);
}

uint32_t CCoreAribEitCollectorBus::removeObserver(UNotificationCallback cb, void* user, const uint32_t& type) {
  CLLocker guard(&lock_);
  return CUNotificationCenter::removeObserver(cb, user, type);
}

bool CCoreAribEitCollectorBus::hasObserver(UNotificationCallback cb, void* user, const uint32_t& type) {
  CLLocker guard(&lock_);
  return CUNotificationCenter::hasObserver(cb, user, type);
}

uint32_t CCoreAribEitCollectorBus::postNotification(CUNotification* notification) {
  CLLocker guard(&lock_);
  return CUNotificationCenter::postNotification(notification);
}

// ---- record ----

CCoreAribEitCollectorCurrentNextEvent::CCoreAribEitCollectorCurrentNextEvent(unsigned short serviceId, bool otherStream)
    : serviceId(serviceId), otherStream(otherStream) {
  for (unsigned i = 0; i < 4; ++i) views_[i] = std::make_unique<CEit>(&addresses_[i], &lengths_[i]);
}

void CCoreAribEitCollectorCurrentNextEvent::clearSections() {
  for (unsigned i = 0; i < 4; ++i) {
    copies_[i].clear();
    addresses_[i] = nullptr;
    lengths_[i] = 0;
  }
}

void CCoreAribEitCollectorCurrentNextEvent::setSection(unsigned index, const CEit* view) {
  const uint8_t* bytes = view != nullptr ? view->bytes() : nullptr;
  const uint32_t length = view != nullptr ? view->length() : 0;
  if (bytes == nullptr || length == 0) {
    copies_[index].clear();
    addresses_[index] = nullptr;
    lengths_[index] = 0;
    return;
  }
  copies_[index].assign(bytes, bytes + length);
  addresses_[index] = copies_[index].data();
  lengths_[index] = length;
}

// ---- filling ----

uint32_t CoreAribEitUtility_getEPGEventsFromEit(const CEit* eit, CEPGEvent* events, unsigned count) {
  if (eit == nullptr || events == nullptr || count == 0) return kCoreEmptyArgument;
  uint32_t result = 0;
  const uint32_t n = eit->getNumberOfLoopEntities();
  for (unsigned i = 0; i < count; ++i) {
    CEPGEvent& e = events[i];
    e.clearAllEPGEventInfo();
    e.status = 1;
    LoopHandle h = kLoopHandleUnset;
    if (i >= n || eit->getLoopHandle(i, &h) != 0) continue;
    uint8_t length = 0;
    if (const uint8_t* start = eit->getStartTime(h, &length)) memcpy(e.startTime, start, std::min<unsigned>(length, 5));
    if (const uint8_t* duration = eit->getDuration(h, &length)) memcpy(e.duration, duration, std::min<unsigned>(length, 3));
    e.serviceId = eit->getServiceId();
    e.eventId = eit->getEventId(h);
    e.status = 2;
    e.freeCaMode = eit->getFreeCAMode(h);
    uint32_t descriptors = 0;
    eit->getLengthOfDescriptorsLoopInEvent(h, &descriptors);
    for (uint32_t d = 0; d < descriptors; ++d) {
      const uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (!eit->getDescriptorSet(h, d, &bytes, &size)) break;
      const uint32_t r = e.setDescriptor(bytes, size);
      // A descriptor of a kind the event does not keep is dropped, not a failure.
      if (r != kEpgEventTagNotKept) result = r;
    }
  }
  return result;
}

// ---- component ----

const CCoreComponentType CCoreAribEitCollector::s_componentType_(0, 8, "CoreArib::EitCollector");

CCoreComponentBase* CoreAribCreateEitCollector(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribEitCollector::create(factory, server);
}

CCoreComponentBase* CCoreAribEitCollector::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribEitCollector(factory, server);
}

CCoreAribEitCollector::CCoreAribEitCollector(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribEitCollector::~CCoreAribEitCollector() { destroyParts(); }

uint32_t CCoreAribEitCollector::init() {
  listener_ = new (std::nothrow) CCoreAribEitCollectorEitEventListener(this);
  bus_ = new (std::nothrow) CCoreAribEitCollectorBus();
  collected_ = new (std::nothrow) CUNotification(nullptr, 0, 0);
  renewing_ = new (std::nothrow) CUNotification(nullptr, 1, 0);
  list_ = new (std::nothrow) CUList();
  if (!listener_ || !bus_ || !collected_ || !renewing_ || !list_) {
    destroyParts();
    return kCoreNoMemory;
  }
  uint32_t r = bus_->initialize(2, 0);
  if (r == 0) r = list_->initialize(false);
  if (core_failed(r)) {
    destroyParts();
    return r;
  }
  r = CCoreComponentBase::init();
  if (core_failed(r)) {
    destroyParts();
    return r;
  }
  collected_->setSender(getInterface());
  renewing_->setSender(getInterface());
  return 0;
}

uint32_t CCoreAribEitCollector::fin() {
  // Services still watched are unsubscribed, so that no manager outlives the section server.
  for (;;) {
    unsigned short sid;
    {
      CLLocker guard(&list_lock_);
      auto* first = list_ ? static_cast<CCoreAribEitCollectorCurrentNextEvent*>(list_->getFirstObject()) : nullptr;
      if (first == nullptr) break;
      sid = first->serviceId;
    }
    stopCollection(sid);
  }
  CCoreComponentBase::fin();
  destroyParts();
  return 0;
}

void CCoreAribEitCollector::destroyParts() {
  CLLocker guard(&list_lock_);
  if (list_ != nullptr) {
    // The list does not own its records.
    while (auto* record = static_cast<CCoreAribEitCollectorCurrentNextEvent*>(list_->getFirstObject())) {
      list_->removeObjectAt(record);
      delete record;
    }
  }
  delete list_;
  list_ = nullptr;
  delete collected_;
  collected_ = nullptr;
  delete renewing_;
  renewing_ = nullptr;
  if (bus_) bus_->finalize();
  delete bus_;
  bus_ = nullptr;
  delete listener_;
  listener_ = nullptr;
}

VantorSectionType CCoreAribEitCollector::presentFollowingType(unsigned short serviceId, bool otherStream) {
  if (serviceId >= 0x0400 && serviceId <= 0xFFEF && (serviceId & 0x0180) == 0x0180) return kSectionLEit;
  return otherStream ? kSectionEitPfOther : kSectionEitPfActual;
}

CCoreAribEitCollectorCurrentNextEvent* CCoreAribEitCollector::find(unsigned short serviceId) {
  if (list_ == nullptr) return nullptr;
  CCoreAribEitCollectorCurrentNextEvent* found = nullptr;
  IUIteratorHandle* it = list_->createIterator();
  for (IUIteratorHandle* h = it; h != nullptr;) {
    auto* record = static_cast<CCoreAribEitCollectorCurrentNextEvent*>(list_->getIteratorObject(h));
    if (record != nullptr && record->serviceId == serviceId) {
      found = record;
      break;
    }
    if (list_->iteratorNext(&h) != 0) break;
  }
  if (it != nullptr) list_->disposeIterator(it);
  return found;
}

void CCoreAribEitCollector::remove(CCoreAribEitCollectorCurrentNextEvent* record) {
  list_->removeObjectAt(record);
  delete record;
}

uint32_t CCoreAribEitCollector::startCollection(unsigned short serviceId, bool otherStream) {
  CCoreAribEitCollectorCurrentNextEvent* record = nullptr;
  {
    CLLocker guard(&list_lock_);
    if (list_ == nullptr) return kCoreWrongState;
    if (find(serviceId) != nullptr) return kCoreAlreadySet;
    record = new (std::nothrow) CCoreAribEitCollectorCurrentNextEvent(serviceId, otherStream);
    if (record == nullptr) return kCoreNoMemory;
    const uint32_t r = list_->addObjectAtLast(record);
    if (core_failed(r)) {
      delete record;
      return r;
    }
  }
  // Subscriptions run outside the list lock: a failing one may wait for the dispatcher, which
  // may be waiting for the list lock in a delivery.
  uint32_t r = 0;
  if (factory_->getVantorStandard() == 2) {
    for (VantorSectionType type : kWideTypes) {
      r = server_->subscribe(type, listener_, serviceId);
      if (core_failed(r)) break;
    }
    if (core_failed(r)) {
      for (VantorSectionType type : kWideTypes) server_->unsubscribe(type, listener_, serviceId);
    }
  } else {
    r = server_->subscribe(presentFollowingType(serviceId, otherStream), listener_, serviceId);
  }
  if (core_failed(r)) {
    CLLocker guard(&list_lock_);
    if (find(serviceId) == record) remove(record);
  }
  return r;
}

uint32_t CCoreAribEitCollector::unsubscribeAll(unsigned short serviceId, bool otherStream) {
  if (factory_->getVantorStandard() == 2) {
    uint32_t last = 0;
    for (VantorSectionType type : kWideTypes) {
      const uint32_t r = server_->unsubscribe(type, listener_, serviceId);
      if (core_failed(r)) last = r;
    }
    return last;
  }
  return server_->unsubscribe(presentFollowingType(serviceId, otherStream), listener_, serviceId);
}

uint32_t CCoreAribEitCollector::stopCollection(unsigned short serviceId) {
  bool otherStream = false;
  {
    CLLocker guard(&list_lock_);
    CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
    if (record == nullptr) return kCoreNotFound;
    otherStream = record->otherStream;
    remove(record);
  }
  // Outside the list lock: the unsubscription waits for the dispatcher, which may be waiting
  // for the list lock in a delivery.
  return unsubscribeAll(serviceId, otherStream);
}

uint32_t CCoreAribEitCollector::fillOne(unsigned short serviceId, unsigned index, CEPGEvent* event) {
  if (event == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&list_lock_);
  CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  const CEit* eit = record != nullptr ? record->section(index) : nullptr;
  if (eit == nullptr) {
    event->status = 0;
    return kCoreNotFound;
  }
  return CoreAribEitUtility_getEPGEventsFromEit(eit, event, 1);
}

uint32_t CCoreAribEitCollector::createCurrentEventInformation(unsigned short serviceId, CEPGEvent* event) {
  return fillOne(serviceId, 0, event);
}

uint32_t CCoreAribEitCollector::createNextEventInformation(unsigned short serviceId, CEPGEvent* event) {
  return fillOne(serviceId, 1, event);
}

uint32_t CCoreAribEitCollector::createFollowingNextEventInformation(unsigned short serviceId, CEPGEvent* events,
                                                                    unsigned count) {
  if (events == nullptr) return kCoreEmptyArgument;
  CLLocker guard(&list_lock_);
  CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  if (record == nullptr || record->section(2) == nullptr) return kCoreNotFound;
  const CEit* third = record->section(2);
  const unsigned n = third->getNumberOfLoopEntities();
  if (count < n) return kCoreNotFound;
  const CEit* fourth = record->section(3);
  if (count > n && (fourth == nullptr || n + fourth->getNumberOfLoopEntities() != count)) return kCoreNotFound;
  uint32_t r = n != 0 ? CoreAribEitUtility_getEPGEventsFromEit(third, events, n) : 0;
  if (count > n) {
    const uint32_t r4 = CoreAribEitUtility_getEPGEventsFromEit(fourth, events + n, count - n);
    if (core_failed(r4)) r = r4;
  }
  return r;
}

uint32_t CCoreAribEitCollector::getFollowingNextEventInformation(unsigned short serviceId, unsigned& count) {
  CLLocker guard(&list_lock_);
  CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  if (record == nullptr) return kCoreNotFound;
  count = 0;
  if (const CEit* third = record->section(2)) {
    count = third->getNumberOfLoopEntities();
    if (const CEit* fourth = record->section(3)) count += fourth->getNumberOfLoopEntities();
  }
  return 0;
}

void CCoreAribEitCollector::post(CUNotification* notification, unsigned short serviceId) {
  notification->setValue(serviceId);
  bus_->postNotification(notification);
}

uint32_t CCoreAribEitCollector::updated(ISectionManager*, unsigned short serviceId) {
  CLLocker guard(&list_lock_);
  CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  if (record == nullptr) return 0;
  record->clearSections();
  post(renewing_, serviceId);
  return 0;
}

uint32_t CCoreAribEitCollector::completed(ISectionManager* manager, unsigned short serviceId) {
  const CEit** views = nullptr;
  unsigned count = 0;
  const uint32_t r = manager != nullptr ? manager->getSection(&views, &count) : kCoreEmptyArgument;
  if (core_failed(r)) return r;
  CLLocker guard(&list_lock_);
  CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  if (record == nullptr) return 0;
  // The manager's mirror changes with the next flush: the sections are copied now.
  for (unsigned i = 0; i < 4; ++i) record->setSection(i, views != nullptr && i < count ? views[i] : nullptr);
  post(collected_, serviceId);
  return 0;
}

uint32_t CCoreAribEitCollector::collected(unsigned short serviceId, const CEit* present, const CEit* following) {
  CLLocker guard(&list_lock_);
  CCoreAribEitCollectorCurrentNextEvent* record = find(serviceId);
  if (record == nullptr) return 0;
  record->setSection(0, present);
  record->setSection(1, following);
  post(collected_, serviceId);
  return 0;
}

uint32_t CCoreAribEitCollectorEitEventListener::update(ISectionManager* manager, unsigned short key, unsigned char) {
  return collector_->updated(manager, key);
}

uint32_t CCoreAribEitCollectorEitEventListener::partial(ISectionManager* manager, unsigned short key, unsigned char) {
  return collector_->completed(manager, key);
}
