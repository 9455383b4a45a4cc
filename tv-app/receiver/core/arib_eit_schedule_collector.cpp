#include "tv-app/receiver/core/arib_eit_schedule_collector.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/descriptors.h"
#include "tv-app/receiver/sections/section_server.h"
#include "tv-app/receiver/vantor/epg_event.h"

namespace {

class CCoreAribEitScheduleCollectorInterface
    : public CCoreInterfaceOf<ICoreAribEitScheduleCollector, CCoreAribEitScheduleCollector> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t setBroadcastType(VantorBroadcastType type) override { return component_->setBroadcastType(type); }
  uint32_t start(IVantorProgramTable* table, bool other) override { return component_->start(table, other); }
  uint32_t stop(IVantorProgramTable* table) override { return component_->stop(table); }
  uint32_t startOtherSection(ITableJudgeConditionObserver* o) override { return component_->startOtherSection(o); }
  uint32_t stopOtherSection() override { return component_->stopOtherSection(); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribEitScheduleCollectorInterface(static_cast<CCoreAribEitScheduleCollector*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

// Fills the events of one schedule section into an owning list.
uint32_t parseSection(const CEit* eit, IUList* list) {
  const uint32_t n = eit->getNumberOfLoopEntities();
  for (uint32_t i = 0; i < n; ++i) {
    LoopHandle h = kLoopHandleUnset;
    if (eit->getLoopHandle(i, &h) != 0) break;
    auto* e = new (std::nothrow) CEPGEvent();
    if (e == nullptr) continue;
    const uint32_t r = e->initialize();
    if (core_failed(r)) {
      delete e;
      return r;
    }
    uint8_t length = 0;
    if (const uint8_t* start = eit->getStartTime(h, &length)) memcpy(e->startTime, start, std::min<unsigned>(length, 5));
    if (const uint8_t* duration = eit->getDuration(h, &length)) memcpy(e->duration, duration, std::min<unsigned>(length, 3));
    e->serviceId = eit->getServiceId();
    e->eventId = eit->getEventId(h);
    e->status = 2;
    e->freeCaMode = eit->getFreeCAMode(h);
    uint32_t descriptors = 0;
    eit->getLengthOfDescriptorsLoopInEvent(h, &descriptors);
    for (uint32_t d = 0; d < descriptors; ++d) {
      const uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (!eit->getDescriptorSet(h, d, &bytes, &size)) break;
      e->setDescriptor(bytes, size);  // kinds the event does not keep are dropped
    }
    if (core_failed(list->addObjectAtLast(e))) delete e;
  }
  return 0;
}

}  // namespace

// ---- table handler ----

CCoreAribEPGEventTableHandler::CCoreAribEPGEventTableHandler(CSectionServer* server, IVantorProgramTable* table,
                                                             const VantorSectionType types[4])
    : server_(server), table_(table) {
  std::copy(types, types + 4, types_);
}

uint32_t CCoreAribEPGEventTableHandler::start() {
  const unsigned short sid = table_->getServiceId();
  for (unsigned i = 0; i < 4; ++i) {
    if (types_[i] == kEitScheduleTypeUnused) continue;
    const uint32_t r = server_->subscribe(types_[i], this, sid);
    if (core_failed(r)) {
      for (unsigned j = 0; j < i; ++j)
        if (types_[j] != kEitScheduleTypeUnused) server_->unsubscribe(types_[j], this, sid);
      return r;
    }
  }
  return 0;
}

uint32_t CCoreAribEPGEventTableHandler::stop() {
  const unsigned short sid = table_->getServiceId();
  uint32_t last = 0;
  for (VantorSectionType type : types_)
    if (type != kEitScheduleTypeUnused) last = server_->unsubscribe(type, this, sid);
  return last;
}

uint32_t CCoreAribEPGEventTableHandler::partial(ISectionManager* manager, unsigned short, unsigned char sectionNumber) {
  if (manager == nullptr) return 0;
  const CEit** eits = nullptr;
  unsigned count = 0;
  VantorSectionType type = kEitScheduleTypeUnused;
  uint32_t r = manager->getSection(&eits, &count);
  if (core_failed(r)) return r;
  manager->getSectionType(&type);
  unsigned role = 4;
  for (unsigned i = 0; i < 4; ++i)
    if (types_[i] == type) role = i;
  if (role == 4 || type == kEitScheduleTypeUnused) return 0;
  const auto duration = (role & 1u) == 0 ? kVantorProgramTableFirstHalf : kVantorProgramTableSecondHalf;
  const bool extended = role >= 2;
  count = std::min(count, 8u);
  // The segment is named by its first section; a segment without one keeps the event's number.
  const CEit* first = eits != nullptr && count > 0 ? eits[0] : nullptr;
  const uint8_t number = first != nullptr && first->length() > 6 ? first->bytes()[6] : sectionNumber;
  const uint32_t index = (number >> 3) & 0x1Fu;
  IVantorProgramSegment* segment = table_->getSegmentFor(duration, index);
  if (segment == nullptr) return 0;
  r = 0;
  segment->lock();
  const uint32_t slots = std::min<uint32_t>(segment->getCountOfSections(), 8);
  for (uint32_t i = 0; i < slots; ++i) {
    IVantorProgramSection* slot = segment->getSectionAt(i);
    IUList* list = slot == nullptr ? nullptr : extended ? slot->extensions() : slot->events();
    if (list != nullptr) list->clearAllObjects();
    if (i >= count) continue;
    const CEit* eit = eits != nullptr ? eits[i] : nullptr;
    if (eit == nullptr || eit->bytes() == nullptr || list == nullptr || !list->isOwner()) {
      r = kCoreEmptyArgument;
      continue;
    }
    const uint32_t p = parseSection(eit, list);
    if (p != 0) r = p;
  }
  segment->unlock();
  if (count > 0 && slots > 0)
    table_->notify(duration, index,
                   extended ? IVantorProgramTableObserver::kExtendedSegmentUpdated
                            : IVantorProgramTableObserver::kBasicSegmentUpdated);
  return r;
}

// ---- section listener ----

uint32_t CCoreAribEitScheduleSectionEventListener::update(ISectionManager* manager, unsigned short, unsigned char) {
  if (manager == nullptr) return 0;
  VantorSectionType type = kEitScheduleTypeUnused;
  manager->getSectionType(&type);
  if (type == kSectionSdtActual) {
    const CSdt** sdts = nullptr;
    unsigned count = 0;
    if (core_failed(manager->getSection(&sdts, &count, 0, 0)) || sdts == nullptr) return 0;
    return collector_->updateSDT(sdts, count);
  }
  if (type == kSectionBit) {
    const CBit* bit = nullptr;
    if (core_failed(manager->getSection(&bit)) || bit == nullptr) return 0;
    return collector_->updateBIT(bit);
  }
  return 0;
}

// ---- component ----

const CCoreComponentType CCoreAribEitScheduleCollector::s_componentType_(0, 14, "CoreArib::EitScheduleCollector");

CCoreComponentBase* CoreAribCreateEitScheduleCollector(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribEitScheduleCollector::create(factory, server);
}

CCoreComponentBase* CCoreAribEitScheduleCollector::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribEitScheduleCollector(factory, server);
}

CCoreAribEitScheduleCollector::CCoreAribEitScheduleCollector(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribEitScheduleCollector::~CCoreAribEitScheduleCollector() {
  for (auto* h : handlers_) delete h;
  delete listener_;
}

uint32_t CCoreAribEitScheduleCollector::init() {
  listener_ = new (std::nothrow) CCoreAribEitScheduleSectionEventListener(this);
  if (listener_ == nullptr) return kCoreNoMemory;
  const uint32_t r = CCoreComponentBase::init();
  if (core_failed(r)) {
    delete listener_;
    listener_ = nullptr;
  }
  return r;
}

uint32_t CCoreAribEitScheduleCollector::fin() {
  // Tables still filled and the other-section watch are unsubscribed, so that no manager
  // delivers to a deleted handler.
  stopOtherSection();
  for (;;) {
    IVantorProgramTable* table = nullptr;
    {
      CLLocker guard(getLock());
      if (handlers_.empty()) break;
      table = handlers_.front()->table();
    }
    stop(table);
  }
  CCoreComponentBase::fin();
  delete listener_;
  listener_ = nullptr;
  return 0;
}

bool CCoreAribEitScheduleCollector::isRunning() {
  CLLocker guard(getLock());
  return !handlers_.empty();
}

uint32_t CCoreAribEitScheduleCollector::setBroadcastType(VantorBroadcastType type) {
  CLLocker guard(getLock());
  if (!handlers_.empty()) return kCoreWrongState;
  if (type < 0 || type > 3 || type == 1) return kCoreNotFound;
  broadcast_type_ = type;
  return 0;
}

uint32_t CCoreAribEitScheduleCollector::start(IVantorProgramTable* table, bool other) {
  if (table == nullptr) return kCoreEmptyArgument;
  const int32_t duration = table->getDuration();
  if (duration < 1 || duration > 3) return kCoreNotFound;
  CCoreAribEPGEventTableHandler* handler = nullptr;
  {
    CLLocker guard(getLock());
    if (other && broadcast_type_ == 0) return kCoreNotFound;
    VantorSectionType types[4] = {kEitScheduleTypeUnused, kEitScheduleTypeUnused, kEitScheduleTypeUnused,
                                  kEitScheduleTypeUnused};
    const bool extension = table->isWithExtension();
    const VantorSectionType basic1 = other ? kSectionEitScheduleOther : kSectionEitScheduleActual;
    if (duration & 1) {
      types[0] = basic1;
      if (extension) types[2] = static_cast<VantorSectionType>(basic1 + 2);
    }
    if (duration & 2) {
      types[1] = static_cast<VantorSectionType>(basic1 + 1);
      if (extension) types[3] = static_cast<VantorSectionType>(basic1 + 3);
    }
    handler = new (std::nothrow) CCoreAribEPGEventTableHandler(server_, table, types);
    if (handler == nullptr) return kCoreNoMemory;
    handlers_.push_back(handler);
  }
  // Outside the lock: a subscription may wait for the dispatcher.
  const uint32_t r = handler->start();
  if (core_failed(r)) {
    {
      CLLocker guard(getLock());
      std::erase(handlers_, handler);
    }
    delete handler;
  }
  return r;
}

uint32_t CCoreAribEitScheduleCollector::stop(IVantorProgramTable* table) {
  CCoreAribEPGEventTableHandler* handler = nullptr;
  {
    CLLocker guard(getLock());
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](auto* h) { return h->table() == table; });
    if (it == handlers_.end()) return 0;
    handler = *it;
    handlers_.erase(it);
  }
  // The unsubscriptions wait for a delivery in progress, so the handler can go afterwards.
  handler->stop();
  delete handler;
  return 0;
}

uint32_t CCoreAribEitScheduleCollector::startOtherSection(ITableJudgeConditionObserver* observer) {
  {
    CLLocker guard(getLock());
    if (observer_ != nullptr) return kCoreWrongState;
    // Stored first so that the first BIT or SDT delivered reaches it.
    observer_ = observer;
  }
  uint32_t r = server_->subscribe(kSectionBit, listener_, 0);
  if (!core_failed(r)) {
    r = server_->subscribe(kSectionSdtActual, listener_, 0);
    if (core_failed(r)) server_->unsubscribe(kSectionBit, listener_, 0);
  }
  if (core_failed(r)) {
    CLLocker guard(getLock());
    observer_ = nullptr;
  }
  return r;
}

uint32_t CCoreAribEitScheduleCollector::stopOtherSection() {
  {
    CLLocker guard(getLock());
    if (observer_ == nullptr) return 0;
  }
  server_->unsubscribe(kSectionSdtActual, listener_, 0);
  const uint32_t r = server_->unsubscribe(kSectionBit, listener_, 0);
  CLLocker guard(getLock());
  observer_ = nullptr;
  return r;
}

uint32_t CCoreAribEitScheduleCollector::updateSDT(const CSdt** sdts, unsigned count) {
  CLLocker guard(getLock());
  if (observer_ == nullptr) return 0;
  for (unsigned s = 0; s < count; ++s) {
    const CSdt* sdt = sdts[s];
    if (sdt == nullptr) continue;
    const uint32_t n = sdt->getNumberOfServiceLoopEntities();
    for (uint32_t i = 0; i < n; ++i) {
      LoopHandle h = kLoopHandleUnset;
      if (sdt->getServiceLoopHandle(i, &h) != 0) break;
      observer_->updateEitScheduleFlag(sdt->getServiceId(h), sdt->getEITScheduleFlag(h) != 0, this);
    }
  }
  return 0;
}

uint32_t CCoreAribEitScheduleCollector::updateBIT(const CBit* bit) {
  CLLocker guard(getLock());
  if (observer_ == nullptr || bit == nullptr) return 0;
  CSiParameterDescriptor parameters;
  if (bit->getDescriptor(&parameters) != 0) return 0;
  observer_->init(parameters.get_EIT_ScheduleBasicRange(1), parameters.get_EIT_ScheduleBasicRange(2),
                  parameters.get_EIT_ScheduleBasicRange(3));
  return 0;
}
