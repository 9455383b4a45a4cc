#include "tv-app/receiver/sections/section_server.h"

#include <new>

CSectionServer::CSectionServer() = default;

CSectionServer::~CSectionServer() {
  if (proxies_) finalize();
}

uint32_t CSectionServer::initialize() {
  const uint32_t r = CEventDispatcher::initialize();
  if (section_failed(r)) return r;
  proxies_ = CUContainerFactory::createVector();
  if (!proxies_ || proxies_->initialize(true, kSectionTypeCount) != 0) {
    delete proxies_;
    proxies_ = nullptr;
    return kSectionNoMemory;
  }
  for (int32_t t = 0; t < kSectionTypeCount; ++t) {
    auto* p = new (std::nothrow) CFilterObserverProxy();
    if (!p) return kSectionNoMemory;
    const uint32_t init = p->initialize();
    if (section_failed(init)) {
      delete p;
      return init;
    }
    const uint32_t added = proxies_->addObjectAtLast(p);
    if (added != 0) {
      delete p;
      return added;
    }
  }
  return 0;
}

uint32_t CSectionServer::finalize() {
  CEventDispatcher::finalize();
  if (proxies_) {
    for (uint32_t t = 0; t < proxies_->getSize(); ++t)
      if (auto* p = static_cast<CFilterObserverProxy*>(proxies_->getObject(t))) p->finalize();
    delete proxies_;
    proxies_ = nullptr;
  }
  return 0;
}

CFilterObserverProxy* CSectionServer::proxy(VantorSectionType type) {
  if (!proxies_ || type < 0 || type >= kSectionTypeCount) return nullptr;
  return static_cast<CFilterObserverProxy*>(proxies_->getObject(static_cast<uint32_t>(type)));
}

uint32_t CSectionServer::all(uint32_t (*call)(CFilterObserverProxy*, void*), void* argument) {
  for (int32_t t = 0; t < kSectionTypeCount; ++t) {
    CFilterObserverProxy* p = proxy(static_cast<VantorSectionType>(t));
    if (!p) return kSectionSystem;
    const uint32_t r = call(p, argument);
    if (section_failed(r)) return r;
  }
  return 0;
}

uint32_t CSectionServer::setPDLayer(IPDLayer* layer) {
  if (!layer) return kSectionNullArgument;
  return all([](CFilterObserverProxy* p, void* l) { return p->setPDLayer(static_cast<IPDLayer*>(l)); }, layer);
}

uint32_t CSectionServer::unsetPDLayer() {
  return all([](CFilterObserverProxy* p, void*) { return p->unsetPDLayer(); }, nullptr);
}

uint32_t CSectionServer::subscribe(VantorSectionType type, IEventObserver* observer, unsigned short key) {
  if (type < 0 || type >= kSectionTypeCount) return kSectionNotFound;
  if (!observer) return kSectionNullArgument;
  CFilterObserverProxy* p = proxy(type);
  return p ? p->subscribe(type, observer, key, this) : kSectionSystem;
}

uint32_t CSectionServer::unsubscribe(VantorSectionType type, IEventObserver* observer, unsigned short key) {
  if (type < 0 || type >= kSectionTypeCount) return kSectionNotFound;
  if (!observer) return kSectionNullArgument;
  CFilterObserverProxy* p = proxy(type);
  if (!p) return kSectionSystem;
  const uint32_t r = p->unsubscribe(type, observer, key);
  uint32_t in_use = 0;
  for (int32_t t = 0; t < kSectionTypeCount; ++t)
    if (CFilterObserverProxy* q = proxy(static_cast<VantorSectionType>(t))) in_use += q->getObserverNum();
  if (in_use == 0) {
    CLLocker guard(&lock_);
    service_id_ = 0;
  }
  return r;
}

uint32_t CSectionServer::setService(unsigned short serviceId) {
  {
    CLLocker guard(&lock_);
    service_id_ = serviceId;
  }
  unsigned short id = serviceId;
  return all([](CFilterObserverProxy* p, void* s) { return p->setService(*static_cast<unsigned short*>(s)); }, &id);
}

uint32_t CSectionServer::setPid(unsigned short pid, VantorSectionType type) {
  CFilterObserverProxy* p = proxy(type);
  return p ? p->setPid(pid) : kSectionNotFound;
}

uint32_t CSectionServer::setPmtPid(unsigned short pid) { return setPid(pid, kSectionPmt); }

uint32_t CSectionServer::setEmmPid(unsigned short pid) {
  for (VantorSectionType t : {kSectionReserved25, kSectionEmmIndividual, kSectionEmmCommon}) {
    const uint32_t r = setPid(pid, t);
    if (section_failed(r)) return r;
  }
  return 0;
}

uint32_t CSectionServer::setCardId(unsigned long long* ids, unsigned count) {
  struct Args {
    unsigned long long* ids;
    unsigned count;
  } args{ids, count};
  return all([](CFilterObserverProxy* p, void* a) {
    auto* x = static_cast<Args*>(a);
    return p->setCardId(x->ids, x->count);
  }, &args);
}

uint32_t CSectionServer::setMessageId(unsigned short id) {
  unsigned short v = id;
  return all([](CFilterObserverProxy* p, void* a) { return p->setMessageId(*static_cast<unsigned short*>(a)); }, &v);
}

uint32_t CSectionServer::setModuleInfo(unsigned short key, DsmccModule* modules, unsigned short count,
                                       unsigned short blockSize) {
  if (count > 256) return kSectionNoSlot;
  struct Args {
    unsigned short key;
    DsmccModule* modules;
    unsigned short count, blockSize;
  } args{key, modules, count, blockSize};
  return all([](CFilterObserverProxy* p, void* a) {
    auto* x = static_cast<Args*>(a);
    return p->setModuleInfo(x->key, x->modules, x->count, x->blockSize);
  }, &args);
}

unsigned short CSectionServer::currentServiceId() {
  CLLocker guard(&lock_);
  return service_id_;
}
