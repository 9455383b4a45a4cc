#include "tv-app/receiver/sections/filter_observer_proxy.h"

#include <new>
#include <vector>

#include "tv-app/receiver/sections/ddb_manager.h"
#include "tv-app/receiver/sections/eit_managers.h"
#include "tv-app/receiver/sections/multi_section_managers.h"
#include "tv-app/receiver/sections/table_managers.h"

CFilterObserverProxy::CFilterObserverProxy() = default;

CFilterObserverProxy::~CFilterObserverProxy() {
  finalize();
  if (demuxer_) demuxer_->release();
}

uint32_t CFilterObserverProxy::initialize() {
  CLLocker guard(&managers_lock_);
  if (managers_) return 0;
  managers_ = CUContainerFactory::createList();
  if (!managers_) return kSectionSystem;
  managers_->initialize(false);
  return 0;
}

uint32_t CFilterObserverProxy::finalize() {
  CLLocker guard(&managers_lock_);
  delete managers_;
  managers_ = nullptr;
  return 0;
}

ISectionManager* CFilterObserverProxy::find_locked(unsigned short key) {
  if (!managers_) return nullptr;
  ISectionManager* found = nullptr;
  IUIteratorHandle* it = managers_->createIterator();
  for (IUIteratorHandle* h = it; h && !found;) {
    auto* m = static_cast<ISectionManager*>(managers_->getIteratorObject(h));
    if (m && m->key() == key) found = m;
    if (managers_->iteratorNext(&h) != 0) break;
  }
  if (it) managers_->disposeIterator(it);
  return found;
}

ISectionManager* CFilterObserverProxy::findManager(unsigned short key) {
  CLLocker guard(&managers_lock_);
  ISectionManager* m = find_locked(key);
  if (m) m->addRef();
  return m;
}

template <typename Call>
uint32_t CFilterObserverProxy::each(Call call) {
  CLLocker guard(&managers_lock_);
  if (!managers_) return 0;
  uint32_t result = 0;
  IUIteratorHandle* it = managers_->createIterator();
  for (IUIteratorHandle* h = it; h;) {
    if (auto* m = static_cast<ISectionManager*>(managers_->getIteratorObject(h))) {
      result = call(m);
      if (section_failed(result)) break;
    }
    if (managers_->iteratorNext(&h) != 0) break;
  }
  if (it) managers_->disposeIterator(it);
  return result;
}

ISectionManager* CFilterObserverProxy::create(VantorSectionType type, unsigned short key, CEventDispatcher* d) {
  switch (type) {
    case kSectionPat: return new (std::nothrow) CPatManager(d);
    case kSectionCat: return new (std::nothrow) CCatManager(d);
    case kSectionPmt: return new (std::nothrow) CPmtManager(d);
    case kSectionNit: return new (std::nothrow) CNitManager(d);
    case kSectionSdtActual: return new (std::nothrow) CSdtActualManager(d);
    case kSectionSdtOther: return new (std::nothrow) CSdtOtherManager(d);
    case kSectionEitPfActual:
    case kSectionEitPfOther: return new (std::nothrow) CEitManager(d, 0, type, key);
    case kSectionEitScheduleActual:
    case kSectionEitScheduleActualLater:
    case kSectionEitExtendedActual:
    case kSectionEitExtendedActualLater:
    case kSectionEitScheduleOther:
    case kSectionEitScheduleOtherLater:
    case kSectionEitExtendedOther:
    case kSectionEitExtendedOtherLater: return new (std::nothrow) CEitScheduleManager(d, 0, type, key);
    case kSectionTot: return new (std::nothrow) CTotManager(d);
    case kSectionBit: return new (std::nothrow) CBitManager(d);
    case kSectionSdtt: return new (std::nothrow) CSdttManager(d, key, 0x0023);
    case kSectionSdttStrong: return new (std::nothrow) CSdttStrongManager(d, key);
    case kSectionCdt: return new (std::nothrow) CCdtManager(d, key);
    case kSectionDsmccDii: return new (std::nothrow) CDsmccDiiManager(d, key);
    case kSectionDsmccDdb: return new (std::nothrow) CDsmccDdbManager(d, key);
    case kSectionDsmccDescriptorList: return new (std::nothrow) CDsmccDescriptorListManager(d, key);
    case kSectionEmmIndividual: return new (std::nothrow) CEmmIndividualMessageManager(d);
    case kSectionEmmCommon: return new (std::nothrow) CEmmCommonMessageManager(d);
    case kSectionNbitReference: return new (std::nothrow) CNbitManager(d, 0);
    case kSectionNbitMessage: return new (std::nothrow) CNbitManager(d, 1);
    case kSectionLdt: return new (std::nothrow) CLdtManager(d, key);
    case kSectionLEit: return new (std::nothrow) CLEitManager(d, 0, key);
    case kSectionNEit: return new (std::nothrow) CNEitManager(d, 0, key);
    case kSectionMEit: return new (std::nothrow) CMEitManager(d, 0, key);
    case kSectionWEit: return new (std::nothrow) CWEitManager(d, 0, key);
    default: return nullptr;  // 24 and 25 have no manager here
  }
}

namespace {
bool has_manager(VantorSectionType type) {
  return type >= 0 && type < kSectionTypeCount && type != kSectionReserved24 && type != kSectionReserved25;
}
}  // namespace

uint32_t CFilterObserverProxy::subscribe(VantorSectionType type, IEventObserver* observer, unsigned short key,
                                         CEventDispatcher* dispatcher) {
  CLLocker guard(&managers_lock_);
  if (!managers_) return kSectionSystem;
  if (ISectionManager* m = find_locked(key)) {
    m->addRef();
    return m->addObserver(observer);
  }
  if (!has_manager(type)) return kSectionNoSlot;
  if (type == kSectionDsmccDii || type == kSectionDsmccDdb || type == kSectionDsmccDescriptorList ||
      type == kSectionNbitReference || type == kSectionNbitMessage)
    real_layer_ = true;
  ISectionManager* m = create(type, key, dispatcher);
  if (!m) return kSectionNoMemory;
  uint32_t r = m->initialize(false);
  if (section_failed(r)) {
    delete m;
    return r;
  }
  if (layer_) {
    r = m->setPDLayer(layer_for_managers());
    if (section_failed(r)) {
      m->finalize();
      delete m;
      return r;
    }
  }
  if (service_id_ != 0) {
    r = m->setService(service_id_);
    if (section_failed(r)) {
      m->unsetPDLayer();
      m->finalize();
      delete m;
      return r;
    }
  }
  r = managers_->addObjectAtLast(m);
  if (r != 0) {
    m->unsetPDLayer();
    m->finalize();
    delete m;
    return r;
  }
  return m->addObserver(observer);
}

uint32_t CFilterObserverProxy::unsubscribe(VantorSectionType, IEventObserver* observer, unsigned short key) {
  ISectionManager* m = findManager(key);  // a reference of our own while the proxy lock is not held
  if (!m) return kSectionNotFound;
  const uint32_t r = m->removeObserver(observer);
  if (section_failed(r) || r == kSectionNotRegistered) {
    m->release();
    return section_failed(r) ? r : 0;
  }
  {
    CLLocker guard(&managers_lock_);
    // The subscription's reference goes; when it was the last, the manager leaves the list
    // before our own reference (the last one) is released outside the lock.
    if (m->getRefCount() == 2 && managers_) managers_->removeObjectAt(m);
    m->release();
  }
  m->release();
  return 0;
}

uint32_t CFilterObserverProxy::setPDLayer(IPDLayer* layer) {
  if (!layer) return kSectionNullArgument;
  {
    CLLocker guard(&filter_lock_);
    if (layer_ || demuxer_) return kSectionAlreadySet;
    IPDSectionDemuxer* demuxer = nullptr;
    const uint32_t r = layer->queryIPDSectionDemuxer(&demuxer);
    if (section_failed(r)) return r;
    layer_ = layer;
    demuxer_ = demuxer;
  }
  CLLocker guard(&managers_lock_);
  return each([this](ISectionManager* m) { return m->setPDLayer(layer_for_managers()); });
}

uint32_t CFilterObserverProxy::unsetPDLayer() {
  const uint32_t r = each([](ISectionManager* m) { return m->unsetPDLayer(); });
  if (section_failed(r)) return r;
  CLLocker guard(&filter_lock_);
  if (demuxer_) demuxer_->release();
  demuxer_ = nullptr;
  layer_ = nullptr;
  return 0;
}

uint32_t CFilterObserverProxy::setService(unsigned short serviceId) {
  {
    CLLocker guard(&managers_lock_);
    service_id_ = serviceId;
  }
  return each([serviceId](ISectionManager* m) { return m->setService(serviceId); });
}

uint32_t CFilterObserverProxy::setPid(unsigned short pid) {
  return each([pid](ISectionManager* m) { return m->setPid(pid); });
}

uint32_t CFilterObserverProxy::setCardId(unsigned long long* ids, unsigned count) {
  return each([=](ISectionManager* m) { return m->setCardId(ids, count); });
}

uint32_t CFilterObserverProxy::setMessageId(unsigned short id) {
  return each([id](ISectionManager* m) { return m->setMessageId(id); });
}

uint32_t CFilterObserverProxy::setModuleInfo(unsigned short key, DsmccModule* modules, unsigned short count,
                                             unsigned short blockSize) {
  return each([=](ISectionManager* m) { return m->key() == key ? m->setModuleInfo(modules, count, blockSize) : 0u; });
}

uint32_t CFilterObserverProxy::getObserverNum() {
  CLLocker guard(&managers_lock_);
  return managers_ ? managers_->getSize() : 0;
}

uint32_t CFilterObserverProxy::update(const IPDSectionFilter*, const unsigned char* section, unsigned length) {
  return each([&](ISectionManager* m) {
    return static_cast<CSectionManager*>(m)->update(nullptr, section, length);
  });
}

uint32_t CFilterObserverProxy::addRef() { return references_.fetch_add(1) + 1; }
uint32_t CFilterObserverProxy::getRefCount() { return references_.load(); }
uint32_t CFilterObserverProxy::release() {
  const uint32_t left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

uint32_t CFilterObserverProxy::queryIPDSectionDemuxer(IPDSectionDemuxer** out) {
  if (!out) return kSectionNullArgument;
  addRef();
  *out = this;
  return 0;
}

uint32_t CFilterObserverProxy::getCrcCheckCapability(bool* capable) {
  CLLocker guard(&filter_lock_);
  return demuxer_ ? demuxer_->getCrcCheckCapability(capable) : kSectionAlreadySet;
}

uint32_t CFilterObserverProxy::createFilter(IPDFilterObserver*, const unsigned char* value, const unsigned char* mask,
                                            const unsigned char* mode, VantorSectionType type,
                                            IPDSectionFilter** out) {
  if (!out) return kSectionNullArgument;
  CLLocker guard(&filter_lock_);
  if (!demuxer_) return kSectionAlreadySet;
  uint32_t r = 0;
  if (!shared_filter_) {
    IPDSectionFilter* filter = nullptr;
    r = demuxer_->createFilter(this, value, mask, mode, type, &filter);
    if (section_failed(r)) return r;
    shared_filter_ = filter;
    filter_starts_ = 0;
  }
  *out = shared_filter_;
  filter_uses_.fetch_add(1);
  return r;
}

uint32_t CFilterObserverProxy::destroyFilter(IPDSectionFilter*) {
  CLLocker guard(&filter_lock_);
  if (filter_uses_.load() == 0) return 0;
  if (filter_uses_.fetch_sub(1) - 1 != 0) return 0;
  uint32_t r = 0;
  if (demuxer_ && shared_filter_) r = demuxer_->destroyFilter(shared_filter_);
  shared_filter_ = nullptr;
  filter_starts_ = 0;
  return r;
}

uint32_t CFilterObserverProxy::startFilter(IPDSectionFilter*, unsigned short pid, bool flag) {
  CLLocker guard(&filter_lock_);
  if (!demuxer_) return kSectionAlreadySet;
  if (!shared_filter_) return kSectionNullArgument;
  // The real filter starts with the first manager; later starts of the other managers only
  // count (a PMT manager's new PID restarts it, since it is the only manager of its type).
  if (filter_starts_ > 0 && filter_uses_.load() > 1) {
    ++filter_starts_;
    return 0;
  }
  const uint32_t r = demuxer_->startFilter(shared_filter_, pid, flag);
  if (!section_failed(r) && filter_starts_ == 0) filter_starts_ = 1;
  return r;
}

uint32_t CFilterObserverProxy::stopFilter(IPDSectionFilter*) {
  CLLocker guard(&filter_lock_);
  if (!demuxer_) return kSectionAlreadySet;
  if (!shared_filter_ || filter_starts_ == 0) return 0;
  if (--filter_starts_ > 0) return 0;  // other managers still want the sections
  return demuxer_->stopFilter(shared_filter_);
}

uint32_t CFilterObserverProxy::setPcrPid(unsigned short pid) {
  CLLocker guard(&filter_lock_);
  return demuxer_ ? demuxer_->setPcrPid(pid) : kSectionAlreadySet;
}

uint32_t CFilterObserverProxy::getSectionTimeout(unsigned& ms) {
  CLLocker guard(&filter_lock_);
  return demuxer_ ? demuxer_->getSectionTimeout(ms) : kSectionAlreadySet;
}
