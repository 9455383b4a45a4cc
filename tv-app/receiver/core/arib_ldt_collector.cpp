/*
 * Collects LDT sections from the section server and turns them into lists of descriptions that can
 * be looked up by id. Control runs from the server to CCoreAribLdtEventListener, which fetches the
 * sections, then through CCoreAribLdtCollector::update to the observer given to start. When that
 * observer is a CVantorLdtScan, it rebuilds one CVantorLdtArray under its locks and then tells its
 * handler. The collector serves one observer at a time and calls the server and the observer
 * without holding its own lock. A scan must be initialized and set active before it takes in
 * updates.
 */
#include "tv-app/receiver/core/arib_ldt_collector.h"

#include <new>

#include "tv-app/receiver/core/core_arib_factory.h"
#include "tv-app/receiver/sections/section_server.h"

namespace {

class CCoreAribLdtCollectorInterface : public CCoreInterfaceOf<ICoreAribLdtCollector, CCoreAribLdtCollector> {
 public:
  using CCoreInterfaceOf::CCoreInterfaceOf;
  uint32_t start(uint16_t key, CCoreAribLdtCollectionObserver* o) override { return component_->start(key, o); }
  uint32_t stop() override { return component_->stop(); }
};

ICoreComponentBase* createInterface(CCoreComponentBase* c) {
  return new (std::nothrow) CCoreAribLdtCollectorInterface(static_cast<CCoreAribLdtCollector*>(c));
}

uint32_t destroyInterface(ICoreComponentBase* i) {
  delete i;
  return 0;
}

// Every element of an owning list of descriptions, in order.
template <class Item, class F>
void forEach(CUList* list, F f) {
  if (list == nullptr) return;
  IUIteratorHandle* it = list->createIterator();
  // h walks while it keeps the handle from createIterator, so the one disposal at the end also
  // serves an early stop by f.
  for (IUIteratorHandle* h = it; h != nullptr;) {
    if (auto* item = static_cast<Item*>(list->getIteratorObject(h))) {
      if (!f(item)) break;
    }
    if (list->iteratorNext(&h) != 0) break;
  }
  if (it != nullptr) list->disposeIterator(it);
}

}  // namespace

// ---- collector ----

const CCoreComponentType CCoreAribLdtCollector::s_componentType_(0, 18, "CoreArib::LdtCollector");

CCoreComponentBase* CoreAribCreateLdtCollector(CCoreAribFactory* factory, CSectionServer* server) {
  return CCoreAribLdtCollector::create(factory, server);
}

CCoreComponentBase* CCoreAribLdtCollector::create(CCoreAribFactory* factory, CSectionServer* server) {
  return new (std::nothrow) CCoreAribLdtCollector(factory, server);
}

CCoreAribLdtCollector::CCoreAribLdtCollector(CCoreAribFactory* factory, CSectionServer* server)
    : CCoreComponentBase(s_componentType_, createInterface, destroyInterface), factory_(factory), server_(server) {}

CCoreAribLdtCollector::~CCoreAribLdtCollector() { delete listener_; }

uint32_t CCoreAribLdtCollector::init() {
  // The listener must exist before start can pass it to subscribe; when the base init fails it is
  // freed again, so a failed init leaves nothing behind.
  listener_ = new (std::nothrow) CCoreAribLdtEventListener(this);
  if (listener_ == nullptr) return kCoreNoMemory;
  const uint32_t r = CCoreComponentBase::init();
  if (core_failed(r)) {
    delete listener_;
    listener_ = nullptr;
  }
  return r;
}

uint32_t CCoreAribLdtCollector::fin() {
  stop();  // no manager may deliver to the listener once it is gone
  CCoreComponentBase::fin();
  delete listener_;
  listener_ = nullptr;
  return 0;
}

bool CCoreAribLdtCollector::isRunning() {
  CLLocker guard(getLock());
  // 0xFFFF marks idle. start sets the key before it subscribes, so this is already true while the
  // subscription is under way.
  return key_ != 0xFFFF;
}

uint32_t CCoreAribLdtCollector::start(uint16_t key, CCoreAribLdtCollectionObserver* observer) {
  {
    CLLocker guard(getLock());
    // A non-null observer_ reserves the collector: a second start is refused even while the first
    // is still subscribing outside the lock.
    if (observer_ != nullptr) return kCoreWrongState;
    observer_ = observer;
    key_ = key;
  }
  // Outside the lock: the subscription may wait for the dispatcher.
  const uint32_t r = server_->subscribe(kSectionLdt, listener_, key);
  if (core_failed(r)) {
    CLLocker guard(getLock());
    observer_ = nullptr;
    key_ = 0xFFFF;
  }
  return r;
}

uint32_t CCoreAribLdtCollector::stop() {
  uint16_t key;
  {
    CLLocker guard(getLock());
    if (observer_ == nullptr) return kCoreWrongState;
    // Copied because the lock is dropped before unsubscribe, which needs the same key that start
    // subscribed with.
    key = key_;
  }
  const uint32_t r = server_->unsubscribe(kSectionLdt, listener_, key);
  CLLocker guard(getLock());
  // Cleared only after unsubscribe has returned, because a delivery may still be reading observer_
  // until then.
  observer_ = nullptr;
  key_ = 0xFFFF;
  return r;
}

void CCoreAribLdtCollector::update(uint16_t originalServiceId, const CLdt** sections, uint32_t count) {
  CCoreAribLdtCollectionObserver* observer;
  {
    CLLocker guard(getLock());
    observer = observer_;
  }
  // stop() unsubscribes before it forgets the observer, so it lives through this delivery.
  if (observer != nullptr) observer->update(originalServiceId, sections, count);
}

uint32_t CCoreAribLdtEventListener::update(ISectionManager* manager, unsigned short originalServiceId, unsigned char) {
  if (manager == nullptr) return 0;
  const CLdt** sections = nullptr;
  unsigned count = 0;
  // A failed fetch is answered with 0 as well; the observer then hears nothing and keeps what it
  // had.
  if (core_failed(manager->getSection(&sections, &count, originalServiceId))) return 0;
  if (sections != nullptr && count > 0) collector_->update(originalServiceId, sections, count);
  return 0;
}

// ---- descriptions ----

uint32_t CVantorLdtDescription::alloc() {
  if (count_ == 0) return kLdtCountZero;
  block_ = new (std::nothrow) CExtendedEventDescriptor[count_];
  return block_ == nullptr ? kLdtNoMemory : 0;
}

void CVantorLdtDescription::clear() {
  delete[] block_;
  block_ = nullptr;
  count_ = 0;
}

uint32_t CVantorLdtArray::init() {
  if (list_ != nullptr) return 0;
  list_ = new (std::nothrow) CUList();
  if (list_ == nullptr || list_->initialize(true) != 0) {
    delete list_;
    list_ = nullptr;
    return kLdtNoMemory;
  }
  return 0;
}

void CVantorLdtArray::clearDescriptions() {
  if (list_ != nullptr) list_->clearAllObjects();
}

void CVantorLdtArray::fin() {
  clearDescriptions();
  delete list_;
  list_ = nullptr;
}

uint32_t CVantorLdtArray::set(const CLdt** sections, uint32_t count) {
  // Old descriptions go first, so a count of 0 ends with an empty list and success.
  clearDescriptions();
  if (count == 0) return 0;
  if (list_ == nullptr || sections == nullptr) return kLdtNoMemory;
  uint32_t result = 0;
  for (uint32_t s = 0; s < count && result == 0; ++s) {
    const CLdt* ldt = sections[s];
    if (ldt == nullptr || ldt->bytes() == nullptr) continue;  // a section the table lacks
    const uint32_t entries = ldt->getNumberOfLoopEntities();
    for (uint32_t e = 0; e < entries && result == 0; ++e) {
      LoopHandle h = kLoopHandleUnset;
      // Ends this section only: result is still 0, so the next section is read.
      if (ldt->getLoopHandle(e, &h) != 0) break;
      const uint16_t id = ldt->getDescriptionId(h);
      // The entry's descriptors in loop order, up to 16, ending at the first that does not fit.
      uint32_t size = 0;
      const uint8_t* loop = ldt->getDescriptors(h, &size);
      const uint8_t* starts[kLdtMaxDescriptors];
      uint32_t lengths[kLdtMaxDescriptors];
      uint32_t n = 0;
      // The test at + 2 <= size keeps the length byte inside the loop. With size 10 and length
      // bytes 3 and 4, the first descriptor takes 2 + 3 = 5 bytes and at becomes 5; the second
      // would take 6, and 5 + 6 > 10 ends the walk with n = 1.
      for (uint32_t at = 0; loop != nullptr && n < kLdtMaxDescriptors && at + 2 <= size;) {
        const uint32_t length = 2u + loop[at + 1];
        if (at + length > size) break;
        starts[n] = loop + at;
        lengths[n++] = length;
        at += length;
      }
      auto* description = new (std::nothrow) CVantorLdtDescription(id, n);
      if (description == nullptr) {
        result = kLdtNoMemory;
        break;
      }
      result = description->alloc();
      for (uint32_t i = 0; result == 0 && i < n; ++i) result = description->descriptor(i)->copy(starts[i], lengths[i]);
      if (result == 0 && list_->addObjectAtLast(description) != 0) result = kLdtNoMemory;
      // After a successful add the list owns the description; up to then a failure has to free it
      // here.
      if (result != 0) delete description;
    }
  }
  if (result != 0) clearDescriptions();
  return result;
}

uint32_t CVantorLdtArray::getCountOfLdtDescription() const { return list_ != nullptr ? list_->getSize() : 0; }

// A repeated id answers with its first entry, as returning false from the lambda stops forEach. A
// rebuild deletes the description, so the caller holds lock() for as long as it uses the pointer.
CVantorLdtDescription* CVantorLdtArray::getDescriptionWith(uint16_t descriptionId) const {
  CVantorLdtDescription* found = nullptr;
  forEach<CVantorLdtDescription>(list_, [&](CVantorLdtDescription* d) {
    if (d->descriptionId != descriptionId) return true;
    found = d;
    return false;
  });
  return found;
}

// ---- scan ----

uint32_t CVantorLdtScan::initialize() {
  CLLocker guard(&list_mutex_);
  if (list_ != nullptr) return 0;
  list_ = new (std::nothrow) CUList();
  if (list_ == nullptr || list_->initialize(true) != 0) {
    delete list_;
    list_ = nullptr;
    return kLdtNoMemory;
  }
  return 0;
}

void CVantorLdtScan::finalize() {
  CLLocker guard(&list_mutex_);
  if (list_ != nullptr) list_->clearAllObjects();
  delete list_;
  list_ = nullptr;
}

CVantorLdtArray* CVantorLdtScan::getLdtArray(uint16_t originalServiceId) {
  CVantorLdtArray* found = nullptr;
  forEach<CVantorLdtArray>(list_, [&](CVantorLdtArray* a) {
    if (a->originalServiceId != originalServiceId) return true;
    found = a;
    return false;
  });
  return found;
}

void CVantorLdtScan::clear() {
  CLLocker guard(&list_mutex_);
  if (list_ != nullptr) list_->clearAllObjects();  // each array's destructor runs fin
}

void CVantorLdtScan::setActive(bool active) {
  CLLocker guard(&state_mutex_);
  active_ = active;
}

bool CVantorLdtScan::active() {
  CLLocker guard(&state_mutex_);
  return active_;
}

void CVantorLdtScan::update(uint16_t originalServiceId, const CLdt** sections, uint32_t count) {
  if (!active()) return;
  {
    // The list lock stays held while the array is rebuilt, so that clear() or finalize() on a
    // scanner thread cannot delete the array meanwhile.
    CLLocker list(&list_mutex_);
    if (list_ == nullptr) return;
    CVantorLdtArray* array = getLdtArray(originalServiceId);
    if (array != nullptr) {
      CLLocker guard(array->lock());
      // The array object is reused, so its address stays the same across updates; its old list is
      // freed here and created anew by init below.
      array->fin();
    } else {
      array = new (std::nothrow) CVantorLdtArray(originalServiceId);
      if (array == nullptr) return;
      if (list_->addObjectAtLast(array) != 0) {
        delete array;
        return;
      }
    }
    // The lock order is list mutex, then array mutex, and a reader taking both must keep to it. If
    // init or set fails, the array stays listed but empty.
    CLLocker guard(array->lock());
    if (array->init() == 0) array->set(sections, count);
  }
  // Asked again because setActive(false) may have come during the rebuild. Both locks are free by
  // now, so the handler can take listLock() and call getLdtArray. It is told even when set failed.
  if (active() && handler_ != nullptr) handler_->update(originalServiceId);
}
